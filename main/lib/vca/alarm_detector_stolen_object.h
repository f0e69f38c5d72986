// CAlarmDetectorStolenObject: the alarm manager's stolen-object detector. Its CVCAStolenObject
// reports which share of the guarded edges has changed; this class turns that share into signal
// and restore events (code 100) with a dwell time ("ViolationTimeMs") and a restore delay
// ("RestoreDelayMs"), and declares itself unable to operate (code 4) while the picture is too dark
// to compare edges.
//
// Choices of this implementation:
// - Darkness: the factor (256 - mean luma) / 206, capped at 1, is 1 for every mean up to 50. The
//   detector becomes unable to operate once the factor has been 1 for 10 s, and operable again
//   once it has stayed at or below 0.95 (mean 60 or brighter) for more than 2 s. Thresholds of 0
//   would declare every picture unusable on the first run.
// - "AlarmPercent" is the dwell progress as a fraction: 0 while idle, e / ViolationTimeMs while
//   the change share stays high, 1 once the alarm is raised and while it lasts.
// - "Sensitivity" is used within 0 to 99: the alarm threshold 100 - Sensitivity is never below 1
//   percent, so a picture without change can never raise it.
#pragma once

#include <cstdint>

#include "main/lib/detector/a_alarm_detector_video.h"
#include "main/lib/detector/alarm_detector_classes.h"
#include "main/lib/vca/vca_stolen_object.h"

namespace kwlib {

// A value with an on side (at or above OnThreshold for OnTimeMs) and an off side (at or below
// OffThreshold for more than OffTimeMs). Polarity other than 1 compares the negated value.
struct HysteresisTrigger {
    float Progress = 0;
    int64_t OnSince = -1;
    int64_t OffSince = -1;
    int64_t OnTimeMs = 0;
    int64_t OffTimeMs = 0;
    float OnThreshold = 0;
    float OffThreshold = 0;
    bool Active = false;
    int32_t Polarity = 1;

    void Update(float value, int64_t timeMs);
};

// (256 - mean) / 206, at most 1.
float DarknessFactor(int32_t meanLuma);

class CAlarmDetectorStolenObject : public AAlarmDetectorVideo {
public:
    // 0.66666698: the off side lies at two thirds of the on threshold.
    static constexpr uint32_t kOffShareBits = 0x3F2AAAB0u;

    CAlarmDetectorStolenObject(IAlarmNotifyReceiver* receiver, const CGuid& id, bool builtIn, CImageDataCache* cache);

    // The analytics object's configuration (empty while it is not configured).
    CData GetStatus() const override;
    CommandResult Activate() override;
    CommandResult Process(CData& status, bool& alarm) override;

    CVCAStolenObject& GetStolenObject() noexcept { return m_stolenObject; }
    const HysteresisTrigger& GetAlarmTrigger() const noexcept { return m_alarmTrigger; }
    const HysteresisTrigger& GetOperabilityTrigger() const noexcept { return m_operabilityTrigger; }

private:
    HysteresisTrigger m_alarmTrigger;
    HysteresisTrigger m_operabilityTrigger;
    bool m_unableToOperate = false;
    CAlarmDetectorStolenObjectConfiguration m_config;
    CVCAStolenObject m_stolenObject;
};

}  // namespace kwlib

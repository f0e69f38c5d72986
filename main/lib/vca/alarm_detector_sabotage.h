// CAlarmDetectorSabotage: the alarm manager's sabotage detector. Its CVCASabotage reports when a
// sabotage started; once it has lasted longer than "ViolationTimeMs" this class classifies it from
// the frame's luma histogram and the edge widths (108 turned away, 109 out of focus, 110 too dark,
// 111 too bright) and signals with that code, or with 4 (unable to operate) for a kind the
// configuration ignores. It restores once the picture has been normal for "RestoreDelayMs", and
// earlier when the kind's own measure is back to normal.
#pragma once

#include "main/lib/detector/a_alarm_detector_video.h"
#include "main/lib/detector/alarm_detector_classes.h"
#include "main/lib/vca/vca_sabotage.h"

namespace kwlib {

class CAlarmDetectorSabotage : public AAlarmDetectorVideo {
public:
    static constexpr int32_t kTurnedAway = 108, kOutOfFocus = 109, kTooDark = 110, kTooBright = 111;
    static constexpr int32_t kIgnoredCode = 4;

    CAlarmDetectorSabotage(IAlarmNotifyReceiver* receiver, const CGuid& id, bool builtIn, CImageDataCache* cache);

    // Restores every open alarm: a reconfiguration closes a running sabotage.
    CommandResult Activate() override;
    CommandResult Process(CData& status, bool& alarm) override;
    CData GetStatus() const override { return m_sabotage.GetAuxData(); }
    void SetStatus(const CData& status) override { m_sabotage.SetAuxData(status); }

    CVCASabotage& GetSabotage() noexcept { return m_sabotage; }
    int32_t CurrentCode() const noexcept { return m_currentCode; }
    int32_t CurrentKind() const noexcept { return m_currentKind; }
    // The alarm logic over a reported sabotage time (public for the tests of its timing).
    void UpdateAlarm(int64_t sabotageTime);

private:
    // Share of the frame's pixels that are very dark or very bright, and which of the two wins.
    int64_t ExtremeShare(bool& darker) const;
    void EndEarly();

    int32_t m_currentCode = -1;
    int32_t m_currentKind = -1;
    CAlarmDetectorSabotageConfiguration m_config;
    CVCASabotage m_sabotage;
};

}  // namespace kwlib

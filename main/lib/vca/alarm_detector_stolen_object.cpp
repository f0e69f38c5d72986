/*
 * Raises and restores the stolen-object alarm from the share of changed edges, and suspends the
 * detector in the dark. Two HysteresisTrigger objects carry the timing: Process feeds the
 * operability trigger with the darkness factor first, then, after the base step, the alarm trigger
 * with the change share. Each trigger's Active is compared with a flag of the last known state, so
 * events go out only on a change.
 */
#include "main/lib/vca/alarm_detector_stolen_object.h"

#include <algorithm>
#include <bit>

#include "main/lib/base/logger.h"
#include "main/lib/imgproc/histogram.h"
#include "main/lib/imgproc/image_cache.h"

namespace kwlib {

namespace {

constexpr const char* kSource = "main/lib/vca/alarm_detector_stolen_object";
constexpr int32_t kEventCodeStolen = 100;

}  // namespace

// OnSince and OffSince hold the time at which a side was entered, -1 meaning not entered. OnSince
// stays set while the trigger is active, so it still tells when the dwell began. Times must not
// run backwards between calls.
void HysteresisTrigger::Update(float value, int64_t t) {
    const float v = Polarity == 1 ? value : -value;
    auto deactivate = [&] {
        Active = false;
        OnSince = -1;
        Progress = 0;
    };
    if (!Active) {
        OffSince = -1;
        if (OnSince == -1) {
            if (v < OnThreshold) {
                Progress = 0;
                return;
            }
            OnSince = t;
            if (OnTimeMs <= 0) Active = true;
        } else {
            if (v < OnThreshold) {
                OnSince = -1;
                Progress = 0;
                return;
            }
            if (t - OnSince >= OnTimeMs) Active = true;
        }
    } else {
        if (OffSince == -1) {
            if (v <= OffThreshold) {
                OffSince = t;
                // Only a negative off time ends at once. With 0 the trigger needs a further sample
                // at a later time, as the test below is strict.
                if (OffTimeMs < 0) return deactivate();
            }
        } else if (v > OffThreshold) {
            // A value between the two thresholds is enough to cancel the off side; it need not
            // reach OnThreshold again.
            OffSince = -1;
        } else if (t - OffSince > OffTimeMs) {
            return deactivate();
        }
    }
    if (OnSince == -1) {
        Progress = 0;
    } else {
        const int64_t e = t - OnSince;
        // With OnTimeMs 1000 and a start at 700, a sample at 1600 gives 0.9.
        Progress = Active || e >= OnTimeMs || OnTimeMs <= 0 ? 1.0f
                                                            : static_cast<float>(static_cast<double>(e) / static_cast<double>(OnTimeMs));
    }
}

// Mean 50 gives 206 / 206 = 1, mean 60 gives 0.951 and mean 61 gives 0.947.
float DarknessFactor(int32_t mean) { return std::min(static_cast<float>(256 - mean) / 206.0f, 1.0f); }

CAlarmDetectorStolenObject::CAlarmDetectorStolenObject(IAlarmNotifyReceiver* receiver, const CGuid& id, bool builtIn,
                                                       CImageDataCache* cache)
    : AAlarmDetectorVideo(receiver, cache, &m_config, DetectorBaseType::dbtVideo, &m_stolenObject),
      m_config(builtIn, id),
      m_stolenObject(this, cache) {
    // The factor is capped at exactly 1, so this threshold is met only at the cap.
    m_operabilityTrigger.OnThreshold = 1.0f;
    m_operabilityTrigger.OnTimeMs = 10000;
    m_operabilityTrigger.OffThreshold = 0.95f;
    m_operabilityTrigger.OffTimeMs = 2000;
}

CData CAlarmDetectorStolenObject::GetStatus() const {
    CData out;
    if (m_stolenObject.IsConfigured()) m_stolenObject.WriteConfiguration(out, tk::Config, false);
    const int at = out.Find(tk::Config);
    return at >= 0 && out.At(at).value.GetData() ? CData(*out.At(at).value.GetData()) : CData();
}

CommandResult CAlarmDetectorStolenObject::Activate() {
    CommandResult result = AAlarmDetectorVideo::Activate();
    if (!Succeeded(result)) return result;
    const float sensitivity = std::clamp(static_cast<float>(m_config.Sensitivity.value), 0.0f, 99.0f);
    m_alarmTrigger.OnThreshold = 100.0f - sensitivity;
    m_alarmTrigger.OffThreshold = m_alarmTrigger.OnThreshold * std::bit_cast<float>(kOffShareBits);
    m_alarmTrigger.OnTimeMs = m_config.ViolationTimeMs.value;
    m_alarmTrigger.OffTimeMs = m_config.RestoreDelayMs.value;
    m_alarmTrigger.Polarity = 1;
    // The dwell starts anew with the new settings. If m_alarmActive is still set, the next full
    // Process sees the difference and sends the restore.
    m_alarmTrigger.OnSince = m_alarmTrigger.OffSince = -1;
    m_alarmTrigger.Active = false;
    return ApiSuccess();
}

CommandResult CAlarmDetectorStolenObject::Process(CData& status, bool& alarm) {
    const CHistogram* histogram = m_imageCache ? m_imageCache->GetHistogram() : nullptr;
    // Without a histogram the mean is taken as 0, which counts as dark.
    const float darkness = DarknessFactor(histogram ? histogram->GetMean() : 0);
    const CTimestampSet frame = FrameInfo();
    m_operabilityTrigger.Update(darkness, frame.time2);
    if (m_operabilityTrigger.Active != m_unableToOperate) {
        m_unableToOperate = m_operabilityTrigger.Active;
        if (m_unableToOperate) {
            EnterUnableToOperate();
            KWLIB_LOG(4, kSource, "StolenObject unable to operate!");
            // Only the frame on which darkness is declared stops here, without an alarm percentage
            // in its status. Later dark frames go on to the base step.
            return ApiSuccess();
        }
        LeaveUnableToOperate();
        // Start afresh with the same settings: the dark spell has spoilt the backgrounds.
        const CData analytics = GetStatus();
        CData written;
        WriteConfiguration(written, tk::Config, false);
        if (const CData* config = written.GetData(tk::Config)) Configure(*config, false);
        // Applied after Configure so that the saved analytics settings have the last word. An
        // empty copy means there was nothing to save.
        if (!analytics.Empty()) m_stolenObject.SetConfiguration(analytics);
    }
    CommandResult result = AAlarmDetectorVideo::Process(status, alarm);
    if (!Succeeded(result)) return result;
    m_alarmTrigger.Update(m_stolenObject.GetDetectPercent(), frame.time0);
    if (m_alarmTrigger.Active != m_alarmActive) {
        m_alarmActive = m_alarmTrigger.Active;
        // A restore is -1 here, whereas the motion detector uses 2.
        m_edge = m_alarmActive ? 1 : -1;
        if (m_alarmActive)
            SendSignal(kEventCodeStolen, CData());
        else
            SendRestore(kEventCodeStolen, CData());
    } else {
        m_edge = 0;
    }
    status.Add(tk::AlarmPercent, static_cast<double>(m_alarmTrigger.Progress));
    return result;
}

}  // namespace kwlib

/*
 * Turns the sabotage time reported by the analytics into one open alarm at a time. Process steps
 * the base first, then UpdateAlarm decides from the time whether to signal, hold or restore, and
 * uses the histogram and edge widths to classify the alarm or end it early. m_currentKind holds
 * the kind found and m_currentCode the code sent; both are -1 while no alarm is open.
 */
#include "main/lib/vca/alarm_detector_sabotage.h"

#include <cstdlib>

#include "main/lib/imgproc/histogram.h"

namespace kwlib {

CAlarmDetectorSabotage::CAlarmDetectorSabotage(IAlarmNotifyReceiver* receiver, const CGuid& id, bool builtIn,
                                               CImageDataCache* cache)
    : AAlarmDetectorVideo(receiver, cache, &m_config, DetectorBaseType::dbtVideo, &m_sabotage),
      m_config(builtIn, id),
      m_sabotage(this, cache) {}

CommandResult CAlarmDetectorSabotage::Activate() {
    CommandResult result = AAlarmDetectorVideo::Activate();
    if (!Succeeded(result)) return result;
    // Open alarms are restored before code, kind and flag are cleared. A failed base activation
    // returns before either step.
    RestoreAllActiveAlarms();
    m_currentCode = m_currentKind = -1;
    m_alarmActive = false;
    return ApiSuccess();
}

CommandResult CAlarmDetectorSabotage::Process(CData& status, bool& alarm) {
    CommandResult result = AAlarmDetectorVideo::Process(status, alarm);
    if (!Succeeded(result)) return result;
    UpdateAlarm(m_sabotage.GetSabotageTime());
    return result;
}

int64_t CAlarmDetectorSabotage::ExtremeShare(bool& darker) const {
    darker = false;
    const CHistogram* histogram = m_imageCache ? m_imageCache->GetHistogram() : nullptr;
    if (!histogram) return 0;
    int64_t dark = 0, bright = 0;
    for (int i = 0; i <= 62; ++i) dark += histogram->bins[std::size_t(i)];
    for (int i = 193; i <= 255; ++i) bright += histogram->bins[std::size_t(i)];
    // A tie counts as bright. With 400 dark and 350 bright of 1000 pixels, one hundredth is 10 and
    // the share is 75.
    darker = bright < dark;
    // Under 100 pixels there is no percentage to take (and nothing to divide by).
    const int64_t hundredth = int64_t{histogram->pixelCount} / 100;
    return hundredth > 0 ? (dark + bright) / hundredth : 0;
}

void CAlarmDetectorSabotage::EndEarly() {
    SendRestore(m_currentCode, CData());
    m_currentCode = m_currentKind = -1;
    m_alarmActive = false;
}

void CAlarmDetectorSabotage::UpdateAlarm(int64_t s) {
    if (GetDetectorState() == DetectorState::dsInit) return;
    const int64_t now = m_imageCache ? m_imageCache->GetInfo().time2 : 0;
    const int64_t vt = m_config.ViolationTimeMs.value, rd = m_config.RestoreDelayMs.value;
    // From 0 up, s is the start of the sabotage; below 0 it is the negated start of the normal
    // spell. With a violation time of 10000, s = 0 signals at 10001 but not at 10000, and an open
    // alarm then holds for every s from 0 up. With a restore delay of 5000, s = -20000 holds the
    // alarm up to 25000 and ends it after that.
    const bool abnormal = s >= 0 ? SaturatingSub(now, s) > vt || m_currentCode != -1
                                 : SaturatingAdd(now, s) <= rd && m_currentCode != -1;
    int edge = 0;
    if (abnormal) {
        edge = m_alarmActive ? 0 : 1;
        m_alarmActive = true;
    } else {
        edge = m_alarmActive ? 2 : 0;
        m_alarmActive = false;
    }
    const int32_t widthGap = std::abs(m_sabotage.ReferenceEdgeWidth() - m_sabotage.CurrentEdgeWidth());
    if (edge == 1) {
        bool darker = false;
        const int64_t share = ExtremeShare(darker);
        if (share <= 70)
            m_currentKind = widthGap > 10 ? kOutOfFocus : kTurnedAway;
        else
            m_currentKind = darker ? kTooDark : kTooBright;
        // Ignoring a kind changes only the code. m_currentKind keeps the real kind, so the early
        // end below works for ignored alarms too.
        const bool ignored = (m_currentKind == kTurnedAway && m_config.IgnoreRedirect.value) ||
                             (m_currentKind == kOutOfFocus && m_config.IgnoreOutOfFocus.value) ||
                             (m_currentKind == kTooDark && m_config.IgnoreTooDark.value) ||
                             (m_currentKind == kTooBright && m_config.IgnoreTooBright.value);
        m_currentCode = ignored ? kIgnoredCode : m_currentKind;
        SendSignal(m_currentCode, CData());
    } else if (edge == 2) {
        SendRestore(m_currentCode, CData());
        m_currentCode = m_currentKind = -1;
    } else if (m_currentKind == kOutOfFocus) {
        // The limits for an early end are those of the classification, 10 for the width gap and 70
        // for the share. A turned-away alarm has no branch here and waits for the restore delay.
        if (widthGap <= 10) EndEarly();
    } else if (m_currentKind == kTooDark || m_currentKind == kTooBright) {
        bool darker = false;
        if (ExtremeShare(darker) <= 70) EndEarly();
    }
    m_sabotage.SetActiveSignal(m_currentCode);
}

}  // namespace kwlib

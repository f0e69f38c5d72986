/*
 * Joins an analytics object to the base detector, so that one tree configures both and each
 * processing step ends in the analytics object's Run.
 */
#include "main/lib/detector/a_alarm_detector_video.h"

#include "main/lib/tracker/tracker.h"

namespace kwlib {

CommandResult AAlarmDetectorVideo::Configure(const CData& configuration, bool isFallback) {
    CData backup;
    if (!isFallback) {
        AAlarmDetectorBase::WriteConfiguration(backup, tk::Config, false);
        m_analytics->WriteConfiguration(backup, tk::Config, false);
    }
    CommandResult result = m_analytics->SetConfiguration(configuration);
    // The base gets false even during a fallback, so alarms are closed and dsInit is announced
    // again; m_inFallback prevents a further fallback.
    if (Succeeded(result)) return AAlarmDetectorBase::Configure(configuration, false);
    if (!isFallback)
        FallBack([&] { return AAlarmDetectorVideo::Configure(*backup.GetData(tk::Config), true); },
                 kAlarmDetectorVideoSource, 42);
    return result;
}

void AAlarmDetectorVideo::WriteConfiguration(CData& target, Token key, bool withOptions) const {
    AAlarmDetectorBase::WriteConfiguration(target, key, withOptions);
    m_analytics->WriteConfiguration(target, key, withOptions);
}

CommandResult AAlarmDetectorVideo::Process(CData& status, bool& alarm) {
    CommandResult result = AAlarmDetectorBase::Process(status, alarm);
    if (!Succeeded(result)) return result;
    return m_analytics->Run(status, alarm);
}

CommandResult AAlarmDetectorTracker::Activate() {
    CommandResult result = AAlarmDetectorVideo::Activate();
    if (Succeeded(result)) {
        // Activate runs before the base computes its interval, so the 0 set here makes every step
        // due.
        SetItem(m_configuration->FpsLimit, tk::FpsLimit, 0.0);
    }
    return result;
}

CData AAlarmDetectorTracker::ProcessVirtual(const CData&, const CTimestampSet&) {
    CData status;
    bool alarm = false;
    // Called directly, past the IsDue throttle; the alarm flag is discarded.
    Process(status, alarm);
    return status;
}

}  // namespace kwlib

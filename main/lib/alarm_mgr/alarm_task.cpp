/*
 * Wraps one run of the tracker or of a detector as a task: the tracker's outcome is pushed to a
 * receiver, the detector's is kept for GetResult.
 */
#include "main/lib/alarm_mgr/alarm_task.h"

#include "main/lib/tracker/tracker.h"
#include "main/lib/detector/a_alarm_detector_base.h"

namespace kwlib {

void CTrackerTask::Run() {
    if (!m_tracker) return;
    m_tracker->Process();
    // Read after Process, so the pushed status includes this run.
    const CData status = m_tracker->GetMetadata();
    if (m_receiver) m_receiver->PushStatus(CGuid(kTrackerStatusId), status);
}

void CDetectorTask::Run() {
    if (!m_detector) return;
    // Seeded with the previous result, so a detector that leaves the flag alone keeps it.
    bool alarm = m_result != 0;
    m_detector->Run(alarm);
    m_result = alarm ? 1 : 0;
}

uint16_t CDetectorTask::GetResult() const {
    const bool signal = m_detector && m_detector->GetDetectorState() == DetectorState::dsSignal;
    // Signal state with an alarm gives 0x101, signal state alone 0x100.
    return static_cast<uint16_t>((signal ? 0x100 : 0) | m_result);
}

std::string CDetectorTask::Describe() const {
    if (!m_detector) return "DetectorTask(class[], name[])";
    const AAlarmDetectorBaseConfiguration& c = m_detector->GetConfigurationObject();
    return "DetectorTask(class[" + c.Class.value + "], name[" + c.DisplayName.value + "])";
}

}  // namespace kwlib

/*
 * Turns the yes-or-no answer of the motion analytics into signal and restore events. Process and
 * ProcessVirtual both step the analytics first and then hand the answer to UpdateAlarm, which
 * compares it with m_alarmActive and sends an event only on a change.
 */
#include "main/lib/vca/alarm_detector_motion.h"

#include "main/lib/base/utils.h"

namespace kwlib {

namespace {

constexpr int32_t kEventCodeMotion = 100;

}  // namespace

// The base is built before m_config and m_motion, so its constructor may keep their addresses but
// must not use the objects yet.
CAlarmDetectorMotion::CAlarmDetectorMotion(IAlarmNotifyReceiver* receiver, const CGuid& id, bool builtIn,
                                           CImageDataCache* cache)
    : AAlarmDetectorVideo(receiver, cache, &m_config, DetectorBaseType::dbtVideo, &m_motion),
      m_config(*FindAlarmDetectorKind("AlarmDetectorMotion"), builtIn, id),
      m_motion(this, cache) {}

CommandResult CAlarmDetectorMotion::Activate() {
    CommandResult result = AAlarmDetectorVideo::Activate();
    if (!Succeeded(result)) return result;
    SetStateNormal();
    return ApiSuccess();
}

CommandResult CAlarmDetectorMotion::Process(CData& status, bool& alarm) {
    CommandResult result = AAlarmDetectorVideo::Process(status, alarm);
    if (!Succeeded(result)) return result;
    UpdateAlarm(m_motion.GetState() == CVCASimpleMotion::kWorking && m_motion.GetAnyAlarm());
    return result;
}

CData CAlarmDetectorMotion::ProcessVirtual(const CData& input, const CTimestampSet& frame) {
    CData result;
    result.AddTime(tk::TimestampMs, frame.time1);
    // An unconfigured analytics is not stepped and counts as no motion. Its state is read after
    // the step, not before.
    const bool flag = m_motion.IsConfigured() && m_motion.VirtualProcess(result, input, frame);
    UpdateAlarm(flag && m_motion.GetState() == CVCASimpleMotion::kWorking);
    return result;
}

void CAlarmDetectorMotion::UpdateAlarm(bool flag) {
    // While the detector initialises, this leaves m_edge and m_alarmActive as they were.
    if (GetDetectorState() == DetectorState::dsInit) return;
    if (flag == m_alarmActive) {
        m_edge = 0;
    } else if (flag) {
        m_edge = 1;
        m_alarmActive = true;
        SendSignal(kEventCodeMotion, CData());
    } else {
        m_edge = 2;
        m_alarmActive = false;
        SendRestore(kEventCodeMotion, CData());
    }
}

}  // namespace kwlib

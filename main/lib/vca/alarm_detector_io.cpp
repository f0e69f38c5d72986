/*
 * Turns the state of one input port into signal and restore events. The event handler stores the
 * port's latest state in an atomic, and Process compares it with m_alarmActive at each step.
 * Activate sets the port by which the handler filters.
 */
#include "main/lib/vca/alarm_detector_io.h"

#include "main/lib/base/component_repository.h"

namespace kwlib {

CAlarmDetectorIO::CAlarmDetectorIO(IAlarmNotifyReceiver* receiver, const CGuid& id, bool builtIn, CImageDataCache* cache)
    : AAlarmDetectorBase(receiver, cache, &m_config, DetectorBaseType::dbtIO), m_config(builtIn, id) {
    // Last: the handler may run from here on.
    if (CEventServer* server = GetComponent<CEventServer>())
        m_subscription = CAutoSubscription(
            server->Subscribe<events::InputIO>([this](const events::InputIO& e) { OnInputIO(e); }));
}

// The handler captures this, so it is unsubscribed before any member goes.
CAlarmDetectorIO::~CAlarmDetectorIO() { m_subscription.Reset(); }

CommandResult CAlarmDetectorIO::Activate() {
    CommandResult result = AAlarmDetectorBase::Activate();
    if (!Succeeded(result)) return result;
    m_port.store(m_config.InputPort.value);
    // The alarm is closed and m_alarmActive cleared, but m_inputActive stays, so an input still
    // active differs at the next step and signals anew.
    RestoreAllActiveAlarms();
    m_alarmActive = false;
    SetStateNormal();
    return ApiSuccess();
}

void CAlarmDetectorIO::OnInputIO(const events::InputIO& event) noexcept {
    if (event.input == m_port.load()) m_inputActive.store(event.state != 0);
}

CommandResult CAlarmDetectorIO::Process(CData& status, bool& alarm) {
    CommandResult result = AAlarmDetectorBase::Process(status, alarm);
    if (!Succeeded(result)) return result;
    // Asked once per object; a reconfiguration does not repeat it.
    if (!m_requestSent) {
        m_requestSent = true;
        if (CEventServer* server = GetComponent<CEventServer>()) server->Send(events::IODetectorStarted{});
    }
    // Read once, so the comparison and the branch agree even if the handler stores a new state
    // meanwhile.
    const bool active = m_inputActive.load();
    if (active == m_alarmActive) {
        m_edge = 0;
    } else if (active) {
        m_edge = 1;
        m_alarmActive = true;
        SendSignal(kEventCode, CData());
    } else {
        m_edge = 2;
        m_alarmActive = false;
        SendRestore(kEventCode, CData());
    }
    return ApiSuccess();
}

}  // namespace kwlib

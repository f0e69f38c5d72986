// CAlarmDetectorIO: the alarm detector of one digital input. It learns the input states from the
// in-process event server (events::InputIO), signals (code 100) while the configured port is
// active and restores once it is inactive again; only the state at each step counts. On its first
// step it asks the producer for the current states (events::IODetectorStarted).
#pragma once

#include <atomic>

#include "main/lib/detector/a_alarm_detector_base.h"
#include "main/lib/detector/alarm_detector_classes.h"
#include "main/lib/base/event_server.h"

namespace kwlib {

class CAlarmDetectorIO : public AAlarmDetectorBase {
public:
    static constexpr int32_t kEventCode = 100;

    CAlarmDetectorIO(IAlarmNotifyReceiver* receiver, const CGuid& id, bool builtIn, CImageDataCache* cache);
    ~CAlarmDetectorIO() override;

    // Normal once configured; an alarm still open from before the reconfiguration is restored,
    // so that an input still active opens one new alarm instead of a second one.
    CommandResult Activate() override;
    CommandResult Process(CData& status, bool& alarm) override;

    void OnInputIO(const events::InputIO& event) noexcept;
    int32_t GetEdge() const noexcept { return m_edge; }

private:
    std::atomic<bool> m_inputActive{false};
    // The port the handler compares with, taken from the configuration at every activation: the
    // handler runs on the sender's thread, without the manager's lock.
    std::atomic<int32_t> m_port{0};
    bool m_requestSent = false;
    CAlarmDetectorIOConfiguration m_config;
    CAutoSubscription m_subscription;
};

}  // namespace kwlib

#pragma once
// The runtime's TTimer: a component that calls OnTimer every Interval milliseconds on the thread
// that made it, while that thread pumps its messages (platform/MainThread.h). Its time is the
// tick count of platform/WinClock.h, so a test that installs a clock moves timers with it.

#include <cstdint>
#include <functional>

#include "platform/MainThread.h"

namespace kw {

class TTimer {
public:
    using TNotifyEvent = std::function<void(TTimer& ASender)>;

    // Enabled, 1000 ms, no handler: it ticks once a handler is set. Made on the calling thread,
    // which must pump for it (the main thread normally).
    TTimer();
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    // Each change restarts the interval; the timer runs while enabled, with an interval above 0
    // and a handler.
    void SetEnabled(bool AValue);
    void SetInterval(uint32_t AValue);
    void SetOnTimer(TNotifyEvent AValue);
    bool Enabled() const { return FEnabled; }
    uint32_t Interval() const { return FInterval; }
    // True while a tick is due (enabled, interval, handler, window).
    bool Running() const { return FRunning; }

private:
    void Update();
    void WndProc(TMessage& AMessage);
    HWND FWindow = 0;
    bool FEnabled = true;
    uint32_t FInterval = 1000;
    bool FRunning = false;
    TNotifyEvent FOnTimer;
};

}  // namespace kw

#pragma once
// Stand-ins for the Win32 event objects and the wait routines over them.
//
// A manual-reset event stays signalled until reset and releases every waiter; an auto-reset event
// releases exactly one waiter and resets itself. WaitForMultipleObjects waits on up to 64 events
// for any one or for all of them, with a time-out in milliseconds.
//
// Which to use: these events are for code that keeps the Win32 shape (waiting on several events
// at once, manual-reset signals, time-outs in ms). A wait for one condition of one's own state
// is a std::condition_variable; the support library waits with its CConditionMutex
// (main/lib/base/synchron_pthread), and locks come from std:: or common/KWSyncObjs, not from here.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kw {

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;

class TWinEvent {
public:
    TWinEvent(bool manualReset, bool initialState) : FManualReset(manualReset), FSignaled(initialState) {}
    TWinEvent(const TWinEvent&) = delete;
    TWinEvent& operator=(const TWinEvent&) = delete;
    ~TWinEvent() = default;

    void SetEvent();
    void ResetEvent();
    bool IsManualReset() const { return FManualReset; }
    // The state without waiting or consuming it.
    bool IsSignaled();

private:
    friend uint32_t WaitForMultipleObjects(uint32_t, TWinEvent* const*, bool, uint32_t);
    struct TWaiter;

    bool TryConsumeLocked();
    void WakeWaitersLocked();

    const bool FManualReset;
    bool FSignaled;
    std::mutex FLock;
    std::vector<TWaiter*> FWaiters;
};

uint32_t WaitForSingleObject(TWinEvent& event, uint32_t timeoutMs);
// WAIT_OBJECT_0 + index of the event that released the wait (the lowest signalled index), or
// WAIT_OBJECT_0 when all were waited for; WAIT_TIMEOUT; WAIT_FAILED for a count of 0, above 64,
// a null event or the same event twice in a wait for all.
uint32_t WaitForMultipleObjects(uint32_t count, TWinEvent* const* events, bool waitAll, uint32_t timeoutMs);

void Sleep(uint32_t ms);

}  // namespace kw

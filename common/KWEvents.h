#pragma once
// The kit's reference-counted system event and the wait over several of them.
//
// This IEvent is the foundation's own; the SDK's COM interface of the same name lives elsewhere
// and has nothing to do with it.

#include <cstdint>
#include <vector>

#include "common/KWClasses.h"
#include "platform/WinSync.h"

namespace kw {

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// A failed internal check (the runtime's assertion).

class IEvent : public virtual IKWInterface {
public:
    KW_IID("{EADF6110-3AA3-44F8-9236-7BD267EC899D}");
    virtual void SetEvent() = 0;
    virtual void ResetEvent() = 0;
    virtual TWaitResult WaitFor(uint32_t ATimeout) = 0;
    virtual TWaitResult WaitForEver() = 0;
    virtual TWinEvent* GetHandle() = 0;
};
using IEventPtr = IPtr<IEvent>;

class TKWInterfacedEvent : public TKWInterfacedObject, public IEvent {
    KW_INTERFACES(TKWInterfacedObject, IEvent)
public:
    enum TKWResetMode { rmAutomaticReset, rmManualReset };

    TKWInterfacedEvent(bool AManualReset, bool AInitialState) : FHandle(AManualReset, AInitialState) {}
    TKWInterfacedEvent(TKWResetMode AResetMode, bool AInitialState)
        : FHandle(AResetMode == rmManualReset, AInitialState) {}

    void SetEvent() override { FHandle.SetEvent(); }
    void ResetEvent() override { FHandle.ResetEvent(); }
    TWaitResult WaitFor(uint32_t ATimeout) override;
    TWaitResult WaitForEver() override { return WaitFor(INFINITE); }
    TWinEvent* GetHandle() override { return &FHandle; }

private:
    TWinEvent FHandle;
};

// A new unnamed event.
IEventPtr NewEvent(TKWInterfacedEvent::TKWResetMode AResetMode, bool AInitialState = false);

// The most events one wait takes.
constexpr size_t kMaxWaitEvents = 63;

// Waits for one of AEvents (or all of them with AWaitAll), at most ATimeout ms. ASignaled is the
// event whose index the wait returned, nil after a time-out or failure. More than 63 events, none,
// or a nil event raise EAssertionFailed.
TWaitResult WaitForEvents(const std::vector<IEventPtr>& AEvents, uint32_t ATimeout, IEventPtr& ASignaled,
                          bool AWaitAll = false);

}  // namespace kw

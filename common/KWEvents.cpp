#include "common/KWEvents.h"

namespace kw {

namespace {

TWaitResult ToWaitResult(uint32_t r) {
    if (r == WAIT_TIMEOUT) return TWaitResult::wrTimeout;
    if (r == WAIT_FAILED) return TWaitResult::wrError;
    return TWaitResult::wrSignaled;
}

}  // namespace

TWaitResult TKWInterfacedEvent::WaitFor(uint32_t ATimeout) { return ToWaitResult(WaitForSingleObject(FHandle, ATimeout)); }

IEventPtr NewEvent(TKWInterfacedEvent::TKWResetMode AResetMode, bool AInitialState) {
    return Create<TKWInterfacedEvent, IEvent>(AResetMode, AInitialState);
}

TWaitResult WaitForEvents(const std::vector<IEventPtr>& AEvents, uint32_t ATimeout, IEventPtr& ASignaled,
                          bool AWaitAll) {
    ASignaled = nullptr;
    if (AEvents.empty() || AEvents.size() > kMaxWaitEvents)
        throw EAssertionFailed("WaitForEvents: between 1 and 63 events");
    std::vector<TWinEvent*> handles;
    handles.reserve(AEvents.size());
    for (const IEventPtr& e : AEvents) {
        if (!e) throw EAssertionFailed("WaitForEvents: event is nil");
        handles.push_back(e->GetHandle());
    }
    uint32_t r = WaitForMultipleObjects(static_cast<uint32_t>(handles.size()), handles.data(), AWaitAll, ATimeout);
    if (r < WAIT_OBJECT_0 + handles.size()) ASignaled = AEvents[r - WAIT_OBJECT_0];
    return ToWaitResult(r);
}

}  // namespace kw

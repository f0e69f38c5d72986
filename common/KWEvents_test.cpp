#include "common/KWEvents.h"

#include <gtest/gtest.h>

#include <thread>

namespace kw {
namespace {

std::vector<IEventPtr> MakeEvents(size_t n) {
    std::vector<IEventPtr> events;
    for (size_t i = 0; i < n; ++i) events.push_back(NewEvent(TKWInterfacedEvent::rmManualReset));
    return events;
}

TEST(KWEvents, WaitForEventsTakesAtMost63) {
    std::vector<IEventPtr> events = MakeEvents(63);
    IEventPtr signaled;
    events[40]->SetEvent();
    EXPECT_EQ(WaitForEvents(events, 0, signaled), TWaitResult::wrSignaled);
    EXPECT_EQ(signaled, events[40]);

    events.push_back(NewEvent(TKWInterfacedEvent::rmManualReset, true));
    EXPECT_THROW(WaitForEvents(events, 0, signaled), EAssertionFailed);
    EXPECT_THROW(WaitForEvents({}, 0, signaled), EAssertionFailed);
    EXPECT_THROW(WaitForEvents({events[0], nullptr}, 0, signaled), EAssertionFailed);
}

TEST(KWEvents, TimeOutLeavesNoSignaledEvent) {
    std::vector<IEventPtr> events = MakeEvents(3);
    IEventPtr signaled = events[0];
    EXPECT_EQ(WaitForEvents(events, 1, signaled), TWaitResult::wrTimeout);
    EXPECT_FALSE(signaled);
    events[1]->SetEvent();
    EXPECT_EQ(WaitForEvents(events, 1, signaled, true), TWaitResult::wrTimeout);
    events[0]->SetEvent();
    events[2]->SetEvent();
    EXPECT_EQ(WaitForEvents(events, 1, signaled, true), TWaitResult::wrSignaled);
}

TEST(KWEvents, AutomaticResetReleasesOneWaitAndResets) {
    IEventPtr e = NewEvent(TKWInterfacedEvent::rmAutomaticReset);
    std::thread setter([&] { e->SetEvent(); });
    EXPECT_EQ(e->WaitForEver(), TWaitResult::wrSignaled);
    setter.join();
    EXPECT_EQ(e->WaitFor(0), TWaitResult::wrTimeout);
    EXPECT_TRUE(IPtr<IInterface>(e.Get()).Query<IKWInterface>());
}

}  // namespace
}  // namespace kw

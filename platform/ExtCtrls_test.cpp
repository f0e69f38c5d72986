#include "platform/ExtCtrls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/WinClock.h"

namespace kw {
namespace {

// Timers on the main thread under a hand-driven clock: nothing real-time is waited for.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { ProcessMessages(); }
    // Moves the clock in steps of AStepMs, pumping after each.
    void Run(uint64_t AMs, uint64_t AStepMs = 5) {
        for (uint64_t t = 0; t < AMs; t += AStepMs) {
            Clock.Advance(AStepMs);
            ProcessMessages();
        }
    }
    TManualClock Clock{100000};
    TScopedClock Scope{Clock};
    std::vector<std::string> Fired;
};

TEST_F(TimerTest, TimersFireInTheOrderTheyComeDue) {
    TTimer fade, collapse;
    fade.SetInterval(20);
    collapse.SetInterval(30);
    fade.SetOnTimer([&](TTimer&) { Fired.push_back("fade@" + std::to_string(GetTickCount() - 100000)); });
    collapse.SetOnTimer([&](TTimer&) { Fired.push_back("collapse@" + std::to_string(GetTickCount() - 100000)); });
    Run(60);
    EXPECT_EQ(Fired, (std::vector<std::string>{"fade@20", "collapse@30", "fade@40", "fade@60", "collapse@60"}));
    ProcessMessages();
    EXPECT_EQ(Fired.size(), 5u);  // the clock stands still: nothing more comes due
}

TEST_F(TimerTest, ATimerDueManyTimesFiresOnceAndSettingsRestartIt) {
    TTimer t;
    t.SetInterval(20);
    int ticks = 0;
    t.SetOnTimer([&](TTimer&) { ++ticks; });
    Clock.Advance(200);
    ProcessMessages();
    EXPECT_EQ(ticks, 1);
    Run(15);
    t.SetInterval(40);  // restarts: due 40 ms from now
    Run(35);
    EXPECT_EQ(ticks, 1);
    Run(5);
    EXPECT_EQ(ticks, 2);
    t.SetEnabled(false);
    EXPECT_FALSE(t.Running());
    Run(100);
    EXPECT_EQ(ticks, 2);
}

TEST_F(TimerTest, AHandlerMayStopItsOwnTimerAndATimerWithoutHandlerOrIntervalIsIdle) {
    TTimer once, idle;
    int ticks = 0;
    once.SetInterval(10);
    once.SetOnTimer([&](TTimer& ASender) {
        ++ticks;
        ASender.SetEnabled(false);
    });
    EXPECT_FALSE(idle.Running());  // enabled, 1000 ms, but no handler
    idle.SetOnTimer([&](TTimer&) { ++ticks; });
    idle.SetInterval(0);
    EXPECT_FALSE(idle.Running());
    // A handler may even free its own timer.
    auto* owned = new TTimer;
    owned->SetInterval(10);
    owned->SetOnTimer([&](TTimer& ASender) {
        ++ticks;
        delete &ASender;
    });
    Run(2000);
    EXPECT_EQ(ticks, 2);
}

}  // namespace
}  // namespace kw

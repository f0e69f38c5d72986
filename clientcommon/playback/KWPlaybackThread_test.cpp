// The pacing thread's arithmetic and its speed guard, driven by a hand-moved clock; the timer's
// cancel.
#include "clientcommon/playback/KWPlaybackThread.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/WinClock.h"

namespace kw {
namespace {

TEST(PlaybackPacing, WaitIsTheDistanceAtTheSpeedRoundedToEven) {
    struct TCase {
        int64_t Delta;
        double Speed;
        int64_t Wait;
        bool Skipped;
    };
    const TCase cases[] = {
        {1000, 2, 500, false},  // round(500.5) = 500
        {3, 0.5, 6, false},     // round(6.5) = 6
        {1, 0.5, 2, true},      // round(2.5) = 2, skipped
        {5, 1, 6, false},       // round(5.5) = 6
        {0, 1, 0, true},
        {-40, 4, 0, true},
        {100, 0, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Delta);
        EXPECT_EQ(PlaybackWaitMs(c.Delta, c.Speed), c.Wait);
        EXPECT_EQ(PlaybackWaitMs(c.Delta, c.Speed) <= KWPlaybackMinWaitMs, c.Skipped);
    }
}

TEST(PlaybackPacing, PlaybackTimeRunsInTheDirectionAtTheSpeed) {
    EXPECT_EQ(PlaybackTimeAt(pmForward, 1000, 250, 4), 2000);
    EXPECT_EQ(PlaybackTimeAt(pmBackward, 1000, 250, 4), 0);
    EXPECT_EQ(PlaybackTimeAt(pmForward, 1000, 5, 0.5), 1002);  // 2.5 to even
    EXPECT_EQ(PlaybackTimeAt(pmForward, 1000, 7, 0.5), 1004);  // 3.5 to even
    EXPECT_EQ(PlaybackTimeAt(pmStopped, 1000, 250, 4), 0);
}

// One check of the guard every 301 ms of the hand-moved clock.
struct TGuardRun {
    TManualClock Clock;
    TScopedClock Scope{Clock};
    TKWPlaybackSpeedGuard Guard;
    double Speed;
    std::vector<double> Changes;

    TGuardRun(double ASpeed) : Guard(ASpeed, ASpeed), Speed(ASpeed) {}
    // ABehindMs: how far the servers' data is behind the next item (negative: ahead).
    uint8_t Round(int64_t ABehindMs, bool AAudio = false) {
        Clock.Advance(301);
        uint8_t state = nmdHasData;
        const TUTCTime next = 1000000;
        const auto result = Guard.Check(pmForward, AAudio, Speed, 8000, next, next - ABehindMs, state);
        EXPECT_TRUE(result.GoOn);
        if (result.NewSpeed > 0 && std::fabs(result.NewSpeed - Speed) > 1e-9) Changes.push_back(result.NewSpeed);
        if (result.NewSpeed > 0) Speed = result.NewSpeed;
        return state;
    }
};

TEST(PlaybackPacing, SpeedGuardStepsDownWhileBehindAndBackUpOnceCaughtUp) {
    TGuardRun run(4);
    // The data is all the preload behind: 4, 3.2, 2.56, ... never below 1.
    for (int i = 0; i < 40; ++i) run.Round(0);
    ASSERT_GE(run.Changes.size(), 4u);
    double expected = 4;
    for (double change : run.Changes) {
        expected = std::max(0.8 * expected, 1.0);
        EXPECT_NEAR(change, expected, 1e-9);
    }
    EXPECT_EQ(run.Speed, 1.0);
    // Far ahead: back by x1.15 per check, up to the speed asked for.
    run.Changes.clear();
    for (int i = 0; i < 40; ++i) run.Round(-8000);
    ASSERT_GE(run.Changes.size(), 3u);
    expected = 1.0;
    for (double change : run.Changes) {
        expected = std::min(1.15 * expected, 4.0);
        EXPECT_NEAR(change, expected, 1e-9);
    }
    EXPECT_EQ(run.Speed, 4.0);
}

TEST(PlaybackPacing, SpeedGuardLeavesSoundAloneAndBuffersAtNormalSpeed) {
    TGuardRun audio(4);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(audio.Round(0, true), nmdHasData);
    EXPECT_TRUE(audio.Changes.empty());
    // With sound a wait for bandwidth stays a wait.
    uint8_t state = nmdDueBandwidth;
    audio.Guard.Check(pmForward, true, 4, 8000, 10, 0, state);
    EXPECT_EQ(state, nmdDueBandwidth);

    // At speed 1 data far behind is waited for (buffering), not slowed down.
    TGuardRun normal(1);
    uint8_t last = nmdHasData;
    for (int i = 0; i < 20; ++i) last = normal.Round(6000);
    EXPECT_EQ(last, nmdDueBandwidth);
    EXPECT_TRUE(normal.Changes.empty());
}

TEST(PlaybackPacing, CancelEndsALongTimerWaitAtOnce) {
    TKWPlaybackTimer timer;
    EXPECT_TRUE(timer.Wait(5));
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        timer.Cancel();
    });
    EXPECT_FALSE(timer.Wait(600000));
    canceller.join();
    EXPECT_FALSE(timer.Wait(1));  // cancelled for good
}

}  // namespace
}  // namespace kw

// The playback manager: its settings and schedule on their own, its helper thread with a
// hand-moved clock, and playing end to end over real TCP on 127.0.0.1 against the simulated
// site's recording servers, whose frames carry their loop times burnt into the picture (read
// back from the pictures FFmpeg decodes).
#include "clientcommon/playback/KWClientPlaybackMgrBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <random>
#include <thread>

#include "clientcommon/playback/KWPlaybackHelperThread.h"
#include "common/KWTestDebugLines.h"
#include "platform/MainThread.h"
#include "platform/WinClock.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSitePlayback.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

namespace kw {
namespace {

using testing::Eventually;
using testing::TKWTestBurnIn;
using testing::TKWTestMediaStore;
using testing::TKWTestSite;
using testing::TKWTestSitePlayback;

TKWClientPlaybackManagerBasePtr NewManager() {
    return Create<TKWClientPlaybackManagerBase>(IKWConnectionManagerPtr(), 100, 3, false);
}

// --- settings and schedule ---

TEST(PlaybackManagerState, PlayWithoutSubDeviceDoesNothingAndStopRecordsStopped) {
    auto m = NewManager();
    m->SetSpeedMultipler(false, 2);
    m->Playback_Play(pmForward);
    EXPECT_EQ(m->GetPlayingState(), pmStopped);
    EXPECT_FALSE(m->PlaybackThreadRunning());
    m->Playback_Stop(false, true);
    EXPECT_EQ(m->StateBeforeStop().PlayingState, pmStopped);
    m->Playback_Continue(nullptr);
    EXPECT_EQ(m->GetPlayingState(), pmStopped);
}

TEST(PlaybackManagerState, BandwidthLimitsInBitsAndKilobytes) {
    auto m = NewManager();
    EXPECT_EQ(m->GetBandwithLimitInbps(), -1);
    struct TCase {
        bool InKB;
        int32_t Set, Bps, KB;
    };
    const TCase cases[] = {
        {false, 1, 32000, 4},    {false, 31999, 32000, 4}, {false, 32000, 32000, 4}, {false, 0, 0, 0},
        {true, 5, 40000, 5},     {true, -1, -1, -1},       {false, 100000, 100000, 12},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Set);
        if (c.InKB)
            m->SetBandwithLimitInKB(c.Set);
        else
            m->SetBandwithLimitInbps(c.Set);
        EXPECT_EQ(m->GetBandwithLimitInbps(), c.Bps);
        EXPECT_EQ(m->GetBandwithLimitInKB(), c.KB);
    }
}

TEST(PlaybackManagerState, SpeedIsAMagnitudeToOneDecimalAndTheSignADirection) {
    auto m = NewManager();
    EXPECT_EQ(m->SetSpeedMultipler(false, -2.04), pmBackward);
    EXPECT_EQ(m->GetSpeedMultipler(), 2.0);
    EXPECT_EQ(m->Playback_GetState().SpeedMultipler, 2.0);
    EXPECT_EQ(m->SetSpeedMultipler(false, 0.0005), pmStopped);
    EXPECT_EQ(m->SetSpeedMultipler(false, 3.96), pmForward);
    EXPECT_EQ(m->GetSpeedMultipler(), 4.0);
    // The pacing thread's own change leaves the speed the servers were asked for.
    m->SetSpeedMultipler(true, 3.2);
    EXPECT_EQ(m->GetSpeedMultipler(), 3.2);
    EXPECT_EQ(m->Playback_GetState().SpeedMultipler, 4.0);
}

TEST(PlaybackManagerState, PreloadLengthFollowsTheSpeedAskedFor) {
    auto m = NewManager();
    const std::pair<double, uint32_t> cases[] = {{0, 4000}, {1, 4000}, {1.5, 6000}, {2, 6000}, {3, 8000},
                                                 {4, 8000}, {5, 8000}, {10, 10000}, {12.5, 13000}};
    for (auto [speed, length] : cases) {
        SCOPED_TRACE(speed);
        m->SetSpeedMultipler(false, speed);
        EXPECT_EQ(m->GetPreloadLength(), length);
    }
}

// --- the helper thread ---

// Records the helper thread's attempts to open a lost session; the first AFailures fail.
class TRetryManager : public TKWClientPlaybackManagerBase {
public:
    TRetryManager() : TKWClientPlaybackManagerBase(nullptr, 100, 3, false) {}
    bool RecreateSession(const TGUID&, const TGUID&) override {
        std::lock_guard<std::mutex> guard(Lock);
        Attempts.push_back(GetTickCount64());
        return static_cast<int>(Attempts.size()) > Failures;
    }
    std::vector<uint64_t> AttemptTicks() {
        std::lock_guard<std::mutex> guard(Lock);
        return Attempts;
    }
    std::mutex Lock;
    std::vector<uint64_t> Attempts;
    int Failures = 2;
};

TEST(PlaybackHelper, LostSessionIsRetriedAfter2000MsThenEvery5000Ms) {
    TManualClock clock;
    TScopedClock scope(clock);
    auto m = Create<TRetryManager>();
    const uint64_t queued = GetTickCount64();
    m->QueueSessionCreate(TGUID::NewGuid(), TGUID::NewGuid(), 2000);
    for (int i = 0; i < 400 && m->AttemptTicks().size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        clock.Advance(50);
    }
    const std::vector<uint64_t> ticks = m->AttemptTicks();
    ASSERT_EQ(ticks.size(), 3u);  // the third succeeds: no more attempts
    const int64_t steps[] = {int64_t(ticks[0] - queued), int64_t(ticks[1] - ticks[0]), int64_t(ticks[2] - ticks[1])};
    const int64_t expected[] = {2000, 5000, 5000};
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(steps[i], expected[i]);
        EXPECT_LT(steps[i], expected[i] + 400);
    }
    for (int i = 0; i < 20; ++i) clock.Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m->AttemptTicks().size(), 3u);
}

TEST(PlaybackHelper, MoreThan2000WaitingItemsAreDroppedWithTheQueueLogLine) {
    TManualClock clock;
    TScopedClock scope(clock);
    auto m = NewManager();
    clock.Advance(2500);  // the queue logs a drop at most every 2 s
    TKWTestDebugLines lines;
    int refused = 0;
    // Each waits a minute first, so none leaves the queue meanwhile.
    for (int i = 0; i < TPlaybackHelperThread::MaxWaitingItems + 5; ++i)
        refused += m->HelperThread().AddSessionCreate(TGUID::NewGuid(), TGUID::NewGuid(), 60000) ? 0 : 1;
    EXPECT_GE(refused, 3);
    EXPECT_LE(refused, 4);  // at most maximum + 1 wait, one may be waiting on the thread
    EXPECT_EQ(lines.Count("PlaybackHelperThread: Buffer TOTALLY full"), 1);
}

// --- end to end ---

// 2026-12-19 12:00:00 UTC; the camera is recorded for ten minutes from here.
constexpr TUTCTime kStart = 13442155200000;
constexpr TUTCTime kEnd = kStart + 600000;

// One delivery as the subscriber saw it.
struct TShown {
    TKWUpDateType Source;
    TUTCTime ImageTime;
    int64_t BurntInMs;  // -1: not decoded
    std::chrono::steady_clock::time_point At;
    TGUID Camera;
};

int64_t BurntInMs(const IKWImagePtr& AImage, int32_t AWidth, int32_t AHeight) {
    const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(AWidth, AHeight);
    int64_t value = 0;
    for (int32_t i = 0; i < TKWTestBurnIn::TimeBits; ++i)
        value = value << 1 | (AImage->GetPtrOfPixelRow(burn.Y(1))[burn.X(i)] > 128 ? 1 : 0);
    return value;
}

// Pumps the test thread's messages until the condition holds (at most 25 s).
bool PumpUntil(const std::function<bool()>& ACondition, int AMilliseconds = 25000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ACondition()) return true;
        HandleMessage(10);
    }
    return ACondition();
}

class PlaybackManagerOverSite : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 160, kHeight = 96;

    // Two small MJPEG cameras (every frame a key frame) at 10 fps on a loop of 2 s.
    virtual testing::TKWTestSiteDescription Description() const {
        return testing::RecordedCamerasSite({Camera, Camera2}, "MJPEG", kWidth, kHeight);
    }
    void SetUp() override {
        Recorded = std::make_unique<testing::TKWTestRecordedSite>(Description(), kStart, kEnd);
        Site = Recorded->Site.get();
        Media = Recorded->Media.get();
        Playback = Recorded->Playback.get();
        Manager = Recorded->Manager;
        const TGUID first = Description().Devices[0].Cameras[0].ID;
        ASSERT_TRUE(Media->Loop(first));
        LoopMs = Media->Loop(first)->Duration();
        Mgr = Create<TKWClientPlaybackManagerBase>(Manager, 100, 3, false);
    }
    void TearDown() override {
        Mgr = nullptr;
        Manager = nullptr;
        Recorded.reset();
    }
    TKWPlaybackStreamReadEvent Sink(bool ADecode = true) {
        return [this, ADecode](const TGUID& ACamera, const TGUID&, const TKWPlaybackEvent& AEvent) {
            if (!AEvent.FrameValid || !AEvent.Frame.VideoFrame) return;
            int64_t burnt = -1;
            if (ADecode) {
                try {
                    IKWImagePtr image =
                        AEvent.Frame.VideoFrame->GetImageScaleDown(1, TKWPixelFormat::pfGray, false, true, true);
                    if (image) burnt = BurntInMs(image, kWidth, kHeight);
                } catch (const std::exception&) {
                }
            }
            Shown.push_back({AEvent.Source, AEvent.Frame.VideoFrame->GetImageTime(), burnt,
                             std::chrono::steady_clock::now(), ACamera});
        };
    }
    void Subscribe(bool ADecode = true) {
        Mgr->SubscribeCameraVideoStream(Site->SiteID(), Camera, 1.0, Sink(ADecode), false);
        ASSERT_TRUE(Mgr->IsSubdeviceSubscribled(Camera));
    }
    std::vector<TShown> ShownFrom(TKWUpDateType ASource) {
        std::vector<TShown> list;
        for (const TShown& s : Shown)
            if (s.Source == ASource) list.push_back(s);
        return list;
    }
    // The loop time a recorded image time shows.
    int64_t LoopTimeOf(TUTCTime AImageTime) const { return (AImageTime - kStart) % LoopMs; }

    const TGUID Camera = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000B1}");
    const TGUID Camera2 = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000B2}");
    std::unique_ptr<testing::TKWTestRecordedSite> Recorded;
    TKWTestSite* Site = nullptr;
    TKWTestMediaStore* Media = nullptr;
    TKWTestSitePlayback* Playback = nullptr;
    IKWConnectionManagerPtr Manager;
    TKWClientPlaybackManagerBasePtr Mgr;
    std::vector<TShown> Shown;
    int64_t LoopMs = 0;
};

TEST_F(PlaybackManagerOverSite, PlaysTenSecondsInOrderAtEachSpeedAndStopEndsDelivery) {
    struct TCase {
        double Speed;
        TKWPlayingMode Mode;
        TUTCTime From;
    };
    const TCase cases[] = {
        {1, pmForward, kStart + 60000},
        {4, pmForward, kStart + 120000},
        {1, pmBackward, kStart + 200000},
    };
    Subscribe();
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Speed) + (c.Mode == pmForward ? " forward" : " backward"));
        Shown.clear();
        Mgr->LocateTime(c.From, false, false);
        // The locate shows the recorded picture of that time at once.
        ASSERT_FALSE(ShownFrom(utLocate).empty());
        EXPECT_EQ(ShownFrom(utLocate).back().ImageTime, c.From);
        Mgr->SetSpeedMultipler(false, c.Speed);
        Mgr->Playback_Play(c.Mode);
        ASSERT_EQ(Mgr->GetPlayingState(), c.Mode);
        const TKWUpDateType source = c.Mode == pmForward ? utPlayForwad : utPlayBackward;
        const TUTCTime until = c.Mode == pmForward ? c.From + 10000 : c.From - 10000;
        ASSERT_TRUE(PumpUntil([&] {
            return c.Mode == pmForward ? Mgr->GetTime() >= until : Mgr->GetTime() <= until;
        }, 40000));
        Mgr->Playback_Stop(false, true);
        EXPECT_EQ(Mgr->GetPlayingState(), pmStopped);
        EXPECT_FALSE(Mgr->PlaybackThreadRunning());
        const size_t atStop = ShownFrom(source).size();
        // Nothing more is delivered by playing once the stop has returned.
        PumpUntil([] { return false; }, 300);
        EXPECT_EQ(ShownFrom(source).size(), atStop);

        const std::vector<TShown> played = ShownFrom(source);
        // Ten seconds of a 10 fps recording: (nearly) every frame, each once, in order.
        EXPECT_GE(played.size(), 95u);
        EXPECT_LE(played.size(), 102u);
        for (size_t i = 1; i < played.size(); ++i) {
            if (c.Mode == pmForward)
                EXPECT_GT(played[i].ImageTime, played[i - 1].ImageTime) << i;
            else
                EXPECT_LT(played[i].ImageTime, played[i - 1].ImageTime) << i;
        }
        // The decoded pictures carry the loop times of their image times.
        int decoded = 0;
        for (const TShown& s : played)
            if (s.BurntInMs >= 0) {
                ++decoded;
                EXPECT_EQ(s.BurntInMs, LoopTimeOf(s.ImageTime));
            }
        EXPECT_EQ(decoded, static_cast<int>(played.size()));
    }
}

TEST_F(PlaybackManagerOverSite, RepeatedStepsResumeOnceHalfASecondAfterTheLast) {
    Subscribe(false);
    Mgr->LocateTime(kStart + 30000, false, false);
    Mgr->SetDelayedResumeAfterStep();
    Mgr->SetSpeedMultipler(false, 1);
    Mgr->Playback_Play(pmForward);
    ASSERT_TRUE(PumpUntil([&] { return Mgr->PlaybackThreadRunning(); }));
    const size_t playsBefore = Playback->Requests("PlayForward").size();
    Mgr->StepForward();
    const TUTCTime first = Mgr->GetTime();
    Mgr->StepForward();
    const auto lastStep = std::chrono::steady_clock::now();
    EXPECT_EQ(Mgr->GetPlayingState(), pmStopped);
    // The second step moved on by one frame from the first.
    EXPECT_EQ(Mgr->GetTime(), first + 100);
    ASSERT_EQ(ShownFrom(utStepForwad).size(), 2u);
    EXPECT_EQ(ShownFrom(utStepForwad).back().ImageTime, first + 100);
    ASSERT_TRUE(PumpUntil([&] { return Mgr->GetPlayingState() == pmForward; }));
    EXPECT_GE(std::chrono::steady_clock::now() - lastStep, std::chrono::milliseconds(450));
    PumpUntil([] { return false; }, 700);
    // One resume: one more play request per server.
    EXPECT_EQ(Playback->Requests("PlayForward").size(), playsBefore + 2);
    EXPECT_EQ(Mgr->Playback_GetState().SpeedMultipler, 1.0);
}

TEST_F(PlaybackManagerOverSite, LoopIsSetOnlyWhileStoppedAndPlayingWrapsAtItsEnd) {
    Subscribe(false);
    const TUTCTime loopStart = kStart + 50000, loopEnd = kStart + 51500;
    for (bool justInCache : {false, true}) {
        SCOPED_TRACE(justInCache);
        Shown.clear();
        Mgr->LocateTime(loopStart, false, false);
        Mgr->SetLoop(true, loopStart, loopEnd, justInCache);
        Mgr->SetSpeedMultipler(false, 1);
        Mgr->Playback_Play(pmForward);
        Mgr->SetLoop(false, 0, 0, false);  // ignored while playing
        EXPECT_TRUE(Mgr->LoopData().FEnable);
        const size_t locates = Playback->Requests("LocateBackward").size();
        // Past the end the playback time starts over at the loop start.
        TUTCTime last = Mgr->GetTime();
        bool wrapped = false;
        ASSERT_TRUE(PumpUntil([&] {
            const TUTCTime now = Mgr->GetTime();
            wrapped = wrapped || now < last;
            last = now;
            // Playing on from a located start moves on; from the cache only what is still cached
            // plays, so only the wrap is waited for.
            return wrapped && (justInCache || now > loopStart + 300);
        }));
        // Without the cache flag the start is located again (once per server); with it playing
        // just goes on from the cached start.
        EXPECT_EQ(Playback->Requests("LocateBackward").size(), locates + (justInCache ? 0 : 2));
        Mgr->Playback_Stop(false, true);
        EXPECT_LE(Mgr->GetTime(), loopEnd);
        for (const TShown& s : ShownFrom(utPlayForwad)) {
            EXPECT_GE(s.ImageTime, loopStart);
            EXPECT_LE(s.ImageTime, loopEnd);
        }
        Mgr->SetLoop(false, 0, 0, false);
    }
}

// The camera's recordings split over the two servers with a gap between them.
TEST_F(PlaybackManagerOverSite, GapsOfMoreThanFiveSecondsAreJumpedAndShorterOnesWaited) {
    struct TCase {
        int64_t GapMs;
        bool Jumps;
    };
    for (const TCase c : {TCase{6000, true}, TCase{4000, false}}) {
        SCOPED_TRACE(c.GapMs);
        const TUTCTime gapStart = kStart + 100000, gapEnd = gapStart + c.GapMs;
        Playback->SetServerRange(0, kStart, gapStart);
        Playback->SetServerRange(1, gapEnd, kEnd);
        Mgr = nullptr;
        Mgr = Create<TKWClientPlaybackManagerBase>(Manager, 100, 3, false);
        Shown.clear();
        Subscribe(false);
        Mgr->LocateTime(gapStart - 1500, false, false);
        Mgr->SetSpeedMultipler(false, 1);
        Mgr->Playback_Play(pmForward);
        ASSERT_TRUE(PumpUntil([&] {
            const auto played = ShownFrom(utPlayForwad);
            return !played.empty() && played.back().ImageTime >= gapEnd + 500;
        }));
        Mgr->Playback_Stop(false, true);
        const auto steps = ShownFrom(utStepForwad);
        if (c.Jumps) {
            // The jump is a step onto the first frame beyond the gap.
            ASSERT_EQ(steps.size(), 1u);
            EXPECT_EQ(steps[0].ImageTime, gapEnd);
        } else {
            EXPECT_TRUE(steps.empty());
        }
        for (const TShown& s : ShownFrom(utPlayForwad))
            EXPECT_TRUE(s.ImageTime < gapStart || s.ImageTime >= gapEnd);
    }
}

TEST_F(PlaybackManagerOverSite, UnknownCameraOrSiteSubscribesNothing) {
    Mgr->SubscribeCameraVideoStream(Site->SiteID(), TGUID::NewGuid(), 1.0, Sink(), false);
    Mgr->SubscribeCameraVideoStream(TGUID::NewGuid(), Camera, 1.0, Sink(), false);
    EXPECT_FALSE(Mgr->IsSubdeviceSubscribled(Camera));
    EXPECT_TRUE(Mgr->SiteItems().empty());
    EXPECT_TRUE(Playback->Requests("OpenPlayback").empty());
    Mgr->Playback_Play(pmForward);
    EXPECT_EQ(Mgr->GetPlayingState(), pmStopped);
}

TEST_F(PlaybackManagerOverSite, AsyncAddThenRemoveBeforeSendingAsksTheServersNothing) {
    // The helper thread is held by a session re-creation waiting a minute.
    Mgr->HelperThread().AddSessionCreate(TGUID::NewGuid(), TGUID::NewGuid(), 60000);
    Mgr->SubscribeCameraVideoStream(Site->SiteID(), Camera, 1.0, Sink(), true);
    ASSERT_EQ(Mgr->SiteItems().size(), 1u);
    Mgr->UnSubscribeCameraVideoStream(Site->SiteID(), Camera, true);
    ASSERT_TRUE(PumpUntil([&] { return Mgr->SiteItems().empty(); }));
    EXPECT_FALSE(Mgr->IsSubdeviceSubscribled(Camera));
    EXPECT_TRUE(Playback->Requests("AddSubDevice").empty());
    EXPECT_TRUE(Playback->Requests("RemoveSubDevice").empty());
}

TEST_F(PlaybackManagerOverSite, AsyncAddIsShownOnlyWhenThePlaybackTimeStayed) {
    struct TCase {
        bool MoveTime;
        bool Shown;
    };
    for (const TCase c : {TCase{false, true}, TCase{true, false}}) {
        SCOPED_TRACE(c.MoveTime);
        Mgr = nullptr;
        Mgr = Create<TKWClientPlaybackManagerBase>(Manager, 100, 3, false);
        Shown.clear();
        const size_t adds = Playback->Requests("AddSubDevice").size();
        Mgr->SetTime(kStart + 20000);
        Mgr->SubscribeCameraVideoStream(Site->SiteID(), Camera, 1.0, Sink(false), true);
        // Both servers answer, then the answers wait for the window thread.
        ASSERT_TRUE(Eventually([&] { return Playback->Requests("AddSubDevice").size() == adds + 2; }));
        ASSERT_TRUE(Eventually([&] { return !Mgr->HelperThread().HasGroups(); }));
        if (c.MoveTime) Mgr->SetTime(kStart + 25000);
        ASSERT_TRUE(PumpUntil([&] { return Mgr->IsSubdeviceSettled(Camera); }));
        ProcessMessages();
        EXPECT_EQ(!ShownFrom(utLocate).empty(), c.Shown);
        if (c.Shown) {
            EXPECT_EQ(ShownFrom(utLocate).back().ImageTime, kStart + 20000);
        }
    }
}

TEST_F(PlaybackManagerOverSite, AsyncChangesResumeInTheSavedModeAndSpeedAndTheLastRemoveFreesTheSite) {
    Subscribe(false);
    Mgr->LocateTime(kStart + 40000, false, false);
    Mgr->SetSpeedMultipler(false, 2);
    Mgr->Playback_Play(pmForward);
    for (bool add : {true, false}) {
        SCOPED_TRACE(add);
        if (add)
            Mgr->SubscribeCameraVideoStream(Site->SiteID(), Camera2, 1.0, Sink(false), true);
        else
            Mgr->UnSubscribeCameraVideoStream(Site->SiteID(), Camera2, true);
        // Paused until the servers' answers have been applied.
        EXPECT_EQ(Mgr->GetPlayingState(), pmStopped);
        ASSERT_TRUE(PumpUntil([&] { return Mgr->GetPlayingState() == pmForward; }));
        EXPECT_EQ(Mgr->Playback_GetState().SpeedMultipler, 2.0);
        EXPECT_EQ(Mgr->IsSubdeviceSubscribled(Camera2), add);
    }
    // Each server: the first camera's announcement, then the second's and its withdrawal.
    EXPECT_EQ(Playback->Requests("AddSubDevice").size(), 4u);
    EXPECT_EQ(Playback->Requests("RemoveSubDevice").size(), 2u);
    // Stopped before, stopped after; the removal of the site's last camera frees the site item.
    Mgr->Playback_Stop(false, true);
    Mgr->UnSubscribeCameraVideoStream(Site->SiteID(), Camera, true);
    ASSERT_TRUE(PumpUntil([&] { return Mgr->SiteItems().empty(); }));
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(Mgr->GetPlayingState(), pmStopped);
}

// A manager whose helper thread can be held: a session re-creation queued first waits in
// RecreateSession until Release, and the work queued behind it waits with it.
class TGatedManager : public TKWClientPlaybackManagerBase {
public:
    explicit TGatedManager(IKWConnectionManagerPtr AManager)
        : TKWClientPlaybackManagerBase(std::move(AManager), 100, 3, false) {}
    ~TGatedManager() override { Release(); }
    void Hold() { QueueSessionCreate(TGUID::NewGuid(), TGUID::NewGuid(), 0); }
    void Release() {
        std::lock_guard<std::mutex> guard(FGateLock);
        FOpen = true;
        FGate.notify_all();
    }
    bool RecreateSession(const TGUID&, const TGUID&) override {
        std::unique_lock<std::mutex> guard(FGateLock);
        FGate.wait(guard, [&] { return FOpen; });
        return true;
    }

private:
    std::mutex FGateLock;
    std::condition_variable FGate;
    bool FOpen = false;
};

// A play asked for while a camera's asynchronous add has not reached its servers waits for their
// answers: a run begun before would hold no camera and end at once as if the records had. What is
// asked for meanwhile keeps its effect: a stop, and a second add that leaves the play waiting.
TEST_F(PlaybackManagerOverSite, PlayAskedForDuringAnAsyncAddStartsOnceTheServersAnswered) {
    struct TCase {
        const char* Name;
        bool Stop;
        bool SecondAdd;
    };
    for (const TCase c :
         {TCase{"play", false, false}, TCase{"then stop", true, false}, TCase{"then add another", false, true}}) {
        SCOPED_TRACE(c.Name);
        Mgr = nullptr;
        Shown.clear();
        IPtr<TGatedManager> gated = Create<TGatedManager>(Manager);
        Mgr = gated;
        gated->Hold();
        const size_t plays = Playback->Requests("PlayForward").size();
        Mgr->SubscribeCameraVideoStream(Site->SiteID(), Camera, 1.0, Sink(false), true);
        Mgr->LocateTime(kStart + 60000, false, false);
        Mgr->SetSpeedMultipler(false, 4);
        Mgr->Playback_Play(pmForward);
        if (c.Stop) Mgr->Playback_Stop(false, true);
        if (c.SecondAdd) Mgr->SubscribeCameraVideoStream(Site->SiteID(), Camera2, 1.0, Sink(false), true);
        EXPECT_EQ(Mgr->GetPlayingState(), pmStopped);
        EXPECT_EQ(Playback->Requests("PlayForward").size(), plays);
        gated->Release();
        ASSERT_TRUE(PumpUntil([&] { return Mgr->IsSubdeviceSettled(Camera) && Mgr->IsSubdeviceSettled(Camera2); }));
        if (c.Stop) {
            PumpUntil([] { return false; }, 300);
            EXPECT_EQ(Mgr->GetPlayingState(), pmStopped);
            EXPECT_EQ(Playback->Requests("PlayForward").size(), plays);
            continue;
        }
        ASSERT_TRUE(PumpUntil([&] { return Mgr->GetTime() >= kStart + 64000; }));
        EXPECT_EQ(Mgr->GetPlayingState(), pmForward);
        EXPECT_EQ(Mgr->Playback_GetState().SpeedMultipler, 4.0);
        EXPECT_FALSE(ShownFrom(utPlayForwad).empty());
        Mgr->Playback_Stop(false, true);
    }
}

// Plays, steps, locates, changes the speed and stops from several threads at once while the
// test thread pumps the manager's window. KW_PLAYBACK_STRESS_SECONDS sets the length (30 for the
// long run; a few seconds by default).
TEST_F(PlaybackManagerOverSite, ConcurrentCallersNeverDeadlockTheOwnerAndThePacingThread) {
    Subscribe(false);
    Mgr->LocateTime(kStart + 300000, false, false);
    int seconds = 4;
    if (const char* env = std::getenv("KW_PLAYBACK_STRESS_SECONDS")) seconds = std::max(1, std::atoi(env));
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t + 1));
            while (!stop) {
                switch (random() % 7) {
                    case 0: Mgr->Playback_Play(pmForward); break;
                    case 1: Mgr->Playback_Play(pmBackward); break;
                    case 2: Mgr->StepForward(); break;
                    case 3: Mgr->StepBackward(); break;
                    case 4: Mgr->LocateTime(kStart + 200000 + static_cast<int64_t>(random() % 200000), false, false); break;
                    case 5: Mgr->SetSpeedMultipler(false, 0.5 + (random() % 8)); break;
                    case 6: Mgr->Playback_Stop(false, true); break;
                }
                ++calls;
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
            }
        });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) HandleMessage(10);
    stop = true;
    // The callers end as soon as the owner answers them.
    std::atomic<int> joined{0};
    std::thread joiner([&] {
        for (auto& c : callers) c.join();
        joined = 1;
    });
    ASSERT_TRUE(PumpUntil([&] { return joined.load() == 1; }));
    joiner.join();
    EXPECT_GT(calls.load(), seconds * 20);
    Mgr->Playback_Stop(false, true);
    EXPECT_EQ(Mgr->GetPlayingState(), pmStopped);
    EXPECT_FALSE(Mgr->PlaybackThreadRunning());
    const size_t atStop = ShownFrom(utPlayForwad).size() + ShownFrom(utPlayBackward).size();
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(ShownFrom(utPlayForwad).size() + ShownFrom(utPlayBackward).size(), atStop);
}

// Cameras that send B-frames (their frames in decoding order, their times in display order)
// beside one that sends none, encoded by libx264 and libx265: every picture played, stepped to or
// located must be the frame's own, as the loop time the site burnt into it tells.
class BFramesPlaybackOverSite : public PlaybackManagerOverSite {
protected:
    struct TCamera {
        TGUID ID;
        const char *Name, *Codec, *Profile;
        int32_t BFrames;
    };
    const std::vector<TCamera> Cameras = {
        {TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000C1}"), "H.264 without B-frames", "H264", "Baseline", 0},
        {TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000C2}"), "H.264 main", "H264", "Main", 2},
        {TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000C3}"), "H.264 high", "H264", "High", 3},
        {TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000C4}"), "HEVC", "HEVC", "", 2}};

    testing::TKWTestSiteDescription Description() const override {
        std::vector<TGUID> ids;
        for (const TCamera& c : Cameras) ids.push_back(c.ID);
        // At 10 fps a group of pictures is a second long, and the loop two groups.
        testing::TKWTestSiteDescription description = testing::RecordedCamerasSite(ids, "H264", kWidth, kHeight);
        for (size_t i = 0; i < Cameras.size(); ++i) {
            testing::TKWTestVideoSource& video = description.Devices[0].Cameras[i].Video;
            video.Codec = Cameras[i].Codec;
            video.Profile = Cameras[i].Profile;
            video.BFrames = Cameras[i].BFrames;
        }
        return description;
    }
    void SetUp() override {
        PlaybackManagerOverSite::SetUp();
        for (const TCamera& c : Cameras) {
            Mgr->SubscribeCameraVideoStream(Site->SiteID(), c.ID, 1.0, Sink(), false);
            ASSERT_TRUE(Mgr->IsSubdeviceSubscribled(c.ID));
        }
    }
    std::vector<TShown> ShownOf(const TGUID& ACamera, TKWUpDateType ASource) {
        std::vector<TShown> list;
        for (const TShown& s : ShownFrom(ASource))
            if (s.Camera == ACamera) list.push_back(s);
        return list;
    }
    // Each camera's pictures since the last clear: decoded, and each its own frame's.
    void ExpectOwnPictures(TKWUpDateType ASource) {
        for (const TCamera& c : Cameras) {
            SCOPED_TRACE(c.Name);
            const std::vector<TShown> shown = ShownOf(c.ID, ASource);
            EXPECT_FALSE(shown.empty());
            for (const TShown& s : shown) EXPECT_EQ(s.BurntInMs, LoopTimeOf(s.ImageTime)) << s.ImageTime - kStart;
        }
    }
};

TEST_F(BFramesPlaybackOverSite, LocatedAndSteppedFramesShowTheirOwnPictures) {
    // A key frame, a B-frame, a reference picture after B-frames, a group's last frame (shown
    // before the B-frames it ends in the stream) and a time between two frames.
    for (const int64_t at : {40000, 40100, 40300, 40900, 41550}) {
        SCOPED_TRACE(at);
        Shown.clear();
        Mgr->LocateTime(kStart + at, false, false);
        for (const TCamera& c : Cameras) {
            SCOPED_TRACE(c.Name);
            const std::vector<TShown> located = ShownOf(c.ID, utLocate);
            ASSERT_FALSE(located.empty());
            EXPECT_EQ(located.back().ImageTime, kStart + at - at % 100);
        }
        ExpectOwnPictures(utLocate);
    }
    // Single steps across the ends of groups, forward and back again.
    Mgr->LocateTime(kStart + 50500, false, false);
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        Shown.clear();
        for (int i = 0; i < 14; ++i) forward ? Mgr->StepForward() : Mgr->StepBackward();
        const TKWUpDateType source = forward ? utStepForwad : utStepBackward;
        for (const TCamera& c : Cameras) {
            SCOPED_TRACE(c.Name);
            const std::vector<TShown> stepped = ShownOf(c.ID, source);
            ASSERT_EQ(stepped.size(), 14u);
            for (size_t i = 0; i < stepped.size(); ++i)
                EXPECT_EQ(stepped[i].ImageTime, kStart + 50500 + (forward ? 100 : 1300) + (forward ? 100 : -100) * int64_t(i));
        }
        ExpectOwnPictures(source);
    }
}

TEST_F(BFramesPlaybackOverSite, PlayedForwardAndBackwardEveryPictureIsItsFramesInOrder) {
    for (const TKWPlayingMode mode : {pmForward, pmBackward}) {
        SCOPED_TRACE(mode == pmForward ? "forward" : "backward");
        const TUTCTime from = kStart + (mode == pmForward ? 60000 : 90000);
        Mgr->LocateTime(from, false, false);
        Shown.clear();
        Mgr->SetSpeedMultipler(false, 1);
        Mgr->Playback_Play(mode);
        // Four seconds: four groups and their ends.
        ASSERT_TRUE(PumpUntil([&] { return mode == pmForward ? Mgr->GetTime() >= from + 4000 : Mgr->GetTime() <= from - 4000; },
                              40000));
        Mgr->Playback_Stop(false, true);
        const TKWUpDateType source = mode == pmForward ? utPlayForwad : utPlayBackward;
        // Each frame once, in the direction played (a slow machine shows fewer of them: the
        // playback keeps to the clock, but not key frames alone).
        for (const TCamera& c : Cameras) {
            SCOPED_TRACE(c.Name);
            const std::vector<TShown> played = ShownOf(c.ID, source);
            EXPECT_GE(played.size(), 20u);
            for (size_t i = 1; i < played.size(); ++i)
                EXPECT_TRUE(mode == pmForward ? played[i].ImageTime > played[i - 1].ImageTime
                                              : played[i].ImageTime < played[i - 1].ImageTime)
                    << i;
        }
        ExpectOwnPictures(source);
    }
}

}  // namespace
}  // namespace kw

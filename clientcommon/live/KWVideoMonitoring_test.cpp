// The live engine over a fake session: sharing of sessions, the reconnect schedule, the delivery
// rules, the reader queue's bound and the record checks, with the engine's clock in the test's hand.
#include "clientcommon/live/KWVideoMonitoring.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <set>

#include "clientcommon/media/KWMediaTestClips.h"
#include "common/KWTestDebugLines.h"
#include "platform/WinClock.h"

namespace kw {
namespace {

const TGUID kSite = TGUID::FromLiteral("{0B7B8C1E-1111-4A4A-9999-000000000001}");
const TGUID kCamera = TGUID::FromLiteral("{0B7B8C1E-2222-4A4A-9999-000000000002}");

// Waits up to 20 s for a condition; true as soon as it holds.
bool WaitUntil(const std::function<bool()>& ACondition) {
    for (int i = 0; i < 2000; ++i) {
        if (ACondition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ACondition();
}

class TFakeMonitoring;

class TFakeSession : public TKWVideoMonitoring::TCameraSession {
public:
    TFakeSession(TKWVideoMonitoring::TCameraSubItem& ASub, std::atomic<int>& AStops)
        : TCameraSession(ASub, "Cam"), FStops(AStops) {}
    void StartStream() override {}
    void UpdateMotionInfo(const std::vector<TGUID>& AIDs) override {
        Motion = AIDs;
        ++MotionUpdates;
    }
    std::vector<TGUID> Motion;
    int MotionUpdates = 0;

protected:
    void StopTCP(bool) override { ++FStops; }

private:
    std::atomic<int>& FStops;
};

class TFakeMonitoring : public TKWVideoMonitoring {
public:
    explicit TFakeMonitoring(TKWVideoMonitoringClock AClock) : TKWVideoMonitoring(vflLossOfServer, std::move(AClock)) {}
    ~TFakeMonitoring() override { Shutdown(); }
    std::atomic<int> Created{0}, Stops{0};
    std::atomic<bool> Fail{false};
    // The profile answers: which usages one camera profile serves.
    std::atomic<bool> LowIsLive{false}, LowIsRecording{false}, RecordingIsLive{false};
    std::function<void()> OnCreate;
    std::shared_ptr<TFakeSession> Last;
    std::vector<int32_t> ImproperReports;  // the counts handed over, on the calling thread

protected:
    void LogImproperIFrameDistance(const TGUID&, int32_t ACount) override { ImproperReports.push_back(ACount); }
    bool GetIsMonitoringLowEqualToMonitoringProfile(const TGUID&) override { return LowIsLive; }
    bool GetIsMonitoringLowEqualToRecordingProfile(const TGUID&) override { return LowIsRecording; }
    bool GetIsRecordingEqualToMonitoringProfile(const TGUID&) override { return RecordingIsLive; }
    TCameraSessionPtr CreateSession(TCameraSubItem& ASub) override {
        ++Created;
        if (OnCreate) OnCreate();
        if (Fail) throw EKWVideoMonitoringException("no server");
        Last = std::make_shared<TFakeSession>(ASub, Stops);
        return Last;
    }
};

class VideoMonitoringEngine : public ::testing::Test {
protected:
    void SetUp() override {
        TKWVideoMonitoringClock clock;
        clock.Tick = [this] { return tick.load(); };
        clock.WaitPass = [](TWinEvent& ATerminate) { return WaitForSingleObject(ATerminate, 0) == WAIT_OBJECT_0; };
        clock.PassDone = [this] { ++passes; };
        monitoring = IPtr<TFakeMonitoring>(Create<TFakeMonitoring>(clock));
        monitoring->Start();
    }
    void TearDown() override {
        monitoring->Stop();
        monitoring = nullptr;
    }
    IKWVideoStreamPtr Subscribe(TKWStreamUsageType AUsage = suMonitoring, uint8_t APriority = 255,
                                TKWVideoStreamReadEvent AOnRead = nullptr, bool ASkipLate = false) {
        IKWVideoStreamPtr s = monitoring->SubscribeVideoStream(kSite, kCamera, 1.0, 4096, 4096, std::move(AOnRead),
                                                               AUsage, APriority, ASkipLate, true);
        monitoring->Flush();
        return s;
    }
    TGUID StreamID() {
        TGUID id;
        WaitUntil([&] {
            auto subs = monitoring->GetMonitoredCameraSubItems();
            id = subs.empty() ? TGUID{} : subs[0]->GetStreamID();
            return !id.IsEmpty();
        });
        return id;
    }
    // A live record of a small wrapped frame.
    static IKWDataPtr Record(int32_t AID, bool AKey, TUTCTime ATime, const TGUID& ACamera = kCamera) {
        IKWDataPtr r = CreateKWData();
        r->WriteGUID("SiteID", kSite);
        r->WriteGUID("CameraID", ACamera);
        r->WriteUTCTime("ImageTime", ATime);
        r->WriteInteger("FrameID", AID);
        r->WriteBoolean("KeyFrame", AKey);
        r->WriteBoolean("ReferenceFrame", true);
        r->WriteKWMem("Frame", test::MemOf(test::Wrap(vfCustomVideoH264, 64, 48, {0, 0, 1, 2})));
        return r;
    }
    void Send(const TGUID& AStream, const IKWDataPtr& ARecord, uint32_t ATick, const char* AClass = "Video") {
        TKWStreamData d;
        d.StreamID = AStream;
        d.StreamClass = AClass;
        d.Data = ARecord;
        d.MessageSize = 100;
        d.Tick = ATick;
        d.FrameTime = GetUTCTime();
        monitoring->OnRead(d);
    }

    std::atomic<uint32_t> tick{1000000};
    std::atomic<int> passes{0};
    IPtr<TFakeMonitoring> monitoring;
};

TEST_F(VideoMonitoringEngine, SubscriptionsOfOneUsageShareOneSession) {
    IKWVideoStreamPtr a = Subscribe(), b = Subscribe();
    EXPECT_EQ(monitoring->Created, 1);
    EXPECT_TRUE(monitoring->HasSession(kCamera, suMonitoring));
    IKWVideoStreamPtr rec = Subscribe(suRecording);
    EXPECT_EQ(monitoring->Created, 2);
    monitoring->UnsubscribeVideoStream(a);
    monitoring->Flush();
    EXPECT_TRUE(monitoring->HasSession(kCamera, suMonitoring));
    EXPECT_EQ(monitoring->Stops, 0);
    monitoring->UnsubscribeVideoStream(b);
    monitoring->Flush();
    EXPECT_FALSE(monitoring->HasSession(kCamera, suMonitoring));
    EXPECT_TRUE(monitoring->HasSession(kCamera, suRecording));
    EXPECT_EQ(monitoring->Stops, 1);
}

// Usages served by one profile share the session of the usage that serves them, and its frames.
TEST_F(VideoMonitoringEngine, UsagesOfOneProfileShareOneSessionAndItsFrames) {
    struct TCase {
        const char* Name;
        bool LowIsLive, LowIsRecording, RecordingIsLive;
        std::vector<TKWStreamUsageType> Usages;
        TKWStreamUsageType Serving;
    };
    const TCase cases[] = {
        {"recording is live", false, false, true, {suMonitoring, suRecording}, suMonitoring},
        {"recording alone on the live profile", false, false, true, {suRecording}, suMonitoring},
        {"low is live", true, false, false, {suMonitoringLow, suMonitoring}, suMonitoring},
        {"low is recording", false, true, false, {suMonitoringLow, suRecording}, suRecording},
        {"one profile for all", true, true, true, {suMonitoringLow, suRecording, suMonitoring}, suMonitoring},
        {"all live", true, false, true, {suRecording, suMonitoringLow, suMonitoring}, suMonitoring},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        monitoring->LowIsLive = c.LowIsLive;
        monitoring->LowIsRecording = c.LowIsRecording;
        monitoring->RecordingIsLive = c.RecordingIsLive;
        std::vector<std::unique_ptr<std::atomic<int>>> frames;
        std::vector<IKWVideoStreamPtr> streams;
        for (TKWStreamUsageType usage : c.Usages) {
            frames.push_back(std::make_unique<std::atomic<int>>(0));
            std::atomic<int>* n = frames.back().get();
            streams.push_back(Subscribe(usage, 255, [n](const IKWVideoStreamPtr&, const IKWVideoFramePtr&) { ++*n; }));
        }
        EXPECT_EQ(monitoring->Created, 1);
        for (TKWStreamUsageType usage : {suMonitoring, suMonitoringLow, suRecording})
            EXPECT_EQ(monitoring->HasSession(kCamera, usage), usage == c.Serving) << int(usage);
        ASSERT_TRUE(monitoring->Last);
        Send(monitoring->Last->GetStreamID(), Record(1, true, GetUTCTime()), tick);
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(WaitUntil([&] { return frames[i]->load() == 1; })) << "stream " << i;
        for (auto& s : streams) monitoring->UnsubscribeVideoStream(s);
        monitoring->Flush();
        EXPECT_EQ(monitoring->Stops, 1);
        EXPECT_FALSE(monitoring->HasSession(kCamera, c.Serving));
    }
}

// The shared session stays while any usage it serves has a stream, whichever leaves first.
TEST_F(VideoMonitoringEngine, ASharedSessionEndsWithTheLastStreamOfAnyUsageItServes) {
    monitoring->RecordingIsLive = true;
    for (bool liveLeavesFirst : {false, true}) {
        SCOPED_TRACE(liveLeavesFirst);
        const int stops = monitoring->Stops;
        IKWVideoStreamPtr live = Subscribe(suMonitoring), rec = Subscribe(suRecording);
        monitoring->UnsubscribeVideoStream(liveLeavesFirst ? live : rec);
        monitoring->Flush();
        EXPECT_TRUE(monitoring->HasSession(kCamera, suMonitoring));
        EXPECT_EQ(monitoring->Stops, stops);
        monitoring->UnsubscribeVideoStream(liveLeavesFirst ? rec : live);
        monitoring->Flush();
        EXPECT_FALSE(monitoring->HasSession(kCamera, suMonitoring));
        EXPECT_EQ(monitoring->Stops, stops + 1);
    }
    // The live sub-item asks for the detectors of the recording streams it serves.
    IKWVideoStreamPtr rec = Subscribe(suRecording);
    const TGUID detector = TGUID::NewGuid();
    monitoring->SetMotionInfo(rec, detector, true);
    monitoring->Flush();
    ASSERT_TRUE(monitoring->Last);
    EXPECT_EQ(monitoring->Last->Motion, std::vector<TGUID>{detector});
}

// A changed dual-stream set-up re-reads the profile answers: two streams become one and back.
TEST_F(VideoMonitoringEngine, ADualStreamChangeRegroupsTheSessions) {
    IKWVideoStreamPtr live = Subscribe(suMonitoring), rec = Subscribe(suRecording);
    EXPECT_EQ(monitoring->Created, 2);
    monitoring->RecordingIsLive = true;
    monitoring->CameraDualStreamChanged(kCamera);
    monitoring->Flush();
    EXPECT_EQ(monitoring->Stops, 2);
    EXPECT_EQ(monitoring->Created, 3);
    EXPECT_TRUE(monitoring->HasSession(kCamera, suMonitoring));
    EXPECT_FALSE(monitoring->HasSession(kCamera, suRecording));
    monitoring->RecordingIsLive = false;
    monitoring->CameraDualStreamChanged(kCamera);
    monitoring->Flush();
    EXPECT_EQ(monitoring->Created, 5);
    EXPECT_TRUE(monitoring->HasSession(kCamera, suRecording));
}

// The first report goes out at once; later ones gather for a day, or two hours once frequent.
TEST_F(VideoMonitoringEngine, ImproperGroupReportsComeAtOnceThenDailyOrTwoHourlyWhenFrequent) {
    const uint32_t day = 86400000, twoHours = 7200000;
    TKWVideoMonitoring::TCameraItem item(*monitoring, kSite, kCamera);
    auto report = [&](int ATimes) {
        for (int i = 0; i < ATimes; ++i) item.LogImproperIFrameDistanceValue();
    };
    report(1);
    EXPECT_EQ(monitoring->ImproperReports, std::vector<int32_t>{1});
    tick += day - 1;
    report(2);
    EXPECT_EQ(monitoring->ImproperReports.size(), 1u);
    tick += 1;
    report(1);
    EXPECT_EQ(monitoring->ImproperReports, (std::vector<int32_t>{1, 3}));
    // Below 5000 gathered the day stands; from the 5000th on, two hours are enough.
    tick += twoHours;
    report(4999);
    EXPECT_EQ(monitoring->ImproperReports.size(), 2u);
    report(1);
    EXPECT_EQ(monitoring->ImproperReports, (std::vector<int32_t>{1, 3, 5000}));
    tick += twoHours;
    report(1);
    EXPECT_EQ(monitoring->ImproperReports.size(), 3u);
}

TEST_F(VideoMonitoringEngine, OnlyRealChangesReachTheSession) {
    IKWVideoStreamPtr live = Subscribe(), rec = Subscribe(suRecording);
    std::shared_ptr<TFakeSession> recording = monitoring->Last;
    const TGUID detector = TGUID::NewGuid();
    monitoring->SetMotionInfo(rec, detector, true);
    monitoring->Flush();
    EXPECT_EQ(recording->MotionUpdates, 2);  // the start, then the change
    EXPECT_EQ(recording->Motion, std::vector<TGUID>{detector});
    monitoring->SetMotionInfo(rec, detector, true);  // already enabled
    monitoring->Flush();
    EXPECT_EQ(recording->MotionUpdates, 2);
    EXPECT_EQ(monitoring->GetEnabledMotionInfos(rec), std::vector<TGUID>{detector});
    // Recording streams have no display size.
    monitoring->SetTargetResolution(rec, 640, 480);
    EXPECT_EQ(rec->GetTargetWidth(), 4096);
    monitoring->SetTargetResolution(live, 640, 480);
    monitoring->Flush();
    EXPECT_EQ(monitoring->GetMonitoredCameraSubItems()[0]->GetTargetResolution(), (TSize{640, 480}));
    // A changed dual-stream set-up restarts every session of the camera.
    monitoring->CameraDualStreamChanged(kCamera);
    monitoring->Flush();
    EXPECT_EQ(monitoring->Stops, 2);
    EXPECT_EQ(monitoring->Created, 4);
}

TEST_F(VideoMonitoringEngine, FailedConnectsBackOffAndALostConnectionStartsOver) {
    const int32_t expected[][2] = {{1, 4}, {15, 4}, {16, 10}, {30, 10}, {31, 30}, {40, 30}, {41, 60}, {100, 60}};
    for (auto [attempt, wait] : expected) EXPECT_EQ(TKWVideoMonitoring::WaitInSecondsOfAttempt(attempt), wait) << attempt;

    // The passes between one failed attempt and the next are the wait of that attempt (an
    // attempt runs inside its pass, before the pass is counted).
    std::vector<int> attemptPasses;
    std::mutex lock;
    monitoring->Fail = true;
    monitoring->OnCreate = [&] {
        std::lock_guard<std::mutex> guard(lock);
        attemptPasses.push_back(passes.load());
    };
    IKWVideoStreamPtr s = Subscribe();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return attemptPasses.size() >= 43;
    }));
    monitoring->Fail = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(attemptPasses[1] - attemptPasses[0], 4 - 1);
        for (size_t i = 2; i < 43; ++i)
            EXPECT_EQ(attemptPasses[i] - attemptPasses[i - 1], TKWVideoMonitoring::WaitInSecondsOfAttempt(int32_t(i)))
                << "after attempt " << i;
    }
    ASSERT_TRUE(WaitUntil([&] { return monitoring->HasSession(kCamera, suMonitoring); }));
    // The stream breaks: the loss goes out and the next try waits 4 passes again.
    const TGUID stream = StreamID();
    monitoring->OnTCPDisconnect(stream);
    ASSERT_TRUE(WaitUntil([&] {
        TKWVideoMonitoring::TTCPAttempts a;
        return monitoring->GetReconnectAttempts(kCamera, suMonitoring, a) && a.AttemptCounter == 1;
    }));
    ASSERT_TRUE(WaitUntil([&] { return monitoring->HasSession(kCamera, suMonitoring); }));
}

TEST_F(VideoMonitoringEngine, DeliveryRules) {
    std::mutex lock;
    std::vector<std::pair<int32_t, TUTCTime>> got;  // frame ID (-1: loss of signal), image time
    IKWVideoStreamPtr s = Subscribe(suMonitoring, 255, [&](const IKWVideoStreamPtr&, const IKWVideoFramePtr& f) {
        std::lock_guard<std::mutex> guard(lock);
        got.emplace_back(f->GetFrameType() == vftImage ? f->GetFrameID() : -1, f->GetImageTime());
    });
    const TGUID stream = StreamID();
    const uint32_t now = tick;
    Send(stream, Record(1, false, 5000), now);  // before any key frame
    Send(stream, Record(2, true, 6000), now);
    Send(stream, Record(3, false, 6000), now);  // same time: one millisecond later
    Send(stream, Record(4, false, 7000, TGUID::NewGuid()), now);  // another camera's record
    Send(TGUID::NewGuid(), Record(5, true, 8000), now);          // an unknown stream
    Send(stream, Record(6, false, 9000), now - 4001);             // read too long ago
    Send(stream, Record(7, false, 9100), now);                    // depends on the dropped one
    IKWDataPtr bad = Record(8, true, 9200);
    bad->WriteKWData("MotionInfos")->WriteKWData("no guid");
    Send(stream, bad, now);
    Send(stream, bad, now);
    Send(stream, Record(9, true, 9300), now);
    for (int i = 0; i < 3; ++i) {
        IKWDataPtr loss = CreateKWData();
        loss->WriteGUID("SiteID", kSite);
        loss->WriteGUID("CameraID", kCamera);
        loss->WriteString("FrameType", "LossOfSignal");
        Send(stream, loss, now);
    }
    Send(stream, Record(10, false, 9500), now);  // after the loss: waits for a key frame
    Send(stream, Record(11, true, 9600), now);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !got.empty() && got.back().first == 11;
    }));
    std::lock_guard<std::mutex> guard(lock);
    const std::vector<std::pair<int32_t, TUTCTime>> expected = {{2, 6000}, {3, 6001}, {9, 9300}, {-1, 9301}, {11, 9600}};
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].first, expected[i].first) << i;
        if (expected[i].first >= 0) {
            EXPECT_EQ(got[i].second, expected[i].second) << i;
        }
    }
    auto subs = monitoring->GetMonitoredCameraSubItems();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0]->BadRecords(), 2);
}

TEST_F(VideoMonitoringEngine, LowerPrioritiesAndNewerStreamsAreServedFirst) {
    std::mutex lock;
    std::vector<std::string> order;
    auto reader = [&](const char* AName) {
        return [&, AName](const IKWVideoStreamPtr&, const IKWVideoFramePtr&) {
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(AName);
        };
    };
    IKWVideoStreamPtr a = Subscribe(suMonitoring, 200, reader("200 first"));
    IKWVideoStreamPtr b = Subscribe(suMonitoring, 10, reader("10"));
    IKWVideoStreamPtr c = Subscribe(suMonitoring, 200, reader("200 second"));
    Send(StreamID(), Record(1, true, 1000), tick);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"10", "200 second", "200 first"}));
}

TEST_F(VideoMonitoringEngine, TheReaderQueueLogsAtOneHundredAndDropsBeyond) {
    TKWTestDebugLines lines;
    std::mutex lock;
    std::condition_variable released;
    bool go = false;
    std::atomic<int> delivered{0};
    IKWVideoStreamPtr s = Subscribe(suMonitoring, 255, [&](const IKWVideoStreamPtr&, const IKWVideoFramePtr&) {
        if (delivered++ == 0) {
            std::unique_lock<std::mutex> guard(lock);
            released.wait(guard, [&] { return go; });
        }
    });
    const TGUID stream = StreamID();
    Send(stream, Record(0, true, 1000), tick);
    ASSERT_TRUE(WaitUntil([&] { return delivered.load() == 1; }));  // the reader is held in the callback
    for (int i = 1; i <= 100; ++i) Send(stream, Record(i, true, 1000 + i), tick);
    EXPECT_EQ(lines.Count("!!! FRAME BUFFER FULL - DROP FRAME !!!"), 0);
    Send(stream, Record(101, true, 1101), tick);
    EXPECT_EQ(lines.Count("!!! FRAME BUFFER FULL - DROP FRAME !!!"), 1);
    Send(stream, Record(102, true, 1102), tick);
    EXPECT_EQ(lines.Count("!!! FRAME BUFFER FULL - DROP FRAME !!!"), 1);
    {
        std::lock_guard<std::mutex> guard(lock);
        go = true;
    }
    released.notify_all();
    ASSERT_TRUE(WaitUntil([&] { return delivered.load() == 102; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(delivered.load(), 102);
}

TEST_F(VideoMonitoringEngine, ANewStreamGetsTheCurrentChainFlaggedLate) {
    std::atomic<int> first{0};
    IKWVideoStreamPtr a = Subscribe(suMonitoring, 255, [&](const IKWVideoStreamPtr&, const IKWVideoFramePtr&) { ++first; });
    const TGUID stream = StreamID();
    const TUTCTime now = GetUTCTime();
    Send(stream, Record(1, true, now), tick);
    Send(stream, Record(2, false, now + 40), tick);
    ASSERT_TRUE(WaitUntil([&] { return first.load() == 2; }));
    std::vector<int32_t> replayed;
    IKWVideoStreamPtr b = Subscribe(suMonitoring, 255, [&](const IKWVideoStreamPtr&, const IKWVideoFramePtr& f) {
        replayed.push_back(f->GetFrameID());
    });
    EXPECT_EQ(replayed, (std::vector<int32_t>{1, 2}));
    // Skipping late frames skips the replay, but the replayed key frame still counts as seen.
    std::atomic<int> third{0};
    IKWVideoStreamPtr c = Subscribe(suMonitoring, 255,
                                    [&](const IKWVideoStreamPtr&, const IKWVideoFramePtr&) { ++third; }, true);
    EXPECT_EQ(third.load(), 0);
    Send(stream, Record(3, false, now + 80), tick);
    ASSERT_TRUE(WaitUntil([&] { return third.load() == 1; }));
    EXPECT_EQ(monitoring->Created, 1);
}

// Pictures of the frame's own size from decoders the test counts.
class TTestDecoder : public TInterfacedObject, public IKWVideoDecoder {
    KW_INTERFACES(TInterfacedObject, IKWVideoDecoder)
public:
    TKWVideoFormat GetVideoFormat() override { return vfCustomVideoH264; }
    int32_t GetScaleDown() override { return 1; }
    void SetTargetDirectXAdapter(int32_t) override {}
    IKWImagePtr DecodeFrame(const IKWMemPtr&, TKWRotationType, PKWAcquirePerformance) override {
        return CreateKWImageBySizeInPixels(TKWPixelFormat::pfYUYV, 64, 48);
    }
};

// A key frame keeps the previous group for its decoder only while the group can still give one:
// while a subscriber holds a frame of it (and may decode it late) or a decoder of it waits for the
// key frame. A group nobody holds and nobody decoded goes at once.
TEST_F(VideoMonitoringEngine, ThePreviousGroupStaysOnlyWhileItCanGiveTheKeyFrameItsDecoder) {
    std::atomic<int> made{0};
    struct TFactory {
        TKWVideoFrame::TDecoderFactory Previous;
        ~TFactory() { TKWVideoFrame::SetDecoderFactory(Previous); }
    } factory{TKWVideoFrame::SetDecoderFactory(
        [&](TKWVideoFrame&, const IKWMemPtr&, TKWPixelFormat, int32_t) -> IKWVideoDecoderPtr {
            ++made;
            return IKWVideoDecoderPtr(Create<TTestDecoder>());
        })};
    std::mutex lock;
    std::map<int32_t, IKWVideoFramePtr> kept;  // by frame ID: the key frames and those asked for
    std::set<int32_t> keep;
    std::atomic<int32_t> lastID{0};
    IKWVideoStreamPtr s = Subscribe(suMonitoring, 255, [&](const IKWVideoStreamPtr&, const IKWVideoFramePtr& f) {
        std::lock_guard<std::mutex> guard(lock);
        if (f->GetIsKeyFrame() || keep.count(f->GetFrameID())) kept[f->GetFrameID()] = f;
        lastID = f->GetFrameID();
    });
    const TGUID stream = StreamID();
    const TUTCTime now = GetUTCTime();
    auto send = [&](int32_t AID, bool AKey) {
        Send(stream, Record(AID, AKey, now + AID * 40), tick);
        ASSERT_TRUE(WaitUntil([&] { return lastID.load() == AID; }));
    };
    auto frame = [&](int32_t AID) {
        std::lock_guard<std::mutex> guard(lock);
        return kept[AID];
    };
    auto forget = [&](int32_t AID) {
        std::lock_guard<std::mutex> guard(lock);
        kept.erase(AID);
    };
    {
        std::lock_guard<std::mutex> guard(lock);
        keep.insert(6);
    }
    // Group 1 is held by nobody but its key frame, which goes when group 2 begins.
    send(1, true);
    send(2, false);
    send(3, false);
    forget(1);
    send(4, true);
    EXPECT_FALSE(frame(4)->HasDecodersReferenceFrame());
    // Group 2: the subscriber keeps frame 6 past the next key frame.
    send(5, false);
    send(6, false);
    forget(4);
    send(7, true);
    send(8, false);
    EXPECT_TRUE(frame(7)->HasDecodersReferenceFrame());
    // Decoded late, after key frame 7 came: its decoder is what the key frame takes over.
    ASSERT_TRUE(frame(6)->GetImageScaleDown(1, TKWPixelFormat::pfYUYV, false, true, true));
    EXPECT_EQ(made.load(), 1);
    forget(6);
    send(9, false);
    EXPECT_TRUE(frame(7)->HasDecodersReferenceFrame());
    ASSERT_TRUE(frame(7)->GetImageScaleDown(1, TKWPixelFormat::pfYUYV, false, true, true));
    EXPECT_EQ(made.load(), 1);
    EXPECT_FALSE(frame(7)->HasDecodersReferenceFrame());
    // A joining stream still gets the chain from the key frame.
    std::vector<int32_t> replayed;
    IKWVideoStreamPtr late = Subscribe(suMonitoring, 255, [&](const IKWVideoStreamPtr&, const IKWVideoFramePtr& f) {
        replayed.push_back(f->GetFrameID());
    });
    EXPECT_EQ(replayed, (std::vector<int32_t>{7, 8, 9}));
    monitoring->UnsubscribeVideoStream(late);
    monitoring->UnsubscribeVideoStream(s);
    monitoring->Flush();
}

// The inbound speed adds up the streams of every sub-item over the last 3 s and forgets a stream
// whose datagrams stopped that long ago.
TEST_F(VideoMonitoringEngine, TheInboundSpeedAddsUpEveryStreamOfTheLastThreeSeconds) {
    TManualClock clock(5000000);
    TScopedClock scope(clock);
    IKWVideoStreamPtr live = Subscribe(suMonitoring);
    const TGUID liveStream = monitoring->Last->GetStreamID();
    IKWVideoStreamPtr rec = Subscribe(suRecording);
    const TGUID recStream = monitoring->Last->GetStreamID();
    ASSERT_NE(liveStream, recStream);
    EXPECT_EQ(monitoring->GetInboundSpeedInBps(), 0);
    // 100 bytes every 100 ms on the live stream, every 50 ms on the recording one: 1000 + 2000 B/s.
    for (int i = 0; i < 80; ++i) {
        clock.Advance(50);
        tick += 50;
        if (i % 2 == 0) Send(liveStream, Record(i, true, GetUTCTime()), tick);
        Send(recStream, Record(i, true, GetUTCTime()), tick);
    }
    EXPECT_NEAR(monitoring->GetInboundSpeedInBps(), 3000, 60);
    // The live stream's last datagram came 50 ms before the recording's.
    tick += 2949;
    EXPECT_NEAR(monitoring->GetInboundSpeedInBps(), 3000, 60);
    tick += 1;
    EXPECT_NEAR(monitoring->GetInboundSpeedInBps(), 2000, 40);
    tick += 50;
    EXPECT_EQ(monitoring->GetInboundSpeedInBps(), 0);
    // The reader threads read the clock: they end before it does.
    monitoring->Stop();
}

TEST(VideoMonitoringParts, TemporalLayersAndTheGroupMeter) {
    TKWLastReferenceFramesForTemporalIDs refs;
    auto frame = [](int32_t ALayer) {
        IKWDataPtr r = CreateKWData();
        r->WriteBoolean("ReferenceFrame", true);
        r->WriteInteger("TemporalID", ALayer);
        IKWVideoFramePtr f;
        LoadPlaybackVideoFrame(r, nullptr, f);
        TGUID s, c;
        LoadLiveVideoFrame(nullptr, r, s, f, nullptr, 0, 0, 0, false, 0, 0, nullptr, c);
        return f;
    };
    IKWVideoFramePtr l0 = frame(0), l2 = frame(2);
    refs.SetReferenceFrame(l0);
    EXPECT_EQ(refs.GetLastReferenceFrameForTemporalID(2), l0);
    refs.SetReferenceFrame(l2);
    EXPECT_EQ(refs.GetLastReferenceFrameForTemporalID(2), l2);
    EXPECT_EQ(refs.GetLastReferenceFrameForTemporalID(1), l0);
    refs.DropReferenceFrame(1);
    EXPECT_FALSE(refs.GetLastReferenceFrameForTemporalID(2));
    EXPECT_EQ(refs.GetLastReferenceFrameForTemporalID(0), l0);

    uint32_t now = 0;
    TIFrameDistanceMeter meter([&] { return now; });
    EXPECT_FALSE(meter.AddNonIFrameAndGetLogImproperIFrameIsRequired(0));  // no key frame yet
    // 101 over-long groups within a minute: not yet; after the minute the next one reports.
    int reports = 0;
    for (int group = 0; group < 103; ++group) {
        meter.AddIFrame(0);
        for (int i = 0; i < 110; ++i) reports += meter.AddNonIFrameAndGetLogImproperIFrameIsRequired(0);
        if (group == 100) {
            EXPECT_EQ(reports, 0);
            now = 60001;
        }
    }
    EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace kw

// Recorded playback end to end over real TCP on 127.0.0.1: playback server items and site items
// against the simulated site's recording servers. The request trees are checked as the servers
// received them; play runs come back as playback datagrams stored on the test thread's window.
#include "tools/test-site/KWTestSitePlayback.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "clientcommon/audio/KWAudioTestMedia.h"
#include "clientcommon/audio/KWDirectSound.h"
#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/playback/KWPlaybackAudioItem.h"
#include "clientcommon/playback/KWPlaybackServerItem.h"
#include "clientcommon/playback/KWPlaybackSiteItem.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWException.h"
#include "platform/MainThread.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

namespace kw::testing {
namespace {

// 2026-12-19 12:00:00 UTC; every camera is recorded for ten minutes from here.
constexpr TUTCTime kStart = 13442155200000;
constexpr TUTCTime kEnd = kStart + 600000;

// The playback manager as far as the items need it; the test thread is its window thread.
struct TOwner : IKWPlaybackServerOwner {
    IKWConnectionManagerPtr Manager;
    TKWPlayingMode Mode = pmForward;
    TUTCTime Time = kStart;
    TUTCTime LastLoaded = 0;
    double Speed = 1, KeyDistance = 0;
    std::atomic<int> ConnectionChanges{0}, SessionRequeues{0}, PlaybackStarts{0};
    std::vector<std::string> Messages;
    IKWAudioPlayerPtr AudioPlayer;

    TKWPlayingMode GetPlayingMode() override { return Mode; }
    TUTCTime GetPlaybackTime() override { return Time; }
    IKWConnectionManagerPtr GetConnectionManager() override { return Manager; }
    int32_t GetBandwithLimitInKB() override { return 500; }
    bool GetLocateWithNoBandwidthLimit() override { return true; }
    double GetSpeedMultipler() override { return Speed; }
    double GetHighSpeedPlaybackKeyDistance() override { return KeyDistance; }
    bool GetEnableLocateOnAddSubdevice() override { return true; }
    bool GetIgnoreLocateImages() override { return false; }
    int32_t GetKeyGroupsInCache() override { return 3; }
    IKWAudioPlayerPtr GetAudioPlayer() override { return AudioPlayer; }
    TUTCTime GetLastLoadedTime() override { return LastLoaded; }
    bool IsExportInProgress() override { return false; }
    bool IsDestroying() override { return false; }
    void ClearAllCaches() override {}
    void NotifyServerConnectionChanged() override { ++ConnectionChanges; }
    void TryStartPlaybackThread() override { ++PlaybackStarts; }
    void UpdateLastFrameTime(TUTCTime) override {}
    void AddSubdeviceAsync(const IKWSessionPtr&, const TGUID&, const std::string&, bool, const std::string&,
                           const TGUID&, const TGUID&) override {}
    void RemoveSubdeviceAsync(const IKWSessionPtr&, const TGUID&, const TGUID&, const TGUID&) override {}
    void QueueSessionCreate(const TGUID&, const TGUID&, uint32_t AWaitMs) override {
        if (AWaitMs == 2000) ++SessionRequeues;
    }
    bool IsSubdeviceSettled(const TGUID&) override { return true; }
    void DispatchHelperResults() override {}
    void ShowMessage(const std::string& AText) override { Messages.push_back(AText); }
    void CheckDisconnected(bool) override {}
};

std::vector<std::string> Names(const IKWDataPtr& AData) { return AData ? AData->GetNames() : std::vector<std::string>{}; }

// Pumps the test thread's window messages until the condition holds (at most 25 s).
bool PumpUntil(const std::function<bool()>& ACondition) {
    for (int i = 0; i < 2500; ++i) {
        ProcessMessages();
        if (ACondition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ACondition();
}

class SimulatedSitePlayback : public ::testing::Test {
protected:
    void SetUp() override {
        InitCommunicationSystem(false);
        EnsureMessageQueue();
        // One small H.264 camera with a key frame every 10 frames at 10 fps.
        Description = TKWTestSiteDescription::Default();
        for (auto& device : Description.Devices) device.Cameras.clear();
        TKWTestCamera camera;
        camera.ID = Camera;
        camera.Name = "Recorded";
        camera.Video.Width = 160;
        camera.Video.Height = 96;
        camera.Video.FrameRate = 10;
        camera.Video.GOP = 10;
        camera.Video.LoopSeconds = 2;
        camera.Video.Codec = "H264";
        Description.Devices[0].Cameras.push_back(camera);
        Site = std::make_unique<TKWTestSite>(Description, TKWTestSite::TOptions{"127.0.0.1", 0});
        Site->AddUser("admin", "h");
        Media = std::make_unique<TKWTestMediaStore>(Description);
        ASSERT_TRUE(Media->Loop(Camera));
        Playback = std::make_unique<TKWTestSitePlayback>(*Site, *Media, kStart, kEnd);
    }
    void Connect() {
        Manager = Create<TKWConnectionManager, IKWConnectionManager>();
        InstallSiteManagerFactories();
        Connection = TKWSiteConnection::Create(Site->Address(0), "admin", {"h", "", ""}, ctSDK);
        Connection->CallComponentsAfterConnected();
        Manager->AddNewSiteConnectionToList(Connection, false);
        Owner.Manager = Manager;
    }
    std::unique_ptr<TKWPlaybackServerItem> OpenServer(size_t AIndex = 0) {
        if (!Manager) Connect();
        auto server = std::make_unique<TKWPlaybackServerItem>(&Owner, Site->SiteID(), Site->ServerID(AIndex));
        EXPECT_TRUE(server->CreateSession(false));
        EXPECT_TRUE(server->HasSession());
        return server;
    }
    void TearDown() override {
        if (Connection)
            if (auto d = Connection.Query<IKWDisconnectable>()) d->Disconnect();
        Connection = nullptr;
        ProcessMessages();
        Manager = nullptr;
        Owner.Manager = nullptr;
        Owner.AudioPlayer = nullptr;
        Playback.reset();
        Site.reset();
    }
    // The frame time of the recording AFrames frames after its start.
    TUTCTime FrameTime(int32_t AFrames) {
        TKWTestRecording recording(Media->Loop(Camera), kStart, kEnd);
        TKWTestRecording::TPosition pos;
        recording.FrameAt(kStart, pos);
        for (int i = 0; i < AFrames; ++i) recording.Next(pos);
        return pos.Time;
    }

    const TGUID Camera = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-000000000001}");
    TKWTestSiteDescription Description;
    std::unique_ptr<TKWTestSite> Site;
    std::unique_ptr<TKWTestMediaStore> Media;
    std::unique_ptr<TKWTestSitePlayback> Playback;
    IKWConnectionManagerPtr Manager;
    IKWSiteConnectionPtr Connection;
    TOwner Owner;
};

TEST_F(SimulatedSitePlayback, RequestTreesCarryTheirKeysInProtocolOrder) {
    auto server = OpenServer();
    EXPECT_TRUE(server->IsFeatureSupported("DoubleSpeedMultipler"));
    server->AddDevice("Camera", "Onvif", Camera, nullptr, false);
    server->SetBandwithLimitInKB(200);
    server->SetMotionInfo(Camera, Camera, true);
    server->Locate(FrameTime(5), false, false);
    Owner.Time = FrameTime(5);
    server->StepForward(true, true);
    server->ClearDeviceCaches(false);  // nothing cached before: the server is asked
    server->StepBackward(true);
    Owner.KeyDistance = 2;
    server->IncPlaybackID();
    server->PlayForward(FrameTime(5));
    server->PlaybackStep(FrameTime(8));
    server->Stop(FrameTime(8));
    Owner.KeyDistance = 0;
    server->PlayBackward(FrameTime(8));
    server->GetImageByTime(FrameTime(3), true);
    server->SetSpeedMultipler(2.46);
    ASSERT_TRUE(Playback->WaitForRequest("PlaybackStep", 20000));
    server->RemoveDevice(Camera, false);

    struct TCase {
        const char* Command;
        std::vector<std::string> Keys;
    };
    const TCase cases[] = {
        {"OpenPlayback", {"Time", "CanRecompressWhileStepping", "BandwithLimitInKB"}},
        {"AddSubDevice", {"SubDeviceID", "Category", "NeedLocate"}},
        {"SetBandwithLimit", {"BandwithLimitInKB"}},
        {"SetMotionInfo", {"SubDeviceID", "MotionInfos"}},
        {"LocateBackward", {"Time", "BandwithLimitInKB", "DisabledDevices"}},
        {"StepForward", {"ReferenceTime", "ItemsInCache", "DisabledDevices"}},
        {"StepBackward", {"ReferenceTime", "ItemsInCache", "DisabledDevices"}},
        {"PlayForward", {"ReferenceTime", "PlaybackID", "BandwithLimitInKB", "SpeedMultipler", "TimeBetweenFramesInMS"}},
        {"PlaybackStep", {"Time", "PlaybackID"}},
        {"Stop", {"Time", "PlaybackID"}},
        {"PlayBackward", {"ReferenceTime", "PlaybackID", "SpeedMultipler", "BandwithLimitInKB"}},
        {"SetSpeedMultipler", {"SpeedMultipler"}},
        {"RemoveSubDevice", {"SubDeviceID"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        auto requests = Playback->Requests(c.Command);
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(Names(requests.front().Data), c.Keys);
    }
    // The picture-at-a-time locate.
    auto locates = Playback->Requests("LocateBackward");
    ASSERT_EQ(locates.size(), 2u);
    EXPECT_EQ(Names(locates[1].Data),
              (std::vector<std::string>{"Time", "ImageByTime", "BandwithLimitInKB", "DisabledDevices"}));
    EXPECT_TRUE(locates[1].Data->ReadKWData("ImageByTime")->ReadBoolean("WriteFrameData"));
    EXPECT_EQ(locates[0].Data->ReadInteger("BandwithLimitInKB"), -1);  // locates go without a limit here
    EXPECT_EQ(Names(Playback->Requests("SetMotionInfo")[0].Data->ReadKWData("MotionInfos")),
              std::vector<std::string>{GUIDToAnsiString(Camera)});
    // The step's cache tree names the camera.
    EXPECT_EQ(Names(Playback->Requests("StepForward")[0].Data->ReadKWData("ItemsInCache")),
              std::vector<std::string>{GUIDToAnsiString(Camera)});

    // High-speed play at 2 s between key frames; the speed to one decimal.
    IKWDataPtr play = Playback->Requests("PlayForward")[0].Data;
    EXPECT_EQ(play->GetDataTypeByName("SpeedMultipler"), dtDouble);
    EXPECT_EQ(play->ReadDouble("SpeedMultipler"), 16.0);
    EXPECT_EQ(play->ReadInteger("TimeBetweenFramesInMS"), 2000);
    EXPECT_EQ(play->ReadInteger("PlaybackID"), 1);
    EXPECT_EQ(Playback->Requests("SetSpeedMultipler")[0].Data->ReadDouble("SpeedMultipler"), 2.5);
}

TEST_F(SimulatedSitePlayback, ServerWithoutDoubleSpeedsGetsWholeSpeedsOnlyWithPlayRequests) {
    Playback->SetFeatures({});
    auto server = OpenServer();
    Owner.Speed = 2.6;
    server->SetSpeedMultipler(2.46);
    server->PlayBackward(FrameTime(8));
    server->Stop(FrameTime(8));
    ASSERT_TRUE(Playback->WaitForRequest("Stop", 20000));
    EXPECT_TRUE(Playback->Requests("SetSpeedMultipler").empty());
    IKWDataPtr play = Playback->Requests("PlayBackward")[0].Data;
    EXPECT_EQ(play->GetDataTypeByName("SpeedMultipler"), dtInteger);
    EXPECT_EQ(play->ReadInteger("SpeedMultipler"), 3);
    // Without any item the cache tree is empty.
    server->StepForward(true, true);
    EXPECT_TRUE(Playback->Requests("StepForward").empty());  // nothing to load for no item
}

TEST_F(SimulatedSitePlayback, StepAnswerAtTheCurrentTimeAsksAgainOneMillisecondLater) {
    auto server = OpenServer();
    server->AddDevice("Camera", "Onvif", Camera, nullptr, false);
    server->ClearDeviceCaches(false);
    Owner.Time = FrameTime(12);
    const TUTCTime next = server->StepForward(true, false);
    auto steps = Playback->Requests("StepForward");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].Data->ReadUTCTime("ReferenceTime"), Owner.Time);
    EXPECT_EQ(steps[1].Data->ReadUTCTime("ReferenceTime"), Owner.Time + 1);
    EXPECT_FALSE(steps[0].Data->Exists("ItemsInCache"));
    // The second answer brought the frame after; the camera, not shown yet, still has its frame
    // at the current time ahead of it.
    EXPECT_TRUE(server->GetDeviceByID(Camera)->ContainsTime(FrameTime(13)));
    EXPECT_EQ(next, FrameTime(12));
}

TEST_F(SimulatedSitePlayback, PlayRunStoresItsDatagramsAndIgnoresForeignAndBrokenOnes) {
    auto server = OpenServer();
    server->AddDevice("Camera", "Onvif", Camera, nullptr, false);
    server->SetPlaying(true);
    server->IncPlaybackID();
    server->PlayForward(FrameTime(0));
    Owner.LastLoaded = FrameTime(15);
    server->ResetPrelaodEventState();
    server->PlaybackStep(Owner.LastLoaded);
    ASSERT_TRUE(PumpUntil([&] { return server->PreloadDone(); }));
    EXPECT_EQ(server->LastPacketTime(), FrameTime(15));
    EXPECT_EQ(server->NextTimeAfterReload(), FrameTime(16));
    EXPECT_TRUE(server->GetFinishPreloadEvent().IsSignaled());
    EXPECT_EQ(Owner.PlaybackStarts, 1);
    // The camera holds the run's frames.
    TKWPlaybackSubdeviceItem* item = server->GetDeviceByID(Camera);
    EXPECT_TRUE(item->ContainsTime(FrameTime(10)));

    // Datagrams of the previous run, with "Time" 0, without data or of an unknown sub-device
    // change nothing; a good one after them is stored, so they have been handled.
    auto datagram = [&](int32_t AID, TUTCTime ATime, const TGUID& ASubDevice) {
        IKWDataPtr d = CreateKWData();
        d->WriteInteger("PlaybackID", AID);
        IKWDataPtr frame = Media->Loop(Camera)->PlaybackRecord(0, FrameTime(40));
        frame->WriteGUID("SubDeviceID", ASubDevice);
        d->WriteKWData("Items")->AddKWData(frame);
        if (ATime) d->WriteUTCTime("Time", ATime);
        return d;
    };
    const int32_t run = server->PlaybackID();
    Playback->SendToClients(0, datagram(run - 1, FrameTime(40), Camera));
    Playback->SendToClients(0, datagram(run, 0, Camera));
    Playback->SendToClients(0, datagram(run, FrameTime(41), TGUID::FromLiteral("{00000000-0000-0000-0000-0000000000AA}")));
    Playback->SendToClients(0, CreateKWData());
    Playback->SendToClients(0, datagram(run, FrameTime(42), TGUID::FromLiteral("{00000000-0000-0000-0000-0000000000AA}")));
    ASSERT_TRUE(PumpUntil([&] { return server->LastPacketTime() == FrameTime(42); }));
    // The frame of "Time" 0 is stored (its items come first), that of the old run is not.
    EXPECT_TRUE(item->ContainsTime(FrameTime(40)) || item->LastTime() == FrameTime(40));
    // Not all the way loaded: no preload is done.
    EXPECT_FALSE(server->PreloadDone());

    // After a stop the datagrams are dropped.
    server->SetPlaying(false);
    server->Stop(FrameTime(15));
    Playback->SendToClients(0, datagram(run, FrameTime(43), Camera));
    Playback->SendToClients(0, datagram(run, FrameTime(44), Camera));
    server->SetPlaying(true);  // only what arrives from now on counts
    Playback->SendToClients(0, datagram(run, FrameTime(45), Camera));
    ASSERT_TRUE(PumpUntil([&] { return server->LastPacketTime() == FrameTime(45); }));
}

// A connection manager whose sessions fail the right check, as the security manager raises it.
class TRightRefusingManager : public TKWConnectionManager {
public:
    IKWSessionPtr CreateSession(const TGUID&, const TGUID&, const std::string&, TKWSessionDisconnectEvent,
                                TKWSessionRequestEvent, TKWSessionDatagramEvent, const std::string&) override {
        throw KWException("No right for this action. Right needed: %s", 0x6000D, {KWPlaybackRightID});
    }
};

TEST_F(SimulatedSitePlayback, PlayRunsFollowDirectionHighSpeedAndTheLoadTime) {
    struct TCase {
        const char* Name;
        bool Forward;
        double KeyDistance;
        int32_t From, LoadTo;
        std::vector<int32_t> Frames;  // frame numbers sent
    };
    const TCase cases[] = {
        // A forward run begins with the key frame the reference time decodes from (frames 0 and
        // 10 are key frames), so that a client which has emptied its cache can decode what follows.
        {"forward", true, 0, 0, 4, {0, 1, 2, 3, 4}},
        {"forward within a group", true, 0, 13, 15, {10, 11, 12, 13, 14, 15}},
        // A backward run sends whole groups, the latest first, each from its key frame in the
        // stream's order: a client keeps a frame only under its key frame, and decodes each on the
        // one before it. The first also sends the group of the reference time, up to it.
        {"backward", false, 0, 30, 26, {30, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}},
        {"backward within a group", false, 0, 34, 26, {30, 31, 32, 33, 34, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}},
        // Key frames every second; at 2 s between key frames only every other one.
        {"high speed", true, 2, 0, 60, {10, 30, 50}},
    };
    auto server = OpenServer();
    server->AddDevice("Camera", "Onvif", Camera, nullptr, false);
    server->SetPlaying(true);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const size_t before = Playback->SentFrames().size();
        Owner.Mode = c.Forward ? pmForward : pmBackward;
        Owner.KeyDistance = c.KeyDistance;
        Owner.LastLoaded = FrameTime(c.LoadTo);
        server->IncPlaybackID();
        if (c.Forward)
            server->PlayForward(FrameTime(c.From));
        else
            server->PlayBackward(FrameTime(c.From));
        server->PlaybackStep(Owner.LastLoaded);
        ASSERT_TRUE(PumpUntil([&] { return server->PreloadDone(); }));
        std::vector<TUTCTime> expected;
        for (int32_t f : c.Frames) expected.push_back(FrameTime(f));
        const std::vector<TUTCTime> sent = Playback->SentFrames();
        EXPECT_EQ(std::vector<TUTCTime>(sent.begin() + static_cast<ptrdiff_t>(before), sent.end()), expected);
        server->Stop(Owner.LastLoaded);
    }
}

// A preload far larger than the link's send queue is paced to the client's reading instead of
// overflowing the queue and dropping the link.
TEST_F(SimulatedSitePlayback, PlayRunLargerThanTheSendQueueArrivesWhole) {
    Site->Server(0)->SetSendQueueCap(16 * 1024);
    auto server = OpenServer();
    server->AddDevice("Camera", "Onvif", Camera, nullptr, false);
    server->SetPlaying(true);
    Owner.LastLoaded = FrameTime(600);
    server->IncPlaybackID();
    server->PlayForward(FrameTime(0));
    server->PlaybackStep(Owner.LastLoaded);
    ASSERT_TRUE(PumpUntil([&] { return server->PreloadDone(); }));
    EXPECT_EQ(Playback->SentFrames().size(), 601u);
    EXPECT_TRUE(server->HasSession());
    server->Stop(Owner.LastLoaded);
}

TEST_F(SimulatedSitePlayback, RefusalForLackOfTheRightCountsAsDoneWithoutSession) {
    Owner.Manager = Create<TRightRefusingManager, IKWConnectionManager>();
    TKWPlaybackServerItem server(&Owner, Site->SiteID(), Site->ServerID(0));
    EXPECT_TRUE(server.CreateSession(false));
    EXPECT_FALSE(server.HasSession());
    // Any other refusal is a failure: the caller tries again.
    Connect();
    Site->Server(0)->SetRefuseSessions("Busy");
    TKWPlaybackServerItem other(&Owner, Site->SiteID(), Site->ServerID(0));
    EXPECT_FALSE(other.CreateSession(false));
    EXPECT_FALSE(other.HasSession());
}

// The servers outlive a playback ended before them: the sessions it served close without it
// (the site stopping closes them), and a session asked for after its end is refused.
TEST_F(SimulatedSitePlayback, APlaybackEndedBeforeItsSiteIsNotCalledAfterItsEnd) {
    auto server = OpenServer(0);
    server->AddDevice("Camera", "Onvif", Camera, nullptr, false);
    Playback.reset();
    Site->StopServer(0);
    ASSERT_TRUE(PumpUntil([&] { return !server->HasSession(); }));
    TKWPlaybackServerItem later(&Owner, Site->SiteID(), Site->ServerID(1));
    EXPECT_FALSE(later.CreateSession(false));
    EXPECT_FALSE(later.HasSession());
}

TEST_F(SimulatedSitePlayback, ServerDyingMidPlaybackEndsTheSessionAsLost) {
    auto server = OpenServer(1);
    server->AddDevice("Camera", "Onvif", Camera, nullptr, false);
    server->SetPlaying(true);
    server->IncPlaybackID();
    server->PlayForward(FrameTime(0));
    server->ResetPrelaodEventState();
    EXPECT_FALSE(server->GetFinishPreloadEvent().IsSignaled());
    Site->StopServer(1);
    ASSERT_TRUE(PumpUntil([&] { return !server->HasSession(); }));
    EXPECT_TRUE(server->GetFinishPreloadEvent().IsSignaled());
    EXPECT_EQ(Owner.ConnectionChanges, 1);
    EXPECT_EQ(Owner.SessionRequeues, 1);
    // Requests without session are not sent and answer as the protocol says.
    EXPECT_EQ(server->StepForward(false, false), kMinUTCTime);
    server->PlayForward(FrameTime(3));
    EXPECT_TRUE(server->PreloadDone());
}

// --- site items ---

TEST_F(SimulatedSitePlayback, SiteItemConnectsBothServersAndPicksTheDeliveringOne) {
    Connect();
    bool failed = true;
    TKWPlaybackSiteItem site(&Owner, Site->SiteID(), true, failed);
    ASSERT_FALSE(failed);
    ASSERT_EQ(site.ServerCount(), 2);
    EXPECT_TRUE(site.IsAllServerSupportFeature("DoubleSpeedMultipler"));
    std::vector<TUTCTime> shown;
    site.AddDevice("Camera", "Onvif", Camera,
                   [&](const TGUID&, const TGUID&, const TKWPlaybackEvent& AEvent) {
                       if (AEvent.FrameValid && AEvent.Frame.VideoFrame)
                           shown.push_back(AEvent.Frame.VideoFrame->GetImageTime());
                   },
                   false);
    EXPECT_EQ(site.DeviceCount(), 1);
    // The servers hold the camera's item at two different times.
    site.GetServer(0)->Locate(FrameTime(4), true, true);
    site.GetServer(1)->Locate(FrameTime(6), true, true);
    struct TCase {
        TKWNearestType Type;
        TUTCTime Expected;
    };
    for (const TCase& c : {TCase{ntBigest, FrameTime(6)}, TCase{ntSmallest, FrameTime(4)}}) {
        shown.clear();
        site.ShowNearestCameras(FrameTime(6), c.Type, utLocate, true, true);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], c.Expected);
    }
    // Steps merge into the earliest next time over both servers; the items are on screen, so
    // that is the frame after the current one.
    Owner.Time = FrameTime(6);
    site.ClearDeviceCaches(false);
    EXPECT_EQ(site.StepForward(true, false), FrameTime(7));
    // Each server answered with the current time and was asked again a millisecond later.
    EXPECT_EQ(Playback->Requests("StepForward").size(), 4u);
    // Asynchronous removal: each server confirms once.
    EXPECT_EQ(site.RemoveDevice(Camera, true), -1);
    EXPECT_EQ(site.DeviceRemoved(Camera), 1);
    EXPECT_EQ(site.DeviceRemoved(Camera), 0);
}

TEST_F(SimulatedSitePlayback, SiteItemMergesEndOfDataAcrossServers) {
    Connect();
    bool failed = true;
    TKWPlaybackSiteItem site(&Owner, Site->SiteID(), false, failed);
    ASSERT_EQ(site.ServerCount(), 2);
    struct TCase {
        TNoMoreData First, Second, Expected;
    };
    const TCase cases[] = {
        {nmdDueEndOfRecords, nmdHasData, nmdHasData},
        {nmdDueEndOfRecords, nmdDueEndOfRecords, nmdDueEndOfRecords},
        {nmdHasData, nmdDueBandwidth, nmdDueBandwidth},
    };
    for (const TCase& c : cases) {
        site.GetServer(0)->SetNoMoreData(c.First);
        site.GetServer(1)->SetNoMoreData(c.Second);
        TNoMoreData merged = nmdHasData;
        EXPECT_EQ(site.GetNextEventTime(merged), kMaxUTCTime);  // no items: nothing ahead
        EXPECT_EQ(merged, c.Expected);
    }
}

TEST_F(SimulatedSitePlayback, SiteWithoutThePlaybackRightFailsToConnect) {
    Site->SetOwnRoleRights({"AllAccess/CameraMgr/View/Live"});
    Connect();
    bool failed = false;
    TKWPlaybackSiteItem site(&Owner, Site->SiteID(), true, failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(site.ServerCount(), 0);
    EXPECT_TRUE(Playback->Requests("OpenPlayback").empty());
}

TEST_F(SimulatedSitePlayback, SiteItemCreationGivesUpOnAServerThatNeverAnswers) {
    Connect();
    Playback->SetHoldAnswers(1, true);
    bool failed = true;
    {
        TKWPlaybackSiteItem site(&Owner, Site->SiteID(), true, failed, 1000);
        EXPECT_FALSE(failed);
        ASSERT_EQ(site.ServerCount(), 1);
        EXPECT_EQ(site.GetServer(0)->ServerID(), Site->ServerID(0));
        ASSERT_EQ(site.FailedServers().size(), 1u);
        EXPECT_EQ(site.FailedServers()[0], Site->Address(1).ToString());
    }
    // The server answers at last; its late session ends on the worker.
    Playback->SetHoldAnswers(1, false);
    ASSERT_TRUE(Eventually([&] { return Site->Server(1)->Sessions("PlaybackManager").empty(); }));
}

// The described audio source's recording played for three seconds: the server item's audio item
// hands the fragments of the play run to a player on the real-time simulated sound device, whose
// WAV sink is measured.
TEST_F(SimulatedSitePlayback, RecordedAudioPlaysIntoTheWavSinkWithoutGaps) {
    TGUID mic;
    for (const auto& device : Description.Devices)
        if (!device.AudioSources.empty()) mic = device.AudioSources[0].ID;
    ASSERT_NE(mic, TGUID{});
    const std::string wav =
        (std::filesystem::temp_directory_path() / ("kw-playback-" + std::to_string(::getpid()) + ".wav")).string();
    TSimSoundSettings settings;
    settings.WavFileName = wav;
    IDirectSoundPtr device = CreateSimDirectSound(settings);
    Owner.AudioPlayer = CreateAudioPlayer(Create<TKWDirectSound, IKWDirectSound>(device, HWND(1)), 1000);
    Owner.AudioPlayer->AddAudioSource(mic);
    Owner.AudioPlayer->Reset(kStart, true);

    auto server = OpenServer();
    server->AddDevice("AudioSource", "Onvif", mic, nullptr, false);
    server->SetPlaying(true);
    server->IncPlaybackID();
    server->PlayForward(kStart);
    // Four fragments, eight seconds: more than the three played and the two the buffers hold.
    Owner.LastLoaded = kStart + 3 * TKWTestSitePlayback::AudioFragmentMs;
    server->ResetPrelaodEventState();
    server->PlaybackStep(Owner.LastLoaded);
    ASSERT_TRUE(PumpUntil([&] { return server->PreloadDone(); }));
    auto* item = dynamic_cast<TKWPlaybackAudioItem*>(server->GetDeviceByID(mic));
    ASSERT_TRUE(item);
    ASSERT_EQ(item->LastTime(), Owner.LastLoaded);

    // Timed from before the play starts: the device's clock runs from its start, and a clock
    // started after it would count less than the device played.
    const auto started = std::chrono::steady_clock::now();
    Owner.AudioPlayer->Play();
    auto sound = device.Query<ISimSoundDevice>();
    auto buffer = sound->Buffers().at(0).Query<ISimSoundBuffer>();
    // Three seconds have played once the sixth quarter after the first is being refilled.
    const auto deadline = started + std::chrono::seconds(30);
    while (buffer->UnlockCount() < 2 + 7 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Brings the cursor to now, so that the sink holds all the time that passed.
    sound->Pump();
    const double playedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    Owner.AudioPlayer->Stop();
    server->SetPlaying(false);
    server->Stop(Owner.LastLoaded);
    server.reset();
    buffer = nullptr;
    sound = nullptr;
    Owner.AudioPlayer = nullptr;
    device = nullptr;  // the WAV file is complete

    const std::vector<int16_t> pcm = kw::audiotest::ReadWavSamples(wav);
    std::filesystem::remove(wav);
    const double wavMs = double(pcm.size()) / 32.0;  // 32000 Hz mono
    ASSERT_GE(playedMs, 3000);
    EXPECT_NEAR(wavMs, playedMs, playedMs * 0.02);
    // The recorded tone, 0.3 of full scale: RMS 6951 over the first three seconds.
    EXPECT_NEAR(kw::audiotest::Rms(pcm, 0, 96000), 6951, 350);
    EXPECT_LT(kw::audiotest::LongestQuietMs(pcm, 96000, 32000, 3000), 500) << "ms without the tone";
}


// The recorded audio is G.711 mu-law as ITU-T G.191's reference compresses it: values of that
// reference at the segment ends, and its one's-complement symmetry over every 16-bit input (-x - 1
// and x differ in the sign bit only), which a compressor of the magnitude |x| breaks at 127
// negative inputs.
TEST(SimulatedSiteAudio, MuLawCompressesEverySampleAsTheITUReference) {
    const std::pair<int, uint8_t> known[] = {{0, 0xFF},      {-1, 0x7F},     {-4, 0x7F},     {-5, 0x7E},
                                             {100, 0xF2},    {-100, 0x73},   {-8031, 0x20},  {8031, 0xA0},
                                             {-31612, 0x01}, {32767, 0x80},  {-32768, 0x00}, {40000, 0x80}};
    for (const auto& [sample, code] : known) EXPECT_EQ(audiotest::MuLawCompress(sample), code) << sample;
    int broken = 0;
    for (int x = 0; x <= 32767; ++x) {
        const uint8_t positive = audiotest::MuLawCompress(x), negative = audiotest::MuLawCompress(-x - 1);
        broken += (positive & 0x80) == 0 || negative != (positive & 0x7F);
    }
    EXPECT_EQ(broken, 0);
}

}  // namespace
}  // namespace kw::testing

// End to end over real TCP on 127.0.0.1: the client monitoring subscribes to the four cameras of
// the demo site, which streams each camera's loop live; frames arrive in order without gaps, and
// decoded pictures carry the frame number the site burnt in. A stream the server ends is opened
// again after the retry delay and frames resume; so is one whose server crashes, retried on the
// reconnect schedule while the server is down and resumed once it is back. The request trees are checked as the server
// received them.
#include "tools/test-site/KWTestSiteLive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <thread>

#include "clientcommon/live/KWClientVideoMonitoring.h"
#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "clientcommon/transport/KWClientStreamReader.h"
#include "platform/MainThread.h"
#include "platform/WinClock.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

namespace kw::testing {
namespace {

// Short loops: the same cameras, quicker to generate.
// The demo site's four cameras of the four kinds (its plate camera streams as they do, and its
// analytics have tests of their own), with short loops.
TKWTestSiteDescription DemoSite() {
    TKWTestSiteDescription d = TKWTestSiteDescription::Default();
    for (auto& device : d.Devices) {
        std::erase_if(device.Cameras, [](const TKWTestCamera& c) { return !c.Video.Plates.empty(); });
        for (auto& camera : device.Cameras) camera.Video.LoopSeconds = 2;
    }
    std::erase_if(d.Devices, [](const TKWTestDevice& device) { return device.Cameras.empty() && device.Inputs.empty(); });
    for (auto& view : d.Views) std::erase(view.Cameras, "Barrier");
    return d;
}

struct TCameraLog {
    std::mutex Lock;
    std::vector<int32_t> FrameIDs;
    std::vector<TUTCTime> ImageTimes;
    std::vector<std::pair<int32_t, int32_t>> Decoded;  // frame ID, burnt-in frame number
    // Each picture's frame time and the time into the loop burnt into it.
    std::vector<std::pair<TUTCTime, int32_t>> PictureTimes;
    std::vector<IKWVideoFramePtr> Kept;  // the frames, when asked to keep them
    int32_t HeldBack = 0;  // frames whose pictures came with later ones (B-frames)
    int32_t Losses = 0;
    size_t FramesAtLoss = 0;  // the image frames that came before the first loss of signal
    std::vector<std::string> Errors;
};

// Row 0 holds the frame number, row 1 the milliseconds into the loop when it was taken.
int32_t BurntIn(const IKWImagePtr& AImage, int32_t AWidth, int32_t AHeight, int32_t ARow, int32_t ABits) {
    const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(AWidth, AHeight);
    int32_t value = 0;
    for (int32_t i = 0; i < ABits; ++i)
        value = value << 1 | (AImage->GetPtrOfPixelRow(burn.Y(ARow))[burn.X(i)] > 128 ? 1 : 0);
    return value;
}

int32_t BurntInFrameNumber(const IKWImagePtr& AImage, int32_t AWidth, int32_t AHeight) {
    return BurntIn(AImage, AWidth, AHeight, 0, TKWTestBurnIn::FrameBits);
}

class SimulatedSiteLive : public ::testing::Test {
protected:
    void SetUp() override {
        InitCommunicationSystem(false);
        InitStreamReaderConnectThread();
        Description = Describe();
        Site = std::make_unique<TKWTestSite>(Description, TKWTestSite::TOptions{"127.0.0.1", 0});
        Site->AddUser("admin", "h");
        Media = std::make_unique<TKWTestMediaStore>(Description);
        Live = std::make_unique<TKWTestSiteLive>(*Site, *Media);
        Manager = Create<TKWConnectionManager, IKWConnectionManager>();
        DefaultConnectionManager = Manager;
        InstallSiteManagerFactories();
        Connection = TKWSiteConnection::Create(Site->Address(0), "admin", {"h", "", ""}, ctSDK);
        Connection->CallComponentsAfterConnected();
        Manager->AddNewSiteConnectionToList(Connection, false);
        TKWVideoMonitoringClock clock;
        clock.WaitPass = [this](TWinEvent& ATerminate) {
            while (HoldPasses)
                if (WaitForSingleObject(ATerminate, 10) == WAIT_OBJECT_0) return true;
            ++Passes;
            return WaitForSingleObject(ATerminate, 50) == WAIT_OBJECT_0;
        };
        clock.PassDone = [this] { RecordPass(); };
        clock.Tick = [this] { return GetTickCount() + TickOffset.load(); };
        Monitoring = IPtr<TKWClientVideoMonitoring>(Create<TKWClientVideoMonitoring>(Manager, clock));
        Monitoring->Start();
        for (const auto& device : Description.Devices)
            for (const auto& camera : device.Cameras) Cameras.push_back(camera);
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> guard(PassLock);
            Watched = nullptr;
        }
        for (auto& s : Streams) Monitoring->UnsubscribeVideoStream(s);
        Monitoring->Flush();
        Streams.clear();
        Monitoring = nullptr;
        if (Connection)
            if (auto d = Connection.Query<IKWDisconnectable>()) d->Disconnect();
        Connection = nullptr;
        ProcessMessages();
        DefaultConnectionManager = nullptr;
        Manager = nullptr;
        Live.reset();
        Site.reset();
        StopStreamReaderConnectThread();
        FreeStreamReaderConnectThread();
    }
    virtual TKWTestSiteDescription Describe() { return DemoSite(); }
    // Every camera; every AEvery-th frame is decoded.
    void SubscribeAll(size_t AEvery = 25, bool AKeep = false) {
        Logs.clear();
        for (size_t i = 0; i < Cameras.size(); ++i) Logs.push_back(std::make_unique<TCameraLog>());
        for (size_t i = 0; i < Cameras.size(); ++i) {
            TCameraLog* log = Logs[i].get();
            const TKWTestCamera camera = Cameras[i];
            auto loop = Media->Loop(camera.ID);
            Streams.push_back(Monitoring->SubscribeVideoStream(
                Site->SiteID(), camera.ID, 1.0, 4096, 4096,
                [log, camera, loop, AEvery, AKeep](const IKWVideoStreamPtr&, const IKWVideoFramePtr& f) {
                    std::lock_guard<std::mutex> guard(log->Lock);
                    if (f->GetFrameType() != vftImage) {
                        if (log->Losses++ == 0) log->FramesAtLoss = log->FrameIDs.size();
                        return;
                    }
                    if (AKeep) log->Kept.push_back(f);
                    log->FrameIDs.push_back(f->GetFrameID());
                    log->ImageTimes.push_back(f->GetImageTime());
                    if (log->FrameIDs.size() % AEvery != 1 % AEvery) return;
                    try {
                        IKWImagePtr image = f->GetImageScaleDown(1, TKWPixelFormat::pfGray, false, true, true);
                        log->Decoded.emplace_back(f->GetFrameID() % loop->FrameCount(),
                                                  BurntInFrameNumber(image, camera.Video.Width, camera.Video.Height));
                        log->PictureTimes.emplace_back(
                            f->GetImageTime(),
                            BurntIn(image, camera.Video.Width, camera.Video.Height, 1, TKWTestBurnIn::TimeBits));
                    } catch (const EKWVideoFramePictureHeldBack&) {
                        ++log->HeldBack;
                    } catch (const std::exception& e) {
                        log->Errors.push_back(e.what());
                    }
                },
                suMonitoring, VideoStreamPriorityLast, false, true));
        }
    }
    // After every reconnect pass: the attempt counter of the watched camera's live sub-item.
    void Watch(const TGUID& ACameraID) {
        std::lock_guard<std::mutex> guard(PassLock);
        WatchedCamera = ACameraID;
        Watched = Monitoring.Get();
    }
    void RecordPass() {
        std::lock_guard<std::mutex> guard(PassLock);
        TKWVideoMonitoring::TTCPAttempts a;
        if (Watched && Watched->GetReconnectAttempts(WatchedCamera, suMonitoring, a)) PassCounters.push_back(a.AttemptCounter);
    }
    std::vector<int32_t> Counters() {
        std::lock_guard<std::mutex> guard(PassLock);
        return PassCounters;
    }
    size_t Frames(size_t ACamera) {
        std::lock_guard<std::mutex> guard(Logs[ACamera]->Lock);
        return Logs[ACamera]->FrameIDs.size();
    }

    TKWTestSiteDescription Description;
    std::unique_ptr<TKWTestSite> Site;
    std::unique_ptr<TKWTestMediaStore> Media;
    std::unique_ptr<TKWTestSiteLive> Live;
    IKWConnectionManagerPtr Manager;
    IKWSiteConnectionPtr Connection;
    IPtr<TKWClientVideoMonitoring> Monitoring;
    std::vector<TKWTestCamera> Cameras;
    std::vector<IKWVideoStreamPtr> Streams;
    std::vector<std::unique_ptr<TCameraLog>> Logs;
    std::atomic<int> Passes{0};
    std::atomic<uint32_t> TickOffset{0};  // moves the engine's clock ahead of the real one
    std::atomic<bool> HoldPasses{false};  // no reconnect pass runs while set
    std::mutex PassLock;
    TKWVideoMonitoring* Watched = nullptr;
    TGUID WatchedCamera;
    std::vector<int32_t> PassCounters;
};

TEST_F(SimulatedSiteLive, FourCamerasStreamInOrderAndDecodeToTheirBurntInNumbers) {
    ASSERT_EQ(Cameras.size(), 4u);
    for (const auto& c : Cameras) ASSERT_TRUE(Media->Loop(c.ID));  // generated before the clock runs
    SubscribeAll();
    ASSERT_TRUE(Eventually([&] {
        for (size_t i = 0; i < Cameras.size(); ++i)
            if (Frames(i) == 0) return false;
        return true;
    }));
    // About five seconds' worth of frames at each camera's rate; a loaded machine may take longer.
    ASSERT_TRUE(Eventually([&] {
        for (size_t i = 0; i < Cameras.size(); ++i)
            if (Frames(i) < size_t(Cameras[i].Video.FrameRate * 5)) return false;
        return true;
    }, 30));
    for (size_t i = 0; i < Cameras.size(); ++i) {
        std::lock_guard<std::mutex> guard(Logs[i]->Lock);
        const TCameraLog& log = *Logs[i];
        SCOPED_TRACE(Cameras[i].Name);
        // About five seconds at the camera's rate, every frame once and in order.
        EXPECT_GE(log.FrameIDs.size(), size_t(Cameras[i].Video.FrameRate * 4));
        for (size_t k = 1; k < log.FrameIDs.size(); ++k) ASSERT_EQ(log.FrameIDs[k], log.FrameIDs[k - 1] + 1) << k;
        EXPECT_TRUE(log.Errors.empty()) << (log.Errors.empty() ? "" : log.Errors[0]);
        ASSERT_FALSE(log.Decoded.empty());
        for (auto [expected, read] : log.Decoded) EXPECT_EQ(read, expected);
    }

    // What the servers were asked, item by item.
    const auto requests = Live->Requests();
    int starts = 0;
    for (const auto& r : requests) {
        if (r.Procedure != "StartVideoMonitoringTCP") continue;
        ++starts;
        const std::vector<std::string> names{"SiteID", "CameraID", "StreamID", "HostID", "LowQuality", "Compression",
                                             "CompressionRatio"};
        const std::vector<TKWDataType> types{dtGUID, dtGUID, dtGUID, dtGUID, dtBoolean, dtDouble, dtDouble};
        ASSERT_EQ(r.Data->GetNames(), names);
        for (size_t k = 0; k < types.size(); ++k) EXPECT_EQ(r.Data->GetDataTypeByIndex(int32_t(k)), types[k]);
        EXPECT_TRUE(std::isinf(r.Data->ReadDouble("CompressionRatio")));
        EXPECT_EQ(r.Data->ReadGUID("SiteID", TGUID{}), Site->SiteID());
    }
    EXPECT_EQ(starts, 4);
}

// Cameras that send B-frames (H.264 of the main and the high profile, HEVC; up to 8 in a row)
// beside one that does not, each frame decoded as it arrives.
class SimulatedSiteLiveBFrames : public SimulatedSiteLive {
protected:
    TKWTestSiteDescription Describe() override {
        TKWTestSiteDescription d = DemoSite();
        const TKWTestCamera model = d.Devices[0].Cameras[0];
        for (auto& device : d.Devices) device.Cameras.clear();
        struct TKind {
            const char *Name, *Codec, *Profile;
            int32_t BFrames;
        };
        const TKind kinds[] = {{"Plain", "H264", "", 0},     {"Main", "H264", "Main", 2},  {"High3", "H264", "High", 3},
                               {"High4", "H264", "High", 4}, {"High8", "H264", "High", 8}, {"Hevc4", "HEVC", "", 4},
                               {"Hevc8", "HEVC", "", 8}};
        int32_t n = 0;
        for (const TKind& k : kinds) {
            TKWTestCamera c = model;
            c.Name = k.Name;
            c.ID = TGUID::FromLiteral("{B0B0B0B0-0000-4000-8000-000000000000}");
            c.ID.D4[7] = static_cast<uint8_t>(++n);
            c.Video.Width = 320;
            c.Video.Height = 240;
            c.Video.Codec = k.Codec;
            c.Video.Profile = k.Profile;
            c.Video.BFrames = k.BFrames;
            c.PrivacyZones.clear();
            d.Devices[0].Cameras.push_back(c);
        }
        d.AlarmObjects.clear();
        d.Views.clear();
        d.Clips.clear();
        d.ILVPresets.clear();
        return d;
    }
    // The H.264 camera with 3 B-frames and the HEVC one with 4, each frame decoded, two seconds
    // of frames in; no reconnect from then on, so whatever comes is these streams'.
    void WatchHigh3AndHevc4() {
        std::erase_if(Cameras, [](const TKWTestCamera& c) { return c.Name != "High3" && c.Name != "Hevc4"; });
        ASSERT_EQ(Cameras.size(), 2u);
        for (const auto& c : Cameras) ASSERT_TRUE(Media->Loop(c.ID));
        SubscribeAll(1);
        ASSERT_TRUE(Eventually([&] {
            for (size_t i = 0; i < Cameras.size(); ++i)
                if (Frames(i) < size_t(Cameras[i].Video.FrameRate * 2)) return false;
            return true;
        }, 30));
        HoldPasses = true;
    }
    // The frames that came, each once and none missing between the first and the last, each
    // showing its own picture (the time into the loop burnt in is the frame's).
    void ExpectEachFrameOnceWithItsPicture(const TCameraLog& ALog, const TKWTestCamera& ACamera) {
        EXPECT_TRUE(ALog.Errors.empty()) << (ALog.Errors.empty() ? "" : ALog.Errors[0]);
        EXPECT_EQ(ALog.HeldBack, 0);
        std::vector<int32_t> ids = ALog.FrameIDs;
        std::sort(ids.begin(), ids.end());
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(ids.front(), ALog.FrameIDs.front());
        for (size_t k = 1; k < ids.size(); ++k) ASSERT_EQ(ids[k], ids[k - 1] + 1) << k;
        const auto loop = Media->Loop(ACamera.ID);
        ASSERT_EQ(ALog.Decoded.size(), ALog.FrameIDs.size());
        for (size_t k = 0; k < ALog.Decoded.size(); ++k) {
            ASSERT_EQ(ALog.PictureTimes[k].second, loop->Frames()[size_t(ALog.Decoded[k].first)].Offset) << k;
            if (k > 0) {
                ASSERT_GT(ALog.PictureTimes[k].first, ALog.PictureTimes[k - 1].first) << k;
            }
        }
    }
};

// Frames go out in display order, each showing its own picture with the time it was taken:
// what the site burnt into the picture (its time into the loop) is the frame's time, the same
// offset from the loop's start for every picture, and the times strictly increase.
TEST_F(SimulatedSiteLiveBFrames, EachFrameShowsItsOwnPictureWithItsTimeInDisplayOrder) {
    for (const auto& c : Cameras) ASSERT_TRUE(Media->Loop(c.ID));
    SubscribeAll(1, true);
    ASSERT_TRUE(Eventually([&] {
        for (size_t i = 0; i < Cameras.size(); ++i)
            if (Frames(i) < size_t(Cameras[i].Video.FrameRate * 3)) return false;
        return true;
    }, 30));
    for (auto& s : Streams) Monitoring->UnsubscribeVideoStream(s);
    Monitoring->Flush();
    Streams.clear();
    for (size_t i = 0; i < Cameras.size(); ++i) {
        std::lock_guard<std::mutex> guard(Logs[i]->Lock);
        const TCameraLog& log = *Logs[i];
        const TKWTestVideoSource& video = Cameras[i].Video;
        const int32_t count = video.FrameRate * video.LoopSeconds;
        const int64_t duration = int64_t{video.LoopSeconds} * 1000;
        SCOPED_TRACE(Cameras[i].Name);
        EXPECT_TRUE(log.Errors.empty()) << (log.Errors.empty() ? "" : log.Errors[0]);
        EXPECT_EQ(log.HeldBack, 0);
        ASSERT_EQ(log.Decoded.size(), log.FrameIDs.size());
        ASSERT_GT(log.Decoded.size(), size_t(video.FrameRate));
        // Each frame once; of the last ones, those still waiting for their place when the stream
        // stopped did not go.
        std::vector<int32_t> ids = log.FrameIDs;
        std::sort(ids.begin(), ids.end());
        for (size_t k = 1; k < ids.size(); ++k) {
            ASSERT_GT(ids[k], ids[k - 1]) << k;
            if (ids[k] != ids[k - 1] + 1) {
                ASSERT_GE(ids[k - 1], ids.back() - video.BFrames - 1) << k;
            }
        }
        // The stream begins on a key frame, the first picture shown; then every picture in
        // display order, none lost or twice.
        EXPECT_EQ(log.Decoded.front().second, log.FrameIDs.front() % count);
        const int64_t loopStart =
            ((log.PictureTimes.front().first - log.PictureTimes.front().second) % duration + duration) % duration;
        for (size_t k = 0; k < log.Decoded.size(); ++k) {
            if (k > 0) {
                ASSERT_EQ(log.Decoded[k].second, (log.Decoded[k - 1].second + 1) % count) << k;
                ASSERT_GT(log.PictureTimes[k].first, log.PictureTimes[k - 1].first) << k;
            }
            const auto [time, burnt] = log.PictureTimes[k];
            ASSERT_EQ(((time - burnt) % duration + duration) % duration, loopStart) << k;
        }
        // The pictures that went out are let go as the stream goes on, though every frame is
        // still held: a few a group stay (those the reordering holds, as many again before them,
        // and those its end drains).
        size_t keyFrames = 0, withPicture = 0;
        for (const IKWVideoFramePtr& f : log.Kept) {
            keyFrames += f->GetIsKeyFrame();
            withPicture += f->GetAvailableImage(TKWPixelFormat::pfGray, false) != nullptr;
        }
        EXPECT_LE(withPicture, keyFrames * size_t(3 * (video.BFrames + 1)));
        EXPECT_LT(withPicture, log.Kept.size() / 2);
        // Without B-frames, no delay: the frames go as they come, each a frame's time apart.
        if (video.BFrames == 0)
            for (size_t k = 1; k < log.ImageTimes.size(); ++k) {
                EXPECT_EQ(log.FrameIDs[k], log.FrameIDs[k - 1] + 1) << k;
                EXPECT_EQ(log.ImageTimes[k] - log.ImageTimes[k - 1], 1000 / video.FrameRate) << k;
            }
    }
}

// A stream that stops (here the server ends it) hands out its last frames too: those still
// waiting for their place in display order go at the stop, each once, showing its own picture,
// so the subscriber has every frame the site sent.
TEST_F(SimulatedSiteLiveBFrames, AStoppedStreamHandsOutItsLastFramesWithTheirPictures) {
    WatchHigh3AndHevc4();
    if (HasFatalFailure()) return;
    std::map<TGUID, int64_t> sent;
    ASSERT_EQ(Live->EndStreams(&sent), 2);
    for (size_t i = 0; i < Cameras.size(); ++i)
        ASSERT_TRUE(Eventually([&] { return Frames(i) >= size_t(sent[Cameras[i].ID]); }, 30))
            << Cameras[i].Name << ": " << Frames(i) << " of " << sent[Cameras[i].ID];
    for (const auto& c : Cameras) ASSERT_TRUE(Eventually([&] { return !Monitoring->HasSession(c.ID, suMonitoring); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // none comes twice
    for (size_t i = 0; i < Cameras.size(); ++i) {
        std::lock_guard<std::mutex> guard(Logs[i]->Lock);
        SCOPED_TRACE(Cameras[i].Name);
        // The site's frames, from the key frame the stream began on to its last.
        EXPECT_EQ(Logs[i]->FrameIDs.size(), size_t(sent[Cameras[i].ID]));
        ExpectEachFrameOnceWithItsPicture(*Logs[i], Cameras[i]);
    }
}

// The same cameras on the second server, which crashes: the frames still waiting for their place
// go before the loss of signal, each with its own picture, and none comes after it.
class SimulatedSiteLiveBFramesLost : public SimulatedSiteLiveBFrames {
protected:
    TKWTestSiteDescription Describe() override {
        TKWTestSiteDescription d = SimulatedSiteLiveBFrames::Describe();
        d.Devices[0].Server = 1;
        return d;
    }
};

TEST_F(SimulatedSiteLiveBFramesLost, FramesWaitingForTheirPlaceGoBeforeTheLossOfSignal) {
    WatchHigh3AndHevc4();
    if (HasFatalFailure()) return;
    Live->CrashServer(1);
    auto lost = [&](size_t ACamera) {
        std::lock_guard<std::mutex> guard(Logs[ACamera]->Lock);
        return Logs[ACamera]->Losses > 0;
    };
    for (size_t i = 0; i < Cameras.size(); ++i) ASSERT_TRUE(Eventually([&] { return lost(i); }, 30)) << Cameras[i].Name;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (size_t i = 0; i < Cameras.size(); ++i) {
        std::lock_guard<std::mutex> guard(Logs[i]->Lock);
        SCOPED_TRACE(Cameras[i].Name);
        EXPECT_EQ(Logs[i]->FramesAtLoss, Logs[i]->FrameIDs.size());
        ExpectEachFrameOnceWithItsPicture(*Logs[i], Cameras[i]);
    }
}

TEST_F(SimulatedSiteLive, AStreamTheServerEndsIsOpenedAgainAfterTheDelayAndFramesResume) {
    Cameras.resize(1);  // the 1080p entrance camera
    SubscribeAll();
    ASSERT_TRUE(Eventually([&] { return Frames(0) >= 10; }));
    const int passesBefore = Passes.load();
    ASSERT_EQ(Live->EndStreams(), 1);
    ASSERT_TRUE(Eventually([&] {
        TKWVideoMonitoring::TTCPAttempts a;
        return Monitoring->GetReconnectAttempts(Cameras[0].ID, suMonitoring, a) && a.AttemptCounter == 1;
    }));
    const size_t framesAtEnd = Frames(0);
    ASSERT_TRUE(Eventually([&] { return Live->StreamCount() == 1; }));
    // The retry waited its four passes.
    EXPECT_GE(Passes.load() - passesBefore, 4);
    ASSERT_TRUE(Eventually([&] { return Frames(0) >= framesAtEnd + 10; }));
    // The stopped stream got a stop request; the new one a start.
    int stops = 0, starts = 0;
    for (const auto& r : Live->Requests()) {
        starts += r.Procedure == "StartVideoMonitoringTCP";
        if (r.Procedure != "StopVideoMonitoringTCP") continue;
        ++stops;
        EXPECT_EQ(r.Data->GetNames(), (std::vector<std::string>{"SiteID", "CameraID", "StreamID", "LowQuality"}));
        EXPECT_EQ(r.Data->GetDataTypeByName("LowQuality"), dtBoolean);
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(stops, 1);
}

// The program's stop under a watching client: the live service ends before the servers go, one
// after the other. When the first server goes, the client asks the second one again for its
// streams; that request is refused and starts nothing, so no stream source is left sending from
// the second server when it is removed next.
TEST_F(SimulatedSiteLive, ASiteStoppedUnderALiveClientRefusesTheClientsNewStartsAndEndsCleanly) {
    SubscribeAll();
    ASSERT_TRUE(Eventually([&] { return Frames(0) >= 10 && Frames(2) >= 10; }));
    auto starts = [&](size_t AServer) {
        int n = 0;
        for (const auto& call : Site->Server(AServer)->CallLog()) n += call.Procedure == "StartVideoMonitoringTCP";
        return n;
    };
    const int startsBefore = starts(1);
    Live->End();
    EXPECT_EQ(Live->StreamCount(), 0);
    Site->StopServer(0);
    ASSERT_TRUE(Eventually([&] { return starts(1) > startsBefore; })) << "the client did not ask again";
    EXPECT_EQ(Live->StreamCount(), 0);
    Site->StopAll();
    EXPECT_EQ(Live->StreamCount(), 0);
}

TEST_F(SimulatedSiteLive, AStreamWhoseServerCrashesIsRetriedOnScheduleAndResumesWhenTheServerIsBack) {
    // The yard camera, on the second server: the site stays connected through the first.
    size_t server = 0;
    for (const auto& device : Description.Devices)
        for (const auto& camera : device.Cameras)
            if (camera.Name == "Yard") {
                Cameras = {camera};
                server = static_cast<size_t>(device.Server);
            }
    ASSERT_EQ(Cameras.size(), 1u);
    ASSERT_NE(server, 0u);
    Watch(Cameras[0].ID);
    SubscribeAll();
    ASSERT_TRUE(Eventually([&] { return Frames(0) >= 10; }));
    Live->CrashServer(server);
    // The lost stream starts the count at 1; every connect that fails while the server is down
    // adds one, after the four passes of the 4 s wait.
    ASSERT_TRUE(Eventually([&] {
        const auto c = Counters();
        return !c.empty() && c.back() >= 4;
    }));
    const size_t framesAtCrash = Frames(0);
    Site->Server(server)->Start();
    ASSERT_TRUE(Eventually([&] { return Frames(0) >= framesAtCrash + 10; }));
    EXPECT_TRUE(Monitoring->HasSession(Cameras[0].ID, suMonitoring));
    const auto counters = Counters();
    const auto first = std::find(counters.begin(), counters.end(), 1);
    ASSERT_NE(first, counters.end());
    // From the lost stream on the counter only rises, one step per failed connect, each step
    // after the four passes of the 4 s wait (three as recorded when the connect handler, between
    // two passes, saw the failure).
    size_t since = 0;
    for (auto it = first + 1; it != counters.end(); ++it) {
        ++since;
        if (*it == *(it - 1)) continue;
        ASSERT_EQ(*it, *(it - 1) + 1) << "pass " << (it - counters.begin());
        EXPECT_GE(since, 3u) << "attempt " << *it;
        since = 0;
    }
}

TEST_F(SimulatedSiteLive, ASiteCameraListIsRefreshedAtMostEveryFiveSeconds) {
    // Shared with the refresh thread, which may still be leaving the procedure when the test ends.
    struct TState {
        std::mutex Lock;
        std::condition_variable Changed;
        int Refreshed = 0;
    };
    auto state = std::make_shared<TState>();
    TKWClientVideoMonitoring* monitoring = Monitoring.Get();
    const TGUID siteID = Site->SiteID();
    Monitoring->SetRefreshCameraListProc([state, monitoring, siteID](const TGUID& ASiteID) {
        EXPECT_EQ(ASiteID, siteID);
        int n;
        {
            std::lock_guard<std::mutex> guard(state->Lock);
            n = ++state->Refreshed;
            state->Changed.notify_all();
        }
        // Asked again at once: the refresh thread takes it next, on the same clock, and skips it.
        if (n == 1) monitoring->RequestCameraListRefresh(ASiteID);
    });
    auto waitFor = [&](int ACount) {
        std::unique_lock<std::mutex> guard(state->Lock);
        return state->Changed.wait_for(guard, std::chrono::seconds(25), [&] { return state->Refreshed >= ACount; });
    };
    const int before = Site->Calls("CameraManager", "GetCameraList");
    Monitoring->RequestCameraListRefresh(siteID);
    ASSERT_TRUE(waitFor(1));
    // Five seconds later the next request refreshes again.
    TickOffset += TKWClientVideoMonitoring::kRefreshIntervalMs;
    Monitoring->RequestCameraListRefresh(siteID);
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(Site->Calls("CameraManager", "GetCameraList") - before, 2);
    Monitoring->SetRefreshCameraListProc(nullptr);
    std::lock_guard<std::mutex> guard(state->Lock);
    EXPECT_EQ(state->Refreshed, 2);
}

TEST_F(SimulatedSiteLive, ExportLogEventsReachEveryServerWithTheirItems) {
    const TUTCTime start = GetUTCTime(), end = start + 60000;
    const std::vector<std::string> names{"Entrance", "Yard"};
    Manager->SetPrimarySiteConnection(Connection);  // the events go to the primary site
    Monitoring->LogFrameExport("Entrance", start);
    Monitoring->LogVideoExportStart(names, start);
    Monitoring->LogVideoExportCancelled(names, end);
    Monitoring->LogVideoExported(names, start, end);
    struct TExpected {
        const char* EventName;
        std::vector<std::string> Items;
        std::vector<TKWDataType> Types;
        std::vector<TUTCTime> Times;
    };
    const TExpected expected[] = {
        {"LiveFrameExported", {"EventName", "CameraName", "FrameTime"}, {dtString, dtText, dtUTCTime}, {start}},
        {"LiveVideoExportStarted", {"EventName", "CameraNames", "StartTime"}, {dtString, dtKWData, dtUTCTime}, {start}},
        {"LiveVideoExportCancelled", {"EventName", "CameraNames", "StartTime"}, {dtString, dtKWData, dtUTCTime}, {end}},
        {"LiveVideoExported", {"EventName", "CameraNames", "StartTime", "EndTime"},
         {dtString, dtKWData, dtUTCTime, dtUTCTime}, {start, end}},
    };
    std::vector<IKWDataPtr> events;
    for (const auto& r : Live->Requests())
        if (r.Procedure == "LogEvent") events.push_back(r.Data);
    // Every call returns after both servers answered, in order.
    ASSERT_EQ(events.size(), 2 * std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        const TExpected& e = expected[i / 2];
        const IKWDataPtr& d = events[i];
        SCOPED_TRACE(e.EventName);
        EXPECT_EQ(d->ReadString("EventName"), e.EventName);
        ASSERT_EQ(d->GetNames(), e.Items);
        for (size_t k = 0; k < e.Types.size(); ++k) EXPECT_EQ(d->GetDataTypeByIndex(int32_t(k)), e.Types[k]) << k;
        for (size_t k = 0; k < e.Times.size(); ++k)
            EXPECT_EQ(d->ReadUTCTime(e.Items[e.Items.size() - e.Times.size() + k]), e.Times[k]);
        if (e.Items[1] == "CameraNames") {
            IKWDataPtr list = d->ReadKWData("CameraNames");
            ASSERT_EQ(list->GetCount(), 2);
            EXPECT_EQ(list->ReadText(0), "Entrance");
            EXPECT_EQ(list->ReadText(1), "Yard");
        } else {
            EXPECT_EQ(d->ReadText("CameraName"), "Entrance");
        }
    }
}

TEST_F(SimulatedSiteLive, MotionInfosAndReportsReachTheServerAsTheyShould) {
    Cameras.resize(1);
    SubscribeAll();
    ASSERT_TRUE(Eventually([&] { return Frames(0) >= 1; }));
    const TGUID detector = TGUID::NewGuid();
    Monitoring->SetMotionInfo(Streams[0], std::vector<TGUID>{detector});
    Monitoring->SetMotionInfo(Streams[0], std::vector<TGUID>{detector});  // the same set: sent once
    Monitoring->Flush();
    Monitoring->SetBandwidthInKbps(1000);
    auto count = [&](const std::string& AProcedure) {
        int n = 0;
        for (const auto& r : Live->Requests()) n += r.Procedure == AProcedure;
        return n;
    };
    ASSERT_TRUE(Eventually([&] { return count("SetMotionInfo") >= 1 && count("ReportCamerasResolutionAndBandwidth") >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count("SetMotionInfo"), 1);
    int reported = 0;
    for (const auto& r : Live->Requests()) {
        if (r.Procedure == "SetMotionInfo") {
            EXPECT_EQ(r.Data->GetNames(),
                      (std::vector<std::string>{"SiteID", "CameraID", "StreamID", "HostID", "MotionInfosEnabled"}));
            IKWDataPtr ids = r.Data->ReadKWData("MotionInfosEnabled");
            ASSERT_EQ(ids->GetCount(), 1);
            EXPECT_EQ(ids->ReadGUID(0), detector);
        }
        if (r.Procedure == "ReportCamerasResolutionAndBandwidth") {
            EXPECT_EQ(r.Data->GetNames(), (std::vector<std::string>{"BandwidthKbps", "Cameras"}));
            EXPECT_EQ(r.Data->ReadInteger("BandwidthKbps"), 8000);
            // Every server hears of the cameras it serves: the entrance camera's, of it alone.
            IKWDataPtr cameras = r.Data->ReadKWData("Cameras");
            if (cameras->GetCount() == 0) continue;
            ++reported;
            ASSERT_EQ(cameras->GetCount(), 1);
            IKWDataPtr entry = cameras->ReadKWData(0);
            EXPECT_EQ(entry->GetNames(), (std::vector<std::string>{"SiteID", "CameraID", "StreamID", "LowQuality",
                                                                   "TargetWidth", "TargetHeight"}));
            EXPECT_EQ(entry->ReadInteger("TargetWidth"), -1);  // 4096: no limit
            EXPECT_EQ(entry->ReadInteger("TargetHeight"), -1);
            EXPECT_EQ(entry->ReadGUID("CameraID", TGUID{}), Cameras[0].ID);
        }
    }
    EXPECT_GE(reported, 1);
}

// A site that has just started: the yard camera's loop (made large here) is still being made
// when the client subscribes it, then the gate camera of the same server. The yard's start does
// not hold up the session: the gate's pictures come while the yard's loop is being made, and the
// yard's follow as its frames come ready, in order and with its analytics. A stream stopped before
// its loop is made does not start when the loop is.
TEST_F(SimulatedSiteLive, ACameraWhoseLoopIsBeingMadeHoldsUpNoOtherCameraOfItsServer) {
    Live.reset();
    TKWTestSiteDescription heavy = Description;
    TGUID yard, gate;
    for (auto& device : heavy.Devices)
        for (auto& camera : device.Cameras) {
            if (camera.Name == "Yard") {
                camera.Video.Width = 1920, camera.Video.Height = 1080, camera.Video.LoopSeconds = 8;
                yard = camera.ID;
            }
            if (camera.Name == "Gate") gate = camera.ID;
        }
    ASSERT_FALSE(yard.IsEmpty());
    ASSERT_FALSE(gate.IsEmpty());
    Media = std::make_unique<TKWTestMediaStore>(heavy);
    Live = std::make_unique<TKWTestSiteLive>(*Site, *Media);

    struct TSeen {
        std::mutex Lock;
        std::vector<int32_t> FrameIDs;
        bool YardMadeAtFirst = false;
        size_t Count() {
            std::lock_guard<std::mutex> guard(Lock);
            return FrameIDs.size();
        }
    };
    TKWTestMediaStore* media = Media.get();
    auto subscribe = [&](const TGUID& ACamera) {
        auto seen = std::make_shared<TSeen>();
        Streams.push_back(Monitoring->SubscribeVideoStream(
            Site->SiteID(), ACamera, 1.0, 4096, 4096,
            [seen, media, yard](const IKWVideoStreamPtr&, const IKWVideoFramePtr& f) {
                if (f->GetFrameType() != vftImage) return;
                const bool made = media->MadeLoop(yard) != nullptr;
                std::lock_guard<std::mutex> guard(seen->Lock);
                if (seen->FrameIDs.empty()) seen->YardMadeAtFirst = made;
                seen->FrameIDs.push_back(f->GetFrameID());
            },
            suMonitoring, VideoStreamPriorityLast, false, true));
        return seen;
    };
    const auto seenYard = subscribe(yard);
    const auto seenGate = subscribe(gate);
    TGUID lobby;
    for (const auto& c : Cameras)
        if (c.Name == "Lobby") lobby = c.ID;
    auto asked = [&](const std::string& AProcedure, const TGUID& ACamera) {
        for (const auto& r : Live->Requests())
            if (r.Procedure == AProcedure && r.Data->ReadGUID("CameraID", TGUID{}) == ACamera) return true;
        return false;
    };
    subscribe(lobby);
    ASSERT_TRUE(Eventually([&] { return asked("StartVideoMonitoringTCP", lobby); }));
    Monitoring->UnsubscribeVideoStream(Streams.back());
    Streams.pop_back();
    Monitoring->Flush();
    ASSERT_TRUE(Eventually([&] { return seenGate->Count() >= 3; }));
    {
        std::lock_guard<std::mutex> guard(seenGate->Lock);
        EXPECT_FALSE(seenGate->YardMadeAtFirst);
    }
    // Yard's frames may begin before its loop is whole (its first frames ready with their
    // analytics); they come in the camera's order all the same.
    ASSERT_TRUE(Eventually([&] { return seenYard->Count() >= 10; }, 60));
    ASSERT_TRUE(Eventually([&] { return Media->MadeLoop(yard) != nullptr; }, 60));
    EXPECT_TRUE(Media->MadeLoop(yard)->Analytics());
    ASSERT_TRUE(Eventually([&] { return asked("StopVideoMonitoringTCP", lobby) && Media->MadeLoop(lobby) != nullptr; }));
    EXPECT_TRUE(Eventually([&] { return Live->StreamCount() == 2; }));
    std::lock_guard<std::mutex> guard(seenYard->Lock);
    for (size_t i = 1; i < seenYard->FrameIDs.size(); ++i) EXPECT_EQ(seenYard->FrameIDs[i], seenYard->FrameIDs[i - 1] + 1);
}

}  // namespace
}  // namespace kw::testing

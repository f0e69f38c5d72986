// Live monitoring through the object model, end to end over real TCP on 127.0.0.1: the simulated
// site streams each camera's generated loop (MJPEG, the frame number burnt into the picture), the
// application subscribes a video source with its callbacks and reads the frames back.
#include "sdk/nonvisual/SDKVideoSources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "clientcommon/managers/KWClientCameraMgr.h"
#include "platform/WinBitmap.h"
#include "sdk/nonvisual/BralvinoVideoSDKBitmap.h"
#include "sdk/nonvisual/SDKImage.h"
#include "sdk/nonvisual/SDKVideoFrame.h"
#include "tools/test-site/KWTestSiteDescription.h"
#include "tools/test-site/KWTestSiteDevices.h"
#include "tools/test-site/KWTestSiteLive.h"
#include "tools/test-site/KWTestSitePTZ.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::Eventually;
using kw::testing::TakeErrorDescription;
using kw::testing::TKWTestBurnIn;
using kw::testing::TKWTestMediaStore;
using kw::testing::TKWTestSiteLive;
namespace fs = std::filesystem;
using kw::testing::TKWTestVideoSource;

constexpr int32_t cWidth = 320, cHeight = 240;

TKWTestSiteDescription LiveSiteDescription() {
    TKWTestSiteDescription d = kw::testing::TestDeviceSiteDescription();
    for (auto& device : d.Devices)
        for (auto& camera : device.Cameras) camera.Video = {cWidth, cHeight, 25, 25, 2, "MJPEG", "Bars"};
    return d;
}

// What one callback received, with a hook that runs inside the delivery.
class TFrameLog final : public TAutoObject, public IVideoSourceMonitoringCallback, public IVideoSourceMonitoringCallback2 {
    KW_COM_INTERFACES(TAutoObject, IVideoSourceMonitoringCallback, IVideoSourceMonitoringCallback2)
public:
    HRESULT OnVideoReceived(IVideoFrame* VideoFrame) override { return Add(VideoFrame, 0); }
    HRESULT OnVideoReceived(IVideoFrame* VideoFrame, LONG UserData) override { return Add(VideoFrame, UserData); }

    size_t Count() {
        std::lock_guard lock(Lock);
        return FrameIDs.size() + Losses;
    }
    ComPtr<IVideoFrame> Last() {
        std::lock_guard lock(Lock);
        return LastFrame;
    }

    std::mutex Lock;
    std::vector<int32_t> FrameIDs;
    std::vector<LONG> UserData;
    size_t Losses = 0;
    ComPtr<IVideoFrame> LastFrame, LastLoss;
    std::function<void()> Hook;
    HRESULT Result = S_OK;
    std::atomic<bool> InCall{false};

private:
    HRESULT Add(IVideoFrame* AFrame, LONG AUserData) {
        InCall = true;
        if (Hook) Hook();
        {
            std::lock_guard lock(Lock);
            ComPtr<IVideoFrame> frame(AFrame);
            LONG type = -1;
            frame->get_FrameType(&type);
            if (type == 0) {
                FrameIDs.push_back(frame.As<IVideoFrameEx>()->GetVideoFrame()->GetFrameID());
                LastFrame = frame;
            } else {
                ++Losses;
                LastLoss = frame;
            }
            UserData.push_back(AUserData);
        }
        InCall = false;
        return Result;
    }
};

class SDKVideoSource : public ::testing::Test {
protected:
    SDKVideoSource() = default;
    explicit SDKVideoSource(const TKWTestSiteDescription& ADescription) : Site{ADescription} {}
    void Connect() {
        Connection = Site.Connect();
        ASSERT_TRUE(Connection);
        auto manager = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
        auto sources = Get<IVideoSources>([&](auto** v) { return manager->get_VideoSources(v); });
        const GUID id = Site.Description.Devices[0].Cameras[0].ID;
        Source = Get<IVideoSource>([&](auto** v) { return sources->get_VideoSourceByID(&id, v); });
        ASSERT_TRUE(Source);
        ASSERT_TRUE(Media.Loop(id));  // generated before the frames are timed
    }
    void TearDown() override {
        Source = nullptr;
        if (Connection) Connection->Disconnect();
    }
    LONG Start(TFrameLog* ALog) {
        LONG key = 0;
        EXPECT_EQ(Source->StartVideoMonitoring(ALog, &key), S_OK);
        return key;
    }
    int32_t LoopFrames() { return Media.Loop(Site.Description.Devices[0].Cameras[0].ID)->FrameCount(); }
    size_t ServerRequests(const std::string& AProcedure) {
        size_t n = 0;
        for (const auto& r : Live.Requests()) n += r.Procedure == AProcedure;
        return n;
    }

    TSDKTestSite Site{LiveSiteDescription()};
    TKWTestMediaStore Media{Site.Description};
    TKWTestSiteLive Live{Site.Site, Media};
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IVideoSource> Source;
};

// The frame number the site burnt into a grey picture of the full size.
int32_t BurntInNumber(const std::function<uint8_t(int32_t, int32_t)>& ALuma) {
    const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(cWidth, cHeight);
    int32_t value = 0;
    for (int32_t i = 0; i < TKWTestBurnIn::FrameBits; ++i) value = value << 1 | (ALuma(burn.X(i), burn.Y(0)) > 128 ? 1 : 0);
    return value;
}

TEST_F(SDKVideoSource, EverySubscriptionGetsEachFrameOnceAndStoppingOneLeavesTheOther) {
    Connect();
    ComPtr<TFrameLog> first = ComNew<TFrameLog>(), second = ComNew<TFrameLog>();
    const LONG firstKey = Start(first.Get());
    LONG secondKey = 0;
    ASSERT_EQ(Source->StartVideoMonitoring2(second.Get(), 77, &secondKey), S_OK);
    EXPECT_NE(firstKey, secondKey);
    for (LONG key : {firstKey, secondKey}) EXPECT_TRUE(key != 0 && key != -1) << key;
    ASSERT_TRUE(Eventually([&] { return first->Count() >= 10 && second->Count() >= 10; }));

    // No-ops: the zero key and a key nobody has.
    EXPECT_EQ(Source->StopVideoMonitoring(0), S_OK);
    EXPECT_EQ(Source->StopVideoMonitoring(firstKey + secondKey + 1000), S_OK);
    EXPECT_EQ(Source->EnableVideoMonitoringMetaData(0, VARIANT_TRUE), S_OK);

    ASSERT_EQ(Source->StopVideoMonitoring(firstKey), S_OK);
    const size_t stoppedAt = first->Count();
    const size_t secondAt = second->Count();
    ASSERT_TRUE(Eventually([&] { return second->Count() >= secondAt + 15; }));
    EXPECT_EQ(first->Count(), stoppedAt);

    for (TFrameLog* log : {first.Get(), second.Get()}) {
        std::lock_guard lock(log->Lock);
        // Each frame once, in order (two subscriptions on one source do not double them).
        for (size_t k = 1; k < log->FrameIDs.size(); ++k) ASSERT_EQ(log->FrameIDs[k], log->FrameIDs[k - 1] + 1) << k;
    }
    {
        std::lock_guard lock(second->Lock);
        for (LONG u : second->UserData) ASSERT_EQ(u, 77);
    }

    // The frame decodes on this thread to the number the site burnt in.
    ComPtr<IVideoFrame> frame = second->Last();
    ComPtr<IImage> image;
    ASSERT_EQ(frame->GetImage(static_cast<LONG>(PixelFormat::pfGray), image.ReleaseAndGetAddressOf()), S_OK);
    BYTE* pixels = nullptr;
    LONG scanLine = 0, width = 0, height = 0, size = 0, format = -2;
    ASSERT_EQ(image->get_Ptr(&pixels), S_OK);
    image->get_ScanLineSize(&scanLine);
    image->get_Width(&width);
    image->get_Height(&height);
    image->get_Size(&size);
    image->get_PixelFormat(&format);
    EXPECT_EQ(width, cWidth);
    EXPECT_EQ(height, cHeight);
    EXPECT_EQ(size, height * scanLine);
    EXPECT_EQ(format, static_cast<LONG>(PixelFormat::pfGray));
    const int32_t frameID = frame.As<IVideoFrameEx>()->GetVideoFrame()->GetFrameID();
    EXPECT_EQ(BurntInNumber([&](int32_t x, int32_t y) { return pixels[y * scanLine + x]; }), frameID % LoopFrames());

    // The frame's own members.
    LONG value = -2;
    EXPECT_EQ(frame->get_Width(&value), S_OK);
    EXPECT_EQ(value, cWidth);
    EXPECT_EQ(frame->get_FrameType(&value), S_OK);
    EXPECT_EQ(value, 0);
    ComPtr<IVideoSource> source;
    EXPECT_EQ(frame->get_VideoSource(source.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(source.Get(), Source.Get());
    // The bitmap shows the same picture: the burnt-in number read from its green bytes, through
    // the functions a host of the library has; freed once, it is gone.
    ULONG bitmap = 0;
    ASSERT_EQ(frame->SaveToBitmap(&bitmap), S_OK) << TakeErrorDescription();
    ASSERT_NE(bitmap, 0u);
    int32_t bw = 0, bh = 0;
    ASSERT_EQ(BralvinoGetBitmapSize(bitmap, &bw, &bh), 1);
    EXPECT_EQ(bw, cWidth);
    EXPECT_EQ(bh, cHeight);
    EXPECT_EQ(BralvinoBitmapScanLine(bitmap, cHeight), nullptr);
    EXPECT_EQ(BurntInNumber([&](int32_t x, int32_t y) { return BralvinoBitmapScanLine(bitmap, y)[x * 4 + 1]; }),
              frameID % LoopFrames());
    EXPECT_EQ(BralvinoDeleteBitmap(bitmap), 1);
    EXPECT_EQ(BralvinoDeleteBitmap(bitmap), 0);
    EXPECT_EQ(BralvinoBitmapScanLine(bitmap, 0), nullptr);
    EXPECT_EQ(BralvinoGetBitmapSize(bitmap, &bw, &bh), 0);
    // 99 is no published format: the pipeline is asked for none (last: a failed decode marks the frame).
    ComPtr<IImage> none;
    const HRESULT noneResult = frame->GetImage(99, none.ReleaseAndGetAddressOf());
    IKWVideoFramePtr pipeline = frame.As<IVideoFrameEx>()->GetVideoFrame();
    if (noneResult == S_OK) {
        EXPECT_EQ(none.As<IImageEx>()->GetKWImage(), pipeline->GetAvailableImage(TKWPixelFormat::pfNone, true));
    } else {
        EXPECT_THROW(pipeline->GetImage(TKWPixelFormat::pfNone, true), std::exception);
    }

    EXPECT_EQ(Source->StopVideoMonitoring(secondKey), S_OK);
}

TEST_F(SDKVideoSource, StopWaitsForTheDeliveryUnderWayAndFailingCallbacksKeepReceiving) {
    Connect();
    ComPtr<TFrameLog> slow = ComNew<TFrameLog>(), failing = ComNew<TFrameLog>();
    std::atomic<bool> entered{false}, stopped{false}, lateFrame{false};
    slow->Hook = [&] {
        if (stopped) lateFrame = true;
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    failing->Result = E_FAIL;
    const LONG slowKey = Start(slow.Get());
    Start(failing.Get());
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    ASSERT_TRUE(Eventually([&] { return slow->InCall.load(); }));
    ASSERT_EQ(Source->StopVideoMonitoring(slowKey), S_OK);
    EXPECT_FALSE(slow->InCall.load());  // the delivery under way ended before the stop returned
    stopped = true;
    const size_t failingAt = failing->Count();
    ASSERT_TRUE(Eventually([&] { return failing->Count() >= failingAt + 10; }));
    EXPECT_FALSE(lateFrame.load());
}

TEST_F(SDKVideoSource, LossOfSignalFramesAndADisconnectedSource) {
    Connect();
    ComPtr<TFrameLog> log = ComNew<TFrameLog>();
    Start(log.Get());
    ASSERT_TRUE(Eventually([&] { return log->Count() >= 3; }));
    // The links drop: the stream reader reports the loss of its connection.
    Site.Site.Server(0)->DropAll();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(log->Lock);
        return log->Losses > 0;
    }));
    ComPtr<IVideoFrame> loss;
    {
        std::lock_guard lock(log->Lock);
        loss = log->LastLoss;
    }
    LONG type = -2, lossType = -2;
    EXPECT_EQ(loss->get_FrameType(&type), S_OK);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(loss->get_LossType(&lossType), S_OK);
    EXPECT_TRUE(lossType == 0 || lossType == 1) << lossType;
    ULONG bitmap = 99;
    EXPECT_EQ(loss->SaveToBitmap(&bitmap), S_OK);
    EXPECT_EQ(bitmap, 0u);
    ComPtr<IImage> image;
    EXPECT_NE(loss->GetImage(static_cast<LONG>(PixelFormat::pfGray), image.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(TakeErrorDescription(), "Unable to decode videoframe");

    ComPtr<IVideoFrame> still;
    EXPECT_EQ(Source->GetStillImage(still.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(still);

    // After the disconnect a new subscription is refused with -1.
    EXPECT_EQ(Connection->Disconnect(), S_OK);
    LONG key = 0;
    EXPECT_EQ(Source->StartVideoMonitoring(log.Get(), &key), S_OK);
    EXPECT_EQ(key, -1);
    BSTR name = nullptr;
    EXPECT_EQ(Source->get_DisplayName(&name), S_OK);
    EXPECT_EQ(Text(name), Site.Description.Devices[0].Cameras[0].Name);
}

// Subscriptions start and stop on three threads (callbacks stopping their own and starting others
// inside the delivery, where a new stream's replay runs under the monitoring's locks) while
// frames flow; then the connection drops and the services stop under them. Nothing may wait on
// another in a circle: every thread ends in time, and the services start again for a new
// connection. Run under ThreadSanitizer too, which reports an inverted lock order even when the
// timing spares the deadlock.
TEST_F(SDKVideoSource, StartsStopsAndDisconnectsWhileFramesFlowWaitForNoOneInACircle) {
    Connect();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> frames{0}, started{0};
    auto worker = [&](int AIndex) {
        std::vector<LONG> keys;
        std::vector<ComPtr<TFrameLog>> logs;
        for (int round = 0; !stop; ++round) {
            ComPtr<TFrameLog> log = ComNew<TFrameLog>();
            auto key = std::make_shared<std::atomic<LONG>>(0);
            TFrameLog* raw = log.Get();
            log->Hook = [&, key, raw, round, AIndex] {
                ++frames;
                // Inside the delivery: stop this subscription, or start and stop another one.
                if ((round + AIndex) % 3 == 0 && key->load() > 0) {
                    Source->StopVideoMonitoring(key->load());
                } else if ((round + AIndex) % 3 == 1) {
                    LONG other = 0;
                    if (Source->StartVideoMonitoring(raw, &other) == S_OK && other > 0) Source->StopVideoMonitoring(other);
                }
            };
            LONG k = 0;
            if (Source->StartVideoMonitoring(log.Get(), &k) == S_OK && k > 0) {
                ++started;
                key->store(k);
                keys.push_back(k);
                logs.push_back(log);
                if (round % 2 == 0) Source->EnableVideoMonitoringMetaData(k, VARIANT_TRUE);
            }
            if (keys.size() > 4) {
                Source->StopVideoMonitoring(keys.front());
                keys.erase(keys.begin());
                logs.erase(logs.begin());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + AIndex * 3));
        }
        for (LONG k : keys) Source->StopVideoMonitoring(k);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back(worker, i);
    ASSERT_TRUE(Eventually([&] { return frames.load() >= 50; }));
    EXPECT_EQ(Connection->Disconnect(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread services([] { StopSDKServices(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    // A circle of waits would keep these threads for ever: wait a bounded time for each.
    std::atomic<int> ended{0};
    std::thread joiner([&] {
        for (auto& t : threads) t.join();
        services.join();
        ended = 1;
    });
    const bool inTime = Eventually([&] { return ended.load() == 1; });
    if (!inTime) {
        ADD_FAILURE() << "threads still waiting after the services stopped";
        joiner.detach();
        std::abort();  // a deadlock: no clean way on
    }
    joiner.join();
    EXPECT_GT(started.load(), 3);

    // The services come back for a new connection, and its frames arrive.
    Source = nullptr;
    Connect();
    ComPtr<TFrameLog> log = ComNew<TFrameLog>();
    const LONG key = Start(log.Get());
    EXPECT_GT(key, 0);
    EXPECT_TRUE(Eventually([&] { return log->Count() >= 3; }));
    EXPECT_EQ(Source->StopVideoMonitoring(key), S_OK);
}

// A frame callback that calls a service getter while the services stop: the stop ends the live
// monitoring's threads outside the services lock, so the callback gets its answer (none, the
// services are going) and the stop ends, instead of each waiting for the other for ever.
TEST_F(SDKVideoSource, AFrameCallbackAsksForAServiceWhileTheServicesStop) {
    Connect();
    std::atomic<bool> stopping{false}, asked{false};
    ComPtr<TFrameLog> log = ComNew<TFrameLog>();
    log->Hook = [&] {
        if (!stopping || asked.exchange(true)) return;
        // Long enough for the stop to be under way when the getter is called.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SDKVideoMonitoring();
    };
    ASSERT_GT(Start(log.Get()), 0);
    ASSERT_TRUE(Eventually([&] { return log->Count() >= 3; }));
    stopping = true;
    ASSERT_TRUE(Eventually([&] { return asked.load(); }));
    std::atomic<bool> stopped{false};
    std::thread services([&] {
        StopSDKServices();
        stopped = true;
    });
    if (!Eventually([&] { return stopped.load(); })) {
        ADD_FAILURE() << "the stop and the callback wait for each other";
        services.detach();
        std::abort();  // a deadlock: no clean way on
    }
    services.join();
    // The services come back for a new connection.
    Source = nullptr;
    Connect();
}

TEST_F(SDKVideoSource, MetaDataAsksForTheDevicesDetectorsOrForNone) {
    const TGUID box = Site.Description.Devices[0].ID;
    const std::vector<TGUID> detectors{TGUID::NewGuid(), TGUID::NewGuid()};
    IKWDataPtr list = CreateKWData();
    for (const TGUID& id : detectors) {
        IKWDataPtr item = list->WriteKWData(GUIDToAnsiString(id));
        item->WriteGUID("DetectorID", id);
        item->WriteText("DisplayName", "Motion");
        item->WriteBoolean("Enabled", true);
        item->WriteString("DetectorClass", "AlarmDetectorMotion");
        item->WriteString("DetectorClassType", "ctOnBoard");
        item->WriteGUID("DeviceID", box);
    }
    Site.Alarms.SetReply("GetDetectors", list);
    Connect();
    auto alarms = Get<IAlarmManager>([&](auto** v) { return Connection->get_AlarmManager(v); });
    ComPtr<IDevice> device = Get<IDevice>([&](auto** v) { return Source->get_Device(v); });
    ComPtr<IDetectors> collection;
    ASSERT_TRUE(Eventually([&] {
        device->get_Detectors(collection.ReleaseAndGetAddressOf());
        return collection && CountOf(collection.Get()) == 2;
    }));
    std::vector<TGUID> inOrder;
    for (LONG i = 0; i < 2; ++i) {
        auto detector = Get<IDetector>([&](auto** v) { return collection->get_Detector(i, v); });
        GUID id{};
        detector->get_DetectorID(&id);
        inOrder.push_back(id);
    }

    ComPtr<TFrameLog> log = ComNew<TFrameLog>();
    const LONG key = Start(log.Get());
    ASSERT_TRUE(Eventually([&] { return log->Count() >= 1; }));
    auto sentLists = [&] {
        std::vector<std::vector<TGUID>> lists;
        for (const auto& r : Live.Requests()) {
            if (r.Procedure != "SetMotionInfo") continue;
            IKWDataPtr ids = r.Data->ReadKWData("MotionInfosEnabled");
            std::vector<TGUID> one;
            for (int32_t i = 0; i < ids->GetCount(); ++i) one.push_back(ids->ReadGUID(i));
            lists.push_back(one);
        }
        return lists;
    };
    ASSERT_EQ(Source->EnableVideoMonitoringMetaData(key, VARIANT_TRUE), S_OK);
    ASSERT_TRUE(Eventually([&] { return !sentLists().empty(); }));
    EXPECT_EQ(sentLists().back(), inOrder);
    EXPECT_EQ(std::set<TGUID>(inOrder.begin(), inOrder.end()), std::set<TGUID>(detectors.begin(), detectors.end()));
    ASSERT_EQ(Source->EnableVideoMonitoringMetaData(key, VARIANT_FALSE), S_OK);
    ASSERT_TRUE(Eventually([&] { return sentLists().size() >= 2; }));
    EXPECT_TRUE(sentLists().back().empty());
}

// A zone over the top left quarter (in virtual units: 8192 of the width, 4096 = 80 of 320 rows
// scaled by the width) the user has no right to see through.
class SDKVideoSourcePrivacy : public SDKVideoSource {
protected:
    void SetUp() override {
        const TGUID camera = Site.Description.Devices[0].Cameras[0].ID;
        Site.Site.RegisterProcedure("CameraManager", "GetCameraList", [this, camera](const IKWRequestPtr&, const IKWDataPtr&) {
            IKWDataPtr list = kw::testing::TestSiteCameraList(Site.Site.Description(), {Site.Site.ServerID(0)});
            IKWDataPtr cameras = list->ReadKWData("Cameras");
            for (int32_t i = 0; i < cameras->GetCount(); ++i) {
                IKWDataPtr entry = cameras->ReadKWData(i);
                if (entry->ReadGUID("CameraID", TGUID{}) != camera) continue;
                IKWDataPtr zones = entry->ReadKWData("Config")->ReadKWData("PrivacyZones")->ReadKWData("Zones");
                IKWDataPtr area = zones->WriteKWData(TGUID::NewGuid().ToString())->WriteKWData("Masks")->AddKWData();
                for (auto [x, y] : {std::pair{0, 0}, {8192, 0}, {8192, 4096}, {0, 4096}}) {
                    IKWDataPtr point = area->AddKWData();
                    point->WriteInteger("X", x);
                    point->WriteInteger("Y", y);
                }
            }
            return list;
        });
        Site.Site.SetOwnRoleRights({"AllAccess/SiteMgr", "AllAccess/CameraMgr/Access", "AllAccess/CameraMgr/View"});
    }
};

// Checks a picture read through one path: black inside the zone, the picture outside it.
void ExpectMasked(const char* APath, int32_t AWidth, int32_t AHeight, const std::function<uint8_t(int32_t, int32_t)>& ALuma) {
    SCOPED_TRACE(APath);
    int bright = 0;
    for (int32_t y = 0; y < AHeight; ++y)
        for (int32_t x = 0; x < AWidth; ++x) {
            const bool inside = x < AWidth / 2 && y < AWidth / 4;
            if (inside) ASSERT_EQ(ALuma(x, y), 0) << x << "," << y;
            else bright += ALuma(x, y) > 40;
        }
    EXPECT_GT(bright, AWidth * AHeight / 4);
}

void ExpectMaskedImage(const char* APath, IImage* AImage) {
    ASSERT_TRUE(AImage) << APath;
    BYTE* pixels = nullptr;
    LONG scanLine = 0, width = 0, height = 0;
    ASSERT_EQ(AImage->get_Ptr(&pixels), S_OK) << APath;
    AImage->get_ScanLineSize(&scanLine);
    AImage->get_Width(&width);
    AImage->get_Height(&height);
    ExpectMasked(APath, width, height, [&](int32_t x, int32_t y) { return pixels[y * scanLine + x]; });
}

TEST_F(SDKVideoSourcePrivacy, NoPixelOfADeniedZoneLeavesThroughAnyImagePath) {
    Connect();
    ComPtr<TFrameLog> log = ComNew<TFrameLog>();
    const LONG key = Start(log.Get());
    ASSERT_TRUE(Eventually([&] { return log->Count() >= 2; }));
    ASSERT_EQ(Source->StopVideoMonitoring(key), S_OK);
    ComPtr<IVideoFrame> frame = log->Last();
    const LONG gray = static_cast<LONG>(PixelFormat::pfGray);

    // Taken before any full-size image: the scaled paths mask too. A factor between the
    // decoder's own (3: the step of 2) neither fails nor spoils the frame for later members.
    ComPtr<IImage> image;
    ASSERT_EQ(frame->GetImageScaleDown(3, gray, image.ReleaseAndGetAddressOf()), S_OK) << TakeErrorDescription();
    ExpectMaskedImage("GetImageScaleDown", image.Get());
    LONG half = 0;
    image->get_Width(&half);
    EXPECT_EQ(half, cWidth / 2);
    ASSERT_EQ(frame->GetImageBySize(cWidth / 4, cHeight / 4, gray, image.ReleaseAndGetAddressOf()), S_OK);
    ExpectMaskedImage("GetImageBySize", image.Get());
    ASSERT_EQ(frame->GetImage(gray, image.ReleaseAndGetAddressOf()), S_OK);
    ExpectMaskedImage("GetImage", image.Get());
    ASSERT_EQ(frame->GetAvailableImageOrNil(gray, image.ReleaseAndGetAddressOf()), S_OK);
    ExpectMaskedImage("GetAvailableImageOrNil", image.Get());
    ULONG bitmap = 0;
    ASSERT_EQ(frame->SaveToBitmap(&bitmap), S_OK);
    ASSERT_NE(bitmap, 0u);
    ExpectMasked("SaveToBitmap", cWidth, cHeight, [&](int32_t x, int32_t y) {
        const uint8_t* p = BitmapScanLine(bitmap, y) + x * 4;
        return static_cast<uint8_t>(std::max({p[0], p[1], p[2]}));
    });
    DeleteObject(bitmap);

    // The masks went into copies: the frame's shared cache holds the picture as decoded.
    IKWImagePtr cached = frame.As<IVideoFrameEx>()->GetVideoFrame()->GetAvailableImage(TKWPixelFormat::pfGray, true);
    ASSERT_TRUE(cached);
    int lit = 0;
    for (int32_t y = 0; y < cHeight / 4; ++y)
        for (int32_t x = 0; x < cWidth / 2; ++x) lit += cached->GetPtrOfPixelRow(y)[x] > 40;
    EXPECT_GT(lit, 0);

    // The mask is the frame's one metadata entry.
    ComPtr<IMetaDatas> metas = Get<IMetaDatas>([&](auto** v) { return frame->get_MetaDatas(v); });
    LONG count = 0;
    EXPECT_EQ(metas->get_MetaDataCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    ComPtr<IMetaData> meta = Get<IMetaData>([&](auto** v) { return metas->get_MetaDatas(0, v); });
    BSTR cls = nullptr;
    MetaDataTypeEnum type = MetaDataTypeEnum::mdtFaceTracker;
    EXPECT_EQ(meta->get_DetectorClass(&cls), S_OK);
    EXPECT_EQ(Text(cls), "AlarmDetectorPrivacyMask");
    EXPECT_EQ(meta->get_MetaDataType(&type), S_OK);
    EXPECT_EQ(type, MetaDataTypeEnum::mdtUnknown);
    GUID id{};
    EXPECT_EQ(meta->get_DetectorID(&id), S_OK);
    EXPECT_EQ(TGUID(id), KWPrivacyMaskMotionInfoID);
    for (LONG bad : {-1, 1}) {
        ComPtr<IMetaData> none;
        EXPECT_NE(metas->get_MetaDatas(bad, none.ReleaseAndGetAddressOf()), S_OK) << bad;
        EXPECT_FALSE(none);
    }
}

// Cameras that send B-frames: H.264 of the high profile with 3 and with 8 in a row, HEVC with 4.
TKWTestSiteDescription BFrameSiteDescription() {
    TKWTestSiteDescription d = kw::testing::TestDeviceSiteDescription();
    const std::vector<TKWTestVideoSource> videos{{cWidth, cHeight, 25, 25, 2, "H264", "Bars", 3, "High"},
                                                 {cWidth, cHeight, 25, 25, 2, "H264", "Bars", 8, "High"},
                                                 {cWidth, cHeight, 25, 25, 2, "HEVC", "Bars", 4}};
    size_t n = 0;
    for (auto& device : d.Devices)
        for (auto& camera : device.Cameras) camera.Video = videos[n++ % videos.size()];
    return d;
}

// Each live picture as the application reads it: the frame's time, and what the site burnt in.
class TPictureLog final : public TAutoObject, public IVideoSourceMonitoringCallback {
    KW_COM_INTERFACES(TAutoObject, IVideoSourceMonitoringCallback)
public:
    struct TPicture {
        int64_t TimeMs;          // the frame's time, in milliseconds of its date
        int32_t Number, Offset;  // the burnt-in frame number and milliseconds into the loop
    };
    HRESULT OnVideoReceived(IVideoFrame* AFrame) override {
        LONG type = -1;
        AFrame->get_FrameType(&type);
        if (type != 0) return S_OK;
        DATE time = 0;
        AFrame->get_FrameTime(&time);
        ComPtr<IImage> image;
        std::lock_guard lock(Lock);
        if (AFrame->GetImage(static_cast<LONG>(PixelFormat::pfGray), image.ReleaseAndGetAddressOf()) != S_OK ||
            !image) {
            Errors.push_back(TakeErrorDescription());
            return S_OK;
        }
        BYTE* pixels = nullptr;
        LONG scanLine = 0;
        image->get_Ptr(&pixels);
        image->get_ScanLineSize(&scanLine);
        const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(cWidth, cHeight);
        const auto read = [&](int32_t ARow, int32_t ABits) {
            int32_t value = 0;
            for (int32_t i = 0; i < ABits; ++i)
                value = value << 1 | (pixels[burn.Y(ARow) * scanLine + burn.X(i)] > 128 ? 1 : 0);
            return value;
        };
        Pictures.push_back(
            {std::llround(time * 86400000.0), read(0, TKWTestBurnIn::FrameBits), read(1, TKWTestBurnIn::TimeBits)});
        return S_OK;
    }
    size_t Count() {
        std::lock_guard lock(Lock);
        return Pictures.size() + Errors.size();
    }

    std::mutex Lock;
    std::vector<TPicture> Pictures;
    std::vector<std::string> Errors;
};

class SDKVideoSourceBFrames : public SDKVideoSource {
protected:
    SDKVideoSourceBFrames() : SDKVideoSource(BFrameSiteDescription()) {}
};

// Every live picture carries the time its frame was taken: the time into the loop the site burnt
// into the picture is the same distance from the frame's time for every picture (the loop's
// start), the pictures follow in display order, and their times strictly increase.
TEST_F(SDKVideoSourceBFrames, EachLivePictureCarriesTheTimeItsFrameWasTaken) {
    Connection = Site.Connect();
    ASSERT_TRUE(Connection);
    auto manager = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
    auto sources = Get<IVideoSources>([&](auto** v) { return manager->get_VideoSources(v); });
    std::vector<kw::testing::TKWTestCamera> cameras;
    for (const auto& device : Site.Description.Devices)
        for (const auto& camera : device.Cameras) cameras.push_back(camera);
    ASSERT_EQ(cameras.size(), 3u);
    std::vector<ComPtr<IVideoSource>> videoSources;
    std::vector<ComPtr<TPictureLog>> logs;
    std::vector<LONG> keys;
    for (const auto& camera : cameras) {
        ASSERT_TRUE(Media.Loop(camera.ID));
        const GUID id = camera.ID;
        videoSources.push_back(Get<IVideoSource>([&](auto** v) { return sources->get_VideoSourceByID(&id, v); }));
        ASSERT_TRUE(videoSources.back());
        logs.push_back(ComNew<TPictureLog>());
        keys.push_back(0);
        ASSERT_EQ(videoSources.back()->StartVideoMonitoring(logs.back().Get(), &keys.back()), S_OK);
    }
    ASSERT_TRUE(Eventually(
        [&] {
            for (auto& log : logs)
                if (log->Count() < 75) return false;
            return true;
        },
        60));
    for (size_t i = 0; i < cameras.size(); ++i) EXPECT_EQ(videoSources[i]->StopVideoMonitoring(keys[i]), S_OK);
    for (size_t i = 0; i < cameras.size(); ++i) {
        const TKWTestVideoSource& video = cameras[i].Video;
        SCOPED_TRACE(video.Codec + " with " + std::to_string(video.BFrames) + " B-frames");
        std::lock_guard lock(logs[i]->Lock);
        const auto& pictures = logs[i]->Pictures;
        EXPECT_TRUE(logs[i]->Errors.empty()) << (logs[i]->Errors.empty() ? "" : logs[i]->Errors[0]);
        ASSERT_GE(pictures.size(), 75u);
        const int64_t duration = int64_t{video.LoopSeconds} * 1000, count = video.FrameRate * video.LoopSeconds;
        const auto loopStart = [&](const TPictureLog::TPicture& p) {
            return ((p.TimeMs - p.Offset) % duration + duration) % duration;
        };
        for (size_t k = 0; k < pictures.size(); ++k) {
            EXPECT_EQ(pictures[k].Offset, pictures[k].Number * 1000 / video.FrameRate) << k;
            ASSERT_EQ(loopStart(pictures[k]), loopStart(pictures[0])) << k;
            if (k == 0) continue;
            ASSERT_EQ(pictures[k].Number, (pictures[k - 1].Number + 1) % count) << k;
            ASSERT_GT(pictures[k].TimeMs, pictures[k - 1].TimeMs) << k;
        }
    }
}

// The first camera has the PTZ feature and the simulated site moves it; the second has none. The
// source filter is a new one per call, over the source it came from.
TEST(SDKVideoSourceMembers, PTZControlOfAFeatureCameraAndASourceFilterPerCall) {
    TSDKTestSite site;
    kw::testing::TKWTestSitePTZ ptz(site.Site);
    const TGUID ptzCamera = site.Description.Devices[0].Cameras[0].ID;
    const TGUID plainCamera = site.Description.Devices[0].Cameras[1].ID;
    site.Site.RegisterProcedure("CameraManager", "GetCameraList", [&](const IKWRequestPtr&, const IKWDataPtr&) {
        IKWDataPtr list = kw::testing::TestSiteCameraList(site.Site.Description(), {site.Site.ServerID(0)});
        IKWDataPtr cameras = list->ReadKWData("Cameras");
        for (int32_t i = 0; i < cameras->GetCount(); ++i) {
            IKWDataPtr entry = cameras->ReadKWData(i);
            if (entry->ReadGUID("CameraID", TGUID{}) == ptzCamera)
                entry->ReadKWData("Config")->ReadKWData("SubFeatures")->AddText(std::string_view("PTZ"));
        }
        return list;
    });
    ComPtr<ISiteConnection2> connection = site.Connect();
    ASSERT_TRUE(connection);
    auto manager = Get<IVideoSourceManager>([&](auto** v) { return connection->get_VideoSourceManager(v); });
    auto sources = Get<IVideoSources>([&](auto** v) { return manager->get_VideoSources(v); });
    auto sourceOf = [&](const GUID& AID) { return Get<IVideoSource>([&](auto** v) { return sources->get_VideoSourceByID(&AID, v); }); };
    ComPtr<IVideoSource> ptzSource = sourceOf(ptzCamera), plainSource = sourceOf(plainCamera);
    ASSERT_TRUE(ptzSource && plainSource);

    ComPtr<ICameraPTZControl> control = Get<ICameraPTZControl>([&](auto** v) { return ptzSource->get_PTZControl(v); });
    ASSERT_TRUE(control);
    EXPECT_EQ(Get<ICameraPTZControl>([&](auto** v) { return ptzSource->get_PTZControl(v); }).Get(), control.Get());
    EXPECT_FALSE(Get<ICameraPTZControl>([&](auto** v) { return plainSource->get_PTZControl(v); }));
    const TBStr gate("Gate");
    LONG result = -1;
    ASSERT_EQ(control->SetPreset(gate.Get(), &result), S_OK) << TakeErrorDescription();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ptz.Presets(ptzCamera), (std::vector<std::pair<std::string, std::string>>{{"Gate", "1"}}));

    ComPtr<IUnknown> first = Get<IUnknown>([&](auto** v) { return plainSource->CreateSourceFilter(v); });
    ComPtr<IUnknown> second = Get<IUnknown>([&](auto** v) { return plainSource->CreateSourceFilter(v); });
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.Get(), second.Get());
    ComPtr<IVideoSourceFilter> filter = first.As<IVideoSourceFilter>();
    ASSERT_TRUE(filter);
    const TFilterProperties properties = PropertiesOf(*filter.Get());
    EXPECT_EQ(properties.ID, plainCamera);
    EXPECT_EQ(properties.Name, site.Description.Devices[0].Cameras[1].Name);
    EXPECT_EQ(dynamic_cast<TVideoSourceFilter*>(filter.Get())->VideoSource().Get(), plainSource.Get());
    connection->Disconnect();
}

// Each role lacks one right. What the host does with it is refused, and the host gets the site's
// own text through that member's channel: the live stream as loss-of-signal frames with the text
// as the error description (again at every retry), the event stream as an event in state
// esInitFailed without detector, playback, export and PTZ as the failed call's description.
// A role that lacks none gets pictures and no refusal.
class TRefusalLog final : public TAutoObject, public IVideoSourceMonitoringCallback, public IAlarmManagerEventCallback {
    KW_COM_INTERFACES(TAutoObject, IVideoSourceMonitoringCallback, IAlarmManagerEventCallback)
public:
    HRESULT OnVideoReceived(IVideoFrame* AFrame) override {
        const std::string why = TakeErrorDescription();
        LONG type = -1;
        AFrame->get_FrameType(&type);
        std::lock_guard lock(Lock);
        if (type == static_cast<LONG>(VideoFrameType::vftImage))
            ++Pictures;
        else if (why != "<none>")
            Refusals.push_back(why);
        return S_OK;
    }
    HRESULT OnEventReceived(IEvent* AEvent, LONG) override {
        const std::string why = TakeErrorDescription();
        LONG state = -1;
        BSTR message = nullptr;
        ComPtr<IDetector> detector;
        AEvent->get_EventState(&state);
        AEvent->get_EventMessage(&message);
        AEvent->get_Detector(detector.ReleaseAndGetAddressOf());
        const std::string text = Text(message);
        std::lock_guard lock(Lock);
        if (state == static_cast<LONG>(EventState::esInitFailed) && !detector && why == text) Refusals.push_back(text);
        return S_OK;
    }
    std::vector<std::string> Seen() {
        std::lock_guard lock(Lock);
        return Refusals;
    }
    std::mutex Lock;
    std::vector<std::string> Refusals;
    int Pictures = 0;
};

TEST(SDKRefusals, EachMissingRightReachesTheHostWithTheSitesText) {
    TSDKRecordingSite site;
    TKWTestSiteLive live{site.Site, site.Media};
    kw::testing::TKWTestSitePTZ ptz(site.Site);
    const TGUID cameraID = site.Description.Devices[0].Cameras[0].ID;
    site.Site.RegisterProcedure("CameraManager", "GetCameraList", [&](const IKWRequestPtr&, const IKWDataPtr&) {
        IKWDataPtr list = kw::testing::TestSiteCameraList(site.Site.Description(), {site.Site.ServerID(0)});
        IKWDataPtr cameras = list->ReadKWData("Cameras");
        for (int32_t i = 0; i < cameras->GetCount(); ++i)
            if (IKWDataPtr entry = cameras->ReadKWData(i); entry->ReadGUID("CameraID", TGUID{}) == cameraID)
                entry->ReadKWData("Config")->ReadKWData("SubFeatures")->AddText(std::string_view("PTZ"));
        return list;
    });
    ASSERT_TRUE(site.Media.Loop(cameraID));
    const std::string cLive = "AllAccess/CameraMgr/View/Monitoring", cEvents = "AllAccess/Alarm/Detectors/View",
                      cPlayback = "AllAccess/CameraMgr/View/Playback", cExport = "AllAccess/CameraMgr/Export/Playback",
                      cPTZ = "AllAccess/CameraMgr/PTZ/Use/Manual";
    const std::vector<std::string> all = {"AllAccess/CameraMgr/Access", cLive, cEvents, cPlayback, cExport, cPTZ};
    const fs::path folder = fs::temp_directory_path() / ("kw-refusals-" + TGUID::NewGuid().ToString());
    const TBStr target((folder / "clip.avi").string());
    const DATE from = site.RecordStart + 10 * cSecond, to = site.RecordStart + 12 * cSecond;

    struct TConnection {
        ComPtr<ISiteConnection2> Site;
        ComPtr<IVideoSource> Camera;
        ComPtr<TRefusalLog> Log = ComNew<TRefusalLog>();
    };
    // What the host gets from each member when refused: the site's text; empty when allowed.
    const auto liveRefusals = [&](TConnection& c, size_t ACount) {
        LONG key = 0;
        EXPECT_EQ(c.Camera->StartVideoMonitoring(c.Log.Get(), &key), S_OK);
        // Refused, the stream is asked for again after 4 s and refused again.
        Eventually(
            [&] {
                std::lock_guard lock(c.Log->Lock);
                return c.Log->Refusals.size() >= ACount || c.Log->Pictures > 0;
            },
            15);
        c.Camera->StopVideoMonitoring(key);
        return c.Log->Seen();
    };
    const auto eventRefusals = [&](TConnection& c) {
        ComPtr<IAlarmManager> alarms = Get<IAlarmManager>([&](auto** v) { return c.Site->get_AlarmManager(v); });
        EXPECT_EQ(alarms->SetEventCallback(c.Log.Get(), 0), S_OK);
        Eventually([&] { return !c.Log->Seen().empty(); }, 10);
        EXPECT_EQ(alarms->SetEventCallback(nullptr, 0), S_OK);
        return c.Log->Seen();
    };
    const auto describedFailure = [](HRESULT AResult) {
        EXPECT_EQ(AResult, cAccessDenied);
        return AResult == S_OK ? std::string() : TakeErrorDescription();
    };
    const auto playback = [&](TConnection& c) {
        ComPtr<IVideoSourcePlayback> played;
        EXPECT_EQ(c.Camera->CreateVideoPlayback(nullptr, 0, played.ReleaseAndGetAddressOf()), S_OK);
        return describedFailure(played->Start(from));
    };
    const auto exported = [&](TConnection& c) {
        ComPtr<IExportManager2> manager = Get<IExportManager2>([&](auto** v) { return c.Site->get_ExportManager(v); });
        EXPECT_EQ(manager->AddVideoSource(c.Camera.Get()), S_OK);
        ExportManagerResultEnum result = ExportManagerResultEnum::emrSuccess;
        EXPECT_EQ(manager->ExportToAviFile(from, to, target.Get(), &result), S_OK);
        EXPECT_EQ(result, ExportManagerResultEnum::emrNoPermission);
        return TakeErrorDescription();
    };
    const auto zoom = [&](TConnection& c) {
        ComPtr<ICameraPTZControl> control =
            Get<ICameraPTZControl>([&](auto** v) { return c.Camera->get_PTZControl(v); });
        return control ? describedFailure(control->Zoom(50)) : std::string("no PTZ control");
    };

    struct TCase {
        std::string Lacking;
        std::function<std::vector<std::string>(TConnection&)> Refusals;
        size_t Count;      // refusals the host is told at least
        std::string Text;  // what it is told; empty: the site's text naming the right
    };
    const TCase cases[] = {
        {cLive, [&](TConnection& c) { return liveRefusals(c, 2); }, 2, ""},
        {cEvents, eventRefusals, 1, ""},
        // The client's own check refuses playback before asking, naming the right by its names.
        {cPlayback, [&](TConnection& c) { return std::vector{playback(c)}; }, 1,
         "No right for this action. Right needed: CameraMgr / View / Playback"},
        {cExport, [&](TConnection& c) { return std::vector{exported(c)}; }, 1, ""},
        {cPTZ, [&](TConnection& c) { return std::vector{zoom(c)}; }, 1, ""},
    };
    const auto connect = [&](const std::vector<std::string>& ARights) {
        site.Site.SetOwnRoleRights(ARights);
        TConnection c;
        c.Site = site.Connect();
        EXPECT_TRUE(c.Site);
        if (!c.Site) return c;
        auto manager = Get<IVideoSourceManager>([&](auto** v) { return c.Site->get_VideoSourceManager(v); });
        auto sources = Get<IVideoSources>([&](auto** v) { return manager->get_VideoSources(v); });
        c.Camera = Get<IVideoSource>([&](auto** v) { return sources->get_VideoSourceByID(&cameraID, v); });
        EXPECT_TRUE(c.Camera);
        return c;
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Lacking);
        std::vector<std::string> rights = all;
        std::erase(rights, k.Lacking);
        TConnection c = connect(rights);
        if (!c.Camera) continue;
        const std::vector<std::string> told = k.Refusals(c);
        EXPECT_GE(told.size(), k.Count);
        const std::string expected = k.Text.empty() ? "No right for this action. Right needed: " + k.Lacking : k.Text;
        for (const std::string& text : told) EXPECT_EQ(text, expected);
        c.Site->Disconnect();
    }

    // Nothing lacking: pictures, a working zoom and playback, and no refusal on the way.
    TConnection c = connect(all);
    ASSERT_TRUE(c.Camera);
    EXPECT_TRUE(liveRefusals(c, 1).empty());
    EXPECT_GT(c.Log->Pictures, 0);
    ComPtr<ICameraPTZControl> control = Get<ICameraPTZControl>([&](auto** v) { return c.Camera->get_PTZControl(v); });
    ASSERT_TRUE(control);
    EXPECT_EQ(control->Zoom(50), S_OK) << TakeErrorDescription();
    ComPtr<IVideoSourcePlayback> played;
    ASSERT_EQ(c.Camera->CreateVideoPlayback(nullptr, 0, played.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(played->Start(from), S_OK) << TakeErrorDescription();
    played = nullptr;
    c.Site->Disconnect();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace kw::sdk

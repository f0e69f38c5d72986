// Recording and replay over the live H.264 frames of the simulated site (small cameras, a key
// frame every ten frames), reached through the object model over real TCP on 127.0.0.1.
#include "sdk/visual/monitor/KWVideoMonitorRecording.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/WinClock.h"
#include "platform/WinDebug.h"
#include "sdk/nonvisual/BralvinoVideoSDKEx.h"
#include "sdk/visual/monitor/BralvinoVideoMonitor.h"
#include "sdk/visual/monitor/KWVideoMonitor.h"
#include "sdk/visual/monitor/KWVideoMonitorTestSupport.h"
#include "sdk/visual/render/KWDirectX.h"
#include "tools/test-site/KWTestSiteLive.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::visual {
namespace {

using namespace BralvinoVideoSDK;
using kw::sdk::testing::Get;
using kw::sdk::testing::TSDKTestSite;
using kw::testing::Eventually;

constexpr uint64_t cFiveFrames = 5 * 204800;

class VideoMonitorRecording : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto site = std::make_unique<TSDKTestSite>(kw::sdk::testing::RecordingSiteDescription("H264"));
        kw::testing::TKWTestMediaStore media{site->Description};
        kw::testing::TKWTestSiteLive live{site->Site, media};
        auto connection = site->Connect();
        auto manager = Get<IVideoSourceManager>([&](auto** v) { return connection->get_VideoSourceManager(v); });
        auto sources = Get<IVideoSources>([&](auto** v) { return manager->get_VideoSources(v); });
        const GUID id = site->Description.Devices[0].Cameras[0].ID;
        ASSERT_TRUE(media.Loop(id));
        auto source = Get<IVideoSource>([&](auto** v) { return sources->get_VideoSourceByID(&id, v); });
        ComPtr<testing::TFrameStore> frames = ComNew<testing::TFrameStore>();
        LONG key = 0;
        ASSERT_EQ(source->StartVideoMonitoring(frames.Get(), &key), S_OK);
        ASSERT_TRUE(Eventually([&] { return frames->Frames().size() >= 40; }));
        source->StopVideoMonitoring(key);
        connection->Disconnect();
        // the kit's frames behind them
        Frames = new std::vector<IKWVideoFramePtr>;
        for (auto& f : frames->Frames()) Frames->push_back(f.As<IVideoFrameEx>()->GetVideoFrame());
    }
    static void TearDownTestSuite() {
        delete Frames;
        Frames = nullptr;
    }
    static std::vector<size_t> KeyIndexes() {
        std::vector<size_t> keys;
        for (size_t i = 0; i < Frames->size(); ++i)
            if ((*Frames)[i]->GetIsKeyFrame()) keys.push_back(i);
        return keys;
    }
    static inline std::vector<IKWVideoFramePtr>* Frames = nullptr;
};

TEST(VideoMonitorRecordingLimit, OneFramePer204800BytesAtMost1500AndTheDebugLine) {
    EXPECT_EQ(MaxRecordFrameCountFor(uint64_t(1) << 30), 1500);
    EXPECT_EQ(MaxRecordFrameCountFor(uint64_t(100) << 20), 512);
    EXPECT_EQ(MaxRecordFrameCountFor(204799), 0);
    EXPECT_EQ(MaxRecordFrameCountFor(204800 * 7), 7);
    std::vector<std::string> lines;
    TDebugOutputSink saved = SetDebugOutputSink([&](const std::string& l) { lines.push_back(l); });
    TKWVideoMonitorRecording r(uint64_t(100) << 20);
    SetDebugOutputSink(saved);
    EXPECT_EQ(lines, std::vector<std::string>{"[VideoMonitor] Image Store Count = 512"});
    // the machine's own figure, as the kernel states it
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    uint64_t kb = 0, available = 0;
    while (meminfo >> name >> kb) {
        if (name == "MemAvailable:") available = kb * 1024;
        meminfo.ignore(64, '\n');
    }
    const uint64_t ours = AvailablePhysicalMemory();
    EXPECT_GT(ours, 0u);
    EXPECT_NEAR(double(ours), double(available), double(available) * 0.2);
}

TEST_F(VideoMonitorRecording, RecordingStartsAtAKeyFrameAndTrimmingDropsExactlyTheOldestGroup) {
    const std::vector<size_t> keys = KeyIndexes();
    ASSERT_GE(keys.size(), 3u);
    TKWVideoMonitorRecording r(cFiveFrames);
    EXPECT_EQ(r.TrackBarMaximum(), KWRecordingNoMaximum);
    r.OnRecordingTrackBarChange(3);
    EXPECT_FALSE(r.IsPlaybackInProgress());  // nothing recorded yet, whatever the position
    r.OnRecordingTrackBarChange(KWRecordingNoMaximum);
    ASSERT_TRUE(r.RecordON());

    // frames before the first key frame are not taken
    for (size_t i = 0; i < keys[0]; ++i) r.UpDatePlaybackList((*Frames)[i], nullptr);
    EXPECT_EQ(r.Count(), 0u);
    // from the first key frame up to the third: the limit of five is passed within the first
    // group, so the list is trimmed once the second group has begun, exactly to it
    for (size_t i = keys[0]; i < keys[2]; ++i) r.UpDatePlaybackList((*Frames)[i], nullptr);
    ASSERT_GT(r.Count(), 0u);
    EXPECT_EQ(r.FrameAt(0), (*Frames)[keys[1]]);
    EXPECT_EQ(r.Count(), keys[2] - keys[1]);
    r.AddItemToPlaybackList();
    EXPECT_TRUE(r.ControlsEnabled());
    EXPECT_EQ(r.TrackBarMaximum(), int32_t(r.Count()));
    EXPECT_EQ(r.TrackBarPosition(), r.TrackBarMaximum());
    EXPECT_FALSE(r.IsPlaybackInProgress());

    // moving the bar left replays the frame at its position and stops recording
    r.OnRecordingTrackBarChange(2);
    EXPECT_TRUE(r.IsPlaybackInProgress());
    EXPECT_FALSE(r.RecordON());
    EXPECT_EQ(r.FrameAtTrackBar(), r.FrameAt(2));
    const size_t before = r.Count();
    r.UpDatePlaybackList((*Frames)[keys[2]], nullptr);
    EXPECT_EQ(r.Count(), before);
    // back at the right end the state from before returns
    r.OnRecordingTrackBarChange(r.TrackBarMaximum());
    EXPECT_TRUE(r.RecordON());
    EXPECT_TRUE(r.RecordButtonDown());
    // with the button up before, the right end keeps recording off
    r.OnRecordingButtonClick(false);
    r.OnRecordingTrackBarChange(0);
    r.OnRecordingTrackBarChange(r.TrackBarMaximum());
    EXPECT_FALSE(r.RecordON());
    // pressing it again waits for the next key frame
    r.OnRecordingButtonClick(true);
    EXPECT_TRUE(r.WaitForFirstKey());
}

TEST_F(VideoMonitorRecording, AStreamWithoutAnotherKeyFrameStaysBounded) {
    const std::vector<size_t> keys = KeyIndexes();
    ASSERT_GE(keys.size(), 1u);
    TKWVideoMonitorRecording r(cFiveFrames);
    r.UpDatePlaybackList((*Frames)[keys[0]], nullptr);
    std::vector<IKWVideoFramePtr> deltas;
    for (const auto& f : *Frames)
        if (!f->GetIsKeyFrame()) deltas.push_back(f);
    ASSERT_FALSE(deltas.empty());
    for (int i = 0; i < 200; ++i) r.UpDatePlaybackList(deltas[size_t(i) % deltas.size()], nullptr);
    EXPECT_LE(r.Count(), size_t(r.HardLimit()));
    EXPECT_GE(r.Count(), size_t(r.MaxRecordFrameCount()));
}

// The kit-side path of a monitor on the Direct3D engine: the first second after a new stream is
// dropped, then frames are shown; with recording on, moving the track bar left refuses live frames
// and shows the recorded one.
TEST_F(VideoMonitorRecording, TheKitSidePathWaitsASecondThenShowsAndReplays) {
    InitializeVideoMonitorServices();
    testing::UseDirect3DMonitoring();
    KWDirectXManager()->CreateDirectX(0, 0, false);
    TManualClock clock(100000);
    TScopedClock scoped(clock);
    const std::vector<size_t> keys = KeyIndexes();
    ASSERT_GE(keys.size(), 2u);
    {
        TKWVideoMonitor m;
        m.CreateWnd(0, 0, 160, 120);
        m.SetVideoStream(nullptr);
        clock.Advance(999);
        m.OnCameraImageReceive(nullptr, (*Frames)[keys[0]]);
        EXPECT_EQ(m.QueuedCount(), 0u);
        clock.Advance(1);
        m.SetEnablePlayback(true);
        for (size_t i = keys[0]; i < keys[1] + 3; ++i) {
            m.OnCameraImageReceive(nullptr, (*Frames)[i]);
            m.WMProcessVideoFrame();
        }
        EXPECT_TRUE(m.HasImage());
        EXPECT_EQ(m.FramesShown(), keys[1] + 3 - keys[0]);
        TKWVideoMonitorRecording& r = *m.Recording();
        EXPECT_EQ(r.Count(), keys[1] + 3 - keys[0]);
        ASSERT_EQ(r.TrackBarMaximum(), int32_t(r.Count()));
        // replay: live frames are refused, the frame at the bar is shown again
        r.OnRecordingTrackBarChange(1);
        m.OnCameraImageReceive(nullptr, (*Frames)[keys[1] + 3]);
        EXPECT_EQ(m.QueuedCount(), 0u);
        const uint64_t shown = m.FramesShown();
        m.WMProcessVideoFrame();
        EXPECT_EQ(m.FramesShown(), shown + 1);
        m.DestroyWnd();
    }
    KWDirectXManager()->DeleteDirectX(0);
}

}  // namespace
}  // namespace kw::visual

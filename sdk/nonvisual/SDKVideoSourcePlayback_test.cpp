// A camera's recordings played from its video source against the simulated recording site: on
// a playback object of its own (own position and speed) and on the process's shared playback.
#include "sdk/nonvisual/SDKVideoSourcePlayback.h"

#include <gtest/gtest.h>

#include "platform/DateUtils.h"
#include "sdk/nonvisual/SDKPlaybackThread.h"
#include "tools/test-site/KWTestSitePlayback.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::Eventually;
using kw::testing::TakeErrorDescription;

// Records each played frame as one entry in three parallel lists: index i in Times, Sources and
// UserData belongs to the same frame.
class TSourcePlayedLog final : public TComObject, public IVideoSourcePlaybackCallback {
    KW_COM_INTERFACES(TComObject, IVideoSourcePlaybackCallback)
public:
    HRESULT OnPlaybackVideoReceived(IPlaybackVideoFrame* AFrame, LONG AUserData) override {
        // The frame is queried before the lock is taken, so the lock covers nothing but the three
        // appends and the lists stay equally long for any reader.
        DATE time = 0;
        AFrame->get_Time(&time);
        ComPtr<IVideoSource> source;
        AFrame->get_VideoSource(source.ReleaseAndGetAddressOf());
        std::lock_guard lock(Lock);
        Times.push_back(time);
        Sources.push_back(source);
        UserData.push_back(AUserData);
        return S_OK;
    }
    size_t Count() {
        std::lock_guard lock(Lock);
        return Times.size();
    }
    // Gives 0 until the first frame arrives, so a wait for a later recording time simply stays
    // unmet.
    DATE Last() {
        std::lock_guard lock(Lock);
        return Times.empty() ? 0 : Times.back();
    }
    // Public because the tests walk the lists themselves and must hold the lock while they do.
    std::mutex Lock;
    std::vector<DATE> Times;
    std::vector<ComPtr<IVideoSource>> Sources;
    std::vector<LONG> UserData;
};

class SDKVideoSourcePlayback : public ::testing::Test {
protected:
    void SetUp() override {
        Connection = Site.Connect();
        ASSERT_TRUE(Connection);
        auto videoManager = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
        Sources = Get<IVideoSources>([&](auto** v) { return videoManager->get_VideoSources(v); });
        ASSERT_TRUE(Sources);
    }
    void TearDown() override {
        // The last test has disconnected already, so Disconnect can be called twice on the same
        // connection.
        if (Connection) Connection->Disconnect();
    }
    // Takes zero-based positions in the site's description and looks the source up by its ID. The
    // tests compare the result by pointer with the source each frame reports.
    ComPtr<IVideoSource> Camera(size_t ADevice, size_t ACamera) {
        const GUID id = Site.Description.Devices[ADevice].Cameras[ACamera].ID;
        return Get<IVideoSource>([&](auto** v) { return Sources->get_VideoSourceByID(&id, v); });
    }
    // The shared playback's state is read on the playback thread, as the SDK itself does.
    bool SharedPlaying() {
        return OnPlaybackThread([] { return SDKPlaybackManager()->GetPlayingState() != pmStopped; });
    }

    // Must stay first: RecordStart is copied from it and Recorder refers into it.
    TSDKRecordingSite Site;
    const DATE RecordStart = Site.RecordStart;
    kw::testing::TKWTestSitePlayback& Recorder = Site.Recorder;
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IVideoSources> Sources;
};

// Covers the life of a separate playback: speed rounding, start, position, stop and release, with
// the shared playback left idle throughout.
TEST_F(SDKVideoSourcePlayback, OwnPlaybackWithItsOwnSpeed) {
    ComPtr<IVideoSource> camera = Camera(0, 0);
    ComPtr<TSourcePlayedLog> log = ComNew<TSourcePlayedLog>();
    ComPtr<IVideoSourcePlayback> playback;
    ASSERT_EQ(camera->CreateVideoPlayback(log.Get(), 12, playback.ReleaseAndGetAddressOf()), S_OK) << TakeErrorDescription();
    ASSERT_TRUE(playback);

    // Below and above the limits, two ties and a plain value. 2.25 gives 22.5 and goes to the even
    // 22, while 2.35 gives 23.5 and goes to the even 24. The last pair leaves the speed at 4, so
    // the four recorded seconds awaited below take about one second to play.
    const std::pair<float, float> speeds[] = {{0.04f, 0.1f}, {45.0f, 30.0f}, {2.25f, 2.2f}, {2.35f, 2.4f}, {-1.0f, 0.1f}, {4.0f, 4.0f}};
    for (auto [set, expected] : speeds) {
        ASSERT_EQ(playback->put_Speed(set), S_OK);
        FLOAT speed = 0;
        ASSERT_EQ(playback->get_Speed(&speed), S_OK);
        EXPECT_FLOAT_EQ(speed, expected) << set;
    }
    // Starts out as the opposite of what is expected, so the check passes only if the call writes
    // the value.
    VARIANT_BOOL playing = VARIANT_TRUE;
    ASSERT_EQ(playback->get_Playing(&playing), S_OK);
    EXPECT_EQ(playing, VARIANT_FALSE);

    const DATE from = RecordStart + 30 * cSecond;
    ASSERT_EQ(playback->Start(from), S_OK) << TakeErrorDescription();
    // Waits for a frame at least 34 seconds into the recording, which shows that playback moves on
    // and does not merely deliver its first picture.
    ASSERT_TRUE(Eventually([&] { return log->Last() >= from + 4 * cSecond; }, 30));
    ASSERT_EQ(playback->get_Playing(&playing), S_OK);
    EXPECT_EQ(playing, VARIANT_TRUE);
    // The shared playback is not this one.
    EXPECT_FALSE(SharedPlaying());
    DATE time = 0;
    ASSERT_EQ(playback->get_Time(&time), S_OK);
    EXPECT_GE(time, from + 4 * cSecond);
    ASSERT_EQ(playback->Stop(), S_OK);
    ASSERT_EQ(playback->get_Playing(&playing), S_OK);
    EXPECT_EQ(playing, VARIANT_FALSE);
    {
        std::lock_guard lock(log->Lock);
        for (size_t i = 0; i < log->Times.size(); ++i) {
            EXPECT_EQ(log->Sources[i].Get(), camera.Get());
            EXPECT_EQ(log->UserData[i], 12);
            // Equal times are allowed, a step back is not. The first entry has no predecessor to
            // compare with.
            if (i) {
                EXPECT_GE(log->Times[i], log->Times[i - 1]);
            }
        }
    }
    // Released: it lets go of the camera on the servers.
    const size_t removes = Recorder.Requests("RemoveSubDevice").size();
    // Drops the last reference, and the destructor unsubscribes the camera. The request reaches
    // the recorder some time later, hence the wait.
    playback = nullptr;
    EXPECT_TRUE(Eventually([&] { return Recorder.Requests("RemoveSubDevice").size() > removes; }));
}

// A user without the playback right gets no recordings from the servers: the start says why
// instead of playing nothing.
TEST_F(SDKVideoSourcePlayback, StartRefusedForAUserWithoutThePlaybackRight) {
    // SetUp has already logged in with the usual rights. They are reduced between the two
    // connections so that the new login takes place under them, and the sources are fetched again
    // because the old ones belong to the closed connection.
    Connection->Disconnect();
    Site.Site.SetOwnRoleRights({"AllAccess/CameraMgr/Access", "AllAccess/CameraMgr/View/Monitoring"});
    Connection = Site.Connect();
    ASSERT_TRUE(Connection);
    auto videoManager = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
    Sources = Get<IVideoSources>([&](auto** v) { return videoManager->get_VideoSources(v); });
    ComPtr<TSourcePlayedLog> log = ComNew<TSourcePlayedLog>();
    ComPtr<IVideoSourcePlayback> playback;
    // Creating the playback succeeds without the right; it is Start that checks it.
    ASSERT_EQ(Camera(0, 0)->CreateVideoPlayback(log.Get(), 0, playback.ReleaseAndGetAddressOf()), S_OK) << TakeErrorDescription();
    EXPECT_EQ(playback->Start(RecordStart + 30 * cSecond), static_cast<HRESULT>(0x80070005u));  // E_ACCESSDENIED
    // Both parts of the message matter: the refusal itself and the name of the missing right.
    const std::string why = TakeErrorDescription();
    EXPECT_NE(why.find("No right for this action"), std::string::npos) << why;
    EXPECT_NE(why.find("Playback"), std::string::npos) << why;
    EXPECT_EQ(log->Count(), 0u);
}

// Follows the shared playback through a stop by an uninvolved source, a loop, a restart and a
// start after the connection has closed.
TEST_F(SDKVideoSourcePlayback, SharedPlaybackFromTheSourceAndStopsThatLeaveOthersAlone) {
    ComPtr<IVideoSource> camera = Camera(0, 0), other = Camera(1, 0);
    // No playback was started here: the stop leaves the shared playback alone.
    ComPtr<IPlaybackManager> manager = Get<IPlaybackManager>([&](auto** v) { return Connection->get_PlaybackManager(v); });
    ASSERT_EQ(manager->AddVideoSource(other.Get()), S_OK);
    ASSERT_EQ(manager->Play(RecordStart + 5 * cSecond), S_OK);
    ASSERT_TRUE(SharedPlaying());
    // This source has no callback registered, so its stop returns before it reaches the shared
    // manager.
    ASSERT_EQ(camera->StopVideoPlayback(), S_OK);
    EXPECT_TRUE(SharedPlaying());
    ASSERT_EQ(manager->RemoveVideoSource(other.Get()), S_OK);

    ComPtr<TSourcePlayedLog> log = ComNew<TSourcePlayedLog>();
    const DATE from = RecordStart + 60 * cSecond;
    ASSERT_EQ(camera->StartVideoPlaybackLoop(from, from + 3 * cSecond, log.Get(), 5), S_OK) << TakeErrorDescription();
    // The loop brings the playback back to its start.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(log->Lock);
        // Looks for a jump back of more than one second. A return from second 63 to second 60 is a
        // drop of about three and counts; small disorder between neighbouring frames does not.
        for (size_t i = 1; i < log->Times.size(); ++i)
            if (log->Times[i] < log->Times[i - 1] - cSecond) return true;
        return false;
    }, 30));
    ASSERT_EQ(camera->StopVideoPlayback(), S_OK);
    EXPECT_FALSE(SharedPlaying());
    // The loop setting sits on the shared manager and would outlive this source's playback,
    // confining the next one to the old range, if the stop did not clear it.
    EXPECT_FALSE(OnPlaybackThread([] { return dynamic_cast<TKWClientPlaybackManagerBase*>(SDKPlaybackManager().Get())->LoopData().FEnable; }));
    {
        std::lock_guard lock(log->Lock);
        for (DATE t : log->Times) {
            // One second of slack on either side of the loop: frames may lie between seconds 59
            // and 64 of the recording.
            EXPECT_GE(t, from - cSecond);
            EXPECT_LE(t, from + 4 * cSecond);
        }
        for (auto& s : log->Sources) EXPECT_EQ(s.Get(), camera.Get());
    }
    // The camera is let go: a second start subscribes it again.
    const size_t adds = Recorder.Requests("AddSubDevice").size();
    ASSERT_EQ(camera->StartVideoPlayback(from, log.Get(), 5), S_OK);
    EXPECT_TRUE(Eventually([&] { return Recorder.Requests("AddSubDevice").size() > adds; }));
    ASSERT_EQ(camera->StopVideoPlayback(), S_OK);

    // A disconnected source does nothing.
    Connection->Disconnect();
    // The start still answers S_OK, so only the idle shared playback shows that nothing happened.
    ASSERT_EQ(camera->StartVideoPlayback(from, log.Get(), 5), S_OK);
    EXPECT_FALSE(SharedPlaying());
}

}  // namespace
}  // namespace kw::sdk

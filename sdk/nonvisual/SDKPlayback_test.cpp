// The small objects of recorded video: played frames over playback records, and the event-density
// strip with its colour ramps against colours worked out by hand from the HSL rule.
#include "sdk/nonvisual/SDKPlayback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/ComTestSupport.h"
#include "platform/DateUtils.h"
#include "sdk/nonvisual/SDKPlaybackThread.h"
#include "sdk/nonvisual/SDKVideoSources.h"
#include "tools/test-site/KWTestSitePlayback.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

// libx265 keeps a few blocks of every encoder it opens past x265_encoder_close, until the process
// ends: for this whole test program (the recorded and the live HEVC cameras).
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::Eventually;
using kw::testing::TakeErrorDescription;

struct TRGB {
    int R, G, B;
};
// Red sits in the low byte: 0x090933 unpacks to {51, 9, 9}, the first entry of the red ramp below.
TRGB RGBOf(LONG AColor) { return {int(AColor & 0xFF), int(AColor >> 8 & 0xFF), int(AColor >> 16 & 0xFF)}; }

// Entries 0 and 179 pin the ends of each ramp and red's entry 90 its course between them. Every
// channel grows along a ramp while the dominant one stays the largest, as in red from {51, 9, 9}
// to {241, 177, 177}.
TEST(SDKEventDensity, RampsFollowTheirHueAndSaturationWithRisingLightness) {
    const struct {
        __EventColorPatternEnum Pattern;
        int32_t Index;
        TRGB Expected;
    } cases[] = {
        {__EventColorPatternEnum::etcRed, 0, {51, 9, 9}},       {__EventColorPatternEnum::etcRed, 90, {205, 35, 35}},
        {__EventColorPatternEnum::etcRed, 179, {241, 177, 177}}, {__EventColorPatternEnum::etcGreen, 0, {17, 46, 14}},
        {__EventColorPatternEnum::etcGreen, 179, {190, 234, 184}}, {__EventColorPatternEnum::etcBlue, 0, {19, 24, 41}},
        {__EventColorPatternEnum::etcBlue, 179, {193, 200, 225}},
    };
    for (const auto& c : cases) {
        const TRGB got = RGBOf(EventDensityColor(c.Pattern, c.Index));
        SCOPED_TRACE(::testing::Message() << int(c.Pattern) << " " << c.Index);
        // One step of tolerance per channel leaves room for rounding in the HSL conversion, but
        // not for a wrong hue or lightness.
        EXPECT_NEAR(got.R, c.Expected.R, 1);
        EXPECT_NEAR(got.G, c.Expected.G, 1);
        EXPECT_NEAR(got.B, c.Expected.B, 1);
    }
}

TEST(SDKEventDensity, RowColourIsTheShareOfThreeEventsASecondAndBadIndexesFail) {
    // 24 s per row: a row holds at most 72 events; 1 event is entry 2.5, rounded to even.
    ComPtr<T__EventDensity> density = ComNew<T__EventDensity>(std::vector<uint8_t>{0, 1, 3, 36, 72, 250}, 24);
    // The expected entry is count / 72 * 180: 36 events give 90. A full row of 72 gives 180, one
    // past the last entry, so it is held at 179, and so is 250, which exceeds what a row can hold.
    // Row 0 has no events and is plain 0, not entry 0 of the ramp.
    const struct {
        LONG Index;
        LONG Expected;
    } rows[] = {
        {0, 0},
        {1, EventDensityColor(__EventColorPatternEnum::etcGreen, 2)},
        {2, EventDensityColor(__EventColorPatternEnum::etcGreen, 8)},  // 7.5 rounds to 8
        {3, EventDensityColor(__EventColorPatternEnum::etcGreen, 90)},
        {4, EventDensityColor(__EventColorPatternEnum::etcGreen, 179)},
        {5, EventDensityColor(__EventColorPatternEnum::etcGreen, 179)},
    };
    for (const auto& r : rows) {
        // -1 is none of the expected colours, so a call that returned S_OK without writing its
        // result would show up in the comparison.
        LONG color = -1;
        ASSERT_EQ(density->get_ItemColor(r.Index, __EventColorPatternEnum::etcGreen, &color), S_OK);
        EXPECT_EQ(color, r.Expected) << r.Index;
    }
    LONG value = -1;
    ASSERT_EQ(density->get_ItemCount(&value), S_OK);
    EXPECT_EQ(value, 6);
    ASSERT_EQ(density->get_Item(5, &value), S_OK);
    EXPECT_EQ(value, 250);

    // The nearest indexes outside a strip of six rows, one on each side.
    for (LONG index : {-1, 6}) {
        EXPECT_NE(density->get_Item(index, &value), S_OK) << index;
        EXPECT_NE(density->get_ItemColor(index, __EventColorPatternEnum::etcRed, &value), S_OK) << index;
    }
    // Row 1 holds an event, so its colour has to come from a ramp, and the value 3 names none.
    EXPECT_NE(density->get_ItemColor(1, static_cast<__EventColorPatternEnum>(3), &value), S_OK);
    EXPECT_EQ(TakeErrorDescription(), "Invalid colour pattern");

    // The factory's empty strip and a strip without a row length.
    ComPtr<T__EventDensity> empty = ComNew<T__EventDensity>();
    ASSERT_EQ(empty->get_ItemCount(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_NE(empty->get_Item(0, &value), S_OK);
    // With 0 seconds per row the most a row can hold is 0 as well, so there is no share to
    // compute. A row with an event is then expected to take the last entry.
    ComPtr<T__EventDensity> unscaled = ComNew<T__EventDensity>(std::vector<uint8_t>{1}, 0);
    ASSERT_EQ(unscaled->get_ItemColor(0, __EventColorPatternEnum::etcBlue, &value), S_OK);
    EXPECT_EQ(value, EventDensityColor(__EventColorPatternEnum::etcBlue, 179));
}

// Covers both shapes of a played frame: a record with a picture, which must lead back to the same
// picture and source, and a record of a time without data, whose frame object exists but hands out
// null for both.
TEST(SDKPlaybackVideoFrame, RecordWithAndWithoutPicture) {
    ComPtr<TVideoSource> source = ComNew<TVideoSource>();
    const TUTCTime played = LocalDateTimeToUTCTime(45356.5);  // 2024-03-05 12:00 local

    TKWPlaybackVideoFrame record;
    record.ReferenceTime = played;
    record.LossOfSignal = true;
    // A frame straight from the pool is enough here, because the test compares object identity and
    // never decodes the picture.
    record.VideoFrame = TKWVideoFramePool::GetDefaultPool()->GetVideoFrame();
    ComPtr<TPlaybackVideoFrame> frame = ComNew<TPlaybackVideoFrame>(record, static_cast<IVideoSourceEx*>(source.Get()));
    DATE time = 0;
    ASSERT_EQ(frame->get_Time(&time), S_OK);
    // The record holds UTC and the COM property a local DATE, so 45356.5 has to survive the
    // conversion there and back.
    EXPECT_DOUBLE_EQ(time, 45356.5);
    VARIANT_BOOL loss = VARIANT_FALSE;
    ASSERT_EQ(frame->get_LossOfSignal(&loss), S_OK);
    EXPECT_EQ(loss, VARIANT_TRUE);
    ComPtr<IVideoFrame> picture;
    ASSERT_EQ(frame->get_VideoFrame(picture.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(picture);
    // The same object, not an equal one: the COM frame wraps the recorded picture without copying
    // it.
    EXPECT_EQ(picture.As<IVideoFrameEx>()->GetVideoFrame().Get(), record.VideoFrame.Get());
    ComPtr<IVideoSource> pictureSource, frameSource;
    ASSERT_EQ(picture->get_VideoSource(pictureSource.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(frame->get_VideoSource(frameSource.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(pictureSource.Get(), static_cast<IVideoSource*>(source.Get()));
    EXPECT_EQ(frameSource.Get(), pictureSource.Get());

    TKWPlaybackVideoFrame nothing;
    nothing.NoData = true;
    nothing.ReferenceTime = played;
    ComPtr<TPlaybackVideoFrame> empty = ComNew<TPlaybackVideoFrame>(nothing, nullptr);
    // picture and frameSource still hold the objects of the first frame; ReleaseAndGetAddressOf
    // drops them before the call writes its result.
    ASSERT_EQ(empty->get_VideoFrame(picture.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(picture);
    ASSERT_EQ(empty->get_VideoSource(frameSource.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(frameSource);
    ASSERT_EQ(empty->get_LossOfSignal(&loss), S_OK);
    EXPECT_EQ(loss, VARIANT_FALSE);
}

// ---------------------------------------------------------------- against the recording site

// What a playback callback received: per frame its source, played time and picture.
class TPlayedLog final : public TComObject, public IPlaybackVideoCallback, public IVideoSourcePlaybackCallback {
    KW_COM_INTERFACES(TComObject, IPlaybackVideoCallback, IVideoSourcePlaybackCallback)
public:
    struct TPlayed {
        ComPtr<IVideoSource> Source;
        DATE Time = 0;
        ComPtr<IVideoFrame> Frame;
        LONG UserData = 0;
    };
    // Runs on the playback thread while the test thread waits or reads. The frame is read out
    // before the lock is taken, so the lock covers only the append. The stored ComPtrs keep source
    // and picture alive after the callback has returned.
    HRESULT OnPlaybackVideoReceived(IPlaybackVideoFrame* AFrame, LONG AUserData) override {
        TPlayed played;
        played.UserData = AUserData;
        AFrame->get_Time(&played.Time);
        AFrame->get_VideoSource(played.Source.ReleaseAndGetAddressOf());
        AFrame->get_VideoFrame(played.Frame.ReleaseAndGetAddressOf());
        std::lock_guard lock(Lock);
        Frames.push_back(std::move(played));
        return S_OK;
    }
    size_t Count() {
        std::lock_guard lock(Lock);
        return Frames.size();
    }
    // Returns a copy, so a test can walk the frames without holding the lock and without later
    // deliveries changing the list under it.
    std::vector<TPlayed> Snapshot() {
        std::lock_guard lock(Lock);
        return Frames;
    }
    // True once frames of every source reached ATime.
    bool Reached(const std::vector<IVideoSource*>& ASources, DATE ATime) {
        std::lock_guard lock(Lock);
        // Each source needs a frame of its own at or after ATime; one camera running ahead does
        // not make up for another that lags. An empty source list counts as reached.
        for (IVideoSource* source : ASources) {
            bool reached = false;
            for (const TPlayed& p : Frames) reached = reached || (p.Source.Get() == source && p.Time >= ATime);
            if (!reached) return false;
        }
        return true;
    }

    // Guards Frames, which the playback thread appends to and the test thread reads.
    std::mutex Lock;
    std::vector<TPlayed> Frames;
};

// Connects a client to a recording site for each test. The connection and manager are new each
// time, but the playback behind the manager belongs to the process, so its position, speed and
// loop carry over from one test to the next. Tests that depend on such a value set it themselves.
class SDKPlaybackSite : public ::testing::Test {
protected:
    void SetUp() override {
        Connection = Site.Connect();
        ASSERT_TRUE(Connection);
        Manager = Get<IPlaybackManager>([&](auto** v) { return Connection->get_PlaybackManager(v); });
        ASSERT_TRUE(Manager);
        auto videoManager = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
        Sources = Get<IVideoSources>([&](auto** v) { return videoManager->get_VideoSources(v); });
        ASSERT_TRUE(Sources);
    }
    // The order matters: the playback is stopped while the connection still stands, then the
    // manager is released, and only then is the connection closed. Both checks are needed because
    // TearDown also runs after a SetUp that failed halfway.
    void TearDown() override {
        if (Manager) Manager->Stop();
        Manager = nullptr;
        if (Connection) Connection->Disconnect();
    }
    ComPtr<IVideoSource> Camera(size_t ADevice, size_t ACamera) {
        const GUID id = Site.Description.Devices[ADevice].Cameras[ACamera].ID;
        return Get<IVideoSource>([&](auto** v) { return Sources->get_VideoSourceByID(&id, v); });
    }
    // A running total of the requests the recorder has seen, so a test notes it beforehand and
    // compares the difference.
    size_t AddSubDevices() { return Recorder.Requests("AddSubDevice").size(); }
    // The process-wide playback itself, for states the COM interface cannot set or show. The tests
    // touch it only inside OnPlaybackThread, since only the thread that made it may drive it.
    IKWClientPlaybackManagerBasePtr Shared() { return SDKPlaybackManager(); }

    // Has to be declared before RecordStart and Recorder, which are initialised from it.
    TSDKRecordingSite Site;
    const DATE RecordStart = Site.RecordStart;
    kw::testing::TKWTestSitePlayback& Recorder = Site.Recorder;
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IPlaybackManager> Manager;
    ComPtr<IVideoSources> Sources;
};

TEST_F(SDKPlaybackSite, SpeedAndBandwidthAreClampedAsTheSharedPlaybackTakesThem) {
    // Pairs of the value put and the value read back: 0 and -5 are raised to 1 and 45 is lowered
    // to 30. The whole numbers 3 and 20 come back unchanged, so a speed is not snapped to a
    // coarser list.
    const std::pair<LONG, LONG> speeds[] = {{0, 1}, {-5, 1}, {45, 30}, {3, 3}, {20, 20}, {30, 30}};
    for (auto [set, expected] : speeds) {
        ASSERT_EQ(Manager->put_PlaybackSpeed(static_cast<PlaybackSpeedEnum>(set)), S_OK);
        PlaybackSpeedEnum speed{};
        ASSERT_EQ(Manager->get_PlaybackSpeed(&speed), S_OK);
        EXPECT_EQ(static_cast<LONG>(speed), expected) << set;
    }
    // Only a small positive limit is raised, 100 to 32000. The values -1 and 0 pass through as
    // they are, so the lower bound must not be applied to them.
    const std::pair<LONG, LONG> bandwidths[] = {{100, 32000}, {-1, -1}, {0, 0}, {64000, 64000}};
    for (auto [set, expected] : bandwidths) {
        ASSERT_EQ(Manager->put_BandwidthInBitPerSec(set), S_OK);
        LONG value = 0;
        ASSERT_EQ(Manager->get_BandwidthInBitPerSec(&value), S_OK);
        EXPECT_EQ(value, expected) << set;
    }
    // Takes the limit off again, so that it does not slow the playback for the tests that follow
    // in this process.
    Manager->put_BandwidthInBitPerSec(-1);
}

// Two cameras played for ten seconds: every frame of each camera, in the order of its times,
// played at the time it was recorded for, and the played time of the whole in order too.
TEST_F(SDKPlaybackSite, TwoCamerasPlayInTimeOrder) {
    ComPtr<IVideoSource> first = Camera(0, 0), second = Camera(1, 0);
    ComPtr<TPlayedLog> log = ComNew<TPlayedLog>();
    // The shared playback stands where earlier users left it: the pictures the cameras show
    // when they are added are those of the start.
    const DATE from = RecordStart + 20 * cSecond;
    ASSERT_EQ(Manager->Locate(from), S_OK);
    ASSERT_EQ(Manager->SetVideoCallback(log.Get(), 31), S_OK);
    // Counted before the first add, because the check below is on the difference: three adds of
    // two cameras must make two subscriptions.
    const size_t before = AddSubDevices();
    ASSERT_EQ(Manager->AddVideoSource(first.Get()), S_OK) << TakeErrorDescription();
    ASSERT_EQ(Manager->AddVideoSource(second.Get()), S_OK);
    // The same source again subscribes nothing more.
    ASSERT_EQ(Manager->AddVideoSource(first.Get()), S_OK);
    EXPECT_EQ(AddSubDevices(), before + 2);
    // A null source is accepted and ignored, not reported as an error.
    EXPECT_EQ(Manager->AddVideoSource(nullptr), S_OK);

    // Played fast: the speed only paces the delivery.
    ASSERT_EQ(Manager->put_PlaybackSpeed(PlaybackSpeedEnum::pbs4x), S_OK);
    ASSERT_EQ(Manager->Play(from), S_OK) << TakeErrorDescription();
    VARIANT_BOOL playing = VARIANT_FALSE;
    ASSERT_EQ(Manager->get_Playing(&playing), S_OK);
    EXPECT_EQ(playing, VARIANT_TRUE);
    // At four times the speed, ten recorded seconds take about two and a half. Both cameras have
    // to get there before the playback is stopped, or the span check below would fail for the
    // slower one.
    ASSERT_TRUE(Eventually([&] { return log->Reached({first.Get(), second.Get()}, from + 10 * cSecond); }, 30));
    ASSERT_EQ(Manager->Stop(), S_OK);
    ASSERT_EQ(Manager->get_Playing(&playing), S_OK);
    EXPECT_EQ(playing, VARIANT_FALSE);

    const std::vector<TPlayedLog::TPlayed> frames = log->Snapshot();
    std::map<IVideoSource*, std::vector<DATE>> perSource;
    DATE last = 0;
    for (const auto& f : frames) {
        ASSERT_TRUE(f.Source.Get() == first.Get() || f.Source.Get() == second.Get());
        EXPECT_EQ(f.UserData, 31);
        // Played times of the two cameras may interleave slightly, so a frame may lie up to half a
        // second behind the latest one seen. last keeps the maximum, so small steps back cannot
        // add up to a larger one unnoticed.
        EXPECT_GE(f.Time, last - 0.5 * cSecond);  // the played time runs forward
        last = std::max(last, f.Time);
        // A delivery without a picture still counts for the order of played times, but has no
        // recorded time to check.
        if (!f.Frame) continue;
        ComPtr<IVideoSource> frameSource;
        ASSERT_EQ(f.Frame->get_VideoSource(frameSource.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(frameSource.Get(), f.Source.Get());
        DATE recorded = 0;
        ASSERT_EQ(f.Frame->get_FrameTime(&recorded), S_OK);
        // Here the time is the picture's own recorded time, not the time it was played for; the
        // strict order is checked on these, camera by camera.
        perSource[f.Source.Get()].push_back(recorded);
    }
    ASSERT_EQ(perSource.size(), 2u);
    for (auto& [source, times] : perSource) {
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        // Ten seconds were waited for; half a second is allowed for where the first and last
        // pictures fall.
        EXPECT_GE(times.back() - times.front(), 9.5 * cSecond);
        // The picture shown at the start may have been recorded a little before it, but by no more
        // than a second. This also catches pictures left from an earlier position of the shared
        // playback.
        EXPECT_GE(times.front(), from - 1 * cSecond);
    }
    // The picture is what the site recorded: it decodes to its full size.
    ComPtr<IImage> image;
    ASSERT_EQ(frames.back().Frame->GetImage(static_cast<LONG>(PixelFormat::pfGray), image.ReleaseAndGetAddressOf()), S_OK);
    LONG width = 0;
    image->get_Width(&width);
    EXPECT_EQ(width, 160);

    // Without a callback nothing more is delivered; removing the sources lets the servers go.
    ASSERT_EQ(Manager->SetVideoCallback(nullptr, 0), S_OK);
    // Taken after the callback was removed, so a frame delivered by the step would raise the
    // count.
    const size_t delivered = log->Count();
    ASSERT_EQ(Manager->StepForward(), S_OK);
    EXPECT_EQ(log->Count(), delivered);
    ASSERT_EQ(Manager->RemoveVideoSource(first.Get()), S_OK);
    ASSERT_EQ(Manager->RemoveVideoSource(second.Get()), S_OK);
    // The second removal finds nothing to remove and still succeeds.
    ASSERT_EQ(Manager->RemoveVideoSource(second.Get()), S_OK);
    // The servers are let go in the background, so the requests are waited for and not expected at
    // once.
    EXPECT_TRUE(Eventually([&] { return Recorder.Requests("RemoveSubDevice").size() >= 2; }));
}

TEST_F(SDKPlaybackSite, PlayStartsAtSpeedOneFromNoSpeedAndLoopingFollowsThePlayingState) {
    ComPtr<IVideoSource> camera = Camera(0, 0);
    ASSERT_EQ(Manager->AddVideoSource(camera.Get()), S_OK);
    const DATE loopStart = RecordStart + 30 * cSecond, loopEnd = RecordStart + 40 * cSecond;

    // Set on the shared playback directly, since put_PlaybackSpeed raises 0 to 1 and could never
    // leave it without a speed. Play has to replace the 0 by 1; further down it has to keep the 4
    // that was chosen.
    OnPlaybackThread([&] { Shared()->SetSpeedMultipler(false, 0); });
    ASSERT_EQ(Manager->Play(RecordStart + 5 * cSecond), S_OK);
    PlaybackSpeedEnum speed{};
    ASSERT_EQ(Manager->get_PlaybackSpeed(&speed), S_OK);
    EXPECT_EQ(speed, PlaybackSpeedEnum::pbs1x);
    ASSERT_EQ(Manager->put_PlaybackSpeed(PlaybackSpeedEnum::pbs4x), S_OK);
    ASSERT_EQ(Manager->Play(RecordStart + 5 * cSecond), S_OK);
    ASSERT_EQ(Manager->get_PlaybackSpeed(&speed), S_OK);
    EXPECT_EQ(speed, PlaybackSpeedEnum::pbs4x);

    // Playing forward: the loop restarts the playback at its start.
    ASSERT_EQ(Manager->__EnableLooping(loopStart, loopEnd), S_OK);
    VARIANT_BOOL playing = VARIANT_FALSE;
    ASSERT_EQ(Manager->get_Playing(&playing), S_OK);
    EXPECT_EQ(playing, VARIANT_TRUE);
    DATE time = 0;
    ASSERT_EQ(Manager->get_Time(&time), S_OK);
    // The playback goes on between the restart and this read. At four times the speed, two
    // recorded seconds allow half a second for that.
    EXPECT_NEAR(time, loopStart, 2 * cSecond);

    // Stopped: only the loop is set.
    ASSERT_EQ(Manager->Stop(), S_OK);
    // 50 s lies outside the loop of 30 to 40 s, so a jump to the loop's start would show in the
    // time read below.
    ASSERT_EQ(Manager->Locate(RecordStart + 50 * cSecond), S_OK);
    ASSERT_EQ(Manager->__EnableLooping(loopStart, loopEnd), S_OK);
    ASSERT_EQ(Manager->get_Playing(&playing), S_OK);
    EXPECT_EQ(playing, VARIANT_FALSE);
    ASSERT_EQ(Manager->get_Time(&time), S_OK);
    EXPECT_NEAR(time, RecordStart + 50 * cSecond, 2 * cSecond);

    // Playing backward: the playback stays stopped.
    OnPlaybackThread([&] { Shared()->Playback_Play(pmBackward); });
    // The playback was running backward, which the COM interface has no call for. Enabling the
    // loop stops it and, unlike in the forward case, does not start it again.
    ASSERT_EQ(Manager->__EnableLooping(loopStart, loopEnd), S_OK);
    ASSERT_EQ(Manager->get_Playing(&playing), S_OK);
    EXPECT_EQ(playing, VARIANT_FALSE);
    // Looping is switched off again because the loop, too, belongs to the playback the whole
    // process shares. The COM interface has no way to read the flag, so the next line takes it
    // from the playback object.
    ASSERT_EQ(Manager->__DisableLooping(), S_OK);
    EXPECT_FALSE(OnPlaybackThread([&] { return dynamic_cast<TKWClientPlaybackManagerBase*>(Shared().Get())->LoopData().FEnable; }));
    ASSERT_EQ(Manager->RemoveVideoSource(camera.Get()), S_OK);
}

TEST_F(SDKPlaybackSite, FrameByTimeIsPlayedForTheTimeAskedAndEmptyWhereNothingIsRecorded) {
    const GUID camera = Site.Description.Devices[0].Cameras[0].ID;
    // The shared playback finds pictures of the cameras it plays.
    ComPtr<IVideoSource> source0 = Camera(0, 0);
    ASSERT_EQ(Manager->AddVideoSource(source0.Get()), S_OK);
    const DATE asked = RecordStart + 12.05 * cSecond;  // between two recorded frames
    ComPtr<IPlaybackVideoFrame> found;
    ASSERT_EQ(Manager->GetFrameByTime(camera, asked, found.ReleaseAndGetAddressOf()), S_OK) << TakeErrorDescription();
    ASSERT_TRUE(found);
    DATE time = 0;
    ASSERT_EQ(found->get_Time(&time), S_OK);
    // The frame carries the time asked for, not that of the picture found. Two milliseconds cover
    // the rounding of a DATE on its way to UTC and back.
    EXPECT_NEAR(time, asked, 0.002 * cSecond);
    ComPtr<IVideoFrame> picture;
    ASSERT_EQ(found->get_VideoFrame(picture.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(picture);
    DATE recorded = 0;
    ASSERT_EQ(picture->get_FrameTime(&recorded), S_OK);
    // The search goes backward: the picture is the last one recorded before the time asked for.
    EXPECT_LT(recorded, asked);
    ComPtr<IVideoSource> source;
    ASSERT_EQ(picture->get_VideoSource(source.ReleaseAndGetAddressOf()), S_OK);
    // A frame fetched by time is given no video source, and its picture has none either.
    EXPECT_FALSE(source);

    ComPtr<IPlaybackVideoFrame> none;
    ASSERT_EQ(Manager->GetFrameByTime(camera, RecordStart - 3600 * cSecond, none.ReleaseAndGetAddressOf()), S_OK);
    // An hour before the recording starts there is no picture, yet the call succeeds and returns a
    // frame object. Callers have to test the picture, not the frame.
    ASSERT_TRUE(none);
    ASSERT_EQ(none->get_VideoFrame(picture.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(picture);

    ASSERT_EQ(Manager->RemoveVideoSource(source0.Get()), S_OK);

    ComPtr<__IEventDensity> density;
    // The density call succeeds even without a source and leaves the result null, so S_OK alone
    // does not mean there is a strip.
    EXPECT_EQ(Manager->__GetVideoEventDensity(nullptr, RecordStart, RecordStart + cSecond, 100,
                                              density.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_FALSE(density);
}

// A detector of the recorded history the alarm manager does not list (a camera's motion detector).
class TDetectorMembers : public TAutoObject, public IDetector {
public:
    // Stands in for every member of the interface; the class below overrides the single one it
    // needs.
    KW_NOT_IMPLEMENTED_IDetector
};
// Answers nothing but its ID, which shows that the playback manager needs no more than that from a
// detector to add it, list its events and remove it.
class THistoryDetector final : public TDetectorMembers {
    KW_DUAL_OBJECT(TAutoObject, IDetector)
    explicit THistoryDetector(const GUID& AID) : FID(AID) {}
    HRESULT get_DetectorID(GUID* Value) override { return ComGet(Value, [&] { return FID; }); }

private:
    GUID FID;
};

// The recorded events around a time in order, each with its detector (a camera's own motion
// detector, which the alarm manager lists); the detector's events never reach the frame callback.
TEST_F(SDKPlaybackSite, EventListsOfAnAddedDetectorAndNoFramesFromIt) {
    const auto& detectors = Site.History.Detectors();
    ASSERT_FALSE(detectors.empty());
    ComPtr<THistoryDetector> detector = ComNew<THistoryDetector>(detectors.front().ID);
    ComPtr<TPlayedLog> log = ComNew<TPlayedLog>();
    ASSERT_EQ(Manager->SetVideoCallback(log.Get(), 0), S_OK);
    ASSERT_EQ(Manager->AddDetector(detector.Get()), S_OK) << TakeErrorDescription();
    ASSERT_EQ(Manager->AddDetector(detector.Get()), S_OK);
    EXPECT_EQ(Manager->AddDetector(nullptr), S_OK);

    // An hour before the video starts, a time the detector's history surrounds with at least four
    // events on each side. Both lists below can therefore be full.
    const DATE at = RecordStart - 3600 * cSecond;
    ComPtr<IEvents> after, before;
    ASSERT_EQ(Manager->GetEventListForward(at, 4, after.ReleaseAndGetAddressOf()), S_OK) << TakeErrorDescription();
    ASSERT_EQ(Manager->GetEventListBackward(at, 4, before.ReleaseAndGetAddressOf()), S_OK);
    for (auto [list, forward] : {std::pair{after.Get(), true}, std::pair{before.Get(), false}}) {
        ASSERT_TRUE(list);
        LONG count = 0;
        ASSERT_EQ(list->get_Count(&count), S_OK);
        EXPECT_EQ(count, 4);
        // Start values outside the range of real event times, 0 below and 1e9 above, so the first
        // event passes the order check in either direction.
        DATE previous = forward ? 0 : 1e9;
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IEvent> event = Get<IEvent>([&](auto** v) { return list->get_Event(i, v); });
            DATE time = 0;
            ASSERT_EQ(event->get_EventTime(&time), S_OK);
            // The forward list rises from the given time and the backward list falls from it, so
            // the nearest event comes first in both.
            EXPECT_TRUE(forward ? time >= at && time >= previous : time <= at && time <= previous) << i;
            previous = time;
            ComPtr<IDetector> of = Get<IDetector>([&](auto** v) { return event->get_Detector(v); });
            ASSERT_TRUE(of);
            GUID id{};
            ASSERT_EQ(of->get_DetectorID(&id), S_OK);
            EXPECT_EQ(id, detectors.front().ID);
        }
        ComPtr<IEvent> outside;
        // The list holds indexes 0 to 3, so count itself, 4, is the first one outside and must
        // fail.
        EXPECT_NE(list->get_Event(count, outside.ReleaseAndGetAddressOf()), S_OK);
    }
    ASSERT_EQ(Manager->Play(at), S_OK);
    ASSERT_EQ(Manager->Stop(), S_OK);
    // The manager has a detector but no camera. Playing over its events must therefore leave the
    // callback untouched.
    EXPECT_EQ(log->Count(), 0u);
    ASSERT_EQ(Manager->RemoveDetector(detector.Get()), S_OK);
    ASSERT_EQ(Manager->RemoveDetector(detector.Get()), S_OK);
}

// Three days recorded of cameras without B-frames, with 3 (H.264 high) and with 4 (HEVC): stepping
// back from the middle of them over groups the client never held shows every frame before, one a
// step, each with its own picture, as the loop time the site burnt into it tells.
class SDKPlaybackStepsBack : public ::testing::Test {
protected:
    static constexpr int64_t cDays = 3;
    struct TCamera {
        const char* Name;
        size_t Device, Camera;
        const char *Codec, *Profile;
        int32_t BFrames;
    };
    // Device and Camera are indexes into the site description. The three streams differ in how far
    // decoding order departs from display order, which is what makes stepping back hard; without
    // B-frames the two are the same.
    static constexpr TCamera cCameras[] = {{"H.264 baseline", 0, 0, "H264", "Baseline", 0},
                                           {"H.264 high, 3 B-frames", 0, 1, "H264", "High", 3},
                                           {"HEVC, 4 B-frames", 1, 0, "HEVC", "", 4}};
    static TKWTestSiteDescription Description() {
        // 10 fps, a key frame a second, a loop of ten seconds.
        TKWTestSiteDescription d = RecordingSiteDescription("H264");
        // Overwrites only codec, profile and B-frame count; rate, key-frame distance and loop
        // length stay equal for all three, so one calculation of the expected times fits them all.
        for (const TCamera& c : cCameras) {
            kw::testing::TKWTestVideoSource& video = d.Devices[c.Device].Cameras[c.Camera].Video;
            video.Codec = c.Codec;
            video.Profile = c.Profile;
            video.BFrames = c.BFrames;
        }
        return d;
    }
    void SetUp() override {
        Connection = Site.Connect();
        ASSERT_TRUE(Connection);
        Manager = Get<IPlaybackManager>([&](auto** v) { return Connection->get_PlaybackManager(v); });
        auto videoManager = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
        ComPtr<IVideoSources> sources = Get<IVideoSources>([&](auto** v) { return videoManager->get_VideoSources(v); });
        ASSERT_TRUE(Manager && sources);
        // The callback is set before the cameras are added, so the log may already hold pictures
        // from adding them. The test therefore counts from a mark of its own.
        ASSERT_EQ(Manager->SetVideoCallback(Log.Get(), 0), S_OK);
        for (const TCamera& c : cCameras) {
            const GUID id = Site.Description.Devices[c.Device].Cameras[c.Camera].ID;
            Cameras.push_back(Get<IVideoSource>([&](auto** v) { return sources->get_VideoSourceByID(&id, v); }));
            ASSERT_EQ(Manager->AddVideoSource(Cameras.back().Get()), S_OK) << TakeErrorDescription();
        }
    }
    void TearDown() override {
        if (Manager) {
            // Delivery is ended first, so that removing the cameras cannot add to the log any
            // more.
            Manager->SetVideoCallback(nullptr, 0);
            for (auto& camera : Cameras) Manager->RemoveVideoSource(camera.Get());
        }
        Manager = nullptr;
        if (Connection) Connection->Disconnect();
    }
    // The image time of a played picture and the loop time burnt into it (-1: it did not decode).
    static std::pair<TUTCTime, int64_t> TimesOf(const ComPtr<IVideoFrame>& AFrame) {
        // Two independent times for one picture: the one stored with the frame and the one
        // readable in its pixels. Comparing both catches a correct time stamp on the wrong
        // picture.
        const TUTCTime image = AFrame.As<IVideoFrameEx>()->GetVideoFrame()->GetImageTime();
        ComPtr<IImage> picture;
        if (AFrame->GetImage(static_cast<LONG>(PixelFormat::pfGray), picture.ReleaseAndGetAddressOf()) != S_OK ||
            !picture)
            return {image, -1};
        BYTE* pixels = nullptr;
        LONG scanLine = 0, width = 0, height = 0;
        picture->get_Ptr(&pixels);
        picture->get_ScanLineSize(&scanLine);
        picture->get_Width(&width);
        picture->get_Height(&height);
        const auto burn = kw::testing::TKWTestBurnIn::ForSize(width, height);
        int64_t value = 0;
        // Reads one pixel per bit, highest bit first, with bright as 1: bright, dark, bright gives
        // 101, which is 5. The threshold in the middle of the grey range tolerates the losses of
        // the codec.
        for (int32_t i = 0; i < kw::testing::TKWTestBurnIn::TimeBits; ++i)
            value = value << 1 | (pixels[burn.Y(1) * scanLine + burn.X(i)] > 128 ? 1 : 0);
        return {image, value};
    }

    // Three days are 259200 seconds. Start below is computed from Site, so Site has to be declared
    // first.
    TSDKRecordingSite Site{Description(), cDays * 86400};
    const TUTCTime Start = LocalDateTimeToUTCTime(Site.RecordStart);
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IPlaybackManager> Manager;
    std::vector<ComPtr<IVideoSource>> Cameras;
    ComPtr<TPlayedLog> Log = ComNew<TPlayedLog>();
};

TEST_F(SDKPlaybackStepsBack, EveryStepShowsTheFrameBeforeAcrossGroupsNeverCached) {
    // Milliseconds, as the site's settings give them: a loop of ten seconds and ten frames a
    // second.
    const int64_t loopMs = 10000, frameMs = 100;
    // The middle of the recordings, a second's key frame + 100 ms (the frame after it) and + 900
    // ms (a group's last frame; with B-frames those shown before it follow it in the stream).
    const TUTCTime middle = Start + cDays * 86400000 / 2 + 37000;
    // At + 100 the first step lands on the key frame and the second already needs the group
    // before. At + 900 the steps first walk back through a whole group from its end.
    for (const int64_t offset : {100, 900}) {
        const TUTCTime located = middle + offset;
        SCOPED_TRACE(offset);
        // Located anew: nothing of the groups before is held.
        ASSERT_EQ(Manager->Locate(UTCTimeToDateTime(located)), S_OK);
        // Marks the end of what was delivered up to and including Locate, so only pictures of the
        // steps are compared.
        const size_t before = Log->Count();
        // Sixty steps: six groups back, each reached by steps, never held before.
        const int steps = 60;
        for (int i = 1; i <= steps; ++i) ASSERT_EQ(Manager->StepBackward(), S_OK) << i;
        const std::vector<TPlayedLog::TPlayed> played = Log->Snapshot();
        for (size_t k = 0; k < Cameras.size(); ++k) {
            SCOPED_TRACE(cCameras[k].Name);
            std::vector<std::pair<TUTCTime, int64_t>> shown;
            for (size_t j = before; j < played.size(); ++j)
                if (played[j].Source.Get() == Cameras[k].Get() && played[j].Frame)
                    shown.push_back(TimesOf(played[j].Frame));
            // Exactly one picture a step for each camera: a skipped frame or one shown twice
            // changes the number.
            ASSERT_EQ(shown.size(), size_t(steps));
            for (int i = 1; i <= steps; ++i) {
                const auto [image, burnt] = shown[size_t(i - 1)];
                // Step i must show the frame i * 100 ms before the located time. With offset 100,
                // step 1 shows the key frame at middle and step 60 the frame at middle - 5900.
                ASSERT_EQ(image, located - i * frameMs) << i;
                // middle lies 129637000 ms after Start, which is 7000 in the loop. With offset
                // 100, step 1 must therefore read 7000 and step 60 must read 1100. A picture that
                // did not decode gives -1 and fails.
                EXPECT_EQ(burnt, (image - Start) % loopMs) << i;
            }
        }
    }
}

}  // namespace
}  // namespace kw::sdk

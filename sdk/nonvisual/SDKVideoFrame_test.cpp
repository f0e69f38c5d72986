// Every picture that leaves the object model, against the masked camera of the demo site ("Gate",
// own MJPEG 640 x 480, its top left quarter a privacy zone only the user "demo" sees through),
// over real TCP on 127.0.0.1: live frames, played frames, a frame fetched by time, a separate
// video playback, the source filter's pictures, and of each frame every image member and the
// bitmap. The user "guard" gets the zone black; "demo", whose role holds every right, sees it.
#include "sdk/nonvisual/SDKVideoFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "platform/WinBitmap.h"
#include "sdk/nonvisual/SDKVideoSources.h"
#include "tools/test-site/KWTestSiteDescription.h"
#include "tools/test-site/KWTestSiteLive.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::Eventually;
using kw::testing::TakeErrorDescription;

// Gray pictures carry one byte per pixel, so a pixel's luma can be read without any conversion. It
// is also the format ExpectImage assumes unless told otherwise.
constexpr LONG cGray = static_cast<LONG>(PixelFormat::pfGray);

// The frames a callback of any kind received.
class TFrames final : public TComObject,
                      public IVideoSourceMonitoringCallback,
                      public IPlaybackVideoCallback,
                      public IVideoSourcePlaybackCallback {
    KW_COM_INTERFACES(TComObject, IVideoSourceMonitoringCallback, IPlaybackVideoCallback, IVideoSourcePlaybackCallback)
public:
    HRESULT OnVideoReceived(IVideoFrame* AFrame) override { return Add(AFrame); }
    // Unwraps the picture and passes it on to the same Add as a live frame. A null argument leaves
    // frame empty, and Add then ignores it.
    HRESULT OnPlaybackVideoReceived(IPlaybackVideoFrame* AFrame, LONG) override {
        ComPtr<IVideoFrame> frame;
        if (AFrame) AFrame->get_VideoFrame(frame.ReleaseAndGetAddressOf());
        return Add(frame.Get());
    }
    // Returns a counted reference taken under the lock, so the caller's frame stays alive when a
    // later callback replaces FLast.
    ComPtr<IVideoFrame> Last() {
        std::lock_guard lock(FLock);
        return FLast;
    }
    size_t Count() {
        std::lock_guard lock(FLock);
        return FCount;
    }

private:
    // Keeps only frames whose type reads as 0. A null frame, a failing type query or another type
    // is answered with S_OK but not counted, so a wait for Count() >= 2 cannot be met by frames of
    // another type.
    HRESULT Add(IVideoFrame* AFrame) {
        LONG type = -1;
        if (!AFrame || AFrame->get_FrameType(&type) != S_OK || type != 0) return S_OK;
        std::lock_guard lock(FLock);
        FLast = AFrame;
        ++FCount;
        return S_OK;
    }
    std::mutex FLock;
    ComPtr<IVideoFrame> FLast;
    size_t FCount = 0;
};

// The zone (virtual 0..8192 across, 0..6144 down in units of the width) in pixels of a picture
// AWidth wide.
bool InZone(int32_t AWidth, int32_t x, int32_t y) { return x < AWidth / 2 && y < AWidth * 3 / 8; }

// Black inside the zone and the picture outside it (AMasked), or the picture inside it too.
void ExpectZone(const char* APath, bool AMasked, int32_t AWidth, int32_t AHeight,
                const std::function<uint8_t(int32_t, int32_t)>& ALuma) {
    SCOPED_TRACE(APath);
    // An empty picture would leave every count at zero, and the masked comparison below would then
    // hold without a single pixel having been looked at.
    ASSERT_GT(AWidth, 0);
    int brightInside = 0, brightOutside = 0, darkInside = 0;
    for (int32_t y = 0; y < AHeight; ++y)
        for (int32_t x = 0; x < AWidth; ++x) {
            const uint8_t luma = ALuma(x, y);
            if (InZone(AWidth, x, y)) {
                // Bright means a luma above 40, so dark noise does not pass for picture content.
                // Dark means exactly 0, so even a faint trace of the scene in the zone is not
                // counted as masked.
                brightInside += luma > 40;
                darkInside += luma == 0;
            } else {
                brightOutside += luma > 40;
            }
        }
    // The same integer divisions as in InZone, so the expected count is exact at odd sizes too. At
    // 640 wide it is 320 * 240 = 76800 pixels; at 213 wide it is 106 * 79 = 8374. The picture must
    // be at least AWidth * 3 / 8 rows high for the count to be reachable.
    const int inside = (AWidth / 2) * (AWidth * 3 / 8);
    // Masked is strict: one zone pixel that is not 0 fails the check. Seen through is loose, since
    // the scene has dark parts of its own: at 640 wide more than 19200 of the 76800 pixels must be
    // bright.
    if (AMasked) EXPECT_EQ(darkInside, inside);
    else EXPECT_GT(brightInside, inside / 4);
    // Keeps a picture that is black all over from passing as a masked one. At 640 x 480 more than
    // 38400 bright pixels are needed outside the zone.
    EXPECT_GT(brightOutside, AWidth * AHeight / 8);
}

// Checks the format the image reports and then its pixels through the raw pointer. The pointer is
// used only within this call, while the caller holds the image.
void ExpectImage(const char* APath, bool AMasked, IImage* AImage, LONG AFormat = cGray) {
    SCOPED_TRACE(APath);
    ASSERT_TRUE(AImage);
    BYTE* pixels = nullptr;
    LONG scanLine = 0, width = 0, height = 0, format = -2;
    ASSERT_EQ(AImage->get_Ptr(&pixels), S_OK);
    AImage->get_ScanLineSize(&scanLine);
    AImage->get_Width(&width);
    AImage->get_Height(&height);
    ASSERT_EQ(AImage->get_PixelFormat(&format), S_OK);
    EXPECT_EQ(format, AFormat);
    // YUYV stores two bytes per pixel with the luma in the even ones (Y U Y V), so pixel 5 has its
    // luma at byte 10 of the row.
    const int32_t step = AFormat == static_cast<LONG>(PixelFormat::pfYUYV) ? 2 : 1;
    // Rows are found by the reported scan line size and not by the width, because a row may be
    // padded at its end.
    ExpectZone(APath, AMasked, width, height, [&](int32_t x, int32_t y) { return pixels[y * scanLine + x * step]; });
}

// Every image member of one frame, and its bitmap.
void ExpectFrame(const char* APath, bool AMasked, IVideoFrame* AFrame) {
    SCOPED_TRACE(APath);
    ASSERT_TRUE(AFrame);
    ComPtr<IImage> image;
    // A step between the decoders' own (3 is the step of 2) neither fails nor spoils the frame.
    ASSERT_EQ(AFrame->GetImageScaleDown(3, cGray, image.ReleaseAndGetAddressOf()), S_OK) << TakeErrorDescription();
    // A fatal assertion inside ExpectImage leaves only that helper, so the members further down
    // are still checked.
    ExpectImage("GetImageScaleDown", AMasked, image.Get());
    ASSERT_EQ(AFrame->GetImageBySize(160, 120, cGray, image.ReleaseAndGetAddressOf()), S_OK) << TakeErrorDescription();
    ExpectImage("GetImageBySize", AMasked, image.Get());
    ASSERT_EQ(AFrame->GetImage(cGray, image.ReleaseAndGetAddressOf()), S_OK) << TakeErrorDescription();
    ExpectImage("GetImage", AMasked, image.Get());
    ASSERT_EQ(AFrame->GetImageScaleDown(1, cGray, image.ReleaseAndGetAddressOf()), S_OK) << TakeErrorDescription();
    ExpectImage("GetImageScaleDown(1)", AMasked, image.Get());
    // Scale 1 must give the camera's full width, not a smaller picture left from the scaled
    // requests above.
    LONG width = 0;
    image->get_Width(&width);
    EXPECT_EQ(width, 640);
    // This member may answer S_OK with no image at all. ExpectImage asserts that there is one, so
    // nil counts as a failure here.
    ASSERT_EQ(AFrame->GetAvailableImageOrNil(cGray, image.ReleaseAndGetAddressOf()), S_OK);
    ExpectImage("GetAvailableImageOrNil", AMasked, image.Get());
    const LONG yuyv = static_cast<LONG>(PixelFormat::pfYUYV);
    ASSERT_EQ(AFrame->GetImage(yuyv, image.ReleaseAndGetAddressOf()), S_OK) << TakeErrorDescription();
    ExpectImage("GetImage(pfYUYV)", AMasked, image.Get(), yuyv);
    ULONG bitmap = 0;
    ASSERT_EQ(AFrame->SaveToBitmap(&bitmap), S_OK) << TakeErrorDescription();
    ASSERT_NE(bitmap, 0u);
    // The bitmap has four bytes per pixel. The largest of the first three stands in for the luma:
    // it is 0 only when all three are 0, so a coloured remnant in the zone would be noticed.
    ExpectZone("SaveToBitmap", AMasked, 640, 480, [&](int32_t x, int32_t y) {
        const uint8_t* p = BitmapScanLine(bitmap, y) + x * 4;
        return static_cast<uint8_t>(std::max({p[0], p[1], p[2]}));
    });
    // The handle belongs to the caller. A fatal assertion within ExpectZone returns to this point,
    // so the bitmap is deleted in that case as well.
    DeleteObject(bitmap);
}

class SDKPrivacyOfEveryPicture : public ::testing::Test {
protected:
    // The demo site, recording from RecordStart for two minutes, and live.
    struct TDemoSite : TSDKTestSite {
        TDemoSite() : TSDKTestSite(TKWTestSiteDescription::Default()) {}
        // The members below build on each other and are initialised in the order they are
        // declared: Media before the servers that use it, RecordStart before Start and End, and
        // those before Recorder, History and Queries.
        kw::testing::TKWTestMediaStore Media{Description};
        const DATE RecordStart = EncodeDateTime(2024, 3, 5, 14, 0, 0, 0);
        // The SDK calls in the tests take local time, while the simulated recorder is given UTC.
        // The recording covers 14:00:00 to 14:02:00 local time.
        const TUTCTime Start = LocalDateTimeToUTCTime(RecordStart), End = LocalDateTimeToUTCTime(RecordStart + 120 * cSecond);
        kw::testing::TKWTestSiteLive Live{Site, Media};
        kw::testing::TKWTestSitePlayback Recorder{Site, Media, Start, End};
        kw::testing::TKWTestSiteEventHistory History{Description, {1, 12, End}};
        kw::testing::TKWTestSitePlaybackQueries Queries{Site, Media, History, Start, End};
    };

    // Connects as the given user and looks up the masked camera by its ID in that user's own list
    // of sources. The user chosen here decides whether the tests expect a black zone.
    void Login(const std::string& AUser, const std::string& APassword) {
        Connection = Site.Connect(AUser, APassword);
        ASSERT_TRUE(Connection);
        auto manager = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
        auto sources = Get<IVideoSources>([&](auto** v) { return manager->get_VideoSources(v); });
        Gate = Get<IVideoSource>([&](auto** v) { return sources->get_VideoSourceByID(&GateID, v); });
        ASSERT_TRUE(Gate);
        ASSERT_TRUE(Site.Media.Loop(GateID));
    }
    void TearDown() override {
        Gate = nullptr;
        // The test of the description never logs in, so there may be no connection to close.
        if (Connection) Connection->Disconnect();
    }
    // Stops the monitoring before it reads the last frame. The stop waits for a delivery under way
    // and allows none afterwards, so the result is settled. If no frame came in time the result
    // may be null, which ExpectFrame rejects.
    ComPtr<IVideoFrame> LiveFrame() {
        ComPtr<TFrames> frames = ComNew<TFrames>();
        LONG key = 0;
        EXPECT_EQ(Gate->StartVideoMonitoring(frames.Get(), &key), S_OK);
        EXPECT_TRUE(Eventually([&] { return frames->Count() >= 2; }));
        EXPECT_EQ(Gate->StopVideoMonitoring(key), S_OK);
        return frames->Last();
    }

    // Declared first and so destroyed last, after the connection and the source that talk to it.
    // GateID is read from its description and has to follow it.
    TDemoSite Site;
    const GUID GateID = Site.Description.Devices[1].Cameras[1].ID;
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IVideoSource> Gate;
};

// Pins down what the other tests take for granted: the camera behind GateID, its single zone and
// the one user who sees through it. Should the demo site change, this test fails and points to the
// cause.
TEST_F(SDKPrivacyOfEveryPicture, TheDemoSiteDescribesItsMaskedCamera) {
    const kw::testing::TKWTestCamera* gate = Site.Description.FindCamera(GateID);
    ASSERT_TRUE(gate);
    EXPECT_EQ(gate->Name, "Gate");
    ASSERT_EQ(gate->PrivacyZones.size(), 1u);
    EXPECT_EQ(gate->PrivacyZones[0].SeeThrough, std::vector<std::string>{"demo"});
}

TEST_F(SDKPrivacyOfEveryPicture, LiveFramesAndTheSourceFilterAreMaskedForAGuard) {
    Login("guard", "guard-password");
    ExpectFrame("live", true, LiveFrame().Get());

    // The source filter queues the frame's YUY2 picture.
    ComPtr<IUnknown> unknown = Get<IUnknown>([&](auto** v) { return Gate->CreateSourceFilter(v); });
    // The implementation class is needed to hand the filter a frame directly and to take the
    // queued picture out again, without building a graph around it.
    auto* filter = dynamic_cast<TVideoSourceFilter*>(unknown.As<IVideoSourceFilter>().Get());
    ASSERT_TRUE(filter);
    ASSERT_EQ(filter->OnVideoReceived(LiveFrame().Get()), S_OK);
    IKWImagePtr queued = filter->TakeImage(1000);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->GetPixelFormat(), TKWPixelFormat::pfYUYV);  // the YUY2 the pin offers
    ExpectZone("source filter", true, queued->GetWidthInPixels(), queued->GetHeightInPixels(),
               [&](int32_t x, int32_t y) { return queued->GetPtrOfPixelRow(y)[x * 2]; });
}

TEST_F(SDKPrivacyOfEveryPicture, PlayedFramesAndFramesByTimeAreMaskedForAGuard) {
    Login("guard", "guard-password");
    ComPtr<IPlaybackManager> manager = Get<IPlaybackManager>([&](auto** v) { return Connection->get_PlaybackManager(v); });
    ComPtr<TFrames> played = ComNew<TFrames>();
    // Ten seconds into the recording, 14:00:10, which leaves well over a minute of material for
    // the playback and for the frame by time.
    const DATE from = Site.RecordStart + 10 * cSecond;
    ASSERT_EQ(manager->Locate(from), S_OK);
    ASSERT_EQ(manager->SetVideoCallback(played.Get(), 0), S_OK);
    ASSERT_EQ(manager->AddVideoSource(Gate.Get()), S_OK) << TakeErrorDescription();
    ASSERT_EQ(manager->Play(from), S_OK) << TakeErrorDescription();
    ASSERT_TRUE(Eventually([&] { return played->Count() >= 2; }, 30));
    ASSERT_EQ(manager->Stop(), S_OK);
    ExpectFrame("played", true, played->Last().Get());

    ComPtr<IPlaybackVideoFrame> byTime;
    // Asks for 14:00:12 after the playback has stopped, so this frame is fetched by its time and
    // does not come through the callback.
    ASSERT_EQ(manager->GetFrameByTime(GateID, from + 2 * cSecond, byTime.ReleaseAndGetAddressOf()), S_OK)
        << TakeErrorDescription();
    ASSERT_TRUE(byTime);
    ComPtr<IVideoFrame> frame = Get<IVideoFrame>([&](auto** v) { return byTime->get_VideoFrame(v); });
    ExpectFrame("by time", true, frame.Get());
    ASSERT_EQ(manager->RemoveVideoSource(Gate.Get()), S_OK);

    // A playback of its own.
    ComPtr<TFrames> own = ComNew<TFrames>();
    ComPtr<IVideoSourcePlayback> playback =
        Get<IVideoSourcePlayback>([&](auto** v) { return Gate->CreateVideoPlayback(own.Get(), 0, v); });
    ASSERT_TRUE(playback);
    ASSERT_EQ(playback->Start(from), S_OK) << TakeErrorDescription();
    // The callback object is a new one whose count starts at zero, so frames gathered by the
    // earlier playback cannot satisfy this wait.
    ASSERT_TRUE(Eventually([&] { return own->Count() >= 2; }, 30));
    ASSERT_EQ(playback->Stop(), S_OK);
    ExpectFrame("video source playback", true, own->Last().Get());
}

// The counterpart of the guard's tests: the same members, with the zone expected to show the
// scene. Without it, a zone blackened for everybody would go unnoticed.
TEST_F(SDKPrivacyOfEveryPicture, AUserWhoMaySeeThroughSeesTheZone) {
    Login("demo", "demo-password");
    ExpectFrame("live", false, LiveFrame().Get());
}

}  // namespace
}  // namespace kw::sdk

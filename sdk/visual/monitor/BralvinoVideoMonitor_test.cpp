// The video monitor control against the simulated site over real TCP on 127.0.0.1: an application
// logs in through the object model, hands a video source to the control and reads back what the
// control presented. Frames are the site's own (its generated loops, the frame number burnt in);
// pictures are compared with FFmpeg's own decode of the same frames.
#include "sdk/visual/monitor/BralvinoVideoMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "clientcommon/media/KWGPUSupport.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/tracker/tracker.h"
#include "sdk/nonvisual/BralvinoVideoSDKEx.h"
#include "sdk/visual/analytics/KWMotionInfoRegistry.h"
#include "sdk/visual/monitor/KWVideoMonitorTestSupport.h"
#include "sdk/visual/overlay/KWDirectXText.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDisplayUtils.h"
#include "sdk/visual/render/KWVideoCard.h"
#include "tools/test-site/KWTestSiteDescription.h"
#include "tools/test-site/KWTestSiteLive.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

// fontconfig keeps blocks of its match cache for the process (freed only by FcFini), and the
// site's HEVC encoder keeps its frame filters: neither is ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libx265\n"; }

namespace kw::visual {
namespace {

using namespace BralvinoVideoSDK;
using kw::sdk::testing::Get;
using kw::sdk::testing::TSDKTestSite;
using kw::testing::Eventually;
using kw::testing::TKWTestBurnIn;
using kw::testing::TKWTestMediaStore;
using kw::testing::TKWTestSiteDescription;
using kw::testing::TKWTestSiteLive;

using testing::TFrameStore;

// A frame of the site seen through a wrapper that can lie about its type, fail its decoding or
// hide the kit's frame behind it.
class TFrameWrapper final : public TAutoObject, public IVideoFrameEx {
    KW_DUAL_OBJECT(TAutoObject, IVideoFrameEx, IVideoFrame)
public:
    explicit TFrameWrapper(ComPtr<IVideoFrame> AFrame, LONG AType = 0, bool AFailDecode = false, bool AHideKitFrame = false)
        : FFrame(std::move(AFrame)), FType(AType), FFailDecode(AFailDecode), FHideKitFrame(AHideKitFrame) {}
    HRESULT get_Width(LONG* v) override { return FFrame->get_Width(v); }
    HRESULT get_Height(LONG* v) override { return FFrame->get_Height(v); }
    HRESULT get_FrameTime(DATE* v) override { return FFrame->get_FrameTime(v); }
    HRESULT get_VideoSource(IVideoSource** v) override { return FFrame->get_VideoSource(v); }
    HRESULT get_FrameType(LONG* v) override {
        *v = FType;
        return S_OK;
    }
    HRESULT get_LossType(LONG* v) override { return FFrame->get_LossType(v); }
    HRESULT SaveToBitmap(ULONG* v) override { return FFrame->SaveToBitmap(v); }
    HRESULT get_MaxScaleDown(LONG* v) override { return FFrame->get_MaxScaleDown(v); }
    HRESULT GetImage(LONG f, IImage** r) override { return FFailDecode ? E_FAIL : FFrame->GetImage(f, r); }
    HRESULT GetImageScaleDown(LONG s, LONG f, IImage** r) override {
        if (FFailDecode) return ComFailure(E_FAIL, "Unable to decode videoframe");
        return FFrame->GetImageScaleDown(s, f, r);
    }
    HRESULT GetImageBySize(LONG w, LONG h, LONG f, IImage** r) override { return FFrame->GetImageBySize(w, h, f, r); }
    HRESULT ReleaseImageByScaleDown(LONG s, PixelFormat f) override { return FFrame->ReleaseImageByScaleDown(s, f); }
    HRESULT get_MetaDatas(IMetaDatas** v) override { return FFrame->get_MetaDatas(v); }
    HRESULT GetAvailableImageOrNil(LONG f, IImage** r) override { return FFrame->GetAvailableImageOrNil(f, r); }
    IPtr<IKWVideoFrame> GetVideoFrame() override {
        if (FHideKitFrame) return nullptr;
        return ComPtr<IVideoFrame>(FFrame).As<IVideoFrameEx>()->GetVideoFrame();
    }

private:
    ComPtr<IVideoFrame> FFrame;
    LONG FType;
    bool FFailDecode, FHideKitFrame;
};

// A video source that counts what the control asks of it and can fail.
class TCountingSource final : public TAutoObject, public IVideoSource {
    KW_DUAL_OBJECT(TAutoObject, IVideoSource)
public:
    HRESULT get_DisplayName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Device(IDevice**) override { return E_NOTIMPL; }
    HRESULT get_VideoSourceID(GUID*) override { return E_NOTIMPL; }
    HRESULT StartVideoMonitoring(IVideoSourceMonitoringCallback*, LONG* MonitoringID) override {
        ++Starts;
        *MonitoringID = StartResult == S_OK ? 7 : -1;
        return StartResult;
    }
    HRESULT StopVideoMonitoring(LONG MonitoringID) override {
        Stopped.push_back(MonitoringID);
        return StopResult;
    }
    HRESULT GetStillImage(IVideoFrame**) override { return E_NOTIMPL; }
    HRESULT get_DeviceID(GUID*) override { return E_NOTIMPL; }
    HRESULT get_Enabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_Resolution(Resolution*) override { return E_NOTIMPL; }
    HRESULT CreateSourceFilter(IUnknown**) override { return E_NOTIMPL; }
    HRESULT StartVideoPlayback(DATE, IVideoSourcePlaybackCallback*, LONG) override { return E_NOTIMPL; }
    HRESULT StopVideoPlayback() override { return E_NOTIMPL; }
    HRESULT StartVideoPlaybackLoop(DATE, DATE, IVideoSourcePlaybackCallback*, LONG) override { return E_NOTIMPL; }
    HRESULT get_PTZControl(ICameraPTZControl**) override { return E_NOTIMPL; }
    HRESULT StartVideoMonitoring2(IVideoSourceMonitoringCallback2*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT EnableVideoMonitoringMetaData(LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT CreateVideoPlayback(IVideoSourcePlaybackCallback*, LONG, IVideoSourcePlayback**) override { return E_NOTIMPL; }
    HRESULT ExportToAviFileAsync(DATE, DATE, BSTR, IExportManagerCallback*, ExportManagerResultEnum*) override { return E_NOTIMPL; }

    int Starts = 0;
    std::vector<LONG> Stopped;
    HRESULT StartResult = S_OK, StopResult = S_OK;
};

// An event sink of the control's events interface.
class TEventSink final : public TComObject, public IBralvinoVideoMonitorEvents {
    KW_COM_INTERFACES(TComObject, IBralvinoVideoMonitorEvents)
public:
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        Calls.push_back(id);
        return S_OK;
    }
    std::vector<DISPID> Calls;
};

int MaxChannelDiff(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)));
    return d;
}
int Luma(uint32_t v) { return (int(v >> 16 & 0xFF) * 77 + int(v >> 8 & 0xFF) * 150 + int(v & 0xFF) * 29) >> 8; }

// FFmpeg's own decode of a frame's JPEG picture (its compressed bytes from the first SOI marker
// on), as B, G, R, A. The site writes video-range samples (black 16, white 235) into its JPEG
// pictures, so they are read as video range with the BT.601 matrix.
TKWMonitorPicture FFmpegDecode(IKWVideoFrame& AFrame) {
    TKWMonitorPicture p;
    IKWMemPtr mem = AFrame.GetFrame();
    if (!mem) return p;
    const uint8_t* bytes = mem->GetBytePtr();
    const size_t size = size_t(mem->GetSize());
    size_t start = 0;
    while (start + 1 < size && !(bytes[start] == 0xFF && bytes[start + 1] == 0xD8)) ++start;
    if (start + 1 >= size) return p;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    std::vector<uint8_t> data(bytes + start, bytes + size);
    data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = data.data();
    pkt->size = int(size - start);
    AVFrame* f = av_frame_alloc();
    if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, f) == 0) {
        p.Width = f->width, p.Height = f->height;
        p.Pixels.resize(size_t(p.Width) * size_t(p.Height));
        SwsContext* sws = sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height, AV_PIX_FMT_BGRA,
                                         SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU601), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(p.Pixels.data())};
        int stride[1] = {p.Width * 4};
        sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
        sws_freeContext(sws);
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return p;
}

// The frame number burnt into a picture shown AShownWidth x AShownHeight of a camera picture of
// AWidth x AHeight.
int32_t BurntInNumber(const TKWMonitorPicture& APicture, int32_t AWidth, int32_t AHeight) {
    const TKWTestBurnIn burn = TKWTestBurnIn::ForSize(AWidth, AHeight);
    int32_t value = 0;
    for (int32_t i = 0; i < TKWTestBurnIn::FrameBits; ++i) {
        const int32_t x = burn.X(i) * APicture.Width / AWidth, y = burn.Y(0) * APicture.Height / AHeight;
        value = value << 1 | (Luma(APicture.At(x, y)) > 128 ? 1 : 0);
    }
    return value;
}

// The tracker's metadata item as a frame carries it, one tracked "Normal" figure per box (pixels
// of a picture AWidth wide; the record holds virtual units, 16384 across).
IKWDataPtr TrackerRecord(const std::vector<TRect>& ABoxes, int32_t AWidth) {
    kwlib::CData meta;
    meta.Add(kwlib::tk::Class, "Tracker");
    meta.Add(kwlib::tk::DetectorID, new kwlib::CGuid(std::string(kwlib::kTrackerDetectorId)));
    kwlib::CData& data = *meta.AddData(kwlib::tk::Data);
    data.Add(kwlib::tk::Version, kwlib::kTrackerMetadataVersion);
    data.AddTime(kwlib::tk::TimestampMs, kwlib::kFileTimeEpochOffsetMs + 1000);
    data.Add(kwlib::tk::Status, "Working");
    kwlib::CData& figures = *data.AddData(kwlib::tk::Figures);
    const auto v = [&](int32_t APixels) { return APixels * 16384 / AWidth; };
    int64_t id = 0;
    for (const TRect& b : ABoxes) {
        kwlib::CData& f = *figures.AddData();
        f.Add(kwlib::tk::Id, ++id);
        f.Add(kwlib::tk::Tracked, true);
        f.Add(kwlib::tk::Type, "Normal");
        f.AddData(kwlib::tk::ObjectColors)->Add(int32_t{7});
        kwlib::CData& box = *f.AddData(kwlib::tk::BoundingBox);
        box.Add(kwlib::tk::X1, v(b.Left)), box.Add(kwlib::tk::Y1, v(b.Top));
        box.Add(kwlib::tk::X2, v(b.Right)), box.Add(kwlib::tk::Y2, v(b.Bottom));
        f.Add(kwlib::tk::Angle, int16_t{0});
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(kwlib::CDataSerialSize(meta)));
    kwlib::CDataSerialWrite(meta, reinterpret_cast<char*>(bytes.data()));
    return CreateKWDataFromBytes(bytes);
}

class VideoMonitorControl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitializeVideoMonitorUnit();
        testing::UseDirect3DMonitoring();
    }
    void TearDown() override {
        Source = nullptr;
        if (Connection) Connection->Disconnect();
        Connection = nullptr;
    }

    ComPtr<TBralvinoVideoMonitor> NewControl(LONG AWidth = 640, LONG AHeight = 480) {
        auto control = testing::NewControlOf<TBralvinoVideoMonitor, IBralvinoVideoMonitor>(CLSID_BralvinoVideoMonitor, AWidth, AHeight);
        EXPECT_TRUE(control);
        return control;
    }
    void Login(const std::string& AUser, const std::string& APassword, int ADevice, int ACamera) {
        Connection = Site.Connect(AUser, APassword);
        ASSERT_TRUE(Connection);
        Source = SourceOf(ADevice, ACamera);
        ASSERT_TRUE(Source);
    }
    ComPtr<IVideoSource> SourceOf(int ADevice, int ACamera) {
        auto manager = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
        auto sources = Get<IVideoSources>([&](auto** v) { return manager->get_VideoSources(v); });
        const GUID id = Site.Description.Devices[size_t(ADevice)].Cameras[size_t(ACamera)].ID;
        EXPECT_TRUE(Media.Loop(id));  // generated before the frames are timed
        return Get<IVideoSource>([&](auto** v) { return sources->get_VideoSourceByID(&id, v); });
    }
    // Some live frames of the source, taken by a plain callback.
    std::vector<ComPtr<IVideoFrame>> LiveFrames(size_t ACount) {
        ComPtr<TFrameStore> store = ComNew<TFrameStore>();
        LONG key = 0;
        EXPECT_EQ(Source->StartVideoMonitoring(store.Get(), &key), S_OK);
        EXPECT_TRUE(Eventually([&] { return store->Frames().size() >= ACount; }));
        EXPECT_EQ(Source->StopVideoMonitoring(key), S_OK);
        auto frames = store->Frames();
        frames.resize(std::min(frames.size(), ACount));
        return frames;
    }
    // A control of AWidth x AHeight on a source that sends nothing, showing AFrame.
    ComPtr<TBralvinoVideoMonitor> ShowingFrame(IVideoFrame* AFrame, LONG AWidth, LONG AHeight) {
        auto control = NewControl(AWidth, AHeight);
        ComPtr<TCountingSource> quiet = ComNew<TCountingSource>();
        LONG id = 0;
        EXPECT_EQ(control->SetVideoSource(quiet.Get(), &id), S_OK);
        control->RenderFrameWithDirectX(AFrame);
        ProcessMessages();
        return control;
    }
    static TKWMonitorPicture Presented(TBralvinoVideoMonitor& AControl) {
        TKWMonitorPicture p;
        EXPECT_EQ(AControl.ReadPresentedPicture(&p), S_OK);
        return p;
    }
    // Pumps the window thread until the control shows a frame number other than AOther (-1: any
    // frame) and returns it. The numbers are the loop's frames, so they start again from 0 once
    // the loop has played.
    int32_t WaitForNumberOtherThan(TBralvinoVideoMonitor& AControl, int32_t AOther, int32_t AWidth, int32_t AHeight) {
        int32_t number = -1;
        Eventually([&] {
            ProcessMessages();
            number = BurntInNumber(Presented(AControl), AWidth, AHeight);
            return AControl.VideoMonitor()->HasImage() && number != AOther;
        });
        return number;
    }
    static size_t PendingMessages(HWND AWindow, uint32_t AMessage) {
        std::vector<MSG> kept;
        size_t n = 0;
        MSG m;
        while (PeekMessage(m, true)) {
            n += m.hwnd == AWindow && m.message == AMessage;
            kept.push_back(m);
        }
        for (const MSG& k : kept) PostMessage(k.hwnd, k.message, k.wParam, k.lParam);
        return n;
    }

    TSDKTestSite Site{TKWTestSiteDescription::Default()};
    TKWTestMediaStore Media{Site.Description};
    TKWTestSiteLive Live{Site.Site, Media};
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IVideoSource> Source;
};

TEST(ConvertImageFromat, MapsTheFiveFormatsAndRaisesWithAnEmptyMessageForAnyOther) {
    const std::pair<TKWPixelFormat, PixelFormat> table[] = {{TKWPixelFormat::pfGray, PixelFormat::pfGray},
                                                            {TKWPixelFormat::pfRGB, PixelFormat::pfRGB32},
                                                            {TKWPixelFormat::pfYUV, PixelFormat::pfYUV},
                                                            {TKWPixelFormat::pfYUYV, PixelFormat::pfYUYV},
                                                            {TKWPixelFormat::pfUYVY, PixelFormat::pfUYVY}};
    for (const auto& [in, out] : table) EXPECT_EQ(ConvertImageFromat(in), out) << int(in);
    for (TKWPixelFormat bad : {TKWPixelFormat::pfBool, TKWPixelFormat::pfYUV420Block, TKWPixelFormat::pfDXVA, TKWPixelFormat(6)}) {
        try {
            ConvertImageFromat(bad);
            ADD_FAILURE() << int(bad);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "") << int(bad);
        }
    }
}

TEST_F(VideoMonitorControl, StartStopAndSetVideoSourceFollowTheSubscription) {
    auto control = NewControl();
    LONG id = 0;
    // no source: -1, stopped, nothing asked
    EXPECT_EQ(control->Start(&id), S_OK);
    EXPECT_EQ(id, -1);
    EXPECT_FALSE(control->MonitoringStarted());
    EXPECT_EQ(control->SetVideoSource(nullptr, &id), S_OK);
    EXPECT_EQ(id, -1);

    ComPtr<TCountingSource> source = ComNew<TCountingSource>();
    EXPECT_EQ(control->SetVideoSource(source.Get(), &id), S_OK);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(control->Start(&id), S_OK);  // a second start: the same ID, no second subscription
    EXPECT_EQ(id, 7);
    EXPECT_EQ(source->Starts, 1);
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(source->Stopped, std::vector<LONG>{7});
    // Stop forgets the source: a stopped control asks nothing of it
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(control->Start(&id), S_OK);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(source->Stopped.size(), 1u);

    // a failing subscription: -1 and the failure
    source->StartResult = E_INVALIDARG;
    EXPECT_EQ(control->SetVideoSource(source.Get(), &id), E_INVALIDARG);
    EXPECT_EQ(id, -1);
    EXPECT_FALSE(control->MonitoringStarted());
    EXPECT_EQ(control->MonitoringID(), -1);
    // a failing Stop still clears every state, and SetVideoSource fails with it
    source->StartResult = S_OK;
    EXPECT_EQ(control->SetVideoSource(source.Get(), &id), S_OK);
    source->StopResult = E_FAIL;
    ComPtr<TCountingSource> other = ComNew<TCountingSource>();
    EXPECT_EQ(control->SetVideoSource(other.Get(), &id), E_FAIL);
    EXPECT_EQ(other->Starts, 0);
    EXPECT_FALSE(control->MonitoringStarted());
    EXPECT_EQ(control->MonitoringID(), -1);
    control->Close();
}

TEST_F(VideoMonitorControl, PropertiesEventsAndDesignMode) {
    auto control = NewControl();
    VARIANT_BOOL v = 1;
    EXPECT_EQ(control->IsDirectXUsed(&v), S_OK);
    EXPECT_EQ(v, VARIANT_TRUE);
    EXPECT_EQ(control->get_ShowFPS(&v), S_OK);
    EXPECT_EQ(v, VARIANT_FALSE);
    EXPECT_EQ(control->put_ShowFPS(5), S_OK);  // any non-zero value is true
    EXPECT_EQ(control->get_ShowFPS(&v), S_OK);
    EXPECT_EQ(v, VARIANT_TRUE);
    control->VideoMonitor()->SetEnableZoom(true);
    EXPECT_EQ(control->put_ShowMagnifier(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(control->VideoMonitor()->EnableZoom());  // off at once
    EXPECT_EQ(control->put_ShowMagnifier(VARIANT_TRUE), S_OK);
    EXPECT_FALSE(control->VideoMonitor()->EnableZoom());  // on only with the next image frame

    ComPtr<TEventSink> sink = ComNew<TEventSink>();
    EXPECT_EQ(control->SetEventSink(sink.Get()), S_OK);
    EXPECT_EQ(control->Activate(), S_OK);
    EXPECT_EQ(sink->Calls, std::vector<DISPID>{201});
    ComPtr<TFrameStore> notASink = ComNew<TFrameStore>();
    EXPECT_EQ(control->SetEventSink(notASink.Get()), E_NOINTERFACE);

    EXPECT_EQ(control->SetAmbientUserMode(VARIANT_FALSE), S_OK);
    EXPECT_TRUE(control->InDesignTime());
    EXPECT_FALSE(control->VideoMonitor()->Visible());
    EXPECT_EQ(control->SetAmbientUserMode(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(control->VideoMonitor()->Visible());

    EXPECT_EQ(control->ForceUsingSoftwareRenderer(), S_OK);
    EXPECT_EQ(control->IsDirectXUsed(&v), S_OK);
    EXPECT_EQ(v, VARIANT_FALSE);
    EXPECT_FALSE(control->VideoMonitor()->Visible());
    // a window handle that is not a window is one clear error
    EXPECT_EQ(control->SetWindow(0x7FFFFF01, 320, 240), E_INVALIDARG);
    control->Close();
}

TEST_F(VideoMonitorControl, LiveVideoOfTheMaskedCameraIsFFmpegsPictureWithTheZoneCovered) {
    Login("guard", "guard-password", 1, 1);  // "Gate": 640 x 480 MJPEG, its top left quarter masked for a guard
    auto control = NewControl(640, 480);
    LONG id = 0;
    ASSERT_EQ(control->SetVideoSource(Source.Get(), &id), S_OK);
    EXPECT_GT(id, 0);
    // waiting: the waiting picture, not video
    ProcessMessages();
    ASSERT_TRUE(Eventually([&] {
        ProcessMessages();
        return control->VideoMonitor()->HasImage();
    }));
    ASSERT_EQ(control->Stop(), S_OK);
    ProcessMessages();

    // One frame by hand, so that the picture read back is known to be that frame's.
    ComPtr<IVideoFrame> frame = LiveFrames(1).at(0);
    ComPtr<TVideoMonitoringCallback> callback;
    ComPtr<TCountingSource> quiet = ComNew<TCountingSource>();
    ASSERT_EQ(control->SetVideoSource(quiet.Get(), &id), S_OK);
    control->RenderFrameWithDirectX(frame.Get());
    ProcessMessages();
    const TKWMonitorPicture shown = Presented(*control.Get());
    ASSERT_EQ(shown.Width, 640);
    ASSERT_EQ(shown.Height, 480);
    IPtr<IKWVideoFrame> kit = frame.As<IVideoFrameEx>()->GetVideoFrame();
    const TKWMonitorPicture ffmpeg = FFmpegDecode(*kit);
    ASSERT_EQ(ffmpeg.Width, 640) << "no JPEG picture in the frame";
    std::vector<int> diffs;
    int darkInZone = 0, zone = 0;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            if (x < 320 && y < 240) {
                ++zone;
                darkInZone += Luma(shown.At(x, y)) <= 20;
            } else if (x % 2 == 0) {  // YUY2 keeps one chroma pair for two pixels
                diffs.push_back(MaxChannelDiff(shown.At(x, y), ffmpeg.At(x, y)));
            }
        }
    EXPECT_EQ(darkInZone, zone);
    // Our YUY2 path resamples the chroma of the 4:2:0 picture otherwise than FFmpeg: the pixels at
    // the bars' colour edges differ, the rest is the same picture.
    std::sort(diffs.begin(), diffs.end());
    const double mean = std::accumulate(diffs.begin(), diffs.end(), 0.0) / double(diffs.size());
    EXPECT_LE(mean, 2.5);
    EXPECT_LE(diffs[diffs.size() * 9 / 10], 6) << "worst " << diffs.back() << " mean " << mean << " 97%: " << diffs[diffs.size() * 97 / 100];
    control->Close();
}

// The tracker's display over the masked camera: a figure boxed inside the masked zone leaves
// the zone black (its box would show that someone moves there), one outside is drawn.
TEST_F(VideoMonitorControl, ATrackedObjectInsideTheMaskedZoneIsNotDrawn) {
    // The displays' classes (the deliverable links all of them; this program only what it names).
    InitMotionInfoClassLists();
    const TKWSupportedClientFeatures saved = CLIENT_FEATURES();
    CLIENT_FEATURES().Include(TKWSupportedClientFeature::sfMotionInfo);
    Login("guard", "guard-password", 1, 1);  // "Gate": 640 x 480, its top left quarter masked for a guard
    ComPtr<IVideoFrame> frame = LiveFrames(1).at(0);
    auto control = ShowingFrame(frame.Get(), 640, 480);
    const TKWMonitorPicture plain = Presented(*control.Get());

    // Two figures, in the zone and outside it.
    const IKWDataPtr record = TrackerRecord({{100, 80, 200, 160}, {400, 300, 500, 400}}, 640);
    const TGUID tracker = TGUID::Parse(kwlib::kTrackerDetectorId);
    IPtr<IKWVideoFrame> kit = frame.As<IVideoFrameEx>()->GetVideoFrame();
    kit->AddMotionInfo(tracker, GUIDToAnsiString(tracker), record, true);
    TKWAPIVideoMonitor& m = *control->VideoMonitor();
    m.SetDetectorID(tracker);
    m.SetShowDetectorInfo(true);
    control->RenderFrameWithDirectX(frame.Get());
    ProcessMessages();
    const TKWMonitorPicture shown = Presented(*control.Get());

    int32_t zone = 0, dark = 0, drawnOutside = 0;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            if (x < 320 && y < 240) {
                ++zone;
                dark += Luma(shown.At(x, y)) <= 20;
            } else if (x >= 390 && x <= 510 && y >= 290 && y <= 410) {
                drawnOutside += shown.At(x, y) != plain.At(x, y);
            }
        }
    EXPECT_GT(drawnOutside, 50) << "the figure outside the zone is drawn";
    EXPECT_EQ(dark, zone);
    control->Close();
    CLIENT_FEATURES() = saved;
}

// The display settings a host keeps per detector class reach the display the monitor draws: the
// tracker's own settings put the object type under its box, which its defaults leave out. Once
// another detector is selected, the tracker's display goes (kept, it would show the tracker's
// last frame over every later one).
TEST_F(VideoMonitorControl, TheHostsSettingsShowTheObjectTypeAndAnotherSelectionDropsTheDisplay) {
    InitMotionInfoClassLists();
    const TKWSupportedClientFeatures saved = CLIENT_FEATURES();
    CLIENT_FEATURES().Include(TKWSupportedClientFeature::sfMotionInfo);
    Login("demo", "demo-password", 1, 1);  // "Gate": 640 x 480, nothing masked for this user
    ComPtr<IVideoFrame> frame = LiveFrames(1).at(0);
    auto control = ShowingFrame(frame.Get(), 640, 480);
    const TKWMonitorPicture plain = Presented(*control.Get());
    const TRect box{260, 200, 460, 400};
    const TGUID tracker = TGUID::Parse(kwlib::kTrackerDetectorId);
    frame.As<IVideoFrameEx>()->GetVideoFrame()->AddMotionInfo(tracker, GUIDToAnsiString(tracker),
                                                              TrackerRecord({box}, 640), true);
    TKWAPIVideoMonitor& m = *control->VideoMonitor();
    m.SetDetectorID(tracker);
    m.SetShowDetectorInfo(true);
    const auto shown = [&] {
        control->RenderFrameWithDirectX(frame.Get());
        ProcessMessages();
        return Presented(*control.Get());
    };
    // Pixels that differ between two pictures: in the box's bottom strip (where its label goes,
    // away from the corner brackets), and anywhere.
    const auto differ = [&](const TKWMonitorPicture& A, const TKWMonitorPicture& B, bool AInLabel) {
        int32_t n = 0;
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x) {
                const bool label = x >= box.Left + 30 && x < box.Right - 30 && y >= box.Bottom - 30 && y < box.Bottom;
                n += (!AInLabel || label) && A.At(x, y) != B.At(x, y);
            }
        return n;
    };
    const TKWMonitorPicture defaults = shown();
    EXPECT_GT(differ(defaults, plain, false), 50) << "the box is drawn";
    EXPECT_EQ(differ(defaults, plain, true), 0) << "no label by default";

    IKWDataPtr settings = CreateKWData();
    settings->WriteBoolean("ShowObjectType", true);
    m.SetDisplaySettings("Trackerv20", settings);
    EXPECT_EQ(m.DisplaySettings("Trackerv20"), settings);
    EXPECT_GT(differ(shown(), plain, true), 20) << "the type's text under the box";
    m.SetDisplaySettings("Trackerv20", nullptr);
    EXPECT_FALSE(m.DisplaySettings("Trackerv20"));

    m.SetDetectorID(TGUID::FromLiteral("{5EED0000-0000-4000-8000-0000000000D1}"));
    EXPECT_EQ(differ(shown(), plain, false), 0) << "the tracker's display is gone with its selection";
    control->Close();
    CLIENT_FEATURES() = saved;
}

TEST_F(VideoMonitorControl, EachDemoCameraShowsItsLiveCounterWithTheFrameRate) {
    Connection = Site.Connect("demo", "demo-password");
    ASSERT_TRUE(Connection);
    const std::pair<int, int> cameras[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (const auto& [device, camera] : cameras) {
        const kw::testing::TKWTestVideoSource& video = Site.Description.Devices[size_t(device)].Cameras[size_t(camera)].Video;
        SCOPED_TRACE(Site.Description.Devices[size_t(device)].Cameras[size_t(camera)].Name);
        ComPtr<IVideoSource> source = SourceOf(device, camera);
        ASSERT_TRUE(source);
        auto control = NewControl(640, 360);
        EXPECT_EQ(control->put_ShowFPS(VARIANT_TRUE), S_OK);
        LONG id = 0;
        ASSERT_EQ(control->SetVideoSource(source.Get(), &id), S_OK);
        const int32_t first = WaitForNumberOtherThan(*control.Get(), -1, video.Width, video.Height);
        const int32_t later = WaitForNumberOtherThan(*control.Get(), first, video.Width, video.Height);
        EXPECT_NE(later, first);
        EXPECT_GT(control->VideoMonitor()->FPS(), 0.0);
        // the frame rate's text covers the top strip of the picture
        const TKWMonitorPicture withFPS = Presented(*control.Get());
        EXPECT_EQ(control->put_ShowFPS(VARIANT_FALSE), S_OK);
        control->VideoMonitor()->PaintRunning();
        const TKWMonitorPicture without = Presented(*control.Get());
        const int32_t strip = control->VideoMonitor()->DirectX()->FontHeight();
        int changedInStrip = 0, changedBelow = 0;
        for (int32_t y = 0; y < 360; ++y)
            for (int32_t x = 0; x < 640; ++x)
                (y < strip + 4 ? changedInStrip : changedBelow) += withFPS.At(x, y) != without.At(x, y);
        EXPECT_GT(changedInStrip, 20);
        EXPECT_EQ(changedBelow, 0);
        EXPECT_EQ(control->Stop(), S_OK);
        control->Close();
    }
}

// A monitor that falls behind: 18 frames come before the window thread handles anything. The
// queue keeps the newest 16, one message is posted, and that message paints once, the newest
// frame, the other 17 counted as dropped.
TEST_F(VideoMonitorControl, AMonitorBehindShowsTheNewestFrameOnceAndDropsTheRest) {
    Login("demo", "demo-password", 1, 1);
    auto frames = LiveFrames(18);
    ASSERT_EQ(frames.size(), 18u);
    auto control = NewControl(320, 240);
    ComPtr<TCountingSource> quiet = ComNew<TCountingSource>();
    LONG id = 0;
    ASSERT_EQ(control->SetVideoSource(quiet.Get(), &id), S_OK);
    ProcessMessages();
    TKWAPIVideoMonitor& monitor = *control->VideoMonitor();
    // What the newest frame shows alone.
    control->RenderFrameWithDirectX(frames.back().Get());
    ProcessMessages();
    const int32_t newest = BurntInNumber(Presented(*control.Get()), 640, 480);
    control->RenderFrameWithDirectX(frames.front().Get());
    ProcessMessages();
    ASSERT_NE(BurntInNumber(Presented(*control.Get()), 640, 480), newest);

    const uint64_t shown = monitor.FramesShown(), dropped = monitor.FramesDropped();
    for (auto& f : frames) control->RenderFrameWithDirectX(f.Get());
    EXPECT_EQ(monitor.QueuedCount(), 16u);
    EXPECT_EQ(PendingMessages(monitor.Handle(), WM_KW_PROCESSIMAGE), 1u);
    EXPECT_EQ(monitor.FramesDropped() - dropped, 2u);  // pushed out of the full queue
    ProcessMessages();
    EXPECT_EQ(monitor.QueuedCount(), 0u);
    EXPECT_EQ(monitor.FramesShown() - shown, 1u);
    EXPECT_EQ(monitor.FramesDropped() - dropped, 17u);
    EXPECT_GT(monitor.LastPaintLatencyUs(), 0u);
    EXPECT_EQ(BurntInNumber(Presented(*control.Get()), 640, 480), newest);
    // A frame after the message posts one of its own.
    control->RenderFrameWithDirectX(frames.front().Get());
    EXPECT_EQ(PendingMessages(monitor.Handle(), WM_KW_PROCESSIMAGE), 1u);
    ProcessMessages();
    EXPECT_EQ(monitor.FramesShown() - shown, 2u);

    // the bitmap path: 8 wait, the ninth is not queued but posts
    EXPECT_EQ(control->ForceUsingSoftwareRenderer(), S_OK);
    ComPtr<TVideoMonitoringCallback> callback = ComNew<TVideoMonitoringCallback>(control.Get(), control->Handle());
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(callback->OnVideoReceived(frames[i].Get()), S_OK);
    EXPECT_EQ(control->GDIQueuedCount(), 8u);
    EXPECT_EQ(PendingMessages(control->Handle(), WM_KW_RENDERGDI), 9u);
    ProcessMessages();
    EXPECT_EQ(control->GDIQueuedCount(), 0u);
    // the bitmap is the frame's RGB picture stretched over the control
    const TKWMonitorPicture gdi = Presented(*control.Get());
    EXPECT_EQ(gdi.Width, 320);
    EXPECT_GE(BurntInNumber(gdi, 640, 480), 0);
    callback->Detach();
    control->Close();
}

TEST_F(VideoMonitorControl, BadFramesAreSkippedAndADecodeFailureReturnsOne) {
    Login("demo", "demo-password", 1, 1);
    ComPtr<IVideoFrame> frame = LiveFrames(1).at(0);
    auto control = NewControl(640, 480);
    ComPtr<TCountingSource> quiet = ComNew<TCountingSource>();
    LONG id = 0;
    ASSERT_EQ(control->SetVideoSource(quiet.Get(), &id), S_OK);
    ComPtr<TVideoMonitoringCallback> callback = ComNew<TVideoMonitoringCallback>(control.Get(), control->Handle());
    TKWAPIVideoMonitor& monitor = *control->VideoMonitor();
    EXPECT_EQ(callback->OnVideoReceived(nullptr), S_OK);
    EXPECT_EQ(callback->OnVideoReceived(ComNew<TFrameWrapper>(frame, 1).Get()), S_OK);  // loss of signal: ignored
    EXPECT_EQ(monitor.QueuedCount(), 0u);
    EXPECT_EQ(callback->OnVideoReceived(ComNew<TFrameWrapper>(frame, 0, true).Get()), 1);
    EXPECT_EQ(monitor.QueuedCount(), 0u);
    ProcessMessages();
    EXPECT_FALSE(monitor.HasImage());

    // before any image: the waiting picture fills the area, no camera-lost picture
    monitor.PaintRunning();
    const TKWMonitorPicture waiting = Presented(*control.Get());
    EXPECT_EQ(callback->OnVideoReceived(frame.Get()), S_OK);
    ProcessMessages();
    const TKWMonitorPicture video = Presented(*control.Get());
    int differs = 0;
    for (size_t i = 0; i < video.Pixels.size(); ++i) differs += video.Pixels[i] != waiting.Pixels[i];
    EXPECT_GT(differs, int(video.Pixels.size() / 4));

    // a frame without the kit's frame behind it is a lost camera: the last picture stays, the
    // camera-lost picture over it where it belongs, and the host's paint last of all
    bool painted = false;
    monitor.SetOnPaint([&](TKWDirectX&) { painted = true; });
    monitor.OnCameraImageReceive(nullptr, ComNew<TFrameWrapper>(frame, 0, false, true).Get());
    ProcessMessages();
    EXPECT_TRUE(monitor.CameraLost());
    EXPECT_TRUE(painted);
    const TKWMonitorPicture lost = Presented(*control.Get());
    const TRect r = GetOptimalRect(TRect{0, 0, 640, 480}, 640, 96);
    int inside = 0, outside = 0;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            const bool in = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
            (in ? inside : outside) += lost.At(x, y) != video.At(x, y);
        }
    EXPECT_GT(inside, r.Width() * r.Height() / 4);
    EXPECT_EQ(outside, 0);
    GHideCameraLost = true;
    monitor.PaintRunning();
    EXPECT_EQ(Presented(*control.Get()).Pixels, video.Pixels);
    GHideCameraLost = false;
    callback->Detach();
    control->Close();
}

TEST_F(VideoMonitorControl, ReaderThreadsDeliverWhileTheWindowThreadPaintsAndTheControlGoes) {
    Connection = Site.Connect("demo", "demo-password");
    ASSERT_TRUE(Connection);
    for (int round = 0; round < 3; ++round) {
        std::vector<ComPtr<TBralvinoVideoMonitor>> controls;
        const std::pair<int, int> cameras[] = {{1, 1}, {0, 1}};
        for (const auto& [device, camera] : cameras) {
            controls.push_back(NewControl(160, 120));
            LONG id = 0;
            ASSERT_EQ(controls.back()->SetVideoSource(SourceOf(device, camera).Get(), &id), S_OK);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600 + 200 * round);
        while (std::chrono::steady_clock::now() < until) HandleMessage(20);
        // destroyed while frames are in flight: the host closes one, the other goes with its last reference
        controls[0]->Close();
        controls[0] = nullptr;
        controls[1]->Release();
        controls[1].Detach();
        ProcessMessages();
    }
}

TEST_F(VideoMonitorControl, WheelZoomKeepsThePointUnderTheMouseAndShiftDragPans) {
    Login("demo", "demo-password", 1, 1);
    ComPtr<IVideoFrame> frame = LiveFrames(1).at(0);
    auto control = ShowingFrame(frame.Get(), 320, 240);
    TKWAPIVideoMonitor& m = *control->VideoMonitor();
    ASSERT_TRUE(m.CurrentImageValid());
    control->MouseEnter();
    const TPoint mouse{80, 200};
    const D3DXVECTOR2 before = m.GetImagePointByMouse(mouse);
    // without Shift the wheel does not zoom the picture
    control->MouseWheel(0, mouse.X, mouse.Y, 120);
    EXPECT_FALSE(m.IsCtrlZoomIn());
    int steps = 0;
    for (; steps < 200; ++steps) {
        const float width = m.ZoomRect().Width();
        control->MouseWheel(1, mouse.X, mouse.Y, 120);
        const D3DXVECTOR2 now = m.GetImagePointByMouse(mouse);
        EXPECT_NEAR(now.x, before.x, 1e-4);
        EXPECT_NEAR(now.y, before.y, 1e-4);
        if (m.ZoomRect().Width() == width) break;
    }
    // 640 picture pixels on 320 screen pixels: the zoom stops once one picture pixel would
    // cover more than four screen pixels
    EXPECT_LT(steps, 200);
    EXPECT_GT(320.0f / (m.ZoomRect().Width() * 640.0f), 4.0f * 0.975f * 0.975f);
    EXPECT_TRUE(m.IsCtrlZoomIn());
    // Shift + left drag pans, and the view never leaves the picture
    control->MouseDown(0, 1, 100, 100);
    EXPECT_TRUE(m.PanZoomActive());
    control->MouseMove(1, 5000, 5000);
    EXPECT_GE(m.ZoomRect().Left(), -1e-6f);
    EXPECT_GE(m.ZoomRect().Top(), -1e-6f);
    control->MouseUp(0, 0, 5000, 5000);
    EXPECT_FALSE(m.PanZoomActive());
    for (int i = 0; i < 400; ++i) control->MouseWheel(1, mouse.X, mouse.Y, -120);
    EXPECT_FALSE(m.IsCtrlZoomIn());
    EXPECT_LE(m.ZoomRect().Right(), 1.0f + 1e-6f);
    EXPECT_GE(m.ZoomRect().Left(), -1e-6f);
    EXPECT_NEAR(m.GetCurrentZoomLevel(), 1.0, 1e-3);
    EXPECT_EQ(m.GetVideoSize(), "320x240");
    control->Close();
}

// In design mode the form shows its design-time picture in the middle, never enlarged, scaled
// down to fit a small control, with the component's name in black along the bottom.
TEST_F(VideoMonitorControl, DesignModeShowsTheDesignTimePictureAndTheComponentsName) {
    struct TCase {
        LONG Width, Height;
        TRect Picture;  // where the picture lies, its outer pixel ring excluded
    } cases[] = {{640, 480, {161, 161, 479, 319}}, {200, 150, {1, 26, 199, 124}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Width);
        auto control = NewControl(c.Width, c.Height);
        ASSERT_EQ(control->SetAmbientUserMode(VARIANT_FALSE), S_OK);
        const TKWMonitorPicture shown = Presented(*control.Get());
        ASSERT_EQ(shown.Width, c.Width);
        ASSERT_EQ(shown.Height, c.Height);
        const TRect& r = c.Picture;
        int32_t white = 0, inside = 0;
        for (int32_t y = r.Top + 1; y < r.Bottom - 1; ++y)
            for (int32_t x = r.Left + 1; x < r.Right - 1; ++x, ++inside) white += shown.At(x, y) == 0xFFFFFFFFu;
        EXPECT_LT(white, inside / 10);
        EXPECT_EQ(shown.At(0, 0), 0xFF000000u);  // the white fill's outline
        if (r.Left > 2) {
            EXPECT_EQ(shown.At(r.Left - 2, (r.Top + r.Bottom) / 2), 0xFFFFFFFFu);
        }
        EXPECT_EQ(shown.At(c.Width / 2, r.Top - 2), 0xFFFFFFFFu);
        // the name: dark pixels in the bottom strip's middle, none at its ends
        int32_t dark = 0, darkAtEnds = 0;
        for (int32_t y = c.Height - 16; y < c.Height - 1; ++y)
            for (int32_t x = 1; x < c.Width - 1; ++x) {
                if (Luma(shown.At(x, y)) >= 64) continue;
                ++dark;
                darkAtEnds += x < 5 || x > c.Width - 6;
            }
        EXPECT_GT(dark, 100);
        EXPECT_EQ(darkAtEnds, 0);
        // run mode shows the monitor again
        ASSERT_EQ(control->SetAmbientUserMode(VARIANT_TRUE), S_OK);
        EXPECT_NE(Presented(*control.Get()).Pixels, shown.Pixels);
        control->Close();
    }
}

// The magnifier over the masked camera: at every zoom step and wherever the mouse puts it, the
// window pixels that show the zone are covered, the window is framed in grey, the picture around
// it stays as it was, and leaving the control takes it away.
TEST_F(VideoMonitorControl, TheMagnifierFollowsTheMouseAndTheMaskedZoneStaysCoveredInIt) {
    const TKWSupportedClientFeatures saved = CLIENT_FEATURES();
    CLIENT_FEATURES().Include(TKWSupportedClientFeature::sfFastZoom);
    Login("guard", "guard-password", 1, 1);  // "Gate": its top left quarter masked for a guard
    ComPtr<IVideoFrame> frame = LiveFrames(1).at(0);
    auto control = NewControl(640, 480);
    ComPtr<TCountingSource> quiet = ComNew<TCountingSource>();
    LONG id = 0;
    ASSERT_EQ(control->SetVideoSource(quiet.Get(), &id), S_OK);
    ASSERT_EQ(control->put_ShowMagnifier(VARIANT_TRUE), S_OK);
    control->RenderFrameWithDirectX(frame.Get());
    ProcessMessages();
    TKWAPIVideoMonitor& m = *control->VideoMonitor();
    ASSERT_TRUE(m.CurrentImageValid());
    ASSERT_TRUE(m.EnableZoom());
    ASSERT_TRUE(m.FastZoom());
    const TKWMonitorPicture plain = Presented(*control.Get());
    control->MouseEnter();

    for (int32_t step = TKWFastZoom::MinZoom; step <= TKWFastZoom::MaxZoom; step += 5) {
        SCOPED_TRACE(step);
        ASSERT_EQ(m.FastZoom()->ZoomStep(), step);
        for (TPoint mouse : {TPoint{320, 240}, TPoint{150, 100}, TPoint{300, 400}, TPoint{630, 10}}) {
            SCOPED_TRACE(::testing::Message() << mouse.X << "," << mouse.Y);
            control->MouseMove(0, mouse.X, mouse.Y);
            const TKWMonitorPicture shown = Presented(*control.Get());
            const TRect t = m.FastZoom()->TargetRect();
            const TKWDXRect s = m.FastZoom()->SourceRect();
            ASSERT_GT(t.Right - t.Left, 100);
            int32_t zone = 0, seen = 0, rest = 0, matching = 0;
            for (int32_t v = t.Top + 1; v < t.Bottom - 1; ++v)
                for (int32_t u = t.Left + 1; u < t.Right - 1; ++u) {
                    // the picture pixel this window pixel shows
                    const float x = (s.Left() + (float(u - t.Left) + 0.5f) / float(t.Right - t.Left) * s.Width()) * 640;
                    const float y = (s.Top() + (float(v - t.Top) + 0.5f) / float(t.Bottom - t.Top) * s.Height()) * 480;
                    if (x < 318 && y < 238) {
                        ++zone;
                        seen += Luma(shown.At(u, v)) > 20;
                    } else {
                        ++rest;
                        matching += MaxChannelDiff(shown.At(u, v), plain.At(int32_t(x), int32_t(y))) <= 24;
                    }
                }
            EXPECT_EQ(seen, 0) << "of " << zone;
            if (mouse.X < 400 && mouse.Y < 300) {
                EXPECT_GT(zone, 1000);
            }
            // the window shows the picture enlarged: each of its pixels the picture's pixel it stands for
            EXPECT_GE(matching, rest * 95 / 100) << "of " << rest;
            EXPECT_EQ(shown.At(t.Left, (t.Top + t.Bottom) / 2), 0xFF808080u);
            const int32_t outsideX = t.Left > 20 ? t.Left - 10 : t.Right + 10;
            EXPECT_EQ(shown.At(outsideX, (t.Top + t.Bottom) / 2), plain.At(outsideX, (t.Top + t.Bottom) / 2));
        }
        for (int i = 0; i < 5; ++i) control->MouseWheel(0, 320, 240, 120);
    }
    // a wheel without a delta leaves the zoom; leaving the control takes the window away
    const int32_t step = m.FastZoom()->ZoomStep();
    control->MouseWheel(0, 320, 240, 0);
    EXPECT_EQ(m.FastZoom()->ZoomStep(), step);
    control->MouseLeave();
    EXPECT_EQ(Presented(*control.Get()).Pixels, plain.Pixels);
    ASSERT_EQ(control->put_ShowMagnifier(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(m.EnableZoom());
    control->Close();
    CLIENT_FEATURES() = saved;
}

}  // namespace
}  // namespace kw::visual

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kw::visual {
namespace {

// A host program's real X11 window on the X server the test script started: the control presents
// live video of the site into it, and a screenshot of the window shows the picture and its
// counter running.
TEST_F(VideoMonitorControl, InTheHostsX11WindowLiveVideoIsShown) {
    const char* name = getenv("KW_XVFB_DISPLAY");
    if (!name) GTEST_SKIP() << "run by the Xvfb test, which sets KW_XVFB_DISPLAY";
    Display* x = XOpenDisplay(name);
    ASSERT_NE(x, nullptr);
    Window win = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 640, 480, 0, 0, 0);
    XSelectInput(x, win, StructureNotifyMask);
    XMapWindow(x, win);
    for (XEvent e;;) {
        XNextEvent(x, &e);
        if (e.type == MapNotify) break;
    }
    TKWDirect3DOptions o = KWGetDefaultDirect3DOptions();
    o.UseX11 = true;
    o.X11Display = name;
    KWSetDefaultDirect3DOptions(o);

    Login("demo", "demo-password", 1, 1);
    auto control = NewControl(640, 480);
    // a window ID that names nothing is refused, and the control stays usable offscreen
    EXPECT_EQ(control->SetWindow(win + 0x1000, 640, 480), E_INVALIDARG);
    ASSERT_EQ(control->SetWindow(win, 640, 480), S_OK) << kw::testing::TakeErrorDescription();
    LONG id = 0;
    ASSERT_EQ(control->SetVideoSource(Source.Get(), &id), S_OK);
    auto screenshot = [&] {
        XSync(x, False);
        TKWMonitorPicture p;
        XImage* img = XGetImage(x, win, 0, 0, 640, 480, AllPlanes, ZPixmap);
        if (!img) return p;
        p.Width = 640, p.Height = 480;
        p.Pixels.resize(640 * 480);
        for (int yy = 0; yy < 480; ++yy)
            for (int xx = 0; xx < 640; ++xx) p.Pixels[size_t(yy) * 640 + size_t(xx)] = uint32_t(XGetPixel(img, xx, yy) & 0xFFFFFF) | 0xFF000000u;
        XDestroyImage(img);
        return p;
    };
    int32_t first = -1, later = -1;
    ASSERT_TRUE(Eventually([&] {
        ProcessMessages();
        first = BurntInNumber(screenshot(), 640, 480);
        return control->VideoMonitor()->HasImage() && first > 0;
    }));
    ASSERT_TRUE(Eventually([&] {
        ProcessMessages();
        later = BurntInNumber(screenshot(), 640, 480);
        return later != first;  // the loop's numbers start again from 0
    }));
    // the window shows what the control presented
    ASSERT_EQ(control->Stop(), S_OK);
    ProcessMessages();
    control->VideoMonitor()->PaintRunning();
    const TKWMonitorPicture shown = screenshot(), presented = Presented(*control.Get());
    int differ = 0;
    for (size_t i = 0; i < shown.Pixels.size(); ++i) differ += MaxChannelDiff(shown.Pixels[i], presented.Pixels[i]) > 3;
    EXPECT_LT(differ, 640 * 480 / 100);
    control->Close();
    control = nullptr;
    o.UseX11 = false;
    KWSetDefaultDirect3DOptions(o);
    XDestroyWindow(x, win);
    XCloseDisplay(x);
}

}  // namespace
}  // namespace kw::visual

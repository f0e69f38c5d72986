/*
 * Draws synthetic frames through an image stage on a test device and compares the pixels read back
 * from the back buffer with values worked out on the CPU. Frames are either YUV patterns, whose
 * reference comes from libswscale, or BGRA pictures whose colours encode their own coordinates, so
 * that a wrong offset shows as a wrong colour. A test uploads with Update, draws in surface or
 * shader mode, and then reads the target. The fixture owns the resource manager and points the
 * data path at the source tree, where the sharpening effect is found. Later tests cover resource
 * reuse, zoom, rotation, effects and loss of the device.
 */
#include "sdk/visual/render/KWImageShader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "clientcommon/media/KWGPUSupport.h"
#include "common/KWProcess.h"
#include "platform/Dialogs.h"
#include "platform/d3d9/D3D9TestSupport.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDirectXTestSupport.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kw {
namespace {

using testing::ReadBack;
using testing::TPicture;

// A frame of AFormat whose samples AFill writes: AFill(plane, x, y) gives the byte at that place
// of the plane (x counts bytes).
IKWImagePtr MakeFrame(AVPixelFormat AFormat, int32_t AWidth, int32_t AHeight, AVColorRange ARange, AVColorSpace ASpace,
                      const std::function<uint8_t(int, int, int)>& AFill) {
    AVFrame* f = av_frame_alloc();
    f->format = AFormat, f->width = AWidth, f->height = AHeight;
    f->color_range = ARange, f->colorspace = ASpace;
    // The buffer is sized from format, width and height, so those must be set first. The 32 is an
    // alignment, so a row in memory can be longer than its samples.
    av_frame_get_buffer(f, 32);
    struct TPlane {
        int Rows, Bytes;
    };
    // Chroma sizes are halved by integer division, so the 4:2:0 formats need even dimensions: 64 x
    // 32 YUV420P gives 32 rows of 64 bytes and twice 16 rows of 32. An NV12 chroma row keeps the
    // full width because U and V alternate in it. The default branch assumes four bytes per pixel,
    // which fits BGRA; a new format needs its own case.
    auto planes = [&]() -> std::vector<TPlane> {
        switch (AFormat) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P: return {{AHeight, AWidth}, {AHeight / 2, AWidth / 2}, {AHeight / 2, AWidth / 2}};
        case AV_PIX_FMT_NV12: return {{AHeight, AWidth}, {AHeight / 2, AWidth}};
        case AV_PIX_FMT_YUYV422: return {{AHeight, AWidth * 2}};
        default: return {{AHeight, AWidth * 4}};
        }
    }();
    // Rows are stepped by linesize, not by the sample count, so that alignment padding does not
    // shear the picture.
    for (size_t p = 0; p < planes.size(); ++p)
        for (int y = 0; y < planes[p].Rows; ++y)
            for (int x = 0; x < planes[p].Bytes; ++x) f->data[p][size_t(y) * size_t(f->linesize[p]) + size_t(x)] = AFill(int(p), x, y);
    return CreateKWImageFromAVFrame(f, -1);
}

// What libswscale makes of a frame in full-range BGRA, with the frame's own matrix and range.
TPicture SwscaleReference(IKWImage* AImage) {
    const AVFrame* f = AImage->GetAVFrame();
    TPicture p;
    p.Width = uint32_t(f->width), p.Height = uint32_t(f->height);
    p.Pixels.resize(size_t(p.Width) * p.Height);
    // Source and target sizes are equal, so no scaling enters the reference, just the colour
    // conversion and the chroma upsampling.
    SwsContext* sws = sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height, AV_PIX_FMT_BGRA,
                                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    // Anything not marked BT.709, unspecified included, is converted with the BT.601 matrix.
    const int* coeffs = sws_getCoefficients(f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // YUVJ420P is full range by its format alone; an unspecified range counts as video range. The
    // stage has to make the same choices, or the unspecified case of the format test drifts from
    // the reference.
    const bool full = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P;
    // The 1 after the second table asks for full-range output; brightness is 0, and contrast and
    // saturation are 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(sws, coeffs, full, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(p.Pixels.data())};
    int dstStride[1] = {int(p.Width * 4)};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    sws_freeContext(sws);
    // Makes every pixel opaque, so that the reference has the same alpha as a back buffer cleared
    // to 0xFF000000.
    for (uint32_t& v : p.Pixels) v |= 0xFF000000u;
    return p;
}

// Compares the three low bytes, blue, green and red, and ignores alpha. 0xFF323232 against
// 0xFF333130 gives 2.
int MaxChannelDiff(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int(a >> s & 0xFF) - int(b >> s & 0xFF)));
    return d;
}

// Smooth chroma and busy luma, so that the chroma filter of either side does not matter.
uint8_t YuvPattern(int APlane, int x, int y, int AWidth, int AHeight) {
    // Luma wraps at 256, so neighbouring pixels differ by 7 across and 3 down apart from the
    // wraps. U climbs from 64 towards 192 with x and V falls from 192 towards 64 with y, in steps
    // of at most 2 at the sizes used here.
    if (APlane == 0) return uint8_t((x * 7 + y * 3) & 0xFF);
    return APlane == 1 ? uint8_t(64 + x * 128 / (AWidth / 2)) : uint8_t(192 - y * 128 / (AHeight / 2));
}

// Gives each test one device on a simulated 1920 x 1080 monitor, plus helpers to draw a stage and
// measure the result.
class ImageShaderTest : public testing::TDirectXTest {
protected:
    void SetUp() override {
        Monitors = {{"\\\\.\\DISPLAY1", 1920, 1080, true}};
        StartDirectX(&Mgr);
        Dx = MakeDevice();
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use Dx
        // without checking it.
        ASSERT_TRUE(Dx && Dx->D3DDevice());
        SetApplicationDatasPath(std::string(KW_SOURCE_ROOT) + "/sdk/visual/render/");
    }
    void TearDown() override {
        SetApplicationDatasPath("");
        testing::TDirectXTest::TearDown();
    }
    // Draws one stage on an opaque black target and returns the whole back buffer. The scene is
    // opened here, which is why the stage is told not to begin one. The path follows UseShader at
    // the time of the call, so a stage switched to shader mode by an added effect is drawn from
    // its texture.
    TPicture Draw(TKWImageShader& AShader, const TKWDXRect& APanel) {
        Dx->ClearTarget(0xFF000000);
        IDirect3DDevice9* dev = Dx->D3DDevice();
        dev->BeginScene();
        if (AShader.UseShader()) AShader.RenderTexture(APanel, false);
        else AShader.Render(APanel, false);
        dev->EndScene();
        return ReadBack(dev, Dx->BackBuffer());
    }
    // The largest channel difference between the panel's pixels at the back buffer's top left and
    // a reference picture of the same size.
    static int MaxDiff(const TPicture& ADrawn, const TPicture& AReference) {
        // Looks no further than the reference's own size, so the panel must start at (0, 0) and be
        // as large as the reference. Pixels outside the panel are not examined.
        int d = 0;
        for (uint32_t y = 0; y < AReference.Height; ++y)
            for (uint32_t x = 0; x < AReference.Width; ++x) d = std::max(d, MaxChannelDiff(ADrawn.At(x, y), AReference.At(x, y)));
        return d;
    }
    TKWDirectXResourceMgr Mgr;
    TKWDirectX* Dx = nullptr;
};

TEST_F(ImageShaderTest, FullHDFrameThroughTheShaderPathEqualsTheStretchRectPath) {
    auto frame = MakeFrame(AV_PIX_FMT_YUV420P, 1920, 1080, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709,
                           [](int p, int x, int y) { return YuvPattern(p, x, y, 1920, 1080); });
    const TKWDXRect panel(0, 0, 1920, 1080);
    TKWImageShader surface(Dx, false);
    // A new stage has no resources yet, so the first upload has to report that they were made.
    EXPECT_TRUE(surface.Update(frame, GetSurfaceFormat(frame.Get()), false));
    ASSERT_TRUE(surface.Valid());
    TPicture bySurface = Draw(surface, panel);
    TKWImageShader shader(Dx, true);
    // In shader mode the format passed is that of the converted texture, not that of the picture
    // as in surface mode.
    EXPECT_TRUE(shader.Update(frame, KWVideoFeatures().BackBufferFormat, false));
    ASSERT_TRUE(shader.Valid());
    TPicture byShader = Draw(shader, panel);
    // The two paths are held closer to each other than to libswscale, whose chroma filter and
    // rounding may differ from the device's.
    EXPECT_LE(MaxDiff(byShader, bySurface), 2);
    EXPECT_LE(MaxDiff(bySurface, SwscaleReference(frame.Get())), 3);
}

TEST_F(ImageShaderTest, EveryDecoderFormatUploadsAndDrawsWithItsColourFields) {
    const int32_t w = 256, h = 128;
    struct TCase {
        AVPixelFormat Format;
        AVColorRange Range;
        AVColorSpace Space;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709}, {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709},
        {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG}, {AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED},
        {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},     {AV_PIX_FMT_YUYV422, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG},
        {AV_PIX_FMT_BGRA, AVCOL_RANGE_JPEG, AVCOL_SPC_RGB},
    };
    for (const TCase& c : cases) {
        // Rearranges the planar pattern into each format's byte order, so that the formats carry
        // comparable content. In NV12, chroma byte 5 is odd and becomes V of column 2. In YUYV,
        // byte 7 is odd with bit 1 set and becomes V of column 1; its row is halved because the
        // pattern counts chroma rows as 4:2:0 does.
        auto fill = [&](int p, int x, int y) -> uint8_t {
            switch (c.Format) {
            case AV_PIX_FMT_NV12: return p == 0 ? YuvPattern(0, x, y, w, h) : YuvPattern(1 + (x & 1), x / 2, y, w, h);
            case AV_PIX_FMT_YUYV422: return (x & 1) == 0 ? YuvPattern(0, x / 2, y, w, h) : YuvPattern((x & 2) ? 2 : 1, x / 4, y / 2, w, h);
            case AV_PIX_FMT_BGRA: return (x & 3) == 3 ? 0xFF : uint8_t(x * 3 + y);
            default: return YuvPattern(p, x, y, w, h);
            }
        };
        auto frame = MakeFrame(c.Format, w, h, c.Range, c.Space, fill);
        const std::string name = std::string(av_get_pix_fmt_name(c.Format)) + " range " + std::to_string(c.Range);
        TPicture reference = SwscaleReference(frame.Get());
        for (bool shaderMode : {false, true}) {
            // A new stage for each mode and format, so that no surface is carried over from the
            // previous case.
            TKWImageShader stage(Dx, shaderMode);
            stage.Update(frame, shaderMode ? KWVideoFeatures().BackBufferFormat : GetSurfaceFormat(frame.Get()), false);
            ASSERT_TRUE(stage.Valid()) << name;
            EXPECT_LE(MaxDiff(Draw(stage, TKWDXRect(0, 0, float(w), float(h))), reference), 3) << name << " shader " << shaderMode;
        }
        TKWDirectXSurface* s = nullptr;
        {
            TKWImageShader stage(Dx, false);
            stage.Update(frame, GetSurfaceFormat(frame.Get()), false);
            s = Mgr.GetSurface(stage.SurfaceID());
            ASSERT_TRUE(s);
            // The expected description is derived from the same frame, so this checks that the
            // upload attached it to the surface. Whether it leads to the right colours is checked
            // by the pixel comparison above.
            TKWDXVAColorSpaceData expect;
            expect.FillFromImage(frame.Get());
            EXPECT_EQ(s->ImageData.ColorSpaceData, expect) << name;
        }
    }
    // the same samples labelled full range and video range show differently: Y 16 is black only in video range
    auto gray = [](AVColorRange r) {
        // Chroma 128 is neutral, so the result is a gray that depends on luma and range alone.
        return MakeFrame(AV_PIX_FMT_YUV420P, 16, 16, r, AVCOL_SPC_BT470BG, [](int p, int, int) { return uint8_t(p ? 128 : 16); });
    };
    uint32_t shown[2];
    for (int i = 0; i < 2; ++i) {
        auto frame = gray(i ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
        TKWImageShader stage(Dx, false);
        stage.Update(frame, GetSurfaceFormat(frame.Get()), false);
        shown[i] = Draw(stage, TKWDXRect(0, 0, 16, 16)).At(8, 8);
    }
    EXPECT_LE(MaxChannelDiff(shown[0], 0xFF000000), 1);
    // In full range, Y 16 passes through unscaled as 0x10 in each channel.
    EXPECT_LE(MaxChannelDiff(shown[1], 0xFF101010), 1);
}

TEST_F(ImageShaderTest, ResourcesFollowSizeAndFormatAndStalePicturesAreNotCopied) {
    // The pictures share one size and differ in luma, 200, 50 and 10, so the gray on screen tells
    // which of them was uploaded last.
    auto yv12 = MakeFrame(AV_PIX_FMT_YUV420P, 64, 32, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, [](int p, int, int) { return uint8_t(p ? 128 : 200); });
    auto other = MakeFrame(AV_PIX_FMT_YUV420P, 64, 32, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, [](int p, int, int) { return uint8_t(p ? 128 : 50); });
    auto yuyv = MakeFrame(AV_PIX_FMT_YUYV422, 64, 32, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, [](int, int x, int) { return uint8_t(x & 1 ? 128 : 10); });
    const D3DFORMAT YV12 = GetSurfaceFormat(yv12.Get());
    TKWImageShader stage(Dx, false);
    // an empty picture has another size: true, but nothing is made
    EXPECT_TRUE(stage.Update(CreateKWImage(), YV12, false));
    EXPECT_FALSE(stage.Valid());
    EXPECT_EQ(stage.SurfaceID(), -1);
    // Unlike an empty picture, a null one reports no change.
    EXPECT_FALSE(stage.Update(nullptr, YV12, false));
    EXPECT_TRUE(stage.Update(yv12, YV12, false));
    // False means that the resources were reused, not that the upload was skipped: the gray read
    // below is 0x32, the 50 of this second picture.
    EXPECT_FALSE(stage.Update(other, YV12, false));
    EXPECT_EQ(stage.SurfaceSize(), (TSize{64, 32}));
    const uint32_t before = Draw(stage, TKWDXRect(0, 0, 64, 32)).At(10, 10);
    EXPECT_LE(MaxChannelDiff(before, 0xFF323232), 1);
    // a YUYV picture handed in as "YV12" (the stage's format) is not copied
    EXPECT_FALSE(stage.Update(yuyv, YV12, false));
    // Had the YUYV samples been taken over, the pixel would have moved from 50 towards their luma
    // of 10.
    EXPECT_EQ(Draw(stage, TKWDXRect(0, 0, 64, 32)).At(10, 10), before);
    // after a clear the next picture of the same size makes the surface again
    stage.ClearResources();
    EXPECT_EQ(stage.SurfaceID(), -1);
    // Size and format are the same as before the clear, so the true comes from the lost resources
    // alone.
    EXPECT_TRUE(stage.Update(yv12, YV12, false));
    EXPECT_TRUE(stage.Valid());
    EXPECT_LE(MaxChannelDiff(Draw(stage, TKWDXRect(0, 0, 64, 32)).At(10, 10), 0xFFC8C8C8), 1);
    // a copy from another stage's surface takes that surface's size and format
    TKWImageShader copy(Dx, false);
    EXPECT_TRUE(copy.Update(stage.SurfaceID(), D3DFMT_UNKNOWN));
    EXPECT_EQ(copy.SurfaceFormat(), YV12);
    EXPECT_EQ(copy.SurfaceSize(), (TSize{64, 32}));
    // The second copy finds a surface of matching size and format and reuses it.
    EXPECT_FALSE(copy.Update(stage.SurfaceID(), D3DFMT_UNKNOWN));
    EXPECT_LE(MaxChannelDiff(Draw(copy, TKWDXRect(0, 0, 64, 32)).At(10, 10), 0xFFC8C8C8), 1);
    EXPECT_FALSE(copy.Update(-1, YV12));
    // a format the pictures have no surface for
    auto bad = CreateKWImageBySizeInPixels(TKWPixelFormat::pfYUV, 8, 8);
    EXPECT_THROW(GetSurfaceFormat(bad.Get()), EKWImage);
}

// An RGB picture whose pixels name their coordinates: B, G = x and y low bytes, R = their high bits.
IKWImagePtr CoordinateFrame(int32_t AWidth, int32_t AHeight) {
    // Each coordinate has 12 bits, eight in its own channel and four in red, so colours are unique
    // up to 4096 x 4096. Pixel (1151, 647) is 0x47F, 0x287, which gives B 0x7F, G 0x87 and R 0x24.
    return MakeFrame(AV_PIX_FMT_BGRA, AWidth, AHeight, AVCOL_RANGE_JPEG, AVCOL_SPC_RGB, [](int, int xb, int y) -> uint8_t {
        int x = xb / 4;
        switch (xb & 3) {
        case 0: return uint8_t(x);
        case 1: return uint8_t(y);
        case 2: return uint8_t((x >> 8) | (y >> 8) << 4);
        default: return 0xFF;
        }
    });
}
// The same encoding as CoordinateFrame, written as a 0xAARRGGBB value: (1151, 647) gives
// 0xFF24877F. The two must be changed together.
uint32_t CoordinateAt(int x, int y) { return 0xFF000000u | uint32_t((x >> 8) | (y >> 8) << 4) << 16 | uint32_t(y & 0xFF) << 8 | uint32_t(x & 0xFF); }

TEST_F(ImageShaderTest, ZoomAtRestShowsExactlyTheSourcePixelsOnTheEvenGrid) {
    auto frame = CoordinateFrame(1920, 1080);
    TKWImageShader stage(Dx, false);
    stage.Update(frame, GetSurfaceFormat(frame.Get()), false);
    ASSERT_TRUE(stage.Valid());
    IDirect3DDevice9* dev = Dx->D3DDevice();
    struct TCase {
        TKWDXRect Zoom;
        TKWDXRect Expect;
    } cases[] = {
        {TKWDXRect(0.1f, 0.1f, 0.6f, 0.6f), TKWDXRect(0.1f, 0.1f, 0.6f, 0.6f)},
        {TKWDXRect(0.1003f, 0.1f, 0.6f, 0.6f), TKWDXRect(0.1f, 0.1f, 0.6f, 0.6f)},
    };
    // In the second case the left edge is 0.1003 * 1920 = 192.576, rounded to 193 and made even as
    // 192, so the area reported back starts at 192 / 1920 = 0.1. Callers get the area shown, not
    // the one they asked for.
    for (const TCase& c : cases) {
        Dx->ClearTarget(0xFF000000);
        TKWDXRect shown = stage.RenderDigitalZoom(TKWDXRect(0, 0, 960, 540), c.Zoom, TSize{1920, 1080}, true, false);
        EXPECT_FLOAT_EQ(shown.Left(), c.Expect.Left());
        EXPECT_FLOAT_EQ(shown.Top(), c.Expect.Top());
        EXPECT_FLOAT_EQ(shown.Right(), c.Expect.Right());
        EXPECT_FLOAT_EQ(shown.Bottom(), c.Expect.Bottom());
        TPicture p = ReadBack(dev, Dx->BackBuffer());
        // (192, 108)-(1152, 648) into a panel of the same size: every pixel is its source pixel
        for (uint32_t y = 0; y < 540; y += 7)
            for (uint32_t x = 0; x < 960; x += 5) ASSERT_EQ(p.At(x, y), CoordinateAt(int(x) + 192, int(y) + 108)) << x << "," << y;
        // The x step of 5 ends at 955, so the last column needs its own check; it would show a
        // right edge that is off by one.
        EXPECT_EQ(p.At(959, 539), CoordinateAt(1151, 647));
    }
    // frame-pixel zoom: (3.4, 5.5, 100.6, 51) is rounded to (3, 6, 101, 51) and made even: (2, 6, 100, 50)
    Dx->ClearTarget(0xFF000000);
    // The panel is 98 x 44, exactly the size of the adjusted area, so the stretch is 1:1 and
    // pixels can be compared for equality. The top edge of 5.5 rounds to 6 because halves go to
    // the even number.
    stage.Render(TKWDXRect(0, 0, 98, 44), TKWDXRect(3.4f, 5.5f, 100.6f, 51), true);
    TPicture p = ReadBack(dev, Dx->BackBuffer());
    EXPECT_EQ(p.At(0, 0), CoordinateAt(2, 6));
    EXPECT_EQ(p.At(97, 43), CoordinateAt(99, 49));
    EXPECT_EQ(p.At(50, 20), CoordinateAt(52, 26));
}

TEST_F(ImageShaderTest, ZoomWhileAnimatingUsesTheZoomTextureUntilTheWholeFrameIsShown) {
    auto frame = CoordinateFrame(320, 240);
    TKWImageShader stage(Dx, false);
    stage.Update(frame, GetSurfaceFormat(frame.Get()), false);
    TKWDXRect zoom(0.25f, 0.25f, 0.75f, 0.75f);
    // The zoom covers frame pixels (80, 60) to (240, 180), the same size as the panel, so panel
    // pixel (40, 30) shows frame pixel (120, 90). The tolerance of 1 below leaves room for
    // filtering.
    EXPECT_EQ(stage.RenderDigitalZoom(TKWDXRect(0, 0, 160, 120), zoom, TSize{320, 240}, true, true), zoom);
    EXPECT_GE(stage.DPTZTextureID(), 0);
    TPicture p = ReadBack(Dx->D3DDevice(), Dx->BackBuffer());
    EXPECT_LE(MaxChannelDiff(p.At(40, 30), CoordinateAt(120, 90)), 1);
    // the whole frame: the plain stretch, and the zoom texture goes
    Dx->ClearTarget(0xFF000000);
    // The animating flag is still set; showing the whole frame is what ends the use of the zoom
    // texture. This must follow the zoomed call, or there would be no texture whose removal could
    // be seen.
    stage.RenderDigitalZoom(TKWDXRect(0, 0, 320, 240), TKWDXRect(0, 0, 1, 1), TSize{320, 240}, true, true);
    EXPECT_EQ(stage.DPTZTextureID(), -1);
    p = ReadBack(Dx->D3DDevice(), Dx->BackBuffer());
    EXPECT_EQ(p.At(123, 45), CoordinateAt(123, 45));
}

TEST_F(ImageShaderTest, RotatedQuadsTurnTheFrameTexture) {
    auto frame = CoordinateFrame(64, 64);
    TKWImageShader stage(Dx, true);
    stage.Update(frame, KWVideoFeatures().BackBufferFormat, false);
    ASSERT_TRUE(stage.Valid());
    // The comparison below is exact, so texels must not be blended with their neighbours.
    Dx->SetFilter(false);
    for (bool left : {true, false}) {
        Dx->ClearTarget(0xFF000000);
        // The rotated draws take no begin-scene argument, so the caller has to open the scene.
        Dx->D3DDevice()->BeginScene();
        left ? stage.RenderTextureLeftRotated(TKWDXRect(0, 0, 64, 64)) : stage.RenderTextureRightRotated(TKWDXRect(0, 0, 64, 64));
        Dx->D3DDevice()->EndScene();
        TPicture p = ReadBack(Dx->D3DDevice(), Dx->BackBuffer());
        // For the pixel at x 7, y 9 the left turn expects frame pixel (54, 7) and the right turn
        // (9, 56).
        for (int y = 0; y < 64; y += 9)
            for (int x = 0; x < 64; x += 7) {
                // left: the top row shows the right column from the top down; right: the left column from the bottom up
                uint32_t expect = left ? CoordinateAt(63 - y, x) : CoordinateAt(y, 63 - x);
                ASSERT_EQ(p.At(uint32_t(x), uint32_t(y)), expect) << (left ? "left " : "right ") << x << "," << y;
            }
    }
}

// A chart of two flat grays meeting at a vertical edge, and what a stage shows of it.
TPicture DrawChart(TKWImageShader& AStage, TKWDirectX* ADx, std::function<TPicture(TKWImageShader&)> ADraw) {
    auto chart = MakeFrame(AV_PIX_FMT_BGRA, 64, 32, AVCOL_RANGE_JPEG, AVCOL_SPC_RGB,
                           [](int, int xb, int) -> uint8_t { return (xb & 3) == 3 ? 0xFF : (xb / 4 < 32 ? 160 : 80); });
    // The chart is uploaded again on every call because shader mode runs the effect while
    // converting the picture. New sharpening parameters or a new shader order show after the next
    // upload, not at the next draw.
    AStage.Update(chart, KWVideoFeatures().BackBufferFormat, false);
    (void)ADx;
    return ADraw(AStage);
}

TEST_F(ImageShaderTest, SharpenRaisesEdgeContrastAndKeepsFlatAreas) {
    auto draw = [&](TKWImageShader& s) { return Draw(s, TKWDXRect(0, 0, 64, 32)); };
    TKWImageShader plain(Dx, true);
    TPicture flat = DrawChart(plain, Dx, draw);
    // Created in surface mode on purpose: adding the effect is what has to switch it to shader
    // mode.
    TKWImageShader sharp(Dx, false);
    sharp.AddSharpenShader(1.0f, 0.0f, TKWSharpenShader::stSharpen);
    ASSERT_EQ(sharp.ShaderCount(), 1);
    EXPECT_TRUE(sharp.UseShader());
    EXPECT_GE(sharp.Shader(0)->EffectID(), 0);
    EXPECT_STREQ(sharp.Shader(0)->TechniqueName(), "SharpenNoThreshold");
    TPicture sharpened = DrawChart(sharp, Dx, draw);
    // Samples green in the middle row; the chart is gray, so one channel stands for all three.
    auto g = [](const TPicture& p, uint32_t x) { return int(p.At(x, 16) >> 8 & 0xFF); };
    EXPECT_EQ(g(flat, 31) - g(flat, 32), 80);
    // unsharp masking against the mean of the four neighbours, boost 1: 160 + 20 and 80 - 20
    EXPECT_NEAR(g(sharpened, 31), 180, 1);
    // At x 32 the neighbours are 80, 80, 80 and 160, with mean 100, so the detail is -20 and the
    // result 60. At x 31 the mean is 140, the detail 20 and the result 180.
    EXPECT_NEAR(g(sharpened, 32), 60, 1);
    // The nearest columns checked, 29 and 35, have neighbours of their own gray only, so their
    // detail is zero.
    for (uint32_t x : {2u, 10u, 20u, 29u, 35u, 45u, 60u}) EXPECT_EQ(g(sharpened, x), g(flat, x)) << x;
    // a threshold above the edge's detail leaves the picture as it is
    sharp.SetSharpenShaderParams(1.0f, 0.9f);
    EXPECT_STREQ(sharp.Shader(0)->TechniqueName(), "Sharpen");
    TPicture held = DrawChart(sharp, Dx, draw);
    EXPECT_EQ(g(held, 31) - g(held, 32), 80);
    // blur in second place: each call swaps which one runs
    sharp.AddBlurShader();
    ASSERT_EQ(sharp.ShaderCount(), 2);
    sharp.SetBlurShader(true);
    EXPECT_EQ(sharp.Shader(0)->Type(), TKWSharpenShader::stGrayBlur);
    TPicture blurred = DrawChart(sharp, Dx, draw);
    EXPECT_LT(g(blurred, 31) - g(blurred, 32), 80);
    // The same argument as before, yet the order goes back to sharpen first, since the call swaps
    // rather than selects.
    sharp.SetBlurShader(true);
    EXPECT_EQ(sharp.Shader(0)->Type(), TKWSharpenShader::stSharpen);
    sharp.RemoveSharpenShader();
    EXPECT_FALSE(sharp.UseShader());

    // a sharpening stage given a frame of another size and format converts that one
    TKWImageShader resized(Dx, false);
    resized.AddSharpenShader(1.0f, 0.0f, TKWSharpenShader::stSharpen);
    DrawChart(resized, Dx, draw);
    auto small = MakeFrame(AV_PIX_FMT_YUV420P, 32, 16, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG, [](int p, int, int) { return uint8_t(p ? 128 : 90); });
    // Both size and format differ from the chart, so the stage has to remake its upload surface as
    // well as its frame texture.
    EXPECT_TRUE(resized.Update(small, KWVideoFeatures().BackBufferFormat, false));
    TPicture p = Draw(resized, TKWDXRect(0, 0, 32, 16));
    EXPECT_LE(MaxChannelDiff(p.At(5, 5), 0xFF5A5A5A), 1);
    EXPECT_LE(MaxChannelDiff(p.At(31, 15), 0xFF5A5A5A), 1);
    // Column 32 lies just right of the new panel. It must keep the cleared black, with nothing
    // left of the former 64-pixel width.
    EXPECT_EQ(p.At(32, 5), 0xFF000000u);
}

TEST_F(ImageShaderTest, SharpenParametersAndTechniqueChoice) {
    TKWSharpenShader s(Dx, KWSharpenEffectFile());
    ASSERT_GE(s.EffectID(), 0);
    struct TCase {
        float Threshold;
        int32_t Type;
        const char* Technique;
    } cases[] = {{0.00009f, 0, "SharpenNoThreshold"}, {0.0001f, 0, "Sharpen"}, {-0.5f, 0, "Sharpen"}, {NAN, 0, "Sharpen"},
                 {0, 1, "EdgeDetect"},              {0, 2, "GrayBlur"}};
    ID3DXEffect* fx = Mgr.GetEffect(s.EffectID())->Effect.Get();
    // The order of the rows matters. NaN leaves a parameter as it was, so the NaN row still runs
    // with -0.5 and picks Sharpen. The last row leaves threshold 0 and GrayBlur behind, which the
    // checks after the loop rely on.
    for (const TCase& c : cases) {
        s.SetParams(2.0f, c.Threshold, c.Type);
        s.ApplyParams(TSize{64, 32}, nullptr);
        EXPECT_EQ(fx->GetCurrentTechnique(), fx->GetTechniqueByName(c.Technique)) << c.Technique;
    }
    // type 3 keeps whatever technique the effect had
    s.SetParams(NAN, NAN, 3);
    EXPECT_EQ(s.Power(), 2.0f);
    EXPECT_EQ(s.Threshold(), 0.0f);
    EXPECT_EQ(s.Type(), 3);
    s.ApplyParams(TSize{64, 32}, nullptr);
    EXPECT_EQ(fx->GetCurrentTechnique(), fx->GetTechniqueByName("GrayBlur"));
}

TEST_F(ImageShaderTest, MissingOrBrokenEffectsGiveNoEffectAndAPlainQuad) {
    // Message boxes are counted below, so records from earlier tests must go first.
    ClearMessageBoxRecords();
    const std::string dir = ::testing::TempDir() + "kw_fx_missing/";
    SetApplicationDatasPath(dir);
    TKWImageShader none(Dx, false);
    none.AddSharpenShader(1, 0, 0);
    EXPECT_EQ(none.ShaderCount(), 0);
    EXPECT_FALSE(none.UseShader());

    const std::string broken = ::testing::TempDir() + "kw_broken.fx";
    FILE* f = fopen(broken.c_str(), "w");
    // The undeclared name makes compilation fail, and the same name is then looked for in the
    // message text to show that the compiler's error reaches the user.
    fputs("#technique Sharpen\nvec4 PixelMain() { return notDeclared; }\n", f);
    fclose(f);
    TKWSharpenShader s(Dx, broken);
    EXPECT_EQ(s.EffectID(), -1);
    auto boxes = MessageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].Request.Text.find("notDeclared"), std::string::npos);
    TKWSharpenShader missing(Dx, dir + "KWSharpen.fx");
    EXPECT_EQ(missing.EffectID(), -1);
    EXPECT_EQ(MessageBoxRecords().size(), 1u);  // nothing to show for a file that is not there
    // the plain quad draws with the device's own state
    IDirect3DDevice9* dev = Dx->D3DDevice();
    Dx->ClearTarget(0xFF000000);
    Dx->SetTexture(nullptr);
    TKWShaderQuad quad;
    // The rectangle is in clip space, from (-1, 1) at the top left to (0, 0) at the centre, so the
    // quad fills the upper left quarter of the screen. Pixel (100, 100) is inside it and (1500,
    // 900) is outside.
    BuildShaderQuad(quad, TKWDXRect(-1, 1, 0, 0), D3DXVECTOR2{0, 0});
    s.Render(Dx, quad, true);
    TPicture p = ReadBack(dev, Dx->BackBuffer());
    EXPECT_EQ(p.At(100, 100), 0xFFFFFFFFu);
    EXPECT_EQ(p.At(1500, 900), 0xFF000000u);
}

}  // namespace
}  // namespace kw

namespace kw {
namespace {

TEST_F(ImageShaderTest, AStageOutlivingItsDeviceDrawsNothingAndGoesQuietly) {
    auto frame = CoordinateFrame(64, 32);
    // Held by pointer so that the test can destroy the stage after the device has gone but before
    // the fixture is torn down.
    auto stage = std::make_unique<TKWImageShader>(Dx, true);
    stage->AddSharpenShader(1, 0, 0);
    stage->Update(frame, KWVideoFeatures().BackBufferFormat, false);
    ASSERT_TRUE(stage->Valid());
    // Dx must not be used from here on. The stage has to drop its own pointer while the device is
    // being destroyed, as the next check shows.
    KWDirectXManager()->DeleteDirectX(0);
    EXPECT_EQ(stage->DirectX(), nullptr);
    EXPECT_FALSE(stage->Valid());
    stage->Update(frame, KWVideoFeatures().BackBufferFormat, false);
    EXPECT_FALSE(stage->Valid());
    // Both draw paths are called, whatever the stage's mode, because each must return without
    // touching a device.
    stage->RenderTexture(TKWDXRect(0, 0, 64, 32), true);
    stage->Render(TKWDXRect(0, 0, 64, 32), true);
    stage.reset();
}

}  // namespace
}  // namespace kw

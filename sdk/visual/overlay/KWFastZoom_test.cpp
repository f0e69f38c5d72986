/*
 * Paints the magnifier on a real Direct3D device and checks the back buffer read back afterwards.
 * The camera picture is made of blocks of known colours, so a window pixel can be traced through
 * TargetRect and SourceRect to the camera pixel it must show. A test calls Update to place the
 * window, then Painted, which clears the frame, paints and reads back. The fixture changes the
 * client features and the tests change the screen's cursor; both outlive a test, so TearDown puts
 * them back.
 */
#include "sdk/visual/overlay/KWFastZoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "clientcommon/media/KWImage.h"
#include "clientcommon/media/KWPrivacyMasks.h"
#include "platform/Forms.h"
#include "sdk/visual/overlay/KWPaintPaper.h"
#include "sdk/visual/render/KWDirectXDrawTest.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"
#include "sdk/visual/render/KWDirectXTransfer.h"
#include "sdk/visual/render/KWVideoCard.h"

namespace kw {
namespace {

using testing::ReadBack;
using testing::TPicture;

// The view is exactly twice the camera image, so view pixel (280, 240) lies over camera pixel
// (140, 120). The expected numbers below rest on this ratio.
constexpr int32_t CamW = 320, CamH = 240;
const TRect View{0, 0, 640, 480};
const TSize ViewSize{640, 480};
const TSize CamSize{CamW, CamH};

// 16-pixel blocks, each its own colour.
uint32_t BlockColor(int32_t AX, int32_t AY) { return 0xFF000000u | uint32_t(AX / 16 * 12) << 16 | uint32_t(AY / 16 * 16) << 8 | 0x40; }

// Compares the three colour channels and ignores alpha. Neighbouring blocks differ by 12 in red or
// 16 in green, so a tolerance of 2 allows for rounding but never takes one block for the next.
bool Near(uint32_t A, uint32_t B, int ATolerance = 2) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int(A >> s & 0xFF) - int(B >> s & 0xFF)) > ATolerance) return false;
    return true;
}

class FastZoom : public testing::TDrawTest {
protected:
    void SetUp() override {
        StartDevice(640, 480);
        // The copy must be taken before the feature is included, or TearDown would leave it
        // switched on for later tests.
        FSaved = CLIENT_FEATURES();
        CLIENT_FEATURES().Include(TKWSupportedClientFeature::sfFastZoom);
    }
    void TearDown() override {
        CLIENT_FEATURES() = FSaved;
        Screen().SetCursor(crDefault);
        TDrawTest::TearDown();
    }
    IKWImagePtr Picture() {
        IKWImagePtr img = CreateKWImageBySizeInPixels(TKWPixelFormat::pfRGB, CamW, CamH);
        for (int32_t y = 0; y < CamH; ++y)
            for (int32_t x = 0; x < CamW; ++x) {
                const uint32_t v = BlockColor(x, y);
                memcpy(img->GetPixelPtr(x, y), &v, 4);
            }
        return img;
    }
    // The back buffer after the zoom window is painted over a cleared frame.
    TPicture Painted(TKWFastZoom& AZoom, D3DCOLOR ABackground = 0xFF102030) {
        Dx->ClearTarget(ABackground);
        AZoom.Paint(false, true, false);
        return ReadBack(Dx->D3DDevice(), Dx->BackBuffer());
    }
    // The camera pixel a window pixel shows.
    static D3DXVECTOR2 Source(const TKWFastZoom& AZoom, int32_t AU, int32_t AV) {
        const TRect& t = AZoom.TargetRect();
        const TKWDXRect& s = AZoom.SourceRect();
        // The half pixel takes the centre of the window pixel. With the window at 192..448 and the
        // area starting at 0.3195 with width 0.361, column 320 gives 128.5 / 256 = 0.502, so
        // fraction 0.5007 and camera column 160.2.
        const float fx = (float(AU - t.Left) + 0.5f) / float(t.Right - t.Left), fy = (float(AV - t.Top) + 0.5f) / float(t.Bottom - t.Top);
        return {(s.Left() + fx * s.Width()) * CamW, (s.Top() + fy * s.Height()) * CamH};
    }
    // Every pixel inside the window's frame with the camera pixel it shows.
    template <class F>
    static void ForWindowPixels(const TKWFastZoom& AZoom, F AVisit) {
        const TRect t = AZoom.TargetRect();
        // Leaves out the outermost pixel on every side, where the grey frame hides the picture.
        for (int32_t v = t.Top + 1; v < t.Bottom - 1; ++v)
            for (int32_t u = t.Left + 1; u < t.Right - 1; ++u) AVisit(u, v, Source(AZoom, u, v));
    }
    TKWSupportedClientFeatures FSaved;
};

TEST_F(FastZoom, WindowFollowsTheMouseInsideTheImage) {
    TKWFastZoom zoom(Dx, false, 0.75);
    struct TCase {
        TPoint Mouse;
        TRect Window;
        float SourceLeft, SourceTop;  // fractions of the image
    };
    // The window is 256 x 192 here, so the enlarged area is 231.04 x 173.28 view pixels.
    const float sw = 0.9025f * 256, sh = 0.9025f * 192;  // step 2: 0.95^2 of the window
    // In the middle both rectangles are centred on the mouse: 320 - 128 = 192. Near a corner both
    // are pushed back inside the image: at (10, 10) the area would start at 10 - 115.52, so it
    // starts at 0.
    const TCase cases[] = {
        {{320, 240}, {192, 144, 448, 336}, (320 - sw / 2) / 640, (240 - sh / 2) / 480},
        {{10, 10}, {0, 0, 256, 192}, 0, 0},
        {{630, 470}, {384, 288, 640, 480}, (640 - sw) / 640, (480 - sh) / 480},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mouse.X);
        EXPECT_TRUE(zoom.Update(c.Mouse.X, c.Mouse.Y, -1, &CamSize, &View, &ViewSize, nullptr));
        EXPECT_EQ(Screen().Cursor(), crCross);
        EXPECT_EQ(zoom.TargetRect(), c.Window);
        EXPECT_NEAR(zoom.SourceRect().Left(), c.SourceLeft, 1e-5);
        EXPECT_NEAR(zoom.SourceRect().Top(), c.SourceTop, 1e-5);
        EXPECT_NEAR(zoom.SourceRect().Width(), sw / 640, 1e-5);
        EXPECT_NEAR(zoom.GetZoom(), 1 / 0.9025, 1e-4);
    }
    // outside the image: inactive, the default cursor
    const TRect left{0, 0, 300, 480};
    EXPECT_FALSE(zoom.Update(400, 100, -1, &CamSize, &left, &ViewSize, nullptr));
    EXPECT_EQ(Screen().Cursor(), crDefault);
    EXPECT_FALSE(zoom.Update(100, 100, -1, &CamSize, &View, nullptr, nullptr));

    // the steps stop at 2 and 32; a wheel delta of 0 leaves the zoom
    for (int i = 0; i < 40; ++i) zoom.MouseWheel(120);
    EXPECT_EQ(zoom.ZoomStep(), 32);
    zoom.MouseWheel(0);
    EXPECT_EQ(zoom.ZoomStep(), 32);
    // The area is measured after a new Update at step 32: 0.95^32 is about 0.194, a magnification
    // of about 5.16.
    zoom.Update(320, 240, -1, &CamSize, &View, &ViewSize, nullptr);
    EXPECT_NEAR(zoom.GetZoom(), 1 / std::pow(0.95, 32), 1e-3);
    for (int i = 0; i < 40; ++i) zoom.ZoomOut();
    EXPECT_EQ(zoom.ZoomStep(), 2);

    // a window sized by the image: 0.75 of a 200 px wide image, the surface's aspect
    TKWFastZoom variable(Dx, true, 0.75);
    const TSize hd{1280, 720};
    const TRect small{0, 0, 200, 150};
    EXPECT_TRUE(variable.Update(100, 75, -1, &hd, &small, &ViewSize, nullptr));
    // 0.75 * 200 = 150 wide, and 150 * 720 / 1280 = 84.375 gives 84 high. The saved background has
    // one pixel more on every side, hence 152 x 86.
    EXPECT_EQ(variable.PanelSize(), (TPoint{150, 84}));
    ASSERT_GE(variable.PanelBackground(), 0);
    EXPECT_EQ(Mgr->GetSurface(variable.PanelBackground())->Width, 152u);
    EXPECT_EQ(Mgr->GetSurface(variable.PanelBackground())->Height, 86u);
}

TEST_F(FastZoom, WithoutTheFeatureItIsInert) {
    CLIENT_FEATURES().Exclude(TKWSupportedClientFeature::sfFastZoom);
    const size_t textures = Mgr->TextureCount();
    TKWFastZoom zoom(Dx, false, 0.75);
    EXPECT_FALSE(zoom.Update(320, 240, -1, &CamSize, &View, &ViewSize, nullptr));
    // Being inert includes making no textures, not just drawing nothing.
    EXPECT_EQ(Mgr->TextureCount(), textures);
    const TPicture shown = Painted(zoom);
    EXPECT_EQ(shown.At(320, 240), 0xFF102030u);
}

TEST_F(FastZoom, ShowsTheCameraPixelsEnlargedAndPutsTheFrameBack) {
    const int32_t surface = CreateSurfaceFromKWImage(*Dx, Picture());
    ASSERT_GE(surface, 0);
    TKWFastZoom zoom(Dx, false, 0.75);

    // before any active update there is no zoom texture: the background is kept, nothing drawn
    zoom.Update(320, 240, surface, &CamSize, &View, nullptr, nullptr);
    EXPECT_EQ(zoom.ZoomTexture(), -1);
    EXPECT_EQ(Painted(zoom).At(320, 240), 0xFF102030u);

    struct TCase {
        TPoint Mouse;
        int Steps;  // ZoomIn calls
    };
    // the middle, the top-left corner (the widening is cut at the surface's edge), the far corner
    const TCase cases[] = {{{320, 240}, 0}, {{3, 2}, 0}, {{300, 200}, 10}, {{637, 478}, 30}, {{5, 400}, 30}};
    // The zoom step carries over from case to case: 2, 2, 12, then 32, where the last 30 calls
    // change nothing.
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Mouse.X << "," << c.Mouse.Y << " +" << c.Steps);
        for (int i = 0; i < c.Steps; ++i) zoom.ZoomIn();
        ASSERT_TRUE(zoom.Update(c.Mouse.X, c.Mouse.Y, surface, &CamSize, &View, &ViewSize, nullptr));
        const TPicture shown = Painted(zoom);
        const TRect t = zoom.TargetRect();
        int32_t wrong = 0, checked = 0;
        ForWindowPixels(zoom, [&](int32_t u, int32_t v, D3DXVECTOR2 s) {
            // away from block edges, where sampling may take either neighbour
            const float ex = std::fmod(s.x, 16.0f), ey = std::fmod(s.y, 16.0f);
            if (ex < 1 || ex > 15 || ey < 1 || ey > 15) return;
            ++checked;
            const uint32_t want = BlockColor(int32_t(s.x), int32_t(s.y));
            if (!Near(shown.At(uint32_t(u), uint32_t(v)), want) && ++wrong <= 5)
                ADD_FAILURE() << "(" << u << ", " << v << ") " << std::hex << shown.At(uint32_t(u), uint32_t(v)) << " want " << want;
        });
        EXPECT_EQ(wrong, 0);
        // Makes sure the comparison did not pass for lack of pixels. The window has 254 x 190 =
        // 48260 pixels inside its frame, and about three quarters of them remain when block edges
        // are left out.
        EXPECT_GT(checked, 10000);
        // the grey frame on the window's edge, the frame untouched around it
        EXPECT_EQ(shown.At(uint32_t(t.Left), uint32_t(t.Top + 20)), 0xFF808080u);
        EXPECT_EQ(shown.At(uint32_t(t.Right - 1), uint32_t(t.Bottom - 20)), 0xFF808080u);
        if (t.Left > 0) {
            EXPECT_EQ(shown.At(uint32_t(t.Left - 1), uint32_t(t.Top + 20)), 0xFF102030u);
        }
        if (t.Bottom < 480) {
            EXPECT_EQ(shown.At(uint32_t(t.Left + 20), uint32_t(t.Bottom)), 0xFF102030u);
        }
    }

    // Clear puts back exactly what the window covered
    Dx->ClearTarget(0xFF102030);
    IDirect3DDevice9* dev = Dx->D3DDevice();
    dev->BeginScene();
    // The upper half gets another colour, so the window, rows 144 to 336, lies across the border
    // at row 240. Restoring one flat colour or shifted rows would show.
    RenderTexturedRect(*Dx, TKWDXRect(0, 0, 640, 240), 0xFF405060);
    dev->EndScene();
    const TPicture before = ReadBack(dev, Dx->BackBuffer());
    zoom.Update(320, 240, surface, &CamSize, &View, &ViewSize, nullptr);
    zoom.Paint(false, true, false);
    // Without this check a Paint that drew nothing would let the comparison after Clear pass.
    EXPECT_NE(ReadBack(dev, Dx->BackBuffer()).Pixels, before.Pixels);
    zoom.Clear();
    EXPECT_EQ(ReadBack(dev, Dx->BackBuffer()).Pixels, before.Pixels);

    // a missing camera surface draws nothing
    zoom.Update(320, 240, surface + 1000, &CamSize, &View, &ViewSize, nullptr);
    EXPECT_EQ(Painted(zoom).At(320, 240), 0xFF102030u);
    zoom.Stop();
    EXPECT_EQ(zoom.ZoomTexture(), -1);
    EXPECT_EQ(Screen().Cursor(), crDefault);
}

// Stands for the view's privacy-mask display: hears what it is asked to draw and marks the panel.
class TRecordingOverlay : public IKWFastZoomOverlay {
public:
    void DrawZoomed(TKWDirectX& ADirectX, const TKWDXRect& APanel, const TKWDXRect& AZoomRect, TSize AImageSize) override {
        Panel = APanel, Zoom = AZoomRect, ImageSize = AImageSize;
        // The divider and the viewport hold their zoom values only while the overlay draws, so
        // they have to be read inside the call.
        Divider = PaintPaperTextCoorGenerationDivider();
        ADirectX.D3DDevice()->GetViewport(&Viewport);
        const D3DXVECTOR2 c = APanel.Center();
        RenderTexturedRect(ADirectX, TKWDXRect(c.x - 2, c.y - 2, c.x + 2, c.y + 2), 0xFFFF00FF);
        ++Calls;
    }
    TKWDXRect Panel, Zoom;
    TSize ImageSize;
    int32_t Divider = 0, Calls = 0;
    D3DVIEWPORT9 Viewport{};
};

TEST_F(FastZoom, PrivacyZonesStayCoveredAtEveryZoomStep) {
    // the camera's zone filled in by the rule every frame picture passes (virtual units)
    IKWDataPtr entry = CreateKWData();
    IKWDataPtr area = entry->WriteKWData("Data")->WriteKWData("Zones")->AddKWData()->WriteKWData("Masks")->AddKWData();
    // Here 51.2 virtual units make one camera pixel: 6144 / 51.2 = 120 and 5120 / 51.2 = 100.
    for (TPoint p : {TPoint{6144, 5120}, TPoint{8192, 5120}, TPoint{8192, 7168}, TPoint{6144, 7168}}) {
        IKWDataPtr point = area->AddKWData();
        point->WriteInteger("X", p.X);
        point->WriteInteger("Y", p.Y);
    }
    const TKWPrivacyMasks masks(entry);
    ASSERT_TRUE(masks.ContainDataToDraw());
    IKWImagePtr picture = Picture();
    masks.DrawToImage(picture);
    uint32_t cover = 0;
    memcpy(&cover, picture->GetPixelPtr(140, 120), 4);  // the zone is x 120..160, y 100..140
    // If the mask had left the picture unchanged, the loop below would compare the picture with
    // itself and prove nothing.
    ASSERT_NE(cover, BlockColor(140, 120));
    const int32_t surface = CreateSurfaceFromKWImage(*Dx, picture);
    ASSERT_GE(surface, 0);

    TRecordingOverlay overlay;
    // The null entry comes first, so the overlay behind it is reached only if null entries are
    // passed over.
    const TKWFastZoomOverlayList overlays{nullptr, &overlay};
    TKWFastZoom zoom(Dx, false, 0.75);
    for (int32_t step = TKWFastZoom::MinZoom; step <= TKWFastZoom::MaxZoom; ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(zoom.ZoomStep(), step);
        // Halved, these are camera pixels (140, 120), (125, 105) and (155, 135), all inside the
        // zone, so part of it is in the window at every step.
        for (TPoint mouse : {TPoint{280, 240}, TPoint{250, 210}, TPoint{310, 270}}) {  // the zone's middle and corners on the view
            ASSERT_TRUE(zoom.Update(mouse.X, mouse.Y, surface, &CamSize, &View, &ViewSize, &overlays));
            const TPicture shown = Painted(zoom);
            int32_t seen = 0, covered = 0;
            ForWindowPixels(zoom, [&](int32_t u, int32_t v, D3DXVECTOR2 s) {
                // One camera pixel is left out along the zone's border, where sampling may mix in
                // the picture outside it.
                if (s.x < 121 || s.x > 159 || s.y < 101 || s.y > 139) return;
                const uint32_t p = shown.At(uint32_t(u), uint32_t(v));
                if (p == 0xFFFF00FFu) return;  // the overlay's mark
                ++covered;
                if (!Near(p, cover)) ++seen;
            });
            EXPECT_GT(covered, 100);
            EXPECT_EQ(seen, 0);
        }
        // the overlay draws into the window, at the window's magnification, and things are put back after
        EXPECT_EQ(overlay.Panel, TKWDXRect(zoom.TargetRect()));
        EXPECT_EQ(overlay.Zoom, zoom.SourceRect());
        EXPECT_EQ(overlay.ImageSize, CamSize);
        EXPECT_EQ(overlay.Divider, 3);
        EXPECT_EQ(overlay.Viewport.X, uint32_t(zoom.TargetRect().Left));
        EXPECT_EQ(overlay.Viewport.Width, 256u);
        // Steps on after the checks, so the next round finds the step it asserts. After the last
        // round the zoom stays at 32.
        zoom.ZoomIn();
    }
    // The divider and the viewport belong to the drawing layer, not to the magnifier, so values
    // left behind would affect whatever is drawn next.
    EXPECT_EQ(PaintPaperTextCoorGenerationDivider(), DefaultPaintPaperTextCoorGenerationDivider);
    D3DVIEWPORT9 vp{};
    Dx->D3DDevice()->GetViewport(&vp);
    EXPECT_EQ(vp.Width, Dx->DefaultViewPort().Width);
    const TPicture shown = Painted(zoom);
    const D3DXVECTOR2 c = TKWDXRect(zoom.TargetRect()).Center();
    EXPECT_EQ(shown.At(uint32_t(c.x), uint32_t(c.y)), 0xFFFF00FFu);
}

}  // namespace
}  // namespace kw

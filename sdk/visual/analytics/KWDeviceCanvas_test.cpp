#include "sdk/visual/analytics/KWDeviceCanvas.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/d3d9/D3D9TestSupport.h"
#include "platform/d3d9/D3DX9.h"
#include "sdk/visual/analytics/KWFigure.h"
#include "sdk/visual/analytics/KWRenderingData.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDirectXTestSupport.h"

// fontconfig keeps two blocks of its match cache for the process (the device's font lookup) and
// frees them only in FcFini; its stacks end in the library, so the suppression names it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kw::visual {
namespace {

using kw::testing::ReadBack;
using kw::testing::TPicture;

constexpr uint32_t kClear = 0xFF000000;

class DeviceCanvas : public kw::testing::TDirectXTest {
protected:
    void SetUp() override {
        Monitors = {{"\\\\.\\DISPLAY1", 160, 120, true}};
        StartDirectX(&Mgr);
        Dx = MakeDevice();
        ASSERT_TRUE(Dx && Dx->D3DDevice());
        Dx->ClearTarget(kClear);
        Dx->D3DDevice()->BeginScene();
    }
    TPicture Picture() {
        Dx->D3DDevice()->EndScene();
        return ReadBack(Dx->D3DDevice(), Dx->BackBuffer());
    }
    static int Count(const TPicture& APicture, uint32_t AColor, TRect AIn = {0, 0, 160, 120}) {
        int n = 0;
        for (int32_t y = AIn.Top; y < AIn.Bottom; ++y)
            for (int32_t x = AIn.Left; x < AIn.Right; ++x) n += APicture.At(uint32_t(x), uint32_t(y)) == AColor;
        return n;
    }
    // The smallest rectangle holding every pixel not of the clear colour, (0,0,0,0) for none.
    static TRect Ink(const TPicture& APicture, TRect AIn = {0, 0, 160, 120}) {
        TRect r{AIn.Right, AIn.Bottom, AIn.Left, AIn.Top};
        for (int32_t y = AIn.Top; y < AIn.Bottom; ++y)
            for (int32_t x = AIn.Left; x < AIn.Right; ++x)
                if (APicture.At(uint32_t(x), uint32_t(y)) != kClear)
                    r = {std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), std::max(r.Bottom, y + 1)};
        return r.Left < r.Right ? r : TRect{};
    }

    TKWDirectXResourceMgr Mgr;
    TKWDirectX* Dx = nullptr;
};

TEST_F(DeviceCanvas, FillsAndOutlinesCoverTheirPixels) {
    TKWDeviceCanvas canvas(*Dx);
    canvas.SetNoTexture();
    // pixel centres lie on whole numbers: 10..20 covers the columns 10 to 19
    canvas.FillRect({10, 10, 20, 30}, 0xFFFF0000);
    // a convex quadrilateral as a fan
    canvas.RenderFilledPolygon({{100, 10}, {140, 10}, {140, 50}, {100, 50}}, 0xFF00FF00);
    // an outline: its edges, not its inside
    canvas.RenderPolygon({{30, 70}, {70, 70}, {70, 110}, {30, 110}}, 0xFF0000FF);
    // too few points and a wide line between equal points draw nothing
    canvas.RenderFilledPolygon({{0, 0}, {150, 0}}, 0xFFFFFFFF);
    canvas.RenderPolygon({{0, 0}, {150, 119}}, 0xFFFFFFFF);
    canvas.RenderLine({80, 80}, {80, 80}, 0xFFFFFFFF, 3);
    const TPicture p = Picture();

    EXPECT_EQ(Count(p, 0xFFFF0000), 10 * 20);
    EXPECT_EQ(Ink(p, {0, 0, 40, 60}), (TRect{10, 10, 20, 30}));
    EXPECT_EQ(Count(p, 0xFF00FF00, {100, 10, 140, 50}), 40 * 40);
    EXPECT_EQ(Count(p, 0xFF00FF00), 40 * 40);
    // every edge of the outline is drawn along its whole length (within a pixel at the corners);
    // nothing inside it
    for (int32_t i = 32; i < 69; ++i) {
        EXPECT_EQ(Ink(p, {i, 68, i + 1, 73}).Bottom - Ink(p, {i, 68, i + 1, 73}).Top, 1) << i;
        EXPECT_EQ(Ink(p, {i, 107, i + 1, 113}).Bottom - Ink(p, {i, 107, i + 1, 113}).Top, 1) << i;
        EXPECT_NE(Ink(p, {27, i + 40, 33, i + 41}).Right, 0) << i;
        EXPECT_NE(Ink(p, {67, i + 40, 73, i + 41}).Right, 0) << i;
    }
    EXPECT_EQ(Count(p, 0xFF0000FF, {32, 72, 68, 108}), 0);
    EXPECT_EQ(Count(p, 0xFFFFFFFF), 0);
}

TEST_F(DeviceCanvas, WideLinesAreTwiceTheirWidthAcrossTheSegmentAndThinLinesOnePixel) {
    TKWDeviceCanvas canvas(*Dx);
    canvas.RenderLine({20, 40}, {140, 40}, 0xFFFF0000, 3);   // rows 37 to 42
    canvas.RenderLine({20, 90}, {140, 90}, 0xFF00FF00, 0);   // one row
    canvas.RenderLineStrip({{10, 100}, {10, 115}, {60, 115}}, 0xFF0000FF);
    const TPicture p = Picture();
    for (uint32_t x : {20u, 80u, 139u}) {
        for (uint32_t y = 37; y < 43; ++y) EXPECT_EQ(p.At(x, y), 0xFFFF0000u) << x << "," << y;
        EXPECT_EQ(p.At(x, 36), kClear);
        EXPECT_EQ(p.At(x, 43), kClear);
    }
    EXPECT_EQ(Ink(p, {0, 80, 160, 99}).Bottom - Ink(p, {0, 80, 160, 99}).Top, 1);
    EXPECT_GE(Count(p, 0xFF00FF00), 118);
    // the strip's two legs
    EXPECT_GE(Count(p, 0xFF0000FF, {8, 100, 13, 114}), 13);
    EXPECT_GE(Count(p, 0xFF0000FF, {12, 113, 60, 118}), 46);
}

TEST_F(DeviceCanvas, TextSitsTwoPixelsInsideItsBoxWhichEndsThreePixelsPastTheText) {
    TKWDeviceCanvas canvas(*Dx);
    const std::string text = "Car 42";
    const TKWDXRect need = canvas.GetTextRect(text, {10, 20, 150, 60}, DT_LEFT | DT_TOP);
    // the font's own measure
    RECT r{10, 20, 150, 60};
    Dx->DirectXFontObject()->DrawTextA(nullptr, text.c_str(), -1, &r, DT_LEFT | DT_TOP | DT_CALCRECT, 0xFFFFFFFF);
    EXPECT_EQ(need.Left(), 10);
    EXPECT_EQ(need.Top(), 20);
    EXPECT_EQ(need.Right(), float(r.Right));
    EXPECT_EQ(need.Bottom(), float(r.Bottom));
    ASSERT_GT(r.Right, 30);

    canvas.RenderText(text, {10, 20, 150, 60}, DT_LEFT | DT_TOP, true);
    // a rectangle narrower than the text: the box stops 3 pixels past the rectangle
    canvas.RenderText("A long label", {10, 80, 40, 110}, DT_LEFT | DT_TOP, true);
    const TPicture p = Picture();

    // the box: 0xA0202020 blended over black is 0x14 in each channel; outlined in 0xFF606060
    const TRect box = Ink(p, {0, 15, 160, 70});
    EXPECT_EQ(box.Left, 10);
    EXPECT_EQ(box.Top, 20);
    EXPECT_NEAR(box.Right, r.Right + 3 + 1, 1);  // the outline's right column on the edge
    EXPECT_NEAR(box.Bottom, r.Bottom + 1, 1);
    EXPECT_EQ(p.At(uint32_t(box.Left), uint32_t(box.Top + 5)), 0xFF606060u);
    EXPECT_EQ(p.At(uint32_t(box.Left + 1), uint32_t(box.Bottom - 2)), 0xFF141414u);
    // white ink inside, none left of the 2-pixel indent
    int white = 0, whiteLeft = 0;
    for (int32_t y = box.Top + 1; y < box.Bottom - 1; ++y)
        for (int32_t x = box.Left + 1; x < box.Right - 1; ++x) {
            const uint32_t c = p.At(uint32_t(x), uint32_t(y));
            if ((c & 0xFF) > 0xC0 && ((c >> 8) & 0xFF) > 0xC0) {
                ++white;
                whiteLeft += x < 12;
            }
        }
    EXPECT_GT(white, 20);
    EXPECT_EQ(whiteLeft, 0);
    const TRect second = Ink(p, {0, 75, 160, 115});
    EXPECT_EQ(second.Left, 10);
    EXPECT_NEAR(second.Right, 40 + 3 + 1, 1);
}

// A figure's corner brackets drawn on the device frame the figure's box.
TEST_F(DeviceCanvas, FigureBracketsFrameTheFigureBox) {
    TKWDeviceCanvas canvas(*Dx);
    RenderSpecRect(canvas, {40, 30, 120, 90}, 0xFFFFFF00, 1);
    const TPicture p = Picture();
    const TRect ink = Ink(p);
    EXPECT_NEAR(ink.Left, 39, 1);
    EXPECT_NEAR(ink.Top, 29, 1);
    EXPECT_NEAR(ink.Right, 121, 1);
    EXPECT_NEAR(ink.Bottom, 91, 1);
    // brackets 6 pixels long at each corner, nothing along the middle of the edges or inside
    EXPECT_EQ(Count(p, kClear, {50, 25, 110, 35}), 60 * 10);
    EXPECT_EQ(Count(p, kClear, {45, 40, 115, 80}), 70 * 40);
    for (TRect corner : {TRect{36, 26, 48, 38}, TRect{112, 26, 124, 38}, TRect{36, 82, 48, 94}, TRect{112, 82, 124, 94}})
        EXPECT_GE(Count(p, 0xFFFFFF00, corner), 20) << corner.Left << "," << corner.Top;
}

}  // namespace
}  // namespace kw::visual

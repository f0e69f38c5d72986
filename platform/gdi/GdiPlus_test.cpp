/*
 * Checks the GDI+ pieces by laying text out into paths, drawing it into real bitmaps and reading
 * pixels or path bounds back. The drawing tests select a 32-bit bitmap into a context, stroke and
 * fill a path there, and sort the pixels into fill, stroke, background and blend. The layout tests
 * compare bounds with tolerances of a few pixels, because the face found for a font name can
 * differ between machines. The remaining tests cover colour packing, the count of startups and the
 * statuses of refused calls.
 */
#include "platform/gdi/GdiPlus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kw::Gdiplus {
namespace {

TEST(GdiPlus, ColoursPackAsARGBAndFromGdiValues) {
    EXPECT_EQ(Color::MakeARGB(0x80, 0x12, 0x34, 0x56), 0x80123456u);
    EXPECT_EQ(Color(0x12, 0x34, 0x56).GetValue(), 0xFF123456u);
    // The panel colour 0x00BBGGRR of the overlays as an opaque GDI+ colour.
    EXPECT_EQ(Color::FromCOLORREF(0x241D1A).GetValue(), 0xFF1A1D24u);
    const Color c(0xC0FF8000);
    EXPECT_EQ(c.GetA(), 0xC0);
    EXPECT_EQ(c.GetR(), 0xFF);
    EXPECT_EQ(c.GetG(), 0x80);
    EXPECT_EQ(c.GetB(), 0x00);
    EXPECT_EQ(c.ToCOLORREF(), RGB(0xFF, 0x80, 0x00));
}

TEST(GdiPlus, StartupsAndShutdownsAreCounted) {
    // Compared with the value found at the start, so users left over from elsewhere in the process
    // do not matter.
    const int32_t before = GdiplusUsers();
    uintptr_t first = 0, second = 0;
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&first, &input, nullptr), Status::Ok);
    ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Status::Ok);
    EXPECT_NE(first, second);
    EXPECT_EQ(GdiplusUsers(), before + 2);
    GdiplusShutdown(second);
    GdiplusShutdown(first);
    EXPECT_EQ(GdiplusUsers(), before);
    input.GdiplusVersion = 2;
    EXPECT_EQ(GdiplusStartup(&first, &input, nullptr), Status::InvalidParameter);
}

// A bitmap in a context, black.
struct TCanvasBits {
    // Members are initialised in the order of their declaration, so DC already exists when the
    // body selects the bitmap into it.
    TCanvasBits(int32_t AWidth, int32_t AHeight) : Width(AWidth), Height(AHeight), Bitmap(CreateDIBitmap32(AWidth, AHeight)) {
        SelectObject(DC, Bitmap);
    }
    // Both handles are owned here, so a copy of this struct would delete them twice; it is handed
    // on by reference.
    ~TCanvasBits() {
        DeleteDC(DC);
        DeleteObject(Bitmap);
    }
    const uint8_t* Pixel(int32_t AX, int32_t AY) const { return BitmapScanLine(Bitmap, AY) + AX * 4; }
    // 'F' fill (white), 'S' stroke (red), '.' background (black), '~' a blend of them.
    char Kind(int32_t AX, int32_t AY) const {
        // The bytes are B, G, R, so pure red shows in p[2]. An edge pixel halfway between red and
        // white, such as 128, 128, 255, passes none of the three tests and counts as a blend.
        const uint8_t* p = Pixel(AX, AY);
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) return 'F';
        if (p[2] > 200 && p[1] < 50 && p[0] < 50) return 'S';
        if (p[0] < 30 && p[1] < 30 && p[2] < 30) return '.';
        return '~';
    }
    int32_t Width, Height;
    HDC DC = CreateCompatibleDC();
    HBITMAP Bitmap;
};

// The outlined text of the overlays: the path stroked with the outline pen, then filled.
void DrawOutlined(TCanvasBits& ABits, const std::string& AText, float AEm, float AOutline, const RectF& ARect,
                  const StringFormat& AFormat) {
    GraphicsPath path;
    ASSERT_EQ(path.AddString(AText, FontFamily("Arial"), FontStyleRegular, AEm, ARect, &AFormat), Status::Ok);
    Graphics g(ABits.DC);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    // The stroke has to come before the fill: the pen is centred on the outline, so the fill then
    // covers its inner half and AOutline / 2 stays visible outside. An ASSERT that fails here
    // returns from this helper, not from the calling test.
    if (AOutline > 0) {
        ASSERT_EQ(g.DrawPath(Pen(Color(255, 255, 0, 0), AOutline), path), Status::Ok);
    }
    ASSERT_EQ(g.FillPath(SolidBrush(Color(255, 255, 255, 255)), path), Status::Ok);
}

TEST(GdiPlus, AnOutlinedStringHasItsStrokeAroundTheFillAtTheWidthAsked) {
    for (float outline : {2.0f, 6.0f}) {
        SCOPED_TRACE(outline);
        TCanvasBits bits(120, 100);
        StringFormat format;
        DrawOutlined(bits, "I", 60, outline, {10, 10, 100, 80}, format);
        // Across the middle of the stem: background, stroke, fill, stroke, background; the outer
        // half of the pen shows outside the filled glyph.
        std::string row;
        for (int32_t x = 0; x < bits.Width; ++x) row += bits.Kind(x, 45);
        std::string runs;  // the kinds in order, blends left out
        std::vector<int32_t> lengths;
        // A row "..~SSFFFFSS~.." becomes the runs ".SFS." with the lengths 2, 2, 4, 2, 2, so
        // lengths[1] and lengths[3] are the two visible strokes.
        for (char k : row) {
            if (k == '~') continue;
            if (runs.empty() || runs.back() != k) runs += k, lengths.push_back(0);
            ++lengths.back();
        }
        ASSERT_EQ(runs, ".SFS.") << row;
        // A pen of 6 should show 3 pixels a side and a pen of 2 should show 1. The tolerance of a
        // pixel makes up for the blended pixels that were left out of the count.
        EXPECT_NEAR(lengths[1], outline / 2, 1.01) << row;
        EXPECT_NEAR(lengths[3], outline / 2, 1.01) << row;
        // Every fill pixel is enclosed: no fill pixel touches the background.
        for (int32_t y = 1; y < bits.Height - 1; ++y)
            for (int32_t x = 1; x < bits.Width - 1; ++x)
                if (bits.Kind(x, y) == 'F') {
                    // The outer loops leave out the border pixels, so the four neighbours lie
                    // inside the bitmap.
                    for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                        ASSERT_NE(bits.Kind(x + dx, y + dy), '.') << x << "," << y;
                    }
                }
    }
    TCanvasBits plain(120, 100);
    DrawOutlined(plain, "I", 60, 0, {10, 10, 100, 80}, StringFormat());
    for (int32_t y = 0; y < plain.Height; ++y)
        for (int32_t x = 0; x < plain.Width; ++x) ASSERT_NE(plain.Kind(x, y), 'S');  // no outline asked, none drawn
}

TEST(GdiPlus, StringsAreAlignedInTheirRectangleAndWrapUnlessToldNot) {
    const RectF box{0, 0, 300, 200};
    StringFormat centred;
    centred.SetAlignment(StringAlignmentCenter);
    centred.SetLineAlignment(StringAlignmentCenter);
    GraphicsPath one;
    ASSERT_EQ(one.AddString("No data", FontFamily("Arial"), FontStyleRegular, 40, box, &centred), Status::Ok);
    const RectF b = one.GetBounds();
    EXPECT_NEAR(b.X + b.Width / 2, 150, 3);
    EXPECT_NEAR(b.Y + b.Height / 2, 100, 8);  // the ink sits on the line, not on its middle

    StringFormat far;
    far.SetAlignment(StringAlignmentFar);
    far.SetLineAlignment(StringAlignmentFar);
    GraphicsPath corner;
    corner.AddString("No data", FontFamily("Arial"), FontStyleRegular, 40, box, &far);
    EXPECT_NEAR(corner.GetBounds().X + corner.GetBounds().Width, 300, 6);  // less the last glyph's bearing
    EXPECT_LT(corner.GetBounds().Y + corner.GetBounds().Height, 200);
    // The text is 40 pixels high, so an ink top below y 120 shows that the line went to the bottom
    // of the box and not to its top.
    EXPECT_GT(corner.GetBounds().Y, 120);

    const std::string text = "Waiting for refresh of the picture";
    GraphicsPath wrapped, unwrapped;
    StringFormat noWrap(StringFormatFlagsNoWrap);
    // A null format means near alignment with wrapping, so this call and the next differ in the
    // NoWrap flag alone.
    wrapped.AddString(text, FontFamily("Arial"), FontStyleRegular, 30, {0, 0, 200, 300}, nullptr);
    unwrapped.AddString(text, FontFamily("Arial"), FontStyleRegular, 30, {0, 0, 200, 300}, &noWrap);
    EXPECT_LE(wrapped.GetBounds().Width, 200);
    // More than 75 pixels of ink cannot come from two lines of 30-pixel text, while the limit of
    // 45 below leaves room for a single line.
    EXPECT_GT(wrapped.GetBounds().Height, 2.5 * 30);
    EXPECT_GT(unwrapped.GetBounds().Width, 300);
    EXPECT_LT(unwrapped.GetBounds().Height, 1.5 * 30);

    // Vertical text runs down the rectangle.
    GraphicsPath vertical;
    StringFormat down(StringFormatFlagsDirectionVertical | StringFormatFlagsNoWrap);
    vertical.AddString("Vertical", FontFamily("Arial"), FontStyleRegular, 30, {0, 0, 60, 300}, &down);
    EXPECT_GT(vertical.GetBounds().Height, 2 * vertical.GetBounds().Width);
    EXPECT_GT(vertical.GetBounds().X, 20);  // the first line is at the right
}

TEST(GdiPlus, BadRequestsFailWithAStatus) {
    GraphicsPath path;
    EXPECT_EQ(path.AddString("x", FontFamily("Arial"), FontStyleRegular, 0, {0, 0, 10, 10}, nullptr), Status::InvalidParameter);
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(path.GetBounds().Width, 0);
    // The path gets real content first, so the refusal below comes from the missing bitmap and not
    // from an empty path.
    path.AddString("x", FontFamily("Arial"), FontStyleRegular, 10, {0, 0, 10, 10}, nullptr);
    Graphics noBitmap(CreateCompatibleDC());
    EXPECT_EQ(noBitmap.FillPath(SolidBrush(Color(0xFFFFFFFF)), path), Status::InvalidParameter);
    EXPECT_EQ(Graphics(HDC{99999}).Clear(Color(0xFF000000)), Status::InvalidParameter);
}

}  // namespace
}  // namespace kw::Gdiplus

/*
 * Draws into small 32-bit bitmaps through the GDI calls and reads the bytes back, comparing them
 * with hand-drawn pictures, computed values or the measured size of the text. Most tests own a
 * surface, which pairs a context with its bitmap, change the context's state, draw, and then look
 * at single pixels, at a picture of one red value or at the box of bright pixels. The text tests
 * share a fixture that selects one font and reads its metrics first, because their expected
 * positions are built from those metrics. State set on a context lasts until it is changed, so the
 * order of the calls inside a test matters.
 */
#include "platform/gdi/WinGdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kw {
namespace {

// A memory context with a bitmap of its own.
struct TSurface {
    // Members are initialised in declaration order, so the context and the bitmap both exist when
    // the body selects one into the other.
    TSurface(int32_t AWidth, int32_t AHeight) : Width(AWidth), Height(AHeight), Bitmap(CreateDIBitmap32(AWidth, AHeight)) {
        SelectObject(DC, Bitmap);
    }
    // The context goes first, so the bitmap is no longer selected anywhere when its handle is
    // deleted. Pass surfaces by reference: a copy would delete the same two handles again.
    ~TSurface() {
        DeleteDC(DC);
        DeleteObject(Bitmap);
    }
    // The bytes of a pixel are blue, green, red and an undefined fourth, so index 0 of RGB(1, 2,
    // 3) is 3 and index 2 is 1. Coordinates are not checked here; callers keep them inside the
    // bitmap.
    uint8_t* Pixel(int32_t AX, int32_t AY) const { return BitmapScanLine(Bitmap, AY) + AX * 4; }
    // The brush is handed to FillRect instead of being selected, so it can be deleted at once and
    // the brush a test has selected stays in place.
    void Fill(COLORREF AColor) {
        HBRUSH b = CreateSolidBrush(AColor);
        FillRect(DC, {0, 0, Width, Height}, b);
        DeleteObject(b);
    }
    int32_t Width, Height;
    HDC DC = CreateCompatibleDC();
    HBITMAP Bitmap;
};

// Advances the caller's seed modulo 2^32, so a fixed seed gives the same picture on each run.
// Callers take the top byte, as the low bits of such a generator repeat after short periods.
uint32_t Lcg(uint32_t& ASeed) { return ASeed = ASeed * 1664525u + 1013904223u; }

// The area average by brute force: each source pixel split into ADestW x ADestH equal parts,
// each destination pixel the mean of the parts it covers.
uint8_t AreaMean(const TSurface& ASrc, int32_t ADestW, int32_t ADestH, int32_t AX, int32_t AY, int AChannel) {
    const int32_t W = ASrc.Width, H = ASrc.Height;
    int64_t sum = 0, count = 0;
    // In these units a destination pixel is as wide as the source has columns, and a source pixel
    // as wide as the destination has columns, so no fractions arise. From 12 columns to 5,
    // destination column 1 covers u = 12 to 23, and u / 5 gives source column 2 three times,
    // column 3 five times and column 4 four times.
    for (int32_t v = AY * H; v < (AY + 1) * H; ++v)
        for (int32_t u = AX * W; u < (AX + 1) * W; ++u) {
            sum += ASrc.Pixel(u / ADestW, v / ADestH)[AChannel];
            ++count;
        }
    // Adding half the divisor before dividing rounds in integers: sum 7 over count 2 gives (14 +
    // 2) / 4 = 4.
    return uint8_t((2 * sum + count) / (2 * count));  // half up
}

TEST(WinGdi, HalftoneStretchAveragesTheSourceAreaOfEachPixel) {
    TSurface src(12, 9);
    uint32_t seed = 7;
    // The fourth byte is left out, here and in the comparison, because drawing does not define it.
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 12; ++x)
            for (int c = 0; c < 3; ++c) src.Pixel(x, y)[c] = uint8_t(Lcg(seed) >> 24);
    struct TCase {
        int32_t W, H;
    } cases[] = {{6, 3}, {5, 4}, {7, 9}, {12, 9}};  // whole, fractional and mixed ratios, and 1:1
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
        // One spare pixel on each side, with the blit placed at (1, 1), lets the corners show
        // whether it wrote past its rectangle.
        TSurface dest(c.W + 2, c.H + 2);
        dest.Fill(RGB(1, 2, 3));
        SetStretchBltMode(dest.DC, HALFTONE);
        ASSERT_TRUE(StretchBlt(dest.DC, 1, 1, c.W, c.H, src.DC, 0, 0, 12, 9, SRCCOPY));
        // A difference of 1 is accepted, so the blit may round its weights otherwise than the
        // exact mean does.
        for (int32_t y = 0; y < c.H; ++y)
            for (int32_t x = 0; x < c.W; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(dest.Pixel(x + 1, y + 1)[ch], AreaMean(src, c.W, c.H, x, y, ch), 1) << x << "," << y;
        EXPECT_EQ(dest.Pixel(0, 0)[0], 3);  // outside the destination rectangle: untouched
        EXPECT_EQ(dest.Pixel(c.W + 1, c.H + 1)[2], 1);
    }
}

TEST(WinGdi, ColorOnColorStretchTakesThePixelUnderEachCentreAndNegativeSizesMirror) {
    TSurface src(4, 2);
    // The value names its source pixel: 130 can come from column 3 of row 1 and nowhere else.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) src.Pixel(x, y)[0] = uint8_t(10 * x + 100 * y);
    TSurface dest(8, 2);
    SetStretchBltMode(dest.DC, COLORONCOLOR);
    // Destination column 3 has its centre at 3.5 * 4 / 8 = 1.75, which lies in source column 1,
    // hence 10.
    ASSERT_TRUE(StretchBlt(dest.DC, 0, 0, 8, 1, src.DC, 0, 0, 4, 1, SRCCOPY));
    // With width -8 the start column 7 is itself drawn and the copy runs left to column 0, which
    // receives source column 3, value 130.
    ASSERT_TRUE(StretchBlt(dest.DC, 7, 1, -8, 1, src.DC, 0, 1, 4, 1, SRCCOPY));  // mirrored row 1
    const uint8_t expected[2][8] = {{0, 0, 10, 10, 20, 20, 30, 30}, {130, 130, 120, 120, 110, 110, 100, 100}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(dest.Pixel(x, y)[0], expected[y][x]) << x << "," << y;
    EXPECT_FALSE(StretchBlt(dest.DC, 0, 0, 0, 1, src.DC, 0, 0, 4, 1, SRCCOPY));
    // Hostile sizes: the visible part only is worked on, and nothing wraps around.
    SetStretchBltMode(dest.DC, HALFTONE);
    // Column 0 lies halfway along this destination, so the visible part starts near source column
    // 2, not at column 0.
    EXPECT_TRUE(StretchBlt(dest.DC, -1000000000, 0, 2000000000, 2, src.DC, 0, 0, 4, 2, SRCCOPY));
    // Each destination pixel covers 262.5 million source columns. The bitmap begins 2000000000
    // columns into the source rectangle, which falls in destination column 7 (2000000000 /
    // 262500000 is about 7.6).
    EXPECT_TRUE(StretchBlt(dest.DC, 0, 0, 8, 2, src.DC, -2000000000, 0, 2100000000, 2, SRCCOPY));
    // INT32_MIN has no positive counterpart in 32 bits, so such a width cannot be negated to
    // mirror it.
    EXPECT_FALSE(StretchBlt(dest.DC, INT32_MIN, 0, INT32_MIN, 1, src.DC, 0, 0, 4, 1, SRCCOPY));
    EXPECT_FALSE(StretchBlt(dest.DC, 0, 0, 8, 1, HDC{12345}, 0, 0, 4, 1, SRCCOPY));
}

TEST(WinGdi, BitBltClipsToBothBitmapsAndMovesWithinOne) {
    TSurface s(6, 6);
    // Values 0 to 35 are all different, so a row or column read after it was overwritten shows up.
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) s.Pixel(x, y)[0] = uint8_t(y * 6 + x);
    // Down and right by one inside the same bitmap: the rows must not smear.
    ASSERT_TRUE(BitBlt(s.DC, 1, 1, 6, 6, s.DC, 0, 0, SRCCOPY));
    // Row 0 and column 0 are outside the moved area. Pixel (3, 2) must hold what (2, 1) held
    // before the move, 1 * 6 + 2 = 8.
    for (int32_t y = 1; y < 6; ++y)
        for (int32_t x = 1; x < 6; ++x) ASSERT_EQ(s.Pixel(x, y)[0], (y - 1) * 6 + (x - 1)) << x << "," << y;
    TSurface d(3, 3);
    ASSERT_TRUE(BitBlt(d.DC, -1, -1, 10, 10, s.DC, 0, 0, SRCCOPY));  // hangs over every edge
    // Starting at -1 cuts off the first source row and column, so the source origin has to move
    // along with the clipped destination: (0, 0) takes (1, 1).
    EXPECT_EQ(d.Pixel(0, 0)[0], s.Pixel(1, 1)[0]);
    EXPECT_EQ(d.Pixel(2, 2)[0], s.Pixel(3, 3)[0]);
    EXPECT_FALSE(BitBlt(d.DC, 0, 0, 1, 1, s.DC, 0, 0, 0x00EE0086 /* SRCPAINT */));
}

// '#' where the pixel has AColor's red byte.
std::vector<std::string> Picture(const TSurface& S, uint8_t ARed) {
    // Pixels of any other red value become dots, which is why pen and brush are looked at in
    // separate pictures.
    std::vector<std::string> rows;
    for (int32_t y = 0; y < S.Height; ++y) {
        std::string row;
        for (int32_t x = 0; x < S.Width; ++x) row += S.Pixel(x, y)[2] == ARed ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(WinGdi, ShapesLeaveOutTheirRightAndBottomEdgesAndPensFrameThem) {
    TSurface s(8, 6);
    s.Fill(0);
    HBRUSH brush = CreateSolidBrush(RGB(50, 0, 0));
    FillRect(s.DC, {1, 1, 4, 3}, brush);
    EXPECT_EQ(Picture(s, 50), (std::vector<std::string>{"........", ".###....", ".###....", "........", "........", "........"}));
    s.Fill(0);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(200, 0, 0));
    SelectObject(s.DC, pen);
    SelectObject(s.DC, brush);
    // The box covers columns 1 to 5 and rows 1 to 4. The pen takes its border, leaving columns 2
    // to 4 and rows 2 to 3 to the brush.
    Rectangle(s.DC, 1, 1, 6, 5);
    EXPECT_EQ(Picture(s, 200), (std::vector<std::string>{"........", ".#####..", ".#...#..", ".#...#..", ".#####..", "........"}));
    EXPECT_EQ(Picture(s, 50), (std::vector<std::string>{"........", "........", "..###...", "..###...", "........", "........"}));
    s.Fill(0);
    MoveToEx(s.DC, 1, 2);
    LineTo(s.DC, 6, 2);  // the end pixel is not drawn
    // The current position is now (6, 2), so this line draws the corner the previous one left out,
    // then (6, 1), and stops before (6, 0).
    LineTo(s.DC, 6, 0);
    EXPECT_EQ(Picture(s, 200), (std::vector<std::string>{"........", "......#.", ".######.", "........", "........", "........"}));
    s.Fill(0);
    Ellipse(s.DC, 1, 0, 8, 5);  // a ring inside its box, symmetric about the box's middle column
    const std::vector<std::string> disc = Picture(s, 200);
    for (int32_t y = 0; y < 6; ++y) {
        EXPECT_EQ(disc[y][0], '.');
        // The box spans columns 1 to 7 with column 4 in the middle; a row that reads the same
        // backwards is symmetric about it.
        const std::string inBox = disc[y].substr(1, 7);
        EXPECT_EQ(inBox, std::string(inBox.rbegin(), inBox.rend())) << y;
    }
    EXPECT_EQ(disc[0][4], '#');
    EXPECT_EQ(disc[2][1], '#');
    EXPECT_EQ(disc[4][4], '#');
    EXPECT_EQ(s.Pixel(4, 2)[2], 50);  // the brush inside
    EXPECT_EQ(disc[5], "........");
    SelectObject(s.DC, GetStockPen(NULL_PEN));
    s.Fill(0);
    Rectangle(s.DC, 1, 1, 4, 4);  // without a pen the fill ends a pixel earlier
    EXPECT_EQ(Picture(s, 50), (std::vector<std::string>{"........", ".##.....", ".##.....", "........", "........", "........"}));
    EXPECT_TRUE(DeleteObject(GetStockPen(NULL_PEN)));  // stock objects stay usable
    EXPECT_NE(GetStockPen(NULL_PEN), HPEN{});
    DeleteObject(pen);
    DeleteObject(brush);
}

TEST(WinGdi, PolygonFillModesAndItsOutline) {
    // A five-pointed star drawn in one stroke: its centre is inside by the non-zero rule only.
    const TPoint star[] = {{10, 1}, {16, 19}, {1, 8}, {19, 8}, {4, 19}};
    TSurface s(21, 21);
    SelectObject(s.DC, GetStockPen(NULL_PEN));
    HBRUSH brush = CreateSolidBrush(RGB(50, 0, 0));
    SelectObject(s.DC, brush);
    for (int32_t mode : {ALTERNATE, WINDING}) {
        s.Fill(0);
        SetPolyFillMode(s.DC, mode);
        ASSERT_TRUE(Polygon(s.DC, star, 5));
        // The outline winds twice around the centre: an even count is outside for ALTERNATE, a
        // non-zero one inside for WINDING. Comparing two truth values checks both modes in one
        // line.
        EXPECT_EQ(s.Pixel(10, 11)[2] == 50, mode == WINDING);
        EXPECT_EQ(s.Pixel(10, 5)[2], 50);  // a point of the star
        EXPECT_EQ(s.Pixel(1, 1)[2], 0);
    }
    // With a pen the outline covers the edge pixels the fill leaves out (right and bottom).
    const TPoint square[] = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
    s.Fill(0);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(200, 0, 0));
    SelectObject(s.DC, pen);
    Polygon(s.DC, square, 4);
    // The fill ends at column and row 7, so the pixels at 8 can come from the pen alone.
    EXPECT_EQ(s.Pixel(8, 8)[2], 200);
    EXPECT_EQ(s.Pixel(8, 5)[2], 200);
    EXPECT_EQ(s.Pixel(5, 5)[2], 50);
    EXPECT_EQ(s.Pixel(9, 9)[2], 0);
    // A single point encloses nothing and is refused.
    EXPECT_FALSE(Polygon(s.DC, square, 1));
    // Far points are clipped, not walked pixel by pixel.
    const TPoint far[] = {{-2000000000, 5}, {2000000000, 5}, {3, 2000000000}};
    // The top edge is 4000000000 pixels long, more than a 32-bit difference can hold. Row 10 lies
    // inside the triangle and off the outline, so it must show the brush.
    EXPECT_TRUE(Polygon(s.DC, far, 3));
    EXPECT_EQ(s.Pixel(10, 10)[2], 50);
    DeleteObject(pen);
    DeleteObject(brush);
}

// The box of pixels whose green byte passes AThreshold; Left > Right when none does.
TRect InkBox(const TSurface& S, int AThreshold = 128) {
    // Starts inverted, so the first bright pixel sets all four sides. Right and Bottom are the
    // last inked pixels, unlike the exclusive edges of the rectangles passed to the drawing calls.
    TRect box{S.Width, S.Height, -1, -1};
    for (int32_t y = 0; y < S.Height; ++y)
        for (int32_t x = 0; x < S.Width; ++x)
            if (S.Pixel(x, y)[1] > AThreshold) box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x), std::max(box.Bottom, y)};
    return box;
}

class GdiText : public ::testing::Test {
protected:
    void SetUp() override {
        // A height of -15 asks for an em of 15 pixels. The face that stands in for the name
        // depends on the installed fonts, so the tests compare with measured widths and metrics,
        // not fixed pixel counts.
        Font = CreateFont(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
        ASSERT_NE(Font, HFONT{}) << GdiFontError();
        SelectObject(S.DC, Font);
        SetTextColor(S.DC, RGB(255, 255, 255));
        SetBkMode(S.DC, TRANSPARENT);
        S.Fill(0);
        // Has to follow the selection of the font, or the metrics would describe the context's
        // default one.
        GetTextMetrics(S.DC, Metrics);
    }
    void TearDown() override { DeleteObject(Font); }
    int32_t Width(std::string_view AText) {
        TSize size;
        EXPECT_TRUE(GetTextExtentPoint32(S.DC, AText, size));
        EXPECT_EQ(size.cy, Metrics.tmHeight);
        return size.cx;
    }
    TSurface S{200, 120};
    HFONT Font{};
    TEXTMETRIC Metrics;
};

TEST_F(GdiText, TextOutInksInsideItsCellAndOpaqueFillsTheCell) {
    const int32_t w = Width("Camera lost");
    ASSERT_TRUE(TextOut(S.DC, 10, 20, "Camera lost"));
    // White text on black makes the green byte follow the glyph coverage, so the threshold of 128
    // counts pixels that are about half covered or more.
    const TRect ink = InkBox(S);
    EXPECT_GE(ink.Left, 10);
    EXPECT_LE(ink.Left, 12);  // "C" starts at its left side bearing
    EXPECT_LT(ink.Right, 10 + w);
    EXPECT_GE(ink.Top, 20);
    EXPECT_LT(ink.Bottom, 20 + Metrics.tmHeight);
    EXPECT_NEAR(ink.Bottom, 20 + Metrics.tmAscent - 1, 1);  // no descender: the ink ends on the baseline
    S.Fill(0);
    SetBkMode(S.DC, OPAQUE);
    SetBkColor(S.DC, RGB(0, 200, 0));
    SetTextAlign(S.DC, TA_RIGHT | TA_BASELINE);
    TextOut(S.DC, 100, 50, "Wg");
    // The reference point is the right end of the baseline, so the cell is the text's width to the
    // left of 100. The box's edges are inclusive, hence 99 and the -1. The glyphs are brighter
    // than the background's 200, so at threshold 100 the whole cell counts.
    EXPECT_EQ(InkBox(S, 100), (TRect{100 - Width("Wg"), 50 - Metrics.tmAscent, 99, 50 + Metrics.tmDescent - 1}));
}

TEST_F(GdiText, DrawTextBreaksLinesAndMeasuresWithCalcRect) {
    struct TCase {
        const char* Name;
        std::string Text;
        uint32_t Format;
        int32_t BoxWidth;
        int32_t Lines;
        std::string Widest;  // the line whose width the rectangle takes
    } cases[] = {
        {"CR LF, LF CR, LF", "No\r\ndata\n\rfor\nrefresh", 0, 500, 4, "refresh"},
        {"single line drops breaks", "No\r\ndata", DT_SINGLELINE, 500, 1, "Nodata"},
        {"word break at spaces", "one two three", DT_WORDBREAK, 0, 3, "three"},
        {"two words fit", "one two three", DT_WORDBREAK, -1, 2, "one two"},
        {"a long word stays whole", "Unbreakable", DT_WORDBREAK, 10, 1, "Unbreakable"},
        {"prefix", "&Save && go", 0, 500, 1, "Save & go"},
        {"no prefix", "&Save", DT_NOPREFIX, 500, 1, "&Save"},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Widths are known once the font is loaded, so the table uses 0 for the width of "three"
        // and -1 for that of "one two". The latter fits exactly and must not be broken; the former
        // gives three lines provided "one two" is wider than "three".
        int32_t boxWidth = c.BoxWidth == 0 ? Width("three") : c.BoxWidth < 0 ? Width("one two") : c.BoxWidth;
        // One pixel high, so the expected bottom has to come from the measurement.
        TRect r{5, 7, 5 + boxWidth, 8};
        EXPECT_EQ(DrawText(S.DC, c.Text, r, c.Format | DT_CALCRECT), c.Lines * Metrics.tmHeight);
        // Left and top stay, while the right edge may move either way: it shrinks to "refresh" in
        // a box of 500 and grows past a box of 10 for "Unbreakable".
        EXPECT_EQ(r, (TRect{5, 7, 5 + Width(c.Widest), 7 + c.Lines * Metrics.tmHeight}));
    }
    EXPECT_EQ(InkBox(S).Right, -1);  // measuring draws nothing
}

TEST_F(GdiText, DrawTextCentresAndClips) {
    TRect r{20, 10, 180, 70};
    const int32_t bottom = DrawText(S.DC, "Privacy Zone", r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // The answer is measured from the rectangle's top, not the bitmap's: a text height of 18 would
    // give 21 + 18 = 39.
    EXPECT_EQ(bottom, (60 - Metrics.tmHeight) / 2 + Metrics.tmHeight);
    const TRect ink = InkBox(S);
    // The rectangle's middle is (20 + 180) / 2 = 100. The ink may be off by a little, as the
    // glyphs' side bearings belong to the centred width.
    EXPECT_NEAR((ink.Left + ink.Right) / 2.0, 100, 2);
    EXPECT_GT(ink.Top, 10 + (60 - Metrics.tmHeight) / 2 - 1);
    EXPECT_LT(ink.Bottom, 10 + (60 + Metrics.tmHeight) / 2);
    S.Fill(0);
    TRect narrow{20, 10, 40, 70};
    DrawText(S.DC, "Privacy Zone", narrow, 0);
    // The right edge 40 is exclusive, so column 39 is the last that may be inked.
    EXPECT_LT(InkBox(S).Right, 40);
    S.Fill(0);
    DrawText(S.DC, "Privacy Zone", narrow, DT_NOCLIP);
    EXPECT_GT(InkBox(S).Right, 60);
}

TEST_F(GdiText, ContextsOnTwoThreadsDrawTheSameWithOneFont) {
    // What one thread draws alone is what each of two threads draws at the same time.
    auto draw = [&](TSurface& ASurface) {
        SelectObject(ASurface.DC, Font);
        SetTextColor(ASurface.DC, RGB(255, 255, 255));
        SetBkMode(ASurface.DC, TRANSPARENT);
        for (int i = 0; i < 20; ++i) {
            TRect r{0, 4 * i, 200, 120};
            DrawText(ASurface.DC, "Out of date " + std::to_string(i) + " \u00e9\u00df", r, DT_CENTER);
        }
    };
    TSurface alone(200, 120), a(200, 120), b(200, 120);
    draw(alone);
    std::thread other([&] { draw(b); });
    draw(a);
    // The other thread draws into a local surface by reference, so it must have ended before the
    // pixels are compared and the surfaces go.
    other.join();
    EXPECT_EQ(BitmapPixels(a.Bitmap)->Pixels, BitmapPixels(alone.Bitmap)->Pixels);
    EXPECT_EQ(BitmapPixels(b.Bitmap)->Pixels, BitmapPixels(alone.Bitmap)->Pixels);
}

TEST(WinGdi, PalettesHoldTheirEntries) {
    LOGPALETTE bools;
    bools.palPalEntry = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    const HPALETTE p = CreatePalette(bools);
    ASSERT_NE(p, HPALETTE{});
    PALETTEENTRY entries[3];
    // Asking for three entries of a palette of two copies two; a start at the end, as below,
    // copies none.
    EXPECT_EQ(GetPaletteEntries(p, 0, 3, entries), 2u);
    EXPECT_EQ(entries[1], (PALETTEENTRY{1, 0, 0, 0}));
    EXPECT_EQ(GetPaletteEntries(p, 2, 1, entries), 0u);
    EXPECT_TRUE(DeleteObject(p));
    EXPECT_EQ(GetPaletteEntries(p, 0, 1, entries), 0u);
    EXPECT_EQ(CreatePalette(LOGPALETTE{}), HPALETTE{});
}

TEST(WinGdi, UnknownHandlesAndContextsWithoutABitmapFailSafely) {
    const HDC none{777777};
    EXPECT_FALSE(FillRect(none, {0, 0, 1, 1}, GetStockBrush(BLACK_BRUSH)));
    EXPECT_EQ(GetPixel(none, 0, 0), CLR_INVALID);
    EXPECT_EQ(SelectObject(none, HPEN{}), HPEN{});
    EXPECT_FALSE(DeleteDC(none));
    EXPECT_FALSE(DeleteObject(HBRUSH{424242}));
    HDC empty = CreateCompatibleDC();
    // False is kept for an unknown context; a known one without a bitmap still answers true.
    EXPECT_TRUE(Rectangle(empty, 0, 0, 10, 10));  // nothing to draw into, nothing drawn
    EXPECT_EQ(GetPixel(empty, 0, 0), CLR_INVALID);
    EXPECT_EQ(SelectObject(empty, HBITMAP{987654}), 0u);  // not a bitmap
    HBITMAP b = CreateDIBitmap32(2, 2);
    // The answer 0 also shows that the refused handle above was not left selected.
    EXPECT_EQ(SelectObject(empty, b), 0u);
    // Deleting a selected bitmap's handle keeps its pixels for the context.
    DeleteObject(b);
    EXPECT_EQ(SetPixel(empty, 1, 1, RGB(9, 8, 7)), RGB(9, 8, 7));
    EXPECT_EQ(GetPixel(empty, 1, 1), RGB(9, 8, 7));
    // The bitmap is 2 pixels wide, so column 2 is the first one outside it.
    EXPECT_EQ(GetPixel(empty, 2, 1), CLR_INVALID);
    DeleteDC(empty);
}

}  // namespace
}  // namespace kw

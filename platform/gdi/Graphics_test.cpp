/*
 * Exercises the bitmap and canvas classes through their public calls and reads the result back
 * with GetPixel, ScanLine or a saved file. The tests cover the pixel layout and resizing, the file
 * format, the moment at which changed pen, brush and font values take effect, and scaled copies
 * between canvases. Each test makes its own bitmaps, so they can run in any order.
 */
#include "platform/gdi/Graphics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace kw {
namespace {

TEST(TBitmap, PixelsAreBGRARowsTopFirstAndResizingKeepsWhatFits) {
    TBitmap b(4, 3);
    b.Canvas().SetPixel(1, 2, clRed);
    b.Canvas().SetPixel(3, 0, TColor(RGB(10, 20, 30)));
    // Pixel x = 1 starts at byte 4 of its row.
    const uint8_t* row = b.ScanLine(2);
    EXPECT_EQ(row[4 + 0], 0);  // blue
    EXPECT_EQ(row[4 + 2], 255);  // red
    EXPECT_EQ(b.Canvas().GetPixel(3, 0), TColor(RGB(10, 20, 30)));
    // Going from 4x3 to 2x5 keeps columns 0 and 1 of rows 0 to 2. The red pixel at (1, 2)
    // survives, the one at (3, 0) is cut off.
    b.SetSize(2, 5);
    EXPECT_EQ(b.Canvas().GetPixel(1, 2), clRed);
    EXPECT_EQ(b.Canvas().GetPixel(1, 4), clBlack);  // new pixels
    EXPECT_EQ(b.Canvas().GetPixel(3, 0), -1);     // outside
    EXPECT_EQ(b.ScanLine(5), nullptr);
    b.SetSize(0, 5);
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.ScanLine(0), nullptr);
    b.Canvas().FillRect({0, 0, 5, 5});  // no pixels: nothing to draw into
}

TEST(TBitmap, SavedFilesAreBottomUp32BitBitmaps) {
    TBitmap b(3, 2);
    b.Canvas().SetPixel(0, 0, clBlue);
    const auto file = std::filesystem::temp_directory_path() / "kw-gdi-bitmap.bmp";
    ASSERT_TRUE(b.SaveToFile(file.string()));
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(file);
    // The headers take 14 + 40 = 54 bytes. Rows of 32-bit pixels need no padding, so 3 x 2 pixels
    // add 24 bytes and the file has 78.
    ASSERT_EQ(bytes.size(), 54u + 3 * 2 * 4);
    EXPECT_EQ(bytes[28], 32);  // bits per pixel
    // The top-left pixel is in the last row of the file.
    EXPECT_EQ(bytes[54 + 3 * 4 + 0], 255);
}

TEST(TCanvas, PenBrushAndFontApplyFromTheNextCall) {
    TBitmap b(60, 40);
    TCanvas& c = b.Canvas();
    c.Brush.Color = clBlack;
    c.FillRect({0, 0, 60, 40});
    c.Pen.Color = clLime;
    c.Brush.Color = clBlue;
    c.Rectangle(2, 2, 10, 10);
    // The right and bottom edges are exclusive: the frame lies on columns 2 and 9, and the fill on
    // 3 to 8.
    EXPECT_EQ(c.GetPixel(2, 5), clLime);
    EXPECT_EQ(c.GetPixel(5, 5), clBlue);
    c.Pen.Style = psClear;
    c.Brush.Style = bsClear;
    c.Rectangle(20, 2, 30, 10);  // neither pen nor brush: nothing
    EXPECT_EQ(c.GetPixel(20, 5), clBlack);
    EXPECT_EQ(c.GetPixel(25, 5), clBlack);

    // 8 points at 96 dpi is an em of 11 pixels; a solid brush paints the text's cell.
    c.Brush.Style = bsSolid;
    c.Brush.Color = clNavy;
    c.Font.Color = clWhite;
    // TextExtent also puts the canvas's font into the context, so it has to run before
    // GetTextMetrics asks the bare handle.
    const TSize extent = c.TextExtent("Ag");
    TEXTMETRIC m;
    ASSERT_TRUE(GetTextMetrics(c.Handle(), m));
    EXPECT_EQ(m.tmHeight - m.tmInternalLeading, 11);
    EXPECT_EQ(extent.cy, m.tmHeight);
    c.TextOut(5, 20, "Ag");
    EXPECT_EQ(c.GetPixel(5, 20), clNavy);
    EXPECT_EQ(c.GetPixel(5 + extent.cx - 1, 20 + extent.cy - 1), clNavy);
    EXPECT_EQ(c.GetPixel(5 + extent.cx, 20), clBlack);
    c.Font.Size = 16;
    EXPECT_GT(c.TextWidth("Ag"), extent.cx);
    // TextRect clips to its rectangle and fills it.
    c.Brush.Color = clMaroon;
    // The text starts 2 pixels left of and above the rectangle, so without clipping it would reach
    // column 38.
    c.TextRect({40, 20, 50, 30}, 38, 18, "WWW");
    EXPECT_EQ(c.GetPixel(37, 25), clBlack);
    EXPECT_EQ(c.GetPixel(50, 25), clBlack);
    bool ink = false;
    for (int32_t y = 20; y < 30; ++y)
        for (int32_t x = 40; x < 50; ++x) ink |= c.GetPixel(x, y) != clMaroon;
    EXPECT_TRUE(ink);
}

TEST(TCanvas, CopyRectStretchesFromAnotherCanvas) {
    TBitmap src(2, 2), dest(4, 4);
    src.Canvas().SetPixel(0, 0, clRed);
    src.Canvas().SetPixel(1, 1, clYellow);
    // Each source pixel becomes a 2x2 block, so (1, 1) still shows source (0, 0) and (2, 2) shows
    // source (1, 1).
    dest.Canvas().CopyRect({0, 0, 4, 4}, src.Canvas(), {0, 0, 2, 2});
    EXPECT_EQ(dest.Canvas().GetPixel(1, 1), clRed);
    EXPECT_EQ(dest.Canvas().GetPixel(2, 2), clYellow);
    EXPECT_EQ(dest.Canvas().GetPixel(3, 0), clBlack);
    TBitmap whole(4, 4);
    whole.Canvas().Draw(2, 2, src);
    EXPECT_EQ(whole.Canvas().GetPixel(2, 2), clRed);
    EXPECT_EQ(whole.Canvas().GetPixel(3, 3), clYellow);
    // The mode is set on the context itself, and drawing through the canvas does not put it back.
    SetStretchBltMode(whole.Canvas().Handle(), HALFTONE);
    whole.Canvas().StretchDraw({0, 0, 1, 1}, src);  // red, yellow and two blacks averaged
    // Red is (255 + 255) / 4 = 127.5, rounded to 128; green is 255 / 4 = 63.75, rounded to 64.
    EXPECT_EQ(whole.Canvas().GetPixel(0, 0), TColor(RGB(128, 64, 0)));
}

}  // namespace
}  // namespace kw

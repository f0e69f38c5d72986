#include "main/lib/lpr/lpgeometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/lpr/lpimage.h"

namespace kwlib {
namespace {

// Rows of the mask as text: '#' for 255, '.' for 0.
std::vector<std::string> Picture(const CLPImage& mask) {
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < mask.Height(); ++y) {
        std::string row;
        for (uint32_t x = 0; x < mask.Width(); ++x) row += mask.At(x, y) == 255 ? '#' : mask.At(x, y) == 0 ? '.' : '?';
        rows.push_back(row);
    }
    return rows;
}

TEST(FillPolygon, SquaresInBothWindings) {
    CLPImage mask;
    mask.Create(10, 10, 12);
    mask.Fill(9);
    const LPPolygonPoint square[] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
    FillPolygon(mask, square, 4);
    const std::vector<std::string> filled = {
        "..........", "..........", "..#####...", "..#####...", "..#####...",
        "..#####...", "..#####...", "..........", "..........", "..........",
    };
    EXPECT_EQ(Picture(mask), filled);
    EXPECT_EQ(mask.Row(3)[11], 0);  // the stride's padding is cleared too
    const LPPolygonPoint reversed[] = {{2, 2}, {2, 6}, {6, 6}, {6, 2}};
    FillPolygon(mask, reversed, 4);
    std::vector<std::string> noTop = filled;
    noTop[2] = "..........";  // its top edge runs right to left
    EXPECT_EQ(Picture(mask), noTop);
}

TEST(FillPolygon, PolygonsOutsideTheMaskAndFarPoints) {
    CLPImage mask;
    mask.Create(10, 10);
    const std::vector<std::string> clear(10, "..........");
    const LPPolygonPoint above[] = {{0, -9}, {9, -9}, {5, -1}};
    FillPolygon(mask, above, 3);
    EXPECT_EQ(Picture(mask), clear);
    const LPPolygonPoint below[] = {{0, 10}, {9, 10}, {5, 20}};
    FillPolygon(mask, below, 3);
    EXPECT_EQ(Picture(mask), clear);
    FillPolygon(mask, above, 0);
    EXPECT_EQ(Picture(mask), clear);
    // A span whose right crossing is at 0 or below is not drawn.
    const LPPolygonPoint left[] = {{-5, 0}, {0, 0}, {0, 9}, {-5, 9}};
    FillPolygon(mask, left, 4);
    for (int r = 1; r < 10; ++r) EXPECT_EQ(Picture(mask)[r], "..........") << r;
    // Points far outside give a full mask (within its rows), never writes past it.
    const LPPolygonPoint huge[] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}};
    FillPolygon(mask, huge, 4);
    for (const std::string& row : Picture(mask)) EXPECT_EQ(row, "##########");
    CLPImage empty;
    FillPolygon(empty, huge, 4);  // no data: nothing to do
}

TEST(FillPolygon, TriangleAgainstTheCrossingRule) {
    CLPImage mask;
    mask.Create(12, 8);
    const LPPolygonPoint tri[] = {{1, 1}, {10, 6}, {1, 6}};
    FillPolygon(mask, tri, 3);
    // Row r crosses the slanted edge at x = 1 + (r - 1.1) / 5 x 9 + 0.5, the left edge at 1.5.
    for (uint32_t r = 0; r < 8; ++r) {
        std::string want(12, '.');
        if (r >= 2 && r <= 6) {
            const int right = static_cast<int>(1.0f + (float(r) - 1.1f) / 5.0f * 9.0f + 0.5f);
            for (int x = 1; x <= right; ++x) want[x] = '#';
        }
        EXPECT_EQ(Picture(mask)[r], want) << r;
    }
}

TEST(ReadRect, TakesInt32ItemsOnly) {
    CData data;
    data.Add(data.KeyForName("X1"), int32_t{5});
    EXPECT_EQ(ReadRect(data), (LPRect{0, 0, 5, 0}));
    data.Add(data.KeyForName("X0"), std::string("3"));
    data.Add(data.KeyForName("Y0"), int64_t{7});
    data.Add(data.KeyForName("Y1"), int32_t{-4});
    EXPECT_EQ(ReadRect(data), (LPRect{0, 0, 5, -4}));
}

}  // namespace
}  // namespace kwlib

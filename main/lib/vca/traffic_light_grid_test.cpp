// Lamp grids: the grid laid over a rectangle, oversize and off-picture rectangles, frames of
// another size, the samples per analysis, and rendered lights switching seen by the cells.
#include "main/lib/vca/traffic_light_grid.h"

#include <gtest/gtest.h>

#include <vector>

namespace kwlib {
namespace {

TEST(CLightGrid, LaidOverTheRectangleWithItsMargin) {
    CLightGrid g;
    ASSERT_TRUE(g.Build(10, 20, 40, 80, 640, 480, 640, 480, 3000));
    EXPECT_EQ(g.x0, 9);
    EXPECT_EQ(g.y0, 19);
    EXPECT_EQ(g.width, 32);
    EXPECT_EQ(g.height, 62);
    EXPECT_EQ(g.CellCount(), 1984u);
    EXPECT_EQ(g.Cell(31, 61).x, 31);
    EXPECT_EQ(g.Cell(31, 61).minimumDark, 3000);
    // At the right border the last column is 638; corners past the picture are clamped.
    ASSERT_TRUE(g.Build(600, 10, 700, 20, 640, 480, 640, 480, 0));
    EXPECT_EQ(g.x0 + g.width - 1, 638);
    // Too many cells are refused.
    EXPECT_FALSE(g.Build(0, 0, 639, 479, 640, 480, 640, 480, 0));
    EXPECT_EQ(g.CellCount(), 0u);
}

TEST(CLightGrid, SamplesPerAnalysisFromTheFrameInterval) {
    for (const auto& [e, n] : std::vector<std::pair<uint32_t, uint32_t>>{
             {40, 7}, {100, 4}, {101, 3}, {20, 10}, {25, 8}, {21, 8}, {30, 8}, {31, 7}, {45, 7}, {46, 6}, {61, 5}, {71, 4}})
        EXPECT_EQ(SamplesPerAnalysis(e), n) << e;
}

TEST(CLightGrid, RenderedLampSwitchingIsSeenByItsCells) {
    // A 64 x 48 picture with a lamp disc at (20, 20) switching every 1.2 s between 40 and 230;
    // frames every 40 ms, an analysis every tenth frame over the newest 7 values.
    const int32_t w = 64, h = 48;
    std::vector<uint8_t> luma(std::size_t(w) * h);
    CLightGrid g;
    ASSERT_TRUE(g.Build(14, 14, 26, 26, w, h, w, h, 0));
    std::array<uint32_t, 256> histogram{};
    for (int frame = 0; frame < 300; ++frame) {
        const int64_t t = frame * 40;
        const bool on = (t / 1200) % 2 == 1;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool inside = (x - 20) * (x - 20) + (y - 20) * (y - 20) <= 16;
                luma[std::size_t(y) * w + x] = uint8_t(inside && on ? 230 : 40);
            }
        ASSERT_TRUE(g.Sample({luma.data(), w, h, w}));
        if (frame % 10 == 9) {
            histogram.fill(0);
            g.Analyse(7, t, histogram);
        }
    }
    // The disc's centre cell follows the lamp; a background cell never splits.
    CLightCell& centre = g.Cell(20 - g.x0, 20 - g.y0);
    EXPECT_TRUE(centre.split);
    EXPECT_EQ(centre.contrast, 190);
    EXPECT_GE(centre.switchTimes.size(), 8u);
    EXPECT_FALSE(g.Cell(0, 0).split);
    EXPECT_GT(histogram[190], 0u);
    // A smaller frame than the grid was laid for is not read.
    EXPECT_FALSE(g.Sample({luma.data(), 20, 20, 20}));
}

}  // namespace
}  // namespace kwlib

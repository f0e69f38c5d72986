/*
 * Checks the contrast stage on small planes whose results can be worked out by hand, then compares
 * it with the run-time-size version over many sizes. A Stage bundles a source plane, both result
 * images and a motion grid; a test sets pixels and motions, calls Run and reads the images with
 * At. The images start at 77, so a pixel the stage leaves alone can be told from a computed 0.
 * Tests that look at the log clear the recorded lines before they run the stage. The random data
 * comes from fixed seeds, which makes a failure repeatable.
 */
#include "main/lib/tracker/tracker_rpc_functions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "main/lib/base/base_test_support.h"

namespace kwlib {
namespace {

using TImage = TCImageX<unsigned char, int>;

// A source plane, result images and a motion grid for a W x H result.
struct Stage {
    // Declared before source, and motions before motion: the views hold pointers into these
    // vectors, so neither vector may be resized once a Stage is built.
    std::vector<uint8_t> plane;
    CGrayPlane source;
    TImage contrastImage, brightnessImage;
    std::vector<CBlockMotion> motions;
    CContrastMotion motion;

    // Each row has 5 bytes more than the width, so code that steps by width instead of pitch reads
    // wrong pixels. Pixels start at 0, and the motion grid has m x m records per result pixel.
    Stage(int32_t width, int32_t rows, int32_t W, int32_t H, uint32_t m = 1)
        : plane(std::size_t(width + 5) * rows), source{plane.data(), width, rows, width + 5}, contrastImage(W, H),
          brightnessImage(W, H), motions(std::size_t(W) * m * H * m) {
        motion = {motions.data(), uint32_t(W) * m, uint32_t(H) * m, m};
        Fill(contrastImage, 77);
        Fill(brightnessImage, 77);
    }
    uint8_t& Pixel(int x, int y) { return plane[std::size_t(y) * source.pitch + x]; }
    // Fills whole strides, so padding at the row ends is set as well.
    static void Fill(TImage& im, uint8_t v) { std::fill(im.GetWritePtr(), im.GetWritePtr() + im.stride * im.dy, v); }
    static uint8_t At(const TImage& im, int x, int y) { return im.GetReadPtr()[y * im.stride + x]; }
    void Run() { CalcContrast(source, contrastImage, brightnessImage, motion); }
};

// The motion picks which halves of the block are compared, so a step shows only when it lies
// between those halves. Sideways motion over rows 10, 10, 40 sums equal columns: both group means
// are 20 and the contrast is 0. Diagonal motion sees both steps: its corner groups average 10 and
// (10 + 40 + 40) / 3 = 30.
TEST(CalcContrast, StepAlongTheMotionGivesContrast) {
    // Two blocks of B = 3: a step down the rows (10, 10, 40 from the top) and the same step
    // across the columns. Contrast 13 = (6 x 10 + 3 x 20) / 9 where the block's halves differ.
    struct Case {
        const char* name;
        int16_t mx, my;
        uint8_t rowStep, columnStep;
    } cases[] = {
        {"motion along +x compares the left and right columns", 10, 0, 0, 13},
        {"motion along -x as well", -10, 0, 0, 13},
        {"motion along y compares the top and bottom rows", 0, 10, 13, 0},
        {"motion along -y as well", 0, -10, 13, 0},
        {"no motion compares the top and bottom rows", 0, 0, 13, 0},
        {"diagonal motion compares across the anti-diagonal", 10, 10, 13, 13},
        {"accumulated, fraction and reference all count", 12, 5, 0, 13},
    };
    for (const Case& c : cases) {
        Stage s(120, 66, 40, 22);  // B = 3, tiling exactly
        // Block 0 covers columns 0 to 2 and gets the step down the rows; block 1 covers columns 3
        // to 5 and gets the step across the columns.
        for (int i = 0; i < 3; ++i) {
            s.Pixel(i, 0) = 10, s.Pixel(i, 1) = 10, s.Pixel(i, 2) = 40;
            s.Pixel(3, i) = 10, s.Pixel(4, i) = 10, s.Pixel(5, i) = 40;
        }
        for (int k = 0; k < 2; ++k) {
            s.motions[k].accumulatedX = c.mx;
            s.motions[k].accumulatedY = c.my;
            // The vector is accumulated + fraction - reference: 12 + 3 - 5 = 10 across and 5 + 0 -
            // 5 = 0 down. Leaving out a term would change the orientation or its input.
            if (c.mx == 12) s.motions[k].fractionX = 3, s.motions[k].referenceX = 5, s.motions[k].referenceY = 5;  // (10, 0)
        }
        s.Run();
        EXPECT_EQ(Stage::At(s.brightnessImage, 0, 0), 20) << c.name;
        EXPECT_EQ(Stage::At(s.brightnessImage, 1, 0), 20) << c.name;
        EXPECT_EQ(Stage::At(s.contrastImage, 0, 0), c.rowStep) << c.name;
        EXPECT_EQ(Stage::At(s.contrastImage, 1, 0), c.columnStep) << c.name;
        EXPECT_EQ(Stage::At(s.brightnessImage, 2, 0), 0) << c.name;  // every pixel is written
        EXPECT_EQ(Stage::At(s.contrastImage, 39, 21), 0) << c.name;
    }
    // Group means one apart give no contrast.
    Stage s(120, 66, 40, 22);
    // With no motion the top row (10) is compared with the bottom row (11), and the middle row
    // belongs to neither group. The step of 1 squares to 1, within the limit of 2, so the contrast
    // is 0, although the mean deviation would be 78 / 9 = 8. Brightness still counts all rows: 153
    // / 9 = 17.
    for (int x = 0; x < 3; ++x) s.Pixel(x, 0) = 10, s.Pixel(x, 1) = 30, s.Pixel(x, 2) = 11;
    s.Run();
    EXPECT_EQ(Stage::At(s.contrastImage, 0, 0), 0);
    EXPECT_EQ(Stage::At(s.brightnessImage, 0, 0), 17);
}

TEST(CalcContrast, ScaledBlockOrigins) {
    // Origins are j x 361 / 120 cut down to whole pixels. Block 119 starts at 357.99, hence at
    // 357, and averages columns 357 to 359; rounding to nearest would start it at 358 and give one
    // more.
    Stage s(361, 70, 120, 22);  // B = 3, K = 361 / 120
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 361; ++x) s.Pixel(x, y) = static_cast<uint8_t>(x % 256);
    // Each pixel holds its column number modulo 256, so a block's brightness reveals the column of
    // its centre.
    s.Run();
    EXPECT_EQ(Stage::At(s.brightnessImage, 0, 0), 1);
    EXPECT_EQ(Stage::At(s.brightnessImage, 1, 0), 4);
    EXPECT_EQ(Stage::At(s.brightnessImage, 119, 21), (357 + 1) % 256);
}

// 1920 / 120 gives B = 16, which has no routine; 65 rows fall one short of the 3 x 22 that the
// last block row needs. Either way exactly one line is logged and both images keep their 77.
TEST(CalcContrast, UnsupportedSizesAreLoggedAndWriteNothing) {
    test::EnsureLinesRecorded();
    struct Case {
        int32_t width, rows, W, H;
        std::string line;
    } cases[] = {
        {1920, 1080, 120, 67, "Contrast calculation: No constrast calculation function for this blocksize: 16"},
        {120, 65, 40, 22, "Contrast calculation: source, result images or motion grid too small"},  // needs 66 rows
    };
    for (const Case& c : cases) {
        Stage s(c.width, c.rows, c.W, c.H);
        test::Recorded().Clear();
        s.Run();
        // Held to the end of the iteration, so it is released before the next round clears the
        // lines.
        std::lock_guard<std::mutex> lock(test::Recorded().lock);
        ASSERT_EQ(test::Recorded().lines.size(), 1u) << c.line;
        EXPECT_EQ(test::Recorded().lines[0], std::make_pair(1, c.line));
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                ASSERT_EQ(Stage::At(s.brightnessImage, x, y), 77);
                ASSERT_EQ(Stage::At(s.contrastImage, x, y), 77);
            }
    }
    Stage narrow(120, 66, 40, 22);
    // Only the stated height shrinks; the vector still holds 22 rows. Pixel (0, 0) is the first
    // one the block loop writes, so its 77 shows that the loop never started.
    narrow.motion.gridHeight = 21;  // the last result row reads block row 21
    test::Recorded().Clear();
    narrow.Run();
    EXPECT_EQ(Stage::At(narrow.brightnessImage, 0, 0), 77);
}

// Result sizes outside the lists, among them the grids of common camera sizes (960 x 540 and
// 960 x 544, 720 x 576, 704 x 576, 800 x 600), are computed all the same, exactly as the
// run-time-size version computes them, and nothing is logged.
TEST(CalcContrast, SizesOutsideTheListsAreComputedAsTheRunTimeSizeVersion) {
    test::EnsureLinesRecorded();
    std::mt19937 rng(5);
    // Some entries miss the lists in one dimension only: 100 x 22 has a listed height and 120 x
    // 100 a listed width.
    const struct {
        uint32_t W, H;
    } sizes[] = {{60, 33}, {60, 34}, {45, 36}, {44, 36}, {50, 37}, {100, 22}, {120, 100}, {3, 1}, {257, 23}};
    for (uint32_t B : contrast::kBlockSizes)
        for (const auto& size : sizes)
            for (bool scaled : {false, true}) {
                const uint32_t W = size.W, H = size.H;
                // The extra W / 2 + 1 columns make the scale fractional but stay below W, so the
                // integer division still yields B: for W = 60 and B = 3, 211 / 60 = 3.
                const int32_t width = int32_t(B * W + (scaled ? W / 2 + 1 : 0));
                // The fewest rows that fit: the origin of the last block row, computed with the
                // stage's own float and double steps, plus B.
                const int32_t rows = int32_t(double(float(width) / float(W)) * (H - 1)) + int32_t(B);
                Stage s(width, rows, int32_t(W), int32_t(H), 1 + rng() % 2);
                // Two thirds of the pixels lie in 90 to 92, so a block made of these alone has
                // group means at most 2 apart; the rest take any value and create steps.
                for (auto& p : s.plane) p = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 90 + rng() % 3);
                // The unsigned remainder wraps below zero and the cast brings it back, giving -40
                // to 39, inside the range of the orientation table.
                for (auto& mv : s.motions) mv.accumulatedX = int16_t(rng() % 80 - 40), mv.accumulatedY = int16_t(rng() % 80 - 40);
                TImage refContrast{int32_t(W), int32_t(H)}, refBrightness{int32_t(W), int32_t(H)};
                CalcContrastAnySize(B, s.source, refContrast, refBrightness, s.motion);
                test::Recorded().Clear();
                s.Run();
                {
                    std::lock_guard<std::mutex> lock(test::Recorded().lock);
                    EXPECT_TRUE(test::Recorded().lines.empty()) << W << "x" << H;
                }
                for (uint32_t y = 0; y < H; ++y) {
                    // Compares W bytes per row, leaving out any padding.
                    ASSERT_EQ(std::memcmp(s.brightnessImage.GetReadPtr() + y * s.brightnessImage.stride,
                                          refBrightness.GetReadPtr() + y * refBrightness.stride, W), 0)
                        << B << " " << W << "x" << H << " scaled " << scaled << " row " << y;
                    ASSERT_EQ(std::memcmp(s.contrastImage.GetReadPtr() + y * s.contrastImage.stride,
                                          refContrast.GetReadPtr() + y * refContrast.stride, W), 0)
                        << B << " " << W << "x" << H << " scaled " << scaled << " row " << y;
                }
            }
}

// Every compiled routine against the run-time-size version, on a tiling and a scaled source.
// One random plane and motion grid, large enough for every size, serve all of them.
TEST(CalcContrast, EveryFixedRoutineMatchesTheRunTimeSizeVersion) {
    std::mt19937 rng(11);
    // The widest source has 5 x 256 + 129 = 1409 columns. The tallest needs 1060 rows, at B = 5, W
    // = 40 and H = 192, where the last origin is 1055.
    const int32_t pitch = 5 * 256 + 256, maxRows = 1100;
    std::vector<uint8_t> plane(std::size_t(pitch) * maxRows);
    // Smooth areas with steps, so that both contrast branches occur.
    for (auto& p : plane) p = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 128 + rng() % 3);
    // Room for the largest result, 256 x 192, at the largest multiplier used, 3.
    const uint32_t gridWidth = 3 * 256, gridHeight = 3 * 192;
    std::vector<CBlockMotion> motions(std::size_t(gridWidth) * gridHeight);
    for (auto& mv : motions) {
        mv.fractionX = static_cast<int8_t>(rng() % 16 - 8), mv.fractionY = static_cast<int8_t>(rng() % 16 - 8);
        // Full-range values here and in referenceY push many vectors beyond kNear, so the slow
        // orientation rule is exercised along with the table.
        mv.accumulatedX = static_cast<int16_t>(rng()), mv.accumulatedY = static_cast<int16_t>(rng() % 64 - 32);
        mv.referenceX = static_cast<int16_t>(rng() % 64), mv.referenceY = static_cast<int16_t>(rng());
        // Keeps still blocks in the mix, which compare top with bottom.
        if (rng() % 5 == 0) mv = CBlockMotion{};
    }
    int combinations = 0;
    for (uint32_t B : contrast::kBlockSizes)
        for (uint32_t W : contrast::kWidths)
            for (uint32_t H : contrast::kHeights) {
                ++combinations;
                for (bool scaled : {false, true}) {
                    const int32_t width = int32_t(B * W + (scaled ? W / 2 + 1 : 0));
                    const float k = float(width) / float(W);
                    const int32_t rows = int32_t(double(k) * (H - 1)) + int32_t(B);
                    ASSERT_LE(rows, maxRows);
                    // A random start offset gives each combination different content from the one
                    // shared plane.
                    const CGrayPlane source{plane.data() + rng() % 200, width, rows, pitch};
                    const CContrastMotion motion{motions.data(), gridWidth, gridHeight, uint32_t(1 + rng() % 3)};
                    TImage contrastImage{int32_t(W), int32_t(H)}, brightnessImage{int32_t(W), int32_t(H)};
                    TImage refContrast{int32_t(W), int32_t(H)}, refBrightness{int32_t(W), int32_t(H)};
                    CalcContrastAnySize(B, source, refContrast, refBrightness, motion);
                    CalcContrast(source, contrastImage, brightnessImage, motion);
                    const std::size_t bytes = std::size_t(contrastImage.stride) * H;
                    ASSERT_EQ(std::memcmp(brightnessImage.GetReadPtr(), refBrightness.GetReadPtr(), bytes), 0)
                        << B << " " << W << "x" << H << " scaled " << scaled;
                    ASSERT_EQ(std::memcmp(contrastImage.GetReadPtr(), refContrast.GetReadPtr(), bytes), 0)
                        << B << " " << W << "x" << H << " scaled " << scaled;
                }
            }
    // 3 block sizes x 9 widths x 16 heights; a change to the lists has to be matched here.
    EXPECT_EQ(combinations, 432);
}

}  // namespace
}  // namespace kwlib

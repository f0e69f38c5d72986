#include "main/lib/lpr/mipmapper.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace kwlib {
namespace {

CLPImage Noise(uint32_t w, uint32_t h, uint32_t seed, uint32_t stride = 0) {
    CLPImage image;
    image.Create(w, h, stride ? stride : w);
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) image.At(x, y) = static_cast<uint8_t>(rng());
    return image;
}

TEST(CMipMapper, LevelSizesAndOrder) {
    CLPImage frame = Noise(640, 480, 1);
    CMipMapper pyramid;
    EXPECT_EQ(pyramid.GetLevel(0), nullptr);  // no level 0: every getter gives null
    EXPECT_EQ(pyramid.GetHalfLevel(3), nullptr);
    EXPECT_EQ(pyramid.GetTwoThirdLevel(2), nullptr);
    EXPECT_EQ(pyramid.SetImage(&frame), 1);
    EXPECT_EQ(pyramid.GetLevel(0), &frame);
    using Size = std::pair<uint32_t, uint32_t>;
    auto size = [](const CLPImage* i) { return Size{i->Width(), i->Height()}; };
    EXPECT_EQ(size(pyramid.GetHalfLevel(1)), (Size{320, 240}));
    EXPECT_EQ(size(pyramid.GetHalfLevel(2)), (Size{160, 120}));
    EXPECT_EQ(size(pyramid.GetTwoThirdLevel(1)), (Size{426, 320}));
    EXPECT_EQ(size(pyramid.GetTwoThirdLevel(2)), (Size{213, 160}));
    EXPECT_EQ(pyramid.GetLevel(1), pyramid.GetTwoThirdLevel(1));
    EXPECT_EQ(pyramid.GetLevel(2), pyramid.GetHalfLevel(1));
    EXPECT_EQ(pyramid.GetLevel(3), pyramid.GetTwoThirdLevel(2));
    EXPECT_EQ(pyramid.GetLevel(4), pyramid.GetHalfLevel(2));
    EXPECT_EQ(pyramid.GetHalfLevel(40), nullptr);
    // Deep levels of a small frame are empty images, never reads past a row.
    EXPECT_EQ(pyramid.GetHalfLevel(12)->Width(), 0u);
}

TEST(CMipMapper, FiltersMatchTheirWeights) {
    CLPImage frame;
    frame.Create(6, 6, 9);  // a stride wider than the rows
    frame.Fill(0);
    frame.At(0, 0) = 10, frame.At(1, 0) = 20, frame.At(0, 1) = 30, frame.At(1, 1) = 40;
    frame.At(3, 0) = 9;  // top-left corner of the second 3 x 3 block
    CMipMapper pyramid;
    pyramid.SetImage(&frame);
    EXPECT_EQ(pyramid.GetHalfLevel(1)->At(0, 0), 25);
    const CLPImage* t = pyramid.GetTwoThirdLevel(1);
    ASSERT_EQ(t->Width(), 4u);
    EXPECT_EQ((std::vector<int>{t->At(2, 0), t->At(3, 0), t->At(2, 1), t->At(3, 1)}), (std::vector<int>{4, 0, 0, 0}));

    // Against a direct evaluation of the weights over a whole random frame of odd size.
    CLPImage noise = Noise(23, 17, 3);
    pyramid.SetImage(&noise);
    const CLPImage* out = pyramid.GetTwoThirdLevel(1);
    ASSERT_EQ(out->Width(), 15u);
    ASSERT_EQ(out->Height(), 11u);
    for (uint32_t i = 0; i < out->Height(); ++i)
        for (uint32_t j = 0; j < out->Width(); ++j) {
            const uint32_t m = j / 2, nearRow = (i / 2) * 3 + (i & 1 ? 2 : 0), farRow = (i / 2) * 3 + 1;
            const uint32_t nearCol = 3 * m + (j & 1 ? 2 : 0), mid = 3 * m + 1;
            const int want = (4 * noise.At(nearCol, nearRow) + 2 * noise.At(nearCol, farRow) + 2 * noise.At(mid, nearRow) +
                              noise.At(mid, farRow)) /
                             9;
            ASSERT_EQ(out->At(j, i), want) << j << "," << i;
        }
    const CLPImage* next = pyramid.GetTwoThirdLevel(2);
    EXPECT_EQ(next->At(1, 1), (out->At(2, 2) + out->At(3, 2) + out->At(2, 3) + out->At(3, 3)) >> 2);

    CLPImage flat;
    flat.Create(9, 9);
    flat.Fill(77);
    pyramid.SetImage(&flat);
    const CLPImage* f = pyramid.GetTwoThirdLevel(1);
    for (uint32_t i = 0; i < 36; ++i) EXPECT_EQ(f->Data()[i], 77);
}

// Rows wide enough for whole blocks of thirty-two and sixteen outputs and a rest (37 and 53
// outputs: the wide pass, the narrower one and the plain loop), bright pixels (the sums reach
// 1020) and noise, over a stride wider than the rows.
TEST(CMipMapper, HalfLevelIsTheTruncatedMeanAtEveryColumn) {
    for (const uint32_t width : {75u, 107u})
        for (const bool bright : {false, true}) {
            CLPImage frame = Noise(width, 9, 11, width + 5);
            if (bright)
                for (uint32_t y = 0; y < 9; ++y)
                    for (uint32_t x = 0; x < width; x += 1 + y % 3) frame.At(x, y) = 255;
            CMipMapper pyramid;
            pyramid.SetImage(&frame);
            const CLPImage* half = pyramid.GetHalfLevel(1);
            ASSERT_EQ(half->Width(), width / 2);
            ASSERT_EQ(half->Height(), 4u);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < width / 2; ++x) {
                    const int sum = frame.At(2 * x, 2 * y) + frame.At(2 * x + 1, 2 * y) + frame.At(2 * x, 2 * y + 1) +
                                    frame.At(2 * x + 1, 2 * y + 1);
                    ASSERT_EQ(half->At(x, y), sum >> 2) << width << ": " << x << "," << y << (bright ? " bright" : "");
                }
        }
}

TEST(CMipMapper, SameSizeFramesReuseTheLevelImagesAndBuildLazily) {
    CLPImage a = Noise(64, 48, 4), b = Noise(64, 48, 5), c = Noise(66, 48, 6);
    CMipMapper pyramid;
    pyramid.SetImage(&a);
    CLPImage* level = pyramid.GetHalfLevel(2);
    EXPECT_EQ(pyramid.HalfBuilt(), 2);
    EXPECT_EQ(pyramid.TwoThirdBuilt(), 0);  // only what was asked for
    const int before = level->At(3, 3);
    EXPECT_EQ(pyramid.SetImage(&b), 0);
    EXPECT_EQ(pyramid.HalfBuilt(), 0);
    EXPECT_EQ(pyramid.GetHalfLevel(2), level);  // the same image, new contents
    CMipMapper fresh;
    fresh.SetImage(&b);
    EXPECT_EQ(fresh.GetHalfLevel(2)->At(3, 3), level->At(3, 3));
    EXPECT_NE(before, -1);
    EXPECT_EQ(pyramid.SetImage(&c), 1);
    EXPECT_EQ(pyramid.GetHalfLevel(1)->Width(), 33u);
}

TEST(CMipMapper, SelectLevelForStepHalvesToTheLimit) {
    CLPImage frame = Noise(64, 64, 7);
    CMipMapper pyramid;
    pyramid.SetImage(&frame);
    int32_t step[4] = {3 << 16, 0, 0, 3 << 16}, origin[2] = {10 << 16, 20 << 16}, out = 0;
    EXPECT_EQ(pyramid.SelectLevelForStep(step, origin, 2 << 16, &out), pyramid.GetHalfLevel(1));
    EXPECT_EQ(out, 3 << 15);
    EXPECT_EQ(step[0], 3 << 15);
    EXPECT_EQ(origin[1], 10 << 16);
    int32_t step2[4] = {-(3 << 16), 0, 0, 0}, origin2[2] = {0, 0};
    EXPECT_EQ(pyramid.SelectLevelForStep(step2, origin2, 4 << 16, &out), &frame);
    EXPECT_EQ(out, 3 << 16);
    // A limit below 0 still ends, at the deepest level.
    int32_t step3[4] = {INT32_MIN, INT32_MAX, 0, 0}, origin3[2] = {0, 0};
    pyramid.SelectLevelForStep(step3, origin3, -1, &out);
    EXPECT_LE(out, 1);
}

}  // namespace
}  // namespace kwlib

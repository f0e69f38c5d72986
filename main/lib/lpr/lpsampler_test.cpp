#include "main/lib/lpr/lpsampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace kwlib {
namespace {

constexpr int32_t kOne = CLPSampler::kOne;
LPPoint Px(int32_t x, int32_t y) { return {x * kOne, y * kOne}; }

CLPImage Noise(uint32_t w, uint32_t h, uint32_t seed) {
    CLPImage image;
    image.Create(w, h);
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < w * h; ++i) image.Data()[i] = static_cast<uint8_t>(rng() % 250);
    return image;
}

// The bilinear value at a 16.16 point with 8-bit fractions.
int BilinearAt(const CLPImage& image, int64_t x, int64_t y) {
    const auto xi = static_cast<uint32_t>(x >> 16), yi = static_cast<uint32_t>(y >> 16);
    const int fx = static_cast<int>((x >> 8) & 255), fy = static_cast<int>((y >> 8) & 255);
    const auto at = [&](uint32_t dx, uint32_t dy) { return int{image.At(xi + dx, yi + dy)}; };
    return ((at(0, 1) * (256 - fx) + at(1, 1) * fx) * fy + (at(0, 0) * (256 - fx) + at(1, 0) * fx) * (256 - fy)) >> 16;
}

struct Fixture {
    CLPImage frame = Noise(200, 120, 11);
    CMipMapper pyramid;
    CLPSampler sampler;
    Fixture() {
        pyramid.SetImage(&frame);
        sampler.SetMipMapper(&pyramid);
    }
};

TEST(CLPSampler, IdentitySegmentShowsTheSourceAtTheOrigin) {
    Fixture f;
    f.sampler.SetTransformFromPoints(Px(100, 50), Px(100, 70), Px(0, 0), Px(0, 20));
    LPPoint col, row;
    f.sampler.GetTransform(col, row);
    EXPECT_EQ(col, (LPPoint{kOne, 0}));
    EXPECT_EQ(row, (LPPoint{0, kOne}));
    CLPImage out;
    out.Create(16, 20);
    f.sampler.Sample(out);
    for (uint32_t r = 0; r < 20; ++r)
        for (uint32_t c = 0; c < 16; ++c) ASSERT_EQ(out.At(c, r), f.frame.At(100 + c, 50 + r)) << c << "," << r;
    LPPoint p;
    f.sampler.MapToSource(p, Px(0, 0));
    EXPECT_EQ(p, Px(100, 50));  // the offset shows the origin
    f.sampler.MapToSource(p, Px(3, 4));
    EXPECT_EQ(p, Px(103, 54));
    f.sampler.MapToDest(p, Px(103, 54));
    EXPECT_EQ(p, Px(3, 4));
    f.sampler.Scale(0, 0);
    f.sampler.GetTransform(col, row);
    EXPECT_EQ(col, (LPPoint{kOne, 0}));
}

// Slanted, turned and mirrored strips wholly inside the frame, rows of whole blocks of eight
// points and a rest, steps below 2.0 (both samplings read the frame, so the blend gives the
// sampling itself): every output pixel is the bilinear value at its source point.
TEST(CLPSampler, SlantedStripsGiveTheBilinearValueAtEveryPoint) {
    Fixture f;
    const struct {
        LPPoint a, b;
    } strips[] = {
        {{50 * kOne + 20001, 40 * kOne + 777}, {61 * kOne + 5, 58 * kOne + 40000}},   // step about 1.05
        {{150 * kOne + 3, 100 * kOne + 65535}, {140 * kOne + 9999, 70 * kOne + 1}},   // turned: steps < 0
        {{30 * kOne + 32768, 20 * kOne + 12345}, {31 * kOne + 100, 27 * kOne + 7}},   // step about 0.35
    };
    for (const auto& strip : strips) {
        f.sampler.SetTransformFromPoints(strip.a, strip.b, Px(0, 0), Px(0, 20));
        LPPoint col, row;
        f.sampler.GetTransform(col, row);
        CLPImage out;
        out.Create(37, 9);
        f.sampler.Sample(out);
        for (uint32_t r = 0; r < 9; ++r)
            for (uint32_t c = 0; c < 37; ++c) {
                const int64_t x = strip.a.x + int64_t{c} * col.x + int64_t{r} * row.x;
                const int64_t y = strip.a.y + int64_t{c} * col.y + int64_t{r} * row.y;
                ASSERT_EQ(out.At(c, r), BilinearAt(f.frame, x, y)) << c << "," << r << " of the strip from " << strip.a.x;
            }
    }
}

// Strips as the reader cuts them: upright (the row step has no x component), slanted by the
// column step. Origins with and without sub-pixel parts, steps from 0.3 to 4.0 (above 2.0 the
// frame's sampling blends with the half level's), slopes from none to steep (rows of eight
// points whose first and last lie up to ten source rows apart, and steeper ones, whose points
// are read one by one), widths of whole blocks of eight and a rest, turned strips (steps below
// 0) and strips ending one pixel inside the right, top and bottom edges: every output pixel is
// the bilinear value, or the blend of the two, at its source point.
TEST(CLPSampler, UprightStripsGiveTheBilinearValueAtEveryPoint) {
    Fixture f;
    const CLPImage* half = f.pyramid.GetHalfLevel(1);
    const struct {
        LPPoint a;
        int32_t length;  // source rows the output's rows cover, 16.16, below 0 turned
        int32_t slope;   // 16.16
        uint32_t w, h;
    } strips[] = {
        {Px(20, 10), 20 * kOne, 0, 40, 21},                                       // step 1.0, level
        {{20 * kOne + 40000, 10 * kOne + 777}, 67 * kOne + 12345, 9000, 40, 68},  // the line finder's
        {{30 * kOne + 1, 30 * kOne + 65535}, 30 * kOne + 5, -17000, 37, 20},      // slanted up, a rest
        {{25 * kOne + 32768, 30 * kOne + 100}, 6 * kOne + 7, 4000, 13, 20},       // step 0.3
        {{12 * kOne + 999, 20 * kOne + 3}, 40 * kOne + 6000, 19000, 79, 20},      // the OCR's: step 2.1
        {{10 * kOne + 12000, 30 * kOne + 5}, 75 * kOne + 60000, -8000, 41, 20},   // step 4.0
        {{150 * kOne + 500, 100 * kOne + 80}, -60 * kOne - 3, 5000, 24, 31},      // turned
        {{20 * kOne + 7, 40 * kOne + 9}, 19 * kOne, 70000, 16, 20},               // rows of 8 across 8
        {{20 * kOne + 7, 20 * kOne + 9}, 19 * kOne, 60000, 9, 20},                // rows of 8 across 7
        {{24 * kOne + 7, 20 * kOne + 9}, 19 * kOne + 30000, 90500, 8, 20},        // across 11
        {{30 * kOne + 7, 10 * kOne + 9}, 19 * kOne, 131072, 16, 20},              // steep: points alone
        {{155 * kOne + 60000, 30 * kOne + 200}, 20 * kOne + 11, -3000, 42, 21},   // up to the right edge
        {{90 * kOne + 300, 2 * kOne + 1}, 40 * kOne + 3000, 0, 16, 23},           // from the top edge
        {{90 * kOne + 300, 59 * kOne + 32768}, 56 * kOne + 50000, 1000, 8, 29},   // to the bottom edge
    };
    for (const auto& strip : strips) {
        f.sampler.SetTransformFromPoints(strip.a, {strip.a.x, strip.a.y + strip.length}, Px(0, 0),
                                         Px(0, static_cast<int32_t>(strip.h) - 1));
        f.sampler.Scale(strip.slope, 0);
        LPPoint col, row;
        f.sampler.GetTransform(col, row);
        ASSERT_EQ(row.x, 0);
        const auto point = [&](uint32_t c, uint32_t r, int shift) {
            return LPPoint{static_cast<int32_t>((strip.a.x >> shift) + int64_t{c} * (col.x >> shift)),
                           static_cast<int32_t>((strip.a.y >> shift) + int64_t{c} * (col.y >> shift) +
                                                int64_t{r} * (row.y >> shift))};
        };
        // The case is what it says: the strip lies inside the frame, away from its edges by the
        // sampler's margin (two pixels left and top, one right and bottom).
        for (const LPPoint p : {point(0, 0, 0), point(strip.w, 0, 0), point(0, strip.h, 0), point(strip.w, strip.h, 0)})
            ASSERT_TRUE(p.x >> 16 >= 2 && p.x >> 16 < 199 && p.y >> 16 >= 2 && p.y >> 16 < 119)
                << p.x / 65536.0 << "," << p.y / 65536.0 << " of the strip from " << strip.a.x / 65536.0;
        const int64_t step = std::max({std::abs(col.x), std::abs(col.y), std::abs(row.y)});
        ASSERT_LE(step, 4 * kOne);
        CLPImage out;
        out.Create(strip.w, strip.h);
        f.sampler.Sample(out);
        for (uint32_t r = 0; r < strip.h; ++r)
            for (uint32_t c = 0; c < strip.w; ++c) {
                const LPPoint p = point(c, r, 0);
                int expected = BilinearAt(f.frame, p.x, p.y);
                if (step > 2 * kOne) {
                    const LPPoint q = point(c, r, 1);
                    const int64_t halved = step >> 1, wFine = 2 * kOne - halved, wCoarse = halved - kOne;
                    expected = static_cast<int>((expected * wFine + BilinearAt(*half, q.x, q.y) * wCoarse) >> 16);
                }
                ASSERT_EQ(out.At(c, r), expected) << c << "," << r << " of the strip from " << strip.a.x / 65536.0;
            }
    }
}

// A strip whose columns reach more source rows than the sampler keeps sums for (a tall one)
// takes them row by row: the same values.
TEST(CLPSampler, TallUprightStripsGiveTheBilinearValueAtEveryPoint) {
    CLPImage frame = Noise(64, 420, 5);
    CMipMapper pyramid;
    pyramid.SetImage(&frame);
    CLPSampler sampler;
    sampler.SetMipMapper(&pyramid);
    const LPPoint a{5 * kOne + 1234, 12 * kOne + 4321};
    for (const uint32_t h : {150u, 250u, 400u}) {
        const int32_t length = static_cast<int32_t>(h - 1) * kOne + 3000;
        sampler.SetTransformFromPoints(a, {a.x, a.y + length}, Px(0, 0), Px(0, static_cast<int32_t>(h) - 1));
        sampler.Scale(-20000, 0);
        LPPoint col, row;
        sampler.GetTransform(col, row);
        ASSERT_EQ(row.x, 0);
        CLPImage out;
        out.Create(20, h);
        sampler.Sample(out);
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < 20; ++c) {
                const int64_t x = a.x + int64_t{c} * col.x, y = a.y + int64_t{c} * col.y + int64_t{r} * row.y;
                ASSERT_EQ(out.At(c, r), BilinearAt(frame, x, y)) << c << "," << r << " of " << h << " rows";
            }
    }
}

TEST(CLPSampler, StepsBlendNeighbouringLevels) {
    Fixture f;
    // Step 2.0: both samplings read level 0; the output is the plain 2-pixel sampling.
    f.sampler.SetTransformFromPoints(Px(40, 30), Px(40, 50), Px(0, 0), Px(0, 10));
    CLPImage out;
    out.Create(8, 10);
    f.sampler.Sample(out);
    for (uint32_t r = 0; r < 10; ++r)
        for (uint32_t c = 0; c < 8; ++c) ASSERT_EQ(out.At(c, r), f.frame.At(40 + 2 * c, 30 + 2 * r));

    // Step 3.0: half the level-0 sampling and half the half-level one.
    f.sampler.SetTransformFromPoints(Px(40, 30), Px(40, 60), Px(0, 0), Px(0, 10));
    f.sampler.Sample(out);
    const CLPImage* half = f.pyramid.GetHalfLevel(1);
    for (uint32_t r = 0; r < 10; ++r)
        for (uint32_t c = 0; c < 8; ++c) {
            const int fine = f.frame.At(40 + 3 * c, 30 + 3 * r);
            // On the half level the point (40 + 3c, 30 + 3r) is (20 + 1.5c, 15 + 1.5r).
            const uint32_t hx = 20 + 3 * c / 2, hy = 15 + 3 * r / 2;
            const int fx = (c & 1) ? 128 : 0, fy = (r & 1) ? 128 : 0;
            const int coarse = ((half->At(hx, hy + 1) * (256 - fx) + half->At(hx + 1, hy + 1) * fx) * fy +
                                (half->At(hx, hy) * (256 - fx) + half->At(hx + 1, hy) * fx) * (256 - fy)) >>
                               16;
            ASSERT_EQ(out.At(c, r), (fine * 32768 + coarse * 32768) >> 16) << c << "," << r;
        }

    // Step 2.5 over rows of blocks of eight and a rest: the frame at step 2.5 weighs 0.75, the
    // half level at step 1.25 weighs 0.25.
    f.sampler.SetTransformFromPoints(Px(40, 30), Px(40, 55), Px(0, 0), Px(0, 10));
    CLPImage wide;
    wide.Create(21, 6);
    f.sampler.Sample(wide);
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t c = 0; c < 21; ++c) {
            const int fine = BilinearAt(f.frame, 40 * int64_t{kOne} + c * 163840, 30 * int64_t{kOne} + r * 163840);
            const int coarse = BilinearAt(*half, 20 * int64_t{kOne} + c * 81920, 15 * int64_t{kOne} + r * 81920);
            ASSERT_EQ(wide.At(c, r), (fine * 49152 + coarse * 16384) >> 16) << c << "," << r;
        }
}

TEST(CLPSampler, OutsideTheFrameIsFilledFromInside) {
    Fixture f;
    f.frame.Fill(255);  // bright pixels stay 255 inside the frame
    f.pyramid.SetImage(&f.frame);
    CLPImage out;
    out.Create(12, 12);
    f.sampler.SetTransformFromPoints(Px(50, 50), Px(50, 62), Px(0, 0), Px(0, 12));
    f.sampler.Sample(out);
    for (uint32_t i = 0; i < 144; ++i) ASSERT_EQ(out.Data()[i], 255);

    // Crossing the left edge: no 255 afterwards (inside pixels become 254, outside ones take
    // the nearest inside value along the middle row and then the columns).
    CLPImage frame2 = Noise(200, 120, 12);
    f.pyramid.SetImage(&frame2);
    f.sampler.SetTransformFromPoints(Px(-6, 40), Px(-6, 52), Px(0, 0), Px(0, 12));
    f.sampler.Sample(out);
    for (uint32_t r = 0; r < 12; ++r)
        for (uint32_t c = 0; c < 12; ++c) ASSERT_NE(out.At(c, r), 255);
    for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(out.At(c, 6), out.At(6, 6));
    for (uint32_t c = 6; c < 12; ++c) EXPECT_EQ(out.At(c, 5), frame2.At(c - 6, 45));

    // Wholly outside: uniform with the start value 0.
    f.sampler.SetTransformFromPoints(Px(-500, -500), Px(-500, -488), Px(0, 0), Px(0, 12));
    f.sampler.Sample(out);
    for (uint32_t i = 0; i < 144; ++i) ASSERT_EQ(out.Data()[i], 0);

    // A degenerate output segment keeps the transform instead of dividing by zero.
    f.sampler.SetTransformFromPoints(Px(10, 10), Px(20, 20), Px(3, 3), Px(3, 3));
    LPPoint col, row;
    f.sampler.GetTransform(col, row);
    EXPECT_EQ(col, (LPPoint{kOne, 0}));
}

TEST(CLPSampler, StatisticModes) {
    Fixture f;
    for (uint32_t y = 0; y < 120; ++y)
        for (uint32_t x = 0; x < 200; ++x) f.frame.At(x, y) = x < 100 ? 40 : 200;
    f.pyramid.SetImage(&f.frame);
    CLPImage out;
    out.Create(20, 10);
    f.sampler.SetMode(1);
    f.sampler.SetTransformFromPoints(Px(90, 50), Px(90, 60), Px(0, 0), Px(0, 10));
    f.sampler.Sample(out);
    float mean, dark, bright;
    f.sampler.GetIntensityStats(mean, dark, bright);
    EXPECT_FLOAT_EQ(mean, 120.0f);  // ten columns of 40, ten of 200
    EXPECT_FLOAT_EQ(dark, 40.0f);
    EXPECT_FLOAT_EQ(bright, 200.0f);

    // Mode 2: four samples a pixel each way; the upper half holds each 4 x 4 block's darkest
    // value, the lower its brightest. Block 9 spans source x 99 .. 99.75, across the edge at
    // 100: its samples are 40, 80, 120 and 160.
    f.sampler.SetMode(2);
    f.sampler.Sample(out);
    for (uint32_t c = 0; c < 20; ++c) {
        EXPECT_EQ(out.At(c, 0), c < 10 ? 40 : 200) << c;
        EXPECT_EQ(out.At(c, 5), c < 9 ? 40 : c == 9 ? 160 : 200) << c;
    }
    f.sampler.GetIntensityStats(mean, dark, bright);
    EXPECT_FLOAT_EQ(mean, (9 * 40 + 100 + 10 * 200) / 20.0f);
    // Per row of the 80 samples: 37 of 40, then 80 and 120 below the mean; 160 and 40 of 200.
    EXPECT_FLOAT_EQ(dark, (37 * 40 + 80 + 120) / 39.0f);
    EXPECT_FLOAT_EQ(bright, (160 + 40 * 200) / 41.0f);
}

TEST(CLPSampler, NearestBoxAndMatrixHelpers) {
    Fixture f;
    f.sampler.SetImage(&f.frame);
    f.sampler.SetParallelogram(CLPImage{}, Px(5, 6), Px(5, 6), Px(5, 6));
    CLPImage out;
    out.Create(4, 3);
    f.sampler.SetPlacement({0, 0}, Px(10, 20));
    f.sampler.SetIdentity();
    f.sampler.SampleNearest(out);
    EXPECT_EQ(out.At(3, 2), f.frame.At(13, 22));
    f.sampler.ScaleUniform(2 * kOne);
    f.sampler.SampleBox(out);
    EXPECT_EQ(out.At(1, 1), (f.frame.At(12, 22) + f.frame.At(13, 22) + f.frame.At(12, 23) + f.frame.At(13, 23)) / 4);
    f.sampler.SetPlacement({0, 0}, Px(199, 0));
    f.sampler.SampleNearest(out);
    EXPECT_EQ(out.At(1, 0), 255);  // past the source

    CLPSampler other;
    other.Rotate(static_cast<int32_t>(3.14159265 / 2 * 65536));
    LPPoint col, row;
    other.GetTransform(col, row);
    EXPECT_NEAR(col.y, -kOne, 4);
    EXPECT_NEAR(row.x, kOne, 4);
    other.ReflectAbout(1, 0);
    other.GetTransform(col, row);
    EXPECT_NEAR(row.y, 0, 4);
}

}  // namespace
}  // namespace kwlib

// Background model, sample lines and the detection-area grid.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "main/lib/base/cdata/token_container.h"
#include "main/lib/base/fairy/fairy_refdata.h"
#include "main/lib/imgproc/background_model.h"
#include "main/lib/imgproc/detection_grid.h"
#include "main/lib/imgproc/sample_line.h"

namespace kwlib {
namespace {

struct Model {
    int w, h;
    std::vector<uint8_t> frame;
    TCImageX<float, int> mean, var;
    TCImageX<unsigned char, int> fg;
    Model(int width, int height, float m, float v) : w(width), h(height), frame(std::size_t(width) * height + 1), mean(width, height), var(width, height), fg(width, height) {
        std::fill(mean.GetWritePtr(), mean.GetWritePtr() + mean.stride * h, m);
        std::fill(var.GetWritePtr(), var.GetWritePtr() + var.stride * h, v);
    }
    CGrayPlane Plane() const { return {frame.data(), w, h, w}; }
};

TEST(BackgroundModel, AgainstScalarReference) {
    const float a = 0.05f, b = 0.5f, k = 16, d = 100, ceiling = 900;
    Model mdl(33, 17, 0, 0);
    std::mt19937 rng(3);
    for (int y = 0; y < mdl.h; ++y)
        for (int x = 0; x < mdl.w; ++x) {
            mdl.mean.GetWritePtr()[y * mdl.mean.stride + x] = static_cast<float>(rng() % 256);
            mdl.var.GetWritePtr()[y * mdl.var.stride + x] = static_cast<float>(rng() % 300);
            mdl.frame[y * mdl.w + x] = static_cast<uint8_t>(rng() % 256);
        }
    std::vector<float> m0(mdl.mean.GetReadPtr(), mdl.mean.GetReadPtr() + mdl.w * mdl.h);
    std::vector<float> v0(mdl.var.GetReadPtr(), mdl.var.GetReadPtr() + mdl.w * mdl.h);
    int32_t high = -1, count = -1;
    UpdateBackgroundModel(a, b, k, d, ceiling, false, mdl.Plane(), mdl.mean, mdl.var, mdl.fg, high, count);
    int32_t refHigh = 0, refCount = 0;
    for (int i = 0; i < mdl.w * mdl.h; ++i) {
        // The same formula in float, the precision the model is stored in.
        const float p = mdl.frame[i], m = m0[i], v = v0[i], c = a * b;
        const float D = (p - m) * (p - m);
        const bool isFg = D > d && D > k * v;
        const float nm = (1 - c) * m + c * p;
        const float nv = isFg ? (1 - c) * v + c * D : (1 - a) * v + a * D;
        refCount += isFg;
        refHigh += nv > d;
        const int mag = isFg ? int(std::sqrt(D - std::max(d, k * v))) : 0;
        ASSERT_NEAR(mdl.mean.GetReadPtr()[i], nm, 1e-3) << i;
        ASSERT_NEAR(mdl.var.GetReadPtr()[i], std::min(nv, ceiling), 1e-2) << i;
        ASSERT_NEAR(mdl.fg.GetReadPtr()[i / mdl.w * mdl.fg.stride + i % mdl.w], mag, 1) << i;
    }
    EXPECT_EQ(count, refCount);
    EXPECT_EQ(high, refHigh);
}

TEST(BackgroundModel, EdgeCases) {
    struct Case {
        float mean, var, pixel;
        bool fg;
        int magnitude;
    } cases[] = {{50, 20, 50, false, 0}, {50, 4, 61, true, 4}, {50, 10, 61, false, 0}};
    for (const auto& c : cases) {
        Model mdl(1, 1, c.mean, c.var);
        mdl.frame[0] = static_cast<uint8_t>(c.pixel);
        int32_t high, count;
        UpdateBackgroundModel(0.1f, 0.5f, 16, 100, 1000, false, mdl.Plane(), mdl.mean, mdl.var, mdl.fg, high, count);
        EXPECT_EQ(count, c.fg ? 1 : 0) << c.var;
        EXPECT_EQ(mdl.fg.GetReadPtr()[0], c.magnitude);
        if (c.pixel == c.mean) {
            EXPECT_FLOAT_EQ(mdl.mean.GetReadPtr()[0], c.mean);
            EXPECT_FLOAT_EQ(mdl.var.GetReadPtr()[0], 0.9f * c.var);
        }
    }
    // The ceiling is stored but the variance still counts as high.
    Model ceil(1, 1, 0, 500);
    ceil.frame[0] = 0;
    int32_t high, count;
    UpdateBackgroundModel(0.1f, 0.5f, 16, 100, 200, false, ceil.Plane(), ceil.mean, ceil.var, ceil.fg, high, count);
    EXPECT_EQ(high, 1);
    EXPECT_FLOAT_EQ(ceil.var.GetReadPtr()[0], 200);

    // Binary mode: a lone foreground pixel is removed and uncounted.
    Model lone(5, 5, 0, 0);
    std::fill(lone.frame.begin(), lone.frame.end(), 0);
    lone.frame[2 * 5 + 2] = 200;
    UpdateBackgroundModel(0.1f, 0.5f, 16, 100, 1000, true, lone.Plane(), lone.mean, lone.var, lone.fg, high, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(lone.fg.GetReadPtr()[2 * lone.fg.stride + 2], 0);

    Model empty(0, 4, 0, 0);
    high = count = 7;
    UpdateBackgroundModel(0.1f, 0.5f, 16, 100, 1000, true, empty.Plane(), empty.mean, empty.var, empty.fg, high, count);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(count, 0);
}

struct LineFixture : testing::Test {
    TCImageX<unsigned char, int> image{16, 1};
    CSampleLine line{0};
    void SetUp() override {
        line.firstEnd = {0, 0};
        line.secondEnd = {9, 0};
        for (int x = 1; x < 9; ++x) line.innerPoints.push_back({x, 0});
        Paint(200);
    }
    void Paint(uint8_t v, int from = 0, int to = 10) { std::fill(image.GetWritePtr() + from, image.GetWritePtr() + to, v); }
};

TEST_F(LineFixture, Classification) {
    Paint(127, 0, 1);
    line.Update(image, 10);
    EXPECT_EQ(line.hits, 9u);
    EXPECT_EQ(line.misses, 1u);
    EXPECT_FALSE(line.firstEnd.hit);
    EXPECT_TRUE(line.on);  // 90 % and no negatives

    Paint(20, 0, 2);  // 8 hits, 2 negative misses: 80 % is not enough
    line.Update(image, 20);
    EXPECT_FALSE(line.on);
    EXPECT_EQ(line.offSince, 20);
    EXPECT_FALSE(line.inverted);

    Paint(200);
    Paint(20, 0, 1);  // 9 hits, 1 negative
    line.Update(image, 30);
    EXPECT_EQ(line.pendingSince, 30);
}

TEST_F(LineFixture, DebouncedSwitchOn) {
    Paint(0);
    line.Update(image, -5);  // all dark with bright polarity: off, polarity flips
    EXPECT_FALSE(line.on);
    EXPECT_TRUE(line.inverted);
    for (int64_t t : {0, 500, 999}) {
        line.Update(image, t);
        EXPECT_FALSE(line.on) << t;
    }
    EXPECT_EQ(line.pendingSince, 0);
    line.Update(image, 1000);
    EXPECT_TRUE(line.on);
    EXPECT_EQ(line.onSince, 1000);
    EXPECT_EQ(line.offSince, -1);

    Paint(127);  // all misses, none negative: off without a polarity flip
    line.Update(image, 1100);
    EXPECT_TRUE(line.inverted);
    Paint(0);
    line.Update(image, 1200);
    line.Update(image, 1300);
    Paint(127);  // breaks the run
    line.Update(image, 1400);
    Paint(0);
    for (int64_t t : {1500, 2400}) line.Update(image, t);
    EXPECT_FALSE(line.on);
    line.Update(image, 2500);
    EXPECT_TRUE(line.on);
}

struct GridRecord : CDataFairy<GridRecord> {
    CMaskArray masks{*this, tk::Masks};
};

TEST(DetectionGrid, CellsFollowTheArea) {
    GridRecord cfg;
    CMask area;
    std::vector<bool> inside(48, false);
    UpdateDetectionArea(cfg.masks, 640, 480, 8, 6, 2, area, inside);
    EXPECT_EQ(std::count(inside.begin(), inside.end(), true), 48);

    // Right half of the picture (virtual units): block columns 2 and 3 of the 4 x 3 area image.
    cfg.masks.value = {{8192, 0, 16384, 0, 16384, 16384, 8192, 16384}};
    UpdateDetectionArea(cfg.masks, 640, 480, 8, 6, 2, area, inside);
    EXPECT_EQ(area.GetRowCount(), 12288);
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(inside[r * 8 + c], c >= 4) << r << "," << c;

    // A zero picture keeps the flags.
    std::vector<bool> before = inside;
    UpdateDetectionArea(cfg.masks, 0, 480, 8, 6, 2, area, inside);
    EXPECT_EQ(inside, before);
    EXPECT_EQ(area.GetArea(), 0);
}

TEST(DetectionGrid, PartialBlocksAgainstPaintedReference) {
    GridRecord cfg;
    cfg.masks.value = {{1000, 2000, 15000, 4000, 9000, 11000, 3000, 9000}};
    for (auto [cols, rows, f] : {std::tuple{9u, 7u, 2u}, std::tuple{10u, 8u, 2u}, std::tuple{11u, 5u, 3u}}) {
        CMask area;
        std::vector<bool> inside;
        UpdateDetectionArea(cfg.masks, 1280, 720, cols, rows, f, area, inside);
        TCImageX<unsigned char, int> ref(static_cast<int>(cols / f), static_cast<int>(rows / f));
        ClearImage(ref);
        area.PaintTo(ref);
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < cols; ++c) {
                const int x = std::min<int>(c / f, ref.dx - 1), y = std::min<int>(r / f, ref.dy - 1);
                ASSERT_EQ(inside[r * cols + c], ref.GetReadPtr()[y * ref.stride + x] == 255) << cols << " " << r << "," << c;
            }
    }
}

}  // namespace
}  // namespace kwlib

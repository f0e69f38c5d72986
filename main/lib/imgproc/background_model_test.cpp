#include "main/lib/imgproc/background_model.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "main/lib/base/cdata/token_container.h"

namespace kwlib {
namespace {

// An image of one grey value with a row pitch wider than the width.
struct Picture {
    int32_t w, h, pitch;
    std::vector<uint8_t> bytes;
    Picture(int32_t width, int32_t height, uint8_t value) : w(width), h(height), pitch(width + 3), bytes(std::size_t(pitch) * height, value) {}
    uint8_t& At(int x, int y) { return bytes[std::size_t(y) * pitch + x]; }
    CGrayPlane Plane() const { return {bytes.data(), w, h, pitch}; }
};

int32_t Feed(CBackgroundModel& model, const Picture& p, int64_t t) { return model.Update(p.Plane(), &t); }

// Learns a flat picture for 32 frames, 40 ms apart, ending at `end`.
void Learn(CBackgroundModel& model, const Picture& p, int64_t end) {
    for (int i = 31; i >= 0; --i) Feed(model, p, end - 40 * i);
}

TEST(CBackgroundModel, LearnsThirtyTwoFramesThenClassifies) {
    CBackgroundModel model;
    Picture p(9, 7, 50);
    std::mt19937 rng(1);
    for (int i = 1; i <= 31; ++i) {
        for (auto& b : p.bytes) b = static_cast<uint8_t>(40 + rng() % 20);
        EXPECT_EQ(Feed(model, p, 40 * i), 0) << i;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) ASSERT_EQ(model.foreground.GetReadPtr()[y * model.foreground.stride + x], 0);
        EXPECT_TRUE(model.learning);
    }
    // The 32nd: the mean and variance of the 32 values, and this image classified already.
    Picture last(9, 7, 50);
    last.At(4, 3) = 250;  // deviates by about 200: foreground, but isolated (binary output)
    EXPECT_EQ(Feed(model, last, 32 * 40), 0);
    EXPECT_FALSE(model.learning);
    EXPECT_EQ(model.learnedFrames, 33);
    EXPECT_EQ(model.startEnd, 32 * 40 + 60000);
    EXPECT_EQ(model.holdOffEnd, 32 * 40);
    // Defaults of an unconfigured model.
    EXPECT_EQ(model.thresholdFactor, 16.0f);
    EXPECT_TRUE(model.highVarianceReduction && model.binaryOutputMode && model.forbidHighSensitivityStart);
    const float m = model.mean.GetReadPtr()[0];
    EXPECT_GT(m, 45.0f);
    EXPECT_LT(m, 55.0f);
    EXPECT_GT(model.variance.GetReadPtr()[0], 5.0f);
}

// A tracker with a grid coarser than its contrast source hands the model images with no columns
// or no rows; learning and classifying them must neither touch storage nor find anything.
TEST(CBackgroundModel, ImagesWithoutColumnsOrRows) {
    for (const auto& [w, h] : {std::pair{0, 2}, std::pair{3, 0}, std::pair{0, 0}}) {
        CBackgroundModel model;
        Picture p(w, h, 50);
        for (int i = 0; i <= 40; ++i) EXPECT_EQ(Feed(model, p, 40 * i), 0) << w << "x" << h;
        EXPECT_FALSE(model.learning) << w << "x" << h;
    }
}

TEST(CBackgroundModel, RateFollowsTimeBetweenUpdates) {
    struct Case {
        int64_t dt;
        float rate;
    };
    // rate = dt / 2000 clamped into [1/64, 1/8]; dt 0 and dt > 1000 count as one second.
    const Case cases[] = {{0, 0.125f}, {2000, 0.125f}, {40, 0.02f}, {1000, 0.125f}, {20, 0.015625f}, {-40, 0.015625f}};
    for (const Case& c : cases) {
        CBackgroundModel model;
        model.Setup(4, 4, 70, false, false, false, false, true);
        Picture p(4, 4, 100);
        Learn(model, p, 100000);
        Feed(model, p, 100000 + c.dt);
        EXPECT_FLOAT_EQ(model.lastRate, c.rate) << c.dt;
        if (c.dt < 0) {
            // An earlier time stamp ends the start period and the hold-off at once.
            EXPECT_EQ(model.startEnd, 100000 + c.dt);
            EXPECT_EQ(model.holdOffEnd, 100000 + c.dt);
        }
    }
}

TEST(CBackgroundModel, ThresholdFollowsSensitivity) {
    const std::pair<float, float> cases[] = {{0, 56.25f}, {70, 16}, {100, 6.25f}};
    for (auto [sensitivity, factor] : cases) {
        CBackgroundModel model;
        model.Setup(2, 2, sensitivity, false, false, false, false, false);
        EXPECT_FLOAT_EQ(model.thresholdFactor, factor) << sensitivity;
    }
    // With variance 50 at sensitivity 70 a pixel is foreground above a squared deviation of 800
    // (both above the floor of 100).
    CBackgroundModel model;
    model.Setup(3, 1, 70, false, false, false, false, false);
    Picture p(3, 1, 0);
    Learn(model, p, 1000);
    for (int x = 0; x < 3; ++x) model.mean.GetWritePtr()[x] = 100, model.variance.GetWritePtr()[x] = 50;
    p.At(0, 0) = 128;  // 28^2 = 784
    p.At(1, 0) = 129;  // 841
    p.At(2, 0) = 100;
    EXPECT_EQ(Feed(model, p, 2000), 1);
    EXPECT_EQ(model.foreground.GetReadPtr()[0], 0);
    EXPECT_EQ(model.foreground.GetReadPtr()[1], 6);  // trunc(sqrt(841 - 800)), non-binary output
}

TEST(CBackgroundModel, MovingSquareInNoise) {
    const int w = 64, h = 48;
    CBackgroundModel model;
    model.Setup(w, h, 70, false, true, false, false, true);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 3);
    auto frame = [&](int squareX) {
        Picture p(w, h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool inSquare = squareX >= 0 && x >= squareX && x < squareX + 10 && y >= 19 && y < 29;
                p.At(x, y) = static_cast<uint8_t>(std::clamp(100.0f + (inSquare ? 60 : 0) + noise(rng), 0.0f, 255.0f));
            }
        return p;
    };
    int64_t t = 0;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(Feed(model, frame(-1), t += 40), 0);
    for (int x = 2; x < 50; x += 2) {
        const int32_t count = Feed(model, frame(x), t += 40);
        EXPECT_GE(count, 80) << x;
        EXPECT_LE(count, 120) << x;
        EXPECT_EQ(model.foreground.GetReadPtr()[24 * model.foreground.stride + x + 5], 255);
        EXPECT_EQ(model.foreground.GetReadPtr()[5 * model.foreground.stride + 5], 0);
    }
}

TEST(CBackgroundModel, MeltinCapsVarianceAndHighVarianceStartsHoldOff) {
    CBackgroundModel model;
    model.Setup(8, 8, 70, true, true, false, false, true);
    EXPECT_EQ(model.varianceCap, 100.0f);
    Picture dark(8, 8, 0), bright(8, 8, 255);
    int64_t t = 0;
    for (int i = 0; i < 32; ++i) Feed(model, i % 2 ? bright : dark, t += 1000);  // variance ~ 16256
    for (int i = 0; i < 5; ++i) {
        Feed(model, i % 2 ? bright : dark, t += 1000);
        for (int k = 0; k < 64; ++k) ASSERT_LE(model.variance.GetReadPtr()[k], 100.0f);
    }
    EXPECT_EQ(model.highVarianceCount, 64);
    EXPECT_EQ(model.holdOffEnd, t - 4000 + 5000);  // started by the first update above, then held
}

TEST(CBackgroundModel, ConfigureTakesDefaultsForMissingOrMistypedItems) {
    CData settings;
    settings.Add(tk::Sensitivity, int32_t{100});   // not a double
    settings.Add(tk::MeltinReduction, int32_t{1});  // not a boolean
    settings.Add(tk::BinaryOutputMode, false);
    CBackgroundModel model;
    model.Configure(settings, 5, 3);
    EXPECT_TRUE(model.configured);
    EXPECT_FLOAT_EQ(model.sensitivity, 70);
    EXPECT_FALSE(model.meltinReduction);
    EXPECT_FALSE(model.binaryOutputMode);
    EXPECT_TRUE(model.highVarianceReduction);
    EXPECT_TRUE(model.forbidHighSensitivityStart);
    EXPECT_FALSE(model.alternativeVarianceHandling);
    EXPECT_EQ(model.width, 5);
    EXPECT_EQ(model.foreground.stride, 8);

    CData real;
    real.Add(tk::Sensitivity, 100.0);
    model.Configure(real, 5, 3);
    EXPECT_FLOAT_EQ(model.thresholdFactor, 6.25f);
}

}  // namespace
}  // namespace kwlib

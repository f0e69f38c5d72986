/*
 * Pins down 256-entry intensity tables, and the histograms that generate them, by comparing chosen
 * entries with worked values. A test often rebuilds one table several times, so an expectation
 * refers to the last call before it, and some calls are expected to leave the earlier contents
 * alone. The last test maps pixels through the tables in grey, packed and Bayer-block views.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "main/lib/base/base_test_support.h"

#include "main/lib/imgproc/histogram.h"

namespace kwlib {
namespace {

std::array<int32_t, 256> Identity() {
    std::array<int32_t, 256> t;
    for (int v = 0; v < 256; ++v) t[v] = v;
    return t;
}

TEST(IntensityDiagram, EqualisationCases) {
    CIntensityDiagram d;
    EXPECT_EQ(d.bins, Identity());
    CHistogram h;
    // With a single occupied bin the result is easy to work out: strength 0 keeps the identity,
    // strength 100 gives a step from 0 to 255 at value 100.
    h.bins[100] = 50;
    h.UpdateCount();
    h.MakeEqualization(d, 0);
    EXPECT_EQ(d.bins, Identity());
    h.MakeEqualization(d, 100);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(d.bins[v], v < 100 ? 0 : 255) << v;
    h.MakeFullEqualization(d);
    EXPECT_EQ(d.bins[99], 0);
    EXPECT_EQ(d.bins[100], 255);

    CIntensityDiagram kept;
    // The inverse table serves as a marker: entry 0 would read 0, not 255, had equalising an empty
    // histogram reset the table to the identity.
    kept.MakeInverse();
    CHistogram empty;
    empty.pixelCount = 0;
    empty.MakeEqualization(kept, 100);
    EXPECT_EQ(kept.bins[0], 255);
    EXPECT_EQ(empty.pixelCount, 0);
}

TEST(IntensityDiagram, Shapes) {
    CIntensityDiagram d;
    d.MakeKnee(0, 50);
    EXPECT_EQ(d.bins[0], 128);
    EXPECT_EQ(d.bins[255], 254);
    d.MakeKnee(255, 100);
    for (int v = 0; v < 255; ++v) ASSERT_EQ(d.bins[v], v);
    EXPECT_EQ(d.bins[255], 255);

    d.MakeInverse();
    d.MakeStretch(50, 50);
    EXPECT_EQ(d.bins[0], 255);
    d.MakeStretch(0, 255);
    EXPECT_EQ(d.bins, Identity());
    d.MakeGamma(1.0f);
    EXPECT_EQ(d.bins, Identity());
    // The expected value is worked with exponent 10 rather than 1 / 0.01 = 100: 0.5^10 * 256 + 0.5
    // = 0.75, which the cast cuts to 0.
    d.MakeGamma(0.01f);
    EXPECT_EQ(d.bins[128], static_cast<int>(std::pow(0.5f, 10.0f) * 256 + 0.5));
    d.MakeShift(-10);
    EXPECT_EQ(d.bins[5], 0);
    EXPECT_EQ(d.bins[20], 10);
    d.MakeClip(10, 20);
    EXPECT_EQ(d.bins[0], 10);
    EXPECT_EQ(d.bins[15], 15);
    EXPECT_EQ(d.bins[200], 20);
    d.MakeClip(400, -30);  // out of range arguments stay inside the table and its value range
    for (int v = 0; v < 256; ++v) ASSERT_TRUE(d.bins[v] >= 0 && d.bins[v] <= 255);
    // Contrast 200 doubles the distance from 128: 100 lies 28 below it, so it becomes 128 - 56 =
    // 72.
    d.MakeContrast(200);
    EXPECT_EQ(d.bins[128], 128);
    EXPECT_EQ(d.bins[100], 72);

    CIntensityDiagram a, b, c;
    a.MakeInverse();
    b.MakeShift(10);
    // The second table acts first: b takes 0 to 10, then a takes 10 to 245.
    CIntensityDiagram::Compose(c, a, b);
    EXPECT_EQ(c.bins[0], 245);
    c.SetStrength(0);
    EXPECT_EQ(c.bins, Identity());
}

TEST(IntensityDiagram, SmoothStep) {
    CIntensityDiagram d;
    for (int v = 0; v < 256; ++v) d.bins[v] = v < 128 ? 0 : 255;
    // The figures below fit a truncated mean over the 16 entries v - 7 to v + 8: at 120 one of
    // them is 255, so 255 / 16 gives 15; at 134 fifteen are, giving 239.
    d.Smooth();
    EXPECT_EQ(d.bins[119], 0);
    EXPECT_EQ(d.bins[120], 15);
    EXPECT_EQ(d.bins[127], 127);
    EXPECT_EQ(d.bins[134], 239);
    EXPECT_EQ(d.bins[135], 255);
    EXPECT_EQ(d.bins[255], 255);
}

TEST(IntensityDiagram, AutoContrastThresholdAndStretch) {
    CHistogram h;
    for (int v = 50; v < 200; ++v) h.bins[v] = 3;
    h.UpdateCount();
    CIntensityDiagram d;
    h.MakeAutoContrast(d, 0, 100);
    // Before smoothing: 0 below 100, 127 at 100, 255 above; smoothing the step.
    CIntensityDiagram ref;
    for (int v = 0; v < 256; ++v) ref.bins[v] = v < 100 ? 0 : v == 100 ? 127 : 255;
    ref.Smooth();
    EXPECT_EQ(d.bins, ref.bins);

    h.MakeStretchAroundMean(d, 50);
    for (int v = 1; v < 256; ++v) ASSERT_GE(d.bins[v], d.bins[v - 1]) << v;
    EXPECT_EQ(d.bins[255], 255);
}

TEST(IntensityDiagram, ApplyAndFourByteSamples) {
    test::EnsureLoggerRegistered();
    TCImageView<TTGray> src, dst, small;
    src.Create(6, 3);
    dst.Create(6, 3);
    small.Create(4, 2);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 6; ++x) src.At(x, y).y = static_cast<uint8_t>(x * 40 + y), dst.At(x, y).y = 0;
    CIntensityDiagram d;
    d.Apply(dst, src);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(dst.At(x, y).y, src.At(x, y).y);
    d.MakeInverse();
    d.Apply(small, src);  // the common area only
    EXPECT_EQ(small.At(3, 1).y, 255 - src.At(3, 1).y);

    TCImageView<TTYUYV> yuyv;
    yuyv.Create(3, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) yuyv.At(x, y) = {10, 200, 20, 30};
    // Saturation 0 pulls the chroma to the neutral 128, while both luma samples still go through
    // the inverse table.
    d.TApplyAndSaturation(yuyv, 0);
    EXPECT_EQ(yuyv.At(2, 1).y0, 245);
    EXPECT_EQ(yuyv.At(2, 1).y1, 235);
    EXPECT_EQ(yuyv.At(2, 1).u, 128);
    EXPECT_EQ(yuyv.At(2, 1).v, 128);
    TCImageView<TTYUVBayerBlock> bayer;
    bayer.Create(2, 1);
    bayer.At(0, 0) = {10, 20, 99, 98};
    CIntensityDiagram shift;
    shift.MakeShift(5);
    // The table passed in acts before the object's own: 10 becomes 245, then 250; shifting first
    // would give 240.
    shift.TApply(bayer, d);
    EXPECT_EQ(bayer.At(0, 0).ytl, 250);
    EXPECT_EQ(bayer.At(0, 0).ybr, 240);
    EXPECT_EQ(bayer.At(0, 0).u, 99);
    TCImageView<TTYUYV> none;
    d.TApply(none);  // logged, nothing touched
}

}  // namespace
}  // namespace kwlib

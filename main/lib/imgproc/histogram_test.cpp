/*
 * Checks CHistogram and CIntensityDiagram against values computed directly from the pixels or
 * worked out by hand. Pictures come from a seeded generator or are filled by formula, and some
 * tests write bins directly and then call UpdateCount before asking for statistics. Masked builds,
 * level search, blurs, drawing and the failure paths each get small inputs whose results can be
 * followed on paper. The log helpers empty the recorded lines as they read them, so a test clears
 * old lines first and then checks for one message.
 */
#include "main/lib/imgproc/histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "main/lib/base/base_test_support.h"

namespace kwlib {
namespace {

// The guard lines of unassigned views, as logged.
std::vector<std::pair<int, std::string>> CaptureLog() {
    // Reading also clears the record, so each call returns only the lines logged since the
    // previous one.
    test::EnsureLinesRecorded();
    std::vector<std::pair<int, std::string>> lines = test::Recorded().lines;
    test::Recorded().Clear();
    return lines;
}

bool Logged(const std::string& text) {
    // This consumes the log: a second call for another text would no longer see the same lines.
    for (const auto& [level, line] : CaptureLog())
        if (level == 1 && line.find(text) != std::string::npos) return true;
    return false;
}

TCImageView<TTGray> RandomGray(int32_t w, int32_t h, uint32_t seed, int spread = 256) {
    TCImageView<TTGray> v;
    v.Create(w, h);
    // The generator is seeded by the caller, so a given size, seed and spread give the same
    // picture on every run. Values lie in 0..spread - 1.
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) v.At(x, y).y = static_cast<uint8_t>(rng() % spread);
    return v;
}

TEST(Histogram, StatisticsAgainstDirectComputation) {
    for (auto [w, h] : {std::pair{37, 23}, std::pair{4, 2}, std::pair{640, 480}}) {
        const auto v = RandomGray(w, h, static_cast<uint32_t>(w));
        std::vector<int> px;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) px.push_back(v.At(x, y).y);
        CHistogram hist;
        hist.Make(v);
        ASSERT_EQ(hist.pixelCount, w * h);
        int64_t sum = 0;
        for (int p : px) sum += p;
        // The mean is truncated to an integer, and the squared deviations below are taken from
        // this truncated value, not from the exact mean.
        const int64_t mean = sum / static_cast<int64_t>(px.size());
        EXPECT_EQ(hist.GetMean(), mean);
        int64_t sq = 0;
        for (int p : px) sq += (mean - p) * (mean - p);
        EXPECT_EQ(hist.GetSquaredDeviationSum(), sq);
        std::vector<int> sorted = px;
        std::sort(sorted.begin(), sorted.end());
        // The median is the sample of rank n / 2 counted from 1, the lower middle one for an even
        // count: of 8 samples it is the fourth smallest, sorted[3]. Below two samples that rank is
        // 0 and 255 is expected.
        EXPECT_EQ(hist.GetMedian(), sorted.size() < 2 ? 255 : sorted[sorted.size() / 2 - 1]);
        long double m3 = 0;
        // Despite its name, the moment is taken around the fixed level 128 and not around the
        // mean.
        for (int p : px) m3 += std::pow(static_cast<long double>(p - 128), 3);
        EXPECT_NEAR(hist.CentralMoment(3), static_cast<double>(m3 / px.size()), std::fabs(static_cast<double>(m3 / px.size())) * 1e-5 + 1e-3);
        const float mu = 100, var = 400;
        double g = 0;
        // The expected likelihood is the normal density at each sample, averaged over the samples.
        for (int p : px) g += std::exp(-(p - mu) * (p - mu) / (2 * var)) / std::sqrt(2 * M_PI * var);
        EXPECT_NEAR(hist.GaussianLikelihood(mu, var), g / px.size(), 1e-5);
    }
}

TEST(Histogram, LargeHighContrastFrameDoesNotOverflow) {
    // 4096 x 2160, half 0 and half 255: the squared deviations pass 2^31 many times over.
    CHistogram h;
    h.bins[0] = h.bins[255] = 4096 * 2160 / 2;
    h.UpdateCount();
    EXPECT_EQ(h.GetMean(), 127);
    // 127 * 127 + 128 * 128 is 32513, which times 4423680 gives about 1.4e11, so the result must
    // be 64 bits wide. The distances are 127 and 128 because the mean 127.5 is truncated to 127.
    EXPECT_EQ(h.GetSquaredDeviationSum(), int64_t{4423680} * (127 * 127 + 128 * 128));
    CIntensityDiagram d;
    h.MakeEqualization(d, 100);
    // Levels 0 to 254 share the same cumulative half of the pixels and so the same output; only
    // level 255 reaches the full count.
    EXPECT_EQ(d.bins[0], 128);
    EXPECT_EQ(d.bins[254], 128);
    EXPECT_EQ(d.bins[255], 255);
    int lo, hi, mean;
    h.GetRangeAroundMean(lo, hi, mean, 100);
    EXPECT_EQ(mean, 127);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
}

TEST(Histogram, MaskedBuildsCountHalfOpenRuns) {
    TCImageView<TTGray> v;
    v.Create(8, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 8; ++x) v.At(x, y).y = static_cast<uint8_t>(10 * y + x);
    CMask m;
    m.Create(8, 2, std::vector<CRunList>{{{2, 5}}, {{6, 20}}});  // fewer rows than the view, run past it
    CHistogram h;
    h.MakeMasked(v, m);
    // Row 0 gives columns 2, 3 and 4; row 1 gives columns 6 and 7 with values 16 and 17; row 2 has
    // no mask row. That makes 5 pixels.
    EXPECT_EQ(h.pixelCount, 5);
    for (int b : {2, 3, 4, 16, 17}) EXPECT_EQ(h.bins[b], 1) << b;
    EXPECT_EQ(h.bins[5], 0);
    m.Create(8, 2, std::vector<CRunList>{{{2, 5}}, {{6, 8}}});
    // This overload is given a pitch and a pointer but no width to clip to, so the mask was
    // rebuilt with its run ending at 8.
    h.MakeMasked(v.stride, &v.ptr->y, m);
    EXPECT_EQ(h.pixelCount, 5);
    EXPECT_EQ(h.bins[5], 0);

    TCImageView<TTRGB> rgb;
    rgb.Create(8, 2);
    // The fourth byte of row 0 holds 100 to 107 and row 1 is all zero. Channel 3 under the mask
    // therefore counts 102, 103 and 104 once each and zero twice.
    for (int32_t x = 0; x < 8; ++x) rgb.At(x, 0) = {0, 0, 0, static_cast<uint8_t>(x + 100)}, rgb.At(x, 1) = {};
    h.MakeMasked_ChannelX<3>(rgb, m);
    EXPECT_EQ(h.bins[102] + h.bins[103] + h.bins[104], 3);
    EXPECT_EQ(h.bins[0], 2);

    CaptureLog();
    TCImageView<TTGray> none;
    // A leftover count shows that a build from an unassigned view still clears the bins.
    h.bins[1] = 5;
    h.Make(none);
    EXPECT_EQ(h.pixelCount, 0);
    EXPECT_EQ(h.bins[1], 0);
    EXPECT_TRUE(Logged("EXCEPTION! main/lib/imgproc/histogram_impl:68: !img.Assigned()should be false!"));
}

TEST(Histogram, SmallCases) {
    TCImageView<TTGray> v;
    v.Create(4, 2);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) v.At(x, y).y = 7;
    CHistogram h;
    h.Make(v);
    EXPECT_EQ(h.bins[7], 8);
    EXPECT_EQ(h.GetMean(), 7);
    EXPECT_EQ(h.GetMedian(), 7);

    CHistogram one;
    one.bins[42] = 1;
    one.UpdateCount();
    EXPECT_EQ(one.GetMedian(), 255);  // half of one sample is zero
    EXPECT_EQ(one.GetMean(), 42);
    CHistogram three;
    three.bins[10] = three.bins[20] = three.bins[30] = 1;
    three.UpdateCount();
    EXPECT_EQ(three.GetMedian(), 10);  // half = 3 / 2 = 1 sample

    CHistogram mid;
    mid.bins[128] = 10;
    mid.UpdateCount();
    // All samples sit at 128, the level moments are taken around, so the second moment is 0. The
    // moment of order 0 is 1 because it is divided by the sample count.
    EXPECT_FLOAT_EQ(mid.CentralMoment(2), 0);
    EXPECT_FLOAT_EQ(mid.CentralMoment(0), 1);
    EXPECT_FLOAT_EQ(CHistogram::RelativeEntropy(mid, mid), 0);
    CHistogram empty;
    EXPECT_THROW(empty.CentralMoment(2), CException);
    try {
        CHistogram::RelativeEntropy(mid, empty);
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_NE(std::string(e.what()).find("img_pix_num_ shouldn't be zero"), std::string::npos);
    }
    CHistogram other;
    other.bins[0] = 10;
    other.UpdateCount();
    // Level 128 has samples in mid but none in other, which makes the relative entropy infinite.
    EXPECT_TRUE(std::isinf(CHistogram::RelativeEntropy(mid, other)));
}

TEST(Histogram, FindLevel) {
    CHistogram h;
    h.bins[200] = 50;
    h.bins[10] = 50;
    h.UpdateCount();
    struct Case {
        // Walking down from 255, level 200 is the first to bring the sum to 30, and the result is
        // the level after it, 199. Starts outside 0..255 give the nearest end, a target of 0
        // returns the start, and a target above the 100 samples runs down to 0.
        int start, stride, target, expected;
    } cases[] = {{255, -1, 30, 199}, {300, -1, 30, 255}, {-5, -1, 30, 0}, {120, -1, 0, 120}, {255, -1, 1000, 0}};
    for (const auto& c : cases) EXPECT_EQ(h.FindLevel(c.start, c.stride, c.target), c.expected) << c.start << "/" << c.target;
}

TEST(Histogram, Blurs) {
    CHistogram h;
    h.bins[2] = 30;
    h.Blur(3);
    // The 30 samples spread evenly over levels 1 to 3. Level 0 also gets 10 although level 2 is
    // outside its reach, so the ends do not follow the plain window average.
    for (int v = 0; v <= 3; ++v) EXPECT_EQ(h.bins[v], 10) << v;
    for (int v = 4; v <= 253; ++v) ASSERT_EQ(h.bins[v], 0) << v;
    EXPECT_EQ(h.bins[254], 0);
    EXPECT_EQ(h.bins[255], h.bins[253]);

    CHistogram r;
    for (int v = 0; v < 256; ++v) r.bins[v] = (v * 37) % 11;
    CHistogram copy = r;
    r.Blur(1);
    EXPECT_EQ(r.bins, copy.bins);
    // Widths 0 and 256 must throw before any bin is changed, which the comparison with the copy
    // verifies.
    EXPECT_THROW(r.Blur(0), CException);
    EXPECT_THROW(r.Blur(256), CException);
    EXPECT_EQ(r.bins, copy.bins);
    r.MedianBlur(3);
    // The expression is the median of three values. Here bins 4, 5 and 6 hold 5, 9 and 2, so it is
    // max(5, min(9, 2)) = 5.
    EXPECT_EQ(r.bins[5], std::max(std::min(copy.bins[4], copy.bins[5]), std::min(std::max(copy.bins[4], copy.bins[5]), copy.bins[6])));
}

TEST(Histogram, DrawBarsAndChart) {
    CHistogram h;
    h.bins[0] = 4;
    h.bins[1] = 2;
    TCImageView<TTGray> v;
    v.Create(3, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 3; ++x) v.At(x, y).y = 0;
    h.DrawBars(v, 9);
    for (int32_t y = 0; y < 4; ++y) {
        EXPECT_EQ(v.At(0, y).y, 9);
        // Bars are scaled to the highest bin: 4 fills all 4 rows, so 2 fills the lower two, rows 2
        // and 3.
        EXPECT_EQ(v.At(1, y).y, y >= 2 ? 9 : 0);
        EXPECT_EQ(v.At(2, y).y, 0);
    }
    TCImageView<TTGray> chart;
    chart.Create(256, 256);
    // The bins were written by hand, so the count has to be refreshed before the chart needs the
    // mean. The mean is 2 / 6, truncated to 0.
    h.UpdateCount();
    h.DrawChart(chart, 1, 2, 3);
    EXPECT_EQ(chart.At(16, 100).y, 2);
    EXPECT_EQ(chart.At(1, 254).y, 3);
    EXPECT_EQ(chart.At(0, 254).y, 255);  // mean line at 0
    EXPECT_EQ(chart.At(255, 255).y, 1);
}

}  // namespace
}  // namespace kwlib

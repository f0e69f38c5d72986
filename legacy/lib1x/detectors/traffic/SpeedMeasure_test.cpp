#include "legacy/lib1x/detectors/traffic/SpeedMeasure.h"

#include <gtest/gtest.h>

#include "legacy/lib1x/detectors/traffic/StoppedVehicle.h"

namespace {

using NBase::TSpeedMeasure;
using NBase::TSpeedSample;

// Reference values from numpy.polyfit(x, y, 1) on the same samples (speed_reference.py).
TEST(Lib1xTrafficSpeed, LineFitEqualsPolyfit) {
  const double jitter[] = {0.03, -0.02, 0.05, -0.04, 0.01, 0.0, -0.03, 0.02, 0.04, -0.05, 0.02, -0.01};
  std::vector<TSpeedSample> samples;
  for (int i = 0; i < 12; ++i)
    samples.push_back({40.0 * i, 0.02 * 40.0 * i + 3.0 + jitter[i]});
  NBase::TSpeedLine line;
  ASSERT_TRUE(NBase::FitSpeedLine(line, samples));
  EXPECT_NEAR(line.a, 0.019966783216783218, 1e-15);
  EXPECT_NEAR(line.b, 3.008974358974359, 1e-12);
  // All samples at one time: no line.
  EXPECT_FALSE(NBase::FitSpeedLine(line, {{5, 1}, {5, 2}, {5, 3}}));
}

TEST(Lib1xTrafficSpeed, SteadyVehicleGivesOneLineAndItsSpeed) {
  TSpeedMeasure m;
  for (int i = 0; i < 32; ++i)
    m.samples.push_back({40.0 * i, 0.02 * 40.0 * i}); // 20 m/s
  EXPECT_EQ(m.Fit({}), 72);
  EXPECT_FALSE(m.invalid);
  EXPECT_EQ(m.text.rfind("(DIFF small)", 0), 0u) << m.text;
  EXPECT_EQ(m.samples.size(), 24u); // the first 300 ms are left out
  // Three samples or fewer: one line through them, never invalid.
  TSpeedMeasure small;
  small.samples = {{0, 0}, {500, 10}, {1000, 20}};
  EXPECT_EQ(small.Fit({}), 72);
  EXPECT_EQ(small.text.rfind("small track", 0), 0u);
  TSpeedMeasure one;
  one.samples = {{0, 5}};
  EXPECT_EQ(one.Fit({}), 0);
}

TEST(Lib1xTrafficSpeed, SlowingVehicleIsMeasuredOnItsLatePart) {
  // 20 m/s up to 800 ms, 10 m/s after; numpy.polyfit over the samples from 800 ms on gives 0.01
  // (speed_reference.py).
  TSpeedMeasure m;
  for (int i = 0; i < 40; ++i) {
    const double t = 40.0 * i;
    m.samples.push_back({t, t <= 800 ? 0.02 * t : 16 + 0.01 * (t - 800)});
  }
  const int32_t speed = m.Fit({});
  EXPECT_NEAR(m.line2.a, 0.01, 1e-12);
  EXPECT_NEAR(m.line1.a, 0.02, 1e-12);
  EXPECT_GE(speed, 35);
  EXPECT_LE(speed, 36);
  EXPECT_EQ(m.second.size(), 20u);
  EXPECT_EQ(m.text.rfind("overcount", 0), 0u) << m.text;
  // A restart inside the measured stretch makes such a split untrustworthy.
  TSpeedMeasure restarted;
  for (int i = 0; i < 40; ++i) {
    const double t = 40.0 * i;
    restarted.samples.push_back({t, t <= 800 ? 0.02 * t : 16 + 0.01 * (t - 800)});
  }
  EXPECT_EQ(restarted.Fit({1200}), -1);
  EXPECT_TRUE(restarted.invalid);
}

TEST(Lib1xTrafficSpeed, StopSeriesAndRecentSpeed) {
  std::vector<TSpeedSample> samples;
  for (int i = 0; i < 20; ++i)
    samples.push_back({100.0 * i, i < 5 ? 1.0 * i : 4.0});
  const auto series = NBase::SpeedSeries(samples);
  ASSERT_EQ(series.size(), 20u);
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(series[i].y, 0.01, 1e-12); // the fit over samples 0-4
  EXPECT_NEAR(series[9].y, 0.0, 1e-12);    // samples 4-8 stand still
  // Standing for the last second.
  EXPECT_DOUBLE_EQ(NBase::RecentSpeed(samples), 0.0);
  // The sample exactly 1000 ms old is left out.
  EXPECT_DOUBLE_EQ(NBase::RecentSpeed({{0, 0}, {500, 1}, {1000, 3}}), 2 * 1000.0 / 500);
  EXPECT_DOUBLE_EQ(NBase::RecentSpeed({{7, 1}}), 0.0);
  // A window without time spread repeats the slope before it.
  const auto flat = NBase::SpeedSeries({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}});
  EXPECT_DOUBLE_EQ(flat[5].y, 0.0);
}

} // namespace

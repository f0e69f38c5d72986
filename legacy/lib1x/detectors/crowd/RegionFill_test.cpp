// The region fill against OpenCV's 8-connected components on random and drawn masks; the
// primitive-area cut; the time-weighted average's weights, window, 64-bit sums and backward time.
#include "legacy/lib1x/detectors/crowd/RegionFill.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

#include "legacy/lib1x/base/Runtime.h"

namespace {

using namespace NBase;

TKWSampleArray View(cv::Mat& m) { return {static_cast<int>(m.step), m.data, m.cols, m.rows}; }

std::vector<int> OpenCvAreas(const cv::Mat& mask) {
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(mask != 0, labels, stats, centroids, 8, CV_32S);
  std::vector<int> areas;
  for (int i = 1; i < n; ++i)
    areas.push_back(stats.at<int>(i, cv::CC_STAT_AREA));
  std::sort(areas.begin(), areas.end());
  return areas;
}

std::vector<int> OurAreas(cv::Mat mask) {
  CRegionFill fill;
  std::vector<int> areas;
  for (int y = 0; y < mask.rows; ++y)
    for (int x = 0; x < mask.cols; ++x)
      if (const int size = fill.Fill(View(mask), x, y); size > 0)
        areas.push_back(size);
  EXPECT_EQ(cv::countNonZero(mask), 0);
  std::sort(areas.begin(), areas.end());
  return areas;
}

TEST(Lib1xRegionFill, RegionsEqualOpenCvConnectedComponents) {
  cv::theRNG().state = 104;
  for (cv::Size size : {cv::Size(1, 1), cv::Size(7, 1), cv::Size(1, 9), cv::Size(61, 47), cv::Size(352, 288)})
    for (int percent : {5, 30, 45, 60, 95}) {
      cv::Mat noise(size, CV_8UC1), mask;
      cv::randu(noise, 0, 100);
      mask = noise < percent;
      mask.setTo(1 + percent, mask); // any non-zero value joins
      const std::vector<int> want = OpenCvAreas(mask);
      EXPECT_EQ(OurAreas(mask.clone()), want) << size << " " << percent;
      cv::Mat copy = mask.clone();
      CRegionFill fill;
      int64_t above = 0;
      for (int a : want)
        above += a > 3 ? a : 0;
      EXPECT_EQ(fill.SumOfRegionsAbove(View(copy), 3), above) << size << " " << percent;
    }
  // Drawn blobs, rings and lines, touching at corners and crossing.
  cv::Mat drawn(240, 320, CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < 40; ++i) {
    const cv::Point c(static_cast<int>(cv::theRNG().uniform(0, 320)), static_cast<int>(cv::theRNG().uniform(0, 240)));
    if (i % 3 == 0)
      cv::circle(drawn, c, cv::theRNG().uniform(2, 20), cv::Scalar(255), i % 2 ? cv::FILLED : 1);
    else
      cv::line(drawn, c, c + cv::Point(cv::theRNG().uniform(-60, 60), cv::theRNG().uniform(-60, 60)), cv::Scalar(1), 1, cv::LINE_8);
  }
  EXPECT_EQ(OurAreas(drawn.clone()), OpenCvAreas(drawn));
}

TEST(Lib1xRegionFill, CornersJoinAndThePrimitiveAreaIsStrict) {
  cv::Mat m(6, 6, CV_8UC1, cv::Scalar(0));
  m(cv::Rect(0, 0, 2, 2)).setTo(1);
  m(cv::Rect(2, 2, 2, 2)).setTo(1); // touches the first at a corner only
  CRegionFill fill;
  cv::Mat a = m.clone(), b = m.clone();
  EXPECT_EQ(fill.SumOfRegionsAbove(View(a), 8), 0); // exactly the primitive area: not counted
  EXPECT_EQ(fill.SumOfRegionsAbove(View(b), 7), 8);
  EXPECT_EQ(fill.Fill(View(m), 5, 5), 0);
  EXPECT_EQ(fill.Fill(View(m), -1, 99), 0);
  EXPECT_THROW(fill.Fill(TKWSampleArray{}, 0, 0), ERange);
  EXPECT_THROW(fill.SumOfRegionsAbove(TKWSampleArray{}, 0), ERange);
}

TEST(Lib1xTimeWeightedAverage, WeightsWindowWideSumsAndBackwardTime) {
  CTimeWeightedAverage avg;
  avg.SetWindow(1000);
  EXPECT_EQ(avg.Add(10, 0), 10);   // weight 1
  EXPECT_EQ(avg.Add(20, 100), 19); // (10 + 2000) / 101
  EXPECT_EQ(avg.TotalDuration(), 101);
  // Zeros entering the window pull the average down until the old values leave it.
  int last = 19;
  for (int64_t t = 200; t <= 1300; t += 100) {
    const int now = avg.Add(0, t);
    EXPECT_LE(now, last) << t;
    last = now;
  }
  EXPECT_EQ(last, 0);
  EXPECT_EQ(avg.TotalDuration(), 1100); // the oldest kept sample still reaches into the window

  // A 10 s window of large moving areas: value x duration beyond 32 bits.
  CTimeWeightedAverage wide;
  wide.SetWindow(10000);
  for (int64_t t = 0; t <= 60000; t += 40)
    ASSERT_EQ(wide.Add(2000000, t), 2000000) << t;
  EXPECT_EQ(wide.Add(2000000, 60000 + 3600000), 2000000); // one long gap

  // Time running backwards: the total duration is not positive, the average 0.
  CTimeWeightedAverage back;
  back.SetWindow(1000);
  back.Add(5, 100);
  EXPECT_EQ(back.Add(5, 50), 0);
  EXPECT_EQ(back.Add(5, 50), 0);
  back.Clear();
  EXPECT_EQ(back.Add(7, 0), 7);
}

} // namespace

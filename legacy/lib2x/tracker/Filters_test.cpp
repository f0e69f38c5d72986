/*
 * Pins the arithmetic of the sample filters and the trapezoid with small hand-computed cases. Each
 * test builds its own filters, so no state passes between tests.
 */
#include "legacy/lib2x/tracker/Filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ynq {
namespace {

TEST(Lib2xFilters, AverageFilterKeepsItsWindowAndIgnoresNaN) {
  // Values 11 and 12 push out 1 and 2, leaving 3 to 12 with sum 75; the integer average 75 / 10
  // truncates to 7.
  TCAvgFilter<int> ints(10);
  for (int v = 1; v <= 12; ++v)
    ints.Add(v);
  EXPECT_EQ(std::vector<int>(ints.samples.begin(), ints.samples.end()),
            (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(ints.sum, 75);
  EXPECT_EQ(ints.last, 12);
  EXPECT_EQ(ints.GetAverage(), 7);

  TCAvgFilter<float> floats(3);
  EXPECT_EQ(floats.GetAverage(), 0.f);
  floats.Add(1.f);
  // NaN returns before `last` or the sum is touched; once added, it would stay in the running sum
  // for good.
  floats.Add(NAN);
  floats.Add(2.f);
  EXPECT_EQ(floats.count, 2);
  EXPECT_FLOAT_EQ(floats.GetAverage(), 1.5f);
  EXPECT_EQ(floats.last, 2.f);

  // The 64-bit filter holds sums no 32-bit one could.
  TCAvgFilter<int64_t> wide(200);
  for (int i = 0; i < 200; ++i)
    wide.Add(int64_t(1) << 40);
  EXPECT_EQ(wide.sum, int64_t(200) << 40);
}

TEST(Lib2xFilters, MergingAddsSamplesPositionByPosition) {
  TCAvgFilter<int> a(3), b(5);
  for (int v : {1, 2})
    a.Add(v);
  for (int v : {10, 20, 30, 40})
    b.Add(v);
  // Sums and last values add up, 3 + 100 and 2 + 40, while the window takes the larger of 3 and 5.
  a.MergeFrom(b);
  EXPECT_EQ(std::vector<int>(a.samples.begin(), a.samples.end()), (std::vector<int>{11, 22, 30, 40}));
  EXPECT_EQ(a.window, 5);
  EXPECT_EQ(a.sum, 103);
  EXPECT_EQ(a.last, 42);
}

TEST(Lib2xFilters, MedianFilterPassesValuesUntilTheWindowIsFull) {
  CMedianFilter median;
  median.SetWindow(11);
  const int values[12] = {50, 3, 90, 7, 1, 66, 12, 40, 8, 5, 70, 2};
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(median.Add(values[i]), values[i]) << i;
  // Sorted: 1 2 3 5 7 8 12 40 50 66 70 90; index 6 is 12.
  EXPECT_EQ(median.Add(values[11]), 12);
  // The twelfth value is ranked together with the eleven before it; after that the oldest, 50, is
  // gone and 3 leads.
  EXPECT_EQ(median.count, 11);
  EXPECT_EQ(median.samples.front(), 3);
}

TEST(Lib2xFilters, TrapezoidMemberships) {
  const CMinMaxMembership m(1, 2, 4, 8);
  struct Case {
    float x, want;
  } cases[] = {{0.99f, 0}, {1, 0}, {1.5f, 0.5f}, {2, 1}, {3, 1}, {4, 1}, {6, 0.5f}, {8, 0}, {8.01f, 0}};
  for (const Case& c : cases)
    EXPECT_NEAR(m.Evaluate(c.x), c.want, 1e-6) << c.x;
  // A minimum above its lower point: 0 below it, 1 from it to the upper point.
  const CMinMaxMembership odd(3, 2, 5, 6);
  // At 2.5 the point lies above `lower` but below `min`, so the outside test has to win.
  EXPECT_EQ(odd.Evaluate(2.5f), 0.f);
  EXPECT_EQ(odd.Evaluate(3.f), 1.f);
}

} // namespace
} // namespace ynq

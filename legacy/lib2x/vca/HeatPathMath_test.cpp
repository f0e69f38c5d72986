#include "legacy/lib2x/vca/HeatPathMath.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#ifndef KW_SOURCE_ROOT
#define KW_SOURCE_ROOT "."
#endif

namespace ynq {
namespace {

// The samples the Python reference computes for the control points.
TPathPoints PythonBSpline(const TPathPoints& points, int order, int samples) {
  const std::string input = testing::TempDir() + "lib2x_bspline_" + std::to_string(getpid()) + ".txt";
  std::FILE* f = std::fopen(input.c_str(), "w");
  EXPECT_NE(f, nullptr);
  if (f == nullptr)
    return {};
  std::fprintf(f, "%d %d\n", order, samples);
  for (const auto& p : points)
    std::fprintf(f, "%d %d\n", p.x, p.y);
  std::fclose(f);
  const std::string command = "python3 " KW_SOURCE_ROOT "/legacy/lib2x/vca/bspline_reference.py < " + input;
  std::FILE* pipe = popen(command.c_str(), "r");
  TPathPoints out;
  int x = 0, y = 0;
  while (pipe && std::fscanf(pipe, "%d %d", &x, &y) == 2)
    out.push_back({x, y});
  EXPECT_EQ(pipe ? pclose(pipe) : -1, 0);
  std::remove(input.c_str());
  return out;
}

// A walker's centroids across a 320-wide frame with the jitter a tracker gives.
TPathPoints Walk(int n) {
  TPathPoints points;
  for (int i = 0; i < n; ++i)
    points.push_back({20 + 7 * i + (i * 37 % 5) - 2, 120 + static_cast<int>(30 * std::sin(i * 0.2)) + (i * 11 % 3)});
  return points;
}

TEST(HeatPathMath, BSplineAgreesWithACoxDeBoorReference) {
  // The heat path's two stages: control points at n / 12, then the dense path at n.
  for (int n : {37, 40, 60}) {
    const TPathPoints points = Walk(n);
    const TPathPoints control = SampleBSpline(points, 3, n / 12);
    EXPECT_EQ(control, PythonBSpline(points, 3, n / 12)) << n;
    const TPathPoints dense = SampleBSpline(control, 3, n);
    EXPECT_EQ(dense, PythonBSpline(control, 3, n)) << n;
    ASSERT_EQ(dense.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(dense.front(), control.front());
    EXPECT_EQ(dense.back(), control.back());
  }
  // No samples or no points: nothing; an order above the point count still gives the samples.
  EXPECT_TRUE(SampleBSpline(Walk(10), 3, 0).empty());
  EXPECT_TRUE(SampleBSpline({}, 3, 5).empty());
  EXPECT_EQ(SampleBSpline(Walk(2), 3, 4).size(), 4u);
}

TEST(HeatPathMath, LinesIntoTheMapStopBeforeTheEndAndSaturate) {
  struct Case {
    TCPoint<int32_t> from, to;
    std::vector<std::pair<int, int>> cells;
  } cases[] = {
      {{0, 0}, {3, 1}, {{0, 0}, {1, 0}, {2, 0}}},
      {{2, 2}, {2, 2}, {{2, 2}}},
      {{-5, -5}, {10, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {{4, 3}, {4, 0}, {{4, 3}, {4, 2}, {4, 1}}},
      {{3, 0}, {0, 3}, {{3, 0}, {2, 1}, {1, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> map(5 * 4, 0);
    AddLineToMap(c.from, c.to, map.data(), 5, 4, 3);
    std::vector<uint16_t> expected(5 * 4, 0);
    for (auto [x, y] : c.cells)
      expected[static_cast<std::size_t>(y * 5 + x)] = 3;
    EXPECT_EQ(map, expected) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
  }
  std::vector<uint16_t> hot(4, 65000);
  AddLineToMap({1, 0}, {1, 0}, hot.data(), 2, 2, 1000);
  EXPECT_EQ(hot[1], 65535);
  EXPECT_EQ(hot[0], 65000);
  AddLineToMap({0, 0}, {1, 1}, hot.data(), 0, 2, 1);  // no cells: nothing, no fault
}

TEST(HeatPathMath, PathDistanceOverNinePointsAndShortPathsSafely) {
  const TPathPoints a = Walk(40);
  EXPECT_EQ(PathDistance(a, a), 0);
  TPathPoints shifted = a;
  for (auto& p : shifted)
    p.y += 10;
  EXPECT_EQ(PathDistance(a, shifted), 9 * 100);
  // Paths under eight points compare their first point where an index would fall before it.
  const TPathPoints shortA = {{0, 0}, {10, 0}, {20, 0}}, shortB = {{0, 3}, {10, 3}, {20, 3}};
  EXPECT_EQ(PathDistance(shortA, shortB), 9 * 9);
  EXPECT_EQ(PathDistance({}, a), std::numeric_limits<int64_t>::max());
}

} // namespace
} // namespace ynq

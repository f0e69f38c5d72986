// The 2.x polygon's Contains and ConvexHull against OpenCV on the same integer polygons,
// alternating call by call (paired_bench.h; "vs_peer" above 1: ours is faster). Before timing,
// each benchmark checks that both agree: Contains with pointPolygonTest (measureDist false) on
// every query point off the outline, and the hull with convexHull as a set of points.
//   Contains of 1000 points on a star-shaped (so simple) 10- or 100-point outline  vs
//   cv::pointPolygonTest of the same points on the same int32 contour.
//   ConvexHull of a 100- or 1000-point star-shaped outline (work array kept between calls)  vs
//   cv::convexHull of the same int32 points into a kept point vector.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <vector>

#include "bench/paired_bench.h"
#include "legacy/lib2x/geometry/Polygon.h"

namespace {

void StarPolygon(int n, unsigned seed, ynq::CPolygon& polygon, std::vector<cv::Point>& contour) {
  std::mt19937 rng(seed);
  std::vector<double> angles(static_cast<size_t>(n));
  for (double& a : angles)
    a = std::uniform_real_distribution<double>(0, 2 * M_PI)(rng);
  std::sort(angles.begin(), angles.end());
  for (double a : angles) {
    const double r = std::uniform_real_distribution<double>(100, 300)(rng);
    const int x = static_cast<int>(400 + r * std::cos(a)), y = static_cast<int>(400 + r * std::sin(a));
    polygon.AddPoint(x, y);
    contour.emplace_back(x, y);
  }
}

void BM_Lib2xPolygonContains(benchmark::State& state) {
  ynq::CPolygon polygon;
  std::vector<cv::Point> contour;
  StarPolygon(static_cast<int>(state.range(0)), 145, polygon, contour);
  std::mt19937 rng(7);
  std::vector<ynq::CPolygon::TPoint> queries(1000);
  for (auto& q : queries)
    q = {static_cast<int>(rng() % 800), static_cast<int>(rng() % 800)};
  for (const auto& q : queries) {
    const double side = cv::pointPolygonTest(contour, cv::Point2f(static_cast<float>(q.x), static_cast<float>(q.y)), false);
    if (side != 0 && (side > 0) != polygon.Contains(q)) {
      state.SkipWithError("Contains disagrees with pointPolygonTest");
      return;
    }
  }
  int ours = 0;
  double theirs = 0;
  kwbench::Paired(
      state,
      [&] {
        for (const auto& q : queries)
          ours += polygon.Contains(q);
      },
      [&] {
        for (const auto& q : queries)
          theirs += cv::pointPolygonTest(contour, cv::Point2f(static_cast<float>(q.x), static_cast<float>(q.y)), false);
      });
  benchmark::DoNotOptimize(ours);
  benchmark::DoNotOptimize(theirs);
}
BENCHMARK(BM_Lib2xPolygonContains)->Arg(10)->Arg(100)->UseManualTime();

void BM_Lib2xPolygonConvexHull(benchmark::State& state) {
  ynq::CPolygon polygon;
  std::vector<cv::Point> contour;
  StarPolygon(static_cast<int>(state.range(0)), 146, polygon, contour);
  ynq::CPolygon hull;
  std::vector<int> work;
  std::vector<cv::Point> peerHull;
  polygon.ConvexHull(hull, work);
  cv::convexHull(contour, peerHull);
  std::set<std::pair<int, int>> ourSet, peerSet;
  for (const auto& p : hull.Points())
    ourSet.insert({p.x, p.y});
  for (const auto& p : peerHull)
    peerSet.insert({p.x, p.y});
  if (ourSet != peerSet) {
    state.SkipWithError("ConvexHull differs from convexHull");
    return;
  }
  kwbench::Paired(
      state, [&] { polygon.ConvexHull(hull, work); }, [&] { cv::convexHull(contour, peerHull); });
  benchmark::DoNotOptimize(hull.Count());
  benchmark::DoNotOptimize(peerHull.size());
}
BENCHMARK(BM_Lib2xPolygonConvexHull)->Arg(100)->Arg(1000)->UseManualTime();

} // namespace

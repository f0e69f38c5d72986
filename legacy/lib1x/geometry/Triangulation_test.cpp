/*
 * Checks the triangulation in two ways: a small set of points with hand-worked values, and random
 * sets tested against properties of a Delaunay triangulation. The first test walks one object
 * through its states: before Init, corners only, with samples, copied and finalized, and started
 * afresh. The second samples planes, because linear interpolation must give a plane back whatever
 * triangles were built.
 */
#include "legacy/lib1x/geometry/Triangulation.h"

#include <gtest/gtest.h>

#include <random>

namespace NBase {
namespace {

using TValues = CTriangulation::TValues;

TEST(Lib1xTriangulation, InterpolatesOverTheContainingTriangleAndFallsBackToTheNearestPoint) {
  CTriangulation t;
  EXPECT_TRUE(t.Estimate({5, 5}).empty()); // not initialised
  t.AddPoint({5, 5}, {1, 1});             // ignored before Init
  t.Init(0, 0, 100, 100, 2);
  EXPECT_EQ(t.Points().size(), 4u);
  EXPECT_EQ(t.Triangles().size(), 2u);
  EXPECT_FALSE(t.Finalize()); // two triangles only
  // No point carries values yet, so a position outside the rectangle gets two zeros, one for each
  // value asked for in Init.
  EXPECT_EQ(t.Estimate({500, 500}), (TValues{0, 0}));
  t.AddPoint({10, 10}, {1, 0});
  t.AddPoint({90, 10}, {2, 0});
  t.AddPoint({50, 90}, {3, 0});
  t.AddPoint({100, 50}, {9, 9}); // x = right: outside
  t.AddPoint({10, 10}, {7, 7});  // already present
  EXPECT_EQ(t.Points().size(), 7u);
  EXPECT_EQ(t.Estimate({10, 10}), (TValues{1, 0}));
  // The weight of (50, 90) is (30 - 10) / 80 = 0.25 and the two upper points get 0.375 each: 0.375
  // * 1 + 0.375 * 2 + 0.25 * 3 = 1.875.
  EXPECT_EQ(t.Estimate({50, 30}), (TValues{1.875, 0}));
  EXPECT_EQ(t.Estimate({500, 500}), (TValues{3, 0})); // outside: the nearest point with values

  // Near a corner: the values after finalizing, without keeping them.
  const TValues corner = t.Estimate({1, 1});
  ASSERT_EQ(corner.size(), 2u);
  EXPECT_TRUE(t.Estimate({-1, -1}).size() == 2);
  CTriangulation copy = t;
  ASSERT_TRUE(copy.Finalize());
  EXPECT_EQ(copy.Estimate({1, 1}), corner);
  EXPECT_EQ(t.Estimate({1, 1}), corner);

  // A second Init starts afresh.
  t.Init(0, 0, 50, 50, 1);
  EXPECT_EQ(t.Points().size(), 4u);
  EXPECT_TRUE(t.Estimate({10, 10}).empty()); // in a triangle of corners that cannot be filled yet
}

double Circle2(const TKWPoint& a, const TKWPoint& b, const TKWPoint& c, double& cx, double& cy) {
  // d is four times the signed area, so the three points must not lie on one line.
  const double d = 2 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
  const double a2 = double(a.x) * a.x + double(a.y) * a.y, b2 = double(b.x) * b.x + double(b.y) * b.y,
               c2 = double(c.x) * c.x + double(c.y) * c.y;
  cx = (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d;
  cy = (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d;
  return (a.x - cx) * (a.x - cx) + (a.y - cy) * (a.y - cy);
}

TEST(Lib1xTriangulation, RandomPointSetsAreDelaunayAndPlanesAreReproduced) {
  std::mt19937 rng(144);
  for (int round = 0; round < 20; ++round) {
    const int w = 64 + round * 37, h = 48 + round * 23;
    std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1);
    std::uniform_real_distribution<double> coefficient(-3, 3);
    const double a = coefficient(rng), b = coefficient(rng), c = coefficient(rng);
    auto plane = [&](int x, int y) { return TValues{a * x + b * y + c, -2 * a * x + 7}; };
    CTriangulation t;
    t.Init(0, 0, w, h, 2);
    const int n = 3 + round * 6;
    for (int i = 0; i < n; ++i) {
      const int x = px(rng), y = py(rng);
      t.AddPoint({x, y}, plane(x, y));
    }
    // No point strictly inside any triangle's circumcircle.
    for (const auto& tri : t.Triangles()) {
      double cx, cy;
      const double r2 = Circle2(t.Points()[tri.v[0]], t.Points()[tri.v[1]], t.Points()[tri.v[2]], cx, cy);
      for (const TKWPoint& p : t.Points()) {
        const double d2 = (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy);
        // Centre and radius are rounded, so points on the circle itself, such as the four
        // rectangle corners, could come out slightly inside; the slack lets them pass.
        EXPECT_GE(d2, r2 * (1 - 1e-9) - 1e-6) << "round " << round;
      }
    }
    // Values sampled from planes come back exactly, before and after finalizing.
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k < 200; ++k) {
        const int x = px(rng), y = py(rng);
        const TValues got = t.Estimate({x, y}), want = plane(x, y);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_NEAR(got[0], want[0], 1e-9);
        EXPECT_NEAR(got[1], want[1], 1e-9);
      }
      // Runs after each pass, so the second pass reads finalized values and the last call checks
      // that finalizing twice still succeeds.
      ASSERT_TRUE(t.Finalize());
    }
  }
}

} // namespace
} // namespace NBase

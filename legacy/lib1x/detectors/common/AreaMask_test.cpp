// Area masks against a ray-casting inside test away from the edges, the stated corner cases of the
// virtual form, and the dilation against a brute-force square maximum.
#include "legacy/lib1x/detectors/common/AreaMask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"

namespace {

using NBase::CAreaMask;
using NBase::CKWData;
using NBase::TKWPoint;

// Builds the tree that BuildFromVirtualAreas reads: each area becomes an unnamed child of the
// root, and each point an unnamed child of its area with the integers x and y. An empty inner
// vector still adds a child for its area, which is not the same tree as one without areas.
CKWData Areas(const std::vector<std::vector<TKWPoint>>& areas) {
  CKWData tree;
  for (const auto& area : areas) {
    CKWData a;
    for (const TKWPoint& p : area) {
      CKWData point;
      point.AddInteger("x", p.x);
      point.AddInteger("y", p.y);
      a.AddKWData("", &point);
    }
    tree.AddKWData("", &a);
  }
  return tree;
}

// The image starts at 7, neither the painted 1 nor a plain 0, so a sample PaintTo leaves alone
// can't pass for a painted one. The stride equals the width, so callers may index the result as y
// * width + x.
std::vector<uint8_t> Painted(const CAreaMask& m) {
  std::vector<uint8_t> img(static_cast<size_t>(m.Width() * m.Height()), 7);
  m.PaintTo(img.data(), m.Width(), 1);
  return img;
}

// Even-odd rule: each edge that crosses the horizontal ray to the right of (x, y) flips the
// answer. Comparing both ends with the same strict > counts a corner lying on the ray once, and it
// also rejects horizontal edges, so the division by yj - yi is not reached with zero.
bool Inside(const std::vector<TKWPoint>& poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// Distance to the nearest edge, taken as a segment and not as an endless line: t is the projection
// onto the edge, clamped to its two ends. The floor of 1e-12 keeps a zero-length edge, as two
// equal corners give, from dividing by zero.
double EdgeDistance(const std::vector<TKWPoint>& poly, double x, double y) {
  double best = 1e18;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double ax = poly[j].x, ay = poly[j].y, bx = poly[i].x - ax, by = poly[i].y - ay;
    const double t = std::clamp(((x - ax) * bx + (y - ay) * by) / std::max(bx * bx + by * by, 1e-12), 0.0, 1.0);
    best = std::min(best, std::hypot(x - ax - t * bx, y - ay - t * by));
  }
  return best;
}

TEST(AreaMask, SpansAgreeWithRayCastingAwayFromTheEdges) {
  // The fixed seed gives the same polygons on every run, so a trial number in a failure can be
  // reproduced.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 20; ++trial) {
    // 3 to 9 corners. With radii of 20 to 119 around (176, 144) every corner lies in x 57..295 and
    // y 25..263, so clipping at the frame plays no part in this test.
    const int n = 3 + trial % 7;
    std::vector<TKWPoint> poly;
    for (int i = 0; i < n; ++i) {
      // Star-shaped around the centre, concave for most trials.
      const double a = 2 * M_PI * i / n, r = 20 + static_cast<double>(rng() % 100);
      poly.push_back({static_cast<int32_t>(176 + r * std::cos(a)), static_cast<int32_t>(144 + r * std::sin(a))});
    }
    NBase::TPolygonList list{NBase::CPolygon(NBase::TKWPointList(poly.begin(), poly.end()))};
    CAreaMask mask;
    // The height comes before the width in both build calls.
    mask.BuildFromPolygons(288, 352, list);
    const auto img = Painted(mask);
    // Pixels closer than 1.0 to an edge are left out, because there the rounding of the spans to
    // whole pixels may rightly differ from the real-valued test.
    for (int y = 0; y < 288; ++y)
      for (int x = 0; x < 352; ++x)
        if (EdgeDistance(poly, x, y) >= 1.0) {
          ASSERT_EQ(img[static_cast<size_t>(y * 352 + x)] == 1, Inside(poly, x, y)) << trial << " at " << x << "," << y;
        }
  }
}

TEST(AreaMask, VirtualAreasCornerCases) {
  CAreaMask m;
  // No areas, an empty list or empty areas: the whole frame.
  for (const CKWData& tree : {CKWData{}, Areas({{}})}) {
    // The same mask object serves all the cases below, so each build also has to replace what the
    // one before left.
    m.BuildFromVirtualAreas(288, 352, tree);
    EXPECT_EQ(m.GetBoundingRect().right, 352);
    EXPECT_EQ(m.GetBoundingRect().bottom, 288);
    EXPECT_EQ(m.Row(100).size(), 1u);
    // A span's last column is inclusive (351), while the bounding rectangle's right side is
    // exclusive (352).
    EXPECT_EQ(m.Row(100)[0].last, 351);
  }
  // One or two points: nothing.
  for (int n : {1, 2}) {
    // For n = 2 the two points are equal, so this covers a repeated point as well as too short an
    // area.
    std::vector<TKWPoint> pts(static_cast<size_t>(n), TKWPoint{8000, 3000});
    m.BuildFromVirtualAreas(288, 352, Areas({pts}));
    const auto r = m.GetBoundingRect();
    // The OR of the four sides is zero only when each of them is zero.
    EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0) << n;
  }
  // Far outside and negative: clamped to the frame ((16384, 16384) is pixel (351, 287)).
  m.BuildFromVirtualAreas(288, 352, Areas({{{-100000, -5}, {16384, -9}, {16384, 16384}, {-1, 1 << 30}}}));
  // The last corner's y of 1 << 30 times the width 352 needs more than 32 bits, so a product that
  // wrapped before the clamping could land anywhere in the frame.
  EXPECT_EQ(m.GetBoundingRect().left, 0);
  EXPECT_EQ(m.GetBoundingRect().top, 0);
  EXPECT_EQ(m.GetBoundingRect().bottom, 287); // the lowest row is not covered
  // A rectangle from row 10 to row 20 covers rows 10..19; two overlapping areas give one span.
  const int32_t k = 16384 / 352 + 1;
  // k is 16384 / 352 + 1 = 47 virtual units, a little over one pixel, so multiples of k name pixel
  // positions: 10 k = 470 falls on pixel 10.
  m.BuildFromVirtualAreas(288, 352, Areas({{{10 * k, 10 * k}, {60 * k, 10 * k}, {60 * k, 20 * k}, {10 * k, 20 * k}},
                                           {{40 * k, 12 * k}, {90 * k, 12 * k}, {90 * k, 18 * k}, {40 * k, 18 * k}}}));
  // The expected row scales y by the width 352, not by the height: 470 x 352 = 165440 = 10 x 16384
  // + 1600, and the remainder is below half, so the top is 10.
  EXPECT_EQ(m.GetBoundingRect().top, 10 * k * 352 / 16384 + (10 * k * 352 % 16384 >= 8192));
  // Row 15 crosses both rectangles, whose columns, about 10 to 60 and 40 to 90, overlap.
  EXPECT_EQ(m.Row(15).size(), 1u);
  // A hostile area of 10^5 points costs bounded time and stays inside the frame.
  std::vector<TKWPoint> many;
  // The index is 64 bits wide because 99999 x 104729 exceeds int32. The coordinates run from -1000
  // to 18999, so points fall outside 0..16384 on both sides.
  for (int64_t i = 0; i < 100000; ++i)
    many.push_back({static_cast<int32_t>((i * 7919) % 20000 - 1000), static_cast<int32_t>((i * 104729) % 20000 - 1000)});
  m.BuildFromVirtualAreas(288, 352, Areas({many}));
  EXPECT_LE(m.GetBoundingRect().right, 352);
  // A width of 0 cannot convert points.
  EXPECT_THROW(m.BuildFromVirtualAreas(288, 0, Areas({{{1, 1}}})), NBase::ERange);
}

TEST(AreaMask, PaintCroppedStaysInsideItsImage) {
  CAreaMask m;
  m.BuildFromPolygons(50, 60, {NBase::CPolygon({{10, 10}, {40, 10}, {40, 30}, {10, 30}})});
  std::vector<uint8_t> img(20 * 15, 0);
  // The mask's bounding corner (10, 10) lands on (-5, 3) of the image. Image sample (0, 3) is then
  // mask pixel (15, 10) in the first covered row, (0, 2) lies just above it, and the last sample
  // (19, 14) is mask pixel (34, 21), still inside.
  m.PaintCropped(img.data(), 20, 20, 15, 9, TKWPoint{-5, 3});
  EXPECT_EQ(img[3 * 20 + 0], 9);
  EXPECT_EQ(img[2 * 20 + 0], 0);
  EXPECT_EQ(img[14 * 20 + 19], 9);
}

TEST(AreaMask, DilationEqualsSquareMaximum) {
  std::mt19937 rng(9);
  // The table covers a single pixel, a radius of 0 that merely turns non-zero samples into 255,
  // and a radius of 30 that reaches beyond the whole 20 x 20 image.
  struct Case {
    int w, h, radius;
    unsigned density; // one in density samples set
  } cases[] = {{1, 1, 2, 1}, {3, 2, 1, 2}, {40, 30, 2, 60}, {33, 17, 0, 5}, {64, 48, 3, 200}, {20, 20, 30, 100}};
  for (const Case& c : cases) {
    // Three padding samples per row stay 0 in both buffers, so comparing the whole vectors also
    // catches a write past the row's width.
    const int stride = c.w + 3;
    std::vector<uint8_t> img(static_cast<size_t>(stride * c.h), 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) img[static_cast<size_t>(y * stride + x)] = rng() % c.density == 0 ? static_cast<uint8_t>(1 + rng() % 255) : 0;
    // The brute force reads img and writes expected, so a sample it has just set does not spread
    // further.
    auto expected = img;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        bool any = false;
        for (int v = std::max(0, y - c.radius); v <= std::min(c.h - 1, y + c.radius) && !any; ++v)
          for (int u = std::max(0, x - c.radius); u <= std::min(c.w - 1, x + c.radius) && !any; ++u) any = img[static_cast<size_t>(v * stride + u)] != 0;
        expected[static_cast<size_t>(y * stride + x)] = any ? 255 : 0;
      }
    NBase::DilateMask(img.data(), c.w, c.h, stride, c.radius);
    EXPECT_EQ(img, expected) << c.w << "x" << c.h << " r" << c.radius;
  }
}

} // namespace

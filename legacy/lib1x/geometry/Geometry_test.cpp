#include "legacy/lib1x/geometry/Geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "legacy/lib1x/base/Runtime.h"

namespace NBase {
namespace {

// The file and line of the ERange a call raises; "" when it raises none.
template <class F>
std::string RangeAt(F&& call) {
  try {
    call();
  } catch (const ERange& e) {
    return std::string(e.Location().file) + ":" + std::to_string(e.Location().line);
  }
  return "";
}

TEST(Lib1xGeometry, VirtualCoordinatesRoundAndRefuseSizesOfZeroOrLess) {
  struct Case {
    TKWPoint in;
    int size;
    TKWPoint virt;
  } toVirtual[] = {{{640, 480}, 640, {16384, 12288}}, {{1, 0}, 3, {5461, 0}}, {{-1, 640}, 640, {-25, 16384}}};
  for (const Case& c : toVirtual)
    EXPECT_EQ(GetVirtualPointByPixel(c.in, c.size), c.virt) << c.in.x << "," << c.in.y;
  struct Back {
    int v, pixel;
  } toPixel[] = {{16384, 640}, {8192, 320}, {1, 0}, {13, 1}, {-1, 0}, {-20000, -780}, {12288, 480}};
  for (const Back& c : toPixel)
    EXPECT_EQ(GetPixelPointByVirtual({c.v, c.v}, 640), TKWPoint(c.pixel, c.pixel)) << c.v;
  for (int size : {0, -1}) {
    EXPECT_EQ(RangeAt([&] { GetVirtualPointByPixel({1, 1}, size); }), "VirtualCoordinates_Impl:8");
    EXPECT_EQ(RangeAt([&] { GetPixelPointByVirtual({1, 1}, size); }), "VirtualCoordinates_Impl:15");
  }
}

TEST(Lib1xGeometry, AnglesUseTheLibrarysPiAndVectorsScaleSafely) {
  struct Case {
    double dx, dy, angle;
  } cases[] = {{0, 5, 1.5707963}, {0, 0, 0}, {-1, 0, 3.1415926}, {0, -2, -1.5707963}, {1, 1, std::atan(1.0)}, {-1, -1, std::atan(1.0) + 3.1415926}};
  for (const Case& c : cases)
    EXPECT_NEAR(GetAngle(c.dx, c.dy, 1e-6), c.angle, 1e-12) << c.dx << "," << c.dy;
  EXPECT_EQ(ScaleToLength(3, 4, 10, 1e-6), TKWPointF(6, 8));
  EXPECT_EQ(ScaleToLength(1e-9, 0, 10, 1e-6), TKWPointF(0, 0)); // no division by a vanishing length
  EXPECT_EQ(GetPerpendicular({2, 3}, true), TKWPoint(-3, 2));
  EXPECT_EQ(GetPerpendicular({2, 3}, false), TKWPoint(3, -2));
  TKWPointF plus, minus;
  GetOffsetPoints(plus, minus, {10, 0}, {5, 5}, 2);
  EXPECT_EQ(plus, TKWPointF(5, 7));
  EXPECT_EQ(minus, TKWPointF(5, 3));
  EXPECT_TRUE(IsCrossNegative({0, 0}, {10, 0}, {0, -10}) != IsCrossNegative({0, 0}, {10, 0}, {0, 10}));
  EXPECT_TRUE(IsOnNegativeSide({0, 0}, {10, 0}, {5, 1}) != IsOnNegativeSide({0, 0}, {10, 0}, {5, -1}));
  EXPECT_TRUE(IsOnNonNegativeSide({0, 0}, {10, 0}, {5, 0}));
}

TEST(Lib1xGeometry, LinesIntersectClipAndMeasure) {
  CLine vertical;
  vertical.SetThroughPoints(7, 1, 7, 9);
  double a, b, c;
  vertical.GetCoefficients(a, b, c);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, -7);
  EXPECT_TRUE(vertical.IsVertical());
  EXPECT_EQ(vertical.GetY(100), 0);
  EXPECT_DOUBLE_EQ(vertical.GetDistance2(10, 3), 9);

  CLine l1, l2, l3;
  l1.SetSlopeIntercept(2, 1);
  l2.SetSlopeIntercept(2, -5);
  l3.SetThroughPoints(TKWPointF(0, 3), TKWPointF(4, 3));
  EXPECT_DOUBLE_EQ(l1.GetY(3), 7);
  EXPECT_DOUBLE_EQ(l1.GetSlope(), 2);
  EXPECT_DOUBLE_EQ(l1.GetIntercept(), 1);
  TKWPointF out(-9, -9);
  EXPECT_FALSE(IntersectLines(out, l1, l2, 1e-6));
  EXPECT_EQ(out, TKWPointF(-9, -9));
  ASSERT_TRUE(IntersectLines(out, l1, l3, 1e-6));
  EXPECT_DOUBLE_EQ(out.x, 1);
  EXPECT_DOUBLE_EQ(out.y, 3);
  EXPECT_FALSE(IntersectLinesInRect(out, l1, l3, {2, 0, 10, 10}));
  EXPECT_TRUE(IntersectLinesInRect(out, l1, l3, {1, 3, 1, 3})); // edges included

  CLine bisector;
  bisector.SetPerpendicularBisector({0, 0}, {4, 0});
  EXPECT_TRUE(bisector.IsVertical());
  EXPECT_DOUBLE_EQ(bisector.GetDistance2(2, 17), 0);

  CLine diagonal;
  TKWRect(0, 0, 10, 20).GetDiagonal(diagonal);
  EXPECT_DOUBLE_EQ(diagonal.GetDistance2(5, 10), 0);
  EXPECT_EQ(TKWRect(-3, 0, 4, 9).GetCenter(), TKWPoint(0, 4));

  // Edges are tried left, bottom, right, top.
  struct Clip {
    TKWPointF p0, p1;
    bool ok;
    TKWPointF a, b;
  } clips[] = {
      {{0, 5}, {1, 5}, true, {0, 5}, {10, 5}},   // left, then right
      {{3, 0}, {3, 1}, true, {3, 10}, {3, 0}},   // bottom, then top
      {{0, 5}, {5, 0}, true, {0, 5}, {5, 0}},    // left, then top
      {{8, 10}, {10, 8}, true, {8, 10}, {10, 8}}, // bottom, then right
      {{0, 20}, {1, 21}, false, {}, {}},
  };
  const TKWRect rect(0, 0, 10, 10);
  for (const Clip& k : clips) {
    CLine line;
    line.SetThroughPoints(k.p0, k.p1);
    TKWPointF p1, p2;
    ASSERT_EQ(line.ClipToRect(p1, p2, rect), k.ok);
    if (!k.ok)
      continue;
    EXPECT_NEAR(p1.x, k.a.x, 1e-9);
    EXPECT_NEAR(p1.y, k.a.y, 1e-9);
    EXPECT_NEAR(p2.x, k.b.x, 1e-9);
    EXPECT_NEAR(p2.y, k.b.y, 1e-9);
  }
}

// Segments against the exact projection in long double; the nearest point is as accurate as a
// slope in sixty-fourths allows.
TEST(Lib1xGeometry, SegmentDistancesAgreeWithTheExactProjection) {
  struct Case {
    TKWPoint a, b, p;
  } cases[] = {
      {{0, 0}, {1, 10000}, {5000, 5000}},          // steep: h^2 leaves 32 bits
      {{0, 0}, {1, 10000}, {-3, 9000}},
      {{100, -50000}, {101, 50000}, {90000, 0}},
      {{0, 0}, {10000, 1}, {5000, 5000}},          // shallow
      {{0, 0}, {10, 0}, {5, 7}},                   // horizontal
      {{3, 0}, {3, 10}, {-4, 5}},                  // vertical
      {{0, 0}, {10, 10}, {-5, -7}},                // beyond A
      {{0, 0}, {10, 10}, {15, 18}},                // beyond B
      {{0, 0}, {10, 10}, {5, 5}},                  // on the segment
      {{4, 4}, {4, 4}, {1, 0}},                    // a point
      {{-200000, -300000}, {250000, 290000}, {100000, -100000}},
  };
  for (const Case& c : cases) {
    const long double ux = c.b.x - static_cast<long double>(c.a.x), uy = c.b.y - static_cast<long double>(c.a.y);
    const long double len2 = ux * ux + uy * uy;
    long double t = len2 == 0 ? 0 : ((c.p.x - static_cast<long double>(c.a.x)) * ux + (c.p.y - static_cast<long double>(c.a.y)) * uy) / len2;
    t = std::clamp<long double>(t, 0, 1);
    const long double fx = c.a.x + t * ux, fy = c.a.y + t * uy;
    const long double exact = (fx - c.p.x) * (fx - c.p.x) + (fy - c.p.y) * (fy - c.p.y);
    SCOPED_TRACE(testing::Message() << "A " << c.a.x << "," << c.a.y << " B " << c.b.x << "," << c.b.y << " P " << c.p.x << "," << c.p.y);

    const int d2 = GetSegmentDistance2(c.a, c.b, c.p);
    EXPECT_LE(std::fabs(static_cast<double>(d2 - std::min<long double>(exact, INT32_MAX))), 1.0);

    TKWPoint q(-1, -1);
    const int n2 = GetNearestPointOnSegment(q, c.a, c.b, c.p);
    const long double dq = std::hypot(static_cast<double>(q.x - fx), static_cast<double>(q.y - fy));
    EXPECT_LE(dq, 2.0L + std::sqrt(len2) / 64) << "Q " << q.x << "," << q.y;
    const int64_t qx = q.x - static_cast<int64_t>(c.p.x), qy = q.y - static_cast<int64_t>(c.p.y);
    EXPECT_EQ(n2, static_cast<int>(std::min<int64_t>(qx * qx + qy * qy, INT32_MAX)));
  }
  TKWPoint q;
  EXPECT_EQ(GetSegmentDistance2({5, 5}, {5, 5}, {8, 9}), 25);
  EXPECT_EQ(GetNearestPointOnSegment(q, {5, 5}, {5, 5}, {8, 9}), 25);
  EXPECT_EQ(q, TKWPoint(5, 5));
  EXPECT_EQ(GetSegmentDistance2({0, 0}, {6, 3}, {2, 1}), 0);
  // Far points saturate instead of wrapping.
  EXPECT_EQ(GetSegmentDistance2({-2000000000, 0}, {-2000000000, 0}, {2000000000, 0}), INT32_MAX);
}

} // namespace
} // namespace NBase

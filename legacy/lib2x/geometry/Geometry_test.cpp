/*
 * Checks the plane geometry helpers against hand-computed answers: float lines first, then integer
 * segments, then random integer input over the int16 range. Float results that must be exact are
 * compared by bit pattern, the others with gtest's float tolerance. Output variables often start
 * with marker values such as -1 or -7, so a test can tell a written result from an untouched one.
 */
#include "legacy/lib2x/geometry/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace ynq {
namespace {

// Copies the bit pattern, so comparing two results tells neighbouring floats apart, and +0 from -0
// as well, which a tolerant comparison would not.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(Lib2xGeometry, FloatAnglesAreTheOneUlpBelowConstants) {
  // The constants are the float just below pi and pi/2.
  EXPECT_EQ(Bits(kPiF), Bits(std::nextafter(static_cast<float>(M_PI), 0.0f)));
  EXPECT_EQ(Bits(kHalfPiF), Bits(std::nextafter(static_cast<float>(M_PI_2), 0.0f)));
  // The vector (0, 0) has no direction and gives angle 0; (0, -2) gives a negative angle, so the
  // result is not confined to 0 and above.
  struct Case {
    float dx, dy, want;
  } cases[] = {{-1, 0, 3.1415925f}, {0, 2, 1.5707963f}, {0, -2, -1.5707963f}, {0, 0, 0}, {1, 1, 0.7853982f}};
  for (const Case& c : cases)
    EXPECT_EQ(Bits(AngleOf(c.dx, c.dy, 1e-6f)), Bits(c.want)) << c.dx << "," << c.dy;
  // Left-pointing vectors lie between pi/2 and 3 pi/2.
  EXPECT_GT(AngleOf(-1, 5, 1e-6f), kHalfPiF);
  // For (-1, -5) the angle is pi + atan(5), about 4.51, just under 3 pi/2 at about 4.71; it is not
  // wrapped to a negative value.
  EXPECT_LT(AngleOf(-1, -5, 1e-6f), 3 * kHalfPiF);

  const CLine2D horizontal(0, 5, 10, 5, 1e-6f);
  const CLine2D vertical(3, 0, 3, 9, 1e-6f);
  EXPECT_EQ(Bits(LineAngle(horizontal, vertical)), Bits(1.5707963f));
}

TEST(Lib2xGeometry, LinesPointsAndDirections) {
  TCPoint<float> p;
  // Both start at -1, a value neither expected direction contains, so a component left unwritten
  // fails the test.
  float dy = -1, dx = -1;
  // The y component of the direction comes before the x component in the parameter list; swapping
  // the two arguments would still compile.
  CLine2D(0, 5, 10, 5, 1e-6f).GetPointAndDirection(p, dy, dx);
  // The reported point is where the line meets x = 0; a vertical line reports its point at y = 0
  // instead.
  EXPECT_EQ(p, (TCPoint<float>{0, 5}));
  EXPECT_EQ(dx, 1);
  EXPECT_EQ(dy, 0);
  CLine2D(3, 0, 3, 9, 1e-6f).GetPointAndDirection(p, dy, dx);
  EXPECT_EQ(p, (TCPoint<float>{3, 0}));
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 1);

  float x = 0, y = 0;
  // (3, 4) has length 5, so scaling to length 10 doubles it. The zero vector below cannot be
  // scaled and gives (0, 0).
  ScaleVector(3, 4, 10, 1e-6f, x, y);
  EXPECT_EQ(x, 6);
  EXPECT_EQ(y, 8);
  ScaleVector(0, 0, 10, 1e-6f, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);

  // Along y = 5, 4 units both ways.
  float x1, y1, x2, y2;
  // The points are x = 6 and x = -2 on y = 5. Taking fabs of the difference leaves open which of
  // them comes first.
  CLine2D(0, 5, 10, 5, 1e-6f).PointsAtDistance(x1, y1, x2, y2, 2, 5, 4);
  EXPECT_FLOAT_EQ(std::fabs(x1 - x2), 8);
  EXPECT_FLOAT_EQ(y1, 5);
  EXPECT_FLOAT_EQ(y2, 5);

  // (10, 0) lies 10 / sqrt(2) from the line y = x, which squares to 50.
  EXPECT_FLOAT_EQ(CLine2D(0, 0, 10, 10, 1e-6f).SquaredDistanceTo(10, 0), 50);
  // No line at all: no division by zero, the origin's distance.
  CLine2D none;
  none.c = 3;
  EXPECT_EQ(none.SquaredDistanceTo(3, 4), 25);

  TCPoint<float> at;
  EXPECT_TRUE(IntersectLines(CLine2D(0, 5, 10, 5, 1e-6f), CLine2D(3, 0, 3, 9, 1e-6f), at, 1e-6f));
  EXPECT_EQ(at, (TCPoint<float>{3, 5}));
  // Parallel lines must leave the output alone, so it is preset to a point that neither line
  // passes through.
  at = {-7, -7};
  EXPECT_FALSE(IntersectLines(CLine2D(0, 5, 10, 5, 1e-6f), CLine2D(0, 9, 4, 9, 1e-6f), at, 1e-6f));
  EXPECT_EQ(at, (TCPoint<float>{-7, -7}));

  CLine2D bisector;
  PerpendicularBisector({0, 0}, {0, 10}, bisector);
  EXPECT_FLOAT_EQ(bisector.GetY(123), 5);
}

TEST(Lib2xGeometry, VirtualToPixelsConvertsBothLineKinds) {
  // 8192 is half of the 16384 virtual units, so at width 640 the line lands on y = 320; 4096 below
  // becomes x = 160 in the same way.
  CLine2D l(0, 8192, 16384, 8192, 1e-6f);
  l.VirtualToPixels(640);
  EXPECT_FLOAT_EQ(l.GetY(0), 320);
  EXPECT_FLOAT_EQ(l.GetY(640), 320);
  EXPECT_EQ(l.eps, 1e-6f);
  // A vertical line keeps being vertical, at its converted x (not y = 0).
  CLine2D v(4096, 0, 4096, 100, 1e-6f);
  v.VirtualToPixels(640);
  EXPECT_LT(std::fabs(v.b), 1e-6f);
  EXPECT_FLOAT_EQ(-v.c / v.a, 160);
}

TEST(Lib2xGeometry, ClipLineToRectTakesEdgesInBorderOrder) {
  // The line y = 5 meets the right edge at x = 10 before the left edge at x = 0, because the edges
  // are tried top, right, bottom, left.
  float out[4] = {};
  ASSERT_TRUE(ClipLineToRect(CLine2D(0, 5, 10, 5, 1e-6f), {0, 0, 10, 10}, out));
  EXPECT_FLOAT_EQ(out[0], 10);
  EXPECT_FLOAT_EQ(out[1], 5);
  EXPECT_FLOAT_EQ(out[2], 0);
  EXPECT_FLOAT_EQ(out[3], 5);
  EXPECT_FALSE(ClipLineToRect(CLine2D(0, 50, 10, 50, 1e-6f), {0, 0, 10, 10}, out));
  // Vertical through the rectangle: top before bottom.
  ASSERT_TRUE(ClipLineToRect(CLine2D(4, 0, 4, 1, 1e-6f), {0, 0, 10, 10}, out));
  EXPECT_FLOAT_EQ(out[0], 4);
  EXPECT_FLOAT_EQ(out[1], 0);
  EXPECT_FLOAT_EQ(out[3], 10);
}

TEST(Lib2xGeometry, IntegerDistancesKnownAnswers) {
  // Points beyond an end measure to that end: (13, 4) against the end (10, 0) gives 9 + 16 = 25. A
  // segment of zero length acts as a point.
  struct Case {
    int x1, y1, x2, y2, px, py, want;
  } cases[] = {{0, 0, 10, 0, 5, 3, 9}, {0, 0, 10, 0, -2, 0, 4}, {0, 0, 10, 0, 13, 4, 25}, {2, 2, 2, 2, 5, 6, 25},
               {0, 0, 10, 10, 10, 0, 50}, {0, 0, 10, 0, 10, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(PointSegmentDistance2(c.x1, c.y1, c.x2, c.y2, c.px, c.py), c.want) << c.px << "," << c.py;
  // These diagonals cross at (5, 5), yet the result is 50, since only end points are measured
  // against the other segment.
  EXPECT_EQ(SegmentDistance2(0, 0, 10, 10, 0, 10, 10, 0), 50);

  TCPoint<int32_t> f;
  EXPECT_EQ(NearestPointOnSegment(f, 0, 0, 10, 10, 10, 0), 50);
  EXPECT_EQ(f, (TCPoint<int32_t>{5, 5}));
  EXPECT_EQ(NearestPointOnSegment(f, 0, 0, 10, 10, 20, 20), 200);
  EXPECT_EQ(f, (TCPoint<int32_t>{10, 10}));
  EXPECT_EQ(NearestPointOnSegment(f, 0, 4, 10, 4, 3, 9), 25);
  EXPECT_EQ(f, (TCPoint<int32_t>{3, 4}));
  // (1, 20) lies past the lower end (6, 10), so the nearest point is that end and the result is 25
  // + 100 = 125.
  EXPECT_EQ(NearestPointOnSegment(f, 6, 0, 6, 10, 1, 20), 125);
  EXPECT_EQ(f, (TCPoint<int32_t>{6, 10}));
}

TEST(Lib2xGeometry, SegmentIntersectionEndPointsAndCollinear) {
  TCPoint<int32_t> p{-1, -1};
  EXPECT_TRUE(SegmentIntersection(p, {0, 0, 10, 10}, {0, 10, 10, 0}));
  EXPECT_EQ(p, (TCPoint<int32_t>{5, 5}));
  // Meeting at a first end point does not count; at both second end points it does.
  EXPECT_FALSE(SegmentIntersection(p, {0, 0, 10, 0}, {0, 0, 0, 10}));
  EXPECT_FALSE(SegmentIntersection(p, {5, 0, 5, 10}, {5, 10, 15, 20}));
  EXPECT_TRUE(SegmentIntersection(p, {0, 0, 10, 0}, {10, 10, 10, 0}));

  // Touching collinear segments follow the end-point rule too: meeting at the second segment's
  // first end gives false, meeting at its second end gives true. The point stays untouched either
  // way, as an overlap has no single intersection.
  struct Case {
    TIntSegment s1, s2;
    bool want;
  } collinear[] = {{{0, 0, 10, 0}, {5, 0, 15, 0}, true},
                   {{0, 0, 10, 0}, {10, 0, 20, 0}, false},
                   {{0, 0, 10, 0}, {-10, 0, 0, 0}, true},
                   {{0, 0, 10, 0}, {0, 3, 10, 3}, false}};
  for (const Case& c : collinear) {
    p = {-7, -7};
    EXPECT_EQ(SegmentIntersection(p, c.s1, c.s2), c.want) << c.s2.x1 << "," << c.s2.y1;
    EXPECT_EQ(p, (TCPoint<int32_t>{-7, -7}));
  }

  TCPoint<int32_t> q;
  // The lines are y = x and x + y = 10, which meet at (5, 5); in 1/64 pixel that is 320. The pair
  // after it has determinant 1 * 4 - 2 * 2 = 0 and counts as parallel.
  EXPECT_TRUE(IntersectIntLines({-10, 10, 0}, {10, 10, -100}, q));
  EXPECT_EQ(q, (TCPoint<int32_t>{320, 320}));
  EXPECT_FALSE(IntersectIntLines({1, 2, 3}, {2, 4, 9}, q));
}

TEST(Lib2xGeometry, IntersectLineWithSegmentCountsEndPoints) {
  const CLine2D x5(5, 0, 5, 1, 1e-6f);
  TCPoint<float> at;
  EXPECT_TRUE(IntersectLineWithSegment(x5, {0, 3, 10, 3}, at));
  EXPECT_EQ(at, (TCPoint<float>{5, 3}));
  EXPECT_TRUE(IntersectLineWithSegment(x5, {5, 3, 10, 3}, at));
  EXPECT_TRUE(IntersectLineWithSegment(x5, {0, 3, 5, 8}, at));
  // Carried on to the left, this segment would meet x = 5 at (5, 3), outside its own span.
  EXPECT_FALSE(IntersectLineWithSegment(x5, {6, 3, 10, 3}, at));
  EXPECT_EQ(at, (TCPoint<float>{5, 3}));  // written even when off the segment
  EXPECT_FALSE(IntersectLineWithSegment(x5, {5, 0, 5, 10}, at));  // parallel
}

// Coordinates up to the int16 range, where 32-bit products would overflow: the results are the
// true ones (or saturate), which UBSan checks run over.
TEST(Lib2xGeometry, IntegerHelpersAtTheInt16Range) {
  constexpr int M = 32767;
  // The true distance is 65534, whose square 4294705156 exceeds 32 bits, so the result saturates.
  EXPECT_EQ(PointSegmentDistance2(-M, -M, M, -M, 0, M), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(PointSegmentDistance2(-M, 0, M, 0, 0, 30000), 900000000);
  TCPoint<int32_t> p;
  EXPECT_TRUE(SegmentIntersection(p, {-M, -M, M, M}, {-M, M, M, -M}));
  EXPECT_EQ(p, (TCPoint<int32_t>{0, 0}));
  // 2 * 32767 * 32767 is 2147352578, which still just fits an int, so this result is exact.
  EXPECT_EQ(NearestPointOnSegment(p, -M, -M, M, M, M, -M), 2 * M * M);
  EXPECT_EQ(p, (TCPoint<int32_t>{0, 0}));

  // The fixed seed repeats the same engine sequence on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> any(-M, M);
  for (int i = 0; i < 20000; ++i) {
    const int v[8] = {any(rng), any(rng), any(rng), any(rng), any(rng), any(rng), any(rng), any(rng)};
    const int32_t d = PointSegmentDistance2(v[0], v[1], v[2], v[3], v[4], v[5]);
    EXPECT_GE(d, 0);
    // Never farther than the nearer end point.
    const double e1 = std::pow(v[4] - v[0], 2.0) + std::pow(v[5] - v[1], 2.0);
    const double e2 = std::pow(v[4] - v[2], 2.0) + std::pow(v[5] - v[3], 2.0);
    // The cap belongs in the minimum because the function's own result saturates there.
    EXPECT_LE(d, std::min({e1, e2, 2147483647.0}));
    // The results of these three calls are not checked; they only run the arithmetic on wide
    // input.
    SegmentDistance2(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    SegmentIntersection(p, {v[0], v[1], v[2], v[3]}, {v[4], v[5], v[6], v[7]});
    NearestPointOnSegment(p, v[0], v[1], v[2], v[3], v[4], v[5]);
  }
}

} // namespace
} // namespace ynq

/*
 * Computes with lines, segments and points in two number systems: float lines a*x + b*y + c = 0
 * that carry a tolerance, and int32 segments worked out in wider integers and saturated on return.
 * Vertical float lines are often a case of their own, since no y follows from their x. Distances
 * to lines and segments come back squared, so limits compared with them must be squared as well.
 */
#include "legacy/lib2x/geometry/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ynq {

namespace {

constexpr float kLineEps = 1e-6f;

// Clamps instead of wrapping, so a huge squared distance stays large: 50000 pixels apart gives
// 2500000000, returned as 2147483647 and not as a negative number.
int32_t Saturate(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min())
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int64_t Dot(int64_t ux, int64_t uy, int64_t vx, int64_t vy) { return ux * vx + uy * vy; }
int64_t Cross(int64_t ux, int64_t uy, int64_t vx, int64_t vy) { return ux * vy - uy * vx; }
int64_t Squared(int64_t dx, int64_t dy) { return dx * dx + dy * dy; }

} // namespace

CLine2D::CLine2D(float x1, float y1, float x2, float y2, float tolerance) : eps(tolerance) {
  // Points whose x differ by less than the tolerance make a vertical line through x1, even when
  // they coincide, so a and b do not both end up zero. Otherwise (0, 0) to (4, 2) gives a = -2, b
  // = 4, c = 0, and GetY(4) is 2.
  if (std::fabs(x1 - x2) < tolerance) {
    a = 1;
    b = 0;
    c = -x1;
  } else {
    a = y1 - y2;
    b = x2 - x1;
    c = -(a * x1 + b * y1);
  }
}

float CLine2D::GetY(float x) const {
  // The 0 for a vertical line is only a filler, not a point on it; callers that may hold such a
  // line have to look at b first.
  if (std::fabs(b) < eps)
    return 0;
  return -c / b - (a / b) * x;
}

// Mind the order of the outputs: dirY comes before dirX. The direction has unit length only for
// horizontal and vertical lines; otherwise it is (-b, a), as long as the line's normal.
void CLine2D::GetPointAndDirection(TCPoint<float>& point, float& dirY, float& dirX) const {
  const bool flatA = std::fabs(a) < eps;
  const bool flatB = std::fabs(b) < eps;
  if (flatA && flatB) {
    point = {0, 0};
    dirX = dirY = 0;
  } else if (flatA) {
    point = {0, -c / b};
    dirX = 1;
    dirY = 0;
  } else if (flatB) {
    point = {-c / a, 0};
    dirX = 0;
    dirY = 1;
  } else {
    point = {0, GetY(0)};
    dirX = -b;
    dirY = a;
  }
}

// Drops a perpendicular from the point and measures to its foot (fx, fy). For the line x = 3 (a =
// 1, b = 0, c = -3) and the point (5, 2), m is -1, the foot is (3, 2) and the result 4. With a and
// b both zero there is no line, and the distance to the origin is returned.
float CLine2D::SquaredDistanceTo(float x, float y) const {
  const float m = -(a * a + b * b);
  if (m == 0)
    return x * x + y * y;
  const float l = a * y - b * x;
  const float fx = (b * l + a * c) / m;
  const float fy = (b * c - a * l) / m;
  const float dx = x - fx;
  const float dy = y - fy;
  return dx * dx + dy * dy;
}

void CLine2D::PointsAtDistance(float& x1, float& y1, float& x2, float& y2, float px, float py, float length) const {
  float u = 0;
  float v = 0;
  // Passing (a, -b) and then swapping u and v yields steps along the line, not across it. The two
  // results lie `length` to either side of P, which need not be on the line itself.
  ScaleVector(a, -b, length, kLineEps, u, v);
  x1 = px + v;
  y1 = py + u;
  x2 = px - v;
  y2 = py - u;
}

void CLine2D::VirtualToPixels(int width) {
  const float w = static_cast<float>(width);
  if (std::fabs(b) < eps && std::fabs(a) >= eps) {
    // A vertical line: only its x means anything, so that is what is converted.
    const float x = w * (-c / a) / 16384.0f;
    *this = CLine2D(x, 0, x, w, kLineEps);
    return;
  }
  // Both axes are scaled by the width, which keeps the line's slope. With a width of 320, a height
  // of 8192 at x = 0 becomes 160.
  const float y0 = GetY(0);
  const float y1 = GetY(16384.0f);
  *this = CLine2D(0, w * y0 / 16384.0f, w, w * y1 / 16384.0f, kLineEps);
}

void ScaleVector(float vx, float vy, float length, float eps, float& x, float& y) {
  const float n = std::sqrt(vx * vx + vy * vy);
  // A vector too short to have a direction gives (0, 0), which also avoids dividing by zero.
  // Otherwise (3, 4) scaled to length 10 gives (6, 8).
  if (n < eps) {
    x = y = 0;
    return;
  }
  x = vx * length / n;
  y = vy * length / n;
}

void PerpendicularBisector(const TCPoint<float>& pa, const TCPoint<float>& pb, CLine2D& out) {
  const CLine2D l(pb.x, pb.y, pa.x, pa.y, kLineEps);
  const float mx = pb.x + (pa.x - pb.x) * 0.5f;
  const float my = pb.y + (pa.y - pb.y) * 0.5f;
  // The normal is turned by a quarter and c chosen so that the line passes through the midpoint.
  // For (0, 0) and (4, 0) this gives a = -4, b = 0, c = 8, the line x = 2. The tolerance in `out`
  // is left as the caller had it.
  out.a = l.b;
  out.b = -l.a;
  out.c = -(out.a * mx + out.b * my);
}

float LineAngle(const CLine2D& l1, const CLine2D& l2) {
  const float d = l1.a * l2.a + l1.b * l2.b;
  if (std::fabs(d) < l2.eps)
    return kHalfPiF;
  const float q = (l1.a * l2.b + l2.a * l1.b) / d;
  return std::atan(q);
}

bool IntersectLines(const CLine2D& l1, const CLine2D& l2, TCPoint<float>& out, float eps) {
  // The determinant grows with the length of both normals, so `eps` is no fixed angle. Lines taken
  // as parallel leave `out` untouched.
  const float det = l2.a * l1.b - l2.b * l1.a;
  if (std::fabs(det) < eps)
    return false;
  out.x = (l2.b * l1.c - l1.b * l2.c) / det;
  out.y = (l1.a * l2.c - l2.a * l1.c) / det;
  return true;
}

// The result runs from -pi/2 up to 3*pi/2, unlike atan2: (-1, -1) gives 5*pi/4, not -3*pi/4. A
// zero vector gives 0.
float AngleOf(float dx, float dy, float eps) {
  if (dx < 0)
    return std::atan(dy / dx) + kPiF;
  if (dx > 0)
    return std::atan(dy / dx);
  if (std::fabs(dx) < eps) {
    if (dy > 0)
      return kHalfPiF;
    if (dy < 0)
      return -kHalfPiF;
  }
  return 0;
}

bool IntersectLineWithEdges(const TCPoint<float>& pa, const TCPoint<float>& pb, float out[4], const CLine2D& l,
                            const TCPoint<float>& pc, const TCPoint<float>& pd) {
  const CLine2D e1(pc.x, pc.y, pd.x, pd.y, kLineEps);
  const CLine2D e2(pb.x, pb.y, pa.x, pa.y, kLineEps);
  TCPoint<float> p1{0, 0};
  TCPoint<float> p2{0, 0};
  // Both edges are treated as endless lines. The first pair in `out` belongs to pc-pd and the
  // second to pa-pb; the return value speaks for the second alone, and a pair whose edge is
  // parallel to the line stays (0, 0).
  IntersectLines(l, e1, p1, kLineEps);
  const bool second = IntersectLines(l, e2, p2, kLineEps);
  out[0] = p1.x;
  out[1] = p1.y;
  out[2] = p2.x;
  out[3] = p2.y;
  return second;
}

bool ClipLineToRect(const CLine2D& l, const TIntRect& rect, float out[4]) {
  if (std::fabs(l.a) < kLineEps && std::fabs(l.b) < l.eps)
    return false;
  TCPoint<float> p;
  if (std::fabs(l.b) < l.eps)
    p = {-l.c / l.a, static_cast<float>(rect.y0)};
  else
    p = {static_cast<float>(rect.x0), l.GetY(static_cast<float>(rect.x0))};
  // A second point on the line, one step along its direction (-b, a), so that p and q together can
  // serve PointSide.
  const TCPoint<float> q{p.x - l.b, p.y + l.a};
  const float x0 = static_cast<float>(rect.x0), y0 = static_cast<float>(rect.y0);
  const float x1 = static_cast<float>(rect.x1), y1 = static_cast<float>(rect.y1);
  // Top, right, bottom, left: each edge from one corner to the next.
  const TCPoint<float> corners[5] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
  bool sides[5];
  for (int i = 0; i < 5; ++i)
    sides[i] = PointSide(corners[i], q, p);
  int found = 0;
  // The line crosses an edge whose two corners lie on different sides of it. For y = 5 and a
  // rectangle from (0, 0) to (10, 10), the right edge gives (10, 5) first and the left edge then
  // gives (0, 5).
  for (int i = 0; i < 4 && found < 2; ++i) {
    if (sides[i] == sides[i + 1])
      continue;
    const CLine2D edge(corners[i].x, corners[i].y, corners[i + 1].x, corners[i + 1].y, kLineEps);
    TCPoint<float> x{0, 0};
    IntersectLines(l, edge, x, kLineEps);
    out[2 * found] = x.x;
    out[2 * found + 1] = x.y;
    ++found;
  }
  return found == 2;
}

// Takes the sign of a cross product. With p = (0, 0) and q = (1, 0), points with negative y answer
// true; a point exactly on the line answers false, and swapping p and q flips the other answers.
bool PointSide(const TCPoint<float>& x, const TCPoint<float>& q, const TCPoint<float>& p) {
  return (q.x - p.x) * (x.y - p.y) - (q.y - p.y) * (x.x - p.x) < 0;
}

int32_t PointSegmentDistance2(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t px, int32_t py) {
  const int64_t ux = int64_t(x2) - x1, uy = int64_t(y2) - y1;
  if (ux == 0 && uy == 0)
    return Saturate(Squared(int64_t(px) - x1, int64_t(py) - y1));
  // h and l project P onto the segment from either end; a negative one means P lies beyond that
  // end, and the distance to the end point counts. For (0, 0) to (10, 0) and P = (13, 4), l is -30
  // and the result 9 + 16 = 25.
  const int64_t h = Dot(ux, uy, int64_t(px) - x1, int64_t(py) - y1);
  const int64_t l = Dot(ux, uy, int64_t(x2) - px, int64_t(y2) - py);
  if (h < 0 && l > 0)
    return Saturate(Squared(int64_t(px) - x1, int64_t(py) - y1));
  if (h >= 1 && l < 0)
    return Saturate(Squared(int64_t(px) - x2, int64_t(py) - y2));
  const int64_t k = Cross(ux, uy, int64_t(px) - x1, int64_t(py) - y1);
  // k^2 reaches 2^66 only for coordinates far beyond any frame; the quotient is what counts.
  const double k2 = static_cast<double>(k) * static_cast<double>(k);
  // Below this bound k * k still fits in 64 bits and the division is an integer one that drops the
  // fraction: a true value of 0.5 comes back as 0.
  if (k2 < 9.0e18)
    return Saturate(k * k / Squared(ux, uy));
  return Saturate(static_cast<int64_t>(std::min(k2 / static_cast<double>(Squared(ux, uy)), 9.0e18)));
}

// The smallest of the four distances from an end point to the other segment, which is the distance
// between the segments as long as they do not cross.
int32_t SegmentDistance2(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
                         int32_t y4) {
  const float d[4] = {static_cast<float>(PointSegmentDistance2(x1, y1, x2, y2, x3, y3)),
                      static_cast<float>(PointSegmentDistance2(x1, y1, x2, y2, x4, y4)),
                      static_cast<float>(PointSegmentDistance2(x3, y3, x4, y4, x1, y1)),
                      static_cast<float>(PointSegmentDistance2(x3, y3, x4, y4, x2, y2))};
  float m = d[0];
  for (float v : d)
    m = std::min(m, v);
  // A distance saturated to 2147483647 rounds up to 2147483648 as a float, so it has to be clamped
  // again before it fits an int32.
  return Saturate(static_cast<int64_t>(m));
}

int32_t NearestPointOnSegment(TCPoint<int32_t>& out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t px,
                              int32_t py) {
  int64_t fx = 0, fy = 0;
  if (y1 == y2 && x1 != x2) {
    fx = px;
    fy = y1;
  } else if (x1 == x2 && y1 == y2) {
    out = {x1, y1};
    return Saturate(Squared(int64_t(x1) - px, int64_t(y1) - py));
  } else if (x1 == x2) {
    fx = x1;
    fy = py;
  } else {
    // The foot of the perpendicular from P on the line through (x2, y2) of slope h / 64.
    const int64_t h = ((int64_t(y1) - y2) * 64) / (int64_t(x1) - x2);
    const int64_t d = h * h + 4096;
    fx = (4096 * int64_t(px) - 64 * h * (int64_t(y2) - py) + int64_t(x2) * h * h) / d;
    fy = (4096 * int64_t(y2) - 64 * h * (int64_t(x2) - px) + int64_t(py) * h * h) / d;
  }
  const int64_t ux = int64_t(x1) - x2, uy = int64_t(y1) - y2;
  const int64_t s = Dot(ux, uy, int64_t(px) - x1, int64_t(py) - y1);
  const int64_t t = Dot(ux, uy, int64_t(px) - x2, int64_t(py) - y2);
  // Equal signs mean that the foot lies past an end: both positive beyond the first, both negative
  // beyond the second. The foot is then replaced by that end; between the ends the signs differ.
  if (s > 0 && t > 0) {
    fx = x1;
    fy = y1;
  } else if (s < 0 && t < 0) {
    fx = x2;
    fy = y2;
  }
  out = {Saturate(fx), Saturate(fy)};
  return Saturate(Squared(fx - px, fy - py));
}

bool IntersectIntLines(const TIntLine& l1, const TIntLine& l2, TCPoint<int32_t>& out) {
  const int64_t det = int64_t(l2.a) * l1.b - int64_t(l1.a) * l2.b;
  if (det == 0)
    return false;
  // The result is in 1/64 pixel, and multiplying before dividing keeps that fraction: the lines x
  // = 3 and y = 2 meet at (192, 128).
  out.x = Saturate(64 * (int64_t(l2.b) * l1.c - int64_t(l2.c) * l1.b) / det);
  out.y = Saturate(64 * (int64_t(l1.a) * l2.c - int64_t(l1.c) * l2.a) / det);
  return true;
}

// Compares p with the perpendiculars through both ends; equal signs put it outside. The span is
// half open: for (0, 0) to (10, 0), the first end counts as outside and the second as inside.
bool IsOutsideSegmentSpan(const TIntSegment& s, const TCPoint<int32_t>& p) {
  const int64_t ux = int64_t(s.x1) - s.x2, uy = int64_t(s.y1) - s.y2;
  const bool s1 = Dot(int64_t(p.x) - s.x1, int64_t(p.y) - s.y1, ux, uy) < 0;
  const bool s2 = Dot(int64_t(p.x) - s.x2, int64_t(p.y) - s.y2, ux, uy) < 0;
  return s1 == s2;
}

// Expects both segments on one line. They are apart when both ends of t lie beyond the same end of
// s: 12..20 is apart from 0..10, while 5..20 gives mixed signs and is not.
bool AreCollinearSegmentsApart(const TIntSegment& s, const TIntSegment& t) {
  const int64_t ux = int64_t(s.x1) - s.x2, uy = int64_t(s.y1) - s.y2;
  const bool r1 = Dot(ux, uy, int64_t(t.x1) - s.x1, int64_t(t.y1) - s.y1) < 0;
  const bool r2 = Dot(ux, uy, int64_t(t.x2) - s.x1, int64_t(t.y2) - s.y1) < 0;
  const bool r3 = Dot(ux, uy, int64_t(t.x1) - s.x2, int64_t(t.y1) - s.y2) < 0;
  const bool r4 = Dot(ux, uy, int64_t(t.x2) - s.x2, int64_t(t.y2) - s.y2) < 0;
  return r1 == r2 && r2 == r3 && r3 == r4;
}

namespace {

// The integer line of a segment, wide enough for any int32 coordinates.
struct TWideLine {
  int64_t a, b, c;
};

TWideLine LineOf(const TIntSegment& s) {
  if (s.x1 == s.x2)
    return {1, 0, -int64_t(s.x1)};
  const int64_t a = int64_t(s.y1) - s.y2;
  const int64_t b = int64_t(s.x2) - s.x1;
  return {a, b, -(a * s.x1 + b * s.y1)};
}

} // namespace

bool SegmentIntersection(TCPoint<int32_t>& out, const TIntSegment& s1, const TIntSegment& s2) {
  const TWideLine l1 = LineOf(s1);
  const TWideLine l2 = LineOf(s2);
  // 128-bit products keep the 1/64-pixel intersection exact for any segment.
  const __int128 det = static_cast<__int128>(l2.a) * l1.b - static_cast<__int128>(l1.a) * l2.b;
  if (det != 0) {
    const __int128 nx = 64 * (static_cast<__int128>(l2.b) * l1.c - static_cast<__int128>(l2.c) * l1.b);
    const __int128 ny = 64 * (static_cast<__int128>(l1.a) * l2.c - static_cast<__int128>(l1.c) * l2.a);
    // Both divisions cut toward zero, and the span tests below use this whole-pixel point, not the
    // exact one. `out` is written even when the segments turn out not to meet.
    const TCPoint<int32_t> p{Saturate(static_cast<int64_t>(nx / det / 64)),
                             Saturate(static_cast<int64_t>(ny / det / 64))};
    out = p;
    return !IsOutsideSegmentSpan(s1, p) && !IsOutsideSegmentSpan(s2, p);
  }
  // Parallel lines: the segments can only meet if they lie on the same line and overlap. No single
  // point describes that, so `out` stays untouched even when the answer is true.
  if (l1.a * s2.x2 + l1.b * s2.y2 == l1.a * s1.x2 + l1.b * s1.y2)
    return !AreCollinearSegmentsApart(s2, s1);
  return false;
}

bool IntersectLineWithSegment(const CLine2D& line, const TIntSegment& segment, TCPoint<float>& out) {
  const float x1 = static_cast<float>(segment.x1), y1 = static_cast<float>(segment.y1);
  const float x2 = static_cast<float>(segment.x2), y2 = static_cast<float>(segment.y2);
  const CLine2D own(x1, y1, x2, y2, kLineEps);
  TCPoint<float> x;
  if (!IntersectLines(line, own, x, kLineEps))
    return false;
  // Set before the span is checked: the line x = 5 against (0, 0) to (4, 0) answers false but
  // leaves (5, 0) here. Hitting an end point exactly counts as meeting.
  out = x;
  const float dx = x2 - x1, dy = y2 - y1;
  const float s1 = (x1 - x.x) * dx + (y1 - x.y) * dy;
  const float s2 = (x2 - x.x) * dx + (y2 - x.y) * dy;
  return !((s1 > 0 && s2 > 0) || (s1 < 0 && s2 < 0));
}

} // namespace ynq

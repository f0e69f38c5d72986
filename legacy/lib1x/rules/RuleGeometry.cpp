/*
 * Decides whether segments, points, polygons and rectangles meet, and measures directions,
 * building the larger tests from a few small ones. SegmentsCross finds where two lines meet in
 * float and checks that point against both segments' ranges; the polygon and rectangle tests call
 * it edge by edge. IsPointInPolygon counts edge crossings in integers and adds the case of one
 * polygon lying inside another with no edges meeting.
 */
#include "legacy/lib1x/rules/RuleGeometry.h"

#include <algorithm>
#include <cmath>

using NBase::TKWPoint;
using NBase::TKWRect;

namespace {

struct TRange {
  float lo, hi;
  // The ends are sorted so that a segment may be given in either direction; beyond 2^24
  // neighbouring int32 values can round to the same float.
  TRange(int32_t a, int32_t b) : lo(static_cast<float>(std::min(a, b))), hi(static_cast<float>(std::max(a, b))) {}
  bool Holds(float v) const { return v >= lo && v <= hi; }
  bool Overlaps(const TRange& o) const { return lo <= o.hi && o.lo <= hi; }
};

// y = k x + m through the segment, single precision; differences taken in float so that far-apart
// configured points cannot overflow.
struct TSlope {
  float k, m;
  // Needs p.x != q.x, since the run is the divisor; (0, 0) to (10, 5) gives k = 0.5 and m = 0.
  TSlope(const TKWPoint& p, const TKWPoint& q)
      : k((static_cast<float>(q.y) - static_cast<float>(p.y)) / (static_cast<float>(q.x) - static_cast<float>(p.x))),
        m(static_cast<float>(p.y) - k * static_cast<float>(p.x)) {}
};

} // namespace

bool SegmentsCross(const TKWPoint& a1, const TKWPoint& a2, const TKWPoint& b1, const TKWPoint& b2) {
  const TRange ax(a1.x, a2.x), ay(a1.y, a2.y), bx(b1.x, b2.x), by(b1.y, b2.y);
  const bool aVertical = a1.x == a2.x, aHorizontal = a1.y == a2.y;
  const bool bVertical = b1.x == b2.x, bHorizontal = b1.y == b2.y;
  float x = 0, y = 0;
  // Vertical segments are split off first because they have no slope, and horizontal ones next
  // because solving for x would divide by a zero k.
  if (aVertical) {
    // Collinear segments meet when their ranges overlap (one may hold the other whole).
    if (bVertical)
      return b1.x == a1.x && ay.Overlaps(by);
    if (bHorizontal)
      return bx.Holds(static_cast<float>(a1.x)) && ay.Holds(static_cast<float>(b1.y));
    const TSlope b(b1, b2);
    x = static_cast<float>(a1.x);
    y = b.k * x + b.m;
  } else if (aHorizontal) {
    if (bHorizontal)
      return b1.y == a1.y && ax.Overlaps(bx);
    if (bVertical)
      return ax.Holds(static_cast<float>(b1.x)) && by.Holds(static_cast<float>(a1.y));
    const TSlope b(b1, b2);
    y = static_cast<float>(a1.y);
    x = (y - b.m) / b.k;
  } else {
    const TSlope a(a1, a2);
    if (bVertical) {
      x = static_cast<float>(b1.x);
      y = a.k * x + a.m;
    } else if (bHorizontal) {
      y = static_cast<float>(b1.y);
      x = (y - a.m) / a.k;
    } else {
      const TSlope b(b1, b2);
      if (a.k == b.k)
        return false;
      x = (b.m - a.m) / (a.k - b.k);
      y = a.k * x + a.m;
    }
  }
  // The point lies on both infinite lines, so it counts only within all four ranges: (0, 0)-(10,
  // 5) against (4, -10)-(4, 10) gives (4, 2), a hit.
  return ax.Holds(x) && bx.Holds(x) && ay.Holds(y) && by.Holds(y);
}

int GetSideOfLine(const TKWPoint& p, const TKWPoint& a, const TKWPoint& b) {
  int side;
  bool swap;
  if (a.x == b.x) {
    side = p.x < a.x ? 3 : p.x > a.x ? 4 : 2;
    swap = a.y < b.y;
  } else {
    const double k = (static_cast<double>(b.y) - a.y) / (static_cast<double>(b.x) - a.x);
    const double value = k * p.x + std::trunc(a.y - k * a.x);
    side = p.y < value ? 4 : p.y > value ? 3 : 2;
    swap = a.x < b.x;
  }
  // The side above holds for a line running left or straight up; 7 - side exchanges 3 and 4 for
  // the opposite direction. For p (5, -5) and (0, 0)->(10, 0), 4 becomes 3.
  if (swap && side != 2)
    side = 7 - side;
  return side;
}

double GetDirectionDeg(double dx, double dy) {
  if (dx == 0 && dy == 0)
    return 0;
  // Axis directions are answered exactly, as the shortened pi below would put 180 slightly off.
  if (dy == 0)
    return dx > 0 ? 0 : 180;
  if (dx == 0)
    return dy > 0 ? 90 : 270;
  const double deg = std::atan2(dy, dx) * 180.0 / 3.14159265;
  return deg < 0 ? deg + 360 : deg;
}

double GetAngleDiffDeg(double a, double b) {
  // Configured directions may lie outside [0, 360): the difference is taken round the circle.
  const double d = std::fmod(std::fabs(a - b), 360.0);
  // The shorter way round is taken: 350 and 10 differ by 340, which gives 20.
  return d > 180 ? 360 - d : d;
}

bool IsPointInPolygon(const TKWPoint& p, const TRulePolygon& polygon) {
  bool inside = false;
  const size_t n = polygon.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const int64_t xi = polygon[i].x, yi = polygon[i].y, xj = polygon[j].x, yj = polygon[j].y;
    // Each edge holds its upper end but not its lower one, so a vertex passed by two edges is not
    // counted twice. Horizontal edges fail both halves, which keeps yj - yi from being zero below.
    if ((p.y >= yi && p.y < yj) || (p.y >= yj && p.y < yi)) {
      // 128-bit product: configured points may span the whole int32 range.
      const int64_t crossing = static_cast<int64_t>(static_cast<__int128>(p.y - yi) * (xj - xi) / (yj - yi)) + xi;
      if (p.x < crossing)
        inside = !inside;
    }
  }
  return inside;
}

bool AreAllPointsInPolygon(const TRulePolygon& polygon, const TRulePolygon& points) {
  return std::all_of(points.begin(), points.end(), [&](const TKWPoint& p) { return IsPointInPolygon(p, polygon); });
}

bool PolygonsIntersect(const TRulePolygon& a, const TRulePolygon& b) {
  // For an empty polygon size() - 1 wraps round, but the loop ends before that index is used.
  for (size_t i = 0, pi = a.size() - 1; i < a.size(); pi = i++)
    for (size_t j = 0, pj = b.size() - 1; j < b.size(); pj = j++)
      if (SegmentsCross(a[pi], a[i], b[pj], b[j]))
        return true;
  for (const TKWPoint& p : a)
    if (IsPointInPolygon(p, b))
      return true;
  for (const TKWPoint& p : b)
    if (IsPointInPolygon(p, a))
      return true;
  return false;
}

// A segment wholly inside meets no edge and gives false, which is why SegmentTouchesRect also asks
// SegmentEndInRect.
bool SegmentCrossesRect(const TKWPoint& a, const TKWPoint& b, const TKWRect& r) {
  const TKWPoint tl{r.x0, r.y0}, tr{r.x1, r.y0}, br{r.x1, r.y1}, bl{r.x0, r.y1};
  return SegmentsCross(tl, tr, a, b) || SegmentsCross(tr, br, a, b) || SegmentsCross(br, bl, a, b) ||
         SegmentsCross(bl, tl, a, b);
}

bool SegmentEndInRect(const TKWPoint& a, const TKWPoint& b, const TKWRect& r) {
  const int32_t x0 = std::min(r.x0, r.x1), x1 = std::max(r.x0, r.x1);
  const int32_t y0 = std::min(r.y0, r.y1), y1 = std::max(r.y0, r.y1);
  auto in = [&](const TKWPoint& p) { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; };
  return in(a) || in(b);
}

TRulePolygon RectToPolygon(const TKWRect& r) { return {{r.x0, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}, {r.x1, r.y0}}; }

#pragma once
// Plane geometry of the 1.x library: integer and floating-point points, rectangles, lines
// a·x + b·y + c = 0 with the tolerance they were built with, and the routines the detectors,
// polygons and drawing layers share. Everything here is a plain value routine and reentrant.
//
// Integer routines form their products in 64 bits (128 where a square of a product is taken), so a
// steep or long segment gives the right answer instead of a wrapped one; results that are declared
// int saturate at INT_MAX.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace NBase {

// A number truncated toward zero to 32 bits, saturating beyond their range, one that is not finite
// giving 0: the plain conversion of a value outside the range (a setting, a count grown large) is
// undefined.
inline int32_t TruncatedToInt32(double v) {
  return std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
}

constexpr double kLineEps = 1e-6;
// The library's own value of pi, which angles are computed with.
constexpr double kPi1x = 3.1415926;

struct TKWPoint {
  int32_t x = 0;
  int32_t y = 0;
  constexpr TKWPoint() = default;
  constexpr TKWPoint(int32_t px, int32_t py) : x(px), y(py) {}
  friend constexpr bool operator==(const TKWPoint&, const TKWPoint&) = default;
};

struct TKWPointF {
  double x = 0;
  double y = 0;
  constexpr TKWPointF() = default;
  constexpr TKWPointF(double px, double py) : x(px), y(py) {}
  constexpr TKWPointF(const TKWPoint& p) : x(p.x), y(p.y) {} // exact
  friend constexpr bool operator==(const TKWPointF&, const TKWPointF&) = default;
};

class CLine;

// Members test as half-open: x0 <= x < x1, y0 <= y < y1.
struct TKWRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  constexpr TKWRect() = default;
  constexpr TKWRect(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1) : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}
  TKWPoint TopLeft() const { return {x0, y0}; }
  TKWPoint BottomRight() const { return {x1, y1}; }
  // Integer halves, truncating toward zero.
  TKWPoint GetCenter() const;
  // The line through (x0, y0) and (x1, y1).
  void GetDiagonal(CLine& out) const;
  friend constexpr bool operator==(const TKWRect&, const TKWRect&) = default;
};

class CLine {
public:
  CLine() = default;
  // Vertical when |x0 - x1| < eps: a = 1, b = 0, c = -x0.
  void SetThroughPoints(double x0, double y0, double x1, double y1, double eps = kLineEps);
  void SetThroughPoints(const TKWPointF& p0, const TKWPointF& p1, double eps = kLineEps);
  // a = slope, b = -1, c = intercept; the form without eps keeps the line's eps.
  void SetSlopeIntercept(double slope, double intercept);
  void SetSlopeIntercept(double slope, double intercept, double eps);
  // Through the midpoint of p0p1, perpendicular to it; eps unchanged.
  void SetPerpendicularBisector(const TKWPointF& p0, const TKWPointF& p1);

  void GetCoefficients(double& a, double& b, double& c) const { a = a_, b = b_, c = c_; }
  double GetSlope() const { return -a_ / b_; }
  double GetIntercept() const { return -c_ / b_; }
  double GetEps() const { return eps_; }
  bool IsVertical() const;
  // 0 for a vertical line.
  double GetY(double x) const;
  double GetDistance2(double x, double y) const;
  // The two points where the line crosses the rectangle's border, edges tried left, bottom, right,
  // top; false when it does not cross two of them.
  bool ClipToRect(TKWPointF& p1, TKWPointF& p2, const TKWRect& rect) const;

  double a() const { return a_; }
  double b() const { return b_; }
  double c() const { return c_; }

private:
  double a_ = 0, b_ = 0, c_ = 0;
  double eps_ = kLineEps;
};

// 16384 virtual units span the reference size, on both axes. ERange (VirtualCoordinates_Impl 8 and
// 15) for a size of 0 or less. Products are 32-bit as the library always had them (they wrap
// outside pixel coordinates up to 131071 and virtual ones up to 2^31 / size).
TKWPoint GetVirtualPointByPixel(const TKWPoint& pixel, int size);
TKWPoint GetPixelPointByVirtual(const TKWPoint& point, int size);

// The vector scaled to the length; (0, 0) when it is shorter than eps.
TKWPointF ScaleToLength(double dx, double dy, double length, double eps);
// (-y, x) with the flag, else (y, -x).
TKWPoint GetPerpendicular(const TKWPoint& v, bool flag);
// p + n and p - n, n the perpendicular (-dy, dx) of the direction scaled to the distance.
void GetOffsetPoints(TKWPointF& plus, TKWPointF& minus, const TKWPointF& direction, const TKWPointF& p, double d);
// The direction's angle in radians, between about -pi/2 and 3pi/2 (pi taken as 3.1415926).
double GetAngle(double dx, double dy, double eps);
bool IsCrossNegative(const TKWPoint& p0, const TKWPoint& p1, const TKWPoint& p2);
bool IsOnNegativeSide(const TKWPointF& p0, const TKWPointF& p1, const TKWPointF& q);
bool IsOnNonNegativeSide(const TKWPointF& p0, const TKWPointF& p1, const TKWPointF& q);
// The squared distance from p to its nearest point on segment AB, which is written to out. The
// slope is taken in sixty-fourths, so the point is that accurate.
int GetNearestPointOnSegment(TKWPoint& out, const TKWPoint& a, const TKWPoint& b, const TKWPoint& p);
// The squared distance from p to segment AB.
int GetSegmentDistance2(const TKWPoint& a, const TKWPoint& b, const TKWPoint& p);
// False, out untouched, when the lines are parallel within eps.
bool IntersectLines(TKWPointF& out, const CLine& l1, const CLine& l2, double eps);
// The intersection (tolerance 1e-6) inside the rectangle, edges included; out is written only then.
bool IntersectLinesInRect(TKWPointF& out, const CLine& l1, const CLine& l2, const TKWRect& rect);

} // namespace NBase

#include "legacy/lib1x/geometry/Geometry.h"

#include <climits>
#include <cmath>

#include "legacy/lib1x/base/Runtime.h"

namespace NBase {

namespace {

using i128 = __int128;

int Saturated(i128 v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

// Wrapping 32-bit arithmetic, the virtual conversions' documented behaviour outside their range.
int Mul32(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int Add32(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

i128 Dist2(const TKWPoint& a, const TKWPoint& b) {
  const i128 dx = static_cast<int64_t>(a.x) - b.x, dy = static_cast<int64_t>(a.y) - b.y;
  return dx * dx + dy * dy;
}

} // namespace

TKWPoint TKWRect::GetCenter() const {
  return {static_cast<int32_t>((static_cast<int64_t>(x0) + x1) / 2), static_cast<int32_t>((static_cast<int64_t>(y0) + y1) / 2)};
}

void TKWRect::GetDiagonal(CLine& out) const { out.SetThroughPoints(x0, y0, x1, y1, kLineEps); }

void CLine::SetThroughPoints(double x0, double y0, double x1, double y1, double eps) {
  eps_ = eps;
  if (std::fabs(x0 - x1) < eps) {
    a_ = 1;
    b_ = 0;
    c_ = -x0;
    return;
  }
  a_ = y0 - y1;
  b_ = -(x0 - x1);
  c_ = -x0 * a_ - y0 * b_;
}

void CLine::SetThroughPoints(const TKWPointF& p0, const TKWPointF& p1, double eps) {
  SetThroughPoints(p0.x, p0.y, p1.x, p1.y, eps);
}

void CLine::SetSlopeIntercept(double slope, double intercept) {
  a_ = slope;
  b_ = -1;
  c_ = intercept;
}

void CLine::SetSlopeIntercept(double slope, double intercept, double eps) {
  SetSlopeIntercept(slope, intercept);
  eps_ = eps;
}

void CLine::SetPerpendicularBisector(const TKWPointF& p0, const TKWPointF& p1) {
  CLine through;
  through.SetThroughPoints(p0, p1, eps_);
  const TKWPointF m((p0.x + p1.x) / 2, (p0.y + p1.y) / 2);
  a_ = through.b_;
  b_ = -through.a_;
  c_ = -(a_ * m.x + b_ * m.y);
}

bool CLine::IsVertical() const { return std::fabs(b_) < eps_; }

double CLine::GetY(double x) const {
  if (IsVertical())
    return 0;
  return -c_ / b_ + (-a_ / b_) * x;
}

double CLine::GetDistance2(double x, double y) const {
  const double n = a_ * a_ + b_ * b_;
  if (n == 0)
    return 0;
  const double v = a_ * x + b_ * y + c_;
  return v * v / n;
}

bool CLine::ClipToRect(TKWPointF& p1, TKWPointF& p2, const TKWRect& r) const {
  CLine left, bottom, right, top;
  left.SetThroughPoints(r.x0, r.y0, r.x0, r.y1, kLineEps);
  bottom.SetThroughPoints(r.x1, r.y1, r.x0, r.y1, kLineEps);
  right.SetThroughPoints(r.x1, r.y1, r.x1, r.y0, kLineEps);
  top.SetThroughPoints(r.x0, r.y0, r.x1, r.y0, kLineEps);
  auto meets = [&](const CLine& edge, TKWPointF& out) { return IntersectLinesInRect(out, *this, edge, r); };
  if (meets(left, p1))
    return meets(bottom, p2) || meets(right, p2) || meets(top, p2);
  if (meets(bottom, p1))
    return meets(right, p2) || meets(top, p2);
  TKWPointF a, b;
  if (meets(right, a) && meets(top, b)) {
    p1 = a;
    p2 = b;
    return true;
  }
  return false;
}

TKWPoint GetVirtualPointByPixel(const TKWPoint& p, int size) {
  if (size <= 0)
    throw ERange(TSourceLocation::At("VirtualCoordinates_Impl", 8));
  const int half = size / 2;
  return {Add32(Mul32(p.x, 16384), half) / size, Add32(Mul32(p.y, 16384), half) / size};
}

TKWPoint GetPixelPointByVirtual(const TKWPoint& v, int size) {
  if (size <= 0)
    throw ERange(TSourceLocation::At("VirtualCoordinates_Impl", 15));
  return {Add32(Mul32(size, v.x), 8192) / 16384, Add32(Mul32(size, v.y), 8192) / 16384};
}

TKWPointF ScaleToLength(double dx, double dy, double length, double eps) {
  const double r = std::sqrt(dx * dx + dy * dy);
  if (eps > std::fabs(r))
    return {0, 0};
  return {dx * length / r, dy * length / r};
}

TKWPoint GetPerpendicular(const TKWPoint& v, bool flag) {
  // Negation in unsigned arithmetic: INT_MIN stays itself instead of overflowing.
  auto neg = [](int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); };
  return flag ? TKWPoint(neg(v.y), v.x) : TKWPoint(v.y, neg(v.x));
}

void GetOffsetPoints(TKWPointF& plus, TKWPointF& minus, const TKWPointF& direction, const TKWPointF& p, double d) {
  const TKWPointF n = ScaleToLength(-direction.y, direction.x, d, kLineEps);
  plus = {p.x + n.x, p.y + n.y};
  minus = {p.x - n.x, p.y - n.y};
}

double GetAngle(double dx, double dy, double eps) {
  if (dx < 0)
    return std::atan(dy / dx) + kPi1x;
  if (dx > 0)
    return std::atan(dy / dx);
  if (std::fabs(dx) < eps && dy > 0)
    return kPi1x / 2;
  if (std::fabs(dx) < eps && dy < 0)
    return -kPi1x / 2;
  return 0;
}

bool IsCrossNegative(const TKWPoint& p0, const TKWPoint& p1, const TKWPoint& p2) {
  const int64_t v = (static_cast<int64_t>(p0.x) - p1.x) * (static_cast<int64_t>(p0.y) - p2.y) -
                    (static_cast<int64_t>(p0.y) - p1.y) * (static_cast<int64_t>(p0.x) - p2.x);
  return v < 0;
}

bool IsOnNegativeSide(const TKWPointF& p0, const TKWPointF& p1, const TKWPointF& q) {
  const double a = p0.y - p1.y, b = p1.x - p0.x, c = -(a * p0.x + b * p0.y);
  return a * q.x + b * q.y + c < 0;
}

bool IsOnNonNegativeSide(const TKWPointF& p0, const TKWPointF& p1, const TKWPointF& q) {
  return !IsOnNegativeSide(p0, p1, q);
}

int GetNearestPointOnSegment(TKWPoint& out, const TKWPoint& a, const TKWPoint& b, const TKWPoint& p) {
  if (a == b) {
    out = a;
    return Saturated(Dist2(a, p));
  }
  TKWPoint q;
  if (a.y == b.y) {
    q = {p.x, a.y};
  } else if (a.x == b.x) {
    q = {a.x, p.y};
  } else {
    const i128 h = (static_cast<i128>(a.y) - b.y) * 64 / (static_cast<i128>(a.x) - b.x);
    const i128 den = h * h + 4096;
    const i128 qx = (4096 * static_cast<i128>(p.x) + 64 * h * p.y - 64 * h * b.y + h * h * b.x) / den;
    const i128 qy = (4096 * static_cast<i128>(b.y) + 64 * h * p.x - 64 * h * b.x + h * h * p.y) / den;
    q = {static_cast<int32_t>(qx), static_cast<int32_t>(qy)};
  }
  const int64_t ux = static_cast<int64_t>(a.x) - b.x, uy = static_cast<int64_t>(a.y) - b.y;
  const i128 s = static_cast<i128>(ux) * (static_cast<int64_t>(p.x) - a.x) + static_cast<i128>(uy) * (static_cast<int64_t>(p.y) - a.y);
  const i128 t = static_cast<i128>(ux) * (static_cast<int64_t>(p.x) - b.x) + static_cast<i128>(uy) * (static_cast<int64_t>(p.y) - b.y);
  if (s > 0 && t > 0)
    q = a;
  else if (s < 0 && t < 0)
    q = b;
  out = q;
  return Saturated(Dist2(q, p));
}

int GetSegmentDistance2(const TKWPoint& a, const TKWPoint& b, const TKWPoint& p) {
  if (a == b)
    return Saturated(Dist2(a, p));
  const int64_t ux = static_cast<int64_t>(a.x) - b.x, uy = static_cast<int64_t>(a.y) - b.y;
  const i128 s = static_cast<i128>(static_cast<int64_t>(a.x) - p.x) * ux + static_cast<i128>(static_cast<int64_t>(a.y) - p.y) * uy;
  const i128 t = static_cast<i128>(static_cast<int64_t>(p.x) - b.x) * ux + static_cast<i128>(static_cast<int64_t>(p.y) - b.y) * uy;
  if (s < 0 && t > 0)
    return Saturated(Dist2(a, p));
  if (s > 0 && t < 0)
    return Saturated(Dist2(b, p));
  const i128 c = static_cast<i128>(ux) * (static_cast<int64_t>(a.y) - p.y) - static_cast<i128>(uy) * (static_cast<int64_t>(a.x) - p.x);
  const i128 u2 = static_cast<i128>(ux) * ux + static_cast<i128>(uy) * uy;
  // c^2 can exceed 128 bits only for coordinates beyond 2^31; divide before squaring when it would.
  const i128 cabs = c < 0 ? -c : c;
  if (cabs < (static_cast<i128>(1) << 62))
    return Saturated(cabs * cabs / u2);
  return Saturated((cabs / u2) * cabs);
}

bool IntersectLines(TKWPointF& out, const CLine& l1, const CLine& l2, double eps) {
  const double d = l1.a() * l2.b() - l2.a() * l1.b();
  if (std::fabs(d) < eps)
    return false;
  out = {(l1.b() * l2.c() - l1.c() * l2.b()) / d, (l1.c() * l2.a() - l1.a() * l2.c()) / d};
  return true;
}

bool IntersectLinesInRect(TKWPointF& out, const CLine& l1, const CLine& l2, const TKWRect& r) {
  TKWPointF p;
  if (!IntersectLines(p, l1, l2, kLineEps))
    return false;
  if (p.x < r.x0 || p.x > r.x1 || p.y < r.y0 || p.y > r.y1)
    return false;
  out = p;
  return true;
}

} // namespace NBase

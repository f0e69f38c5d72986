/*
 * Computes intersections, distances, projections and clipping for points, lines and segments in
 * pixel, virtual and floating-point coordinates. Lines are held as coefficients of a x + b y + c =
 * 0 that are not normalised, so comparing them with a tolerance depends on how far apart the
 * defining points were. Most line work goes through IntersectLines, which solves two such
 * equations; the segment functions then use signs of dot products to decide whether a point lies
 * between the ends. Integer versions widen to 64 or 128 bits before multiplying. Apart from the
 * logger used by ClampToSegment, the functions work only on their arguments and their own object.
 */
#include "main/lib/base/geometry/geometry.h"

#include <algorithm>
#include <cmath>

#include "main/lib/base/cdata/token_container.h"
#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

using Wide = __int128;

// Source name passed with the log lines of ClampToSegment.
constexpr char kClampSource[] = "main/lib/imgproc/math_helper";

// Twice the signed area of the triangle p, q, r. For (0,0), (1,0), (0,1) it is 1, and swapping two
// points flips the sign. Coordinate differences below 2^31 in size keep the result within 64 bits.
int64_t Cross(const CPoint& p, const CPoint& q, const CPoint& r) noexcept {
    return (int64_t{q.x} - p.x) * (int64_t{r.y} - p.y) - (int64_t{q.y} - p.y) * (int64_t{r.x} - p.x);
}

double Cross(const CPointF& p, const CPointF& q, const CPointF& r) noexcept {
    return (double{q.x} - p.x) * (double{r.y} - p.y) - (double{q.y} - p.y) * (double{r.x} - p.x);
}

int64_t Dot(int64_t ux, int64_t uy, int64_t vx, int64_t vy) noexcept { return ux * vx + uy * vy; }

int64_t SquaredDistance(const CPoint& p, const CPoint& q) noexcept {
    const int64_t dx = int64_t{p.x} - q.x, dy = int64_t{p.y} - q.y;
    return dx * dx + dy * dy;
}

double SquaredDistance(double px, double py, double qx, double qy) noexcept {
    return (px - qx) * (px - qx) + (py - qy) * (py - qy);
}

// Saturates, so a value beyond the 32-bit range becomes the nearest limit and does not wrap round.
int32_t Narrow(int64_t v) noexcept { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Together with U this lets the integer line do its arithmetic modulo 2^32, since overflow is
// defined for unsigned values but not for signed ones.
int32_t Wrap(uint32_t v) noexcept { return static_cast<int32_t>(v); }
uint32_t U(int32_t v) noexcept { return static_cast<uint32_t>(v); }

CPointF ToFloat(const CPoint& p) noexcept { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }

}  // namespace

// Adding half of size before dividing rounds non-negative pixels to the nearest unit, and a pixel
// equal to size gives exactly kVirtualUnits. A size of zero or less returns the pixel unchanged,
// which also avoids a division by zero.
int32_t PixelToVirtual(int32_t pixel, int32_t size) noexcept {
    if (size <= 0) return pixel;
    return static_cast<int32_t>((int64_t{pixel} * kVirtualUnits + size / 2) / size);
}

// The reverse scaling, rounded the same way: a value of kVirtualUnits gives size again. The
// product is formed in 64 bits because it can exceed 32.
int32_t VirtualToPixel(int32_t value, int32_t size) noexcept {
    if (size <= 0) return value;
    return static_cast<int32_t>((int64_t{value} * size + kVirtualUnits / 2) / kVirtualUnits);
}

int32_t SaturatingTrunc(long double v) noexcept {
    v = std::trunc(v);
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // here and not in the cast below.
    if (!(v >= static_cast<long double>(INT32_MIN))) return INT32_MIN;
    if (v > static_cast<long double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

CPoint& ResetPoint(CPoint& p) noexcept {
    p = {0, 0};
    return p;
}

bool IsNegativeTurn(const CPointF& p, const CPointF& q, const CPointF& r) noexcept { return Cross(p, q, r) < 0; }
bool IsNegativeTurn(const CPoint& p, const CPoint& q, const CPoint& r) noexcept { return Cross(p, q, r) < 0; }
// Points on one line count as non-negative. With a NaN coordinate both this and IsNegativeTurn are
// false, so one is not always the opposite of the other.
bool IsNonNegativeTurn(const CPointF& p, const CPointF& q, const CPointF& r) noexcept { return Cross(p, q, r) >= 0; }
bool IsNonNegativeTurn(const CPoint& p, const CPoint& q, const CPoint& r) noexcept { return Cross(p, q, r) >= 0; }

int64_t DotProduct(int64_t& out, const CPoint& u, const CPoint& v) noexcept {
    out = Dot(u.x, u.y, v.x, v.y);
    return out;
}

float GetLength(float dx, float dy) noexcept { return static_cast<float>(std::sqrt(double{dx} * dx + double{dy} * dy)); }

float GetAngle(float dx, float dy, float tolerance) noexcept {
    // The arctangent covers only the right half-plane, so pi is added on the left. Results run
    // from -pi/2 to 3pi/2: for (-1,-1) it is 5pi/4, not -3pi/4.
    if (dx < 0) return static_cast<float>(std::atan(double{dy} / dx) + double{kGeometryPi});
    if (dx > 0) return static_cast<float>(std::atan(double{dy} / dx));
    // Here dx is zero. Without a positive tolerance the vertical direction is given as 0,
    // otherwise as plus or minus half pi.
    if (!(tolerance > 0)) return 0;
    return dy > 0 ? kGeometryHalfPi : dy < 0 ? -kGeometryHalfPi : 0.0f;
}

// ---- CLineEquation ----------------------------------------------------------------------

void CLineEquation::SetThroughPoint(const CPointF& dir, float x, float y) noexcept {
    // The normal is the direction turned by a right angle, and c makes the equation zero at the
    // given point. Direction (1,0) through (5,7) gives 0, -1, 7, which is y = 7.
    a = dir.y;
    b = -dir.x;
    c = static_cast<float>(-(double{dir.y} * x - double{dir.x} * y));
}

// The line through the midpoint whose normal is p2 - p1. For (0,0) and (4,2) the midpoint is
// (2,1), giving 4, 2, -10.
void CLineEquation::SetBisector(const CPointF& p1, const CPointF& p2) noexcept {
    const double mx = p1.x + (double{p2.x} - p1.x) * 0.5, my = p1.y + (double{p2.y} - p1.y) * 0.5;
    // With equal x the bisector is horizontal, so it is stored as y = my. Two coinciding points
    // also get a usable line this way instead of all zeros.
    if (std::fabs(double{p1.x} - p2.x) < kGeometryTolerance) {
        a = 0;
        b = -1;
        c = static_cast<float>(my);
        return;
    }
    a = p2.x - p1.x;
    b = p2.y - p1.y;
    c = static_cast<float>(-(mx * a + my * b));
}

// ---- CLine2D ----------------------------------------------------------------------------

CLine2D CLine2D::FromCoefficients(float a, float b, float c, float tolerance) noexcept {
    CLine2D l;
    l.a = a;
    l.b = b;
    l.c = c;
    l.tolerance = tolerance;
    return l;
}

void CLine2D::Set(float x1, float y1, float x2, float y2, float tolerance_) noexcept {
    tolerance = tolerance_;
    // Points closer in x than the tolerance give the vertical line through the first one, whatever
    // their y values are. Two coinciding points therefore still define a line.
    if (tolerance_ > std::fabs(double{x1} - x2)) {
        a = 1;
        b = 0;
        c = -x1;
        return;
    }
    // For (0,1) and (2,5) this gives -4, 2, -2, and both points satisfy the equation. The
    // coefficients grow with the distance between the points.
    a = static_cast<float>(double{y1} - y2);
    b = static_cast<float>(double{x2} - x1);
    c = static_cast<float>(-(double{a} * x1 + double{b} * y1));
}

void CLine2D::Set(const CPoint& p, const CPoint& q, float tolerance_) noexcept { Set(ToFloat(p), ToFloat(q), tolerance_); }

void CLine2D::Set(const CSegment& s, float tolerance_) noexcept { Set(s.First(), s.Second(), tolerance_); }

void CLine2D::GetCoefficients(float& a_, float& b_, float& c_) const noexcept {
    a_ = a;
    b_ = b;
    c_ = c;
}

bool CLine2D::IsVertical() const noexcept { return tolerance > std::fabs(b); }

// Divides by b, so check IsVertical first; the same holds for GetIntercept.
float CLine2D::GetSlope() const noexcept { return -a / b; }

float CLine2D::GetIntercept() const noexcept { return -c / b; }

// A vertical line returns 0, which looks the same as a real height of 0; use IsVertical to tell
// them apart. GetX does the same for a line whose a is within the tolerance.
float CLine2D::GetY(float x) const noexcept {
    if (IsVertical()) return 0;
    return static_cast<float>(-double{a} / b * x - double{c} / b);
}

float CLine2D::GetX(float y) const noexcept {
    if (!(std::fabs(a) > tolerance)) return 0;
    return static_cast<float>((-double{b} * y - c) / a);
}

CLine2D CLine2D::GetParallelThrough(const CPointF& p) const noexcept {
    return FromCoefficients(a, b, static_cast<float>(-(double{a} * p.x + double{b} * p.y)), tolerance);
}

// The direction is not of unit length in the general case: -4, 2, -2 gives the point (0,1) and the
// direction (-2,-4). A zero direction means that both a and b were below the tolerance and there
// is no line.
void CLine2D::GetPointAndDirection(CPointF& point, float& dx, float& dy) const noexcept {
    const bool smallA = std::fabs(a) < tolerance, smallB = std::fabs(b) < tolerance;
    if (smallA && smallB) {
        point = {0, 0};
        dx = dy = 0;
    } else if (smallA) {
        point = {0, -c / b};
        dx = 1;
        dy = 0;
    } else if (smallB) {
        point = {-c / a, 0};
        dx = 0;
        dy = 1;
    } else {
        point = {0, -c / b};
        dx = -b;
        dy = a;
    }
}

void CLine2D::GetPointsAtDistance(float x, float y, float d, float& x1, float& y1, float& x2, float& y2) const noexcept {
    const float n = static_cast<float>(std::sqrt(double{a} * a + double{b} * b));
    if (n < kGeometryTolerance) {
        x1 = x2 = x;
        y1 = y2 = y;
        return;
    }
    // The unit vector along the line. The given point is taken to be on the line; the first result
    // lies in the direction (-b, a) and the second opposite. For 0, -1, 7 with the point (5,7) and
    // d = 3 they are (8,7) and (2,7).
    const double ux = -double{b} / n, uy = double{a} / n;
    x1 = static_cast<float>(x + d * ux);
    y1 = static_cast<float>(y + d * uy);
    x2 = static_cast<float>(x - d * ux);
    y2 = static_cast<float>(y - d * uy);
}

float CLine2D::GetAngleTo(const CLine2D& other) const noexcept {
    const double den = double{a} * other.a + double{b} * other.b;
    // A dot product of the normals near zero means perpendicular lines, where the quotient below
    // has no usable value. Otherwise the result lies between -pi/2 and pi/2; from 1, 0 to 1, 1 it
    // is pi/4.
    if (tolerance > std::fabs(den)) return kGeometryHalfPi;
    return static_cast<float>(std::atan((double{a} * other.b - double{other.a} * b) / den));
}

float CLine2D::GetDistanceSquared(float x, float y) const noexcept {
    // Through the foot of the perpendicular: p - v (a, b) / (a^2 + b^2) with v = a x + b y + c.
    const double v = double{a} * x + double{b} * y + c;
    // Dividing by the squared length of the normal cancels the scale of the coefficients. It needs
    // a or b to be nonzero.
    const double t = v / (double{a} * a + double{b} * b);
    const double fx = x - t * a, fy = y - t * b;
    return static_cast<float>(SquaredDistance(x, y, fx, fy));
}

bool CLine2D::ClipToRect(CPointF& p, CPointF& q, const CSegment& rect) const noexcept {
    // Cleared first, so a line that misses the rectangle leaves both points at (0,0).
    p = q = {0, 0};
    if (std::fabs(a) < kGeometryTolerance && IsVertical()) return false;
    const CPointF corner[4] = {
        {float(rect.x0), float(rect.y0)}, {float(rect.x1), float(rect.y0)}, {float(rect.x1), float(rect.y1)}, {float(rect.x0), float(rect.y1)}};
    bool positive[4];
    // Edge i runs from corner i to the next one and is cut when its ends differ here. For 0 to 10
    // in both axes and y = 5 written as 0, 1, -5, corners 2 and 3 are positive, so edges 1 and 3
    // are cut at (10,5) and (0,5). A corner lying on the line counts as not positive.
    for (int i = 0; i < 4; ++i) positive[i] = double{a} * corner[i].x + double{b} * corner[i].y + c > 0;
    bool crossed[4];
    for (int i = 0; i < 4; ++i) crossed[i] = positive[i] != positive[(i + 1) % 4];
    // The pairs are tried in this order, so p belongs to the lower-numbered of the two cut edges.
    static constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (const auto& pair : kPairs) {
        if (!crossed[pair[0]] || !crossed[pair[1]]) continue;
        const int e = pair[0], f = pair[1];
        CSegmentF out;
        CutLineBetweenLines(out, corner[e], corner[(e + 1) % 4], corner[f], corner[(f + 1) % 4], a, b, c);
        p = {out.x0, out.y0};
        q = {out.x1, out.y1};
        return true;
    }
    return false;
}

bool IntersectLines(CPointF& out, float a1, float b1, float c1, float a2, float b2, float c2, float tolerance) noexcept {
    const double det = double{a1} * b2 - double{b1} * a2;
    // On failure out is left untouched, and callers that go on regardless must fill it beforehand.
    // The determinant scales with both sets of coefficients, so tolerance is not an angle.
    if (tolerance > std::fabs(det)) return false;
    out.x = static_cast<float>((double{b1} * c2 - double{c1} * b2) / det);
    out.y = static_cast<float>((double{c1} * a2 - double{a1} * c2) / det);
    return true;
}

// ---- CLineIntersection ------------------------------------------------------------------

void CLineIntersection::Calculate(float a1, float b1, float c1, float a2, float b2, float c2) noexcept {
    using Real = long double;
    const Real det = Real(a1) * b2 - Real(b1) * a2;
    if (std::fabs(det) < Real(kGeometryTolerance)) {
        // Only the direction of the first line is stored here; x, y, xi and yi keep their earlier
        // values, so test parallel before using them.
        parallel = true;
        dirX = -b1;
        dirY = a1;
        return;
    }
    parallel = false;
    const Real px = (Real(b1) * c2 - Real(c1) * b2) / det;
    const Real py = (Real(c1) * a2 - Real(a1) * c2) / det;
    x = static_cast<float>(px);
    y = static_cast<float>(py);
    // Adding a half before truncation rounds non-negative coordinates to the nearest integer, 2.6
    // becoming 3. Nearly parallel lines can meet very far away, which is why the result is
    // saturated.
    xi = SaturatingTrunc(px + Real(0.5));
    yi = SaturatingTrunc(py + Real(0.5));
}

CSegment CLineIntersection::GetSegmentFrom(const CPoint& p) const noexcept { return CSegment(p, CPoint{xi, yi}); }

CLine2D CLineIntersection::GetLineTo(const CPointF& p) const noexcept {
    // Parallel lines are treated as meeting infinitely far along the stored direction, so the line
    // to that meeting point runs through p in that direction.
    if (parallel) return CLine2D(p.x, p.y, p.x + dirX, p.y + dirY, kGeometryTolerance);
    return CLine2D(x, y, p.x, p.y, kGeometryTolerance);
}

CLine2D CLineIntersection::GetLineTo(const CPoint& p) const noexcept { return GetLineTo(ToFloat(p)); }

void CLineIntersection::GetSegmentTo(CSegment& out, const CPoint& p, const CSegment& rect) const noexcept {
    if (!parallel) {
        out = CSegment(p, CPoint{xi, yi});
        return;
    }
    const CPointF from = ToFloat(p);
    const CLine2D line(from.x, from.y, from.x + dirX, from.y + dirY, kGeometryTolerance);
    // With no meeting point to end at, the result is the part of the line through p inside rect.
    // If it misses the rectangle, out becomes a default-constructed segment.
    if (!ClipLineToRect(out, line, rect)) out = CSegment();
}

// ---- CSegment ---------------------------------------------------------------------------

CSegment::CSegment(float x0_, float y0_, float x1_, float y1_) noexcept
    : x0(SaturatingTrunc(x0_)), y0(SaturatingTrunc(y0_)), x1(SaturatingTrunc(x1_)), y1(SaturatingTrunc(y1_)) {}

CPoint CSegment::GetMiddle() const noexcept {
    // The sum is formed in 64 bits because two 32-bit ends can overflow. Halves are cut toward
    // zero: ends 0 and 5 give 2, and 0 and -3 give -1.
    return {static_cast<int32_t>((int64_t{x0} + x1) / 2), static_cast<int32_t>((int64_t{y0} + y1) / 2)};
}

void CSegment::ToVirtual(int32_t size) noexcept {
    // One size serves both axes, so the proportions of the segment are kept.
    for (int32_t* v : {&x0, &y0, &x1, &y1}) *v = PixelToVirtual(*v, size);
}

void CSegment::FromVirtual(int32_t size) noexcept {
    for (int32_t* v : {&x0, &y0, &x1, &y1}) *v = VirtualToPixel(*v, size);
}

CData CSegment::ToCData() const {
    CData data;
    data.Add(tk::X0, x0);
    data.Add(tk::Y0, y0);
    data.Add(tk::X1, x1);
    data.Add(tk::Y1, y1);
    return data;
}

namespace {

// Whether the point is neither strictly before the segment's first end nor beyond its second.
bool WithinSegment(const CSegment& s, const CPointF& p) noexcept {
    // Only the position along the segment is measured, so the point must already lie on its line.
    // Both ends count as inside.
    const double dx = static_cast<double>(s.x1) - s.x0, dy = static_cast<double>(s.y1) - s.y0;
    if ((p.x - static_cast<double>(s.x0)) * dx + (p.y - static_cast<double>(s.y0)) * dy < 0) return false;
    return !((p.x - static_cast<double>(s.x1)) * dx + (p.y - static_cast<double>(s.y1)) * dy > 0);
}

}  // namespace

bool CSegment::IntersectLine(CPointF& out, float a, float b, float c) const noexcept {
    CLine2D own;
    GetLine(own);
    // False can mean two things: parallel lines leave out untouched, while a meeting point outside
    // the segment is still stored in it.
    if (!IntersectLines(out, own.a, own.b, own.c, a, b, c, kGeometryTolerance)) return false;
    return WithinSegment(*this, out);
}

bool CSegment::IntersectLine(CPoint& out, float a, float b, float c) const noexcept {
    CPointF point;
    CLine2D own;
    GetLine(own);
    if (!IntersectLines(point, own.a, own.b, own.c, a, b, c, kGeometryTolerance)) {
        out = {0, 0};
        return false;
    }
    out = {RoundToInt(point.x), RoundToInt(point.y)};
    // The test uses the point before rounding, so moving it to whole pixels cannot change the
    // answer.
    return WithinSegment(*this, point);
}

bool CSegment::Intersects(int32_t ox0, int32_t oy0, int32_t ox1, int32_t oy1) const noexcept {
    const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
    const int64_t ex = int64_t{ox1} - ox0, ey = int64_t{oy1} - oy0;
    const int64_t wx = int64_t{x0} - ox0, wy = int64_t{y0} - oy0;
    // The meeting point lies at the fractions nA / d along this segment and nB / d along the
    // other. They are checked without dividing, so the comparisons turn round with the sign of d.
    // For (0,0)-(4,4) and (0,4)-(4,0), d is -32 and both numerators are -16, halfway along each. A
    // zero d, for parallel or single-point segments, gives false.
    const Wide d = Wide{dx} * ey - Wide{dy} * ex;
    if (d == 0) return false;
    const Wide nA = Wide{ex} * wy - Wide{ey} * wx;
    const Wide nB = Wide{dx} * wy - Wide{dy} * wx;
    if (d > 0) return 0 <= nA && nA <= d && 0 <= nB && nB <= d;
    return d < nA && nA < 0 && d < nB && nB < 0;
}

// Returns 0 unless each segment has its ends on different sides of the other, a zero product
// counting as the non-positive side. Otherwise the result tells where this segment starts:
// (0,0)-(4,4) across (0,4)-(4,0) gives 1, and the same segment reversed gives 2.
int CSegment::GetCrossingSide(const int32_t& ox0, const int32_t& oy0, const int32_t& ox1, const int32_t& oy1) const noexcept {
    const CPoint a0{x0, y0}, a1{x1, y1}, b0{ox0, oy0}, b1{ox1, oy1};
    const bool firstSide = Cross(a0, b0, b1) > 0;
    if (firstSide == (Cross(a1, b0, b1) > 0)) return 0;
    if ((Cross(a0, a1, b0) > 0) == (Cross(a0, a1, b1) > 0)) return 0;
    return firstSide ? 2 : 1;
}

int64_t CSegment::GetDistanceSquared(int32_t x, int32_t y) const noexcept {
    const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
    const CPoint p{x, y};
    // A segment without length has no direction to project on, and the division below would be by
    // zero.
    if (dx == 0 && dy == 0) return SquaredDistance(p, First());
    const double t = (double(int64_t{x} - x0) * dx + double(int64_t{y} - y0) * dy) / double(dx * dx + dy * dy);
    if (t < 0) return SquaredDistance(p, First());
    if (t > 1) return SquaredDistance(p, Second());
    // The foot is rounded to whole coordinates before measuring. From (1,1) to (0,0)-(3,1), t is
    // 0.4 and the foot (1.2, 0.4) becomes (1,0), so the result is 1 where the exact value is 0.4.
    const CPoint foot{Narrow(x0 + int64_t{RoundToInt(t * dx)}), Narrow(y0 + int64_t{RoundToInt(t * dy)})};
    return SquaredDistance(p, foot);
}

void RoundSegment(CSegment& out, const CSegmentF& s) noexcept {
    out = CSegment(RoundToInt(s.x0), RoundToInt(s.y0), RoundToInt(s.x1), RoundToInt(s.y1));
}

void ToSegmentF(CSegmentF& out, const CSegment& s) noexcept {
    out = {static_cast<float>(s.x0), static_cast<float>(s.y0), static_cast<float>(s.x1), static_cast<float>(s.y1)};
}

bool ProjectsOutsideSegment(const CPoint& p, const CSegment& seg) noexcept {
    const int64_t dx = int64_t{seg.x1} - seg.x0, dy = int64_t{seg.y1} - seg.y0;
    const bool pastFirst = Dot(int64_t{p.x} - seg.x0, int64_t{p.y} - seg.y0, dx, dy) > 0;
    const bool pastSecond = Dot(int64_t{p.x} - seg.x1, int64_t{p.y} - seg.y1, dx, dy) > 0;
    // Past both ends or past neither means outside. On (0,0)-(10,0) a projection at 0 is outside,
    // while one at 10 is inside.
    return pastFirst == pastSecond;
}

bool ProjectionsDisjoint(const CSegment& s1, const CSegment& s2) noexcept {
    // Both segments are compared along the direction of s2. If no difference is negative, s1 lies
    // wholly before s2 or just reaches it; if all four are, it lies wholly beyond.
    const int64_t dx = int64_t{s2.x1} - s2.x0, dy = int64_t{s2.y1} - s2.y0;
    int negative = 0;
    for (const CPoint& e2 : {s2.First(), s2.Second()})
        for (const CPoint& e1 : {s1.First(), s1.Second()})
            if (Dot(int64_t{e2.x} - e1.x, int64_t{e2.y} - e1.y, dx, dy) < 0) ++negative;
    return negative == 0 || negative == 4;
}

// Same signs as CLine2D::Set, so (0,1) and (2,5) give -4, 2, -2, but a vertical line has no
// special form. Equal points give three zeros.
void GetLineCoefficients(int64_t& a, int64_t& b, int64_t& c, const CPoint& p, const CPoint& q) noexcept {
    a = int64_t{p.y} - q.y;
    b = int64_t{q.x} - p.x;
    c = -a * p.x - b * p.y;
}

bool SegmentsIntersect(const CSegmentF& s1, const CSegmentF& s2) noexcept {
    CLine2D l1, l2;
    l1.Set(s1, kGeometryTolerance);
    l2.Set(s2, kGeometryTolerance);
    CLineIntersection meet;
    meet.Calculate(l1, l2);
    // Must come before the position tests, since a parallel result leaves no meeting point.
    // Overlapping segments on one line therefore give false.
    if (meet.parallel) return false;
    // X lies on a segment when it is past the first end and not past the second, along it.
    auto holds = [&](const CSegmentF& s) {
        const double dx = double{s.x1} - s.x0, dy = double{s.y1} - s.y0;
        const bool pastFirst = (meet.x - double{s.x0}) * dx + (meet.y - double{s.y0}) * dy > 0;
        const bool pastSecond = (meet.x - double{s.x1}) * dx + (meet.y - double{s.y1}) * dy > 0;
        return pastFirst != pastSecond;
    };
    return holds(s1) && holds(s2);
}

bool SegmentsIntersect(CPoint& out, const CSegment& s1, const CSegment& s2) noexcept {
    struct Line {
        Wide a, b, c;
    };
    auto lineOf = [](const CSegment& s, bool vertical) {
        if (vertical) return Line{1, 0, -Wide{s.x0}};
        const Wide a = Wide{s.y0} - s.y1, b = Wide{s.x1} - s.x0;
        return Line{a, b, -(a * s.x0 + b * s.y0)};
    };
    const bool firstVertical = s1.x0 == s1.x1;
    const Line l1 = lineOf(s1, firstVertical);
    // When both are vertical the second keeps the general form; its b is zero as well, so the
    // determinant still comes out zero.
    const Line l2 = lineOf(s2, s2.x0 == s2.x1 && !firstVertical);
    const Wide det = l1.a * l2.b - l1.b * l2.a;
    if (det == 0) {
        // Segments on one line intersect when their projections overlap. No single point describes
        // that, so out is not written even when the result is true.
        const bool onFirst = l1.a * s2.x1 + l1.b * s2.y1 + l1.c == 0;
        return onFirst && !ProjectionsDisjoint(s1, s2);
    }
    // The quotient ends up cut toward zero: 7 over 2 becomes 224 sixty-fourths and then 3. For
    // (0,0)-(4,4) and (0,4)-(4,0) the determinant is -32 and both numerators are -64, giving
    // (2,2).
    const Wide nx = (l1.b * l2.c - l1.c * l2.b) * 64 / det / 64;
    const Wide ny = (l1.c * l2.a - l1.a * l2.c) * 64 / det / 64;
    out = {static_cast<int32_t>(std::clamp<Wide>(nx, INT32_MIN, INT32_MAX)), static_cast<int32_t>(std::clamp<Wide>(ny, INT32_MIN, INT32_MAX))};
    // Works on the truncated point. The first end of each segment is excluded and the second
    // included.
    auto holds = [&](const CSegment& s) {
        const int64_t dx = int64_t{s.x1} - s.x0, dy = int64_t{s.y1} - s.y0;
        return Dot(int64_t{out.x} - s.x0, int64_t{out.y} - s.y0, dx, dy) > 0 && Dot(int64_t{out.x} - s.x1, int64_t{out.y} - s.y1, dx, dy) <= 0;
    };
    return holds(s1) && holds(s2);
}

int64_t NearestPointOnSegment(CPoint& out, const CPoint& a, const CPoint& b, const CPoint& p) noexcept {
    if (a.x == b.x) {
        // On vertical and horizontal segments the foot takes one coordinate from p directly, which
        // also keeps the slope below from dividing by zero.
        out = a.y == b.y ? a : CPoint{a.x, p.y};
    } else if (a.y == b.y) {
        out = {p.x, a.y};
    } else {
        // The foot of the perpendicular on the line through b with slope m / 64.
        const Wide m = Wide{64} * (int64_t{a.y} - b.y) / (int64_t{a.x} - b.x);
        // The formula is scaled by 64 * 64 = 4096 to stay in integers. With a = (0,0), b = (4,4)
        // and p = (4,0), m is 64, den is -8192 and the foot is (2,2), at squared distance 8.
        const Wide den = -m * m - 4096;
        const Wide fx = (-64 * m * p.y - Wide{4096} * p.x + 64 * m * b.y - m * m * b.x) / den;
        const Wide fy = (-64 * m * p.x + 64 * m * b.x - Wide{4096} * b.y - m * m * p.y) / den;
        out = {static_cast<int32_t>(std::clamp<Wide>(fx, INT32_MIN, INT32_MAX)), static_cast<int32_t>(std::clamp<Wide>(fy, INT32_MIN, INT32_MAX))};
    }
    const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
    // The signs come from p itself, not from the rounded foot. Both positive means p lies before
    // a, both negative that it lies beyond b, and out is then moved to that end.
    const int64_t fromA = Dot(int64_t{a.x} - p.x, int64_t{a.y} - p.y, dx, dy);
    const int64_t fromB = Dot(int64_t{b.x} - p.x, int64_t{b.y} - p.y, dx, dy);
    if (fromA > 0 && fromB > 0) out = a;
    else if (fromA < 0 && fromB < 0) out = b;
    return SquaredDistance(out, p);
}

float NearestPointOnSegment(CPointF& out, float x0, float y0, float x1, float y1, float px, float py) noexcept {
    double fx, fy;
    // A slope is unusable for a nearly vertical segment, so it is treated as standing at x0 and
    // only the height is limited to its span.
    if (std::fabs(double{x0} - x1) < kGeometryTolerance) {
        fx = x0;
        fy = py;
        const double lo = std::min(y0, y1), hi = std::max(y0, y1);
        if (fy < lo) fy = lo;
        if (fy > hi) fy = hi;
    } else {
        const double k = (double{y0} - y1) / (double{x0} - x1), q = y1 - k * x1;
        fx = (px + k * (py - q)) / (1 + k * k);
        fy = k * fx + q;
        // Ordering the ends by x lets one pair of comparisons limit the foot, whichever way the
        // segment was given.
        const bool firstLeft = x0 < x1;
        const double lx = firstLeft ? x0 : x1, ly = firstLeft ? y0 : y1;
        const double rx = firstLeft ? x1 : x0, ry = firstLeft ? y1 : y0;
        if (fx < lx) fx = lx, fy = ly;
        else if (fx > rx) fx = rx, fy = ry;
    }
    out = {static_cast<float>(fx), static_cast<float>(fy)};
    // Measured from the double coordinates, before out is narrowed to float.
    return static_cast<float>(SquaredDistance(fx, fy, px, py));
}

float PointSegmentDistanceSquared(float x0, float y0, float x1, float y1, float px, float py) noexcept {
    CPointF unused;
    return NearestPointOnSegment(unused, x0, y0, x1, y1, px, py);
}

int64_t PointSegmentDistanceSquared(const CPoint& a, const CPoint& b, const CPoint& p) noexcept {
    const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
    if ((dx == 0 && dy == 0) || Dot(int64_t{p.x} - a.x, int64_t{p.y} - a.y, dx, dy) < 0) return SquaredDistance(a, p);
    if (Dot(int64_t{p.x} - b.x, int64_t{p.y} - b.y, dx, dy) > 0) return SquaredDistance(b, p);
    const Wide cross = Wide{dx} * (int64_t{p.y} - a.y) - Wide{dy} * (int64_t{p.x} - a.x);
    // Twice the triangle's area, squared, over the squared length, without a rounded foot. The
    // division drops the fraction: (1,1) against (0,0)-(3,1) is 4 / 10 and gives 0.
    return static_cast<int64_t>(cross * cross / (Wide{dx} * dx + Wide{dy} * dy));
}

float SegmentsDistanceSquared(const CSegmentF& s1, const CSegmentF& s2) noexcept {
    // Between segments that do not cross, a shortest connection starts at one of the four ends, so
    // four end distances are enough. A crossing is not looked for here.
    return std::min({PointSegmentDistanceSquared(s1.x0, s1.y0, s1.x1, s1.y1, s2.x0, s2.y0),
                     PointSegmentDistanceSquared(s1.x0, s1.y0, s1.x1, s1.y1, s2.x1, s2.y1),
                     PointSegmentDistanceSquared(s2.x0, s2.y0, s2.x1, s2.y1, s1.x0, s1.y0),
                     PointSegmentDistanceSquared(s2.x0, s2.y0, s2.x1, s2.y1, s1.x1, s1.y1)});
}

int64_t SegmentsDistanceSquared(const CSegment& s1, const CSegment& s2) noexcept {
    const int64_t best = std::min({PointSegmentDistanceSquared(s1.First(), s1.Second(), s2.First()),
                                   PointSegmentDistanceSquared(s1.First(), s1.Second(), s2.Second()),
                                   PointSegmentDistanceSquared(s2.First(), s2.Second(), s1.First()),
                                   PointSegmentDistanceSquared(s2.First(), s2.Second(), s1.Second())});
    // Passing through float keeps about 24 significant bits, so 16777217 comes back as 16777216.
    return static_cast<int64_t>(static_cast<float>(best));
}

bool ClampToSegment(CPoint& out, const CPoint& p, const CPoint& a, const CPoint& b, float tolerance) {
    CLine2D line;
    line.Set(a, b, kGeometryTolerance);
    // Not a plain distance: unless the line is vertical, it is the distance times the segment
    // length. For (0,0)-(10,0) and p = (5,1) it is 10, and that is compared with tolerance.
    const double q = double{line.a} * p.x + double{line.b} * p.y + line.c;
    ILogger* logger = GetComponent<ILogger>();
    const bool log = logger && logger->IsActive();
    // A point off the line leaves out unwritten, whereas the two failures below set it to the end
    // that was passed.
    if (std::fabs(q) > tolerance) {
        if (log) logger->Log(1, kClampSource, 20, "Nincs rajta 0 d = %3.3f!\n", q);
        return false;
    }
    const int64_t dx = int64_t{a.x} - b.x, dy = int64_t{a.y} - b.y;
    const int64_t fromB = Dot(int64_t{p.x} - b.x, int64_t{p.y} - b.y, dx, dy);
    const int64_t fromA = Dot(int64_t{p.x} - a.x, int64_t{p.y} - a.y, dx, dy);
    // Both products use the direction from b to a, so two positive ones mean p lies beyond a.
    if (fromB > 0 && fromA > 0) {
        out = a;
        if (log) logger->Log(1, kClampSource, 42, "%s", "Nincs rajta 1!\n");
        return false;
    }
    if (fromB < 0 && fromA < 0) {
        out = b;
        if (log) logger->Log(1, kClampSource, 46, "%s", "Nincs rajta 2!\n");
        return false;
    }
    out = p;
    return true;
}

void CutLineBetweenLines(CSegmentF& out, const CPointF& p, const CPointF& q, const CPointF& r, const CPointF& s, float a, float b,
                         float c) noexcept {
    const CLine2D first(p.x, p.y, q.x, q.y, kGeometryTolerance), second(r.x, r.y, s.x, s.y, kGeometryTolerance);
    // Zeroed because IntersectLines does not write its result for parallel lines; such an end then
    // stays at (0,0).
    CPointF u{0, 0}, v{0, 0};
    IntersectLines(u, a, b, c, first.a, first.b, first.c, kGeometryTolerance);
    IntersectLines(v, a, b, c, second.a, second.b, second.c, kGeometryTolerance);
    out = {u.x, u.y, v.x, v.y};
}

bool IsCorner(const CPoint& a, const CPoint& b, const CPoint& c, int32_t factor) noexcept {
    // A path that turns straight back counts as a corner. Without this both sides below would be
    // zero and the answer false.
    if (a == c) return true;
    const Wide cross = Cross(a, c, b);
    const Wide length = SquaredDistance(c, a);
    // Compares the square of the height of b over a-c, in percent of the length of a-c, with
    // factor. For (0,0), (5,2), (10,0) the height is 20 percent, so the result is true for a
    // factor below 400.
    return Wide{10000} * cross * cross > Wide{factor} * length * length;
}

bool ClipLineToRect(CSegmentF& out, const CLine2D& line, const CSegment& rect) noexcept {
    CPointF p, q;
    const bool clipped = line.ClipToRect(p, q, rect);
    out = {p.x, p.y, q.x, q.y};
    return clipped;
}

bool ClipLineToRect(CSegment& out, const CLine2D& line, const CSegment& rect) noexcept {
    CSegmentF f;
    const bool clipped = ClipLineToRect(f, line, rect);
    RoundSegment(out, f);
    return clipped;
}

bool GetQuadMidline(CLine2D& out, float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) noexcept {
    const CLine2D p01(x0, y0, x1, y1, kGeometryTolerance), p23(x2, y2, x3, y3, kGeometryTolerance);
    const CLine2D p03(x0, y0, x3, y3, kGeometryTolerance), p12(x1, y1, x2, y2, kGeometryTolerance);
    CPointF v1{0, 0}, v2{0, 0};
    const bool meet = IntersectLines(v1, p01, p23);
    IntersectLines(v2, p03, p12);
    // The line joins the meeting points of the two pairs of opposite sides. If sides 01 and 23 are
    // parallel, it runs through the other meeting point along side 01. The return value tells only
    // about that first pair.
    if (meet) out.Set(v2, v1, kGeometryTolerance);
    else out.Set(v2, CPointF{v2.x + (x1 - x0), v2.y + (y1 - y0)}, kGeometryTolerance);
    return meet;
}

int32_t InterpolateAtVirtualX(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t vx, int32_t size) noexcept {
    const int64_t g0 = PixelToVirtual(x0, size), g1 = PixelToVirtual(x1, size);
    // Ends that fall on the same virtual x have no slope between them, so the first height is used
    // and a division by zero avoided.
    if (g0 == g1) return y0;
    // Only x is converted; the result is in the units of y0 and y1. With g0 = 100, g1 = 200,
    // heights 10 and 20 and vx = 150 it is 15. A vx outside the ends extrapolates.
    return Narrow(y0 + (vx - g0) * (int64_t{y1} - y0) / (g1 - g0));
}

void CPointList::ToVirtualShorts(std::vector<int16_t>& values, int32_t size) const {
    values.clear();
    values.reserve(2 * this->size());
    for (const CPoint& p : *this) {
        // Values are stored as x, y pairs. The cast does not saturate, so scaled coordinates must
        // fit in 16 bits.
        values.push_back(static_cast<int16_t>(PixelToVirtual(p.x, size)));
        values.push_back(static_cast<int16_t>(PixelToVirtual(p.y, size)));
    }
}

bool CQuadrangle::GetVanishingLine(CLine2D& out) const noexcept {
    return GetQuadMidline(out, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
}

void CIntLine2D::Set(int32_t x0, int32_t y0, int32_t x1, int32_t y1) noexcept {
    if (x0 == x1) {
        a = 1;
        b = 0;
        c = Wrap(0u - U(x0));
        return;
    }
    // Gives the same coefficients as CLine2D::Set, -4, 2, -2 for (0,1) and (2,5), but exactly as
    // long as they fit in 32 bits, beyond which they wrap.
    a = Wrap(U(y0) - U(y1));
    b = Wrap(U(x1) - U(x0));
    c = Wrap((U(y1) - U(y0)) * U(x0) - (U(x1) - U(x0)) * U(y0));
}

bool CIntLine2D::Intersect(CPoint& out, const CIntLine2D& o) const noexcept {
    const uint32_t ab = U(a) * U(o.b), ba = U(o.a) * U(b);
    if (ab == ba) return false;
    // Nonzero because of the test above, and held in 64 bits so that the multiplication by 64
    // below cannot overflow.
    const int64_t det = Wrap(ab - ba);
    const int64_t nx = Wrap(U(b) * U(o.c) - U(o.b) * U(c));
    const int64_t ny = Wrap(U(o.a) * U(c) - U(a) * U(o.c));
    // The result is in sixty-fourths of a unit, cut toward zero: x = 2 and y = 3 meet at
    // (128,192). Parallel lines return earlier and leave out untouched.
    out.x = static_cast<int32_t>(nx * 64 / det);
    out.y = static_cast<int32_t>(ny * 64 / det);
    return true;
}

}  // namespace kwlib

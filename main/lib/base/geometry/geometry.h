// Geometry value types of the support library and the primitives on them: integer and float
// points, segments (also used as axis-aligned rectangles given by two opposite corners), lines
// a x + b y + c = 0 with and without a tolerance, the meeting point of two lines (which may lie
// at infinity), orientation tests, intersections, nearest points and distances, clipping of a
// line to a rectangle and conversions between pixels and virtual units (16384 across a frame).
//
// Conventions: cross(P, Q, R) = (Q - P) x (R - P); a rounded value is int(v + 0.5) truncated
// toward zero (-2.7 gives -2); float work is done in double and stored as float; lines are built
// and intersected with the tolerance 1e-6 unless a caller passes another. Integer products are
// worked in wide integers, so large coordinates give the true answer instead of overflowing.
// Nothing here throws; parallel lines and degenerate segments give false and (0, 0) results.
#pragma once

#include <cstdint>
#include <vector>

#include "main/lib/base/cdata/cdata.h"

namespace kwlib {

inline constexpr float kGeometryTolerance = 1e-6f;
inline constexpr int32_t kVirtualUnits = 16384;
// One unit in the last place below single-precision pi and pi/2.
inline constexpr float kGeometryPi = 3.1415925f;
inline constexpr float kGeometryHalfPi = 1.5707963f;

template <class T>
struct TCPoint {
    T x{};
    T y{};
    friend bool operator==(const TCPoint&, const TCPoint&) = default;
};

using CPoint = TCPoint<int32_t>;
using CPointF = TCPoint<float>;

// (pixel * 16384 + size / 2) / size, truncating toward zero. Worked in 64 bits so that large
// coordinates give the true value; a size of 0 or less leaves the value as it is.
int32_t PixelToVirtual(int32_t pixel, int32_t size) noexcept;
// (virtual * size + 8192) / 16384, truncating toward zero; the same rules.
int32_t VirtualToPixel(int32_t value, int32_t size) noexcept;

// v truncated toward zero; values beyond 32 bits (and NaN) saturate instead of overflowing.
int32_t SaturatingTrunc(long double v) noexcept;
// int(v + 0.5) truncated toward zero, saturating.
inline int32_t RoundToInt(double v) noexcept { return SaturatingTrunc(static_cast<long double>(v) + 0.5L); }

// Points and orientation.
CPoint& ResetPoint(CPoint& p) noexcept;
bool IsNegativeTurn(const CPointF& p, const CPointF& q, const CPointF& r) noexcept;
bool IsNegativeTurn(const CPoint& p, const CPoint& q, const CPoint& r) noexcept;
bool IsNonNegativeTurn(const CPointF& p, const CPointF& q, const CPointF& r) noexcept;
bool IsNonNegativeTurn(const CPoint& p, const CPoint& q, const CPoint& r) noexcept;
// u.x v.x + u.y v.y, written to `out` and returned.
int64_t DotProduct(int64_t& out, const CPoint& u, const CPoint& v) noexcept;
float GetLength(float dx, float dy) noexcept;
// Direction in radians in (-pi/2, 3pi/2): atan(dy/dx), plus pi for dx < 0. For dx = 0 it is
// +-pi/2 by the sign of dy (0 for dy = 0) when tolerance > 0, and 0 when tolerance <= 0.
float GetAngle(float dx, float dy, float tolerance) noexcept;

struct CSegmentF {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
    friend bool operator==(const CSegmentF&, const CSegmentF&) = default;
};

// The line a x + b y + c = 0.
struct CLineEquation {
    float a = 0;
    float b = 0;
    float c = 0;

    CLineEquation() = default;
    // y = k x + q.
    CLineEquation(float k, float q) noexcept : a(k), b(-1), c(q) {}

    // Through (x, y) with direction `dir`: (dir.y, -dir.x, -(dir.y x - dir.x y)). Given the
    // coefficients (a, b) of another line as `dir`, this is the perpendicular through (x, y).
    void SetThroughPoint(const CPointF& dir, float x, float y) noexcept;
    // Perpendicular bisector of p1 p2.
    void SetBisector(const CPointF& p1, const CPointF& p2) noexcept;
};

struct CSegment;

// The line a x + b y + c = 0 with the tolerance it was built with; the line counts as vertical
// when tolerance > |b|.
struct CLine2D {
    float a = 0;
    float b = 0;
    float c = 0;
    float tolerance = kGeometryTolerance;

    CLine2D() = default;
    // The line through two points; vertical (1, 0, -x1) when tolerance > |x1 - x2|.
    CLine2D(float x1, float y1, float x2, float y2, float tolerance_) noexcept { Set(x1, y1, x2, y2, tolerance_); }
    // y = k x + q.
    CLine2D(float k, float q, float tolerance_) noexcept : a(k), b(-1), c(q), tolerance(tolerance_) {}
    static CLine2D FromCoefficients(float a, float b, float c, float tolerance = kGeometryTolerance) noexcept;

    void Set(float x1, float y1, float x2, float y2, float tolerance_) noexcept;
    void Set(const CPointF& p, const CPointF& q, float tolerance_) noexcept { Set(p.x, p.y, q.x, q.y, tolerance_); }
    void Set(const CPoint& p, const CPoint& q, float tolerance_) noexcept;
    void Set(const CSegmentF& s, float tolerance_) noexcept { Set(s.x0, s.y0, s.x1, s.y1, tolerance_); }
    void Set(const CSegment& s, float tolerance_) noexcept;

    void GetCoefficients(float& a_, float& b_, float& c_) const noexcept;
    CPointF GetDirection() const noexcept { return {-b, a}; }
    bool IsVertical() const noexcept;
    // -a / b and -c / b, unguarded: infinite or NaN for b = 0.
    float GetSlope() const noexcept;
    float GetIntercept() const noexcept;
    // 0 for a vertical line.
    float GetY(float x) const noexcept;
    // 0 when |a| <= tolerance.
    float GetX(float y) const noexcept;
    CLine2D GetParallelThrough(const CPointF& p) const noexcept;
    void GetPointAndDirection(CPointF& point, float& dx, float& dy) const noexcept;
    // (x, y) +- d along the line; both (x, y) for a degenerate line.
    void GetPointsAtDistance(float x, float y, float d, float& x1, float& y1, float& x2, float& y2) const noexcept;
    // Angle between the lines in (-pi/2, pi/2], pi/2 when they are perpendicular.
    float GetAngleTo(const CLine2D& other) const noexcept;
    // (a x + b y + c)^2 / (a^2 + b^2); NaN for the degenerate a = b = 0.
    float GetDistanceSquared(float x, float y) const noexcept;
    // Clips the line to `rect` (corners C0 = (x0, y0), C1 = (x1, y0), C2 = (x1, y1), C3 = (x0,
    // y1)); false and two (0, 0) points when it misses the rectangle or is degenerate.
    bool ClipToRect(CPointF& p, CPointF& q, const CSegment& rect) const noexcept;
};

// Meeting point of the lines l1, l2: false (out untouched) when tolerance > |a1 b2 - b1 a2|.
bool IntersectLines(CPointF& out, float a1, float b1, float c1, float a2, float b2, float c2, float tolerance) noexcept;
template <class L1, class L2>
bool IntersectLines(CPointF& out, const L1& l1, const L2& l2, float tolerance = kGeometryTolerance) noexcept {
    return IntersectLines(out, l1.a, l1.b, l1.c, l2.a, l2.b, l2.c, tolerance);
}

// The meeting point of two lines, which is a direction when they are parallel (a vanishing
// point at infinity).
struct CLineIntersection {
    bool parallel = false;
    float dirX = 0;  // (-b1, a1) when parallel
    float dirY = 0;
    float x = 0;  // the meeting point otherwise
    float y = 0;
    int32_t xi = 0;  // the same, rounded
    int32_t yi = 0;

    // Tolerance 1e-6; when parallel the point fields keep their previous values.
    void Calculate(float a1, float b1, float c1, float a2, float b2, float c2) noexcept;
    template <class L1, class L2>
    void Calculate(const L1& l1, const L2& l2) noexcept {
        Calculate(l1.a, l1.b, l1.c, l2.a, l2.b, l2.c);
    }

    CPoint GetOffsetTo(const CPoint& p) const noexcept { return {p.x - xi, p.y - yi}; }
    CSegment GetSegmentFrom(const CPoint& p) const noexcept;
    // The line through p towards this point (along the direction when parallel).
    CLine2D GetLineTo(const CPointF& p) const noexcept;
    CLine2D GetLineTo(const CPoint& p) const noexcept;
    // The segment from p to the rounded point; when parallel, the line through p along the
    // direction clipped to `rect` (all zero when the clip fails).
    void GetSegmentTo(CSegment& out, const CPoint& p, const CSegment& rect) const noexcept;
};

// A segment from (x0, y0) to (x1, y1), or the rectangle with those opposite corners.
struct CSegment {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;

    CSegment() = default;
    CSegment(int32_t x0_, int32_t y0_, int32_t x1_, int32_t y1_) noexcept : x0(x0_), y0(y0_), x1(x1_), y1(y1_) {}
    CSegment(const CPoint& p, const CPoint& q) noexcept : x0(p.x), y0(p.y), x1(q.x), y1(q.y) {}
    // Each coordinate truncated toward zero.
    CSegment(float x0_, float y0_, float x1_, float y1_) noexcept;
    CSegment(const CPointF& p, const CPointF& q) noexcept : CSegment(p.x, p.y, q.x, q.y) {}
    friend bool operator==(const CSegment&, const CSegment&) = default;

    CPoint First() const noexcept { return {x0, y0}; }
    CPoint Second() const noexcept { return {x1, y1}; }
    CPoint GetMiddle() const noexcept;
    void GetLine(CLine2D& out) const noexcept { out.Set(*this, kGeometryTolerance); }
    void ToVirtual(int32_t size) noexcept;
    void FromVirtual(int32_t size) noexcept;
    // "X0", "Y0", "X1", "Y1" as 32-bit integers.
    CData ToCData() const;

    // Meeting point of the segment's line with the line (a, b, c); true when it lies within
    // the segment, both ends included. The float form writes the point whenever the lines
    // meet; the integer form writes it rounded, and (0, 0) for parallel lines.
    bool IntersectLine(CPointF& out, float a, float b, float c) const noexcept;
    bool IntersectLine(CPoint& out, float a, float b, float c) const noexcept;
    template <class L>
    bool IntersectLine(CPointF& out, const L& line) const noexcept {
        return IntersectLine(out, line.a, line.b, line.c);
    }
    template <class L>
    bool IntersectLine(CPoint& out, const L& line) const noexcept {
        return IntersectLine(out, line.a, line.b, line.c);
    }
    // Whether this segment crosses (x0', y0')-(x1', y1'); ends count only for one orientation
    // of the pair (D > 0), collinear segments never cross.
    bool Intersects(int32_t ox0, int32_t oy0, int32_t ox1, int32_t oy1) const noexcept;
    // 0 when the segments do not cross; otherwise 2 when this segment's first end lies on the
    // positive side of the other's direction, 1 when not. A zero cross value counts as
    // negative, so touching counts as crossing from one side only.
    int GetCrossingSide(const int32_t& ox0, const int32_t& oy0, const int32_t& ox1, const int32_t& oy1) const noexcept;
    // Squared distance of (x, y) from the segment, through its rounded foot point.
    int64_t GetDistanceSquared(int32_t x, int32_t y) const noexcept;
};

void RoundSegment(CSegment& out, const CSegmentF& s) noexcept;
void ToSegmentF(CSegmentF& out, const CSegment& s) noexcept;

// False only when p projects strictly after seg's first end and not after its second.
bool ProjectsOutsideSegment(const CPoint& p, const CSegment& seg) noexcept;
// Both ends of s1 lie beyond the same end of s2, measured along s2.
bool ProjectionsDisjoint(const CSegment& s1, const CSegment& s2) noexcept;
// a = p.y - q.y, b = q.x - p.x, c = -a p.x - b p.y.
void GetLineCoefficients(int64_t& a, int64_t& b, int64_t& c, const CPoint& p, const CPoint& q) noexcept;

// Whether the meeting point of the segments' lines lies on both segments; parallel lines never
// meet. An end counts only as the second end of a segment.
bool SegmentsIntersect(const CSegmentF& s1, const CSegmentF& s2) noexcept;
// The integer form: `out` receives the meeting point (in whole units, truncated) unless the
// lines are parallel; overlapping collinear segments intersect without a point.
bool SegmentsIntersect(CPoint& out, const CSegment& s1, const CSegment& s2) noexcept;

// Nearest point to p on a-b, with the line's slope in 1/64 steps; returns |out - p|^2.
int64_t NearestPointOnSegment(CPoint& out, const CPoint& a, const CPoint& b, const CPoint& p) noexcept;
float NearestPointOnSegment(CPointF& out, float x0, float y0, float x1, float y1, float px, float py) noexcept;
float PointSegmentDistanceSquared(float x0, float y0, float x1, float y1, float px, float py) noexcept;
int64_t PointSegmentDistanceSquared(const CPoint& a, const CPoint& b, const CPoint& p) noexcept;
// The smallest distance of an end of one segment to the other (crossing segments do not give 0).
float SegmentsDistanceSquared(const CSegmentF& s1, const CSegmentF& s2) noexcept;
int64_t SegmentsDistanceSquared(const CSegment& s1, const CSegment& s2) noexcept;

// Checks that p lies on a-b: off its line by more than `tolerance` (the line's value, not
// normalised) gives false; beyond an end gives false with that end in `out`; otherwise `out`
// is p. Every false is logged.
bool ClampToSegment(CPoint& out, const CPoint& p, const CPoint& a, const CPoint& b, float tolerance);

// out.first = line x (p q), out.second = line x (r s); (0, 0) for a missing intersection.
void CutLineBetweenLines(CSegmentF& out, const CPointF& p, const CPointF& q, const CPointF& r, const CPointF& s, float a, float b,
                         float c) noexcept;
template <class L>
inline void CutLineBetweenLines(CSegmentF& out, const CPointF& p, const CPointF& q, const CPointF& r, const CPointF& s, const L& line) noexcept {
    CutLineBetweenLines(out, p, q, r, s, line.a, line.b, line.c);
}

// Whether b is a corner between a and c: with factor 1 when b is farther from the line ac than
// |ac| / 100, with factor 0 whenever b is not exactly on it; always when a = c.
bool IsCorner(const CPoint& a, const CPoint& b, const CPoint& c, int32_t factor) noexcept;

bool ClipLineToRect(CSegmentF& out, const CLine2D& line, const CSegment& rect) noexcept;
// The same with the end points rounded.
bool ClipLineToRect(CSegment& out, const CLine2D& line, const CSegment& rect) noexcept;

// For a ground quadrangle P0..P3: the line through V2 = P0P3 x P1P2 and V1 = P0P1 x P2P3, or
// through V2 parallel to P0P1 when P0P1 and P2P3 are parallel (then false). V2 is (0, 0) when
// P0P3 and P1P2 are parallel.
bool GetQuadMidline(CLine2D& out, float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) noexcept;

// The y at virtual x `vx` on the line through the pixel x0, x1 converted to virtual units and
// y0, y1 as they are; y0 when both x give the same virtual x.
int32_t InterpolateAtVirtualX(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t vx, int32_t size) noexcept;

// A list of points that the record serialisers write.
class CPointList : public std::vector<CPoint> {
public:
    using std::vector<CPoint>::vector;
    // x0, y0, x1, y1, ... in virtual units, each cut to 16 bits.
    void ToVirtualShorts(std::vector<int16_t>& values, int32_t size) const;
};

// Four corners in outline order.
struct CQuadrangle {
    CPointF p[4];

    // GetQuadMidline of the corners.
    bool GetVanishingLine(CLine2D& out) const noexcept;
};

// a x + b y + c = 0 on integers; all arithmetic wraps modulo 2^32.
struct CIntLine2D {
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;

    void Set(int32_t x0, int32_t y0, int32_t x1, int32_t y1) noexcept;
    void Set(const CSegment& s) noexcept { Set(s.x0, s.y0, s.x1, s.y1); }
    // The meeting point in 1/64 units (truncated toward zero); false, `out` untouched, for
    // parallel or identical lines.
    bool Intersect(CPoint& out, const CIntLine2D& other) const noexcept;
};

}  // namespace kwlib

#pragma once
// Plane geometry of the 2.x library in two number systems: integer pixel segments (squared
// distances, nearest points, segment intersection in 1/64 pixel) and the float line CLine2D
// (a x + b y + c = 0 built with a tolerance). Nothing allocates, keeps state or throws;
// degenerate input gives the fallbacks each function names.
//
// The integer functions work in 64 bits inside and give the same results as 32-bit arithmetic
// for coordinates of a few thousand pixels; squared distances that do not fit 32 bits saturate
// at 2147483647.
#include <cstdint>

namespace ynq {

template <class T>
struct TCPoint {
  T x{};
  T y{};
  friend bool operator==(const TCPoint&, const TCPoint&) = default;
};

struct TIntSegment {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct TIntRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct TIntLine {
  int32_t a = 0, b = 0, c = 0;
};

// 32-bit float forms of pi and pi/2, one unit in the last place below each.
inline constexpr float kPiF = 3.1415925f;
inline constexpr float kHalfPiF = 1.5707963f;

class CLine2D {
public:
  CLine2D() = default;
  // The line through (x1, y1) and (x2, y2): vertical (1, 0, -x1) when |x1 - x2| < eps.
  CLine2D(float x1, float y1, float x2, float y2, float eps);

  // y at x; 0 for a vertical line.
  float GetY(float x) const;
  void GetPointAndDirection(TCPoint<float>& point, float& dirY, float& dirX) const;
  // Squared distance of (x, y) from the line; for a = b = 0, which is no line, the distance
  // from the origin.
  float SquaredDistanceTo(float x, float y) const;
  // The points at `length` from (px, py) along the line, forward first; both (px, py) for a
  // line without direction.
  void PointsAtDistance(float& x1, float& y1, float& x2, float& y2, float px, float py, float length) const;
  // Rebuilds the line, given in virtual units (1/16384 of the width on both axes), in pixels
  // with tolerance 1e-6. A vertical line keeps its x, converted.
  void VirtualToPixels(int width);

  float a = 0, b = 0, c = 0, eps = 0;
};

void ScaleVector(float vx, float vy, float length, float eps, float& x, float& y);
void PerpendicularBisector(const TCPoint<float>& a, const TCPoint<float>& b, CLine2D& out);
float LineAngle(const CLine2D& l1, const CLine2D& l2);
// False (point untouched) when |det| < eps.
bool IntersectLines(const CLine2D& l1, const CLine2D& l2, TCPoint<float>& out, float eps);
float AngleOf(float dx, float dy, float eps);
// L with the line through C and D into out[0..1], with the line through B and A into
// out[2..3] ((0, 0) each when parallel); returns the second intersection's result.
bool IntersectLineWithEdges(const TCPoint<float>& a, const TCPoint<float>& b, float out[4], const CLine2D& l,
                            const TCPoint<float>& c, const TCPoint<float>& d);
// The two points where L crosses the border, edges taken top, right, bottom, left.
bool ClipLineToRect(const CLine2D& l, const TIntRect& rect, float out[4]);
bool PointSide(const TCPoint<float>& x, const TCPoint<float>& q, const TCPoint<float>& p);

int32_t PointSegmentDistance2(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t px, int32_t py);
// End points against the other segment only: crossing segments need not give 0.
int32_t SegmentDistance2(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
                         int32_t y4);
int32_t NearestPointOnSegment(TCPoint<int32_t>& out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t px,
                              int32_t py);
// The intersection in 1/64 pixel; false when parallel.
bool IntersectIntLines(const TIntLine& l1, const TIntLine& l2, TCPoint<int32_t>& out);
bool IsOutsideSegmentSpan(const TIntSegment& s, const TCPoint<int32_t>& p);
bool AreCollinearSegmentsApart(const TIntSegment& s, const TIntSegment& t);
// A segment's first end point on the other counts as outside, its second as inside.
bool SegmentIntersection(TCPoint<int32_t>& out, const TIntSegment& s1, const TIntSegment& s2);

// The line through the segment's ends met with `line`; the point is written when the lines
// are not parallel, and true when it lies on the segment, end points included.
bool IntersectLineWithSegment(const CLine2D& line, const TIntSegment& segment, TCPoint<float>& out);

} // namespace ynq

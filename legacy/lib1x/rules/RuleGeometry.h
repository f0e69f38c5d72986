#pragma once
// The plane tests the tracked-object rules share, on int32 points in virtual coordinates. A polygon
// is a point vector closed by an edge from its last point to its first. Everything is a plain value
// routine: no state, reentrant.
#include <cstdint>
#include <vector>

#include "legacy/lib1x/geometry/Geometry.h"

using TRulePolygon = std::vector<NBase::TKWPoint>;

// Whether the segments a1-a2 and b1-b2 meet (end points included). Slopes and intercepts are single
// precision; parallel sloped segments never meet.
bool SegmentsCross(const NBase::TKWPoint& a1, const NBase::TKWPoint& a2, const NBase::TKWPoint& b1,
                   const NBase::TKWPoint& b2);
// 3 when p lies left of the directed line a->b as seen on the image (y grows downwards), 4 right,
// 2 on it.
int GetSideOfLine(const NBase::TKWPoint& p, const NBase::TKWPoint& a, const NBase::TKWPoint& b);
// The direction of the vector in degrees, [0, 360); rules pass (dx, -dy) so that 90 is up the image.
double GetDirectionDeg(double dx, double dy);
// The absolute difference of two directions, [0, 180].
double GetAngleDiffDeg(double a, double b);
// Even-odd rule in integer arithmetic: left and top borders inside, right and bottom outside.
bool IsPointInPolygon(const NBase::TKWPoint& p, const TRulePolygon& polygon);
// True for no points.
bool AreAllPointsInPolygon(const TRulePolygon& polygon, const TRulePolygon& points);
// An edge of one meets an edge of the other, or a vertex of one lies in the other.
bool PolygonsIntersect(const TRulePolygon& a, const TRulePolygon& b);
// The segment meets an edge of the rectangle (corners x0, y0, x1, y1 as given).
bool SegmentCrossesRect(const NBase::TKWPoint& a, const NBase::TKWPoint& b, const NBase::TKWRect& rect);
// An end of the segment lies in the rectangle, borders included.
bool SegmentEndInRect(const NBase::TKWPoint& a, const NBase::TKWPoint& b, const NBase::TKWRect& rect);
// Either of the two: the segment touches the rectangle.
inline bool SegmentTouchesRect(const NBase::TKWPoint& a, const NBase::TKWPoint& b, const NBase::TKWRect& rect) {
  return SegmentCrossesRect(a, b, rect) || SegmentEndInRect(a, b, rect);
}
// (x0, y0), (x0, y1), (x1, y1), (x1, y0).
TRulePolygon RectToPolygon(const NBase::TKWRect& rect);

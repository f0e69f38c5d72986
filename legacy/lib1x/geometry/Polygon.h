#pragma once
// The 1.x closed outline of integer points, with its cached bounds, area and centre, the inside
// test, the outline operations the figure model uses (join, pull, simplify, distances) and the
// reader of a tree of areas in virtual coordinates. A polygon has no lock: one owner uses it.
#include <list>

#include "legacy/lib1x/geometry/Geometry.h"

namespace NBase {

class CKWData;

using TKWPointList = std::list<TKWPoint>;

// The point at an index, walking from the front; an index at or past the end (or negative) gives
// the first point. The list must not be empty.
const TKWPoint& PointListAt(const TKWPointList& points, int index);

class CPolygon {
public:
  CPolygon() = default;
  explicit CPolygon(TKWPointList points) : points(std::move(points)) {}
  CPolygon(const CPolygon&) = default;
  CPolygon& operator=(const CPolygon&) = default;
  virtual ~CPolygon() = default;

  // Bounding box, area and centre back to -1; points and valid flag untouched.
  void Reset();
  // False without points (the box then holds its start values INT_MAX, INT_MAX, -1, -1).
  bool UpdateBounds();
  void GetCenter(TKWPoint& out) const { out = center_; }
  // Even-odd rule in exact integer arithmetic; an empty polygon contains nothing.
  bool Contains(const TKWPoint& p) const;
  // The squared distance to the outline (INT_MAX without points, nothing written).
  int GetNearestEdgePoint(TKWPoint& nearest, int& edge, const TKWPoint& p) const;
  // Smallest and largest dot product with the direction; ties keep the earlier index.
  void FindExtremePoints(int& minIndex, int& maxIndex, const TKWPoint& direction) const;
  // Moves every point toward the target by w/1024; an empty polygon gets the target as its point.
  void PullTowards(int w, const TKWPoint& target);
  // Drops points that lie almost on the line through their neighbours; 4 points or fewer stay.
  void Simplify();
  // Joins this outline into the target's along the shortest bridge between them.
  void Join(CPolygon& target) const;
  // Writes "Points": one unnamed tree {"X", "Y"} per point.
  virtual void SaveToKWData(CKWData& tree) const;

  const TKWRect& GetBounds() const { return bounds_; }
  int GetArea() const { return area_; }
  bool IsValid() const { return valid_; }
  int Count() const { return static_cast<int>(points.size()); }
  const TKWPoint& At(int index) const { return PointListAt(points, index); }
  // After changing the points directly, the owner clears the cached geometry's validity.
  void Invalidate() { valid_ = false; }

  TKWPointList points;

private:
  TKWRect bounds_{-1, -1, -1, -1};
  int area_ = -1;
  TKWPoint center_{-1, -1};
  bool valid_ = false;
};

using TPolygonList = std::list<CPolygon>;

// True when Simplify keeps p between a and b: its squared distance from line AB exceeds tol/10000
// of |AB|^2 (also when a = b).
bool IsPointOffLine(const TKWPoint& p, const TKWPoint& a, const TKWPoint& b, int tol);
// The squared distance between the facing parts of two outlines (their centres must be current);
// -1 when either has fewer than 3 points.
int GetPolygonDistance2(const CPolygon& a, const CPolygon& b);
// The shortest vertex-to-edge connection: ownerIsB tells whose vertex it starts from. -1 when either
// has fewer than 3 points.
int FindPolygonBridge(const CPolygon& a, const CPolygon& b, bool& ownerIsB, int& vertex, int& edge, TKWPoint& bridge);
// One polygon per nested tree, one point per tree inside it ("x", "y" in virtual coordinates of the
// reference size); trees without points are skipped. Returns the number of nested trees. ERange
// (VirtualCoordinates_Impl 15) at the first point when size <= 0, the polygons read so far kept.
int LoadPolygonsFromKWData(TPolygonList& list, const CKWData& tree, int size);

} // namespace NBase

#pragma once
// The integer polygon of the 2.x library (detection zones, masks, figure outlines, calibration
// areas) with its cached geometry, and the zone lists that travel in the property tree as 16-bit
// arrays in pixels or in virtual units (1/16384 of the frame width on both axes).
//
// The cached box, area and centroid are valid only after UpdateGeometry; point changes clear the
// valid flag and count in the change counter, which lets owners notice changes. No operation
// fails: empty and degenerate polygons give false, -1 or empty outputs. Products are 64-bit (or
// wider) inside, so the results for coordinates of a few thousand pixels are those of 32-bit
// arithmetic, and larger coordinates do not overflow.
#include <cstdint>
#include <list>
#include <vector>

#include "legacy/lib2x/base/Array.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Geometry.h"

namespace ynq {

class CKWData;

// Virtual units; a width below 1 gives 0 instead of dividing by zero.
int32_t PixelFromVirtual(int32_t v, int32_t width);
int32_t VirtualFromPixel(int32_t p, int32_t width);

class CPolygon {
public:
  using TPoint = TCPoint<int32_t>;

  CPolygon();
  CPolygon(const CPolygon&) = default;
  CPolygon& operator=(const CPolygon&) = default;
  virtual ~CPolygon() = default;

  void Clear();
  void AddPoint(int32_t x, int32_t y);
  // x, y pairs; an odd last value has no partner and is ignored.
  void SetPoints(const TCArray<short, 1>& values);
  void SetPointsFromVirtual(const TCArray<short, 1>& values, int32_t width);
  // Values cut to 16 bits.
  void GetPoints(TCArray<short, 1>& out) const;
  void ToVirtualShorts(TCArray<short, 1>& out, int32_t width) const;
  void SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // A quarter of the way towards (x, y); an empty polygon gets (x, y) as its only point.
  void PullTowards(int32_t x, int32_t y);

  // "Points": unnamed nested items with Int "X" and "Y" (0 when missing or of another type).
  void FromRefData(const CRefData& tree);
  virtual void ToKWData(CKWData& list) const;
  virtual void ToRefData(CRefData& tree) const;
  CRefData ToShortArrayRefData() const;

  bool UpdateGeometry();
  // Even-odd rule; a lower edge end counts, an upper one does not.
  bool Contains(const TPoint& p) const;
  // A vertex of either inside the other; crossing edges alone do not count.
  bool Intersects(const CPolygon& other) const;
  void FindExtremePoints(int dx, int dy, int& minIndex, int& maxIndex) const;

  void Simplify();
  // Thins points closer than 3 pixels to the last kept one while more than 34 would remain.
  void LimitPoints();
  // Melkman's hull in index order; the hull turns the way a negative shoelace sum does whatever
  // the input's orientation. Three points or fewer are copied whole.
  void ConvexHull(CPolygon& target, std::vector<int>& work) const;
  // Joins this outline with `other` into one that replaces `other` (this stays).
  void Join(CPolygon& other) const;
  // Cuts the outline by the line into two. Cut points are taken in pairs; with an odd number
  // (a line through a vertex meets both edges at it), cut points that repeat the one before are
  // merged first and a cut still without a partner is ignored.
  void SplitByLine(const CLine2D& line, CPolygon& first, CPolygon& second) const;

  int Count() const { return static_cast<int>(m_points.size()); }
  const std::vector<TPoint>& Points() const { return m_points; }
  const TPoint& operator[](int i) const { return m_points[static_cast<std::size_t>(i)]; }

  int64_t serial;
  int32_t left = -1, top = -1, right = -1, bottom = -1;
  int32_t area = -1;
  int32_t centroidX = -1, centroidY = -1;
  int32_t changeCounter = 0;
  bool geometryValid = false;

private:
  void Append(const TPoint& p);

  std::vector<TPoint> m_points;
};

class CPolygonList : public std::list<CPolygon> {
public:
  void PopBack() { pop_back(); }
  int Count() const { return static_cast<int>(size()); }
};

void ReadPixelPolygonList(CPolygonList& list, const CRefData& tree);
void ReadPolygonList(CPolygonList& list, const CRefData& tree, int32_t width);
// The whole frame's corners when the tree gives no polygon. Filled into a mask it misses the
// last column and row (points are clamped into the frame): masks come from MaskFromRefData.
void ReadPolygonListOrFullFrame(int32_t width, CPolygonList& list, const CRefData& tree, int32_t height);
void WritePixelPolygonList(CRefData& tree, const CPolygonList& list);
void WritePolygonList(CRefData& tree, const CPolygonList& list, int32_t width);

// Squared pixel distances; -1 with `valid` false when either has fewer than three points.
int32_t MinVertexEdgeDistance(bool& valid, const CPolygon& a, const CPolygon& b);
// Over the vertices and edges that face each other (call UpdateGeometry first). `bVertex` is 1
// when the closest vertex is B's, else 0.
int32_t PolygonDistance(bool& valid, int& bVertex, const CPolygon& a, const CPolygon& b);
// `bVertex`: true when B's vertex lies nearest to A's edge. The edge is given by its first point.
int32_t FindClosestPolygonPoints(bool& bVertex, int& vertex, int& edge, TCPoint<int32_t>& point, const CPolygon& a,
                                 const CPolygon& b);

} // namespace ynq

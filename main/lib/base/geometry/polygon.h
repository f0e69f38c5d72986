// The integer polygon of the support library: detector zones and masks, a calibration's valid
// area, blobs turned into outlines. The vertices are kept in order (closed from the last back to
// the first) with a process-unique serial number and a cache of derived geometry (bounding box,
// area, centre) that the caller refreshes with UpdateGeometry: the queries that read the cache
// do not refresh it. Nothing throws apart from memory exhaustion; empty and too small polygons
// give false, -1, 2147483647 or copies as each operation says.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/geometry/geometry.h"

namespace kwlib {

class CPolygon {
public:
    // New serial, no points, cached fields -1.
    CPolygon();
    // New serial, the rectangle's corners (x0, y0), (x1, y0), (x1, y1), (x0, y1), geometry updated.
    explicit CPolygon(const CSegment& rect);
    // Copies keep the source's serial.
    CPolygon(const CPolygon&) = default;
    CPolygon& operator=(const CPolygon&) = default;
    CPolygon(CPolygon&&) = default;
    CPolygon& operator=(CPolygon&&) = default;

    void RenewSerial() noexcept;

    // Setting points; each marks the cached geometry stale.
    void AddPoint(const CPoint& p);
    void AddPoint(int32_t x, int32_t y) { AddPoint(CPoint{x, y}); }
    void RemoveLastPoint() noexcept;
    int32_t SetPoints(const std::vector<CPoint>& points);
    // Consecutive (x, y) pairs; an odd last value has no partner and is ignored.
    int32_t SetPoints(const std::vector<int16_t>& values);
    // The same with each value converted from virtual units for a frame of `size` pixels.
    void SetVirtualPoints(const std::vector<int16_t>& values, int32_t size);
    // Takes the points as they are.
    void AssignPoints(std::vector<CPoint> points);
    // The rectangle's corners; the cache is reset to -1 and not updated.
    void SetRect(const CSegment& rect);
    // No points, cached fields -1; the serial stays.
    void Clear() noexcept;
    // Cached fields -1; points and the stale flag stay.
    void Invalidate() noexcept;
    // Inserts after the vertex at `index`; nothing when it is not a vertex index.
    void InsertPoint(int32_t index, const CPoint& p);

    // Transformations.
    void FromVirtual(int32_t size) noexcept;
    void ToVirtual(int32_t size) noexcept;
    void Scale(int32_t k) noexcept;
    void Scale(float s) noexcept;
    // Moves the vertices and the cached centre (not the cached box).
    void Translate(int32_t dx, int32_t dy) noexcept;
    // Moves the vertices so that the cached centre would be (x, y); the cache stays.
    void MoveCentreTo(int32_t x, int32_t y) noexcept;
    // Weights in 1/1024: 0 keeps the polygon, 1024 gives the target.
    void MorphToPoint(const CPoint& target, int32_t w);
    void MorphToPolygon(const CPolygon& other, int32_t w);
    // n times: the midpoint of the longest edge is inserted.
    void Subdivide(int32_t n);
    // Drops vertices that are no corners (IsCorner) in alternating passes while more than four
    // remain; `tolerant` lets every other test accept a bend of up to 1/100.
    void Simplify(bool tolerant);
    // Drops vertices nearer than sqrt(minSquaredDistance) to the last kept one while at least
    // minPoints remain; takes a new serial and updates the geometry.
    void RemoveClosePoints(int32_t minPoints, int64_t minSquaredDistance);
    // Joins `other` at the closest vertex-edge pair of the two outlines.
    void Merge(const CPolygon& other);

    // Queries.
    // Recomputes the cache; false for an empty polygon.
    bool UpdateGeometry() noexcept;
    // Crossing-number test: left and top edges inside, right and bottom outside.
    bool Contains(const CPoint& p) const noexcept;
    bool Contains(int32_t x, int32_t y) const noexcept { return Contains(CPoint{x, y}); }
    // Every vertex of `other` inside; false for itself, an empty `other` or a box outside this one.
    bool Contains(const CPolygon& other) const noexcept;
    // Some vertex of one lies in the other (edges crossing alone do not count).
    static bool Overlap(const CPolygon& a, const CPolygon& b) noexcept;
    int32_t CountPointsOutside(const CSegment& rect) const;
    // The vertex farthest from the cached centre; (0, 0) when none is farther than 0.
    CPoint GetFarthestPoint() const noexcept;
    // First vertices with the smallest and the largest dot product with d; 0 and 0 for fewer
    // than two vertices.
    void GetExtremeIndices(const CPoint& d, int32_t& iMin, int32_t& iMax) const noexcept;
    // Those vertices; (0, 0) for an empty polygon.
    void GetExtremePoints(const CPoint& d, CPoint& pMin, CPoint& pMax) const noexcept;
    // The feet on the segment's line of the extreme vertices along it, the minimum first:
    // false for no vertices, true for one (that vertex twice), otherwise whether both exist.
    bool GetExtent(CSegmentF& out, const CSegment& line) const noexcept;
    // The nearest point on the outline and the start of its edge; 2147483647 when empty.
    int64_t GetNearestBoundaryPoint(CPoint& point, int32_t& edgeIndex, int32_t x, int32_t y) const noexcept;
    // A copy (serial included) moved by (dx, dy); returns its UpdateGeometry.
    bool GetTranslated(CPolygon& out, int32_t dx, int32_t dy) const;
    // Melkman's hull of the vertices taken as a simple polyline; a copy below four vertices.
    void GetConvexHull(CPolygon& out, std::deque<int32_t>& scratch) const;
    void GetConvexHull(CPolygon& out) const;
    // The pieces on both sides of a line (out1 also takes a copy when the line misses).
    void Split(CPolygon& out1, CPolygon& out2, const CLine2D& line) const;
    // x0, y0, x1, y1, ... each cut to 16 bits; returns the count.
    int32_t GetPoints(std::vector<int16_t>& values) const;
    // The same in virtual units for a frame of `size` pixels.
    int32_t ToVirtualShorts(std::vector<int16_t>& values, int32_t size) const;
    // One unnamed item: the 16-bit array of GetPoints.
    CData ToCData() const;

    // PolygonDistance and PolygonDistanceFacing (below).
    static int64_t Distance(const CPolygon& a, const CPolygon& b) noexcept;
    static int64_t Distance(const CPolygon& a, const CPolygon& b, int32_t& flag, int32_t& vertexIndex, int32_t& edgeIndex,
                            CPoint& point) noexcept;
    static int64_t DistanceFacing(const CPolygon& a, const CPolygon& b) noexcept;
    static int64_t DistanceFacing(const CPolygon& a, const CPolygon& b, int32_t& flag, int32_t& vertexIndex, int32_t& edgeIndex,
                                  CPoint& point) noexcept;

    const std::vector<CPoint>& Points() const noexcept { return m_points; }
    int32_t Count() const noexcept { return m_count; }
    // The point count the record readers check, unsigned.
    uint64_t ChangeCounter() const noexcept { return static_cast<uint64_t>(m_count); }
    uint64_t SerialNumber() const noexcept { return m_serial; }
    bool IsGeometryCurrent() const noexcept { return m_geometryValid; }
    // The cache: bounding box (right and bottom exclusive), area and centre.
    int32_t Left() const noexcept { return m_left; }
    int32_t Top() const noexcept { return m_top; }
    int32_t Right() const noexcept { return m_right; }
    int32_t Bottom() const noexcept { return m_bottom; }
    int32_t Area() const noexcept { return m_area; }
    CPoint Centre() const noexcept { return {m_centreX, m_centreY}; }

private:
    void ResetCache() noexcept;
    void Changed() noexcept;
    template <class F>
    void ForEachCoordinate(F f) noexcept;

    uint64_t m_serial;
    int32_t m_left = -1;
    int32_t m_top = -1;
    int32_t m_right = -1;
    int32_t m_bottom = -1;
    int32_t m_area = -1;
    int32_t m_centreX = -1;
    int32_t m_centreY = -1;
    std::vector<CPoint> m_points;
    int32_t m_count = 0;
    bool m_geometryValid = false;
};

// The smallest squared distance of a vertex of one polygon to an edge of the other: vertices of
// b against edges of a first (flag 1), then vertices of a against edges of b (flag 0); the
// first smallest wins and `point` is the nearest point on the winning edge. -1 (flag and
// vertexIndex 0) when either has fewer than three vertices.
int64_t PolygonDistance(const CPolygon& a, const CPolygon& b, int32_t& flag, int32_t& vertexIndex, int32_t& edgeIndex, CPoint& point) noexcept;
// The same over the vertices that face the other polygon, judged from the cached centres; a
// polygon without such a vertex takes part with all of them.
int64_t PolygonDistanceFacing(const CPolygon& a, const CPolygon& b, int32_t& flag, int32_t& vertexIndex, int32_t& edgeIndex,
                              CPoint& point) noexcept;

inline int64_t CPolygon::Distance(const CPolygon& a, const CPolygon& b, int32_t& flag, int32_t& vertexIndex, int32_t& edgeIndex,
                                  CPoint& point) noexcept {
    return PolygonDistance(a, b, flag, vertexIndex, edgeIndex, point);
}

inline int64_t CPolygon::Distance(const CPolygon& a, const CPolygon& b) noexcept {
    int32_t flag, vertex, edge;
    CPoint point;
    return Distance(a, b, flag, vertex, edge, point);
}

inline int64_t CPolygon::DistanceFacing(const CPolygon& a, const CPolygon& b, int32_t& flag, int32_t& vertexIndex, int32_t& edgeIndex,
                                        CPoint& point) noexcept {
    return PolygonDistanceFacing(a, b, flag, vertexIndex, edgeIndex, point);
}

inline int64_t CPolygon::DistanceFacing(const CPolygon& a, const CPolygon& b) noexcept {
    int32_t flag, vertex, edge;
    CPoint point;
    return DistanceFacing(a, b, flag, vertex, edge, point);
}

}  // namespace kwlib

// Interpolation of a vector of float values over the image plane from values known at scattered
// points (the kit maps image positions to pan-tilt-zoom positions with it). Points are added one
// at a time to an incremental Delaunay triangulation (Bowyer-Watson) of a working rectangle that
// two triangles on four corner points cover from the start; an estimate interpolates linearly
// inside the triangle that holds the position, or takes the values of the nearest point.
//
// The corners carry no values; Finalize extrapolates values for them (and for points added with
// another number of values) so that estimates near the border can use the triangles that touch
// them. Nothing reports an error: calls before Init do nothing, points outside the rectangle and
// duplicates are ignored. One triangulation is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "main/lib/base/geometry/geometry.h"

namespace kwlib {

class CTriangulation;

class CDelaunayTriangle {
public:
    CDelaunayTriangle() = default;
    explicit CDelaunayTriangle(const CTriangulation* owner) noexcept : m_owner(owner) {}

    // Sets the next of the three vertex indices; refuses one already set and any once the
    // third is set. Setting the third computes the circumcircle.
    bool AddVertex(int32_t index) noexcept;
    void CalcCircumcircle() noexcept;
    // Strictly inside the circumcircle.
    bool InCircumcircle(const CPoint& p) const noexcept;
    // Inside or on the border; false for an incomplete triangle.
    bool Contains(const CPoint& p) const noexcept;
    // Value k at p by the integer barycentric weights (a linear extrapolation outside).
    float Interpolate(const CPoint& p, int32_t k) const noexcept;
    // Each vertex has exactly n values.
    bool HasValues(int32_t n) const noexcept;
    bool IsComplete() const noexcept { return m_hasA && m_hasB && m_hasC; }
    // The numerators and the denominator of the weights of A, B and C at p.
    void GetBarycentric(const CPoint& p, int64_t& w0, int64_t& w1, int64_t& w2, int64_t& det) const noexcept;
    // The smallest squared distance from p to a vertex.
    int64_t GetNearestVertexDistance(const CPoint& p) const noexcept;

    int32_t IndexA() const noexcept { return m_indexA; }
    int32_t IndexB() const noexcept { return m_indexB; }
    int32_t IndexC() const noexcept { return m_indexC; }
    CPoint PointA() const noexcept;
    CPoint PointB() const noexcept;
    CPoint PointC() const noexcept;
    CPointF Centre() const noexcept { return {m_centreX, m_centreY}; }
    float Radius() const noexcept { return m_radius; }

private:
    const std::vector<float>& ValuesOf(int32_t index) const noexcept;

    int32_t m_indexA = -1;
    int32_t m_indexB = -1;
    const CTriangulation* m_owner = nullptr;
    int32_t m_indexC = -1;
    float m_centreX = 0;
    float m_centreY = 0;
    float m_radius = 0;
    bool m_hasA = false;
    bool m_hasB = false;
    bool m_hasC = false;
};

// An edge of the area a new point removes; equal to another with the same end points in either
// order.
struct CDelaunayEdge {
    int32_t i = 0;
    int32_t j = 0;
    const CTriangulation* owner = nullptr;

    bool operator==(const CDelaunayEdge& other) const noexcept;
};

class CTriangulation {
public:
    // Coordinates of the working rectangle are kept within this magnitude, so that every
    // product of the triangle tests stays exact.
    static constexpr int32_t kMaxCoordinate = 1 << 24;

    CTriangulation() = default;
    CTriangulation(const CSegment& rect, int32_t valueCount) { Init(rect, valueCount); }
    // The triangles refer back to their triangulation.
    CTriangulation(const CTriangulation&) = delete;
    CTriangulation& operator=(const CTriangulation&) = delete;

    // The rectangle as (left, top)-(right, bottom): corners 0 = (left - 1, top - 1), 1 = (right,
    // top - 1), 2 = (right, bottom), 3 = (left - 1, bottom) and triangles (0, 1, 2), (0, 2, 3).
    // A second Init starts over. A rectangle beyond kMaxCoordinate or a negative value count
    // leaves the triangulation uninitialised.
    void Init(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t valueCount);
    void Init(const CSegment& rect, int32_t valueCount) { Init(rect.x0, rect.y0, rect.x1, rect.y1, valueCount); }
    bool IsInitialised() const noexcept { return m_initialised; }

    // Adds p with its values (stored as they are, of any length) when it lies in the half-open
    // rectangle left <= x < right, top <= y < bottom and is not there yet.
    void AddPoint(const CPoint& p, const std::vector<float>& values);
    // valueCount values at p; empty before Init or when no triangle can give values.
    std::vector<float> Estimate(const CPoint& p);
    // Gives every point without exactly valueCount values the values extrapolated from the
    // valued triangle whose nearest vertex is closest; false when there is none.
    bool Finalize();
    // x0, y0, x1, y1, x2, y2 of every complete triangle in ascending id.
    void GetTriangles(std::vector<int32_t>& out) const;

    const std::vector<CPoint>& Points() const noexcept { return m_points; }
    const std::vector<std::vector<float>>& Values() const noexcept { return m_values; }
    int32_t ValueCount() const noexcept { return m_valueCount; }
    const std::map<int64_t, CDelaunayTriangle>& Triangles() const noexcept { return m_triangles; }

private:
    CDelaunayTriangle MakeTriangle(int32_t a, int32_t b, int32_t c) const noexcept;

    bool m_initialised = false;
    std::vector<CPoint> m_points;
    std::vector<std::vector<float>> m_values;
    int32_t m_valueCount = 0;
    int64_t m_lastTriangleId = 0;
    int32_t m_left = 0;
    int32_t m_top = 0;
    int32_t m_right = 0;
    int32_t m_bottom = 0;
    std::map<int64_t, CDelaunayTriangle> m_triangles;
    std::vector<int64_t> m_badIds;
    std::vector<CDelaunayEdge> m_edges;
};

}  // namespace kwlib

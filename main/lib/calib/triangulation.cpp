/*
 * Builds a Delaunay triangulation point by point and interpolates value vectors over it. Triangles
 * and edges hold only indices and read points and values through their owner, so a point must be
 * stored before a triangle uses it. A new point removes the triangles whose circumcircle holds it
 * and is joined to the outline of the gap. An estimate looks for the triangle around the position
 * and, where a vertex lacks values, fills them in for that one call. Init must succeed first;
 * until then the public operations change nothing.
 */
#include "main/lib/calib/triangulation.h"

#include <algorithm>
#include <cmath>

namespace kwlib {

namespace {

const std::vector<float> kNoValues;

// Widening one operand first keeps the difference of two int32 values from overflowing. Squares
// suffice for comparing distances: (12, 13) to (10, 10) gives 4 + 9 = 13.
int64_t SquaredDistance(const CPoint& p, const CPoint& q) noexcept {
    const int64_t dx = int64_t{p.x} - q.x, dy = int64_t{p.y} - q.y;
    return dx * dx + dy * dy;
}

}  // namespace

// ---- CDelaunayTriangle ------------------------------------------------------------------

bool CDelaunayTriangle::AddVertex(int32_t index) noexcept {
    // The flags, not the index values, tell which vertices are set.
    if (m_hasC || (m_hasA && index == m_indexA) || (m_hasB && index == m_indexB)) return false;
    if (!m_hasA) {
        m_indexA = index;
        m_hasA = true;
    } else if (!m_hasB) {
        m_indexB = index;
        m_hasB = true;
    } else {
        m_indexC = index;
        m_hasC = true;
        CalcCircumcircle();
    }
    return true;
}

// Needs an owner and a set, valid index; nothing is checked here. An index stays good when the
// owner's point vector reallocates, which a pointer would not.
CPoint CDelaunayTriangle::PointA() const noexcept { return m_owner->Points()[static_cast<std::size_t>(m_indexA)]; }
CPoint CDelaunayTriangle::PointB() const noexcept { return m_owner->Points()[static_cast<std::size_t>(m_indexB)]; }
CPoint CDelaunayTriangle::PointC() const noexcept { return m_owner->Points()[static_cast<std::size_t>(m_indexC)]; }

const std::vector<float>& CDelaunayTriangle::ValuesOf(int32_t index) const noexcept {
    const auto& values = m_owner->Values();
    return index >= 0 && static_cast<std::size_t>(index) < values.size() ? values[static_cast<std::size_t>(index)] : kNoValues;
}

// The centre is where the perpendicular bisectors of AB and BC cross, and the radius is its
// distance to A. For (-1, -1), (100, -1), (100, 100) that is (49.5, 49.5) and about 71.4.
void CDelaunayTriangle::CalcCircumcircle() noexcept {
    if (!IsComplete() || !m_owner) return;
    auto toFloat = [](const CPoint& p) { return CPointF{float(p.x), float(p.y)}; };
    const CPointF a = toFloat(PointA()), b = toFloat(PointB()), c = toFloat(PointC());
    CLineEquation l1, l2;
    l1.SetBisector(a, b);
    l2.SetBisector(b, c);
    CPointF centre{m_centreX, m_centreY};
    IntersectLines(centre, l1, l2);  // collinear vertices keep the previous centre
    m_centreX = centre.x;
    m_centreY = centre.y;
    m_radius = static_cast<float>(std::hypot(double{a.x} - centre.x, double{a.y} - centre.y));
}

// A point exactly on the circle does not count, so cocircular points do not force a removal. An
// incomplete triangle has radius 0 and holds no point.
bool CDelaunayTriangle::InCircumcircle(const CPoint& p) const noexcept {
    const double dx = p.x - double{m_centreX}, dy = p.y - double{m_centreY};
    return dx * dx + dy * dy < double{m_radius} * m_radius;
}

bool CDelaunayTriangle::Contains(const CPoint& p) const noexcept {
    if (!IsComplete()) return false;
    const CPoint v[3] = {PointA(), PointB(), PointC()};
    // The vertices may run either way round, so inside means that the three signs agree; zero fits
    // both. For (10, 10), (100, -1), (100, 100) the point (100, 50) gives 4590, 0 and 4500, and is
    // contained.
    bool allNonNegative = true, allNonPositive = true;
    for (int i = 0; i < 3; ++i) {
        const CPoint& s = v[i];
        const CPoint& t = v[(i + 1) % 3];
        const int64_t a = int64_t{s.y} - t.y, b = int64_t{t.x} - s.x, c = -(a * s.x + b * s.y);
        const int64_t side = a * p.x + b * p.y + c;
        allNonNegative = allNonNegative && side >= 0;
        allNonPositive = allNonPositive && side <= 0;
    }
    return allNonNegative || allNonPositive;
}

// The three numerators add up to det, and their signs follow the winding, which cancels in the
// division. For (40, 40), (60, 40), (50, 58) at (50, 46), det is -360 and each weight -120, one
// third.
void CDelaunayTriangle::GetBarycentric(const CPoint& p, int64_t& w0, int64_t& w1, int64_t& w2, int64_t& det) const noexcept {
    const CPoint a = PointA(), b = PointB(), c = PointC();
    const int64_t ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y;
    det = ay * (bx - cx) + by * cx - ax * (by - cy) - bx * cy;
    w0 = (cy - by) * p.x + p.y * (bx - cx) + by * cx - bx * cy;
    w1 = p.x * (ay - cy) + (cx - ax) * p.y + ax * cy - ay * cx;
    w2 = (by - ay) * p.x + p.y * (ax - bx) - by * ax + ay * bx;
}

float CDelaunayTriangle::Interpolate(const CPoint& p, int32_t k) const noexcept {
    if (!IsComplete()) return 0;
    int64_t w0, w1, w2, det;
    GetBarycentric(p, w0, w1, w2, det);
    // Collinear vertices give det 0, which must not reach the division.
    if (det == 0) return 0;
    auto value = [k, this](int32_t index) {
        const std::vector<float>& v = ValuesOf(index);
        return k >= 0 && static_cast<std::size_t>(k) < v.size() ? double{v[static_cast<std::size_t>(k)]} : 0.0;
    };
    const double sum = double(w0) * value(m_indexA) + double(w1) * value(m_indexB) + double(w2) * value(m_indexC);
    return static_cast<float>(sum / double(det));
}

// With n = 0 an empty list matches, so even the corners qualify.
bool CDelaunayTriangle::HasValues(int32_t n) const noexcept {
    for (int32_t index : {m_indexA, m_indexB, m_indexC})
        if (ValuesOf(index).size() != static_cast<std::size_t>(n)) return false;
    return true;
}

int64_t CDelaunayTriangle::GetNearestVertexDistance(const CPoint& p) const noexcept {
    return std::min({SquaredDistance(p, PointA()), SquaredDistance(p, PointB()), SquaredDistance(p, PointC())});
}

// Neighbouring triangles can list a shared edge in opposite directions, hence both orders.
bool CDelaunayEdge::operator==(const CDelaunayEdge& other) const noexcept {
    const auto& pts = owner->Points();
    const CPoint& a = pts[static_cast<std::size_t>(i)];
    const CPoint& b = pts[static_cast<std::size_t>(j)];
    const CPoint& c = other.owner->Points()[static_cast<std::size_t>(other.i)];
    const CPoint& d = other.owner->Points()[static_cast<std::size_t>(other.j)];
    return (a == c && b == d) || (a == d && b == c);
}

// ---- CTriangulation ---------------------------------------------------------------------

CDelaunayTriangle CTriangulation::MakeTriangle(int32_t a, int32_t b, int32_t c) const noexcept {
    CDelaunayTriangle t(this);
    t.AddVertex(a);
    t.AddVertex(b);
    t.AddVertex(c);
    return t;
}

void CTriangulation::Init(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t valueCount) {
    // The old state is dropped before the arguments are checked, so a refused Init leaves an empty
    // triangulation, not the previous one.
    m_initialised = false;
    m_points.clear();
    m_values.clear();
    m_triangles.clear();
    m_badIds.clear();
    m_edges.clear();
    m_lastTriangleId = 0;
    for (int32_t v : {left, top, right, bottom})
        if (v < -kMaxCoordinate || v > kMaxCoordinate) return;
    if (valueCount < 0) return;
    m_left = left;
    m_top = top;
    m_right = right;
    m_bottom = bottom;
    m_valueCount = valueCount;
    // The corners lie just outside the half-open rectangle that AddPoint accepts, so an added
    // point cannot coincide with one.
    m_points = {{left - 1, top - 1}, {right, top - 1}, {right, bottom}, {left - 1, bottom}};
    m_values.assign(4, {});
    m_triangles.emplace(0, MakeTriangle(0, 1, 2));
    m_triangles.emplace(1, MakeTriangle(0, 2, 3));
    m_lastTriangleId = 1;
    m_initialised = true;
}

void CTriangulation::AddPoint(const CPoint& p, const std::vector<float>& values) {
    if (!m_initialised) return;
    if (p.x < m_left || p.x >= m_right || p.y < m_top || p.y >= m_bottom) return;
    if (std::find(m_points.begin(), m_points.end(), p) != m_points.end()) return;
    m_points.push_back(p);
    m_values.push_back(values);
    const int32_t n = static_cast<int32_t>(m_points.size() - 1);

    m_badIds.clear();
    m_edges.clear();
    for (const auto& [id, triangle] : m_triangles) {
        if (!triangle.InCircumcircle(p)) continue;
        m_badIds.push_back(id);
        const int32_t a = triangle.IndexA(), b = triangle.IndexB(), c = triangle.IndexC();
        for (const CDelaunayEdge& edge : {CDelaunayEdge{a, b, this}, CDelaunayEdge{a, c, this}, CDelaunayEdge{c, b, this}}) {
            // An edge shared by two removed triangles is inside the removed area.
            const auto same = std::find(m_edges.begin(), m_edges.end(), edge);
            if (same != m_edges.end()) m_edges.erase(same);
            else m_edges.push_back(edge);
        }
    }
    // Removal waits until the scan is over, since erasing the current entry would break the loop's
    // iterator.
    for (int64_t id : m_badIds) m_triangles.erase(id);
    // The first point (50, 50) in a 100 by 100 rectangle removes both starting triangles. Their
    // six edges lose the shared diagonal twice, and the remaining four give triangles 2 to 5.
    for (const CDelaunayEdge& edge : m_edges) m_triangles.emplace(++m_lastTriangleId, MakeTriangle(n, edge.i, edge.j));
}

std::vector<float> CTriangulation::Estimate(const CPoint& p) {
    if (!m_initialised) return {};
    const CDelaunayTriangle* found = nullptr;
    for (const auto& [id, triangle] : m_triangles) {
        if (triangle.IsComplete() && triangle.Contains(p)) {
            found = &triangle;
            break;
        }
    }
    if (found && found->HasValues(m_valueCount)) {
        std::vector<float> out(static_cast<std::size_t>(m_valueCount));
        for (int32_t k = 0; k < m_valueCount; ++k) out[static_cast<std::size_t>(k)] = found->Interpolate(p, k);
        return out;
    }
    if (found) {
        // Corner values exist only for the length of this estimate: the points keep theirs.
        std::vector<std::vector<float>> saved = m_values;
        std::vector<float> out;
        // The recursion goes one level deep: after a successful Finalize each point has
        // m_valueCount values, so the inner call takes the first branch.
        if (Finalize()) out = Estimate(p);
        m_values = std::move(saved);
        return out;
    }
    const std::size_t count = static_cast<std::size_t>(m_valueCount);
    std::size_t nearest = 0;
    int64_t best = -1;
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        if (m_values[i].size() != count) continue;
        const int64_t d = SquaredDistance(p, m_points[i]);
        if (best < 0 || d < best) {
            best = d;
            nearest = i;
        }
    }
    // If no point matched, nearest is still 0 and fails this test too, which gives zeros.
    if (m_values[nearest].size() != count) return std::vector<float>(count, 0.0f);
    return m_values[nearest];
}

bool CTriangulation::Finalize() {
    if (!m_initialised || m_triangles.size() <= 2) return false;
    const std::size_t count = static_cast<std::size_t>(m_valueCount);
    // Points are filled in index order, and a filled point can complete the values of further
    // triangles, which then serve as sources for later points.
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        if (m_values[i].size() == count) continue;
        m_values[i].clear();
        const CDelaunayTriangle* source = nullptr;
        int64_t best = -1;
        for (const auto& [id, triangle] : m_triangles) {
            if (!triangle.IsComplete() || !triangle.HasValues(m_valueCount)) continue;
            const int64_t d = triangle.GetNearestVertexDistance(m_points[i]);
            if (best < 0 || d < best) {
                best = d;
                source = &triangle;
            }
        }
        if (!source) return false;
        std::vector<float> values(count);
        // Outside the source triangle some weights turn against det's sign, which extrapolates.
        // Values 1, 2, 3 at (40, 40), (60, 40), (50, 58) give about -4.47 at (-1, -1).
        for (int32_t k = 0; k < m_valueCount; ++k) values[static_cast<std::size_t>(k)] = source->Interpolate(m_points[i], k);
        m_values[i] = std::move(values);
    }
    return true;
}

void CTriangulation::GetTriangles(std::vector<int32_t>& out) const {
    if (!m_initialised) return;
    // Cleared only after the check, so before Init the caller's list stays untouched.
    out.clear();
    for (const auto& [id, triangle] : m_triangles) {
        if (!triangle.IsComplete()) continue;
        for (const CPoint& p : {triangle.PointA(), triangle.PointB(), triangle.PointC()}) {
            out.push_back(p.x);
            out.push_back(p.y);
        }
    }
}

}  // namespace kwlib

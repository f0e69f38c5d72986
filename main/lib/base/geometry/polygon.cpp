/*
 * Keeps a closed outline as a list of integer points, with a bounding box, area and centre cached
 * beside it, and builds editing, morphing, merging, hull, splitting and distance operations on
 * top. Editing methods end in Changed(), which refreshes the count and marks the cached geometry
 * stale without recomputing it; UpdateGeometry() does that. Methods that read the centre or the
 * box use the cached values as they stand, so UpdateGeometry() has to run between an edit and such
 * a call. Intermediate sums use 64 bits, and results are mostly clamped back to 32.
 */
#include "main/lib/base/geometry/polygon.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace kwlib {

namespace {

// Polygons are made on the command, tracker and detector threads alike.
std::atomic<uint64_t> g_nextSerial{0};

// Clamps to the int32_t range instead of wrapping, so an oversized shift ends at the limit and
// does not change sign.
int32_t Narrow(int64_t v) noexcept { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int64_t SquaredDistance(const CPoint& p, const CPoint& q) noexcept {
    const int64_t dx = int64_t{p.x} - q.x, dy = int64_t{p.y} - q.y;
    return dx * dx + dy * dy;
}

int64_t Dot(const CPoint& v, const CPoint& d) noexcept { return int64_t{v.x} * d.x + int64_t{v.y} * d.y; }

// Weights are in 1/1024: w = 0 keeps v and w = 1024 gives t. From 0 toward 100 with w = 256 the
// result is 25600 / 1024 = 25. Division truncates toward zero.
CPoint Morph(const CPoint& v, const CPoint& t, int32_t w) noexcept {
    const int64_t keep = 1024 - int64_t{w};
    return {Narrow((v.x * keep + int64_t{w} * t.x) / 1024), Narrow((v.y * keep + int64_t{w} * t.y) / 1024)};
}

// The corner order fixes the edge numbers of a rectangle: edge 0 runs along y0, edge 1 along x1,
// edge 2 along y1 and edge 3 back along x0.
std::vector<CPoint> RectCorners(const CSegment& r) { return {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}}; }

// Which vertices take part in a facing distance: all, unless the mask selects some.
std::vector<bool> Facing(const std::vector<CPoint>& pts, const CPoint& own, int64_t dirX, int64_t dirY, bool positive) {
    std::vector<bool> use(pts.size());
    bool any = false;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // d tells on which side of the centre the vertex lies along the direction. A vertex with d
        // = 0 belongs to the non-positive half only.
        const int64_t d = (int64_t{pts[i].x} - own.x) * dirX + (int64_t{pts[i].y} - own.y) * dirY;
        use[i] = positive ? d > 0 : d <= 0;
        any = any || use[i];
    }
    // When all points coincide, the positive half is empty. Without this fallback the scan would
    // find no pair and have no edge to take a point from.
    if (!any) use.assign(pts.size(), true);
    return use;
}

// Tries each selected vertex against each selected edge in both directions and returns the
// smallest squared distance. flag = 1 means a vertex of b and an edge of a, and 0 the reverse;
// edge j runs from point j to j + 1. Crossing is not looked for, so polygons that cross can still
// have a distance above 0.
int64_t VertexEdgeDistance(const CPolygon& a, const CPolygon& b, const std::vector<bool>* useA, const std::vector<bool>* useB, int32_t& flag,
                 int32_t& vertexIndex, int32_t& edgeIndex, CPoint& point) noexcept {
    flag = 0;
    vertexIndex = 0;
    edgeIndex = 0;
    const auto& pa = a.Points();
    const auto& pb = b.Points();
    // With fewer than three points on either side the result is -1, the indices are 0 and point is
    // not written.
    if (pa.size() < 3 || pb.size() < 3) return -1;
    int64_t best = -1;
    CPoint edgeStart, edgeEnd, vertex;
    // Vertices of `v` against the edges of `e`.
    auto scan = [&](const std::vector<CPoint>& pv, const std::vector<bool>* useV, const std::vector<CPoint>& pe,
                    const std::vector<bool>* useE, int32_t side) {
        for (std::size_t i = 0; i < pv.size(); ++i) {
            if (useV && !(*useV)[i]) continue;
            for (std::size_t j = 0; j < pe.size(); ++j) {
                // An edge is selected by its start vertex alone, so it takes part even if its end
                // lies in the other half.
                if (useE && !(*useE)[j]) continue;
                const CPoint& s = pe[j];
                const CPoint& t = pe[(j + 1) % pe.size()];
                const int64_t d = PointSegmentDistanceSquared(s, t, pv[i]);
                if (best < 0 || d < best) {
                    best = d;
                    flag = side;
                    vertexIndex = static_cast<int32_t>(i);
                    edgeIndex = static_cast<int32_t>(j);
                    edgeStart = s;
                    edgeEnd = t;
                    vertex = pv[i];
                }
            }
        }
    };
    // The comparison is strict and b's vertices come first, so on a tie flag stays 1 and the
    // lowest indices win.
    scan(pb, useB, pa, useA, 1);
    scan(pa, useA, pb, useB, 0);
    NearestPointOnSegment(point, edgeStart, edgeEnd, vertex);
    return best;
}

}  // namespace

// The atomic increment gives polygons made at the same time on different threads different
// serials.
CPolygon::CPolygon() : m_serial(g_nextSerial.fetch_add(1)) {}

CPolygon::CPolygon(const CSegment& rect) : CPolygon() {
    SetPoints(RectCorners(rect));
    UpdateGeometry();
}

void CPolygon::RenewSerial() noexcept { m_serial = g_nextSerial.fetch_add(1); }

// Only the cached numbers go to -1; points, count and serial stay.
void CPolygon::ResetCache() noexcept {
    m_left = m_top = m_right = m_bottom = m_area = m_centreX = m_centreY = -1;
}

// Must follow each change of m_points: loops and index checks use m_count, which would otherwise
// disagree with the list. The old box and centre remain readable until UpdateGeometry().
void CPolygon::Changed() noexcept {
    m_count = static_cast<int32_t>(m_points.size());
    m_geometryValid = false;
}

template <class F>
void CPolygon::ForEachCoordinate(F f) noexcept {
    for (CPoint& p : m_points) {
        p.x = f(p.x);
        p.y = f(p.y);
    }
    Changed();
}

void CPolygon::AddPoint(const CPoint& p) {
    m_points.push_back(p);
    Changed();
}

void CPolygon::RemoveLastPoint() noexcept {
    if (!m_points.empty()) m_points.pop_back();
    Changed();
}

int32_t CPolygon::SetPoints(const std::vector<CPoint>& points) {
    m_points = points;
    Changed();
    return m_count;
}

// Values are x, y pairs, and a last value without a partner is dropped: five values give two
// points.
int32_t CPolygon::SetPoints(const std::vector<int16_t>& values) {
    m_points.clear();
    m_points.reserve(values.size() / 2);
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) m_points.push_back({values[i], values[i + 1]});
    Changed();
    return m_count;
}

void CPolygon::SetVirtualPoints(const std::vector<int16_t>& values, int32_t size) {
    SetPoints(values);
    FromVirtual(size);
}

void CPolygon::AssignPoints(std::vector<CPoint> points) {
    m_points = std::move(points);
    Changed();
}

// Unlike the constructor that takes a rectangle, this leaves the geometry uncomputed, with the
// cache at -1.
void CPolygon::SetRect(const CSegment& rect) {
    m_points = RectCorners(rect);
    ResetCache();
    Changed();
}

void CPolygon::Clear() noexcept {
    m_points.clear();
    ResetCache();
    Changed();
}

void CPolygon::Invalidate() noexcept { ResetCache(); }

// The point goes after index, so it can never become the first one. An index outside the list is
// ignored, and an empty polygon therefore accepts nothing.
void CPolygon::InsertPoint(int32_t index, const CPoint& p) {
    if (index < 0 || index >= m_count) return;
    m_points.insert(m_points.begin() + index + 1, p);
    Changed();
}

void CPolygon::FromVirtual(int32_t size) noexcept {
    ForEachCoordinate([size](int32_t v) { return VirtualToPixel(v, size); });
}

void CPolygon::ToVirtual(int32_t size) noexcept {
    ForEachCoordinate([size](int32_t v) { return PixelToVirtual(v, size); });
}

void CPolygon::Scale(int32_t k) noexcept {
    // Multiplying as unsigned makes an overflow wrap modulo 2^32, where signed multiplication
    // would be undefined.
    ForEachCoordinate([k](int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(k)); });
}

void CPolygon::Scale(float s) noexcept {
    ForEachCoordinate([s](int32_t v) { return RoundToInt(double{s} * v); });
}

// The cached centre moves along, so Centre() stays usable without a recompute. The box does not
// move and needs UpdateGeometry().
void CPolygon::Translate(int32_t dx, int32_t dy) noexcept {
    for (CPoint& p : m_points) p = {Narrow(int64_t{p.x} + dx), Narrow(int64_t{p.y} + dy)};
    Changed();
    m_centreX = Narrow(int64_t{m_centreX} + dx);
    m_centreY = Narrow(int64_t{m_centreY} + dy);
}

// The shift is measured from the cached centre, which must be current and is not updated here. A
// second move without UpdateGeometry() in between would start from the old centre again.
void CPolygon::MoveCentreTo(int32_t x, int32_t y) noexcept {
    const int64_t dx = int64_t{x} - m_centreX, dy = int64_t{y} - m_centreY;
    for (CPoint& p : m_points) p = {Narrow(p.x + dx), Narrow(p.y + dy)};
    Changed();
}

void CPolygon::MorphToPoint(const CPoint& target, int32_t w) {
    if (m_points.empty()) {
        m_points.push_back(target);
    } else {
        for (CPoint& p : m_points) p = Morph(p, target, w);
    }
    Changed();
}

// Blends this outline toward other, with w from 0 (unchanged) to 1024 (other). Empty and one-point
// shapes are handled first, by growing from or shrinking to a point. Otherwise the shape with
// fewer points is subdivided to equal counts, and points are blended pair by pair.
void CPolygon::MorphToPolygon(const CPolygon& other, int32_t w) {
    if (m_points.empty()) {
        m_points = other.m_points;
        // An empty polygon takes the other's shape and is pulled toward its centre by the
        // remaining weight: w = 1024 shows it in full, w = 0 as a single spot.
        MorphToPoint(other.Centre(), 1024 - w);
        return;
    }
    if (other.m_points.empty()) return MorphToPoint(Centre(), w);
    if (m_points.size() == 1) {
        // Copied, because the list holding the point is replaced on the next line.
        const CPoint t = m_points[0];
        m_points = other.m_points;
        return MorphToPoint(t, 1024 - w);
    }
    if (other.m_points.size() == 1) return MorphToPoint(other.m_points[0], w);
    CPolygon equalised;
    const CPolygon* target = &other;
    if (other.m_count < m_count) {
        // other is const, so the added points go into a copy.
        equalised = other;
        equalised.Subdivide(m_count - other.m_count);
        target = &equalised;
    } else if (m_count < other.m_count) {
        Subdivide(other.m_count - m_count);
    }
    const std::vector<CPoint>& t = target->m_points;
    const std::size_t n = m_points.size();
    int64_t same = 0, reversed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        same += SquaredDistance(m_points[i], t[i]);
        // The reversed pairing keeps point 0 with point 0 and runs the rest backwards: for n = 4
        // the partners are 0, 3, 2, 1. It catches outlines drawn in opposite directions, which
        // would turn inside out while blending. Other starting points are not tried.
        reversed += SquaredDistance(m_points[i], t[(n - i) % n]);
    }
    const bool reverse = reversed < same;
    for (std::size_t i = 0; i < n; ++i) m_points[i] = Morph(m_points[i], t[reverse ? (n - i) % n : i], w);
    Changed();
}

// Each round halves the currently longest edge, including the closing one, and the first wins a
// tie. A 10 by 4 rectangle with n = 2 gets a point in the middle of both long sides.
void CPolygon::Subdivide(int32_t n) {
    if (m_points.size() < 2) return;
    for (int32_t k = 0; k < n; ++k) {
        const std::size_t size = m_points.size();
        std::size_t longest = 0;
        int64_t length = -1;
        for (std::size_t i = 0; i < size; ++i) {
            const int64_t d = SquaredDistance(m_points[i], m_points[(i + 1) % size]);
            if (d > length) {
                length = d;
                longest = i;
            }
        }
        const CPoint& a = m_points[longest];
        const CPoint& b = m_points[(longest + 1) % size];
        // Computed before the insert, which may move the storage and leave a and b dangling.
        const CPoint middle{static_cast<int32_t>((int64_t{a.x} + b.x) / 2), static_cast<int32_t>((int64_t{a.y} + b.y) / 2)};
        m_points.insert(m_points.begin() + static_cast<std::ptrdiff_t>(longest) + 1, middle);
    }
    Changed();
}

// Each pass walks the outline and replaces the last kept point whenever it makes no corner between
// its neighbours. For (0, 0), (5, 0), (10, 0), (10, 10), (0, 10) the point (5, 0) gives way to
// (10, 0), leaving four points, where the loop stops.
void CPolygon::Simplify(bool tolerant) {
    std::size_t start = 0;
    while (m_points.size() > 4) {
        const std::vector<CPoint> copy = m_points;
        const std::size_t n = copy.size();
        std::vector<CPoint> out{copy[start], copy[start + 1]};
        for (std::size_t j = 2; j < n; ++j) {
            // A pass that starts at 1 ends one past the list and wraps to the first point.
            const CPoint& c = start + j == n ? copy[0] : copy[start + j];
            // Factor 0 removes only points exactly on the line. Factor 1, used at every second
            // step, also removes slight bends, so a gentle curve is not flattened at each step.
            const int32_t factor = tolerant && j % 2 == 0 ? 1 : 0;
            if (IsCorner(out[out.size() - 2], out.back(), c, factor)) out.push_back(c);
            else out.back() = c;
        }
        m_points = std::move(out);
        Changed();
        // Nothing was removed, so the outline is taken as settled. A pass from 1 still leaves the
        // old second point in front, so indices held from before do not carry over.
        if (m_points.size() == n) break;
        // Going from 0 to 1 puts the point that closed the last pass, and so was never tested,
        // between two neighbours.
        start = 1 - start;
    }
}

void CPolygon::RemoveClosePoints(int32_t minPoints, int64_t minSquaredDistance) {
    if (!m_points.empty()) {
        const int64_t n = static_cast<int64_t>(m_points.size());
        std::vector<CPoint> kept{m_points[0]};
        int64_t removed = 0;
        for (std::size_t i = 1; i < m_points.size(); ++i) {
            // Distance is measured from the last point kept, not the last one seen, so a chain of
            // tiny steps cannot vanish as a whole. The first point is always kept, and one is
            // dropped only while n - removed is at least minPoints.
            if (n - removed < minPoints || SquaredDistance(m_points[i], kept.back()) >= minSquaredDistance) kept.push_back(m_points[i]);
            else ++removed;
        }
        m_points = std::move(kept);
        Changed();
    }
    RenewSerial();
    UpdateGeometry();
}

// Joins both outlines into one ring through a bridge at their closest spot. A shape with fewer
// than three points adds nothing, and if this one is that small it becomes a copy of other's
// outline.
void CPolygon::Merge(const CPolygon& other) {
    if (other.m_points.size() < 3) return;
    if (m_points.size() < 3) {
        m_points = other.m_points;
        Changed();
        return;
    }
    int32_t flag = 0, p = 0, e = 0;
    CPoint x;
    PolygonDistance(*this, other, flag, p, e, x);
    // v is the outline that owns the closest vertex p, and edges the one whose edge e holds the
    // point x. Both may refer to m_points, which is why the ring is built in a separate list.
    const std::vector<CPoint>& v = flag == 1 ? other.m_points : m_points;
    const std::vector<CPoint>& edges = flag == 1 ? m_points : other.m_points;
    std::vector<CPoint> merged;
    merged.reserve(v.size() + edges.size() + 3);
    const int32_t nv = static_cast<int32_t>(v.size()), ne = static_cast<int32_t>(edges.size());
    // Goes round v backwards from p and back to p, hence nv + 1 points. Adding nv before the
    // second remainder turns -1 into nv - 1.
    for (int32_t k = 0; k <= nv; ++k) merged.push_back(v[((p - k) % nv + nv) % nv]);
    merged.push_back(x);
    // x lies between points e and e + 1, so starting at e and going backwards ends at e + 1, and
    // the second x closes the cut edge. Two triangles give 3 + 1 + 1 + 3 + 1 = 9 points.
    for (int32_t k = 0; k < ne; ++k) merged.push_back(edges[((e - k) % ne + ne) % ne]);
    merged.push_back(x);
    m_points = std::move(merged);
    ResetCache();
    Changed();
}

// Right and bottom are exclusive: corners 0 and 10 give a box from 0 to 11. The centre is the mean
// of the vertices, not the centroid of the area, so extra points on one side pull it there. An
// empty polygon returns false and leaves left at INT32_MAX and right at -1.
bool CPolygon::UpdateGeometry() noexcept {
    m_left = m_top = INT32_MAX;
    m_right = m_bottom = -1;
    if (m_points.empty()) return false;
    int64_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1, sumX = 0, sumY = 0, twiceArea = 0;
    const std::size_t n = m_points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const CPoint& p = m_points[i];
        left = std::min<int64_t>(left, p.x);
        top = std::min<int64_t>(top, p.y);
        right = std::max<int64_t>(right, int64_t{p.x} + 1);
        bottom = std::max<int64_t>(bottom, int64_t{p.y} + 1);
        sumX += p.x;
        sumY += p.y;
        const CPoint& q = m_points[(i + 1) % n];
        // Shoelace sum; its sign depends on the direction of the outline and is dropped below.
        twiceArea += int64_t{p.x} * q.y - int64_t{p.y} * q.x;
    }
    m_left = Narrow(left);
    m_top = Narrow(top);
    m_right = Narrow(right);
    m_bottom = Narrow(bottom);
    const int64_t count = static_cast<int64_t>(n);
    if (n < 3) {
        // Points, lines and flat outlines get area 1, so a computed area is never 0.
        m_area = 1;
    } else {
        m_area = Narrow(std::llabs(twiceArea / 2));
        if (m_area == 0) m_area = 1;
    }
    m_centreX = Narrow(sumX / count);
    m_centreY = Narrow(sumY / count);
    m_geometryValid = true;
    return true;
}

// Counts the edges to the right of p; an odd number means inside. For a rectangle from 0 to 10,
// coordinates 0 to 9 are inside and 10 is not.
bool CPolygon::Contains(const CPoint& p) const noexcept {
    if (m_points.empty()) return false;
    bool inside = false;
    const std::size_t n = m_points.size();
    for (std::size_t i = 0, prev = n - 1; i < n; prev = i++) {
        const CPoint& q = m_points[prev];
        const CPoint& v = m_points[i];
        // The upper y is excluded, so a vertex shared by two edges is not counted twice, and
        // horizontal edges are skipped before dy could be 0.
        if (p.y < std::min(q.y, v.y) || p.y >= std::max(q.y, v.y)) continue;
        // p.x < v.x + (q.x - v.x) (p.y - v.y) / (q.y - v.y), multiplied out by q.y - v.y.
        const int64_t dy = int64_t{q.y} - v.y;
        const int64_t lhs = (int64_t{p.x} - v.x) * dy, rhs = (int64_t{q.x} - v.x) * (int64_t{p.y} - v.y);
        // Multiplying by a negative dy reverses the comparison.
        if (dy > 0 ? lhs < rhs : lhs > rhs) inside = !inside;
    }
    return inside;
}

bool CPolygon::Contains(const CPolygon& other) const noexcept {
    if (&other == this || other.m_points.empty()) return false;
    // A quick rejection by the cached boxes, which must be current in both polygons.
    if (other.m_left < m_left || other.m_top < m_top || m_right < other.m_right || m_bottom < other.m_bottom) return false;
    for (const CPoint& p : other.m_points)
        if (!Contains(p)) return false;
    return true;
}

// Looks only for a vertex of one inside the other. Two bars crossing like a plus sign share no
// such vertex and count as not overlapping.
bool CPolygon::Overlap(const CPolygon& a, const CPolygon& b) noexcept {
    for (const CPoint& p : a.m_points)
        if (b.Contains(p)) return true;
    for (const CPoint& p : b.m_points)
        if (a.Contains(p)) return true;
    return false;
}

// Points on the rectangle's x1 or y1 side count as outside, following Contains.
int32_t CPolygon::CountPointsOutside(const CSegment& rect) const {
    const CPolygon box(rect);
    int32_t outside = 0;
    for (const CPoint& p : m_points)
        if (!box.Contains(p)) ++outside;
    return outside;
}

// Measured from the cached centre. The result is (0, 0) when there are no points or all of them
// sit on the centre.
CPoint CPolygon::GetFarthestPoint() const noexcept {
    CPoint best{0, 0};
    int64_t distance = 0;
    for (const CPoint& p : m_points) {
        const int64_t d = SquaredDistance(p, Centre());
        if (d > distance) {
            distance = d;
            best = p;
        }
    }
    return best;
}

void CPolygon::GetExtremeIndices(const CPoint& d, int32_t& iMin, int32_t& iMax) const noexcept {
    iMin = iMax = 0;
    if (m_points.size() < 2) return;
    int64_t lo = Dot(m_points[0], d), hi = lo;
    for (std::size_t i = 1; i < m_points.size(); ++i) {
        const int64_t v = Dot(m_points[i], d);
        if (v < lo) lo = v, iMin = static_cast<int32_t>(i);
        if (v > hi) hi = v, iMax = static_cast<int32_t>(i);
    }
}

void CPolygon::GetExtremePoints(const CPoint& d, CPoint& pMin, CPoint& pMax) const noexcept {
    if (m_points.empty()) {
        pMin = pMax = {0, 0};
        return;
    }
    int32_t iMin, iMax;
    GetExtremeIndices(d, iMin, iMax);
    pMin = m_points[static_cast<std::size_t>(iMin)];
    pMax = m_points[static_cast<std::size_t>(iMax)];
}

// Projects the outline onto the line through segment: the two vertices furthest back and forward
// along its direction are dropped perpendicularly onto that line. The result can reach beyond the
// segment's own ends. A single point is returned as it is, without projection.
bool CPolygon::GetExtent(CSegmentF& out, const CSegment& segment) const noexcept {
    if (m_points.empty()) return false;
    if (m_points.size() == 1) {
        const CPointF p{float(m_points[0].x), float(m_points[0].y)};
        out = {p.x, p.y, p.x, p.y};
        return true;
    }
    CPoint pMin, pMax;
    GetExtremePoints({segment.x1 - segment.x0, segment.y1 - segment.y0}, pMin, pMax);
    CLine2D line;
    segment.GetLine(line);
    CLineEquation perpendicular;
    // Starts from the old values, because IntersectLines leaves its output alone when it finds
    // nothing.
    CPointF first{out.x0, out.y0}, second{out.x1, out.y1};
    perpendicular.SetThroughPoint({line.a, line.b}, float(pMin.x), float(pMin.y));
    IntersectLines(first, line, perpendicular);
    perpendicular.SetThroughPoint({line.a, line.b}, float(pMax.x), float(pMax.y));
    const bool found = IntersectLines(second, line, perpendicular);
    out = {first.x, first.y, second.x, second.y};
    return found;
}

int64_t CPolygon::GetNearestBoundaryPoint(CPoint& point, int32_t& edgeIndex, int32_t x, int32_t y) const noexcept {
    // point and edgeIndex are not written in this case.
    if (m_points.empty()) return INT32_MAX;
    int64_t best = -1;
    const std::size_t n = m_points.size();
    for (std::size_t i = 0; i < n; ++i) {
        CPoint nearest;
        const int64_t d = NearestPointOnSegment(nearest, m_points[i], m_points[(i + 1) % n], {x, y});
        if (best < 0 || d < best) {
            best = d;
            point = nearest;
            edgeIndex = static_cast<int32_t>(i);
        }
    }
    return best;
}

bool CPolygon::GetTranslated(CPolygon& out, int32_t dx, int32_t dy) const {
    out = *this;
    out.Translate(dx, dy);
    // Needed because Translate leaves the box behind. The result is false for an empty polygon.
    return out.UpdateGeometry();
}

void CPolygon::GetConvexHull(CPolygon& out) const {
    std::deque<int32_t> scratch;
    GetConvexHull(out, scratch);
}

// Melkman's method: q holds the hull so far as point indices, with the newest hull point at both
// ends. It relies on an outline that does not cross itself. out must be a different polygon,
// because it is cleared before the points are read.
void CPolygon::GetConvexHull(CPolygon& out, std::deque<int32_t>& q) const {
    if (m_points.size() < 4) {
        out = *this;
        return;
    }
    out.Clear();
    const std::vector<CPoint>& v = m_points;
    auto turn = [&v](int32_t a, int32_t b, int32_t c) {
        return IsNegativeTurn(v[static_cast<std::size_t>(a)], v[static_cast<std::size_t>(b)], v[static_cast<std::size_t>(c)]);
    };
    q.clear();
    // Orders the first triangle so that walking q from front to back always makes the turn tested
    // by IsNegativeTurn.
    if (turn(0, 1, 2)) q.assign({2, 0, 1, 2});
    else q.assign({2, 1, 0, 2});
    for (int32_t j = 3; j < m_count; ++j) {
        const std::size_t t = q.size() - 1;
        // The new point lies inside both edges that meet at the last hull point, so it cannot
        // change the hull. Otherwise points it covers are popped from each end before it is added
        // to both.
        if (turn(q[t - 1], q[t], j) && turn(q[0], q[1], j)) continue;
        while (q.size() > 2 && !turn(q[q.size() - 2], q.back(), j)) q.pop_back();
        q.push_back(j);
        while (q.size() > 2 && !turn(j, q[0], q[1])) q.pop_front();
        q.push_front(j);
    }
    if (q.size() < 2) return;
    std::vector<CPoint> hull;
    hull.reserve(q.size() - 1);
    // The last index repeats the first and is left out.
    for (std::size_t i = 0; i + 1 < q.size(); ++i) hull.push_back(v[static_cast<std::size_t>(q[i])]);
    out.AssignPoints(std::move(hull));
}

// Cuts the outline along the line, taking crossings two at a time. For a square from 0 to 10 and x
// = 4, out1 gets (0, 0), (4, 0), (4, 10), (0, 10) and out2 gets (4, 0), (10, 0), (10, 10), (4,
// 10). Neither output may be this polygon, as both are cleared first.
void CPolygon::Split(CPolygon& out1, CPolygon& out2, const CLine2D& line) const {
    out1.Clear();
    out2.Clear();
    struct Crossing {
        CPoint at;
        std::size_t start, end;
    };
    std::vector<Crossing> crossings;
    const std::size_t n = m_points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        CPoint at;
        if (CSegment(m_points[i], m_points[j]).IntersectLine(at, line)) crossings.push_back({at, i, j});
    }
    // No crossing puts the whole outline in out1 and leaves out2 empty.
    if (crossings.empty()) {
        out1 = *this;
        return;
    }
    std::vector<CPoint> first, second;
    std::size_t pair = 0;
    for (std::size_t j = 0; j < n;) {
        first.push_back(m_points[j]);
        if (pair + 1 < crossings.size() && crossings[pair].start == j) {
            const Crossing& c1 = crossings[pair];
            const Crossing& c2 = crossings[pair + 1];
            first.push_back(c1.at);
            first.push_back(c2.at);
            second.push_back(c1.at);
            // The points between the two crossings move to the other side; the walk then resumes
            // behind the second one.
            for (std::size_t k = c1.start + 1; k <= c2.start; ++k) second.push_back(m_points[k]);
            second.push_back(c2.at);
            pair += 2;
            j = c2.end;
            // The second crossing is on the closing edge and point 0 is already stored. Going on
            // would start the walk again.
            if (j == 0) break;
        } else {
            ++j;
        }
    }
    out1.AssignPoints(std::move(first));
    out2.AssignPoints(std::move(second));
}

int32_t CPolygon::GetPoints(std::vector<int16_t>& values) const {
    values.clear();
    values.reserve(2 * m_points.size());
    for (const CPoint& p : m_points) {
        // Keeps the low 16 bits, so coordinates have to fit int16_t to be read back correctly by
        // SetPoints.
        values.push_back(static_cast<int16_t>(p.x));
        values.push_back(static_cast<int16_t>(p.y));
    }
    return m_count;
}

int32_t CPolygon::ToVirtualShorts(std::vector<int16_t>& values, int32_t size) const {
    values.clear();
    values.reserve(2 * m_points.size());
    for (const CPoint& p : m_points) {
        // A coordinate equal to size becomes 16384, which fits int16_t whatever the image size.
        values.push_back(static_cast<int16_t>(PixelToVirtual(p.x, size)));
        values.push_back(static_cast<int16_t>(PixelToVirtual(p.y, size)));
    }
    return m_count;
}

CData CPolygon::ToCData() const {
    std::vector<int16_t> values;
    GetPoints(values);
    CData data;
    data.Add(Token{0}, new CInt16Array(std::move(values)));
    return data;
}

int64_t PolygonDistance(const CPolygon& a, const CPolygon& b, int32_t& flag, int32_t& vertexIndex, int32_t& edgeIndex, CPoint& point) noexcept {
    return VertexEdgeDistance(a, b, nullptr, nullptr, flag, vertexIndex, edgeIndex, point);
}

int64_t PolygonDistanceFacing(const CPolygon& a, const CPolygon& b, int32_t& flag, int32_t& vertexIndex, int32_t& edgeIndex,
                              CPoint& point) noexcept {
    if (a.Count() < 3 || b.Count() < 3) return VertexEdgeDistance(a, b, nullptr, nullptr, flag, vertexIndex, edgeIndex, point);
    // Both centres come from the cache. The direction runs from b to a, so a takes part with the
    // vertices facing b and b with those facing a. With a at (100, 0) and b at (0, 0), that means
    // x <= 100 for a and x > 0 for b.
    const CPoint ca = a.Centre(), cb = b.Centre();
    const int64_t dx = int64_t{ca.x} - cb.x, dy = int64_t{ca.y} - cb.y;
    const std::vector<bool> useA = Facing(a.Points(), ca, dx, dy, false);
    const std::vector<bool> useB = Facing(b.Points(), cb, dx, dy, true);
    return VertexEdgeDistance(a, b, &useA, &useB, flag, vertexIndex, edgeIndex, point);
}

}  // namespace kwlib

/*
 * Implements integer polygons: filling them from pixels, 16-bit arrays or trees, deriving bounds,
 * area and centroid, and the outline algorithms for simplifying, hull, joining, splitting and
 * closest points, plus list input and output. Adding points marks the derived geometry stale; it
 * is fresh again only after UpdateGeometry, which FromRefData and LimitPoints call themselves.
 * FindClosestPolygonPoints and PolygonDistance read the centroids, so both polygons need
 * UpdateGeometry first. Joining and measuring share one vertex-against-edge search, Bridge.
 * Virtual units are 1/16384 of the width on both axes.
 */
#include "legacy/lib2x/geometry/Polygon.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "legacy/lib2x/base/KWData.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

namespace {

// Atomic, so polygons built on several threads at once still draw different serials.
std::atomic<int64_t> g_polygonSerial{0};

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

int64_t Cross(int64_t ux, int64_t uy, int64_t vx, int64_t vy) { return ux * vy - uy * vx; }

// The sign tells on which side of the line from o through u the point v lies; 0 means collinear.
// Widening before subtracting keeps far-apart 32-bit coordinates from wrapping.
int64_t Cross(const CPolygon::TPoint& o, const CPolygon::TPoint& u, const CPolygon::TPoint& v) {
  return Cross(int64_t(u.x) - o.x, int64_t(u.y) - o.y, int64_t(v.x) - o.x, int64_t(v.y) - o.y);
}

// Keeps the low 16 bits, so a value outside the short range wraps: 40000 becomes -25536.
short Low16(int32_t v) { return static_cast<short>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

int32_t Distance2(const CPolygon::TPoint& p, const CPolygon::TPoint& q) {
  const int64_t dx = int64_t(p.x) - q.x, dy = int64_t(p.y) - q.y;
  return static_cast<int32_t>(std::min<int64_t>(dx * dx + dy * dy, INT32_MAX));
}

} // namespace

// Adding half the divisor rounds non-negative values to the nearest pixel: 8192 at width 640 gives
// (5242880 + 8192) / 16384 = 320.
int32_t PixelFromVirtual(int32_t v, int32_t width) {
  if (width < 1)
    return 0;
  return static_cast<int32_t>((int64_t(width) * v + 8192) / 16384);
}

// The reverse mapping: pixel 320 at width 640 gives (5242880 + 320) / 640 = 8192. The product
// needs 64 bits, since p * 16384 leaves the int32 range from p = 131072 on.
int32_t VirtualFromPixel(int32_t p, int32_t width) {
  if (width < 1)
    return 0;
  return static_cast<int32_t>((int64_t(p) * 16384 + width / 2) / width);
}

CPolygon::CPolygon() : serial(g_polygonSerial.fetch_add(1)) { m_points.reserve(10); }

// Adds a point, counts it and marks the derived geometry stale. Code that fills m_points directly
// has to keep changeCounter and geometryValid in step itself, as PullTowards does.
void CPolygon::Append(const TPoint& p) {
  m_points.push_back(p);
  ++changeCounter;
  geometryValid = false;
}

void CPolygon::AddPoint(int32_t x, int32_t y) { Append({x, y}); }

void CPolygon::Clear() {
  m_points.clear();
  left = top = right = bottom = area = centroidX = centroidY = -1;
  changeCounter = 0;
  geometryValid = false;
}

void CPolygon::SetPoints(const TCArray<short, 1>& values) {
  m_points.clear();
  // The values are x, y pairs; an odd last value has no partner and is ignored.
  for (int i = 0; i + 1 < values.GetSize(); i += 2)
    Append({values[i], values[i + 1]});
  // Needed for an array without a full pair, where Append never ran to mark the geometry stale.
  geometryValid = false;
}

// Both coordinates scale by the width, so no height is needed. A width below 1 puts each point at
// (0, 0).
void CPolygon::SetPointsFromVirtual(const TCArray<short, 1>& values, int32_t width) {
  m_points.clear();
  for (int i = 0; i + 1 < values.GetSize(); i += 2)
    Append({PixelFromVirtual(values[i], width), PixelFromVirtual(values[i + 1], width)});
  geometryValid = false;
}

void CPolygon::GetPoints(TCArray<short, 1>& out) const {
  out.SetSize(2 * Count());
  for (int i = 0; i < Count(); ++i) {
    out[2 * i] = Low16(m_points[i].x);
    out[2 * i + 1] = Low16(m_points[i].y);
  }
}

void CPolygon::ToVirtualShorts(TCArray<short, 1>& out, int32_t width) const {
  out.SetSize(2 * Count());
  for (int i = 0; i < Count(); ++i) {
    out[2 * i] = Low16(VirtualFromPixel(m_points[i].x, width));
    out[2 * i + 1] = Low16(VirtualFromPixel(m_points[i].y, width));
  }
}

void CPolygon::SetRect(int32_t l, int32_t t, int32_t r, int32_t b) {
  Clear();
  Append({l, t});
  Append({r, t});
  Append({r, b});
  Append({l, b});
}

// Moves each point a quarter of the way to (x, y), truncating, so repeated calls can stop short of
// the target: towards 10, a coordinate 0 becomes 2, but 7 gives (10 + 21) / 4 = 7 and stays.
void CPolygon::PullTowards(int32_t x, int32_t y) {
  if (m_points.empty()) {
    m_points.push_back({x, y});
    changeCounter = 1;
    geometryValid = false;
    return;
  }
  for (TPoint& p : m_points)
    p = {static_cast<int32_t>((int64_t(x) + 3 * int64_t(p.x)) / 4),
         static_cast<int32_t>((int64_t(y) + 3 * int64_t(p.y)) / 4)};
  geometryValid = false;
}

void CPolygon::FromRefData(const CRefData& tree) {
  m_points.clear();
  CRefData points;
  if (tree && tree->FindRefData(Token("Points"), points)) {
    const int x = Token("X"), y = Token("Y");
    for (int i = 0; i < points->Count(); ++i) {
      // Items of another type are skipped, while a nested item lacking X or Y still yields a point
      // with 0 in that place.
      if (points->At(i).type != rdtRefData)
        continue;
      const CRefData item = points->GetRefDataAt(i);
      m_points.push_back({item->GetInt(x, 0), item->GetInt(y, 0)});
    }
  }
  // The points were added without Append, so the counter is set here.
  changeCounter = Count();
  UpdateGeometry();
}

void CPolygon::ToRefData(CRefData& tree) const {
  CRefData points;
  const int x = Token("X"), y = Token("Y");
  for (const TPoint& p : m_points) {
    CRefData item;
    item->AddInt(x, p.x);
    item->AddInt(y, p.y);
    points->AppendRefData(item);
  }
  tree->AddRefData(Token("Points"), points);
}

void CPolygon::ToKWData(CKWData& list) const {
  CKWData points;
  for (const TPoint& p : m_points) {
    CKWData item;
    item.AddInt("X", p.x);
    item.AddInt("Y", p.y);
    points.AppendNested(item);
  }
  list.AddNested("Points", points);
}

// The coordinates pass through GetPoints, so only their low 16 bits are kept.
CRefData CPolygon::ToShortArrayRefData() const {
  CRefData tree;
  TCArray<short, 1> values;
  GetPoints(values);
  tree->AddShortArray(kKeyUnnamed, values);
  return tree;
}

// An empty polygon returns false with left and top at INT32_MAX and right and bottom at -1; area
// and centroid then keep their earlier values.
bool CPolygon::UpdateGeometry() {
  left = top = INT32_MAX;
  right = bottom = -1;
  if (m_points.empty())
    return false;
  for (const TPoint& p : m_points) {
    left = std::min(left, p.x);
    top = std::min(top, p.y);
    right = std::max(right, p.x);
    bottom = std::max(bottom, p.y);
  }
  // Exclusive bounds; a point at the coordinate limit keeps it (from outside input it would wrap).
  if (right < INT32_MAX)
    ++right;
  if (bottom < INT32_MAX)
    ++bottom;
  const int64_t n = Count();
  // One or two points enclose nothing but still get area 1, the same floor as the clamp below, so
  // area is never 0 after a successful update.
  if (n <= 2) {
    area = 1;
    centroidX = n == 1 ? m_points[0].x : static_cast<int32_t>((int64_t(m_points[0].x) + m_points[1].x) / 2);
    centroidY = n == 1 ? m_points[0].y : static_cast<int32_t>((int64_t(m_points[0].y) + m_points[1].y) / 2);
  } else {
    int64_t s = 0, sx = 0, sy = 0;
    for (int64_t i = 0; i < n; ++i) {
      const TPoint& p = m_points[i];
      const TPoint& q = m_points[(i + 1) % n];
      // Shoelace sum, twice the signed area: the square (0,0), (10,0), (10,10), (0,10) sums to 0 +
      // 100 + 100 + 0 = 200, so the area is 100. The sign follows the winding, hence llabs.
      s += int64_t(p.x) * q.y - int64_t(p.y) * q.x;
      sx += p.x;
      sy += p.y;
    }
    area = static_cast<int32_t>(std::clamp<int64_t>(std::llabs(s / 2), 1, INT32_MAX));
    // The mean of the vertices, not the centre of gravity of the area: a side with many points
    // pulls it over.
    centroidX = static_cast<int32_t>(sx / n);
    centroidY = static_cast<int32_t>(sy / n);
  }
  geometryValid = true;
  return true;
}

// Even-odd test that counts the edges crossed to the right of the point. Left and top borders of
// an upright rectangle count as inside, right and bottom ones as outside: with corners 0 and 10,
// (0, 5) is in and (10, 5) is not.
bool CPolygon::Contains(const TPoint& pt) const {
  bool inside = false;
  if (m_points.empty())
    return false;
  TPoint q = m_points.back();
  for (const TPoint& p : m_points) {
    // The half-open y range counts a vertex shared by two edges once when the outline passes
    // through it, and skips horizontal edges, so dy is never 0 inside.
    if (pt.y >= std::min(p.y, q.y) && pt.y < std::max(p.y, q.y)) {
      const int64_t dy = int64_t(q.y) - p.y;
      // Compares pt.x with the crossing's x, multiplied through by dy to stay in integers; a
      // negative dy therefore reverses the comparison.
      const int64_t lhs = (int64_t(pt.x) - p.x) * dy;
      const int64_t rhs = (int64_t(q.x) - p.x) * (int64_t(pt.y) - p.y);
      if ((dy > 0 && lhs < rhs) || (dy < 0 && rhs < lhs))
        inside = !inside;
    }
    q = p;
  }
  return inside;
}

// Vertices are tested both ways, because a small polygon wholly inside a larger one contains none
// of the larger one's vertices.
bool CPolygon::Intersects(const CPolygon& other) const {
  for (const TPoint& p : m_points)
    if (other.Contains(p))
      return true;
  for (const TPoint& p : other.m_points)
    if (Contains(p))
      return true;
  return false;
}

// Projects the points on the direction (dx, dy). On ties the lowest index wins; with fewer than
// two points both indices are 0, even for an empty polygon, so check Count before using them.
void CPolygon::FindExtremePoints(int dx, int dy, int& minIndex, int& maxIndex) const {
  minIndex = maxIndex = 0;
  if (Count() < 2)
    return;
  int64_t lo = int64_t(m_points[0].x) * dx + int64_t(m_points[0].y) * dy;
  int64_t hi = lo;
  for (int i = 1; i < Count(); ++i) {
    const int64_t v = int64_t(m_points[i].x) * dx + int64_t(m_points[i].y) * dy;
    if (v < lo) {
      lo = v;
      minIndex = i;
    }
    if (v > hi) {
      hi = v;
      maxIndex = i;
    }
  }
}

// Drops nearly collinear points in repeated passes, until one removes nothing or fewer than five
// points are left. Passes start at point 0 and point 1 in turn; the second kind wraps round to
// point 0, so points next to the seam get tested too.
void CPolygon::Simplify() {
  if (Count() <= 4)
    return;
  int start = 0;
  bool removed = false;
  do {
    const std::vector<TPoint> pts = m_points;
    const int n = static_cast<int>(pts.size());
    m_points.clear();
    m_points.push_back(pts[start]);
    m_points.push_back(pts[start + 1]);
    for (int j = 2; j < n; ++j) {
      const TPoint c = j + start >= n ? pts[0] : pts[j + start];
      const TPoint a = m_points.back();
      const TPoint b = m_points[m_points.size() - 2];
      // When the outline runs back to b, the chord from b to c has no length, so the tip a is
      // kept.
      bool keepA = b == c;
      if (!keepA) {
        // Twice the area of b, a, c. 128 bits are needed because bc2 squared passes 64 bits for a
        // chord across the int16 range.
        const __int128 cross = (__int128(b.y) - c.y) * (__int128(a.x) - b.x) + (__int128(c.x) - b.x) * (__int128(a.y) - b.y);
        const __int128 bx = __int128(b.x) - c.x, by = __int128(b.y) - c.y;
        const __int128 bc2 = bx * bx + by * by;
        const int t = j % 2 == 0 ? 1 : 0;
        // For even j, a stays only if its height over the chord exceeds 1/100 of the chord's
        // length; for odd j any height above 0 is enough. With b = (0,0), a = (50,1), c = (100,0),
        // cross is 100 and both sides are 100000000, so a goes when j is even and stays when j is
        // odd.
        keepA = 10000 * cross * cross > t * bc2 * bc2;
      }
      if (keepA)
        m_points.push_back(c);
      else
        m_points.back() = c;
    }
    removed = Count() < n;
    start = 1 - start;
  } while (removed && Count() >= 5);
  changeCounter = Count();
  geometryValid = false;
}

// Thins points within 2 pixels of the last kept one, but only while more than 34 remain: of 40
// points at most 6 go. Widely spaced outlines can therefore stay above 34. The polygon gets a new
// serial in each case.
void CPolygon::LimitPoints() {
  if (!m_points.empty()) {
    std::vector<TPoint> kept{m_points[0]};
    const int n = Count();
    int dropped = 0;
    for (int i = 1; i < n; ++i) {
      if (n - dropped > 34 && Distance2(m_points[i], kept.back()) <= 4) {
        ++dropped;
        continue;
      }
      kept.push_back(m_points[i]);
    }
    m_points = std::move(kept);
  }
  serial = g_polygonSerial.fetch_add(1);
  changeCounter = Count();
  UpdateGeometry();
}

// Melkman's hull for a simple outline: a double-ended queue holds the hull so far, with the newest
// hull vertex at both ends. `work` is scratch space whose old content is discarded.
void CPolygon::ConvexHull(CPolygon& target, std::vector<int>& work) const {
  const int n = Count();
  if (n <= 3) {
    target = *this;
    return;
  }
  // The target may be this polygon: the points are read from a copy.
  const std::vector<TPoint> p = m_points;
  target.Clear();
  // The queue lives in work[b..t]; 2n fillers below it leave room to push at the bottom.
  work.assign(static_cast<std::size_t>(2 * n), 0);
  std::size_t b = work.size();
  // The start order makes the turns along the queue negative whichever way the input winds, so the
  // tests below need one sign only.
  const bool clockwise = Cross(p[0], p[1], p[2]) < 0;
  static constexpr int kStartNegative[4] = {2, 0, 1, 2};
  static constexpr int kStartPositive[4] = {2, 1, 0, 2};
  for (int i : clockwise ? kStartNegative : kStartPositive)
    work.push_back(i);
  auto top = [&](std::size_t k) -> const TPoint& { return p[work[work.size() - 1 - k]]; };
  auto bottom = [&](std::size_t k) -> const TPoint& { return p[work[b + k]]; };
  auto size = [&] { return work.size() - b; };
  for (int i = 3; i < n; ++i) {
    const TPoint& x = p[i];
    // Strictly inside both end edges means inside the hull so far, so the point is skipped.
    if (Cross(top(1), top(0), x) < 0 && Cross(bottom(0), bottom(1), x) < 0)
      continue;
    // Removes end vertices that x turns into dents; >= also removes collinear ones. The size check
    // keeps the pops from running into the fillers.
    while (size() >= 3 && Cross(top(1), top(0), x) >= 0)
      work.pop_back();
    work.push_back(i);
    while (size() >= 3 && Cross(x, bottom(0), bottom(1)) >= 0)
      ++b;
    if (b == 0)
      work.insert(work.begin(), i);
    else
      work[--b] = i;
  }
  // Stops before the last entry, which repeats the first.
  for (std::size_t k = b; k + 1 < work.size(); ++k)
    target.Append(p[work[k]]);
}

namespace {

// The best pair so far: `vertex` indexes the polygon that owns the vertex, `edge` is the first end
// of the edge in the other polygon, and `point` is the nearest point on that edge.
struct TBridge {
  int32_t distance = INT32_MAX;
  bool found = false;
  bool vertexOfB = false;
  int vertex = 0;
  int edge = 0;
  TCPoint<int32_t> point;
};

// Every vertex of `v` against every edge of `e`; a strictly nearer pair replaces the best.
void Bridge(TBridge& best, const CPolygon& v, const CPolygon& e, bool vertexOfB, const std::vector<bool>* vFacing,
            const std::vector<bool>* eFacing) {
  const int m = e.Count();
  for (int i = 0; i < v.Count(); ++i) {
    if (vFacing && !(*vFacing)[i])
      continue;
    for (int j = 0; j < m; ++j) {
      // An edge is judged by its first vertex alone.
      if (eFacing && !(*eFacing)[j])
        continue;
      const auto& p1 = e[j];
      const auto& p2 = e[(j + 1) % m];
      const int32_t d = PointSegmentDistance2(p1.x, p1.y, p2.x, p2.y, v[i].x, v[i].y);
      // `found` is needed because a saturated distance equals the initial INT32_MAX and would
      // never be smaller.
      if (!best.found || d < best.distance) {
        best.found = true;
        best.distance = d;
        best.vertexOfB = vertexOfB;
        best.vertex = i;
        best.edge = j;
        NearestPointOnSegment(best.point, p1.x, p1.y, p2.x, p2.y, v[i].x, v[i].y);
      }
    }
  }
}

} // namespace

// Writes the union outline into `other`: both outlines linked by a bridge at their closest pair,
// walked once each way. With fewer than three points here nothing happens; with fewer than three
// there, it takes over these points.
void CPolygon::Join(CPolygon& other) const {
  if (Count() < 3)
    return;
  if (other.Count() < 3) {
    other.m_points = m_points;
    return;
  }
  TBridge bridge;
  Bridge(bridge, *this, other, false, nullptr, nullptr);
  Bridge(bridge, other, *this, true, nullptr, nullptr);
  const CPolygon& v = bridge.vertexOfB ? other : *this;
  const CPolygon& e = bridge.vertexOfB ? *this : other;
  std::vector<TPoint> outline;
  const int nv = v.Count(), ne = e.Count();
  // Walks the whole outline backwards from the bridge vertex and returns to it: with 4 points and
  // vertex 2 the order is 2, 1, 0, 3, 2.
  for (int i = bridge.vertex; i >= 0; --i)
    outline.push_back(v[i]);
  for (int i = nv - 1; i >= bridge.vertex; --i)
    outline.push_back(v[i]);
  int start = bridge.edge;
  // If the bridge lands on an end of the edge, the walk starts at that vertex, so the point is not
  // entered twice in a row.
  if (bridge.point == e[bridge.edge]) {
    start = bridge.edge;
  } else if (bridge.edge + 1 < ne && bridge.point == e[bridge.edge + 1]) {
    start = bridge.edge + 1;
  } else {
    outline.push_back(bridge.point);
  }
  for (int i = start; i >= 0; --i)
    outline.push_back(e[i]);
  for (int i = ne - 1; i > start; --i)
    outline.push_back(e[i]);
  outline.push_back(bridge.point);
  // `other` may be the polygon the outline was read from: it is replaced only now.
  other.Clear();
  other.m_points = std::move(outline);
  other.changeCounter = other.Count();
}

// Neither output may be this polygon, as both are cleared before its points are read. If the line
// misses, `first` gets the whole polygon and `second` stays empty.
void CPolygon::SplitByLine(const CLine2D& line, CPolygon& first, CPolygon& second) const {
  first.Clear();
  second.Clear();
  const int n = Count();
  if (n < 2)
    return;
  struct TCut {
    TPoint at;
    int from, to;
  };
  std::vector<TCut> cuts;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    TCPoint<float> x;
    if (!IntersectLineWithSegment(line, {m_points[i].x, m_points[i].y, m_points[j].x, m_points[j].y}, x))
      continue;
    cuts.push_back({{static_cast<int32_t>(x.x + 0.5f), static_cast<int32_t>(x.y + 0.5f)}, i, j});
  }
  if (cuts.empty()) {
    first = *this;
    return;
  }
  // A line through a vertex hits both adjoining edges, which can make the count odd; equal
  // neighbours are merged, also across the end of the list.
  if (cuts.size() % 2 != 0) {
    std::vector<TCut> merged;
    for (const TCut& c : cuts)
      if (merged.empty() || !(merged.back().at == c.at))
        merged.push_back(c);
    if (merged.size() > 1 && merged.back().at == merged.front().at)
      merged.pop_back();
    cuts = std::move(merged);
  }
  std::size_t k = 0;
  int i = 0;
  for (;;) {
    first.Append(m_points[i]);
    int next = i + 1;
    // Cuts are used in pairs. For the square 0..10 and the line x = 5, `first` becomes (0,0),
    // (5,0), (5,10), (0,10), and `second` becomes (5,0), (10,0), (10,10), (5,10).
    if (k + 1 < cuts.size() && i == cuts[k].from) {
      const TCut& c1 = cuts[k];
      const TCut& c2 = cuts[k + 1];
      first.Append(c1.at);
      first.Append(c2.at);
      second.Append(c1.at);
      for (int j = i + 1; j <= c2.from && j < n; ++j)
        second.Append(m_points[j]);
      second.Append(c2.at);
      next = c2.to;
      k += 2;
    }
    // Reaching point 0 again, or passing the last one, closes the outline.
    if (next == 0 || next >= n)
      break;
    i = next;
  }
}

namespace {

// One polygon per 16-bit array item, set by `set`; items that give no point are dropped.
template <class F>
void ReadShortArrays(CPolygonList& list, const CRefData& tree, F set) {
  list.clear();
  if (!tree)
    return;
  TCArray<short, 1> values;
  for (int i = 0; i < tree->Count(); ++i) {
    tree->GetShortArrayAt(i, values);
    set(list.emplace_back(), values);
    if (list.back().Count() == 0)
      list.PopBack();
  }
}

} // namespace

void ReadPixelPolygonList(CPolygonList& list, const CRefData& tree) {
  ReadShortArrays(list, tree, [](CPolygon& p, const TCArray<short, 1>& v) { p.SetPoints(v); });
}

// The polygons come back with stale geometry, so call UpdateGeometry before using bounds or
// centroids.
void ReadPolygonList(CPolygonList& list, const CRefData& tree, int32_t width) {
  ReadShortArrays(list, tree, [width](CPolygon& p, const TCArray<short, 1>& v) { p.SetPointsFromVirtual(v, width); });
}

void ReadPolygonListOrFullFrame(int32_t width, CPolygonList& list, const CRefData& tree, int32_t height) {
  ReadPolygonList(list, tree, width);
  if (!list.empty())
    return;
  // The corners are the outermost pixels: (639, 479) is the far one for 640 by 480.
  CPolygon& frame = list.emplace_back();
  frame.AddPoint(0, 0);
  frame.AddPoint(width - 1, 0);
  frame.AddPoint(width - 1, height - 1);
  frame.AddPoint(0, height - 1);
}

void WritePixelPolygonList(CRefData& tree, const CPolygonList& list) {
  TCArray<short, 1> values;
  for (const CPolygon& polygon : list) {
    polygon.GetPoints(values);
    tree->AddShortArray(kKeyUnnamed, values);
  }
}

// Adds to what the tree already holds. Reading back needs the same width, since both axes were
// scaled by it.
void WritePolygonList(CRefData& tree, const CPolygonList& list, int32_t width) {
  TCArray<short, 1> values;
  for (const CPolygon& polygon : list) {
    polygon.ToVirtualShorts(values, width);
    tree->AddShortArray(kKeyUnnamed, values);
  }
}

// Squared distance between the outlines, so a polygon nested in another need not give 0; -1 when
// either has fewer than three points.
int32_t MinVertexEdgeDistance(bool& valid, const CPolygon& a, const CPolygon& b) {
  valid = a.Count() >= 3 && b.Count() >= 3;
  if (!valid)
    return -1;
  TBridge best;
  Bridge(best, a, b, false, nullptr, nullptr);
  Bridge(best, b, a, true, nullptr, nullptr);
  return best.distance;
}

namespace {

// Vertices of each polygon turned towards the other (all of them when none is).
void Facing(const CPolygon& a, const CPolygon& b, std::vector<bool>& fa, std::vector<bool>& fb) {
  // Points from b's centroid to a's. With centroids (0, 0) and (100, 0), dx is -100: a's vertex
  // (5, 0) gives -500 and b's vertex (95, 0) gives 500, so both are marked.
  const int64_t dx = int64_t(a.centroidX) - b.centroidX, dy = int64_t(a.centroidY) - b.centroidY;
  auto mark = [&](const CPolygon& p, std::vector<bool>& f, bool ofA) {
    f.assign(static_cast<std::size_t>(p.Count()), false);
    bool any = false;
    for (int i = 0; i < p.Count(); ++i) {
      const int64_t d = (int64_t(p[i].x) - p.centroidX) * dx + (int64_t(p[i].y) - p.centroidY) * dy;
      f[i] = ofA ? d < 1 : d > 0;
      any = any || f[i];
    }
    // Happens for b when the centroids coincide, as each d is then 0; without this, its vertices
    // and edges would all be skipped.
    if (!any)
      f.assign(f.size(), true);
  };
  mark(a, fa, true);
  mark(b, fb, false);
}

} // namespace

// Searches only the sides facing each other, which saves work against the full search of
// MinVertexEdgeDistance. On -1, `vertex`, `edge` and `point` keep the caller's values.
int32_t FindClosestPolygonPoints(bool& bVertex, int& vertex, int& edge, TCPoint<int32_t>& point, const CPolygon& a,
                                 const CPolygon& b) {
  bVertex = false;
  if (a.Count() < 3 || b.Count() < 3)
    return -1;
  std::vector<bool> fa, fb;
  Facing(a, b, fa, fb);
  TBridge best;
  Bridge(best, a, b, false, &fa, &fb);
  // On equal distances the pair found first stays, so a vertex of `a` wins over one of `b`.
  Bridge(best, b, a, true, &fb, &fa);
  bVertex = best.vertexOfB;
  vertex = best.vertex;
  edge = best.edge;
  point = best.point;
  return best.distance;
}

int32_t PolygonDistance(bool& valid, int& bVertex, const CPolygon& a, const CPolygon& b) {
  bVertex = 0;
  valid = a.Count() >= 3 && b.Count() >= 3;
  if (!valid)
    return -1;
  bool ofB = false;
  int vertex = 0, edge = 0;
  TCPoint<int32_t> point;
  const int32_t d = FindClosestPolygonPoints(ofB, vertex, edge, point, a, b);
  bVertex = ofB ? 1 : 0;
  return d;
}

} // namespace ynq

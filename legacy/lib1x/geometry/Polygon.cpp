/*
 * Implements the outline geometry: cached measurements, hit and distance tests, reshaping, and
 * conversion to and from data trees. UpdateBounds fills the cached box, area and centre from the
 * points, and the reshaping methods change the points and clear the valid flag, so the caller must
 * run UpdateBounds again before reading the cache. GetPolygonDistance2 depends on this, because it
 * picks the facing sides from the cached centres. Join builds on FindPolygonBridge, which measures
 * vertices of both outlines against edges of the other. Outlines are closed implicitly: the last
 * point connects back to the first, which is not stored twice.
 */
#include "legacy/lib1x/geometry/Polygon.h"

#include <climits>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"

namespace NBase {

namespace {

// Gives indexed access to a linked list. The result is a copy, so a method can read it while it
// rebuilds the point list.
std::vector<TKWPoint> ToVector(const TKWPointList& list) { return {list.begin(), list.end()}; }

int64_t Dot(int64_t ax, int64_t ay, int64_t bx, int64_t by) { return ax * bx + ay * by; }

} // namespace

// Costs a walk from the front on each call, so the loops in this file that need indices copy the
// list into a vector first.
const TKWPoint& PointListAt(const TKWPointList& points, int index) {
  auto it = points.begin();
  for (int i = 0; i < index && it != points.end(); ++i)
    ++it;
  return it == points.end() ? points.front() : *it;
}

void CPolygon::Reset() {
  bounds_ = {-1, -1, -1, -1};
  area_ = -1;
  center_ = {-1, -1};
}

bool CPolygon::UpdateBounds() {
  // Inverted start values, so the first point replaces the minimum on both axes.
  bounds_ = {INT_MAX, INT_MAX, -1, -1};
  if (points.empty())
    return false;
  int64_t sx = 0, sy = 0;
  for (const TKWPoint& p : points) {
    bounds_.x0 = std::min(bounds_.x0, p.x);
    bounds_.y0 = std::min(bounds_.y0, p.y);
    bounds_.x1 = std::max(bounds_.x1, p.x);
    bounds_.y1 = std::max(bounds_.y1, p.y);
    sx += p.x;
    sy += p.y;
  }
  // The right and bottom sides are exclusive: points from 0 to 10 give a box from 0 to 11, and a
  // single point gives a box of 1 by 1.
  bounds_.x1 += 1;
  bounds_.y1 += 1;
  const int64_t n = static_cast<int64_t>(points.size());
  if (n == 1) {
    area_ = 1;
    center_ = points.front();
  } else if (n == 2) {
    area_ = 1;
    // Integer division drops the fraction: (0,0) and (3,5) have the centre (1,2).
    center_ = {static_cast<int32_t>(sx / 2), static_cast<int32_t>(sy / 2)};
  } else {
    // The shoelace sum in 64 bits: outlines of large coordinates keep their area.
    int64_t s = 0;
    for (auto it = points.begin(); it != points.end(); ++it) {
      auto next = std::next(it);
      const TKWPoint& q = next == points.end() ? points.front() : *next;
      s += static_cast<int64_t>(it->x) * q.y - static_cast<int64_t>(it->y) * q.x;
    }
    // The sign of the sum depends on the winding direction, so it is removed here and both
    // directions give the same area.
    const int64_t area = s / 2 < 0 ? -(s / 2) : s / 2;
    // Clamped to 1..INT_MAX, so a measured polygon has an area of at least 1. The triangle (0,0),
    // (1,0), (0,1) has the sum 1, which halves to 0 and is stored as 1.
    area_ = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(area, INT_MAX)));
    // The centre is the mean of the vertices, not the centre of mass of the surface, so closely
    // spaced vertices pull it to their side.
    center_ = {static_cast<int32_t>(sx / n), static_cast<int32_t>(sy / n)};
  }
  valid_ = true;
  return true;
}

bool CPolygon::Contains(const TKWPoint& p) const {
  if (points.empty())
    return false;
  bool inside = false;
  // Starting from the last point makes the closing edge the first one tested.
  const TKWPoint* prev = &points.back();
  for (const TKWPoint& cur : points) {
    // Half-open in y: the lower end of an edge counts and the upper end does not. A ray through a
    // shared vertex is therefore not counted twice by edges that continue in the same direction,
    // and horizontal edges match neither case, so dy is not 0 below.
    if ((cur.y <= p.y && p.y < prev->y) || (prev->y <= p.y && p.y < cur.y)) {
      const int64_t dy = static_cast<int64_t>(prev->y) - cur.y;
      const int64_t b = dy * (static_cast<int64_t>(p.x) - cur.x);
      const int64_t h = (static_cast<int64_t>(p.y) - cur.y) * (static_cast<int64_t>(prev->x) - cur.x);
      // Tests whether the edge crosses the row of p strictly to its right, multiplied out to avoid
      // a division; the comparison flips with the sign of dy. For the square 0..10 and p (5,5),
      // the edge x = 10 has dy = -10, b = 50 and h = 0, so it toggles, while the edge x = 0 has dy
      // = 10, b = 50 and h = 0 and does not.
      if ((dy > 0 && b < h) || (dy < 0 && h < b))
        inside = !inside;
    }
    prev = &cur;
  }
  return inside;
}

int CPolygon::GetNearestEdgePoint(TKWPoint& nearest, int& edge, const TKWPoint& p) const {
  int best = INT_MAX;
  bool found = false;
  TKWPoint bestPoint;
  int bestEdge = 0;
  int i = 0;
  for (auto it = points.begin(); it != points.end(); ++it, ++i) {
    auto next = std::next(it);
    const TKWPoint& b = next == points.end() ? points.front() : *next;
    TKWPoint q;
    const int d = GetNearestPointOnSegment(q, *it, b, p);
    // The strict comparison keeps the earliest edge on a tie. The found flag lets the first edge
    // count even if its distance is INT_MAX.
    if (!found || d < best) {
      found = true;
      best = d;
      bestPoint = q;
      bestEdge = i;
    }
  }
  if (found) {
    nearest = bestPoint;
    edge = bestEdge;
  }
  return best;
}

void CPolygon::FindExtremePoints(int& minIndex, int& maxIndex, const TKWPoint& d) const {
  minIndex = maxIndex = 0;
  if (points.size() < 2)
    return;
  // Both extremes start at point 0, which matches the indices set above, so a direction of (0,0)
  // leaves both at 0.
  int64_t lo = Dot(points.front().x, points.front().y, d.x, d.y), hi = lo;
  int i = 0;
  for (const TKWPoint& p : points) {
    const int64_t v = Dot(p.x, p.y, d.x, d.y);
    if (v < lo) {
      lo = v;
      minIndex = i;
    }
    if (v > hi) {
      hi = v;
      maxIndex = i;
    }
    ++i;
  }
}

void CPolygon::PullTowards(int w, const TKWPoint& t) {
  if (points.empty()) {
    points.push_back(t);
    return;
  }
  for (TKWPoint& p : points) {
    // A weighted mean in 1024ths, computed in 64 bits: w = 0 keeps the point and w = 1024 lands on
    // the target. With w = 256, 0 moves toward 100 as (0 * 768 + 100 * 256) / 1024 = 25.
    p.x = static_cast<int32_t>((static_cast<int64_t>(p.x) * (1024 - w) + static_cast<int64_t>(t.x) * w) / 1024);
    p.y = static_cast<int32_t>((static_cast<int64_t>(p.y) * (1024 - w) + static_cast<int64_t>(t.y) * w) / 1024);
  }
  valid_ = false;
}

// The cross product c equals |AB| times the distance of p from the line, so the limit is relative
// to the length of AB. With tol 1 it is one hundredth of that length: for a = (0,0) and b =
// (100,0), (50,1) still counts as on the line and (50,2) is off it. With tol 0 any deviation
// counts as off.
bool IsPointOffLine(const TKWPoint& p, const TKWPoint& a, const TKWPoint& b, int tol) {
  if (a == b)
    return true;
  const int64_t ux = static_cast<int64_t>(b.x) - a.x, uy = static_cast<int64_t>(b.y) - a.y;
  const __int128 c = static_cast<__int128>(ux) * (static_cast<int64_t>(p.y) - a.y) - static_cast<__int128>(uy) * (static_cast<int64_t>(p.x) - a.x);
  const __int128 l = static_cast<__int128>(ux) * ux + static_cast<__int128>(uy) * uy;
  // c^2 x 10000 > tol x L^2, compared as c^2 / L > tol x L / 10000 when the products would not fit.
  const double lhs = static_cast<double>(c) * static_cast<double>(c) * 10000.0;
  const double rhs = static_cast<double>(tol) * static_cast<double>(l) * static_cast<double>(l);
  // Below 1e36 both products fit a signed 128-bit integer, which reaches about 1.7e38, so they are
  // compared exactly. Larger ones are compared as doubles.
  if (lhs < 1e36 && rhs < 1e36)
    return c * c * 10000 > static_cast<__int128>(tol) * l * l;
  return lhs > rhs;
}

void CPolygon::Simplify() {
  if (points.size() <= 4)
    return;
  // Passes alternate between starting at point 0 and point 1, because a pass does not test its own
  // first point; the next pass can then reach it. A pass with offset 1 also rotates the list, so
  // point 0 may be a different vertex afterwards.
  int offset = 0;
  while (points.size() >= 5) {
    const std::vector<TKWPoint> s = ToVector(points);
    const int n = static_cast<int>(s.size());
    // The output starts with two points and the loop appends or replaces, so out[out.size() - 2]
    // exists throughout.
    std::vector<TKWPoint> out{s[offset], s[offset + 1]};
    for (int i = 2; i <= n - 1; ++i) {
      // With offset 1 the last step runs past the end and wraps to s[0].
      const TKWPoint& r = i + offset >= n ? s[0] : s[i + offset];
      const TKWPoint p = out.back(), a = out[out.size() - 2];
      // Tests the last kept point between its predecessor and the new point r; if it is on the
      // line, r takes its place. The tolerance alternates between 1 and 0 by step, so of two
      // neighbouring tests one accepts only exactly collinear points. In (0,0), (5,0), (10,0),
      // (10,10), (0,10) the first step replaces (5,0) with (10,0).
      if (IsPointOffLine(p, a, r, i % 2 == 0 ? 1 : 0))
        out.push_back(r);
      else
        out.back() = r;
    }
    const bool removed = out.size() < s.size();
    points.assign(out.begin(), out.end());
    // Each further pass needs a removal in the one before, so the loop ends.
    if (!removed)
      break;
    offset = 1 - offset;
  }
  valid_ = false;
}

int FindPolygonBridge(const CPolygon& a, const CPolygon& b, bool& ownerIsB, int& vertex, int& edge, TKWPoint& bridge) {
  if (a.Count() < 3 || b.Count() < 3)
    return -1;
  ownerIsB = false;
  int best = INT_MAX;
  const std::vector<TKWPoint> pa = ToVector(a.points), pb = ToVector(b.points);
  auto scan = [&](const std::vector<TKWPoint>& verts, const std::vector<TKWPoint>& edges, bool isB) {
    const int ne = static_cast<int>(edges.size());
    for (int i = 0; i < static_cast<int>(verts.size()); ++i)
      for (int c = 0; c < ne; ++c) {
        const TKWPoint& e0 = edges[c];
        const TKWPoint& e1 = edges[c + 1 < ne ? c + 1 : 0];
        const int d = GetSegmentDistance2(e0, e1, verts[i]);
        // Strict, so the first of several equal distances wins. With the scan order below, ties
        // between the outlines go to a vertex of a.
        if (d < best) {
          best = d;
          ownerIsB = isB;
          vertex = i;
          edge = c;
          GetNearestPointOnSegment(bridge, e0, e1, verts[i]);
        }
      }
  };
  scan(pa, pb, false);
  scan(pb, pa, true);
  return best;
}

void CPolygon::Join(CPolygon& target) const {
  if (Count() <= 2)
    return;
  if (target.Count() <= 2) {
    target.points = points;
    return;
  }
  bool ownerIsB = false;
  int k = 0, j = 0;
  TKWPoint q;
  if (FindPolygonBridge(*this, target, ownerIsB, k, j, q) < 0)
    return;
  // v is the outline that owns the bridge vertex k, and e is the one whose edge j holds the far
  // end q. Both are copies, so the target can be overwritten at the end.
  const std::vector<TKWPoint> v = ToVector(ownerIsB ? target.points : points);
  const std::vector<TKWPoint> e = ToVector(ownerIsB ? points : target.points);
  const int nv = static_cast<int>(v.size()), ne = static_cast<int>(e.size());
  TKWPointList outline;
  // Walks v backwards from k all the way round to k again, so that vertex appears twice, once at
  // each end of its ring.
  for (int i = k; i >= 0; --i)
    outline.push_back(v[i]);
  for (int i = nv - 1; i >= k; --i)
    outline.push_back(v[i]);
  int b = j;
  // If q coincides with an end of edge j, the walk starts at that vertex; otherwise q is inserted
  // as a new point on the edge.
  if (e[j] == q) {
    b = j;
  } else if (j + 1 < ne && e[j + 1] == q) {
    b = j + 1;
  } else {
    outline.push_back(q);
    b = j;
  }
  // Walks e backwards too, from b round to b + 1, so both rings are reversed together.
  for (int i = b; i >= 0; --i)
    outline.push_back(e[i]);
  for (int i = ne - 1; i > b; --i)
    outline.push_back(e[i]);
  // Returns to q; the implicit closing edge then runs back to v[k]. The bridge is thus passed once
  // each way, and the two passes cancel in the even-odd test and in the shoelace sum.
  outline.push_back(q);
  target.Reset();
  target.points = std::move(outline);
  target.valid_ = false;
}

int GetPolygonDistance2(const CPolygon& a, const CPolygon& b) {
  if (a.Count() < 3 || b.Count() < 3)
    return -1;
  TKWPoint ca, cb;
  a.GetCenter(ca);
  b.GetCenter(cb);
  const int64_t ux = static_cast<int64_t>(ca.x) - cb.x, uy = static_cast<int64_t>(ca.y) - cb.y;
  const std::vector<TKWPoint> pa = ToVector(a.points), pb = ToVector(b.points);
  std::vector<bool> fa(pa.size()), fb(pb.size());
  bool anyA = false, anyB = false;
  for (size_t i = 0; i < pa.size(); ++i)
    anyA |= fa[i] = Dot(pa[i].x - static_cast<int64_t>(ca.x), pa[i].y - static_cast<int64_t>(ca.y), ux, uy) <= 0;
  for (size_t i = 0; i < pb.size(); ++i)
    anyB |= fb[i] = Dot(pb[i].x - static_cast<int64_t>(cb.x), pb[i].y - static_cast<int64_t>(cb.y), ux, uy) > 0;
  // Without a facing vertex, as for b when both centres coincide, the whole outline takes part.
  if (!anyA)
    fa.assign(pa.size(), true);
  if (!anyB)
    fb.assign(pb.size(), true);
  int best = INT_MAX;
  auto against = [&](const std::vector<TKWPoint>& verts, const std::vector<bool>& fv, const std::vector<TKWPoint>& edges,
                     const std::vector<bool>& fe) {
    const size_t ne = edges.size();
    for (size_t i = 0; i < verts.size(); ++i) {
      if (!fv[i])
        continue;
      for (size_t c = 0; c < ne; ++c)
        if (fe[c])
          best = std::min(best, GetSegmentDistance2(edges[c], edges[(c + 1) % ne], verts[i]));
    }
  };
  against(pb, fb, pa, fa);
  against(pa, fa, pb, fb);
  return best;
}

// Stores the points as they are, in pixels, without converting them back to virtual coordinates.
void CPolygon::SaveToKWData(CKWData& tree) const {
  CKWData list;
  for (const TKWPoint& p : points) {
    CKWData point;
    point.AddInteger("X", p.x);
    point.AddInteger("Y", p.y);
    list.AppendKWData(&point);
  }
  tree.AddKWData("Points", &list);
}

int LoadPolygonsFromKWData(TPolygonList& list, const CKWData& tree, int size) {
  // Cleared before any reading, so old polygons are gone even if a conversion throws.
  list.clear();
  int count = 0;
  for (int i = 0; i < tree.GetCount(); ++i) {
    if (tree.GetType(i) != '@')
      continue;
    // Counted before its points are read, so a tree without points raises the count but adds no
    // polygon.
    ++count;
    const CKWData& polygon = tree.GetKWDataAt(i);
    TKWPointList points;
    for (int k = 0; k < polygon.GetCount(); ++k) {
      if (polygon.GetType(k) != '@')
        continue;
      const CKWData& point = polygon.GetKWDataAt(k);
      // A missing coordinate is read as 0. With size 640, the virtual point (8192, 8192) becomes
      // (320, 320).
      points.push_back(GetPixelPointByVirtual({point.ReadInteger("x", 0), point.ReadInteger("y", 0)}, size));
    }
    if (!points.empty())
      list.emplace_back(std::move(points));
  }
  return count;
}

} // namespace NBase

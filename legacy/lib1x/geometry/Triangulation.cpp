/*
 * Builds a Delaunay triangulation of points that carry values and interpolates those values at
 * other positions. Init spans a box with two triangles, AddPoint inserts points one at a time by
 * replacing the triangles around them, and Estimate reads a result from the triangle that holds
 * the query. The four box corners start without values; Finalize fills such points from the
 * nearest complete triangle. points_ and values_ run in parallel, and triangles refer to both by
 * index, so entries must not be reordered or removed.
 */
#include "legacy/lib1x/geometry/Triangulation.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

namespace NBase {

namespace {

// Keeps the exact arithmetic in range: vertex differences stay within 2^30, so Orient's products
// fit 64 bits, and InCircle's sum stays below 2^124 in 128 bits.
constexpr int64_t kCoordinateLimit = int64_t{1} << 29;

// Twice the signed area of a, b, c; 0 means the three are collinear. The sign tells the turning
// direction, which AddTriangle, the circle test and Estimate all rely on.
int64_t Orient(const TKWPoint& a, const TKWPoint& b, const TKWPoint& c) {
  return (static_cast<int64_t>(b.x) - a.x) * (static_cast<int64_t>(c.y) - a.y) -
         (static_cast<int64_t>(b.y) - a.y) * (static_cast<int64_t>(c.x) - a.x);
}

// Positive when d lies strictly inside the circumcircle of the positively oriented a, b, c.
__int128 InCircle(const TKWPoint& a, const TKWPoint& b, const TKWPoint& c, const TKWPoint& d) {
  const __int128 adx = a.x - static_cast<int64_t>(d.x), ady = a.y - static_cast<int64_t>(d.y);
  const __int128 bdx = b.x - static_cast<int64_t>(d.x), bdy = b.y - static_cast<int64_t>(d.y);
  const __int128 cdx = c.x - static_cast<int64_t>(d.x), cdy = c.y - static_cast<int64_t>(d.y);
  const __int128 ad = adx * adx + ady * ady, bd = bdx * bdx + bdy * bdy, cd = cdx * cdx + cdy * cdy;
  return ad * (bdx * cdy - cdx * bdy) - bd * (adx * cdy - cdx * ady) + cd * (adx * bdy - bdx * ady);
}

int64_t Dist2(const TKWPoint& a, const TKWPoint& b) {
  const int64_t dx = static_cast<int64_t>(a.x) - b.x, dy = static_cast<int64_t>(a.y) - b.y;
  return dx * dx + dy * dy;
}

} // namespace

void CTriangulation::AddTriangle(int a, int b, int c) {
  // Stores the vertices in positive orientation; with the opposite order InCircle would change its
  // sign and AddPoint would remove the wrong triangles.
  if (Orient(points_[a], points_[b], points_[c]) < 0)
    std::swap(b, c);
  triangles_.push_back({{a, b, c}});
}

void CTriangulation::Init(int left, int top, int right, int bottom, int valueCount) {
  // Widened to 64 bits before subtracting, so the smallest int does not overflow. If a side is
  // beyond the limit, the previous state stays as it was.
  for (int64_t v : {int64_t{left} - 1, int64_t{top} - 1, int64_t{right}, int64_t{bottom}})
    if (v < -kCoordinateLimit || v > kCoordinateLimit)
      return;
  valueCount_ = valueCount < 0 ? 0 : valueCount;
  left_ = left, top_ = top, right_ = right, bottom_ = bottom;
  // The corners lie one step outside the accepted area on the left and top, while right and bottom
  // are already exclusive. Every point AddPoint accepts is therefore strictly inside the box.
  points_ = {{left - 1, top - 1}, {right, top - 1}, {right, bottom}, {left - 1, bottom}};
  values_.assign(4, {});
  triangles_.clear();
  AddTriangle(0, 1, 2);
  AddTriangle(0, 2, 3);
  initialized_ = true;
}

void CTriangulation::AddPoint(const TKWPoint& p, const TValues& values) {
  if (!initialized_ || p.x < left_ || p.x >= right_ || p.y < top_ || p.y >= bottom_)
    return;
  // A repeated position is ignored and the first values stay; a second vertex at the same place
  // would create triangles without area.
  for (const TKWPoint& q : points_)
    if (q == p)
      return;
  const int index = static_cast<int>(points_.size());
  points_.push_back(p);
  values_.push_back(values);
  // The cavity: every triangle whose circumcircle holds the point. Its boundary edges are those
  // that only one removed triangle has; each is joined to the new point.
  std::map<std::pair<int, int>, int> edges;
  std::vector<TTriangle> kept;
  kept.reserve(triangles_.size() + 2);
  std::vector<std::pair<int, int>> order;
  for (const TTriangle& t : triangles_) {
    const bool degenerate = Orient(points_[t.v[0]], points_[t.v[1]], points_[t.v[2]]) == 0;
    // A flat triangle has no circumcircle, so it is kept. A point exactly on the circle does not
    // remove the triangle either, because the test is strict.
    if (!degenerate && InCircle(points_[t.v[0]], points_[t.v[1]], points_[t.v[2]], p) > 0) {
      for (int k = 0; k < 3; ++k) {
        int a = t.v[k], b = t.v[(k + 1) % 3];
        // The key ignores direction, since two neighbouring triangles run along their shared edge
        // in opposite directions.
        auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
        if (edges[key]++ == 0)
          order.push_back({a, b});
      }
    } else {
      kept.push_back(t);
    }
  }
  triangles_ = std::move(kept);
  for (const auto& [a, b] : order) {
    auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
    // An edge seen twice lies inside the cavity and disappears. The first point added removes both
    // starting triangles: their diagonal 0-2 is counted twice, and the four sides of the box each
    // form a triangle with the new point.
    if (edges[key] == 1)
      AddTriangle(a, b, index);
  }
}

CTriangulation::TValues CTriangulation::Interpolate(const TTriangle& t, const TKWPoint& p) const {
  const TKWPoint &a = points_[t.v[0]], &b = points_[t.v[1]], &c = points_[t.v[2]];
  const double den = static_cast<double>(b.y - static_cast<int64_t>(c.y)) * (a.x - static_cast<int64_t>(c.x)) +
                     static_cast<double>(c.x - static_cast<int64_t>(b.x)) * (a.y - static_cast<int64_t>(c.y));
  TValues out(static_cast<size_t>(valueCount_), 0.0);
  // A triangle without area has no weights, so the result is all zeros instead of a division by
  // zero.
  if (den == 0)
    return out;
  const double px = p.x - static_cast<double>(c.x), py = p.y - static_cast<double>(c.y);
  const double w0 = (static_cast<double>(b.y - static_cast<int64_t>(c.y)) * px + static_cast<double>(c.x - static_cast<int64_t>(b.x)) * py) / den;
  const double w1 = (static_cast<double>(c.y - static_cast<int64_t>(a.y)) * px + static_cast<double>(a.x - static_cast<int64_t>(c.x)) * py) / den;
  // The weights add up to 1. For (0,0), (10,0), (0,10) and p = (2,3) they are 0.5, 0.2 and 0.3, so
  // the values 10, 20, 30 give 18. Outside the triangle some weights turn negative and the values
  // are extrapolated, which Finalize uses.
  const double w2 = 1 - w0 - w1;
  for (int i = 0; i < valueCount_; ++i)
    out[i] = w0 * values_[t.v[0]][i] + w1 * values_[t.v[1]][i] + w2 * values_[t.v[2]][i];
  return out;
}

bool CTriangulation::Finalize() {
  // Init alone leaves two triangles, so this requires at least one added point.
  if (!initialized_ || triangles_.size() < 3)
    return false;
  for (size_t i = 0; i < points_.size(); ++i) {
    if (HasValues(static_cast<int>(i)))
      continue;
    const TTriangle* nearest = nullptr;
    int64_t best = 0;
    for (const TTriangle& t : triangles_) {
      if (!Complete(t))
        continue;
      int64_t d = INT64_MAX;
      for (int v : t.v)
        d = std::min(d, Dist2(points_[i], points_[v]));
      // Distance is measured to the closest vertex of the triangle; on a tie the earlier triangle
      // stays.
      if (nearest == nullptr || d < best) {
        nearest = &t;
        best = d;
      }
    }
    if (nearest == nullptr)
      return false;
    // Stored at once, so points handled later in this loop can already build on it.
    values_[i] = Interpolate(*nearest, points_[i]);
  }
  return true;
}

CTriangulation::TValues CTriangulation::Estimate(const TKWPoint& p) {
  if (!initialized_)
    return {};
  for (const TTriangle& t : triangles_) {
    const TKWPoint &a = points_[t.v[0]], &b = points_[t.v[1]], &c = points_[t.v[2]];
    // Triangles are positively oriented, so a negative result means p is outside that edge. Zero
    // is accepted, so a point on a shared edge belongs to the first triangle found.
    if (Orient(a, b, p) < 0 || Orient(b, c, p) < 0 || Orient(c, a, p) < 0)
      continue;
    if (Complete(t))
      return Interpolate(t, p);
    // Estimate as if finalized, without keeping the filled values.
    std::vector<TValues> saved = values_;
    TValues result;
    if (Finalize())
      result = Interpolate(t, p);
    values_ = std::move(saved);
    return result;
  }
  // No triangle holds p, so the values of the nearest point that has some are returned unchanged,
  // without extrapolation.
  const int none = -1;
  int nearest = none;
  int64_t best = 0;
  for (size_t i = 0; i < points_.size(); ++i) {
    if (!HasValues(static_cast<int>(i)))
      continue;
    const int64_t d = Dist2(points_[i], p);
    if (nearest == none || d < best) {
      nearest = static_cast<int>(i);
      best = d;
    }
  }
  if (nearest == none)
    return TValues(static_cast<size_t>(valueCount_), 0.0);
  return values_[nearest];
}

} // namespace NBase

/*
 * Turns polygons into sorted column spans per row, paints those spans into byte images and dilates
 * byte masks. Both Build variants first convert their points to pixels clamped into the frame,
 * then hand them to Build, which fills rows_ and the bounding rectangle. PaintTo and PaintCropped
 * just read that result, so a mask has to be built before it is painted. DilateMask works on a
 * plain byte image and needs no mask object.
 */
#include "legacy/lib1x/detectors/common/AreaMask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"

namespace NBase {

namespace {

// A negative upper bound counts as 0, which keeps the range valid for a frame without rows or
// columns.
int32_t Clamp(int64_t v, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, std::max(hi, 0))); }

// Crossings of the edge a-b with the rows from its upper end to the row above its lower end.
void AddEdge(std::vector<std::vector<int32_t>>& crossings, TKWPoint a, TKWPoint b) {
  // A horizontal edge crosses no row, and its slope would divide by zero.
  if (a.y == b.y) return;
  if (a.y > b.y) std::swap(a, b);
  const float s = static_cast<float>(b.x - a.x) / static_cast<float>(b.y - a.y);
  // The upper end's x: the smaller for s > 0, the larger otherwise.
  const int32_t xu = s > 0 ? std::min(a.x, b.x) : std::max(a.x, b.x);
  // Leaving out the lower end's row keeps a corner shared by two edges from being counted twice.
  // The edge (0, 0)-(10, 4) has slope 2.5 and gives columns 0, 3, 5 and 8 for rows 0 to 3.
  for (int32_t k = 0; a.y + k < b.y; ++k)
    crossings[static_cast<size_t>(a.y + k)].push_back(static_cast<int32_t>(std::trunc(static_cast<float>(k) * s + static_cast<float>(xu) + 0.5f)));
}

} // namespace

void CAreaMask::BuildFromVirtualAreas(int32_t height, int32_t width, const CKWData& areas) {
  std::vector<std::vector<TKWPoint>> converted;
  bool anyPoint = false;
  for (int i = 0; i < areas.GetCount(); ++i) {
    const CKWData& area = areas.GetKWDataAt(i);
    std::vector<TKWPoint> points;
    for (int j = 0; j < area.GetCount() && j < kMaxAreaPoints; ++j) {
      // Tested per point, so a tree without points passes with any width.
      if (width < 1) throw ERange(TSourceLocation::At("VirtualCoordinates_Impl", 15));
      const CKWData& p = area.GetKWDataAt(j);
      // Adding 8192, half a unit, rounds to the nearest pixel. At width 352, x = 16384 becomes 352
      // and is clamped to column 351. The y axis is scaled by the width too.
      const int64_t x = (static_cast<int64_t>(width) * p.ReadInteger("x", 0) + 8192) / 16384;
      const int64_t y = (static_cast<int64_t>(width) * p.ReadInteger("y", 0) + 8192) / 16384;
      points.push_back(TKWPoint{Clamp(x, width - 1), Clamp(y, height - 1)});
    }
    anyPoint = anyPoint || !points.empty();
    converted.push_back(std::move(points));
  }
  Build(height, width, converted, anyPoint);
}

void CAreaMask::BuildFromPolygons(int32_t height, int32_t width, const TPolygonList& polygons) {
  std::vector<std::vector<TKWPoint>> converted;
  bool anyPoint = false;
  for (const CPolygon& polygon : polygons) {
    std::vector<TKWPoint> points;
    for (const TKWPoint& p : polygon.points) {
      if (static_cast<int>(points.size()) == kMaxAreaPoints) break;
      points.push_back(TKWPoint{Clamp(p.x, width - 1), Clamp(p.y, height - 1)});
    }
    anyPoint = anyPoint || !points.empty();
    converted.push_back(std::move(points));
  }
  Build(height, width, converted, anyPoint);
}

void CAreaMask::Build(int32_t height, int32_t width, const std::vector<std::vector<TKWPoint>>& areas, bool anyPoint) {
  height_ = std::max(height, 0);
  width_ = std::max(width, 0);
  rows_.assign(static_cast<size_t>(height_), {});
  rect_ = {};
  if (height_ == 0 || width_ == 0) return;
  // Without a single point the mask is the whole frame. Areas that have points but fewer than
  // three each leave it empty instead.
  if (!anyPoint) {
    for (auto& row : rows_) row.push_back({0, width_ - 1});
  } else {
    std::vector<std::vector<int32_t>> crossings(static_cast<size_t>(height_));
    // Column x is kept at index x + 1. Index 0 stays zero, so a span starting at column 0 still
    // shows a rise from 0 to 1.
    std::vector<uint8_t> buffer(static_cast<size_t>(width_) + 2);
    for (const auto& area : areas) {
      if (area.size() < 3) continue;
      // Crossings are paired within one area; left-overs from the area before would pair with the
      // wrong edges.
      for (auto& c : crossings) c.clear();
      // The area is cut into a fan of triangles around its first point. An inner diagonal is
      // entered twice with equal columns, so crossings a, d, d, b pair up as a..d and d..b and
      // join without a gap.
      for (size_t i = 1; i + 1 < area.size(); ++i) {
        AddEdge(crossings, area[0], area[i]);
        AddEdge(crossings, area[i], area[i + 1]);
        AddEdge(crossings, area[i + 1], area[0]);
      }
      for (size_t y = 0; y < crossings.size(); ++y) {
        auto& c = crossings[y];
        if (c.size() < 2 && rows_[y].empty()) continue;
        std::sort(c.begin(), c.end());
        // Union of this area's spans with those gathered so far, columns a..b-1 of each {a, b}.
        std::fill(buffer.begin(), buffer.end(), uint8_t{0});
        auto mark = [&](int32_t a, int32_t b) {
          for (int32_t x = std::max(a, 0); x < std::min(b, width_ + 1); ++x) buffer[static_cast<size_t>(x) + 1] = 1;
        };
        for (size_t k = 0; k + 1 < c.size(); k += 2) mark(c[k], c[k + 1]);
        // Stored spans go back in by the same rule as fresh crossings, which leaves them unchanged
        // or merges them: {0, 5} and {5, 9} become {0, 9}.
        for (const TMaskSpan& s : rows_[y]) mark(s.first, s.last);
        rows_[y].clear();
        for (int32_t x = 1; x <= width_ + 1; ++x)
          if (buffer[static_cast<size_t>(x)] && !buffer[static_cast<size_t>(x) - 1]) {
            int32_t end = x;
            while (end <= width_ && buffer[static_cast<size_t>(end) + 1]) ++end;
            // The marks for crossings a and b fill indices a + 1 to b, so this stores {a, b}
            // again. Painting then covers column b as well.
            rows_[y].push_back({x - 1, end});
            x = end;
          }
      }
    }
  }
  bool any = false;
  for (int32_t y = 0; y < height_; ++y)
    for (const TMaskSpan& s : rows_[static_cast<size_t>(y)]) {
      // Rows come in rising order, so the first span fixes the top and the latest one the bottom.
      // With no spans the rectangle stays all zero.
      if (!any) rect_ = {s.first, y, s.last + 1, y + 1}, any = true;
      rect_.left = std::min(rect_.left, s.first);
      rect_.right = std::max(rect_.right, s.last + 1);
      rect_.bottom = y + 1;
    }
}

void CAreaMask::PaintTo(uint8_t* image, int stride, uint8_t value) const {
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* row = image + static_cast<ptrdiff_t>(y) * stride;
    std::memset(row, 0, static_cast<size_t>(width_));
    for (const TMaskSpan& s : rows_[static_cast<size_t>(y)]) {
      // A span's last column may be the width itself: it stays inside the row.
      const int32_t a = std::max(s.first, 0), b = std::min(s.last, width_ - 1);
      if (a <= b) std::memset(row + a, value, static_cast<size_t>(b - a + 1));
    }
  }
}

void CAreaMask::PaintCropped(uint8_t* image, int stride, int dx, int dy, uint8_t value, TKWPoint offset) const {
  for (int32_t y = rect_.top; y < rect_.bottom; ++y) {
    // Computed in 64 bits so that a large offset cannot overflow. With the rectangle's corner at
    // (40, 20) and offset (5, 5), sample (43, 22) lands on (8, 7).
    const int64_t ty = static_cast<int64_t>(y) - rect_.top + offset.y;
    if (ty < 0 || ty >= dy) continue;
    uint8_t* row = image + static_cast<ptrdiff_t>(ty) * stride;
    for (const TMaskSpan& s : rows_[static_cast<size_t>(y)]) {
      const int64_t a = std::max<int64_t>(static_cast<int64_t>(s.first) - rect_.left + offset.x, 0);
      const int64_t b = std::min<int64_t>(static_cast<int64_t>(s.last) - rect_.left + offset.x, dx - 1);
      if (a <= b) std::memset(row + a, value, static_cast<size_t>(b - a + 1));
    }
  }
}

namespace {

// Spreads non-zero samples along one line in place; step is 1 for a row and the stride for a
// column. Runs separated by at most radius zeros are handled as one.
void DilateLine(uint8_t* p, int n, ptrdiff_t step, int32_t radius) {
  int i = 0;
  while (i < n) {
    if (p[i * step] == 0) {
      ++i;
      continue;
    }
    const int start = i;
    int last = i, zeros = 0;
    for (++i; i < n; ++i) {
      // Stopping after radius + 1 zeros means the scan has read exactly up to the first sample
      // behind the fill. Samples written here are therefore never taken for input, which would
      // make the mask grow without end.
      if (p[i * step]) last = i, zeros = 0;
      else if (++zeros > radius) break;
    }
    const int64_t from = std::max<int64_t>(0, static_cast<int64_t>(start) - radius);
    const int64_t to = std::min<int64_t>(n - 1, static_cast<int64_t>(last) + radius);
    for (int64_t k = from; k <= to; ++k) p[k * step] = 255;
    i = static_cast<int>(std::min<int64_t>(to + 1, n));
  }
}

} // namespace

void DilateMask(uint8_t* image, int width, int height, int stride, int32_t radius) {
  if (image == nullptr || width <= 0 || height <= 0) return;
  radius = std::max(radius, 0);
  // Rows first, then columns over the widened rows, which together give the square: one sample at
  // radius 2 becomes 5 and then 25. Radius 0 just turns non-zero samples into 255.
  for (int y = 0; y < height; ++y) DilateLine(image + static_cast<ptrdiff_t>(y) * stride, width, 1, radius);
  for (int x = 0; x < width; ++x) DilateLine(image + x, height, stride, radius);
}

void AppendWholeFrameArea(CKWData& areas, int32_t width, int32_t height) {
  if (width < 1)
    throw ERange(TSourceLocation::At("VirtualCoordinates_Impl", 8));
  // The height is expressed in units of the width, as BuildFromVirtualAreas expects: 352 x 288
  // gives 13405, which converts back to 288 before clamping.
  const int32_t hv = static_cast<int32_t>((static_cast<int64_t>(height) * 16384 + width / 2) / width);
  CKWData corners;
  // The corners run around the frame in order, which the pairing of neighbouring points in Build
  // relies on.
  for (const TKWPoint p : {TKWPoint{0, 0}, TKWPoint{16384, 0}, TKWPoint{16384, hv}, TKWPoint{0, hv}}) {
    CKWData point;
    point.AddInteger("x", p.x);
    point.AddInteger("y", p.y);
    corners.AppendKWData(&point);
  }
  areas.AppendKWData(&corners);
}

} // namespace NBase

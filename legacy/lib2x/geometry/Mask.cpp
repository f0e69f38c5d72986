/*
 * Builds run-length masks from 2.x polygons by converting them to the current library's polygons
 * and letting its mask rasterise them. MaskFromRefData reads zones from a tree and goes through
 * CMask::Create, except that it writes the full-frame runs itself when there are no zones.
 */
#include "legacy/lib2x/geometry/Mask.h"

#include <list>

#include "legacy/lib2x/base/Exception.h"

namespace ynq {

void CMask::Create(int rowCount, CMask& mask, int width, const CPolygonList& polygons) {
  if (rowCount < 1 || width < 1) {
    mask.kwlib::CMask::Create(0, 0, std::vector<kwlib::CRunList>{});
    return;
  }
  std::list<kwlib::CPolygon> shapes;
  for (const CPolygon& polygon : polygons) {
    // Empty polygons are left out, so a list holding nothing else counts as no polygon below.
    if (polygon.Count() == 0)
      continue;
    std::vector<kwlib::CPoint> points;
    points.reserve(polygon.Points().size());
    for (const auto& p : polygon.Points())
      points.push_back({p.x, p.y});
    shapes.emplace_back().AssignPoints(std::move(points));
  }
  if (shapes.empty()) {
    // The current library's mask reads "no polygon" as the whole frame; here it covers nothing.
    mask.kwlib::CMask::Create(width, rowCount, std::vector<kwlib::CRunList>{});
    return;
  }
  mask.kwlib::CMask::Create(width, rowCount, shapes);
}

void CMask::Invert(const CMask& source) {
  if (!source.HasRows() || source.GetArea() == 0)
    throw CException("CMask::Invert: input mask is empty", "lib2x_mask", __LINE__);
  kwlib::CMask::Invert(source);
}

void MaskFromRefData(CMask& mask, const CRefData& tree, int dx, int dy) {
  mask.Clear();
  if (dx < 1 || dy < 1) {
    CMask::Create(0, mask, 0, CPolygonList{});
    return;
  }
  CPolygonList zones;
  ReadPolygonList(zones, tree, dx);
  if (zones.empty()) {
    // One run per row; a run's end is exclusive, so {0, dx} covers columns 0 to dx - 1.
    mask.kwlib::CMask::Create(dx, dy, std::vector<kwlib::CRunList>(static_cast<std::size_t>(dy), kwlib::CRunList{{0, dx}}));
    return;
  }
  CMask::Create(dy, mask, dx, zones);
}

} // namespace ynq

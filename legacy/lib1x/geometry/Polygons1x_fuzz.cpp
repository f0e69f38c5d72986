// Any bytes as a 1.x data tree of areas: the polygons the loader makes keep their invariants
// through the outline operations the detectors run on them.
#include <cstddef>
#include <cstdint>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/geometry/Polygon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20))
    return 0;
  // The first two bytes choose the reference size, 0 and negative ones included.
  const int reference = static_cast<int16_t>(data[0] | data[1] << 8);
  NBase::CKWData tree;
  tree.LoadFromBuffer(static_cast<int>(size - 2), data + 2);
  NBase::TPolygonList polygons;
  int count = 0;
  try {
    count = NBase::LoadPolygonsFromKWData(polygons, tree, reference);
  } catch (const NBase::ERange&) {
    if (reference > 0)
      __builtin_trap(); // only a reference of 0 or less is refused
    return 0;
  }
  if (static_cast<int>(polygons.size()) > count)
    __builtin_trap();
  const NBase::CPolygon* previous = nullptr;
  for (NBase::CPolygon& p : polygons) {
    if (p.Count() == 0 || !p.UpdateBounds())
      __builtin_trap(); // the loader keeps no empty polygon
    const NBase::TKWRect box = p.GetBounds();
    for (const NBase::TKWPoint& q : p.points)
      if (q.x < box.x0 || q.y < box.y0 || q.x >= box.x1 || q.y >= box.y1)
        __builtin_trap();
    if (box.x0 > INT32_MIN && p.Contains({box.x0 - 1, box.y0}))
      __builtin_trap();
    NBase::TKWPoint nearest;
    int edge = 0;
    p.GetNearestEdgePoint(nearest, edge, {0, 0});
    if (p.Count() <= 64) {
      if (previous)
        NBase::GetPolygonDistance2(p, *previous);
      NBase::CPolygon joined = p;
      if (previous)
        previous->Join(joined);
      joined.Simplify();
      joined.UpdateBounds();
    }
    NBase::CKWData saved;
    p.SaveToKWData(saved);
    if (saved.ReadKWData("Points").GetCount() != p.Count())
      __builtin_trap();
    previous = &p;
  }
  return 0;
}

// Zone trees of any bytes, after a frame size (two int16) taken from the input: a polygon, a
// zone list and a mask are read from the tree; the list is never empty for a positive size, and
// the mask covers no pixel outside the frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Mask.h"
#include "legacy/lib2x/geometry/Polygon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4)
    return 0;
  int16_t sizes[2];
  std::memcpy(sizes, data, 4);
  // Frames up to 4096 a side keep each run short.
  const int dx = sizes[0] % 4097, dy = sizes[1] % 4097;
  std::vector<unsigned char> in(data + 4, data + size);
  ynq::CRefData tree;
  try {
    tree->LoadFromBuffer(in.data(), static_cast<int64_t>(in.size()));
  } catch (const ynq::CException&) {
    return 0;
  }
  ynq::CPolygon polygon;
  polygon.FromRefData(tree);
  if (polygon.changeCounter != polygon.Count())
    std::abort();
  polygon.Contains({dx / 2, dy / 2});
  std::vector<int> work;
  ynq::CPolygon hull;
  polygon.ConvexHull(hull, work);

  ynq::CPolygonList zones;
  ynq::ReadPolygonListOrFullFrame(dx, zones, tree, dy);
  if (zones.empty())
    std::abort();
  ynq::CMask mask;
  ynq::MaskFromRefData(mask, tree, dx, dy);
  if (dx < 1 || dy < 1) {
    if (mask.GetArea() != 0)
      std::abort();
    return 0;
  }
  if (mask.GetRowCount() != dy || mask.GetWidth() != dx)
    std::abort();
  for (int32_t row = 0; row < mask.GetRowCount(); ++row)
    for (const kwlib::CRun& run : mask.GetRow(row))
      if (run.start < 0 || run.end > dx || run.start > run.end)
        std::abort();
  return 0;
}

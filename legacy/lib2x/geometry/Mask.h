#pragma once
// The 2.x run-length mask: the current library's mask, built from 2.x polygon lists.
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Polygon.h"
#include "main/lib/imgproc/mask.h"

namespace ynq {

class CMask : public kwlib::CMask {
public:
  // Rebuilds `mask` for that width and row count from the polygons: points clamped into the
  // frame, each polygon filled by the even-odd rule, the fills united. No polygon gives an
  // empty mask; a size below 1 gives an empty mask of no rows.
  static void Create(int rowCount, CMask& mask, int width, const CPolygonList& polygons);
};

// Empties every row, then fills the mask from the zones of `tree` in virtual units (the whole
// frame when it holds none). A size below 1 gives an empty mask.
void MaskFromRefData(CMask& mask, const CRefData& tree, int dx, int dy);

} // namespace ynq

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

  // Stores the complement of `source` (which may be this mask) within its width and rows. A
  // source that covers no pixel raises CException "CMask::Invert: input mask is empty": its
  // complement would be the whole frame, which a caller excluding areas does not mean.
  void Invert(const CMask& source);
  void Invert() { Invert(*this); }
};

// Empties every row, then fills the mask from the zones of `tree` in virtual units. A tree
// without zones gives the whole frame, its last column and row included (a polygon's points
// are clamped into the frame, so no polygon reaches them). A size below 1 gives an empty mask.
void MaskFromRefData(CMask& mask, const CRefData& tree, int dx, int dy);

} // namespace ynq

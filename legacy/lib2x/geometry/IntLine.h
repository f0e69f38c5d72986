#pragma once
// An integer line segment of the 2.x library as configurations hold it: two end points under
// the keys "X0", "Y0", "X1", "Y1".
#include <cstdint>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Geometry.h"

namespace ynq {

struct CIntLine {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  // A missing key, or one of another type, reads as 0; a null tree gives (0, 0, 0, 0).
  void FromRefData(const CRefData& tree);
  // Sets the four keys, replacing earlier values of them, so a tree written twice holds one
  // segment.
  void ToRefData(CRefData& tree) const;

  TIntSegment Segment() const { return {x0, y0, x1, y1}; }
  friend bool operator==(const CIntLine&, const CIntLine&) = default;
};

} // namespace ynq

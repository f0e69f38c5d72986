// Any bytes as an "Areas" tree and a frame size: the mask is refused only for a width below 1, and
// its spans and rectangle stay inside the frame.
#include <cstddef>
#include <cstdint>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/common/AreaMask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  // Sizes up to 1023 x 1023, 0 included.
  const int width = (data[0] | data[1] << 8) & 1023, height = (data[2] | data[3] << 8) & 1023;
  NBase::CKWData tree;
  tree.LoadFromBuffer(static_cast<int>(size - 4), data + 4);
  NBase::CAreaMask mask;
  try {
    mask.BuildFromVirtualAreas(height, width, tree);
  } catch (const NBase::ERange&) {
    if (width >= 1) __builtin_trap();
    return 0;
  }
  const NBase::TMaskRect r = mask.GetBoundingRect();
  if (r.left < 0 || r.top < 0 || r.right > width + 1 || r.bottom > height) __builtin_trap();
  for (int y = 0; y < mask.Height(); ++y)
    for (const NBase::TMaskSpan& s : mask.Row(y))
      if (s.first < 0 || s.last < s.first || s.last > width) __builtin_trap();
  return 0;
}

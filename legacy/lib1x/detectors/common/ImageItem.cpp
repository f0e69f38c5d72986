/*
 * Looks up a named item in a tree, checks that it is non-empty raw data, copies the bytes into a
 * CKWMem and has the image load itself from there. The checks run before the image is touched.
 */
#include "legacy/lib1x/detectors/common/ImageItem.h"

#include <cstring>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase {

void LoadImageFromKWDataItem(const CKWData& tree, const char* name, CKWImage& image) {
  const int index = tree.IndexOf(name);
  if (index < 0 || tree.GetType(index) != 'X')
    throw EFormat(TSourceLocation::At("ImageItem", 14));
  const TKWDataRawData raw = tree.GetRawDataAt(index);
  if (raw.size <= 0 || raw.data == nullptr)
    throw ERange(TSourceLocation::At("ImageItem", 17));
  CKWMem memory(raw.size);
  // A block of another size is refused here, as the copy below relies on room for all raw.size
  // bytes.
  if (memory.Size() != raw.size)
    throw ERange(TSourceLocation::At("ImageItem", 20));
  std::memcpy(memory.GetPtr(0), raw.data, static_cast<size_t>(raw.size));
  image.LoadFromKWMem(memory);
}

} // namespace NBase

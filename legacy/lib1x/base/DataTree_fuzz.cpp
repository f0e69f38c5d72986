// Any bytes through the lenient reader; what it accepts is written again and read back the same.
#include "legacy/lib1x/base/DataTree.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NBase::CKWData tree;
  tree.LoadFromBuffer(static_cast<int>(size), data);
  std::vector<uint8_t> form(static_cast<size_t>(tree.GetBinarySize()));
  NBase::TKWDataBuffer buffer{0, static_cast<int>(form.size()), form.data()};
  if (!tree.SaveToBuffer(buffer))
    return 0;
  NBase::CKWData again;
  if (!again.LoadFromBuffer(buffer.size, form.data()) || again.GetBinarySize() != buffer.size)
    __builtin_trap();
  std::vector<uint8_t> second(form.size());
  NBase::TKWDataBuffer secondBuffer{0, static_cast<int>(second.size()), second.data()};
  if (!again.SaveToBuffer(secondBuffer) || second != form)
    __builtin_trap();
  (void)tree.GetChecksum();
  return 0;
}

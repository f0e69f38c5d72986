// Data-tree streams of any bytes through the checked reader and FromKWData: what it takes becomes
// a property tree whose stream reads back through the same road to the same stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "legacy/lib2x/base/KWData.h"
#include "legacy/lib2x/base/RefData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> in(data, data + size);
  ynq::CKWData list;
  if (!list.LoadFromBuffRef(static_cast<int>(in.size()), in.data())) {
    if (list.GetCount() != 0)
      std::abort();
    return 0;
  }
  const ynq::CKWMem out = ynq::RefDataFromKWData(list)->ToKWMem();
  ynq::CKWData again;
  if (!again.LoadFromBuffRef(out.GetSize(), out.GetPtr()) || again.GetSerialSize() != out.GetSize())
    std::abort();
  const ynq::CKWMem twice = ynq::RefDataFromKWData(again)->ToKWMem();
  if (twice.GetSize() != out.GetSize() || !std::equal(out.GetPtr(), out.GetPtr() + out.GetSize(), twice.GetPtr()))
    std::abort();
  return 0;
}

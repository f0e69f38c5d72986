// Property-tree streams of any bytes: a stream the reader takes writes out as a stream that reads
// back to the same tree, and nothing is read past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/RefData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past it is seen.
  std::vector<unsigned char> in(data, data + size);
  ynq::CRefData tree;
  const unsigned char* end = nullptr;
  try {
    end = tree->LoadFromBuffer(in.data(), static_cast<int64_t>(in.size()));
  } catch (const ynq::CException&) {
    if (tree->Count() != 0)
      std::abort(); // a refused stream leaves no part of itself
    return 0;
  }
  if (end < in.data() || end > in.data() + in.size())
    std::abort();
  const ynq::CKWMem out = tree->ToKWMem();
  ynq::CRefData again(out);
  const ynq::CKWMem twice = again->ToKWMem();
  if (twice.GetSize() != out.GetSize() || !std::equal(out.GetPtr(), out.GetPtr() + out.GetSize(), twice.GetPtr()))
    std::abort();
  return 0;
}

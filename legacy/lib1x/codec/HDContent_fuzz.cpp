// Any bytes as an HD content tree, decoded into a 64 x 48 destination of its own size: the tree
// reader, the region rule, the frame decoders and the paste answer, refuse or raise a library
// exception, and nothing is written outside the destination.
#include "legacy/lib1x/codec/HDContent.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "legacy/lib1x/base/Runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18))
    return 0;
  std::vector<uint8_t> destination(64 * 2 * 48);
  try {
    NBase::DecodeYUYVHDContentInto(destination.data(), 128, 64, 48, int(destination.size()), data, int(size));
  } catch (const NBase::EException&) {
  }
  return 0;
}

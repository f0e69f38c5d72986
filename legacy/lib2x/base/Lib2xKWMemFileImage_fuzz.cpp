// Block file images of any bytes: an image that loads gives exactly the bytes after its header up
// to its total, and nothing past the image is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/KWMem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  ynq::CKWMem image(static_cast<int>(size));
  image.CopyFrom(data, static_cast<int>(size));
  ynq::CKWMem block;
  try {
    block.LoadFromFileImage(image);
  } catch (const ynq::CException&) {
    return 0;
  }
  int32_t total;
  std::memcpy(&total, data + 4, 4);
  if (total < 16 || static_cast<size_t>(total) > size || block.GetSize() != total - 16 ||
      (block.GetSize() > 0 && std::memcmp(block.GetPtr(), data + 16, static_cast<size_t>(block.GetSize())) != 0))
    std::abort();
  return 0;
}

// Any bytes as a layered frame and as layer frames. The first byte picks the format (0, 2 or 4)
// and the layer count: the bytes after it are split into layers and joined again, and also cut
// into four hostile layer frames at the lengths the next bytes give. Every call answers or raises a
// library exception.
#include "legacy/lib1x/codec/layers/Layers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace NCompress::NKWVideoCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20))
    return 0;
  const int16_t format = int16_t((data[0] & 3) == 3 ? 4 : (data[0] & 3) * 2);
  const int count = 1 + ((data[0] >> 2) & 3);
  NBase::CKWMem frame(static_cast<int>(size - 1));
  std::memcpy(frame.GetPtr(0), data + 1, size - 1);
  if (size - 1 >= 112)
    std::memcpy(frame.GetPtr(24), &format, 2);
  NBase::CKWMem* layers[4] = {};
  try {
    int sizes[4];
    GetLayerSizes(frame, sizes);
    if (DecomposeToLayers(frame, layers) == 4) {
      NBase::CKWMem joined;
      ComposeFromLayers(joined, layers, count);
    }
  } catch (const NBase::EException&) {
  }
  for (NBase::CKWMem* m : layers)
    delete m;
  // The same bytes as four layer frames of the lengths in bytes 1-3.
  std::unique_ptr<NBase::CKWMem> cut[4];
  NBase::CKWMem* parts[4] = {};
  size_t at = 4;
  for (int k = 0; k < 4; ++k) {
    const size_t n = k < 3 ? std::min<size_t>(size - at, size_t(data[1 + k]) * 16) : size - at;
    cut[k] = std::make_unique<NBase::CKWMem>(static_cast<int>(n));
    if (n)
      std::memcpy(cut[k]->GetPtr(0), data + at, n);
    parts[k] = cut[k].get();
    at += n;
  }
  try {
    NBase::CKWMem joined;
    ComposeFromLayers(joined, parts, count);
  } catch (const NBase::EException&) {
  }
  return 0;
}

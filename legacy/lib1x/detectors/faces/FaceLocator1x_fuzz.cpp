// Any bytes as the locator's parameter and network trees, then one frame: a configuration is either
// refused with ERange or runs without reading outside its images or networks.
#include <cstddef>
#include <cstdint>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/detectors/faces/FaceLocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  // The first two bytes split the rest between the parameter tree and the network tree.
  const size_t split = std::min<size_t>(size - 2, static_cast<size_t>(data[0] | data[1] << 8));
  NBase::CKWData params, networks;
  params.LoadFromBuffer(static_cast<int>(split), data + 2);
  networks.LoadFromBuffer(static_cast<int>(size - 2 - split), data + 2 + split);
  NBase::CFaceLocator locator;
  const bool paramsOk = locator.LoadParameters(params);
  try {
    locator.LoadNetworks(networks);
  } catch (const NBase::ERange&) {
    return 0; // a window image of unusable size
  }
  NBase::CKWImage frame;
  frame.CreateBySizeInPixels(1, 96, 72);
  for (int y = 0; y < 72; ++y)
    for (int x = 0; x < 96; ++x) *frame.GetPtrAs(x, y) = static_cast<uint8_t>(x * 7 + y * 13);
  try {
    locator.LocateFaces(frame);
    locator.SuppressOverlaps();
  } catch (const NBase::ERange&) {
    if (locator.Ready()) __builtin_trap(); // only an unusable configuration is refused
    return 0;
  }
  if (!paramsOk || !locator.Ready()) __builtin_trap();
  return 0;
}

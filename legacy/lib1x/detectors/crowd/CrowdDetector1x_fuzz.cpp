// Any bytes as a frame size, a configuration tree (its "Areas" too) and a few frames: the crowd
// detector either refuses with the library's exceptions or answers 0 or 1.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <new>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/crowd/CrowdDetector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > (1u << 16)) return 0;
  // Frames up to 64 x 64, 0 included; the tree's length, then the tree; the rest are pixels.
  const int width = data[0] & 63, height = data[1] & 63;
  const size_t treeBytes = std::min<size_t>(static_cast<size_t>(data[2] | data[3] << 8), size - 4);
  NBase::CKWData config;
  config.LoadFromBuffer(static_cast<int>(treeBytes), data + 4);
  const uint8_t* pixels = data + 4 + treeBytes;
  const size_t pixelBytes = size - 4 - treeBytes;
  NBase::CKWImage frame;
  frame.CreateBySizeInSamples(NBase::pfGray, width, height);
  auto paint = [&](int n) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        frame.GetPtrAs(x, y)[0] = pixelBytes == 0 ? 0 : pixels[(static_cast<size_t>(n) * 7919 + static_cast<size_t>(y * width + x)) % pixelBytes];
  };
  CrowdDetector detector;
  try {
    paint(0);
    detector.Configure(config, frame, 0);
    for (int n = 1; n < 8; ++n) {
      paint(n);
      const int32_t result = n < 4 ? detector.ConfigureStep(frame, 300 * n) : detector.Detect(frame, 300 * n);
      if (result != 0 && result != 1) __builtin_trap();
    }
  } catch (const NBase::EException&) {
  } catch (const std::bad_alloc&) {
  }
  NBase::CKWData out;
  detector.GetConfig(out);
  return 0;
}

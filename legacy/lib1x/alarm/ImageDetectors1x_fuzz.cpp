// Any bytes as the choice of an image-detector wrapper, its "Config" tree (an arbitrary "InnerCFG"
// with image items, the scale-down level, intervals) and a few frames: the wrapper either refuses
// with the library's exceptions or reports, and never reads outside what it was given.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <new>

#include "legacy/lib1x/alarm/ImageDetectors.h"
#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/image/ImageManager.h"

namespace {

class CQuietOwner : public CDetectorOwner {
public:
  bool SendEvent(const uint8_t*, int64_t, const NEvents::CBaseEvent&, const NBase::CKWData&) override { return true; }
  NBase::NTracker::CTrackerInterface* GetTracker() override { return nullptr; }
};

std::unique_ptr<CImageDetector> Make(int kind, CDetectorOwner* owner) {
  switch (kind % 6) {
  case 0: return std::make_unique<CAlarmDetectorMotion>(owner);
  case 1: return std::make_unique<CAlarmDetectorTurn>(owner);
  case 2: return std::make_unique<CAlarmDetectorDisappear>(owner);
  case 3: return std::make_unique<CAlarmDetectorAppear>(owner);
  case 4: return std::make_unique<CAlarmDetectorCover>(owner);
  default: return std::make_unique<CAlarmDetectorCrowd>(owner);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > (1u << 16))
    return 0;
  // The wrapper, the source frame (8 to 135 x 8 to 135 pixels, even), the tree's length, the tree;
  // the rest are pixels.
  const int kind = data[0];
  const int width = 8 + (data[1] & 0x7e), height = 8 + (data[2] & 0x7e);
  const size_t treeBytes = std::min<size_t>(static_cast<size_t>(data[3] | data[4] << 8), size - 5);
  NBase::CKWData config;
  config.LoadFromBuffer(static_cast<int>(treeBytes), data + 5);
  const uint8_t* pixels = data + 5 + treeBytes;
  const size_t pixelBytes = size - 5 - treeBytes;
  NBase::CKWImage frame;
  frame.CreateBySizeInSamples(NBase::pfYUV, width, height);
  NBase::CImageManager images(NBase::pfYUV);
  CQuietOwner owner;
  std::unique_ptr<CImageDetector> detector = Make(kind, &owner);
  NBase::CKWData frameInfo;
  frameInfo.AddInteger("Histogram_WP", 128);
  frameInfo.AddInteger("Gain", 20);
  NBase::CKWData tree;
  tree.AddKWData("Config", &config);
  try {
    detector->LoadConfig(tree, 1);
    // Frames far apart in time, so the learning phases pass within the few frames.
    for (int n = 0; n < 12; ++n) {
      for (int y = 0; y < height; ++y) {
        uint8_t* row = frame.GetPtrAs(0, y);
        for (int i = 0; i < width * 4; ++i)
          row[i] = pixelBytes == 0 ? 0 : pixels[(static_cast<size_t>(n) * 7919 + static_cast<size_t>(y * width * 4 + i)) % pixelBytes];
      }
      images.SetImage(frame);
      NBase::CKWData report;
      detector->Detect(report, &images, int64_t{n} * 10001, frameInfo);
    }
    NBase::CKWData saved;
    detector->SaveConfig(saved);
    detector->LoadConfig(saved, 2);
  } catch (const NBase::EException&) {
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

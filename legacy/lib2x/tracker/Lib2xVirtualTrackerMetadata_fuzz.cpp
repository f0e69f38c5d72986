// Any bytes as a recorded tracker metadata stream: read as a property tree (a stream the tree
// refuses raises its "Invalid range"), then replayed into the virtual tracker frame after frame,
// with the figures read back as the tracker-based detectors read them. A crash is a fault.
#include <cstddef>
#include <cstdint>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/KWMem.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/tracker/VirtualTracker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  ynq::CRefData tree;
  try {
    tree = ynq::CRefData(ynq::CKWMem::Over(data, static_cast<int>(size)));
  } catch (const ynq::CException&) {
    return 0;
  }
  ynq::tracker::CVirtualTracker tracker;
  tracker.SetFrameSize(320, 240);
  for (int frame = 0; frame < 3; ++frame) {
    tracker.ProcessMetadata(tree, 1000 + frame * 40);
    for (auto& [id, figure] : tracker.GetFigures()) {
      (void)figure.GetType();
      int64_t elapsed = 0;
      (void)figure.GetRecentDistanceSquared(elapsed);
      float speed = 0;
      (void)figure.GetSpeedKmh(speed);
    }
    (void)tracker.GetStatusName();
  }
  return 0;
}

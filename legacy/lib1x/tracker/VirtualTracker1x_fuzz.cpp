// Any bytes as tracker-info updates into a virtual tracker of a size taken from the input, then every
// figure read back and its motion asked for: no crash, no read out of bounds.
#include "legacy/lib1x/tracker/VirtualTracker.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > (1u << 20))
    return 0;
  NBase::EnableConsoleLines(false);
  int32_t width, height;
  std::memcpy(&width, data, 4);
  std::memcpy(&height, data + 4, 4);
  data += 8, size -= 8;
  NBase::NTracker::CVirtualTracker tracker(width, height);
  // Updates split at 0xFF 0xFF pairs, each at a time stepped by its first byte.
  int32_t time = 0;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && !(i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFF))
      continue;
    if (i > start) {
      NBase::CKWData tree;
      tree.LoadFromBuffer(static_cast<int>(i - start), data + start);
      time += 40 * data[start];
      try {
        tracker.UpdateFromKWData(tree, time);
      } catch (const NBase::ERange&) {
        // A width below 1.
      }
    }
    start = i + 2;
    ++i;
  }
  std::vector<NBase::NTracker::CFigure> figures;
  tracker.GetFigures(figures, false);
  for (auto& f : figures) {
    int32_t dx, dy;
    if (!tracker.GetMotionVectorEx(dx, dy, f.id, 2000, 5))
      __builtin_trap();
    (void)f.GetType();
    if (f.history.size() > NBase::NTracker::CFigure::kHistorySize)
      __builtin_trap();
  }
  return 0;
}

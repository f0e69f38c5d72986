#pragma once
// The 8-connected region fill of the crowd detector over a byte image: a region is the set of
// non-zero samples reached from a seed; its samples become 0 as they join, so each counts once.
#include <cstdint>
#include <deque>
#include <vector>

#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase {

class CRegionFill {
public:
  // The size of the region of the seed (0 when the seed sample is 0), which is cleared to 0.
  // Neighbours outside the image are not read. ERange (GraphicsHelper_Impl 13) for an image without
  // samples.
  int Fill(const TKWSampleArray& image, int x, int y);
  // The total size of the regions larger than `primitive` samples, seeding in row order; the image
  // ends all 0.
  int64_t SumOfRegionsAbove(const TKWSampleArray& image, int64_t primitive);

private:
  struct TPoint {
    int32_t x, y;
  };
  std::vector<TPoint> queue_; // reused between regions
};

// The average of values weighted by the time since the sample before (the first after emptying
// weighs 1), over a window of milliseconds. Sums in 64 bits; a total duration of 0 or less (time
// running backwards) gives 0.
class CTimeWeightedAverage {
public:
  struct TSample {
    int64_t time;
    int32_t value;
    int64_t duration;
  };
  void SetWindow(int32_t windowMs) { window_ = windowMs; }
  void Clear();
  int32_t Add(int32_t value, int64_t timeMs);
  int64_t TotalDuration() const { return totalDuration_; }
  int32_t Average() const { return average_; }

private:
  std::deque<TSample> samples_;
  int32_t window_ = 1000;
  int64_t totalDuration_ = 0;
  int32_t average_ = 0;
  int64_t sum_ = 0;
};

} // namespace NBase

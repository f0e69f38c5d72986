/*
 * Measures connected regions of non-zero samples and averages values over time. SumOfRegionsAbove
 * scans the image and has Fill erase each region while counting it, so the image is consumed.
 * CTimeWeightedAverage is independent of that and keeps a running sum over a sliding window.
 */
#include "legacy/lib1x/detectors/crowd/RegionFill.h"

#include <algorithm>
#include <climits>

#include "legacy/lib1x/base/Runtime.h"

namespace NBase {

int CRegionFill::Fill(const TKWSampleArray& image, int x, int y) {
  if (image.ptr == nullptr || image.dx <= 0 || image.dy <= 0)
    throw ERange(TSourceLocation::At("GraphicsHelper_Impl", 13));
  const int w = image.dx, h = image.dy;
  auto at = [&](int px, int py) -> uint8_t& { return image.ptr[static_cast<intptr_t>(py) * image.stride + px]; };
  if (x < 0 || y < 0 || x >= w || y >= h || at(x, y) == 0)
    return 0;
  queue_.clear();
  // Samples are zeroed when queued, not when taken out, so none enters twice and head ends as the
  // region's size.
  at(x, y) = 0;
  queue_.push_back({x, y});
  static constexpr int kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  static constexpr int kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  size_t head = 0;
  while (head < queue_.size()) {
    const TPoint p = queue_[head++];
    // Inside the frame's rim every neighbour exists: no bounds tests there.
    const bool inner = p.x > 0 && p.y > 0 && p.x < w - 1 && p.y < h - 1;
    for (int k = 0; k < 8; ++k) {
      const int nx = p.x + kDx[k], ny = p.y + kDy[k];
      if (!inner && (nx < 0 || ny < 0 || nx >= w || ny >= h))
        continue;
      uint8_t& sample = at(nx, ny);
      if (sample == 0)
        continue;
      sample = 0;
      queue_.push_back({nx, ny});
    }
  }
  return static_cast<int>(head);
}

int64_t CRegionFill::SumOfRegionsAbove(const TKWSampleArray& image, int64_t primitive) {
  if (image.ptr == nullptr || image.dx <= 0 || image.dy <= 0)
    throw ERange(TSourceLocation::At("GraphicsHelper_Impl", 13));
  int64_t sum = 0;
  for (int y = 0; y < image.dy; ++y) {
    const uint8_t* row = image.ptr + static_cast<intptr_t>(y) * image.stride;
    for (int x = 0; x < image.dx; ++x)
      if (row[x] != 0) {
        const int size = Fill(image, x, y);
        // Strictly larger: with a primitive of 101, a region of 101 pixels adds nothing and one of
        // 102 adds 102.
        if (size > primitive)
          sum += size;
      }
  }
  return sum;
}

void CTimeWeightedAverage::Clear() {
  samples_.clear();
  totalDuration_ = 0;
  average_ = 0;
  sum_ = 0;
}

int32_t CTimeWeightedAverage::Add(int32_t value, int64_t timeMs) {
  // A value is weighted by the time since the previous sample, the first by 1. For 0 at 0 ms, then
  // 100 at 40 ms, the average is 4000 / 41 = 97.
  const int64_t duration = samples_.empty() ? 1 : timeMs - samples_.back().time;
  samples_.push_back({timeMs, value, duration});
  sum_ += static_cast<int64_t>(value) * duration;
  // The oldest sample goes only if the rest still span more than the window: with a window of 100
  // and samples every 40 ms from 0, the first goes at 120 ms.
  while (samples_.size() >= 2 && samples_[1].duration + timeMs - samples_[1].time > window_) {
    sum_ -= static_cast<int64_t>(samples_.front().value) * samples_.front().duration;
    samples_.pop_front();
  }
  totalDuration_ = samples_.front().duration + timeMs - samples_.front().time;
  // Times that run backwards can make the span zero or negative, which must not reach the
  // division.
  if (totalDuration_ <= 0) {
    average_ = 0;
  } else {
    const int64_t average = sum_ / totalDuration_;
    average_ = static_cast<int32_t>(std::clamp<int64_t>(average, INT32_MIN, INT32_MAX));
  }
  return average_;
}

} // namespace NBase

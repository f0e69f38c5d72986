#include "legacy/lib1x/detectors/motion/GrayMotionDetector.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace NBase {

void CGrayMotionDetector::Configure(unsigned width, unsigned height, double percent, uint8_t level) {
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const double share = static_cast<double>(w) * percent * static_cast<double>(h) / 100;
  int threshold;
  if (std::isnan(share) || share >= static_cast<double>(INT_MAX))
    threshold = INT_MAX;
  else if (share <= static_cast<double>(INT_MIN))
    threshold = INT_MIN;
  else
    threshold = static_cast<int>(share);
  // The mask first: when it cannot be had the detector stays as it was.
  std::vector<uint8_t> mask(w > 0 && h > 0 ? static_cast<size_t>(w) * static_cast<size_t>(h) : 0, 0);
  mask_.swap(mask);
  width_ = w;
  height_ = h;
  for (int c = 0; c < kChannels; ++c) {
    threshold_[c] = threshold;
    level_[c] = level;
  }
  mode_ = 0;
  counter_ = 0;
}

void CGrayMotionDetector::Fill(const TKWSampleArray& array, uint8_t value) {
  for (int y = 0; y < array.dy; ++y)
    std::memset(array.ptr + static_cast<intptr_t>(y) * array.stride, value, static_cast<size_t>(array.dx));
}

void CGrayMotionDetector::Store(TReference& reference, const TKWSampleArray& frame, uint64_t timeMs) {
  reference.pixels.resize(static_cast<size_t>(width_) * static_cast<size_t>(height_));
  for (int y = 0; y < height_; ++y)
    std::memcpy(reference.pixels.data() + static_cast<size_t>(y) * width_, frame.ptr + static_cast<intptr_t>(y) * frame.stride,
                static_cast<size_t>(width_));
  reference.time = timeMs;
}

uint8_t CGrayMotionDetector::Detect(const TKWSampleArray& motion, const TKWSampleArray& frame, uint64_t timeMs) {
  if (width_ <= 0 || height_ <= 0)
    throw ERange(TSourceLocation::At("Motion_Impl", 49), "Error by initializing motion detector (Illegal frame dimension)");
  if (motion.dx != frame.dx || motion.dy != frame.dy)
    throw ERange(TSourceLocation::At("Motion_Impl", 53), "Motion detector: frame and motioninfo not equal size");
  if (frame.dx != width_ || frame.dy != height_)
    throw ERange(TSourceLocation::At("Motion_Impl", 57), "Motion detector: wrong picture size");
  auto since = [timeMs](const TReference& r) { return static_cast<int64_t>(timeMs - r.time); };
  if (counter_ == 0) {
    Store(reference_[0], frame, timeMs);
    counter_ = 1;
    Fill(motion, 0);
    return 0;
  }
  if (counter_ == 1) {
    if (since(reference_[0]) >= kRenewalMs) {
      Store(reference_[1], frame, timeMs);
      counter_ = 2;
    }
    Fill(motion, 0);
    return 0;
  }
  const int older = reference_[1].time < reference_[0].time ? 1 : 0;
  const uint8_t* ref = reference_[older].pixels.data();
  const int level = level_[0];
  int count = 0;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* f = frame.ptr + static_cast<intptr_t>(y) * frame.stride;
    const uint8_t* r = ref + static_cast<size_t>(y) * width_;
    uint8_t* m = motion.ptr + static_cast<intptr_t>(y) * motion.stride;
    int rowCount = 0;
    for (int x = 0; x < width_; ++x) {
      const int d = std::abs(f[x] - r[x]) >> 1;
      const bool changed = d > level;
      m[x] = changed ? 255 : 0;
      rowCount += changed;
    }
    count += rowCount;
  }
  if (since(reference_[1 - older]) >= kRenewalMs)
    Store(reference_[older], frame, timeMs);
  return count > threshold_[0] ? 255 : 0;
}

} // namespace NBase

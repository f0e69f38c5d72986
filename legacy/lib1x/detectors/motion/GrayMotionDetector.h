#pragma once
// The 1.x gray-image change detector: after a warm-up that gathers two reference pictures at least
// 500 ms apart, each frame is compared with the older reference; a pixel has changed when half its
// absolute difference exceeds the level, and the frame counts as motion when more pixels changed
// than the configured share. The references leapfrog: a frame at least 500 ms after the newer one
// replaces the older. No lock: the caller serialises calls on one detector.
#include <cstdint>
#include <vector>

#include "legacy/lib1x/image/KWImage.h"

namespace NBase {

class CGrayMotionDetector {
public:
  static constexpr int kChannels = 8;
  static constexpr int64_t kRenewalMs = 500;

  CGrayMotionDetector() = default;

  // Width and height are taken as signed (only 1 to 2^31 - 1 are usable). Each channel's
  // pixel-count threshold is trunc(width x percent x height / 100), saturated to int (NaN gives
  // INT_MAX: never motion); the level applies to every channel. The next frame starts over. Raises
  // nothing.
  void Configure(unsigned width, unsigned height, double percent, uint8_t level);
  // Both arrays of one-byte samples. ERange (Motion_Impl 49) when not configured, (53) when the
  // arrays differ in size, (57) when the frame is not of the configured size; nothing changes then.
  // Returns 255 for motion, else 0; motion gets 255 on changed pixels and 0 elsewhere.
  uint8_t Detect(const TKWSampleArray& motion, const TKWSampleArray& frame, uint64_t timeMs);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Threshold(int channel) const { return threshold_[channel]; }
  int FrameCounter() const { return counter_; }
  int Mode() const { return mode_; }

private:
  struct TReference {
    std::vector<uint8_t> pixels;
    uint64_t time = 0;
  };
  void Store(TReference& reference, const TKWSampleArray& frame, uint64_t timeMs);
  static void Fill(const TKWSampleArray& array, uint8_t value);

  int width_ = 0;
  int height_ = 0;
  int counter_ = 0;
  int mode_ = 0;
  int threshold_[kChannels] = {};
  uint8_t level_[kChannels] = {};
  // Mode 0, the only one the exports set, counts every pixel for channel 0: no channel mask is kept,
  // so configuring a size allocates nothing (the references take their size from the first frames).
  TReference reference_[2];
};

} // namespace NBase

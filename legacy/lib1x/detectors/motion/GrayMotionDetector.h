#pragma once
// The 1.x change detectors: after a warm-up that gathers two reference pictures at least 500 ms
// apart, each frame is compared with the older reference and the changed pixels are counted per
// channel. The references leapfrog: a frame at least 500 ms after the newer one replaces the older.
// Up to eight channels, each a set of pixels with its own thresholds, are served by one pass; with
// none installed every pixel counts for channel 0. The gray class takes one-byte samples, the
// colour class four-byte YUV samples (Y, U, V, unused). No lock: the caller serialises calls.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "legacy/lib1x/image/KWImage1x.h"

namespace NBase {

class CMotionDetectorCore {
public:
  static constexpr int kChannels = 8;
  static constexpr int64_t kRenewalMs = 500;

  // Width and height are taken as signed (only 1 to 2^31 - 1 are usable). Every channel's
  // pixel-count threshold is trunc(width x percent x height / 100), saturated to int (NaN gives
  // INT_MAX: never motion); the level applies to every channel. Installed masks are forgotten and
  // the next frame starts over. Raises nothing.
  void Configure(unsigned width, unsigned height, double percent, uint8_t level);
  // The motion image is of one-byte samples. ERange (Motion_Impl 49) when not configured, (53) when
  // the arrays differ in size, (57) when the frame is not of the configured size; nothing changes
  // then. Without channels: 255 for motion, else 0, and the motion image gets 255 on changed
  // pixels. With channels: bit k for each channel whose count passed its threshold, and each pixel
  // of the motion image gets the bits of the channels it changed in.
  uint8_t Detect(const TKWSampleArray& motion, const TKWSampleArray& frame, uint64_t timeMs);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Threshold(int channel) const { return threshold_[channel]; }
  uint8_t Level(int channel) const { return level_[channel]; }
  int FrameCounter() const { return counter_; }
  uint8_t ActiveChannels() const { return active_; }
  // The channel-mask sample of a pixel (bit k: channel k); 0 where no mask was installed.
  uint8_t ChannelMaskAt(int x, int y) const;

protected:
  explicit CMotionDetectorCore(int sampleBytes) : sampleBytes_(sampleBytes) {}
  void InstallChannelMask(const TKWSampleArray& mask, uint8_t channel, double percent, uint8_t level);

private:
  struct TReference {
    std::vector<uint8_t> pixels; // width x height samples, rows packed
    uint64_t time = 0;
  };
  void Store(TReference& reference, const TKWSampleArray& frame, uint64_t timeMs);
  size_t RowBytes() const { return static_cast<size_t>(width_) * static_cast<size_t>(sampleBytes_); }

  int sampleBytes_;
  // Allocated by the first installed mask, so configuring a hostile size costs nothing until a
  // mask of that size exists; without an active channel it is never read.
  std::vector<uint8_t> channelMask_;
  TReference reference_[2];
  uint8_t active_ = 0;
  int threshold_[kChannels] = {};
  uint8_t level_[kChannels] = {};
  int width_ = 0;
  int height_ = 0;
  int counter_ = 0;
};

class CGrayMotionDetector : public CMotionDetectorCore {
public:
  CGrayMotionDetector() : CMotionDetectorCore(1) {}
  // Makes the mask's non-zero samples channel `channel`, replacing what that channel held; the
  // first mask after Configure clears all others. The count threshold is the rounded share of the
  // picture (at least 1), the level at least 1. ERange (Motion_Impl 133) for a mask of another size
  // than configured, (136) for a channel above 7 or a mask without samples; nothing changes then.
  void SetChannelMask(const TKWSampleArray& mask, uint8_t channel, double percent, uint8_t level) {
    InstallChannelMask(mask, channel, percent, level);
  }
};

class CColorMotionDetector : public CMotionDetectorCore {
public:
  CColorMotionDetector() : CMotionDetectorCore(4) {}
};

} // namespace NBase

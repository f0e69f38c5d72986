#pragma once
// The shadow filter of the tracker-based detectors: a few samples, some time apart, of a
// figure's shadow and reflection class decide whether it is a real object.
#include <cstdint>

namespace ynq {

class CDrawLogMsg;
namespace tracker {
class CMetadataFigure;
}

class CShadowSampler {
public:
  void Reset(int needed, int64_t interval, bool off);
  bool NeedsSample(int64_t now) const;
  void AddSample(const tracker::CMetadataFigure& figure, int64_t now);
  bool IsFinished() const { return off_ || taken_ >= needed_; }
  bool IsDecided() const { return off_ || (shadow_samples_ == 0 && object_samples_ > 2); }
  // 1 with the filter off, and when the samples span no time (one sample needed).
  float GetProgress(int64_t now) const;
  int64_t GetRemainingTime(int64_t now) const;
  void ShowStatus(int64_t now, CDrawLogMsg& writer) const;

  int needed_ = 0;
  int64_t interval_ = 0;
  int taken_ = 0;
  int object_samples_ = 0, shadow_samples_ = 0;
  int64_t last_sample_time_ = 0, first_sample_time_ = 0;
  bool off_ = false;
  int last_class_ = 0;
};

} // namespace ynq

/*
 * Collects timed samples of a figure's shadow class and reports how far the decision has come.
 * Reset starts a run; the caller asks NeedsSample before each AddSample, because AddSample itself
 * checks neither the interval nor the count.
 */
#include "legacy/lib2x/tracker/ShadowSampler.h"

#include <algorithm>

#include "legacy/lib2x/tracker/DrawLogMsg.h"
#include "legacy/lib2x/tracker/Figure.h"
#include "legacy/lib2x/tracker/Shadow.h"

namespace ynq {

void CShadowSampler::Reset(int needed, int64_t interval, bool off) {
  *this = CShadowSampler();
  needed_ = needed;
  interval_ = interval;
  off_ = off;
}

bool CShadowSampler::NeedsSample(int64_t now) const {
  // The gap must exceed the interval: with 300 and a sample at 1000, time 1300 is too early and
  // 1301 is accepted.
  return !off_ && taken_ < needed_ && now - last_sample_time_ > interval_;
}

void CShadowSampler::AddSample(const tracker::CMetadataFigure& figure, int64_t now) {
  last_class_ = figure.shadow_class_;
  if (taken_ == 0)
    first_sample_time_ = now;
  last_sample_time_ = now;
  ++taken_;
  if (last_class_ != kShadowObject)
    ++shadow_samples_;
  else
    ++object_samples_;
}

float CShadowSampler::GetProgress(int64_t now) const {
  if (off_)
    return 1;
  // Samples are separated by one gap fewer than their number, so 3 samples at 300 span 600. A span
  // of 0 would be a division by zero below.
  const int64_t span = int64_t(needed_ - 1) * interval_;
  if (span <= 0)
    return 1;
  return static_cast<float>(double(now - first_sample_time_) / double(span));
}

int64_t CShadowSampler::GetRemainingTime(int64_t now) const {
  if (off_)
    return 0;
  // Turns negative once the span has passed; ShowStatus cuts it to 0 for display.
  return first_sample_time_ + int64_t(needed_ - 1) * interval_ - now;
}

void CShadowSampler::ShowStatus(int64_t now, CDrawLogMsg& writer) const {
  if (!writer.IsEnabled())
    return;
  if (!off_ && taken_ < needed_) {
    writer.Printf("Shadow filtering status: %3.0f%%", taken_ * 100.0 / needed_);
    writer.Printf("  %d object samples", object_samples_);
    writer.Printf("  %d shadows/reflection samples", shadow_samples_);
    if (taken_ > 0)
      writer.Printf("  minimum %lldms to finnish", static_cast<long long>(std::max<int64_t>(GetRemainingTime(now), 0)));
  } else {
    if (off_)
      writer.Printf("shadow filtering off");
    writer.Printf("%s", IsDecided() ? "Obj" : "Shadow/Reflection");
  }
  // The sample line appears only when the status is shown with the same time as the latest sample.
  if (last_sample_time_ == now)
    writer.Printf("  check[%d/%d]: %s ", taken_, needed_, last_class_ >= 0 && last_class_ <= 2 ? ShadowClassName(last_class_) : "BeamReflection");
}

} // namespace ynq

/*
 * Turns frames into a crowd verdict: motion detection writes a map into a bordered buffer, a
 * region fill sums its large regions, and a time-weighted average of those sums is compared with a
 * share of the mask. Configure must succeed first, as it sizes the buffers and resets the history.
 * ConfigureStep wraps Detect and moves the state between working and ready.
 */
#include "legacy/lib1x/detectors/crowd/CrowdDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/common/AreaMask.h"
#include "legacy/lib1x/geometry/Geometry.h"

using namespace NBase;

void CrowdDetector::Gray(const CKWImage& frame) {
  CKWImage::ConvertOrCopy(gray_, pfGray, frame);
}

TKWSampleArray CrowdDetector::MotionView() {
  // Stepping by the bordered stride, w + 8, skips the ring at both sides. The view points into
  // bordered_, so resizing that to another size invalidates it.
  return {bordered_.Stride(), bordered_.Row(1) + 4, width_, height_};
}

int32_t CrowdDetector::Configure(const CKWData& config, const CKWImage& frame, int64_t timeMs) {
  configureResult_ = 0;
  detected_ = 0;
  // Dropped first, so an exception further down leaves the detector unconfigured instead of
  // running on half-replaced settings.
  state_ = kNotConfigured;
  minAreaPercent_ = config.ReadDouble("min_area_percent_", 50.000000001);
  levelThreshold_ = config.ReadInteger("motion_pix_level_thresh_", 5);
  windowMs_ = config.ReadInteger("time_window_ms_", 10000);
  primitivePercent_ = config.ReadDouble("primitive_area_percent_", 0.1);
  configuringMs_ = config.ReadInteger("configuring_time_window_ms_", 3000);
  areas_ = config.ReadKWData("Areas");

  Gray(frame);
  const TKWSampleArray gray = gray_.Checked().View();
  const int w = gray.dx, h = gray.dy;
  // No mask can be made for a frame without pixels.
  if (w <= 0 || h <= 0)
    throw EFormat(TSourceLocation::At("CrowdDetector", 131));
  CAreaMask area;
  area.BuildFromVirtualAreas(h, w, areas_);
  // The mask source is already built here, so the added area shows only in what GetConfig reports.
  // An "Areas" key that is present but empty stays empty.
  if (config.IndexOf("Areas") < 0)
    AppendWholeFrameArea(areas_, w, h);
  mask_.Resize(w, h);
  area.PaintTo(mask_.Row(0), mask_.Stride(), 1);
  average_.Clear();
  average_.SetWindow(windowMs_);
  width_ = w;
  height_ = h;
  // A configured percentage far outside 0..100 (or not a number) must not overflow the area.
  const double primitiveArea = std::trunc(static_cast<double>(w) * h * (primitivePercent_ / 100));
  // With the defaults, 352 * 288 * 0.1 / 100 is 101.376, which becomes 101 pixels.
  primitiveArea_ = TruncatedToInt32(primitiveArea);
  motion_.Configure(static_cast<unsigned>(w), static_cast<unsigned>(h), -1.0, static_cast<uint8_t>(levelThreshold_));
  motion_.SetChannelMask(mask_.View(), 0, 0.0, 0);
  maskPixels_ = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      maskPixels_ += mask_.At(x, y) != 0;
  bordered_.Resize(w + 8, h + 2);
  // Resize keeps the old samples when the size is unchanged, so motion from an earlier
  // configuration is wiped here.
  for (int y = 0; y < bordered_.Height(); ++y)
    std::memset(bordered_.Row(y), 0, static_cast<size_t>(bordered_.Width()));
  motion_.Detect(MotionView(), gray, static_cast<uint64_t>(timeMs));
  state_ = kWorking;
  configureResult_ = detected_;
  return configureResult_;
}

int32_t CrowdDetector::Detect(const CKWImage& frame, int64_t timeMs) {
  result_ = {};
  detected_ = 0;
  if (state_ == kNotConfigured) {
    result_.description = "Detector is not configured";
    throw EException(TSourceLocation::At("CrowdDetector", 222), "Detector is not configured");
  }
  Gray(frame);
  const TKWSampleArray gray = gray_.Checked().View();
  if (gray.dx != width_ || gray.dy != height_)
    throw EFormat(TSourceLocation::At("CrowdDetector", 228));
  const TKWSampleArray view = MotionView();
  motion_.Detect(view, gray, static_cast<uint64_t>(timeMs));
  // Copied before the fill, which zeroes the regions in the view as it counts them.
  motionCopy_.Resize(width_, height_);
  for (int y = 0; y < height_; ++y)
    std::memcpy(motionCopy_.Row(y), view.ptr + static_cast<intptr_t>(y) * view.stride, static_cast<size_t>(width_));
  const int64_t sum = fill_.SumOfRegionsAbove(view, primitiveArea_);
  const int32_t average = average_.Add(static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX)), timeMs);
  // For a full 352x288 mask of 101376 pixels the default share lies just above half: an average of
  // 50688 is no crowd, 50689 is.
  if (static_cast<double>(average) * 100 > static_cast<double>(maskPixels_) * minAreaPercent_) {
    detected_ = 1;
    result_.detectPercent = 100;
  }
  result_.event = detected_;
  return detected_;
}

int32_t CrowdDetector::ConfigureStep(const CKWImage& frame, int64_t timeMs) {
  step_ = {};
  if (state_ == kNotConfigured) {
    step_.description = "Detector is NotConfigured state";
    throw EException(TSourceLocation::At("CrowdDetector", 181), "Detector is NotConfigured state");
  }
  if (state_ == kReady) {
    step_.description = "Reconfiguring";
    state_ = kWorking;
  }
  Gray(frame);
  const TKWSampleArray gray = gray_.Checked().View();
  if (gray.dx != width_ || gray.dy != height_) {
    step_.description = "Wrong image sizes";
    state_ = kNotConfigured;
    throw ERange(TSourceLocation::At("CrowdDetector", 198), "Wrong image sizes");
  }
  // Detect must run first, because it adds the sample that TotalDuration then includes. The first
  // sample counts as 1 ms, so with frames every 40 ms from 40 ms on, the history is 2961 ms at
  // 3000 and 3001 ms at 3040, where the default makes it ready.
  if (Detect(frame, timeMs) == 0 && average_.TotalDuration() >= configuringMs_)
    state_ = kReady;
  step_.event = detected_;
  return step_.event;
}

void CrowdDetector::GetConfig(CKWData& out) const {
  out.Clear();
  out.AddDouble("min_area_percent_", minAreaPercent_);
  out.AddInteger("motion_pix_level_thresh_", levelThreshold_);
  out.AddInteger("time_window_ms_", windowMs_);
  out.AddDouble("primitive_area_percent_", primitivePercent_);
  out.AddInteger("configuring_time_window_ms_", configuringMs_);
  out.AddKWData("Areas", &areas_);
}

/*
 * Drives a detector through three states: Configure checks the settings and fixes the watched
 * rectangle, ConfigureStep feeds frames until a baseline edge image stands, and Detect judges
 * frames after that. Both step methods send the frame through Prepare, which crops, equalises and
 * feeds a fast and a slow blur; CompareEdges then turns the blurs into edge images and counts
 * strong and vanished edges for Decide. The last decision is fed back into the next comparison, so
 * results depend on the order of frames. A failed Configure leaves the detector in the
 * unconfigured state, where Detect throws.
 */
#include "legacy/lib1x/detectors/disappear/DisappearDetector.h"

#include <algorithm>
#include <cstring>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/common/AreaMask.h"
#include "legacy/lib1x/detectors/common/ImageItem.h"
#include "legacy/lib1x/detectors/common/ImageSteps.h"

using namespace NBase;

namespace {

// A blur factor outside 0 .. 32767 reaches the blur background as a negative one, which it refuses.
int16_t BlurFactor(int32_t factor) { return factor < 0 || factor > 32767 ? int16_t{-1} : static_cast<int16_t>(factor); }

// The white point of the interior samples (1 .. w - 2 x 1 .. h - 2) for trunc(w h ratio / 100).
int32_t InteriorWhitePoint(TCWorkImage<uint8_t>& image, CHistogram& histogram, int64_t pixels, int32_t ratio) {
  // The histogram is scratch shared with Prepare and refilled by each call, so whoever wants to
  // draw it must do so before the next call.
  histogram.SetSize(256);
  for (int y = 1; y < image.Height() - 1; ++y) {
    const uint8_t* row = image.Row(y);
    for (int x = 1; x < image.Width() - 1; ++x)
      ++histogram[row[x]];
  }
  // The share is taken of the whole rectangle although the border samples are not counted: 100 x
  // 80 samples at ratio 13 ask for 8000 x 13 / 100 = 1040. The ratio comes from the configuration,
  // so the count is clamped before it is narrowed to int.
  const int64_t count = pixels * ratio / 100;
  return GetHistogramWhitePoint(histogram, static_cast<int>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX)));
}

// Copies row by row because the source stride may be wider than dx, as it is for a crop that
// points into a larger frame.
void CopyView(const TKWSampleArray& from, TCWorkImage<uint8_t>& to) {
  to.Resize(from.dx, from.dy);
  for (int y = 0; y < from.dy; ++y)
    std::memcpy(to.Row(y), from.ptr + static_cast<size_t>(y) * static_cast<size_t>(from.stride), static_cast<size_t>(from.dx));
}

} // namespace

void DisappearDetector::TDetectResult::WriteTo(CKWData& out) const {
  out.AddBoolean("detect_", detected);
  out.AddString("reason_", reason);
  out.AddInteger("detect_percent_", percent);
  out.AddKWData("Areas", &areas);
}

void DisappearDetector::TStateResult::WriteTo(CKWData& out) const {
  out.AddInteger("state_", state);
  out.AddString("reason_", reason);
  CKWData inner;
  detect.WriteTo(inner);
  out.AddKWData("detect_result_", &inner);
}

// The table starts as the identity, so it is valid before the first frame has been equalised.
DisappearDetector::DisappearDetector() {
  lut_.SetSize(256);
  CIntensityDiagram::SetIdentity(lut_);
}

bool DisappearDetector::Configure(TStateResult& result, const CKWData& config, const CKWImage& frame) {
  diagnostics_.ClearImages();
  message_.clear();
  // Dropping to the unconfigured state first means that each early return below leaves a detector
  // that refuses to detect, even if it was working before.
  state_ = kNotConfigured;
  configuringCount_ = 0;
  lastResult_ = false;
  result.state = kNotConfigured;
  result.reason.clear();
  bool restored = false;
  CKWImage baseline;
  try {
    diagnostics_.enabled = config.ReadBoolean("is_diag_", false);
    // The configured size is provisional: once the areas are painted, the size of the frame passed
    // in replaces it.
    width_ = config.ReadInteger("pixel_dx_", -1);
    height_ = config.ReadInteger("pixel_dy_", -1);
    edgeDiffThreshold_ = config.ReadInteger("edge_diff_treshold_", 20);
    sumThreshold_ = config.ReadInteger("sum_edge_diff_trsh_d2_", 30);
    currentBlur_ = config.ReadInteger("curr_blur_factor_f15_", 2048);
    recentBlur_ = config.ReadInteger("recent_blur_factor_f15_", 64);
    equalizePower_ = config.ReadInteger("equalize_power_", 80);
    baselineHighRatio_ = config.ReadInteger("orig_edge_hi_sig_hist_ratio_d2_", 13);
    recentHighRatio_ = config.ReadInteger("recent_edge_hi_sig_hist_ratio_d2_", 13);
    currentLowRatio_ = config.ReadInteger("curr_edge_lo_sig_hist_ratio_d2_", 20);
    currentHighRatio_ = config.ReadInteger("curr_edge_hi_sig_hist_ratio_d2_", 13);
    baselineLowRatio_ = config.ReadInteger("orig_edge_lo_sig_hist_ratio_d2_", 20);
    recentLowRatio_ = config.ReadInteger("recent_edge_lo_sig_hist_ratio_d2_", 20);
    trackedFigureTimer_ = config.ReadInt64("disappear_timer_for_tracked_figure_", 15000);
    suppression_ = config.ReadInt64("detect_suppression_timespan_ms_", 5000);
    if (config.IndexOf("orig_edge_img_") >= 0) {
      LoadImageFromKWDataItem(config, "orig_edge_img_", baseline);
      // The baseline is an edge-magnitude image: one byte a pixel.
      if (baseline.Checked().GetPixelFormat() != pfGray)
        throw EFormat(TSourceLocation::At("DisappearDetector", 126));
      restored = true;
    }
    // A restored baseline is kept for good; without one, ConfigureStep captures it from the scene.
    baselineNeeded_ = !restored;
    const CKWImageImplBase& impl = frame.Checked(626);
    const int32_t w = impl.GetDxInPixels(), h = impl.GetDyInPixels();
    areas_.Clear();
    areas_.Assign(&config.ReadKWData("Areas"));
    // Without an "Areas" entry the whole frame is watched. The area is stored in areas_, so
    // results and a saved configuration carry it too.
    if (config.IndexOf("Areas") < 0)
      AppendWholeFrameArea(areas_, w, h);
    CAreaMask mask;
    mask.BuildFromVirtualAreas(h, w, areas_);
    nativeMask_.Resize(w, h);
    mask.PaintTo(nativeMask_.Row(0), nativeMask_.Stride(), 1);
    diagnostics_.AddByteImage(nativeMask_, "native_mask_1");
    width_ = w;
    height_ = h;
  } catch (const EException&) {
    // message_ was cleared at the start and nothing in the try block sets it, so these failures
    // come back with an empty reason.
    result.reason = message_;
    return false;
  }
  // The rectangle of the non-zero mask samples (right and bottom exclusive).
  int32_t top = -1, bottom = -1, left = width_, right = -1;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = nativeMask_.Row(y);
    for (int x = 0; x < width_; ++x)
      if (row[x]) {
        // Rows are visited downwards, so the first row with a mask sample fixes the top and the
        // last one leaves its number plus one in bottom. A top still at -1 afterwards means an
        // empty mask.
        if (top < 0)
          top = y;
        bottom = y + 1;
        left = std::min(left, x);
        right = std::max(right, x + 1);
      }
  }
  if (top < 0) {
    message_ = "Insufficient mask";
    result.reason = message_;
    return false;
  }
  // The bounding rectangle is measured, not the mask samples in it: 9 x 11 = 99 is refused, 10 x
  // 10 = 100 is accepted. The product is formed in 64 bits.
  if (int64_t{right - left} * (bottom - top) < kMinRectPixels) {
    message_ = "Mask too small";
    result.reason = message_;
    return false;
  }
  left_ = left, top_ = top, right_ = right, bottom_ = bottom;
  const int rw = right - left, rh = bottom - top;
  if (restored) {
    // A baseline of another rectangle would be read out of its bounds.
    const CKWImageImplBase& b = *baseline.Impl();
    if (b.GetDxInSamples() != rw || b.GetDyInSamples() != rh) {
      message_ = "Wrong image sizes";
      result.reason = message_;
      return false;
    }
    CopyView(b.View(), baselineEdges_);
  } else {
    // An empty baseline marks that none exists yet; CompareEdges sees the size mismatch and
    // reports nothing.
    baselineEdges_.Resize(0, 0);
  }
  // The state advances after the last check that can refuse the configuration.
  state_ = kConfiguring;
  croppedMask_.Resize(rw, rh);
  for (int y = 0; y < rh; ++y)
    std::memcpy(croppedMask_.Row(y), nativeMask_.Row(top + y) + left, static_cast<size_t>(rw));
  diagnostics_.AddByteImage(croppedMask_, "mask_obj_");
  TCWorkImage<uint8_t> zero;
  zero.Resize(rw, rh);
  // Both blurs restart from a black image of the rectangle's size at the largest factor, so that
  // nothing learned under an earlier configuration or rectangle carries over.
  for (CBlurBackground* blur : {&current_, &recent_}) {
    blur->Allocate(0, 0);
    blur->Add(zero.View(), 32767);
  }
  message_.clear();
  result.state = kConfiguring;
  return true;
}

// Throws on a mismatch, because the crop offsets in Prepare were worked out for the configured
// size. ConfigureStep makes the same comparison itself, since there a wrong size ends in state 0
// with a reason.
void DisappearDetector::CheckSize(const CKWImage& frame) const {
  const CKWImageImplBase& impl = frame.Checked(626);
  if (impl.GetDxInPixels() != width_ || impl.GetDyInPixels() != height_)
    throw EFormat(TSourceLocation::At("DisappearDetector", 330));
}

void DisappearDetector::Prepare(const CKWImage& frame, bool detecting) {
  gray_.ConvertOrMap(pfGray, frame);
  const TKWSampleArray all = gray_.Checked().View();
  TKWSampleArray view = all;
  view.ptr = all.ptr + static_cast<size_t>(top_) * static_cast<size_t>(all.stride) + static_cast<size_t>(left_);
  view.dx = right_ - left_;
  view.dy = bottom_ - top_;
  // Our own copy: a gray frame is shared with the caller and must not be equalised in place.
  CopyView(view, crop_);
  const TKWSampleArray crop = crop_.View();
  // The histogram covers the masked samples, but the resulting table is applied to the whole
  // rectangle.
  MaskedGrayHistogram(crop, histogram_, croppedMask_.View());
  MakeEqualizeLUT(equalizePower_, histogram_, lut_);
  if (lut_.GetSize() == 256)
    ApplyGrayLUT(crop, lut_);
  current_.Add(crop, BlurFactor(currentBlur_));
  // While configuring, the slow blur runs at the fast factor, so it learns the scene within the 30
  // frames. With the defaults it later adapts with 64 against 2048, and so holds on to a removed
  // object for longer.
  recent_.Add(crop, BlurFactor(detecting ? recentBlur_ : currentBlur_));
}

// Counts frames up to kConfiguringFrames, then tries to finish. The frame time is not used, as
// suppression plays no part here.
bool DisappearDetector::ConfigureStep(TStateResult& result, const CKWImage& frame, int64_t) {
  diagnostics_.ClearImages();
  message_.clear();
  detectStart_ = -1;
  lastResult_ = false;
  result.state = kConfiguring;
  result.reason.clear();
  if (state_ == kNotConfigured) {
    result.reason = "Detector not in configured state";
    result.state = kNotConfigured;
    return false;
  }
  // A step on a working detector starts the phase again. baselineNeeded_ is unchanged, so a
  // captured baseline will be replaced and a restored one kept.
  if (state_ == kWorking) {
    result.reason = "Reconfiguring";
    configuringCount_ = 0;
    state_ = kConfiguring;
  }
  const CKWImageImplBase& impl = frame.Checked(626);
  if (impl.GetDxInPixels() != width_ || impl.GetDyInPixels() != height_) {
    result.reason = "Wrong image sizes";
    result.state = state_ = kNotConfigured;
    configuringCount_ = 0;
    return false;
  }
  Prepare(frame, false);
  diagnostics_.AddGrayImage(recent_.GetBck8Image(), "recent_motion_blur_");
  // The counter is not reset after a failed attempt below, so from frame 30 on each further frame
  // captures and tests a new baseline.
  if (++configuringCount_ < kConfiguringFrames)
    return false;
  if (baselineNeeded_)
    GrayEdgeMagnitude(current_.GetBck8Image(), baselineEdges_);
  baselineHigh_ = InteriorWhitePoint(baselineEdges_, histogram_, int64_t{baselineEdges_.Height()} * baselineEdges_.Width(),
                                     baselineHighRatio_);
  if (!baselineNeeded_) {
    // A fresh baseline is tried on the frame it came from. In this state Detect returns the raw
    // decision, and true means the scene has not settled: the detector stays configuring. The
    // timer and last result that this leaves behind are cleared at the start of the next step.
    // Detect also runs Prepare, so this frame enters both blurs a second time.
    state_ = kWorking;
  } else if (!Detect(result.detect, frame, 0)) {
    state_ = kWorking;
  }
  result.state = state_;
  return state_ == kWorking;
}

// Here k counts strong recent edges, l strong baseline edges, j those in both and i those of j
// that are weak now, so k + l - j is the union. At threshold 30 the first test fires when the
// overlap is below 15 % of the union: j = 10, k = l = 100 gives 2000 < 5700. That case reports
// true with percent 0.
bool DisappearDetector::Decide(int64_t j, int64_t i, int64_t k, int64_t l, int32_t threshold, int32_t& percent) {
  percent = 0;
  if (j * 200 < (k + l - j) * threshold)
    return true; // the strong baseline and recent edges overlap too little
  // Small counts are damped by one, which also avoids a division by zero: i = 4, j = 10 gives 400
  // / 11 = 36. The decision below uses the undamped numbers and is strict, so 3 of 10 at threshold
  // 30 is not enough.
  percent = static_cast<int32_t>(j >= 30 ? i * 100 / j : i * 100 / (j + 1));
  return i * 100 > j * threshold;
}

bool DisappearDetector::CompareEdges(TDetectResult& result) {
  const TKWSampleArray currentImage = current_.GetBck8Image();
  GrayEdgeMagnitude(currentImage, currentEdges_);
  const TKWSampleArray recentImage = recent_.GetBck8Image();
  GrayEdgeMagnitude(recentImage, recentEdges_);
  diagnostics_.AddGrayImage(currentImage, "r_curr");
  diagnostics_.AddGrayImage(recentImage, "r_recent_img_obj");
  diagnostics_.AddByteImage(recentEdges_, "recent_edge_img_");
  diagnostics_.AddByteImage(baselineEdges_, "orig_edge_img_");
  diagnostics_.AddByteImage(currentEdges_, "curr_edge_img");
  const int w = croppedMask_.Width(), h = croppedMask_.Height();
  // Before a baseline exists there is nothing to compare with.
  if (baselineEdges_.Width() != w || baselineEdges_.Height() != h)
    return false;
  const int64_t pixels = int64_t{h} * w;
  // The floor of kMinLevel stops faint edges of a nearly flat image from counting as strong.
  const int32_t recentHigh = std::max(kMinLevel, InteriorWhitePoint(recentEdges_, histogram_, pixels, recentHighRatio_));
  if (diagnostics_.enabled) {
    TCWorkImage<uint8_t> drawn;
    drawn.Resize(255, 100);
    // Drawn now because histogram_ still holds the recent edges; the next white point overwrites
    // it.
    DrawHistogram({drawn.Stride(), drawn.Row(0), 255, 100}, histogram_, 255);
    diagnostics_.AddByteImage(drawn, "recent_hist_img");
  }
  const int32_t currentLow = std::max(kMinLevel, InteriorWhitePoint(currentEdges_, histogram_, pixels, currentLowRatio_));
  TCWorkImage<uint8_t> diff;
  if (diagnostics_.enabled) {
    TCWorkImage<uint8_t> drawn;
    drawn.Resize(255, 100);
    DrawHistogram({drawn.Stride(), drawn.Row(0), 255, 100}, histogram_, 255);
    diagnostics_.AddByteImage(drawn, "curr_hist_img");
    diagnostics_.AddByteImage(croppedMask_, "mask_obj_");
    diff.Resize(w, h);
  }
  int64_t k = 0, l = 0, j = 0, i = 0;
  // The one-sample border is skipped, matching the interior from which the levels were taken.
  for (int y = 1; y < h - 1; ++y) {
    const uint8_t *m = croppedMask_.Row(y), *o = baselineEdges_.Row(y), *r = recentEdges_.Row(y), *c = currentEdges_.Row(y);
    for (int x = 1; x < w - 1; ++x) {
      if (!m[x])
        continue;
      const bool recent = r[x] > recentHigh;
      k += recent;
      if (o[x] <= baselineHigh_)
        continue;
      ++l;
      // After a reported frame, strong baseline edges count even when the recent image has lost
      // them. Otherwise a report would end as soon as the slow blur had absorbed the removal.
      if (!recent && !lastResult_)
        continue;
      ++j;
      if (c[x] < currentLow) {
        ++i;
        if (diagnostics_.enabled)
          diff.At(x, y) = 255;
      }
    }
  }
  if (diagnostics_.enabled)
    diagnostics_.AddByteImage(diff, "diag_diff");
  return Decide(j, i, k, l, sumThreshold_, result.percent);
}

bool DisappearDetector::Detect(TDetectResult& result, const CKWImage& frame, int64_t timeMs) {
  diagnostics_.ClearImages();
  message_.clear();
  // The result is reset before anything can throw, so a caller catching the exception does not see
  // values of an earlier frame.
  result.detected = false;
  result.percent = 0;
  result.reason.clear();
  result.areas.Clear();
  if (state_ == kNotConfigured) {
    result.reason = "Detector is not configured";
    throw EException(TSourceLocation::At("DisappearDetector", 711), "Detector is not configured");
  }
  CheckSize(frame);
  Prepare(frame, true);
  const bool raw = CompareEdges(result);
  result.areas.Assign(&areas_);
  // detectStart_ holds the time of the first raw hit in an unbroken run, and a single miss clears
  // it. Negative means no run, so frame times must not be negative.
  if (detectStart_ < 0 && raw)
    detectStart_ = timeMs;
  else if (detectStart_ >= 0 && !raw)
    detectStart_ = -1;
  if (state_ == kConfiguring) {
    lastResult_ = result.detected = raw;
    return raw;
  }
  // The comparison is strict: with 5000 ms and a run starting at 0, frames 40 ms apart are first
  // reported at 5040.
  const bool reported = detectStart_ >= 0 && timeMs - detectStart_ > suppression_ && raw;
  lastResult_ = result.detected = reported;
  return reported;
}

void DisappearDetector::GetConfig(CKWData& out) const {
  out.AddInteger("pixel_dx_", width_);
  out.AddInteger("pixel_dy_", height_);
  out.AddInteger("edge_diff_treshold_", edgeDiffThreshold_);
  out.AddInteger("sum_edge_diff_trsh_d2_", sumThreshold_);
  out.AddInteger("curr_blur_factor_f15_", currentBlur_);
  out.AddInteger("recent_blur_factor_f15_", recentBlur_);
  out.AddInteger("equalize_power_", equalizePower_);
  out.AddInteger("orig_edge_hi_sig_hist_ratio_d2_", baselineHighRatio_);
  out.AddInteger("recent_edge_hi_sig_hist_ratio_d2_", recentHighRatio_);
  out.AddInteger("curr_edge_lo_sig_hist_ratio_d2_", currentLowRatio_);
  out.AddInteger("curr_edge_hi_sig_hist_ratio_d2_", currentHighRatio_);
  out.AddInteger("orig_edge_lo_sig_hist_ratio_d2_", baselineLowRatio_);
  out.AddInteger("recent_edge_lo_sig_hist_ratio_d2_", recentLowRatio_);
  out.AddInt64("disappear_timer_for_tracked_figure_", trackedFigureTimer_);
  out.AddInt64("detect_suppression_timespan_ms_", suppression_);
  // The baseline is saved from a working detector as a gray image of the watched rectangle, the
  // form and size that Configure demands when it restores one.
  if (state_ == kWorking) {
    CKWImage image;
    image.CreateBySizeInSamples(pfGray, baselineEdges_.Width(), baselineEdges_.Height());
    for (int y = 0; y < baselineEdges_.Height(); ++y)
      std::memcpy(image.GetPtrAs(0, y), baselineEdges_.Row(y), static_cast<size_t>(baselineEdges_.Width()));
    CKWMem memory;
    image.SaveToKWMem(memory);
    TKWDataRawData raw;
    raw.size = memory.Size();
    // raw borrows the buffer of memory, which therefore has to live until the data has been added.
    raw.data = memory.GetPtr(0);
    out.AddRawData("orig_edge_img_", raw);
  }
  out.AddKWData("Areas", &areas_);
}

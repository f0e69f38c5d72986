#pragma once
// "vca_cover_": how much edge structure the camera still sees. Every frame is equalised, blended
// into a slow background and edge-filtered; the share of mask pixels with a strong edge,
// averaged over the last "AvgTimeWindowMs" weighted by frame duration, is the result in percent.
// A covered camera sees an almost flat picture and the share falls toward 0.
#include <cstdint>
#include <deque>

#include "legacy/lib2x/geometry/Mask.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "legacy/lib2x/tracker/ImageRoutines.h"
#include "legacy/lib2x/vca/SimpleBlurBck.h"
#include "legacy/lib2x/vca/VCAImageObject.h"

namespace ynq {

class CVCACover : public CVCAImageObject {
public:
  // "Masks", "AvgTimeWindowMs" and the "MotionBlur" background; the edge threshold becomes 20.
  bool Configure(const CRefData& config, int width, int height, int64_t time) override;
  // "AvgTimeWindowMs", "Threshold" and "EdgeAboveTresholdPercent" over the current values; the
  // window starts again.
  bool UpdateSettings(const CRefData& settings) override;
  CRefData GetConfig() const override;

  // The averaged share of strong-edge mask pixels in percent, once more than a second of window
  // is covered and the object works; 100 before, and for a frame not of the working size. The
  // caller's image is not changed.
  float Process(CRefData& details, const TCImageView<TTGray>& image, int64_t time);

  int MaskArea() const { return mask_area_; }
  int EdgeThreshold() const { return edge_threshold_; }
  int WindowRecords() const { return static_cast<int>(window_.size()); }
  int CoveredSpan() const { return covered_span_; }

private:
  struct TFrameRecord {
    int64_t time;
    int count;
    int duration;
  };
  void UpdateWindow(int count, int64_t time);

  CMask mask_;
  int mask_left_ = 0, mask_top_ = 0, mask_right_ = 0, mask_bottom_ = 0;
  int64_t window_time_ms_ = 0;
  int edge_threshold_ = 0;
  float edge_percent_ = 0;
  CVCASimpleBlurBck motion_blur_;
  std::deque<TFrameRecord> window_;
  int window_length_ = 1000;
  int covered_span_ = 0;
  int average_ = 0;
  // Wider than the records' counts: a minute of 1600 x 1200 frames overflows 32 bits.
  int64_t weighted_sum_ = 0;
  TCImageView<TTGray> background_;
  TCImageView<TTEdge> edges_;
  int mask_area_ = 0;
};

} // namespace ynq

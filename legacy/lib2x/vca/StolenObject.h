#pragma once
// The stolen-object analysis: one masked area of the working picture is learned for ten seconds
// (a blended reference of the equalised area), then every frame's blended current background is
// compared with it, and "DetectPercent" tells the share of the reference's strong edge pixels
// that have faded or turned. The owning detector turns the share into alarms; the learned
// reference can be taken out and given back as aux data ("Bck"), so a restarted detector need not
// learn again (it still waits its ten seconds).
#include <cstdint>
#include <string>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Mask.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "legacy/lib2x/osd/Osd.h"
#include "legacy/lib2x/tracker/ImageRoutines.h"
#include "legacy/lib2x/vca/SimpleBlurBck.h"

namespace ynq {

// n / d is -cos^2 of the angle between the two vectors when they are less than 90 degrees apart,
// +cos^2 otherwise, after each vector is scaled down (by 4, the squared length by 16) until its
// squared length is at most 1024; both 0 when a vector is 0.
void CompareGradientDirections(int64_t& n, int64_t& d, int ax, int ay, int bx, int by);
// The bounds (x 1024) for an angle in degrees: gradients differ when the angle between them lies
// between `degrees` and 180 - `degrees`.
void DirectionBounds(float degrees, int& lower, int& upper);
// Whether two gradients differ by those bounds (zero vectors always do).
bool GradientsDiffer(int ax, int ay, int bx, int by, int lower, int upper);

class CVCAStolenObject {
public:
  enum TState { kNotConfigured = 1, kConfiguring = 2, kWorking = 3 };

  // Where the object reports its state: learning on configuration, normal once the reference
  // is learned or restored.
  class IEvents {
  public:
    virtual void OnInit(int64_t time) = 0;
    virtual void OnNormal(int64_t time) = 0;

  protected:
    ~IEvents() = default;
  };

  CVCAStolenObject() = default;
  CVCAStolenObject(const CVCAStolenObject&) = delete;
  CVCAStolenObject& operator=(const CVCAStolenObject&) = delete;

  // Neither is owned; both may be null (no events, no drawing).
  void SetEvents(IEvents* events) { events_ = events; }
  void SetOsd(COsdable* osd) { osd_ = osd; }

  // "Masks" over dx x dy and the settings; false with "InsufficientMask" when the mask's
  // bounding rectangle is empty or under 200 pixels. Starts learning (events: init).
  bool Configure(const CRefData& config, int dx, int dy, int64_t time);
  // One gray frame of the working size; answers "DetectPercent" (0 while learning) and writes it
  // with the "Masks" into `details`. Unconfigured, or given a frame that does not hold the area,
  // it logs why and answers 0.
  float Process(CRefData& details, const TCImageView<TTGray>& image, int64_t time);
  // The reference from {"Bck": gray image}; true when taken over (while working, compared
  // against from the next frame on).
  bool SetAuxData(const CRefData& aux);
  // {"Bck": the reference} once it is learned or restored; an empty tree before.
  CRefData GetAuxData() const;
  // "Masks", and with "IsDbg" the nine integer settings.
  CRefData GetConfig() const;
  // The timed processing entry: the object has no frame to work on here, so it measures an
  // empty interval (ticks of the library's clock).
  int64_t Run(int64_t time);

  int State() const { return state_; }
  bool IsConfigured() const { return state_ != kNotConfigured; }
  const std::string& Reason() const { return reason_; }
  // Set on the frame that finished learning a reference of its own; cleared by every frame.
  bool AuxChanged() const { return aux_changed_; }
  int HighThreshold() const { return high_threshold_; }
  int LowThreshold() const { return low_threshold_; }
  int LowerBound() const { return lower_bound_; }
  int UpperBound() const { return upper_bound_; }
  float Sensitivity() const { return sensitivity_; }
  TIntRect Area() const { return {area_x_, area_y_, area_x_ + area_dx_, area_y_ + area_dy_}; }
  int MaskArea() const { return mask_area_; }
  float LastDetectPercent() const { return detect_percent_; }

private:
  void ComputeThresholds();
  float ComputeDetectPercent();
  // The level below which the ratio (in percent of the mask area) of the strongest values lies.
  int LevelForRatio(const int32_t* bins, int ratio) const;
  void MagnitudeHistogram(const TCImageView<TTEdge>& edges, int32_t* bins) const;
  void DrawEdges(const TCImageView<TTEdge>& edges, int left);

  IEvents* events_ = nullptr;
  COsdable* osd_ = nullptr;
  int state_ = kNotConfigured;
  std::string reason_;
  bool is_dbg_ = false;
  int dx_ = 0, dy_ = 0;
  int32_t frame_count_ = 0;
  int64_t first_frame_time_ = 0;
  int64_t frame_time_ = 0;
  bool aux_changed_ = false;
  CRefData masks_;

  CMask mask_;
  int area_x_ = 0, area_y_ = 0, area_dx_ = 0, area_dy_ = 0;
  kwlib::CMask area_mask_;
  int mask_area_ = 0;
  int edge_diff_threshold_ = 20;
  int sum_edge_diff_threshold_ = 30;
  int equalize_power_ = 40;
  int orig_hi_ratio_ = 15, recent_hi_ratio_ = 15, curr_hi_ratio_ = 15;
  int orig_lo_ratio_ = 40, recent_lo_ratio_ = 40, curr_lo_ratio_ = 40;
  float sensitivity_ = 50;
  TCImageView<TTGray> area_, equalised_, reference_, current_;
  TCImageView<TTEdge> reference_edges_, current_edges_;
  int high_threshold_ = 0, low_threshold_ = 0;
  bool reference_wanted_ = true;
  bool has_reference_ = false;
  CVCASimpleBlurBck curr_blur_, orig_blur_;
  int lower_bound_ = 0, upper_bound_ = 0;
  float detect_percent_ = 0;
};

} // namespace ynq

#pragma once
// The base of the analytics objects that judge the figure tracker's figures instead of an image:
// the binding to a tracker, the settings they share (masks and their edges as lines, figure
// types and colours, shadow elimination, violation time, alarm direction), the geometry tests on
// figures, the per-figure descriptors with their alarms, and the common parts of the output.
// Everything runs on the caller's thread, after the tracker's step, without a lock.
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/lib2x/detector/VCABase.h"
#include "legacy/lib2x/geometry/Geometry.h"
#include "legacy/lib2x/geometry/Polygon.h"
#include "legacy/lib2x/tracker/RecColor.h"
#include "legacy/lib2x/tracker/ShadowSampler.h"
#include "legacy/lib2x/tracker/TimerMap.h"
#include "legacy/lib2x/tracker/TrackerInterface.h"

namespace ynq {

class CDrawScriptLayer;
class CVCATrackerBased;

// What every per-figure descriptor starts with: its detector (null in a default descriptor) and
// a shadow sampler of 3 samples 300 ms apart.
struct CFigureDescParent {
  CFigureDescParent() { shadow_.Reset(3, 300, false); }
  CVCATrackerBased* owner_ = nullptr;
  CShadowSampler shadow_;
};

class CVCATrackerBased : public CVCABase {
public:
  CVCATrackerBased();
  ~CVCATrackerBased() override = default;

  using CVCABase::Configure;
  // Binds the tracker and reads the shared keys; the derived class reads its own and sets
  // `configured_` last.
  virtual bool Configure(tracker::CTrackerInterface* tracker, const CRefData& config, int64_t time);
  CRefData GetConfig() const override;

  void SignalFigureAlarm();
  void RestoreFigureAlarm();

  // Figure type filter and colour filter together.
  bool PassesFigureFilter(const tracker::CMetadataFigure& figure) const;
  bool IsPointInMasks(int32_t x, int32_t y) const;
  bool IsFigureInMasks(const tracker::CMetadataFigure& figure) const;
  bool FindLinesCrossedBySegment(std::vector<int>& indexes, const TIntSegment& segment) const;
  bool FindLinesTouchedByFigure(std::vector<int>& indexes, const tracker::CMetadataFigure& figure) const;
  // 0 no crossing, 1 "LeftToRight", 2 "RightToLeft"; `line` is set only on a crossing.
  int FindTrajectoryCrossing(const tracker::CMetadataFigure& figure, int& line) const;
  bool GetMotionVector(const tracker::CMetadataFigure& figure, TCPoint<int32_t>& v, int64_t now) const;
  bool IsMovingInAlarmDirection(TCPoint<int32_t>& v, const tracker::CMetadataFigure& figure) const;
  bool IsAngleInAlarmRange(float vx, float vy) const;

  // One record of the details' "Figures" list: the prepared tree with "Id", "ObjectType" and
  // "AlarmPercent" (percent x 100).
  static void AppendFigureRecord(const tracker::CMetadataFigure& figure, CRefData& list, float percent,
                                 const CRefData& prepared);
  void DrawFilterLegend(CDrawScriptLayer& layer) const;
  // The way to the alarm of a figure timed from `since` whose shadow check runs on `shadow`: 1
  // minus the longer of the violation time and the sampling still ahead over the longer of the
  // two; 1 when there is nothing to wait for. It may leave [0, 1].
  float ViolationProgress(int64_t since, const CShadowSampler& shadow) const;
  // The time still ahead of a figure timed from `since` before its violation time is up (negative
  // once it is); it saturates, for the violation time is whatever the configuration holds.
  int64_t TimeToViolation(int64_t since) const;
  // The mask polygons drawn in the colour.
  void DrawMasks(CDrawScriptLayer& layer, int colour) const;

  int FiguresInAlarm() const { return figures_in_alarm_; }
  const std::vector<TIntSegment>& Lines() const { return lines_; }
  const std::vector<bool>& LineCrossed() const { return line_crossed_; }
  bool TypeEnabled(int type) const { return type >= 0 && type <= 4 && type_enabled_[type]; }
  float AlarmAngleMin() const { return alarm_angle_min_; }
  float AlarmAngleMax() const { return alarm_angle_max_; }

  bool osd_shapes_ = true;
  bool skip_output_ = false;

protected:
  // The shared per-frame step: the clock, line flags (when `clearLines`), ageing, the walk over
  // the figures that take part (tracked and not hidden, or only not hidden) with `rule` on each
  // and its descriptor, then the removal of descriptors whose figure left. False when nothing was
  // judged (not configured, or the first frame that only starts the clock).
  template <class Desc, class Rule>
  bool StepFigures(TimerMap<Desc>& descriptors, bool trackedOnly, bool clearLines, Rule rule);
  // The figures' tracker-map lookup the output steps share: null when the figure is gone or hidden.
  tracker::CFigure* VisibleFigure(int64_t id) const;
  void AppendConfigEcho(CRefData& details) const;
  static void AddFrameRecords(CRefData& details, float maximum, const CRefData& records);
  // For each described figure still shown, in ascending id order: `each` (figure, descriptor,
  // prepared record) draws it and answers its percent; then the frame's "AlarmPercent" (the
  // largest, as a fraction) and "Figures".
  template <class Desc, class Each>
  void WriteFigureRecords(CRefData& details, TimerMap<Desc>& descriptors, Each each);
  // The box of a figure judged a shadow or reflection: a rectangle crossed by its diagonals.
  static void DrawFalseObjectBox(CDrawScriptLayer& layer, const CPolygon& outline);
  void AppendCrossedLines(CRefData& details, CDrawScriptLayer* layer, int colour) const;

  int frame_width_ = 0;
  bool configured_ = false;
  int64_t last_frame_time_ = 0;
  int64_t violation_time_ms_ = 0;
  bool shadow_elimination_ = false;
  tracker::CTrackerInterface* tracker_ = nullptr;
  CRefData config_echo_;
  std::vector<TIntSegment> lines_;
  CPolygonList mask_polygons_;
  bool type_enabled_[5] = {};
  TColorList object_colors_;
  std::vector<bool> line_crossed_;
  int figures_in_alarm_ = 0;
  // Nothing sets these: the detector's own alarm follows the figures' alarms through the event
  // manager, so the wrapper's edges on them stay quiet and the legend line stays hidden.
  bool alarm_shown_ = false;
  bool restore_request_ = false, signal_request_ = false;
  int32_t location_x_ = -1, location_y_ = -1;
  float alarm_direction_rad_ = 0, alarm_range_rad_ = 0;
  float alarm_angle_min_ = 0, alarm_angle_max_ = 0;
  TCPoint<int32_t> range_edge_a_{}, range_edge_b_{};
  float alarm_direction_deg_ = 0, alarm_direction_range_deg_ = 45;
};

// The vector turned through the angle with float cosine and sine, truncated toward zero.
void RotateVector(TCPoint<int32_t>& v, float angle);
// The colour of an alarm progress: yellow at a third of the way, red at 1, high byte 0x80.
uint32_t BlendAlarmColor(float percent);
// "Other", "Human", "Vehicle", "SmallObject" for 1..4, else empty.
const char* FigureTypeName(int type);

template <class Desc, class Rule>
bool CVCATrackerBased::StepFigures(TimerMap<Desc>& descriptors, bool trackedOnly, bool clearLines, Rule rule) {
  if (!configured_ || tracker_ == nullptr)
    return false;
  const int64_t now = tracker_->GetTimestamp();
  if (last_frame_time_ == 0) {
    last_frame_time_ = now;
    return false;
  }
  if (clearLines)
    line_crossed_.assign(lines_.size(), false);
  descriptors.Tick(now - last_frame_time_);
  last_frame_time_ = now;
  tracker::TFigureMap& figures = tracker_->GetFigures();
  for (auto& [id, figure] : figures) {
    if (figure.hidden_ || (trackedOnly && !figure.tracked_))
      continue;
    if (!descriptors.Contains(id)) {
      descriptors.Insert(id, Desc());
      Desc& created = descriptors.Get(id);
      if (!shadow_elimination_)
        created.shadow_.off_ = true;
      created.owner_ = this;
    }
    descriptors.Touch(id);
    rule(figure, descriptors.Get(id));
  }
  descriptors.RemoveMissing(figures);
  return true;
}

template <class Desc, class Each>
void CVCATrackerBased::WriteFigureRecords(CRefData& details, TimerMap<Desc>& descriptors, Each each) {
  float maximum = 0;
  CRefData records;
  for (auto& [id, d] : descriptors) {
    tracker::CFigure* figure = VisibleFigure(id);
    if (figure == nullptr)
      continue;
    CRefData prepared;
    const float p = each(*figure, d, prepared);
    maximum = p > maximum ? p : maximum;
    AppendFigureRecord(*figure, records, p, prepared);
  }
  AddFrameRecords(details, maximum, records);
}

} // namespace ynq

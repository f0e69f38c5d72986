/*
 * Turns the motion of tracked figures into states and raises an alarm for a figure that holds the
 * alarm direction long enough and is not taken for a shadow. ProcessFigures passes figures and
 * their descriptors to Judge through StepFigures, then WriteOutput turns the states into records
 * and drawings. Signals and restores have to balance: Judge signals on entering kShadowChecked,
 * and SetState or the descriptor's destructor restores on the way out.
 */
#include "legacy/lib2x/vca/VCADirection.h"

#include <algorithm>
#include <cstdio>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/osd/DrawScriptLayer.h"
#include "legacy/lib2x/tracker/DrawLogMsg.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

constexpr const char* kStateNames[6] = {"Outside",  "WaitingForViolationTime", "ShadowChecked",
                                        "ClassifiedAsFalseObject", "OutsideMask", "FilteredOut"};

} // namespace

const char* DirectionStateName(int state) { return state >= 0 && state < 6 ? kStateNames[state] : ""; }

CVCADirection::CVCADirection() { SetName("vca_direction_"); }

// A descriptor destroyed in kShadowChecked calls back into its owner, so the map is emptied while
// this object is still whole.
CVCADirection::~CVCADirection() { descriptors_.Clear(); }

bool CVCADirection::Configure(tracker::CTrackerInterface* tracker, const CRefData& config, int64_t time) {
  CVCATrackerBased::Configure(tracker, config, time);
  descriptors_.timeout = 3500;
  config_echo_->AddInt(Token("LocationX"), location_x_);
  config_echo_->AddInt(Token("LocationY"), location_y_);
  config_echo_->AddDouble(Token("AlarmDirectionDeg"), alarm_direction_deg_);
  config_echo_->AddDouble(Token("AlarmDirectionDegRange"), alarm_direction_range_deg_);
  configured_ = true;
  return true;
}

// Restores once per alarm: kShadowChecked to kOutsideMask restores, the next frame's kOutsideMask
// to kOutsideMask does not. Entering the alarm state is signalled by Judge, not here.
void CVCADirection::SetState(TFigureDesc& d, int state) {
  if (state != d.state_ && d.state_ == kShadowChecked && d.owner_ != nullptr)
    d.owner_->RestoreFigureAlarm();
  d.state_ = state;
}

void CVCADirection::ProcessFigures(CRefData& details) {
  if (configured_ && tracker_ != nullptr && last_frame_time_ != 0 && IsOsdEnabled()) {
    char text[1024];
    std::snprintf(text, sizeof text, "Violation time: %lld ms", static_cast<long long>(violation_time_ms_));
    SetOsdText(".", text);
  }
  const bool judged =
      StepFigures(descriptors_, true, false, [this](tracker::CFigure& f, TFigureDesc& d) { Judge(f, d); });
  if (judged && !skip_output_)
    WriteOutput(details);
}

void CVCADirection::Judge(tracker::CFigure& figure, TFigureDesc& d) {
  const int64_t t = last_frame_time_;
  if (!PassesFigureFilter(figure)) {
    SetState(d, kFilteredOut);
    return;
  }
  // A plain assignment is enough, because the state being left is not kShadowChecked and holds no
  // alarm to restore.
  if (d.state_ == kFilteredOut)
    d.state_ = kOutside;
  if (!IsFigureInMasks(figure)) {
    SetState(d, kOutsideMask);
    return;
  }
  if (d.state_ == kOutsideMask)
    d.state_ = kOutside;
  // Evaluated before the alarm return below, so that motion_ stays current for the arrow and
  // SpeedVector2d during an alarm.
  const bool moving = IsMovingInAlarmDirection(d.motion_, figure);
  // An alarm outlasts the motion: stopping or turning keeps it, while failing the filter, leaving
  // the masks or losing the descriptor ends it.
  if (d.state_ == kShadowChecked)
    return;
  if (d.state_ == kOutside || d.state_ == kWaitingForViolationTime) {
    // One frame off the direction discards both the wait and the shadow samples, so the next
    // attempt needs the full violation time again.
    if (!moving) {
      d.state_ = kOutside;
      d.shadow_.taken_ = d.shadow_.object_samples_ = d.shadow_.shadow_samples_ = 0;
      d.shadow_.last_sample_time_ = 0;
    } else if (d.state_ == kOutside) {
      d.state_ = kWaitingForViolationTime;
      d.waiting_since_ = t;
    }
  }
  // Not an else branch: a figure that began waiting in this call is tested at once, so a zero
  // violation time can alarm in the same frame.
  if (d.state_ == kWaitingForViolationTime) {
    if (d.shadow_.NeedsSample(t))
      d.shadow_.AddSample(figure, t);
    // The false-object verdict does not wait for the violation time, but an alarm needs both:
    // waiting since 1700 with 1000 ms to go, it comes at 2700 at the earliest.
    if (d.shadow_.IsFinished() && !d.shadow_.IsDecided()) {
      SetState(d, kClassifiedAsFalseObject);
    } else if (d.shadow_.IsFinished() && d.shadow_.IsDecided() && TimeToViolation(d.waiting_since_) <= 0) {
      d.state_ = kShadowChecked;
      SignalFigureAlarm();
    }
  }
}

float CVCADirection::GetAlarmPercent(const TFigureDesc& d) const {
  if (d.state_ != kWaitingForViolationTime && d.state_ != kShadowChecked)
    return 0;
  return ViolationProgress(d.waiting_since_, d.shadow_);
}

void CVCADirection::WriteOutput(CRefData& details) {
  CDrawScriptLayer& layer = GetDrawScript(".", tracker_->GetFrameWidth(), 0);
  AppendConfigEcho(details);
  WriteFigureRecords(details, descriptors_, [&](tracker::CFigure& figure, TFigureDesc& d, CRefData& record) {
    const float p = GetAlarmPercent(d);
    CRefData vector;
    // Both axes are scaled by the frame width, which keeps the vector's angle. In a 320-wide frame
    // 30 px become 1536.
    vector->AddInt(Token("X"), VirtualFromPixel(d.motion_.x, frame_width_));
    vector->AddInt(Token("Y"), VirtualFromPixel(d.motion_.y, frame_width_));
    record->AddRefData(Token("SpeedVector2d"), vector);
    if (osd_shapes_)
      DrawFigure(d, figure, layer, p);
    return p;
  });
  if (osd_shapes_) {
    DrawMasks(layer, 9);
    DrawFilterLegend(layer);
  }
}

void CVCADirection::DrawFigure(const TFigureDesc& d, const tracker::CFigure& figure, CDrawScriptLayer& layer,
                               float percent) {
  const CPolygon& o = figure.outline_;
  const TIntRect box{o.left, o.top, o.right, o.bottom};
  if (d.state_ == kClassifiedAsFalseObject) {
    DrawFalseObjectBox(layer, o);
  } else if (d.state_ == kWaitingForViolationTime || d.state_ == kShadowChecked) {
    layer.DrawFilledRect(box, BlendAlarmColor(percent));
  }
  const int cx = o.centroidX, cy = o.centroidY;
  layer.DrawArrow({cx, cy}, {cx + d.motion_.x, cy + d.motion_.y}, 8);
  layer.DrawArrow({cx, cy}, {cx + range_edge_a_.x, cy + range_edge_a_.y}, 10);
  layer.DrawArrow({cx, cy}, {cx + range_edge_b_.x, cy + range_edge_b_.y}, 10);
  // Keeps the text start at least 40 px above the bottom edge: a centroid at 230 in a 240-high
  // frame writes from 200.
  CDrawLogMsg writer(&layer, {cx, std::min(cy, tracker_->GetFrameHeight() - 40)}, 4);
  writer.Print(FigureTypeName(figure.GetType()));
  writer.Print(DirectionStateName(d.state_));
  writer.Printf("alarm: %3.3f %%", double(percent) * 100);
  // Relies on the enum order: the range covers waiting, alarm and false object.
  if (d.state_ >= kWaitingForViolationTime && d.state_ <= kClassifiedAsFalseObject)
    d.shadow_.ShowStatus(last_frame_time_, writer);
  if (d.state_ == kWaitingForViolationTime) {
    writer.Printf("%lldms to alarm", static_cast<long long>(std::max<int64_t>(TimeToViolation(d.waiting_since_), 0)));
    writer.Printf("%3.3f %%", double(percent));
  }
}

} // namespace ynq

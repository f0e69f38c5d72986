/*
 * Follows tracked figures through the mask area and raises an alarm once one has been inside for
 * the violation time, fast enough and not taken for a shadow. ProcessFigures passes figures and
 * descriptors to Judge through StepFigures, and WriteOutput then reports the states Judge left
 * behind. The constructor flag selects whether a figure must have been seen outside first. Each
 * signal needs one restore, which comes from Judge when the filter fails or from the descriptor's
 * destructor.
 */
#include "legacy/lib2x/vca/VCAEntry.h"

#include <algorithm>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/osd/DrawScriptLayer.h"
#include "legacy/lib2x/tracker/DrawLogMsg.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Indexed by TState, so the order must match the enum.
constexpr const char* kStateNames[8] = {"Outside", "CreatedInsideMask", "OnLine",
                                        "Inside",  "InsideLittleSpeed", "InAlarm",
                                        "ClassifiedAsFalseObject", "FilteredOut"};

} // namespace

const char* EntryStateName(int state) { return state >= 0 && state < 8 ? kStateNames[state] : ""; }

CVCAEntry::CVCAEntry(bool intelligentMotion) : intelligent_motion_(intelligentMotion) {
  SetName(intelligentMotion ? "vca_intelligent_motion_" : "vca_entry_");
}

// The descriptors end their alarms while this object is still whole.
CVCAEntry::~CVCAEntry() { descriptors_.Clear(); }

bool CVCAEntry::Configure(tracker::CTrackerInterface* tracker, const CRefData& config, int64_t time) {
  CVCATrackerBased::Configure(tracker, config, time);
  descriptors_.timeout = 3500;
  // Without a config the minimum is 0. It matters only for tracker kind 1, the one case in which
  // Judge reads speeds.
  min_speed_kmh_ = static_cast<float>(config ? config->GetDouble(Token("MinSpeedToAlarmKmPerH"), 0) : 0);
  configured_ = true;
  return true;
}

CRefData CVCAEntry::GetConfig() const {
  CRefData out = CVCATrackerBased::GetConfig();
  out->AddDouble(Token("MinSpeedToAlarmKmPerH"), min_speed_kmh_);
  return out;
}

void CVCAEntry::ProcessFigures(CRefData& details) {
  const bool judged =
      StepFigures(descriptors_, true, true, [this](tracker::CFigure& f, TFigureDesc& d) { Judge(f, d); });
  if (judged && !skip_output_)
    WriteOutput(details);
}

// Looks for one past centroid that lies outside every polygon. With a mask from x = 100 to 220, a
// history of 85, 105, 125 qualifies, and one that stays at 165 does not. No polygons or an empty
// history give false.
bool CVCAEntry::CameFromOutside(const tracker::CMetadataFigure& figure) const {
  if (mask_polygons_.empty())
    return false;
  for (const tracker::TFigureHistoryItem& item : figure.history_) {
    bool inAny = false;
    for (const CPolygon& polygon : mask_polygons_)
      inAny = inAny || polygon.Contains({item.cx, item.cy});
    if (!inAny)
      return true;
  }
  return false;
}

void CVCAEntry::Judge(tracker::CFigure& figure, TFigureDesc& d) {
  const int64_t t = last_frame_time_;
  if (!PassesFigureFilter(figure)) {
    // The destructor restores only from kInAlarm, so the alarm has to end here before the state is
    // overwritten.
    if (d.state_ == kInAlarm)
      RestoreFigureAlarm();
    d.state_ = kFilteredOut;
    return;
  }
  if (d.state_ == kFilteredOut)
    d.state_ = kOutside;
  std::vector<int> touched;
  if (FindLinesTouchedByFigure(touched, figure)) {
    // Touching a line drops a running wait, since coming back inside sets inside_since_ anew. An
    // alarm already raised survives the touch.
    if (d.state_ != kInAlarm)
      d.state_ = kOnLine;
    for (int index : touched)
      line_crossed_[static_cast<std::size_t>(index)] = true;
    return;
  }
  if (d.state_ == kOnLine)
    d.state_ = kOutside;
  // From here on an alarm is held even if the figure slows down or leaves the masks.
  if (d.state_ == kInAlarm)
    return;

  bool speedOk = true;
  if (tracker_->GetTrackerKind() == 1) {
    float speed = 0;
    // An unknown speed counts as too slow, even with a minimum of 0. With a minimum of 2, a speed
    // of 2 passes and 1.9 does not.
    speedOk = figure.GetSpeedKmh(speed);
    if (speedOk)
      d.speed_kmh_ = speed;
    speedOk = speedOk && !(speed < min_speed_kmh_);
  }

  // kInside is left out so that inside_since_ keeps the time of entry instead of moving with every
  // frame.
  if (d.state_ == kOutside || d.state_ == kCreatedInsideMask || d.state_ == kInsideLittleSpeed) {
    bool inside = false;
    if (intelligent_motion_) {
      inside = IsFigureInMasks(figure);
    } else {
      const bool fromOutside = CameFromOutside(figure);
      // Not final: once the history holds a centroid outside the masks, the figure can still enter
      // and be timed.
      if (!fromOutside)
        d.state_ = kCreatedInsideMask;
      inside = fromOutside && IsFigureInMasks(figure);
    }
    if (inside) {
      if (speedOk) {
        d.state_ = kInside;
        d.inside_since_ = t;
      } else {
        d.state_ = kInsideLittleSpeed;
      }
    }
  }

  if (d.state_ == kInside) {
    // A slow frame ends the wait and takes no shadow sample. When the speed is back, the violation
    // time starts from zero.
    if (!speedOk) {
      d.state_ = kInsideLittleSpeed;
      return;
    }
    if (d.shadow_.NeedsSample(t))
      d.shadow_.AddSample(figure, t);
    // With a violation time of 0 the shadow check alone sets the pace: samples at 1100, 1500 and
    // 1900 allow the alarm at 1900.
    if (d.shadow_.IsFinished() && !d.shadow_.IsDecided()) {
      d.state_ = kClassifiedAsFalseObject;
    } else if (d.shadow_.IsFinished() && d.shadow_.IsDecided() && TimeToViolation(d.inside_since_) <= 0) {
      d.state_ = kInAlarm;
      SignalFigureAlarm();
    }
  }
}

// A share in which 1 is a full alarm, not a percentage. States other than kInside and kInAlarm
// give 0.
float CVCAEntry::GetAlarmPercent(const TFigureDesc& d) const {
  if (d.state_ == kInAlarm)
    return 1;
  if (d.state_ != kInside)
    return 0;
  return ViolationProgress(d.inside_since_, d.shadow_);
}

void CVCAEntry::WriteOutput(CRefData& details) {
  CDrawScriptLayer& layer = GetDrawScript(".", tracker_->GetFrameWidth(), 0);
  AppendConfigEcho(details);
  if (osd_shapes_)
    DrawMasks(layer, 9);
  // Crossed lines go into the details even when no shapes are drawn; the layer is then null.
  AppendCrossedLines(details, osd_shapes_ ? &layer : nullptr, 7);
  WriteFigureRecords(details, descriptors_, [&](tracker::CFigure& figure, TFigureDesc& d, CRefData&) {
    const float p = GetAlarmPercent(d);
    if (osd_shapes_)
      DrawFigure(d, figure, layer, p);
    return p;
  });
  if (osd_shapes_)
    DrawFilterLegend(layer);
}

void CVCAEntry::DrawFigure(const TFigureDesc& d, const tracker::CFigure& figure, CDrawScriptLayer& layer,
                           float percent) {
  const CPolygon& o = figure.outline_;
  const TIntRect box{o.left, o.top, o.right, o.bottom};
  switch (d.state_) {
  case kClassifiedAsFalseObject:
    DrawFalseObjectBox(layer, o);
    break;
  case kOnLine:
  case kInsideLittleSpeed:
    layer.DrawRect(box, 12);
    break;
  case kInside:
  case kInAlarm:
    layer.DrawFilledRect(box, BlendAlarmColor(percent));
    break;
  default:
    break;
  }
  const int height = tracker_->GetFrameHeight();
  CDrawLogMsg writer(&layer, {o.centroidX, std::min(o.centroidY, height - 40)}, 4);
  writer.Print(FigureTypeName(figure.GetType()));
  writer.Print(EntryStateName(d.state_));
  // Judge returns before reading the speed during an alarm, so speed_kmh_ would be out of date
  // here.
  if (d.state_ != kInAlarm)
    writer.Printf("%3.0f km/h", double(d.speed_kmh_));
  if (d.state_ >= kInside && d.state_ <= kClassifiedAsFalseObject)
    d.shadow_.ShowStatus(last_frame_time_, writer);
  if (d.state_ == kInside) {
    // The time can run out before the shadow check finishes, so a negative remainder is shown as
    // 0.
    writer.Printf("%lldms", static_cast<long long>(std::max<int64_t>(TimeToViolation(d.inside_since_), 0)));
    writer.Printf("%3.3f", double(percent));
  }
}

} // namespace ynq

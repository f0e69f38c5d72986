/*
 * Follows figures against configured lines and decides when one has crossed and may be counted.
 * StepCrossings runs Judge on the tracker's figures, which moves a state kept per figure id from
 * touching a line, through a trajectory crossing and shadow samples, to counted or rejected; the
 * derived class learns of a count through OnCounted. WriteCrossingOutput reads the same states and
 * the per-line flags for the report and the drawing. ConfigureCrossing needs frame_width_ set
 * beforehand, as line coordinates are scaled by it.
 */
#include "legacy/lib2x/vca/VCALineCrossing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/osd/DrawScriptLayer.h"
#include "legacy/lib2x/tracker/DrawLogMsg.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Indexed by TState, so the order has to match the enum.
constexpr const char* kStateNames[6] = {"NotCrossed",    "FilteredOut", "OnLine",
                                        "ShadowChecked", "Crossed",     "ClassifiedAsFalseObject"};

// The vector scaled to 18 pixels, truncated; zero for a vector of no length.
TCPoint<int32_t> Scaled18(int64_t x, int64_t y) {
  // The vector (30, 40) has length 50 and becomes (10, 14).
  const double length = std::sqrt(double(x * x + y * y));
  if (length < 0.000001)
    return {0, 0};
  return {static_cast<int32_t>(double(x) * 18 / length), static_cast<int32_t>(double(y) * 18 / length)};
}

} // namespace

const char* CrossingStateName(int state) { return state >= 0 && state < 6 ? kStateNames[state] : ""; }

const char* CrossingDirectionName(int direction) {
  return direction == 1 ? "LeftToRight" : direction == 2 ? "RightToLeft" : "NoCrossing";
}

// Descriptors may call owner_->RestoreFigureAlarm() as they go, so they are dropped here while the
// object's other members still exist.
CVCALineCrossing::~CVCALineCrossing() { descriptors_.Clear(); }

void CVCALineCrossing::ConfigureCrossing(const CRefData& config) {
  descriptors_.timeout = 3500;
  const CRefData tree = config ? config : CRefData();
  alarm_direction_text_ = tree->GetString(Token("AlarmDirection"), "");
  // Text other than the two names, including none, means both directions.
  alarm_direction_ = alarm_direction_text_ == "RightToLeft" ? 2 : alarm_direction_text_ == "LeftToRight" ? 1 : 0;
  lines_.clear();
  line_crossed_.clear();
  CRefData lines;
  const bool hasLines = tree->FindRefData(Token("Lines"), lines);
  for (int i = 0; hasLines && i < lines->Count(); ++i) {
    const CRefData element = lines->GetRefDataAt(i);
    auto pixel = [&](const char* key) {
      // Both axes are scaled by the frame width. A null element still yields a segment of zeros,
      // so line indexes keep matching the configuration.
      return PixelFromVirtual(element ? element->GetInt(Token(key), 0) : 0, frame_width_);
    };
    lines_.push_back(TIntSegment{pixel("X0"), pixel("Y0"), pixel("X1"), pixel("Y1")});
    line_crossed_.push_back(false);
  }
  config_echo_->AddStringCStr(Token("AlarmDirection"), alarm_direction_text_);
  config_echo_->AddRefData(Token("Lines"), hasLines ? lines->Clone() : CRefData());
}

void CVCALineCrossing::WriteCrossingConfig(CRefData& out) const {
  CRefData lines;
  for (const TIntSegment& l : lines_) {
    CRefData element;
    element->AddInt(Token("X0"), VirtualFromPixel(l.x1, frame_width_));
    element->AddInt(Token("Y0"), VirtualFromPixel(l.y1, frame_width_));
    element->AddInt(Token("X1"), VirtualFromPixel(l.x2, frame_width_));
    element->AddInt(Token("Y1"), VirtualFromPixel(l.y2, frame_width_));
    lines->AppendRefData(element);
  }
  out->AddRefData(Token("Lines"), lines);
}

bool CVCALineCrossing::StepCrossings(bool clearOfLinesToCross) {
  return StepFigures(descriptors_, true, true,
                     [&](tracker::CFigure& f, TFigureDesc& d) { Judge(f, d, clearOfLinesToCross); });
}

void CVCALineCrossing::Judge(tracker::CFigure& figure, TFigureDesc& d, bool clearOfLinesToCross) {
  const int64_t t = last_frame_time_;
  if (!PassesFigureFilter(figure)) {
    d.state_ = kFilteredOut;
    d.direction_ = 0;
    return;
  }
  if (d.state_ == kFilteredOut)
    d.state_ = kNotCrossed;
  std::vector<int> touched;
  const bool touching = FindLinesTouchedByFigure(touched, figure);
  // Touching puts the state back to OnLine, even that of a counted figure. counted_ stays set and
  // is what prevents a second count below.
  if (touching) {
    d.state_ = kOnLine;
    for (int index : touched)
      line_crossed_[static_cast<std::size_t>(index)] = true;
  }
  if (d.IsCounted())
    return;
  if (d.state_ == kNotCrossed || d.state_ == kOnLine) {
    int line = 0;
    d.direction_ = FindTrajectoryCrossing(figure, line);
    if (d.direction_ != 0) {
      line_crossed_[static_cast<std::size_t>(line)] = true;
      // A crossing in the unwanted direction marks the line but does not advance the state. With
      // clearOfLinesToCross the state also stays put while the figure still touches a line.
      if ((alarm_direction_ == 0 || alarm_direction_ == d.direction_) && !(clearOfLinesToCross && touching))
        d.state_ = kShadowChecked;
    }
  }
  if (d.state_ == kShadowChecked) {
    CShadowSampler& s = d.shadow_;
    if (s.NeedsSample(t))
      s.AddSample(figure, t);
    // Once enough samples are taken, one shadow sample or fewer than three object samples rejects
    // the figure. With off_ set this test is passed over and IsDecided alone opens the count.
    if (!s.off_ && s.taken_ >= s.needed_ && (s.shadow_samples_ > 0 || s.object_samples_ < 3)) {
      d.state_ = kClassifiedAsFalseObject;
    } else if (s.IsDecided() && !d.counted_) {
      // Set before OnCounted, so that the derived class sees the figure as counted.
      d.counted_ = true;
      d.state_ = kCrossed;
      OnCounted(figure, d);
    }
  }
}

float CVCALineCrossing::CrossingPercent(const TFigureDesc& d) const {
  switch (d.state_) {
  case kNotCrossed:
  case kFilteredOut:
  case kClassifiedAsFalseObject:
    return 0;
  case kOnLine:
    return shadow_elimination_ ? 0.333f : 0.5f;
  case kShadowChecked:
    // With shadow elimination a progress of 0.5 gives 0.5 * 0.666 + 0.333 = 0.666, between
    // OnLine's 0.333 and the 1 of a crossed figure.
    return shadow_elimination_ ? d.shadow_.GetProgress(last_frame_time_) * 0.666f + 0.333f : 1.f;
  default:
    return 1;
  }
}

void CVCALineCrossing::WriteCrossingOutput(CRefData& details, const int figureCounts[3]) {
  AppendConfigEcho(details);
  CDrawScriptLayer& layer = GetDrawScript(".", tracker_->GetFrameWidth(), 0);
  CRefData indexes;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (line_crossed_[i])
      indexes->AddInt(kKeyUnnamed, static_cast<int>(i));
    DrawCountingLine(layer, lines_[i], line_crossed_[i] ? 7 : 10);
  }
  details->AddRefData(Token("IndexesOfCrossedLines"), indexes);
  WriteFigureRecords(details, descriptors_, [&](tracker::CFigure& figure, TFigureDesc& d, CRefData&) {
    const float p = CrossingPercent(d);
    if (osd_shapes_)
      DrawCountingFigure(d, figure, layer, p);
    return p;
  });
  if (!osd_shapes_)
    return;
  DrawFilterLegend(layer);
  const int w = tracker_->GetFrameWidth(), h = tracker_->GetFrameHeight();
  char text[1024];
  // figureCounts is indexed by direction: 1 is left to right, 2 right to left. A direction that
  // can alarm is drawn in colour 7, the other in 8; with alarm_direction_ 0 both are 7.
  std::snprintf(text, sizeof text, "RightToLeft: %d", figureCounts[2]);
  layer.DrawText({w / 5, h * 215 / 240}, text, alarm_direction_ == 0 || alarm_direction_ == 2 ? 7 : 8, 25, 9);
  std::snprintf(text, sizeof text, "LeftToRight: %d", figureCounts[1]);
  layer.DrawText({w * 3 / 5, h * 215 / 240}, text, alarm_direction_ == 0 || alarm_direction_ == 1 ? 7 : 8, 25, 9);
}

void CVCALineCrossing::DrawCountingLine(CDrawScriptLayer& layer, const TIntSegment& l, int colour) const {
  layer.DrawLine({l.x1, l.y1}, {l.x2, l.y2}, colour);
  // The two vectors are perpendicular to the line and opposite. For (0, 0) to (100, 0), r is (0,
  // -18) and q is (0, 18), so the right-to-left arrow runs from (55, 0) to (55, -18) and the
  // left-to-right one from (45, 0) to (45, 18).
  const TCPoint<int32_t> r = Scaled18(int64_t(l.y2) - l.y1, int64_t(l.x1) - l.x2);
  const TCPoint<int32_t> q = Scaled18(int64_t(l.y1) - l.y2, int64_t(l.x2) - l.x1);
  // A line from a configuration may lie anywhere in 32 bits: the points between its ends and the
  // arrows' tips are worked out in 64 bits and held at the limits.
  auto held = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  auto between = [&](int64_t a, int64_t b, int64_t wa) { return held((wa * a + (100 - wa) * b) / 100); };
  const TCPoint<int32_t> p55{between(l.x2, l.x1, 55), between(l.y2, l.y1, 55)};
  const TCPoint<int32_t> p45{between(l.x2, l.x1, 45), between(l.y2, l.y1, 45)};
  layer.DrawArrow(p55, {held(int64_t(p55.x) + r.x), held(int64_t(p55.y) + r.y)}, alarm_direction_ == 0 || alarm_direction_ == 2 ? 7 : 8);
  layer.DrawArrow(p45, {held(int64_t(p45.x) + q.x), held(int64_t(p45.y) + q.y)}, alarm_direction_ == 0 || alarm_direction_ == 1 ? 7 : 8);
}

void CVCALineCrossing::DrawCountingFigure(const TFigureDesc& d, const tracker::CFigure& figure,
                                          CDrawScriptLayer& layer, float percent) const {
  const CPolygon& o = figure.outline_;
  const TIntRect box{o.left, o.top, o.right, o.bottom};
  if (d.state_ == kClassifiedAsFalseObject) {
    DrawFalseObjectBox(layer, o);
  } else if (d.state_ >= kOnLine && d.state_ <= kCrossed) {
    layer.DrawFilledRect(box, BlendAlarmColor(percent));
  }
  // The text starts at least 40 pixels above the bottom, which leaves room for the lines that
  // follow.
  CDrawLogMsg writer(&layer, {o.centroidX, std::min(o.centroidY, tracker_->GetFrameHeight() - 40)}, 4);
  writer.Print(FigureTypeName(figure.GetType()));
  writer.Print(CrossingStateName(d.state_));
  writer.Print(CrossingDirectionName(d.direction_));
  // Relies on the enum order: ShadowChecked, Crossed and ClassifiedAsFalseObject come last.
  if (d.state_ >= kShadowChecked)
    d.shadow_.ShowStatus(last_frame_time_, writer);
  writer.Printf("%3.3f", double(percent));
}

} // namespace ynq

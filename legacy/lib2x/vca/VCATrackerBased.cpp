/*
 * Common ground for detectors that watch tracked figures: it holds the configured filters, masks,
 * lines and alarm direction, and answers geometric questions about a figure. Configure turns the
 * mask polygons into both areas and a flat list of line segments, and the direction setting into a
 * pair of angle limits that the later tests rely on. Times for alarms and progress are measured
 * against last_frame_time_, whereas motion is measured against the tracker's own timestamp. The
 * remaining code writes figure records and draws the overlay from that same state.
 */
#include "legacy/lib2x/vca/VCATrackerBased.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdio>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/osd/DrawScriptLayer.h"
#include "main/lib/base/saturating.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

constexpr float kTwoPi = 6.283185f;
constexpr const char* kTypeNames[5] = {"", "Other", "Human", "Vehicle", "SmallObject"};

TIntSegment Segment(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return TIntSegment{x1, y1, x2, y2}; }

} // namespace

// Types outside 1 to 4 give an empty string, so the table is never read out of bounds.
const char* FigureTypeName(int type) { return type >= 1 && type <= 4 ? kTypeNames[type] : ""; }

// A positive angle turns the vector counterclockwise on a picture whose y axis points down: (50,
// 0) turned by 90 degrees becomes (0, -50). Results are cut toward zero, not rounded.
void RotateVector(TCPoint<int32_t>& v, float angle) {
  // The angle comes from a detector's configuration: one that is not a number (or infinite)
  // leaves the vector as it is, and a result past 32 bits is held at the limit.
  if (!std::isfinite(angle))
    return;
  const float c = std::cos(angle), s = std::sin(angle);
  const float x = static_cast<float>(v.x), y = static_cast<float>(v.y);
  auto whole = [](float f) {
    f = std::trunc(f);
    // The limits are tested before the cast, because converting a float outside the 32-bit range
    // is undefined. -2147483648 itself still fits and is converted.
    return f >= 2147483648.0f ? INT32_MAX : f < -2147483648.0f ? INT32_MIN : static_cast<int32_t>(f);
  };
  v = {whole(x * c + y * s), whole(y * c - x * s)};
}

uint32_t BlendAlarmColor(float percent) {
  static constexpr int kC1[3] = {255, 255, 0}, kC2[3] = {255, 0, 0};
  // A NaN progress would make every byte undefined; it draws as the start colour.
  if (std::isnan(percent))
    percent = 0;
  uint32_t colour = 0x80000000u;
  for (int k = 0; k < 3; ++k) {
    // Extends the blend backwards beyond the start colour, so that it holds until about a third of
    // the way and then moves to the end colour. For the second byte b is about 383: progress 0 and
    // 0.333 both give 255, 0.5 gives 191 and 1 gives 0.
    const float b = (static_cast<float>(kC1[k]) - static_cast<float>(kC2[k]) * 0.333f) / 0.666f;
    const float c = std::trunc(b + percent * (static_cast<float>(kC2[k]) - b) + 0.5f);
    // b and the progress may lie outside the byte range, so the result is held at 0 and 255 before
    // it is shifted into place.
    const uint32_t byte = c > 254 ? 255u : c <= 0 ? 0u : static_cast<uint32_t>(c);
    colour |= byte << (8 * k);
  }
  return colour;
}

CVCATrackerBased::CVCATrackerBased() {
  lines_.reserve(10);
  object_colors_.Reserve(16);
  line_crossed_.reserve(10);
}

// Accepts a null tracker, with a frame size of 0, and a null config, with the defaults. The order
// matters: masks come before the lines made from them, and the direction angles before the limits.
bool CVCATrackerBased::Configure(tracker::CTrackerInterface* tracker, const CRefData& config, int64_t time) {
  alarm_shown_ = signal_request_ = restore_request_ = false;
  last_frame_time_ = 0;
  tracker_ = tracker;
  frame_width_ = tracker ? tracker->GetFrameWidth() : 0;
  const int frameHeight = tracker ? tracker->GetFrameHeight() : 0;
  CVCABase::Configure(config, frame_width_, frameHeight, time);
  const CRefData tree = config ? config : CRefData();

  shadow_elimination_ = tree->GetBool(Token("ShadowElimination"), false);
  tree->GetInt64(Token("ViolationTimeMs"), violation_time_ms_, 0);
  location_x_ = tree->GetInt(Token("LocationX"), -1);
  location_y_ = tree->GetInt(Token("LocationY"), -1);
  alarm_direction_deg_ = static_cast<float>(tree->GetDouble(Token("AlarmDirectionDeg"), 0));
  alarm_direction_range_deg_ = static_cast<float>(tree->GetDouble(Token("AlarmDirectionDegRange"), 45));

  std::fill(std::begin(type_enabled_), std::end(type_enabled_), false);
  CRefData types;
  bool anyType = false;
  if (tree->FindRefData(Token("ObjectTypes"), types)) {
    for (int i = 0; i < types->Count(); ++i) {
      CStr name;
      // Set for each entry, even one that is no string or names no known type. A list of unknown
      // names therefore enables nothing, while an absent or empty list enables types 1 to 4.
      anyType = true;
      if (!types->GetStringAt(i, name, ""))
        continue;
      for (int t = 1; t <= 4; ++t)
        if (name == kTypeNames[t])
          type_enabled_[t] = true;
    }
  }
  if (!anyType)
    std::fill(std::begin(type_enabled_) + 1, std::end(type_enabled_), true);
  // Type 0 has no name to be listed by, so it follows "Other". This has to come after both ways of
  // filling the array.
  type_enabled_[0] = type_enabled_[1];

  ReadObjectColors(tree, object_colors_);

  mask_polygons_.clear();
  CRefData masks;
  const bool hasMasks = tree->FindRefData(Token("Masks"), masks);
  if (hasMasks)
    ReadPolygonList(mask_polygons_, masks, frame_width_);
  lines_.clear();
  line_crossed_.clear();
  for (const CPolygon& polygon : mask_polygons_)
    for (int i = 1; i < polygon.Count(); ++i) {
      lines_.push_back(Segment(polygon[i - 1].x, polygon[i - 1].y, polygon[i].x, polygon[i].y));
      line_crossed_.push_back(false);
    }

  alarm_direction_rad_ = static_cast<float>(double(alarm_direction_deg_) * 3.141592 / 180);
  alarm_range_rad_ = static_cast<float>(double(alarm_direction_range_deg_) * 3.141592 / 180);
  // The direction is a 50-pixel arrow, and the range is opened to both sides of it: a range of 45
  // degrees accepts a sector of 90. Integer end points make the limits slightly coarse, as 35.36
  // becomes 35.
  TCPoint<int32_t> base{50, 0};
  RotateVector(base, alarm_direction_rad_);
  range_edge_a_ = range_edge_b_ = base;
  RotateVector(range_edge_a_, alarm_range_rad_);
  RotateVector(range_edge_b_, -alarm_range_rad_);
  alarm_angle_min_ = AngleOf(float(range_edge_a_.x), float(range_edge_a_.y), 0.000001f);
  alarm_angle_max_ = AngleOf(float(range_edge_b_.x), float(range_edge_b_.y), 0.000001f);
  // The sector spans the point where angles wrap, so the lower limit moves down a full turn to
  // keep min <= max. Limits of 5.50 and 0.79 become -0.78 and 0.79.
  if (alarm_angle_min_ > alarm_angle_max_)
    alarm_angle_min_ -= kTwoPi;

  figures_in_alarm_ = 0;
  config_echo_ = CRefData();
  config_echo_->AddRefData(Token("Masks"), hasMasks ? masks : CRefData());
  vca_state_ = 3;
  EventMgr().SetInit(time);
  EventMgr().SetNormal(time);
  return true;
}

// Gives the settings in the form Configure reads. Polygons are converted back with the same
// frame_width_ they were read with; type 0 is left out because it follows "Other".
CRefData CVCATrackerBased::GetConfig() const {
  CRefData out = CVCABase::GetConfig();
  out->AddBool(Token("ShadowElimination"), shadow_elimination_);
  out->AddInt64(Token("ViolationTimeMs"), violation_time_ms_);
  CRefData types;
  for (int t : {2, 3, 1, 4})
    if (type_enabled_[t])
      types->AddString(kKeyUnnamed, kTypeNames[t]);
  out->AddRefData(Token("ObjectTypes"), types);
  CRefData tree = out;
  WriteObjectColors(object_colors_, tree, Token("ObjectColors"));
  CRefData masks;
  WritePolygonList(masks, mask_polygons_, frame_width_);
  out->AddRefData(Token("Masks"), masks);
  out->AddInt(Token("LocationX"), location_x_);
  out->AddInt(Token("LocationY"), location_y_);
  out->AddDouble(Token("AlarmDirectionDeg"), alarm_direction_deg_);
  out->AddDouble(Token("AlarmDirectionDegRange"), alarm_direction_range_deg_);
  return out;
}

// Has to be paired with RestoreFigureAlarm, one call per figure, or figures_in_alarm_ drifts away
// from the number of figures in alarm.
void CVCATrackerBased::SignalFigureAlarm() {
  if (IsOsdEnabled())
    AddOsdMessage(".", "Signal\n");
  ++figures_in_alarm_;
  EventMgr().Signal(last_frame_time_);
}

void CVCATrackerBased::RestoreFigureAlarm() {
  if (IsOsdEnabled())
    AddOsdMessage(".", "Restore\n");
  --figures_in_alarm_;
  EventMgr().Restore(last_frame_time_);
}

bool CVCATrackerBased::PassesFigureFilter(const tracker::CMetadataFigure& figure) const {
  if (!TypeEnabled(figure.GetType()))
    return false;
  // An empty colour list lets figures of any colour pass; otherwise one shared colour is enough.
  return object_colors_.GetSize() == 0 || ArraysIntersect(object_colors_, figure.colors_);
}

bool CVCATrackerBased::IsPointInMasks(int32_t x, int32_t y) const {
  // Without masks the whole picture counts as inside.
  if (mask_polygons_.empty())
    return true;
  for (const CPolygon& polygon : mask_polygons_)
    if (polygon.Contains({x, y}))
      return true;
  return false;
}

// Tries the four corners of the bounding box first and accepts the figure if they are all inside,
// without looking at the outline. Otherwise each outline point must be inside, though different
// points may lie in different polygons.
bool CVCATrackerBased::IsFigureInMasks(const tracker::CMetadataFigure& figure) const {
  const CPolygon& o = figure.outline_;
  if (IsPointInMasks(o.left, o.top) && IsPointInMasks(o.right, o.top) && IsPointInMasks(o.right, o.bottom) &&
      IsPointInMasks(o.left, o.bottom))
    return true;
  for (const CPolygon::TPoint& p : o.Points())
    if (!IsPointInMasks(p.x, p.y))
      return false;
  return true;
}

// Replaces the contents of indexes; the result is in ascending order.
bool CVCATrackerBased::FindLinesCrossedBySegment(std::vector<int>& indexes, const TIntSegment& segment) const {
  indexes.clear();
  TCPoint<int32_t> at;
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (SegmentIntersection(at, lines_[i], segment))
      indexes.push_back(static_cast<int>(i));
  return !indexes.empty();
}

bool CVCATrackerBased::FindLinesTouchedByFigure(std::vector<int>& indexes,
                                                const tracker::CMetadataFigure& figure) const {
  indexes.clear();
  const CPolygon& o = figure.outline_;
  const TIntSegment edges[4] = {Segment(o.left, o.top, o.right, o.top), Segment(o.right, o.top, o.right, o.bottom),
                                Segment(o.right, o.bottom, o.left, o.bottom),
                                Segment(o.left, o.bottom, o.left, o.top)};
  std::vector<int> found;
  bool any = false;
  // A cheap test with four edges: if the bounding box crosses no line, the outline is not walked.
  for (const TIntSegment& edge : edges)
    any = FindLinesCrossedBySegment(found, edge) || any;
  if (!any)
    return false;
  for (int i = 1; i < o.Count(); ++i) {
    FindLinesCrossedBySegment(found, Segment(o[i - 1].x, o[i - 1].y, o[i].x, o[i].y));
    // Several outline segments can cross the same line, so an index is added once only. The order
    // is that of first contact along the outline.
    for (int index : found)
      if (std::find(indexes.begin(), indexes.end(), index) == indexes.end())
        indexes.push_back(index);
  }
  return !indexes.empty();
}

// Returns the side the figure arrives on, 1 or 2, for the first crossing in its history, or 0 with
// line left unchanged. For a line from (160, 0) to (160, 240), d is -240 * (cx - 160): a step from
// cx 150 to 170 goes from side 1 to side 2 and returns 2.
int CVCATrackerBased::FindTrajectoryCrossing(const tracker::CMetadataFigure& figure, int& line) const {
  // A centroid on a line itself (side 0) has not crossed it: read as a side, it would count as
  // "LeftToRight" whichever way the figure goes, and a figure that touches the line and turns
  // back would count as crossing it. Such centroids are passed over: a crossing is a step from
  // the last centroid off the line to one on its other side, through the line's segment.
  struct TOff {
    const tracker::TFigureHistoryItem* item = nullptr;
    int side = 0;
  };
  std::vector<TOff> last(lines_.size());
  TCPoint<int32_t> at;
  for (const tracker::TFigureHistoryItem& newer : figure.history_) {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const TIntSegment& l = lines_[i];
      // The cross product, taken in 64 bits since a product of two coordinate differences may not
      // fit in 32. Its sign tells the side.
      const int64_t d = (int64_t(newer.cy) - l.y1) * (int64_t(l.x2) - l.x1) +
                        (int64_t(newer.cx) - l.x1) * (int64_t(l.y1) - l.y2);
      if (d == 0)
        continue;
      const int side = d < 0 ? 2 : 1;
      TOff& off = last[i];
      if (off.item != nullptr && off.side != side &&
          SegmentIntersection(at, l, Segment(off.item->cx, off.item->cy, newer.cx, newer.cy))) {
        line = static_cast<int>(i);
        return side;
      }
      // Also reached when the side changed without meeting the segment, as when a figure walks
      // round the end of a line. The new side is then the starting point for the next step.
      off = {&newer, side};
    }
  }
  return 0;
}

bool CVCATrackerBased::GetMotionVector(const tracker::CMetadataFigure& figure, TCPoint<int32_t>& v,
                                       int64_t now) const {
  v = {0, 0};
  const tracker::TFigureHistory& history = figure.history_;
  if (history.size() < 2)
    return false;
  const tracker::TFigureHistoryItem& n = history.back();
  const tracker::TFigureHistoryItem* r = nullptr;
  // Newest to older, never the oldest item itself.
  for (auto it = history.rbegin(); std::next(it) != history.rend(); ++it)
    if (now - it->time > 500) {
      r = &*it;
      break;
    }
  if (r == nullptr)
    return false;
  const int64_t dx = int64_t(n.sx) - r->sx, dy = int64_t(n.sy) - r->sy;
  // Less than 10 pixels is no movement: (6, 8) gives 100 and passes, (7, 7) gives 98 and fails. A
  // newest item that is itself over 500 ms old is compared with itself and ends here too. v stays
  // (0, 0).
  if (dx * dx + dy * dy < 100)
    return false;
  v = {static_cast<int32_t>(dx), static_cast<int32_t>(dy)};
  return true;
}

// v receives the motion vector, which is filled in even if the direction then turns out to be
// outside the range.
bool CVCATrackerBased::IsMovingInAlarmDirection(TCPoint<int32_t>& v, const tracker::CMetadataFigure& figure) const {
  if (tracker_ == nullptr || !GetMotionVector(figure, v, tracker_->GetTimestamp()))
    return false;
  return IsAngleInAlarmRange(float(v.x), float(v.y));
}

bool CVCATrackerBased::IsAngleInAlarmRange(float vx, float vy) const {
  float a = AngleOf(vx, vy, 0.000001f);
  // Brings the angle into the same turn as the limits set by Configure. With limits of -0.78 and
  // 0.79 an angle of 6.0 becomes -0.28 and is inside.
  if (a > alarm_angle_max_)
    a -= kTwoPi;
  return alarm_angle_min_ <= a && a <= alarm_angle_max_;
}

void CVCATrackerBased::AppendFigureRecord(const tracker::CMetadataFigure& figure, CRefData& list, float percent,
                                          const CRefData& prepared) {
  // Cloned, so that one prepared record can serve several figures without collecting their ids.
  CRefData record = prepared ? prepared->Clone() : CRefData();
  record->AddInt64(Token("Id"), figure.id_);
  record->AddString(Token("ObjectType"), FigureTypeName(figure.GetType()));
  // percent is a fraction here: 0.4 is written as 40.
  record->AddDouble(Token("AlarmPercent"), double(percent) * 100);
  list->AppendRefData(record);
}

void CVCATrackerBased::DrawFilterLegend(CDrawScriptLayer& layer) const {
  const int w = tracker_ ? tracker_->GetFrameWidth() : 0;
  const int h = tracker_ ? tracker_->GetFrameHeight() : 0;
  char text[1024];
  if (alarm_shown_) {
    std::snprintf(text, sizeof text, "ALARM: occured by %d objects", figures_in_alarm_);
    layer.DrawText({w * 3 / 10, h * 200 / 240}, text, 7, 25, 9);
  }
  // Spreads the names over fifths of the width, at 64, 128, 192 and 256 for a width of 320; the
  // colour number shows whether a type is enabled.
  static constexpr int kOrder[4] = {2, 3, 4, 1};
  for (int i = 0; i < 4; ++i)
    layer.DrawText({(i + 1) * w / 5, h * 230 / 240}, kTypeNames[kOrder[i]], type_enabled_[kOrder[i]] ? 7 : 8, 25, 8);
  int y = 10;
  // Colour codes are single bits, so doubling visits 11 of them. y moves on only for a colour that
  // is drawn, which leaves no gaps in the list.
  for (uint16_t code = 1; code <= 1024; code = static_cast<uint16_t>(code * 2)) {
    bool present = false;
    for (int i = 0; i < object_colors_.GetSize(); ++i)
      present = present || object_colors_[i].code == code;
    if (!present)
      continue;
    layer.DrawText({10, y}, CRecColor::GetName(code), 7, 25, 6);
    y += 12;
  }
}

// Negative once the time has run out: since 1000 with a violation time of 3000 leaves 1500 at
// frame time 2500.
int64_t CVCATrackerBased::TimeToViolation(int64_t since) const {
  return kwlib::SaturatingSub(kwlib::SaturatingAdd(since, violation_time_ms_), last_frame_time_);
}

// The longer of two waits decides: the violation time, and the time until the last needed sample.
// With since and the first sample at 1000, a violation time of 2000, 5 samples at intervals of
// 1000 and the frame at 2000, the waits are 1000 and 3000, the whole is 5000 and the progress 0.4.
float CVCATrackerBased::ViolationProgress(int64_t since, const CShadowSampler& s) const {
  // The violation time and the sampler's counts come from the configuration: any value, so the
  // sums saturate rather than overflow.
  using kwlib::SaturatingAdd, kwlib::SaturatingMul, kwlib::SaturatingSub;
  const int64_t v = violation_time_ms_, t = last_frame_time_;
  const int64_t t1 = TimeToViolation(since);
  const int64_t t2 =
      s.off_ ? 0
             : SaturatingSub(
                   SaturatingAdd(s.first_sample_time_, SaturatingMul(SaturatingSub(s.needed_, 1), s.interval_)), t);
  const int64_t span = s.off_ ? 0 : SaturatingMul(s.needed_, s.interval_);
  const int64_t whole = std::max(v, span);
  // Nothing to wait for (and never a division by zero, nor by a negative time).
  if (whole <= 0)
    return 1;
  // With the sampler off t2 is 0, which keeps the result from passing 1. With it on, the result
  // grows beyond 1 once both waits are over.
  return static_cast<float>(1.0 - double(std::max(t1, t2)) / double(whole));
}

void CVCATrackerBased::DrawMasks(CDrawScriptLayer& layer, int colour) const {
  for (const CPolygon& polygon : mask_polygons_) {
    CDrawScriptLayer::TPolygon points;
    points.SetSize(polygon.Count());
    for (int i = 0; i < polygon.Count(); ++i)
      points[i] = polygon[i];
    layer.DrawPolygon(points, colour);
  }
}

// Null without a tracker, for an unknown id and for a hidden figure. Otherwise the pointer leads
// into the tracker's own map, so it holds no longer than that entry does.
tracker::CFigure* CVCATrackerBased::VisibleFigure(int64_t id) const {
  if (tracker_ == nullptr)
    return nullptr;
  tracker::TFigureMap& figures = tracker_->GetFigures();
  if (!figures.Contains(id))
    return nullptr;
  tracker::CFigure& figure = figures.Get(id);
  return figure.hidden_ ? nullptr : &figure;
}

// maximum is written as it comes, without the factor of 100 that AppendFigureRecord applies.
void CVCATrackerBased::AddFrameRecords(CRefData& details, float maximum, const CRefData& records) {
  details->AddDouble(Token("AlarmPercent"), maximum);
  details->AddRefData(Token("Figures"), records);
}

void CVCATrackerBased::DrawFalseObjectBox(CDrawScriptLayer& layer, const CPolygon& o) {
  layer.DrawRect(TIntRect{o.left, o.top, o.right, o.bottom}, 2);
  layer.DrawLine({o.left, o.top}, {o.right, o.bottom}, 12);
  layer.DrawLine({o.right, o.top}, {o.left, o.bottom}, 12);
}

void CVCATrackerBased::AppendConfigEcho(CRefData& details) const {
  if (config_echo_)
    details->AppendItems(*config_echo_);
}

// Relies on line_crossed_ and lines_ having equal length. Without a layer it writes the indexes
// alone, and the list is added even when it is empty.
void CVCATrackerBased::AppendCrossedLines(CRefData& details, CDrawScriptLayer* layer, int colour) const {
  CRefData indexes;
  for (std::size_t i = 0; i < line_crossed_.size(); ++i) {
    if (!line_crossed_[i])
      continue;
    indexes->AddInt(kKeyUnnamed, static_cast<int>(i));
    if (layer != nullptr)
      layer->DrawLine({lines_[i].x1, lines_[i].y1}, {lines_[i].x2, lines_[i].y2}, colour);
  }
  details->AddRefData(Token("IndexesOfCrossedLines"), indexes);
}

} // namespace ynq

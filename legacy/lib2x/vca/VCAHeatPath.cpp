/*
 * Turns the tracker's figures into heat maps and merged routes, frame by frame. ProcessFigures
 * converts a figure's last step into map cells and appends its position to a trajectory kept per
 * figure id. When the tracker no longer has the id, FinishPaths smooths the trajectory and merges
 * it into the nearest stored path or stores it as a new one. After the sending interval
 * SendResults reports maps and paths, which are then emptied, while trajectories of figures still
 * tracked carry on.
 */
#include "legacy/lib2x/vca/VCAHeatPath.h"

#include <algorithm>
#include <cstdio>

#include "legacy/lib2x/base/KWMem.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/osd/DrawScriptLayer.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// The largest map a configuration may ask for: a 16-bit cell count that stays a small picture.
constexpr int kMaxMapSide = 1024;

} // namespace

CVCAHeatPath::CVCAHeatPath() {
  SetName("vca_heat_path_");
  weighted_paths_.reserve(10);
}

bool CVCAHeatPath::Configure(tracker::CTrackerInterface* tracker, const CRefData& config, int64_t time) {
  CVCATrackerBased::Configure(tracker, config, time);
  const CRefData tree = config ? config : CRefData();
  // Sizes of 0 or less would make maps of no cells and divide by zero when scaling; a divisor
  // of 0 or less would divide by zero when reducing a path. They are held to 1 and above.
  map_width_ = std::clamp(tree->GetInt(Token("MapWidth"), 40), 1, kMaxMapSide);
  map_height_ = std::clamp(tree->GetInt(Token("MapHeight"), 30), 1, kMaxMapSide);
  send_interval_min_ = tree->GetInt(Token("EventSendingInterval"), 5);
  divisor_ = std::max(tree->GetInt(Token("Divisor"), 12), 1);
  merge_threshold_ = tree->GetInt(Token("MergeThreshold"), 40000);
  hot_spot_enabled_ = tree->GetBool(Token("HotSpotEnabled"), true);
  freq_path_enabled_ = tree->GetBool(Token("FreqPathEnabled"), true);
  simple_path_enabled_ = tree->GetBool(Token("SimplePathEnabled"), true);
  mask_border_ = tree->GetInt(Token("MaskBorder"), 2);
  spline_order_ = 3;
  // Has to follow the two sizes: it allocates the maps that AddLineToMap later writes through raw
  // pointers with the same width and height.
  ClearMaps();
  const int w = tracker ? tracker->GetFrameWidth() : 0, h = tracker ? tracker->GetFrameHeight() : 0;
  const int b = mask_border_;
  mask_polygons_.clear();
  CPolygon& inset = mask_polygons_.emplace_back();
  inset.AddPoint(b, b);
  inset.AddPoint(w - b, b);
  inset.AddPoint(w - b, h - b);
  inset.AddPoint(b, h - b);
  inset.UpdateGeometry();
  configured_ = true;
  return true;
}

// The held values are written, not the requested ones: a MapWidth of 0 reads back as 1.
CRefData CVCAHeatPath::GetConfig() const {
  CRefData out = CVCATrackerBased::GetConfig();
  out->AddInt(Token("MapWidth"), map_width_);
  out->AddInt(Token("MapHeight"), map_height_);
  out->AddInt(Token("EventSendingInterval"), send_interval_min_);
  out->AddBool(Token("HotSpotEnabled"), hot_spot_enabled_);
  out->AddBool(Token("FreqPathEnabled"), freq_path_enabled_);
  out->AddBool(Token("SimplePathEnabled"), simple_path_enabled_);
  out->AddInt(Token("MaskBorder"), mask_border_);
  out->AddInt(Token("Divisor"), divisor_);
  out->AddInt(Token("MergeThreshold"), merge_threshold_);
  return out;
}

void CVCAHeatPath::ClearMaps() {
  const std::size_t cells = static_cast<std::size_t>(map_width_) * static_cast<std::size_t>(map_height_);
  dwell_map_.assign(cells, 0);
  slow_path_map_.assign(cells, 0);
  fast_path_map_.assign(cells, 0);
}

void CVCAHeatPath::ProcessFigures() {
  if (!configured_ || tracker_ == nullptr)
    return;
  const int64_t t = tracker_->GetTimestamp();
  // The first call just sets the clocks and looks at no figure. From here on last_frame_time_ is
  // the start of the sending period and violation_time_ms_ the time of the previous frame.
  if (last_frame_time_ == 0) {
    last_frame_time_ = t;
    violation_time_ms_ = t;
    return;
  }
  const int w = tracker_->GetFrameWidth(), h = tracker_->GetFrameHeight();
  // Pixel to cell, multiplied in 64 bits before dividing: pixel (305, 120) of a 320 x 240 frame
  // falls in cell (38, 15) of a 40 x 30 map. A frame without size maps to cell 0.
  auto toMap = [&](int32_t x, int32_t y) {
    return TCPoint<int32_t>{w > 0 ? static_cast<int32_t>(int64_t(map_width_) * x / w) : 0,
                            h > 0 ? static_cast<int32_t>(int64_t(map_height_) * y / h) : 0};
  };
  for (auto& [id, figure] : tracker_->GetFigures()) {
    if (figure.hidden_)
      continue;
    if (!descriptors_.Contains(id)) {
      descriptors_.Insert(id, FigurePath());
      descriptors_.Get(id).owner_ = this;
    }
    FigurePath& path = descriptors_.Get(id);
    if (!figure.history_.empty())
      path.points_.push_back({figure.history_.back().cx, figure.history_.back().cy});
    float speed = 0;
    if (figure.history_.size() < 2 || !figure.GetSpeedKmh(speed))
      continue;
    const auto& newest = figure.history_.back();
    const auto& before = *std::prev(figure.history_.end(), 2);
    const TCPoint<int32_t> a = toMap(newest.cx, newest.cy), b = toMap(before.cx, before.cy);
    // Above 4 km/h the step counts as passing through; a step that stays inside one cell adds
    // nothing.
    if (speed > 4.0f) {
      if (!(a == b))
        AddLineToMap(b, a, fast_path_map_.data(), map_width_, map_height_, 1);
    } else if (IsFigureInMasks(figure)) {
      // Time since the previous frame in units of 10 ms: 100 ms adds 10. It is held to 16 bits, a
      // clock going backwards adds 0, and it is drawn even when both ends share a cell, as
      // standing still is what it measures.
      const int64_t dwell = (t - violation_time_ms_) / 10;
      AddLineToMap(b, a, dwell_map_.data(), map_width_, map_height_,
                   static_cast<uint16_t>(std::clamp<int64_t>(dwell, 0, 65535)));
      if (!(a == b))
        AddLineToMap(b, a, slow_path_map_.data(), map_width_, map_height_, 1);
    }
  }
  // Before the sending below, so that a path ending on this frame still belongs to the closing
  // period.
  FinishPaths();
  if (!skip_output_)
    DrawOutput();
  if (t > last_frame_time_ + int64_t(send_interval_min_) * 60000) {
    last_frame_time_ = t;
    SendResults(t);
    ClearMaps();
    weighted_paths_.clear();
  }
  // Set last, because the dwell time above needs the previous frame's value.
  violation_time_ms_ = t;
}

// One point farther from the start than half the frame width is enough, so a there-and-back walk
// counts as long. In a 320 wide frame a walk from x = 10 qualifies from x = 171 on.
bool CVCAHeatPath::IsLongPath(const TPathPoints& points) const {
  const int64_t half = (tracker_ ? tracker_->GetFrameWidth() : 0) / 2;
  for (const auto& p : points) {
    const int64_t dx = int64_t(p.x) - points.front().x, dy = int64_t(p.y) - points.front().y;
    if (dx * dx + dy * dy > half * half)
      return true;
  }
  return false;
}

void CVCAHeatPath::FinishPaths() {
  tracker::TFigureMap& figures = tracker_->GetFigures();
  std::vector<int64_t> finished;
  for (auto& [id, path] : descriptors_) {
    if (figures.Contains(id))
      continue;
    finished.push_back(id);
    const int n = static_cast<int>(path.points_.size());
    // With a divisor of 12 and order 3 a path needs at least 37 points, so 3 or more control
    // points are requested below: 60 points ask for 60 / 12 = 5.
    if (n <= divisor_ * spline_order_ || !IsLongPath(path.points_))
      continue;
    WeightedPath p;
    p.control_ = SampleBSpline(path.points_, spline_order_, n / divisor_);
    p.dense_ = SampleBSpline(p.control_, spline_order_, n);
    if (weighted_paths_.empty()) {
      weighted_paths_.push_back(std::move(p));
      continue;
    }
    std::size_t best = 0;
    int64_t bestDistance = PathDistance(weighted_paths_[0].dense_, p.dense_);
    for (std::size_t i = 1; i < weighted_paths_.size(); ++i) {
      const int64_t d = PathDistance(weighted_paths_[i].dense_, p.dense_);
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    if (bestDistance < merge_threshold_)
      MergePath(weighted_paths_[best], p);
    else
      weighted_paths_.push_back(std::move(p));
  }
  // Removed after the loop, so the map is not changed while it is being walked.
  for (int64_t id : finished)
    descriptors_.Remove(id);
}

// Averages point by point, weighted by how many walks either side stands for. Two paths of weight
// 1 at y = 120 and 123 meet at 243 / 2 = 121.
void CVCAHeatPath::MergePath(WeightedPath& into, const WeightedPath& path) const {
  const std::size_t m = into.dense_.size(), np = path.dense_.size();
  if (m == 0 || np == 0)
    return;
  const int64_t wp = path.weight_, ww = into.weight_;
  for (std::size_t i = 0; i < m; ++i) {
    // Paths may differ in length, so the index is stretched: with 90 points against 60, point 10
    // pairs with point 15. It stays below np because i is below m.
    const auto& q = path.dense_[np * i / m];
    auto& r = into.dense_[i];
    r.x = static_cast<int32_t>((int64_t(q.x) * wp + int64_t(r.x) * ww) / (wp + ww));
    r.y = static_cast<int32_t>((int64_t(q.y) * wp + int64_t(r.y) * ww) / (wp + ww));
  }
  into.weight_ += path.weight_;
  // Rebuilt from the averaged curve, since the control points are what SendResults transmits.
  into.control_ = SampleBSpline(into.dense_, spline_order_, static_cast<int>(m) / divisor_);
}

std::vector<uint8_t> CVCAHeatPath::MapBytes(const std::vector<uint16_t>& map, uint16_t& maxValue) {
  maxValue = map.empty() ? 0 : *std::max_element(map.begin(), map.end());
  std::vector<uint8_t> bytes(map.size(), 0);
  if (maxValue == 0)
    return bytes;
  // The scale in floating point: an integer 65535 / max would leave the largest cell short of 255.
  const double scale = 65535.0 / maxValue;
  // With a maximum of 1990 a cell of 995 becomes 127 and the largest 255.
  for (std::size_t i = 0; i < map.size(); ++i)
    bytes[i] = static_cast<uint8_t>(std::min(double(map[i]) * scale / 256, 255.0));
  return bytes;
}

CRefData CVCAHeatPath::MapPayload(const std::vector<uint16_t>& map) const {
  uint16_t maxValue = 0;
  const std::vector<uint8_t> bytes = MapBytes(map, maxValue);
  CRefData payload;
  payload->AddInt(Token("MapWidth"), map_width_);
  payload->AddInt(Token("MapHeight"), map_height_);
  // The bytes are relative to the largest cell, so the receiver needs this value to get back to
  // approximate counts.
  payload->AddInt(Token("MaxValue"), maxValue);
  CKWMem block(static_cast<int>(bytes.size()));
  block.CopyFrom(bytes.data(), static_cast<int>(bytes.size()));
  payload->AddMem(Token("Map"), block);
  return payload;
}

void CVCAHeatPath::SendResults(int64_t t) {
  if (hot_spot_enabled_) {
    EventMgr().SendSimpleEvent(kEventDwellMap, MapPayload(dwell_map_), t);
    EventMgr().SendSimpleEvent(kEventSlowPathMap, MapPayload(slow_path_map_), t);
  }
  if (freq_path_enabled_)
    EventMgr().SendSimpleEvent(kEventFastPathMap, MapPayload(fast_path_map_), t);
  if (!simple_path_enabled_)
    return;
  const int w = std::max(tracker_->GetFrameWidth(), 1), h = std::max(tracker_->GetFrameHeight(), 1);
  CRefData payload;
  payload->AddInt(Token("NumberOfPaths"), static_cast<int>(weighted_paths_.size()));
  for (std::size_t i = 0; i < weighted_paths_.size(); ++i) {
    const WeightedPath& p = weighted_paths_[i];
    CRefData entry;
    char name[32];
    std::snprintf(name, sizeof name, "Path%zu", i);
    entry->AddString(Token("Name"), name);
    TCArray<signed char, 1> values;
    values.SetSize(static_cast<int>(p.control_.size() * 2));
    for (std::size_t k = 0; k < p.control_.size(); ++k) {
      // x and y alternate, scaled to 0..255 and stored in signed bytes: x = 200 of 320 gives 159,
      // which is held as -97, so a reader has to take the byte as unsigned.
      values[static_cast<int>(2 * k)] = static_cast<signed char>(p.control_[k].x * 255 / w);
      values[static_cast<int>(2 * k + 1)] = static_cast<signed char>(p.control_[k].y * 255 / h);
    }
    entry->AddPath(values);
    entry->AddInt(Token("Weight"), p.weight_);
    payload->AppendRefData(entry);
  }
  EventMgr().SendSimpleEvent(kEventWeightedPaths, payload, t);
}

void CVCAHeatPath::DrawOutput() {
  const int w = tracker_->GetFrameWidth();
  CDrawScriptLayer& living = GetDrawScript("living", w, 0);
  GetDrawScript("dead", w, 0);
  CDrawScriptLayer& weighted = GetDrawScript("weighted_paths", w, 0);
  CDrawScriptLayer& fromBase = GetDrawScript("pathFromBase", w, 0);
  // Of three segments the first is left out as a gap and the other two take c1 and c2.
  auto dashed = [](CDrawScriptLayer& layer, const TPathPoints& points, int c1, int c2) {
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
      if (i % 3 != 0)
        layer.DrawLine(points[i], points[i + 1], i % 3 == 1 ? c1 : c2);
  };
  for (const WeightedPath& p : weighted_paths_) {
    dashed(weighted, p.dense_, 13, 7);
    dashed(fromBase, SampleBSpline(p.control_, spline_order_, static_cast<int>(p.dense_.size())), 15, 9);
  }
  for (const auto& [id, path] : descriptors_)
    for (std::size_t i = 1; i < path.points_.size(); ++i)
      living.DrawLine(path.points_[i - 1], path.points_[i], 12);
}

} // namespace ynq

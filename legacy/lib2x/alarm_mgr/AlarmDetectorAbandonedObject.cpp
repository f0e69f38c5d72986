/*
 * Finds objects left in the view by comparing the edges of a fast and a slow background: what
 * stands still enters the fast one first. FrameStep updates the backgrounds, flags edge
 * differences, counts how long they last, groups them into rectangles and keeps those that recur.
 * A stable rectangle gets a CStolenWrapper, a stolen-object detector whose signal means the object
 * has gone; UpdateWatched turns its age and state into signals and restores. Configure must have
 * sized the images first, and the steps hand them on to each other, so their order matters.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorAbandonedObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/vca/StolenObject.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Settings outside 0..100 would carry the sensitivity scales past their ends: edge bounds below
// 0 and direction angles past 90 degrees.
float Percent(float v) { return v == v ? std::clamp(v, 0.0f, 100.0f) : 50.0f; }

// NaN in the tree also gives the fallback: it is the one value not equal to itself.
float FloatOr(const CRefData& tree, const char* key, float fallback) {
  float value = fallback;
  tree->GetFloat(Token(key), value, fallback);
  return value == value ? value : fallback;
}

int64_t Int64Or(const CRefData& tree, const char* key, int64_t fallback) {
  int64_t value = fallback;
  tree->GetInt64(Token(key), value, fallback);
  return value;
}

TIntRect Corners(const TRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

// Whether c, grown by 2 pixels on each side, shares area with w: a gap of 1 pixel still counts, a
// gap of 2 does not.
bool Overlaps(const TRect& c, const TRect& w) {
  return std::min(c.x + c.width + 2, w.x + w.width) - std::max(c.x - 2, w.x) > 0 &&
         std::min(c.y + c.height + 2, w.y + w.height) - std::max(c.y - 2, w.y) > 0;
}

} // namespace

// Compares the shared area with the bounding box of both rectangles, in 1024ths. With ratio 307 at
// least 717/1024 must be shared: two 10 by 10 squares shifted by 1 pixel match (90 * 1024 >= 717 *
// 110), shifted by 2 they do not (81920 < 86040).
bool RectsMatch(const TRect& a, const TRect& b, int32_t ratio) {
  const int64_t ix = std::min(int64_t{a.x} + a.width, int64_t{b.x} + b.width) - std::max(a.x, b.x);
  const int64_t iy = std::min(int64_t{a.y} + a.height, int64_t{b.y} + b.height) - std::max(a.y, b.y);
  const int64_t intersection = ix > 0 && iy > 0 ? ix * iy : 0;
  const int64_t ux = std::max(int64_t{a.x} + a.width, int64_t{b.x} + b.width) - std::min(a.x, b.x);
  const int64_t uy = std::max(int64_t{a.y} + a.height, int64_t{b.y} + b.height) - std::min(a.y, b.y);
  const int64_t bounding = ux > 0 && uy > 0 ? ux * uy : 0;
  return intersection * 1024 >= (1024 - int64_t{ratio}) * bounding;
}

// No receiver is passed: the owner reads the state after each run instead of being notified.
CStolenWrapper::CStolenWrapper(const TCSize& working) : CAlarmDetectorStolenObject(nullptr, false, CGuid{}), working_(working) {}

void CStolenWrapper::SetImageCache(CImageCache* cache, int width, int height) {
  CAlarmDetectorStolenObject::SetImageCache(cache, width, height);
  // The rectangles of the owner, the images it hands over and this area share one pixel space.
  SelectResolution(working_.dx, working_.dy, working_.dx, working_.dy, working_.dx, working_.dy);
}

TRect CStolenWrapper::Rect() const {
  const TIntRect area = object_.Analysis().Area();
  return {area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0};
}

CAlarmDetectorAbandonedObject::CAlarmDetectorAbandonedObject(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id)
    : CAlarmDetectorVideo(receiver, virtualMode, id) {
  // The restore delay set here serves as the violation time of the watching detectors, see
  // CreateWatched.
  default_fps_limit_ = fps_limit_ = 2.0;
  default_violation_time_ms_ = 10000;
  default_restore_delay_ms_ = 2000;
  description_ = kDescription;
  display_name_ = kClassName;
}

CAlarmDetectorAbandonedObject::~CAlarmDetectorAbandonedObject() { watched_.clear(); }

void CAlarmDetectorAbandonedObject::SetImageCache(CImageCache* cache, int width, int height) {
  CAlarmDetectorVideo::SetImageCache(cache, width, height);
  SelectResolution(320, 240, 320, 240, 1600, 1200);
  UseOsdTree(&osd_tree_, kClassName);
}

// Pixels to virtual units, rounded to nearest. Heights are scaled by the width too, so a unit is
// equally long in both directions: at width 320, 20 pixels are 1024 units.
int32_t CAlarmDetectorAbandonedObject::Virtual(int32_t pixel) const {
  const int64_t w = std::max(resolution_.dx, 1);
  return static_cast<int32_t>((int64_t{pixel} * 16384 + w / 2) / w);
}

CRefData CAlarmDetectorAbandonedObject::Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) {
  CAlarmDetectorVideo::Configure(config, environment, dayNightMode, time);
  const int w = resolution_.dx, h = resolution_.dy;
  const CRefData& c = config_;
  TSettings s;
  s.sensitivity = FloatOr(c, "Sensitivity", 50);
  s.min_detail_amount = FloatOr(c, "MinDetailAmount", 50);
  // Virtual units to pixels, rounded to nearest: at width 320 the default sizes 1024 and 4096
  // become 20 and 80.
  const auto pixels = [&](int32_t v) { return static_cast<int32_t>((int64_t{w} * v + 8192) / 16384); };
  s.min_size_virtual = c->GetInt(Token("MinSize"), 1024);
  s.max_size_virtual = c->GetInt(Token("MaxSize"), 4096);
  // The default is 5 pixels in virtual units (81920 is 5 * 16384): width 320 gives 256, which
  // converts back to 5.
  s.separation_virtual = c->GetInt(Token("SeparationDistance"), (w / 2 + 81920) / std::max(w, 1));
  // A negative separation would leave no cleared ring around what is filled and dilated.
  s.separation_virtual = std::clamp(s.separation_virtual, 0, 16384);
  s.min_size = pixels(s.min_size_virtual);
  s.max_size = pixels(s.max_size_virtual);
  s.separation = pixels(s.separation_virtual);
  // The scales get clamped values, while the settings keep the given ones for GetConfig.
  const float sensitivity = Percent(s.sensitivity), detail = Percent(s.min_detail_amount);
  s.lo_edge = static_cast<int32_t>(ScaleBySensitivity(18, 6, 3, sensitivity));
  s.hi_edge = static_cast<int32_t>(ScaleBySensitivity(48, 16, 8, sensitivity));
  s.rect_error_percent = std::clamp(FloatOr(c, "RectErrorPercent", 30), 0.0f, 100.0f);
  // In 1024ths for RectsMatch: 30 percent gives 307.
  s.ratio = static_cast<int32_t>(s.rect_error_percent * 1024 / 100);
  s.fast_weight = FloatOr(c, "FastReferenceNewWeight", 0.02f);
  s.slow_weight = FloatOr(c, "SlowReferenceNewWeight", 0.001f);
  s.exclude_after_restore_ms = Int64Or(c, "ExcludeAreaAfterRestoreMs", 5000);
  s.init_time_ms = Int64Or(c, "InitTime", 3000);
  s.min_diff_needed = static_cast<int32_t>(ScaleBySensitivity(5, 20, 50, detail));
  s.min_diff_ratio_needed = ScaleBySensitivity(0.01f, 0.05f, 0.15f, detail);
  s.max_objects = c->GetInt(Token("MaxAbandonedObjects"), 5);
  s.max_extra_objects_to_reset = c->GetInt(Token("MaxExtraAbandonedObjectsToReset"), 10);
  s.reset_interval_ms = Int64Or(c, "ResetInterval", 5000);
  s.history_time_ms = Int64Or(c, "MaxStableRectHistoryTime", 1000);
  DirectionBounds(ScaleBySensitivity(70, 50, 30, sensitivity), s.lower_bound, s.upper_bound);
  settings_ = s;

  MaskFromRefData(mask_, config_->GetRefData(Token("Masks")), w, h);
  CRefData fast, slow;
  // The two backgrounds differ only in weight, which decides how soon a still object shows in
  // them; the default fast weight is 20 times the slow one.
  fast->AddInt64(Token("ReferenceTimeDiffMs"), 100);
  fast->AddDouble(Token("ReferenceNewWeight"), s.fast_weight);
  slow->AddInt64(Token("ReferenceTimeDiffMs"), 100);
  slow->AddDouble(Token("ReferenceNewWeight"), s.slow_weight);
  fast_bck_.Configure(fast, w, h);
  slow_bck_.Configure(slow, w, h);

  // The zeros matter beyond the first frame: the mask loops write only inside the mask's runs, so
  // pixels outside keep the 0 set here.
  const auto cleared = [](auto& image, int dx, int dy) {
    image.Create(dx, dy);
    for (int y = 0; y < dy; ++y)
      std::memset(static_cast<void*>(image.Row(y)), 0, sizeof(*image.ptr) * static_cast<size_t>(dx));
  };
  if (w > 0 && h > 0) {
    cleared(fast_, w, h);
    cleared(slow_, w, h);
    cleared(fast_edge_, w, h);
    cleared(slow_edge_, w, h);
    cleared(diff_noisy_, w, h);
    cleared(diff_, w, h);
    cleared(tdiff_, w, h);
    // tdiff_bin_ is a view into the middle of a buffer with n spare pixels on every side, so work
    // reaching that far past the view stays inside the allocation. With separation 5 at 320 by
    // 240, n is 6 and the buffer 332 by 252.
    const int n = s.separation + 1;
    cleared(tdiff_buffer_, w + 2 * n, h + 2 * n);
    tdiff_bin_.MapRect(tdiff_buffer_, n, n, w, h);
  }
  // -1 stands for no clutter seen and for no frame yet; the next frame starts the learning time
  // anew.
  reset_since_ = -1;
  first_frame_time_ = last_frame_time_ = -1;
  if (s.min_size > s.max_size)
    SetNotConfigured("MinSize is larger than MaxSize");
  else if (w < 8 || h < 8)
    SetNotConfigured("Working image too small");
  else
    SetInit(time);
  return result_;
}

// Sizes go out in virtual units, as they were read. LoEdge, HiEdge, MinDiffNeeded and
// MinDiffRatioNeeded are derived values that Configure does not read back.
CRefData CAlarmDetectorAbandonedObject::GetConfig() const {
  CRefData tree = CAlarmDetectorVideo::GetConfig();
  const TSettings& s = settings_;
  tree->AddDouble(Token("Sensitivity"), s.sensitivity);
  tree->AddDouble(Token("MinDetailAmount"), s.min_detail_amount);
  tree->AddInt(Token("MinSize"), s.min_size_virtual);
  tree->AddInt(Token("MaxSize"), s.max_size_virtual);
  tree->AddInt(Token("SeparationDistance"), s.separation_virtual);
  tree->AddInt(Token("LoEdge"), s.lo_edge);
  tree->AddInt(Token("HiEdge"), s.hi_edge);
  tree->AddDouble(Token("RectErrorPercent"), s.rect_error_percent);
  tree->AddDouble(Token("FastReferenceNewWeight"), s.fast_weight);
  tree->AddDouble(Token("SlowReferenceNewWeight"), s.slow_weight);
  tree->AddInt64(Token("ExcludeAreaAfterRestoreMs"), s.exclude_after_restore_ms);
  tree->AddInt64(Token("InitTime"), s.init_time_ms);
  tree->AddInt(Token("MinDiffNeeded"), s.min_diff_needed);
  tree->AddDouble(Token("MinDiffRatioNeeded"), s.min_diff_ratio_needed);
  tree->AddInt(Token("MaxAbandonedObjects"), s.max_objects);
  tree->AddInt(Token("MaxExtraAbandonedObjectsToReset"), s.max_extra_objects_to_reset);
  tree->AddInt64(Token("ResetInterval"), s.reset_interval_ms);
  tree->AddInt64(Token("MaxStableRectHistoryTime"), s.history_time_ms);
  return tree;
}

void CAlarmDetectorAbandonedObject::UpdateBackgrounds(const TCImageView<TTGray>& frame, int64_t time, bool initialising) {
  fast_bck_.Add(frame, time);
  // While initialising, the slow background learns at the fast weight; at its own it could still
  // be far from the scene when detection starts.
  slow_bck_.Add(frame, time, initialising ? settings_.fast_weight : settings_.slow_weight);
  fast_bck_.GetBck8Image(fast_);
  slow_bck_.GetBck8Image(slow_);
  MakeEdgeImageSum(fast_edge_, fast_);
  MakeEdgeImageSum(slow_edge_, slow_);
}

// Edge b answers for a when it is above the low bound and their gradients, stored with 128 as
// zero, point in similar directions. The strength of a is not tested here: FlagEdgeChanges has
// already held it against hi_edge.
bool CAlarmDetectorAbandonedObject::Matches(const TTEdge& a, const TTEdge& b) const {
  return b.x > settings_.lo_edge && !GradientsDiffer(a.g - 128, a.r - 128, b.g - 128, b.r - 128, settings_.lower_bound,
                                                      settings_.upper_bound);
}

// Flags a pixel when at least one background has a strong edge there and neither has a strong edge
// that the other matches. An edge must exceed hi_edge to be looked at, but lo_edge is enough for
// its counterpart, so one that only fades a little is not flagged.
void CAlarmDetectorAbandonedObject::FlagEdgeChanges() {
  const int w = diff_noisy_.dx, h = diff_noisy_.dy;
  const int hi = settings_.hi_edge;
  // Whether `p` (of one edge image) has a similar edge at or beside its place in `other`.
  const auto matched = [&](const TCImageView<TTEdge>& other, const TTEdge& p, int x, int y) {
    // The four direct neighbours count too, so an edge shifted by one pixel is not a change.
    return Matches(p, other.At(x, y)) || Matches(p, other.At(x - 1, y)) || Matches(p, other.At(x + 1, y)) ||
           Matches(p, other.At(x, y - 1)) || Matches(p, other.At(x, y + 1));
  };
  for (int y = 0; y < std::min(h, mask_.GetRowCount()); ++y) {
    TTGray* out = diff_noisy_.Row(y);
    for (const kwlib::CRun& run : mask_.GetRow(y))
      for (int x = std::max(run.start, 0); x < std::min(run.end, w); ++x) {
        out[x].y = 0;
        // The outer pixels have no neighbours on one side; their edges are 0 by construction.
        if (x < 1 || y < 1 || x >= w - 1 || y >= h - 1)
          continue;
        const TTEdge& f = fast_edge_.At(x, y);
        const TTEdge& s = slow_edge_.At(x, y);
        if (f.x <= hi && s.x <= hi)
          continue;
        const bool fastUnmatched = f.x <= hi || !matched(slow_edge_, f, x, y);
        if (!fastUnmatched)
          continue;
        if (s.x <= hi || !matched(fast_edge_, s, x, y))
          out[x].y = 255;
      }
  }
}

// Keeps a flagged pixel only with at least two flagged direct neighbours: 2 * 255 = 510 is above
// 509, one gives 255. The result goes to a second image, so pixels removed here do not affect
// neighbours still to be tested.
void CAlarmDetectorAbandonedObject::RemoveNoise() {
  const int w = diff_.dx, h = diff_.dy;
  for (int y = 0; y < std::min(h, mask_.GetRowCount()); ++y) {
    TTGray* out = diff_.Row(y);
    for (const kwlib::CRun& run : mask_.GetRow(y))
      for (int x = std::max(run.start, 0); x < std::min(run.end, w); ++x) {
        out[x].y = 0;
        if (x < 1 || y < 1 || x >= w - 1 || y >= h - 1 || diff_noisy_.At(x, y).y == 0)
          continue;
        const int sum = diff_noisy_.At(x - 1, y).y + diff_noisy_.At(x + 1, y).y + diff_noisy_.At(x, y - 1).y +
                        diff_noisy_.At(x, y + 1).y;
        if (sum > 509)
          out[x].y = 255;
      }
  }
}

// A pixel's counter rises by dt / 10 while changed and falls at the same rate otherwise; from 100
// up, about a second of change, it is lasting. With frames 500 ms apart two changed frames reach
// 100, and a full counter needs four unchanged ones to drop below it (205, 155, 105, 55).
void CAlarmDetectorAbandonedObject::AccumulateInTime(int64_t dt) {
  // Time going back counts as none.
  const int step = static_cast<int>(std::clamp<int64_t>(dt / 10, 0, 255));
  for (int y = 0; y < tdiff_.dy; ++y) {
    const TTGray* on = diff_.Row(y);
    TTGray* counter = tdiff_.Row(y);
    TTGray* lasting = tdiff_bin_.Row(y);
    for (int x = 0; x < tdiff_.dx; ++x) {
      const int c = on[x].y ? std::min(255, counter[x].y + step) : std::max(0, counter[x].y - step);
      counter[x].y = static_cast<uint8_t>(c);
      lasting[x].y = c >= 100 ? 255 : 0;
    }
  }
}

// Writes one line and moves down by 8. texts_ must be set and the format take one %d; the value is
// cut to 32 bits, so a large time stamp shows only its low part.
void CAlarmDetectorAbandonedObject::Text(const char* format, int64_t value) {
  char line[96];
  std::snprintf(line, sizeof line, format, static_cast<int>(static_cast<int32_t>(value)));
  texts_->DrawText(CDrawScriptLayer::TPoint{0, text_y_}, line, 12, 25, 8);
  text_y_ += 8;
}

// Joins lasting pixels into regions and picks the candidates among them. This uses up tdiff_bin_,
// which is dilated and then overwritten where filled; AccumulateInTime writes it anew on the next
// detecting frame.
void CAlarmDetectorAbandonedObject::FindChangeRects(const std::vector<TRect>& watched, int64_t time) {
  candidates_.clear();
  const int w = tdiff_bin_.dx, h = tdiff_bin_.dy;
  const int n = settings_.separation + 1;
  // The margin around the view, then a ring of n inside it.
  for (int y = 0; y < tdiff_buffer_.dy; ++y) {
    TTGray* row = tdiff_buffer_.Row(y);
    if (y < n || y >= n + h) {
      std::memset(row, 0, static_cast<size_t>(tdiff_buffer_.dx));
    } else {
      std::memset(row, 0, static_cast<size_t>(n));
      std::memset(row + n + w, 0, static_cast<size_t>(n));
    }
  }
  // The cleared ring leaves room for the dilation, so grown regions stay within the view and their
  // bounds can be shrunk by n again.
  ClearImageBorder(tdiff_bin_, n);
  if (w > 2 * n && h > 2 * n) {
    TCImageView<TTGray> inner;
    inner.MapRect(tdiff_bin_, n, n, w - 2 * n, h - 2 * n);
    SeparableFilter(inner, n);
  }
  fill_queue_.Reserve(w * h);
  // Filled pixels become 150 and no longer 255, so the scan starts a region only once.
  CFloodFill fill;
  fill.image = &tdiff_bin_;
  fill.fill_value = 150;
  fill.queue = &fill_queue_;
  int64_t all = 0, area = 0;
  CDrawScriptLayer& draw = new_rects_ ? *new_rects_ : GetDrawScript("new_rects", w, 50);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (tdiff_bin_.At(x, y).y != 255)
        continue;
      fill.Begin(x, y);
      int px, py;
      while (!fill.Done())
        fill.Step(px, py);
      ++all;
      // Takes the dilation off again: with n 6, a change over x 100..119 is filled as 94..125 and
      // gives x 100 and width 125 - 94 + 1 - 12 = 20.
      const TRect r{fill.min_x + n, fill.min_y + n, fill.max_x - fill.min_x + 1 - 2 * n, fill.max_y - fill.min_y + 1 - 2 * n};
      area += r.Area();
      if (r.width < settings_.min_size || r.height < settings_.min_size || r.width > settings_.max_size ||
          r.height > settings_.max_size) {
        draw.DrawRect(Corners(r), 11);
        continue;
      }
      // The list includes disabled objects, so a place just vacated is not picked up again until
      // FrameStep erases the entry.
      if (std::any_of(watched.begin(), watched.end(), [&](const TRect& o) { return Overlaps(r, o); })) {
        const TRect s{r.x + 1, r.y + 1, r.width, r.height};
        draw.DrawRect(Corners(s), 10);
        draw.DrawLine({s.x, s.y}, {s.x + s.width, s.y + s.height}, 10);
        draw.DrawLine({s.x + s.width, s.y}, {s.x, s.y + s.height}, 10);
        continue;
      }
      draw.DrawRect(Corners(r), 12);
      candidates_.push_back(r);
    }
  if (texts_) {
    Text("reset_since_ = %d", reset_since_);
    Text("num_all_rects = %d", all);
    Text("num_all_rects = %d", all);
    Text("sum_all_rect_area = %d", area);
  }
  // Clutter: too many or too large regions at once (a lighting change, a crowd). Without a
  // limit on the objects there is no clutter limit either.
  const TSettings& s = settings_;
  // With the defaults at width 320, 5 + 10 = 15 regions and 5 * 80 * 80 = 32000 square pixels are
  // still allowed. The time is refreshed on each cluttered frame, so the pause in CreateWatched
  // runs from the last one.
  if (s.max_objects >= 0 && !(all <= int64_t{s.max_objects} + s.max_extra_objects_to_reset &&
                              area <= int64_t{s.max_objects} * s.max_size * s.max_size))
    reset_since_ = time;
}

// A candidate is stable when it matches a rectangle in all but at most one of the remembered
// frames; with one remembered frame or none it passes at once. With frames 500 ms apart and 1000
// ms of history, three earlier frames are held and two must match.
void CAlarmDetectorAbandonedObject::FindStableRects(int64_t time) {
  stable_.clear();
  for (const TRect& c : candidates_) {
    size_t matched = 0;
    for (const THistory& entry : history_)
      matched += std::any_of(entry.rects.begin(), entry.rects.end(), [&](const TRect& b) { return RectsMatch(c, b, settings_.ratio); });
    if (matched + 1 >= history_.size())
      stable_.push_back(c);
  }
  // Added after the comparison, or candidates would match themselves. Frames without candidates
  // are kept too and count as misses.
  history_.push_back({candidates_, time});
  while (history_.size() > 1 && history_.front().time + settings_.history_time_ms < time)
    history_.pop_front();
}

// The far corner is the near one plus the converted size, so the virtual size does not depend on
// the position; converting x + width could differ by a unit.
CRefData CAlarmDetectorAbandonedObject::RectTree(const TRect& r) const {
  CRefData tree;
  tree->AddInt(Token("X1"), Virtual(r.x));
  tree->AddInt(Token("Y1"), Virtual(r.y));
  tree->AddInt(Token("X2"), Virtual(r.x) + Virtual(r.width));
  tree->AddInt(Token("Y2"), Virtual(r.y) + Virtual(r.height));
  return tree;
}

// Disabled objects only wait out their exclusion time and do not count against the limit.
int CAlarmDetectorAbandonedObject::WatchedCount() const {
  return static_cast<int>(
      std::count_if(watched_.begin(), watched_.end(), [](const TCRefPtr<CStolenWrapper>& o) { return !o->IsDisabled(); }));
}

// Starts a detector for stable rectangles with enough change, unless too much is going on: as many
// of them as max_objects, or clutter within the reset interval. A limit of -1 means none; 0 lets
// no object through.
void CAlarmDetectorAbandonedObject::CreateWatched(int64_t time) {
  const TSettings& s = settings_;
  if (s.max_objects != -1 && static_cast<int64_t>(stable_.size()) >= s.max_objects)
    return;
  if (reset_since_ != -1) {
    if (time - reset_since_ <= s.reset_interval_ms)
      return;
    reset_since_ = -1;
  }
  for (const TRect& r : stable_) {
    // Each watched object is a full stolen-object detector run every frame: the list is held to
    // the limit too, not only the stable rectangles of one frame.
    if (s.max_objects != -1 && WatchedCount() >= s.max_objects)
      return;
    // The rectangle rests on the time counters, which lag behind; counting this frame's flagged
    // pixels checks that the change is still there.
    int64_t sum = 0;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, diff_.dy); ++y)
      for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, diff_.dx); ++x)
        sum += diff_.At(x, y).y == 255;
    const int64_t needed = static_cast<int64_t>(s.min_diff_ratio_needed * static_cast<float>(r.Area()));
    if (stolens_) {
      char line[96];
      const int lines[3] = {static_cast<int>(sum), s.min_diff_needed, static_cast<int>(needed)};
      const char* formats[3] = {"sum_diff = %d", "min_diff_needed_ = %d", "rect->Area()*min_diff_ratio_needed_ = %d"};
      for (int i = 0; i < 3; ++i) {
        std::snprintf(line, sizeof line, formats[i], lines[i]);
        stolens_->DrawText(CDrawScriptLayer::TPoint{r.x, r.y + 8 * i}, line, 12, 25, 8);
      }
    }
    // Both a fixed count and a share of the area must be met: at a share of 0.05, a 20 by 20
    // rectangle needs 20 pixels, or min_diff_needed if that is more.
    if (!(sum >= s.min_diff_needed && s.min_diff_ratio_needed * static_cast<float>(r.Area()) <= static_cast<float>(sum))) {
      if (stolens_)
        stolens_->DrawCircle({(2 * r.x + r.width) / 2, (2 * r.y + r.height) / 2}, std::min(r.width, r.height) / 2, 11);
      continue;
    }
    CRefData config, masks, resolution;
    TCArray<short, 1> corners;
    corners.SetSize(8);
    // The corners as x, y pairs around the rectangle, clamped below because they are stored as
    // 16-bit values.
    const int32_t x0 = Virtual(r.x), y0 = Virtual(r.y), x1 = x0 + Virtual(r.width), y1 = y0 + Virtual(r.height);
    const int32_t points[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
    for (int i = 0; i < 8; ++i)
      corners[i] = static_cast<short>(std::clamp(points[i], -32768, 32767));
    masks->AddShortArray(kKeyUnnamed, corners);
    config->AddDouble(Token("Sensitivity"), 70.0);
    config->AddRefData(Token("Masks"), masks);
    config->AddInt64(Token("RestoreDelayMs"), 1);
    // The roles turn round: the watching detector signals when the object is gone, so its
    // violation time is this detector's restore delay.
    config->AddInt64(Token("ViolationTimeMs"), restore_delay_ms_);
    config->AddDouble(Token("FpsLimit"), -1.0);
    resolution->AddInt(Token("Width"), resolution_.dx);
    resolution->AddInt(Token("Height"), resolution_.dy);
    config->AddRefData(Token("Resolution"), resolution);
    TCRefPtr<CStolenWrapper> wrapper(new CStolenWrapper(resolution_));
    wrapper->SetImageCache(image_cache_, native_size_.dx, native_size_.dy);
    wrapper->Configure(config, environment_, day_night_mode_, time);
    wrapper->created_at_ = time;
    wrapper->reported_ = false;
    // Its ten seconds of learning at once, with the fast background (which already shows the
    // object) as the reference.
    bool processed = false, aux = false;
    // The two calls lie 20 s apart in time, more than the learning needs.
    wrapper->RunWithImage(processed, false, aux, time - 20000, fast_);
    wrapper->RunWithImage(processed, false, aux, time, fast_);
    // A detector not ready to watch is let go before it takes an id.
    if (wrapper->GetState() != dsNormal)
      continue;
    wrapper->id_ = next_id_++;
    watched_.push_back(wrapper);
  }
}

// Moves the slow background towards the fast one where the object was. The 17 rectangles shrink
// from 8 pixels outside to 8 inside, so the blend fades out at the rim instead of leaving an edge:
// the outermost pixels get one pass at 0.1, those at least 8 inside get all 17, which leaves
// 0.9^17, about 17 percent, of the old value.
void CAlarmDetectorAbandonedObject::Heal(const TRect& r) {
  for (int i = 0; i <= 16; ++i) {
    const int x0 = std::max(r.x - 8 + i, 0), y0 = std::max(r.y - 8 + i, 0);
    const int x1 = std::min(r.x + r.width + 8 - i, fast_.dx), y1 = std::min(r.y + r.height + 8 - i, fast_.dy);
    if (x1 <= x0 || y1 <= y0)
      continue;
    TCImageView<TTGray> patch;
    patch.MapRect(fast_, x0, y0, x1 - x0, y1 - y0);
    slow_bck_.BlendRect(x0, y0, patch, 0.1f);
  }
}

// Runs the detectors not disabled and acts on age and state. Gone before the violation time:
// dropped without an event. Still there when due: one signal, held to one by reported_. Gone after
// that signal: restore, heal, disable. Disabling instead of erasing keeps the place excluded.
// largest is only raised, so the caller must set its start.
CRefData CAlarmDetectorAbandonedObject::UpdateWatched(const TCImageView<TTGray>& frame, int64_t time, float& largest) {
  CRefData objects;
  const int64_t violation = applied_violation_time_ms_;
  for (TCRefPtr<CStolenWrapper>& o : watched_) {
    const TRect r = o->Rect();
    const TIntRect drawn{r.x - 1, r.y - 1, r.x + r.width - 1, r.y + r.height - 1};
    if (o->IsDisabled()) {
      if (stolens_)
        stolens_->DrawRect(drawn, 9);
      continue;
    }
    if (stolens_)
      stolens_->DrawRect(drawn, 7);
    bool processed = false, aux = false;
    const CRefData details = o->RunWithImage(processed, false, aux, time, frame);
    // An age of 4000 ms with a violation time of 10000 ms gives 40 percent.
    const int64_t age = time - o->created_at_;
    // With no violation time the object is due at once (and no 0 / 0).
    const float percent = violation > 0 ? std::min(100.0f, static_cast<float>(age) * 100.0f / static_cast<float>(violation)) : 100.0f;
    CRefData entry;
    entry->AddRefData(Token("Rect"), RectTree(r));
    entry->AddDouble(Token("AlarmPercent"), percent);
    entry->AddInt64(Token("Id"), o->id_);
    objects->AppendRefData(entry);
    largest = std::max(largest, percent);
    if (stolens_) {
      char line[64];
      std::snprintf(line, sizeof line, "DetectPercent = %d", static_cast<int>(details ? details->GetDouble(Token("DetectPercent"), 0) : 0));
      stolens_->DrawText(CDrawScriptLayer::TPoint{r.x, r.y + r.height}, line, 12, 25, 10);
      std::snprintf(line, sizeof line, "abd_alarm_percent = %d", static_cast<int>(percent));
      stolens_->DrawText(CDrawScriptLayer::TPoint{r.x, r.y + r.height + 10}, line, 12, 25, 10);
    }
    const bool gone = o->GetState() == dsSignal;
    CRefData info;
    info->AddInt64(Token("Id"), o->id_);
    info->AddRefData(Token("Rect"), RectTree(r));
    if (age < violation) {
      if (gone) {
        o->SetDisabled(true);
        o->disabled_since_ = time;
      }
    } else if (!gone && !o->reported_) {
      Signal(info, time);
      o->reported_ = true;
    } else if (gone && o->reported_) {
      Restore(kEventAbandoned, info, time);
      Heal(r);
      o->SetDisabled(true);
      o->disabled_since_ = time;
    }
  }
  return objects;
}

// A picture of the image over the whole frame on a layer of level 100 (only when it is shown).
template <class T>
void CAlarmDetectorAbandonedObject::DrawImage(const char* layer, const TCImageView<T>& image, int parameter) {
  CDrawScriptLayer& draw = GetDrawScript(layer, resolution_.dx, 100);
  if (!draw.IsActive() || !image.ptr)
    return;
  // The sample size alone picks the format, so T must be gray or laid out like RGB.
  CKWImage picture;
  picture.CreateBySizeInPixels(sizeof(T) == 1 ? kwlib::kPixelFormatGray : kwlib::kPixelFormatRGB, image.dx, image.dy);
  // Row by row, since a view such as tdiff_bin_ has memory rows longer than its width.
  for (int y = 0; y < image.dy; ++y)
    std::copy_n(image.Row(y), image.dx, picture.GetPtrAs<T>(0, y));
  draw.DrawPicture({0, 0, image.dx, image.dy}, picture, parameter);
}

// Takes one frame through the whole chain. A frame of another size, or one before Configure has
// made the images, gives empty details and changes nothing.
CRefData CAlarmDetectorAbandonedObject::FrameStep(const TCImageView<TTGray>& frame, int64_t time) {
  CRefData details;
  if (!frame.ptr || frame.dx != resolution_.dx || frame.dy != resolution_.dy || !diff_.ptr)
    return details;
  current_time_ = time;
  const int w = resolution_.dx;
  texts_ = &GetDrawScript(".", w, 0);
  stolens_ = &GetDrawScript("Stolens", w, 0);
  new_rects_ = &GetDrawScript("new_rects", w, 50);
  text_y_ = 0;
  Text("Timestamp = %d", time);
  if (first_frame_time_ < 0)
    first_frame_time_ = time;
  // The time is kept during initialisation too, so the first detecting frame counts one frame
  // interval and not the whole learning time.
  const int64_t dt = last_frame_time_ < 0 ? 0 : time - last_frame_time_;
  last_frame_time_ = time;
  const bool initialising = State() == dsInit;
  UpdateBackgrounds(frame, time, initialising);
  if (initialising) {
    // The frame that ends the learning returns below as well: with 3000 ms and frames 500 ms
    // apart, the one at 3500 switches the state and the next is the first to detect.
    if (time - first_frame_time_ > settings_.init_time_ms)
      SetNormal(time);
    return details;
  }
  FlagEdgeChanges();
  RemoveNoise();
  AccumulateInTime(dt);
  DrawImage("slow_edge_", slow_edge_, 50);
  DrawImage("fast_edge_", fast_edge_, 50);
  DrawImage("diff_noisy_", diff_noisy_, 255);
  DrawImage("diff_", diff_, 255);
  DrawImage("tdiff_", tdiff_, 255);
  // Drawn before FindChangeRects alters this image.
  DrawImage("tdiff_bin_", tdiff_bin_, 255);
  std::vector<TRect> rects;
  for (const TCRefPtr<CStolenWrapper>& o : watched_)
    rects.push_back(o->Rect());
  FindChangeRects(rects, time);
  FindStableRects(time);
  CreateWatched(time);
  float largest = 0;
  const CRefData objects = UpdateWatched(frame, time, largest);
  const int64_t exclude = settings_.exclude_after_restore_ms;
  // Ends the exclusion: with 5000 ms, an object disabled at 20000 goes with the first frame at or
  // after 25000.
  std::erase_if(watched_, [&](const TCRefPtr<CStolenWrapper>& o) { return o->IsDisabled() && time - o->disabled_since_ >= exclude; });
  details->AddRefData(Token("AbandonedObjects"), objects);
  details->AddDouble(Token("AlarmPercent"), largest);
  // A clone, because tree handles share their content: a change to the details must not reach the
  // configuration.
  details->AddRefData(Token("Masks"), config_->GetRefData(Token("Masks"))->Clone());
  return details;
}

// Runs the step on the base class's working image. The flag is left as it was while the detector
// is unable to operate.
CRefData CAlarmDetectorAbandonedObject::Process(bool& auxChanged, int64_t time) {
  const CRefData details = FrameStep(WorkingImage(), time);
  if (GetState() != dsUnableToOperate)
    auxChanged = false;
  return details;
}

// The same step on the caller's image, which must have the working resolution.
CRefData CAlarmDetectorAbandonedObject::ProcessWithImage(bool& auxChanged, int64_t time, const TCImageView<TTGray>& image) {
  const CRefData details = FrameStep(image, time);
  if (GetState() != dsUnableToOperate)
    auxChanged = false;
  return details;
}

} // namespace ynq

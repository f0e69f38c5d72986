/*
 * Maintains a figure: the primitives seen for it, one outline joined from them, groups of
 * primitives lying close together, and a bounded history. AddHistoryItem records outline, groups
 * and metric size as they stand, so UpdatePrimitives and UpdateCalibratedSize have to come before
 * it for an item to describe the current frame. Speed, displacement, type and the decision to
 * track are then read from the history. MergeFrom and SplitOffFarestGroup move primitives between
 * figures; these are plain pointers that are never deleted here, so they must outlive their use.
 */
#include "legacy/lib2x/tracker/Figure.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "legacy/lib2x/base/Logger.h"
#include "legacy/lib2x/calib/Calibrator.h"
#include "legacy/lib2x/tracker/DrawLogMsg.h"
#include "legacy/lib2x/tracker/FigureMeasures.h"
#include "legacy/lib2x/tracker/Proximity.h"
#include "legacy/lib2x/tracker/TrackedRules.h"

namespace ynq::tracker {
namespace {

// Relaxed ordering is enough, since the IDs only have to differ. NewFigureId adds 1 to the old
// value, so the first ID handed out is 2.
std::atomic<int64_t> g_figureId{1};

void Refresh(CPolygon& p) {
  if (!p.geometryValid)
    p.UpdateGeometry();
}

// Strict comparison: boxes that merely touch along an edge do not overlap.
bool BoxesOverlap(const CPolygon& a, const CPolygon& b) {
  return std::min(a.right, b.right) - std::max(a.left, b.left) > 0 &&
         std::min(a.bottom, b.bottom) - std::max(a.top, b.top) > 0;
}

// Clamps to the ends of the 32-bit range, so a huge area or squared distance stays huge instead of
// wrapping to a negative number.
int32_t Narrow(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int32_t FilterMean(const TCAvgFilter<int>& f) {
  return f.count == 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(f.sum) / static_cast<uint32_t>(f.count));
}

// Whether two primitives lie within the maximum following distance of each other.
bool Close(const CPolygon& a, const CPolygon& b, const CFigureProximity& settings) {
  bool near = false;
  PolygonGap(near, Narrow(int64_t(settings.maxFollowingDistance) * settings.maxFollowingDistance), a, b);
  return near;
}

} // namespace

// Groups.

void TPrimitiveGroup::Add(CPolygon* primitive) {
  Refresh(*primitive);
  // The first member sets the box outright; widening the initial box instead would count its
  // coordinates in.
  if (members.empty()) {
    left = primitive->left, top = primitive->top, right = primitive->right, bottom = primitive->bottom;
  } else {
    left = std::min(left, primitive->left);
    top = std::min(top, primitive->top);
    right = std::max(right, primitive->right);
    bottom = std::max(bottom, primitive->bottom);
  }
  members.push_back(primitive);
}

// Squared distance of the two nearest vertices, found by comparing every pair, so the cost is the
// product of the point counts. Edges are not looked at. Starting from INT32_MAX keeps the result
// within 32 bits and is also the answer for an empty group.
int32_t GroupDistanceSquared(const TPrimitiveGroup& a, const TPrimitiveGroup& b) {
  int64_t best = INT32_MAX;
  for (const CPolygon* p : a.members)
    for (const CPolygon* q : b.members)
      for (const auto& u : p->Points())
        for (const auto& v : q->Points()) {
          const int64_t dx = int64_t(u.x) - v.x, dy = int64_t(u.y) - v.y;
          best = std::min(best, dx * dx + dy * dy);
        }
  return static_cast<int32_t>(best);
}

// Along each axis the gap is the distance of the centres less both half sizes, and 0 when the
// boxes overlap there. Spans 0..10 and 16..26 have centres 5 and 21, so the gap is 16 - 5 - 5 = 6;
// with overlapping rows the result is 36.
int32_t BoxGapSquared(int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t r2, int32_t b2) {
  auto gap = [](int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2) {
    return std::max<int64_t>(std::llabs((lo1 + hi1) / 2 - (lo2 + hi2) / 2) - (hi1 - lo1) / 2 - (hi2 - lo2) / 2, 0);
  };
  const int64_t gx = gap(l1, r1, l2, r2), gy = gap(t1, b1, t2, b2);
  return Narrow(gx * gx + gy * gy);
}

// The metadata figure.

int CMetadataFigure::ComputeType() const {
  // A figure has no type until it has been tracked for 500 ms. After that the history items since
  // tracking began vote with their categories; on equal votes the lower number wins, so 3 human
  // and 3 vehicle votes give human.
  if (!tracked_ || last_time_ - tracked_since_ < 500)
    return 0;
  int votes[5] = {};
  for (auto it = history_.rbegin(); it != history_.rend() && it->time >= tracked_since_; ++it)
    if (it->category >= 1 && it->category <= 4)
      ++votes[it->category];
  int best = 0;
  for (int c = 1; c <= 4; ++c)
    if (votes[c] > votes[best])
      best = c;
  return best;
}

void CMetadataFigure::SetTracked(bool tracked) {
  // Only the change from untracked to tracked sets the start time; setting it again must not
  // restart the 500 ms wait in ComputeType.
  if (tracked && !tracked_)
    tracked_since_ = last_time_;
  tracked_ = tracked;
}

// The figure.

int64_t CFigure::NewFigureId() { return g_figureId.fetch_add(1, std::memory_order_relaxed) + 1; }

CFigure::CFigure(int32_t frameWidth) { Init(frameWidth, NewFigureId(), TPrimitiveList(), 0); }

CFigure::CFigure(int32_t frameWidth, int64_t id, CPolygon* primitive, int64_t time) {
  Init(frameWidth, id, TPrimitiveList{primitive}, time);
}

CFigure::CFigure(int32_t frameWidth, int64_t id, const TPrimitiveList& primitives, int64_t time) {
  Init(frameWidth, id, primitives, time);
}

void CFigure::Init(int32_t frameWidth, int64_t id, const TPrimitiveList& primitives, int64_t time) {
  frame_dx_ = frameWidth;
  last_time_ = born_ = time;
  presence_ = 0;
  hidden_ = tracked_ = false;
  change_ = 0;
  category_ = 0;
  type_ = 0;
  type_dirty_ = true;
  width_m_ = height_m_ = area_m2_ = 0;
  area_sum_ = 0;
  frame_count_ = 0;
  area_m2_sum_ = 0;
  area_m2_count_ = 0;
  area_filter_.SetWindow(15);
  area_m2_filter_.SetWindow(15);
  primitive_area_filter_.SetWindow(15);
  cx_filter_.SetWindow(10);
  cy_filter_.SetWindow(10);
  width_filter_.SetWindow(10);
  height_filter_.SetWindow(10);
  absorbed_.timeout = 4000;
  id_ = id;
  // Has to come last: it builds the outline and takes presence_ from the 0 set above to -1.
  SetPrimitives(primitives);
}

void CFigure::SetPrimitives(const TPrimitiveList& primitives) {
  primitives_ = primitives;
  BuildOutline();
  presence_ = presence_ <= 0 ? presence_ - 1 : 0;
}

// Begins a new life under the same ID: the history stays, and change code 4 marks the next history
// item, which keeps GetRecentDisplacement from measuring across the jump.
void CFigure::ResetToPrimitive(CPolygon* primitive, int64_t time) {
  ClearPrimitives();
  primitives_ = {primitive};
  last_time_ = born_ = time;
  hidden_ = false;
  change_ = 4;
}

void CFigure::ClearPrimitives() {
  primitives_.clear();
  for (TPrimitiveGroup& g : groups_)
    g.members.clear();
}

void CFigure::UpdatePrimitives(const CFigureProximity& settings) {
  BuildOutline();
  BuildPrimitiveGroups(settings);
  int64_t area = 0;
  for (CPolygon* p : primitives_) {
    Refresh(*p);
    area += p->area;
  }
  primitive_area_ = Narrow(area);
  primitive_count_ = static_cast<int32_t>(primitives_.size());
  // presence_ is a signed run length, falling with each update that has primitives and rising with
  // each that has none. From -3 an empty update leads to 1; from 2 an update with primitives leads
  // to 0, and the next to -1.
  if (!primitives_.empty()) {
    presence_ = presence_ <= 0 ? presence_ - 1 : 0;
  } else {
    if (presence_ < 0)
      presence_ = 0;
    ++presence_;
  }
}

void CFigure::MergeFrom(CFigure& other, int64_t time) {
  // The snapshot has to be taken while the other figure is still complete; an ID already in
  // absorbed_ keeps its earlier snapshot.
  if (!absorbed_.Contains(other.id_))
    absorbed_.Insert(other.id_, other.MakeSnapshot(time));
  // Areas are added but the frame counts take the larger, because both figures are counted over
  // the same frames. 1000 px and 500 px over 10 frames each become 1500 / 10 = 150 px a frame, not
  // 75.
  area_sum_ += other.area_sum_;
  frame_count_ = std::max(frame_count_, other.frame_count_);
  area_m2_sum_ += other.area_m2_sum_;
  area_m2_count_ = std::max(area_m2_count_, other.area_m2_count_);
  area_filter_.MergeFrom(other.area_filter_);
  area_m2_filter_.MergeFrom(other.area_m2_filter_);
  change_ = other.tracked_ ? 1 : 2;
  for (CPolygon* p : other.primitives_) {
    // Primitives are compared by serial, so one that both figures hold is not counted twice in the
    // area.
    const bool known = std::any_of(primitives_.begin(), primitives_.end(),
                                   [&](const CPolygon* q) { return q->serial == p->serial; });
    if (!known)
      primitives_.push_back(p);
  }
  // Tracking passes on to the surviving figure; its tracking time starts now unless it was tracked
  // already.
  if (other.tracked_) {
    if (!tracked_)
      tracked_since_ = last_time_;
    tracked_ = true;
  }
  // Leaves each primitive with one figure only.
  other.ClearPrimitives();
}

void CFigure::AddHistoryItem(const CCalibrator2D* calibration, CDrawLogMsg& writer) {
  // The filters are fed first, so that the smoothed centre in the item includes this frame's
  // centroid.
  cx_filter_.Add(outline_.centroidX);
  cy_filter_.Add(outline_.centroidY);
  width_filter_.Add(width_m_);
  height_filter_.Add(height_m_);

  TFigureHistoryItem item;
  item.cx = outline_.centroidX;
  item.cy = outline_.centroidY;
  item.sx = FilterMean(cx_filter_);
  item.sy = FilterMean(cy_filter_);
  item.left = outline_.left, item.top = outline_.top, item.right = outline_.right, item.bottom = outline_.bottom;
  item.area = outline_.area;
  // Stored in whole sixteenths of a metre, rounded towards zero: 1.8 m becomes 28.
  item.width16 = static_cast<int32_t>(width_m_ * 16);
  item.height16 = static_cast<int32_t>(height_m_ * 16);
  item.groupCount = static_cast<int32_t>(groups_.size());
  item.change = change_;
  item.category = category_;
  item.type = type_;
  item.time = last_time_;
  primitive_area_ = GetPrimitiveArea();
  item.primitiveArea = primitive_area_;
  item.tracked = tracked_;
  item.shadowClass = shadow_class_;
  item.shadowLevel = sampled_shadow_level_;
  item.UpdateGroundPositions(calibration, frame_dx_);
  history_.push_back(item);
  while (history_.size() > kHistoryLimit)
    history_.pop_front();
  // Cleared once stored, so a merge or reset marks exactly one history item.
  change_ = 0;

  area_filter_.Add(outline_.area);
  area_m2_filter_.Add(area_m2_);
  primitive_area_filter_.Add(primitive_area_);
  area_sum_ += outline_.area;
  ++frame_count_;
  // The area is NaN without a calibrator, and a single NaN would spoil this running sum for good.
  if (!std::isnan(area_m2_)) {
    area_m2_sum_ += area_m2_;
    ++area_m2_count_;
  }
  if (!writer.IsEnabled())
    return;
  writer.Printf("Area: %i px\n", outline_.area);
  writer.Printf("AvgArea: %i px\n", area_filter_.count == 0 ? 0 : area_filter_.sum / area_filter_.count);
  writer.Printf("AvgInfArea: %i px\n", Narrow(frame_count_ == 0 ? 0 : area_sum_ / frame_count_));
  writer.Printf("Area: %1.2f m2\n", double(area_m2_));
  writer.Printf("AvgArea: %1.2f m2\n",
                area_m2_filter_.count == 0 ? 0.0 : double(area_m2_filter_.sum) / area_m2_filter_.count);
  writer.Printf("AvgInfArea: %1.2f m2\n", area_m2_count_ == 0 ? 0.0 : area_m2_sum_ / double(area_m2_count_));
}

bool CFigure::TryToTrack(CTrackedRuleSet& rules) {
  // A tracked figure is not judged by the rules again.
  if (tracked_)
    return true;
  // The reasons would be drawn on a scratch layer that nobody sees: not written at all.
  CDrawLogMsg scratch(nullptr, {outline_.centroidX, outline_.centroidY}, 12, false);
  if (!rules.Evaluate(history_, born_, last_time_, scratch))
    return false;
  SetTracked(true);
  return true;
}

int CFigure::GetType() const {
  // The vote is counted only when the cached type is marked dirty; otherwise the earlier result is
  // returned.
  if (type_dirty_) {
    type_ = ComputeType();
    type_dirty_ = false;
  }
  return type_;
}

int32_t CFigure::GetPrimitiveArea() const {
  int64_t area = 0;
  for (CPolygon* p : primitives_) {
    Refresh(*p);
    area += p->area;
  }
  return Narrow(area);
}

float CFigure::GetRecentDistanceSquared(int64_t& elapsed) const {
  elapsed = 0;
  if (history_.size() <= 1)
    return 0;
  const TFigureHistoryItem& newest = history_.back();
  const TFigureHistoryItem* reference = &history_.front();
  // Looks for the newest item more than 500 ms old and falls back on the oldest one. With items at
  // 400, 600, 800 and 1000 and last_time_ 1000, the reference is 400 and the elapsed time 600.
  for (auto it = history_.rbegin(); it != history_.rend(); ++it)
    if (it->time < last_time_ - 500) {
      reference = &*it;
      break;
    }
  elapsed = last_time_ - reference->time;
  if (elapsed == 0)
    return 0;
  // -1 stands for an unknown distance, as opposed to 0 for a figure that stayed in place;
  // GetSpeedKmh reports failure on it.
  if (!newest.groundValid || !newest.groundComputed || !reference->groundValid || !reference->groundComputed)
    return -1;
  return GroundDistanceSquared(*reference, newest);
}

// A squared distance of 4 over 600 ms gives 2 * 3.6 / 0.6 = 12 km/h. With an unknown distance or
// no time passed the speed is 0 and the result false.
bool CFigure::GetSpeedKmh(float& speed) const {
  int64_t elapsed = 0;
  const float d = GetRecentDistanceSquared(elapsed);
  if (d < 0 || elapsed == 0) {
    speed = 0;
    return false;
  }
  // Seconds as a fraction: whole seconds would make half a second 0.
  speed = static_cast<float>(std::sqrt(double(d)) * 3.6 / (double(elapsed) / 1000.0));
  return true;
}

void CFigure::UpdateCalibratedSize(int32_t frameWidth, const CCalibrator2D* calibration) {
  if (calibration == nullptr) {
    // NaN marks the area as unknown; width and height keep their last values.
    area_m2_ = std::numeric_limits<float>::quiet_NaN();
    return;
  }
  CLine2D line(0, 0, 1, 0, 1e-6f), second(0, 0, 1, 0, 1e-6f);
  TCPoint<int32_t> point;
  const float width = MeasureFigureWidth(outline_, *calibration, frameWidth, line, point);
  const float height = MeasureFigureHeight(outline_, *calibration, frameWidth, line, second);
  // A measure that is negative, NaN or 100 m and more is dropped, and the last good one stays.
  if (width >= 0 && width < 100)
    width_m_ = width;
  if (height >= 0 && height < 100)
    height_m_ = height;
  area_m2_ = MeasureFigureArea(outline_, *calibration, frameWidth);
}

TFigureSnapshot CFigure::MakeSnapshot(int64_t time) const {
  TFigureSnapshot s;
  s.time = time;
  s.area = outline_.area;
  s.id = id_;
  s.left = outline_.left, s.top = outline_.top, s.right = outline_.right, s.bottom = outline_.bottom;
  s.cx = outline_.centroidX;
  s.cy = outline_.centroidY;
  int age = 0, dx = 0, dy = 0;
  if (GetRecentDisplacement(age, dx, dy)) {
    s.dx = dx;
    s.dy = dy;
  }
  s.tracked = tracked_;
  return s;
}

// Centroid movement from the last item at least 500 ms old to the newest. It fails when the
// history does not reach back that far or when fewer than two items are more recent.
bool CFigure::GetRecentDisplacement(int& age, int& dx, int& dy) const {
  if (history_.empty())
    return false;
  const int count = static_cast<int>(history_.size());
  int j = 0;
  auto it = history_.rbegin();
  while (it != history_.rend() && it->time > last_time_ - 500) {
    ++j;
    ++it;
  }
  if (it == history_.rend())
    return false;
  age = static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(last_time_ - it->time)));
  if (j <= 1 || age == 0)
    return false;
  // This is the index of the item the loop stopped at: with 10 items of which 4 are recent, k = 5.
  const int k = std::max(count - j - 1, 0);
  auto from = std::next(history_.begin(), k);
  dx = history_.back().cx - from->cx;
  dy = history_.back().cy - from->cy;
  // A merge, split or reset makes the centroid jump, so one marked item in the window rules out
  // the whole displacement.
  for (auto i = from; i != history_.end(); ++i)
    if (i->change != 0)
      return false;
  return true;
}

TCPoint<int32_t> CFigure::GetPreviousCentroid() const {
  if (history_.empty())
    return {0, 0};
  // With a single item the previous centroid is the current one, so the figure seems not to have
  // moved.
  const TFigureHistoryItem& item = history_.size() == 1 ? history_.back() : *std::prev(history_.end(), 2);
  return {item.cx, item.cy};
}

// Outline, groups and splitting.

void CFigure::BuildOutline() {
  const int n = static_cast<int>(primitives_.size());
  if (n == 0) {
    // A figure without primitives shrinks towards its centroid; one that never had an outline
    // keeps none (its centroid would be -1, -1).
    if (outline_.Count() > 0) {
      Refresh(outline_);
      outline_.PullTowards(outline_.centroidX, outline_.centroidY);
      outline_.UpdateGeometry();
    }
    return;
  }
  // The outline starts as a copy of the first primitive and takes in the others one at a time,
  // nearest first. Primitives whose boxes overlap it come before the rest, and in the end all are
  // joined, however far apart they lie.
  std::vector<CPolygon*> prims(primitives_.begin(), primitives_.end());
  for (CPolygon* p : prims)
    Refresh(*p);
  outline_ = *prims[0];
  Refresh(outline_);
  std::vector<bool> joined(prims.size(), false);
  joined[0] = true;
  // Overlap is tested anew in each pass, because the outline grows and may now reach a primitive
  // it missed before. A pass joins at most one, so n - 1 passes are enough.
  for (int pass = 0; pass < n - 1; ++pass) {
    int best = -1;
    int32_t bestDistance = 0;
    for (int i = 1; i < n; ++i) {
      if (joined[size_t(i)] || !BoxesOverlap(*prims[size_t(i)], outline_))
        continue;
      bool valid = false;
      const int32_t d = MinVertexEdgeDistance(valid, *prims[size_t(i)], outline_);
      if (best < 0 || d < bestDistance) {
        best = i;
        bestDistance = d;
      }
    }
    if (best < 0)
      continue;
    prims[size_t(best)]->Join(outline_);
    // The next round reads the outline's box, so it has to be brought up to date after every join.
    outline_.UpdateGeometry();
    joined[size_t(best)] = true;
  }
  // The remaining primitives follow by the gap between boxes. Each round joins one, so the loop
  // ends when none is left.
  for (;;) {
    int best = -1;
    int32_t bestGap = 0;
    for (int i = 1; i < n; ++i) {
      if (joined[size_t(i)])
        continue;
      const CPolygon& p = *prims[size_t(i)];
      const int32_t g = BoxGapSquared(outline_.left, outline_.top, outline_.right, outline_.bottom, p.left, p.top,
                                      p.right, p.bottom);
      if (best < 0 || g < bestGap) {
        best = i;
        bestGap = g;
      }
    }
    if (best < 0)
      break;
    prims[size_t(best)]->Join(outline_);
    outline_.UpdateGeometry();
    joined[size_t(best)] = true;
  }
  outline_.UpdateGeometry();
}

void CFigure::BuildPrimitiveGroups(const CFigureProximity& settings) {
  if (primitives_.empty())
    return;
  groups_.clear();
  std::vector<CPolygon*> prims(primitives_.begin(), primitives_.end());
  TPrimitiveGroup current;
  current.Add(prims[0]);
  if (prims.size() == 1) {
    groups_.push_back(current);
    return;
  }
  std::vector<bool> visited(prims.size(), false);
  visited[0] = true;
  for (CPolygon* p : prims)
    Refresh(*p);
  // Grows a group by searching from the start again after each addition, so closeness is passed
  // along: if A is near B and B near C, all three share a group even when A and C are far apart.
  for (;;) {
    int found = -1;
    for (size_t i = 0; i < prims.size() && found < 0; ++i) {
      if (visited[i])
        continue;
      // An empty group takes the first unvisited primitive as its seed, whatever the distance.
      if (current.members.empty()) {
        found = static_cast<int>(i);
        break;
      }
      for (const CPolygon* m : current.members)
        if (Close(*prims[i], *m, settings)) {
          found = static_cast<int>(i);
          break;
        }
    }
    if (found >= 0) {
      current.Add(prims[size_t(found)]);
      visited[size_t(found)] = true;
    } else if (!current.members.empty()) {
      groups_.push_back(current);
      // The finished group is stored and a new one begun; if no primitive is left to seed it, the
      // next round returns.
      current = TPrimitiveGroup();
    } else {
      return;
    }
  }
}

std::list<TPrimitiveGroup>::iterator CFigure::ChooseFarestPrimitiveGroup() {
  const size_t n = groups_.size();
  // With fewer than two groups there is nothing to choose, and end() must not be dereferenced;
  // SplitOffFarestGroup checks the count before it calls.
  if (n < 2)
    return groups_.end();
  // Up to 20 groups fit the tables on the stack; only larger figures allocate.
  constexpr size_t kFixed = 20;
  int32_t fixedTable[kFixed * kFixed];
  int32_t fixedRows[kFixed];
  std::vector<int32_t> heapTable, heapRows;
  int32_t* table = fixedTable;
  int32_t* rows = fixedRows;
  if (n > kFixed) {
    heapTable.assign(n * n, INT32_MAX);
    heapRows.assign(n, INT32_MAX);
    table = heapTable.data();
    rows = heapRows.data();
    WriteLog(kLogInfo, "figure", "ynq::tracker::CFigure::ChooseFarestPrimitiveGroup", 927, "malloc happened");
  }
  std::vector<const TPrimitiveGroup*> g;
  for (const TPrimitiveGroup& group : groups_)
    g.push_back(&group);
  // The distance is the same both ways, so the lower half is copied from the rows already done.
  // INT32_MAX on the diagonal keeps a group from being its own nearest.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      table[i * n + j] = i == j ? INT32_MAX : j < i ? table[j * n + i] : GroupDistanceSquared(*g[i], *g[j]);
  // Each group's distance to its nearest other group; the largest wins, the first on a tie.
  size_t best = 0;
  // For groups at x = 0, 10 and 100 the nearest squared distances are 100, 100 and 8100, so the
  // third is chosen.
  for (size_t i = 0; i < n; ++i) {
    rows[i] = INT32_MAX;
    for (size_t j = 0; j < n; ++j)
      rows[i] = std::min(rows[i], table[i * n + j]);
    if (rows[i] > rows[best])
      best = i;
  }
  return std::next(groups_.begin(), static_cast<std::ptrdiff_t>(best));
}

bool CFigure::SplitPrimitives(std::list<TPrimitiveGroup>::const_iterator group, TPrimitiveList& splitOff,
                              TPrimitiveList& rest, CPolygon& splitOutline, CPolygon& restOutline) const {
  // Sorts the primitives by serial into members of the group and the rest, and joins an outline
  // for each side. The figure itself is not changed; false means that one side came out empty.
  splitOff.clear();
  rest.clear();
  splitOutline.Clear();
  restOutline.Clear();
  for (CPolygon* p : primitives_) {
    const bool member = std::any_of(group->members.begin(), group->members.end(),
                                    [&](const CPolygon* m) { return m->serial == p->serial; });
    (member ? splitOff : rest).push_back(p);
    p->Join(member ? splitOutline : restOutline);
  }
  splitOutline.UpdateGeometry();
  restOutline.UpdateGeometry();
  return !splitOff.empty() && !rest.empty();
}

bool CFigure::SplitOffFarestGroup(const CFigureProximity& settings, TPrimitiveList& splitOff) {
  if (groups_.size() <= 1)
    return false;
  const auto group = ChooseFarestPrimitiveGroup();
  TPrimitiveList split, rest;
  CPolygon splitOutline, restOutline;
  // Two parts that still count as close enough for fusion are not separated.
  if (!SplitPrimitives(group, split, rest, splitOutline, restOutline) || splitOutline.Count() == 0 ||
      restOutline.Count() == 0 || IsFusionClose(restOutline, splitOutline, settings))
    return false;
  // The figure changes only here, after every check has passed. Its outline and groups still
  // describe the undivided figure until UpdatePrimitives runs.
  splitOff = split;
  primitives_ = rest;
  return true;
}

const char* MotionStateName(const CFigure& figure) {
  // Every value other than 0 to 3 is reported as beginning to move. The names are string literals,
  // so the pointer stays valid after the figure is gone.
  switch (figure.motion_state_) {
  case 0:
    return "Moving";
  case 1:
    return "StoppedWithOriginalPrimitives";
  case 2:
    return "Stopped";
  case 3:
    return "StoppedWithNewPrimitives";
  default:
    return "BeginningToMove";
  }
}

} // namespace ynq::tracker

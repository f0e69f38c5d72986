/*
 * Matches primitives to figures in a greedy one-to-one pass over a table of costs. Assign first
 * sorts out pairs by image and ground distance, then takes the figure's motion from PredictMotion
 * and prices the offset with MotionCost or AlongTrack. Costs are squared pixels and refusals are
 * negative, so one sign test tells them apart. The tables live in the object, so one object serves
 * one call at a time.
 */
#include "legacy/lib2x/tracker/AssignPrimitivesByMotion.h"

#include <algorithm>
#include <cmath>
#include <list>

#include "legacy/lib2x/calib/Calibrator.h"

namespace ynq::tracker {
namespace {

// Takes k/64 of the part of d that lies along m off d; the result is in 1/64 pixel. For d = (40,
// 0), m = (50, 0), k = 51: t = 128000 / 2500 = 51, the along part is 2550 / 64 = 39, and cx = 2560
// - 51 * 39 = 571. A zero motion takes nothing off and avoids the division.
void AlongTrack(TCPoint<int32_t> d, const TPredictedMotion& m, int64_t& cx, int64_t& cy) {
  const int64_t norm = int64_t(m.dx) * m.dx + int64_t(m.dy) * m.dy;
  const int64_t t = norm == 0 ? 0 : ((int64_t(d.x) * m.dx + int64_t(d.y) * m.dy) * 64) / norm;
  cx = int64_t(d.x) * 64 - m.k * ((m.dx * t) / 64);
  cy = int64_t(d.y) * 64 - m.k * ((m.dy * t) / 64);
}

} // namespace

TPredictedMotion PredictMotion(const CFigure& figure, int32_t& radius) {
  const CPolygon& o = figure.outline_;
  // Three quarters of the longer side: a 40 x 20 outline gives 30.
  radius = std::max(o.right - o.left, o.bottom - o.top) * 96 / 128;
  TPredictedMotion m;
  if (figure.tracked_ && !figure.history_.empty()) {
    const TFigureHistoryItem& newest = figure.history_.back();
    for (auto it = figure.history_.rbegin(); it != figure.history_.rend(); ++it)
      if (it->time < newest.time - 500) {
        m.dx = newest.cx - it->cx;
        m.dy = newest.cy - it->cy;
        // A figure that stood still still needs a direction; with (0, 0) MotionCost would call
        // every offset behind.
        if (m.dx == 0 && m.dy == 0)
          m.dx = 1;
        return m;
      }
  }
  // No usable history: the tracker has no direction of its own for the figure, so the line
  // along it is the image vertical.
  m.dx = 0;
  m.dy = 50;
  m.direction_only = true;
  radius = 10;
  return m;
}

int64_t MotionCost(TCPoint<int32_t> d, const TPredictedMotion& m, bool& behind) {
  int64_t cx, cy;
  AlongTrack(d, m, cx, cy);
  // Less than the whole along-track part is taken off for k = 51, so the remainder keeps its sign
  // along m. An offset exactly sideways counts as behind, which costs nothing extra as nothing was
  // forgiven.
  behind = cx * m.dx + cy * m.dy <= 0;
  if (behind)
    return int64_t(d.x) * d.x + int64_t(d.y) * d.y;
  return (cx / 64) * (cx / 64) + (cy / 64) * (cy / 64);
}

void CMotionAssignment::Assign(TFigureMap& figures, TPrimitiveList& leftOver, const TPrimitiveList& in, bool tracked,
                               const CCalibrator2D* calibrator, int32_t frameWidth) {
  costs_.clear();
  figures_.clear();
  primitives_.assign(in.begin(), in.end());
  const int32_t n = static_cast<int32_t>(primitives_.size());
  for (auto& [id, figure] : figures) {
    if (figure.hidden_ || figure.tracked_ != tracked)
      continue;
    const int32_t f = static_cast<int32_t>(figures_.size());
    figures_.push_back(&figure);
    const CPolygon& o = figure.outline_;
    const TCPoint<int32_t> fc{(o.left + o.right) / 2, (o.top + o.bottom) / 2};
    for (int32_t k = 0; k < n; ++k) {
      const CPolygon& p = *primitives_[static_cast<size_t>(k)];
      const TCPoint<int32_t> pc{(p.left + p.right) / 2, (p.top + p.bottom) / 2};
      const TCPoint<int32_t> d{pc.x - fc.x, pc.y - fc.y};
      int64_t cost;
      float ground2 = 0;
      // 4900 is 70 squared; this cheap test spares distant pairs the calibrator call.
      if (int64_t(d.x) * d.x + int64_t(d.y) * d.y >= 4900) {
        cost = kCostTooFar;
      } else if (calibrator == nullptr || !calibrator->GetPixelDistance2(ground2, frameWidth, pc, fc)) {
        cost = kCostNoGround;
      } else if (ground2 > 400.0f) {
        cost = kCostGroundTooFar;
      } else {
        int32_t radius = 0;
        const TPredictedMotion m = PredictMotion(figure, radius);
        // A bare direction has no front or back, so offsets up and down cost the same.
        if (m.direction_only) {
          int64_t cx, cy;
          AlongTrack(d, m, cx, cy);
          cost = (cx / 64) * (cx / 64) + (cy / 64) * (cy / 64);
        } else {
          bool behind = false;
          cost = MotionCost(d, m, behind);
        }
        if (int64_t(radius) * radius < cost)
          cost = kCostRefused;
      }
      // Every pair gets an entry, even a refused one, because the striking below finds entries at
      // f * n + k.
      costs_.push_back({k, f, cost});
    }
  }
  // Cheapest first; a later entry of equal cost goes before the earlier ones.
  std::list<size_t> order;
  for (size_t i = 0; i < costs_.size(); ++i) {
    if (costs_[i].cost < 0)
      continue;
    auto at = std::find_if(order.begin(), order.end(), [&](size_t j) { return costs_[j].cost >= costs_[i].cost; });
    order.insert(at, i);
  }
  // With costs 9 and 36 for one figure and 81 and 144 for another, over the same two primitives,
  // the 9 is given first, which strikes 36 and 81 and leaves the second figure the 144.
  for (size_t i : order) {
    const TEntry e = costs_[i];
    // The order was fixed before anything was given, so entries struck since then are skipped
    // here.
    if (costs_[i].cost < 0)
      continue;
    figures_[static_cast<size_t>(e.figure)]->primitives_.push_back(primitives_[static_cast<size_t>(e.primitive)]);
    for (int32_t k = 0; k < n; ++k)
      costs_[static_cast<size_t>(e.figure) * static_cast<size_t>(n) + static_cast<size_t>(k)].cost = kCostRefused;
    for (size_t f = 0; f < figures_.size(); ++f)
      costs_[f * static_cast<size_t>(n) + static_cast<size_t>(e.primitive)].cost = kCostRefused;
    // Null marks the primitive as given, so the last loop passes on only the rest.
    primitives_[static_cast<size_t>(e.primitive)] = nullptr;
  }
  for (CPolygon* p : primitives_)
    if (p != nullptr)
      leftOver.push_back(p);
}

} // namespace ynq::tracker

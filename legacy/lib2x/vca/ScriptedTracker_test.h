#pragma once
// A tracker that serves the figures a test scripts: each step sets the time and the figures'
// boxes; a figure's history grows by one item per step (centroid and smoothed centroid at the
// box centre), so trajectories, motion vectors and speeds come from the script alone.
#include <cstdint>
#include <initializer_list>

#include "legacy/lib2x/tracker/TrackerInterface.h"

namespace ynq::test {

class CScriptedTracker : public tracker::CTrackerInterface {
public:
  CScriptedTracker(int width, int height, int kind = 2) : kind_(kind) {
    frame_width_ = width;
    frame_height_ = height;
  }

  int GetTrackerKind() const override { return kind_; }
  bool IsInReset() const override { return false; }
  bool IsEnabled() const override { return true; }
  int64_t GetTimestamp() const override { return now_; }
  tracker::TFigureMap& GetFigures() override { return figures_; }
  int GetStatus() const override { return 2; }
  int GetGoodness() const override { return 100; }

  void SetTime(int64_t now) { now_ = now; }
  // The figure with the id (made when missing) gets a box outline and a new history item.
  tracker::CFigure& Place(int64_t id, int left, int top, int right, int bottom, int type = 2, bool tracked = true) {
    if (!figures_.Contains(id))
      figures_.Insert(id, tracker::CFigure(frame_width_, id, tracker::TPrimitiveList(), now_));
    tracker::CFigure& f = figures_.Get(id);
    f.outline_.Clear();
    f.outline_.AddPoint(left, top);
    f.outline_.AddPoint(right, top);
    f.outline_.AddPoint(right, bottom);
    f.outline_.AddPoint(left, bottom);
    f.outline_.UpdateGeometry();
    tracker::TFigureHistoryItem item;
    item.cx = item.sx = (left + right) / 2;
    item.cy = item.sy = (top + bottom) / 2;
    item.left = left, item.top = top, item.right = right, item.bottom = bottom;
    item.time = now_;
    item.tracked = tracked;
    f.history_.push_back(item);
    f.tracked_ = tracked;
    f.last_time_ = now_;
    f.type_ = type;
    f.type_dirty_ = false;
    return f;
  }
  void Remove(int64_t id) { figures_.Remove(id); }

private:
  int kind_;
  int64_t now_ = 0;
  tracker::TFigureMap figures_{INT64_MAX};
};

} // namespace ynq::test

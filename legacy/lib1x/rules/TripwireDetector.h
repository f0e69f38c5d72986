#pragma once
// Counts tracked figures that cross a polyline in a chosen direction. A figure is on the line from
// the update it first touches a segment (coming from one side) until it touches none; leaving to the
// other side is a crossing, counted when the figure is tracked, of an accepted type and was not born
// on the line. Crossings made before a figure is tracked wait and are counted in the update it
// becomes tracked.
#include <set>
#include <utility>
#include <vector>

#include "legacy/lib1x/rules/TrackedObjectDetector.h"

class CTripwireDetector : public CTrackedObjectDetector_base {
public:
  enum TDirection : int32_t { dLeftToRight = 0, dRightToLeft = 1, dBoth = 2 };

  explicit CTripwireDetector(NBase::NTracker::CTrackerInterface* tracker) : CTrackedObjectDetector_base(tracker) {}

  bool Process(NBase::CKWData& out, int64_t time) override {
    int32_t total = 0;
    return ProcessCrossings(out, time, total);
  }
  bool Configure(const NBase::CKWData& config) override;
  bool SaveConfig(NBase::CKWData& config) override;
  // total: both directions' crossings so far; true while a figure that crossed is still present,
  // and in the call that counts the crossings of a figure made before it was tracked.
  bool ProcessCrossings(NBase::CKWData& out, int64_t time, int32_t& total);

  int32_t LeftToRight() const { return leftToRight_; }
  int32_t RightToLeft() const { return rightToLeft_; }
  size_t SegmentCount() const { return segments_.size(); }

private:
  struct TSegment {
    NBase::TKWPoint a, b;
  };
  struct TRecord {
    int32_t side = 5;
    std::set<int32_t> segments;
    bool seen = false;
  };
  bool TouchesAny(const NBase::TKWRect& box) const;

  std::map<int64_t, std::pair<int32_t, int32_t>> pending_; // left-to-right, right-to-left
  std::vector<TSegment> segments_;
  std::vector<std::set<int64_t>> occupancy_;
  std::map<int64_t, TRecord> records_;
  std::set<int64_t> crossed_;
  TRulePolygon points_;
  int32_t direction_ = dLeftToRight;
  int32_t rightToLeft_ = 0;
  int32_t leftToRight_ = 0;
};

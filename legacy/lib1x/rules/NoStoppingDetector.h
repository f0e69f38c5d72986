#pragma once
// Raises an alarm for a figure that drives into a stop area heading the target way (within 70
// degrees) and leaves it without having stood there for the stop time: a vehicle running a stop
// line. It times everything with the process clock (RuleClock.h), not the frame time.
#include <map>

#include "legacy/lib1x/rules/TrackedObjectDetector.h"

class CNoStoppingDetector : public CTrackedObjectDetector_base {
public:
  // Speed is the shift of the figure over 2000 ms, in pixels.
  static constexpr double kMovingSpeed = 14;
  static constexpr int64_t kHeadingHold = 500, kEnterHold = 250, kLeaveHold = 500, kForgetAfter = 5000;

  explicit CNoStoppingDetector(NBase::NTracker::CTrackerInterface* tracker) : CTrackedObjectDetector_base(tracker) {}

  bool Process(NBase::CKWData& out, int64_t time) override;
  // False, with the area left empty, for a "Stop_area" of fewer than 3 points.
  bool Configure(const NBase::CKWData& config) override;
  bool SaveConfig(NBase::CKWData& config) override;

  struct TRecord {
    double alarmPercent = 0;
    int64_t headingTimer = 0;
    double direction = 0;
    int64_t areaTimer = 0;
    int64_t stopTimer = 0;
    bool headingOk = false, entered = false, stopped = false, left = false, alarmed = false, seen = true;
    int64_t lastSeen = 0;
  };
  const std::map<int64_t, TRecord>& Records() const { return records_; }

private:
  const double tolerance_ = 70.0;
  double target_ = 0;
  int32_t locationX_ = 8192, locationY_ = 8192;
  TRulePolygon area_;
  int32_t stopTime_ = 3000;
  std::map<int64_t, TRecord> records_;
};

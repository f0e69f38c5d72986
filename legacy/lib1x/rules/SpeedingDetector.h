#pragma once
// Keeps a speeding configuration (an area, a violation time and a maximum speed) and takes part in
// the processing cycle, but judges no figure: its step reports nothing and answers false.
#include "legacy/lib1x/rules/TrackedObjectDetector.h"

class CSpeedingDetector : public CTrackedObjectDetector_base {
public:
  explicit CSpeedingDetector(NBase::NTracker::CTrackerInterface* tracker) : CTrackedObjectDetector_base(tracker) {}

  bool Process(NBase::CKWData& out, int64_t time) override;
  bool Configure(const NBase::CKWData& config) override;
  bool SaveConfig(NBase::CKWData& config) override;

private:
  TRulePolygon area_;
  int32_t maxSpeed_ = 100;
};

#pragma once
// Reports tracked figures that move in the target direction (within the maximum deviation) for
// longer than the violation time, for instance the wrong way down a corridor. A figure's direction
// is that of its shift over the averaging time, as the tracker measures it.
#include "legacy/lib1x/rules/TrackedObjectDetector.h"

class CDirectionDetector : public CTrackedObjectDetector_base {
public:
  explicit CDirectionDetector(NBase::NTracker::CTrackerInterface* tracker) : CTrackedObjectDetector_base(tracker) {
    violationTime_ = 100;
  }

  bool Process(NBase::CKWData& out, int64_t time) override;
  // Keeps the violation records: a reconfigured rule goes on timing the figures in violation.
  bool Configure(const NBase::CKWData& config) override;
  bool SaveConfig(NBase::CKWData& config) override;

private:
  int64_t averagingTime_ = 2000;
  double target_ = 0;
  double maxDelta_ = 0;
  int32_t minLength_ = 5;
  int32_t locationX_ = 8192, locationY_ = 8192;
};

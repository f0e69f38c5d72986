#pragma once
// Reports tracked figures that stay wholly inside an area for longer than the violation time. Built
// for intrusion only, it ignores figures that already touched the area when they became tracked
// (only objects coming in from outside count); otherwise every figure inside counts (intelligent
// motion).
#include "legacy/lib1x/rules/TrackedObjectDetector.h"

class CEntryDetector : public CTrackedObjectDetector_base {
public:
  CEntryDetector(NBase::NTracker::CTrackerInterface* tracker, bool onlyIntrusion)
      : CTrackedObjectDetector_base(tracker), onlyIntrusion_(onlyIntrusion) {}

  bool Process(NBase::CKWData& out, int64_t time) override;
  // "Num_coords" 0 is the whole frame; a negative count leaves the area empty.
  bool Configure(const NBase::CKWData& config) override;
  bool SaveConfig(NBase::CKWData& config) override;

  const TRulePolygon& Area() const { return area_; }

private:
  TRulePolygon area_;
  const bool onlyIntrusion_;
};

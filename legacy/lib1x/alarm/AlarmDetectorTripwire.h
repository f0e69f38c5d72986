#pragma once
// The alarm manager's tripwire detector ("AlarmDetectorTripwire"): every change of the crossing
// total signals, also while the detector is signalling already; it restores 5000 ms after the last.
#include "legacy/lib1x/alarm/AlarmDetectorRule.h"
#include "legacy/lib1x/rules/TripwireDetector.h"

class CAlarmDetectorTripwire : public TAlarmDetectorSingleRule<CTripwireDetector> {
public:
  explicit CAlarmDetectorTripwire(CDetectorOwner* owner);

protected:
  bool RunRule(NBase::CKWData& output, int64_t time, bool& positive) override;
  void ResetRecords() override { previousTotal_ = total_ = 0; }
  void ApplyDetection(bool positive) override;

private:
  int32_t previousTotal_ = 0;
  int32_t total_ = 0;
};

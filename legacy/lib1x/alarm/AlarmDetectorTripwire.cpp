#include "legacy/lib1x/alarm/AlarmDetectorTripwire.h"

CAlarmDetectorTripwire::CAlarmDetectorTripwire(CDetectorOwner* owner)
    : TAlarmDetectorSingleRule(owner, {"Tripwiredetector initialized", "Tripwiredetector initialized",
                                       "Tripwiredetector initialization failed", "ShutDownAtLowBrightness", false}) {}

bool CAlarmDetectorTripwire::RunRule(NBase::CKWData& output, int64_t time, bool& positive) {
  previousTotal_ = total_;
  const bool result = rule_->ProcessCrossings(output, time, total_);
  positive = result && total_ != previousTotal_;
  return result;
}

void CAlarmDetectorTripwire::ApplyDetection(bool positive) {
  if (!positive) {
    ApplySignalRule(false);
    return;
  }
  if (state_ == "desActive")
    state_ = "desSignal";
  FireEvent(now_, NEvents::CSignal::Instance(), NBase::CKWData());
  lastDetection_ = now_;
}

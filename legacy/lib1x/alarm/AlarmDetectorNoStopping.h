#pragma once
// The alarm manager's no-stopping detector ("AlarmDetectorNoStopping"): a figure through the stop
// area without stopping signals.
#include "legacy/lib1x/alarm/AlarmDetectorRule.h"
#include "legacy/lib1x/rules/NoStoppingDetector.h"

class CAlarmDetectorNoStopping : public TAlarmDetectorSingleRule<CNoStoppingDetector> {
public:
  explicit CAlarmDetectorNoStopping(CDetectorOwner* owner);
};

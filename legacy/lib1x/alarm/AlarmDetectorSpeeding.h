#pragma once
// The alarm manager's speeding detector ("AlarmDetectorSpeeding"): it keeps its configuration and
// reports, but its rule judges no figure, so it never signals.
#include "legacy/lib1x/alarm/AlarmDetectorRule.h"
#include "legacy/lib1x/rules/SpeedingDetector.h"

class CAlarmDetectorSpeeding : public TAlarmDetectorSingleRule<CSpeedingDetector> {
public:
  explicit CAlarmDetectorSpeeding(CDetectorOwner* owner);
};

#pragma once
// The alarm manager's entry detector ("AlarmDetectorEntry", intrusion only: figures coming in from
// outside) and intelligent-motion detector ("AlarmDetectorIntelligentMotion": every figure inside).
#include "legacy/lib1x/alarm/AlarmDetectorRule.h"
#include "legacy/lib1x/rules/EntryDetector.h"

class CAlarmDetectorEntry : public TAlarmDetectorSingleRule<CEntryDetector> {
public:
  CAlarmDetectorEntry(CDetectorOwner* owner, bool onlyIntrusion);
};

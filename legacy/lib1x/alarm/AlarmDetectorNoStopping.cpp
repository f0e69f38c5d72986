/*
 * Hands the base template the no-stopping rule's event texts and brightness key; running the rule
 * is inherited.
 */
#include "legacy/lib1x/alarm/AlarmDetectorNoStopping.h"

CAlarmDetectorNoStopping::CAlarmDetectorNoStopping(CDetectorOwner* owner)
    : TAlarmDetectorSingleRule(owner, {"NoStoppingdetector initialized", "NoStoppingdetector initialized",
                                       "NoStoppingdetector initialization failed", "ShutDownAtLowBrightness", true}) {}

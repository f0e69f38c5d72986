/*
 * Passes the base class its texts, the brightness key's spelling and the choice to announce
 * without a working tracker.
 */
#include "legacy/lib1x/alarm/AlarmDetectorSpeeding.h"

CAlarmDetectorSpeeding::CAlarmDetectorSpeeding(CDetectorOwner* owner)
    : TAlarmDetectorSingleRule(owner, {"Speedingdetector initialized", "Speedingdetector initialized",
                                       "Speedingdetector initialization failed", "ShutDownAtLowBrightness", true}) {}

/*
 * Hands the base template the entry rule's event texts and brightness key, and passes
 * onlyIntrusion on; the rest is inherited.
 */
#include "legacy/lib1x/alarm/AlarmDetectorEntry.h"

CAlarmDetectorEntry::CAlarmDetectorEntry(CDetectorOwner* owner, bool onlyIntrusion)
    : TAlarmDetectorSingleRule(owner,
                               {"Entrydetector initialized", "Entrydetector initialized", "Entrydetector initialization failed",
                                "ShutDownAtLowBrightness", false},
                               onlyIntrusion) {}

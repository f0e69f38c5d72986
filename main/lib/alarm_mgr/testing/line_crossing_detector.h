// The line-crossing analytics object (main/lib/vca/testing/line_crossing.h) registered as a class
// of an alarm manager, for the manager's tests.
#pragma once

#include "main/lib/alarm_mgr/alarm_mgr.h"
#include "main/lib/vca/testing/line_crossing.h"

namespace kwlib::test {

// Registers `className` (a tracker-based class of the table) in `mgr` over the line crossing.
inline void RegisterLineCrossingClass(CAlarmMgr& mgr, const char* className = "AlarmDetectorTripwire",
                                      int32_t limit = 16, bool builtIn = false) {
    const CAlarmDetectorKind& kind = *FindAlarmDetectorKind(className);
    mgr.RegisterDetectorClass(kind.ClassName(), DetectorBaseType::dbtTracker, builtIn, limit,
                              [&kind](const CDetectorArgs& args, const CGuid& id, bool isBuiltIn) {
                                  return std::make_shared<TAlarmDetectorTracker<CLineCrossing>>(kind, args, id,
                                                                                               isBuiltIn);
                              });
}

}  // namespace kwlib::test

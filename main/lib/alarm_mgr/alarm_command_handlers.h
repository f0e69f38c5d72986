// The command handlers of the alarm manager: thin adapters from the command records to the
// manager's operations. Each puts the operation's outcome into "Success" (true on code 0) and
// returns the operation's result, except where a command always succeeds; the detector commands
// add the failure's message to "Details" as "Reason". "GetTracker" and "GetTrackerDefaults" add
// "ProvidedColors" (the tracker's ten colour codes) to "Details", also on failure.
//
// Six commands of the set have no handler here and never become callable: "SetExternalAlarmState",
// "StartEventMonitoring", "StopEventMonitoring", "GetBufferedEvents", "ActivateManualAlarm" and
// "DeactivateManualAlarm".
#pragma once

#include "main/lib/subdev/camera_commander.h"

namespace kwlib {

class CAlarmMgr;

// The tracker's colour codes in "ProvidedColors" order: red, magneta, green, blue, yellow, cyan,
// white, gray, black, unknown.
inline constexpr int32_t kTrackerProvidedColors[] = {7, 11, 8, 9, 12, 10, 3, 5, 2, 0};

// Binds the 28 handlers, in slot order, to `manager` in `set`; binding again replaces them.
void BindAlarmManagerCommands(CAlarmMgr& manager, cc::AlarmManager& set);

}  // namespace kwlib

// The alarm manager's command table: every command in slot order with the role it requires.
// One table gives both command sets: the full library's 34 commands, and the kit's 35, which
// has "GetDetectorStates" between "GetDetectorState" and "GetDetectorDefaults".
//
// KWLIB_ALARM_MANAGER_COMMANDS(X, KIT) expands X(name, role) for each command of both sets and
// KIT(name, role) for the one only the kit has. Commands that change the manager need the
// administrator, those that only read role U.
#pragma once

#include <span>

#include "main/lib/base/user_manager.h"

#define KWLIB_ALARM_MANAGER_COMMANDS(X, KIT)                                                                   \
    X(SetTracker, Administrator) X(GetTracker, U) X(GetTrackerDefaults, U) X(SetCalibration, Administrator)    \
    X(GetCalibration, U) X(EnableDetector, Administrator) X(DisableDetector, Administrator)                   \
    X(CreateDetector, Administrator) X(SetDetector, Administrator) X(DeleteDetector, Administrator)           \
    X(DeleteAllDetectors, Administrator) X(GetDetectorState, U) KIT(GetDetectorStates, U)                      \
    X(GetDetectorDefaults, U) X(GetDetector, U) X(GetConfig, U) X(GetDetectorClasses, U)                       \
    X(GetSupportedDetectors, U) X(GetInstalledDetectors, U) X(GetDetectors, U) X(DNSwitch, U)                  \
    X(DisableVCA, Administrator) X(RestoreVCA, Administrator) X(GetEnvironment, U)                             \
    X(SetEnvironment, Administrator) X(GetVisibility, U) X(SetVisibility, Administrator) X(GetOsdLevel, U)     \
    X(SetOsdLevel, Administrator) X(SetExternalAlarmState, Administrator) X(StartEventMonitoring, Administrator) \
    X(StopEventMonitoring, Administrator) X(GetBufferedEvents, U) X(ActivateManualAlarm, U)                     \
    X(DeactivateManualAlarm, U)

namespace kwlib::cc {

struct AlarmManagerCommandInfo {
    const char* name;
    UserRole::Enum role;
};

enum class EAlarmManagerSet { Full, Kit };

// The commands of a set in slot order.
std::span<const AlarmManagerCommandInfo> AlarmManagerCommands(EAlarmManagerSet set) noexcept;

}  // namespace kwlib::cc

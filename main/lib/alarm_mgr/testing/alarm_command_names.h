// The names a host sends the alarm-manager command set, as the programs that send arbitrary
// commands pick them by index: the set's 34 commands, then a name it does not have.
#pragma once

namespace kwlib::test {

inline constexpr const char* kAlarmCommandNames[] = {
    "SetTracker",           "GetTracker",           "GetTrackerDefaults",  "SetCalibration",       "GetCalibration",
    "EnableDetector",       "DisableDetector",      "CreateDetector",      "SetDetector",          "DeleteDetector",
    "DeleteAllDetectors",   "GetDetectorState",     "GetDetectorDefaults", "GetDetector",          "GetConfig",
    "GetDetectorClasses",   "GetSupportedDetectors", "GetInstalledDetectors", "GetDetectors",      "DNSwitch",
    "DisableVCA",           "RestoreVCA",           "GetEnvironment",      "SetEnvironment",       "GetVisibility",
    "SetVisibility",        "GetOsdLevel",          "SetOsdLevel",         "SetExternalAlarmState", "StartEventMonitoring",
    "StopEventMonitoring",  "GetBufferedEvents",    "ActivateManualAlarm", "DeactivateManualAlarm", "GetDetectorStates",
    "",
};

}  // namespace kwlib::test

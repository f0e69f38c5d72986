/*
 * Holds two lookup tables for the alarm manager's commands: from a command to the kinds of its
 * request and reply records, and from a kind to a new record object. Used one after the other,
 * they take GetOsdLevel to no request record and an AlarmResponse<OsdLevelFairy> as reply. Neither
 * function keeps state.
 */
#include "main/lib/vca/alarm_commands.h"

namespace kwlib {

CAlarmCommandRecords AlarmCommandRecords(cc::AlarmManager::Command command) noexcept {
    using C = cc::AlarmManager;
    using R = EAlarmRecord;
    // There is no default label: a value without a case leaves the switch and gets the {None,
    // None} at the end.
    switch (command) {
        // The reply is the bare tree, without the Success flag and Details that the Response kinds
        // put around their data.
        case C::GetConfig: return {R::None, R::Tree};
        case C::SetTracker: return {R::ConfigTracker, R::ResponseTree};
        case C::GetDetector:
        case C::DeleteDetector:
        case C::EnableDetector:
        case C::DisableDetector: return {R::DetectorId, R::ResponseTree};
        case C::GetDetectorState: return {R::DetectorId, R::ResponseDetectorState};
        case C::GetOsdLevel: return {R::None, R::ResponseOsdLevel};
        case C::SetDetector:
        case C::CreateDetector:
        case C::GetDetectorDefaults: return {R::Detector, R::ResponseTree};
        case C::SetOsdLevel: return {R::OsdLevel, R::ResponseTree};
        case C::GetVisibility: return {R::None, R::ResponseVisibility};
        case C::SetVisibility: return {R::Visibility, R::ResponseTree};
        case C::GetEnvironment: return {R::None, R::ResponseEnvironment};
        case C::SetCalibration: return {R::ConfigTree, R::ResponseTree};
        case C::SetEnvironment: return {R::Environment, R::ResponseTree};
        case C::GetBufferedEvents: return {R::None, R::BufferedEvents};
        case C::ActivateManualAlarm:
        case C::DeactivateManualAlarm: return {R::ExternalInfo, R::None};
        case C::StopEventMonitoring:
        case C::StartEventMonitoring: return {R::Tree, R::None};
        case C::GetSupportedDetectors: return {R::None, R::Tree};
        case C::SetExternalAlarmState: return {R::ExternalState, R::None};
        case C::DNSwitch:
        case C::DisableVCA:
        case C::GetTracker:
        case C::RestoreVCA:
        case C::GetDetectors:
        case C::GetCalibration:
        case C::DeleteAllDetectors:
        case C::GetDetectorClasses:
        case C::GetTrackerDefaults:
        case C::GetInstalledDetectors: return {R::None, R::ResponseTree};
        // The count is an enumerator but no command, so it shares the result of unknown values.
        case C::kCommandCount: break;
    }
    return {R::None, R::None};
}

// The caller owns the record. Null stands for both None and Tree, so the kind, not the pointer,
// tells an absent record from a tree passed through.
std::unique_ptr<CDataFairyBase> NewAlarmRecord(EAlarmRecord kind) {
    using R = EAlarmRecord;
    switch (kind) {
        case R::None:
        case R::Tree: return nullptr;
        case R::ConfigTree: return std::make_unique<AlarmConfig<CFairyCData>>();
        case R::ConfigTracker: return std::make_unique<AlarmConfig<CTrackerConfiguration>>();
        case R::Detector: return std::make_unique<DetectorFairy>();
        case R::DetectorId: return std::make_unique<DetectorIdFairy>();
        case R::OsdLevel: return std::make_unique<OsdLevelFairy>();
        case R::Visibility: return std::make_unique<VisibilityFairy>();
        case R::Environment: return std::make_unique<EnvironmentFairy>();
        case R::ExternalState: return std::make_unique<ExternalAlarmState>();
        case R::ExternalInfo: return std::make_unique<ExternalAlarmInfo>();
        // The Response kinds differ only in the type of Details, and so in what is written when a
        // handler leaves it untouched: {} here, {OsdLevel:0} for the next one.
        case R::ResponseTree: return std::make_unique<AlarmResponse<CFairyCData>>();
        case R::ResponseOsdLevel: return std::make_unique<AlarmResponse<OsdLevelFairy>>();
        case R::ResponseVisibility: return std::make_unique<AlarmResponse<VisibilityFairy>>();
        case R::ResponseEnvironment: return std::make_unique<AlarmResponse<EnvironmentFairy>>();
        case R::ResponseDetectorState: return std::make_unique<AlarmResponse<DetectorStateFairy>>();
        case R::BufferedEvents: return std::make_unique<BufferedAlarmEvents>();
    }
    // Every enumerator has a case above, so only a number cast from outside the enum gets here.
    return nullptr;
}

}  // namespace kwlib

/*
 * Names the right a request needs on the simulated site and raises the refusal when that right is
 * lacking. Two lookups answer with a right path, one from a component and its procedure, the other
 * from a session key, and both give an empty string where nothing is listed. Neither looks at a
 * user or a role: comparing the answer with what the user holds is left to the caller, which can
 * then pass the same path on to the refusal. The procedure table is built on first use and only
 * read afterwards.
 */
#include "tools/test-site/KWTestSiteRights.h"

#include <map>
#include <utility>

#include "common/KWException.h"

namespace kw::testing {

namespace {

// Matched as a prefix, so the closing slash matters: it keeps a path that merely begins with the
// same letters from matching.
const char* const cPrivacyZoneRights = "AllAccess/CameraMgr/AccessPrivacyZones/";

// The paths below are shared by several entries, so changing one moves all the procedures that use
// it to another right.
const char* const cCameraAccess = "AllAccess/CameraMgr/Access";
const char* const cLive = "AllAccess/CameraMgr/View/Monitoring";
// Used by the table and by both lookups, which keeps the playback session and the procedures
// called on it under one right.
const char* const cPlayback = "AllAccess/CameraMgr/View/Playback";
const char* const cDetectorsOfCameras = "AllAccess/CameraMgr/View/Detectors";
const char* const cViews = "AllAccess/CameraMgr/Views";
const char* const cChangeViews = "AllAccess/CameraMgr/Views/ChangeViews";
const char* const cDetectors = "AllAccess/Alarm/Detectors/View";
const char* const cPartitions = "AllAccess/Alarm/Partitions/View";
const char* const cActions = "AllAccess/Alarm/Actions/View";
const char* const cPlates = "AllAccess/LPR/View";
const char* const cChangePlates = "AllAccess/LPR/Change";

// Component and procedure -> the right it needs; every procedure registered as changing the site
// has its entry here. PTZ commands are checked by the PTZ cameras themselves, each command type for
// its own right.
const std::map<std::pair<std::string, std::string>, std::string>& ProcedureRights() {
    // Built once, on the first call, and then handed out by reference; the language makes that
    // first initialisation safe between threads. Keys match exactly, including case, so a name
    // must be spelled as the request spells it, or the lookup finds nothing and reports no right.
    // Two entries with the same pair raise no error: the map keeps just one of them.
    static const std::map<std::pair<std::string, std::string>, std::string> rights = {
        {{"CameraManager", "GetCameraList"}, cCameraAccess},
        {{"CameraManager", "GetCalibration3D"}, cCameraAccess},
        {{"CameraManager", "GetMotionDetector"}, cDetectorsOfCameras},
        {{"VideoMonitoringManager", "StartVideoMonitoringTCP"}, cLive},
        {{"AudioSourceManager", "GetAudioSourceList"}, "AllAccess/AudioMgr/AudioSourceMgr/Access"},
        {{"AudioSourceManager", "SetAudioSources"}, "AllAccess/AudioMgr/AudioSourceMgr/Change"},
        {{"EventMonitoringManager", "StartEventMonitoringTCP"}, cDetectors},
        {{"AlarmManager", "GetServerDetectorClasses"}, cDetectors},
        {{"AlarmManager", "GetVirtualDetectorClasses"}, cDetectors},
        {{"AlarmManager", "GetDetectorClasses"}, cDetectors},
        {{"AlarmManager", "GetVirtualDetectors"}, cDetectors},
        {{"AlarmManager", "GetVirtualDetectorFeatures"}, cDetectors},
        {{"AlarmManager", "GetVirtualDetectorDefaults"}, cDetectors},
        {{"AlarmManager", "GetDetectors"}, cDetectors},
        {{"AlarmManager", "GetDetectorSounds"}, cDetectors},
        {{"AlarmManager", "AcknowledgeEvents"}, cDetectors},
        {{"AlarmManager", "EnableVirtualDetectors"}, "AllAccess/Alarm/Detectors/Change/Modify/Enable"},
        {{"AlarmManager", "EnableDetectors"}, "AllAccess/Alarm/Detectors/Change/Modify/Enable"},
        {{"AlarmManager", "DeleteVirtualDetectors"}, "AllAccess/Alarm/Detectors/Change/Delete"},
        {{"AlarmManager", "SetGlobalSounds"}, "AllAccess/Alarm/Detectors/Change/Modify"},
        {{"AlarmManager", "SetDetectorSound"}, "AllAccess/Alarm/Detectors/Change/Modify"},
        {{"AlarmManager", "SendEventReceiverEvent"}, "AllAccess/Alarm/Detectors/SendExternalEvent"},
        {{"AlarmManager", "GetPartitions"}, cPartitions},
        {{"AlarmManager", "EnablePartitions"}, "AllAccess/Alarm/Partitions/Change/Modify/Enable"},
        {{"AlarmManager", "SetPartitionArmedState"}, "AllAccess/Alarm/Partitions/Change/Modify/Arm"},
        {{"AlarmManager", "GetActionClasses"}, cActions},
        {{"AlarmManager", "GetActions"}, cActions},
        {{"AlarmManager", "GetCameraOnScreenActionControlLists"}, cActions},
        {{"AlarmManager", "EnableActions"}, "AllAccess/Alarm/Actions/Change/Modify/Enable"},
        {{"AlarmManager", "SetCameraOnScreenActionControlList"}, "AllAccess/Alarm/Actions/Change/Modify"},
        {{"AlarmManager", "ExecuteAction"}, "AllAccess/Alarm/Actions/Execute"},
        {{"AlarmManager", "ExecuteDeviceCommand"}, "AllAccess/Alarm/Actions/Execute"},
        {{"ClipStorageMgr", "GetClips"}, cPlayback},
        {{"ClipStorageMgr", "AddClip"}, "AllAccess/CameraMgr/Export/Playback"},
        {{"ClipStorageMgr", "EditClip"}, "AllAccess/CameraMgr/Export/Playback"},
        {{"ClipStorageMgr", "RemoveClip"}, "AllAccess/CameraMgr/Export/Playback"},
        {{"DisplayViewManager", "GetFeatures"}, cViews},
        {{"DisplayViewManager", "GetViewList"}, cViews},
        {{"DisplayViewManager", "AddView"}, cChangeViews},
        {{"DisplayViewManager", "SetView"}, cChangeViews},
        {{"DisplayViewManager", "DeleteView"}, cChangeViews},
        {{"DisplayViewManager", "SetViewList"}, cChangeViews},
        {{"IntelligentLiveViewMgr", "GetPresetList"}, cLive},
        {{"IntelligentLiveViewMgr", "SetPresetList"}, cChangeViews},
        {{"PlateRecogMgr", "GetLicensePlateGroups"}, cPlates},
        {{"PlateRecogMgr", "GetLicensePlateList"}, cPlates},
        {{"PlateRecogMgr", "GetLastPlate"}, cPlates},
        {{"PlateRecogMgr", "AddLicensePlate"}, cChangePlates},
        {{"PlateRecogMgr", "DeleteLicensePlate"}, cChangePlates},
        {{"PlateRecogMgr", "SetLicensePlateGroup"}, cChangePlates},
        {{"PlateRecogMgr", "ManualEntrty"}, "AllAccess/LPR/ManualEntry"},
        {{"FileRepository", "AddFile"}, "AllAccess/FileRepository/Change"},
        {{"FileRepository", "DeleteFile"}, "AllAccess/FileRepository/Change"},
        {{"FileRepository", "ModifyFile"}, "AllAccess/FileRepository/Change"},
        // A command of the file session: it replaces a listed file's content.
        {{"", "UploadFile"}, "AllAccess/FileRepository/Change"},
        {{"MonitorModuleMgr", "SetLayout"}, cChangeViews},
        {{"MonitorModuleMgr", "SetLayoutPanel"}, cChangeViews},
        {{"MonitorModuleMgr", "SetView"}, cChangeViews},
        {{"MonitorModuleMgr", "AcknowledgeAlarm"}, cDetectors},
        {{"DeviceManager", "ExecuteDirectCommand"}, "AllAccess/Alarm/Actions/Execute"},
        {{"IOSubDeviceManager", "ExecuteDirectCommand"}, "AllAccess/Alarm/Actions/Execute"},
    };
    return rights;
}

}  // namespace

// A path is known either by the privacy zone prefix or by being registered.
bool IsKnownRightPath(const std::string& APath) {
    // At least one character must follow the prefix, but what it is goes unchecked: the prefix
    // followed by "7" is accepted here, while the bare prefix falls through to the registered
    // rights.
    if (APath.starts_with(cPrivacyZoneRights) && APath.size() > std::string_view(cPrivacyZoneRights).size()) return true;
    // The rights table as the message package registers it (once a process).
    InitMessagesHandler();
    // The lookup needs somewhere to put both texts; only its yes or no is used.
    std::string name, description;
    return GetRegisteredRight(APath, name, description);
}

// The playback component is decided before the table is consulted and whatever the procedure is,
// so a table entry for it would have no effect. As an example from the table, "AlarmManager" with
// "GetActions" gives "AllAccess/Alarm/Actions/View", while an unlisted procedure of the same
// component gives an empty string.
std::string RightOfProcedure(const std::string& AComponentID, const std::string& AProcedure) {
    // The recordings' queries (events, density, images) are playing back.
    if (AComponentID == "PlaybackManager") return cPlayback;
    const auto& rights = ProcedureRights();
    auto it = rights.find({AComponentID, AProcedure});
    // An empty result means that no right is listed, not that the request is refused, so a new
    // procedure stays without a right until it gets an entry.
    return it == rights.end() ? std::string() : it->second;
}

// Works on the session's key alone, before any procedure name matters. The event query right is
// given only here: the procedure table has no entry for that component.
std::string RightOfSessionKey(const std::string& AKey) {
    if (AKey == "PlaybackManager") return cPlayback;
    if (AKey == "EventQueryManager") return "AllAccess/EventLog/View";
    return {};
}

// Always throws, so nothing after a call to it runs. The path is put into the text as given,
// without a check that it is a known right.
void RefuseForLackOfRight(const std::string& ARightID) {
    throw KWException("No right for this action. Right needed: %s", KWMsgNoRight, {ARightID});
}

}  // namespace kw::testing

/*
 * Holds the client's references to two server trees, plate groups and plate list, and forwards
 * edits to the site through named remote procedures. Groups arrive by a refresh after connecting
 * or by a direct set; the tree is stored first and then walked to rename the event texts, and
 * lookups by index search the stored tree. A group edit that the server accepts is also written
 * into that tree, while added and deleted plates show up only after the next list refresh.
 * Last-plate queries and manual entries address one given server and touch neither tree.
 */
#include "clientcommon/managers/KWClientPlateRecogMgr.h"

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/managers/KWPlateRecogCommon.h"
#include "common/KWDebugOutput.h"

namespace kw {

namespace {

constexpr int32_t cCallTimeout = 300;

// The group of that index in a group tree; nil when none.
IKWDataPtr FindGroup(const IKWDataPtr& AGroups, int32_t AGroupIndex) {
    IKWDataPtr items = FindSubTree(AGroups, "Items");
    if (!items) return nullptr;
    for (int32_t i = 0; i < items->GetCount(); ++i) {
        // Entries that are not nested trees are skipped before ReadKWData is called on them.
        if (items->GetDataTypeByIndex(i) != dtKWData) continue;
        IKWDataPtr group = items->ReadKWData(i);
        // The first match wins if an index occurs twice. An entry without the key reads as 0,
        // which callers never look for because they check the range first. The result is the node
        // of the stored tree itself, so writing to it changes the local copy.
        if (group->ReadInteger("GroupIndex", 0) == AGroupIndex) return group;
    }
    return nullptr;
}

}  // namespace

TKWClientPlateRecogManager::TKWClientPlateRecogManager(const IKWSiteConnectionPtr& ASiteConnection)
    : TKWClientSiteComponent(ASiteConnection) {
    Attach();
}

void TKWClientPlateRecogManager::AfterConnected() {
    TKWClientSiteComponent::AfterConnected();
    // Connecting does not depend on the groups: a standard exception from the fetch ends here.
    try {
        RefreshLicensePlateGroups();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

IKWDataPtr TKWClientPlateRecogManager::GetDebugData() {
    IKWDataPtr tree = TKWClientSiteComponent::GetDebugData();
    if (IKWDataPtr groups = GetLocalLicensePlateGroups()) tree->WriteKWData("LicensePlateGroups", groups);
    return tree;
}

IKWDataPtr TKWClientPlateRecogManager::RefreshLicensePlateGroups() {
    if (GetVirtualSite()) return nullptr;
    IKWDataPtr groups = CallCompressedRegisteredProc("GetLicensePlateGroups", nullptr, cCallTimeout);
    // Reached only when the call returned, so a call that throws leaves the previous tree and
    // event texts in place.
    SetLocalLicensePlateGroups(groups);
    return groups;
}

IKWDataPtr TKWClientPlateRecogManager::GetLocalLicensePlateGroups() {
    std::lock_guard<std::mutex> guard(FLock);
    return FLicensePlateGroups;
}

void TKWClientPlateRecogManager::SetLocalLicensePlateGroups(const IKWDataPtr& AData) {
    {
        // The lock ends with this block; the walk below works on AData, so another thread
        // replacing the member meanwhile does not disturb it.
        std::lock_guard<std::mutex> guard(FLock);
        FLicensePlateGroups = AData;
    }
    IKWDataPtr items = FindSubTree(AData, "Items");
    if (!items) return;
    for (int32_t i = 0; i < items->GetCount(); ++i) {
        if (items->GetDataTypeByIndex(i) != dtKWData) continue;
        IKWDataPtr group = items->ReadKWData(i);
        const int32_t index = group->ReadInteger("GroupIndex", 0);
        // Only groups present in the new tree are renamed; the text of a group that has
        // disappeared is not reset.
        if (IsLPRGroupIndex(index)) SetLPRGroupEventMessage(index, group->ReadText("GroupName"));
    }
}

std::string TKWClientPlateRecogManager::GetGroupName(int32_t AGroupIndex) {
    IKWDataPtr group = GetGroup(AGroupIndex);
    return group ? group->ReadText("GroupName") : std::string();
}

int32_t TKWClientPlateRecogManager::GetGroupColor(int32_t AGroupIndex) {
    IKWDataPtr group = GetGroup(AGroupIndex);
    // A known group without a colour gives 0, so -1 is left to mean that there is no group.
    return group ? group->ReadInteger("GroupColor", 0) : -1;
}

IKWDataPtr TKWClientPlateRecogManager::GetGroup(int32_t AGroupIndex) {
    if (!IsLPRGroupIndex(AGroupIndex)) return nullptr;
    return FindGroup(GetLocalLicensePlateGroups(), AGroupIndex);
}

bool TKWClientPlateRecogManager::SetGroup(const IKWDataPtr& AGroup) {
    if (!AGroup) return false;
    const int32_t index = AGroup->ReadInteger("GroupIndex", 0);
    if (!IsLPRGroupIndex(index)) return false;
    // The server comes first: if it refuses, the local copy keeps its old values.
    if (!SafeCallRegisteredProc("SetLicensePlateGroup", AGroup, cCallTimeout)) return false;
    if (IKWDataPtr local = FindGroup(GetLocalLicensePlateGroups(), index)) {
        // All three fields are overwritten, not merged. An AGroup holding only an index and a name
        // sets the local colour to 0.
        local->WriteInteger("GroupColor", AGroup->ReadInteger("GroupColor", 0));
        local->WriteText("GroupName", AGroup->ReadText("GroupName"));
        local->WriteText("Description", AGroup->ReadText("Description"));
    }
    return true;
}

IKWDataPtr TKWClientPlateRecogManager::RefreshLicensePlateList() {
    // Unlike the group refresh, a virtual site stores its empty tree too, replacing any earlier
    // list.
    IKWDataPtr list =
        GetVirtualSite() ? CreateKWData() : CallCompressedRegisteredProc("GetLicensePlateList", nullptr, cCallTimeout);
    SetLocalLicensePlateList(list);
    return list;
}

IKWDataPtr TKWClientPlateRecogManager::GetLocalLicensePlateList() {
    std::lock_guard<std::mutex> guard(FLock);
    return FLicensePlateList;
}

void TKWClientPlateRecogManager::SetLocalLicensePlateList(const IKWDataPtr& AData) {
    std::lock_guard<std::mutex> guard(FLock);
    FLicensePlateList = AData;
}

void TKWClientPlateRecogManager::AddLicensePlate(const IKWDataPtr& ALicensePlate) {
    IKWDataPtr data = CreateKWData();
    // The plate travels under its own key, and a null plate becomes an empty tree there.
    // DeleteLicensePlate passes the plate tree itself, without this wrapper.
    data->WriteKWData("LicensePlateItem", ALicensePlate ? ALicensePlate : CreateKWData());
    CallCompressedRegisteredProc("AddLicensePlate", data, cCallTimeout);
}

void TKWClientPlateRecogManager::DeleteLicensePlate(const IKWDataPtr& ALicensePlate) {
    CallCompressedRegisteredProc("DeleteLicensePlate", ALicensePlate, cCallTimeout);
}

std::string TKWClientPlateRecogManager::GetLastPlate(const TGUID& AServerID, const TGUID& ACameraID,
                                                     TUTCTime& APlateDetectTime) {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("CameraID", ACameraID);
    IKWDataPtr answer = CallRegisteredProcLocal(AServerID, "GetLastPlate", data, cCallTimeout);
    // Written without an answer as well, so a value the caller had in the variable before is not
    // mistaken for a detection time.
    APlateDetectTime = answer ? answer->ReadUTCTime("PlateDetectTime", 0) : 0;
    return answer ? answer->ReadText("Plate") : std::string();
}

void TKWClientPlateRecogManager::ManualEntry(const TGUID& AServerID, const TGUID& ACameraID, const std::string& APlate) {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("CameraID", ACameraID);
    data->WriteText("Plate", APlate);
    CallRegisteredProcLocal(AServerID, "ManualEntrty", data, cCallTimeout);
}

}  // namespace kw

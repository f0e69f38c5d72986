#include "clientcommon/managers/KWClientAlarmManager.h"

#include <algorithm>
#include <utility>

#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWDebugOptions.h"
#include "common/KWDebugOutput.h"
#include "common/KWUTCTime.h"

namespace kw {

namespace {

constexpr int32_t cTimeout = 300;

IKWDataPtr OneGUIDList(const TGUID& AID) {
    IKWDataPtr list = CreateKWData();
    list->AddGUID(AID);
    return list;
}

void AddUnsupportedByServerOption(const IKWDataPtr& ARequest) {
    if (DebugOptions.Client.ShowDetectorsUnsupportedByServer) ARequest->WriteBoolean("ShowUnsupportedByServer", true);
}

// The IDs whose text (GUIDToAnsiString) is the name of an item of ATree, in order: a name that
// reads as a GUID is that text when no hexadecimal digit of it is in lower case.
std::vector<TGUID> IDsNamedAsText(const IKWDataPtr& ATree) {
    std::vector<TGUID> ids;
    ids.reserve(static_cast<size_t>(ATree->GetCount()));
    for (const std::string& name : ATree->GetNames()) {
        TGUID id;
        if (TGUID::TryParse(name, id) &&
            std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'f'; }))
            ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

TKWClientAlarmManager::TKWClientAlarmManager(const IKWSiteConnectionPtr& ASiteConnection,
                                             const IKWEventMonitoringPtr& AEventMonitoring)
    : TKWClientSiteComponent(ASiteConnection), FEventMonitoring(AEventMonitoring) {
    if (ASiteConnection)
        FAlarmSoundManager = Create<TKWClientAlarmSoundManager, IKWClientAlarmSoundManager>(ASiteConnection);
    Attach();
}

TKWClientAlarmManager::~TKWClientAlarmManager() { DebugPrintProc(); }

// ---------------------------------------------------------------- life cycle

void TKWClientAlarmManager::AfterConnected() {
    TKWClientSiteComponent::AfterConnected();
    const std::function<void()> steps[] = {
        [this] { RefreshDetectorList(false); },
        [this] { SubscribeEventMonitoring(); },
        [this] { RefreshPartitionList(); },
        [this] { RefreshActionList(); },
        [this] {
            if (FAlarmSoundManager) FAlarmSoundManager->Refresh();
        },
    };
    for (const auto& step : steps) {
        try {
            step();
        } catch (const std::exception& e) {
            DebugPrintProcLnException(e);
        }
    }
}

void TKWClientAlarmManager::BeforeDisconnect() {
    UnsubscribeEventMonitoring();
    TKWClientSiteComponent::BeforeDisconnect();
}

void TKWClientAlarmManager::SubscribeEventMonitoring() {
    if (GetVirtualSite() || !FEventMonitoring) return;
    IKWEventStreamPtr stream = FEventMonitoring->SubscribeEventStream(
        GetSiteID(), [this](const IKWEventStreamPtr& AStream, const IKWEventPtr& AEvent) { ReadEvent(AStream, AEvent); });
    IKWEventStreamPtr previous;
    {
        std::lock_guard<std::mutex> guard(FStreamLock);
        previous = std::exchange(FAlarmEventStream, stream);
    }
    // A second subscription replaces the first, which would otherwise keep the site's stream open.
    if (previous) FEventMonitoring->UnsubscribeEventStream(previous);
}

void TKWClientAlarmManager::UnsubscribeEventMonitoring() {
    IKWEventStreamPtr stream;
    {
        std::lock_guard<std::mutex> guard(FStreamLock);
        stream = std::exchange(FAlarmEventStream, nullptr);
    }
    if (FEventMonitoring && stream) FEventMonitoring->UnsubscribeEventStream(stream);
}

void TKWClientAlarmManager::SubscribeEventRead(const void* AOwner, TKWEventStreamReadEvent AHandler) {
    std::lock_guard<std::recursive_mutex> guard(FEventReadersLock);
    FEventReaders.emplace_back(AOwner, std::move(AHandler));
}

void TKWClientAlarmManager::UnsubscribeEventRead(const void* AOwner) {
    std::lock_guard<std::recursive_mutex> guard(FEventReadersLock);
    std::erase_if(FEventReaders, [&](const auto& r) { return r.first == AOwner; });
}

void TKWClientAlarmManager::ReadEvent(const IKWEventStreamPtr& AStream, const IKWEventPtr& AEvent) {
    FLastEventReceiveTime = GetUTCTime();
    FLastEventTime = AEvent->GetEventTime();
    std::lock_guard<std::recursive_mutex> guard(FEventReadersLock);
    for (size_t i = 0; i < FEventReaders.size(); ++i) {
        // A copy: a handler may unsubscribe itself.
        const TKWEventStreamReadEvent handler = FEventReaders[i].second;
        try {
            if (handler) handler(AStream, AEvent);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

IKWDataPtr TKWClientAlarmManager::GetDebugData() {
    IKWDataPtr data = TKWClientSiteComponent::GetDebugData();
    if (!data) data = CreateKWData();
    data->WriteUTCTime("LastEventTime", FLastEventTime.load());
    data->WriteUTCTime("LastEventReceiveTime", FLastEventReceiveTime.load());
    const std::pair<const char*, TObjectList*> lists[] = {
        {"Detectors", &FDetectors}, {"Partitions", &FPartitions}, {"Actions", &FActions}};
    for (auto [name, list] : lists) {
        IKWDataPtr tree = data->WriteKWData(name);
        for (const auto& object : Snapshot<IKWAlarmObject>(*list))
            tree->WriteKWData(GUIDToAnsiString(object->GetItemID()), object->GetDebugData());
    }
    return data;
}

// ---------------------------------------------------------------- class descriptors

TKWAlarmDetectorClassDescriptorArray TKWClientAlarmManager::DetectorClasses(const std::string& AProcName,
                                                                           const IKWDataPtr& ARequest,
                                                                           const std::string& AListName) {
    IKWDataPtr reply = CallRegisteredProc(AProcName, ARequest, cTimeout);
    IKWDataPtr list = AListName.empty() ? reply : (reply ? reply->ReadKWData(AListName) : nullptr);
    TKWAlarmDetectorClassDescriptorArray classes;
    if (list)
        for (const auto& item : list->ReadKWDatas()) classes.push_back(CreateAlarmDetectorClassDescriptor(item));
    return classes;
}

void TKWClientAlarmManager::ApplyPlateReaderRule(TKWAlarmDetectorClassDescriptorArray& AClasses) {
    const auto named = [&](const char* AName) {
        return std::find_if(AClasses.begin(), AClasses.end(),
                            [&](const auto& c) { return c->DetectorClassName() == AName; });
    };
    if (named("AlarmDetectorLPR") == AClasses.end()) return;
    auto old = named("AlarmDetectorLicensePlateRecognition");
    if (old == AClasses.end()) return;
    *old = AClasses.back();
    AClasses.pop_back();
}

TKWAlarmDetectorClassDescriptorArray TKWClientAlarmManager::GetServerDetectorClasses() {
    return DetectorClasses("GetServerDetectorClasses", nullptr, "ServerDetectorClasses");
}

TKWAlarmDetectorClassDescriptorArray TKWClientAlarmManager::GetVirtualDetectorClasses() {
    IKWDataPtr request = CreateKWData();
    AddUnsupportedByServerOption(request);
    return DetectorClasses("GetVirtualDetectorClasses", request, "VirtualDetectorClasses");
}

TKWAlarmDetectorClassDescriptorArray TKWClientAlarmManager::GetSystemDetectorClasses() {
    IKWDataPtr request = CreateKWData();
    request->WriteBoolean("ShowSystem", true);
    TKWAlarmDetectorClassDescriptorArray classes = DetectorClasses("GetDetectorClasses", request, "");
    ApplyPlateReaderRule(classes);
    return classes;
}

TKWAlarmDetectorClassDescriptorArray TKWClientAlarmManager::GetOnBoardDetectorClasses(const TGUID& ADeviceID,
                                                                                     bool AShowSystemDetectors) {
    IKWDataPtr request = CreateKWData();
    request->WriteBoolean("ShowOnBoard", true);
    request->WriteGUID("DeviceID", ADeviceID);
    request->WriteBoolean("ShowSystem", AShowSystemDetectors);
    AddUnsupportedByServerOption(request);
    TKWAlarmDetectorClassDescriptorArray classes = DetectorClasses("GetDetectorClasses", request, "");
    ApplyPlateReaderRule(classes);
    return classes;
}

TKWAlarmActionClassDescriptorArray TKWClientAlarmManager::GetActionClasses() {
    IKWDataPtr reply = CallRegisteredProc("GetActionClasses", nullptr, cTimeout);
    TKWAlarmActionClassDescriptorArray classes;
    if (reply)
        for (const auto& item : reply->ReadKWDatas()) classes.push_back(CreateAlarmActionClassDescriptor(item));
    return classes;
}

// ---------------------------------------------------------------- refresh

template <class I>
void TKWClientAlarmManager::RefreshAlarmObjectList(const IKWDataPtr& ALTree, TObjectList& AList,
                                                   const std::string& AItemIDName,
                                                   IPtr<I> (*ACreate)(const IKWDataPtr&)) {
    const IKWDataPtr tree = ALTree ? ALTree : CreateKWData();
    std::lock_guard<std::recursive_mutex> guard(AList.Lock);
    // The item's name, not the ID inside it, decides whether an object stays: exactly the ID's
    // text (braced, upper case) keeps it.
    if (!AList.Items.empty()) {
        const std::vector<TGUID> named = IDsNamedAsText(tree);
        std::erase_if(AList.Items,
                      [&](const auto& entry) { return !std::binary_search(named.begin(), named.end(), entry.first); });
    }
    // Taken in ID order (the answer's among equal IDs), the items are found or placed in one walk
    // of the list instead of a search each (a site's tens of thousands of detectors).
    std::vector<std::pair<TGUID, IKWDataPtr>> items;
    items.reserve(static_cast<size_t>(tree->GetCount()));
    for (int32_t i = 0; i < tree->GetCount(); ++i) {
        if (tree->GetDataTypeByIndex(i) != dtKWData) continue;
        IKWDataPtr item = tree->ReadKWData(i);
        const TGUID id = item->ReadGUID(AItemIDName, TGUID{});
        items.emplace_back(id, std::move(item));
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto at = AList.Items.begin();
    for (const auto& [id, item] : items) {
        while (at != AList.Items.end() && at->first < id) ++at;
        if (at != AList.Items.end() && at->first == id) {
            at->second->LoadFromKWData(item);
        } else if (IPtr<I> object = ACreate(item)) {
            const TGUID objectID = object->GetItemID();
            if (objectID == id)
                at = AList.Items.emplace_hint(at, id, std::move(object));
            else
                AList.Items[objectID] = std::move(object);
        }
    }
}

void TKWClientAlarmManager::RefreshVirtualDetectorList() {
    if (GetVirtualSite()) return;
    IKWDataPtr reply = CallCompressedRegisteredProc("GetVirtualDetectors", nullptr, cTimeout);
    RefreshAlarmObjectList<IKWVirtualDetector>(reply ? reply->ReadKWData("Items") : nullptr, FVirtualDetectors,
                                               TKWVirtualDetector::ItemIDName(), &CreateVirtualDetector);
    try {
        IKWDataPtr features = CallCompressedRegisteredProc("GetVirtualDetectorFeatures", nullptr, cTimeout);
        std::lock_guard<std::mutex> guard(FFeaturesLock);
        FVirtualDetectorFeatures = features ? features->ReadStrings() : std::vector<std::string>{};
    } catch (const std::exception& e) {
        DebugPrintProcLnException(e);
    }
}

void TKWClientAlarmManager::RefreshDetectorList(bool AShowDetectorStates) {
    if (GetVirtualSite()) return;
    IKWDataPtr request = CreateKWData();
    request->WriteBoolean("ShowStates", AShowDetectorStates);
    FDetectorsLoaded.Track([&] {
        RefreshAlarmObjectList<IKWAlarmDetector>(CallCompressedRegisteredProc("GetDetectors", request, cTimeout),
                                                 FDetectors, TKWAlarmDetector::ItemIDName(), &CreateAlarmDetector);
    });
}

void TKWClientAlarmManager::RefreshPartitionList() {
    if (GetVirtualSite()) return;
    RefreshAlarmObjectList<IKWAlarmPartition>(CallRegisteredProc("GetPartitions", nullptr, cTimeout), FPartitions,
                                              TKWAlarmPartition::ItemIDName(), &CreateAlarmPartition);
}

void TKWClientAlarmManager::RefreshActionList() {
    if (GetVirtualSite()) return;
    RefreshAlarmObjectList<IKWAlarmAction>(CallRegisteredProc("GetActions", nullptr, cTimeout), FActions,
                                           TKWAlarmAction::ItemIDName(), &CreateAlarmAction);
    try {
        FCameraOnScreenActionControls.LoadFromKWData(
            CallRegisteredProc("GetCameraOnScreenActionControlLists", nullptr, cTimeout));
    } catch (const std::exception&) {
        // Older servers have no on-screen actions.
    }
}

// ---------------------------------------------------------------- look-ups

template <class I>
std::vector<IPtr<I>> TKWClientAlarmManager::Snapshot(TObjectList& AList) {
    std::lock_guard<std::recursive_mutex> guard(AList.Lock);
    std::vector<IPtr<I>> objects;
    objects.reserve(AList.Items.size());
    for (const auto& [id, object] : AList.Items)
        if (IPtr<I> typed = object.template Query<I>()) objects.push_back(typed);
    return objects;
}

IPtr<IKWAlarmObject> TKWClientAlarmManager::Find(TObjectList& AList, const TGUID& AID) {
    std::lock_guard<std::recursive_mutex> guard(AList.Lock);
    auto found = AList.Items.find(AID);
    return found == AList.Items.end() ? nullptr : found->second;
}

IKWVirtualDetectorPtr TKWClientAlarmManager::GetVirtualDetector(const TGUID& AID) {
    return Find(FVirtualDetectors, AID).Query<IKWVirtualDetector>();
}
IKWAlarmDetectorPtr TKWClientAlarmManager::GetDetector(const TGUID& AID) {
    return Find(FDetectors, AID).Query<IKWAlarmDetector>();
}
IKWAlarmPartitionPtr TKWClientAlarmManager::GetPartition(const TGUID& AID) {
    return Find(FPartitions, AID).Query<IKWAlarmPartition>();
}
IKWAlarmActionPtr TKWClientAlarmManager::GetAction(const TGUID& AID) {
    return Find(FActions, AID).Query<IKWAlarmAction>();
}

IKWVirtualDetectorPtr TKWClientAlarmManager::GetVerifiedVirtualDetector(const TGUID& AID) {
    if (auto object = GetVirtualDetector(AID)) return object;
    throw EKWClientAlarmManager("Invalid VirtualDetectorID.");
}
IKWAlarmDetectorPtr TKWClientAlarmManager::GetVerifiedDetector(const TGUID& AID) {
    if (auto object = GetDetector(AID)) return object;
    throw EKWClientAlarmManager("Invalid DetectorID.");
}
IKWAlarmPartitionPtr TKWClientAlarmManager::GetVerifiedPartition(const TGUID& AID) {
    if (auto object = GetPartition(AID)) return object;
    throw EKWClientAlarmManager("Invalid PartitionID.");
}
IKWAlarmActionPtr TKWClientAlarmManager::GetVerifiedAction(const TGUID& AID) {
    if (auto object = GetAction(AID)) return object;
    throw EKWClientAlarmManager("Invalid ActionID.");
}

std::string TKWClientAlarmManager::GetVirtualDetectorName(const TGUID& AID) {
    std::string name, description;
    NameAndDescription(FVirtualDetectors, AID, name, description);
    return name;
}
std::string TKWClientAlarmManager::GetDetectorName(const TGUID& AID) {
    std::string name, description;
    NameAndDescription(FDetectors, AID, name, description);
    return name;
}
std::string TKWClientAlarmManager::GetPartitionName(const TGUID& AID) {
    std::string name, description;
    NameAndDescription(FPartitions, AID, name, description);
    return name;
}
std::string TKWClientAlarmManager::GetActionName(const TGUID& AID) {
    std::string name, description;
    NameAndDescription(FActions, AID, name, description);
    return name;
}

bool TKWClientAlarmManager::NameAndDescription(TObjectList& AList, const TGUID& AID, std::string& ADisplayName,
                                               std::string& ADescription) {
    auto object = Find(AList, AID);
    ADisplayName = object ? object->GetDisplayName() : std::string();
    ADescription = object ? object->GetDescription() : std::string();
    return static_cast<bool>(object);
}
bool TKWClientAlarmManager::GetVirtualDetectorNameAndDescription(const TGUID& AID, std::string& ADisplayName,
                                                                 std::string& ADescription) {
    return NameAndDescription(FVirtualDetectors, AID, ADisplayName, ADescription);
}
bool TKWClientAlarmManager::GetDetectorNameAndDescription(const TGUID& AID, std::string& ADisplayName,
                                                          std::string& ADescription) {
    return NameAndDescription(FDetectors, AID, ADisplayName, ADescription);
}
bool TKWClientAlarmManager::GetPartitionNameAndDescription(const TGUID& AID, std::string& ADisplayName,
                                                           std::string& ADescription) {
    return NameAndDescription(FPartitions, AID, ADisplayName, ADescription);
}
bool TKWClientAlarmManager::GetActionNameAndDescription(const TGUID& AID, std::string& ADisplayName,
                                                        std::string& ADescription) {
    return NameAndDescription(FActions, AID, ADisplayName, ADescription);
}

bool TKWClientAlarmManager::IsVirtualDetectorFeatureSupported(const std::string& AFeature) {
    std::lock_guard<std::mutex> guard(FFeaturesLock);
    return std::find(FVirtualDetectorFeatures.begin(), FVirtualDetectorFeatures.end(), AFeature) !=
           FVirtualDetectorFeatures.end();
}

TKWVirtualDetectorArray TKWClientAlarmManager::GetVirtualDetectors() {
    return Snapshot<IKWVirtualDetector>(FVirtualDetectors);
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetDetectors() { return Snapshot<IKWAlarmDetector>(FDetectors); }
TKWAlarmPartitionArray TKWClientAlarmManager::GetPartitions() { return Snapshot<IKWAlarmPartition>(FPartitions); }
std::vector<IKWAlarmActionPtr> TKWClientAlarmManager::GetActions() { return Snapshot<IKWAlarmAction>(FActions); }

TKWVirtualDetectorArray TKWClientAlarmManager::GetVirtualDetectorsByCameraID(const TGUID& ACameraID) {
    TKWVirtualDetectorArray result;
    for (const auto& d : GetVirtualDetectors())
        if (d->GetCameraID() == ACameraID) result.push_back(d);
    return result;
}

TKWAlarmDetectorArray TKWClientAlarmManager::FilterDetectors(
    const std::function<bool(const IKWAlarmDetectorPtr&)>& AMatch) {
    TKWAlarmDetectorArray result;
    for (const auto& d : GetDetectors())
        if (AMatch(d)) result.push_back(d);
    return result;
}

TKWAlarmDetectorArray TKWClientAlarmManager::GetDetectorsByClassName(const std::string& AClassName) {
    return FilterDetectors([&](const auto& d) { return d->GetDetectorClass() == AClassName; });
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetDetectorsByClassNames(const std::vector<std::string>& AClassNames) {
    return FilterDetectors([&](const auto& d) {
        return std::find(AClassNames.begin(), AClassNames.end(), d->GetDetectorClass()) != AClassNames.end();
    });
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetDetectorsByType(TKWAlarmDetectorClassType AClassType) {
    return FilterDetectors([&](const auto& d) { return d->GetDetectorClassType() == AClassType; });
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetDetectorsByDeviceID(const TGUID& ADeviceID) {
    return FilterDetectors([&](const auto& d) { return d->GetDeviceID() == ADeviceID; });
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetDetectorsByCameraID(const TGUID& ACameraID) {
    return FilterDetectors([&](const auto& d) { return d->GetCameraID() == ACameraID; });
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetDetectorsByLocationDeviceID(TKWAlarmDetectorLocationType ALocation,
                                                                            const TGUID& ADeviceID) {
    return FilterDetectors([&](const auto& d) { return d->GetLocation() == ALocation && d->GetDeviceID() == ADeviceID; });
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetDetectorsByLocationCameraID(TKWAlarmDetectorLocationType ALocation,
                                                                            const TGUID& ACameraID) {
    return FilterDetectors([&](const auto& d) { return d->GetLocation() == ALocation && d->GetCameraID() == ACameraID; });
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetDetectorsByTypeDeviceID(TKWAlarmDetectorClassType AClassType,
                                                                        const TGUID& ADeviceID) {
    return FilterDetectors(
        [&](const auto& d) { return d->GetDetectorClassType() == AClassType && d->GetDeviceID() == ADeviceID; });
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetDetectorsByTypeCameraID(TKWAlarmDetectorClassType AClassType,
                                                                        const TGUID& ACameraID) {
    return FilterDetectors(
        [&](const auto& d) { return d->GetDetectorClassType() == AClassType && d->GetCameraID() == ACameraID; });
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetSystemDetectors() {
    return FilterDetectors([](const auto& d) { return d->GetLocation() == ltSystem; });
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetOnBoardDetectorsByDeviceID(const TGUID& ADeviceID) {
    return GetDetectorsByLocationDeviceID(ltOnBoard, ADeviceID);
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetOnBoardCameraDetectorsByCameraID(const TGUID& ACameraID) {
    return GetDetectorsByTypeCameraID(ctOnBoardCamera, ACameraID);
}
TKWAlarmDetectorArray TKWClientAlarmManager::GetSystemCameraDetectorsByCameraID(const TGUID& ACameraID) {
    return GetDetectorsByTypeCameraID(ctSystemCamera, ACameraID);
}

TGUIDArray TKWClientAlarmManager::GetDetectorIDsByDetectorArray(const TKWAlarmDetectorArray& ADetectorArray) {
    TGUIDArray ids;
    for (const auto& d : ADetectorArray) ids.push_back(d->GetItemID());
    return ids;
}
TGUIDArray TKWClientAlarmManager::GetSystemDetectorIDs() { return GetDetectorIDsByDetectorArray(GetSystemDetectors()); }
TGUIDArray TKWClientAlarmManager::GetOnBoardDetectorIDsByDeviceID(const TGUID& ADeviceID) {
    return GetDetectorIDsByDetectorArray(GetOnBoardDetectorsByDeviceID(ADeviceID));
}
TGUIDArray TKWClientAlarmManager::GetOnBoardCameraDetectorIDsByCameraID(const TGUID& ACameraID) {
    return GetDetectorIDsByDetectorArray(GetOnBoardCameraDetectorsByCameraID(ACameraID));
}
TGUIDArray TKWClientAlarmManager::GetSystemCameraDetectorIDsByCameraID(const TGUID& ACameraID) {
    return GetDetectorIDsByDetectorArray(GetSystemCameraDetectorsByCameraID(ACameraID));
}

std::string TKWClientAlarmManager::ListText(TObjectList& AList, const TGUIDArray& AIDs) {
    std::string text;
    for (const auto& id : AIDs)
        if (auto object = Find(AList, id)) text += (text.empty() ? "" : ", ") + object->GetDisplayName();
    return text;
}
std::string TKWClientAlarmManager::GetPartitionsListTextByIDs(const TGUIDArray& APartitionIDs) {
    return ListText(FPartitions, APartitionIDs);
}
std::string TKWClientAlarmManager::GetActionsListTextByIDs(const TGUIDArray& AActionIDs) {
    return ListText(FActions, AActionIDs);
}

// ---------------------------------------------------------------- commands

void TKWClientAlarmManager::SendEnable(const std::string& AProcName, const TGUID& AID, bool AEnable) {
    IKWDataPtr request = CreateKWData();
    request->WriteKWData(AEnable ? "Enable" : "Disable", OneGUIDList(AID));
    CallRegisteredProc(AProcName, request, cTimeout);
}
void TKWClientAlarmManager::EnableVirtualDetector(const TGUID& AID, bool AEnable) {
    SendEnable("EnableVirtualDetectors", AID, AEnable);
}
void TKWClientAlarmManager::EnableDetector(const TGUID& AID, bool AEnable) { SendEnable("EnableDetectors", AID, AEnable); }
void TKWClientAlarmManager::EnablePartition(const TGUID& AID, bool AEnable) {
    SendEnable("EnablePartitions", AID, AEnable);
}
void TKWClientAlarmManager::EnableAction(const TGUID& AID, bool AEnable) { SendEnable("EnableActions", AID, AEnable); }

void TKWClientAlarmManager::SetPartitionArmedState(const TGUID& APartitionID, bool AArmed) {
    IKWDataPtr request = CreateKWData();
    request->WriteGUID("PartitionID", APartitionID);
    request->WriteBoolean("Armed", AArmed);
    CallRegisteredProc("SetPartitionArmedState", request, cTimeout);
}

void TKWClientAlarmManager::DeleteVirtualDetector(const TGUID& ADetectorID) {
    IKWDataPtr request = CreateKWData();
    request->WriteKWData("DeleteItems", OneGUIDList(ADetectorID));
    CallRegisteredProc("DeleteVirtualDetectors", request, cTimeout);
}

void TKWClientAlarmManager::ExecuteAction(const TGUID& AActionID) {
    IKWDataPtr request = CreateKWData();
    request->WriteGUID("ActionID", AActionID);
    CallRegisteredProc("ExecuteAction", request, cTimeout);
}

IKWDataPtr TKWClientAlarmManager::ExecuteDeviceCommand(const std::string& ACommand, const TGUID& ADeviceID,
                                                       const IKWDataPtr& AData) {
    IKWDataPtr request = AData ? AData : CreateKWData();
    request->WriteString("Command", ACommand);
    request->WriteGUID("DeviceID", ADeviceID);
    return CallRegisteredProc("ExecuteDeviceCommand", request, cTimeout);
}

IKWDataPtr TKWClientAlarmManager::GetVirtualDetectorDefaults(const std::string& ADetectorClass) {
    IKWDataPtr request = CreateKWData();
    request->WriteString("DetectorClass", ADetectorClass);
    return CallRegisteredProc("GetVirtualDetectorDefaults", request, cTimeout);
}

IKWDataPtr TKWClientAlarmManager::GetDetectorDefaults(const TGUID& ADeviceID, const std::string& ADetectorClass) {
    IKWDataPtr request = CreateKWData();
    request->WriteString("DetectorClass", ADetectorClass);
    IKWDataPtr reply = ExecuteDeviceCommand("GetDetectorDefaults", ADeviceID, request);
    return reply ? reply->ReadKWData("Details") : nullptr;
}

void TKWClientAlarmManager::AcknowledgeEvents() {
    if (FLastEventTime.load() <= 0) {
        DebugPrintProcMsg("Invalid LastEventTime.");
        FLastEventTime = GetUTCTime();
    }
    IKWDataPtr request = CreateKWData();
    request->WriteUTCTime("LastEventTime", FLastEventTime.load());
    request->WriteUTCTime("AcknowledgeTime", GetUTCTime());
    CallRegisteredProc("AcknowledgeEvents", request, cTimeout);
}

// ---------------------------------------------------------------- on-screen actions

std::vector<IKWAlarmActionPtr> TKWClientAlarmManager::GetCameraOnScreenActions(const TGUID& ACameraID,
                                                                                bool AEnabledActionsOnly) {
    std::vector<IKWAlarmActionPtr> actions;
    for (const auto& id : GetCameraOnScreenActionIDs(ACameraID))
        if (IKWAlarmActionPtr action = GetAction(id))
            if (!AEnabledActionsOnly || action->GetEnabled()) actions.push_back(action);
    return actions;
}

TGUIDArray TKWClientAlarmManager::GetCameraOnScreenActionIDs(const TGUID& ACameraID) {
    return FCameraOnScreenActionControls.GetActionIDs(ACameraID);
}

void TKWClientAlarmManager::SetCameraOnScreenActionIDs(const TGUID& ACameraID, const TGUIDArray& AActionIDs) {
    IKWDataPtr request = CreateKWData();
    request->WriteGUID("CameraID", ACameraID);
    IKWDataPtr ids = request->WriteKWData("ActionIDs");
    for (const auto& id : AActionIDs) ids->AddGUID(id);
    CallRegisteredProc("SetCameraOnScreenActionControlList", request, cTimeout);
    FCameraOnScreenActionControls.SetActionIDs(ACameraID, AActionIDs);
}

TGUIDArray TKWClientAlarmManager::GetCameraOnScreenActionCameras(const TGUID& AActionID) {
    return FCameraOnScreenActionControls.GetCameraIDsForAction(AActionID);
}

}  // namespace kw

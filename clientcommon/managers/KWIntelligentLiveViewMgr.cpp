/*
 * Holds live view presets with their camera settings and keeps a client-side store of them in step
 * with the server. Data moves as trees: an answer is loaded into a temporary store and then
 * assigned to the shared one. Callers get copies built the same way or, by index, the store's own
 * object. Connecting triggers the first load and disconnecting empties the store. FLock is taken
 * inside FCallLock for the short takeover, so the two must not be nested the other way round.
 */
#include "clientcommon/managers/KWIntelligentLiveViewMgr.h"

#include <algorithm>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "common/KWDebugOutput.h"
#include "common/KWGUIDs.h"

namespace kw {

namespace {
constexpr int32_t cCallTimeout = 300;
}

using TPreset = TKWIntelligentLiveViewPresets::TPreset;
using TCameraConfig = TKWIntelligentLiveViewPresets::TCameraConfig;

// ---------------------------------------------------------------- TCameraConfig

IKWDataPtr TCameraConfig::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("CameraID", FCameraID);
    data->WriteBoolean("AlwaysVisible", FAlwaysVisible);
    data->WriteBoolean("VisibleOnAlarm", FVisibleOnAlarm);
    return data;
}

void TCameraConfig::LoadFromKWData(const IKWDataPtr& AData) {
    // An empty tree stands in for nil, so every field is still set, to its default.
    const IKWDataPtr data = AData ? AData : CreateKWData();
    FCameraID = data->ReadGUID("CameraID", TGUID{});
    FAlwaysVisible = data->ReadBoolean("AlwaysVisible", false);
    FVisibleOnAlarm = data->ReadBoolean("VisibleOnAlarm", true);
}

// ---------------------------------------------------------------- TPreset

TPreset::TPreset(const std::string& AName) : FID(CreateGUID()), FName(AName) {}

TPreset::TPreset(const IKWDataPtr& AData) { LoadFromKWData(AData); }

TCameraConfig* TPreset::GetCamera(const TGUID& ACameraID) {
    for (const auto& camera : FCameras)
        if (camera->GetCameraID() == ACameraID) return camera.get();
    // Only the ID is replaced here. The object is not part of FCameras, so changes made through
    // the returned pointer are not saved with the preset, and its flags carry over to the next
    // camera without a setting.
    FDefaultConfig.SetCameraID(ACameraID);
    return &FDefaultConfig;
}

void TPreset::AddCamera(std::unique_ptr<TCameraConfig> AConfig) {
    if (AConfig) FCameras.push_back(std::move(AConfig));
}

void TPreset::ClearCameraList() {
    // These raw pointers refer to objects owned by FCameras, so they are dropped before their
    // owners.
    FAlwaysVisibleCameras.clear();
    FCameras.clear();
}

void TPreset::Prepare(const TKWCheckCameraAcessible& ACheckCameraAcessible) {
    FAlwaysVisibleCameras.clear();
    // Walking from the back keeps the indices still to be visited valid when an entry is erased,
    // and inserting at the front restores list order. With cameras 0, 2 and 3 always visible and 2
    // refused, the list grows from {3} to {0, 3}, and FCameras keeps 0, 1 and 3.
    for (size_t i = FCameras.size(); i-- > 0;) {
        TCameraConfig* camera = FCameras[i].get();
        if (!camera->GetAlwaysVisible()) continue;
        // An empty callback counts as a refusal, so every always-visible setting is then dropped.
        if (ACheckCameraAcessible && ACheckCameraAcessible(camera->GetCameraID()))
            FAlwaysVisibleCameras.insert(FAlwaysVisibleCameras.begin(), camera);
        else
            FCameras.erase(FCameras.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

IKWDataPtr TPreset::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    data->WriteGUID("ID", FID);
    data->WriteText("Name", FName);
    data->WriteInteger("WaitBeforeCameraRemoveMs", FWaitBeforeCameraRemoveMs);
    data->WriteInteger("WaitBeforeLayoutReductionMs", FWaitBeforeLayoutReductionMs);
    IKWDataPtr cameras = data->WriteKWData("Cameras");
    // A reloaded preset can have fewer cameras than the saved one; GetCamera makes up for it by
    // answering with the default flags for a camera without an entry.
    for (const auto& camera : FCameras)
        if (camera->DifferentFromDefault()) cameras->AddKWData(camera->SaveToKWData());
    return data;
}

void TPreset::LoadFromKWData(const IKWDataPtr& AData) {
    ClearCameraList();
    const IKWDataPtr data = AData ? AData : CreateKWData();
    // Loading makes no new ID, unlike the constructor that takes a name: a tree without one gives
    // TGUID{}.
    FID = data->ReadGUID("ID", TGUID{});
    FName = data->ReadText("Name");
    FWaitBeforeCameraRemoveMs = data->ReadInteger("WaitBeforeCameraRemoveMs", KWDefaultILVWaitMs);
    FWaitBeforeLayoutReductionMs = data->ReadInteger("WaitBeforeLayoutReductionMs", KWDefaultILVWaitMs);
    for (const IKWDataPtr& camera : NestedTrees(FindSubTree(data, "Cameras")))
        FCameras.push_back(std::make_unique<TCameraConfig>(camera));
}

// ---------------------------------------------------------------- TKWIntelligentLiveViewPresets

void TKWIntelligentLiveViewPresets::Assign(const TKWIntelligentLiveViewPresets& ASource) {
    // Reloading from its own tree would replace every preset object and leave pointers handed out
    // earlier dangling.
    if (&ASource == this) return;
    LoadFromKWData(ASource.SaveToKWData());
}

// The store keeps ownership. Each preset is a separate heap object, so the pointer survives later
// AddPreset calls, but not its deletion, Clear or a reload.
TPreset* TKWIntelligentLiveViewPresets::GetPresetByID(const TGUID& APresetID) const {
    for (const auto& preset : FPresets)
        if (preset->GetID() == APresetID) return preset.get();
    return nullptr;
}

TPreset* TKWIntelligentLiveViewPresets::GetPresetByName(const std::string& APresetName) const {
    for (const auto& preset : FPresets)
        if (preset->GetName() == APresetName) return preset.get();
    return nullptr;
}

void TKWIntelligentLiveViewPresets::DeletePresetByID(const TGUID& APresetID) {
    // Only the first match goes; an unknown ID changes nothing.
    auto it = std::find_if(FPresets.begin(), FPresets.end(), [&](const auto& p) { return p->GetID() == APresetID; });
    if (it != FPresets.end()) FPresets.erase(it);
}

void TKWIntelligentLiveViewPresets::DeletePresetByName(const std::string& APresetName) {
    auto it = std::find_if(FPresets.begin(), FPresets.end(), [&](const auto& p) { return p->GetName() == APresetName; });
    if (it != FPresets.end()) FPresets.erase(it);
}

void TKWIntelligentLiveViewPresets::ModifyPresetName(const TGUID& APresetID, const std::string& ANewPresetName) {
    if (TPreset* preset = GetPresetByID(APresetID)) preset->SetName(ANewPresetName);
}

TPreset* TKWIntelligentLiveViewPresets::AddPreset(std::unique_ptr<TPreset> APreset) {
    if (!APreset) return nullptr;
    FPresets.push_back(std::move(APreset));
    return FPresets.back().get();
}

IKWDataPtr TKWIntelligentLiveViewPresets::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    IKWDataPtr presets = data->WriteKWData("Presets");
    for (const auto& preset : FPresets) presets->AddKWData(preset->SaveToKWData());
    return data;
}

void TKWIntelligentLiveViewPresets::LoadFromKWData(const IKWDataPtr& AData) {
    Clear();
    for (const IKWDataPtr& preset : NestedTrees(FindSubTree(AData, "Presets")))
        FPresets.push_back(std::make_unique<TPreset>(preset));
}

// ---------------------------------------------------------------- TKWClientIntelligentLiveViewMgr

TKWClientIntelligentLiveViewMgr::TKWClientIntelligentLiveViewMgr(const IKWSiteConnectionPtr& ASiteConnection)
    : TKWClientSiteComponent(ASiteConnection) {
    Attach();
}

void TKWClientIntelligentLiveViewMgr::AfterConnected() {
    TKWClientSiteComponent::AfterConnected();
    Refresh();
}

void TKWClientIntelligentLiveViewMgr::BeforeDisconnect() {
    {
        // The inner scope releases FLock before the base class runs. FAvailable is left alone, as
        // it records that a load once succeeded.
        std::lock_guard<std::mutex> guard(FLock);
        FPresets.Clear();
    }
    TKWClientSiteComponent::BeforeDisconnect();
}

void TKWClientIntelligentLiveViewMgr::TakeOver(const IKWDataPtr& AAnswer) {
    TKWIntelligentLiveViewPresets presets;
    // Parsing comes before the lock, so an exception here leaves FPresets untouched and readers do
    // not wait for it.
    presets.LoadFromKWData(AAnswer);
    std::lock_guard<std::mutex> guard(FLock);
    FPresets.Assign(presets);
}

void TKWClientIntelligentLiveViewMgr::Refresh() {
    // A virtual site is not asked at all, and FAvailable stays as it was.
    if (GetVirtualSite()) return;
    std::lock_guard<std::mutex> calls(FCallLock);
    try {
        TakeOver(CallRegisteredProc("GetPresetList", nullptr, cCallTimeout));
        // Reached only when both the call and the takeover succeeded; a failure is printed and
        // changes neither the presets nor the flag.
        FAvailable = true;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
}

void TKWClientIntelligentLiveViewMgr::SetPresets(const IKWDataPtr& AData) {
    std::lock_guard<std::mutex> calls(FCallLock);
    try {
        TakeOver(CallRegisteredProc("SetPresetList", AData, cCallTimeout));
    } catch (const std::exception& e) {
        // The caller is not told of the failure; the presets held before the call remain.
        DebugPrintProcException(e);
    }
}

bool TKWClientIntelligentLiveViewMgr::GetPreset(const TGUID& APresetID, TPreset& APreset) {
    std::lock_guard<std::mutex> guard(FLock);
    const TPreset* preset = FPresets.GetPresetByID(APresetID);
    if (!preset) return false;
    // The copy goes through the tree, so settings equal to the default are absent from APreset.
    // Passing the store's own object, as GetPresetByIndex returns it, needs no copy.
    if (preset != &APreset) APreset.LoadFromKWData(preset->SaveToKWData());
    return true;
}

void TKWClientIntelligentLiveViewMgr::GetPresets(TKWIntelligentLiveViewPresets& APresets) {
    std::lock_guard<std::mutex> guard(FLock);
    APresets.Assign(FPresets);
}

int32_t TKWClientIntelligentLiveViewMgr::GetPresetCount() {
    std::lock_guard<std::mutex> guard(FLock);
    return FPresets.GetCount();
}

TPreset* TKWClientIntelligentLiveViewMgr::GetPresetByIndex(int32_t AIndex) {
    std::lock_guard<std::mutex> guard(FLock);
    // An index outside the list makes at() throw std::out_of_range, also a negative one, which
    // becomes a huge size_t.
    return FPresets.GetPreset(AIndex);
}

}  // namespace kw

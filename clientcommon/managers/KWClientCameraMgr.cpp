/*
 * Keeps one lasting object per camera of a site and merges each answer of the server into it. A
 * device refresh leads through RefreshCameraList to LoadCameraList, which drops, updates and adds
 * entries of FCameras under the list's lock; the look-ups read from the same list. A camera's
 * values are described once, in Visit, which every load and save walks through. While the program
 * starts, PrivacyMasksOfCamera is installed as the mask source for video frames, and from there
 * the path runs back over the connection manager and each site's camera manager to
 * GetClientMotionInfo.
 */
#include "clientcommon/managers/KWClientCameraMgr.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clientcommon/managers/KWClientPTZController.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWDebugOutput.h"
#include "platform/SysUtils.h"

namespace kw {

namespace {

constexpr int32_t cCameraTimeout = 300;

// Guards GPTZFactory, which may be exchanged while cameras are being loaded. Cameras copy the
// factory under this lock and call the copy after releasing it.
std::mutex GPTZFactoryLock;
TKWCameraPTZControllerFactory GPTZFactory = [](const TGUID& ASiteID, const TGUID& AServerID, const TGUID& ACameraID,
                                               int32_t APresetMode, const IKWDataPtr& APTZSettings) {
    // The preset mode travels through the factory type as a plain number and is turned back here,
    // so callers must pass a value of TPTZSettingsPresetMode.
    IKWClientPTZControllerBasePtr controller = Create<TKWClientPTZControllerBase, IKWClientPTZControllerBase>(
        ASiteID, AServerID, ACameraID, static_cast<TPTZSettingsPresetMode>(APresetMode));
    // Loaded before the controller is handed out, so nobody gets it from this factory without its
    // settings.
    controller->LoadPTZSettings(APTZSettings);
    return IPtr<IInterface>(controller);
};

// May be null, so each caller tests the result before using it.
IKWConnectionManagerPtr ConnectionManager() { return DefaultConnectionManager; }

// The zones of a camera that the logged-in users of the process's sites may not see through
// (every site that knows the camera adds its own).
TKWPrivacyMasks PrivacyMasksOfCamera(const TGUID& ACameraID) {
    TKWPrivacyMasks masks;
    IKWConnectionManagerPtr manager = ConnectionManager();
    if (!manager) return masks;
    // The masks of all sites add up. If the user of one site may not see zone 1 and the user of
    // another may not see zone 2, both zones are masked; a right held on one site does not lift a
    // mask that another site adds.
    for (const IKWSiteConnectionPtr& site : manager->GetSiteConnections()) {
        auto cameras = site ? site->Manager(TKWSiteManagerKind::CameraMgr).Query<IKWClientCameraManager>() : nullptr;
        IKWCameraPtr camera = cameras ? cameras->GetCamera(ACameraID) : nullptr;
        TKWVideoFrameMotionInfos info;
        // True does not yet mean that there are masks: GetClientMotionInfo also returns true when
        // no zone is denied, and then info holds no entry under this ID.
        if (camera && camera->GetClientMotionInfo(site->GetSiteID(), info))
            masks.Add(TKWPrivacyMasks(info.GetMotionInfoData(KWPrivacyMaskMotionInfoID)));
    }
    return masks;
}

// Every frame of a camera of the process's sites hands out its images masked by these.
const bool GPrivacyMaskSourceInstalled = (SetCameraPrivacyMaskSource(PrivacyMasksOfCamera), true);

}  // namespace

TKWCameraPTZControllerFactory SetCameraPTZControllerFactory(TKWCameraPTZControllerFactory AFactory) {
    std::lock_guard<std::mutex> guard(GPTZFactoryLock);
    // After the swap the parameter holds the former factory, which the caller can pass in again
    // later to restore it. An empty function is accepted too: cameras then get a null controller.
    std::swap(GPTZFactory, AFactory);
    return AFactory;
}

// ---------------------------------------------------------------------------------------------
// TKWCamera

TKWCamera::TKWCamera(TKWSynchronType ASynchronType) : TKWPackedValuesObject(ASynchronType) {}

IKWCameraPtr TKWCamera::CreateFromKWData(const IKWDataPtr& AData, TKWSynchronType ASynchronType) {
    IKWCameraPtr camera = Create<TKWCamera, IKWCamera>(ASynchronType);
    camera->LoadFromKWData(AData);
    return camera;
}

template <class V>
void TKWCamera::Visit(V& AVisitor) {
    using K = TKWPackedValueKind;
    // The kind has to fit the member behind the pointer. Since every visitor takes this same walk,
    // a value added here takes part in all of them, and one left out is neither loaded nor saved.
    AVisitor.Value({K::GUID, "CameraID", &FCameraID});
    AVisitor.Value({K::GUID, "DeviceID", &FDeviceID});
    AVisitor.Value({K::Boolean, "Enabled", &FEnabled});
    AVisitor.Value({K::String, "DeviceClass", &FDeviceClass});
    AVisitor.Value({K::Text, "Name", &FDisplayName});
    AVisitor.Value({K::Text, "Description", &FDescription});
    AVisitor.Value({K::GUID, "RegisteredServerID", &FRegisteredServerID});
    // The key "ServerID" means the server that currently runs the camera, which may differ from
    // the registered one above; the PTZ controller is made for this one.
    AVisitor.Value({K::GUID, "ServerID", &FCurrentServerID});
    // Groups mirror the nesting of the tree: the width, for example, lies under "Config",
    // "Resolution", "Width".
    AVisitor.Group("Config", [&](auto& AConfig) {
        AConfig.Group("Resolution", [&](auto& AResolution) {
            AResolution.Value({K::Integer, "Width", &FResolution.Width});
            AResolution.Value({K::Integer, "Height", &FResolution.Height});
        });
        // These three are kept as whole trees and taken apart when asked for, by
        // IsFeatureSupported, CreatePTZController and the privacy zone methods.
        AConfig.Value({K::KWData, "SubFeatures", &FSubFeatures});
        AConfig.Value({K::KWData, "PTZSettings", &FPTZSettings});
        AConfig.Value({K::KWData, "PrivacyZones", &FPrivacyZones});
    });
}

void TKWCamera::VisitValues(TKWPackedAnyVisitor AVisitor) {
    // A virtual method cannot be a template, so the visitor arrives as a variant of pointers, and
    // std::visit calls the Visit made for its actual type.
    std::visit([this](auto* AWalk) { Visit(*AWalk); }, AVisitor);
}

bool TKWCamera::IsFeatureSupported(const std::string& AFeature) {
    IKWDataPtr features = Read(FSubFeatures);
    if (!features) return false;
    for (int32_t i = 0; i < features->GetCount(); ++i)
        if (SameText(features->ReadText(i), AFeature)) return true;
    return false;
}

IPtr<IInterface> TKWCamera::GetPTZController() {
    // A lock of its own, apart from that of the values. The caller receives a counted reference,
    // so a controller that a refresh replaces meanwhile stays alive for as long as the caller
    // holds it.
    std::lock_guard<std::mutex> guard(FPTZLock);
    return FPTZController;
}

// The two locks are taken one after the other, never together, and the factory runs with neither
// held. It may therefore call GetPTZController or exchange the factory without blocking itself.
void TKWCamera::CreatePTZController(const TGUID& ASiteID, int32_t APTZSettingsPresetMode) {
    TKWCameraPTZControllerFactory factory;
    {
        std::lock_guard<std::mutex> guard(GPTZFactoryLock);
        factory = GPTZFactory;
    }
    IKWDataPtr settings = Read(FPTZSettings);
    // A camera without "PTZSettings" passes an empty tree, so a factory does not have to deal with
    // null.
    IPtr<IInterface> controller =
        factory ? factory(ASiteID, GetCurrentServerID(), GetCameraID(), APTZSettingsPresetMode, settings ? settings : CreateKWData())
                : nullptr;
    std::lock_guard<std::mutex> guard(FPTZLock);
    FPTZController = controller;
}

bool TKWCamera::HasPrivacyZones() {
    IKWDataPtr zones = FindSubTree(Read(FPrivacyZones), "Zones");
    if (!zones) return false;
    for (int32_t i = 0; i < zones->GetCount(); ++i) {
        // Entries that are plain values are skipped; a zone is a nested tree.
        if (zones->GetDataTypeByIndex(i) != dtKWData) continue;
        IKWDataPtr masks = FindSubTree(zones->ReadKWData(i), "Masks");
        // One zone with a mask is enough. A zone whose "Masks" is missing or empty hides nothing
        // and does not count.
        if (masks && masks->GetCount() > 0) return true;
    }
    return false;
}

// False means that the site is not known, and AMotionInfo is then left empty. Otherwise the result
// is true, with an entry added when at least one zone is denied to the site's user.
bool TKWCamera::GetClientMotionInfo(const TGUID& ASiteID, TKWVideoFrameMotionInfos& AMotionInfo) {
    AMotionInfo = TKWVideoFrameMotionInfos{};
    IKWConnectionManagerPtr manager = ConnectionManager();
    IKWSiteConnectionPtr site = manager ? manager->GetSiteConnection(ASiteID) : nullptr;
    if (!site) return false;
    AMotionInfo.SetOnRequestVideoFrame(nullptr);
    // Every motion information of this camera gets the same lock object, so users of different
    // copies exclude each other.
    AMotionInfo.SetLock(FMotionInfoLock);
    if (!HasPrivacyZones()) return true;
    IKWDataPtr privacy = CreateKWData();
    // denied is the nested tree inside privacy, so zones written to it below are already part of
    // the entry's data.
    IKWDataPtr denied = privacy->WriteKWData("Zones");
    // Read a second time after HasPrivacyZones: a refresh may have replaced the tree in between,
    // which is why the loop checks for null again.
    IKWDataPtr zones = FindSubTree(Read(FPrivacyZones), "Zones");
    const std::string cameraText = GetCameraID().ToString();
    for (int32_t i = 0; zones && i < zones->GetCount(); ++i) {
        if (zones->GetDataTypeByIndex(i) != dtKWData) continue;
        TGUID zoneID;
        // A zone whose name is no GUID has no right of its own: it stays masked.
        const bool named = TGUID::TryParse(zones->GetName(i), zoneID);
        // Parsing and writing the ID again gives it one uniform spelling, however the tree spells
        // it, and the path of the right is built from that.
        const std::string zoneText = named ? zoneID.ToString() : zones->GetName(i);
        // With zones A, B and one named "Door", and a right for A alone, A is skipped while B and
        // "Door" go into denied.
        if (named && site->CheckRight("AllAccess/CameraMgr/AccessPrivacyZones/" + cameraText + "/" + zoneText)) continue;
        // A clone, so the entry shares no tree with the camera's own values.
        denied->WriteKWData(zoneText, zones->ReadKWData(i)->Clone());
    }
    if (denied->GetCount() > 0) {
        IKWDataPtr entry = CreateKWData();
        entry->WriteString("Class", "AlarmDetectorPrivacyMask");
        entry->WriteKWData("Data", privacy);
        AMotionInfo.AddMotionInfoData(KWPrivacyMaskMotionInfoID, KWPrivacyMaskMotionInfoID.ToString(), entry);
    }
    return true;
}

// Null stands for every kind of failure, be it a missing connection manager or an exception from
// the call, which is written to the debug output. Callers cannot tell these apart.
IKWMotionDetectorSettingsPtr TKWCamera::GetDefaultDetector(const TGUID& ASiteID, const TGUID& ADetectorID) {
    try {
        IKWConnectionManagerPtr manager = ConnectionManager();
        if (!manager) return nullptr;
        IKWDataPtr request = CreateKWData();
        request->WriteGUID("CameraID", GetCameraID());
        request->WriteGUID("DetectorID", ADetectorID);
        IKWDataPtr reply = manager->CallRegisteredProc(ASiteID, "CameraManager", "GetMotionDetector", request, cCameraTimeout);
        return CreateMotionDetectorSettings(FindSubTree(reply, "Data"), "AlarmDetectorMotion");
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

IKWDataPtr TKWCamera::GetCalibration(const TGUID& ASiteID) {
    try {
        IKWConnectionManagerPtr manager = ConnectionManager();
        if (!manager) return nullptr;
        IKWDataPtr request = CreateKWData();
        request->WriteGUID("CameraID", GetCameraID());
        // The reply is returned whole, whereas GetDefaultDetector takes the "Data" tree out of its
        // reply.
        return manager->CallRegisteredProc(ASiteID, "CameraManager", "GetCalibration3D", request, cCameraTimeout);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// TKWClientCameraManager

TKWClientCameraManager::TKWClientCameraManager(const IKWSiteConnectionPtr& ASiteConnection,
                                               const IKWClientDeviceManagerPtr& ADeviceManager)
    : TKWClientSubDeviceManager(ASiteConnection, ADeviceManager), FCameras(CreateKWSortedList<TGUID, IPtr<IInterface>>()) {
    // Comes after FCameras has been created, since a device refresh ends in RefreshCameraList,
    // which works on that list.
    AttachSubDeviceManager();
}

void TKWClientCameraManager::RefreshCameraList() {
    if (GetVirtualSite()) return;
    // Loading goes through Track so that FLoaded follows each attempt; LoadCameraList should not
    // be called around it.
    FLoaded.Track([&] { LoadCameraList(); });
}

void TKWClientCameraManager::LoadCameraList() {
    // The server is asked before the list is locked, so look-ups are not held up while the answer
    // is on its way.
    IKWDataPtr reply = CallCompressedRegisteredProc("GetCameraList", nullptr, cCameraTimeout);
    IKWDataPtr list = FindSubTree(reply, "Cameras");
    // An answer without its list is a failed refresh, not a site without cameras: they stay.
    if (!list) throw EKWClientCameraManager("GetCameraList: the server's answer holds no camera list.");
    std::vector<IKWDataPtr> entries = NestedTrees(list);
    std::vector<TGUID> wanted;
    wanted.reserve(entries.size());
    // wanted runs parallel to entries, wanted[i] being the ID of entries[i]. That is why a copy is
    // sorted for the deletion below and not wanted itself.
    for (const auto& entry : entries) wanted.push_back(entry->ReadGUID("CameraID", TGUID{}));
    std::vector<TGUID> sorted = wanted;
    std::sort(sorted.begin(), sorted.end());
    const TGUID siteID = GetSiteID();
    // Held until the function returns, so deleting, updating and joining are one step for everyone
    // else who takes this lock.
    TKWListLock lock(FCameras);
    DeleteUnlistedEntries(FCameras, sorted);
    // New cameras join the list afterwards in key order, each at its end: added one by one in the
    // answer's order, every one would move the larger half of the sorted list.
    std::vector<std::pair<TGUID, IKWCameraPtr>> added;
    // New cameras are not in FCameras before join, so an ID that occurs twice in the answer would
    // not be found there. With A new and the answer A, B, A, the first A makes the camera and the
    // second is loaded into that same one, so A joins the list once.
    std::unordered_map<TGUID, IKWCameraPtr> addedByID;
    added.reserve(entries.size());
    addedByID.reserve(entries.size());
    auto join = [&] {
        std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [id, camera] : added) FCameras->AddObject(id, IPtr<IInterface>(camera));
    };
    try {
        for (size_t i = 0; i < entries.size(); ++i) {
            IKWCameraPtr camera = FindListObject<IKWCamera>(FCameras, wanted[i]);
            if (!camera)
                if (auto it = addedByID.find(wanted[i]); it != addedByID.end()) camera = it->second;
            if (camera) {
                // Loaded into the existing object, so references held elsewhere stay current.
                camera->LoadFromKWData(entries[i]);
            } else {
                camera = TKWCamera::CreateFromKWData(entries[i], stCS);
                // Noted before the PTZ step, so a new camera is still listed if making its
                // controller fails.
                added.emplace_back(camera->GetCameraID(), camera);
                addedByID.emplace(camera->GetCameraID(), camera);
            }
            // Must follow the loading: the feature, the device class, the server and the settings
            // all come from the values just read.
            if (camera->IsFeatureSupported("PTZ"))
                camera->CreatePTZController(siteID, PTZPresetModeOfDeviceClass(camera->GetDeviceClass()));
        }
    } catch (...) {
        join();  // the cameras made before the failure stay listed, as they were
        // Passed on so that the refresh counts as failed for the caller. Deletions and updates
        // made up to this point remain.
        throw;
    }
    join();
}

IKWCameraPtr TKWClientCameraManager::GetCamera(const TGUID& ACameraID) { return FindListObject<IKWCamera>(FCameras, ACameraID); }

TKWCameraArray TKWClientCameraManager::GetCameras() { return ListObjects<IKWCamera>(FCameras); }

IKWCameraPtr TKWClientCameraManager::GetVerifiedCamera(const TGUID& ACameraID) {
    IKWCameraPtr camera = GetCamera(ACameraID);
    // For callers that cannot go on without the camera; GetCamera returns null instead.
    if (!camera) throw EKWClientCameraManager("Invalid CameraID.");
    return camera;
}

std::string TKWClientCameraManager::GetCameraName(const TGUID& ACameraID) {
    IKWCameraPtr camera = GetCamera(ACameraID);
    // An empty result can mean an unknown camera as well as one without a name.
    return camera ? camera->GetDisplayName() : std::string();
}

void TKWClientCameraManager::ProcessNotification(const std::string& ACommand, const IKWDataPtr& AData) {
    if (ACommand != "CameraStatus") return;
    std::vector<TKWCameraStatusChangeEvent> handlers;
    {
        std::lock_guard<std::mutex> guard(FEventsLock);
        // Handlers are called from a copy, with the lock released, so they may subscribe or
        // unsubscribe themselves. One that is removed during the delivery still receives this
        // notification.
        handlers = FCameraStatusChangeEvents;
    }
    for (const auto& handler : handlers) handler.Handler(AData);
}

IKWDataPtr TKWClientCameraManager::GetDebugData() {
    IKWDataPtr data = TKWClientSubDeviceManager::GetDebugData();
    IKWDataPtr cameras = data->WriteKWData("Cameras");
    // Keyed by ID, since two cameras may bear the same name.
    for (const auto& camera : GetCameras()) cameras->WriteKWData(camera->GetCameraID().ToString(), camera->GetDebugData());
    return data;
}

void TKWClientCameraManager::SubscribeCameraStatusChange(const TKWCameraStatusChangeEvent& AEvent) {
    std::lock_guard<std::mutex> guard(FEventsLock);
    // Nothing looks for an earlier entry: an owner that subscribes twice is called twice, in the
    // order of subscribing.
    FCameraStatusChangeEvents.push_back(AEvent);
}

void TKWClientCameraManager::UnsubscribeCameraStatusChange(const void* AOwner) {
    std::lock_guard<std::mutex> guard(FEventsLock);
    // Takes out all subscriptions of the owner at once and does nothing for an unknown one. The
    // owner pointer serves as the key because std::function objects cannot be compared with each
    // other.
    std::erase_if(FCameraStatusChangeEvents, [&](const auto& e) { return e.Owner == AOwner; });
}

}  // namespace kw

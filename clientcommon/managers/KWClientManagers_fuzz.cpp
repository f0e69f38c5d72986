// libFuzzer target over the client managers' readers of server answers. The first byte picks the
// reader, the rest is a data tree in its stream form (anything else is ignored: the tree reader
// has its own target). Every server call a manager makes is answered with a copy of that tree:
//   0 the device list and, through the device manager's refresh, the camera, input/output and
//     audio-source lists;  1 the view list and features;  2 the monitor modules (list and update);
//   3 the live-view presets;  4 the clips;  5 the plate groups and plate list;  6 the file list;
//   7 an event query's "Events" datagram;  8 a client notification, handed to every manager that
//   takes notifications;  9 a camera's PTZ settings.
// Nothing may crash, hang or leak; the file data and the PTZ settings written from what was read
// must read back to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "clientcommon/managers/KWClientAudioSourceMgr.h"
#include "clientcommon/managers/KWClientCameraMgr.h"
#include "clientcommon/managers/KWClientDeviceMgr.h"
#include "clientcommon/managers/KWClientEventQueryMgr.h"
#include "clientcommon/managers/KWClientFileRepository.h"
#include "clientcommon/managers/KWClientIOSubDeviceMgr.h"
#include "clientcommon/managers/KWClientNotify.h"
#include "clientcommon/managers/KWClientPlateRecogMgr.h"
#include "clientcommon/managers/KWClientViewMgr.h"
#include "clientcommon/managers/KWClipStorageMgr.h"
#include "clientcommon/managers/KWIntelligentLiveViewMgr.h"
#include "clientcommon/managers/KWMonitorModuleMgr.h"
#include "clientcommon/managers/KWPTZCommon.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWCompression.h"
#include "common/KWList.h"
#include "platform/WinDebug.h"

using namespace kw;

namespace {

const TGUID kSite = TGUID::FromLiteral("{6D1F4C2A-0B7E-4E55-9A61-3C2F8E0D5B17}");

// A manager without a site connection whose every server call gets a copy of the fuzzed answer.
template <class TBase>
class TFed : public TBase {
public:
    using TBase::TBase;
    IKWDataPtr FAnswer;

    TGUID GetSiteID() override { return kSite; }
    bool GetVirtualSite() override { return false; }
    bool CheckRight(const std::string&) override { return true; }
    bool CheckRights(const std::vector<std::string>&) override { return true; }
    IKWDataPtr CallRegisteredProc(const std::string&, const IKWDataPtr&, int32_t) override { return Answer(); }
    IKWDataPtr CallCompressedRegisteredProc(const std::string&, const IKWDataPtr&, int32_t) override { return Answer(); }
    IKWDataPtr CallRegisteredProcLocal(const TGUID&, const std::string&, const IKWDataPtr&, int32_t) override {
        return Answer();
    }

private:
    IKWDataPtr Answer() { return FAnswer ? FAnswer->Clone() : nullptr; }
};

template <class T, class... A>
IPtr<TFed<T>> Fed(const IKWDataPtr& AAnswer, A&&... AArgs) {
    IPtr<TFed<T>> manager(Create<TFed<T>>(std::forward<A>(AArgs)...));
    manager->FAnswer = AAnswer;
    return manager;
}

// Runs a step of a reader; what it raises is the reader's refusal, which is allowed.
template <class F>
void Try(F&& AStep) {
    try {
        AStep();
    } catch (const std::exception& e) {
        (void)e.what();
    }
}

void Devices(const IKWDataPtr& ATree) {
    auto devices = Fed<TKWClientDeviceManager>(ATree, nullptr);
    IKWClientDeviceManagerPtr deviceManager(devices.Get());
    auto cameras = Fed<TKWClientCameraManager>(ATree, nullptr, deviceManager);
    auto ios = Fed<TKWClientIOSubDeviceManager>(ATree, nullptr, deviceManager);
    auto audio = Fed<TKWClientAudioSourceManager>(ATree, nullptr, deviceManager);
    // Twice: the second refresh merges into the objects of the first.
    for (int pass = 0; pass < 2; ++pass) Try([&] { devices->RefreshDevices(); });
    for (const IKWDevicePtr& device : devices->GetDevices()) {
        Try([&] { (void)device->GetNetworkAddress(); });
        Try([&] { (void)device->GetServerInfo(); });
        Try([&] { (void)device->GetCameraIDs(); });
        Try([&] { (void)device->SaveToKWData(); });
        Try([&] { (void)devices->GetDeviceByCameraID(device->GetDeviceID()); });
    }
    for (const IKWCameraPtr& camera : cameras->GetCameras()) {
        Try([&] { (void)camera->SaveToKWData(); });
        Try([&] { (void)cameras->GetCameraName(camera->GetCameraID()); });
    }
    for (const IKWIOSubDevicePtr& io : ios->GetIOSubDevices()) (void)io;
    for (const IKWAudioSourcePtr& source : audio->GetAudioSources()) Try([&] { (void)source->SaveToKWData(); });
    Try([&] { (void)audio->GetEnabledGlobalAudioSources(); });
    Try([&] { (void)devices->GetDebugData(); });
    Try([&] { (void)cameras->GetDebugData(); });
    Try([&] { (void)audio->GetDebugData(); });
    // The sub-device managers and the device manager hold each other until the site disconnects.
    cameras->BeforeDisconnect();
    ios->BeforeDisconnect();
    audio->BeforeDisconnect();
    devices->BeforeDisconnect();
}

void Views(const IKWDataPtr& ATree) {
    auto views = Fed<TKWClientViewMgr>(ATree, nullptr);
    Try([&] { views->RefreshFeaturesList(); });
    for (int pass = 0; pass < 2; ++pass) Try([&] { views->RefreshList(); });
    TGUID id;
    Try([&] { (void)views->FindViewByName("VIEW 1", id); });
    Try([&] { (void)views->GetView(id); });
    views->BeforeDisconnect();
}

void Monitors(const IKWDataPtr& ATree) {
    auto monitors = Fed<TKWMonitorModuleManager>(ATree, nullptr);
    Try([&] { monitors->Refresh(); });
    Try([&] { monitors->RefreshFromUpdateData(ATree); });
    monitors->Lock();
    for (int32_t i = 0; i < monitors->GetFarMonitorCount(); ++i)
        if (TKWFarMonitor* monitor = monitors->GetFarMonitorByIndex(i)) Try([&] { (void)monitor->GetLayout(); });
    monitors->UnLock();
    Try([&] { (void)monitors->IsCameraOnMonitor(kSite); });
}

void Presets(const IKWDataPtr& ATree) {
    auto presets = Fed<TKWClientIntelligentLiveViewMgr>(ATree, nullptr);
    Try([&] { presets->Refresh(); });
    Try([&] { presets->SetPresets(ATree); });
    TKWIntelligentLiveViewPresets copy;
    Try([&] { presets->GetPresets(copy); });
    Try([&] { (void)copy.SaveToKWData(); });
}

void Clips(const IKWDataPtr& ATree) {
    auto clips = Fed<TKWClientClipStorageMgr>(ATree, nullptr);
    for (int pass = 0; pass < 2; ++pass) Try([&] { clips->Refresh(); });
    Try([&] { (void)clips->FilterClips(kMinUTCTime, kMaxUTCTime, {}); });
    for (int32_t i = 0; i < clips->GetClipCount(); ++i) Try([&] { (void)clips->GetClipByIndex(i)->SaveToKWData(); });
    clips->BeforeDisconnect();
}

void Plates(const IKWDataPtr& ATree) {
    auto plates = Fed<TKWClientPlateRecogManager>(ATree, nullptr);
    Try([&] { (void)plates->RefreshLicensePlateGroups(); });
    Try([&] { (void)plates->RefreshLicensePlateList(); });
    for (int32_t group = 0; group <= 31; ++group) {
        Try([&] { (void)plates->GetGroupName(group); });
        Try([&] { (void)plates->GetGroupColor(group); });
    }
    TUTCTime time = 0;
    Try([&] { (void)plates->GetLastPlate(kSite, kSite, time); });
}

void Files(const IKWDataPtr& ATree) {
    // What the repository's refresh reads of each entry of "Files"; the local folders are not searched.
    for (const IKWDataPtr& entry : NestedTrees(FindSubTree(ATree, "Files"))) {
        const TKWRemoteFileData data(entry, false);
        (void)IsSafeRemoteFileName(data.FRemoteFile.FFileName);
        (void)TKWFileCategoryHelper::GetFileFilter(data.FRemoteFile.FCategory).MatchFile(data.FRemoteFile.FFileName);
        const std::vector<uint8_t> first = data.SaveToKWData(false)->SaveToBytes();
        const std::vector<uint8_t> second = TKWRemoteFileData(CreateKWDataFromBytes(first), false).SaveToKWData(false)->SaveToBytes();
        if (first != second) std::abort();
    }
}

void EventQuery(IKWDataPtr ATree) {
    // The query's handling of one "Events" datagram: unpacked, every record an event in time order.
    try {
        UnpackCompressedResponse(ATree);
    } catch (const std::exception&) {
        return;
    }
    IKWEventQueryResultsPtr results = CreateKWSortedList<int64_t, IPtr<IInterface>>();
    if (IKWDataPtr events = FindSubTree(ATree, "Events"))
        for (int32_t i = 0; i < events->GetCount(); ++i) {
            if (events->GetDataTypeByIndex(i) != dtKWData) continue;
            Try([&] {
                IKWEventPtr event = CreateEvent(events->ReadKWData(i));
                (void)event->GetEventMessageText();
                (void)event->GetEventInfoAsText();
                results->AddObject(event->GetEventTime(), IPtr<IInterface>(event));
            });
        }
    (void)EventQueryProgress(2, 1, ATree->ReadUTCTime("RecentTime", 0), 0, kMaxUTCTime);
    (void)ATree->ReadBoolean("Completed", false);
}

void Notification(const IKWDataPtr& ATree) {
    const TKWNotification n = ReadNotification(ATree);
    // The managers that take notifications refresh from the same tree.
    auto devices = Fed<TKWClientDeviceManager>(ATree, nullptr);
    IKWClientDeviceManagerPtr deviceManager(devices.Get());
    auto cameras = Fed<TKWClientCameraManager>(ATree, nullptr, deviceManager);
    auto monitors = Fed<TKWMonitorModuleManager>(ATree, nullptr);
    monitors->SetClientNotifyEvent([&](const std::string&, const IKWDataPtr& AData) {
        Try([&] { monitors->RefreshFromUpdateData(AData); });
    });
    for (int pass = 0; pass < 2; ++pass) {
        Try([&] { devices->ProcessNotification(n.Command, n.Data); });
        Try([&] { cameras->ProcessNotification(n.Command, n.Data); });
        Try([&] { monitors->ProcessNotification(n.Command, n.Data); });
    }
    monitors->SetClientNotifyEvent(nullptr);
    cameras->BeforeDisconnect();
    devices->BeforeDisconnect();
}

void PTZSettings(const IKWDataPtr& ATree) {
    std::vector<IKWDataPtr> trees = NestedTrees(ATree);
    trees.insert(trees.begin(), ATree);
    for (const IKWDataPtr& tree : trees)
        for (TPTZSettingsPresetMode mode : {ppmNone, ppmPositions, ppmTokens}) {
            TKWPTZSettings settings(mode);
            settings.LoadFromKWData(tree);
            settings.LoadSensitivityFromKWData(tree);
            for (int32_t i = 0; i < settings.GetPresetCount(); ++i) {
                (void)settings.GetPresetPositionByIndex(i);
                (void)settings.GetPresetTokenByIndex(i);
            }
            (void)settings.GetPanMovement(0.5);
            (void)settings.GetTiltMovement(-0.5);
            IKWDataPtr saved = CreateKWData();
            settings.SaveToKWData(saved);
            TKWPTZSettings again(mode);
            again.LoadFromKWData(CreateKWDataFromBytes(saved->SaveToBytes()));
            IKWDataPtr resaved = CreateKWData();
            again.SaveToKWData(resaved);
            if (saved->SaveToBytes() != resaved->SaveToBytes()) std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugOutputSink(nullptr);  // the readers log every item they refuse
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    IKWDataPtr tree;
    try {
        tree = CreateKWDataFromBytes(std::vector<uint8_t>(data + 1, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    switch (data[0] % 10) {
        case 0: Devices(tree); break;
        case 1: Views(tree); break;
        case 2: Monitors(tree); break;
        case 3: Presets(tree); break;
        case 4: Clips(tree); break;
        case 5: Plates(tree); break;
        case 6: Files(tree); break;
        case 7: EventQuery(tree); break;
        case 8: Notification(tree); break;
        default: PTZSettings(tree); break;
    }
    return 0;
}

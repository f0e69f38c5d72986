// libFuzzer target over what a playback server item reads from its server: the input is a data
// tree in its stream form, taken as the answer of "AddSubDevice", "LocateBackward", "StepForward"
// and "StepBackward" and as the datagram of a play run after "PlaybackStep" ({"PlaybackID",
// "Items", "Time", "Last", "NextTimeAfterReload"}). The items are routed by their "SubDeviceID"
// to the item's cameras, audio sources and event items (every ID the input names is subscribed
// in each category), which then answer the manager's questions. Nothing may crash, hang or leak.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "clientcommon/playback/KWPlaybackServerItem.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "platform/MainThread.h"
#include "platform/WinDebug.h"

using namespace kw;

namespace {

const TGUID kSite = TGUID::FromLiteral("{2B5C7D3E-8F10-4A2B-9C3D-4E5F60718293}");
const TGUID kServer = TGUID::FromLiteral("{3C6D8E4F-9011-4B3C-8D4E-5F6071829304}");

// The playback manager as far as a server item without session asks it.
struct TOwner : IKWPlaybackServerOwner {
    TKWPlayingMode Mode = pmForward;
    TUTCTime Time = 0;
    TKWPlayingMode GetPlayingMode() override { return Mode; }
    TUTCTime GetPlaybackTime() override { return Time; }
    IKWConnectionManagerPtr GetConnectionManager() override { return nullptr; }
    int32_t GetBandwithLimitInKB() override { return -1; }
    bool GetLocateWithNoBandwidthLimit() override { return true; }
    double GetSpeedMultipler() override { return 1; }
    double GetHighSpeedPlaybackKeyDistance() override { return 0; }
    bool GetEnableLocateOnAddSubdevice() override { return true; }
    bool GetIgnoreLocateImages() override { return false; }
    int32_t GetKeyGroupsInCache() override { return 3; }
    IKWAudioPlayerPtr GetAudioPlayer() override { return nullptr; }
    TUTCTime GetLastLoadedTime() override { return Time; }
    bool IsExportInProgress() override { return false; }
    bool IsDestroying() override { return false; }
    void ClearAllCaches() override {}
    void NotifyServerConnectionChanged() override {}
    void TryStartPlaybackThread() override {}
    void UpdateLastFrameTime(TUTCTime ATime) override { Time = ATime; }
    void AddSubdeviceAsync(const IKWSessionPtr&, const TGUID&, const std::string&, bool, const std::string&,
                           const TGUID&, const TGUID&) override {}
    void RemoveSubdeviceAsync(const IKWSessionPtr&, const TGUID&, const TGUID&, const TGUID&) override {}
    void QueueSessionCreate(const TGUID&, const TGUID&, uint32_t) override {}
    bool IsSubdeviceSettled(const TGUID&) override { return true; }
    void DispatchHelperResults() override {}
    void ShowMessage(const std::string&) override {}
    void CheckDisconnected(bool) override {}
};

// The sub-device IDs the items of the tree name, each once, at most 16.
std::vector<TGUID> SubDeviceIDs(const IKWDataPtr& ATree) {
    std::vector<TGUID> ids;
    for (const IKWDataPtr& item : NestedTrees(FindSubTree(ATree, "Items"))) {
        const TGUID id = item->ReadGUID("SubDeviceID", TGUID{});
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        if (ids.size() == 16) break;
    }
    return ids;
}

void Exercise(TKWPlaybackServerItem& AItem, TOwner& AOwner, const IKWDataPtr& ATree) {
    const std::vector<TGUID> disabled = SubDeviceIDs(ATree);
    const TUTCTime target = ATree->ReadUTCTime("Time", 0);
    // As the item stores its answers and play-run datagrams.
    for (TKWUpDateType type : {utLocate, utStepForwad, utStepBackward, utPlayForwad, utPlayBackward}) {
        AOwner.Mode = type == utStepBackward || type == utPlayBackward ? pmBackward : pmForward;
        AItem.UpDateDevices(ATree, type, target, false, {});
        AItem.UpDateDevices(ATree, type, target, true, disabled);
        AOwner.Time = target;
        AItem.UpdateChannelImages(ntSmallest, target, ccmCheckBegin);
        AItem.UpdateChannelImages(ntBigest, target, ccmCheckEnd);
        (void)AItem.GetNextEventTime();
        (void)AItem.GetPrevEventTime();
        (void)AItem.GetBigestActualTime();
    }
    AItem.UpdateFromLocate(target);
    AItem.ClearDeviceCachesWithoutActive();
    AItem.UpdateChannelImages(ntSmallest, target, ccmCheckNone);
    AItem.ClearDeviceCaches(true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugOutputSink(nullptr);  // every unreadable item is logged
    EnsureMessageQueue();         // the item is a window of this thread
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IKWDataPtr tree;
    try {
        tree = CreateKWDataFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    const std::vector<TGUID> ids = SubDeviceIDs(tree);
    for (const char* category : {"Camera", "AudioSource", "AlarmManager"}) {
        TOwner owner;
        TKWPlaybackServerItem item(&owner, kSite, kServer);
        for (const TGUID& id : ids) item.AddDevice(category, "Bralvino", id, [](auto&, auto&, auto&) {}, false);
        Exercise(item, owner, tree);
    }
    return 0;
}

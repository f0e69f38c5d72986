// libFuzzer target over recorded items as servers send them: the input is a data tree in its
// stream form, either one item or an answer with a list "Items". Every item goes through each
// loader of a camera, an event and an audio item, which then show, step and trim. Nothing may
// crash, and a camera's groups must keep their frames in time order.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/playback/KWPlaybackAudioItem.h"
#include "clientcommon/playback/KWPlaybackCameraItem.h"
#include "clientcommon/playback/KWPlaybackEventItem.h"
#include "platform/WinDebug.h"

using namespace kw;

namespace {

struct TOwner : IKWPlaybackItemOwner {
    TKWPlayingMode Mode = pmForward;
    TKWPlayingMode GetPlayingMode() override { return Mode; }
    TUTCTime GetPlaybackTime() override { return 0; }
};

void CheckOrder(const TKWPlaybackCameraItem& ACamera) {
    for (int32_t g = 0; g < ACamera.KeyGroupCount(); ++g) {
        const TKWKeyGroup& group = *ACamera.KeyGroup(g);
        for (int32_t f = 1; f < group.FrameCount(); ++f)
            if (group.GetFrame(f - 1)->TimeStamp() > group.GetFrame(f)->TimeStamp()) std::abort();
    }
}

void Exercise(TKWPlaybackSubdeviceItem& AItem, const std::vector<IKWDataPtr>& AItems, int AMode) {
    TUTCTime target = 0;
    for (const IKWDataPtr& item : AItems) {
        const TKWPlaybackFrame probe(item, nullptr, false);
        target = probe.TimeStamp();
        switch (AMode) {
            case 0: AItem.LoadFromLocate(item, target, true); break;
            case 1: AItem.LoadFromStepForward(item); break;
            case 2: AItem.LoadFromPlayForward(item); break;
            case 3: AItem.LoadFromStepBackward(item); break;
            default: AItem.LoadFromPlayBackward(item); break;
        }
    }
    if (auto* camera = dynamic_cast<TKWPlaybackCameraItem*>(&AItem)) CheckOrder(*camera);
    for (TKWNearestType near : {ntSmallest, ntBigest}) {
        AItem.GetClosestItem(target, near, true);
        AItem.Show(target, utPlayForwad, true);
        AItem.NextTime();
        AItem.PrevTime();
        AItem.ContainsTime(target);
        AItem.IsTimeMultipleOccourInCurrentKeyGroup(target);
        AItem.GetCachedItems(utLocate);
    }
    AItem.UpdateFromLocate(target);
    AItem.Show(target, utLocate, true);
    AItem.CheckCacheSize(ccmCheckBegin);
    AItem.CheckCacheSize(ccmCheckEnd);
    AItem.Hide(target);
    AItem.ClearForward();
    AItem.ClearBackward();
    AItem.ActiveTime();
    AItem.LastTime();
    AItem.ClearWithoutActive();
    AItem.ActiveTime();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        SetDebugOutputSink(nullptr);  // every unreadable item is logged
        return true;
    }();
    (void)quiet;
    IKWDataPtr tree;
    try {
        tree = CreateKWDataFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    std::vector<IKWDataPtr> items = NestedTrees(FindSubTree(tree, "Items"));
    if (items.empty()) items.push_back(tree);

    TOwner owner;
    for (int mode = 0; mode < 5; ++mode) {
        owner.Mode = mode >= 3 ? pmBackward : pmForward;
        TKWPlaybackCameraItem camera(&owner, "Bralvino", TGUID{}, TGUID{}, [](auto&, auto&, auto&) {}, 3);
        camera.SetIndex(9);
        Exercise(camera, items, mode);
        TKWPlaybackEventItem events("Bralvino", TGUID{}, TGUID{}, [](auto&, auto&, auto&) {});
        Exercise(events, items, mode);
        TKWPlaybackAudioItem audio(&owner, "Bralvino", TGUID{}, TGUID{}, [](auto&, auto&, auto&) {}, nullptr);
        Exercise(audio, items, mode);
    }
    return 0;
}

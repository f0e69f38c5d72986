/*
 * Keeps a site's clips and live view presets in memory and answers the calls that list and change
 * them. All handlers of one registration share one state object, which lives as long as a handler
 * still holds it. Each handler keeps the state's lock for its whole run. Trees are copied on the
 * way in and on the way out, so a caller's later changes to its tree don't reach the stored one.
 */
#include "clientcommon/testing/KWTestSiteViews.h"

#include <memory>
#include <mutex>
#include <vector>

#include "clientcommon/KWClientSiteMgr.h"
#include "clientcommon/testing/KWTestSite.h"

namespace kw::testing {

namespace {

struct TViewState {
    std::mutex Lock;
    std::vector<IKWDataPtr> Clips;
    IKWDataPtr Presets = CreateKWData();
};

IKWDataPtr ResultTree(bool AResult) {
    IKWDataPtr answer = CreateKWData();
    answer->WriteBoolean("Result", AResult);
    return answer;
}

// A deep copy by way of the serialized form. Null becomes an empty tree, so "SetPresetList"
// without data clears the presets.
IKWDataPtr Copy(const IKWDataPtr& AData) { return AData ? CreateKWDataFromBytes(AData->SaveToBytes()) : CreateKWData(); }

// Gives the position of the first tree with this ID, or -1. A tree without the key counts as
// having the empty ID.
int32_t IndexOfID(const std::vector<IKWDataPtr>& ATrees, const char* AKey, const TGUID& AID) {
    for (size_t i = 0; i < ATrees.size(); ++i)
        if (ATrees[i]->ReadGUID(AKey, TGUID{}) == AID) return static_cast<int32_t>(i);
    return -1;
}

void RegisterClipProcedures(TKWTestSite& ASite, const std::shared_ptr<TViewState>& AState) {
    const std::string component = "ClipStorageMgr";
    ASite.RegisterProcedure(component, "GetClips", [AState](const IKWRequestPtr&, const IKWDataPtr&) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        IKWDataPtr answer = CreateKWData();
        // Written even when there are no clips, so the answer has an empty "Clips" list then.
        IKWDataPtr clips = answer->WriteKWData("Clips");
        for (const IKWDataPtr& clip : AState->Clips) clips->AddKWData(Copy(clip));
        return answer;
    });
    ASite.RegisterProcedure(component, "AddClip", [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        // The test and the insertion share one lock, so two simultaneous adds of the same ID can't
        // both succeed.
        if (!AData || IndexOfID(AState->Clips, "ID", AData->ReadGUID("ID", TGUID{})) >= 0) return ResultTree(false);
        AState->Clips.push_back(Copy(AData));
        return ResultTree(true);
    });
    ASite.RegisterProcedure(component, "EditClip", [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        const int32_t index = AData ? IndexOfID(AState->Clips, "ID", AData->ReadGUID("ID", TGUID{})) : -1;
        if (index < 0) return ResultTree(false);
        // The new tree takes the old one's place in the order. It replaces it whole: a field
        // absent from the request is gone afterwards.
        AState->Clips[static_cast<size_t>(index)] = Copy(AData);
        return ResultTree(true);
    });
    ASite.RegisterProcedure(component, "RemoveClip", [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        // The request names the clip as "ClipID", while the stored clips have it under "ID".
        const int32_t index = AData ? IndexOfID(AState->Clips, "ID", AData->ReadGUID("ClipID", TGUID{})) : -1;
        if (index < 0) return ResultTree(false);
        AState->Clips.erase(AState->Clips.begin() + index);
        return ResultTree(true);
    });
}

void RegisterPresetProcedures(TKWTestSite& ASite, const std::shared_ptr<TViewState>& AState) {
    const std::string component = "IntelligentLiveViewMgr";
    ASite.RegisterProcedure(component, "GetPresetList", [AState](const IKWRequestPtr&, const IKWDataPtr&) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        return Copy(AState->Presets);
    });
    ASite.RegisterProcedure(component, "SetPresetList", [AState](const IKWRequestPtr&, const IKWDataPtr& AData) {
        std::lock_guard<std::mutex> guard(AState->Lock);
        AState->Presets = Copy(AData);
        return Copy(AState->Presets);
    });
}

}  // namespace

void RegisterViewProcedures(TKWTestSite& ASite) {
    // One state for each call, so two sites don't see each other's clips.
    auto state = std::make_shared<TViewState>();
    RegisterClipProcedures(ASite, state);
    RegisterPresetProcedures(ASite, state);
}

}  // namespace kw::testing

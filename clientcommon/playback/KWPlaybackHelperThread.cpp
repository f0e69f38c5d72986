/*
 * Moves sub-device requests from the callers to the helper thread and on to the manager. Callers
 * collect them into one group per sub-device; QueueGroups notes the groups in FQueued and passes
 * them to the base queue as raw pointers; ProcessGroup sends them and gives them to the manager. A
 * group can be taken back as long as it is in FQueued. FLock guards these lists and is released
 * before requests are sent or the manager is called. Session re-creation shares the queue but not
 * the lists.
 */
#include "clientcommon/playback/KWPlaybackHelperThread.h"

#include <algorithm>
#include <array>

#include "common/KWDebugOutput.h"

namespace kw {

THelperItem::THelperItem(IKWSessionPtr ASession, const TGUID& ASiteID, const TGUID& AServerID,
                         const TGUID& ASubDeviceID, const std::string& ACategory, bool AEnableLocateOnAddSubdevice,
                         std::string AServerName)
    : FData(CreateKWData()),
      FSiteID(ASiteID),
      FSession(std::move(ASession)),
      FServerID(AServerID),
      FServerName(std::move(AServerName)) {
    FData->WriteGUID("SubDeviceID", ASubDeviceID);
    FData->WriteString("Category", ACategory);
    FData->WriteBoolean("NeedLocate", AEnableLocateOnAddSubdevice);
}

THelperItem::THelperItem(IKWSessionPtr ASession, const TGUID& ASiteID, const TGUID& AServerID,
                         const TGUID& ASubDeviceID)
    : FData(CreateKWData()), FSiteID(ASiteID), FSession(std::move(ASession)), FServerID(AServerID) {
    FData->WriteGUID("SubDeviceID", ASubDeviceID);
}

// Walks on to the last item even after a failure, because each one has to let go of its session.
// If the second of three requests throws, the first keeps its answer, the second and third have
// none, and all three sessions are released. An item without a session is passed over and does not
// count as a failure.
void TSubdeviceGroup::ProcessItems() {
    const char* command = FType == itAdd ? "AddSubDevice" : "RemoveSubDevice";
    bool failed = false;
    for (auto& item : FItems) {
        if (!failed && item->Session()) {
            try {
                IKWDataPtr respond;
                item->Session()->SendRequest(command, item->Data(), respond, 0);
                item->SetRespond(std::move(respond));
            } catch (const std::exception& e) {
                // The requests after a failing one keep no answer.
                failed = true;
                DebugPrintProcException(e);
            }
        }
        // The session is not held beyond the request, also when sending failed.
        item->ClearSession();
    }
}

TPlaybackHelperThread::TPlaybackHelperThread(TKWClientPlaybackManagerBase& APlaybackMgr)
    : TKWEventThread("PlaybackHelperThread", TKWCoInit::ciMultiThreaded, INFINITE, MaxWaitingItems),
      FPlaybackMgr(APlaybackMgr) {}

// Shutdown belongs here rather than in the base destructor, where the overrides and members used
// by the thread would already be gone.
TPlaybackHelperThread::~TPlaybackHelperThread() { Shutdown(); }

void TPlaybackHelperThread::TerminatedSet() {
    TKWEventThread::TerminatedSet();
    // Wakes a ProcessSessionCreate that is waiting, which would otherwise sit out its time, 5000
    // ms for a retry.
    FTerminated.SetEvent();
}

void TPlaybackHelperThread::AddToGroup(std::vector<std::unique_ptr<TSubdeviceGroup>>& AGroups, THelperItemType AType,
                                       const TGUID& ASubDeviceID, std::unique_ptr<THelperItem> AItem) {
    std::lock_guard<std::mutex> guard(FLock);
    auto found = std::find_if(AGroups.begin(), AGroups.end(),
                              [&](const auto& g) { return g->SubDeviceID() == ASubDeviceID; });
    if (found == AGroups.end()) {
        AGroups.push_back(std::make_unique<TSubdeviceGroup>(AType, ASubDeviceID));
        // Fetched anew because push_back may reallocate and invalidate the old iterator.
        found = std::prev(AGroups.end());
    }
    (*found)->Add(std::move(AItem));
}

void TPlaybackHelperThread::AddSubdevice(const IKWSessionPtr& ASession, const TGUID& ASiteID, const TGUID& AServerID,
                                         const TGUID& ASubDeviceID, const std::string& ACategory,
                                         bool AEnableLocateOnAddSubdevice, const std::string& AServerName) {
    AddToGroup(FAddGroups, itAdd, ASubDeviceID,
               std::make_unique<THelperItem>(ASession, ASiteID, AServerID, ASubDeviceID, ACategory,
                                             AEnableLocateOnAddSubdevice, AServerName));
}

void TPlaybackHelperThread::RemoveSubDevice(const IKWSessionPtr& ASession, const TGUID& ASiteID,
                                            const TGUID& AServerID, const TGUID& ASubDeviceID) {
    AddToGroup(FRemoveGroups, itRemove, ASubDeviceID,
               std::make_unique<THelperItem>(ASession, ASiteID, AServerID, ASubDeviceID));
}

void TPlaybackHelperThread::QueueGroups(std::vector<std::unique_ptr<TSubdeviceGroup>>& AGroups) {
    std::vector<std::unique_ptr<TSubdeviceGroup>> groups;
    {
        // AddItem has to stay outside this scope: a refused group comes back through FreeItem,
        // which locks FLock itself, and the mutex is not recursive.
        std::lock_guard<std::mutex> guard(FLock);
        groups = std::exchange(AGroups, {});
        // Noted before AddItem, since the thread may take a group at once. Noted afterwards, a
        // group already sent and freed would stay in the list as a dangling pointer.
        for (auto& g : groups) FQueued.push_back(g.get());
    }
    // A group the full queue refuses is freed by it (FreeItem), which also forgets it.
    for (auto& g : groups) AddItem(static_cast<THelperWork*>(g.release()));
}

void TPlaybackHelperThread::ProcessAdds() { QueueGroups(FAddGroups); }

void TPlaybackHelperThread::ProcessRemoves() { QueueGroups(FRemoveGroups); }

// Reaches queued groups only; one that is being sent has left FQueued, and one still being
// collected is not looked at.
bool TPlaybackHelperThread::RemoveSubdeviceFromList(const TGUID& ASubDeviceID, THelperItemType AType) {
    std::lock_guard<std::mutex> guard(FLock);
    bool found = false;
    // A taken-back group stays in the queue, marked, and the thread frees it without sending.
    std::erase_if(FQueued, [&](TSubdeviceGroup* g) {
        if (g->SubDeviceID() != ASubDeviceID || g->GroupType() != AType) return false;
        g->Cancel();
        found = true;
        return true;
    });
    return found;
}

bool TPlaybackHelperThread::TakeBackAdd(const TGUID& ASubDeviceID, const TGUID& AServerID) {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto it = FQueued.begin(); it != FQueued.end(); ++it) {
        TSubdeviceGroup* group = *it;
        if (group->SubDeviceID() != ASubDeviceID || group->GroupType() != itAdd) continue;
        auto& items = group->Items();
        const size_t before = items.size();
        // The items can be changed here because ProcessGroup takes a group out of FQueued under
        // the same lock before it sends. With servers A and B in the group, taking back A leaves B
        // to be sent; taking back B as well empties and cancels the group.
        std::erase_if(items, [&](const auto& i) { return i->ServerID() == AServerID; });
        // Goes on searching, as separate ProcessAdds calls can queue several groups for one
        // sub-device.
        if (items.size() == before) continue;
        if (items.empty()) {
            group->Cancel();
            FQueued.erase(it);
        }
        return true;
    }
    return false;
}

// Groups still being collected and session re-creations do not count.
bool TPlaybackHelperThread::HasGroups() {
    std::lock_guard<std::mutex> guard(FLock);
    return !FQueued.empty() || FProcessingItemID != TGUID{};
}

bool TPlaybackHelperThread::IsSubDeviceOnThread(const TGUID& ASubDeviceID) {
    std::lock_guard<std::mutex> guard(FLock);
    // A null ID in FProcessingItemID means nothing is being sent, so a null argument must not
    // match it.
    if (FProcessingItemID == ASubDeviceID && ASubDeviceID != TGUID{}) return true;
    return std::any_of(FQueued.begin(), FQueued.end(),
                       [&](TSubdeviceGroup* g) { return g->SubDeviceID() == ASubDeviceID; });
}

void TPlaybackHelperThread::SetPlayingStateAfterFinish(const TKWPlayingState& AState) {
    std::lock_guard<std::mutex> guard(FLock);
    FState = AState;
}

void TPlaybackHelperThread::SavePlayingStateAfterFinish() { SetPlayingStateAfterFinish(FPlaybackMgr.StateBeforeStop()); }

TKWPlayingState TPlaybackHelperThread::PlayingStateAfterFinish() {
    std::lock_guard<std::mutex> guard(FLock);
    return FState;
}

void TPlaybackHelperThread::StartPlayingAfterFinish() {
    // Works on a copy, so FLock is free again when the manager is called.
    const TKWPlayingState state = PlayingStateAfterFinish();
    FPlaybackMgr.Playback_Continue(&state);
}

bool TPlaybackHelperThread::AddSessionCreate(const TGUID& ASiteID, const TGUID& AServerID, uint32_t AWaitMs) {
    return AddItem(static_cast<THelperWork*>(new TSessionCreateHelperItem(ASiteID, AServerID, AWaitMs)));
}

void TPlaybackHelperThread::ProcessItem(void* AItem) {
    if (Terminated()) return;
    // The queue's void pointer was made from a THelperWork pointer and must be cast back to
    // exactly that type before dynamic_cast can tell the kinds apart.
    auto* work = static_cast<THelperWork*>(AItem);
    if (auto* group = dynamic_cast<TSubdeviceGroup*>(work))
        ProcessGroup(group);
    else if (auto* session = dynamic_cast<TSessionCreateHelperItem*>(work))
        ProcessSessionCreate(*session);
}

void TPlaybackHelperThread::ProcessGroup(TSubdeviceGroup* AGroup) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Leaving the list, the check for a take-back and setting the ID form one locked step. A
        // take-back therefore comes either before it, and nothing is sent, or too late to find the
        // group, and HasGroups sees no gap between queued and being sent.
        std::erase(FQueued, AGroup);
        if (AGroup->Cancelled()) return;  // FreeItem frees it
        FProcessingItemID = AGroup->SubDeviceID();
    }
    AGroup->SetProcessStart(FPlaybackMgr.GetTime());
    AGroup->ProcessItems();
    std::unique_ptr<TSubdeviceGroup> owned;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FProcessingItemID = TGUID{};
        // The manager owns it from here; FreeItem leaves it alone.
        if (!Terminated()) {
            owned.reset(AGroup);
            // Set before the group is given away, because the manager may free it at once. The
            // cast yields the same address that FreeItem will compare.
            FHandedOver = static_cast<THelperWork*>(AGroup);
        }
    }
    if (owned) FPlaybackMgr.AddFinishedHelperGroup(std::move(owned));
    else AGroup->Cancel();
}

void TPlaybackHelperThread::ProcessSessionCreate(const TSessionCreateHelperItem& AItem) {
    // A wait of 0 goes straight to the attempt. Otherwise only a full timeout leads on; a set
    // FTerminated ends the wait early and drops the attempt. The wait blocks the helper thread, so
    // work queued behind it is held up too.
    if (AItem.WaitInMs() != 0 && WaitOnTickClock(std::array<TWinEvent*, 1>{&FTerminated}.data(), 1,
                                                 AItem.WaitInMs()) != WAIT_TIMEOUT)
        return;
    if (Terminated()) return;
    // A failed attempt is queued as new work instead of looping here, so waiting groups can get
    // their turn between attempts.
    if (!FPlaybackMgr.RecreateSession(AItem.SiteID(), AItem.ServerID()))
        AddSessionCreate(AItem.SiteID(), AItem.ServerID(), SessionRetryMs);
}

void TPlaybackHelperThread::FreeItem(void* AItem) {
    auto* work = static_cast<THelperWork*>(AItem);
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Handed over to the manager, which may have freed it already: not touched.
        if (FHandedOver == work) {
            // Reset at once, or a later item allocated at the same address would be taken for the
            // one handed over and never freed.
            FHandedOver = nullptr;
            return;
        }
        // Needed for a group that never reached ProcessGroup, such as one refused by a full queue;
        // its pointer in FQueued would otherwise outlive it.
        if (auto* group = dynamic_cast<TSubdeviceGroup*>(work)) std::erase(FQueued, group);
    }
    delete work;
}

}  // namespace kw

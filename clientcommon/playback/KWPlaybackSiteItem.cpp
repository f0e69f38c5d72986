/*
 * Makes the connected servers of one site act as a single playback source. The constructor opens
 * the sessions in parallel and keeps the servers that got one in time; commands such as play, stop
 * and locate then run on all of them and return when every server has finished. Times the servers
 * report are merged into one earliest or latest time, with kMaxUTCTime or kMinUTCTime meaning that
 * none was found, and ShowNearestCameras picks the server whose image is shown for a sub-device.
 * Parallel actions share FActionHandles and one action event per server, so an action must end
 * before the next one starts.
 */
#include "clientcommon/playback/KWPlaybackSiteItem.h"

#include <chrono>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "common/KWAsync.h"
#include "common/KWCompression.h"
#include "common/KWDebugOutput.h"
#include "platform/MainThread.h"

namespace kw {

namespace {

// Waits for every event, in groups of the most one wait takes; false when the time ran out.
bool WaitForAll(const std::vector<TWinEvent*>& AHandles, uint32_t ATimeoutMs) {
    // One deadline covers all groups, so the timeout limits the whole call and not each group.
    // With 10000 ms and a first group that takes 7000, the second gets about 3000.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    // Where one wait takes 64 handles, 70 events are waited for as 64 and then 6. An empty list
    // skips the loop and counts as success.
    for (size_t first = 0; first < AHandles.size(); first += MAXIMUM_WAIT_OBJECTS) {
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, AHandles.size() - first));
        uint32_t timeout = INFINITE;
        if (ATimeoutMs != INFINITE) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Clamped at 0, because a negative rest would turn into a huge unsigned timeout. With
            // 0 a later group still passes if its events are already set.
            timeout = static_cast<uint32_t>(std::max<int64_t>(0, left.count()));
        }
        // A failed wait gives false just like an elapsed time.
        if (WaitForMultipleObjects(count, AHandles.data() + first, true, timeout) != WAIT_OBJECT_0) return false;
    }
    return true;
}

// Off the main thread the text is dropped, not queued, so a caller there has to learn of the
// failure in another way, such as through AFailToConnect.
void ShowOnMainThread(IKWPlaybackServerOwner* AOwner, const std::string& AText) {
    if (IsMainThread()) AOwner->ShowMessage(AText);
}

}  // namespace

// Without a manager or a connection to the site the answer is false, so null needs no check by the
// caller.
bool TKWPlaybackSiteItem::IsSiteAccessible(const IKWConnectionManagerPtr& AConnectionManager, const TGUID& ASiteID) {
    IKWSiteConnectionPtr connection = AConnectionManager ? AConnectionManager->GetSiteConnection(ASiteID) : nullptr;
    return connection && connection->CheckRight(KWPlaybackRightID);
}

// Without a connection or the replay right AFailToConnect is set and the item stays without
// servers. A single server that can't be reached doesn't set it: its address goes to
// FFailedServers and the others remain usable.
TKWPlaybackSiteItem::TKWPlaybackSiteItem(IKWPlaybackServerOwner* AClientPlaybackMgr, const TGUID& ASiteID,
                                         bool AShowConnectionErrors, bool& AFailToConnect, uint32_t AConnectTimeoutMs)
    : FSiteID(ASiteID), FClientPlaybackMgr(AClientPlaybackMgr) {
    AFailToConnect = false;
    IKWConnectionManagerPtr manager = FClientPlaybackMgr->GetConnectionManager();
    FSiteConnection = manager ? manager->GetSiteConnection(ASiteID) : nullptr;
    if (!FSiteConnection) {
        AFailToConnect = true;
        ShowOnMainThread(FClientPlaybackMgr, "Disconnected from site.");
        return;
    }
    if (!IsSiteAccessible(manager, ASiteID)) {
        AFailToConnect = true;
        ShowOnMainThread(FClientPlaybackMgr, "You does not have a right to replay this camera.");
        return;
    }
    try {
        IKWClientSiteManagerPtr siteManager = FSiteConnection->SiteMgr();
        // A failed refresh is only logged; the loop below then works with the servers already
        // known.
        CallAndLogErrors([&] { siteManager->RefreshSiteServers(); });
        std::vector<TServerItemPtr> candidates;
        std::vector<TWinEvent*> handles;
        for (const TGUID& serverID : FSiteConnection->GetServerIDs()) {
            IKWSiteServerPtr server = siteManager->GetServer(serverID);
            // A server known to be disconnected gets no job, so it can't use up the shared connect
            // timeout.
            if (!server || server->GetState() == ssDisconnected) {
                FFailedServers.push_back(FSiteConnection->GetServerAddress(serverID).ToString());
                continue;
            }
            // The item's site is the one the connection reports.
            auto item = std::make_shared<TKWPlaybackServerItem>(FClientPlaybackMgr, FSiteConnection->GetSiteID(), serverID);
            // The event must be lowered before the job starts. Lowered afterwards, it could wipe
            // out the signal of a job that is already done, and the wait would run until its
            // timeout.
            item->SetActionSignal(false);
            handles.push_back(&item->GetActionEvent());
            candidates.push_back(item);
            // The job holds the item: when the wait below gives up, the job still ends safely.
            CallProcedureAsync([item] {
                // Up to three attempts with 50 ms between them. An exception leaves done false and
                // so counts as a failed attempt.
                for (int attempt = 0; attempt < 3; ++attempt) {
                    if (attempt > 0) Sleep(50);
                    bool done = false;
                    CallAndLogErrors([&] { done = item->CreateSession(false); });
                    if (done) break;
                }
                // Set after success and after the last failure alike: the event says that the job
                // has ended, not that there is a session.
                item->SetActionSignal(true);
            });
        }
        if (!WaitForAll(handles, AConnectTimeoutMs)) DebugPrintProcMsg("Some servers did not answer in time");
        for (auto& item : candidates) {
            // Judged per server, so one slow server doesn't discard those that answered. The event
            // is tested first because a job that is still running may yet change its session.
            if (item->GetActionEvent().IsSignaled() && item->HasSession())
                FServers.push_back(item);
            else
                FFailedServers.push_back(FSiteConnection->GetServerAddress(item->ServerID()).ToString());
        }
        FClientPlaybackMgr->CheckDisconnected(true);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        ShowOnMainThread(FClientPlaybackMgr, "Disconnected from site.");
    }
    if (AShowConnectionErrors && !FFailedServers.empty()) {
        std::string text = "Failed to connect to the following servers: \n\r";
        for (const std::string& address : FFailedServers) text += "\n\r    " + address;
        ShowOnMainThread(FClientPlaybackMgr, text);
    }
}

// Drops the server items before the site connection. A connect job that is still running holds its
// own reference, so its item lives on until that job ends.
TKWPlaybackSiteItem::~TKWPlaybackSiteItem() {
    FServers.clear();
    FSiteConnection = nullptr;
}

// The pointer stays owned by FServers and must not outlive this item. Servers that failed to
// connect aren't in the list and give nullptr.
TKWPlaybackServerItem* TKWPlaybackSiteItem::GetServerByID(const TGUID& AID) {
    for (auto& s : FServers)
        if (s->ServerID() == AID) return s.get();
    return nullptr;
}

// Starts the action on all servers at once. Each job has its own copy of AAction, but whatever
// that captured by reference belongs to the caller, so such an action needs AWait true.
void TKWPlaybackSiteItem::RunServerAsyncAction(const TKWServerAsyncAction& AAction, bool AWait) {
    FActionHandles.clear();
    for (auto& server : FServers) {
        // Lowered before the job is queued, so that a signal left from the previous action can't
        // end this wait early.
        server->SetActionSignal(false);
        FActionHandles.push_back(&server->GetActionEvent());
        CallProcedureAsync([server, AAction] {
            CallAndLogErrors([&] { AAction(*server); });
            server->SetActionSignal(true);
        });
    }
    // Every job sets its server's event, also when its action raised.
    if (AWait) WaitForAll(FActionHandles, INFINITE);
}

// A single server is served directly on the calling thread, which saves a job but lets an
// exception reach the caller. With several servers exceptions are logged inside the jobs and the
// others carry on. No servers means nothing to do.
void TKWPlaybackSiteItem::ForEachServer(const TKWServerAsyncAction& AAction) {
    if (FServers.size() == 1)
        AAction(*FServers.front());
    else if (FServers.size() > 1)
        RunServerAsyncAction(AAction, true);
}

// Steps all servers and gives the smallest or largest valid time. With ASmallest, answers of 120,
// an invalid time and 100 give 100. ANone is the result without servers or when none of several
// gave a valid time; the answer of a single server is returned as it is.
TUTCTime TKWPlaybackSiteItem::MergeSteps(const std::function<TUTCTime(TKWPlaybackServerItem&)>& AStep, TUTCTime ANone,
                                         bool ASmallest) {
    if (FServers.empty()) return ANone;
    if (FServers.size() == 1) return AStep(*FServers.front());
    std::mutex lock;
    TUTCTime merged = ANone;
    // Has to wait: the jobs write to merged and lock, which live on this stack frame.
    RunServerAsyncAction(
        [&](TKWPlaybackServerItem& AServer) {
            const TUTCTime t = AStep(AServer);
            if (!IsUTCTimeValid(t)) return;
            // The steps themselves run in parallel; the lock covers just the merging.
            std::lock_guard<std::mutex> guard(lock);
            if (!IsUTCTimeValid(merged) || (ASmallest ? t < merged : t > merged)) merged = t;
        },
        true);
    return IsUTCTimeValid(merged) ? merged : ANone;
}

// The nearest step forward is the earliest one any server found, so no server's frame is jumped
// over.
TUTCTime TKWPlaybackSiteItem::StepForward(bool AFirststep, bool ASendCache) {
    return MergeSteps([&](TKWPlaybackServerItem& s) { return s.StepForward(AFirststep, ASendCache); }, kMaxUTCTime, true);
}

// Mirror of StepForward: going back, the latest time is the nearest.
TUTCTime TKWPlaybackSiteItem::StepBackward(bool ASendCache) {
    return MergeSteps([&](TKWPlaybackServerItem& s) { return s.StepBackward(ASendCache); }, kMinUTCTime, false);
}

void TKWPlaybackSiteItem::Stop(TUTCTime ATargetTime) {
    // The flag is lowered on all servers before the first Stop runs, so none is still marked as
    // playing while another is stopping.
    for (auto& s : FServers) s->SetPlaying(false);
    ForEachServer([&](TKWPlaybackServerItem& s) { s.Stop(ATargetTime); });
}

void TKWPlaybackSiteItem::PlaybackStep(TUTCTime ALoadTime) {
    ForEachServer([&](TKWPlaybackServerItem& s) { s.PlaybackStep(ALoadTime); });
}

void TKWPlaybackSiteItem::PlayForward(TUTCTime ATargetTime) {
    // All servers get the playing flag and a new playback ID before any of them starts, since the
    // starts below may run in parallel and finish in any order.
    for (auto& s : FServers) {
        s->SetPlaying(true);
        s->IncPlaybackID();
    }
    ForEachServer([&](TKWPlaybackServerItem& s) { s.PlayForward(ATargetTime); });
}

void TKWPlaybackSiteItem::PlayBackward(TUTCTime ATargetTime) {
    for (auto& s : FServers) {
        s->SetPlaying(true);
        s->IncPlaybackID();
    }
    ForEachServer([&](TKWPlaybackServerItem& s) { s.PlayBackward(ATargetTime); });
}

void TKWPlaybackSiteItem::SetMotionInfo(const TGUID& ASubDeviceID, const TGUID& ADetectorID, bool AState) {
    ForEachServer([&](TKWPlaybackServerItem& s) { s.SetMotionInfo(ASubDeviceID, ADetectorID, AState); });
}

void TKWPlaybackSiteItem::SetBandwithLimitInKB(int32_t ABandwithLimit) {
    ForEachServer([&](TKWPlaybackServerItem& s) { s.SetBandwithLimitInKB(ABandwithLimit); });
}

void TKWPlaybackSiteItem::Locate(TUTCTime ATargetTime, bool ALocateForDisabledDevices, bool AClearDisabledDevices) {
    ForEachServer([&](TKWPlaybackServerItem& s) {
        s.Locate(ATargetTime, ALocateForDisabledDevices, AClearDisabledDevices);
    });
    // Runs after all servers have located, so their active times can be compared. It is left out
    // when the manager ignores locate images.
    if (!FClientPlaybackMgr->GetIgnoreLocateImages()) ShowNearestCameras(ATargetTime, ntBigest, utLocate, true, true);
}

void TKWPlaybackSiteItem::SetSpeedMultipler(double ASpeedMultipler) {
    // Waited for like every other action: an unwaited job would set its server's action event
    // during a later action and end that action's wait early.
    ForEachServer([ASpeedMultipler](TKWPlaybackServerItem& s) { s.SetSpeedMultipler(ASpeedMultipler); });
}

void TKWPlaybackSiteItem::ResetPreloadEventStates() {
    for (auto& s : FServers) s->ResetPrelaodEventState();
}

void TKWPlaybackSiteItem::CollectPreloadEventHandles(std::vector<TWinEvent*>& AHandles) {
    for (auto& s : FServers) AHandles.push_back(&s->GetFinishPreloadEvent());
}

void TKWPlaybackSiteItem::ClearDeviceCaches(bool ACreateEmpty) {
    for (auto& s : FServers) s->ClearDeviceCaches(ACreateEmpty);
}

void TKWPlaybackSiteItem::ClearDeviceCachesWithoutActive() {
    for (auto& s : FServers) s->ClearDeviceCachesWithoutActive();
}

void TKWPlaybackSiteItem::UpdateChannelImages(TKWNearestType ANearestType, TUTCTime ATargetTime,
                                              TKWCheckCacheMode ACheckCacheMode) {
    for (auto& s : FServers) s->UpdateChannelImages(ANearestType, ATargetTime, ACheckCacheMode);
}

// Display part of a locate, without asking the servers to locate again. AClearNoMore also lifts an
// end-of-data state left from before.
void TKWPlaybackSiteItem::UpDateFromLocate(TUTCTime ATargetTime, bool AClearNoMore) {
    for (auto& s : FServers) {
        s->UpdateFromLocate(ATargetTime);
        if (AClearNoMore) s->SetNoMoreData(nmdHasData);
    }
    ShowNearestCameras(ATargetTime, ntBigest, utLocate, true, false);
}

// True without servers, so a site with none never holds up a caller that waits for the preload.
bool TKWPlaybackSiteItem::IsPreloadDone() {
    for (auto& s : FServers)
        if (!s->PreloadDone()) return false;
    return true;
}

// One remaining session is enough to count as connected; a site without servers counts as
// disconnected.
bool TKWPlaybackSiteItem::CheckDisconnected() {
    for (auto& s : FServers)
        if (s->HasSession()) return false;
    return true;
}

// Also true when there are no servers, whereas IsAnyServerSupportFeature is false then.
bool TKWPlaybackSiteItem::IsAllServerSupportFeature(const std::string& AFeature) {
    for (auto& s : FServers)
        if (!s->IsFeatureSupported(AFeature)) return false;
    return true;
}

bool TKWPlaybackSiteItem::IsAnyServerSupportFeature(const std::string& AFeature) {
    for (auto& s : FServers)
        if (s->IsFeatureSupported(AFeature)) return true;
    return false;
}

namespace {

// The site's end-of-data state after one more server: the end of the records only while no
// server has data and no valid time was found.
TNoMoreData MergeNoMore(TNoMoreData AMerged, TNoMoreData AServer, TUTCTime AMergedTime) {
    // A bandwidth stop on one server holds for the whole site, whatever the servers after it
    // report.
    if (AMerged == nmdDueBandwidth || AServer == nmdDueBandwidth) return nmdDueBandwidth;
    if (AServer == nmdHasData) return nmdHasData;
    // A server at the end of its records doesn't end the site while a valid time is known: with a
    // merged time of 100 the state becomes nmdHasData.
    return IsUTCTimeValid(AMergedTime) ? nmdHasData : AMerged;
}

// The earliest (AEarliest) or the latest valid time the servers give, with their merged
// no-more-data state.
template <class TServers, class TGetTime>
TUTCTime MergeServerTimes(TServers& AServers, bool AEarliest, TGetTime AGetTime, TNoMoreData& ANoMore) {
    ANoMore = nmdDueEndOfRecords;
    TUTCTime result = AEarliest ? kMaxUTCTime : kMinUTCTime;
    for (auto& s : AServers) {
        const TUTCTime t = AGetTime(s);
        if (IsUTCTimeValid(t) && (AEarliest ? t < result : t > result)) result = t;
        // Needs the result that already includes this server's time, so it must follow the
        // comparison above.
        ANoMore = MergeNoMore(ANoMore, s->NoMoreData(), result);
    }
    return result;
}

}  // namespace

TUTCTime TKWPlaybackSiteItem::GetNextEventTime(TNoMoreData& ANoMore) {
    return MergeServerTimes(FServers, true, [](auto& s) { return s->GetNextEventTime(); }, ANoMore);
}

TUTCTime TKWPlaybackSiteItem::GetPrevEventTime(TNoMoreData& ANoMore) {
    return MergeServerTimes(FServers, false, [](auto& s) { return s->GetPrevEventTime(); }, ANoMore);
}

TUTCTime TKWPlaybackSiteItem::GetBigestActualTime(TNoMoreData& ANoMore) {
    return MergeServerTimes(FServers, false, [](auto& s) { return s->GetBigestActualTime(); }, ANoMore);
}

// Earliest valid time among the servers; kMaxUTCTime when none has one.
TUTCTime TKWPlaybackSiteItem::GetNextTimeAfterReload() {
    TUTCTime result = kMaxUTCTime;
    for (auto& s : FServers) {
        const TUTCTime t = s->NextTimeAfterReload();
        if (IsUTCTimeValid(t) && t < result) result = t;
    }
    return result;
}

TUTCTime TKWPlaybackSiteItem::GetPrevTimeAfterReload() {
    TUTCTime result = kMinUTCTime;
    for (auto& s : FServers) {
        const TUTCTime t = s->NextTimeAfterReload();
        if (IsUTCTimeValid(t) && t > result) result = t;
    }
    return result;
}

IKWDataPtr TKWPlaybackSiteItem::GetEventInfo(const IKWDataPtr& ARequest) {
    try {
        // Works on a copy, so the compression entries don't end up in the caller's request.
        IKWDataPtr request = ARequest ? ARequest->Clone() : CreateKWData();
        AddRequestCompressions(request);
        IKWDataPtr answer = FSiteConnection->CallRegisteredProc(KWPlaybackSessionKey, "GetEventList", request, 120);
        if (answer) UnpackCompressedResponse(answer);
        return answer;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

void TKWPlaybackSiteItem::GetImageByTime(const TGUID& ACameraID, TUTCTime ATargetTime, TGUID& AServerID,
                                         TUTCTime& AImageTime) {
    AServerID = TGUID{};
    AImageTime = kMinUTCTime;
    for (auto& s : FServers) {
        IKWDataPtr answer = s->GetImageByTime(ATargetTime, false);
        IKWDataPtr items = answer ? answer->ReadKWData("Items") : nullptr;
        if (!items) continue;
        for (const IKWDataPtr& item : items->ReadKWDatas()) {
            if (!item || item->ReadGUID("SubDeviceID", TGUID{}) != ACameraID) continue;
            const TUTCTime t = item->ReadUTCTime("TimeStamp", kMaxUTCTime);
            // Strictly later, so on equal times the first server in the list is kept. If no server
            // has an image of the camera, the empty ID and kMinUTCTime remain.
            if (t > AImageTime) {
                AImageTime = t;
                AServerID = s->ServerID();
            }
        }
    }
}

// Joins the lists server by server, neither sorted by time nor cut to ACount: two servers that
// give 50 events each make 100. An exception from any server drops the parts already gathered and
// gives nullptr.
std::unique_ptr<std::vector<IKWEventPtr>> TKWPlaybackSiteItem::GetEventList(TUTCTime ATargetTime, int32_t ACount,
                                                                           bool ABefore) {
    try {
        auto list = std::make_unique<std::vector<IKWEventPtr>>();
        for (auto& s : FServers)
            if (auto part = s->GetEventList(ATargetTime, ACount, ABefore))
                list->insert(list->end(), part->begin(), part->end());
        return list;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

bool TKWPlaybackSiteItem::GetDeviceEnabled(const TGUID& ASubDeviceID) {
    for (auto& s : FServers)
        if (TKWPlaybackSubdeviceItem* item = s->GetDeviceByID(ASubDeviceID))
            if (item->Enabled()) return true;
    return false;
}

void TKWPlaybackSiteItem::AddDevice(const std::string& ACategory, const std::string& ADeviceClass,
                                    const TGUID& ASubDeviceID, TKWPlaybackStreamReadEvent AOnRead, bool AAddAsync) {
    for (auto& s : FServers) s->AddDevice(ACategory, ADeviceClass, ASubDeviceID, AOnRead, AAddAsync);
    // Counts the sub-device once, however many servers it was added to.
    ++FDeviceCount;
}

// Returns the number of devices left, or -1 for an asynchronous removal, where the count drops
// later in DeviceRemoved.
int32_t TKWPlaybackSiteItem::RemoveDevice(const TGUID& ASubDeviceID, bool ARemoveAsync) {
    auto bookkeeping = [&]() -> int32_t {
        if (ARemoveAsync) {
            std::lock_guard<std::mutex> guard(FWaitLock);
            // Number of servers still to report. A removal already waiting for this ID keeps its
            // count, as try_emplace doesn't overwrite.
            FWaitForRemove.try_emplace(ASubDeviceID, static_cast<int32_t>(FServers.size()));
            return -1;
        }
        return --FDeviceCount;
    };
    try {
        for (auto& s : FServers) s->RemoveDevice(ASubDeviceID, ARemoveAsync);
    } catch (...) {
        // A server that throws must not leave the device count or the waiting entry behind, so the
        // books are updated before the exception goes on.
        bookkeeping();
        throw;
    }
    return bookkeeping();
}

// Call once per server that finished an asynchronous removal. With three servers the entry goes
// from 3 to 2 to 1, and the third call erases it and lowers the device count by one. An ID nobody
// waits for changes nothing.
int32_t TKWPlaybackSiteItem::DeviceRemoved(const TGUID& ASubDeviceID) {
    std::lock_guard<std::mutex> guard(FWaitLock);
    auto found = FWaitForRemove.find(ASubDeviceID);
    if (found == FWaitForRemove.end()) return FDeviceCount;
    if (found->second <= 1) {
        FWaitForRemove.erase(found);
        return std::max(0, --FDeviceCount);
    }
    --found->second;
    return FDeviceCount;
}

void TKWPlaybackSiteItem::SetDeviceEnabled(const TGUID& ASubDeviceID, bool AEnabled, bool AClearCache) {
    for (auto& s : FServers)
        if (TKWPlaybackSubdeviceItem* item = s->GetDeviceByID(ASubDeviceID)) {
            item->SetEnabled(AEnabled);
            if (AClearCache) item->Clear(true);
        }
}

void TKWPlaybackSiteItem::ShowNearestCameras(TUTCTime ATargetTime, TKWNearestType ANearestType, TKWUpDateType ASource,
                                             bool AShowImageOnScreen, bool AForceShowAllImage) {
    // Helper results are delivered first, as they may change the active times compared below.
    FClientPlaybackMgr->DispatchHelperResults();
    if (FServers.empty()) return;
    std::vector<TGUID> ids;
    // The first server stands for all, because AddDevice gives every sub-device to each server.
    for (auto* d : FServers.front()->Devices()) ids.push_back(d->SubDeviceID());
    for (const TGUID& id : ids) {
        TUTCTime best = kMinUTCTime;
        bool found = false;
        for (auto& s : FServers)
            if (TKWPlaybackSubdeviceItem* item = s->GetDeviceByID(id)) {
                const TUTCTime t = item->ActiveTime();
                if (!IsUTCTimeValid(t)) continue;
                // The found flag lets the first valid time in unconditionally; otherwise the
                // kMinUTCTime start value would win every search for the smallest.
                if (!found || (ANearestType == ntBigest ? t > best : t < best)) best = t;
                found = true;
            }
        const bool settled = FClientPlaybackMgr->IsSubdeviceSettled(id);
        // No server has an image for this sub-device. It is hidden through the first server's
        // item, but left alone while it isn't settled.
        if (!found) {
            if (TKWPlaybackSubdeviceItem* first = FServers.front()->GetDeviceByID(id))
                if (settled) first->Hide(ATargetTime);
            continue;
        }
        bool shown = false;
        for (auto& s : FServers) {
            TKWPlaybackSubdeviceItem* item = s->GetDeviceByID(id);
            if (!item) continue;
            item->SetForceShowAllItem(AForceShowAllImage);
            // With ntBigest and active times of 100 and 140, just the server at 140 gets past this
            // line.
            if (item->ActiveTime() != best) continue;
            if (!shown) {
                shown = true;
                if (settled) item->Show(ATargetTime, ASource, AShowImageOnScreen);
            } else {
                // Another server has an image of the same time. It is marked visible but not
                // shown, so the picture isn't drawn twice.
                item->SetVisible(true);
            }
        }
    }
}

}  // namespace kw

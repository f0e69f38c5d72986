/*
 * Plays the recorded streams of the subscribed sub-devices of several sites against one shared
 * clock, FTime. Work on the items runs on the window's owner thread: other threads are marshalled
 * there by CallOnOwner, and the pacing thread asks for its next step and moves the clock by sent
 * messages that Dispatch serves. A play first preloads, and the pacing thread starts once the
 * sites report that done; AdvanceTime then loads further ahead and shows the frames. Moves and
 * subscription changes stop the play first and resume from FStateBeforeStop. Results of the helper
 * thread return as groups and are applied by message.
 */
#include "clientcommon/playback/KWClientPlaybackMgrBase.h"

#include <algorithm>
#include <cmath>

#include "clientcommon/managers/KWClientCameraMgr.h"
#include "clientcommon/playback/KWPlaybackHelperThread.h"
#include "clientcommon/playback/KWPlaybackQueries.h"
#include "clientcommon/playback/KWPlaybackThread.h"
#include "common/KWDebugOutput.h"
#include "platform/MainThread.h"
#include "platform/WinThreads.h"

namespace kw {

namespace {

// Speeds are stored in tenths, so a tolerance of 0.001 absorbs floating-point noise but still
// tells 1.0 from 1.1.
bool SameSpeed(double A, double B) { return std::fabs(A - B) <= 0.001; }

// The farther of two times in the playing direction.
bool IsBeyond(TKWPlayingMode AMode, TUTCTime A, TUTCTime B) { return AMode == pmBackward ? A < B : A > B; }

// Multiplies a span of milliseconds so that it points in the playing direction: 4000 becomes -4000
// when playing backward. pmStopped counts as forward.
int64_t DirectionSign(TKWPlayingMode AMode) { return AMode == pmBackward ? -1 : 1; }

}  // namespace

namespace {

// The manager as its queries reach it, through its public operations only.
class TManagerQueriesOwner : public IKWPlaybackQueriesOwner {
public:
    // A plain reference is enough: the adapter is handed to the queries object that the manager
    // itself holds in FQueries.
    explicit TManagerQueriesOwner(TKWClientPlaybackManagerBase& AManager) : FManager(AManager) {}
    IKWConnectionManagerPtr GetConnectionManager() override { return FManager.GetConnectionManager(); }
    std::vector<TKWPlaybackSiteItem*> GetSiteItems() override { return FManager.SiteItems(); }
    // Every sub-device of a site is added to each of its servers.
    TKWPlaybackSiteItem* GetSiteItemOfDevice(const TGUID& ASubDeviceID) override {
        for (TKWPlaybackSiteItem* site : FManager.SiteItems())
            if (site->GetServerCount() > 0 && site->GetServer(0)->GetDeviceByID(ASubDeviceID)) return site;
        return nullptr;
    }
    std::vector<TGUID> GetSubscribedDevices() override {
        // Server 0 stands for the whole site, so a sub-device known to several servers is listed
        // once. A site without servers adds nothing.
        std::vector<TGUID> ids;
        for (TKWPlaybackSiteItem* site : FManager.SiteItems())
            if (site->GetServerCount() > 0)
                for (TKWPlaybackSubdeviceItem* item : site->GetServer(0)->Devices()) ids.push_back(item->SubDeviceID());
        return ids;
    }
    bool GetDeviceStatus(const TGUID& ASubDeviceID) override { return FManager.GetDeviceStatus(ASubDeviceID); }
    void SetDeviceStatus(const TGUID& ASubDeviceID, bool AEnabled, bool AReLocate, bool AClearCache) override {
        FManager.SetDeviceStatus(ASubDeviceID, AEnabled, AReLocate, AClearCache);
    }
    TKWPlayingMode GetPlayingState() override { return FManager.GetPlayingState(); }
    TUTCTime GetTime() override { return FManager.GetTime(); }
    void SetLocateWithNoBandwidthLimit(bool AValue) override { FManager.SetLocateWithNoBandwidthLimit(AValue); }
    void LocateAll(bool ALocateForDisabledDevices, bool AClearDisabledDevices, TUTCTime ATime) override {
        FManager.LocateAll(ALocateForDisabledDevices, AClearDisabledDevices, ATime);
    }
    void SubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID) override {
        // The detector is subscribed with an empty display name and no read event of its own.
        FManager.SubscribeDetector(ASiteID, ADetectorID, {}, nullptr);
    }
    void UnSubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID) override {
        FManager.UnSubscribeDetector(ASiteID, ADetectorID);
    }

private:
    TKWClientPlaybackManagerBase& FManager;
};

std::unique_ptr<TKWPlaybackQueries> CreateManagerQueries(TKWClientPlaybackManagerBase& AManager) {
    return std::make_unique<TKWPlaybackQueries>(std::make_unique<TManagerQueriesOwner>(AManager));
}

}  // namespace

// The clock starts at the current system time with nothing loaded ahead of it. The helper thread
// and the queries are created in every case, the audio player only when asked for and available.
TKWClientPlaybackManagerBase::TKWClientPlaybackManagerBase(IKWConnectionManagerPtr AConnectionManager,
                                                           int32_t AEventInCahce, int32_t AKeyGroupsInCache,
                                                           bool APlayAudio)
    : FConnectionManager(std::move(AConnectionManager)),
      FPlayAudio(APlayAudio),
      FEventsInCache(AEventInCahce),
      FKeyGroupsInCache(AKeyGroupsInCache) {
    FLoopData.Clear();
    FStateBeforeStop.Clear();
    FTime = GetSystemTimeAsUTCTime();
    FLastLoadedTime = FTime;
    FHelperThread = NewKWThread<TPlaybackHelperThread>(*this);
    FQueries = CreateManagerQueries(*this);
    if (FPlayAudio) {
        // A failure to open DirectSound is logged and not passed on. Playback then runs without
        // sound, which is why each later use of FAudioPlayer tests it for null first.
        CallAndLogErrors([&] { FDirectSound = Create<TKWDirectSound, IKWDirectSound>(Handle()); });
        if (FDirectSound)
            FAudioPlayer = CreateAudioPlayer(FDirectSound, 1000);
        else
            DebugPrint("DirectSound not initialized so AudioPlayer is not created");
    }
}

// Takes things down in the order of their dependence: first audio and timers, then the pacing
// threads, then the helper thread, and the site items last, since the threads work on them through
// the manager.
TKWClientPlaybackManagerBase::~TKWClientPlaybackManagerBase() {
    // Set before anything else so that QueueSessionCreate hands no new work to the helper thread
    // while it is being shut down.
    FDestroying = true;
    FAudioPlayer = nullptr;
    FDirectSound = nullptr;
    StopDelayedResume();
    KillTimer(Handle(), KWPlaybackSetSpeedTimer);
    CallAndLogErrors([&] { StopPlaying(srCaller, true); });
    // EndThread returns without waiting while this depth is above 0. Here the wait has to happen,
    // because the pacing threads hold a reference to this object.
    FThreadMessageDepth = 0;
    EndThread(true);
    DebugPrint("Playback Helper Thread Destroying...");
    FHelperThread->Shutdown();
    DebugPrint("Playback Helper Thread Destroy");
    {
        // Done after the helper thread's shutdown, which can still deliver finished groups through
        // AddFinishedHelperGroup until then.
        std::lock_guard<std::mutex> guard(FHelperItemsLock);
        FHelperItems.clear();
    }
    std::lock_guard<std::recursive_mutex> guard(FSitesLock);
    // FDevices holds raw pointers to the items that FSites owns, so it is emptied first.
    FDevices.clear();
    FSites.clear();
}

// --- time and state ---

TUTCTime TKWClientPlaybackManagerBase::GetTime() {
    // FLock guards the clock and the times derived from it: the last loaded, next reload, next
    // time line and last frame times, and the loop data. It is not recursive, so code that already
    // holds it reads FTime directly, as StopPlaying does, and must not call these getters.
    std::lock_guard<std::mutex> guard(FLock);
    return FTime;
}

void TKWClientPlaybackManagerBase::SetTime(TUTCTime Value) {
    std::lock_guard<std::mutex> guard(FLock);
    FTime = Value;
}

TUTCTime TKWClientPlaybackManagerBase::LastLoadedTime() {
    std::lock_guard<std::mutex> guard(FLock);
    return FLastLoadedTime;
}

TUTCTime TKWClientPlaybackManagerBase::NextReloadTime() {
    std::lock_guard<std::mutex> guard(FLock);
    return FNextReloadTime;
}

TUTCTime TKWClientPlaybackManagerBase::LastFrameTime() {
    std::lock_guard<std::mutex> guard(FLock);
    return FLastFrameTime;
}

TLoopData TKWClientPlaybackManagerBase::LoopData() {
    std::lock_guard<std::mutex> guard(FLock);
    return FLoopData;
}

TKWPlayingState TKWClientPlaybackManagerBase::Playback_GetState() {
    std::lock_guard<std::mutex> guard(FSpeedLock);
    // Reports the speed that was asked for, not the one the pacing thread may have adapted to, so
    // a resume from this state brings back the requested speed.
    return TKWPlayingState::Create(FPlaying.load(), FServerSpeedMultipler);
}

double TKWClientPlaybackManagerBase::GetSpeedMultipler() {
    std::lock_guard<std::mutex> guard(FSpeedLock);
    return FSpeedMultipler;
}

// The size of ASpeed is stored and its sign only chooses the returned mode: -2.04 stores 2.0 and
// returns pmBackward, 0.0004 stores 0 and returns pmStopped. FPlaying is not changed here; acting
// on the returned mode is up to the caller. AFlag marks the pacing thread's own adaptation, which
// leaves FServerSpeedMultipler alone.
TKWPlayingMode TKWClientPlaybackManagerBase::SetSpeedMultipler(bool AFlag, double ASpeed) {
    // The pacing thread's own adaptation never waits for the owner thread.
    TKWPlayingMode marshalled = pmStopped;
    if (!AFlag && CallOnOwner([&] { marshalled = SetSpeedMultipler(AFlag, ASpeed); })) return marshalled;
    double previous, speed;
    TKWPlayingMode result;
    {
        std::lock_guard<std::mutex> guard(FSpeedLock);
        previous = FSpeedMultipler;
        FSpeedMultipler = std::round(std::fabs(ASpeed) * 10) / 10;
        speed = FSpeedMultipler;
        result = std::fabs(ASpeed) < 0.001 ? pmStopped : (ASpeed > 0.001 ? pmForward : pmBackward);
        if (!AFlag) FServerSpeedMultipler = FSpeedMultipler;
    }
    // The pacing thread's own adaptation stays local: the servers keep the speed asked for.
    if (AFlag) return result;
    // A speed for another direction than the running one, or a non-zero speed while stopped, is
    // just stored. StartPlaying uses it later for the preload.
    if (FPlaying.load() != result) return result;
    // Quick changes reach the servers once.
    if (!SameSpeed(previous, speed)) SetTimer(Handle(), KWPlaybackSetSpeedTimer, SpeedPushDelayMs);
    // Sound is played at normal speed only. On the way back to 1 the player is reset to the
    // current clock before it starts; at any other speed it is stopped.
    if (FAudioPlayer) {
        if (std::fabs(speed - 1) < 0.0001) {
            if (!FAudioPlayer->IsPlaying()) {
                FAudioPlayer->Reset(GetTime(), true);
                FAudioPlayer->Play();
            }
        } else if (FAudioPlayer->IsPlaying()) {
            FAudioPlayer->Stop();
        }
    }
    return result;
}

// The helper thread receives the same mode, so a stop overwrites the mode it would resume with.
// The camera subscribe and unsubscribe methods therefore call SavePlayingStateAfterFinish after
// their stop, not before it.
void TKWClientPlaybackManagerBase::SetPlayingMode(TKWPlayingMode AMode) {
    FPlaying = AMode;
    FHelperThread->SetPlayingStateAfterFinish(TKWPlayingState::Create(AMode, GetSpeedMultipler()));
}

void TKWClientPlaybackManagerBase::SetLoop(bool ALoop, TUTCTime AStartTime, TUTCTime AEndTime, bool AJustInCache) {
    if (CallOnOwner([&] { SetLoop(ALoop, AStartTime, AEndTime, AJustInCache); })) return;
    // A loop can be changed only while stopped; during a play the call is ignored without notice.
    // ShowPlaybackTime applies the loop when a new time reaches its end.
    if (FPlaying.load() != pmStopped) return;
    std::lock_guard<std::mutex> guard(FLock);
    FLoopData.FEnable = ALoop;
    FLoopData.FStartTime = AStartTime;
    FLoopData.FEndTime = AEndTime;
    FLoopData.FJustInCache = AJustInCache;
}

void TKWClientPlaybackManagerBase::SetDelayedResumeAfterStep() {
    // From here on steps and locates resume through the delay timer instead of at once, see
    // ResumeAfterMove.
    FDelayedResumeAfterStep = true;
    FDelayedResumeTimerActive = false;
}

// --- sites ---

void TKWClientPlaybackManagerBase::ForEachSite(const std::function<void(TKWPlaybackSiteItem&)>& AAction) {
    // A read event called from within may change the list: each site is looked up again.
    for (TKWPlaybackSiteItem* site : SiteItems()) {
        // The pointer from the snapshot may belong to a site removed by an earlier action, so it
        // is only compared until it has been found in FSites. The lock is released again before
        // the action, which may call back into the manager.
        bool present;
        {
            std::lock_guard<std::recursive_mutex> guard(FSitesLock);
            present = std::any_of(FSites.begin(), FSites.end(), [&](const auto& s) { return s.second.get() == site; });
        }
        if (present) AAction(*site);
    }
}

// The pointers are not owned by the list and stay valid only as long as the site remains in
// FSites. Code that calls out between two uses has to look the site up again, as ForEachSite does.
std::vector<TKWPlaybackSiteItem*> TKWClientPlaybackManagerBase::SiteItems() {
    std::lock_guard<std::recursive_mutex> guard(FSitesLock);
    std::vector<TKWPlaybackSiteItem*> list;
    for (auto& s : FSites) list.push_back(s.second.get());
    return list;
}

TKWPlaybackSiteItem* TKWClientPlaybackManagerBase::GetSiteItem(const TGUID& ASiteID) {
    std::lock_guard<std::recursive_mutex> guard(FSitesLock);
    for (auto& s : FSites)
        if (s.first == ASiteID) return s.second.get();
    return nullptr;
}

void TKWClientPlaybackManagerBase::ClearAllCaches() {
    if (GetCurrentThreadId() != OwnerThreadId()) {
        // The items belong to the owner thread.
        Queue([this] { ClearAllCaches(); });
        return;
    }
    ForEachSite([](TKWPlaybackSiteItem& s) { s.ClearDeviceCaches(true); });
}

std::vector<TGUID> TKWClientPlaybackManagerBase::GetVideoSubDeviceIDs() {
    std::lock_guard<std::mutex> guard(FCategoriesLock);
    std::vector<TGUID> ids;
    for (auto& [id, category] : FDeviceCategories)
        if (category == "Camera") ids.push_back(id);
    return ids;
}

bool TKWClientPlaybackManagerBase::IsSubdeviceSubscribled(const TGUID& ASubDeviceID) {
    std::lock_guard<std::mutex> guard(FCategoriesLock);
    // The category is recorded as soon as SubscribeSubdevice accepts a sub-device, so this is
    // already true while an asynchronous add is still with the helper thread, and false again as
    // soon as a removal has been requested.
    return FDeviceCategories.count(ASubDeviceID) != 0;
}

// --- playing ---

void TKWClientPlaybackManagerBase::Playback_Play(TKWPlayingMode ADirection) {
    if (CallOnOwner([&] { Playback_Play(ADirection); })) return;
    StartPlaying(ADirection, true);
}

void TKWClientPlaybackManagerBase::Playback_Stop(bool ANeedLocate, bool AWaitForThread) {
    if (CallOnOwner([&] { Playback_Stop(ANeedLocate, AWaitForThread); })) return;
    StopPlaying(srCaller, AWaitForThread);
}

void TKWClientPlaybackManagerBase::Playback_Continue(const TKWPlayingState* AState) {
    // CallOnOwner waits for the owner thread, so the caller's AState pointer stays valid for the
    // marshalled call.
    if (CallOnOwner([&] { Playback_Continue(AState); })) return;
    TKWPlayingState state;
    if (AState) {
        state = *AState;
    } else {
        // The saved state is used up: a second call without a new stop in between finds pmStopped
        // and does nothing.
        state = FStateBeforeStop;
        FStateBeforeStop.Clear();
    }
    if (state.PlayingState == pmStopped) return;
    // Set before the play begins, because the preload length depends on it: a state with speed 4
    // must preload 8000 ms, not the 4000 ms of an earlier speed 1.
    SetSpeedMultipler(false, state.SpeedMultipler);
    Playback_Play(state.PlayingState);
}

// Does nothing without subscriptions or when this direction is already playing; the opposite
// direction goes through a full stop first. Then it fixes the start time, sets the mode, starts
// the sites, preloads, and tries to start the pacing thread, which may begin only later.
void TKWClientPlaybackManagerBase::StartPlaying(TKWPlayingMode ADirection, bool AKillDelayedResume) {
    FStateBeforeStop.Clear();
    {
        std::lock_guard<std::mutex> guard(FCategoriesLock);
        if (FDeviceCategories.empty()) return;
    }
    if (ADirection == pmStopped || FPlaying.load() == ADirection) return;
    if (FPlaying.load() != pmStopped) StopPlaying(srCaller, true);
    if (AKillDelayedResume) StopDelayedResume();
    // A pace of 0 would never move: playing without a speed plays at normal speed.
    if (GetSpeedMultipler() < 0.001) SetSpeedMultipler(false, 1);
    // A sub-device still being announced to (or withdrawn from) its servers is not in a run begun
    // now, which then ends at once as if its records had: the play waits for the helper thread's
    // resume, in this mode and speed.
    if (HelperWorkPending()) {
        FHelperThread->SetPlayingStateAfterFinish(TKWPlayingState::Create(ADirection, GetSpeedMultipler()));
        // FPlaying is still pmStopped here, so the manager reads as stopped until the helper
        // thread's work is done and the stored mode is taken up.
        return;
    }

    // True only when all servers support the feature and the enabled sub-devices include neither a
    // camera nor an audio source. One enabled detector alone gives true; an enabled audio source
    // beside it gives false. Jump uses the flag to restart at the new time instead of stepping.
    FPlayingSignalSegments = false;
    bool allSupport = true;
    ForEachSite([&](TKWPlaybackSiteItem& s) { allSupport = allSupport && s.IsAllServerSupportFeature("PlayingSignalSegments"); });
    if (allSupport) {
        bool media = false, other = false;
        for (TKWPlaybackSiteItem* site : SiteItems()) {
            std::lock_guard<std::mutex> guard(FCategoriesLock);
            for (auto& [id, category] : FDeviceCategories) {
                if (!site->GetDeviceEnabled(id)) continue;
                (category == "Camera" || category == "AudioSource" ? media : other) = true;
            }
        }
        FPlayingSignalSegments = !media && other;
    }

    // One reading of the clock serves the audio player, the last frame time and the sites, so that
    // they all begin at the same moment.
    const TUTCTime now = GetTime();
    if (FAudioPlayer) FAudioPlayer->Reset(now, true);
    {
        std::lock_guard<std::mutex> guard(FLock);
        FLastFrameTime = now;
    }
    // Must come before StartPreload: DirectionSign reads FPlaying there, and with pmStopped still
    // set a backward play would load forward.
    SetPlayingMode(ADirection);
    ForEachSite([&](TKWPlaybackSiteItem& s) {
        if (ADirection == pmForward)
            s.PlayForward(now);
        else
            s.PlayBackward(now);
    });
    if (FNeedToPreLoadatPlay || FLastPlayDir != ADirection) {
        std::lock_guard<std::mutex> guard(FLock);
        FLastLoadedTime = FTime;
        FNextReloadTime = FTime;
        // The next whole second in the playing direction. With the clock at 12.345 s a forward
        // play gets 12.000 + 1 = 13.000 and a backward play 12.000 - 1 = 11.000.
        FNextTimeLineTime = FTime - MilliSecondOfUTCTime(FTime) + 1000 * DirectionSign(ADirection);
        FNeedToPreLoadatPlay = false;
    }
    FLastPlayDir = ADirection;
    StartPreload();
    // The pacing thread starts when every site reports its preload done.
    TryStartPlaybackThread();
}

// The reason decides what survives the stop. A caller's stop cancels both a delayed resume and a
// play waiting for the helper thread; a lost connection cancels the delayed resume only; the
// internal and end-of-records stops leave the resume timer alone.
void TKWClientPlaybackManagerBase::StopPlaying(TStopReason AReason, bool AWaitForThread) {
    if (AReason == srCaller || AReason == srConnectionLost) StopDelayedResume();
    // Taken before the mode changes, since Playback_Continue(nullptr) resumes from it. When
    // nothing is playing this saves pmStopped and so replaces an earlier saved state; PauseForMove
    // puts that one back where it is still needed.
    FStateBeforeStop = Playback_GetState();
    if (FPlaying.load() != pmStopped) {
        // While this is set FromCurrentThread refuses the pacing thread's messages, so a step
        // already on its way cannot move the clock during the stop.
        FStopInProgress = true;
        SetPlayingMode(pmStopped);
        if (FAudioPlayer && FAudioPlayer->IsPlaying()) FAudioPlayer->Stop();
        const TUTCTime now = GetTime();
        ForEachSite([&](TKWPlaybackSiteItem& s) { s.Stop(now); });
        EndThread(AWaitForThread);
        {
            std::lock_guard<std::mutex> guard(FLock);
            FLastFrameTime = FTime;
            // What was loaded ahead is given up together with the caches below, so the loaded end
            // falls back to the clock.
            FLastLoadedTime = FTime;
        }
        FLastPlayDir = pmStopped;
        // The standing picture for the stop time is chosen before ClearAllCaches empties the
        // device caches.
        ForEachSite([&](TKWPlaybackSiteItem& s) { s.ShowNearestCameras(now, ntBigest, utLocate, true, true); });
        ClearAllCaches();
    }
    // The caller's stop also cancels a play that waits for the helper thread's resume.
    if (AReason == srCaller)
        FHelperThread->SetPlayingStateAfterFinish(TKWPlayingState::Create(pmStopped, GetSpeedMultipler()));
    FStopInProgress = false;
    // The next play must rebuild the reload and time line schedule from the clock it starts at.
    FNeedToPreLoadatPlay = true;
}

// Moving the thread to FEndingThreads clears FThread at once, so its remaining messages no longer
// count as those of the current thread. Without a wait the object stays in that list until a later
// EndThread(true) collects it.
void TKWClientPlaybackManagerBase::EndThread(bool AWaitForThread) {
    if (FThread) {
        FThread->Terminate();
        FEndingThreads.push_back(std::move(FThread));
    }
    // Inside a sent message of a pacing thread that thread cannot end before the message is
    // answered: it is waited for later.
    if (!AWaitForThread || FThreadMessageDepth > 0) return;
    // The list is emptied before the waits, so a call that comes back into EndThread meanwhile
    // does not wait for the same threads again.
    std::vector<std::unique_ptr<TPlaybackThread>> ending = std::move(FEndingThreads);
    FEndingThreads.clear();
    for (auto& t : ending) t->WaitForMsg();
}

bool TKWClientPlaybackManagerBase::FromCurrentThread(LPARAM ASender) {
    if (ASender == 0) return true;  // the owner itself (export, steps)
    // The sender is compared as an address and not followed, so a message from a thread that has
    // already been replaced is refused without touching that object.
    return FThread && reinterpret_cast<LPARAM>(FThread.get()) == ASender && !FThread->Terminated() &&
           FPlaying.load() != pmStopped && !FStopInProgress;
}

bool TKWClientPlaybackManagerBase::IsEndedThreadMessage() {
    // The running thread ended its own run before posting; a stop or a newer thread since then
    // makes the message stale.
    return FThread && FThread->Terminated();
}

void TKWClientPlaybackManagerBase::TryStartPlaybackThread() {
    // May be called repeatedly: it returns while a thread is there, nothing plays, an export runs
    // or one site has not finished its preload. The call made after the last site is done starts
    // the thread.
    if (FThread || FPlaying.load() == pmStopped || IsExportInProgress()) return;
    for (TKWPlaybackSiteItem* site : SiteItems())
        if (!site->IsPreloadDone()) return;
    EndThread(true);  // threads ended before are gone first
    FThread = NewThread<TPlaybackThread>(*this);
    if (FAudioPlayer && !FAudioPlayer->IsPlaying() && std::fabs(GetSpeedMultipler() - 1) < 0.0001) FAudioPlayer->Play();
}

void TKWClientPlaybackManagerBase::ResetThreadReference() {
    if (FThread) FThread->SetReferenceTime(GetTime());
}

// Handles the message a pacing thread posts after ending its own run. At the end of the records
// playback stops for good; when the data has not arrived in time FPlaying is kept and playing goes
// on with a new thread.
void TKWClientPlaybackManagerBase::PlaybackThreadEnded(uint8_t AState) {
    if (!IsEndedThreadMessage()) return;
    if (AState == nmdDueEndOfRecords) {
        StopPlaying(srEndOfRecords, true);
    } else if (AState == nmdDueBandwidth) {
        // Buffering: the mode stays, a new thread starts once the servers have sent the preload.
        if (FAudioPlayer && FAudioPlayer->IsPlaying()) FAudioPlayer->Stop();
        // Also clears FThread, without which TryStartPlaybackThread would take the ended thread
        // for a running one and return.
        EndThread(true);
        TryStartPlaybackThread();
    }
}

void TKWClientPlaybackManagerBase::Jump(TUTCTime ATime) {
    if (!IsEndedThreadMessage()) return;
    if (FPlayingSignalSegments) {
        // The stop saves mode and speed, and Playback_Continue(nullptr) takes them up again at the
        // new time. The clock is changed after the stop, so the sites are stopped at the time they
        // had really reached.
        StopPlaying(srInternal, true);
        ClearAllCaches();
        SetTime(ATime);
        Playback_Continue(nullptr);
        return;
    }
    // The step lands on the next recorded frame beyond the gap and resumes.
    if (FPlaying.load() == pmBackward)
        StepBackward();
    else
        StepForward();
}

// --- steps and locates ---

void TKWClientPlaybackManagerBase::StartDelayedResume() {
    // Without a saved play there is nothing to resume, and a timer left from before is removed as
    // well.
    if (FStateBeforeStop.PlayingState == pmStopped) {
        StopDelayedResume();
        return;
    }
    // PauseForMove kills the previous timer and this sets a new one, so a quick series of steps
    // resumes once, DelayedResumeMs after the last of them. If no timer can be created the flag
    // stays false.
    FDelayedResumeTimerActive = SetTimer(Handle(), KWPlaybackDelayedResumeTimer, DelayedResumeMs) != 0;
}

void TKWClientPlaybackManagerBase::StopDelayedResume() {
    if (!FDelayedResumeTimerActive) return;
    KillTimer(Handle(), KWPlaybackDelayedResumeTimer);
    FDelayedResumeTimerActive = false;
}

void TKWClientPlaybackManagerBase::StepForward() {
    if (CallOnOwner([&] { StepForward(); })) return;
    DoStep(true);
}

void TKWClientPlaybackManagerBase::StepBackward() {
    if (CallOnOwner([&] { StepBackward(); })) return;
    DoStep(false);
}

// Stops for a step or locate and returns whether a play was interrupted. What should be resumed
// afterwards is left in FStateBeforeStop for ResumeAfterMove.
bool TKWClientPlaybackManagerBase::PauseForMove() {
    const bool wasPlaying = FPlaying.load() != pmStopped;
    // A resume still waiting from an earlier step is kept for after this move.
    const bool resumePending = FDelayedResumeTimerActive;
    const TKWPlayingState pending = FStateBeforeStop;
    StopDelayedResume();
    StopPlaying(srInternal, true);
    // StopPlaying has just saved pmStopped because nothing was playing. Example: a first step
    // interrupts forward at 2 and starts the delay; a second step within the delay finds playback
    // stopped, and without this line the forward play at 2 would be forgotten.
    if (resumePending && !wasPlaying) FStateBeforeStop = pending;
    return wasPlaying;
}

void TKWClientPlaybackManagerBase::ResumeAfterMove() {
    if (FDelayedResumeAfterStep)
        StartDelayedResume();
    else
        Playback_Continue(nullptr);
}

// Runs a move between a pause and a resume. The resume also happens when the move throws, after
// which the exception goes on to the caller. The normal call of finish stands outside the try
// block, so an exception from finish itself does not run it twice.
template <class F>
void TKWClientPlaybackManagerBase::MoveAndResume(F&& AMove) {
    const bool wasPlaying = PauseForMove();
    auto finish = [&] {
        // A step made from standstill keeps the caches for the next step; only a step that
        // interrupted a play clears them.
        if (wasPlaying) ClearAllCaches();
        ResumeAfterMove();
    };
    try {
        AMove(wasPlaying);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// Lets each site look for its own next position and takes the nearest one in the step direction,
// so that no site's frame is skipped. Sites answering 5.200 s and 4.900 s give 4.900 on a forward
// step; on a backward step the later time wins.
void TKWClientPlaybackManagerBase::DoStep(bool AForward) {
    MoveAndResume([&](bool AWasPlaying) {
        TUTCTime target = AForward ? kMaxUTCTime : kMinUTCTime;
        ForEachSite([&](TKWPlaybackSiteItem& s) {
            const TUTCTime t = AForward ? s.StepForward(true, !AWasPlaying) : s.StepBackward(!AWasPlaying);
            if (IsUTCTimeValid(t) && (AForward ? t < target : t > target)) target = t;
        });
        // If no site found a valid time, target is still the bound it started with. The pictures
        // and the clock then stay as they are.
        if (!IsUTCTimeValid(target)) return;
        ForEachSite([&](TKWPlaybackSiteItem& s) {
            s.UpdateChannelImages(ntSmallest, target, AForward ? ccmCheckBegin : ccmCheckEnd);
            s.ShowNearestCameras(target, ntBigest, AForward ? utStepForwad : utStepBackward, true, false);
        });
        // Moves only the clock, without loading ahead. No sender is given, which FromCurrentThread
        // accepts as a call by the owner itself even though playback is stopped.
        ShowPlaybackTime(target, false);
        FNeedToPreLoadatPlay = true;
    });
}

void TKWClientPlaybackManagerBase::LocateTime(TUTCTime ATargetTime, bool ASetTimeLine, bool ALocateForDisabledDevices) {
    if (CallOnOwner([&] { LocateTime(ATargetTime, ASetTimeLine, ALocateForDisabledDevices); })) return;
    // Set before LocateAll stops the play, so the stop already uses the target as its time and
    // picks the standing pictures for it.
    SetTime(ATargetTime);
    LocateAll(ALocateForDisabledDevices, true, ATargetTime);
}

void TKWClientPlaybackManagerBase::LocateAll(bool ALocateForDisabledDevices, bool AClearDisabledDevices,
                                             TUTCTime ATime) {
    // This method does not marshal itself and has to be called on the owner thread, as LocateTime
    // and SetDeviceStatus do. The play is resumed also when a site fails, and the clock is set
    // here only after the locate of the sites has gone through.
    PauseForMove();
    try {
        ForEachSite([&](TKWPlaybackSiteItem& s) { s.Locate(ATime, ALocateForDisabledDevices, AClearDisabledDevices); });
        FNeedToPreLoadatPlay = true;
        SetTime(ATime);
    } catch (...) {
        ResumeAfterMove();
        throw;
    }
    ResumeAfterMove();
}

// --- the preload schedule ---

uint32_t TKWClientPlaybackManagerBase::GetPreloadLength() {
    double s;
    {
        std::lock_guard<std::mutex> guard(FSpeedLock);
        // The requested speed is used, so a brief adaptation by the pacing thread does not change
        // how far ahead is loaded.
        s = FServerSpeedMultipler;
    }
    if (s <= 1) return 4000;
    if (s <= 2) return 6000;
    if (s <= 4) return 8000;
    // Milliseconds of recording to hold ahead. Above 4 the length grows with the speed but does
    // not fall below 8000: speed 5 gives 8000, speed 10.5 gives 11000.
    return static_cast<uint32_t>(std::ceil(std::max(s, 8.0))) * 1000;
}

void TKWClientPlaybackManagerBase::LoadUntil(TUTCTime ALoadTime) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FLastLoadedTime = ALoadTime;
        // The loaded end and the next reload time move on together. With a preload of 4000 ms from
        // clock T the data reaches T + 4000 while the next load is due at T + LoadStepMs, so
        // regular steps keep the same lead.
        FNextReloadTime += LoadStepMs * DirectionSign(FPlaying.load());
    }
    // Called without FLock, since a site that comes back for a time through the getters would
    // block on it.
    ForEachSite([&](TKWPlaybackSiteItem& s) { s.PlaybackStep(ALoadTime); });
}

void TKWClientPlaybackManagerBase::StartPreload() {
    // The preload states are reset before the request goes out, because TryStartPlaybackThread
    // waits for the sites to report this new preload as done.
    ForEachSite([](TKWPlaybackSiteItem& s) { s.ResetPreloadEventStates(); });
    FPreloadTime = GetPreloadLength();
    LoadUntil(LastLoadedTime() + static_cast<int64_t>(FPreloadTime) * DirectionSign(FPlaying.load()));
}

// Called when the clock reaches FNextReloadTime. Normally it loads LoadStepMs more; a change of
// the preload length since the last load is made up here in the same step.
void TKWClientPlaybackManagerBase::ReloadStep() {
    ForEachSite([](TKWPlaybackSiteItem& s) { s.ResetPreloadEventStates(); });
    const uint32_t length = GetPreloadLength();
    const int64_t sign = DirectionSign(FPlaying.load());
    if (length < FPreloadTime) {
        // The speed fell: what is loaded lasts longer.
        std::lock_guard<std::mutex> guard(FLock);
        // When the speed falls from 4 to 1 the length goes from 8000 to 4000, so the next load is
        // put off by 4000 ms and nothing is requested now.
        FNextReloadTime += static_cast<int64_t>(FPreloadTime - length) * sign;
        FPreloadTime = length;
        return;
    }
    int64_t step = LoadStepMs;
    if (length > FPreloadTime) {
        // When the speed rises from 1 to 4 this one step loads 4000 ms more than LoadStepMs, which
        // brings the lead up to the new length.
        step += length - FPreloadTime;
        FPreloadTime = length;
    }
    LoadUntil(LastLoadedTime() + step * sign);
}

void TKWClientPlaybackManagerBase::PreloadFor(uint32_t ALength) {
    ForEachSite([](TKWPlaybackSiteItem& s) { s.ResetPreloadEventStates(); });
    FPreloadTime = ALength;
    // ALength is added whatever the mode is, so this loads towards later times.
    LoadUntil(LastLoadedTime() + ALength);
}

bool TKWClientPlaybackManagerBase::RequestNextStep(TKWPlaybackStepInfo& AInfo, const TPlaybackThread* ASender) {
    // The call blocks until the owner thread has answered, which is why AInfo can be passed by
    // address. It returns false, with AInfo untouched, when Dispatch refuses the sender as no
    // longer current.
    return SendMessage(Handle(), KWM_PLAYBACK_GET_NEXT_STEP, reinterpret_cast<WPARAM>(ASender),
                       reinterpret_cast<LPARAM>(&AInfo)) != 0;
}

// Finds the next moment at which something has to happen: the nearest event of the sites, the next
// load or the next whole second, whichever comes first in the playing direction. It also reports
// whether the data has run out and whether a gap should be jumped.
TKWPlaybackStepInfo TKWClientPlaybackManagerBase::GetNextStep() {
    TKWPlaybackStepInfo info;
    const TKWPlayingMode mode = FPlaying.load();
    TUTCTime now, reload, timeline;
    {
        std::lock_guard<std::mutex> guard(FLock);
        info.LastFrameTime = FLastFrameTime;
        now = FTime;
        reload = FNextReloadTime;
        timeline = FNextTimeLineTime;
    }
    if (mode == pmStopped) {
        // A next time of 0 is the answer when nothing is playing.
        info.NextTime = 0;
        return info;
    }
    const bool forward = mode == pmForward;
    TUTCTime next = forward ? kMaxUTCTime : kMinUTCTime;
    // The lowest code of the sites is kept, so the end of the records is reported only if no site
    // returns a lower one. Without any site it stays at the end of the records.
    uint8_t noMore = nmdDueEndOfRecords;
    ForEachSite([&](TKWPlaybackSiteItem& s) {
        TNoMoreData siteNoMore = nmdHasData;
        const TUTCTime t = forward ? s.GetNextEventTime(siteNoMore) : s.GetPrevEventTime(siteNoMore);
        if (IsUTCTimeValid(t) && (forward ? t < next : t > next)) next = t;
        noMore = std::min<uint8_t>(noMore, siteNoMore);
    });
    // The load step wins a tie; the next whole second comes first when it is earlier still.
    if (forward ? reload <= next : reload >= next) next = reload;
    // With an event at 3.400 s, a load due at 3.600 and the time line at 3.000, a forward play
    // gets 3.000 as its next step.
    if (forward ? timeline < next : timeline > next) next = timeline;
    info.NoMoreData = noMore;
    info.NextTime = next;
    if (noMore != nmdHasData) FNeedToPreLoadatPlay = true;
    // Beyond what the servers have sent: a gap of more than 5 s ahead is jumped over.
    if (GetSpeedMultipler() < JumpMaxSpeed && IsBeyond(mode, now, info.LastFrameTime)) {
        // Reached only when the clock has already passed the last frame. The times asked for here
        // lie beyond the loaded part, so they show how long the gap is.
        TUTCTime after = forward ? kMaxUTCTime : kMinUTCTime;
        ForEachSite([&](TKWPlaybackSiteItem& s) {
            const TUTCTime t = forward ? s.GetNextTimeAfterReload() : s.GetPrevTimeAfterReload();
            if (IsUTCTimeValid(t) && (forward ? t < after : t > after)) after = t;
        });
        // With the clock at 10:00:00 and the next recording at 10:00:07 the 7 s gap becomes a jump
        // to that time; with a recording at 10:00:04 the normal step is kept. Validity is tested
        // first so that the difference is not formed with the starting bound.
        if (IsUTCTimeValid(after) && (forward ? after - now : now - after) > JumpThresholdMs) {
            info.Jump = true;
            info.NextTime = after;
        }
    }
    return info;
}

// Callable from the pacing thread and from the owner. The new time is first put into FSafeTime and
// becomes the clock only when the owner thread accepts the message, so a thread that has been
// stopped meanwhile cannot move FTime.
void TKWClientPlaybackManagerBase::ShowPlaybackTime(TUTCTime ATime, bool AAdvance, const TPlaybackThread* ASender) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (ATime == FTime) return;
        if (FLoopData.IsReachEnd(ATime)) ATime = FLoopData.FStartTime;
        FSafeTime = ATime;
    }
    // FLock must be free at this point: AdvanceTime takes it on the owner thread while this call
    // waits for it.
    SendMessage(Handle(), KWM_PLAYBACK_SHOW_TIME, AAdvance ? 1 : 0, reinterpret_cast<LPARAM>(ASender));
}

void TKWClientPlaybackManagerBase::AdvanceTime(bool AAdvance) {
    TUTCTime now;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FTime = FSafeTime;
        now = FTime;
    }
    // Steps end here: they need the new clock but neither a load nor the playing update.
    if (!AAdvance) return;
    const TKWPlayingMode mode = FPlaying.load();
    if (mode == pmStopped) return;
    const bool forward = mode == pmForward;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (forward ? FNextTimeLineTime < now : FNextTimeLineTime > now) {
            const TUTCTime old = FNextTimeLineTime;
            // The time line may lie far behind after a large move. Forward with the clock at
            // 20.250 s and an old value of 13.000 this gives 20.000, which has also passed, so the
            // line below makes it 21.000. Adding the old milliseconds keeps the schedule's offset
            // within the second.
            FNextTimeLineTime = now - MilliSecondOfUTCTime(now) + MilliSecondOfUTCTime(old);
            if (forward ? FNextTimeLineTime <= now : FNextTimeLineTime >= now)
                FNextTimeLineTime += forward ? 1000 : -1000;
        }
    }
    // Bounded, so that a time far from the schedule cannot hold the owner thread.
    for (int i = 0; i < 1000; ++i) {
        // Read anew in each pass because ReloadStep moves it. A clock that went forward by several
        // load steps is thus caught up with one step at a time.
        const TUTCTime reload = NextReloadTime();
        if (forward ? reload > now : reload < now) break;
        ReloadStep();
    }
    // The pictures come after the loads, and the sites are all given the same clock value, which
    // keeps the cameras in step.
    ForEachSite([&](TKWPlaybackSiteItem& s) {
        s.UpdateChannelImages(forward ? ntSmallest : ntBigest, now, forward ? ccmCheckBegin : ccmCheckEnd);
        s.ShowNearestCameras(now, ntBigest, forward ? utPlayForwad : utPlayBackward, true, false);
    });
}

void TKWClientPlaybackManagerBase::UpdateLastFrameTime(TUTCTime ATime) {
    const TKWPlayingMode mode = FPlaying.load();
    std::lock_guard<std::mutex> guard(FLock);
    // Moves only in the playing direction: a forward play that has shown 10.0 s keeps it when a
    // slower camera delivers 9.8. GetNextStep relies on this to tell whether the clock has passed
    // the last frame.
    if (!IsUTCTimeValid(FLastFrameTime) || IsBeyond(mode, ATime, FLastFrameTime)) FLastFrameTime = ATime;
}

// --- the window ---

bool TKWClientPlaybackManagerBase::CallOnOwner(const std::function<void()>& AProc) {
    // False means the caller is already on the owner thread and must do the work itself, hence the
    // pattern of returning only on true. Marshalled calls repeat the same method on the owner
    // thread and take this exit there.
    if (GetCurrentThreadId() == OwnerThreadId()) return false;
    std::exception_ptr error;
    // An exception must not leave through the window procedure, so it is carried back and thrown
    // again in the calling thread.
    std::function<void()> call = [&] {
        try {
            AProc();
        } catch (...) {
            error = std::current_exception();
        }
    };
    // The call waits for the owner thread, so the procedure and what it captures by reference can
    // live on the caller's stack. For the same reason the caller must not hold a lock that the
    // procedure takes on the owner thread.
    SendMessage(Handle(), KWM_PLAYBACK_CALL, 0, reinterpret_cast<LPARAM>(&call));
    if (error) std::rethrow_exception(error);
    return true;
}

void TKWClientPlaybackManagerBase::Dispatch(TMessage& AMessage) {
    switch (AMessage.Msg) {
        case KWM_PLAYBACK_SHOW_TIME:
            if (FromCurrentThread(AMessage.LParam)) {
                // While the owner thread serves this message the pacing thread is blocked in its
                // send. The depth tells EndThread not to wait for it, since both would otherwise
                // wait for each other.
                ++FThreadMessageDepth;
                try {
                    AdvanceTime(AMessage.WParam == 1);
                } catch (...) {
                    // The depth has to return to its old value on an exception as well; if it
                    // stayed above 0, EndThread would no longer wait for any thread.
                    --FThreadMessageDepth;
                    throw;
                }
                --FThreadMessageDepth;
            }
            AMessage.Result = 1;
            return;
        case KWM_PLAYBACK_GET_NEXT_STEP:
            // The result stays 0 unless the step was really filled in, and RequestNextStep turns
            // it into its return value.
            AMessage.Result = 0;
            if (AMessage.LParam != 0 && FromCurrentThread(static_cast<LPARAM>(AMessage.WParam))) {
                ++FThreadMessageDepth;
                try {
                    *reinterpret_cast<TKWPlaybackStepInfo*>(AMessage.LParam) = GetNextStep();
                    AMessage.Result = 1;
                } catch (...) {
                    --FThreadMessageDepth;
                    throw;
                }
                --FThreadMessageDepth;
            }
            return;
        case KWM_PLAYBACK_TIMELINE: AMessage.Result = 1; return;
        case KWM_PLAYBACK_CALL: (*reinterpret_cast<std::function<void()>*>(AMessage.LParam))(); return;
        case KWM_PLAYBACK_THREAD_ENDED: PlaybackThreadEnded(static_cast<uint8_t>(AMessage.WParam)); return;
        case KWM_PLAYBACK_HELPER_FINISHED: ApplyHelperGroups(); return;
        case KWM_PLAYBACK_CONNECTION_CHANGED: CheckDisconnectedAndStop(true); return;
        case KWM_PLAYBACK_JUMP:
            // The 64-bit time travels in two halves, the upper 32 bits in LParam and the lower in
            // WParam. The mask keeps higher bits of WParam out of the upper half: 0x18C and
            // 0x5A000000 give 0x18C5A000000.
            Jump(static_cast<TUTCTime>((static_cast<uint64_t>(AMessage.LParam) << 32) |
                                       (static_cast<uint64_t>(AMessage.WParam) & 0xFFFFFFFFu)));
            return;
        case KWM_PLAYBACK_LOOP_END:
            // The pacing thread has ended its run at the loop's end. The locate stops what is left
            // of the play, goes to the loop start and resumes in the same mode.
            if (IsEndedThreadMessage()) LocateAll(false, true, LoopData().FStartTime);
            return;
        case WM_TIMER:
            if (AMessage.WParam == KWPlaybackDelayedResumeTimer) {
                // Window timers repeat until they are killed, so this one is ended before it acts
                // and resumes just once.
                KillTimer(Handle(), KWPlaybackDelayedResumeTimer);
                FDelayedResumeTimerActive = false;
                Playback_Continue(nullptr);
                return;
            }
            if (AMessage.WParam == KWPlaybackSetSpeedTimer) {
                KillTimer(Handle(), KWPlaybackSetSpeedTimer);
                // Read when the timer fires: several changes within SpeedPushDelayMs restart the
                // timer and end in one push of the latest value.
                const double speed = GetSpeedMultipler();
                ForEachSite([&](TKWPlaybackSiteItem& s) { s.SetSpeedMultipler(speed); });
                return;
            }
            break;
        default: break;
    }
    TKWWindowBase::Dispatch(AMessage);
}

// --- connection state ---

void TKWClientPlaybackManagerBase::NotifyServerConnectionChanged() {
    // Posted, so the thread that notices the change does not wait; the check itself runs later on
    // the owner thread.
    PostMessage(Handle(), KWM_PLAYBACK_CONNECTION_CHANGED, 0, 0);
}

bool TKWClientPlaybackManagerBase::CheckDisconnectedAndStop(bool AStop) {
    const std::vector<TKWPlaybackSiteItem*> sites = SiteItems();
    // Without any site nothing is lost.
    FDisconnected = !sites.empty() && std::all_of(sites.begin(), sites.end(), [](auto* s) { return s->CheckDisconnected(); });
    // Playback goes on while one site is still connected. The pacing thread is not waited for
    // here; the next EndThread(true) collects it.
    if (FDisconnected && AStop) StopPlaying(srConnectionLost, false);
    return FDisconnected;
}

void TKWClientPlaybackManagerBase::CheckDisconnected(bool) {
    if (GetCurrentThreadId() != OwnerThreadId()) {
        NotifyServerConnectionChanged();
        return;
    }
    CheckDisconnectedAndStop(true);
}

void TKWClientPlaybackManagerBase::ShowMessage(const std::string& AText) { DebugPrint(AText); }

bool TKWClientPlaybackManagerBase::RecreateSession(const TGUID& ASiteID, const TGUID& AServerID) {
    // Held until the session has been created, because site items are removed under this lock and
    // the server item must not disappear meanwhile. Other threads that need the sites wait that
    // long.
    std::lock_guard<std::recursive_mutex> guard(FSitesLock);
    TKWPlaybackSiteItem* site = nullptr;
    for (auto& s : FSites)
        if (s.first == ASiteID) site = s.second.get();
    TKWPlaybackServerItem* server = site ? site->GetServerByID(AServerID) : nullptr;
    // A server that is no longer subscribed, or already has its session, counts as success: there
    // is nothing to create.
    if (!server || server->HasSession()) return true;
    return server->CreateSession(true);
}

void TKWClientPlaybackManagerBase::QueueSessionCreate(const TGUID& ASiteID, const TGUID& AServerID, uint32_t AWaitMs) {
    if (FDestroying.load() || !FHelperThread) return;
    FHelperThread->AddSessionCreate(ASiteID, AServerID, AWaitMs);
}

// --- subscriptions ---

template <class F>
void TKWClientPlaybackManagerBase::PauseModifyResume(F&& AChange) {
    // The stop saves the mode and speed, and Playback_Continue(nullptr) brings them back, also
    // when the change throws. If nothing was playing, pmStopped is saved and the resume does
    // nothing.
    StopPlaying(srInternal, true);
    try {
        AChange();
    } catch (...) {
        Playback_Continue(nullptr);
        throw;
    }
    Playback_Continue(nullptr);
}

bool TKWClientPlaybackManagerBase::CameraKnown(const TGUID& ASiteID, const TGUID& ACameraID) {
    // A missing connection manager, site or camera manager, as well as an exception, all count as
    // an unknown camera. The subscription is then left out without an error to the caller.
    try {
        IKWSiteConnectionPtr site = FConnectionManager ? FConnectionManager->GetSiteConnection(ASiteID) : nullptr;
        if (!site) return false;
        IKWClientCameraManagerPtr cameras = site->Manager(TKWSiteManagerKind::CameraMgr).Query<IKWClientCameraManager>();
        return cameras && cameras->GetCamera(ACameraID);
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return false;
    }
}

// The first sub-device of a site also creates the site item, which connects to it. False means
// that nothing was subscribed: the sub-device was there already or the site could not be reached.
bool TKWClientPlaybackManagerBase::SubscribeSubdevice(const std::string& ACategory, const std::string& ADeviceClass,
                                                      bool AAddAsync, TKWPlaybackStreamReadEvent AOnRead,
                                                      const TGUID& ASubDeviceID, const TGUID& ASiteID) {
    // A second subscription would make a second item of the same sub-device on every server.
    if (IsSubdeviceSubscribled(ASubDeviceID)) return false;
    TKWPlaybackSiteItem* site = GetSiteItem(ASiteID);
    if (!site) {
        try {
            bool failToConnect = false;
            auto item = std::make_unique<TKWPlaybackSiteItem>(this, ASiteID, FShowConnectionErrors.load(), failToConnect);
            if (failToConnect) return false;
            // The address stays good after the move below, which hands over ownership but leaves
            // the object in place. The item is built before the lock is taken, so other threads
            // are not held up while it connects.
            site = item.get();
            std::lock_guard<std::recursive_mutex> guard(FSitesLock);
            FSites.emplace_back(ASiteID, std::move(item));
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
            return false;
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(FSitesLock);
        site->AddDevice(ACategory, ADeviceClass, ASubDeviceID, std::move(AOnRead), AAddAsync);
        FDevices[ASubDeviceID] = site;
        // Where both locks are needed FSitesLock is taken first and FCategoriesLock second, here
        // and in UnsubscribeSubdevice. Code that nests them the other way round could deadlock
        // with these two.
        std::lock_guard<std::mutex> categories(FCategoriesLock);
        FDeviceCategories[ASubDeviceID] = ACategory;
    }
    // A synchronous add shows its picture right here. For an asynchronous one there is nothing to
    // show yet; ApplyHelperGroups does it when the answer has arrived.
    const TUTCTime now = GetTime();
    if (AAddAsync)
        FHelperThread->ProcessAdds();
    else
        ForEachSite([&](TKWPlaybackSiteItem& s) { s.ShowNearestCameras(now, ntBigest, utLocate, true, false); });
    return true;
}

void TKWClientPlaybackManagerBase::UnsubscribeSubdevice(const TGUID& ASiteID, const TGUID& ASubDeviceID,
                                                        bool ARemoveAsync) {
    std::lock_guard<std::recursive_mutex> guard(FSitesLock);
    auto found = FDevices.find(ASubDeviceID);
    if (found == FDevices.end() || !IsSubdeviceSubscribled(ASubDeviceID)) return;
    TKWPlaybackSiteItem* site = found->second;
    // The count of sub-devices left decides the fate of the site. In a synchronous removal the
    // site goes with its last one; in an asynchronous removal the item must live on until
    // ApplyHelperGroups has applied the withdrawal.
    const int32_t left = site->RemoveDevice(ASubDeviceID, ARemoveAsync);
    if (ARemoveAsync)
        FHelperThread->ProcessRemoves();
    else if (left == 0)
        std::erase_if(FSites, [&](const auto& s) { return s.second.get() == site; });
    FDevices.erase(ASubDeviceID);
    std::lock_guard<std::mutex> categories(FCategoriesLock);
    FDeviceCategories.erase(ASubDeviceID);
    (void)ASiteID;
}

void TKWClientPlaybackManagerBase::SubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID,
                                                     const std::string& ADisplayName, TKWPlaybackStreamReadEvent AOnRead) {
    if (CallOnOwner([&] { SubscribeDetector(ASiteID, ADetectorID, ADisplayName, AOnRead); })) return;
    PauseModifyResume([&] {
        if (SubscribeSubdevice("AlarmManager", "", false, std::move(AOnRead), ADetectorID, ASiteID))
            CheckDisconnectedAndStop(true);
    });
}

void TKWClientPlaybackManagerBase::UnSubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID) {
    if (CallOnOwner([&] { UnSubscribeDetector(ASiteID, ADetectorID); })) return;
    PauseModifyResume([&] { UnsubscribeSubdevice(ASiteID, ADetectorID, false); });
}

void TKWClientPlaybackManagerBase::SubscribeCameraVideoStream(const TGUID& SiteID, const TGUID& CameraID,
                                                              double Compression, TKWPlaybackStreamReadEvent OnRead,
                                                              bool AAddAsync) {
    if (CallOnOwner([&] { SubscribeCameraVideoStream(SiteID, CameraID, Compression, OnRead, AAddAsync); })) return;
    // Checked before the stop, so an unknown camera does not interrupt a running play.
    if (!CameraKnown(SiteID, CameraID)) return;
    // Read before this call hands its own work to the helper thread, which would otherwise make
    // the answer true for each asynchronous add.
    const bool resumePending = HelperWorkPending();
    StopPlaying(srInternal, true);
    // A resume that already waits for earlier work keeps its mode unless this pause stopped a play.
    if (!resumePending || FStateBeforeStop.PlayingState != pmStopped) FHelperThread->SavePlayingStateAfterFinish();
    try {
        SubscribeSubdevice("Camera", "", AAddAsync, std::move(OnRead), CameraID, SiteID);
        CheckDisconnectedAndStop(true);
    } catch (...) {
        Playback_Continue(nullptr);
        throw;
    }
    if (!AAddAsync)
        Playback_Continue(nullptr);
    else if (!HelperWorkPending())
        FHelperThread->StartPlayingAfterFinish();  // nothing went to a server: nothing will resume
}

void TKWClientPlaybackManagerBase::UnSubscribeCameraVideoStream(const TGUID& SiteID, const TGUID& CameraID,
                                                                bool ARemoveAsync) {
    if (CallOnOwner([&] { UnSubscribeCameraVideoStream(SiteID, CameraID, ARemoveAsync); })) return;
    // As in the subscription, this must be known before the removal itself adds work for the
    // helper thread.
    const bool resumePending = HelperWorkPending();
    StopPlaying(srInternal, true);
    // A resume that already waits for earlier work keeps its mode unless this pause stopped a play.
    if (!resumePending || FStateBeforeStop.PlayingState != pmStopped) FHelperThread->SavePlayingStateAfterFinish();
    try {
        UnsubscribeSubdevice(SiteID, CameraID, ARemoveAsync);
    } catch (...) {
        Playback_Continue(nullptr);
        throw;
    }
    if (!ARemoveAsync)
        Playback_Continue(nullptr);
    else if (!HelperWorkPending())
        FHelperThread->StartPlayingAfterFinish();
}

void TKWClientPlaybackManagerBase::SubscribeAudioSource(const TGUID& ASiteID, const TGUID& AAudioSourceID,
                                                        TKWPlaybackStreamReadEvent AOnRead) {
    if (CallOnOwner([&] { SubscribeAudioSource(ASiteID, AAudioSourceID, AOnRead); })) return;
    PauseModifyResume([&] {
        // A refused subscription, such as a second one for the same source, leaves the audio count
        // and the player untouched.
        if (!SubscribeSubdevice("AudioSource", "", false, std::move(AOnRead), AAudioSourceID, ASiteID)) return;
        ++FAudioCount;
        if (FAudioPlayer) FAudioPlayer->AddAudioSource(AAudioSourceID);
        CheckDisconnectedAndStop(true);
    });
}

void TKWClientPlaybackManagerBase::UnSubscribeAudioSource(const TGUID& ASiteID, const TGUID& AAudioSourceID) {
    if (CallOnOwner([&] { UnSubscribeAudioSource(ASiteID, AAudioSourceID); })) return;
    PauseModifyResume([&] {
        // Tested before UnsubscribeSubdevice, which deletes the category. It keeps FAudioCount
        // balanced when an unknown source is removed.
        if (IsSubdeviceSubscribled(AAudioSourceID)) {
            --FAudioCount;
            if (FAudioPlayer) FAudioPlayer->RemoveAudioSource(AAudioSourceID);
        }
        UnsubscribeSubdevice(ASiteID, AAudioSourceID, false);
    });
}

std::vector<TKWAudioSourcePeakValue> TKWClientPlaybackManagerBase::GetPeakValues() {
    // Without an audio player the peak list is empty, the volume reads 0 and setting a volume has
    // no effect.
    return FAudioPlayer ? FAudioPlayer->GetAllPeakValue() : std::vector<TKWAudioSourcePeakValue>{};
}

int32_t TKWClientPlaybackManagerBase::GetVolume(const TGUID& AAudioSourceID) {
    return FAudioPlayer ? FAudioPlayer->GetVolume(AAudioSourceID) : 0;
}

void TKWClientPlaybackManagerBase::SetVolume(const TGUID& AAudioSourceID, int32_t AVolume) {
    if (FAudioPlayer) FAudioPlayer->SetVolume(AAudioSourceID, AVolume);
}

void TKWClientPlaybackManagerBase::SetMotionInfo(const TGUID& ASubDeviceID, const TGUID& ASiteID,
                                                 const TGUID& ADetectorID, bool AState, bool AControl) {
    if (CallOnOwner([&] { SetMotionInfo(ASubDeviceID, ASiteID, ADetectorID, AState, AControl); })) return;
    // The mode is kept locally and restarted by StartPlaying, while the speed simply stays in its
    // field. If nothing was playing, StartPlaying(pmStopped) returns without starting.
    const TKWPlayingMode previous = FPlaying.load();
    StopPlaying(srInternal, true);
    try {
        if (TKWPlaybackSiteItem* site = GetSiteItem(ASiteID)) site->SetMotionInfo(ASubDeviceID, ADetectorID, AState);
    } catch (...) {
        StartPlaying(previous, true);
        throw;
    }
    StartPlaying(previous, true);
}

void TKWClientPlaybackManagerBase::SetDeviceStatus(const TGUID& ASubdeviceID, bool AEnabled, bool AReLocate,
                                                   bool AClearCache) {
    if (CallOnOwner([&] { SetDeviceStatus(ASubdeviceID, AEnabled, AReLocate, AClearCache); })) return;
    TKWPlaybackSiteItem* site = nullptr;
    {
        // The lock covers the lookup only. It is free again before LocateAll, which stops the play
        // and waits for the pacing thread.
        std::lock_guard<std::recursive_mutex> guard(FSitesLock);
        auto found = FDevices.find(ASubdeviceID);
        if (found == FDevices.end()) return;
        site = found->second;
    }
    site->SetDeviceEnabled(ASubdeviceID, AEnabled, AClearCache);
    if (AReLocate) LocateAll(true, true, GetTime());
}

bool TKWClientPlaybackManagerBase::GetDeviceStatus(const TGUID& ASubdeviceID) {
    std::lock_guard<std::recursive_mutex> guard(FSitesLock);
    auto found = FDevices.find(ASubdeviceID);
    // An unknown sub-device reads as disabled.
    return found != FDevices.end() && found->second->GetDeviceEnabled(ASubdeviceID);
}

// --- bandwidth ---

int32_t TKWClientPlaybackManagerBase::GetBandwithLimitInKB() {
    const int32_t limit = FBandwithLimitInbps.load();
    // 8000 bits per second make one KB per second, rounded down: 32000 gives 4 and so does 39999.
    // Any negative limit is reported as -1.
    return limit < 0 ? -1 : limit / 8000;
}

void TKWClientPlaybackManagerBase::SetBandwithLimitInKB(int32_t ABandwithLimit) {
    // -1 is handed on as it is and not multiplied. Other values must not exceed 268435 for the
    // product to fit into 32 bits.
    SetBandwithLimitInbps(ABandwithLimit == -1 ? -1 : ABandwithLimit * 8000);
}

int32_t TKWClientPlaybackManagerBase::GetBandwithLimitInbps() { return FBandwithLimitInbps.load(); }

void TKWClientPlaybackManagerBase::SetBandwithLimitInbps(int32_t ABandwithLimitInbps) {
    if (CallOnOwner([&] { SetBandwithLimitInbps(ABandwithLimitInbps); })) return;
    // The sites take the limit in whole KB, and a small value such as 7000 would become 0 there.
    // Raising 1 to 31999 to 32000 keeps it at 4 at least; 0 itself is not raised.
    if (ABandwithLimitInbps >= 1 && ABandwithLimitInbps <= 31999) ABandwithLimitInbps = 32000;
    FBandwithLimitInbps = ABandwithLimitInbps;
    const int32_t kb = ABandwithLimitInbps == -1 ? -1 : ABandwithLimitInbps / 8000;
    ForEachSite([&](TKWPlaybackSiteItem& s) { s.SetBandwithLimitInKB(kb); });
    ClearAllCaches();
}

// --- the helper thread's side ---

void TKWClientPlaybackManagerBase::AddSubdeviceAsync(const IKWSessionPtr& ASession, const TGUID& ASiteID,
                                                     const std::string& AServerName, bool ANeedLocate,
                                                     const std::string& ACategory, const TGUID& ASubDeviceID,
                                                     const TGUID& AServerID) {
    FHelperThread->AddSubdevice(ASession, ASiteID, AServerID, ASubDeviceID, ACategory, ANeedLocate, AServerName);
}

void TKWClientPlaybackManagerBase::RemoveSubdeviceAsync(const IKWSessionPtr& ASession, const TGUID& ASiteID,
                                                        const TGUID& AServerID, const TGUID& ASubDeviceID) {
    // An announcement that never went out needs no withdrawal: the removal is applied directly.
    if (FHelperThread->TakeBackAdd(ASubDeviceID, AServerID)) {
        // The removal takes the same way as a finished group of the helper thread, without a
        // session. It is applied later by message, so the site is not deleted in the middle of the
        // present call.
        auto group = std::make_unique<TSubdeviceGroup>(itRemove, ASubDeviceID);
        group->Add(std::make_unique<THelperItem>(nullptr, ASiteID, AServerID, ASubDeviceID));
        AddFinishedHelperGroup(std::move(group));
        return;
    }
    FHelperThread->RemoveSubDevice(ASession, ASiteID, AServerID, ASubDeviceID);
}

void TKWClientPlaybackManagerBase::AddFinishedHelperGroup(std::unique_ptr<TSubdeviceGroup> AGroup) {
    {
        // The group is queued before the message is posted, so the message finds it. One message
        // may apply several groups, and those that follow then find an empty list.
        std::lock_guard<std::mutex> guard(FHelperItemsLock);
        FHelperItems.push_back(std::move(AGroup));
    }
    PostMessage(Handle(), KWM_PLAYBACK_HELPER_FINISHED, 0, 0);
}

bool TKWClientPlaybackManagerBase::HelperWorkPending() {
    // Work moves from the helper thread to FHelperItems and stays pending until it is applied. The
    // thread is asked first: in the other order a group moving over between the two tests would be
    // missed.
    if (FHelperThread->HasGroups()) return true;
    std::lock_guard<std::mutex> guard(FHelperItemsLock);
    return !FHelperItems.empty();
}

bool TKWClientPlaybackManagerBase::IsSubdeviceSettled(const TGUID& ASubDeviceID) {
    if (!FHelperThread) return true;
    if (FHelperThread->IsSubDeviceOnThread(ASubDeviceID)) return false;
    std::lock_guard<std::mutex> guard(FHelperItemsLock);
    return std::none_of(FHelperItems.begin(), FHelperItems.end(),
                        [&](const auto& g) { return g->SubDeviceID() == ASubDeviceID; });
}

// Finished groups are applied only through their message, never from within a delivery.
void TKWClientPlaybackManagerBase::DispatchHelperResults() {}

void TKWClientPlaybackManagerBase::ApplyHelperGroups() {
    // Applying a group can lead back here through another message. The inner call leaves its
    // groups in the list, and the outer one sees them at its end and does not resume yet.
    if (FApplyingHelperGroups) return;
    FApplyingHelperGroups = true;
    std::vector<TKWPlaybackSiteItem*> noted;
    bool resume = false;
    try {
        std::vector<std::unique_ptr<TSubdeviceGroup>> groups;
        {
            std::lock_guard<std::mutex> guard(FHelperItemsLock);
            // The list is taken over as a whole, so the lock is not held while items are applied
            // and the helper thread can go on delivering.
            groups = std::move(FHelperItems);
            FHelperItems.clear();
        }
        const TUTCTime now = GetTime();
        for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
            for (auto& item : (*group)->Items()) {
                // Looked up by its id for each item, because an earlier removal in the same batch
                // may have deleted the site.
                TKWPlaybackSiteItem* site = GetSiteItem(item->SiteID());
                if (!site) continue;
                if ((*group)->GroupType() == itAdd) {
                    // An answer for a time the playback has left is dropped: the next step loads.
                    if ((*group)->ProcessStart() != now) continue;
                    if (TKWPlaybackServerItem* server = site->GetServerByID(item->ServerID()))
                        server->UpDateDevices(item->Respond(), utLocate, now, false, {});
                    if (std::find(noted.begin(), noted.end(), site) == noted.end()) noted.push_back(site);
                } else if (site->DeviceRemoved((*group)->SubDeviceID()) == 0) {
                    // The item is about to be destroyed, so the raw pointers to it in noted and
                    // FDevices have to go before FSites releases it.
                    std::erase(noted, site);
                    std::lock_guard<std::recursive_mutex> guard(FSitesLock);
                    for (auto it = FDevices.begin(); it != FDevices.end();)
                        it = it->second == site ? FDevices.erase(it) : std::next(it);
                    std::erase_if(FSites, [&](const auto& s) { return s.second.get() == site; });
                }
            }
        }
        std::lock_guard<std::mutex> guard(FHelperItemsLock);
        // Groups that arrived meanwhile bring their own message, and the resume is left to the
        // last of them.
        resume = FHelperItems.empty();
    } catch (...) {
        FApplyingHelperGroups = false;
        throw;
    }
    FApplyingHelperGroups = false;
    // Comes after the flag is reset and the lock released: a play started from here asks
    // HelperWorkPending, which takes the same lock.
    if (resume) FHelperThread->StartPlayingAfterFinish();
    // The resume may have changed the site list, so each noted pointer is searched in FSites again
    // before it is used.
    const TUTCTime now = GetTime();
    for (TKWPlaybackSiteItem* site : noted)
        if (std::find_if(FSites.begin(), FSites.end(), [&](const auto& s) { return s.second.get() == site; }) !=
            FSites.end())
            site->ShowNearestCameras(now, ntBigest, utLocate, true, false);
}

// --- export ---

bool TKWClientPlaybackManagerBase::IsExportInProgress() { return FExport.load() != nullptr; }

// ---------------------------------------------------------------------------------------------
// Operations served by other units: the export loop (TKWPlaybackExport, whose entry points are in
// clientcommon/export/KWPlaybackManagerExport.cpp) and the queries that do not play
// (TKWPlaybackQueries).

void TKWClientPlaybackManagerBase::GetImagesInOriginalSize(const std::vector<TGUID>& ACameraIDs) {
    if (CallOnOwner([&] { GetImagesInOriginalSize(ACameraIDs); })) return;
    FQueries->GetImagesInOriginalSize(ACameraIDs);
}

// The queries that read the items run on the owner thread, which alone touches them.
std::unique_ptr<TKWEventList> TKWClientPlaybackManagerBase::GetEventList(TUTCTime ATargetTime, int32_t ACount,
                                                                        bool ABefore) {
    std::unique_ptr<TKWEventList> result;
    // On another thread the owner writes into this caller's result through the captured reference,
    // and the value is complete when CallOnOwner returns.
    if (CallOnOwner([&] { result = GetEventList(ATargetTime, ACount, ABefore); })) return result;
    return FQueries->GetEventList(ATargetTime, ACount, ABefore);
}

std::vector<uint8_t> TKWClientPlaybackManagerBase::GetEventDensity(const TGUID& ASubDeviceID, TUTCTime AStartTime,
                                                                   TUTCTime AEndTime, int32_t ASecondsPerPixel) {
    std::vector<uint8_t> result;
    if (CallOnOwner([&] { result = GetEventDensity(ASubDeviceID, AStartTime, AEndTime, ASecondsPerPixel); }))
        return result;
    return FQueries->GetEventDensity(ASubDeviceID, AStartTime, AEndTime, ASecondsPerPixel);
}

IKWVideoFramePtr TKWClientPlaybackManagerBase::GetImageByTime(const TGUID& ACameraID, TUTCTime ATargetTime) {
    IKWVideoFramePtr result;
    if (CallOnOwner([&] { result = GetImageByTime(ACameraID, ATargetTime); })) return result;
    return FQueries->GetImageByTime(ACameraID, ATargetTime);
}

void TKWClientPlaybackManagerBase::LogFrameExported(const std::string& ACameraName, TUTCTime AFrameTime) {
    // The log calls and the simple image requests below are passed on directly and run on the
    // calling thread, unlike the queries that read the items.
    FQueries->LogFrameExported(ACameraName, AFrameTime);
}

void TKWClientPlaybackManagerBase::LogVideoExportStarted(const std::vector<std::string>& ACameraNames,
                                                         TUTCTime AStartTime) {
    FQueries->LogVideoExportStarted(ACameraNames, AStartTime);
}

void TKWClientPlaybackManagerBase::LogVideoExportCancelled(const std::vector<std::string>& ACameraNames,
                                                           TUTCTime AStartTime) {
    FQueries->LogVideoExportCancelled(ACameraNames, AStartTime);
}

void TKWClientPlaybackManagerBase::LogVideoExported(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime,
                                                    TUTCTime AEndTime) {
    FQueries->LogVideoExported(ACameraNames, AStartTime, AEndTime);
}

IKWDataPtr TKWClientPlaybackManagerBase::CreateSimpleImageRequest(TUTCTime ARequestTime,
                                                                  const std::vector<TGUID>& ACameraIDs,
                                                                  bool AOnlyTimeAndServerInfo, bool AKeyOnly,
                                                                  bool ANeedMetaData,
                                                                  const TKWImageTargetSize* ATargetSize) {
    return TKWPlaybackQueries::CreateSimpleImageRequest(ARequestTime, ACameraIDs, AOnlyTimeAndServerInfo, AKeyOnly,
                                                        ANeedMetaData, ATargetSize);
}

TKWGetSimpleImageResults TKWClientPlaybackManagerBase::GetSimpleImageTimeAndServer(const IKWDataPtr& ARequest) {
    return FQueries->GetSimpleImageTimeAndServer(ARequest);
}

void TKWClientPlaybackManagerBase::GetSimpleImage(TKWGetSimpleImageResults& ARequest) {
    FQueries->GetSimpleImage(ARequest);
}

void TKWClientPlaybackManagerBase::ClearSimpleGetImageCache() { FQueries->ClearSimpleGetImageCache(); }

void TKWClientPlaybackManagerBase::ClearSimpleGetImageCacheAsync() { FQueries->ClearSimpleGetImageCacheAsync(); }

// The export's user-interface controller has no members here yet, so the search reports to none.
bool TKWClientPlaybackManagerBase::UpdateClipPreviewTimes(const IKWClipBookmarkPtr& AClip,
                                                          const IKWClientExportGUIControllerPtr&) {
    bool result = false;
    if (CallOnOwner([&] { result = FQueries->UpdateClipPreviewTimes(AClip, nullptr); })) return result;
    return FQueries->UpdateClipPreviewTimes(AClip, nullptr);
}

// Not marshalled on purpose of order: the search runs on the owner thread, and a cancel sent there
// would be served only after the search had let go of it.
void TKWClientPlaybackManagerBase::CancelUpdateClipPreviewTimes() { FQueries->CancelUpdateClipPreviewTimes(); }

}  // namespace kw

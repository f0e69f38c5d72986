/*
 * Adapts a playback manager to the interface the export loop works through, and starts that loop.
 * ExportVideo and ExportCameraVideo build a host on the stack, hand it to the loop and return the
 * loop's result. Calls on the host then go either to the manager itself or to its site items one
 * after another, where times are merged into the earliest and yes/no answers into one. The host
 * holds a reference to the manager and two procedures that capture it, so the manager has to
 * outlive the run.
 */
#include "clientcommon/export/KWPlaybackManagerExport.h"

#include <algorithm>

#include "clientcommon/playback/KWPlaybackSiteItem.h"

namespace kw {

// The procedures are moved into the members and later called without a test for an empty
// std::function, which would throw std::bad_function_call, so both have to be set.
TKWPlaybackManagerExportHost::TKWPlaybackManagerExportHost(TKWClientPlaybackManagerBase& AManager,
                                                           std::function<void(TUTCTime)> ASetLastLoadedTime,
                                                           std::function<void(TKWPlayingMode)> ASetPlayingMode)
    : FManager(AManager), FSetLastLoadedTime(std::move(ASetLastLoadedTime)), FSetPlayingMode(std::move(ASetPlayingMode)) {}

bool TKWPlaybackManagerExportHost::IsSiteAccessible(const TGUID& ASiteID) {
    IKWConnectionManagerPtr cm = FManager.ConnectionManager();
    // The pointer is tested first, so a manager without a connection manager answers false for any
    // site.
    return cm && cm->GetSiteConnection(ASiteID) != nullptr;
}

bool TKWPlaybackManagerExportHost::SubscribeCameraVideoStream(const TGUID& ASiteID, const TGUID& ACameraID,
                                                              TKWPlaybackStreamReadEvent AOnRead) {
    FManager.SubscribeCameraVideoStream(ASiteID, ACameraID, 0, std::move(AOnRead), false);
    // The outcome is read back from the manager, so the result tells whether the camera is
    // subscribed now, also when an earlier call had done it.
    return FManager.IsSubdeviceSubscribled(ACameraID);
}

bool TKWPlaybackManagerExportHost::SubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID,
                                                     const std::string& ADisplayName) {
    FManager.SubscribeDetector(ASiteID, ADetectorID, ADisplayName, nullptr);
    return FManager.IsSubdeviceSubscribled(ADetectorID);
}

bool TKWPlaybackManagerExportHost::SubscribeAudioSource(const TGUID& ASiteID, const TGUID& AAudioSourceID,
                                                        TKWPlaybackStreamReadEvent AOnRead) {
    FManager.SubscribeAudioSource(ASiteID, AAudioSourceID, std::move(AOnRead));
    return FManager.IsSubdeviceSubscribled(AAudioSourceID);
}

void TKWPlaybackManagerExportHost::SetNonAudioDevicesEnabled(bool AEnabled) {
    // AEnabled is the one value that varies; the two other flags are false for enabling and
    // disabling alike.
    for (const TGUID& id : FManager.GetVideoSubDeviceIDs()) FManager.SetDeviceStatus(id, AEnabled, false, false);
}

bool TKWPlaybackManagerExportHost::CheckDisconnected(bool AStop) {
    // Without any site nothing was lost: the run finds no data instead.
    auto sites = FManager.SiteItems();
    bool all = !sites.empty();
    // The && stops asking after the first site that is still connected: with answers true, false,
    // true the third site is not called and the result is false.
    for (auto* s : sites) all = all && s->CheckDisconnected();
    // The manager is told to stop once the whole set of sites is lost; a single connected site
    // leaves it untouched.
    if (all && AStop) FManager.CheckDisconnected(true);
    return all;
}

// Merges the sites into the earliest valid event time and the numerically smallest TNoMoreData
// value, so the order of that enum decides which site's state wins. Without sites the result is
// kMaxUTCTime and ANoMore is nmdDueEndOfRecords.
TUTCTime TKWPlaybackManagerExportHost::GetNextEventTime(TNoMoreData& ANoMore) {
    TUTCTime next = kMaxUTCTime;
    uint8_t noMore = nmdDueEndOfRecords;
    for (auto* s : FManager.SiteItems()) {
        // Preset anew for each site, so a value reported by the one before cannot carry over.
        TNoMoreData siteNoMore = nmdHasData;
        const TUTCTime t = s->GetNextEventTime(siteNoMore);
        // Invalid times are left out before the comparison: sites giving 5000, an invalid time and
        // 3000 yield 3000.
        if (IsUTCTimeValid(t) && t < next) next = t;
        noMore = std::min<uint8_t>(noMore, siteNoMore);
    }
    ANoMore = TNoMoreData(noMore);
    return next;
}

TUTCTime TKWPlaybackManagerExportHost::GetNextTimeAfterReload() {
    // kMaxUTCTime is what remains when no site has a valid time, so callers have to test for it
    // before using the result as a position.
    TUTCTime after = kMaxUTCTime;
    for (auto* s : FManager.SiteItems())
        if (const TUTCTime t = s->GetNextTimeAfterReload(); IsUTCTimeValid(t) && t < after) after = t;
    return after;
}

// The range is half open: with calls for 0 to 1000 and 1000 to 2000, an event at 1000 comes from
// the second call alone. Null entries in the list are skipped.
std::vector<IKWEventPtr> TKWPlaybackManagerExportHost::GetEvents(TUTCTime AFrom, TUTCTime ABefore) {
    std::vector<IKWEventPtr> events;
    for (const auto& e : FManager.EventList())
        if (e && e->GetEventTime() >= AFrom && e->GetEventTime() < ABefore) events.push_back(e);
    return events;
}

void TKWPlaybackManagerExportHost::PlayForwardAll(TUTCTime ATime) {
    for (auto* s : FManager.SiteItems()) s->PlayForward(ATime);
}
void TKWPlaybackManagerExportHost::StopAll(TUTCTime ATime) {
    for (auto* s : FManager.SiteItems()) s->Stop(ATime);
}
// Goes to the site items directly, unlike LocateAll, which runs through the manager's own method.
void TKWPlaybackManagerExportHost::LocateSites(TUTCTime ATime, bool ALocateForDisabledDevices,
                                               bool AClearDisabledDevices) {
    for (auto* s : FManager.SiteItems()) s->Locate(ATime, ALocateForDisabledDevices, AClearDisabledDevices);
}
// The same vector goes to the sites in turn and is not cleared here, so what it held before the
// call is the caller's concern.
void TKWPlaybackManagerExportHost::CollectPreloadEventHandles(std::vector<TWinEvent*>& AHandles) {
    for (auto* s : FManager.SiteItems()) s->CollectPreloadEventHandles(AHandles);
}
void TKWPlaybackManagerExportHost::UpdateChannelImagesAll(TKWNearestType ANearestType, TUTCTime ATime,
                                                          TKWCheckCacheMode AMode) {
    for (auto* s : FManager.SiteItems()) s->UpdateChannelImages(ANearestType, ATime, AMode);
}
void TKWPlaybackManagerExportHost::ShowNearestCamerasAll(TUTCTime ATime, TKWNearestType ANearestType,
                                                         TKWUpDateType ASource, bool AShowImageOnScreen,
                                                         bool AForceShowAllImage) {
    for (auto* s : FManager.SiteItems())
        s->ShowNearestCameras(ATime, ANearestType, ASource, AShowImageOnScreen, AForceShowAllImage);
}

// ---- The playback manager's export entry points: the export loop over the manager as its host.

TKWPlaybackManagerExportHost TKWClientPlaybackManagerBase::ExportHost() {
    // The loop sets the last loaded time and the playing mode through the two procedures.
    return TKWPlaybackManagerExportHost(
        *this, [this](TUTCTime T) { std::lock_guard<std::mutex> guard(FLock); FLastLoadedTime = T; },
        [this](TKWPlayingMode AMode) { SetPlayingMode(AMode); });
}

TKWExportResult TKWClientPlaybackManagerBase::ExportVideo(const std::vector<TKWVideoExporterBase*>& AExporters,
                                                          const TKWExportSubDeviceDataArray& ADetectors,
                                                          TUTCTime AStartTime, TUTCTime AEndTime,
                                                          uint8_t AMotionInfoFlags, const std::string& AFileName,
                                                          const IKWClientExportGUIControllerPtr& AGUIController,
                                                          const IKWClientExportCallbackPtr& ACallback, bool ASkipGaps,
                                                          const IKWClientExportCancellationPtr& ACancellation,
                                                          bool ALogEvents) {
    // The host lives until this call returns, so nothing the loop starts may go on using it
    // afterwards.
    TKWPlaybackManagerExportHost host = ExportHost();
    return KWExportVideo(host, AExporters, ADetectors, AStartTime, AEndTime, AMotionInfoFlags, AFileName,
                         AGUIController, ACallback, ASkipGaps, ACancellation, ALogEvents);
}

TKWExportResult TKWClientPlaybackManagerBase::ExportCameraVideo(const TGUID& ACameraID, const TGUID& ASiteID,
                                                                TUTCTime AStartTime,
                                                                const IKWClientExportCallbackPtr& ACallback,
                                                                const IKWClientExportGUIControllerPtr& AGUIController,
                                                                bool ASkipGaps,
                                                                const IKWClientExportCancellationPtr& ACancellation,
                                                                bool ALogEvents) {
    // A host of its own for this call: it shares state with other runs through the manager alone.
    TKWPlaybackManagerExportHost host = ExportHost();
    return KWExportCameraVideo(host, ACameraID, ASiteID, AStartTime, ACallback, AGUIController, ASkipGaps,
                               ACancellation, ALogEvents);
}

}  // namespace kw

#pragma once
// What the playback manager answers about the recordings without playing them: the events
// around a time (merged over every site and sorted), a density strip of events for a time line,
// one recorded picture of a camera at a time, pictures of several cameras at once through the
// servers' simple-image cache, the first alarm of a clip for its preview, and the playback and
// export entries of the site's event log. Everything runs on the caller's thread, except the
// per-site calls of GetSimpleImageTimeAndServer with two or more sites (one worker per site,
// joined) and ClearSimpleGetImageCacheAsync.
//
// The queries reach the manager only through IKWPlaybackQueriesOwner: the manager holds one
// TKWPlaybackQueries and forwards its query operations to it; tests give it a stand-in.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "clientcommon/managers/KWClipStorageMgr.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/playback/KWClientPlaybackMgrBase.h"
#include "clientcommon/playback/KWPlaybackSiteItem.h"

namespace kw {

// The component of the servers' playback procedures.
extern const char* const KWPlaybackManagerComponent;  // "PlaybackManager"
// Seconds the simple-image, cache and event-log procedures may take.
constexpr int32_t KWPlaybackQueryTimeout = 300;

// What the queries need of the playback manager. Called on the manager's thread.
class IKWPlaybackQueriesOwner {
public:
    virtual ~IKWPlaybackQueriesOwner() = default;
    virtual IKWConnectionManagerPtr GetConnectionManager() = 0;
    // The site items in the manager's order; they stay while the call that asked runs.
    virtual std::vector<TKWPlaybackSiteItem*> GetSiteItems() = 0;
    // The site item of a subscribed sub-device; nil when it is not subscribed.
    virtual TKWPlaybackSiteItem* GetSiteItemOfDevice(const TGUID& ASubDeviceID) = 0;
    virtual std::vector<TGUID> GetSubscribedDevices() = 0;
    virtual bool GetDeviceStatus(const TGUID& ASubDeviceID) = 0;
    virtual void SetDeviceStatus(const TGUID& ASubDeviceID, bool AEnabled, bool AReLocate, bool AClearCache) = 0;
    virtual TKWPlayingMode GetPlayingState() = 0;
    virtual TUTCTime GetTime() = 0;
    virtual void SetLocateWithNoBandwidthLimit(bool AValue) = 0;
    virtual void LocateAll(bool ALocateForDisabledDevices, bool AClearDisabledDevices, TUTCTime ATime) = 0;
    // A detector subscribed without display name and without read event, for its events only.
    virtual void SubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID) = 0;
    virtual void UnSubscribeDetector(const TGUID& ASiteID, const TGUID& ADetectorID) = 0;
};

// Where the clip preview search reports, as an export reports to its user interface: state 0 at
// the start, 2 when cancelled, 1 at the end; progress per camera (null ID for a camera the site
// does not know, and at the end) with the current time and the percentage done.
class IKWClipPreviewProgress {
public:
    virtual ~IKWClipPreviewProgress() = default;
    virtual void ExportStateChanged(int32_t AState) = 0;
    virtual void ExportProgressChanged(const TGUID& ASubDeviceID, TUTCTime ATime, float APercent) = 0;
};

class TKWPlaybackQueries {
public:
    // Events asked for per step of the clip preview search.
    static constexpr int32_t ClipPreviewBatch = 20;

    explicit TKWPlaybackQueries(IKWPlaybackQueriesOwner* AOwner) : FOwner(AOwner) {}
    // Owns its owner's stand-in.
    explicit TKWPlaybackQueries(std::unique_ptr<IKWPlaybackQueriesOwner> AOwner)
        : FOwnedOwner(std::move(AOwner)), FOwner(FOwnedOwner.get()) {}
    TKWPlaybackQueries(const TKWPlaybackQueries&) = delete;
    TKWPlaybackQueries& operator=(const TKWPlaybackQueries&) = delete;

    // Up to ACount events per site around ATargetTime, latest first with ABefore, else earliest
    // first; nil after an error.
    std::unique_ptr<std::vector<IKWEventPtr>> GetEventList(TUTCTime ATargetTime, int32_t ACount, bool ABefore);
    // One byte per pixel of ASecondsPerPixel over [AStartTime, AEndTime] (a last partial pixel
    // counts); empty for a sub-device that is not subscribed, a non-positive pixel width or a
    // failed call.
    std::vector<uint8_t> GetEventDensity(const TGUID& ASubDeviceID, TUTCTime AStartTime, TUTCTime AEndTime,
                                         int32_t ASecondsPerPixel);
    // The number of pixels GetEventDensity asks for.
    static int32_t DensityPixelCount(TUTCTime AStartTime, TUTCTime AEndTime, int32_t ASecondsPerPixel);
    // The camera's recorded picture at ATargetTime from the site that holds the latest one; nil
    // when no site has one. Every subscribed sub-device keeps its enabled state.
    IKWVideoFramePtr GetImageByTime(const TGUID& ACameraID, TUTCTime ATargetTime);
    // Locates the listed cameras once without the bandwidth limit (so the servers send them at
    // full size); only while stopped.
    void GetImagesInOriginalSize(const std::vector<TGUID>& ACameraIDs);

    void LogFrameExported(const std::string& ACameraName, TUTCTime AFrameTime);
    void LogVideoExportStarted(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime);
    void LogVideoExportCancelled(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime);
    void LogVideoExported(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime, TUTCTime AEndTime);

    // ATargetSize may be nil.
    static IKWDataPtr CreateSimpleImageRequest(TUTCTime ARequestTime, const std::vector<TGUID>& ACameraIDs,
                                               bool AOnlyTimeAndServerInfo, bool AKeyOnly, bool ANeedMetaData,
                                               const TKWImageTargetSize* ATargetSize);
    // One entry per requested camera, in the request's order: the site and server with the
    // latest picture (empty IDs and the lowest time when no site knows the camera).
    TKWGetSimpleImageResults GetSimpleImageTimeAndServer(const IKWDataPtr& ARequest);
    // Fills VideoFrame of every entry with a valid time and known site and server.
    void GetSimpleImage(TKWGetSimpleImageResults& ARequest);
    // Tells every site to drop its simple-image cache; nothing before the first simple-image call.
    void ClearSimpleGetImageCache();
    void ClearSimpleGetImageCacheAsync();
    bool SimpleGetImageApiUsed() const { return FSimpleGetImageApiUsed; }

    // Stores in the clip the first alarm of each of its cameras; false without clip, without the
    // site's connection or when cancelled. AGUIController may be nil.
    bool UpdateClipPreviewTimes(const IKWClipBookmarkPtr& AClip, IKWClipPreviewProgress* AGUIController);
    // From any thread.
    void CancelUpdateClipPreviewTimes() { FUpdatingClipPreviewTimesCancelled = true; }
    // The preview event of the search from AStartTime up to AEndTime over the subscribed
    // detectors: restores are skipped, a non-motion alarm wins over motion in the same batch;
    // nil when none (or cancelled).
    IKWEventPtr FindClipPreviewEvent(TUTCTime AStartTime, TUTCTime AEndTime);

private:
    void SendLogEvent(const IKWDataPtr& AEntry);

    std::unique_ptr<IKWPlaybackQueriesOwner> FOwnedOwner;
    IKWPlaybackQueriesOwner* FOwner;
    std::atomic<bool> FSimpleGetImageApiUsed{false};
    std::atomic<bool> FUpdatingClipPreviewTimesCancelled{false};
};

}  // namespace kw

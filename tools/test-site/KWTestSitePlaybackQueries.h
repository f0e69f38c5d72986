#pragma once
// The recording servers' answers to the playback queries of the component "PlaybackManager",
// from the site description, its generated event history and its cameras' recorded loops (the
// same recorded range the playback sessions serve, KWTestSitePlayback.h). A camera is recorded
// on its device's server; a detector's events on the server the history gives it.
//
// - "GetEventsBeforeTime" / "GetEventsAfterTime" {"Time", "EventCount", "SubDevices"}: the events
//   of the listed detectors recorded on this server at or before / at or after "Time", the
//   "EventCount" nearest ones (latest first before), as {"Events": {records}}. The records are
//   the history's with the message keys servers add: "EventCategory" ecNormal and
//   "DetectorEventType" detSignal for an alarm, detRestore for its restore.
// - "GetEventList" (event density) {"MilliSecondsPerPixel", "SubDevices" {"{ID}": {"StartTime",
//   "PixelCount", "SubDeviceCategory"}}}: per sub-device one byte per pixel, the number of alarms
//   that begin in the pixel (at most 255), as {"SubDevices" {"{ID}": {"Data"}}}. A camera's alarms
//   are those of its motion detector; "PixelCount" above 1 << 22 is refused.
// - "GetSimapleImageServerAndTime" (the servers' spelling) {"ImageTime", "OnlyTimeAndServerInfo",
//   "Cameras"}: per camera of the site the latest recorded frame not after "ImageTime" (the key
//   frame with "KeyOnly"), as {"CameraID", "ImageTime", "SiteID", "ServerID"} and, unless only time
//   and server are asked, "ImageData": the recorded items from the key frame to that frame. A
//   time after the recorded range gives its last frame; one before it, no entry. Target sizes
//   are not applied.
// - "GetSimapleImage" [{"CameraID", "Time"}]: per camera recorded on this server the items from
//   the key frame to the frame at "Time", each with "SubDeviceID".
// - "ClearSimpleImageCache" and "LogEvent" are counted and kept.
//
// A test may replace the event history by records of its own (SetEvents); those are answered by
// the first server.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestServiceLifetime.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteEventHistory.h"

namespace kw::testing {

class TKWTestSitePlaybackQueries {
public:
    struct TLogEntry {
        size_t Server = 0;
        IKWDataPtr Data;
    };
    static constexpr int32_t MaxPixelCount = 1 << 22;

    // The media store and the history must outlive this object.
    TKWTestSitePlaybackQueries(TKWTestSite& ASite, TKWTestMediaStore& AMedia, const TKWTestSiteEventHistory& AHistory,
                               TUTCTime AStart, TUTCTime AEnd);
    ~TKWTestSitePlaybackQueries();
    TKWTestSitePlaybackQueries(const TKWTestSitePlaybackQueries&) = delete;
    TKWTestSitePlaybackQueries& operator=(const TKWTestSitePlaybackQueries&) = delete;

    // Event records ("DetectorID", "EventTime", ...) answered from now on instead of the history.
    void SetEvents(std::vector<IKWDataPtr> AEvents);
    std::vector<TLogEntry> LogEntries();
    int32_t CacheClears();

    // The server index a camera is recorded on; -1 for a camera the description does not hold.
    int32_t CameraServer(const TGUID& ACameraID);
    // The recording of a camera; nil for an unknown camera.
    std::shared_ptr<TKWTestRecording> Recording(const TGUID& ACameraID);

private:
    IKWDataPtr EventsAnswer(size_t AServer, const IKWDataPtr& AData, bool ABefore);
    IKWDataPtr DensityAnswer(const IKWDataPtr& AData);
    IKWDataPtr ServerAndTimeAnswer(const IKWDataPtr& AData);
    IKWDataPtr ImageAnswer(size_t AServer, const IKWDataPtr& AData);
    // The items from the key frame before APosition up to it (only the key frame with AKeyOnly).
    IKWDataPtr FrameChain(const TGUID& ACameraID, const TKWTestRecording& ARecording, TUTCTime ATime, bool AKeyOnly);
    // The frame at ATime, or the last one for a time after the range; false before it.
    static bool Position(const TKWTestRecording& ARecording, TUTCTime ATime, TKWTestRecording::TPosition& APosition);
    IKWDataPtr EventRecord(const TKWTestSiteEventHistory::TEvent& AEvent) const;

    // The servers outlive this object and keep its procedures: they reach it through this.
    std::shared_ptr<TKWTestServiceLifetime> FLifetime;
    TKWTestSite& FSite;
    TKWTestMediaStore& FMedia;
    const TKWTestSiteEventHistory& FHistory;
    TUTCTime FStart, FEnd;
    std::map<TGUID, int32_t> FCameraServers;
    std::mutex FLock;
    std::map<TGUID, std::shared_ptr<TKWTestRecording>> FRecordings;
    std::vector<IKWDataPtr> FEvents;
    bool FEventsReplaced = false;
    std::vector<TLogEntry> FLogEntries;
    int32_t FCacheClears = 0;
};

}  // namespace kw::testing

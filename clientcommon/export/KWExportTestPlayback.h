/*
 * Lets an export run against recordings that a test puts into maps, with no connection behind
 * them. Subscribing to a camera or audio source stores the export's read event in Reads under the
 * sub-device's ID. LocateAll, StepForward and ShowNearestCamerasAll lead to Deliver, which calls
 * the stored events on the caller's thread with the items of one time. Time is the position
 * GetNextEventTime searches from; SetTime, LocateAll and LocateSites move it. A test fills the
 * maps and sets Site before the export starts.
 */
#pragma once
// For tests and benchmarks of export through playback: a playback site held in memory.

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clientcommon/export/KWPlaybackExport.h"

namespace kw::exporttest {

// The options of an export of AType over [AStart, AEnd] into ATarget at full size.
inline TKWExportVideoOptions ExportOptions(TKWExportType AType, TUTCTime AStart, TUTCTime AEnd,
                                           const std::string& ATarget, int32_t AFps = 25) {
    TKWExportVideoOptions o;
    o.Fps = AFps;
    o.ScaleDown = 1;
    o.ExportType = AType;
    o.ExportStart = AStart;
    o.ExportEnd = AEnd;
    o.SaveTarget = ATarget;
    return o;
}

// A camera source of a site, as an export of it sees it.
inline TKWExportSource CameraSource(const TGUID& ASiteID, const std::string& ASiteName, const TGUID& ACameraID,
                                    const std::string& ACameraName, const std::string& ADeviceClass = "RTSP") {
    // The camera gets these three fields and nothing else; whatever more an export reads from it
    // is what CreateFromKWData makes of a record without that field.
    IKWDataPtr c = CreateKWData();
    c->WriteGUID("CameraID", ACameraID);
    c->WriteText("Name", ACameraName);
    c->WriteString("DeviceClass", ADeviceClass);
    TKWExportSource s;
    s.SiteID = ASiteID;
    s.SiteName = ASiteName;
    s.Camera = TKWCamera::CreateFromKWData(c);
    return s;
}

// A playback site reduced to its recordings: every sub-device holds its items by time, the
// deliveries of a time are the items of that time, and the preload is done at once unless held.
class TKWExportTestPlayback : public IKWPlaybackExportHost {
public:
    // Keyed by the ID the export subscribes with; the camera ID inside a frame is not looked at,
    // so one vector may mix frames of several cameras. Must ascend by GetImageTime, because the
    // lookups are binary searches. Frames with equal times are delivered together, in vector
    // order.
    std::map<TGUID, std::vector<IKWVideoFramePtr>> Video;
    // Must ascend by GetFirstFrameTime. A block belongs to the time of its first frame alone: one
    // that starts at 1000 is not delivered for 1020, even if its sound lasts that long.
    std::map<TGUID, std::vector<IKWAudioFramesPtr>> Audio;
    TUTCTime Time = 0, LastLoaded = 0;
    bool Disconnected = false;
    // While true, PreloadFor resets PreloadEvent. Nothing in this class sets the event again, so
    // the test has to do that to let a waiting export go on.
    bool HoldPreload = false;
    TKWPlaybackExport* Export = nullptr;
    std::vector<std::string> Log;
    TGUID Site;

    IKWConnectionManagerPtr GetConnectionManager() override { return nullptr; }
    bool IsSiteAccessible(const TGUID& ASiteID) override { return ASiteID == Site; }
    TUTCTime GetTime() override { return Time; }
    void SetTime(TUTCTime ATime) override { Time = ATime; }
    TUTCTime GetLastLoadedTime() override { return LastLoaded; }
    void SetLastLoadedTime(TUTCTime ATime) override { LastLoaded = ATime; }
    // The current position, not the time of the item delivered last: after a StepForward the two
    // differ until the caller moves Time.
    TUTCTime GetLastFrameTime() override { return Time; }
    void SetExport(TKWPlaybackExport* AExport) override { Export = AExport; }
    void SetIsDetectorExporting(bool) override {}
    void SetIgnoreLocateImages(bool) override {}
    void SetBandwithLimitInKB(int32_t) override {}
    void SetEnableLocateOnAddSubdevice(bool) override {}
    bool SubscribeCameraVideoStream(const TGUID&, const TGUID& ACameraID, TKWPlaybackStreamReadEvent AOnRead) override {
        // Cameras and audio sources share this map, so their IDs must differ. Subscribing an ID
        // again replaces its read event.
        Reads[ACameraID] = std::move(AOnRead);
        Log.push_back("subscribe camera");
        return true;
    }
    void UnSubscribeCameraVideoStream(const TGUID&, const TGUID& ACameraID) override {
        Reads.erase(ACameraID);
        Log.push_back("unsubscribe camera");
    }
    bool SubscribeDetector(const TGUID&, const TGUID&, const std::string&) override { return false; }
    void UnSubscribeDetector(const TGUID&, const TGUID&) override {}
    bool SubscribeAudioSource(const TGUID&, const TGUID& AID, TKWPlaybackStreamReadEvent AOnRead) override {
        Reads[AID] = std::move(AOnRead);
        Log.push_back("subscribe audio");
        return true;
    }
    void UnSubscribeAudioSource(const TGUID&, const TGUID& AID) override {
        Reads.erase(AID);
        Log.push_back("unsubscribe audio");
    }
    // Turning this off hides video from both the search and the delivery but keeps the
    // subscriptions, so steps then go from one audio block to the next.
    void SetNonAudioDevicesEnabled(bool AEnabled) override { VideoEnabled = AEnabled; }
    void SetMotionInfo(const TGUID&, const TGUID&, const TGUID&, bool) override {}
    // A locate shows the items of its time.
    void LocateAll(bool, bool, TUTCTime ATime) override {
        Time = ATime;
        Deliver(ATime);
    }
    // Time stays where it is. Unless the caller or a read event moves it, the next step finds and
    // delivers the same items again.
    void StepForward() override {
        // The first items after the time, of the enabled sub-devices.
        TNoMoreData n;
        TUTCTime next = GetNextEventTime(n);
        if (IsUTCTimeValid(next)) Deliver(next);
    }
    void ClearAllCaches() override {}
    void PreloadFor(TUTCTime ALength) override {
        // The loaded range grows at once, even when the preload is held: from 5000 a call with
        // 3000 gives 8000, and just the event tells that the data is still awaited.
        LastLoaded += ALength;
        Preloads.push_back(ALength);
        if (HoldPreload) PreloadEvent.ResetEvent();
    }
    void SetHighSpeedPlaybackKeyDistance(int32_t) override {}
    void RestoreHighSpeedPlaybackKeyDistance() override {}
    void SetPlayingMode(TKWPlayingMode) override {}
    void SetSpeedMultipler(bool, double) override {}
    bool CheckDisconnected(bool) override { return Disconnected; }
    // Recordings are in time order: each lookup is a binary search.
    TUTCTime GetNextEventTime(TNoMoreData& ANoMore) override {
        // Doubles as the answer for "nothing left": it survives when no subscribed ID has a later
        // item, or when nothing is subscribed.
        TUTCTime best = kMaxUTCTime;
        for (auto& [id, read] : Reads) {
            if (auto v = Video.find(id); v != Video.end() && VideoEnabled) {
                // Strictly after Time, so items of the current time are passed over together: with
                // frames at 0, 40, 40 and 80, a Time of 40 gives 80.
                auto it = std::upper_bound(v->second.begin(), v->second.end(), Time,
                                           [](TUTCTime T, const IKWVideoFramePtr& F) { return T < F->GetImageTime(); });
                if (it != v->second.end()) best = std::min(best, (*it)->GetImageTime());
            }
            if (auto a = Audio.find(id); a != Audio.end()) {
                auto it = std::upper_bound(a->second.begin(), a->second.end(), Time,
                                           [](TUTCTime T, const IKWAudioFramesPtr& B) { return T < B->GetFirstFrameTime(); });
                if (it != a->second.end()) best = std::min(best, (*it)->GetFirstFrameTime());
            }
        }
        ANoMore = best == kMaxUTCTime ? nmdDueEndOfRecords : nmdHasData;
        return best;
    }
    TUTCTime GetNextTimeAfterReload() override { return kMaxUTCTime; }
    std::vector<IKWEventPtr> GetEvents(TUTCTime, TUTCTime) override { return {}; }
    void PlayForwardAll(TUTCTime) override {}
    void StopAll(TUTCTime) override {}
    // Moves the position without delivering anything, unlike LocateAll.
    void LocateSites(TUTCTime ATime, bool, bool) override { Time = ATime; }
    // Hands out the address of a member, so this object must outlive the wait on it.
    void CollectPreloadEventHandles(std::vector<TWinEvent*>& AHandles) override { AHandles.push_back(&PreloadEvent); }
    void UpdateChannelImagesAll(TKWNearestType, TUTCTime, TKWCheckCacheMode) override {}
    void ShowNearestCamerasAll(TUTCTime ATime, TKWNearestType, TKWUpDateType, bool, bool) override {
        // Takes items stamped exactly ATime, not the nearest ones, and leaves Time alone. OnShow
        // runs afterwards, when the read events have already had their items.
        Deliver(ATime);
        if (OnShow) OnShow(ATime);
    }
    std::function<void(TUTCTime)> OnShow;
    void LogVideoExportStarted(const std::vector<std::string>&, TUTCTime) override { Log.push_back("log started"); }
    void LogVideoExportCancelled(const std::vector<std::string>&, TUTCTime) override { Log.push_back("log cancelled"); }
    void LogVideoExported(const std::vector<std::string>&, TUTCTime, TUTCTime) override { Log.push_back("log exported"); }

    TWinEvent PreloadEvent{true, true};
    std::vector<TUTCTime> Preloads;

private:
    void Deliver(TUTCTime ATime) {
        // An ID unsubscribed during the round still gets its items through the copy, and one added
        // during it waits for the next delivery.
        auto reads = Reads;  // a read event may change the subscriptions
        for (auto& [id, read] : reads) {
            if (auto v = Video.find(id); v != Video.end() && VideoEnabled) {
                // The first item at or after ATime; the loop then takes those that match. With
                // frames at 0, 40, 40 and 80, 40 delivers two, while 50 lands on 80 and delivers
                // none. A read event must not change this vector, since the iterator points into
                // it.
                auto it = std::lower_bound(v->second.begin(), v->second.end(), ATime,
                                           [](const IKWVideoFramePtr& F, TUTCTime T) { return F->GetImageTime() < T; });
                for (; it != v->second.end() && (*it)->GetImageTime() == ATime; ++it) {
                    TKWPlaybackEvent e;
                    e.FrameValid = true;
                    e.Frame.VideoFrame = *it;
                    // A key frame is named as its own key frame; a difference frame brings the one
                    // it depends on.
                    e.Frame.KeyFrame = (*it)->GetIsKeyFrame() ? *it : (*it)->GetKeyFrame();
                    read(id, Site, e);
                }
            }
            if (auto a = Audio.find(id); a != Audio.end()) {
                auto it = std::lower_bound(a->second.begin(), a->second.end(), ATime,
                                           [](const IKWAudioFramesPtr& B, TUTCTime T) { return B->GetFirstFrameTime() < T; });
                for (; it != a->second.end() && (*it)->GetFirstFrameTime() == ATime; ++it) {
                    TKWPlaybackEvent e;
                    e.AudioValid = true;
                    e.Audio = *it;
                    read(id, Site, e);
                }
            }
        }
    }
    std::map<TGUID, TKWPlaybackStreamReadEvent> Reads;
    bool VideoEnabled = true;
};


}  // namespace kw::exporttest

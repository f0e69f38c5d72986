/*
 * Puts questions about recordings to the sites and merges the answers by time. A simple-image
 * query runs in steps: CreateSimpleImageRequest builds the tree, GetSimpleImageTimeAndServer picks
 * the site and server with the latest picture for each camera, and GetSimpleImage takes that
 * result and fetches the frames from those servers. Both calls raise a flag that the
 * cache-clearing methods consume, so sites are told to clear only after such use. The
 * single-picture and original-size queries switch sub-devices off for a locate and then put their
 * states back. The clip preview search walks forward through GetEventList in batches, with the
 * detectors of one camera subscribed at a time.
 */
#include "clientcommon/playback/KWPlaybackQueries.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "clientcommon/managers/KWClientAlarmManager.h"
#include "clientcommon/managers/KWClientCameraMgr.h"
#include "common/KWAsync.h"
#include "common/KWDebugOutput.h"
#include "platform/Format.h"
#include "platform/WinSync.h"

namespace kw {

const char* const KWPlaybackManagerComponent = "PlaybackManager";

namespace {

// Loads recorded items of camera ACameraID into one frame, each on the one before; nil when none
// is given.
IKWVideoFramePtr LoadFrameChain(const TGUID& ACameraID, const std::vector<IKWDataPtr>& AItems) {
    // Items must come in recorded order, since each load gets the frame of the item before it. The
    // result is the frame of the last item that is not nil, not a list of frames.
    IKWVideoFramePtr frame;
    for (const IKWDataPtr& item : AItems) {
        // A nil item is passed over without breaking the chain: the next load still gets the last
        // frame.
        if (!item) continue;
        // Starts nil for each item, so a load that sets nothing gives a nil frame instead of
        // repeating the one before.
        IKWVideoFramePtr next;
        LoadPlaybackVideoFrame(ACameraID, item, frame, next);
        frame = next;
    }
    return frame;
}

// Turns a nil tree into an empty list, so callers can loop over an answer that failed or a part
// that is absent without a check of their own.
std::vector<IKWDataPtr> Entries(const IKWDataPtr& AData) {
    return AData ? AData->ReadKWDatas() : std::vector<IKWDataPtr>{};
}

// The match is on the exact class name; a detector with any other name counts as non-motion in
// FindClipPreviewEvent and so wins over motion there.
bool IsMotionClass(const std::string& AClassName) {
    return AClassName == "AlarmDetectorMotion" || AClassName == "AlarmDetectorIntelligentMotion";
}

// Takes the connection manager instead of the queries object, so the asynchronous clear can run it
// after that object is gone. Each site has its own error guard: one that fails does not keep the
// others from being told.
void ClearSimpleImageCaches(const IKWConnectionManagerPtr& AConnectionManager) {
    if (!AConnectionManager) return;
    for (const IKWSiteConnectionPtr& site : AConnectionManager->GetSiteConnections())
        CallAndLogErrors([&] {
            site->CallRegisteredProc(KWPlaybackManagerComponent, "ClearSimpleImageCache", CreateKWData(),
                                     KWPlaybackQueryTimeout);
        });
}

// A site's answer to a simple-image request; nil when the call failed (logged).
IKWDataPtr AskServerAndTime(const IKWSiteConnectionPtr& ASite, const IKWDataPtr& ARequest) {
    // Errors must end here, because GetSimpleImageTimeAndServer runs this on workers and waits
    // without a time limit for each to report. An exception that got past this point would skip
    // the worker's count and leave the caller waiting.
    IKWDataPtr answer;
    CallAndLogErrors([&] {
        // The procedure is chosen by this string, so its spelling is part of the call; changing it
        // here alone would ask for a different procedure.
        answer = ASite->CallRegisteredProc(KWPlaybackManagerComponent, "GetSimapleImageServerAndTime", ARequest,
                                           KWPlaybackQueryTimeout);
    });
    return answer;
}

}  // namespace

// The merged list is not cut back to ACount: with two sites that give 20 events each, the caller
// gets 40. One site's exception discards the whole result, so nil means an error and an empty list
// means no events.
std::unique_ptr<std::vector<IKWEventPtr>> TKWPlaybackQueries::GetEventList(TUTCTime ATargetTime, int32_t ACount,
                                                                          bool ABefore) {
    try {
        auto result = std::make_unique<std::vector<IKWEventPtr>>();
        for (TKWPlaybackSiteItem* site : FOwner->GetSiteItems())
            if (auto part = site->GetEventList(ATargetTime, ACount, ABefore))
                result->insert(result->end(), part->begin(), part->end());
        // Each site's part is only appended above, so this sort is what puts events of different
        // sites in one time order. FindClipPreviewEvent relies on it when it takes the first
        // match.
        SortInterfaceList(*result, 0, static_cast<int32_t>(result->size()) - 1,
                          ABefore ? CompareEventsByTimeDescending : CompareEventsByTimeAscending);
        return result;
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        return nullptr;
    }
}

int32_t TKWPlaybackQueries::DensityPixelCount(TUTCTime AStartTime, TUTCTime AEndTime, int32_t ASecondsPerPixel) {
    if (ASecondsPerPixel <= 0) return 0;
    // Whole 64-bit arithmetic: a count held in 16 bits wraps above 18 hours at a second a pixel.
    const int64_t seconds = UTCSecondsBetween(AStartTime, AEndTime);
    // Rounds up: 3600 seconds at 60 a pixel give 60 pixels, 3601 give 60 + 1 = 61. The remainder
    // is tested instead of adding the divisor first, which keeps the sum small.
    const int64_t count = seconds / ASecondsPerPixel + (seconds % ASecondsPerPixel != 0 ? 1 : 0);
    return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

std::vector<uint8_t> TKWPlaybackQueries::GetEventDensity(const TGUID& ASubDeviceID, TUTCTime AStartTime,
                                                         TUTCTime AEndTime, int32_t ASecondsPerPixel) {
    std::vector<uint8_t> result;
    if (ASecondsPerPixel <= 0) return result;
    TKWPlaybackSiteItem* site = FOwner->GetSiteItemOfDevice(ASubDeviceID);
    if (!site || site->GetServerCount() == 0) return result;
    // The sub-device item is needed only for its category, which the request must carry; the
    // density itself comes from the site's answer.
    TKWPlaybackSubdeviceItem* item = site->GetServer(0)->GetDeviceByID(ASubDeviceID);
    if (!item) return result;
    try {
        IKWDataPtr request = CreateKWData();
        // Multiplied in 64 bits and then capped: 2147483 seconds still fit as 2147483000
        // milliseconds, 2147484 would pass the 32-bit limit and are sent as the limit.
        request->WriteInteger("MilliSecondsPerPixel",
                              static_cast<int32_t>(std::min<int64_t>(int64_t(ASecondsPerPixel) * 1000,
                                                                     std::numeric_limits<int32_t>::max())));
        IKWDataPtr device = request->WriteKWData("SubDevices")->WriteKWData(ASubDeviceID);
        device->WriteUTCTime("StartTime", AStartTime);
        device->WriteInteger("PixelCount", DensityPixelCount(AStartTime, AEndTime, ASecondsPerPixel));
        device->WriteString("SubDeviceCategory", item->Category());
        IKWDataPtr answer = site->GetEventInfo(request);
        // The request names one sub-device, so the first entry of the answer is the one wanted. An
        // answer without entries leaves the result empty.
        IKWDataPtr devices = answer ? answer->ReadKWData("SubDevices") : nullptr;
        if (devices && devices->GetCount() > 0)
            if (IKWDataPtr first = devices->ReadKWData(0)) result = first->ReadRawData("Data");
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        result.clear();
    }
    return result;
}

// Works in three steps: narrow the enabled sub-devices to this camera, ask the sites which server
// has the latest picture and load it from there, then restore the states. The restore stands after
// the catch so that it also runs when the query threw.
IKWVideoFramePtr TKWPlaybackQueries::GetImageByTime(const TGUID& ACameraID, TUTCTime ATargetTime) {
    IKWVideoFramePtr result;
    // The states are recorded before anything is switched; the restore compares against this list,
    // not against what the first pass believed it had changed.
    std::vector<std::pair<TGUID, bool>> states;
    for (const TGUID& id : FOwner->GetSubscribedDevices()) states.emplace_back(id, FOwner->GetDeviceStatus(id));
    // One locate before and one after instead of one per changed sub-device.
    auto setAll = [&](bool ARestore) {
        bool changed = false;
        for (const auto& [id, enabled] : states) {
            // Going in, the camera stays on only if it was on already; it is never switched on
            // here. With A, B and C enabled and B asked for, A and C go off with one locate and
            // come back on with one more.
            const bool wanted = ARestore ? enabled : enabled && id == ACameraID;
            if (FOwner->GetDeviceStatus(id) == wanted) continue;
            // Both flags are false, so the switch itself asks for no locate and no cache clearing;
            // the single LocateAll below covers all the changes.
            FOwner->SetDeviceStatus(id, wanted, false, false);
            changed = true;
        }
        if (changed) FOwner->LocateAll(true, true, FOwner->GetTime());
    };
    try {
        setAll(false);
        TKWPlaybackSiteItem* best = nullptr;
        TGUID bestServer;
        TUTCTime bestTime = kMinUTCTime;
        for (TKWPlaybackSiteItem* site : FOwner->GetSiteItems()) {
            TGUID server;
            TUTCTime time = kMinUTCTime;
            site->GetImageByTime(ACameraID, ATargetTime, server, time);
            // Strictly later, so on a tie the earlier site stays, and a site that leaves the time
            // at the lowest value is not chosen. With none chosen, best stays nil and so does the
            // result.
            if (time > bestTime) {
                best = site;
                bestServer = server;
                bestTime = time;
            }
        }
        TKWPlaybackServerItem* server = best ? best->GetServerByID(bestServer) : nullptr;
        if (IKWDataPtr answer = server ? server->GetImageByTime(ATargetTime, true) : nullptr) {
            // The answer can hold items of other sub-devices. They are filtered out with the order
            // kept, because LoadFrameChain builds each frame on the one before.
            std::vector<IKWDataPtr> items;
            for (const IKWDataPtr& item : Entries(answer->ReadKWData("Items")))
                if (item && item->ReadGUID("SubDeviceID", TGUID{}) == ACameraID) items.push_back(item);
            result = LoadFrameChain(ACameraID, items);
        }
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        result = nullptr;
    }
    CallAndLogErrors([&] { setAll(true); });
    return result;
}

// The listed cameras keep their state: one that is disabled is not switched on for this locate.
void TKWPlaybackQueries::GetImagesInOriginalSize(const std::vector<TGUID>& ACameraIDs) {
    if (FOwner->GetPlayingState() != pmStopped) return;
    // The others are switched off for the locate and get their own state back afterwards.
    std::vector<std::pair<TGUID, bool>> others;
    for (const TGUID& id : FOwner->GetSubscribedDevices())
        if (std::find(ACameraIDs.begin(), ACameraIDs.end(), id) == ACameraIDs.end())
            others.emplace_back(id, FOwner->GetDeviceStatus(id));
    try {
        for (const auto& other : others) FOwner->SetDeviceStatus(other.first, false, false, false);
        FOwner->SetLocateWithNoBandwidthLimit(true);
        FOwner->LocateAll(false, false, FOwner->GetTime());
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
    }
    // Stands outside the try so that the limit is back in force after an error too; otherwise
    // later locates would also run without it.
    FOwner->SetLocateWithNoBandwidthLimit(false);
    // Each restore is guarded by itself, so one failure does not leave the remaining sub-devices
    // switched off. No second locate follows.
    for (const auto& other : others)
        CallAndLogErrors([&] { FOwner->SetDeviceStatus(other.first, other.second, false, false); });
}

// The entry goes to each server of the primary site and to no other site. Without a manager or a
// primary site it is dropped silently, so logging cannot make an export fail for lack of a
// connection.
void TKWPlaybackQueries::SendLogEvent(const IKWDataPtr& AEntry) {
    IKWConnectionManagerPtr manager = FOwner->GetConnectionManager();
    IKWSiteConnectionPtr primary = manager ? manager->GetPrimarySiteConnection() : nullptr;
    if (!primary) return;
    const TGUID siteID = primary->GetSiteID();
    for (const TGUID& serverID : primary->GetServerIDs())
        CallAndLogErrors([&] {
            manager->CallRegisteredProc(siteID, serverID, KWPlaybackManagerComponent, "LogEvent", AEntry,
                                        KWPlaybackQueryTimeout);
        });
}

namespace {

IKWDataPtr LogEntry(const char* AEventName) {
    IKWDataPtr entry = CreateKWData();
    entry->WriteString("EventName", AEventName);
    return entry;
}

// Holds the fields that the started, cancelled and finished entries share, which keeps them alike;
// LogVideoExported adds the end time to the same tree.
IKWDataPtr ExportLogEntry(const char* AEventName, const std::vector<std::string>& ACameraNames, TUTCTime AStartTime) {
    IKWDataPtr entry = LogEntry(AEventName);
    entry->WriteKWData("CameraNames")->AddTexts(ACameraNames);
    entry->WriteUTCTime("StartTime", AStartTime);
    return entry;
}

}  // namespace

void TKWPlaybackQueries::LogFrameExported(const std::string& ACameraName, TUTCTime AFrameTime) {
    IKWDataPtr entry = LogEntry("PlaybackFrameExported");
    entry->WriteText("CameraName", std::string_view(ACameraName));
    entry->WriteUTCTime("FrameTime", AFrameTime);
    SendLogEvent(entry);
}

void TKWPlaybackQueries::LogVideoExportStarted(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime) {
    SendLogEvent(ExportLogEntry("PlaybackVideoExportStarted", ACameraNames, AStartTime));
}

void TKWPlaybackQueries::LogVideoExportCancelled(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime) {
    SendLogEvent(ExportLogEntry("PlaybackVideoExportCancelled", ACameraNames, AStartTime));
}

void TKWPlaybackQueries::LogVideoExported(const std::vector<std::string>& ACameraNames, TUTCTime AStartTime,
                                          TUTCTime AEndTime) {
    IKWDataPtr entry = ExportLogEntry("PlaybackVideoExported", ACameraNames, AStartTime);
    entry->WriteUTCTime("EndTime", AEndTime);
    SendLogEvent(entry);
}

// The time applies to the whole request, while the key-only, size and metadata settings are
// repeated for each camera. GetSimpleImageTimeAndServer later reads the "Cameras" list back to
// order its results, so the list must stay in the request.
IKWDataPtr TKWPlaybackQueries::CreateSimpleImageRequest(TUTCTime ARequestTime, const std::vector<TGUID>& ACameraIDs,
                                                        bool AOnlyTimeAndServerInfo, bool AKeyOnly,
                                                        bool ANeedMetaData, const TKWImageTargetSize* ATargetSize) {
    IKWDataPtr request = CreateKWData();
    request->WriteUTCTime("ImageTime", ARequestTime);
    request->WriteBoolean("OnlyTimeAndServerInfo", AOnlyTimeAndServerInfo);
    IKWDataPtr cameras = request->WriteKWData("Cameras");
    for (const TGUID& id : ACameraIDs) {
        IKWDataPtr camera = cameras->AddKWData();
        camera->WriteGUID("CameraID", id);
        camera->WriteBoolean("KeyOnly", AKeyOnly);
        // Without a target size none of the three size fields is written, KeepAspect included.
        if (ATargetSize) {
            camera->WriteInteger("TargetWidth", ATargetSize->Width);
            camera->WriteInteger("TargetHeight", ATargetSize->Height);
            camera->WriteBoolean("KeepAspect", true);
        }
        camera->WriteBoolean("SendMetaData", ANeedMetaData);
    }
    return request;
}

// Runs in three stages: collect one answer per site, turn each into plain entries, then choose the
// latest entry for each requested camera.
TKWGetSimpleImageResults TKWPlaybackQueries::GetSimpleImageTimeAndServer(const IKWDataPtr& ARequest) {
    // Set before any call goes out, so a later clear is still sent when a call fails after the
    // site has done its work.
    FSimpleGetImageApiUsed = true;
    TKWGetSimpleImageResults result;
    IKWConnectionManagerPtr manager = FOwner->GetConnectionManager();
    const TKWSiteConnectionArray sites = manager ? manager->GetSiteConnections() : TKWSiteConnectionArray{};
    // Kept by site, so that a tie keeps the earlier site however the calls finish.
    std::vector<IKWDataPtr> answers(sites.size());
    // A single site is asked on the caller's thread. No site at all must take this branch too:
    // with no worker to set the event, the wait below would never end.
    if (sites.size() < 2) {
        for (size_t i = 0; i < sites.size(); ++i) answers[i] = AskServerAndTime(sites[i], ARequest);
    } else {
        struct TJoin {
            std::mutex Lock;
            std::vector<IKWDataPtr> Answers;
            size_t Done = 0;
            TWinEvent Finished{true, false};
        };
        // Shared by the caller and the workers, since the last worker still holds the lock and the
        // event when the caller wakes; the join must outlive whichever of them finishes last.
        auto join = std::make_shared<TJoin>();
        // Sized before the first worker starts, so each can write to its own index.
        join->Answers.resize(sites.size());
        for (size_t i = 0; i < sites.size(); ++i)
            // Each worker sends a copy of its own: a tree is not written out by two threads at once.
            CallProcedureAsync([join, i, site = sites[i], request = ARequest ? ARequest->Clone() : nullptr,
                                count = sites.size()] {
                IKWDataPtr answer = AskServerAndTime(site, request);
                // Taken only after the site has answered, so the calls run side by side and just
                // the storing is serialised.
                std::lock_guard<std::mutex> guard(join->Lock);
                join->Answers[i] = answer;
                // Only the worker that brings the count to the number of sites sets the event. A
                // failed call counts as well, with a nil answer.
                if (++join->Done == count) join->Finished.SetEvent();
            });
        WaitForSingleObject(join->Finished, INFINITE);
        std::lock_guard<std::mutex> guard(join->Lock);
        answers = join->Answers;
    }

    std::vector<TKWGetSimpleImageResults> siteResults;
    for (const IKWDataPtr& answer : answers) {
        TKWGetSimpleImageResults entries;
        for (const IKWDataPtr& tree : Entries(answer)) {
            if (!tree) continue;
            TKWGetSimpleImageResult entry;
            entry.CameraID = tree->ReadGUID("CameraID", TGUID{});
            entry.ImageTime = tree->ReadUTCTime("ImageTime", 0);
            entry.SiteID = tree->ReadGUID("SiteID", TGUID{});
            entry.ServerID = tree->ReadGUID("ServerID", TGUID{});
            // The picture is optional. If it cannot be loaded, the entry keeps its time, site and
            // server with a nil frame, so GetSimpleImage can still ask for it.
            if (tree->Exists("ImageData"))
                CallAndLogErrors([&] { entry.VideoFrame = LoadFrameChain(entry.CameraID, Entries(tree->ReadKWData("ImageData"))); });
            entries.push_back(entry);
        }
        siteResults.push_back(std::move(entries));
    }

    IKWDataPtr cameras = ARequest ? ARequest->ReadKWData("Cameras") : nullptr;
    for (const IKWDataPtr& camera : Entries(cameras)) {
        TKWGetSimpleImageResult best;
        // A nil camera still gives an entry, with a null ID, so results and request stay aligned
        // by position.
        best.CameraID = camera ? camera->ReadGUID("CameraID", TGUID{}) : TGUID{};
        best.ImageTime = kMinUTCTime;
        for (const TKWGetSimpleImageResults& entries : siteResults) {
            auto found = std::find_if(entries.begin(), entries.end(),
                                      [&](const TKWGetSimpleImageResult& e) { return e.CameraID == best.CameraID; });
            // Only a strictly later time replaces the choice: with 100, 120 and 120 from three
            // sites, the second one wins. The whole entry is taken, so site, server and frame
            // belong together.
            if (found != entries.end() && found->ImageTime > best.ImageTime) best = *found;
        }
        result.push_back(best);
    }
    return result;
}

// Groups the entries by server so that each server gets one call for all its cameras. An entry
// passed over here, or one the server does not answer, keeps the frame it came with.
void TKWPlaybackQueries::GetSimpleImage(TKWGetSimpleImageResults& ARequest) {
    FSimpleGetImageApiUsed = true;
    struct TServerRequest {
        TGUID SiteID;
        IKWDataPtr Request;
        TGUID ServerID;
    };
    std::vector<TServerRequest> requests;
    for (const TKWGetSimpleImageResult& entry : ARequest) {
        if (!IsUTCTimeValid(entry.ImageTime) || entry.SiteID.IsEmpty() || entry.ServerID.IsEmpty()) continue;
        auto found = std::find_if(requests.begin(), requests.end(),
                                  [&](const TServerRequest& r) { return r.ServerID == entry.ServerID; });
        if (found == requests.end()) {
            requests.push_back({entry.SiteID, CreateKWData(), entry.ServerID});
            // The iterator is fetched again because push_back may have moved the vector's storage.
            found = requests.end() - 1;
        }
        IKWDataPtr camera = found->Request->AddKWData();
        camera->WriteGUID("CameraID", entry.CameraID);
        camera->WriteUTCTime("Time", entry.ImageTime);
    }
    IKWConnectionManagerPtr manager = FOwner->GetConnectionManager();
    if (!manager) return;
    // Guarded for each server, so the cameras of one that fails do not cost the others their
    // pictures.
    for (const TServerRequest& request : requests)
        CallAndLogErrors([&] {
            IKWDataPtr answer = manager->CallRegisteredProc(request.SiteID, request.ServerID, KWPlaybackManagerComponent,
                                                            "GetSimapleImage", request.Request, KWPlaybackQueryTimeout);
            for (const IKWDataPtr& camera : Entries(answer)) {
                const std::vector<IKWDataPtr> items = Entries(camera);
                if (items.empty() || !items.front()) continue;
                // Each answer entry is one camera's list of items, and the camera is told by the
                // first item. Matching by ID lets a server answer in an order of its own.
                const TGUID id = items.front()->ReadGUID("SubDeviceID", TGUID{});
                auto target = std::find_if(ARequest.begin(), ARequest.end(),
                                           [&](const TKWGetSimpleImageResult& e) { return e.CameraID == id; });
                if (target == ARequest.end()) continue;
                // Emptied first, so a load that fails leaves nil and not an older picture that
                // looks like the answer.
                target->VideoFrame = nullptr;
                CallAndLogErrors([&] { target->VideoFrame = LoadFrameChain(id, items); });
            }
        });
}

void TKWPlaybackQueries::ClearSimpleGetImageCache() {
    // The exchange reads and lowers the flag in one step, so of two clears running at once only
    // one goes to the sites. A simple-image call made afterwards raises it again.
    if (!FSimpleGetImageApiUsed.exchange(false)) return;
    ClearSimpleImageCaches(FOwner->GetConnectionManager());
}

void TKWPlaybackQueries::ClearSimpleGetImageCacheAsync() {
    if (!FSimpleGetImageApiUsed.exchange(false)) return;
    // The job holds the connection manager, so it needs nothing of this object.
    CallMethodAsync([manager = FOwner->GetConnectionManager()] { ClearSimpleImageCaches(manager); });
}

// The range is half open: an event at AEndTime itself is outside. Each round raises t by at least
// one, so the search ends even when no batch holds an alarm.
IKWEventPtr TKWPlaybackQueries::FindClipPreviewEvent(TUTCTime AStartTime, TUTCTime AEndTime) {
    TUTCTime t = AStartTime;
    // The cancel flag is looked at between batches, so a cancel takes effect once the running
    // event query has returned.
    while (t < AEndTime && !FUpdatingClipPreviewTimesCancelled) {
        std::unique_ptr<std::vector<IKWEventPtr>> batch = GetEventList(t, ClipPreviewBatch, false);
        if (!batch || batch->empty()) break;
        std::vector<IKWEventPtr> kept;
        // Decides which kind the filter below keeps. If it is true, the motion events are removed;
        // if it is false, only motion events were kept and the filter removes nothing.
        bool nonMotion = false;
        for (const IKWEventPtr& e : *batch)
            if (!e->IsTechnical()) {
                kept.push_back(e);
                nonMotion = nonMotion || !IsMotionClass(e->GetDetectorClassName());
            }
        // Alarms of other detectors win over motion in the same batch.
        std::erase_if(kept, [&](const IKWEventPtr& e) { return IsMotionClass(e->GetDetectorClassName()) == nonMotion; });
        TUTCTime next = t;
        for (const IKWEventPtr& e : kept) {
            // An alarm after the clip is no preview of it.
            if (e->GetEventTime() >= AEndTime) return nullptr;
            const TKWAlarmDetectorEventType type = e->GetDetectorEventType();
            // The batch is in ascending order, so the first match is the earliest alarm of the
            // kind that was kept.
            if (type == detSimpleEvent || type == detSignal) return e;
            // The next batch starts from the last restore seen. With t = 100 and restores at 105
            // and 110, it starts at 110; if the batch then holds only events at 110, the step
            // below moves on to 111.
            if (type == detRestore) next = e->GetEventTime();
        }
        // A batch that moved nothing (all technical, or no restore after the start) would be
        // asked again for ever: go on from its last event, or just after it when the whole
        // batch sits at the start.
        if (next <= t) {
            TUTCTime last = t;
            for (const IKWEventPtr& e : *batch) last = std::max(last, e->GetEventTime());
            next = last > t ? last : t + 1;
        }
        t = next;
    }
    return nullptr;
}

// The lambda in the middle gives the early exits one common way out, so a missing clip, a missing
// site or a caught error still leads to the 100 percent and state 1 reports at the end.
bool TKWPlaybackQueries::UpdateClipPreviewTimes(const IKWClipBookmarkPtr& AClip, IKWClipPreviewProgress* AGUIController) {
    // Lowered on entry so that an earlier cancel does not stop this run; a cancel counts only once
    // the search has begun.
    FUpdatingClipPreviewTimesCancelled = false;
    if (AGUIController) AGUIController->ExportStateChanged(0);
    auto progress = [&](const TGUID& AID, float APercent) {
        if (AGUIController) AGUIController->ExportProgressChanged(AID, GetUTCTime(), APercent);
    };
    bool result = false;
    try {
        result = [&] {
            if (!AClip) return false;
            const TKWExportSubDevices subDevices = AClip->GetSubDevices();
            // With no camera there is nothing to search; the clip counts as done if it has audio
            // or detectors and as failed if it is empty.
            if (subDevices.CameraCount() == 0) return subDevices.AudioCount() > 0 || subDevices.DetectorCount() > 0;
            IKWConnectionManagerPtr manager = FOwner->GetConnectionManager();
            const TGUID siteID = AClip->GetSiteID();
            IKWSiteConnectionPtr site = manager ? manager->GetSiteConnection(siteID) : nullptr;
            if (!site) return false;
            auto cameras = site->Manager(TKWSiteManagerKind::CameraMgr).Query<IKWClientCameraManager>();
            auto alarms = site->Manager(TKWSiteManagerKind::AlarmMgr).Query<IKWClientAlarmManager>();
            const size_t n = subDevices.Cameras.size();
            for (size_t i = 0; i < n; ++i) {
                if (FUpdatingClipPreviewTimesCancelled) {
                    if (AGUIController) AGUIController->ExportStateChanged(2);
                    break;
                }
                // Reports the share finished before this camera: four cameras give 0, 25, 50 and
                // 75, and the 100 comes after the loop.
                const float percent = float(i) / float(n) * 100.0f;
                const TGUID cameraID = subDevices.Cameras[i].SubDeviceID;
                IKWCameraPtr camera = cameras ? cameras->GetCamera(cameraID) : nullptr;
                if (!camera) {
                    progress(TGUID{}, percent);
                    continue;
                }
                progress(cameraID, percent);
                const TKWAlarmDetectorArray detectors = alarms ? alarms->GetDetectorsByCameraID(cameraID)
                                                               : TKWAlarmDetectorArray{};
                if (detectors.empty()) continue;
                // Holds only the detectors whose subscription succeeded, so those that failed are
                // not unsubscribed below.
                std::vector<TGUID> subscribed;
                for (const IKWAlarmDetectorPtr& detector : detectors)
                    if (CallAndLogErrors([&] { FOwner->SubscribeDetector(siteID, detector->GetItemID()); }))
                        subscribed.push_back(detector->GetItemID());
                // An error in the search stays with this camera; the loop goes on, and the
                // detectors are still unsubscribed.
                CallAndLogErrors([&] {
                    if (IKWEventPtr event = FindClipPreviewEvent(AClip->GetClipStart(), AClip->GetClipEnd())) {
                        AClip->SetCameraEvent(cameraID, event);
                        OutputDebugPrint(Format("Signal found for %s at %s from %s with %s",
                                                {camera->GetDisplayName(), PlaybackTimeToString(event->GetEventTime()),
                                                 event->GetDetectorName(), event->GetEventMessageText()}));
                    }
                });
                // Must happen before the next camera, because the search covers whatever is
                // subscribed and would otherwise find this camera's alarms for the next one.
                for (const TGUID& id : subscribed) CallAndLogErrors([&] { FOwner->UnSubscribeDetector(siteID, id); });
            }
            // Read once more because a cancel may arrive during the last camera, after the check
            // at the head of the loop.
            return !FUpdatingClipPreviewTimesCancelled.load();
        }();
    } catch (const std::exception& e) {
        DebugPrintProcException(e);
        result = false;
    }
    progress(TGUID{}, 100.0f);
    Sleep(100);
    if (AGUIController) AGUIController->ExportStateChanged(1);
    return result;
}

}  // namespace kw

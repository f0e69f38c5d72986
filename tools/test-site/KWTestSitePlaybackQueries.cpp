/*
 * Answers a client's playback queries from data held in memory: the camera list of the site
 * description, recordings cut from the media store's loops, and either the generated history or
 * records set by a test. The constructor registers the same procedures on each server and passes
 * on the server's index where the answer depends on it. Picture queries go through Recording,
 * Position and FrameChain, event queries through the history or the replacing records. Those
 * records, the cached recordings, the log entries and the clear counter are guarded by FLock; the
 * camera map is filled before the first handler is registered and read without it.
 */
#include "tools/test-site/KWTestSitePlaybackQueries.h"

#include <algorithm>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "clientcommon/transport/KWCommunicationErrors.h"

namespace kw::testing {

namespace {

const char* const kComponent = "PlaybackManager";

// A missing list reads as an empty one, so a request without "Cameras" gets an empty answer and no
// null is dereferenced.
std::vector<IKWDataPtr> Entries(const IKWDataPtr& AData) {
    return AData ? AData->ReadKWDatas() : std::vector<IKWDataPtr>{};
}

}  // namespace

TKWTestSitePlaybackQueries::TKWTestSitePlaybackQueries(TKWTestSite& ASite, TKWTestMediaStore& AMedia,
                                                       const TKWTestSiteEventHistory& AHistory, TUTCTime AStart,
                                                       TUTCTime AEnd)
    : FLifetime(std::make_shared<TKWTestServiceLifetime>()), FSite(ASite), FMedia(AMedia), FHistory(AHistory),
      FStart(AStart), FEnd(AEnd) {
    // A device with a negative server index counts as recorded on server 0, which keeps -1 free to
    // mean an unknown camera in CameraServer.
    for (const auto& device : FSite.Description().Devices)
        for (const auto& camera : device.Cameras) FCameraServers[camera.ID] = std::max(device.Server, 0);
    for (size_t i = 0; i < FSite.ServerCount(); ++i) {
        TKWTestSiteServer* server = FSite.Server(i);
        if (!server) continue;
        // Queries of the recordings; the cache and the log are the caller's own.
        auto on = [&](const char* AProcedure, std::function<IKWDataPtr(const IKWDataPtr&)> AAnswer) {
            const bool own = std::string_view(AProcedure) == "ClearSimpleImageCache" || std::string_view(AProcedure) == "LogEvent";
            // The handler copies AAnswer because it outlives this loop pass; the index i is
            // captured by value in the procedures below for the same reason.
            TKWTestServiceLifetime::Serve(*server, FLifetime, kComponent, AProcedure,
                                          own ? TKWProcedureKind::ChangesOwnSession : TKWProcedureKind::Reads,
                                          [AAnswer](const IKWRequestPtr&, const IKWDataPtr& AData) { return AAnswer(AData); });
        };
        on("GetEventsBeforeTime", [this, i](const IKWDataPtr& AData) { return EventsAnswer(i, AData, true); });
        on("GetEventsAfterTime", [this, i](const IKWDataPtr& AData) { return EventsAnswer(i, AData, false); });
        on("GetEventList", [this](const IKWDataPtr& AData) { return DensityAnswer(AData); });
        on("GetSimapleImageServerAndTime", [this](const IKWDataPtr& AData) { return ServerAndTimeAnswer(AData); });
        on("GetSimapleImage", [this, i](const IKWDataPtr& AData) { return ImageAnswer(i, AData); });
        on("ClearSimpleImageCache", [this](const IKWDataPtr&) {
            std::lock_guard<std::mutex> guard(FLock);
            ++FCacheClears;
            return CreateKWData();
        });
        on("LogEvent", [this, i](const IKWDataPtr& AData) {
            std::lock_guard<std::mutex> guard(FLock);
            // The entry is a clone, so later changes to the request data do not alter what a test
            // reads back; a call without data is kept as an empty record.
            FLogEntries.push_back({i, AData ? AData->Clone() : CreateKWData()});
            return CreateKWData();
        });
    }
}

// Ending the lifetime in the destructor's body comes before any member is destroyed, so the
// handlers' data still exists at that point.
TKWTestSitePlaybackQueries::~TKWTestSitePlaybackQueries() { FLifetime->End(); }

// The flag is separate from the list, so an empty AEvents also replaces the history: the answers
// then hold no events at all.
void TKWTestSitePlaybackQueries::SetEvents(std::vector<IKWDataPtr> AEvents) {
    std::lock_guard<std::mutex> guard(FLock);
    FEvents = std::move(AEvents);
    FEventsReplaced = true;
}

std::vector<TKWTestSitePlaybackQueries::TLogEntry> TKWTestSitePlaybackQueries::LogEntries() {
    std::lock_guard<std::mutex> guard(FLock);
    return FLogEntries;
}

int32_t TKWTestSitePlaybackQueries::CacheClears() {
    std::lock_guard<std::mutex> guard(FLock);
    return FCacheClears;
}

int32_t TKWTestSitePlaybackQueries::CameraServer(const TGUID& ACameraID) {
    auto found = FCameraServers.find(ACameraID);
    return found == FCameraServers.end() ? -1 : found->second;
}

// Built on first use and then shared by later queries. Unknown cameras are turned away before the
// map is touched; a camera without a loop leaves a null entry, and the next call tries again.
std::shared_ptr<TKWTestRecording> TKWTestSitePlaybackQueries::Recording(const TGUID& ACameraID) {
    if (CameraServer(ACameraID) < 0) return nullptr;
    std::lock_guard<std::mutex> guard(FLock);
    auto& recording = FRecordings[ACameraID];
    if (!recording)
        if (std::shared_ptr<const TKWTestMediaLoop> loop = FMedia.Loop(ACameraID))
            recording = std::make_shared<TKWTestRecording>(loop, FStart, FEnd);
    return recording;
}

IKWDataPtr TKWTestSitePlaybackQueries::EventRecord(const TKWTestSiteEventHistory::TEvent& AEvent) const {
    IKWDataPtr record = FHistory.Record(AEvent);
    record->WriteEnum("EventCategory", ecNormal);
    record->WriteEnum("DetectorEventType", AEvent.EventCode == 1 ? detSignal : detRestore);
    return record;
}

// Gathers up to EventCount events from each detector, merges them by time and cuts the result.
// That is enough, since the nearest N of all detectors cannot hold more than N of one. With a
// count of 5 and two detectors, at most 10 history events are sorted and 5 remain.
IKWDataPtr TKWTestSitePlaybackQueries::EventsAnswer(size_t AServer, const IKWDataPtr& AData, bool ABefore) {
    const TUTCTime time = AData->ReadUTCTime("Time", 0);
    const int32_t count = std::max(AData->ReadInteger("EventCount", 0), 0);
    IKWDataPtr list = AData->Exists("SubDevices") ? AData->ReadKWData("SubDevices") : nullptr;
    const std::vector<TGUID> detectors = list ? list->ReadGUIDs() : std::vector<TGUID>{};
    std::vector<std::pair<TUTCTime, IKWDataPtr>> found;
    std::vector<IKWDataPtr> own;
    bool replaced;
    {
        std::lock_guard<std::mutex> guard(FLock);
        own = FEvents;
        replaced = FEventsReplaced;
    }
    for (const TGUID& id : detectors) {
        for (const IKWDataPtr& e : own)
            if (e->ReadGUID("DetectorID", TGUID{}) == id) {
                const TUTCTime t = e->ReadUTCTime("EventTime", 0);
                if (AServer == 0 && (ABefore ? t <= time : t >= time)) found.emplace_back(t, e);
            }
        // The index is tested for being negative before it is used in Detectors(), so an ID the
        // history does not know is skipped.
        const int32_t index = FHistory.DetectorIndex(id);
        if (replaced || index < 0 || FHistory.Detectors()[size_t(index)].Server != AServer) continue;
        for (const auto& e : FHistory.EventsFrom(id, time, count, ABefore)) found.emplace_back(e.Time, EventRecord(e));
    }
    std::stable_sort(found.begin(), found.end(),
                     [&](const auto& a, const auto& b) { return ABefore ? a.first > b.first : a.first < b.first; });
    if (found.size() > size_t(count)) found.resize(size_t(count));
    IKWDataPtr answer = CreateKWData();
    IKWDataPtr events = answer->WriteKWData("Events");
    for (const auto& e : found) events->AddKWData(e.second->Clone());
    return answer;
}

IKWDataPtr TKWTestSitePlaybackQueries::DensityAnswer(const IKWDataPtr& AData) {
    const int64_t step = AData->ReadInteger("MilliSecondsPerPixel", 0);
    // The step divides event times further down, so zero must be refused here.
    if (step <= 0) throw EKWCommunication("MilliSecondsPerPixel must be positive");
    IKWDataPtr answer = CreateKWData();
    IKWDataPtr out = answer->WriteKWData("SubDevices");
    IKWDataPtr devices = AData->ReadKWData("SubDevices");
    for (int32_t i = 0; devices && i < devices->GetCount(); ++i) {
        IKWDataPtr device = devices->ReadKWData(i);
        const TGUID id = AnsiStringToGUID(devices->GetName(i));
        const TUTCTime start = device->ReadUTCTime("StartTime", 0);
        const int32_t pixels = device->ReadInteger("PixelCount", 0);
        // Checked before the buffer is allocated, as the count comes straight from the request.
        if (pixels < 0 || pixels > MaxPixelCount) throw EKWCommunication("PixelCount out of range");
        std::vector<TGUID> detectors;
        if (device->ReadString("SubDeviceCategory") == "Camera") {
            for (const auto& d : FHistory.Detectors())
                if (d.SourceID == id) detectors.push_back(d.ID);
        } else {
            detectors.push_back(id);
        }
        std::vector<uint8_t> data(size_t(pixels), 0);
        for (const TGUID& detector : detectors)
            for (const auto& e : FHistory.Events(detector, start, start + step * pixels)) {
                // With a step of 1000, an event 4500 ms after the start falls into cell 4. The
                // step is 64 bits wide because step times pixels can exceed 32 bits: 4194304
                // pixels of 1000 ms span 4194304000 ms.
                uint8_t& cell = data[size_t((e.Time - start) / step)];
                // Restores are passed over, and a full cell stays at 255 where a plain increment
                // would wrap to 0.
                if (e.EventCode == 1 && cell < 255) ++cell;
            }
        out->WriteKWData(devices->GetName(i))->WriteRawData("Data", data);
    }
    return answer;
}

// Times at or past the end are moved to the last millisecond of the range, which the last frame
// covers.
bool TKWTestSitePlaybackQueries::Position(const TKWTestRecording& ARecording, TUTCTime ATime,
                                          TKWTestRecording::TPosition& APosition) {
    if (ATime < ARecording.Start()) return false;
    return ARecording.FrameAt(std::min(ATime, ARecording.End() - 1), APosition);
}

// Walks from the key frame to the wanted one, since a difference frame decodes only after those
// before it. For a time 1234 ms into a 10 fps recording with a key frame each second, the items
// are those of 1000, 1100 and 1200. A time before the range gives an empty list.
IKWDataPtr TKWTestSitePlaybackQueries::FrameChain(const TGUID& ACameraID, const TKWTestRecording& ARecording,
                                                  TUTCTime ATime, bool AKeyOnly) {
    IKWDataPtr items = CreateKWData();
    TKWTestRecording::TPosition pos, key;
    if (!Position(ARecording, ATime, pos) || !ARecording.KeyFrameAt(pos.Time, key)) return items;
    TUTCTime previous = 0;
    for (TKWTestRecording::TPosition p = key;;) {
        IKWDataPtr item = ARecording.Loop().PlaybackRecord(p.Frame, p.Time, ACameraID);
        item->WriteGUID("SubDeviceID", ACameraID);
        item->WriteString("StreamClass", "Video");
        if (!item->ReadBoolean("KeyFrame")) {
            item->WriteUTCTime("KeyFrameTime", key.Time);
            // Each difference frame is decoded on the one before it.
            item->WriteUTCTime("ReferenceFrameTime", previous);
        }
        previous = p.Time;
        items->AddKWData(item);
        // Next moves p on to the following frame, so it is evaluated last, once the wanted frame
        // is known not to be reached.
        if (AKeyOnly || p.Time >= pos.Time || !ARecording.Next(p)) break;
    }
    return items;
}

IKWDataPtr TKWTestSitePlaybackQueries::ServerAndTimeAnswer(const IKWDataPtr& AData) {
    const TUTCTime time = AData->ReadUTCTime("ImageTime", 0);
    const bool onlyTime = AData->ReadBoolean("OnlyTimeAndServerInfo", false);
    IKWDataPtr answer = CreateKWData();
    for (const IKWDataPtr& camera : Entries(AData->ReadKWData("Cameras"))) {
        const TGUID id = camera->ReadGUID("CameraID", TGUID{});
        const bool keyOnly = camera->ReadBoolean("KeyOnly", false);
        std::shared_ptr<TKWTestRecording> recording = Recording(id);
        TKWTestRecording::TPosition pos;
        if (!recording || !Position(*recording, time, pos)) continue;
        // The position is overwritten by its key frame, so the reported "ImageTime" and the
        // picture data agree.
        if (keyOnly) recording->KeyFrameAt(pos.Time, pos);
        IKWDataPtr entry = answer->AddKWData();
        entry->WriteGUID("CameraID", id);
        entry->WriteUTCTime("ImageTime", pos.Time);
        entry->WriteGUID("SiteID", FSite.SiteID());
        entry->WriteGUID("ServerID", FSite.ServerID(size_t(CameraServer(id))));
        if (!onlyTime) entry->WriteKWData("ImageData", FrameChain(id, *recording, pos.Time, keyOnly));
    }
    return answer;
}

// Each camera found adds one nested list of items; one that is unknown, recorded on another server
// or asked for too early adds nothing. The answer can therefore be shorter than the request.
IKWDataPtr TKWTestSitePlaybackQueries::ImageAnswer(size_t AServer, const IKWDataPtr& AData) {
    IKWDataPtr answer = CreateKWData();
    for (const IKWDataPtr& camera : Entries(AData)) {
        const TGUID id = camera->ReadGUID("CameraID", TGUID{});
        std::shared_ptr<TKWTestRecording> recording = Recording(id);
        if (!recording || CameraServer(id) != int32_t(AServer)) continue;
        IKWDataPtr items = FrameChain(id, *recording, camera->ReadUTCTime("Time", 0), false);
        if (items->GetCount() > 0) answer->AddKWData(items);
    }
    return answer;
}

}  // namespace kw::testing

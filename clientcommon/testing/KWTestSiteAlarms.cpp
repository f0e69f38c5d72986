/*
 * Feeds simulated events to clients that have asked a test site's servers for event monitoring.
 * The start and stop procedures keep a table of open streams under FLock, Send pushes one record
 * to each stream in that table, and an optional thread sends events at a fixed rate. FSendLock
 * keeps sending and the stopping of a server apart; where both locks are needed, FSendLock is
 * taken first.
 */
#include "clientcommon/testing/KWTestSiteAlarms.h"

#include <chrono>

#include "common/KWUTCTime.h"

namespace kw::testing {

// FDetectorID starts as a fresh GUID and keeps it unless the description has an alarm object whose
// class begins with "AlarmDetector"; the first such object supplies both ID and class name.
TKWTestSiteAlarms::TKWTestSiteAlarms(TKWTestSite& ASite) : FSite(ASite), FDetectorID(TGUID::NewGuid()) {
    const TKWTestSiteDescription description = FSite.Description();
    for (const auto& object : description.AlarmObjects)
        if (object.Class.rfind("AlarmDetector", 0) == 0) {
            FDetectorID = object.ID;
            FDetectorClassName = object.Class;
            break;
        }
    for (size_t i = 0; i < FSite.ServerCount(); ++i) RegisterServer(i);
}

TKWTestSiteAlarms::~TKWTestSiteAlarms() { StopEvents(); }

void TKWTestSiteAlarms::RegisterServer(size_t AIndex) {
    TKWTestSiteServer* server = FSite.Server(AIndex);
    // A stopped server has no object here, so there is nothing to register on.
    if (!server) return;
    server->RegisterProcedure("EventMonitoringManager", "StartEventMonitoringTCP",
                              [this, AIndex](const IKWRequestPtr&, const IKWDataPtr& AData) {
                                  const TGUID streamID = AData->ReadGUID("StreamID", TGUID{});
                                  if (streamID.IsEmpty()) throw EKWCommunication("StartEventMonitoringTCP: no StreamID");
                                  if (AData->ReadGUID("SiteID", TGUID{}) != FSite.SiteID())
                                      throw EKWCommunication("StartEventMonitoringTCP: unknown site");
                                  {
                                      std::lock_guard<std::mutex> guard(FLock);
                                      // A second start with the same StreamID replaces the entry,
                                      // so the number of streams does not grow.
                                      FStreams[streamID] = {streamID, AIndex, AData->Clone()};
                                  }
                                  FStreamsChanged.notify_all();
                                  return CreateKWData();
                              });
    server->RegisterProcedure("EventMonitoringManager", "StopEventMonitoringTCP",
                              [this](const IKWRequestPtr&, const IKWDataPtr& AData) {
                                  {
                                      std::lock_guard<std::mutex> guard(FLock);
                                      // An unknown or absent StreamID erases nothing and is still
                                      // answered as a success.
                                      FStreams.erase(AData->ReadGUID("StreamID", TGUID{}));
                                  }
                                  FStreamsChanged.notify_all();
                                  return CreateKWData();
                              });
}

std::vector<TKWTestSiteAlarms::TStream> TKWTestSiteAlarms::Streams() {
    std::lock_guard<std::mutex> guard(FLock);
    std::vector<TStream> streams;
    for (const auto& [id, stream] : FStreams) streams.push_back(stream);
    return streams;
}

// Waits for exactly AStreams entries, so 0 waits until all are gone, and waiting for 2 while 3
// stay open returns false after the timeout.
bool TKWTestSiteAlarms::WaitForStreams(size_t AStreams, int32_t AMilliseconds) {
    std::unique_lock<std::mutex> guard(FLock);
    return FStreamsChanged.wait_for(guard, std::chrono::milliseconds(AMilliseconds),
                                    [&] { return FStreams.size() == AStreams; });
}

IKWDataPtr TKWTestSiteAlarms::NewEvent() {
    IKWDataPtr event = CreateKWData();
    event->WriteInteger("Sequence", FSequence.fetch_add(1));
    event->WriteGUID("EventID", TGUID::NewGuid());
    event->WriteGUID("SiteID", FSite.SiteID());
    event->WriteGUID("DetectorID", FDetectorID);
    event->WriteString("DetectorClassName", FDetectorClassName);
    event->WriteUTCTime("EventTime", GetUTCTime());
    event->WriteInt64("SendTick", std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
    return event;
}

// Returns how many streams took the record. FSendLock is held for the whole loop so that
// StopServer cannot end a server between its lookup and the push.
int TKWTestSiteAlarms::Send(const IKWDataPtr& ARecord, const std::string& AStreamClass) {
    std::lock_guard<std::mutex> sending(FSendLock);
    int n = 0;
    for (const auto& stream : Streams())
        if (TKWTestSiteServer* server = FSite.Server(stream.Server))
            n += server->PushStreamData(stream.StreamID, AStreamClass, ARecord) ? 1 : 0;
    return n;
}

void TKWTestSiteAlarms::StartEvents(int32_t ARatePerSecond) {
    // The old thread must be joined first: assigning to a std::thread that is still joinable
    // terminates the process. A rate of 0 or less therefore just stops the events.
    StopEvents();
    if (ARatePerSecond <= 0) return;
    FStopEvents = false;
    FThread = std::thread([this, ARatePerSecond] { Run(ARatePerSecond); });
}

void TKWTestSiteAlarms::StopEvents() {
    FStopEvents = true;
    if (FThread.joinable()) FThread.join();
}

void TKWTestSiteAlarms::Run(int32_t ARatePerSecond) {
    // 25 events per second give a period of 40000 microseconds. The due time advances from the
    // previous due time, so the time spent sending does not add up as drift.
    const auto period = std::chrono::microseconds(1000000 / ARatePerSecond);
    auto next = std::chrono::steady_clock::now();
    while (!FStopEvents) {
        SendEvent();
        next += period;
        // A sender that fell behind starts counting again instead of sending a burst.
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;
        // Sleeps in slices of at most 20 ms so that StopEvents does not have to wait out a long
        // period.
        while (!FStopEvents && std::chrono::steady_clock::now() < next)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                next - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
}

void TKWTestSiteAlarms::StopServer(size_t AIndex) {
    // The stream lock stays free: the server's handlers may need it while the server ends.
    std::lock_guard<std::mutex> sending(FSendLock);
    FSite.StopServer(AIndex);
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Erased only after the server has ended, so a stream that one of its handlers added
        // meanwhile goes too.
        std::erase_if(FStreams, [&](const auto& s) { return s.second.Server == AIndex; });
    }
    FStreamsChanged.notify_all();
}

}  // namespace kw::testing

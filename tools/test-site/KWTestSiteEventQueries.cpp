/*
 * Answers event queries over sessions, with one worker thread for each session opened. Open
 * selects the events from the history and starts the worker, which sends them in batches and then
 * an empty datagram marked as completed. The session handlers and the control methods share one
 * TState: they change a worker's flags under Lock and signal Changed, on which workers and
 * WaitForSessions wait. Finished workers stay listed until destruction, so a session's index is
 * its order of opening.
 */
#include "tools/test-site/KWTestSiteEventQueries.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "clientcommon/site/KWClientSiteMgr.h"

namespace kw::testing {

namespace {

constexpr int32_t cDefaultBatch = 100;

// The type is checked before the read, so entries that are not strings are passed over. The name
// must match "ZLib" exactly.
bool AsksForCompression(const IKWDataPtr& ARequest) {
    IKWDataPtr list = FindSubTree(ARequest, "__Compressions");
    if (!list) return false;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetDataTypeByIndex(i) == dtString && list->ReadString(i) == "ZLib") return true;
    return false;
}

// The compressed form of a tree, as servers answer a request for compression.
IKWDataPtr Compressed(const IKWDataPtr& AData) {
    const std::vector<uint8_t> plain = AData->SaveToBytes();
    // compressBound gives the largest size the output can need. compress2 then overwrites size
    // with the bytes really used, and the buffer is cut to that.
    uLongf size = compressBound(uLong(plain.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, plain.data(), uLong(plain.size()), Z_BEST_SPEED) != Z_OK)
        throw Exception("compress2 failed");
    packed.resize(size);
    IKWDataPtr data = CreateKWData();
    data->WriteString("__Compression", "ZLib");
    data->WriteRawData("Data", packed);
    return data;
}

}  // namespace

// Must be owned by a shared_ptr, because Open takes a weak pointer to it with weak_from_this.
struct TKWTestSiteEventQueries::TState : std::enable_shared_from_this<TState> {
    // The request, events, batch size and total are set before the thread starts; after that only
    // the worker touches Events. Credit, Sent, LastSent, Stop, Done and Session change under the
    // state's Lock.
    struct TWorker {
        IKWSessionPtr Session;
        size_t Server = 0;
        IKWDataPtr Request;
        std::vector<TKWTestSiteEventHistory::TEvent> Events;
        size_t Batch = cDefaultBatch;
        bool Compress = false;
        // Datagrams the worker may still send while the state is held; not used up otherwise.
        int64_t Credit = 0;  // -1: unlimited
        size_t Sent = 0, Total = 0;
        TUTCTime LastSent = 0;
        bool Stop = false, Done = false;
        std::thread Thread;
    };

    explicit TState(const TKWTestSiteEventHistory& AHistory) : History(AHistory) {}

    void Open(size_t AServer, const IKWSessionPtr& ASession, const IKWDataPtr& AUserRequest,
              TKWSessionRequestEvent& AOnRequest);
    void Run(const std::shared_ptr<TWorker>& AWorker);
    void Closed(const IKWSessionPtr& ASession);
    IKWDataPtr Datagram(TWorker& AWorker, size_t& APosition, bool& AFinal);

    // Held by reference, so the history must outlive the workers that read it.
    const TKWTestSiteEventHistory& History;
    std::mutex Lock;
    std::condition_variable Changed;
    bool Ended = false, Held = false;
    std::vector<std::string> Features;
    std::vector<std::string> Commands{"AllEvents", "Traffic", "LicensePlate", "PeopleCounter", "ObjectCounter", "FaceCounter"};
    std::vector<std::shared_ptr<TWorker>> Workers;
};

void TKWTestSiteEventQueries::TState::Open(size_t AServer, const IKWSessionPtr& ASession, const IKWDataPtr& AUserRequest,
                                           TKWSessionRequestEvent& AOnRequest) {
    auto worker = std::make_shared<TWorker>();
    worker->Session = ASession;
    worker->Server = AServer;
    worker->Request = AUserRequest->Clone();
    worker->Compress = AsksForCompression(AUserRequest);
    IKWDataPtr query = FindSubTree(AUserRequest, "QueryData");
    // Thrown before the worker is listed or its thread started, so a refused query leaves nothing
    // to clean up.
    if (!query) throw Exception("EventQueryManager: no QueryData");
    const TGUID detector = query->ReadGUID("DetectorID", TGUID{});
    const int32_t d = History.DetectorIndex(detector);
    // Only the server that records the detector has its events.
    if (d >= 0 && History.Detectors()[size_t(d)].Server == AServer) {
        const TUTCTime start = query->ReadUTCTime("StartTime", 0);
        // An end time selects the range query and the count is ignored. Without one, a missing
        // EventCount reads as 0 and gives no events, and a direction other than "eqdBackward"
        // means forward.
        if (query->Exists("EndTime"))
            worker->Events = History.Events(detector, start, query->ReadUTCTime("EndTime", 0));
        else
            worker->Events = History.EventsFrom(detector, start, query->ReadInteger("EventCount", 0),
                                                query->ReadString("Direction") == "eqdBackward");
        std::vector<int32_t> codes;
        if (IKWDataPtr list = FindSubTree(query, "EventCodes"))
            for (int32_t i = 0; i < list->GetCount(); ++i) codes.push_back(list->ReadInteger(i));
        // An empty code list means no filter. The filter works on events already limited by
        // EventCount, so ten generated events filtered to code 1 leave five.
        if (!codes.empty())
            std::erase_if(worker->Events, [&](const auto& e) {
                return std::find(codes.begin(), codes.end(), int32_t(e.EventCode)) == codes.end();
            });
    }
    const int32_t batch = query->ReadInteger("CacheEventCount", 0);
    worker->Batch = batch > 0 ? size_t(batch) : size_t(cDefaultBatch);
    // Rounds the batches up and adds the completing datagram: 250 events in batches of 100 give 3
    // + 1 = 4, and no events give 1.
    worker->Total = (worker->Events.size() + worker->Batch - 1) / worker->Batch + 1;

    // Copies the handler already set before it is replaced below, so that commands other than
    // "Stop" still reach it.
    TKWSessionRequestEvent table = AOnRequest;
    // Weak pointers keep the handler from prolonging the life of the state or the worker. Once
    // either is gone, "Stop" goes to the earlier handler as well.
    std::weak_ptr<TWorker> weak = worker;
    std::weak_ptr<TState> self = weak_from_this();
    AOnRequest = [self, weak, table](const IKWRequestPtr& ARequest) {
        auto state = self.lock();
        auto w = weak.lock();
        if (!state || !w || ARequest->GetCommand() != "Stop") return table(ARequest);
        IKWDataPtr answer = CreateKWData();
        {
            // RecentTime is the time of the last event whose sending has been recorded, or 0 if
            // there is none. A datagram being sent at this moment is not yet counted.
            std::lock_guard<std::mutex> guard(state->Lock);
            w->Stop = true;
            answer->WriteUTCTime("RecentTime", w->LastSent);
        }
        state->Changed.notify_all();
        ARequest->SendResponse(answer);
    };
    // The check, the listing and the thread start share one lock. The destructor sets Ended under
    // it and then copies the list, so it either sees a worker with its thread running or this call
    // throws.
    std::lock_guard<std::mutex> guard(Lock);
    if (Ended) throw Exception("EventQueryManager has ended");
    Workers.push_back(worker);
    worker->Thread = std::thread([this, worker] { Run(worker); });
    Changed.notify_all();
}

IKWDataPtr TKWTestSiteEventQueries::TState::Datagram(TWorker& AWorker, size_t& APosition, bool& AFinal) {
    IKWDataPtr data = CreateKWData();
    IKWDataPtr events = data->WriteKWData("Events");
    const size_t end = std::min(AWorker.Events.size(), APosition + AWorker.Batch);
    // The batch that carries the last events is not marked; the next call finds nothing left and
    // is the final one. With 250 events and batches of 100, the positions at entry are 0, 100, 200
    // and 250.
    AFinal = APosition >= end;
    for (; APosition < end; ++APosition) events->AddKWData(History.Record(AWorker.Events[APosition]));
    if (AFinal)
        data->WriteBoolean("Completed", true);
    else
        data->WriteUTCTime("RecentTime", AWorker.Events[end - 1].Time);
    return AWorker.Compress ? Compressed(data) : data;
}

void TKWTestSiteEventQueries::TState::Run(const std::shared_ptr<TWorker>& AWorker) {
    IKWSessionPtr session = AWorker->Session;
    size_t position = 0;
    try {
        session->WaitForReady();
        for (bool final = false; !final;) {
            {
                std::unique_lock<std::mutex> lock(Lock);
                // While held, a worker sleeps until it has credit, is stopped or the state ends. A
                // credit of -1 also passes, and the decrement below leaves it alone.
                Changed.wait(lock, [&] { return AWorker->Stop || Ended || !Held || AWorker->Credit != 0; });
                // A stopped query ends without the completing datagram.
                if (AWorker->Stop || Ended) break;
                if (Held && AWorker->Credit > 0) --AWorker->Credit;
            }
            IKWDataPtr datagram = Datagram(*AWorker, position, final);
            // Sent without the lock, so a slow link does not hold up the other workers or a "Stop"
            // request.
            session->SendDatagram("Events", datagram);
            std::lock_guard<std::mutex> guard(Lock);
            ++AWorker->Sent;
            // Position stays 0 when there are no events, and then there is no last event to read.
            if (position > 0) AWorker->LastSent = AWorker->Events[position - 1].Time;
        }
    } catch (const std::exception&) {
        // The link ended: nothing more to send.
    }
    {
        std::lock_guard<std::mutex> guard(Lock);
        AWorker->Done = true;
        // Cleared under the lock because Closed compares it there. The local copy keeps the
        // session alive until this method returns.
        AWorker->Session = nullptr;
        // A site that runs for long answers many queries: what was sent is let go.
        std::vector<TKWTestSiteEventHistory::TEvent>().swap(AWorker->Events);
    }
    Changed.notify_all();
}

// Only flags the worker and wakes it, without joining, so the session's callback does not wait for
// the thread. A finished worker has no session and is not matched.
void TKWTestSiteEventQueries::TState::Closed(const IKWSessionPtr& ASession) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        for (auto& w : Workers)
            if (w->Session == ASession) w->Stop = true;
    }
    Changed.notify_all();
}

TKWTestSiteEventQueries::TKWTestSiteEventQueries(TKWTestSite& ASite, const TKWTestSiteEventHistory& AHistory)
    : FState(std::make_shared<TState>(AHistory)) {
    // The handlers hold the state weakly, so a call that comes after this object's destruction
    // throws instead of using a dead state.
    std::weak_ptr<TState> weak = FState;
    ASite.RegisterProcedure("EventQueryManager", "GetRegisteredCommands", TKWProcedureKind::Reads, [weak](const auto&, const auto&) {
        auto state = weak.lock();
        if (!state) throw Exception("EventQueryManager has ended");
        IKWDataPtr answer = CreateKWData();
        std::lock_guard<std::mutex> guard(state->Lock);
        answer->WriteKWData("Features")->AddStrings(state->Features);
        answer->WriteKWData("QueryCommands")->AddStrings(state->Commands);
        return answer;
    });
    // Each server's handler captures its own index, which Open compares with the server that
    // records the detector.
    for (size_t i = 0; i < ASite.ServerCount(); ++i)
        ASite.Server(i)->ServeSessions(
            "EventQueryManager",
            [weak, i](const IKWSessionPtr& ASession, const IKWDataPtr& AUserRequest, TKWSessionRequestEvent& AOnRequest) {
                auto state = weak.lock();
                if (!state) throw Exception("EventQueryManager has ended");
                state->Open(i, ASession, AUserRequest, AOnRequest);
            },
            [weak](const IKWSessionPtr& ASession) {
                if (auto state = weak.lock()) state->Closed(ASession);
            });
}

TKWTestSiteEventQueries::~TKWTestSiteEventQueries() {
    std::vector<std::shared_ptr<TState::TWorker>> workers;
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        FState->Ended = true;
        // The list is copied so that the joins can run without the lock. Workers need that lock to
        // finish, and joining while holding it would deadlock.
        workers = FState->Workers;
    }
    FState->Changed.notify_all();
    for (auto& w : workers)
        if (w->Thread.joinable()) w->Thread.join();
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->Workers.clear();
}

void TKWTestSiteEventQueries::SetRegisteredCommands(const std::vector<std::string>& AFeatures,
                                                    const std::vector<std::string>& ACommands) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->Features = AFeatures;
    FState->Commands = ACommands;
}

// Counts the sessions opened so far, finished ones included.
size_t TKWTestSiteEventQueries::SessionCount() {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Workers.size();
}

// Returns false when the time runs out first. Open signals Changed after listing a worker, which
// wakes this wait.
bool TKWTestSiteEventQueries::WaitForSessions(size_t ACount, int32_t AMilliseconds) {
    std::unique_lock<std::mutex> lock(FState->Lock);
    return FState->Changed.wait_for(lock, std::chrono::milliseconds(AMilliseconds),
                                    [&] { return FState->Workers.size() >= ACount; });
}

size_t TKWTestSiteEventQueries::SessionServer(size_t AIndex) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Workers.at(AIndex)->Server;
}

// The number planned when the query was opened, not the number sent; a stopped session may have
// sent fewer. An index out of range throws, as in the other methods that use at.
size_t TKWTestSiteEventQueries::SessionDatagrams(size_t AIndex) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Workers.at(AIndex)->Total;
}

bool TKWTestSiteEventQueries::SessionDone(size_t AIndex) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Workers.at(AIndex)->Done;
}

IKWDataPtr TKWTestSiteEventQueries::SessionRequest(size_t AIndex) {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Workers.at(AIndex)->Request;
}

// Ending the hold lets waiting workers go on without using their credit, which is kept for a later
// hold.
void TKWTestSiteEventQueries::Hold(bool AValue) {
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        FState->Held = AValue;
    }
    FState->Changed.notify_all();
}

// Credit adds up: 3 and then 2 allow 5 datagrams, the completing one included. A negative count
// lifts the limit for good, since later calls with a positive count leave -1 as it is.
void TKWTestSiteEventQueries::Release(size_t AIndex, int32_t ACount) {
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        auto& w = FState->Workers.at(AIndex);
        if (ACount < 0)
            w->Credit = -1;
        else if (w->Credit >= 0)
            w->Credit += ACount;
    }
    FState->Changed.notify_all();
}

}  // namespace kw::testing

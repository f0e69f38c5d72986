// An event query over about 100,000 recorded events of a simulated site on loopback (one server,
// two detectors, three days), from the start until the completion: events per second received
// into the query's time-ordered list, and the heap the finished query holds per event. Beside it
// the outside peer: the same datagram bytes through one raw TCP socket on loopback, read by one
// thread, as the limit of the machine.
// No equal peer: the raw socket carries the same datagram bytes without parsing or the sorted
// list; "peer_events_per_s" is the machine's limit, not a like-for-like ratio.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/paired_bench.h"
#include "bench/raw_loopback_link.h"
#include "clientcommon/managers/KWClientEventQueryMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "platform/WinDebug.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteEventQueries.h"
#include "tools/test-site/fixtures/KWTestSiteClients.h"

namespace {

using namespace kw;
using kw::testing::TKWTestSiteDescription;
using kw::testing::TKWTestSiteEventHistory;

constexpr int32_t cBatch = 1000;

TKWTestSiteDescription QueryDescription() {
    TKWTestSiteDescription description = TKWTestSiteDescription::Default();
    description.Servers.resize(1);
    description.Devices.clear();
    description.AlarmObjects = {{{TGUID::NewGuid(), "Door"}, "AlarmDetectorInput"},
                                {{TGUID::NewGuid(), "Fence"}, "AlarmDetectorMotion"}};
    return description;
}

TKWTestSiteEventHistory::TOptions HistoryOptions() {
    TKWTestSiteEventHistory::TOptions options;
    options.Days = 3;
    options.EventsPerHour = 700;  // 2 detectors x 72 hours x 700: about 100,800 events
    options.End = 13'400'000'000'000;
    return options;
}

// The completion of the running query.
struct TCompletion {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Done = false;
    void Reset() {
        std::lock_guard<std::mutex> guard(Lock);
        Done = false;
    }
    void Set() {
        std::lock_guard<std::mutex> guard(Lock);
        Done = true;
        Changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(Lock);
        Changed.wait(guard, [&] { return Done; });
    }
};

struct TQuerySite {
    TKWTestSiteDescription Description = QueryDescription();
    kw::testing::TKWTestSite Site{Description, kw::testing::TKWTestSite::TOptions{"127.0.0.1", 0}};
    TKWTestSiteEventHistory History{Description, HistoryOptions()};
    kw::testing::TKWTestSiteEventQueries Queries{Site, History};
    kw::testing::TKWTestSiteClients Clients;
    IKWClientEventQueryManagerPtr Manager;
    TCompletion Completion;

    TQuerySite() {
        SetDebugOutputSink(nullptr);
        Manager = Clients.Manager<IKWClientEventQueryManager>(Site, TKWSiteManagerKind::EventQueryMgr);
    }
    IKWEventQueryPtr Run() {
        Completion.Reset();
        TKWEventQueryParams params;
        params.FStartTime = History.StartTime();
        params.FEndTime = History.EndTime();
        params.FCacheEventCount = cBatch;
        IKWEventQueryPtr query = Manager->StartAllEventsQuery(
            params, {History.Detectors()[0].ID, History.Detectors()[1].ID},
            [this](IKWEventQuery*, int32_t, int32_t) { Completion.Set(); });
        Completion.Wait();
        return query;
    }
    // The bytes of the "Events" datagrams the server sends for the whole history.
    std::vector<size_t> DatagramSizes() const {
        std::vector<size_t> sizes;
        for (const auto& detector : History.Detectors()) {
            const auto events = History.Events(detector.ID, History.StartTime(), History.EndTime());
            for (size_t i = 0; i < events.size(); i += cBatch) {
                IKWDataPtr datagram = CreateKWData();
                IKWDataPtr list = datagram->WriteKWData("Events");
                for (size_t j = i; j < std::min(events.size(), i + cBatch); ++j) list->AddKWData(History.Record(events[j]));
                datagram->WriteUTCTime("RecentTime", events[std::min(events.size(), i + cBatch) - 1].Time);
                sizes.push_back(size_t(datagram->GetSize()));
            }
        }
        return sizes;
    }
};

TQuerySite& QuerySite() {
    static TQuerySite* site = new TQuerySite;  // kept to the end of the program
    return *site;
}


void BM_EventQuery100k(benchmark::State& state) {
    TQuerySite& site = QuerySite();
    const double events = double(site.History.EventCount());

    // The heap a finished query holds: measured on the first one, before any other is kept.
    static double heldPerEvent = 0;
    if (heldPerEvent == 0) {
        const size_t before = mallinfo2().uordblks;
        IKWEventQueryPtr query = site.Run();
        heldPerEvent = double(mallinfo2().uordblks - before) / events;
    }

    static kwbench::TRawLink* link = new kwbench::TRawLink;  // kept to the end of the program
    const std::vector<size_t> sizes = site.DatagramSizes();
    size_t largest = 0, total = 0;
    for (size_t s : sizes) largest = std::max(largest, s), total += s;
    const std::vector<char> message(largest, 'e');

    kwbench::Paired(
        state, [&] { benchmark::DoNotOptimize(site.Run()); },
        [&] {
            const int64_t target = link->Received() + int64_t(total);
            for (size_t s : sizes)
                for (size_t sent = 0; sent < s;) {
                    const ssize_t n = write(link->Writer, message.data() + sent, s - sent);
                    if (n <= 0) return state.SkipWithError("write");
                    sent += size_t(n);
                }
            link->WaitFor(target);
        });
    state.counters["events"] = events;
    state.counters["events_per_s"] = state.counters["ours_ms"].value > 0 ? events / (state.counters["ours_ms"].value / 1e3) : 0;
    state.counters["peer_events_per_s"] =
        state.counters["peer_ms"].value > 0 ? events / (state.counters["peer_ms"].value / 1e3) : 0;
    state.counters["held_bytes_per_event"] = heldPerEvent;
    state.counters["wire_bytes_per_event"] = double(total) / events;
}
BENCHMARK(BM_EventQuery100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

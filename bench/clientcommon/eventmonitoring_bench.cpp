// Live events from simulated sites on loopback to a subscriber callback, with 1 and 16 watched
// sites: events per second and the send-to-callback latency (p50, p99, microseconds) with one
// batch of one event per site in flight. Beside it the same bytes through a raw TCP socket on
// loopback, read by one thread, as the limit of the machine.
// No equal peer: the raw socket carries the same bytes without parsing or event objects; it is
// the machine's limit, not a like-for-like ratio.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/raw_loopback_link.h"
#include "clientcommon/managers/KWEventMonitoring.h"
#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "clientcommon/transport/KWCommunication.h"
#include "platform/WinDebug.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteAlarms.h"

namespace {

using namespace kw;
using Clock = std::chrono::steady_clock;

const TPasswordWithText cPassword{"hash-of-secret", "secret", ""};

// What the callbacks counted and when the last one came.
struct TArrivals {
    std::mutex Lock;
    std::condition_variable Changed;
    int64_t Count = 0;
    std::vector<double> Latencies;  // microseconds
    Clock::time_point BatchStart;

    void Arrived() {
        std::lock_guard<std::mutex> guard(Lock);
        ++Count;
        Latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - BatchStart).count());
        Changed.notify_all();
    }
    void WaitFor(int64_t ACount) {
        std::unique_lock<std::mutex> guard(Lock);
        Changed.wait(guard, [&] { return Count >= ACount; });
    }
};

void ReportLatency(benchmark::State& state, std::vector<double>& ALatencies) {
    if (ALatencies.empty()) return;
    std::sort(ALatencies.begin(), ALatencies.end());
    state.counters["p50_us"] = ALatencies[ALatencies.size() / 2];
    state.counters["p99_us"] = ALatencies[std::min(ALatencies.size() - 1, ALatencies.size() * 99 / 100)];
}

// N sites, one connection each in one connection manager, and one subscribed stream per site.
struct TEventSites {
    std::vector<std::unique_ptr<kw::testing::TKWTestSite>> Sites;
    std::vector<std::unique_ptr<kw::testing::TKWTestSiteAlarms>> Alarms;
    IKWConnectionManagerPtr Manager;
    std::vector<IKWSiteConnectionPtr> Connections;
    IKWEventMonitoringPtr Monitoring;
    std::vector<IKWEventStreamPtr> Streams;
    TArrivals Arrivals;

    explicit TEventSites(size_t ACount) {
        SetDebugOutputSink(nullptr);
        InitCommunicationSystem(false);
        InitStreamReaderConnectThread();
        Manager = Create<TKWConnectionManager, IKWConnectionManager>();
        DefaultConnectionManager = Manager;
        Monitoring = Create<TKWClientEventMonitoring, IKWEventMonitoring>(Manager, false);
        Monitoring->Start();
        InstallSiteManagerFactories();
        for (size_t i = 0; i < ACount; ++i) {
            Sites.push_back(std::make_unique<kw::testing::TKWTestSite>(1, "Site " + std::to_string(i)));
            Sites.back()->AddUser("admin", cPassword.Hash);
            Alarms.push_back(std::make_unique<kw::testing::TKWTestSiteAlarms>(*Sites.back()));
            Connections.push_back(TKWSiteConnection::Create(Sites.back()->Address(0), "admin", cPassword, ctSDK));
            Manager->AddNewSiteConnectionToList(Connections.back(), false);
            Streams.push_back(Monitoring->SubscribeEventStream(
                Sites.back()->SiteID(), [this](const IKWEventStreamPtr&, const IKWEventPtr&) { Arrivals.Arrived(); }));
        }
        for (auto& alarms : Alarms) alarms->WaitForStreams(1, 30000);
    }
};

TEventSites& Sites(size_t ACount) {
    static std::map<size_t, TEventSites*> sites;
    auto& entry = sites[ACount];
    if (!entry) entry = new TEventSites(ACount);  // kept to the end of the program
    return *entry;
}

void BM_EventsToSubscriber(benchmark::State& state) {
    TEventSites& sites = Sites(static_cast<size_t>(state.range(0)));
    std::vector<IKWDataPtr> events;
    for (auto& alarms : sites.Alarms) events.push_back(alarms->NewEvent());
    {
        std::lock_guard<std::mutex> guard(sites.Arrivals.Lock);
        sites.Arrivals.Latencies.clear();
    }
    int64_t sent = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(sites.Arrivals.Lock);
            sent = sites.Arrivals.Count;
            sites.Arrivals.BatchStart = Clock::now();
        }
        // A new tree per event: the stream skips an object it delivered last.
        for (size_t i = 0; i < sites.Alarms.size(); ++i) sent += sites.Alarms[i]->Send(sites.Alarms[i]->NewEvent());
        sites.Arrivals.WaitFor(sent);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::lock_guard<std::mutex> guard(sites.Arrivals.Lock);
    ReportLatency(state, sites.Arrivals.Latencies);
}
BENCHMARK(BM_EventsToSubscriber)->Arg(1)->Arg(16)->UseRealTime();

// The outside peer: the same number of event-sized messages per batch over one raw loopback
// socket, read by one thread.
void BM_RawSocketEvents(benchmark::State& state) {
    static kwbench::TRawLink* link = new kwbench::TRawLink;  // kept to the end of the program
    kw::testing::TKWTestSite site(1);
    kw::testing::TKWTestSiteAlarms alarms(site);
    // The bytes of one event datagram as the stream carries it.
    IKWDataPtr datagram = CreateKWData();
    datagram->WriteString("StreamClass", "Event");
    datagram->WriteKWData("Data", alarms.NewEvent());
    const std::vector<char> message(static_cast<size_t>(datagram->GetSize()), 'e');
    const int64_t perBatch = state.range(0);
    std::vector<double> latencies;
    int64_t total;
    {
        std::lock_guard<std::mutex> guard(link->Lock);
        total = link->Bytes;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int64_t i = 0; i < perBatch; ++i) {
            if (write(link->Writer, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
                state.SkipWithError("write");
            total += static_cast<int64_t>(message.size());
        }
        link->WaitFor(total);
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * perBatch);
    ReportLatency(state, latencies);
}
BENCHMARK(BM_RawSocketEvents)->Arg(1)->Arg(16)->UseRealTime();

}  // namespace

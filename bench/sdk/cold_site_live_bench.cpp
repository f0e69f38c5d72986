// The first frames of a cold simulated site: the demo site's five cameras (H.264 1080p and 720p,
// HEVC 720p, the own codec at 10 fps, the plate camera at 8 fps), subscribed by the client's
// monitoring as soon as the site has started (its loops, encoded from its start, still being
// made). Per camera: the seconds from the subscribe to the first picture, and the latency of every
// picture from its image time to its arrival. The peer is the same site with every loop made before the subscribe (a warm site, as a
// real camera that is already streaming): a stream begins on the key frame of the GOP the camera
// shows, so its first picture waits only for the start and the transport, what a cold site can do
// at best. Release build; the machine's load changes it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/paired_bench.h"
#include "clientcommon/live/KWClientVideoMonitoring.h"
#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "clientcommon/transport/KWClientStreamReader.h"
#include "platform/MainThread.h"
#include "platform/WinDebug.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteLive.h"

namespace {

using namespace kw;
using namespace kw::testing;
using Clock = std::chrono::steady_clock;

struct TCamera {
    std::mutex Lock;
    Clock::time_point First{};
    int Frames = 0;
    double LatencySum = 0, LatencyMax = 0;  // milliseconds
};

struct TRound {
    double WorstFirst = 0;    // the slowest camera's first picture, seconds after the subscribe
    double WorstLatency = 0;  // the highest mean latency of a camera, milliseconds
    double MaxLatency = 0;    // the highest latency of any picture, milliseconds
    std::vector<std::string> Names;
    std::vector<double> First;  // each camera's first picture, seconds after the subscribe
};

// One site from its start: AWarm makes every loop before the subscribe.
TRound Round(bool AWarm, double AWatchSeconds) {
    const TKWTestSiteDescription description = TKWTestSiteDescription::Default();
    TKWTestSite site(description, TKWTestSite::TOptions{"127.0.0.1", 0});
    site.AddUser("admin", "h");
    // As the site program's loops, running from a time past (here mid-way between two key frames),
    // not from the subscribe: the camera seldom shows a key frame at the subscribe.
    TKWTestMediaStore media(description, GetUTCTime() - 4321);
    media.MakeAllAhead(std::max(1u, std::thread::hardware_concurrency() / 2));
    if (AWarm)
        while (media.Loops().size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TKWTestSiteLive live(site, media);
    IKWConnectionManagerPtr manager = Create<TKWConnectionManager, IKWConnectionManager>();
    DefaultConnectionManager = manager;
    InstallSiteManagerFactories();
    IKWSiteConnectionPtr connection = TKWSiteConnection::Create(site.Address(0), "admin", {"h", "", ""}, ctSDK);
    connection->CallComponentsAfterConnected();
    manager->AddNewSiteConnectionToList(connection, false);
    auto monitoring =
        IPtr<TKWClientVideoMonitoring>(Create<TKWClientVideoMonitoring>(manager, TKWVideoMonitoringClock{}));
    monitoring->Start();

    std::vector<std::unique_ptr<TCamera>> cameras;
    std::vector<IKWVideoStreamPtr> streams;
    const Clock::time_point subscribed = Clock::now();
    for (const auto& device : description.Devices)
        for (const auto& camera : device.Cameras) {
            cameras.push_back(std::make_unique<TCamera>());
            TCamera* c = cameras.back().get();
            streams.push_back(monitoring->SubscribeVideoStream(
                site.SiteID(), camera.ID, 1.0, 4096, 4096,
                [c](const IKWVideoStreamPtr&, const IKWVideoFramePtr& f) {
                    if (f->GetFrameType() != vftImage) return;
                    const double latency = static_cast<double>(GetUTCTime() - f->GetImageTime());
                    std::lock_guard<std::mutex> guard(c->Lock);
                    if (c->Frames++ == 0) c->First = Clock::now();
                    c->LatencySum += latency;
                    c->LatencyMax = std::max(c->LatencyMax, latency);
                },
                suMonitoring, VideoStreamPriorityLast, false, true));
        }
    // Every camera watched for AWatchSeconds from its first picture, a minute at most.
    const auto watched = [&] {
        for (auto& c : cameras) {
            std::lock_guard<std::mutex> guard(c->Lock);
            if (c->Frames == 0 || Clock::now() - c->First < std::chrono::duration<double>(AWatchSeconds)) return false;
        }
        return true;
    };
    while (!watched() && Clock::now() - subscribed < std::chrono::seconds(60)) {
        ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    TRound round;
    for (const auto& device : description.Devices)
        for (const auto& camera : device.Cameras) round.Names.push_back(camera.Name);
    for (auto& c : cameras) {
        std::lock_guard<std::mutex> guard(c->Lock);
        round.First.push_back(c->Frames ? std::chrono::duration<double>(c->First - subscribed).count() : 60.0);
        round.WorstFirst = std::max(round.WorstFirst, round.First.back());
        if (c->Frames) round.WorstLatency = std::max(round.WorstLatency, c->LatencySum / c->Frames);
        round.MaxLatency = std::max(round.MaxLatency, c->LatencyMax);
    }
    for (auto& s : streams) monitoring->UnsubscribeVideoStream(s);
    monitoring->Flush();
    streams.clear();
    monitoring = nullptr;
    if (auto d = connection.Query<IKWDisconnectable>()) d->Disconnect();
    connection = nullptr;
    ProcessMessages();
    DefaultConnectionManager = nullptr;
    manager = nullptr;
    return round;
}

void BM_ColdSiteFirstFrames(benchmark::State& state) {
    SetDebugOutputSink(nullptr);
    InitCommunicationSystem(false);
    InitStreamReaderConnectThread();
    std::vector<double> coldFirst, warmFirst, coldLatency, maxLatency;
    std::vector<std::string> names;
    std::vector<std::vector<double>> coldCamera, warmCamera;  // by camera, a figure a round
    bool warmFirstInRound = false;
    for (auto _ : state) {
        TRound cold, warm;
        if (warmFirstInRound) warm = Round(true, 3);
        cold = Round(false, 3);
        if (!warmFirstInRound) warm = Round(true, 3);
        warmFirstInRound = !warmFirstInRound;
        coldFirst.push_back(cold.WorstFirst);
        warmFirst.push_back(warm.WorstFirst);
        coldLatency.push_back(std::max(cold.WorstLatency, warm.WorstLatency));
        maxLatency.push_back(std::max(cold.MaxLatency, warm.MaxLatency));
        state.SetIterationTime(cold.WorstFirst);
        names = cold.Names;
        coldCamera.resize(names.size());
        warmCamera.resize(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            coldCamera[i].push_back(cold.First[i]);
            warmCamera[i].push_back(warm.First[i]);
        }
    }
    // Each camera's first picture, cold and warm: the median and the range over the rounds.
    for (size_t i = 0; i < names.size(); ++i)
        for (auto [figures, kind] : {std::pair{&coldCamera[i], "cold"}, std::pair{&warmCamera[i], "warm"}}) {
            const std::string name = names[i] + "_" + kind;
            state.counters[name + "_s"] = kwbench::Median(*figures);
            state.counters[name + "_min_s"] = *std::min_element(figures->begin(), figures->end());
            state.counters[name + "_max_s"] = *std::max_element(figures->begin(), figures->end());
        }
    const double mCold = kwbench::Median(coldFirst), mWarm = kwbench::Median(warmFirst);
    state.counters["cold_first_s"] = mCold;
    state.counters["cold_first_min_s"] = *std::min_element(coldFirst.begin(), coldFirst.end());
    state.counters["cold_first_max_s"] = *std::max_element(coldFirst.begin(), coldFirst.end());
    state.counters["warm_first_s"] = mWarm;
    state.counters["vs_peer"] = mCold > 0 ? mWarm / mCold : 0;
    // The worst camera's mean latency and the worst single picture's, cold and warm rounds alike.
    state.counters["mean_latency_ms"] = kwbench::Median(coldLatency);
    state.counters["max_latency_ms"] = *std::max_element(maxLatency.begin(), maxLatency.end());
    StopStreamReaderConnectThread();
    FreeStreamReaderConnectThread();
}
BENCHMARK(BM_ColdSiteFirstFrames)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

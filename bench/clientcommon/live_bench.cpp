// Live delivery from a local simulated site over loopback: N cameras (the argument, 16 to 256) of
// 1080p H.264 at 25 fps delivered (not decoded) to subscriber callbacks through the live
// monitoring, beside the same streams read by bare stream readers in the same run (the peer: the
// communication layer alone, no engine, the same records to a callback); and 16 of them decoded
// at full size. Reported: the cores of the client's threads (the simulated site's kept apart),
// the client's CPU per camera, the added latency from the server's send to the callback (p50,
// p99) and the frames per second and camera. The goal: 256 cameras on at most one core with a p99
// under 5 ms, and a cost per camera that stays within 20 % from 16 to 256 cameras. Memory: the
// resident memory a camera adds from 64 to 256 cameras (each count in a process of its own), to
// stay within 25 % of what a camera of the raw readers adds; the heap in use beside it tells the
// frames a camera keeps (the chain from its key frame, for a stream that joins) from what the
// allocator and the threads cost besides (docs/large-sites.md says where a camera's bytes go).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "bench/live_bench_site.h"
#include "clientcommon/live/KWClientVideoMonitoring.h"
#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/media/KWVideoFrame.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "clientcommon/transport/KWClientStreamReader.h"
#include "common/KWMeters.h"
#include "platform/MainThread.h"
#include "platform/WinClock.h"

namespace {

using namespace kw;
using namespace kw::testing;
using namespace kw::bench;

// The client side: the communication system, a connection manager and a site connection.
struct TBenchClient {
    explicit TBenchClient(TBenchSite& ASite) {
        Manager = Create<TKWConnectionManager, IKWConnectionManager>();
        DefaultConnectionManager = Manager;
        InstallSiteManagerFactories();
        Connection = TKWSiteConnection::Create(ASite.Site->Address(0), "admin", {"h", "", ""}, ctSDK);
        Connection->CallComponentsAfterConnected();
        Manager->AddNewSiteConnectionToList(Connection, false);
    }
    ~TBenchClient() {
        if (auto d = Connection.Query<IKWDisconnectable>()) d->Disconnect();
        Connection = nullptr;
        ProcessMessages();
        DefaultConnectionManager = nullptr;
    }
    IKWConnectionManagerPtr Manager;
    IKWSiteConnectionPtr Connection;
};

// Runs AProc between the set-up and the end of the stream readers' connect thread.
template <class F>
void WithStreamReaders(F AProc) {
    InitCommunicationSystem(false);
    InitStreamReaderConnectThread();
    AProc();
    StopStreamReaderConnectThread();
    FreeStreamReaderConnectThread();
}

void RunMonitoring(benchmark::State& AState, int ACameras, bool ADecode) {
    WithStreamReaders([&] {
        TBenchSite site(ACameras);
        TBenchClient client(site);
        IPtr<TKWClientVideoMonitoring> monitoring(Create<TKWClientVideoMonitoring>(client.Manager));
        monitoring->Start();
        TLatencies latencies;
        std::vector<IKWVideoStreamPtr> streams;
        for (const TGUID& camera : site.Cameras())
            streams.push_back(monitoring->SubscribeVideoStream(
                site.Site->SiteID(), camera, 1.0, 4096, 4096,
                [&latencies, ADecode](const IKWVideoStreamPtr&, const IKWVideoFramePtr& AFrame) {
                    if (ADecode) AFrame->GetImageScaleDown(1, TKWPixelFormat::pfYUV420Block, false, true, true);
                    if (IKWDataPtr log = AFrame->GetLog()) latencies.Add(log);
                },
                suMonitoring, VideoStreamPriorityLast, false, true));
        for (auto _ : AState) Measure(AState, latencies, ACameras);
        for (auto& s : streams) monitoring->UnsubscribeVideoStream(s);
        monitoring->Flush();
        monitoring->Stop();
    });
}

void BM_LiveDelivered(benchmark::State& AState) { RunMonitoring(AState, static_cast<int>(AState.range(0)), false); }
void BM_LiveDecoded16(benchmark::State& AState) { RunMonitoring(AState, 16, true); }

// The peer: the same streams read by bare stream readers, each record to a callback.
void BM_LiveRawStreamReaders(benchmark::State& AState) {
    const int cameras = static_cast<int>(AState.range(0));
    WithStreamReaders([&] {
        TBenchSite site(cameras);
        TBenchClient client(site);
        TLatencies latencies;
        std::vector<IKWStreamReaderSessionPtr> readers;
        for (const TGUID& camera : site.Cameras()) {
            const TGUID stream = TGUID::NewGuid();
            readers.push_back(CreateStreamReaderServerTCPSession(
                stream, Create<TKWConnectionManagerStreamSessionCreator, IKWStreamSessionCreator>(client.Manager),
                site.Site->SiteID(), site.Site->ServerID(0), "Bench raw reader", nullptr, nullptr, nullptr,
                [&latencies](const TKWStreamData& AData) {
                    if (AData.Data && AData.Data->IndexOf("Log") >= 0) latencies.Add(AData.Data->ReadKWData("Log"));
                }));
            site.Site->Server(0)->WaitForStream(stream, 30000);
            site.StartStream(stream, camera);
        }
        for (auto _ : AState) Measure(AState, latencies, cameras);
        for (auto& r : readers) r->GetObject()->Disconnect();
    });
}

// Peer and engine alternate per camera count, so that both see the same machine.
void RegisterLive() {
    for (int cameras : {16, 64, 128, 256}) {
        benchmark::RegisterBenchmark("BM_LiveRawStreamReaders", BM_LiveRawStreamReaders)
            ->Arg(cameras)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark("BM_LiveDelivered", BM_LiveDelivered)
            ->Arg(cameras)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    }
}
const bool kLiveRegistered = (RegisterLive(), true);
BENCHMARK(BM_LiveDecoded16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The frame made from one live record, as a sub-item's reader thread makes it: 256 cameras in
// turn, each with its own frame pool and its last frame kept until the next one replaces it (so
// every frame also goes back to its pool), from records that came over the wire (written and
// read back). No equal peer: no outside library builds this object; the figure is the share of
// the live path's cost that the frame build takes, per frame.
void BM_LiveFrameBuild(benchmark::State& AState) {
    constexpr int kCameras = 256;
    TKWTestVideoSource video{1920, 1080, 25, 25, 1, "H264", "Bars"};
    auto loop = TKWTestMediaLoop::Generate(video);
    const TGUID site = TGUID::NewGuid();
    std::vector<IKWVideoFramePoolPtr> pools;
    std::vector<IKWVideoFramePtr> last(kCameras);
    std::vector<TGUID> cameras;
    std::vector<std::vector<IKWDataPtr>> records(kCameras);
    for (int c = 0; c < kCameras; ++c) {
        pools.push_back(Create<TKWVideoFramePool, IKWVideoFramePool>(KWVideoFramePoolSubItemCapacity));
        cameras.push_back(TGUID::NewGuid());
        for (int i = 0; i < 4; ++i) {
            IKWDataPtr record = loop->LiveRecord(i % loop->FrameCount(), site, cameras[c], GetUTCTime(), i);
            record->WriteKWData("Log")->WriteInt64("SentNs", NowNs());
            records[c].push_back(CreateKWDataFromBytes(record->SaveToBytes()));
        }
    }
    int64_t frames = 0;
    for (auto _ : AState) {
        for (int c = 0; c < kCameras; ++c) {
            TGUID siteID, cameraID;
            IKWVideoFramePtr frame;
            LoadLiveVideoFrame(pools[c], records[c][frames % 4], siteID, frame, nullptr, 25, 300000, 40000, false,
                               static_cast<int32_t>(frames), GetUTCTime(), nullptr, cameraID);
            last[c] = std::move(frame);
        }
        ++frames;
    }
    AState.SetItemsProcessed(AState.iterations() * kCameras);
}
BENCHMARK(BM_LiveFrameBuild)->Unit(benchmark::kMicrosecond);

// One sample into a 3-second speed meter fed as by N cameras at 25 fps (the monitoring-wide meter
// of the datagrams before it went per camera): the add must not grow with the window. Its own
// clock moves one millisecond per N x 25 / 1000 samples.
void BM_SpeedMeterAdd(benchmark::State& AState) {
    TManualClock clock(10000000);
    TScopedClock scope(clock);
    TKWSpeedMeter meter(3000);
    const double samplesPerMs = AState.range(0) * 25 / 1000.0;
    double due = 0;
    auto add = [&] {
        if ((due += 1.0) >= samplesPerMs) {
            due -= samplesPerMs;
            clock.Advance(1);
        }
        return meter.Add(1400);
    };
    for (int64_t i = 0; i < AState.range(0) * 25 * 3; ++i) add();
    for (auto _ : AState) benchmark::DoNotOptimize(add());
}
BENCHMARK(BM_SpeedMeterAdd)->Arg(64)->Arg(256);

}  // namespace

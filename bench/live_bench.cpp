// Live delivery from a local simulated site over loopback: 64 cameras of 1080p H.264 at 25 fps
// delivered (not decoded) to subscriber callbacks through the live monitoring, beside the same
// streams read by bare stream readers (the communication layer alone, no engine); and 16 of them
// decoded at full size. Reported: the cores the whole process used (the simulated site's senders
// included, the same for both), the added latency from the server's send to the callback (p50,
// p99) and, for the decoding run, the frames decoded per second and camera.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "bench/live_bench_site.h"
#include "clientcommon/transport/KWClientStreamReader.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "clientcommon/live/KWClientVideoMonitoring.h"
#include "platform/MainThread.h"

namespace {

using namespace kw;
using namespace kw::testing;
using namespace kw::bench;

// The client side: the communication system, a connection manager and a site connection.
struct TBenchClient {
    explicit TBenchClient(TBenchSite& ASite) {
        Manager = Create<TKWConnectionManager, IKWConnectionManager>();
        DefaultConnectionManager = Manager;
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

void BM_LiveDelivered64(benchmark::State& AState) { RunMonitoring(AState, 64, false); }
void BM_LiveDecoded16(benchmark::State& AState) { RunMonitoring(AState, 16, true); }

// The peer: the same streams read by bare stream readers.
void BM_LiveRawStreamReaders64(benchmark::State& AState) {
    WithStreamReaders([&] {
        TBenchSite site(64);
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
        for (auto _ : AState) Measure(AState, latencies, 64);
        for (auto& r : readers) r->GetObject()->Disconnect();
    });
}

BENCHMARK(BM_LiveRawStreamReaders64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LiveDelivered64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LiveDecoded16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

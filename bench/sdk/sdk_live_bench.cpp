// Live frames to the application's callbacks through the SDK object model: 16 simulated cameras
// (640x480 H.264, 25 fps) on loopback, each subscribed through its VideoSource with
// StartVideoMonitoring; the callback reads the send time the site stamped on the frame. The peer
// is the same 16 streams read by bare stream readers over the same connection, in the same run.
// Counters: fps_per_camera, the latency from the server's send (p50, p99) and the cores used.
// Why the peer equals ours up to the object model: the same streams over the same connection,
// read without the frame objects and callbacks; the difference is what the object model adds.
#include <benchmark/benchmark.h>

#include "bench/live_bench_site.h"
#include "clientcommon/transport/KWClientStreamReader.h"
#include "clientcommon/live/KWClientVideoMonitoring.h"
#include "platform/ComBase.h"
#include "sdk/nonvisual/SDKSiteConnection.h"
#include "sdk/nonvisual/SDKVideoSources.h"

namespace {

using namespace kw;
using namespace kw::sdk;
using namespace kw::bench;

constexpr int cCameras = 16;

class TLatencyCallback final : public TAutoObject, public IVideoSourceMonitoringCallback {
    KW_COM_INTERFACES(TAutoObject, IVideoSourceMonitoringCallback)
public:
    explicit TLatencyCallback(TLatencies& ALatencies) : FLatencies(ALatencies) {}
    HRESULT OnVideoReceived(IVideoFrame* VideoFrame) override {
        ComPtr<IVideoFrameEx> frame = ComPtr<IVideoFrame>(VideoFrame).As<IVideoFrameEx>();
        if (IKWDataPtr log = frame ? frame->GetVideoFrame()->GetLog() : nullptr) FLatencies.Add(log);
        return S_OK;
    }

private:
    TLatencies& FLatencies;
};

// A site of 16 cameras and an SDK connection to it; the services stop at the end, so that the
// other benchmarks of the program start from a clean process.
struct TSDKBenchConnection {
    TSDKBenchConnection() : Site(cCameras, 640, 480) {
        Site.Site->AddUser("sdk", TKWTestSite::PasswordHash("secret"));
        ComPtr<TSiteConnector> connector = ComNew<TSiteConnector>();
        const TBStr ip("127.0.0.1"), login("sdk"), password("secret");
        connector->Connect(ip.Get(), Site.Site->Address(0).TCPPort, login.Get(), password.Get(),
                           Connection.ReleaseAndGetAddressOf());
    }
    ~TSDKBenchConnection() {
        if (Connection) Connection->Disconnect();
        Connection = nullptr;
        StopSDKServices();
    }
    TBenchSite Site;
    ComPtr<ISiteConnection2> Connection;
};

void BM_SDKLiveDelivered16(benchmark::State& AState) {
    TSDKBenchConnection bench;
    if (!bench.Connection) {
        AState.SkipWithError("no connection");
        return;
    }
    ComPtr<IVideoSourceManager> manager;
    bench.Connection->get_VideoSourceManager(manager.ReleaseAndGetAddressOf());
    ComPtr<IVideoSources> sources;
    manager->get_VideoSources(sources.ReleaseAndGetAddressOf());
    TLatencies latencies;
    ComPtr<TLatencyCallback> callback = ComNew<TLatencyCallback>(latencies);
    std::vector<std::pair<ComPtr<IVideoSource>, LONG>> subscriptions;
    for (const TGUID& camera : bench.Site.Cameras()) {
        ComPtr<IVideoSource> source;
        const GUID id = camera;
        sources->get_VideoSourceByID(&id, source.ReleaseAndGetAddressOf());
        LONG key = 0;
        source->StartVideoMonitoring(callback.Get(), &key);
        subscriptions.emplace_back(source, key);
    }
    for (auto _ : AState) Measure(AState, latencies, cCameras);
    for (auto& [source, key] : subscriptions) source->StopVideoMonitoring(key);
}

// The peer: the same streams read by bare stream readers over the SDK's own connection manager.
void BM_SDKLiveRawStreamReaders16(benchmark::State& AState) {
    TSDKBenchConnection bench;
    if (!bench.Connection) {
        AState.SkipWithError("no connection");
        return;
    }
    TLatencies latencies;
    std::vector<IKWStreamReaderSessionPtr> readers;
    for (const TGUID& camera : bench.Site.Cameras()) {
        const TGUID stream = TGUID::NewGuid();
        readers.push_back(CreateStreamReaderServerTCPSession(
            stream, Create<TKWConnectionManagerStreamSessionCreator, IKWStreamSessionCreator>(SDKConnectionManager()),
            bench.Site.Site->SiteID(), bench.Site.Site->ServerID(0), "Bench raw reader", nullptr, nullptr, nullptr,
            [&latencies](const TKWStreamData& AData) {
                if (AData.Data && AData.Data->IndexOf("Log") >= 0) latencies.Add(AData.Data->ReadKWData("Log"));
            }));
        bench.Site.Site->Server(0)->WaitForStream(stream, 30000);
        bench.Site.StartStream(stream, camera);
    }
    for (auto _ : AState) Measure(AState, latencies, cCameras);
    for (auto& r : readers) r->GetObject()->Disconnect();
}

BENCHMARK(BM_SDKLiveRawStreamReaders16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SDKLiveDelivered16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

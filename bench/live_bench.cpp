// Live delivery from a local simulated site over loopback: 64 cameras of 1080p H.264 at 25 fps
// delivered (not decoded) to subscriber callbacks through the live monitoring, beside the same
// streams read by bare stream readers (the communication layer alone, no engine); and 16 of them
// decoded at full size. Reported: the cores the whole process used (the simulated site's senders
// included, the same for both), the added latency from the server's send to the callback (p50,
// p99) and, for the decoding run, the frames decoded per second and camera.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "clientcommon/KWClientStreamReader.h"
#include "clientcommon/KWConnectionMgr.h"
#include "clientcommon/KWSiteConnection.h"
#include "clientcommon/live/KWClientVideoMonitoring.h"
#include "clientcommon/testing/KWTestSite.h"
#include "clientcommon/testing/sitetool/KWTestMediaLoop.h"
#include "platform/MainThread.h"

namespace {

using namespace kw;
using namespace kw::testing;
using Clock = std::chrono::steady_clock;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct TLatencies {
    std::mutex Lock;
    std::vector<double> Ms;
    std::atomic<bool> Measuring{false};
    std::atomic<int64_t> Frames{0};
    void Add(const IKWDataPtr& ARecord) {
        if (!Measuring) return;
        const double ms = (NowNs() - ARecord->ReadInt64("SentNs")) / 1e6;
        ++Frames;
        std::lock_guard<std::mutex> guard(Lock);
        Ms.push_back(ms);
    }
    double Percentile(double AP) {
        std::lock_guard<std::mutex> guard(Lock);
        if (Ms.empty()) return 0;
        std::sort(Ms.begin(), Ms.end());
        return Ms[std::min(Ms.size() - 1, size_t(AP * Ms.size()))];
    }
};

// A site of one server with ACameras cameras sharing one generated loop.
class TBenchSite {
public:
    explicit TBenchSite(int ACameras) {
        TKWTestSiteDescription d;
        d.SiteID = TGUID::NewGuid();
        d.SiteName = "Bench site";
        d.Servers.push_back({{TGUID::NewGuid(), "Server 1"}, 0});
        d.Roles.push_back({{TGUID::NewGuid(), "Operators"}, {"AllAccess"}});
        TKWTestDevice device;
        device.ID = TGUID::NewGuid();
        device.Name = "Encoder";
        device.Model = "Simulated encoder";
        for (int i = 0; i < ACameras; ++i) {
            TKWTestCamera c;
            c.ID = TGUID::NewGuid();
            c.Name = "Camera " + std::to_string(i + 1);
            c.Video = {1920, 1080, 25, 25, 1, "H264", "Bars"};
            device.Cameras.push_back(c);
        }
        d.Devices.push_back(device);
        Description = d;
        Loop = TKWTestMediaLoop::Generate(device.Cameras[0].Video);
        Site = std::make_unique<TKWTestSite>(d, TKWTestSite::TOptions{"127.0.0.1", 0});
        Site->AddUser("admin", "h");
        Site->Server(0)->RegisterProcedure("VideoMonitoringManager", "StartVideoMonitoringTCP",
                                           [this](const IKWRequestPtr&, const IKWDataPtr& AData) {
                                               StartStream(AData->ReadGUID("StreamID", TGUID{}),
                                                           AData->ReadGUID("CameraID", TGUID{}));
                                               return CreateKWData();
                                           });
        for (const char* p : {"StopVideoMonitoringTCP", "SetMotionInfo", "ReportCamerasResolutionAndBandwidth"})
            Site->Server(0)->RegisterProcedure("VideoMonitoringManager", p,
                                               [](const IKWRequestPtr&, const IKWDataPtr&) { return CreateKWData(); });
    }
    ~TBenchSite() {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Sources.clear();
        }
        Site->StopAll();
    }
    void StartStream(const TGUID& AStreamID, const TGUID& ACameraID) {
        auto fill = LiveFill(Loop, Site->SiteID(), ACameraID);
        auto source = std::make_unique<TKWTestStreamSource>(
            *Site->Server(0), "Video", [fill](const TGUID& AStream, int32_t ASequence, const IKWDataPtr& AData) {
                fill(AStream, ASequence, AData);
                // The record's "Log" tree travels into the frame (GetLog): it carries the send time.
                AData->WriteKWData("Log")->WriteInt64("SentNs", NowNs());
            });
        source->SetQueued(true);
        source->Start({AStreamID}, 25, -1);
        std::lock_guard<std::mutex> guard(Lock);
        Sources.push_back(std::move(source));
    }
    std::vector<TGUID> Cameras() const {
        std::vector<TGUID> ids;
        for (const auto& c : Description.Devices[0].Cameras) ids.push_back(c.ID);
        return ids;
    }

    TKWTestSiteDescription Description;
    std::shared_ptr<const TKWTestMediaLoop> Loop;
    std::unique_ptr<TKWTestSite> Site;
    std::mutex Lock;
    std::vector<std::unique_ptr<TKWTestStreamSource>> Sources;
};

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

// Runs the subscribers for a second to settle and five to measure.
void Measure(benchmark::State& AState, TLatencies& ALatencies, int ACameras) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ALatencies.Measuring = true;
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    ALatencies.Measuring = false;
    AState.SetIterationTime(wall);
    AState.counters["cores"] = cpu / wall;
    AState.counters["p50_ms"] = ALatencies.Percentile(0.5);
    AState.counters["p99_ms"] = ALatencies.Percentile(0.99);
    AState.counters["fps_per_camera"] = double(ALatencies.Frames.load()) / wall / ACameras;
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

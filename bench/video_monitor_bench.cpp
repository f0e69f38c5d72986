// Sixteen video monitor controls of 640 x 360 on one device, fed by sixteen cameras of the
// simulated site at 25 frames a second (640 x 360 MJPEG over 127.0.0.1), against the peer: the
// same sixteen streams decoded by plain callbacks without drawing, exactly as the control decodes
// them on the reader threads (full size, YUY2 through the frame's own decoder). Both runs carry the
// site's own serving cost, which is the same in both; the difference is the drawing's cost.
// A third run only receives the frames: the site's and the transport's share. The drawing's cost is
// (monitors - decoding) against the decoding's (decoding - receiving).
// Counters: cores used (process CPU time / wall time), frames shown and dropped per second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <mutex>

#include "clientcommon/testing/KWTestDeviceSite.h"
#include "clientcommon/testing/sitetool/KWTestSiteLive.h"
#include "platform/MainThread.h"
#include "sdk/nonvisual/BralvinoVideoSDKEx.h"
#include "sdk/nonvisual/SDKTestSupport.h"
#include "sdk/visual/monitor/BralvinoVideoMonitor.h"
#include "sdk/visual/monitor/KWVideoMonitorTestSupport.h"

namespace {

using namespace kw;
using namespace BralvinoVideoSDK;
using kw::sdk::testing::Get;
using kw::sdk::testing::TSDKTestSite;

constexpr int cCameras = 16;
constexpr double cSeconds = 6;

kw::testing::TKWTestSiteDescription WallDescription() {
    kw::testing::TKWTestSiteDescription d = kw::testing::TestDeviceSiteDescription();
    d.Devices = {kw::testing::TestDevice("Wall", cCameras, 0, 0, 0)};
    for (auto& camera : d.Devices[0].Cameras) camera.Video = {640, 360, 25, 25, 2, "MJPEG", "Bars"};
    return d;
}

double CpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct TWall {
    TWall() {
        Connection = Site.Connect();
        auto manager = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
        auto list = Get<IVideoSources>([&](auto** v) { return manager->get_VideoSources(v); });
        for (const auto& camera : Site.Description.Devices[0].Cameras) {
            Media.Loop(camera.ID);
            Sources.push_back(Get<IVideoSource>([&](auto** v) { return list->get_VideoSourceByID(&camera.ID, v); }));
        }
    }
    ~TWall() {
        Sources.clear();
        Connection->Disconnect();
    }
    TSDKTestSite Site{WallDescription()};
    kw::testing::TKWTestMediaStore Media{Site.Description};
    kw::testing::TKWTestSiteLive Live{Site.Site, Media};
    ComPtr<ISiteConnection2> Connection;
    std::vector<ComPtr<IVideoSource>> Sources;
};

// The peer: decodes every frame as the control's reader-thread path does, and draws nothing.
class TDecodeOnly final : public TComObject, public IVideoSourceMonitoringCallback {
    KW_COM_INTERFACES(TComObject, IVideoSourceMonitoringCallback)
public:
    HRESULT OnVideoReceived(IVideoFrame* AFrame) override {
        LONG type = -1;
        if (!AFrame || AFrame->get_FrameType(&type) != S_OK || type != 0) return S_OK;
        ComPtr<IImage> image;
        if (!Decode || AFrame->GetImageScaleDown(1, LONG(PixelFormat::pfYUYV), image.ReleaseAndGetAddressOf()) == S_OK) ++Frames;
        return S_OK;
    }
    bool Decode = true;
    std::atomic<uint64_t> Frames{0};
};

void UseDirect3DPath() {
    visual::InitializeVideoMonitorUnit();
    visual::testing::UseDirect3DMonitoring();
}

void BM_SixteenMonitorsDrawing(benchmark::State& state) {
    UseDirect3DPath();
    TWall wall;
    for (auto _ : state) {
        std::vector<ComPtr<visual::IBralvinoVideoMonitor>> controls;
        std::vector<visual::TBralvinoVideoMonitor*> objects;
        for (auto& source : wall.Sources) {
            ComPtr<visual::IBralvinoVideoMonitor> c;
            CoCreateInstance(visual::CLSID_BralvinoVideoMonitor, nullptr, CLSCTX_INPROC_SERVER, visual::IBralvinoVideoMonitor::IID,
                             reinterpret_cast<void**>(c.ReleaseAndGetAddressOf()));
            auto* o = dynamic_cast<visual::TBralvinoVideoMonitor*>(c.Get());
            o->SetBounds(640, 360);
            LONG id = 0;
            c->SetVideoSource(source.Get(), &id);
            controls.push_back(c);
            objects.push_back(o);
        }
        // warm-up: the streams start
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2); std::chrono::steady_clock::now() < until;) HandleMessage(5);
        uint64_t shown0 = 0, dropped0 = 0;
        for (auto* o : objects) shown0 += o->VideoMonitor()->FramesShown(), dropped0 += o->VideoMonitor()->FramesDropped();
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(cSeconds)) HandleMessage(5);
        const double wallTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        uint64_t shown = 0, dropped = 0;
        for (auto* o : objects) shown += o->VideoMonitor()->FramesShown(), dropped += o->VideoMonitor()->FramesDropped();
        state.SetIterationTime(wallTime);
        state.counters["cores"] = cpu / wallTime;
        state.counters["shown_per_s"] = double(shown - shown0) / wallTime;
        state.counters["dropped_per_s"] = double(dropped - dropped0) / wallTime;
        for (auto& c : controls) c->Stop();
        for (auto* o : objects) o->Close();
    }
}
BENCHMARK(BM_SixteenMonitorsDrawing)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_SixteenStreamsDecodeOnlyPeer(benchmark::State& state) {
    TWall wall;
    for (auto _ : state) {
        std::vector<ComPtr<TDecodeOnly>> callbacks;
        std::vector<LONG> ids;
        for (auto& source : wall.Sources) {
            callbacks.push_back(ComNew<TDecodeOnly>());
            callbacks.back()->Decode = state.range(0) != 0;
            LONG id = 0;
            source->StartVideoMonitoring(callbacks.back().Get(), &id);
            ids.push_back(id);
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        uint64_t frames0 = 0;
        for (auto& c : callbacks) frames0 += c->Frames;
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(cSeconds));
        const double wallTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        uint64_t frames = 0;
        for (auto& c : callbacks) frames += c->Frames;
        state.SetIterationTime(wallTime);
        state.counters["cores"] = cpu / wallTime;
        state.counters["decoded_per_s"] = double(frames - frames0) / wallTime;
        for (size_t i = 0; i < ids.size(); ++i) wall.Sources[i]->StopVideoMonitoring(ids[i]);
    }
}
// Arg 1: the peer (decoding); arg 0: receiving only, the site's and the transport's share of both.
BENCHMARK(BM_SixteenStreamsDecodeOnlyPeer)->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

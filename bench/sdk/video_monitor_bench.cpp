// Sixteen video monitor controls of 640 x 360 on one device, fed by sixteen cameras of the
// simulated site at 25 frames a second (640 x 360 MJPEG over 127.0.0.1), against the peer: the
// same sixteen streams decoded by plain callbacks without drawing, exactly as the control decodes
// them on the reader threads (full size, YUY2 through the frame's own decoder). Both runs carry the
// site's own serving cost, which is the same in both; the difference is the drawing's cost.
// A third run only receives the frames: the site's and the transport's share. The drawing's cost is
// (monitors - decoding) against the decoding's (decoding - receiving).
// A fourth run is the platform's floor for the drawing: plain EGL/GLES uploading the same sixteen
// streams' decoded frames and drawing each as a textured quad into a back buffer of its own.
// Counters: cores used (process CPU time / wall time), frames shown and dropped per second, and
// the process's CPU time per frame (steadier than the rates on a loaded machine).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "bench/gles_peer.h"
#include "platform/MainThread.h"
#include "sdk/nonvisual/BralvinoVideoSDKEx.h"
#include "sdk/visual/monitor/BralvinoVideoMonitor.h"
#include "sdk/visual/monitor/KWVideoMonitorTestSupport.h"
#include "tools/test-site/KWTestSiteLive.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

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
// With Grab on it keeps a copy of its first decoded picture (for the drawing's own peer).
class TDecodeOnly final : public TComObject, public IVideoSourceMonitoringCallback {
    KW_COM_INTERFACES(TComObject, IVideoSourceMonitoringCallback)
public:
    HRESULT OnVideoReceived(IVideoFrame* AFrame) override {
        LONG type = -1;
        if (!AFrame || AFrame->get_FrameType(&type) != S_OK || type != 0) return S_OK;
        ComPtr<IImage> image;
        if (!Decode || AFrame->GetImageScaleDown(1, LONG(PixelFormat::pfYUYV), image.ReleaseAndGetAddressOf()) == S_OK) ++Frames;
        if (Grab && image) Keep(image.Get());
        return S_OK;
    }
    bool Decode = true, Grab = false;
    std::atomic<uint64_t> Frames{0};
    std::mutex Lock;
    std::vector<uint8_t> Pixels;
    int Width = 0, Height = 0, Pitch = 0;

private:
    void Keep(IImage* AImage) {
        ComPtr<IImageEx> ex;
        if (AImage->QueryInterface(IImageEx::IID, reinterpret_cast<void**>(ex.ReleaseAndGetAddressOf())) != S_OK) return;
        const IKWImagePtr picture = ex->GetKWImage();
        const AVFrame* f = picture ? picture->GetAVFrame() : nullptr;
        std::lock_guard lock(Lock);
        if (!f || !f->data[0] || !Pixels.empty()) return;
        Width = f->width, Height = f->height, Pitch = f->linesize[0];
        Pixels.assign(f->data[0], f->data[0] + size_t(Pitch) * size_t(Height));
    }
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
        state.counters["cpu_ms_per_frame"] = 1000 * cpu / double(std::max<uint64_t>(1, shown - shown0));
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
        state.counters["cpu_ms_per_frame"] = 1000 * cpu / double(std::max<uint64_t>(1, frames - frames0));
        for (size_t i = 0; i < ids.size(); ++i) wall.Sources[i]->StopVideoMonitoring(ids[i]);
    }
}
// Arg 1: the peer (decoding); arg 0: receiving only, the site's and the transport's share of both.
BENCHMARK(BM_SixteenStreamsDecodeOnlyPeer)->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// One monitor control of 640 x 360 fed 2, 4 and 8 times more frames than it can paint: 40 live
// frames of one camera, handed to the control's receive path by a thread of their own at that
// rate, while this thread handles the control's messages. First the control's own rate alone
// (a frame handed over, then shown, and again); then the loaded run. A monitor that keeps up
// with what it can paint shows the newest frame at each message and drops the rest: painted per
// second stays near the capacity, dropped per second takes the remainder, and the time from a
// frame's arrival to its paint stays about one paint, whatever the rate. The drawing's own peer
// is the plain EGL/GLES run below (BM_SixteenQuadsGlesPeer/1: sixteen such pictures uploaded and
// drawn as quads).
void BM_MonitorBehind(benchmark::State& state) {
    UseDirect3DPath();
    kw::testing::TKWTestSiteDescription d = WallDescription();
    d.Devices[0].Cameras.resize(1);
    TSDKTestSite site{d};
    kw::testing::TKWTestMediaStore media{site.Description};
    kw::testing::TKWTestSiteLive live{site.Site, media};
    media.Loop(d.Devices[0].Cameras[0].ID);
    ComPtr<ISiteConnection2> connection = site.Connect();
    auto manager = Get<IVideoSourceManager>([&](auto** v) { return connection->get_VideoSourceManager(v); });
    auto list = Get<IVideoSources>([&](auto** v) { return manager->get_VideoSources(v); });
    auto source = Get<IVideoSource>([&](auto** v) { return list->get_VideoSourceByID(&d.Devices[0].Cameras[0].ID, v); });
    ComPtr<visual::testing::TFrameStore> store = ComNew<visual::testing::TFrameStore>();
    LONG subscription = 0;
    source->StartVideoMonitoring(store.Get(), &subscription);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         store->Frames().size() < 40 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source->StopVideoMonitoring(subscription);
    const auto frames = store->Frames();
    if (frames.size() < 40) {
        state.SkipWithError("the camera gave fewer than 40 frames");
        return;
    }
    for (auto _ : state) {
        ComPtr<visual::TBralvinoVideoMonitor> control =
            visual::testing::NewControlOf<visual::TBralvinoVideoMonitor, visual::IBralvinoVideoMonitor>(visual::CLSID_BralvinoVideoMonitor, 640, 360);
        // The control set up for the camera, whose own subscription then ends: only the thread
        // below feeds it.
        LONG id = 0;
        control->SetVideoSource(source.Get(), &id);
        source->StopVideoMonitoring(id);
        ProcessMessages();
        visual::TKWAPIVideoMonitor& monitor = *control->VideoMonitor();
        // Capacity: one frame at a time, each shown before the next.
        for (int i = 0; i < 40; ++i) control->RenderFrameWithDirectX(frames[size_t(i)].Get()), ProcessMessages();
        const uint64_t alone0 = monitor.FramesShown();
        const auto a0 = std::chrono::steady_clock::now();
        for (size_t i = 0; std::chrono::steady_clock::now() - a0 < std::chrono::seconds(2); ++i) {
            control->RenderFrameWithDirectX(frames[i % frames.size()].Get());
            ProcessMessages();
        }
        const double capacity = double(monitor.FramesShown() - alone0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - a0).count();
        // Loaded: frames come state.range(0) times faster than that.
        const double rate = capacity * double(state.range(0));
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> arrived{0};
        const uint64_t shown0 = monitor.FramesShown(), dropped0 = monitor.FramesDropped();
        std::thread feeder([&] {
            const auto f0 = std::chrono::steady_clock::now();
            for (uint64_t n = 0; !stop; ++n) {
                std::this_thread::sleep_until(f0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(double(n) / rate)));
                control->RenderFrameWithDirectX(frames[n % frames.size()].Get());
                ++arrived;
            }
        });
        double latencySum = 0, latencyMax = 0;
        uint64_t samples = 0, seen = shown0;
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(cSeconds / 2)) {
            HandleMessage(5);
            if (monitor.FramesShown() != seen) {
                seen = monitor.FramesShown();
                const double ms = double(monitor.LastPaintLatencyUs()) / 1000;
                latencySum += ms, latencyMax = std::max(latencyMax, ms), ++samples;
            }
        }
        const double wallTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        stop = true;
        feeder.join();
        ProcessMessages();
        state.SetIterationTime(wallTime);
        state.counters["capacity_per_s"] = capacity;
        state.counters["arrived_per_s"] = double(arrived) / wallTime;
        state.counters["painted_per_s"] = double(monitor.FramesShown() - shown0) / wallTime;
        state.counters["dropped_per_s"] = double(monitor.FramesDropped() - dropped0) / wallTime;
        state.counters["latency_mean_ms"] = samples ? latencySum / double(samples) : 0;
        state.counters["latency_max_ms"] = latencyMax;
        state.counters["cores"] = cpu / wallTime;
        // The process's CPU time (the feeding and the site included) per painted frame.
        state.counters["cpu_ms_per_painted"] = 1000 * cpu / double(std::max<uint64_t>(1, monitor.FramesShown() - shown0));
        control->Stop();
        control->Close();
    }
    connection->Disconnect();
}
BENCHMARK(BM_MonitorBehind)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The YUY2 picture as the device's conversion draws it: a texel of two pixels fetched per
// pixel, the BT.601 matrix, B, G, R, A bytes out.
constexpr const char* cPeerVertex = R"(#version 300 es
layout(location = 0) in vec2 aPos;
out vec2 vTex;
uniform vec2 uSize;
void main() {
    gl_Position = vec4(aPos, 0.0, 1.0);
    vTex = (aPos * vec2(0.5, -0.5) + 0.5) * uSize;
}
)";
constexpr const char* cPeerFragment = R"(#version 300 es
precision highp float;
in vec2 vTex;
uniform sampler2D uY;
uniform mat4 uM;
out vec4 oColor;
void main() {
    ivec2 ip = ivec2(vTex);
    vec4 t = texelFetch(uY, ivec2(ip.x / 2, ip.y), 0);
    float y = (ip.x & 1) == 1 ? t.b : t.r;
    vec3 rgb = clamp(mat3(uM) * vec3(y, t.g, t.a) + uM[3].rgb, 0.0, 1.0);
    oColor = vec4(rgb.b, rgb.g, rgb.r, 1.0);
}
)";

// The least a textured quad can cost: each pixel one texel copied (the bound of any drawing).
constexpr const char* cCopyFragment = R"(#version 300 es
precision highp float;
in vec2 vTex;
uniform sampler2D uY;
out vec4 oColor;
void main() { oColor = texelFetch(uY, ivec2(vTex) / ivec2(2, 1), 0); }
)";

void BM_SixteenQuadsGlesPeer(benchmark::State& state) {
    // The frames: one real decoded frame of each of the sixteen cameras.
    std::vector<ComPtr<TDecodeOnly>> grabs;
    {
        TWall wall;
        std::vector<LONG> ids;
        for (auto& source : wall.Sources) {
            grabs.push_back(ComNew<TDecodeOnly>());
            grabs.back()->Grab = true;
            LONG id = 0;
            source->StartVideoMonitoring(grabs.back().Get(), &id);
            ids.push_back(id);
        }
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < until;) {
            bool all = true;
            for (auto& g : grabs) {
                std::lock_guard lock(g->Lock);
                all = all && !g->Pixels.empty();
            }
            if (all) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (size_t i = 0; i < ids.size(); ++i) wall.Sources[i]->StopVideoMonitoring(ids[i]);
    }
    for (auto& g : grabs)
        if (g->Pixels.empty() || g->Width != 640 || g->Height != 360) return state.SkipWithError("no decoded frame from a camera");
    kwbench::TGlesContext gl;
    if (!gl.Ok()) return state.SkipWithError("no OpenGL ES 3.0 context");
    const GLuint prog = kwbench::GlesProgram(cPeerVertex, state.range(0) == 2 ? cCopyFragment : cPeerFragment);
    if (!prog) return state.SkipWithError("the peer's program does not link");
    const int W = 640, H = 360;
    GLuint tex[cCameras], target[cCameras], fbo[cCameras], vbo = 0, vao = 0;
    glGenTextures(cCameras, tex);
    glGenTextures(cCameras, target);
    glGenFramebuffers(cCameras, fbo);
    for (int i = 0; i < cCameras; ++i) {
        glBindTexture(GL_TEXTURE_2D, tex[i]);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, W / 2, H);
        glBindTexture(GL_TEXTURE_2D, target[i]);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, W, H);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target[i], 0);
    }
    const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glUseProgram(prog);
    glUniform1i(glGetUniformLocation(prog, "uY"), 0);
    glUniform2f(glGetUniformLocation(prog, "uSize"), float(W), float(H));
    // BT.601 limited range, columns Y, U, V, constant: a uniform matrix as the device's (its values cost nothing)
    const float cm[16] = {1.164f, 1.164f, 1.164f, 0, 0, -0.392f, 2.017f, 0, 1.596f, -0.813f, 0, 0, -0.871f, 0.530f, -1.082f, 1};
    glUniformMatrix4fv(glGetUniformLocation(prog, "uM"), 1, GL_FALSE, cm);
    glActiveTexture(GL_TEXTURE0);
    glViewport(0, 0, W, H);
    const bool draw = state.range(0) != 0;
    auto drawAll = [&] {
        for (int i = 0; i < cCameras; ++i) {
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, grabs[size_t(i)]->Pitch / 4);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W / 2, H, GL_RGBA, GL_UNSIGNED_BYTE, grabs[size_t(i)]->Pixels.data());
            if (!draw) continue;
            glBindFramebuffer(GL_FRAMEBUFFER, fbo[i]);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            glFlush();
        }
    };
    drawAll();
    glFinish();
    for (auto _ : state) {
        // 25 rounds a second, each a frame of every camera, as the sixteen monitors paint them
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        uint64_t frames = 0;
        for (int tick = 1; std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(cSeconds); ++tick) {
            drawAll();
            frames += cCameras;
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(40 * tick));
        }
        glFinish();
        const double wallTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(wallTime);
        const double cpu = CpuSeconds() - cpu0;
        state.counters["cores"] = cpu / wallTime;
        state.counters["shown_per_s"] = double(frames) / wallTime;
        state.counters["cpu_ms_per_frame"] = 1000 * cpu / double(std::max<uint64_t>(1, frames));
    }
    glDeleteFramebuffers(cCameras, fbo);
    glDeleteTextures(cCameras, target);
    glDeleteTextures(cCameras, tex);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(prog);
}
// The peer's work equals the drawing's: the same decoded 640 x 360 YUYV frames uploaded once each
// into a texture of two pixels a texel, converted by the same per-pixel fetch and matrix into a
// 640 x 360 B, G, R, A target of each camera's own, 16 x 25 a second; no site and no decoding.
// Arg 0: the uploads alone, the share of the copies in the floor; arg 2: a plain texel copy in
// place of the conversion, the bound of any drawing of these quads on this renderer.
BENCHMARK(BM_SixteenQuadsGlesPeer)->Arg(1)->Arg(0)->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

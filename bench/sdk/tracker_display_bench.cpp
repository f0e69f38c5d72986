// One frame of the second-generation tracker display at 1920 x 1080, offscreen: the frame's
// tracker record (100 to 1,000 tracked objects, each with a full 49-point path behind it) read
// from its bytes into a motion info, handed to the display detector (paths updated), drawn (paths
// as spline ribbons, corner brackets) and the picture read back. The peer draws exactly the same
// vertices (the ones our device was handed for that frame, recorded once) with plain GLES on a
// context of its own, with the same blending, into a target of the same size and format, and
// reads it back the same way: the ratio is what the record, the paths, the geometry and the
// Direct3D layer cost above the raw draw.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/gles_peer.h"
#include "bench/paired_bench.h"
#include "clientcommon/media/KWGPUSupport.h"
#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "platform/d3d9/D3D9.h"
#include "sdk/visual/analytics/KWDeviceCanvas.h"
#include "sdk/visual/analytics/KWQuillonTracker.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"

namespace {

using namespace kw;
using namespace kw::visual;

constexpr uint32_t W = 1920, H = 1080;

// Object i at step t: 80 virtual units a step to the right, wrapping, on its own row.
std::vector<uint8_t> TrackerRecord(int32_t AFigures, int32_t AStep) {
    using namespace kwlib;
    CData record;
    record.Add(tk::Class, "Tracker");
    CData& data = *record.AddData(tk::Data);
    data.Add(tk::Version, int32_t{0x20000});
    data.Add(tk::Status, "Working");
    CData& figures = *data.AddData(tk::Figures);
    for (int32_t i = 0; i < AFigures; ++i) {
        CData& fig = *figures.AddData();
        fig.Add(tk::Id, int64_t{1000 + i});
        fig.Add(tk::Tracked, true);
        CData& box = *fig.AddData(tk::BoundingBox);
        const int32_t x = (i * 977 + AStep * 80) % 15000, y = (i * 211) % 8000;
        box.Add(tk::X1, x);
        box.Add(tk::Y1, y);
        box.Add(tk::X2, x + 600);
        box.Add(tk::Y2, y + 900);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(CDataSerialSize(record)));
    CDataSerialWrite(record, reinterpret_cast<char*>(bytes.data()));
    return bytes;
}

struct TOurs {
    TKWDirectXResourceMgr Mgr;
    TKWDirectX* Dx = nullptr;
    std::unique_ptr<TKWQuillonTrackerDisplayDetector> Detector;
    ComPtr<IDirect3DSurface9> Sys;
    std::vector<std::vector<uint8_t>> Records;
    size_t Next = 0;
    TKWMotionInfoRenderingData Render = CreateRenderData({0, 0, float(W), float(H)}, TKWRotationType::rt0, false);

    explicit TOurs(int32_t AFigures) {
        KWVideoFeatures().ClientCanMonitoring = true;
        KWVideoFeatures().BackBufferFormat = D3DFMT_X8R8G8B8;
        KWSetDirectXResources(&Mgr);
        TKWDirectXHost host;
        host.Monitors = [] { return std::vector<TKWMonitor>{{"\\\\.\\DISPLAY1", W, H, true}}; };
        KWSetDirectXHost(host);
        InitalizeDirectX();
        KWDirectXManager()->CreateDirectX(0, 0, false);
        Dx = KWDirectXManager()->GetDirectXByMonitorIndex(0);
        if (!Dx || !Dx->D3DDevice()) return;
        Dx->D3DDevice()->CreateOffscreenPlainSurface(W, H, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, Sys.ReleaseAndGetAddressOf(), nullptr);
        InitMotionInfoClassLists();
        for (int32_t t = 0; t < 16; ++t) Records.push_back(TrackerRecord(AFigures, 1000 + t));
        // 250 frames fill every path to its 49 points
        for (int32_t t = 0; t < 250; ++t) Update(TrackerRecord(AFigures, t));
    }
    ~TOurs() {
        Detector.reset();
        FinalizeDirectX();
        KWSetDirectXResources(nullptr);
        KWVideoFeatures() = TKWVideoFeatures();
    }
    bool Ok() const { return Dx && Sys && Detector && !Detector->Paths().empty() && Detector->Paths()[0]->PointCount() == 49; }
    void Update(const std::vector<uint8_t>& ARecord) {
        const visual::IKWMotionInfoPtr info = visual::CreateMotionInfo(CreateKWDataFromBytes(ARecord), nullptr);
        if (!Detector)
            Detector = TKWBaseDisplayDetector::New<TKWQuillonTrackerDisplayDetector>(TGUID{}, info, -1, nullptr);
        else
            Detector->UpDate(info, -1);
    }
    void Run() {
        Update(Records[Next++ % Records.size()]);
        IDirect3DDevice9* dev = Dx->D3DDevice();
        Dx->ClearTarget(0xFF000000);
        dev->BeginScene();
        TKWDeviceCanvas canvas(*Dx);
        Detector->Draw(canvas, Render, nullptr);
        dev->EndScene();
        dev->GetRenderTargetData(Dx->BackBuffer(), Sys.Get());
        D3DLOCKED_RECT lr;
        Sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        benchmark::DoNotOptimize(*static_cast<volatile uint8_t*>(lr.pBits));
        Sys->UnlockRect();
    }
    // The device calls of one frame.
    std::vector<TKWD3D9Call> Record() {
        auto ext = ComPtr<IDirect3DDevice9>(Dx->D3DDevice()).As<IKWDirect3DDevice9Ext>();
        ext->SetRecording(true);
        Run();
        std::vector<TKWD3D9Call> calls = ext->TakeRecorded();
        ext->SetRecording(false);
        return calls;
    }
};

// The recorded draws replayed: pre-transformed vertices (x, y, z, rhw, BGRA colour, u, v) turned
// into clip space in the vertex shader, blending by source alpha where the frame had it on.
struct TPeer {
    struct TDraw {
        GLenum Mode;
        GLsizei First, Count;
        bool Blend;
    };
    kwbench::TGlesContext Ctx;
    GLuint Target = 0, Fbo = 0, Prog = 0, Vbo = 0;
    std::vector<uint8_t> Vertices;
    std::vector<TDraw> Draws;
    std::vector<uint8_t> Out = std::vector<uint8_t>(size_t(W) * H * 4);
    bool Ok = false;

    explicit TPeer(const std::vector<TKWD3D9Call>& ACalls) {
        bool blend = false;
        for (const TKWD3D9Call& c : ACalls) {
            if (c.Name == "SetRenderState" && c.Args[0] == D3DRS_ALPHABLENDENABLE) blend = c.Args[1] != 0;
            if (c.Name != "DrawPrimitiveUP" || c.FVF != (D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1)) continue;
            GLenum mode = GL_TRIANGLES;
            switch (c.Args[0]) {
                case D3DPT_LINELIST: mode = GL_LINES; break;
                case D3DPT_LINESTRIP: mode = GL_LINE_STRIP; break;
                case D3DPT_TRIANGLEFAN: mode = GL_TRIANGLE_FAN; break;
                case D3DPT_TRIANGLESTRIP: mode = GL_TRIANGLE_STRIP; break;
                default: break;
            }
            Draws.push_back({mode, GLsizei(Vertices.size() / 28), GLsizei(c.Vertices.size() / 28), blend});
            Vertices.insert(Vertices.end(), c.Vertices.begin(), c.Vertices.end());
        }
        if (!Ctx.Ok()) return;
        const char* vs = "#version 300 es\nlayout(location=0) in vec4 p; layout(location=1) in vec4 c; out vec4 v;\n"
                         "void main(){ v = c.bgra; gl_Position = vec4((p.x + 0.5) / 960.0 - 1.0, 1.0 - (p.y + 0.5) / 540.0, 0.0, 1.0); }\n";
        const char* fs = "#version 300 es\nprecision mediump float; in vec4 v; out vec4 o; void main(){ o = v; }\n";
        Prog = kwbench::GlesProgram(vs, fs);
        if (!Prog) return;
        glGenTextures(1, &Target);
        glBindTexture(GL_TEXTURE_2D, Target);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, W, H);
        glGenFramebuffers(1, &Fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Target, 0);
        glGenBuffers(1, &Vbo);
        Ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && !Draws.empty();
    }
    void Run() {
        Ctx.MakeCurrent();
        glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(Prog);
        // the vertices go up every frame, as ours are handed over from memory every frame
        glBindBuffer(GL_ARRAY_BUFFER, Vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(Vertices.size()), Vertices.data(), GL_STREAM_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 28, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 28, reinterpret_cast<const void*>(16));
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        for (const TDraw& d : Draws) {
            if (d.Blend)
                glEnable(GL_BLEND);
            else
                glDisable(GL_BLEND);
            glDrawArrays(d.Mode, d.First, d.Count);
        }
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, Out.data());
        benchmark::DoNotOptimize(Out.data());
    }
};

void BM_Trackerv20DisplayFrame(benchmark::State& state) {
    TOurs ours(int32_t(state.range(0)));
    if (!ours.Ok()) return state.SkipWithError("no device or no full paths");
    TPeer peer(ours.Record());
    if (!peer.Ok) return state.SkipWithError("no OpenGL ES 3.0 through EGL");
    kwbench::Paired(state, [&] { ours.Run(); }, [&] { peer.Run(); });
    state.counters["draws"] = double(peer.Draws.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Trackerv20DisplayFrame)->Arg(100)->Arg(300)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

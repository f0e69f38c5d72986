// The overlay primitives of the Direct3D device against OpenGL ES used directly, on this machine's
// renderer (Mesa's software rasteriser where there is no GPU). One frame on a 1280x720 offscreen
// target: clear, N primitives of a family (one-pixel lines, one-pixel rectangle outlines, filled
// 20-segment circles, textured 16x16 quads from a 64x64 texture) or N of each, present, and one
// pixel read back so that the frame has really been drawn.
//
// Ours: the primitives (RenderLine, RenderRect, RenderCircle, RenderTexturedRect), one call per
// primitive as the overlays make them, through the device; the pixel through StretchRect into a
// 1x1 render target and GetRenderTargetData.
// Peer: the very vertices our calls hand the device (recorded once from our frame, fans turned
// into triangle lists) uploaded every frame and drawn with one glDrawArrays per family on a
// context of its own, same vertex layout (28-byte pre-transformed vertices), same colours,
// texture and point sampling; the pixel by glReadPixels.
// Reported: ours per frame, the peer's, and vs_peer (peer / ours; below 1: ours is slower), for
// each family at 10,000 and for all four families at 100, 1,000 and 10,000.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/gles_peer.h"
#include "bench/paired_bench.h"
#include "clientcommon/media/KWGPUSupport.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXPrimitives.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"

namespace {

using namespace kw;

constexpr uint32_t W = 1280, H = 720;
enum TFamily : int { fLines, fRects, fCircles, fQuads, fAll };

// Where primitive i of a family goes: spread over the target, deterministic.
D3DXVECTOR2 Spot(int i) { return {float((i * 97) % (W - 60) + 30), float((i * 61) % (H - 60) + 30)}; }
uint32_t Colour(int i) { return 0xFF000000u | uint32_t(i * 2654435761u >> 8); }

// The library's device of one 1280x720 monitor, with a texture for the quads.
struct TOurs {
    TKWDirectX* Dx = nullptr;
    int32_t Texture = -1, Pixel = -1;
    ComPtr<IDirect3DSurface9> Sys;
    TOurs() {
        KWVideoFeatures().ClientCanMonitoring = true;
        KWVideoFeatures().BackBufferFormat = D3DFMT_X8R8G8B8;
        TKWDirectXHost host;
        host.Monitors = [] { return std::vector<TKWMonitor>{{"\\\\.\\DISPLAY1", W, H, true}}; };
        KWSetDirectXHost(host);
        InitalizeDirectX();
        KWDirectXManager()->CreateDirectX(0, 0, false);
        Dx = KWDirectXManager()->GetDirectXByMonitorIndex(0);
        if (!Dx || !Dx->D3DDevice()) return;
        TKWDirectXResourceMgr* mgr = KWDirectXResourceMgr();
        mgr->CreateTexture(Dx, 64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, Texture);
        D3DLOCKED_RECT lr;
        IDirect3DTexture9* t = mgr->GetTexture(Texture)->Texture.Get();
        t->LockRect(0, &lr, nullptr, 0);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                const uint32_t v = ((x / 8 + y / 8) % 2) ? 0xFFFFFFFFu : 0xFF4080C0u;
                memcpy(static_cast<uint8_t*>(lr.pBits) + y * uint32_t(lr.Pitch) + x * 4, &v, 4);
            }
        t->UnlockRect(0);
        mgr->CreateRenderTarget(Dx, 1, 1, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, Pixel);
        Dx->D3DDevice()->CreateOffscreenPlainSurface(1, 1, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, Sys.ReleaseAndGetAddressOf(), nullptr);
    }
    ~TOurs() { FinalizeDirectX(); }
    bool Ok() const { return Dx && Dx->D3DDevice() && Texture >= 0 && Pixel >= 0 && Sys; }

    void Draw(int AFamily, int N) {
        for (int i = 0; i < N; ++i) {
            const D3DXVECTOR2 p = Spot(i);
            switch (AFamily) {
            case fLines: RenderLine(*Dx, p, p + D3DXVECTOR2{24, 13}, Colour(i)); break;
            case fRects: RenderRect(*Dx, TKWDXRect(p.x, p.y, p.x + 20, p.y + 14), Colour(i), uint8_t(1)); break;
            case fCircles: RenderCircle(*Dx, {int32_t(p.x), int32_t(p.y)}, 8, Colour(i), 0, false, 0); break;
            case fQuads: RenderTexturedRect(*Dx, TKWDXRect(p.x, p.y, p.x + 16, p.y + 16), Colour(i)); break;
            }
        }
    }
    void Frame(int AFamily, int N) {
        IDirect3DDevice9* dev = Dx->D3DDevice();
        Dx->ClearTarget(0xFF000000);
        dev->BeginScene();
        for (int f = fLines; f <= fQuads; ++f) {
            if (AFamily != fAll && AFamily != f) continue;
            Dx->SetTextureID(f == fQuads ? Texture : -1);
            Draw(f, N);
        }
        dev->EndScene();
        Dx->Present(nullptr, nullptr, 0, nullptr);
        TKWDirectXSurface* px = KWDirectXResourceMgr()->GetSurface(Pixel);
        const RECT one{0, 0, 1, 1};
        dev->StretchRect(Dx->BackBuffer(), &one, px->Surface.Get(), nullptr, D3DTEXF_NONE);
        dev->GetRenderTargetData(px->Surface.Get(), Sys.Get());
        D3DLOCKED_RECT lr;
        Sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        benchmark::DoNotOptimize(*static_cast<volatile uint8_t*>(lr.pBits));
        Sys->UnlockRect();
    }
    // The vertices of a family's draws as a triangle or line list, as the device received them.
    std::vector<TKWScreenVertex> Recorded(int AFamily, int N, GLenum& AMode) {
        ComPtr<IKWDirect3DDevice9Ext> ext;
        Dx->D3DDevice()->QueryInterface(IKWDirect3DDevice9Ext::IID, reinterpret_cast<void**>(ext.ReleaseAndGetAddressOf()));
        ext->SetRecording(true);
        Draw(AFamily, N);
        ext->SetRecording(false);
        std::vector<TKWScreenVertex> out;
        AMode = GL_TRIANGLES;
        for (const TKWD3D9Call& c : ext->TakeRecorded()) {
            if (c.Name != "DrawPrimitiveUP") continue;
            std::vector<TKWScreenVertex> v(c.Vertices.size() / sizeof(TKWScreenVertex));
            memcpy(v.data(), c.Vertices.data(), v.size() * sizeof(TKWScreenVertex));
            if (c.Args[0] == D3DPT_LINELIST) {
                AMode = GL_LINES;
                out.insert(out.end(), v.begin(), v.end());
            } else if (c.Args[0] == D3DPT_TRIANGLEFAN) {
                for (uint32_t k = 1; k + 1 < c.Args[1] + 2; ++k) out.insert(out.end(), {v[0], v[k], v[k + 1]});
            }
        }
        return out;
    }
};

// The same frame written directly in GLES.
struct TPeer {
    kwbench::TGlesContext Gl;
    GLuint Target = 0, Fbo = 0, Prog = 0, Vbo = 0, Tex = 0;
    GLint UseTex = -1;
    bool Ok = false;
    struct TBatch {
        GLenum Mode;
        std::vector<TKWScreenVertex> Vertices;
        bool Textured;
    };
    std::vector<TBatch> Batches;

    TPeer() {
        if (!Gl.Ok()) return;
        // pixel centres on whole numbers, as the pre-transformed vertices have them; colours B, G, R, A bytes
        const char* vs = "#version 300 es\nlayout(location=0) in vec4 p; layout(location=1) in vec4 c; layout(location=2) in vec2 t;\n"
                         "out vec4 vc; out vec2 vt;\n"
                         "void main(){ vc = c.bgra; vt = t;\n"
                         " gl_Position = vec4((p.x + 0.5) / 640.0 - 1.0, 1.0 - (p.y + 0.5) / 360.0, 0.0, 1.0); }\n";
        const char* fs = "#version 300 es\nprecision mediump float; in vec4 vc; in vec2 vt; uniform sampler2D s; uniform int u; out vec4 o;\n"
                         "void main(){ o = u == 1 ? texture(s, vt) * vc : vc; }\n";
        Prog = kwbench::GlesProgram(vs, fs);
        if (!Prog) return;
        UseTex = glGetUniformLocation(Prog, "u");
        glGenTextures(1, &Target);
        glBindTexture(GL_TEXTURE_2D, Target);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, W, H);
        glGenFramebuffers(1, &Fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Target, 0);
        std::vector<uint32_t> texels(64 * 64);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) texels[y * 64 + x] = ((x / 8 + y / 8) % 2) ? 0xFFFFFFFFu : 0xFFC08040u;
        glGenTextures(1, &Tex);
        glBindTexture(GL_TEXTURE_2D, Tex);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 64, 64);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glGenBuffers(1, &Vbo);
        Ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    void Frame() {
        Gl.MakeCurrent();
        glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(Prog);
        glBindBuffer(GL_ARRAY_BUFFER, Vbo);
        glBindTexture(GL_TEXTURE_2D, Tex);
        for (const TBatch& b : Batches) {
            glUniform1i(UseTex, b.Textured ? 1 : 0);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(b.Vertices.size() * sizeof(TKWScreenVertex)), b.Vertices.data(), GL_STREAM_DRAW);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(TKWScreenVertex), nullptr);
            glEnableVertexAttribArray(1);
            glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(TKWScreenVertex), reinterpret_cast<void*>(16));
            glEnableVertexAttribArray(2);
            glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(TKWScreenVertex), reinterpret_cast<void*>(20));
            glDrawArrays(b.Mode, 0, GLsizei(b.Vertices.size()));
        }
        uint8_t px[4];
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        benchmark::DoNotOptimize(px[0]);
    }
};

void BM_OverlayPrimitivesPerFrame(benchmark::State& state) {
    const int family = int(state.range(0)), n = int(state.range(1));
    static TOurs ours;
    static TPeer peer;
    if (!ours.Ok() || !peer.Ok) {
        state.SkipWithError("no OpenGL ES 3.0 through EGL");
        return;
    }
    peer.Batches.clear();
    for (int f = fLines; f <= fQuads; ++f) {
        if (family != fAll && family != f) continue;
        GLenum mode;
        std::vector<TKWScreenVertex> v = ours.Recorded(f, n, mode);
        peer.Batches.push_back({mode, std::move(v), f == fQuads});
    }
    kwbench::Paired(state, [&] { ours.Frame(family, n); }, [&] { peer.Frame(); });
    static const char* const names[] = {"lines", "rects", "circles", "quads", "all four"};
    state.SetLabel(names[family]);
    state.SetItemsProcessed(int64_t(state.iterations()) * n * (family == fAll ? 4 : 1));
}
BENCHMARK(BM_OverlayPrimitivesPerFrame)
    ->ArgsProduct({{fLines, fRects, fCircles, fQuads}, {10000}})
    ->ArgsProduct({{fAll}, {100, 1000, 10000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

}  // namespace

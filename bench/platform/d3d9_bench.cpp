// The drawing layer against OpenGL ES used directly, on this machine's renderer (Mesa's software
// rasteriser where there is no GPU):
// - one 1920x1080 YUV 4:2:0 picture uploaded, converted to RGB into a 1920x1080 target and read
//   back, through the Direct3D device (LockRect of a YV12 surface, StretchRect onto an X8R8G8B8
//   render target, GetRenderTargetData and LockRect) and as the same steps written in GLES (three
//   R8 textures by glTexSubImage2D, one quad with a BT.601 limited-range shader into a framebuffer
//   object, glReadPixels): same picture, matrix, range, point sampling and output bytes;
// - sixteen 640x360 swap chains each cleared, given a textured quad and presented in one frame
//   (into sixteen windows when $KW_XVFB_DISPLAY or $DISPLAY names an X server, offscreen
//   otherwise): frame time and the process's CPU time.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/gles_peer.h"
#include "bench/paired_bench.h"
#include "platform/d3d9/D3D9.h"

namespace {

using namespace kw;

// The fragment shader of the GLES side spells these sizes out as 1920.0 and 1080.0, so a change
// here must be made there too. Both must stay even, because the chroma planes are W / 2 by H / 2.
constexpr uint32_t W = 1920, H = 1080;

// Tightly packed 4:2:0 planes, filled once and only read by both sides. The luma ramp stays in
// limited range: the last pixel gives 16 + 2998 * 219 / 3000 = 234.
struct TPicture {
    std::vector<uint8_t> Y, U, V;
    TPicture() : Y(W * H), U(W * H / 4), V(W * H / 4) {
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) Y[y * W + x] = uint8_t(16 + ((x + y) * 219) / (W + H));
        // U climbs from 16 to 239 while V falls from 240 to 17, then both start again, so neither
        // leaves the 16..240 chroma range.
        for (size_t i = 0; i < U.size(); ++i) U[i] = uint8_t(16 + i % 224), V[i] = uint8_t(240 - i % 224);
    }
};

// The Direct3D side. Objects are made once in the constructor, so Run costs only the upload,
// conversion and read-back. Run may be called only when Ok is true.
struct TDeviceSteps {
    ComPtr<IDirect3D9> D3D;
    ComPtr<IDirect3DDevice9> Device;
    ComPtr<IDirect3DSurface9> Frame, Target, Sys;
    bool Ok = false;
    TDeviceSteps() {
        D3D = ComPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
        if (!D3D) return;
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = 64, pp.BackBufferHeight = 64, pp.BackBufferFormat = D3DFMT_X8R8G8B8, pp.SwapEffect = D3DSWAPEFFECT_COPY, pp.Windowed = 1;
        // The && chain stops at the first failure, so Device is dereferenced only after
        // CreateDevice succeeded, and Ok means that all three surfaces exist.
        Ok = D3D->CreateDevice(0, D3DDEVTYPE_HAL, 0, D3DCREATE_MULTITHREADED, &pp, Device.ReleaseAndGetAddressOf()) == D3D_OK &&
             Device->CreateOffscreenPlainSurface(W, H, D3DFMT_YV12, D3DPOOL_DEFAULT, Frame.ReleaseAndGetAddressOf(), nullptr) == D3D_OK &&
             Device->CreateRenderTarget(W, H, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, Target.ReleaseAndGetAddressOf(), nullptr) == D3D_OK &&
             Device->CreateOffscreenPlainSurface(W, H, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, Sys.ReleaseAndGetAddressOf(), nullptr) == D3D_OK;
    }
    void Run(const TPicture& p) {
        D3DLOCKED_RECT lr;
        // Discarding is fine here, since all three planes are rewritten below.
        Frame->LockRect(&lr, nullptr, D3DLOCK_DISCARD);
        auto* base = static_cast<uint8_t*>(lr.pBits);
        uint32_t pitch = uint32_t(lr.Pitch);
        // Copied row by row, as the surface's pitch may be larger than W.
        for (uint32_t y = 0; y < H; ++y) memcpy(base + y * pitch, &p.Y[y * W], W);
        // YV12 stores V before U, each with half the luma pitch. With a pitch of 1920, V starts at
        // byte 2073600 and U 518400 bytes later, at 2592000.
        uint8_t* v = base + size_t(pitch) * H;
        uint8_t* u = v + size_t(pitch / 2) * (H / 2);
        for (uint32_t y = 0; y < H / 2; ++y) {
            memcpy(v + y * (pitch / 2), &p.V[y * W / 2], W / 2);
            memcpy(u + y * (pitch / 2), &p.U[y * W / 2], W / 2);
        }
        Frame->UnlockRect();
        Device->StretchRect(Frame.Get(), nullptr, Target.Get(), nullptr, D3DTEXF_POINT);
        // Target was created non-lockable, so its pixels reach the CPU through Sys, which has the
        // same size and format as this call demands.
        Device->GetRenderTargetData(Target.Get(), Sys.Get());
        // the picture is read where the lock hands it out, as the peer reads glReadPixels' buffer
        Sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        benchmark::DoNotOptimize(*static_cast<volatile uint8_t*>(lr.pBits));
        Sys->UnlockRect();
    }
};

// The same steps written directly in GLES, on a context of its own.
struct TGlesSteps {
    kwbench::TGlesContext Gl;
    GLuint Tex[3] = {}, Target = 0, Fbo = 0, Prog = 0, Vbo = 0;
    // Four bytes per RGBA pixel, allocated once so that Run does not pay for it.
    std::vector<uint8_t> Out = std::vector<uint8_t>(size_t(W) * H * 4);
    bool Ok = false;
    TGlesSteps() {
        if (!Gl.Ok()) return;
        const char* vs = "#version 300 es\nlayout(location=0) in vec2 p; out vec2 t;\n"
                         "void main(){ t = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n";
        // Y = 16 gives 0 and Y = 235 gives 1; U or V = 128 gives 0. texelFetch bypasses filtering,
        // and q / 2 makes each 2x2 block share one chroma sample. Blue and red are swapped on
        // output, so an RGBA read-back yields the B, G, R, X byte order of X8R8G8B8.
        const char* fs = "#version 300 es\nprecision highp float; in vec2 t; uniform sampler2D y, u, v; out vec4 o;\n"
                         "void main(){ ivec2 q = ivec2(t * vec2(1920.0, 1080.0));\n"
                         " float Y = (texelFetch(y, q, 0).r - 16.0/255.0) * (255.0/219.0);\n"
                         " float U = (texelFetch(u, q / 2, 0).r - 128.0/255.0) * (255.0/224.0);\n"
                         " float V = (texelFetch(v, q / 2, 0).r - 128.0/255.0) * (255.0/224.0);\n"
                         " vec3 c = clamp(vec3(Y + 1.402 * V, Y - 0.344136 * U - 0.714136 * V, Y + 1.772 * U), 0.0, 1.0);\n"
                         " o = vec4(c.b, c.g, c.r, 1.0); }\n";
        Prog = kwbench::GlesProgram(vs, fs);
        if (!Prog) return;
        glGenTextures(3, Tex);
        for (int i = 0; i < 3; ++i) {
            glBindTexture(GL_TEXTURE_2D, Tex[i]);
            // Plane 0 is full-size luma; planes 1 and 2 are U and V at half the width and height.
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8, i ? W / 2 : W, i ? H / 2 : H);
        }
        glGenTextures(1, &Target);
        glBindTexture(GL_TEXTURE_2D, Target);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, W, H);
        glGenFramebuffers(1, &Fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Target, 0);
        // Clip-space corners in strip order, covering the whole viewport with two triangles.
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenBuffers(1, &Vbo);
        glBindBuffer(GL_ARRAY_BUFFER, Vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        // Plane rows have no padding. This is context state, so setting it once covers the uploads
        // in Run.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        Ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    void Run(const TPicture& p) {
        Gl.MakeCurrent();
        const uint8_t* planes[3] = {p.Y.data(), p.U.data(), p.V.data()};
        for (int i = 0; i < 3; ++i) {
            // Plane i goes to texture unit i, which the sampler uniforms y, u and v name below as
            // 0, 1 and 2.
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, Tex[i]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, i ? W / 2 : W, i ? H / 2 : H, GL_RED, GL_UNSIGNED_BYTE, planes[i]);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
        glViewport(0, 0, W, H);
        glUseProgram(Prog);
        glUniform1i(glGetUniformLocation(Prog, "y"), 0);
        glUniform1i(glGetUniformLocation(Prog, "u"), 1);
        glUniform1i(glGetUniformLocation(Prog, "v"), 2);
        glBindBuffer(GL_ARRAY_BUFFER, Vbo);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Reading into client memory has to wait for the draw to finish, so the rendering falls
        // inside the measured time.
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, Out.data());
        benchmark::DoNotOptimize(Out.data());
    }
};

void BM_YUV420UploadConvertReadBack(benchmark::State& state) {
    TPicture pic;
    TDeviceSteps ours;
    TGlesSteps peer;
    if (!ours.Ok || !peer.Ok) {
        state.SkipWithError("no OpenGL ES 3.0 through EGL");
        return;
    }
    // Argument order matters: the device comes first, as the first callable's time is the one
    // reported.
    kwbench::Paired(state, [&] { ours.Run(pic); }, [&] { peer.Run(pic); });
    // Counts the source picture only, 1920 * 1080 * 3 / 2 = 3110400 bytes per iteration, not the
    // RGB read back.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(W * H * 3 / 2));
}
// Manual time is needed because each iteration also runs the peer; wall time would add up both
// sides.
BENCHMARK(BM_YUV420UploadConvertReadBack)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// The field order and sizes must match the FVF set before drawing: position with rhw (16 bytes),
// diffuse colour (4), one texture coordinate pair (8), 28 bytes in all.
struct TScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR c;
    float u, v;
};

void BM_SixteenSwapChainsPresentedInOneFrame(benchmark::State& state) {
    TKWDirect3DOptions o;
    const char* display = getenv("KW_XVFB_DISPLAY");
    // An empty variable counts as unset.
    if (!display || !*display) display = getenv("DISPLAY");
    o.UseX11 = display && *display;
    Display* x = o.UseX11 ? XOpenDisplay(display) : nullptr;
    // If the display cannot be opened, the run falls back to offscreen and windows stays empty.
    o.UseX11 = x != nullptr;
    if (x) o.X11Display = display;
    std::vector<Window> windows;
    for (int i = 0; x && i < 16; ++i) {
        // A 4 by 4 grid without overlap: window 5 sits at (640, 360).
        windows.push_back(XCreateSimpleWindow(x, DefaultRootWindow(x), (i % 4) * 640, (i / 4) * 360, 640, 360, 0, 0, 0));
        XMapWindow(x, windows.back());
    }
    // Xlib buffers requests; this makes the server process the window creation before the windows
    // are handed to the swap chains.
    if (x) XSync(x, False);
    auto d3d = ComPtr<IDirect3D9>::Attach(KWDirect3DCreate9(o));
    if (!d3d) {
        state.SkipWithError("no OpenGL ES 3.0 through EGL");
        return;
    }
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = 64, pp.BackBufferHeight = 64, pp.BackBufferFormat = D3DFMT_X8R8G8B8, pp.SwapEffect = D3DSWAPEFFECT_COPY, pp.Windowed = 1;
    ComPtr<IDirect3DDevice9> dev;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, D3DCREATE_MULTITHREADED, &pp, dev.ReleaseAndGetAddressOf()) != D3D_OK) {
        state.SkipWithError("no device");
        return;
    }
    ComPtr<IDirect3DTexture9> tex;
    dev->CreateTexture(640, 360, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, tex.ReleaseAndGetAddressOf(), nullptr);
    std::vector<ComPtr<IDirect3DSwapChain9>> chains(16);
    std::vector<ComPtr<IDirect3DSurface9>> buffers(16);
    for (auto i = 0; i < 16; ++i) {
        D3DPRESENT_PARAMETERS cp = pp;
        // Without the immediate interval, presenting could wait for the vertical blank and the
        // frame time would measure the display's refresh.
        cp.BackBufferWidth = 640, cp.BackBufferHeight = 360, cp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        cp.hDeviceWindow = windows.empty() ? 0 : HWND(windows[size_t(i)]);
        dev->CreateAdditionalSwapChain(&cp, chains[size_t(i)].ReleaseAndGetAddressOf());
        chains[size_t(i)]->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, buffers[size_t(i)].ReleaseAndGetAddressOf());
    }
    // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift makes the quad
    // cover exactly 640x360 and maps texels one to one: pixel 0 samples u = 0.5 / 640, the centre
    // of texel 0.
    TScreenVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0}, {639.5f, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                             {-0.5f, 359.5f, 0, 1, 0xFFFFFFFF, 0, 1}, {639.5f, 359.5f, 0, 1, 0xFFFFFFFF, 1, 1}};
    for (auto _ : state) {
        for (size_t i = 0; i < 16; ++i) {
            dev->SetRenderTarget(0, buffers[i].Get());
            // A different grey for each chain, from 0x000000 up to 0xF0F0F0 for i = 15; no channel
            // carries into the next.
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000 | uint32_t(i * 0x101010), 1, 0);
            dev->BeginScene();
            dev->SetTexture(0, tex.Get());
            dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
            dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TScreenVertex));
            dev->EndScene();
            chains[i]->Present(nullptr, nullptr, 0, nullptr, 0);
        }
        // the frame is done when the rasteriser is
        ComPtr<IDirect3DSurface9> sys;
        dev->CreateOffscreenPlainSurface(640, 360, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(), nullptr);
        // Reading back the last chain's buffer makes the CPU wait for its rendering, so the work
        // is not left queued when the iteration ends.
        dev->GetRenderTargetData(buffers[15].Get(), sys.Get());
    }
    // 16 when presenting into windows, 0 when offscreen, so results of the two modes can be told
    // apart.
    state.counters["windows"] = double(windows.size());
    // Swap chains and device are released before the windows they present into are destroyed, and
    // the display closes last.
    chains.clear(), buffers.clear(), tex = nullptr, dev = nullptr, d3d = nullptr;
    for (Window w : windows) XDestroyWindow(x, w);
    if (x) XCloseDisplay(x);
}
// Process CPU time includes the rasteriser's worker threads, which the calling thread's time would
// miss; real time decides how many iterations run.
BENCHMARK(BM_SixteenSwapChainsPresentedInOneFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(3);

}  // namespace

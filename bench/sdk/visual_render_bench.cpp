// The image shader and the glyph-cache font against their plain peers, in the same run, on this
// machine's renderer (Mesa's software rasteriser where there is no GPU):
// - per monitor of one device, one 1920x1080 YUV 4:2:0 frame (BT.601, video range) uploaded,
//   converted to RGB and sharpened at its own size (unsharp masking against the four neighbours,
//   boost 1) into a frame texture, then drawn with linear filtering into that monitor's tile of
//   a 1920x1080 target (1, 4 and 16 monitors: tiles of 1/1, 1/4 and 1/16 of the target), ended by
//   a one-pixel read-back so that the frame's drawing is complete; ours through TKWImageShader,
//   the peer the same passes written directly in OpenGL ES 3.0 (three R8 textures by
//   glTexSubImage2D, one conversion and sharpening pass into an RGBA8 texture, one textured quad
//   per tile, glReadPixels of one pixel): same bytes, matrix, range, sharpening and output;
// - 1,000 short strings a frame, white, antialiased, in a 15-pixel bold face: ours laid out and
//   drawn through the glyph cache (warm, one batch a frame) onto the device's 1920x1080 back
//   buffer with a one-pixel read-back, the peer drawn by Cairo into a 1920x1080 ARGB32 image with
//   the same face and size.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/gles_peer.h"
#include "bench/paired_bench.h"
#include "clientcommon/media/KWGPUSupport.h"
#include "common/KWProcess.h"
#include "platform/CodePage.h"
#include "platform/gdi/WinGdi.h"
#include "sdk/visual/overlay/KWDirectXText.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWImageShader.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using namespace kw;

constexpr int32_t W = 1920, H = 1080;

std::vector<TKWDXRect> Tiles(int32_t AMonitors) {
    const int32_t n = AMonitors == 1 ? 1 : AMonitors == 4 ? 2 : 4;
    std::vector<TKWDXRect> t;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) t.emplace_back(float(c * W / n), float(r * H / n), float((c + 1) * W / n), float((r + 1) * H / n));
    return t;
}

// The library's device on one 1920x1080 monitor, with the resource manager of the library.
struct TOurDevice {
    TKWDirectXResourceMgr Mgr;
    TKWDirectX* Dx = nullptr;
    TKWDirectXHost Saved;
    int32_t One = -1;
    ComPtr<IDirect3DSurface9> Sys;
    TOurDevice() {
        KWVideoFeatures().ClientCanMonitoring = true;
        KWVideoFeatures().BackBufferFormat = D3DFMT_X8R8G8B8;
        KWSetDirectXResources(&Mgr);
        TKWDirectXHost host;
        host.Monitors = [] { return std::vector<TKWMonitor>{{"\\\\.\\DISPLAY1", uint32_t(W), uint32_t(H), true}}; };
        Saved = KWSetDirectXHost(host);
        InitalizeDirectX();
        KWDirectXManager()->CreateDirectX(0, 0, false);
        Dx = KWDirectXManager()->GetDirectXByMonitorIndex(0);
        if (!Dx || !Dx->D3DDevice()) return;
        Mgr.CreateRenderTarget(Dx, 1, 1, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, One);
        Dx->D3DDevice()->CreateOffscreenPlainSurface(1, 1, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, Sys.ReleaseAndGetAddressOf(), nullptr);
    }
    ~TOurDevice() {
        Sys = nullptr;
        FinalizeDirectX();
        KWSetDirectXResources(nullptr);
        KWSetDirectXHost(Saved);
    }
    bool Ok() const { return Dx && Dx->D3DDevice() && One >= 0 && Sys; }
    // One pixel of the back buffer into main memory: the frame's drawing is done.
    void Finish() {
        RECT px{0, 0, 1, 1};
        Dx->StretchRectFromBackBuffer(One, &px, nullptr, D3DTEXF_POINT);
        Dx->D3DDevice()->GetRenderTargetData(Mgr.Surface(*Dx, One), Sys.Get());
        D3DLOCKED_RECT lr;
        Sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        benchmark::DoNotOptimize(*static_cast<volatile uint8_t*>(lr.pBits));
        Sys->UnlockRect();
    }
};

IKWImagePtr Frame() {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P, f->width = W, f->height = H, f->color_range = AVCOL_RANGE_MPEG, f->colorspace = AVCOL_SPC_BT470BG;
    av_frame_get_buffer(f, 32);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) f->data[0][y * f->linesize[0] + x] = uint8_t(16 + ((x * 3 + y * 5) % 220));
    for (int32_t y = 0; y < H / 2; ++y)
        for (int32_t x = 0; x < W / 2; ++x) {
            f->data[1][y * f->linesize[1] + x] = uint8_t(16 + (x + y) % 224);
            f->data[2][y * f->linesize[2] + x] = uint8_t(240 - (x + 2 * y) % 224);
        }
    return CreateKWImageFromAVFrame(f, -1);
}

// The same passes in OpenGL ES on a context of its own.
struct TGlesPeer {
    kwbench::TGlesContext Gl;
    GLuint ConvertProg = 0, DrawProg = 0, Vbo = 0, TargetTex = 0, TargetFbo = 0;
    struct TMonitor {
        GLuint Planes[3] = {}, FrameTex = 0, FrameFbo = 0;
    };
    std::vector<TMonitor> Monitors;
    bool Ok = false;

    explicit TGlesPeer(int32_t AMonitors) {
        if (!Gl.Ok()) return;
        const char* vs = "#version 300 es\nlayout(location=0) in vec2 p; uniform vec4 r; out vec2 t;\n"
                         "void main(){ t = p * 0.5 + 0.5; gl_Position = vec4(mix(r.xy, r.zw, t), 0.0, 1.0); }\n";
        // BT.601 video range to RGB, then unsharp masking against the four neighbours (boost 1)
        const char* convert = "#version 300 es\nprecision highp float; in vec2 t; uniform sampler2D y, u, v; out vec4 o;\n"
                              "vec3 rgb(ivec2 q){ q = clamp(q, ivec2(0), ivec2(1919, 1079));\n"
                              " float Y = (texelFetch(y, q, 0).r - 16.0/255.0) * (255.0/219.0);\n"
                              " float U = (texelFetch(u, q / 2, 0).r - 128.0/255.0) * (255.0/224.0);\n"
                              " float V = (texelFetch(v, q / 2, 0).r - 128.0/255.0) * (255.0/224.0);\n"
                              " return clamp(vec3(Y + 1.402 * V, Y - 0.344136 * U - 0.714136 * V, Y + 1.772 * U), 0.0, 1.0); }\n"
                              "void main(){ ivec2 q = ivec2(gl_FragCoord.xy); vec3 c = rgb(q);\n"
                              " vec3 n = (rgb(q + ivec2(1, 0)) + rgb(q - ivec2(1, 0)) + rgb(q + ivec2(0, 1)) + rgb(q - ivec2(0, 1))) * 0.25;\n"
                              " c = clamp(c + (c - n), 0.0, 1.0); o = vec4(c.b, c.g, c.r, 1.0); }\n";
        const char* draw = "#version 300 es\nprecision highp float; in vec2 t; uniform sampler2D f; out vec4 o;\n"
                           "void main(){ o = texture(f, t); }\n";
        ConvertProg = kwbench::GlesProgram(vs, convert);
        DrawProg = kwbench::GlesProgram(vs, draw);
        if (!ConvertProg || !DrawProg) return;
        auto rgbaTarget = [](GLuint& ATex, GLuint& AFbo) {
            glGenTextures(1, &ATex);
            glBindTexture(GL_TEXTURE_2D, ATex);
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, W, H);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glGenFramebuffers(1, &AFbo);
            glBindFramebuffer(GL_FRAMEBUFFER, AFbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, ATex, 0);
            return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        };
        Monitors.resize(size_t(AMonitors));
        for (TMonitor& m : Monitors) {
            glGenTextures(3, m.Planes);
            for (int i = 0; i < 3; ++i) {
                glBindTexture(GL_TEXTURE_2D, m.Planes[i]);
                glTexStorage2D(GL_TEXTURE_2D, 1, GL_R8, i ? W / 2 : W, i ? H / 2 : H);
            }
            if (!rgbaTarget(m.FrameTex, m.FrameFbo)) return;
        }
        if (!rgbaTarget(TargetTex, TargetFbo)) return;
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenBuffers(1, &Vbo);
        glBindBuffer(GL_ARRAY_BUFFER, Vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        Ok = true;
    }
    void Run(const AVFrame* AFrame, const std::vector<TKWDXRect>& ATiles) {
        Gl.MakeCurrent();
        for (size_t i = 0; i < Monitors.size(); ++i) {
            TMonitor& m = Monitors[i];
            for (int p = 0; p < 3; ++p) {
                glActiveTexture(GL_TEXTURE0 + GLenum(p));
                glBindTexture(GL_TEXTURE_2D, m.Planes[p]);
                glPixelStorei(GL_UNPACK_ROW_LENGTH, AFrame->linesize[p]);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p ? W / 2 : W, p ? H / 2 : H, GL_RED, GL_UNSIGNED_BYTE, AFrame->data[p]);
            }
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, m.FrameFbo);
            glViewport(0, 0, W, H);
            glUseProgram(ConvertProg);
            glUniform4f(glGetUniformLocation(ConvertProg, "r"), -1, -1, 1, 1);
            glUniform1i(glGetUniformLocation(ConvertProg, "y"), 0);
            glUniform1i(glGetUniformLocation(ConvertProg, "u"), 1);
            glUniform1i(glGetUniformLocation(ConvertProg, "v"), 2);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            // the tile of the target
            glBindFramebuffer(GL_FRAMEBUFFER, TargetFbo);
            glUseProgram(DrawProg);
            const TKWDXRect& t = ATiles[i];
            glUniform4f(glGetUniformLocation(DrawProg, "r"), t.Left() / W * 2 - 1, t.Top() / H * 2 - 1, t.Right() / W * 2 - 1,
                        t.Bottom() / H * 2 - 1);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, m.FrameTex);
            glUniform1i(glGetUniformLocation(DrawProg, "f"), 0);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        uint8_t px[4];
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        benchmark::DoNotOptimize(px);
    }
};

void BM_ImageShaderSharpenedFramePerMonitor(benchmark::State& state) {
    const int32_t monitors = int32_t(state.range(0));
    SetApplicationDatasPath(std::string(KW_SOURCE_ROOT) + "/sdk/visual/render/");
    auto ours = std::make_unique<TOurDevice>();
    TGlesPeer peer(monitors);
    if (!ours->Ok() || !peer.Ok) {
        state.SkipWithError("no OpenGL ES 3.0 through EGL");
        return;
    }
    IKWImagePtr frame = Frame();
    std::vector<std::unique_ptr<TKWImageShader>> stages;
    for (int32_t i = 0; i < monitors; ++i) {
        stages.push_back(std::make_unique<TKWImageShader>(ours->Dx, true));
        stages.back()->AddSharpenShader(1.0f, 0.0f, TKWSharpenShader::stSharpen);
    }
    if (stages.front()->ShaderCount() != 1) {
        state.SkipWithError("the sharpen effect file is missing");
        return;
    }
    const std::vector<TKWDXRect> tiles = Tiles(monitors);
    ours->Dx->SetFilter(true);
    auto runOurs = [&] {
        for (auto& s : stages) s->Update(frame, D3DFMT_X8R8G8B8, true);
        IDirect3DDevice9* dev = ours->Dx->D3DDevice();
        dev->BeginScene();
        for (size_t i = 0; i < stages.size(); ++i) stages[i]->RenderTexture(tiles[i], false);
        dev->EndScene();
        ours->Finish();
    };
    kwbench::Paired(state, runOurs, [&] { peer.Run(frame->GetAVFrame(), tiles); });
    stages.clear();
    ours.reset();
    SetApplicationDatasPath("");
}
BENCHMARK(BM_ImageShaderSharpenedFramePerMonitor)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

std::vector<std::string> Strings() {
    std::vector<std::string> s;
    for (int i = 0; i < 1000; ++i) s.push_back("Obj " + std::to_string(i * 37 % 10000) + (i % 3 ? " car" : " man"));
    return s;
}

void BM_ThousandStringsAFrame(benchmark::State& state) {
    auto ours = std::make_unique<TOurDevice>();
    if (!ours->Ok()) {
        state.SkipWithError("no OpenGL ES 3.0 through EGL");
        return;
    }
    TKWDirectXText* text = KWDirectXText(*ours->Dx, false);
    TKWDirectXFont* entry = ours->Mgr.GetFont(text->DefaultFont());
    IKWFastDirectXFont* font = entry ? entry->FastFont.get() : nullptr;
    if (!font) {
        state.SkipWithError("no glyph-cache font");
        return;
    }
    const std::vector<std::string> strings = Strings();
    std::vector<std::u16string> wide;
    for (const std::string& s : strings) wide.push_back(Utf8ToUtf16(s));
    auto position = [](size_t i) { return TKWDXRect(float(i % 20 * 96), float(i / 20 * 21), float(i % 20 * 96 + 96), float(i / 20 * 21 + 21)); };
    auto runOurs = [&] {
        IDirect3DDevice9* dev = ours->Dx->D3DDevice();
        dev->BeginScene();
        font->BeginBatch(0);
        for (size_t i = 0; i < wide.size(); ++i) font->DrawText(wide[i], position(i), 0xFFFFFFFF, 0, 1, 0);
        font->EndBatch();
        dev->EndScene();
        ours->Finish();
    };
    // the same face at the same size for Cairo: the GDI layer's em size of a 15-pixel cell
    TEXTMETRIC tm;
    HFONT gdi = CreateFont(15, 0, 0, 0, FW_HEAVY, 0, 0, 0, DEFAULT_CHARSET, 5, 0, 2, 0, "Arial");
    GetFontMetrics(gdi, tm);
    const std::string face = GetFontFileName(gdi);
    DeleteObject(gdi);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
    cairo_t* cr = cairo_create(image);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, double(tm.tmHeight - tm.tmInternalLeading));
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    auto runPeer = [&] {
        for (size_t i = 0; i < strings.size(); ++i) {
            TKWDXRect r = position(i);
            cairo_move_to(cr, r.Left(), r.Top() + tm.tmAscent);
            cairo_show_text(cr, strings[i].c_str());
        }
        cairo_surface_flush(image);
    };
    state.SetLabel(face);
    kwbench::Paired(state, runOurs, runPeer);
    cairo_destroy(cr);
    cairo_surface_destroy(image);
}
BENCHMARK(BM_ThousandStringsAFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

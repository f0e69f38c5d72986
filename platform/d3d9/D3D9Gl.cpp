#include "platform/d3d9/D3D9Gl.h"

#include <EGL/eglext.h>
#include <X11/Xlib.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <map>

#include "platform/module/ModuleThreadExit.h"

namespace kw::d3d9gl {

namespace {

// Displays stay open while the library is loaded: opening one starts the driver's threads and
// caches, and devices come and go.
std::mutex GDisplayLock;
std::map<std::string, std::shared_ptr<TEglDisplay>> GDisplays;

// At the end of the library, with nothing of it in use, the displays close (once the last device
// has let go), and with them the driver's threads; the driver's modules stay (PinDriverModules).
struct TDisplaysClose {
    ~TDisplaysClose() {
        if (!module::Ending()) return;
        std::map<std::string, std::shared_ptr<TEglDisplay>> closing;
        {
            std::lock_guard guard(GDisplayLock);
            closing.swap(GDisplays);
        }
        // A context still current on this thread would keep its display's driver alive.
        if (!closing.empty()) eglReleaseThread();
    }
} GDisplaysClose;

std::string EglErrorText(const char* AWhat) {
    char buf[96];
    snprintf(buf, sizeof buf, "%s failed (EGL error 0x%04X)", AWhat, static_cast<unsigned>(eglGetError()));
    return buf;
}

// A display that failed half-way is closed again.
void CloseDisplay(TEglDisplay* ADisplay) {
    if (ADisplay->Display != EGL_NO_DISPLAY) eglTerminate(ADisplay->Display);
    if (ADisplay->X11) XCloseDisplay(static_cast<Display*>(ADisplay->X11));
    delete ADisplay;
}

// Keeps the GL driver and its compiler loaded until the process ends: EGL unloads them from an
// exit handler, after which memory they keep for the process belongs to no module that leak
// reports could name.
void PinDriverModules() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name && (strstr(name, "_dri.so") || strstr(name, "libgallium") || strstr(name, "libLLVM") ||
                         strstr(name, "libglapi")))
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

}  // namespace

std::shared_ptr<TEglDisplay> OpenDisplay(bool AUseX11, const std::string& AX11Display, std::string& AError) {
    std::string key = AUseX11 ? "x11:" + AX11Display : "surfaceless";
    std::lock_guard guard(GDisplayLock);
    if (auto existing = GDisplays[key]) return existing;

    std::shared_ptr<TEglDisplay> d(new TEglDisplay, CloseDisplay);
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (AUseX11) {
        Display* x = XOpenDisplay(AX11Display.empty() ? nullptr : AX11Display.c_str());
        if (!x) {
            AError = "cannot open the X11 display \"" + AX11Display + "\"";
            return nullptr;
        }
        d->X11 = x;
        d->ScreenWidth = DisplayWidth(x, DefaultScreen(x));
        d->ScreenHeight = DisplayHeight(x, DefaultScreen(x));
        d->Windows = true;
        d->Display = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_X11_KHR, x, nullptr) : eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(x));
    } else {
        if (getPlatformDisplay) d->Display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d->Display == EGL_NO_DISPLAY) d->Display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    }
    if (d->Display == EGL_NO_DISPLAY) {
        AError = "no EGL display";
        return nullptr;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d->Display, &major, &minor)) {
        AError = EglErrorText("eglInitialize");
        d->Display = EGL_NO_DISPLAY;
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        AError = EglErrorText("eglBindAPI(OpenGL ES)");
        return nullptr;
    }
    const char* ext = eglQueryString(d->Display, EGL_EXTENSIONS);
    std::string extensions = ext ? ext : "";
    if (extensions.find("EGL_KHR_surfaceless_context") == std::string::npos) {
        AError = "the EGL display has no surfaceless contexts";
        return nullptr;
    }
    if (AUseX11 || extensions.find("EGL_KHR_no_config_context") == std::string::npos) {
        const EGLint attrs[] = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 0,
                                EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                                AUseX11 ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(d->Display, attrs, &d->Config, 1, &count) || count < 1) {
            AError = "no EGL configuration for OpenGL ES 3.0";
            return nullptr;
        }
    }
    PinDriverModules();
    GDisplays[key] = d;
    return d;
}

bool ReadFacts(const std::shared_ptr<TEglDisplay>& ADisplay, TGlFacts& AFacts, std::string& AError) {
    const EGLint ctxAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    EGLContext ctx = eglCreateContext(ADisplay->Display, ADisplay->Config ? ADisplay->Config : EGL_NO_CONFIG_KHR,
                                      EGL_NO_CONTEXT, ctxAttrs);
    if (ctx == EGL_NO_CONTEXT) {
        AError = EglErrorText("eglCreateContext(OpenGL ES 3.0)");
        return false;
    }
    EGLDisplay prevDisplay = eglGetCurrentDisplay();
    EGLContext prevCtx = eglGetCurrentContext();
    EGLSurface prevDraw = eglGetCurrentSurface(EGL_DRAW), prevRead = eglGetCurrentSurface(EGL_READ);
    bool ok = eglMakeCurrent(ADisplay->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx);
    if (ok) {
        auto str = [](GLenum name) {
            const GLubyte* s = glGetString(name);
            return std::string(s ? reinterpret_cast<const char*>(s) : "");
        };
        AFacts.Renderer = str(GL_RENDERER);
        AFacts.Version = str(GL_VERSION);
        AFacts.Vendor = str(GL_VENDOR);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &AFacts.MaxTextureSize);
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &AFacts.MaxRenderbufferSize);
        std::string ext = str(GL_EXTENSIONS);
        if (ext.find("GL_EXT_texture_filter_anisotropic") != std::string::npos)
            glGetFloatv(0x84FF /* GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT */, &AFacts.MaxAnisotropy);
    } else {
        AError = EglErrorText("eglMakeCurrent");
    }
    if (prevCtx != EGL_NO_CONTEXT)
        eglMakeCurrent(prevDisplay, prevDraw, prevRead, prevCtx);
    else
        eglMakeCurrent(ADisplay->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(ADisplay->Display, ctx);
    return ok;
}

GLuint BuildProgram(const char* AVertex, const char* AFragment, std::string& AError) {
    auto compile = [&](GLenum type, const char* src) -> GLuint {
        GLuint s = glCreateShader(type);
        glShaderSource(s, 1, &src, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[2048] = {};
            glGetShaderInfoLog(s, sizeof log - 1, nullptr, log);
            AError += log;
            glDeleteShader(s);
            return 0;
        }
        return s;
    };
    GLuint vs = compile(GL_VERTEX_SHADER, AVertex);
    GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, AFragment) : 0;
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glBindAttribLocation(p, 0, "aPos");
    glBindAttribLocation(p, 1, "aColor");
    glBindAttribLocation(p, 2, "aTex");
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetProgramInfoLog(p, sizeof log - 1, nullptr, log);
        AError += log;
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// Vertices arrive in Direct3D's terms: pre-transformed screen positions (pixel centres on whole
// numbers) or model positions through world, view and projection. Both end as a screen position
// that is mapped onto the GL viewport with the half-pixel shift between the two conventions. Rows
// of every target are stored top first, so screen y maps to GL y unflipped.
const char* const FixedVertexShader = R"(#version 300 es
layout(location = 0) in vec4 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec4 aTex;
uniform int uTransformed;
uniform int uHasColor;
uniform mat4 uWVP;
uniform vec4 uVP;
uniform vec2 uDepthRange;
uniform float uPointSize;
out vec4 vColor;
out vec2 vTex;
void main() {
    vec2 s;
    float z;
    float w = 1.0;
    if (uTransformed == 1) {
        s = aPos.xy;
        z = aPos.z;
        if (aPos.w > 0.0) w = 1.0 / aPos.w;
    } else {
        vec4 c = uWVP * vec4(aPos.xyz, 1.0);
        w = c.w;
        vec2 n = c.xy / c.w;
        s = vec2(uVP.x + (n.x + 1.0) * 0.5 * uVP.z, uVP.y + (1.0 - n.y) * 0.5 * uVP.w);
        z = uDepthRange.x + (c.z / c.w) * (uDepthRange.y - uDepthRange.x);
    }
    vec2 g = ((s + 0.5 - uVP.xy) / uVP.zw) * 2.0 - 1.0;
    gl_Position = vec4(g * w, (z * 2.0 - 1.0) * w, w);
    gl_PointSize = uPointSize;
    vColor = uHasColor == 1 ? aColor.bgra : vec4(1.0);
    vTex = aTex.xy;
}
)";

// Texture stage 0 of the fixed-function pipeline (the stages after it are taken as disabled),
// the alpha test, and the byte order of the targets (B, G, R, A as Direct3D keeps them). The
// stage's operation and arguments, whether a texture is set and the alpha function are defined
// ahead of the source (uHasTex, uColorStage, uAlphaStage, uAlphaFunc), one program for each
// combination in use, so that the rasteriser runs only the path it needs.
const char* const FixedFragmentShader = R"(
precision highp float;
in vec4 vColor;
in vec2 vTex;
uniform sampler2D uTex;
uniform int uTexNoAlpha;
uniform vec4 uTFactor;
uniform float uAlphaRef;
out vec4 oColor;
vec4 arg(int a, vec4 t) {
    int sel = a & 15;
    vec4 v = sel == 2 ? t : (sel == 3 ? uTFactor : vColor);
    if ((a & 16) != 0) v = vec4(1.0) - v;
    if ((a & 32) != 0) v = vec4(v.a);
    return v;
}
vec4 op(ivec3 s, vec4 t) {
    // a stage that reads a texture none is set for passes the diffuse colour on
    if (uHasTex == 0 && ((s.y & 15) == 2 || (s.z & 15) == 2) && s.x != 1) return vColor;
    vec4 a1 = arg(s.y, t);
    vec4 a2 = arg(s.z, t);
    if (s.x == 1) return vColor;
    if (s.x == 2) return a1;
    if (s.x == 3) return a2;
    if (s.x == 5) return clamp(a1 * a2 * 2.0, 0.0, 1.0);
    if (s.x == 6) return clamp(a1 * a2 * 4.0, 0.0, 1.0);
    if (s.x == 7) return clamp(a1 + a2, 0.0, 1.0);
    if (s.x == 8) return clamp(a1 + a2 - 0.5, 0.0, 1.0);
    if (s.x == 10) return clamp(a1 - a2, 0.0, 1.0);
    return a1 * a2;
}
bool passes(float a) {
    float v = floor(a * 255.0 + 0.5);
    if (uAlphaFunc == 1) return false;
    if (uAlphaFunc == 2) return v < uAlphaRef;
    if (uAlphaFunc == 3) return v == uAlphaRef;
    if (uAlphaFunc == 4) return v <= uAlphaRef;
    if (uAlphaFunc == 5) return v > uAlphaRef;
    if (uAlphaFunc == 6) return v != uAlphaRef;
    if (uAlphaFunc == 7) return v >= uAlphaRef;
    return true;
}
void main() {
    vec4 t = vec4(1.0);
    if (uHasTex == 1) {
        t = texture(uTex, vTex).bgra;
        if (uTexNoAlpha == 1) t.a = 1.0;
    }
    vec4 c = op(uColorStage, t);
    vec4 a = op(uAlphaStage, t);
    vec4 r = vec4(c.rgb, a.a);
    if (uAlphaFunc != 0 && !passes(r.a)) discard;
    oColor = r.bgra;
}
)";

std::string FixedFragmentSource(bool AHasTex, const uint32_t AColorStage[3], const uint32_t AAlphaStage[3], uint32_t AAlphaFunc) {
    auto stage = [](const uint32_t* s) {
        return "ivec3(" + std::to_string(s[0] & 31) + ", " + std::to_string(s[1] & 63) + ", " + std::to_string(s[2] & 63) + ")";
    };
    return "#version 300 es\n#define uHasTex " + std::string(AHasTex ? "1" : "0") + "\n#define uColorStage " + stage(AColorStage) +
           "\n#define uAlphaStage " + stage(AAlphaStage) + "\n#define uAlphaFunc " + std::to_string(AAlphaFunc & 15) + "\n" +
           FixedFragmentShader;
}

// A quad over the destination rectangle, the source rectangle in texel coordinates.
const char* const BlitVertexShader = R"(#version 300 es
layout(location = 0) in vec4 aPos;
layout(location = 2) in vec4 aTex;
out vec2 vTex;
void main() {
    gl_Position = vec4(aPos.xy, 0.0, 1.0);
    vTex = aTex.xy;
}
)";

// One program per layout and filter (LAYOUT and LINEAR are defined ahead of the source, so the
// rasteriser runs only the path it needs): LAYOUT 0 planar 4:2:0 (Y, U, V planes), 1 NV12 (Y,
// interleaved UV), 2 YUY2, 3 UYVY, 4 a stored B, G, R, A picture to a window's R, G, B. vTex is in
// source pixels.
const char* const YUVFragmentShader = R"(
precision highp float;
in vec2 vTex;
uniform sampler2D uY;
uniform sampler2D uU;
uniform sampler2D uV;
uniform vec2 uSize;
uniform mat4 uM;
out vec4 oColor;
void main() {
#if LAYOUT == 4
    vec4 c = texture(uY, vTex / uSize);
    oColor = vec4(c.b, c.g, c.r, 1.0);
#else
    float y, u, v;
#if LAYOUT == 2 || LAYOUT == 3
    ivec2 ip = ivec2(vTex);
    vec4 t = texelFetch(uY, ivec2(ip.x / 2, ip.y), 0);
    bool odd = (ip.x & 1) == 1;
#if LAYOUT == 2
    y = odd ? t.b : t.r; u = t.g; v = t.a;
#else
    y = odd ? t.a : t.g; u = t.r; v = t.b;
#endif
#elif LINEAR == 1
    vec2 ct = vTex / uSize;
    y = texture(uY, ct).r;
#if LAYOUT == 0
    u = texture(uU, ct).r; v = texture(uV, ct).r;
#else
    vec2 uv = texture(uU, ct).rg; u = uv.r; v = uv.g;
#endif
#else
    ivec2 ip = ivec2(vTex);  // texel centres: truncation is the floor
    y = texelFetch(uY, ip, 0).r;
    ivec2 cp = ip / 2;
#if LAYOUT == 0
    u = texelFetch(uU, cp, 0).r; v = texelFetch(uV, cp, 0).r;
#else
    vec2 uv = texelFetch(uU, cp, 0).rg; u = uv.r; v = uv.g;
#endif
#endif
    vec3 rgb = clamp(mat3(uM) * vec3(y, u, v) + uM[3].rgb, 0.0, 1.0);
    oColor = vec4(rgb.b, rgb.g, rgb.r, 1.0);
#endif
}
)";

std::string YUVFragmentSource(int ALayout, bool ALinear) {
    return "#version 300 es\n#define LAYOUT " + std::to_string(ALayout) + "\n#define LINEAR " + (ALinear ? "1" : "0") + "\n" +
           YUVFragmentShader;
}

void YUVToRGBMatrix(uint32_t AMatrix, bool AFullRange, float AOut[12]) {
    double kr = 0.299, kb = 0.114;
    if (AMatrix == 1) kr = 0.2126, kb = 0.0722;
    if (AMatrix == 2) kr = 0.2627, kb = 0.0593;
    double kg = 1 - kr - kb;
    double ys = AFullRange ? 1.0 : 255.0 / 219.0, yo = AFullRange ? 0.0 : 16.0 / 255.0;
    double cs = AFullRange ? 1.0 : 255.0 / 224.0;
    double crR = 2 * (1 - kr) * cs, cbB = 2 * (1 - kb) * cs;
    double cbG = -2 * (1 - kb) * kb / kg * cs, crG = -2 * (1 - kr) * kr / kg * cs;
    double c0 = 128.0 / 255.0;
    // rows: R, G, B; columns: Y, U(Cb), V(Cr), constant
    double m[12] = {ys, 0, crR, -ys * yo - crR * c0,
                    ys, cbG, crG, -ys * yo - (cbG + crG) * c0,
                    ys, cbB, 0, -ys * yo - cbB * c0};
    for (int i = 0; i < 12; ++i) AOut[i] = static_cast<float>(m[i]);
}

}  // namespace kw::d3d9gl

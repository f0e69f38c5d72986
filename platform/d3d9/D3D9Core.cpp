/*
 * Owns the GL side of a device: it creates the context, builds shader programs on first use and
 * keeps them, and deletes the GL objects that released resources have queued. Disp has to be set
 * before Init, and Init has to succeed before anything draws. Later GL work goes through TGLUse,
 * which takes the lock first and then makes the context current.
 */
#include "platform/d3d9/D3D9Core.h"

#include <EGL/eglext.h>

#include "platform/WinDebug.h"

namespace kw::d3d9dev {

TCore::TFixedProgram* TCore::Fixed(bool AHasTex, const uint32_t AColor[3], const uint32_t AAlpha[3], uint32_t AAlphaFunc) {
    // Packs the stage set-up into one key of fields that do not overlap: the texture flag in bit
    // 0, the colour operation from bit 1 and its arguments from 6 and 12, the alpha ones from 18,
    // 23 and 29, the alpha function from 35.
    uint64_t key = (AHasTex ? 1ull : 0ull) | uint64_t(AColor[0] & 31) << 1 | uint64_t(AColor[1] & 63) << 6 |
                   uint64_t(AColor[2] & 63) << 12 | uint64_t(AAlpha[0] & 31) << 18 | uint64_t(AAlpha[1] & 63) << 23 |
                   uint64_t(AAlpha[2] & 63) << 29 | uint64_t(AAlphaFunc & 15) << 35;
    TFixedProgram& p = FixedPrograms[key];
    if (!p.Id) {
        std::string error;
        p.Id = BuildProgram(FixedVertexShader, FixedFragmentSource(AHasTex, AColor, AAlpha, AAlphaFunc).c_str(), error);
        if (!p.Id) {
            OutputDebugString("Direct3D: the fixed-function program does not build: " + error);
            // Without this the map would keep an entry that has no program. The next call with the
            // same set-up tries the build again.
            FixedPrograms.erase(key);
            return nullptr;
        }
        auto loc = [&](const char* n) { return glGetUniformLocation(p.Id, n); };
        p.Transformed = loc("uTransformed"), p.HasColor = loc("uHasColor"), p.WVP = loc("uWVP"), p.VP = loc("uVP");
        p.DepthRange = loc("uDepthRange"), p.PointSize = loc("uPointSize"), p.Tex = loc("uTex"), p.TexNoAlpha = loc("uTexNoAlpha");
        p.TFactor = loc("uTFactor"), p.AlphaRef = loc("uAlphaRef");
    }
    return &p;
}

TCore::TYuvProgram* TCore::Yuv(int ALayout, bool ALinear) {
    // ALayout must be 0 to 4. References into the table stay good for the life of the core, so
    // callers may hold the returned pointer.
    TYuvProgram& p = YuvPrograms[ALayout][ALinear ? 1 : 0];
    if (!p.Id) {
        std::string error;
        p.Id = BuildProgram(BlitVertexShader, YUVFragmentSource(ALayout, ALinear).c_str(), error);
        if (!p.Id) {
            OutputDebugString("Direct3D: the conversion program does not build: " + error);
            return nullptr;
        }
        p.Y = glGetUniformLocation(p.Id, "uY"), p.U = glGetUniformLocation(p.Id, "uU"), p.V = glGetUniformLocation(p.Id, "uV");
        p.Size = glGetUniformLocation(p.Id, "uSize"), p.M = glGetUniformLocation(p.Id, "uM");
    }
    return &p;
}

TCore::~TCore() {
    if (Ctx == EGL_NO_CONTEXT) return;
    // EGL keeps a context alive while it is current, so this thread lets go of it first.
    if (eglGetCurrentContext() == Ctx) eglMakeCurrent(Disp->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(Disp->Display, Ctx);  // its objects go with it
}

bool TCore::MakeCurrent() {
    if (eglGetCurrentContext() != Ctx) {
        if (!eglMakeCurrent(Disp->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, Ctx)) return false;
    }
    // Names can be deleted only with the context current, so the Drop methods just queue them and
    // the deletion happens here.
    if (!DeadTextures.empty()) glDeleteTextures(static_cast<GLsizei>(DeadTextures.size()), DeadTextures.data());
    if (!DeadFbos.empty()) glDeleteFramebuffers(static_cast<GLsizei>(DeadFbos.size()), DeadFbos.data());
    if (!DeadRenderbuffers.empty())
        glDeleteRenderbuffers(static_cast<GLsizei>(DeadRenderbuffers.size()), DeadRenderbuffers.data());
    if (!DeadBuffers.empty()) glDeleteBuffers(static_cast<GLsizei>(DeadBuffers.size()), DeadBuffers.data());
    DeadTextures.clear(), DeadFbos.clear(), DeadRenderbuffers.clear(), DeadBuffers.clear();
    return true;
}

bool TCore::Init(std::string& AError) {
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    Ctx = eglCreateContext(Disp->Display, Disp->Config ? Disp->Config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (Ctx == EGL_NO_CONTEXT) {
        AError = "cannot create an OpenGL ES 3.0 context";
        return false;
    }
    if (!MakeCurrent()) {
        AError = "cannot make the OpenGL ES context current";
        return false;
    }
    // the default set-up builds, or this GL cannot serve as the device
    const uint32_t color[3] = {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT}, alpha[3] = {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT};
    std::string error;
    GLuint probe = BuildProgram(FixedVertexShader, FixedFragmentSource(true, color, alpha, 0).c_str(), error);
    if (!probe) {
        AError = "the fixed-function program does not build: " + error;
        return false;
    }
    // The probe only proves that the shaders build; draws get their programs from Fixed.
    glDeleteProgram(probe);
    glGenFramebuffers(1, &DrawFbo);
    glGenFramebuffers(1, &ReadFbo);
    glGenBuffers(1, &Vbo);
    glGenBuffers(1, &Ibo);
    glGenSamplers(1, &Sampler);
    glGenSamplers(1, &NearestSampler);
    glGenSamplers(1, &LinearSampler);
    for (GLuint smp : {NearestSampler, LinearSampler}) {
        GLint f = smp == LinearSampler ? GL_LINEAR : GL_NEAREST;
        glSamplerParameteri(smp, GL_TEXTURE_MIN_FILTER, f);
        glSamplerParameteri(smp, GL_TEXTURE_MAG_FILTER, f);
        glSamplerParameteri(smp, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(smp, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // With GL's default of 4, rows whose byte length is no multiple of 4 would be read and written
    // with padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    return true;
}

TGLUse::TGLUse(TCore& ACore) : FLock(ACore.Lock) { FOk = ACore.Ctx != EGL_NO_CONTEXT && ACore.MakeCurrent(); }

}  // namespace kw::d3d9dev

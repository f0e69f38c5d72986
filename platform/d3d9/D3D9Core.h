#pragma once
// What the objects of the Direct3D layer share: the byte layouts of the formats, and the core of a
// device (its GL context and lock, the programs and scratch objects of its draws) that the device
// and every one of its resources hold. Internal to platform/d3d9.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3D9Gl.h"

namespace kw::d3d9dev {

using namespace ::kw::d3d9gl;

inline uint32_t Align4(uint32_t v) { return (v + 3) & ~3u; }

inline bool IsYUV(D3DFORMAT f) { return f == D3DFMT_YUY2 || f == D3DFMT_UYVY || f == D3DFMT_YV12 || f == D3DFMT_NV12; }
inline bool IsDepth(D3DFORMAT f) { return f == D3DFMT_D24S8 || f == D3DFMT_D16 || f == D3DFMT_D24X8; }
inline bool IsColor(D3DFORMAT f) {
    switch (f) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_A8B8G8R8: case D3DFMT_X8B8G8R8: case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_A8: case D3DFMT_L8:
        return true;
    default:
        return false;
    }
}
inline bool HasNoAlpha(D3DFORMAT f) {
    return f == D3DFMT_X8R8G8B8 || f == D3DFMT_X8B8G8R8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_L8;
}
inline uint32_t BytesPerPixel(D3DFORMAT f) {
    switch (f) {
    case D3DFMT_A8: case D3DFMT_L8: return 1;
    case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: return 2;
    default: return 4;
    }
}

// The pitch of the first plane, and the bytes of the whole surface.
inline uint32_t PitchOf(D3DFORMAT f, uint32_t w) {
    if (f == D3DFMT_YV12 || f == D3DFMT_NV12) return (w + 7) & ~7u;
    if (f == D3DFMT_YUY2 || f == D3DFMT_UYVY) return Align4(((w + 1) / 2) * 4);
    return Align4(w * BytesPerPixel(f));
}
inline size_t SizeOf(D3DFORMAT f, uint32_t w, uint32_t h) {
    size_t pitch = PitchOf(f, w);
    if (f == D3DFMT_YV12) return pitch * h + 2 * (pitch / 2) * ((h + 1) / 2);
    if (f == D3DFMT_NV12) return pitch * h + pitch * ((h + 1) / 2);
    return pitch * h;
}

// One pixel of a colour format to the B, G, R, A bytes that GL keeps, and back.
inline void ToBGRA(D3DFORMAT f, const uint8_t* s, uint8_t* d) {
    uint16_t v = static_cast<uint16_t>(s[0] | (f == D3DFMT_A8 || f == D3DFMT_L8 ? 0 : s[1] << 8));
    auto x5 = [](uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); };
    auto x6 = [](uint32_t c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); };
    switch (f) {
    case D3DFMT_A8B8G8R8: case D3DFMT_X8B8G8R8: d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; d[3] = s[3]; break;
    case D3DFMT_R5G6B5: d[0] = x5(v & 31); d[1] = x6((v >> 5) & 63); d[2] = x5(v >> 11); d[3] = 255; break;
    case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5:
        d[0] = x5(v & 31); d[1] = x5((v >> 5) & 31); d[2] = x5((v >> 10) & 31);
        d[3] = f == D3DFMT_A1R5G5B5 ? ((v & 0x8000) ? 255 : 0) : 255; break;
    case D3DFMT_A4R4G4B4:
        d[0] = static_cast<uint8_t>((v & 15) * 17); d[1] = static_cast<uint8_t>(((v >> 4) & 15) * 17);
        d[2] = static_cast<uint8_t>(((v >> 8) & 15) * 17); d[3] = static_cast<uint8_t>((v >> 12) * 17); break;
    case D3DFMT_A8: d[0] = d[1] = d[2] = 0; d[3] = s[0]; break;
    case D3DFMT_L8: d[0] = d[1] = d[2] = s[0]; d[3] = 255; break;
    default: memcpy(d, s, 4);
    }
}
inline void FromBGRA(D3DFORMAT f, const uint8_t* s, uint8_t* d) {
    uint32_t b = s[0], g = s[1], r = s[2], a = s[3];
    uint16_t v = 0;
    switch (f) {
    case D3DFMT_A8B8G8R8: case D3DFMT_X8B8G8R8: d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; d[3] = s[3]; return;
    case D3DFMT_R5G6B5: v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); break;
    case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5:
        v = static_cast<uint16_t>(((a >= 128 ? 1u : 0u) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)); break;
    case D3DFMT_A4R4G4B4: v = static_cast<uint16_t>(((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4)); break;
    case D3DFMT_A8: d[0] = static_cast<uint8_t>(a); return;
    case D3DFMT_L8: d[0] = static_cast<uint8_t>((r * 77 + g * 150 + b * 29 + 128) >> 8); return;
    default: memcpy(d, s, 4); return;
    }
    d[0] = static_cast<uint8_t>(v & 0xFF);
    d[1] = static_cast<uint8_t>(v >> 8);
}

// Full-range BT.601 from B, G, R bytes, the coding system uses for its own pictures.
inline void RGBToYUV(int r, int g, int b, bool full, uint8_t& y, uint8_t& u, uint8_t& v) {
    double Y = 0.299 * r + 0.587 * g + 0.114 * b;
    double U = (b - Y) / 1.772, V = (r - Y) / 1.402;
    auto c = [](double x) { return static_cast<uint8_t>(std::clamp(std::lround(x), 0L, 255L)); };
    if (full) {
        y = c(Y), u = c(U + 128), v = c(V + 128);
    } else {
        y = c(16 + Y * 219 / 255), u = c(128 + U * 224 / 255), v = c(128 + V * 224 / 255);
    }
}

struct TCore;

// Runs GL calls for a device: holds its lock and has its context current on this thread.
class TGLUse {
public:
    explicit TGLUse(TCore& ACore);
    bool Ok() const { return FOk; }

private:
    std::unique_lock<std::recursive_mutex> FLock;
    bool FOk = false;
};

class TDevice;

// What every resource of a device shares with it: the context, its lock, the programs and the
// scratch objects of the draws. Lives as long as the device or any of its resources.
struct TCore {
    std::shared_ptr<TEglDisplay> Disp;
    EGLContext Ctx = EGL_NO_CONTEXT;
    std::recursive_mutex Lock;
    TDevice* Device = nullptr;  // cleared when the device goes
    std::atomic<int> DefaultPoolCount{0};
    std::vector<GLuint> DeadTextures, DeadFbos, DeadRenderbuffers, DeadBuffers;
    GLuint DrawFbo = 0, ReadFbo = 0, Vbo = 0, Ibo = 0, Sampler = 0, NearestSampler = 0, LinearSampler = 0;
    // The fixed-function programs by stage set-up, made when first used.
    struct TFixedProgram {
        GLuint Id = 0;
        GLint Transformed, HasColor, WVP, VP, DepthRange, PointSize, Tex, TexNoAlpha, TFactor, AlphaRef;
    };
    std::map<uint64_t, TFixedProgram> FixedPrograms;
    TFixedProgram* Fixed(bool AHasTex, const uint32_t AColor[3], const uint32_t AAlpha[3], uint32_t AAlphaFunc);
    // The conversion programs by layout and filter, made when first used.
    struct TYuvProgram {
        GLuint Id = 0;
        GLint Y, U, V, Size, M;
    };
    TYuvProgram YuvPrograms[5][2] = {};
    TYuvProgram* Yuv(int ALayout, bool ALinear);

    ~TCore();

    bool MakeCurrent();
    // GL objects are deleted at the next call that has the context current.
    void DropTexture(GLuint t) {
        std::lock_guard g(Lock);
        if (t) DeadTextures.push_back(t);
    }
    void DropRenderbuffer(GLuint r) {
        std::lock_guard g(Lock);
        if (r) DeadRenderbuffers.push_back(r);
    }
    void DropBuffer(GLuint b) {
        std::lock_guard g(Lock);
        if (b) DeadBuffers.push_back(b);
    }

    bool Init(std::string& AError);
};

}  // namespace kw::d3d9dev

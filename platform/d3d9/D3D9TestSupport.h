#pragma once
// For tests that draw: an offscreen device with a back buffer of a given size, and the read-back
// of any render target into main memory as B, G, R, A bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9/D3D9.h"

namespace kw::testing {

// The vertex of pre-transformed, coloured, textured drawing (FVF 0x144).
struct TScreenVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
constexpr uint32_t SCREEN_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct TPicture {
    uint32_t Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;  // ARGB
    uint32_t At(uint32_t x, uint32_t y) const { return Pixels[size_t(y) * Width + x]; }
};

inline ComPtr<IDirect3DDevice9> MakeOffscreenDevice(uint32_t AWidth, uint32_t AHeight, bool ADepthStencil = true,
                                                    ComPtr<IDirect3D9>* AD3D = nullptr) {
    auto d3d = ComPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION));
    if (!d3d) return nullptr;
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = AWidth;
    pp.BackBufferHeight = AHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = 1;
    pp.EnableAutoDepthStencil = ADepthStencil;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    ComPtr<IDirect3DDevice9> device;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, 0, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp,
                          device.ReleaseAndGetAddressOf()) != D3D_OK)
        return nullptr;
    if (AD3D) *AD3D = d3d;
    return device;
}

// GetRenderTargetData into a system-memory surface, then LockRect.
inline TPicture ReadBack(IDirect3DDevice9* ADevice, IDirect3DSurface9* ATarget) {
    TPicture p;
    D3DSURFACE_DESC desc;
    if (ATarget->GetDesc(&desc) != D3D_OK) return p;
    ComPtr<IDirect3DSurface9> sys;
    if (ADevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(),
                                             nullptr) != D3D_OK)
        return p;
    if (ADevice->GetRenderTargetData(ATarget, sys.Get()) != D3D_OK) return p;
    D3DLOCKED_RECT lr;
    if (sys->LockRect(&lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return p;
    p.Width = desc.Width, p.Height = desc.Height;
    p.Pixels.resize(size_t(p.Width) * p.Height);
    for (uint32_t y = 0; y < p.Height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(lr.pBits) + size_t(y) * uint32_t(lr.Pitch);
        for (uint32_t x = 0; x < p.Width; ++x) {
            uint32_t v = 0;
            if (desc.Format == D3DFMT_R5G6B5) {
                uint32_t c = row[x * 2] | (row[x * 2 + 1] << 8);
                v = 0xFF000000u | (((c >> 11) * 255 / 31) << 16) | ((((c >> 5) & 63) * 255 / 63) << 8) | ((c & 31) * 255 / 31);
            } else {
                memcpy(&v, row + x * 4, 4);
                if (desc.Format == D3DFMT_X8R8G8B8) v |= 0xFF000000u;
            }
            p.Pixels[size_t(y) * p.Width + x] = v;
        }
    }
    sys->UnlockRect();
    return p;
}

inline TPicture ReadBackBuffer(IDirect3DDevice9* ADevice) {
    ComPtr<IDirect3DSurface9> bb;
    if (ADevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.ReleaseAndGetAddressOf()) != D3D_OK) return {};
    return ReadBack(ADevice, bb.Get());
}

// A pre-transformed quad over [l, r) x [t, b) with pixel-exact coverage.
inline void ScreenQuad(TScreenVertex (&v)[4], float l, float t, float r, float b, D3DCOLOR c) {
    // pixel centres are on whole numbers: a quad from l-0.5 to r-0.5 covers pixels l..r-1
    v[0] = {l - 0.5f, t - 0.5f, 0, 1, c, 0, 0};
    v[1] = {r - 0.5f, t - 0.5f, 0, 1, c, 1, 0};
    v[2] = {l - 0.5f, b - 0.5f, 0, 1, c, 0, 1};
    v[3] = {r - 0.5f, b - 0.5f, 0, 1, c, 1, 1};
}

}  // namespace kw::testing

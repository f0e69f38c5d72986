/*
 * Answers what the adapters offer, from three things given at construction: the options, the
 * shared EGL display and the facts about the GL renderer. The format checks test the adapter
 * number first and give D3DERR_INVALIDCALL for a bad one; a combination that is not offered gives
 * D3DERR_NOTAVAILABLE. Scripted caps in the options replace the computed caps and can also strike
 * formats off. Devices made here keep a reference to this object and read the same options, facts
 * and caps through it.
 */
#pragma once
// The Direct3D object: adapters over one GL renderer, their modes, formats and caps, and the
// devices made on them. Internal to platform/d3d9.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/d3d9/D3D9Core.h"
#include "platform/d3d9/D3D9Object.h"

namespace kw::d3d9dev {

using d3d9obj::TObject;

class TDirect3D final : public TObject, public IDirect3D9 {
    KW_D3D_UNKNOWN(IDirect3D9)
public:
    TDirect3D(TKWDirect3DOptions AOptions, std::shared_ptr<TEglDisplay> ADisp, TGlFacts AFacts)
        : Options(std::move(AOptions)), Disp(std::move(ADisp)), Facts(std::move(AFacts)) {}
    TKWDirect3DOptions Options;
    std::shared_ptr<TEglDisplay> Disp;
    TGlFacts Facts;

    bool ValidAdapter(uint32_t a) const { return a < Options.AdapterCount; }
    void ScreenSize(uint32_t& w, uint32_t& h) const {
        // Width and height fall back separately: without windows, or with a screen size that is
        // not positive, the configured size is used.
        w = Disp->Windows && Disp->ScreenWidth > 0 ? uint32_t(Disp->ScreenWidth) : Options.ScreenWidth;
        h = Disp->Windows && Disp->ScreenHeight > 0 ? uint32_t(Disp->ScreenHeight) : Options.ScreenHeight;
    }

    uint32_t GetAdapterCount() override { return Options.AdapterCount; }
    HRESULT GetAdapterIdentifier(uint32_t a, uint32_t, D3DADAPTER_IDENTIFIER9* p) override {
        if (!ValidAdapter(a) || !p) return D3DERR_INVALIDCALL;
        *p = D3DADAPTER_IDENTIFIER9();
        // snprintf cuts a long name to the size of the array and still ends it with a zero.
        snprintf(p->Driver, sizeof p->Driver, "%s", Facts.Version.c_str());
        snprintf(p->Description, sizeof p->Description, "%s", Facts.Renderer.c_str());
        // Display names count from one, so adapter 0 is DISPLAY1.
        snprintf(p->DeviceName, sizeof p->DeviceName, "\\\\.\\DISPLAY%u", a + 1);
        return D3D_OK;
    }
    // The single mode exists for X8R8G8B8 only, the format that GetAdapterDisplayMode reports.
    uint32_t GetAdapterModeCount(uint32_t a, D3DFORMAT f) override { return ValidAdapter(a) && f == D3DFMT_X8R8G8B8 ? 1 : 0; }
    HRESULT GetAdapterDisplayMode(uint32_t a, D3DDISPLAYMODE* m) override {
        if (!ValidAdapter(a) || !m) return D3DERR_INVALIDCALL;
        ScreenSize(m->Width, m->Height);
        m->RefreshRate = 60;
        m->Format = D3DFMT_X8R8G8B8;
        return D3D_OK;
    }
    HRESULT CheckDeviceType(uint32_t a, D3DDEVTYPE t, D3DFORMAT, D3DFORMAT bb, BOOL) override {
        if (!ValidAdapter(a)) return D3DERR_INVALIDCALL;
        if (t != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
        // An unknown back buffer format passes because the device turns it into X8R8G8B8 when it
        // makes the swap chain.
        return bb == D3DFMT_X8R8G8B8 || bb == D3DFMT_A8R8G8B8 || bb == D3DFMT_R5G6B5 || bb == D3DFMT_UNKNOWN ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    // The list of unsupported formats counts only while scripted caps are on.
    bool Scripted(D3DFORMAT f) const {
        return Options.ScriptedCaps &&
               std::find(Options.UnsupportedFormats.begin(), Options.UnsupportedFormats.end(), f) != Options.UnsupportedFormats.end();
    }
    HRESULT CheckDeviceFormat(uint32_t a, D3DDEVTYPE t, D3DFORMAT, uint32_t usage, D3DRESOURCETYPE rt, D3DFORMAT f) override {
        if (!ValidAdapter(a)) return D3DERR_INVALIDCALL;
        if (t != D3DDEVTYPE_HAL || Scripted(f)) return D3DERR_NOTAVAILABLE;
        // Depth usage is settled here. A depth format asked for without this usage falls through
        // to the IsColor test and is refused there.
        if (usage & D3DUSAGE_DEPTHSTENCIL) return IsDepth(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
        // YUV formats exist as plain surfaces only, neither as textures nor as render targets.
        if (IsYUV(f)) return rt == D3DRTYPE_SURFACE && !(usage & D3DUSAGE_RENDERTARGET) ? D3D_OK : D3DERR_NOTAVAILABLE;
        if (!IsColor(f)) return D3DERR_NOTAVAILABLE;
        if (rt != D3DRTYPE_SURFACE && rt != D3DRTYPE_TEXTURE) return D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }
    HRESULT CheckDeviceFormatConversion(uint32_t a, D3DDEVTYPE t, D3DFORMAT s, D3DFORMAT d) override {
        if (!ValidAdapter(a)) return D3DERR_INVALIDCALL;
        if (t != D3DDEVTYPE_HAL || Scripted(s) || Scripted(d)) return D3DERR_NOTAVAILABLE;
        return (IsColor(s) || IsYUV(s)) && IsColor(d) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDepthStencilMatch(uint32_t a, D3DDEVTYPE, D3DFORMAT, D3DFORMAT rt, D3DFORMAT ds) override {
        if (!ValidAdapter(a)) return D3DERR_INVALIDCALL;
        return IsColor(rt) && IsDepth(ds) && !Scripted(ds) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    D3DCAPS9 Caps(uint32_t a) const {
        if (Options.ScriptedCaps) {
            // The scripted caps are shared by the adapters, so the copy gets the number of the one
            // asked for.
            D3DCAPS9 c = Options.Caps;
            c.AdapterOrdinal = a;
            return c;
        }
        D3DCAPS9 c;
        c.DeviceType = D3DDEVTYPE_HAL;
        c.AdapterOrdinal = a;
        c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
        c.DevCaps = D3DDEVCAPS_HWRASTERIZATION;
        c.DevCaps2 = D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES;
        c.PrimitiveMiscCaps = D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_SEPARATEALPHABLEND;
        c.RasterCaps = D3DPRASTERCAPS_SCISSORTEST;
        c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
        c.SrcBlendCaps = c.DestBlendCaps = 0x3FFF;
        c.TextureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP;
        c.TextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                              D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
        if (Facts.MaxAnisotropy > 1) c.TextureFilterCaps |= D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
        c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
        c.TextureAddressCaps = 0x1F;
        c.MaxTextureWidth = c.MaxTextureHeight = uint32_t(Facts.MaxTextureSize);
        c.MaxTextureAspectRatio = uint32_t(Facts.MaxTextureSize);
        c.MaxAnisotropy = uint32_t(Facts.MaxAnisotropy);
        c.StencilCaps = 0xFF;
        c.MaxTextureBlendStages = 8;
        // Matches the fixed-function draws of the device, which bind the texture of stage 0 only.
        c.MaxSimultaneousTextures = 1;
        c.MaxPrimitiveCount = 0xFFFFF;
        c.MaxVertexIndex = 0xFFFFFF;
        // SetStreamSource likewise refuses every stream but 0.
        c.MaxStreams = 1;
        c.VertexShaderVersion = D3DVS_VERSION(3, 0);
        c.PixelShaderVersion = D3DPS_VERSION(3, 0);
        c.NumSimultaneousRTs = 1;
        return c;
    }
    HRESULT GetDeviceCaps(uint32_t a, D3DDEVTYPE t, D3DCAPS9* p) override {
        if (!ValidAdapter(a) || !p) return D3DERR_INVALIDCALL;
        if (t != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
        *p = Caps(a);
        return D3D_OK;
    }
    // The handle is the adapter number plus one, which leaves 0 to mean an invalid adapter.
    HMONITOR GetAdapterMonitor(uint32_t a) override { return ValidAdapter(a) ? HMONITOR(a + 1) : 0; }
    HRESULT CreateDevice(uint32_t a, D3DDEVTYPE t, HWND focus, uint32_t flags, D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** out) override;
};

}  // namespace kw::d3d9dev

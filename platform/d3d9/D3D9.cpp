/*
 * Creates the Direct3D object on top of an EGL display, and holds the process-wide default options
 * together with a few helpers for result codes and pixel formats. The plain create call checks the
 * SDK version, takes a copy of the defaults and goes on to the create call with options, which
 * does the work.
 */
#include "platform/d3d9/D3D9.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/WinDebug.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/d3d9/D3D9Gl.h"

namespace kw {

using namespace d3d9gl;
using namespace d3d9dev;

namespace {

std::mutex GOptionsLock;
TKWDirect3DOptions GDefaultOptions;

}  // namespace

IDirect3D9* KWDirect3DCreate9(const TKWDirect3DOptions& AOptions) {
    std::string error;
    auto disp = OpenDisplay(AOptions.UseX11, AOptions.X11Display, error);
    TGlFacts facts;
    // Failing to read the facts drops the display, so both failures share the one path below: a
    // debug line with the error text, then null.
    if (disp && !ReadFacts(disp, facts, error)) disp = nullptr;
    if (!disp) {
        OutputDebugString("Direct3D: no OpenGL ES 3.0 through EGL: " + error);
        return nullptr;
    }
    return new TDirect3D(AOptions, std::move(disp), std::move(facts));
}

IDirect3D9* Direct3DCreate9(uint32_t SDKVersion) {
    if (SDKVersion != D3D_SDK_VERSION && SDKVersion != D3D_SDK_VERSION_DEBUG) return nullptr;
    return KWDirect3DCreate9(KWGetDefaultDirect3DOptions());
}

void KWSetDefaultDirect3DOptions(const TKWDirect3DOptions& AOptions) {
    std::lock_guard g(GOptionsLock);
    GDefaultOptions = AOptions;
}

// Returns a copy made under the lock, so the caller can use its strings and lists while another
// thread sets new defaults.
TKWDirect3DOptions KWGetDefaultDirect3DOptions() {
    std::lock_guard g(GOptionsLock);
    return GDefaultOptions;
}

// The switch and its labels all use the unsigned value. A code without a label comes back as eight
// hex digits, so 0x12 reads "0x00000012".
std::string DXGetErrorString9(HRESULT hr) {
    switch (static_cast<uint32_t>(hr)) {
    case 0: return "S_OK";
    case 1: return "S_FALSE";
    case static_cast<uint32_t>(D3DERR_INVALIDCALL): return "D3DERR_INVALIDCALL";
    case static_cast<uint32_t>(D3DERR_DEVICELOST): return "D3DERR_DEVICELOST";
    case static_cast<uint32_t>(D3DERR_DEVICENOTRESET): return "D3DERR_DEVICENOTRESET";
    case static_cast<uint32_t>(D3DERR_NOTAVAILABLE): return "D3DERR_NOTAVAILABLE";
    case static_cast<uint32_t>(D3DERR_OUTOFVIDEOMEMORY): return "D3DERR_OUTOFVIDEOMEMORY";
    case static_cast<uint32_t>(D3DERR_NOTFOUND): return "D3DERR_NOTFOUND";
    case static_cast<uint32_t>(D3DERR_INVALIDDEVICE): return "D3DERR_INVALIDDEVICE";
    case static_cast<uint32_t>(D3DERR_DRIVERINTERNALERROR): return "D3DERR_DRIVERINTERNALERROR";
    case static_cast<uint32_t>(D3DERR_WRONGTEXTUREFORMAT): return "D3DERR_WRONGTEXTUREFORMAT";
    case static_cast<uint32_t>(D3DERR_WASSTILLDRAWING): return "D3DERR_WASSTILLDRAWING";
    case static_cast<uint32_t>(D3DXERR_INVALIDDATA): return "D3DXERR_INVALIDDATA";
    case static_cast<uint32_t>(E_OUTOFMEMORY): return "E_OUTOFMEMORY";
    case static_cast<uint32_t>(E_INVALIDARG): return "E_INVALIDARG";
    case static_cast<uint32_t>(E_FAIL): return "E_FAIL";
    case static_cast<uint32_t>(E_NOTIMPL): return "E_NOTIMPL";
    case static_cast<uint32_t>(E_NOINTERFACE): return "E_NOINTERFACE";
    default: {
        char buf[32];
        snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(hr));
        return buf;
    }
    }
}

uint32_t D3DFormatRowBytes(D3DFORMAT AFormat, uint32_t AWidth) {
    // The packed formats store two pixels in four bytes, so an odd width rounds up to a whole
    // pair: width 5 gives 3 * 4 = 12. Other YUV formats have one byte per pixel in their first
    // plane, giving 5.
    if (IsYUV(AFormat)) return AFormat == D3DFMT_YUY2 || AFormat == D3DFMT_UYVY ? ((AWidth + 1) / 2) * 4 : AWidth;
    if (!IsColor(AFormat)) return 0;
    return AWidth * BytesPerPixel(AFormat);
}

bool D3DFormatIsYUV(D3DFORMAT AFormat) { return IsYUV(AFormat); }

}  // namespace kw

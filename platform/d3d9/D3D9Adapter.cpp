/*
 * Checks a request for a device, gives it a core with its own GL context, and passes both on to
 * the function that builds the device.
 */
#include "platform/d3d9/D3D9Adapter.h"

#include "platform/WinDebug.h"
#include "platform/d3d9/D3D9Device.h"

namespace kw::d3d9dev {

HRESULT TDirect3D::CreateDevice(uint32_t a, D3DDEVTYPE t, HWND focus, uint32_t flags, D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!ValidAdapter(a) || !pp || !pp->Windowed) return D3DERR_INVALIDCALL;
    if (t != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    auto core = std::make_shared<TCore>();
    core->Disp = Disp;
    std::string error;
    if (!core->Init(error)) {
        OutputDebugString("Direct3D: cannot create the device: " + error);
        return D3DERR_NOTAVAILABLE;
    }
    // The namespace is spelled out because the bare name would find this method instead.
    return d3d9dev::CreateDevice(this, core, a, focus, flags, *pp, out);
}

}  // namespace kw::d3d9dev

#pragma once
// A Direct3D device over the GL context of its core: its state, drawing, swap chains, vertex and
// index buffers and state blocks (D3D9Device.cpp), and what the other objects of the layer reach
// of it. Internal to platform/d3d9.

#include <cstdint>
#include <memory>

#include "platform/d3d9/D3D9Core.h"

namespace kw::d3d9dev {

class TDirect3D;

// The device a resource on ACore belongs to (with a reference for the caller); D3DERR_INVALIDCALL
// once the device is gone.
HRESULT SurfaceGetDevice(TCore& c, IDirect3DDevice9** pp);

// The device of adapter AAdapter of AD3D on ACore, whose context is made, with its implicit swap
// chain and default states from APP; AOut untouched on failure.
HRESULT CreateDevice(TDirect3D* AD3D, std::shared_ptr<TCore> ACore, uint32_t AAdapter, HWND AFocus, uint32_t ABehaviour,
                     D3DPRESENT_PARAMETERS& APP, IDirect3DDevice9** AOut);

}  // namespace kw::d3d9dev

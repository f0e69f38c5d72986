#pragma once
// For tests and benchmarks of the video monitor: the feature level of the control's Direct3D path
// (YUY2 pictures) on the process's Direct3D engine, whatever the probe found on this machine.

#include "clientcommon/media/KWGPUSupport.h"
#include "platform/d3d9/D3D9.h"

namespace kw::visual::testing {

// AOn false: a feature level without YUY2 pictures, which puts new controls on the bitmap path.
inline void UseDirect3DMonitoring(bool AOn = true) {
    TKWVideoFeatures& f = KWVideoFeatures();
    f.ClientCanMonitoring = true;
    f.ImageFormat = AOn ? TKWPixelFormat::pfYUYV : TKWPixelFormat::pfYUV420Block;
    f.ImageSurfaceFormat = D3DFMT_YUY2;
    f.HWImageFormat = TKWPixelFormat::pfNone;
    f.ImageFormats = {f.ImageFormat};
    f.BackBufferFormat = D3DFMT_X8R8G8B8;
}

}  // namespace kw::visual::testing

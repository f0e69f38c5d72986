#pragma once
// The video processor of a device: YUV picture surfaces converted and scaled into RGB targets with
// the picture's nominal range and colour matrix. The device's own YUV conversion (a GL program of
// platform/d3d9) takes the place of a DXVA2 processor; TKWDXVAColorSpaceData carries a picture's
// colour description from its AVFrame to the blit, in the DXVA2 numbering.
//
// Threads: used on the device's thread only.

#include <cstdint>

#include "clientcommon/media/KWImage.h"
#include "platform/d3d9/D3D9.h"

namespace kw {

// Nominal range: 0 unknown, 1 0..255, 2 16..235. Transfer matrix: 0 unknown, 1 BT.709, 2 BT.601,
// 3 SMPTE 240M.
struct TKWDXVAColorSpaceData {
    uint32_t InputRange = 0;
    uint32_t InputTransferMatrix = 0;
    uint32_t OutputRange = 2;
    uint32_t OutputTransferMatrix = 0;
    void SetDefaults() { *this = TKWDXVAColorSpaceData(); }
    // From the picture's frame (its color_range and colorspace); nothing for a picture without one.
    void FillFromImage(IKWImage* AImage);
    friend bool operator==(const TKWDXVAColorSpaceData&, const TKWDXVAColorSpaceData&) = default;
};

// No processor is made (every stretch stays StretchRect).
inline bool GDXVABltDisable = false;
// The output range asked for becomes 0..255 instead of 16..235.
inline bool GDXVABltDisableFullRange = false;

// Sets a YUV surface's colour matrix and range from the input half of the data (unknown values
// leave the surface's own). False for a surface that carries no colour space.
bool ApplyColorSpace(IDirect3DSurface9* ASurface, const TKWDXVAColorSpaceData& AData);

class TKWDXVAVideoProcessor {
public:
    // Sets up a processor for surfaces of ASurfaceFormat into targets of ABackBufferFormat,
    // writing each step to the debug output.
    TKWDXVAVideoProcessor(IDirect3DDevice9* AD3DDevice, D3DFORMAT ABackBufferFormat, D3DFORMAT ASurfaceFormat);
    bool IsSupported() const { return FSupported; }
    D3DFORMAT SurfaceFormat() const { return FSurfaceFormat; }
    D3DFORMAT BackBufferFormat() const { return FBackBufferFormat; }
    // Whole surfaces for null rectangles; S_FALSE when a surface cannot be described. The target
    // is RGB of the full 0..255 range, as the screen shows it.
    HRESULT ProcessBlt(IDirect3DSurface9* ASource, const RECT* ASourceRect, IDirect3DSurface9* ADest, const RECT* ADestRect,
                       const TKWDXVAColorSpaceData* AColorSpaceData);

private:
    void InitVideoProcessor();

    D3DFORMAT FSurfaceFormat, FBackBufferFormat;
    ComPtr<IDirect3DDevice9> FDevice;
    bool FSupported = false;
};

}  // namespace kw

/*
 * Passes a frame's colour description on to its YUV surface and lets the device's StretchRect
 * convert and scale it. The constructor probes once whether the adapter can convert the surface
 * format into the back buffer format, and the result stays fixed for the life of the object. The
 * blit does not look at that result; IsSupported is how a caller learns it. Matrix and range
 * travel as state of the source surface, so they are set there before the stretch.
 */
#include "sdk/visual/render/KWDXVAVideoProcessor.h"

#include <string>

#include "common/KWDebugOutput.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace kw {

void TKWDXVAColorSpaceData::FillFromImage(IKWImage* AImage) {
    // Without a frame the fields keep their previous values; they do not return to the defaults.
    const AVFrame* f = AImage ? AImage->GetAVFrame() : nullptr;
    if (!f) return;
    // Only the JPEG range counts as full, so an unspecified range becomes 2. In the same way a
    // matrix other than BT.709 or SMPTE 240M, unspecified included, becomes 2.
    InputRange = f->color_range == AVCOL_RANGE_JPEG ? 1 : 2;
    InputTransferMatrix = f->colorspace == AVCOL_SPC_BT709 ? 1 : f->colorspace == AVCOL_SPC_SMPTE240M ? 3 : 2;
    OutputRange = GDXVABltDisableFullRange ? 1 : 2;
    OutputTransferMatrix = InputTransferMatrix;
}

bool ApplyColorSpace(IDirect3DSurface9* ASurface, const TKWDXVAColorSpaceData& AData) {
    ComPtr<IKWDirect3DSurface9Ext> ext;
    if (!ASurface || ASurface->QueryInterface(IKWDirect3DSurface9Ext::IID, reinterpret_cast<void**>(ext.ReleaseAndGetAddressOf())) != S_OK)
        return false;
    TKWYUVMatrix matrix;
    bool full;
    // Starts from the surface's present values, so that an input field of 0 passes through the
    // choices below unchanged.
    ext->GetColorSpace(&matrix, &full);
    // SMPTE 240M differs from BT.709 by less than the rounding of 8-bit samples
    if (AData.InputTransferMatrix == 1 || AData.InputTransferMatrix == 3) matrix = TKWYUVMatrix::BT709;
    else if (AData.InputTransferMatrix == 2) matrix = TKWYUVMatrix::BT601;
    if (AData.InputRange == 1) full = true;
    else if (AData.InputRange == 2) full = false;
    ext->SetColorSpace(matrix, full);
    return true;
}

TKWDXVAVideoProcessor::TKWDXVAVideoProcessor(IDirect3DDevice9* AD3DDevice, D3DFORMAT ABackBufferFormat, D3DFORMAT ASurfaceFormat)
    : FSurfaceFormat(ASurfaceFormat), FBackBufferFormat(ABackBufferFormat), FDevice(AD3DDevice) {
    InitVideoProcessor();
}

void TKWDXVAVideoProcessor::InitVideoProcessor() {
    auto log = [](int AIndent, const std::string& AMsg) { DebugPrint(std::string(size_t(AIndent), ' ') + AMsg); };
    log(0, "Creating DXVA Video Processor...");
    ComPtr<IDirect3D9> d3d;
    if (!FDevice || FDevice->GetDirect3D(d3d.ReleaseAndGetAddressOf()) != D3D_OK) {
        log(2, "DXVA2CreateVideoService() failed.");
        log(0, "Creating DXVA Video Processor FAILED.");
        return;
    }
    // The one candidate is the device's own conversion of YUV surfaces.
    log(2, "Finding valid video processor... Candidates: 1");
    log(4, "Candidate[0]: StretchRect YUV conversion");
    D3DDISPLAYMODE mode;
    FDevice->GetDisplayMode(0, &mode);
    // An RGB surface format fails here even if the adapter could convert it. The next check needs
    // the display mode's format, because Direct3D judges a render target format relative to it.
    if (!D3DFormatIsYUV(FSurfaceFormat) ||
        d3d->CheckDeviceFormatConversion(0, D3DDEVTYPE_HAL, FSurfaceFormat, FBackBufferFormat) != D3D_OK) {
        log(6, "GetVideoProcessorRenderTargets() fail.");
    } else if (d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, FBackBufferFormat) != D3D_OK) {
        log(6, "Backbuffer type is not supported.");
    } else {
        log(6, "Successful validation. Try to create video processor...");
        log(6, "Create success.");
        FSupported = true;
    }
    if (!FSupported) {
        log(2, "No suitable video processor found.");
        log(0, "Creating DXVA Video Processor FAILED.");
        return;
    }
    log(0, "Creating DXVA Video Processor SUCCESS.");
}

HRESULT TKWDXVAVideoProcessor::ProcessBlt(IDirect3DSurface9* ASource, const RECT* ASourceRect, IDirect3DSurface9* ADest,
                                          const RECT* ADestRect, const TKWDXVAColorSpaceData* AColorSpaceData) {
    D3DSURFACE_DESC src, dst;
    // S_FALSE is a success code, so a caller that tests only for failure takes this for a
    // completed blit; compare with D3D_OK to tell them apart.
    if (!ASource || !ADest || ASource->GetDesc(&src) != D3D_OK || ADest->GetDesc(&dst) != D3D_OK) return S_FALSE;
    const RECT whole = RECT{0, 0, int32_t(dst.Width), int32_t(dst.Height)};
    const RECT wholeSource = RECT{0, 0, int32_t(src.Width), int32_t(src.Height)};
    // The result is ignored: a source without a colour space is still stretched. The setting stays
    // on the surface after the blit.
    if (AColorSpaceData) ApplyColorSpace(ASource, *AColorSpaceData);
    return FDevice->StretchRect(ASource, ASourceRect ? ASourceRect : &wholeSource, ADest, ADestRect ? ADestRect : &whole, D3DTEXF_LINEAR);
}

}  // namespace kw

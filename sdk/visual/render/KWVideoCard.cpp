/*
 * Probes the display adapter: Validate_Video_Card fills the shared KWVideoFeatures record, strikes
 * features out of the shared CLIENT_FEATURES set and returns an overall state. It goes from the
 * desktop depth through caps and format queries to a short-lived test device, then picks the image
 * formats and reports. Desktop depth, Direct3D creation, main window and error display come from a
 * replaceable host, whose unset entries get defaults. Past the early returns, a run that gathered
 * no error text ends as vcsOk.
 */
#include "sdk/visual/render/KWVideoCard.h"

#include <mutex>

#include "platform/WinDebug.h"
#include "sdk/visual/render/KWDirectX.h"

namespace kw {

namespace {

const char* const CRLF = "\r\n";

std::mutex GHostLock;
TKWVideoCardHost GHost;

// Copies the host under the lock and fills gaps in the copy only, so GHost stays as it was set.
// The callbacks run later without the lock, so one of them may call KWSetVideoCardHost without
// deadlock.
TKWVideoCardHost Host() {
    std::lock_guard g(GHostLock);
    TKWVideoCardHost h = GHost;
    if (!h.DesktopBitsPerPixel) h.DesktopBitsPerPixel = [] { return 32; };
    if (!h.CreateDirect3D) h.CreateDirect3D = [] { return Direct3DCreate9(D3D_SDK_VERSION_DEBUG); };
    if (!h.MainForm) h.MainForm = [] { return HWND(0); };
    if (!h.ShowError) h.ShowError = [](const std::string& text) { OutputDebugString("Video card: " + text); };
    return h;
}

using F = TKWSupportedClientFeature;

}  // namespace

// Starts with every feature on. Validation only takes features away, so one struck out in a run is
// still missing in the next unless a caller puts it back.
TKWSupportedClientFeatures& CLIENT_FEATURES() {
    static TKWSupportedClientFeatures features = TKWSupportedClientFeatures::All();
    return features;
}

std::string SupportedClientFeatureName(TKWSupportedClientFeature AFeature) {
    switch (AFeature) {
    case F::sfFastZoom: return "FastZoom";
    case F::sfIntelliZoom: return "IntelliZoom";
    case F::sfDragImage: return "Drag Images";
    case F::sfPreview: return "Image Previews";
    case F::sfDetectorInfo: return "Draw Detector Infos";
    case F::sfMotionInfo: return "Draw Motioninfos";
    case F::sfExport: return "Export images";
    case F::sfHighMemory: return std::string("Multiple Layouts, Background images") + CRLF + "    Some DirectX feature may be replace by GDI. (et: MonitorPanel)";
    case F::sfMovementPath: return "Movement path";
    }
    return "";
}

TKWDirectXValidationParams TKWDirectXValidationParams::CodecDefault(HWND AWinControlToTest) {
    TKWDirectXValidationParams p;
    p.ProgramType = TKWProgramType::ptClient;
    p.ShowDialogOnError = false;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.WinControlToTest = AWinControlToTest;
    p.Use420PIfAvailable = true;
    p.CheckDesktopFormat = true;
    return p;
}

// Returns the previous host so that a caller can restore it. A validation already under way keeps
// the copy it took.
TKWVideoCardHost KWSetVideoCardHost(TKWVideoCardHost AHost) {
    std::lock_guard g(GHostLock);
    return std::exchange(GHost, std::move(AHost));
}

// vcsCantMonitor stands for a wrong desktop depth, no Direct3D, no hardware rasterization or a
// failed test device; other errors give vcsLowSupport. An early return leaves the later fields of
// the shared record at their former values.
TKWVideoCardState Validate_Video_Card(const TKWDirectXValidationParams& AParams, std::string* AErrorsOut) {
    TKWVideoCardHost host = Host();
    TKWVideoFeatures& vf = KWVideoFeatures();
    TKWSupportedClientFeatures& features = CLIENT_FEATURES();
    std::string errors;
    auto error = [&](const std::string& text) { errors += std::string(CRLF) + "  \u2022 " + text; };
    auto remove = [&](std::initializer_list<F> list) {
        for (F f : list) features.Exclude(f);
    };
    const std::string limited = "So the client has highly limited monitoring functionality. (Monitoring available only in Contol Center)";
    // Every return passes through here, so AErrorsOut is written each time. On the two early
    // returns the text is still empty, and only the state tells of the failure.
    auto done = [&](TKWVideoCardState s) {
        if (AErrorsOut) *AErrorsOut = errors;
        return s;
    };

    vf.BackBufferFormat = AParams.BackBufferFormat;
    TKWVideoCardState result = TKWVideoCardState::vcsCantMonitor;
    if (AParams.CheckDesktopFormat && host.DesktopBitsPerPixel() != 32) {
        features = TKWSupportedClientFeatures();
        vf.ImageFormat = TKWPixelFormat::pfRGB;
        vf.ImageSurfaceFormat = D3DFMT_X8R8G8B8;
        if (AParams.ShowDialogOnError)
            host.ShowError(std::string("Your desktop pixel format is not supported. Please change it to 32 bit.") + CRLF + limited);
        return done(result);
    }
    // Attach takes over the reference the host returns, so the host must hand out one it does not
    // release itself.
    auto d3d = ComPtr<IDirect3D9>::Attach(host.CreateDirect3D());
    if (!d3d) {
        if (AParams.ShowDialogOnError) host.ShowError("Cannot create Direct3D.");
        return done(result);
    }
    result = TKWVideoCardState::vcsLowSupport;
    D3DCAPS9 caps;
    // A failed query goes on with cleared caps: the width of 0 counts as too low, and the absent
    // rasterization bit later gives vcsCantMonitor.
    if (d3d->GetDeviceCaps(0, DEVICE_TYPE, &caps) != D3D_OK) caps = D3DCAPS9();
    vf.MaxTextureSize = {int32_t(caps.MaxTextureWidth), int32_t(caps.MaxTextureHeight)};
    if (caps.MaxTextureWidth < 256) {
        error("The maximal texture resolution is too low.");
        remove({F::sfMotionInfo, F::sfMovementPath});
    } else if (caps.MaxTextureWidth < 512) {
        error("The maximal texture resolution is too low.");
        remove({F::sfFastZoom, F::sfIntelliZoom, F::sfMovementPath});
    }
    vf.CanStretchRectFromTexture = (caps.DevCaps2 & D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES) != 0;
    // Without the POW2 bit other sizes work freely. With it, the conditional bit still allows them
    // under restrictions, such as clamped addressing and no mipmaps, and that counts as support
    // here.
    vf.SupportNonPow2 = !(caps.TextureCaps & D3DPTEXTURECAPS_POW2) || (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
    if (!vf.SupportNonPow2) {
        error("Cannot support non power of 2 textures.");
        remove({F::sfFastZoom, F::sfIntelliZoom, F::sfMotionInfo, F::sfMovementPath});
    }
    D3DFORMAT bb = AParams.BackBufferFormat;
    if (d3d->CheckDeviceFormat(0, DEVICE_TYPE, bb, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, bb) != D3D_OK) {
        error("RenderTarget surface not supported.");
        remove({F::sfFastZoom, F::sfIntelliZoom, F::sfDragImage, F::sfPreview, F::sfMovementPath});
    }
    if (d3d->CheckDeviceFormat(0, DEVICE_TYPE, bb, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, bb) != D3D_OK) {
        error("RenderTarget texture not supported.");
        remove({F::sfFastZoom, F::sfIntelliZoom, F::sfDragImage, F::sfPreview, F::sfMovementPath});
    }
    vf.StencilSupported = d3d->CheckDeviceFormat(0, DEVICE_TYPE, bb, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8) == D3D_OK;
    if (!vf.StencilSupported) error("Stencil not supported");
    vf.ColorWriteSupported = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_COLORWRITEENABLE) != 0;
    if (!vf.ColorWriteSupported) error("Separated color write not supported.");
    // Stencil filling needs both abilities. With a stencil but no separate colour write, the
    // choice is pdtBitmap if SupportNonPow2 holds, else pdtBorder. Because of this fallback
    // neither lack removes a feature.
    vf.PolygonDrawType = vf.StencilSupported && vf.ColorWriteSupported ? TKWPolygonDrawType::pdtStencil
                         : vf.SupportNonPow2                           ? TKWPolygonDrawType::pdtBitmap
                                                                       : TKWPolygonDrawType::pdtBorder;
    if (!(caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION)) {
        error("Cannot support hardware rasterization.");
        // The probe goes on, so the rest of the record is still filled.
        features = TKWSupportedClientFeatures();
        result = TKWVideoCardState::vcsCantMonitor;
    }
    const uint32_t anisotropic = D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    vf.MaxAnisotropy = (caps.TextureFilterCaps & anisotropic) == anisotropic ? int32_t(caps.MaxAnisotropy) : 0;
    const uint32_t lin = D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR, pt = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
    vf.StrechRectFilter = (caps.StretchRectFilterCaps & lin) == lin ? D3DTEXF_LINEAR
                          : (caps.StretchRectFilterCaps & pt) == pt ? D3DTEXF_POINT
                                                                    : D3DTEXF_NONE;
    vf.Blend_DestColor = (caps.DestBlendCaps & D3DPBLENDCAPS_DESTCOLOR) ? D3DBLEND_DESTCOLOR : D3DBLEND_ONE;
    vf.DXT1Supported = d3d->CheckDeviceFormat(0, DEVICE_TYPE, bb, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1) == D3D_OK;
    // Creating a surface in the format is not enough: it also has to convert to the back buffer's
    // format.
    auto surfaceUsable = [&](D3DFORMAT f) {
        return d3d->CheckDeviceFormat(0, DEVICE_TYPE, bb, 0, D3DRTYPE_SURFACE, f) == D3D_OK &&
               d3d->CheckDeviceFormatConversion(0, DEVICE_TYPE, f, bb) == D3D_OK;
    };
    vf.YUY2Supported = surfaceUsable(D3DFMT_YUY2);
    vf.YV12Supported = surfaceUsable(D3DFMT_YV12);
    if (!vf.YUY2Supported)
        error(std::string("Hardware color conversion is not supported. The client program will emulate it by software.") + CRLF +
              "     This will significantly reduce performance. Please, upgrade your videocard.");
    d3d = nullptr;

    HWND testControl = 0;
    if (AParams.ProgramType == TKWProgramType::ptClient) {
        // The main form takes precedence over the caller's control. With neither, a client skips
        // the device test, while a server runs it with a null window.
        testControl = host.MainForm();
        if (!testControl) testControl = AParams.WinControlToTest;
    }
    vf.ClientCanMonitoring = true;
    if (testControl || AParams.ProgramType == TKWProgramType::ptServer) {
        TKWDirectX test(testControl, 0, "", true, 0, 0, false, false);
        if (test.Valid()) {
            vf.VideoMemInMB = uint32_t(test.GetAvailVideoMemory() / 1048576);
            // Whole megabytes: 33000000 bytes give 31, which is below the limit of 32. A missing
            // device counts as 0 and so loses sfHighMemory too.
            vf.TextureMemInMB = test.D3DDevice() ? test.D3DDevice()->GetAvailableTextureMem() / 1048576 : 0;
            if (vf.TextureMemInMB < 32) {
                error(std::string("There is not enough video memory to use multiple layouts") + CRLF + "     and high resolution background images.");
                features.Exclude(F::sfHighMemory);
            }
        } else {
            result = TKWVideoCardState::vcsCantMonitor;
            errors += std::string(CRLF) + CRLF + "Also, this serious error(s) occurred during initialization:" + CRLF + test.Errors();
        }
        if (test.InitHWDecodeSupport()) {
            vf.HWImageFormat = TKWPixelFormat::pfDXVA;
            vf.HWSurfaceFormat = D3DFMT_NV12;
        } else {
            vf.HWImageFormat = TKWPixelFormat::pfNone;
            vf.HWSurfaceFormat = 0;
        }
    } else {
        // Without a test device nothing can decode in hardware: the software format stands for
        // both (rather than the record's start value, which names no usable format).
        vf.HWImageFormat = TKWPixelFormat::pfNone;
        vf.HWSurfaceFormat = 0;
    }
    // Order of preference: a card with YV12 but no YUY2 ends at RGB when Use420PIfAvailable is
    // false.
    if (AParams.Use420PIfAvailable && vf.YV12Supported) {
        vf.ImageFormat = TKWPixelFormat::pfYUV420Block;
        vf.ImageSurfaceFormat = D3DFMT_YV12;
    } else if (vf.YUY2Supported) {
        vf.ImageFormat = TKWPixelFormat::pfYUYV;
        vf.ImageSurfaceFormat = D3DFMT_YUY2;
    } else {
        vf.ImageFormat = TKWPixelFormat::pfRGB;
        vf.ImageSurfaceFormat = D3DFMT_X8R8G8B8;
    }
    // Has to follow the choice above: pfNone is a marker that the software format replaces, while
    // HWSurfaceFormat stays 0.
    if (vf.HWImageFormat == TKWPixelFormat::pfNone) vf.HWImageFormat = vf.ImageFormat;
    vf.ImageFormats = {vf.ImageFormat, vf.HWImageFormat};
    // This cannot overwrite vcsCantMonitor, since each place that sets it after the early returns
    // also adds error text.
    if (errors.empty()) result = TKWVideoCardState::vcsOk;

    // CheckDesktopFormat also governs this closing report. When it is false no dialog appears
    // here, and a failed test device does not empty the feature set.
    if (AParams.CheckDesktopFormat) {
        const std::string head = std::string("Your videocard does not support the following features:") + CRLF;
        if (result == TKWVideoCardState::vcsCantMonitor) {
            if (AParams.ShowDialogOnError) host.ShowError(head + errors + CRLF + CRLF + limited);
            features = TKWSupportedClientFeatures();
        } else if (result == TKWVideoCardState::vcsLowSupport && AParams.ShowDialogOnError) {
            std::string missing;
            // The bound matches the nine names in SupportedClientFeatureName and has to grow with
            // them. The list is read from the set itself, so features lost in an earlier run
            // appear too.
            for (uint32_t i = 0; i < 9; ++i)
                if (!features.Contains(F(i))) missing += std::string(CRLF) + "  \u2022 " + SupportedClientFeatureName(F(i));
            // Errors can leave the set whole, for example when only the stencil is missing; the
            // message then speaks of emulation instead.
            if (!missing.empty())
                host.ShowError(head + errors + CRLF + CRLF + "So the client program is unable to use the following function(s):" + CRLF + missing);
            else
                host.ShowError(head + errors + CRLF + CRLF + "The client program can emulate this imperfections, but it reduces performance.");
        }
    }
    return done(result);
}

}  // namespace kw

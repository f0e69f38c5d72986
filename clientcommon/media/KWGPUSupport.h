#pragma once
// The switchboard of graphics-card decoding: whether it is enabled, whether a usable device
// exists, how a codec context is set up for it, FFmpeg's pixel-format negotiation and a log of
// what happened; and the decoder devices that bind an FFmpeg hardware device context to a
// renderer's Direct3D 9 device.
//
// This platform has no DXVA2 and no Direct3D: device creation answers "none", every decoder
// decodes in software, and the graphics card reports no hardware picture format. The switches
// are process-wide values set at start-up and read by decoding threads; the log is locked.

#include <cstdint>
#include <string>
#include <vector>

#include "clientcommon/media/KWVideoDecoder.h"
#include "common/KWData.h"
#include "platform/DateUtils.h"
#include "platform/Types.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

namespace kw {

// How filled polygons may be drawn: through the stencil buffer, through a bitmap, or only their border.
enum class TKWPolygonDrawType : int32_t { pdtStencil, pdtBitmap, pdtBorder };

// What the graphics card offers for pictures: the software format decoders produce for the screen
// and the format of hardware output (pfDXVA when the card can decode; pfNone here). The rendering
// library's video-card probe fills the rest (formats are Direct3D format codes).
struct TKWVideoFeatures {
    TKWPixelFormat ImageFormat = TKWPixelFormat::pfYUV420Block;
    uint32_t ImageSurfaceFormat = 0;
    TKWPixelFormat HWImageFormat = TKWPixelFormat::pfNone;
    uint32_t HWSurfaceFormat = 0;
    std::vector<TKWPixelFormat> ImageFormats;
    bool SupportNonPow2 = false;
    uint32_t VideoMemInMB = 0;
    uint32_t TextureMemInMB = 0;
    TPoint MaxTextureSize;
    uint32_t Blend_DestColor = 2;  // D3DBLEND_ONE until the probe runs
    bool DXT1Supported = false;
    bool YUY2Supported = false;
    bool YV12Supported = false;
    TKWPolygonDrawType PolygonDrawType = TKWPolygonDrawType::pdtBorder;
    bool StencilSupported = false;
    uint32_t StrechRectFilter = 0;
    uint32_t BackBufferFormat = 0;
    bool ClientCanMonitoring = false;
    bool ColorWriteSupported = false;
    bool CanStretchRectFromTexture = false;
    int32_t MaxAnisotropy = 0;
};
TKWVideoFeatures& KWVideoFeatures();

class IKWGPUDecoderDevice : public virtual IInterface {
public:
    virtual bool IsValid() = 0;
    virtual bool IsFormatSupported(TKWVideoFormat AVideoFormat, TKWPixelFormat APixelFormat) = 0;
    virtual AVBufferRef* GetDevice() = 0;
    virtual AVHWDeviceType GetDeviceType() = 0;
    virtual TKWPixelFormat GetPixelFormat() = 0;
    virtual std::vector<TKWVideoFormat> GetSupportedFormats() = 0;
};
using IKWGPUDecoderDevicePtr = IPtr<IKWGPUDecoderDevice>;

class TKWGPUDecoderDevice : public TInterfacedObject, public IKWGPUDecoderDevice {
public:
    bool IsValid() override { return FDevice && FDeviceType != AV_HWDEVICE_TYPE_NONE; }
    bool IsFormatSupported(TKWVideoFormat AVideoFormat, TKWPixelFormat APixelFormat) override;
    AVBufferRef* GetDevice() override { return FDevice; }
    AVHWDeviceType GetDeviceType() override { return FDeviceType; }
    TKWPixelFormat GetPixelFormat() override { return FPixelFormat; }
    std::vector<TKWVideoFormat> GetSupportedFormats() override { return FSupportedFormats; }

protected:
    ~TKWGPUDecoderDevice() override;
    virtual void CreateDevice(int32_t ADirectXAdapter, void* AD3D9, void* AD3D9Device) = 0;
    virtual void ReleaseDeviceContext(AVBufferRef* ADevice) = 0;
    void ReleaseDevice();

    AVBufferRef* FDevice = nullptr;
    AVHWDeviceType FDeviceType = AV_HWDEVICE_TYPE_NONE;
    TKWPixelFormat FPixelFormat = TKWPixelFormat::pfNone;
    std::vector<TKWVideoFormat> FSupportedFormats;
};

// A DXVA2 device over a renderer's Direct3D 9 device. Without DXVA2 in FFmpeg it stays invalid
// after logging why.
class TKWDXVADecoderDevice : public TKWGPUDecoderDevice {
public:
    TKWDXVADecoderDevice(int32_t ADirectXAdapter, void* AD3D9, void* AD3D9Device);

protected:
    ~TKWDXVADecoderDevice() override;
    void CreateDevice(int32_t ADirectXAdapter, void* AD3D9, void* AD3D9Device) override;
    void ReleaseDeviceContext(AVBufferRef* ADevice) override;
};

class TKWGPUSupport {
public:
    // Library load (AEnabled false) and unload.
    static void Init(bool AEnabled);
    static void Done();
    static IKWDataPtr SaveToKWData();
    // "Enabled", false when missing.
    static void LoadFromKWData(const IKWDataPtr& AData);
    static bool HasValidGPUDevice();
    static bool CanUseDecoder(TKWPixelFormat APixelFormat);
    // The device type a codec context was set up for, or none; with none APixelFormat becomes the
    // software image format.
    static AVHWDeviceType SetupDecoder(int32_t ATargetDirectXAdapter, TKWVideoFormat AVideoFormat,
                                       AVCodecContext* ACodecCtx, TKWPixelFormat& APixelFormat);
    static IKWVideoDecoderPtr CreateDecoder(TKWVideoFormat AVideoFormat, TKWPixelFormat APixelFormat);
    static std::vector<AVPixelFormat> GetPixelFormatsByType(AVHWDeviceType ADeviceType);
    static bool IsGPUPresent();
    static bool GPUDriverUpToDate();
    // A driver dated 0 or later than ANow, or at most two whole years before it, is acceptable.
    static bool DriverDateAcceptable(TDateTime ADriverDate, TDateTime ANow);
    static double GetUsage() { return 0; }
    static bool IsUsageBelowLimit() { return GetUsage() < 70; }
    static bool IsUsageBelowLimit(double AUsage) { return AUsage < 0.3; }
    static void Log(const std::string& AMessage);
    static std::vector<std::string> GetLog();

    static bool UserEnabled();
    static void SetForceGPU(bool AValue);
    static bool UseGPU();
};

// The renderer's decoder device for a display adapter; none on this platform.
IKWGPUDecoderDevicePtr GetGlobalGPUDecodeDevice(int32_t ADirectXAdapter);
// The decoder device of a renderer's Direct3D device, when GPU decoding may be used: a device
// that does not come up is dropped and switches GPU decoding off for the process.
void CreateDecoderDevice(AVHWDeviceType ADeviceType, int32_t ADirectXAdapter, void* AD3D9,
                         IKWGPUDecoderDevicePtr& ADevice, void* AD3D9Device);
// FFmpeg's get_format callback: a hardware format the device context can make surfaces for, or
// FFmpeg's default software choice (logged) with the hardware device context dropped.
AVPixelFormat GetFormat(AVCodecContext* ACodecContext, const AVPixelFormat* APixelFormats);
void AddPixFmtToList(std::vector<AVPixelFormat>& AList, AVPixelFormat AFormat);
bool IsPixFmtInList(const std::vector<AVPixelFormat>& AList, AVPixelFormat AFormat);

}  // namespace kw

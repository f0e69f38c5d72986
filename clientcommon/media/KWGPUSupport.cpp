/*
 * Decides whether video may be decoded on the graphics card and prepares codec contexts for it,
 * with software decoding as the way out when a step fails. The switches and the log live in one
 * process-wide state. SetupDecoder installs GetFormat on a codec context; when FFmpeg calls it
 * back, it accepts a hardware format only after CreateHWSurfaces has succeeded. The global device
 * lookup returns null here, so SetupDecoder takes its software branch. CreateDecoderDevice is a
 * separate route whose failure clears UseGPU, which HasValidGPUDevice and CanUseDecoder read.
 */
#include "clientcommon/media/KWGPUSupport.h"

#include <atomic>
#include <mutex>

#include "clientcommon/media/KWAVCodecVideoDecoder.h"
#include "platform/DateUtils.h"
#include "platform/WinDebug.h"

namespace kw {

namespace {

// Each switch is atomic by itself, so it can be read without a lock, but several of them read
// together are not one snapshot. DebugLog may be touched only under LogLock.
struct TGPUState {
    std::atomic<bool> UserEnabled{false};
    std::atomic<bool> ForceGPU{false};
    std::atomic<bool> UseGPU{true};
    std::atomic<double> DriverDate{0};
    std::mutex LogLock;
    std::vector<std::string> DebugLog;
};

// Built on first call, so it is ready even for the initialiser below, which runs while static
// objects are still being set up.
TGPUState& State() {
    static TGPUState state;
    return state;
}

// Library load: GPU decoding off until a configuration switches it on.
const bool kInitialised = [] {
    TKWGPUSupport::Init(false);
    return true;
}();

// Surfaces for hardware decoding in AFormat; false (logged) when FFmpeg cannot make them.
bool CreateHWSurfaces(AVCodecContext* ACtx, AVPixelFormat AFormat) {
    // This function owns the reference until it is stored in the codec context, so each failing
    // path releases it. av_buffer_unref accepts a null reference.
    AVBufferRef* frames = nullptr;
    try {
        if (avcodec_get_hw_frames_parameters(ACtx, ACtx->hw_device_ctx, AFormat, &frames) < 0 || !frames) {
            TKWGPUSupport::Log("avcodec_get_hw_frames_parameters fail.");
            av_buffer_unref(&frames);
            return false;
        }
        auto* framesCtx = reinterpret_cast<AVHWFramesContext*>(frames->data);
        // FFmpeg hands back a frames context that is not yet initialised. Size and pool must be
        // set now, because they may not be changed after av_hwframe_ctx_init.
        framesCtx->width = ACtx->width;
        framesCtx->height = ACtx->height;
        // Raises the pool to at least 32 surfaces and keeps a larger request: 20 becomes 32, 40
        // stays 40.
        if (framesCtx->initial_pool_size < 32) framesCtx->initial_pool_size = 32;
        if (av_hwframe_ctx_init(frames) < 0) {
            TKWGPUSupport::Log("av_hwframe_ctx_init fail.");
            av_buffer_unref(&frames);
            return false;
        }
        // The previous reference is dropped first, then ours is moved in without taking another.
        // From here the codec context owns it, so it is not released on this path.
        av_buffer_unref(&ACtx->hw_frames_ctx);
        ACtx->hw_frames_ctx = frames;
        return true;
    } catch (const std::exception& e) {
        TKWGPUSupport::Log(std::string("CreateHWSurfaces exception: ") + e.what());
        av_buffer_unref(&frames);
        return false;
    }
}

}  // namespace

TKWVideoFeatures& KWVideoFeatures() {
    static TKWVideoFeatures features;
    return features;
}

// ---------------------------------------------------------------------------------------------
// Devices

bool TKWGPUDecoderDevice::IsFormatSupported(TKWVideoFormat AVideoFormat, TKWPixelFormat APixelFormat) {
    // A device pairs its listed video formats with a single pixel format, so the first match
    // decides. An empty list supports nothing.
    for (TKWVideoFormat f : FSupportedFormats)
        if (f == AVideoFormat) return APixelFormat == FPixelFormat;
    return false;
}

TKWGPUDecoderDevice::~TKWGPUDecoderDevice() = default;

// The subclass hook runs while the device reference is still held. av_buffer_unref then nulls
// FDevice, so a second call does nothing more.
void TKWGPUDecoderDevice::ReleaseDevice() {
    FDeviceType = AV_HWDEVICE_TYPE_NONE;
    FPixelFormat = TKWPixelFormat::pfNone;
    if (FDevice) {
        ReleaseDeviceContext(FDevice);
        av_buffer_unref(&FDevice);
    }
}

TKWDXVADecoderDevice::TKWDXVADecoderDevice(int32_t ADirectXAdapter, void* AD3D9, void* AD3D9Device) {
    CreateDevice(ADirectXAdapter, AD3D9, AD3D9Device);
}

// Released here and not in the base destructor, because by then the override of
// ReleaseDeviceContext could no longer be reached.
TKWDXVADecoderDevice::~TKWDXVADecoderDevice() { ReleaseDevice(); }

void TKWDXVADecoderDevice::CreateDevice(int32_t, void*, void*) {
    TKWGPUSupport::Log("av_hwdevice_ctx_create...");
    // Kept in a local and released at the end. FDevice is never assigned, which is what makes
    // IsValid return false.
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_DXVA2, nullptr, nullptr, 0) < 0 || !device) {
        TKWGPUSupport::Log("av_hwdevice_ctx_create fail.");
        return;
    }
    TKWGPUSupport::Log("av_hwdevice_ctx_create ok.");
    // Binding the context to the renderer's Direct3D device takes a DXVA2 device manager, which
    // this platform does not have: the device stays invalid.
    TKWGPUSupport::Log("DXVA2CreateDirect3DDeviceManager9...");
    TKWGPUSupport::Log("DXVA2CreateDirect3DDeviceManager9 fail.");
    av_buffer_unref(&device);
}

void TKWDXVADecoderDevice::ReleaseDeviceContext(AVBufferRef*) {}

IKWGPUDecoderDevicePtr GetGlobalGPUDecodeDevice(int32_t) { return nullptr; }

void CreateDecoderDevice(AVHWDeviceType ADeviceType, int32_t ADirectXAdapter, void* AD3D9,
                         IKWGPUDecoderDevicePtr& ADevice, void* AD3D9Device) {
    // Cleared first, so each early return leaves the caller with no device instead of a stale one.
    ADevice = nullptr;
    if (!TKWGPUSupport::UserEnabled() && !TKWGPUSupport::UseGPU()) return;
    if (ADeviceType != AV_HWDEVICE_TYPE_DXVA2) return;
    ADevice = Create<TKWDXVADecoderDevice, IKWGPUDecoderDevice>(ADirectXAdapter, AD3D9, AD3D9Device);
    if (!ADevice->IsValid()) {
        ADevice = nullptr;
        // Stays off until Init runs again; loading a configuration changes UserEnabled alone.
        State().UseGPU = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Switchboard

void TKWGPUSupport::Init(bool AEnabled) {
    // Resets the switches but keeps the log, which Done clears. A driver date of 0 stands for
    // unknown and passes DriverDateAcceptable.
    TGPUState& s = State();
    s.UserEnabled = AEnabled;
    s.ForceGPU = false;
    s.UseGPU = true;
    s.DriverDate = 0;
}

void TKWGPUSupport::Done() {
    std::lock_guard lock(State().LogLock);
    State().DebugLog.clear();
}

bool TKWGPUSupport::UserEnabled() { return State().UserEnabled; }
void TKWGPUSupport::SetForceGPU(bool AValue) { State().ForceGPU = AValue; }
bool TKWGPUSupport::UseGPU() { return State().UseGPU; }

IKWDataPtr TKWGPUSupport::SaveToKWData() {
    IKWDataPtr data = CreateKWData();
    // Only the user's choice is stored. ForceGPU and UseGPU last no longer than the process.
    data->WriteBoolean("Enabled", State().UserEnabled);
    return data;
}

void TKWGPUSupport::LoadFromKWData(const IKWDataPtr& AData) {
    // Null data counts as switched off, so loading without a configuration also overrides an
    // earlier true.
    State().UserEnabled = AData && AData->ReadBoolean("Enabled", false);
}

bool TKWGPUSupport::HasValidGPUDevice() {
    return KWVideoFeatures().HWImageFormat == TKWPixelFormat::pfDXVA && State().UseGPU;
}

bool TKWGPUSupport::CanUseDecoder(TKWPixelFormat APixelFormat) {
    // ForceGPU can stand in for the user's switch, but not for the pixel format or a valid device.
    return (State().UserEnabled || State().ForceGPU) && APixelFormat == TKWPixelFormat::pfDXVA && HasValidGPUDevice();
}

AVHWDeviceType TKWGPUSupport::SetupDecoder(int32_t ATargetDirectXAdapter, TKWVideoFormat AVideoFormat,
                                           AVCodecContext* ACodecCtx, TKWPixelFormat& APixelFormat) {
    const IKWGPUDecoderDevicePtr device = GetGlobalGPUDecodeDevice(ATargetDirectXAdapter);
    if (device && ACodecCtx && device->IsFormatSupported(AVideoFormat, APixelFormat) &&
        device->GetDeviceType() != AV_HWDEVICE_TYPE_NONE) {
        // The callback and the device belong together, since GetFormat reads hw_device_ctx to
        // learn which formats to accept. The context takes its own reference, so it does not
        // depend on how long the device object lives.
        ACodecCtx->get_format = &GetFormat;
        av_buffer_unref(&ACodecCtx->hw_device_ctx);
        ACodecCtx->hw_device_ctx = av_buffer_ref(device->GetDevice());
        return device->GetDeviceType();
    }
    // The caller must go on with the rewritten value: a request for pfDXVA turns into
    // pfYUV420Block as long as ImageFormat has its default.
    APixelFormat = KWVideoFeatures().ImageFormat;
    return AV_HWDEVICE_TYPE_NONE;
}

IKWVideoDecoderPtr TKWGPUSupport::CreateDecoder(TKWVideoFormat AVideoFormat, TKWPixelFormat APixelFormat) {
    if (AVideoFormat == vfH264_ || AVideoFormat == vfCustomVideoH264) return CreateH264VideoDecoder(APixelFormat, 1);
    if (AVideoFormat == vfCustomVideoH265) return CreateH265VideoDecoder(APixelFormat, 1);
    return nullptr;
}

// An empty list for other device types makes GetFormat skip its search and fall back to software.
std::vector<AVPixelFormat> TKWGPUSupport::GetPixelFormatsByType(AVHWDeviceType ADeviceType) {
    switch (ADeviceType) {
        case AV_HWDEVICE_TYPE_CUDA: return {AV_PIX_FMT_CUDA};
        case AV_HWDEVICE_TYPE_DXVA2: return {AV_PIX_FMT_DXVA2_VLD};
        case AV_HWDEVICE_TYPE_QSV: return {AV_PIX_FMT_QSV};
        default: return {};
    }
}

bool TKWGPUSupport::IsGPUPresent() {
    // Does not look at UseGPU, so a device that failed to come up changes HasValidGPUDevice but
    // not this answer.
    return KWVideoFeatures().HWImageFormat == TKWPixelFormat::pfDXVA && GPUDriverUpToDate();
}

bool TKWGPUSupport::GPUDriverUpToDate() {
    // The driver's date comes from the Direct3D adapter identifier; without Direct3D there is no
    // date to hold against the driver, and it counts as up to date.
    return DriverDateAcceptable(State().DriverDate, Now());
}

bool TKWGPUSupport::DriverDateAcceptable(TDateTime ADriverDate, TDateTime ANow) {
    if (ADriverDate == 0 || ADriverDate > ANow) return true;
    uint16_t dy, dm, dd, ny, nm, nd;
    DecodeDate(ADriverDate, dy, dm, dd);
    DecodeDate(ANow, ny, nm, nd);
    int wholeYears = ny - dy;
    // Takes off the year not yet completed. Three calendar years apart but one day short of the
    // anniversary gives 3 - 1 = 2, which is accepted; on the anniversary it is 3 and refused.
    if (nm < dm || (nm == dm && nd < dd)) --wholeYears;
    return wholeYears <= 2;
}

void TKWGPUSupport::Log(const std::string& AMessage) {
    std::lock_guard lock(State().LogLock);
    State().DebugLog.push_back(AMessage);
}

std::vector<std::string> TKWGPUSupport::GetLog() {
    // The copy is made under the lock, so the caller can walk it while other threads go on
    // logging.
    std::lock_guard lock(State().LogLock);
    return State().DebugLog;
}

// ---------------------------------------------------------------------------------------------
// Negotiation

void AddPixFmtToList(std::vector<AVPixelFormat>& AList, AVPixelFormat AFormat) { AList.push_back(AFormat); }

bool IsPixFmtInList(const std::vector<AVPixelFormat>& AList, AVPixelFormat AFormat) {
    for (AVPixelFormat f : AList)
        if (f == AFormat) return true;
    return false;
}

AVPixelFormat GetFormat(AVCodecContext* ACodecContext, const AVPixelFormat* APixelFormats) {
    AVPixelFormat result = AV_PIX_FMT_NONE;
    // FFmpeg calls this from C code, which an exception must not unwind through, so failures are
    // logged and treated as no match.
    try {
        if (ACodecContext->hw_device_ctx && ACodecContext->hw_device_ctx->data) {
            const auto* device = reinterpret_cast<const AVHWDeviceContext*>(ACodecContext->hw_device_ctx->data);
            const std::vector<AVPixelFormat> hardware = TKWGPUSupport::GetPixelFormatsByType(device->type);
            // The offered list ends with AV_PIX_FMT_NONE. Surfaces are attempted only for formats
            // that fit the device, and when that fails the search moves on to the next entry.
            for (const AVPixelFormat* p = APixelFormats; !hardware.empty() && *p != AV_PIX_FMT_NONE; ++p)
                if (IsPixFmtInList(hardware, *p) && CreateHWSurfaces(ACodecContext, *p)) {
                    result = *p;
                    break;
                }
        }
    } catch (const std::exception& e) {
        TKWGPUSupport::Log(std::string("GetFormat exception: ") + e.what());
        result = AV_PIX_FMT_NONE;
    }
    if (result == AV_PIX_FMT_NONE) {
        TKWGPUSupport::Log("GetFormat: no format found, fallback to sw decode");
        // Dropped before the default choice is made, because avcodec_default_get_format prefers a
        // format matching a device that is still attached.
        av_buffer_unref(&ACodecContext->hw_device_ctx);
        result = avcodec_default_get_format(ACodecContext, APixelFormats);
    }
    return result;
}

}  // namespace kw

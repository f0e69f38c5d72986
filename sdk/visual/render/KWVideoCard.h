#pragma once
// The video-card probe: once, before any device is made, what the primary card allows (formats,
// texture limits, stencil, colour-write masks, memory, hardware decoding) goes into the global
// KWVideoFeatures, and the drawing features it cannot carry leave CLIENT_FEATURES. The probe never
// raises: each shortfall is an error text, a removed feature and a card state.

#include <cstdint>
#include <functional>
#include <string>

#include "clientcommon/media/KWGPUSupport.h"
#include "platform/d3d9/D3D9.h"

namespace kw {

enum class TKWSupportedClientFeature : uint8_t {
    sfFastZoom,
    sfIntelliZoom,
    sfDragImage,
    sfPreview,
    sfDetectorInfo,
    sfMotionInfo,
    sfExport,
    sfHighMemory,
    sfMovementPath
};

// A set of features, bit i for member i.
class TKWSupportedClientFeatures {
public:
    constexpr TKWSupportedClientFeatures() = default;
    constexpr explicit TKWSupportedClientFeatures(uint32_t ABits) : FBits(ABits & 0x1FF) {}
    static constexpr TKWSupportedClientFeatures All() { return TKWSupportedClientFeatures(0x1FF); }
    constexpr bool Contains(TKWSupportedClientFeature F) const { return (FBits >> static_cast<unsigned>(F)) & 1; }
    void Include(TKWSupportedClientFeature F) { FBits |= 1u << static_cast<unsigned>(F); }
    void Exclude(TKWSupportedClientFeature F) { FBits &= ~(1u << static_cast<unsigned>(F)); }
    constexpr uint32_t Bits() const { return FBits; }
    constexpr bool Empty() const { return FBits == 0; }
    friend constexpr bool operator==(TKWSupportedClientFeatures, TKWSupportedClientFeatures) = default;

private:
    uint32_t FBits = 0;
};

// The features the card allows; all nine at load.
TKWSupportedClientFeatures& CLIENT_FEATURES();
// The user-visible name of a feature.
std::string SupportedClientFeatureName(TKWSupportedClientFeature AFeature);

enum class TKWVideoCardState : uint8_t { vcsOk, vcsLowSupport, vcsCantMonitor };
enum class TKWProgramType : uint8_t { ptServer, ptClient, ptSDK, ptMobileGateway, ptDownloadGateway };

struct TKWDirectXValidationParams {
    TKWProgramType ProgramType = TKWProgramType::ptClient;
    bool ShowDialogOnError = false;
    uint32_t BackBufferFormat = D3DFMT_X8R8G8B8;
    HWND WinControlToTest = 0;
    bool Use420PIfAvailable = true;
    bool CheckDesktopFormat = true;
    // ptClient, no dialogs, X8R8G8B8, the control, YV12 wanted, the desktop format tested.
    static TKWDirectXValidationParams CodecDefault(HWND AWinControlToTest);
};

// What the probe learns from its surroundings; the defaults read this machine.
struct TKWVideoCardHost {
    // Bits per pixel of the desktop (32 on a display of 24-bit depth).
    std::function<int()> DesktopBitsPerPixel;
    // The Direct3D object (Direct3DCreate9 with the SDK version); null when none can be had.
    std::function<IDirect3D9*()> CreateDirect3D;
    // The application's main window, 0 inside a library.
    std::function<HWND()> MainForm;
    // An error message box (OK button).
    std::function<void(const std::string& AText)> ShowError;
};
// Replaces the host; answers the previous one. Members left empty keep the default.
TKWVideoCardHost KWSetVideoCardHost(TKWVideoCardHost AHost);

// Writes KWVideoFeatures and CLIENT_FEATURES. AErrors, when given, receives the error list.
TKWVideoCardState Validate_Video_Card(const TKWDirectXValidationParams& AParams, std::string* AErrors = nullptr);

// The record of the decoders' performance results.
enum class TKWDecodeTarget : uint8_t { dtCPU, dtGPU };
struct TKWAcquirePerformanceResult {
    TKWDecodeTarget Target = TKWDecodeTarget::dtCPU;
    double AllocatedPI = 0;
    static TKWAcquirePerformanceResult Unknown() { return {}; }
    bool Valid() const { return AllocatedPI != 0; }
};

}  // namespace kw

#pragma once
// The Direct3D engine of the visual library: one device per display adapter, shared by every
// window on that monitor through a reference count, each window drawing into a swap chain of its
// own. The device object carries the render-state setters, the render-target stack, the stencil
// passes, lost-device detection and reset, the events of objects that hold device resources, the
// scale factor and the list of initialisation errors.
//
// Threads: drawing, presenting and resetting happen on the host's window thread, which holds the
// device's GL context (platform/d3d9/D3D9.h); Lock/UnLock give other threads the device's lock for
// longer sequences, and such a thread calls ReleaseThread when it is done.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CallStack.h"
#include "platform/D3DX9Math.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DX9.h"

namespace kw {

constexpr D3DDEVTYPE DEVICE_TYPE = D3DDEVTYPE_HAL;
constexpr D3DFORMAT STENCIL_FORMAT = D3DFMT_D24S8;

constexpr D3DCOLOR DX_RED = 0xFFFF0000, DX_BLUE = 0xFF0000FF, DX_WHITE = 0xFFFFFFFF, DX_BLACK = 0xFF000000, DX_GREEN = 0xFF00FF00,
                   DX_YELLOW = 0xFFC8C800, DX_ALPHA_RED = 0x80FF0000, DX_ALPHA_GREEN = 0x8000FF00, DX_ALPHA_YELLOW = 0x80C8C800;
constexpr D3DCOLORVALUE DX_ALARM_RED{1.0f, 0, 0, 0.5f};
constexpr D3DCOLORVALUE DX_ALARM_GREEN{0, 200.f / 255, 0, 96.f / 255};
constexpr D3DCOLORVALUE DX_ALARM_RED_BORDER{1.0f, 0, 0, 0.5f};
constexpr D3DCOLORVALUE DX_ALARM_GREEN_BORDER{0, 200.f / 255, 0, 0.5f};

enum class TKWGlobalTextures : uint8_t { gtJumpWhenAppear, gtJumpWhenStopped, gtStop };
extern const char* const KWGlobalTextureNames[3];

enum class TKWDirectXLostResult : uint8_t { dxNoReset, dxResetOk, dxResetFail };

class TKWDirectX;

// A handler bound to an object: two registrations of the same routine by two objects differ.
template <class... Args>
class TKWBoundEvent {
public:
    TKWBoundEvent() = default;
    // TKWBoundEvent<...>::Of<&TThing::OnLost>(thing)
    template <auto Method, class C>
    static TKWBoundEvent Of(C* AObject) {
        TKWBoundEvent e;
        e.FObject = AObject;
        e.FCall = [](void* o, Args... a) { (static_cast<C*>(o)->*Method)(a...); };
        return e;
    }
    explicit operator bool() const { return FCall != nullptr; }
    void operator()(Args... a) const {
        if (FCall) FCall(FObject, a...);
    }
    friend bool operator==(const TKWBoundEvent&, const TKWBoundEvent&) = default;

private:
    void* FObject = nullptr;
    void (*FCall)(void*, Args...) = nullptr;
};
using TKWDeviceEvent = TKWBoundEvent<TKWDirectX&>;
using TKWOnChangeScale = TKWBoundEvent<TKWDirectX&, double>;

// One monitor as the host lists it; its adapter index is its position in the list.
struct TKWMonitor {
    std::string DeviceName;  // the adapter identifier's DeviceName
    uint32_t Width = 0, Height = 0;
    bool Primary = false;
};

// What the devices learn from the host; the defaults read the Direct3D adapters.
struct TKWDirectXHost {
    std::function<std::vector<TKWMonitor>()> Monitors;
    // The monitor (adapter) a window is nearest to.
    std::function<int32_t(HWND)> MonitorOfWindow;
    // The scale factor of a control, 1.0 without one.
    std::function<double(HWND)> ScaleFactor;
};
TKWDirectXHost KWSetDirectXHost(TKWDirectXHost AHost);

// What the resource manager does when a device changes, and how the device finds the resources
// it is given by identifier. Registered once by the resource manager; without one, identifiers
// name nothing.
class IKWDirectXResources {
public:
    virtual ~IKWDirectXResources() = default;
    virtual void OnLostDevice(TKWDirectX& ADevice) = 0;
    virtual void OnResetDevice(TKWDirectX& ADevice) = 0;
    virtual void DestroyDevice(TKWDirectX& ADevice) = 0;
    virtual void ScaleFactorChanged(TKWDirectX& ADevice) = 0;
    virtual IDirect3DSwapChain9* SwapChain(TKWDirectX& ADevice, int32_t AID) = 0;
    virtual IDirect3DSurface9* Surface(TKWDirectX& ADevice, int32_t AID) = 0;
    virtual IDirect3DTexture9* Texture(TKWDirectX& ADevice, int32_t AID) = 0;
    // The depth-stencil surface a render-target texture needs, or null.
    virtual IDirect3DSurface9* TextureDepthStencil(TKWDirectX& ADevice, int32_t AID) = 0;
    // After a copy: the destination (a surface, or a texture when ADestIsTexture) carries the
    // source surface's rotation and colour-space data.
    virtual void CopyImageData(TKWDirectX& ADevice, int32_t ASourceSurfaceID, int32_t ADestID, bool ADestIsTexture) = 0;
};
void KWSetDirectXResources(IKWDirectXResources* AResources);
IKWDirectXResources* KWDirectXResources();

struct TKWDeviceEvents {
    TKWDeviceEvent OnLost, OnReset, OnDestroy;
    TKWOnChangeScale OnScale;
};

// The render settings a device remembers.
struct TKWDeviceProperties {
    uint32_t FBlendOp = D3DBLENDOP_ADD;
    uint32_t FDestBlend = D3DBLEND_ONE;
    uint32_t FAlphaFunc = D3DCMP_GREATER;
    uint32_t FTextureAddressMode = D3DTADDRESS_WRAP;
    void SetInitialState();
};

class TKWDirectX {
public:
    TKWDirectX(HWND AOwner, int32_t AAdapter, const std::string& AName, bool ACreateScreenSize, int32_t AWidth, int32_t AHeight,
               bool ALockableBackbuffer, bool ALoadTextures);
    ~TKWDirectX();
    TKWDirectX(const TKWDirectX&) = delete;
    TKWDirectX& operator=(const TKWDirectX&) = delete;

    const std::string& Name() const { return FName; }
    IDirect3D9* D3D9() const { return FD3D9.Get(); }
    IDirect3DDevice9* D3DDevice() const { return FD3DDevice.Get(); }
    HWND Owner() const { return FOwner; }
    int32_t Adapter() const { return FAdapter; }
    IDirect3DSurface9* BackBuffer() const { return FBackBuffer.Get(); }
    ID3DXSprite* TextSprite() const { return FTextSprite.Get(); }
    ID3DXFont* DirectXFontObject() const { return FDirectXFont.Get(); }
    const D3DPRESENT_PARAMETERS& PresentParameters() const { return FPresentParameters; }
    const D3DVIEWPORT9& DefaultViewPort() const { return FDefaultViewPort; }
    const D3DCAPS9& Caps() const { return FCaps; }
    const D3DMATRIX& IdMatrix() const { return FIDMatrix; }
    int32_t FontHeight() const { return FFontHeight; }
    float DepthValue() const { return FDepthValue; }
    void SetDepthValue(float AValue) { FDepthValue = AValue; }
    double CurrentScale() const { return FCurrentScale; }
    const double* ScaleCache() const { return FScaleCache; }
    bool Valid() const { return FValid; }
    const std::string& Errors() const { return FErrors; }
    // The error list without the bullets: one message per line.
    std::string GetFormattedErrors() const;
    const std::string& TargetMonitorHandle() const { return FTargetMonitorHandle; }
    int32_t ActivatedSwapChainID() const { return FActivatedSwapChainID; }
    size_t RenderTargetDepth() const { return FRenderTargetStack.size(); }
    const TKWDeviceProperties& DeviceProperties() const { return FDeviceProperties; }

    void Lock();
    void UnLock();
    int32_t GetReferenceCount() const { return FReferenceCount.load(); }
    void AddRef() { ++FReferenceCount; }
    void ReleaseRef() { --FReferenceCount; }

    void RegisterDeviceEvent(TKWDeviceEvent AOnDestroy, TKWDeviceEvent AOnLost, TKWDeviceEvent AOnReset, TKWOnChangeScale AOnScaleChange);
    void UnRegisterDeviceEvent(TKWDeviceEvent AOnDestroy, TKWDeviceEvent AOnLost, TKWDeviceEvent AOnReset, TKWOnChangeScale AOnScaleChange);
    size_t DeviceEventCount() const { return FDeviceEvents.size(); }

    void Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const RGNDATA* pDirtyRegion);
    HRESULT PresentSwapChain(int32_t ASwapChainID, const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                             const RGNDATA* pDirtyRegion, uint32_t dwFlags);
    void ActivateSwapChain(int32_t ASwapChainID);
    void DeActivateSwapChain();
    void ClearTarget(D3DCOLOR AColor);

    void ActivateRenderTargetTexture(int32_t ARenderTargetID);
    void DeActivateRenderTargetTexture(int32_t ARenderTargetID);
    void ActivateRenderTargetSurface(int32_t ARenderTargetID, bool ADisableDepthBuffering);
    void DeActivateRenderTargetSurface();

    HRESULT StretchRect(int32_t SourceSurfaceID, const RECT* SourceRect, int32_t DestSurfaceID, const RECT* DestRect,
                        D3DTEXTUREFILTERTYPE Filter);
    HRESULT StretchRectFromTexture(int32_t SourceTextureID, int32_t SourceLevelIndex, const RECT* SourceRect, int32_t DestSurfaceID,
                                   const RECT* DestRect, D3DTEXTUREFILTERTYPE Filter);
    HRESULT StretchRectToTexture(int32_t SourceSurfaceID, const RECT* SourceRect, int32_t DestTextureID, const RECT* DestRect,
                                 D3DTEXTUREFILTERTYPE Filter);
    HRESULT StretchRectToSurface(IDirect3DSurface9* ADestSurface, int32_t SourceSurfaceID, const RECT* SourceRect, const RECT* DestRect,
                                 D3DTEXTUREFILTERTYPE Filter);
    HRESULT StretchRectToBackBuffer(int32_t SourceSurfaceID, const RECT* SourceRect, const RECT* DestRect, D3DTEXTUREFILTERTYPE Filter);
    HRESULT StretchRectFromBackBuffer(int32_t DestSurfaceID, const RECT* SourceRect, const RECT* DestRect, D3DTEXTUREFILTERTYPE Filter);

    // Render-state setters (stage and sampler 0), issued at once.
    void SetTexture(IDirect3DBaseTexture9* ATexture);
    void SetTextureID(int32_t ATextureID);
    void SetFilter(bool AFilter);
    void SetAlphaBlend(bool AEnable);
    void SetAlphaTest(bool AEnable);
    void SetAlphaFunc(uint32_t AAlphaFunc);
    void SetDestBlend(uint32_t ADestBlend);
    void SetBlendOp(uint32_t ABlendOp);
    void SetTextureAddressMode(uint32_t AAddressMode);

    void StencilWritePass(uint32_t AStencilPassFunc, bool ADisableWrite);
    void StencilRenderPass(uint32_t AStencilFunc, uint32_t AStencilPassFunc, uint32_t AStencilFailFunc, uint32_t AStencilRef);
    void StencilClearPass();

    TKWDirectXLostResult TestLost();
    bool IsDirectXLost();
    D3DADAPTER_IDENTIFIER9 GetAdapterID(int32_t AdapterIndex);
    void UpdateScaleFactor(double AScaleFactor);
    uint32_t PixelShaderVesrion() const { return FCaps.PixelShaderVersion; }
    int64_t GetAvailVideoMemory();
    bool IsYUVColorCorrectionAvailable() const { return false; }
    // No DXVA2 decoding device on this platform: false.
    bool InitHWDecodeSupport();

private:
    struct TKWRTStackItem {
        ComPtr<IDirect3DSurface9> Surface, Depth;
    };

    HRESULT ResetDevice();
    void OnInitDevice();
    void OnLostDevice();
    void OnResetDevice();
    void OnDestroyDevice();
    void UpDatePresentParameters();
    void AddToErrors(const std::string& AMsg, HRESULT AResult);
    void BuildScaleCache();
    IKWDirectXResources* Resources() const { return KWDirectXResources(); }

    std::string FName;
    D3DCAPS9 FCaps;
    ComPtr<IDirect3D9> FD3D9;
    std::recursive_mutex FLock;
    bool FValid = true;
    HWND FOwner = 0;
    std::string FErrors;
    int32_t FAdapter = 0;
    D3DMATRIX FIDMatrix;
    ComPtr<IDirect3DDevice9> FD3DDevice;
    float FDepthValue = 0;
    int32_t FFontHeight = 15;
    ComPtr<IDirect3DSurface9> FBackBuffer;
    ComPtr<ID3DXSprite> FTextSprite;
    ComPtr<ID3DXFont> FDirectXFont;
    double FScaleCache[512] = {};
    double FCurrentScale = 1.0;
    std::vector<TKWDeviceEvents> FDeviceEvents;
    std::atomic<int32_t> FReferenceCount{1};
    int32_t FLockedResource = 0;
    D3DVIEWPORT9 FDefaultViewPort;
    std::vector<TKWRTStackItem> FRenderTargetStack;
    std::string FTargetMonitorHandle;
    bool FDisableDepthBuffering = false;
    TKWDeviceProperties FDeviceProperties;
    bool FCreateScreenSize = false;
    D3DPRESENT_PARAMETERS FPresentParameters;
    int32_t FActivatedSwapChainID = -1;

    friend class TKWDirectXManager;
};

class TKWDirectXManager {
public:
    TKWDirectXManager() = default;
    ~TKWDirectXManager();
    TKWDirectXManager(const TKWDirectXManager&) = delete;
    TKWDirectXManager& operator=(const TKWDirectXManager&) = delete;

    void CreateDirectX(int32_t AAdapter, HWND AControl, bool ALockableBackbuffer);
    void AddDirectX(std::unique_ptr<TKWDirectX> ADirectX, bool ASetAsPrimary);
    void DeleteDirectX(int32_t AAdapter);
    // The device this control owns: freed when no other control uses it, otherwise one use less.
    void DeleteDirectXOfControl(HWND AControl);
    void UpdateScaleFactor(int32_t AAdapter, double AScaleFactor);
    // EKWException "DirectX not found" when the adapter has no device.
    TKWDirectX* GetDirectXByControl(HWND AControl);
    TKWDirectX* GetDirectXByMonitorIndex(int32_t AIndex);
    TKWDirectX* Primary() const { return FPrimary; }
    size_t Count() const { return FDirectXList.size(); }

private:
    TKWDirectX* FPrimary = nullptr;
    std::map<int32_t, std::unique_ptr<TKWDirectX>> FDirectXList;
};

// The library's manager, from InitalizeDirectX to FinalizeDirectX; null outside.
TKWDirectXManager* KWDirectXManager();
void InitalizeDirectX();
void FinalizeDirectX();

// Queues "DirectX Error. Proc = <caller's caller> \ <caller>; Msg = <text>" and writes the queue
// to the debug output at every tenth line (and when the manager goes).
void ShowDirectXErrorMessage(HRESULT Hr, TCallerLocation ACaller = TCallerLocation::Current(), const char* ACallersCaller = "");
void FlushDirectXErrors();
int32_t DirectXErrorCount();

}  // namespace kw

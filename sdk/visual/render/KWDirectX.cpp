/*
 * Runs the Direct3D 9 devices, one per adapter, and the manager that counts their uses. A
 * TKWDirectX creates its device, collects failures as text while clearing FValid, and turns the
 * IDs of surfaces, textures and swap chains into objects through the registered resource manager.
 * Present looks for a lost device first; a reset has the resources and the registered listeners
 * let go before it and restore themselves after it. InitalizeDirectX has to come before any use of
 * the manager. FinalizeDirectX destroys the manager first, because each device still calls the
 * resource manager while it goes.
 */
#include "sdk/visual/render/KWDirectX.h"

#include "sdk/visual/render/KWDirectXResourceMgr.h"

#include <algorithm>
#include <cmath>

#include "clientcommon/media/KWGPUSupport.h"
#include "platform/Format.h"
#include "platform/SysUtils.h"
#include "platform/WinDebug.h"

namespace kw {

const char* const KWGlobalTextureNames[3] = {"Jump_WhenAppear", "Jump_WhenStopped", "Stop"};

namespace {

// Guards GHost, and is held only while the callbacks are copied or exchanged, not while one of
// them runs.
std::mutex GHostLock;
TKWDirectXHost GHost;
IKWDirectXResources* GResources = nullptr;
std::unique_ptr<TKWDirectXManager> GManager;

// Ten slots filled from the front. The count returns to 0 as soon as the tenth is written, so it
// is always a valid index for the next message.
std::string DirectXErrors[10];
int32_t GDirectXErrorCount = 0;

// Returns a copy in which all three callbacks can be called, with defaults in the gaps. Because
// callers work on the copy after the lock is released, a callback may itself call KWSetDirectXHost
// without a deadlock.
TKWDirectXHost Host() {
    std::lock_guard g(GHostLock);
    TKWDirectXHost h = GHost;
    if (!h.Monitors)
        h.Monitors = [] {
            std::vector<TKWMonitor> list;
            // Attach takes over the reference that Direct3DCreate9 returns; an ordinary assignment
            // would add a second one and leak the object.
            auto d3d = ComPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION_DEBUG));
            if (!d3d) return list;
            for (uint32_t i = 0; i < d3d->GetAdapterCount(); ++i) {
                D3DADAPTER_IDENTIFIER9 id;
                D3DDISPLAYMODE mode;
                if (d3d->GetAdapterIdentifier(i, 0, &id) != D3D_OK || d3d->GetAdapterDisplayMode(i, &mode) != D3D_OK) continue;
                // Primary means adapter 0 in Direct3D's own numbering, whatever position the entry
                // gets in this list.
                list.push_back({id.DeviceName, mode.Width, mode.Height, i == 0});
            }
            return list;
        };
    if (!h.MonitorOfWindow) h.MonitorOfWindow = [](HWND) { return int32_t(0); };
    if (!h.ScaleFactor) h.ScaleFactor = [](HWND) { return 1.0; };
    return h;
}

// GetFormattedErrors searches for this exact text to strip it, so both uses share the one
// constant.
const std::string Bullet = "  \u2022 ";

}  // namespace

// Hands back the previous host, so a caller can put it in place again later.
TKWDirectXHost KWSetDirectXHost(TKWDirectXHost AHost) {
    std::lock_guard g(GHostLock);
    return std::exchange(GHost, std::move(AHost));
}

// Only the pointer is kept. The object has to outlive the devices that use it, and registering it
// before InitalizeDirectX keeps the library from making its own.
void KWSetDirectXResources(IKWDirectXResources* AResources) { GResources = AResources; }
IKWDirectXResources* KWDirectXResources() { return GResources; }

// Records values without touching a device; the setters and SetAlphaTest are what send such values
// to Direct3D.
void TKWDeviceProperties::SetInitialState() {
    FBlendOp = D3DBLENDOP_ADD;
    FDestBlend = KWVideoFeatures().Blend_DestColor;
    FAlphaFunc = D3DCMP_GREATER;
    FTextureAddressMode = D3DTADDRESS_WRAP;
}

// ---- TKWDirectX

TKWDirectX::TKWDirectX(HWND AOwner, int32_t AAdapter, const std::string& AName, bool ACreateScreenSize, int32_t AWidth, int32_t AHeight,
                       bool ALockableBackbuffer, bool ALoadTextures)
    : FName(AName), FOwner(AOwner), FAdapter(AAdapter), FCreateScreenSize(ACreateScreenSize) {
    (void)ALoadTextures;  // the built-in textures are the text layer's, loaded through the resources
    FCurrentScale = AOwner ? Host().ScaleFactor(AOwner) : 1.0;
    BuildScaleCache();
    FDeviceProperties.SetInitialState();
    FIDMatrix = D3DXMATRIX();
    for (int i = 0; i < 4; ++i) FIDMatrix.m[i][i] = 1;
    // Set before the first step that can fail, since AddToErrors clears it; set any later, it
    // would hide a failure.
    FValid = true;

    FD3D9 = ComPtr<IDirect3D9>::Attach(Direct3DCreate9(D3D_SDK_VERSION_DEBUG));
    if (!FD3D9) {
        AddToErrors("Cannot create Direct3D.", 0);
        return;
    }
    FD3D9->GetDeviceCaps(uint32_t(FAdapter), DEVICE_TYPE, &FCaps);
    FPresentParameters = D3DPRESENT_PARAMETERS();
    // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295.
    FPresentParameters.BackBufferWidth = uint32_t(std::max(0, AWidth));
    FPresentParameters.BackBufferHeight = uint32_t(std::max(0, AHeight));
    FPresentParameters.BackBufferFormat = KWVideoFeatures().BackBufferFormat ? KWVideoFeatures().BackBufferFormat : D3DFMT_X8R8G8B8;
    FPresentParameters.BackBufferCount = 1;
    FPresentParameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    // Direct3D 9 accepts source and destination rectangles in Present with this swap effect, and
    // the effect requires a single back buffer.
    FPresentParameters.SwapEffect = D3DSWAPEFFECT_COPY;
    FPresentParameters.hDeviceWindow = 0;
    FPresentParameters.Windowed = 1;
    FPresentParameters.EnableAutoDepthStencil = 1;
    FPresentParameters.AutoDepthStencilFormat = STENCIL_FORMAT;
    FPresentParameters.Flags = ALockableBackbuffer ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    FPresentParameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    // May replace the size given by the caller, so it has to run before the viewport and the
    // device are made from these parameters.
    UpDatePresentParameters();
    FDefaultViewPort = {0, 0, FPresentParameters.BackBufferWidth, FPresentParameters.BackBufferHeight, 0, 1};

    // The device is called from more than one thread, hence the multithreaded flag. Without
    // FPU_PRESERVE Direct3D 9 may switch the calling thread's x87 unit to single precision, which
    // spoils calculations in double.
    HRESULT hr = FD3D9->CreateDevice(uint32_t(FAdapter), DEVICE_TYPE, FOwner,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE,
                                     &FPresentParameters, FD3DDevice.ReleaseAndGetAddressOf());
    if (Failed(hr)) {
        AddToErrors("Cannot create Direct3D.", hr);
        return;
    }
    hr = FD3DDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, FBackBuffer.ReleaseAndGetAddressOf());
    if (Failed(hr)) {
        AddToErrors("Cannot create Direct3D.", hr);
        return;
    }
    FFontHeight = 15;
    D3DXCreateSprite(FD3DDevice.Get(), FTextSprite.ReleaseAndGetAddressOf());
    // The default font must exist: without it every caption would be blank.
    hr = D3DXCreateFontA(FD3DDevice.Get(), 15, 0, FW_BOLD, 1, 0, DEFAULT_CHARSET, 0, 0, 0, "Arial", FDirectXFont.ReleaseAndGetAddressOf());
    if (Failed(hr)) {
        AddToErrors("Cannot create the default font.", hr);
        return;
    }
    FDepthValue = 0;
    // ResetDevice looks for the monitor by this name and not by index, because indexes can shift
    // when a monitor is connected or removed.
    FTargetMonitorHandle = GetAdapterID(FAdapter).DeviceName;
    OnInitDevice();
    // This clears FValid without adding a message, so an invalid object can have an empty error
    // text.
    if (!KWVideoFeatures().ClientCanMonitoring) FValid = false;
}

TKWDirectX::~TKWDirectX() {
    // Has to come first: it hands the device to the resource manager and the listeners, which need
    // it alive. After that the surfaces go before the device, and the device before Direct3D.
    OnDestroyDevice();
    FRenderTargetStack.clear();
    FBackBuffer = nullptr;
    FD3DDevice = nullptr;
    FD3D9 = nullptr;
}

// Precomputes the scaled value of the integers 0 to 511; at a scale of 1.5, entry 10 is 15. It has
// to be rebuilt whenever FCurrentScale changes.
void TKWDirectX::BuildScaleCache() {
    for (int i = 0; i < 512; ++i) FScaleCache[i] = i * FCurrentScale;
}

void TKWDirectX::AddToErrors(const std::string& AMsg, HRESULT AResult) {
    FErrors += "\r\n" + Bullet + AMsg;
    // A result of 0 means there is no Direct3D code to report, and the message stands without
    // brackets.
    if (AResult != 0) FErrors += " (" + DXGetErrorString9(AResult) + ")";
    FValid = false;
}

std::string TKWDirectX::GetFormattedErrors() const {
    std::string out = FErrors;
    // Each round removes the first bullet left until none is found; the line breaks between the
    // messages remain.
    for (size_t p; (p = out.find(Bullet)) != std::string::npos;) out.erase(p, Bullet.size());
    return out;
}

void TKWDirectX::UpDatePresentParameters() {
    if (!FCreateScreenSize) return;
    uint32_t w = 0, h = 0;
    // Width and height are maximised separately, so monitors of 1920 x 1200 and 2560 x 1080 give
    // 2560 x 1200. With an empty list the size stays as it was.
    for (const TKWMonitor& m : Host().Monitors()) w = std::max(w, m.Width), h = std::max(h, m.Height);
    if (w && h) FPresentParameters.BackBufferWidth = w, FPresentParameters.BackBufferHeight = h;
}

// Runs after creation and again after each successful reset, because Reset puts render states,
// sampler states and the viewport back to their defaults.
void TKWDirectX::OnInitDevice() {
    if (!FD3DDevice) return;
    FD3DDevice->SetRenderState(D3DRS_ZENABLE, 0);
    FD3DDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    FD3DDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    FD3DDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    FD3DDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    FDefaultViewPort = {0, 0, FPresentParameters.BackBufferWidth, FPresentParameters.BackBufferHeight, 0, 1};
    FD3DDevice->SetViewport(&FDefaultViewPort);
}

void TKWDirectX::Lock() {
    FLock.lock();
    // Counted after the lock is taken, and counted down in UnLock before it is released, so the
    // number changes only under the lock.
    ++FLockedResource;
}

void TKWDirectX::UnLock() {
    // With nothing locked the call does nothing; unlocking a mutex that is not held would be
    // undefined behaviour.
    if (FLockedResource <= 0) return;
    --FLockedResource;
    FLock.unlock();
}

void TKWDirectX::RegisterDeviceEvent(TKWDeviceEvent AOnDestroy, TKWDeviceEvent AOnLost, TKWDeviceEvent AOnReset,
                                     TKWOnChangeScale AOnScaleChange) {
    // The stored order, lost, reset, destroy, scale, differs from the parameter order, which
    // starts with destroy.
    FDeviceEvents.push_back({AOnLost, AOnReset, AOnDestroy, AOnScaleChange});
}

void TKWDirectX::UnRegisterDeviceEvent(TKWDeviceEvent AOnDestroy, TKWDeviceEvent AOnLost, TKWDeviceEvent AOnReset,
                                       TKWOnChangeScale AOnScaleChange) {
    auto it = std::find_if(FDeviceEvents.begin(), FDeviceEvents.end(), [&](const TKWDeviceEvents& e) {
        // All four callbacks have to match, and only the first match is erased: a set registered
        // twice has to be unregistered twice.
        return e.OnLost == AOnLost && e.OnReset == AOnReset && e.OnDestroy == AOnDestroy && e.OnScale == AOnScaleChange;
    });
    if (it != FDeviceEvents.end()) FDeviceEvents.erase(it);
}

void TKWDirectX::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const RGNDATA* pDirtyRegion) {
    // TestLost may reset the device right here. Presenting goes on after a successful reset and
    // stops only when the device could not be brought back.
    if (!FD3DDevice || TestLost() == TKWDirectXLostResult::dxResetFail) return;
    // Looked up after TestLost, because a reset may replace the chain and leave a pointer fetched
    // earlier dangling.
    IDirect3DSwapChain9* chain = FActivatedSwapChainID >= 0 && Resources() ? Resources()->SwapChain(*this, FActivatedSwapChainID) : nullptr;
    // a lost device is found by the next TestLost
    if (chain)
        chain->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion, 0);
    else
        FD3DDevice->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion);
}

// Presents the given chain whether or not it is the activated one. It makes no test for a lost
// device, so the caller has to act on the result.
HRESULT TKWDirectX::PresentSwapChain(int32_t ASwapChainID, const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                                     const RGNDATA* pDirtyRegion, uint32_t dwFlags) {
    IDirect3DSwapChain9* chain = Resources() ? Resources()->SwapChain(*this, ASwapChainID) : nullptr;
    if (!chain) return D3DERR_INVALIDCALL;
    return chain->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion, dwFlags);
}

void TKWDirectX::ActivateSwapChain(int32_t ASwapChainID) {
    IDirect3DSwapChain9* chain = Resources() ? Resources()->SwapChain(*this, ASwapChainID) : nullptr;
    if (!chain || !FD3DDevice) return;
    ComPtr<IDirect3DSurface9> bb;
    // Nothing has changed up to this point, so a failure leaves the previous target and the
    // previous chain in force.
    if (Failed(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, bb.ReleaseAndGetAddressOf()))) return;
    // From here on the stretches to and from the back buffer work on this chain's buffer, until
    // DeActivateSwapChain fetches the device's own again.
    FBackBuffer = bb;
    FD3DDevice->SetRenderTarget(0, bb.Get());
    FActivatedSwapChainID = ASwapChainID;
}

void TKWDirectX::DeActivateSwapChain() {
    {
        std::lock_guard g(FLock);
        if (FD3DDevice) {
            ComPtr<IDirect3DSurface9> bb;
            if (Succeeded(FD3DDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.ReleaseAndGetAddressOf()))) {
                FBackBuffer = bb;
                FD3DDevice->SetRenderTarget(0, bb.Get());
            }
        }
    }
    // Cleared even when the device's buffer could not be fetched, so that Present goes back to the
    // device's own chain.
    FActivatedSwapChainID = -1;
}

void TKWDirectX::ClearTarget(D3DCOLOR AColor) {
    if (FD3DDevice) FD3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET, AColor, 1, 0);
}

void TKWDirectX::ActivateRenderTargetTexture(int32_t ARenderTargetID) {
    IDirect3DTexture9* tex = Resources() ? Resources()->Texture(*this, ARenderTargetID) : nullptr;
    if (!tex || !FD3DDevice) return;
    TKWRTStackItem saved;
    FD3DDevice->GetRenderTarget(0, saved.Surface.ReleaseAndGetAddressOf());
    FD3DDevice->GetDepthStencilSurface(saved.Depth.ReleaseAndGetAddressOf());
    ComPtr<IDirect3DSurface9> level;
    if (Failed(tex->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()))) return;
    // Pushed only once the texture's surface is at hand, so the stack grows only when the target
    // really changes. ActivateRenderTargetSurface uses the same stack, so the two kinds of
    // activation have to be undone in reverse order.
    FRenderTargetStack.push_back(std::move(saved));
    FD3DDevice->SetRenderTarget(0, level.Get());
    // A texture without a depth surface of its own keeps using the one already set.
    if (IDirect3DSurface9* depth = Resources()->TextureDepthStencil(*this, ARenderTargetID)) FD3DDevice->SetDepthStencilSurface(depth);
}

// The ID is not used: the call undoes the latest activation, whichever texture that was.
void TKWDirectX::DeActivateRenderTargetTexture(int32_t) {
    if (FRenderTargetStack.empty() || !FD3DDevice) return;
    TKWRTStackItem top = std::move(FRenderTargetStack.back());
    FRenderTargetStack.pop_back();
    if (top.Surface) FD3DDevice->SetRenderTarget(0, top.Surface.Get());
    // The depth surface is restored even when it is null, which detaches the texture's own from a
    // device that had none before.
    FD3DDevice->SetDepthStencilSurface(top.Depth.Get());
}

void TKWDirectX::ActivateRenderTargetSurface(int32_t ARenderTargetID, bool ADisableDepthBuffering) {
    IDirect3DSurface9* surface = Resources() ? Resources()->Surface(*this, ARenderTargetID) : nullptr;
    if (!surface || !FD3DDevice) return;
    FDisableDepthBuffering = ADisableDepthBuffering;
    TKWRTStackItem saved;
    FD3DDevice->GetRenderTarget(0, saved.Surface.ReleaseAndGetAddressOf());
    FD3DDevice->SetRenderTarget(0, surface);
    // Depth is saved only when it is about to be detached; otherwise the saved entry stays null
    // and the current depth surface remains in use.
    if (ADisableDepthBuffering) {
        FD3DDevice->GetDepthStencilSurface(saved.Depth.ReleaseAndGetAddressOf());
        FD3DDevice->SetDepthStencilSurface(nullptr);
    }
    FRenderTargetStack.push_back(std::move(saved));
}

void TKWDirectX::DeActivateRenderTargetSurface() {
    if (FRenderTargetStack.empty() || !FD3DDevice) return;
    TKWRTStackItem top = std::move(FRenderTargetStack.back());
    FRenderTargetStack.pop_back();
    if (top.Surface) FD3DDevice->SetRenderTarget(0, top.Surface.Get());
    // Without this condition the null entry of an activation that left depth alone would detach
    // the depth surface.
    if (FDisableDepthBuffering) FD3DDevice->SetDepthStencilSurface(top.Depth.Get());
}

HRESULT TKWDirectX::StretchRect(int32_t SourceSurfaceID, const RECT* SourceRect, int32_t DestSurfaceID, const RECT* DestRect,
                                D3DTEXTUREFILTERTYPE Filter) {
    IKWDirectXResources* res = Resources();
    IDirect3DSurface9* src = res ? res->Surface(*this, SourceSurfaceID) : nullptr;
    IDirect3DSurface9* dst = res ? res->Surface(*this, DestSurfaceID) : nullptr;
    // An ID that leads to no surface gives S_OK without a copy, so success does not prove that
    // pixels were moved. The other stretch methods follow the same rule.
    if (!src || !dst || !FD3DDevice) return S_OK;
    HRESULT hr = FD3DDevice->StretchRect(src, SourceRect, dst, DestRect, Filter);
    res->CopyImageData(*this, SourceSurfaceID, DestSurfaceID, false);
    return hr;
}

HRESULT TKWDirectX::StretchRectToTexture(int32_t SourceSurfaceID, const RECT* SourceRect, int32_t DestTextureID, const RECT* DestRect,
                                         D3DTEXTUREFILTERTYPE Filter) {
    IKWDirectXResources* res = Resources();
    IDirect3DSurface9* src = res ? res->Surface(*this, SourceSurfaceID) : nullptr;
    IDirect3DTexture9* tex = res ? res->Texture(*this, DestTextureID) : nullptr;
    ComPtr<IDirect3DSurface9> level;
    if (!src || !tex || !FD3DDevice || Failed(tex->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()))) return S_OK;
    HRESULT hr = FD3DDevice->StretchRect(src, SourceRect, level.Get(), DestRect, Filter);
    // The last argument tells the kind of destination: true for a texture here, false for a
    // surface in StretchRect.
    res->CopyImageData(*this, SourceSurfaceID, DestTextureID, true);
    return hr;
}

HRESULT TKWDirectX::StretchRectFromTexture(int32_t SourceTextureID, int32_t SourceLevelIndex, const RECT* SourceRect, int32_t DestSurfaceID,
                                           const RECT* DestRect, D3DTEXTUREFILTERTYPE Filter) {
    IKWDirectXResources* res = Resources();
    IDirect3DTexture9* tex = res ? res->Texture(*this, SourceTextureID) : nullptr;
    IDirect3DSurface9* dst = res ? res->Surface(*this, DestSurfaceID) : nullptr;
    ComPtr<IDirect3DSurface9> level;
    // The sign is tested before the cast, since -1 would become a huge unsigned level number.
    if (!tex || !dst || !FD3DDevice || SourceLevelIndex < 0 ||
        Failed(tex->GetSurfaceLevel(uint32_t(SourceLevelIndex), level.ReleaseAndGetAddressOf())))
        return S_OK;
    return FD3DDevice->StretchRect(level.Get(), SourceRect, dst, DestRect, Filter);
}

HRESULT TKWDirectX::StretchRectToSurface(IDirect3DSurface9* ADestSurface, int32_t SourceSurfaceID, const RECT* SourceRect,
                                         const RECT* DestRect, D3DTEXTUREFILTERTYPE Filter) {
    IDirect3DSurface9* src = Resources() ? Resources()->Surface(*this, SourceSurfaceID) : nullptr;
    if (!src || !ADestSurface || !FD3DDevice) return S_OK;
    return FD3DDevice->StretchRect(src, SourceRect, ADestSurface, DestRect, Filter);
}

HRESULT TKWDirectX::StretchRectToBackBuffer(int32_t SourceSurfaceID, const RECT* SourceRect, const RECT* DestRect,
                                            D3DTEXTUREFILTERTYPE Filter) {
    IDirect3DSurface9* src = Resources() ? Resources()->Surface(*this, SourceSurfaceID) : nullptr;
    if (!src || !FBackBuffer || !FD3DDevice) return S_OK;
    // FBackBuffer is the activated swap chain's buffer while one is active, otherwise the device's
    // own.
    return FD3DDevice->StretchRect(src, SourceRect, FBackBuffer.Get(), DestRect, Filter);
}

HRESULT TKWDirectX::StretchRectFromBackBuffer(int32_t DestSurfaceID, const RECT* SourceRect, const RECT* DestRect,
                                              D3DTEXTUREFILTERTYPE Filter) {
    IDirect3DSurface9* dst = Resources() ? Resources()->Surface(*this, DestSurfaceID) : nullptr;
    if (!dst || !FBackBuffer || !FD3DDevice) return S_OK;
    return FD3DDevice->StretchRect(FBackBuffer.Get(), SourceRect, dst, DestRect, Filter);
}

void TKWDirectX::SetTexture(IDirect3DBaseTexture9* ATexture) {
    if (FD3DDevice) FD3DDevice->SetTexture(0, ATexture);
}

void TKWDirectX::SetTextureID(int32_t ATextureID) {
    // An ID without a texture unbinds stage 0, so the next draw does not pick up the texture set
    // before.
    SetTexture(Resources() ? Resources()->Texture(*this, ATextureID) : nullptr);
}

void TKWDirectX::SetFilter(bool AFilter) {
    if (!FD3DDevice) return;
    uint32_t f = AFilter ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    FD3DDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, f);
    FD3DDevice->SetSamplerState(0, D3DSAMP_MINFILTER, f);
}

void TKWDirectX::SetAlphaBlend(bool AEnable) {
    if (!FD3DDevice) return;
    FD3DDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, AEnable ? 1 : 0);
    if (AEnable) {
        // Enabling sets both factors, so a factor chosen with SetDestBlend has to be set after
        // this call to take effect. Disabling leaves the factors as they are.
        FD3DDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        FD3DDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    }
}

void TKWDirectX::SetAlphaTest(bool AEnable) {
    // Blending follows the test in both directions: switching the alpha test off also switches
    // blending off.
    SetAlphaBlend(AEnable);
    if (!FD3DDevice) return;
    FD3DDevice->SetRenderState(D3DRS_ALPHATESTENABLE, AEnable ? 1 : 0);
    if (AEnable) {
        // With the initial comparison D3DCMP_GREATER, a pixel whose alpha is 17 (0x11) or less is
        // dropped, and 18 is the first to be drawn.
        FD3DDevice->SetRenderState(D3DRS_ALPHAREF, 0x11);
        FD3DDevice->SetRenderState(D3DRS_ALPHAFUNC, FDeviceProperties.FAlphaFunc);
    }
}

void TKWDirectX::SetAlphaFunc(uint32_t AAlphaFunc) {
    // Kept even without a device, because SetAlphaTest sends the stored function each time it
    // enables the test.
    FDeviceProperties.FAlphaFunc = AAlphaFunc;
    if (FD3DDevice) FD3DDevice->SetRenderState(D3DRS_ALPHAFUNC, AAlphaFunc);
}

void TKWDirectX::SetDestBlend(uint32_t ADestBlend) {
    FDeviceProperties.FDestBlend = ADestBlend;
    if (FD3DDevice) FD3DDevice->SetRenderState(D3DRS_DESTBLEND, ADestBlend);
}

void TKWDirectX::SetBlendOp(uint32_t ABlendOp) {
    FDeviceProperties.FBlendOp = ABlendOp;
    if (FD3DDevice) FD3DDevice->SetRenderState(D3DRS_BLENDOP, ABlendOp);
}

void TKWDirectX::SetTextureAddressMode(uint32_t AAddressMode) {
    FDeviceProperties.FTextureAddressMode = AAddressMode;
    if (!FD3DDevice) return;
    FD3DDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, AAddressMode);
    FD3DDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, AAddressMode);
}

void TKWDirectX::StencilWritePass(uint32_t AStencilPassFunc, bool ADisableWrite) {
    if (!FD3DDevice) return;
    FD3DDevice->SetRenderState(D3DRS_STENCILENABLE, 1);
    // The test always passes, so the pass operation marks each pixel drawn, provided the depth
    // test does not reject it. With ADisableWrite colour and depth stay untouched and the shape
    // goes into the stencil alone.
    FD3DDevice->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    FD3DDevice->SetRenderState(D3DRS_STENCILPASS, AStencilPassFunc);
    if (ADisableWrite) {
        FD3DDevice->SetRenderState(D3DRS_ZWRITEENABLE, 0);
        FD3DDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    }
}

void TKWDirectX::StencilRenderPass(uint32_t AStencilFunc, uint32_t AStencilPassFunc, uint32_t AStencilFailFunc, uint32_t AStencilRef) {
    if (!FD3DDevice) return;
    FD3DDevice->SetRenderState(D3DRS_STENCILREF, AStencilRef);
    FD3DDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    FD3DDevice->SetRenderState(D3DRS_STENCILFUNC, AStencilFunc);
    FD3DDevice->SetRenderState(D3DRS_STENCILFAIL, AStencilFailFunc);
    FD3DDevice->SetRenderState(D3DRS_STENCILPASS, AStencilPassFunc);
    // The four low bits are red, green, blue and alpha. They have to be switched on again here,
    // because the write pass may have turned all of them off and nothing would appear.
    FD3DDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
}

// Ends the sequence of write pass and render pass by switching the stencil test off and both kinds
// of writing on. The contents of the stencil buffer are not cleared.
void TKWDirectX::StencilClearPass() {
    if (!FD3DDevice) return;
    FD3DDevice->SetRenderState(D3DRS_ZWRITEENABLE, 1);
    FD3DDevice->SetRenderState(D3DRS_STENCILENABLE, 0);
    FD3DDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
}

// Only asks; unlike TestLost it does not try to reset the device.
bool TKWDirectX::IsDirectXLost() { return FD3DDevice && FD3DDevice->TestCooperativeLevel() != D3D_OK; }

TKWDirectXLostResult TKWDirectX::TestLost() {
    if (!FD3DDevice || FD3DDevice->TestCooperativeLevel() == D3D_OK) return TKWDirectXLostResult::dxNoReset;
    HRESULT hr = ResetDevice();
    // S_FALSE: the monitor is gone and the device was left lost; drawing on it would be lost too
    return hr == S_OK ? TKWDirectXLostResult::dxResetOk : TKWDirectXLostResult::dxResetFail;
}

// Lets go of everything tied to the device, resets it under the lock and then restores. S_OK is
// the only result after which drawing may go on.
HRESULT TKWDirectX::ResetDevice() {
    std::vector<TKWMonitor> monitors = Host().Monitors();
    bool present = std::any_of(monitors.begin(), monitors.end(), [&](const TKWMonitor& m) { return m.DeviceName == FTargetMonitorHandle; });
    // Returned before anything is released, so the device simply stays lost and a later TestLost
    // tries again once the monitor is back.
    if (!present) return S_FALSE;
    // Direct3D 9 refuses a Reset while back buffer references or resources in the default pool are
    // still held, so they have to go first.
    OnLostDevice();
    Lock();
    OutputDebugString(Format("DirectX(%s) locked. Locked resource count = %d", {FName, FLockedResource}));
    UpDatePresentParameters();
    // Reset may write into the structure it is given. Working on a copy keeps the stored
    // parameters as requested if it fails.
    D3DPRESENT_PARAMETERS pp = FPresentParameters;
    HRESULT hr = FD3DDevice->Reset(&pp);
    if (Failed(hr)) {
        OutputDebugString(Format("DirectX(%s) Reset FAIL.", {FName}));
        UnLock();
        OutputDebugString(Format("DirectX(%s) unlocked", {FName}));
        // OnResetDevice has not run here, and the next TestLost starts with OnLostDevice again.
        // Lost handlers therefore have to cope with being called twice without a reset in between.
        return hr;
    }
    FPresentParameters = pp;
    hr = FD3DDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, FBackBuffer.ReleaseAndGetAddressOf());
    // Released before OnResetDevice, so resources and listeners restore themselves without this
    // lock held by the reset.
    UnLock();
    OutputDebugString(Format("DirectX(%s) unlocked", {FName}));
    if (Failed(hr)) {
        // A library does not end its host: the device is marked unusable instead.
        AddToErrors("Cannot get BackBuffer.", hr);
        return hr;
    }
    OnResetDevice();
    return S_OK;
}

void TKWDirectX::OnLostDevice() {
    FBackBuffer = nullptr;
    if (FTextSprite) FTextSprite->OnLostDevice();
    FRenderTargetStack.clear();
    if (Resources()) Resources()->OnLostDevice(*this);
    auto events = FDeviceEvents;  // a handler may unregister itself
    for (auto& e : events) e.OnLost(*this);
}

void TKWDirectX::OnResetDevice() {
    // States come first, then the sprite and the resources, and the listeners last, so a listener
    // finds the resource manager already told of the reset.
    OnInitDevice();
    if (FTextSprite) FTextSprite->OnResetDevice();
    if (Resources()) Resources()->OnResetDevice(*this);
    // The loop runs over a copy here too, so a handler that is unregistered during the loop is
    // still called this once.
    auto events = FDeviceEvents;
    for (auto& e : events) e.OnReset(*this);
}

void TKWDirectX::OnDestroyDevice() {
    FBackBuffer = nullptr;
    FTextSprite = nullptr;
    FDirectXFont = nullptr;
    // The device pointer is still set here and for the listeners below, while the back buffer, the
    // sprite and the font are already released.
    if (FD3DDevice && Resources()) Resources()->DestroyDevice(*this);
    auto events = FDeviceEvents;
    for (auto& e : events) e.OnDestroy(*this);
}

D3DADAPTER_IDENTIFIER9 TKWDirectX::GetAdapterID(int32_t AdapterIndex) {
    D3DADAPTER_IDENTIFIER9 id;
    // Without Direct3D the caller gets the default-constructed identifier and no error.
    if (FD3D9) FD3D9->GetAdapterIdentifier(uint32_t(AdapterIndex), 0, &id);
    return id;
}

void TKWDirectX::UpdateScaleFactor(double AScaleFactor) {
    // A relative comparison: at a scale of 1.5, differences up to 1.5e-12 count as no change and
    // spare the resources and listeners a needless rebuild.
    if (std::fabs(AScaleFactor - FCurrentScale) <= std::max(std::fabs(AScaleFactor), std::fabs(FCurrentScale)) * 1e-12) return;
    FCurrentScale = AScaleFactor;
    // Rebuilt before anyone is told, so that code called from the notifications reads the new
    // values.
    BuildScaleCache();
    if (Resources()) Resources()->ScaleFactorChanged(*this);
    auto events = FDeviceEvents;
    for (auto& e : events) e.OnScale(*this, AScaleFactor);
}

int64_t TKWDirectX::GetAvailVideoMemory() {
    // No separate video memory on this platform: what textures may take.
    return FD3DDevice ? int64_t(FD3DDevice->GetAvailableTextureMem()) : 0;
}

bool TKWDirectX::InitHWDecodeSupport() { return false; }

// ---- TKWDirectXManager

TKWDirectXManager::~TKWDirectXManager() {
    // Points into the list, so it is cleared before the devices are destroyed. The errors are
    // flushed last, which also lets out those reported while the devices go.
    FPrimary = nullptr;
    FDirectXList.clear();
    FlushDirectXErrors();
}

// The first call for an adapter makes the device with AControl as its owner. Later calls count one
// more use and bring a lost device back; their control and lockable flag have no effect. Each call
// is to be matched by one deletion.
void TKWDirectXManager::CreateDirectX(int32_t AAdapter, HWND AControl, bool ALockableBackbuffer) {
    auto it = FDirectXList.find(AAdapter);
    if (it == FDirectXList.end()) {
        auto dx = std::make_unique<TKWDirectX>(AControl, AAdapter, "DirectX" + std::to_string(AAdapter), true, 0, 0, ALockableBackbuffer, true);
        // Taken before the move, which leaves dx empty.
        TKWDirectX* raw = dx.get();
        FDirectXList[AAdapter] = std::move(dx);
        std::vector<TKWMonitor> monitors = Host().Monitors();
        if (AAdapter >= 0 && size_t(AAdapter) < monitors.size() && monitors[size_t(AAdapter)].Primary) FPrimary = raw;
        raw->InitHWDecodeSupport();
        return;
    }
    it->second->TestLost();
    it->second->AddRef();
}

// Takes over ownership. The object is stored under its own adapter number, and one already stored
// there is destroyed.
void TKWDirectXManager::AddDirectX(std::unique_ptr<TKWDirectX> ADirectX, bool ASetAsPrimary) {
    if (!ADirectX) return;
    TKWDirectX* raw = ADirectX.get();
    FDirectXList[raw->Adapter()] = std::move(ADirectX);
    if (ASetAsPrimary) FPrimary = raw;
}

void TKWDirectXManager::DeleteDirectX(int32_t AAdapter) {
    auto it = FDirectXList.find(AAdapter);
    if (it == FDirectXList.end()) return;
    // A count below 2 means this is the last use, so the device itself goes; otherwise only the
    // count drops.
    if (it->second->GetReferenceCount() < 2) {
        // Compared before the erase, because afterwards the object no longer exists.
        if (FPrimary == it->second.get()) FPrimary = nullptr;
        FDirectXList.erase(it);
        // Whenever no primary is left, the first remaining device takes its place, so FPrimary is
        // null only while the list is empty.
        if (!FPrimary && !FDirectXList.empty()) FPrimary = FDirectXList.begin()->second.get();
    } else {
        it->second->ReleaseRef();
    }
}

void TKWDirectXManager::DeleteDirectXOfControl(HWND AControl) {
    for (auto it = FDirectXList.begin(); it != FDirectXList.end(); ++it) {
        // At most one device is handled per call: the first one whose owner is this control.
        if (it->second->Owner() != AControl) continue;
        if (it->second->GetReferenceCount() >= 2) {
            // others still draw on it: one use less, and the owner is no longer this control
            it->second->ReleaseRef();
            // With the owner cleared, a second call for the same control no longer finds this
            // device and cannot take away a use that belongs to someone else.
            it->second->FOwner = 0;
            return;
        }
        bool wasPrimary = FPrimary == it->second.get();
        FDirectXList.erase(it);
        if (wasPrimary) FPrimary = FDirectXList.empty() ? nullptr : FDirectXList.begin()->second.get();
        // The loop has to end here, because the erase has invalidated the iterator.
        return;
    }
}

void TKWDirectXManager::UpdateScaleFactor(int32_t AAdapter, double AScaleFactor) { GetDirectXByMonitorIndex(AAdapter)->UpdateScaleFactor(AScaleFactor); }

// With the default host each window counts as being on monitor 0, so the device of adapter 0 is
// returned.
TKWDirectX* TKWDirectXManager::GetDirectXByControl(HWND AControl) { return GetDirectXByMonitorIndex(Host().MonitorOfWindow(AControl)); }

TKWDirectX* TKWDirectXManager::GetDirectXByMonitorIndex(int32_t AIndex) {
    auto it = FDirectXList.find(AIndex);
    // Throws and never returns null, which lets UpdateScaleFactor use the result directly. A
    // caller that is unsure whether the device exists has to be ready for the exception.
    if (it == FDirectXList.end()) throw Exception("DirectX not found");
    return it->second.get();
}

TKWDirectXManager* KWDirectXManager() { return GManager.get(); }

// The library's resource manager, made when no other was registered; it outlives every device.
std::unique_ptr<TKWDirectXResourceMgr> GResourceMgr;

// A repeated call changes nothing. The library's resource manager is made only when none is
// registered yet, so one supplied by the host takes precedence.
void InitalizeDirectX() {
    if (!GResources && !GResourceMgr) {
        GResourceMgr = std::make_unique<TKWDirectXResourceMgr>();
        GResources = GResourceMgr.get();
    }
    if (!GManager) GManager = std::make_unique<TKWDirectXManager>();
}

void FinalizeDirectX() {
    GManager.reset();
    if (GResourceMgr) {
        // Only the library's own manager is unregistered; one that the host registered stays in
        // place.
        if (GResources == GResourceMgr.get()) GResources = nullptr;
        GResourceMgr.reset();
    }
}

TKWDirectXResourceMgr* KWDirectXResourceMgr() { return GResourceMgr.get(); }

void ShowDirectXErrorMessage(HRESULT Hr, TCallerLocation ACaller, const char* ACallersCaller) {
    // The message is held back and not printed at once. A null caller's caller becomes empty text,
    // since building a string from a null pointer is undefined.
    DirectXErrors[GDirectXErrorCount] = std::string("DirectX Error. Proc = ") + (ACallersCaller ? ACallersCaller : "") + " \\ " +
                                        ACaller.Function + "; Msg = " + DXGetErrorString9(Hr);
    if (++GDirectXErrorCount >= 10) FlushDirectXErrors();
}

// Writes the messages in the order they were reported. The old texts stay in their slots until
// overwritten; only the count decides which are valid.
void FlushDirectXErrors() {
    for (int32_t i = 0; i < GDirectXErrorCount; ++i) OutputDebugString(DirectXErrors[i]);
    GDirectXErrorCount = 0;
}

int32_t DirectXErrorCount() { return GDirectXErrorCount; }

}  // namespace kw

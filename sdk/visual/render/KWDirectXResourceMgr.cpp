/*
 * Keeps Direct3D 9 textures, surfaces, swap chains, fonts, effects and sprites in one deque per
 * kind and hands out the index as the id. An entry stores its creation parameters beside the COM
 * object, so the object can be dropped when the device is lost and built again under the same id
 * after a reset. Creation fills a local entry, runs a Make method or a D3DX call, in most cases
 * through WithRetry, and stores the entry on success. Deletion marks the slot and queues it for
 * reuse, so a kept id can later mean another resource. Public methods call one another with FLock
 * held, so the lock has to be re-enterable by the same thread.
 */
#include "sdk/visual/render/KWDirectXResourceMgr.h"

#include <cmath>

#include "platform/WinClock.h"
#include "platform/WinDebug.h"

namespace kw {

namespace {

// The oldest deleted slot of a kind, or a new one at the end.
template <class T>
int32_t Store(std::deque<T>& AEntries, std::deque<int32_t>& ADeleted, T AEntry) {
    // Slots are reused first in, first out: after deleting id 3 and then id 5, the next store
    // returns 3. This delays the moment at which an outdated id points to a new object. The whole
    // entry is overwritten, so the Deleted mark of the former occupant goes with it.
    if (!ADeleted.empty()) {
        int32_t id = ADeleted.front();
        ADeleted.pop_front();
        AEntries[size_t(id)] = std::move(AEntry);
        return id;
    }
    // Appending to a deque leaves references to existing elements valid, so entry pointers handed
    // out earlier survive growth; a vector would break them.
    AEntries.push_back(std::move(AEntry));
    return int32_t(AEntries.size() - 1);
}

// Null means that the id is out of range: with 4 entries, -1 and 4 give null while 0 to 3 give a
// pointer. A deleted slot is still returned, so callers that care must test Deleted or find the
// object null.
template <class T>
T* Entry(std::deque<T>& AEntries, int32_t AID) {
    return AID >= 0 && size_t(AID) < AEntries.size() ? &AEntries[size_t(AID)] : nullptr;
}

// Release the object, mark the slot and queue it for reuse.
template <class T, class Obj>
bool Delete(std::deque<T>& AEntries, std::deque<int32_t>& ADeleted, int32_t& AID, Obj T::*AObject) {
    // AID is the caller's variable and is reset to -1 even when the id is unknown, so the value
    // has to be saved before the reset to be queued below.
    T* e = Entry(AEntries, AID);
    int32_t id = AID;
    AID = -1;
    if (!e) return false;
    // A second delete of the same slot returns true but does not queue it again. A slot queued
    // twice would be given to two resources at once.
    if (!e->Deleted) {
        // Assigning null gives up the entry's own reference; the COM object lives on while
        // somebody else still holds one.
        e->*AObject = nullptr;
        e->Deleted = true;
        ADeleted.push_back(id);
    }
    return true;
}

// Null covers both a missing wrapper and a wrapper without a device; the creation methods answer
// either with D3DERR_INVALIDCALL.
IDirect3DDevice9* DeviceOf(TKWDirectX* ADirectX) { return ADirectX ? ADirectX->D3DDevice() : nullptr; }

// Without a wrapper the scale is 1. In the default rounding mode halves go to the even number:
// height 15 at scale 1.5 is 22.5 and gives 22, while 17 gives 25.5 and then 26.
int32_t ScaledHeight(int32_t AHeight, TKWDirectX* ADirectX) {
    return int32_t(std::nearbyint(double(AHeight) * (ADirectX ? ADirectX->CurrentScale() : 1.0)));
}

}  // namespace

// ---- Texture entries

void TKWDirectXTexture::SetPhase(const TKWAnimatedTextureControl& AAnimControl) {
    // The phases lie side by side in one texture, so a phase is a vertical strip in texture
    // coordinates: with 4 phases, index 1 gives 0.25 to 0.5 across and 0 to 1 down. A count of 0
    // is treated as 1 to avoid dividing by zero. The rectangle is kept in the texture, so with
    // several controls on one texture the latest call decides it.
    float n = float(PhaseCount ? PhaseCount : 1);
    PhaseTextRect = {float(AAnimControl.PhaseIndex) / n, 0, float(AAnimControl.PhaseIndex + 1) / n, 1};
}

// The position and time stamp live in the control, the phase count in the texture. A
// LastPhaseChange of 0 means not started: the first call sets the rectangle and the stamp without
// advancing. After that, an interval of 100 with 250 ms elapsed advances by 2 phases.
void TKWDirectXTexture::UpDatePhaseByTime(TKWAnimatedTextureControl& AAnimControl) {
    if (!Animated) return;
    uint32_t now = GetTickCount();
    if (AAnimControl.LastPhaseChange != 0) {
        // an interval of 0 would advance without bound: one phase per call then
        uint32_t steps = AAnimControl.PhaseChangeInterval ? (now - AAnimControl.LastPhaseChange) / AAnimControl.PhaseChangeInterval : 1;
        // Returning before the stamp is renewed is what lets short frames add up; with a stamp on
        // every call, frames shorter than the interval would not advance the animation.
        if (steps == 0) return;  // the elapsed time keeps accumulating
        AAnimControl.PhaseIndex += steps;
        // Running past the end restarts at 0 and does not carry the surplus over: with 4 phases,
        // index 3 plus 2 steps gives 5 and then 0.
        if (AAnimControl.PhaseIndex > PhaseCount - 1) AAnimControl.PhaseIndex = 0;
    }
    SetPhase(AAnimControl);
    // The stamp becomes the current time, so the rest of a partly elapsed interval is dropped: 250
    // ms at an interval of 100 counts as 2 steps and the other 50 ms are not carried forward.
    AAnimControl.LastPhaseChange = now;
}

// Advances one phase per call whatever the time, and does not look at Animated. The stamp is
// renewed so that a later UpDatePhaseByTime measures from this frame.
void TKWDirectXTexture::UpDatePhaseByFrame(TKWAnimatedTextureControl& AAnimControl) {
    ++AAnimControl.PhaseIndex;
    if (AAnimControl.PhaseIndex > PhaseCount - 1) AAnimControl.PhaseIndex = 0;
    SetPhase(AAnimControl);
    AAnimControl.LastPhaseChange = GetTickCount();
}

// ---- Texture pools

TKWTexturePool::~TKWTexturePool() {
    // The textures are deleted through the manager's arrays, so a pool must be destroyed before
    // the manager's entries are.
    for (int32_t id : FTextureIDs) FManager.DeleteTexture(id);
}

// Returns a texture that already fits, or creates one with a single mip level. AUniq is compared
// with the tag, so callers can hold separate textures of equal size and format. APool and AUsage
// are not compared; they take effect when a texture has to be created. The result is -1 if
// creation fails.
int32_t TKWTexturePool::GetTexture(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, D3DFORMAT AFormat, int32_t AUniq,
                                   D3DPOOL APool, uint32_t AUsage) {
    for (int32_t id : FTextureIDs) {
        TKWDirectXTexture* t = FManager.GetTexture(id);
        // a texture deleted behind the pool's back, or one of another device, is no match
        if (t && !t->Deleted && t->DirectX == ADirectX && t->Width == AWidth && t->Height == AHeight && t->Format == AFormat && t->Tag == AUniq) return id;
    }
    int32_t id = -1;
    if (Failed(FManager.CreateTexture(ADirectX, AWidth, AHeight, 1, AUsage, AFormat, APool, id))) return -1;
    // The test runs before the new id is added, so the list settles at 11: with 11 ids the front
    // one is deleted and the new one appended. A hit does not move an id, so the oldest creation
    // goes first, not the least recently used. Callers should ask again instead of keeping an id,
    // because its texture may have been evicted.
    if (FTextureIDs.size() > 10) {
        FManager.DeleteTexture(FTextureIDs.front());
        FTextureIDs.pop_front();
    }
    FTextureIDs.push_back(id);
    // CreateTexture takes no tag, so it is set afterwards; the look-up cannot give null for an id
    // that was just stored.
    FManager.GetTexture(id)->Tag = AUniq;
    return id;
}

// ---- The manager

TKWDirectXResourceMgr::TKWDirectXResourceMgr() { OutputDebugString("Resource Manager Created"); }

TKWDirectXResourceMgr::~TKWDirectXResourceMgr() {
    // The handler is dropped first so that nothing during teardown can call back into its owner.
    FOnOutOfMemory = nullptr;
    // pools delete their textures through the manager, so they go while the arrays still exist
    FTexturePools.clear();
    DestroyResources();
    OutputDebugString("Resource Manager Destroyed");
}

void TKWDirectXResourceMgr::SetOutOfMemoryEvent(std::function<void(TKWDirectXResourceMgr&)> AOnOutOfMemory) {
    std::lock_guard g(FLock);
    FOnOutOfMemory = std::move(AOnOutOfMemory);
}

void TKWDirectXResourceMgr::DestroyResources() {
    std::lock_guard g(FLock);
    // The arrays and their queues of deleted ids must be emptied together: an id left in a queue
    // would make Store write to a slot that no longer exists. Numbering starts again at 0, so ids
    // given out before are void.
    FFonts.clear(), FEffects.clear(), FSprites.clear(), FTextures.clear(), FSurfaces.clear(), FSwapChains.clear();
    FDeletedFonts.clear(), FDeletedEffects.clear(), FDeletedSprites.clear(), FDeletedTextures.clear(), FDeletedSurfaces.clear(),
        FDeletedSwapChains.clear();
}

// Makes one more attempt after D3DERR_OUTOFVIDEOMEMORY, provided a handler is set; other errors
// are returned at once. The handler receives the manager so that it can free resources, and it
// runs with the caller's lock held. AMake may run twice and must therefore overwrite its result,
// not add to it.
HRESULT TKWDirectXResourceMgr::WithRetry(const std::function<HRESULT()>& AMake) {
    HRESULT hr = AMake();
    if (hr == D3DERR_OUTOFVIDEOMEMORY && FOnOutOfMemory) {
        FOnOutOfMemory(*this);
        hr = AMake();
    }
    return hr;
}

// Builds the object from the stored parameters alone, which lets AddTexture and OnResetDevice
// share it. What an entry lacks here cannot be restored after a reset.
HRESULT TKWDirectXResourceMgr::MakeTexture(TKWDirectXTexture& e) {
    IDirect3DDevice9* dev = DeviceOf(e.DirectX);
    if (!dev) return D3DERR_INVALIDCALL;
    // Releasing the old object first frees its memory for the new one, and leaves null behind if
    // creation fails.
    e.Texture = nullptr;
    switch (e.Location) {
        case TKWDirectXResourceLocation::LOCATION_RESOURCE:
            return dev->CreateTexture(e.Width, e.Height, e.Levels, e.Usage, e.Format, e.Pool, e.Texture.ReleaseAndGetAddressOf(), nullptr);
        // The file is read again at each rebuild, so it has to stay available under the same name
        // for as long as the texture may need a reset.
        case TKWDirectXResourceLocation::LOCATION_FILE:
            return D3DXCreateTextureFromFileExW(dev, e.Name.c_str(), e.Width, e.Height, e.Levels, e.Usage, e.Format, e.Pool, D3DX_DEFAULT,
                                                D3DX_DEFAULT, 0, nullptr, nullptr, e.Texture.ReleaseAndGetAddressOf());
        case TKWDirectXResourceLocation::LOCATION_MEMORY:
            if (!e.Stream) return D3DERR_INVALIDCALL;
            return D3DXCreateTextureFromFileInMemoryEx(dev, e.Stream->Memory(), uint32_t(e.Stream->GetSize()), e.Width, e.Height, e.Levels,
                                                       e.Usage, e.Format, e.Pool, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                       e.Texture.ReleaseAndGetAddressOf());
        // S_FALSE is a success code, so a reset does not treat this as an error, yet Texture stays
        // null from the release above. A default-pool texture made from a memory block is
        // therefore empty after a reset until its creator loads it again.
        case TKWDirectXResourceLocation::LOCATION_FILE_IN_MEMORY:
            // the block is not kept: nothing to decode again
            return S_FALSE;
    }
    return E_FAIL;
}

// The surface kind selects the Direct3D call. Like MakeTexture it works from the entry alone and
// serves both the first creation and the reset.
HRESULT TKWDirectXResourceMgr::MakeSurface(TKWDirectXSurface& e) {
    IDirect3DDevice9* dev = DeviceOf(e.DirectX);
    if (!dev) return D3DERR_INVALIDCALL;
    e.Surface = nullptr;
    switch (e._Type) {
        case TKWSurfaceType::stSURFACE:
            return dev->CreateOffscreenPlainSurface(e.Width, e.Height, e.Format, e.Pool, e.Surface.ReleaseAndGetAddressOf(), nullptr);
        case TKWSurfaceType::stDEPTHSURFACE:
            return dev->CreateDepthStencilSurface(e.Width, e.Height, e.Format, D3DMULTISAMPLE_NONE, 0, 0, e.Surface.ReleaseAndGetAddressOf(),
                                                  nullptr);
        case TKWSurfaceType::stRENDERTARGET:
            return dev->CreateRenderTarget(e.Width, e.Height, e.Format, e.MultiSample, uint32_t(e.MultiSampleQuality), e.Lockable,
                                           e.Surface.ReleaseAndGetAddressOf(), nullptr);
        // A level surface is part of a texture and cannot be created by itself. It is left null
        // here, and FillLevelSurface fetches it once the texture exists.
        case TKWSurfaceType::stLEVEL:
            return S_OK;  // filled by its texture
    }
    return E_FAIL;
}

HRESULT TKWDirectXResourceMgr::MakeSwapChain(TKWDirectXSwapChain& e) {
    IDirect3DDevice9* dev = DeviceOf(e.DirectX);
    if (!dev) return D3DERR_INVALIDCALL;
    if (e.ScreenSize) {
        // the device may have grown to new monitors
        e.Parameters.BackBufferWidth = e.DirectX->PresentParameters().BackBufferWidth;
        e.Parameters.BackBufferHeight = e.DirectX->PresentParameters().BackBufferHeight;
    }
    // Direct3D can write the actual values back into the structure it is given. Passing a copy
    // keeps the requested ones: a width of 0, meaning the window's width, stays 0 and is worked
    // out afresh at the next rebuild.
    D3DPRESENT_PARAMETERS pp = e.Parameters;
    return dev->CreateAdditionalSwapChain(&pp, e.SwapChain.ReleaseAndGetAddressOf());
}

HRESULT TKWDirectXResourceMgr::MakeFont(TKWDirectXFont& e) {
    IDirect3DDevice9* dev = DeviceOf(e.DirectX);
    if (!dev) return D3DERR_INVALIDCALL;
    // Fast fonts carry their own object in FastFont. The success code lets ScaleFactorChanged pass
    // over them without touching the entry.
    if (e.FontType != TKWDirectXFontType::ftNormal) return S_FALSE;
    // The entry keeps the unscaled height, so scale changes do not compound: a height of 16 is
    // created as 24 at scale 1.5 and later as 32 at scale 2, not 48.
    HRESULT hr = D3DXCreateFontW(dev, ScaledHeight(e.Height, e.DirectX), uint32_t(e.Width), e.Weight, e.MipLevels, e.Italic, e.CharSet,
                                 e.OutputPrecision, e.Quality, e.PitchAndFamily, e.Name.c_str(), e.Font.ReleaseAndGetAddressOf());
    if (Failed(hr)) return hr;
    // so that the first text drawn does not stall
    e.Font->PreloadCharacters('a', 'z');
    e.Font->PreloadCharacters('A', 'Z');
    return hr;
}

// Points the texture's level surface at level 0 of the current texture object. The surface id
// stays the same, so holders of the id see the new object. If the texture could not be rebuilt,
// the surface stays null instead of keeping the old one.
void TKWDirectXResourceMgr::FillLevelSurface(TKWDirectXTexture& t) {
    TKWDirectXSurface* s = t.NeedSurfaceLevel ? Entry(FSurfaces, t.SurfaceID) : nullptr;
    if (!s || s->Deleted) return;
    s->Surface = nullptr;
    if (t.Texture) t.Texture->GetSurfaceLevel(0, s->Surface.ReleaseAndGetAddressOf());
}

int32_t TKWDirectXResourceMgr::StoreSurface(TKWDirectXSurface AEntry) { return Store(FSurfaces, FDeletedSurfaces, std::move(AEntry)); }

HRESULT TKWDirectXResourceMgr::StoreTexture(TKWDirectXTexture e, int32_t& TextureID) {
    // The comparison is for equality, so a usage that combines the render target flag with others
    // gets no depth surface here. The depth surface has its own entry and is tied to the texture
    // by id. If it cannot be created, the texture held in the by-value entry is released on
    // return.
    if (e.Usage == D3DUSAGE_RENDERTARGET && FCreateDepthSencilForRenderTarget) {
        int32_t depth = -1;
        HRESULT hr = CreateDepthSencilSurface(e.DirectX, e.Width, e.Height, STENCIL_FORMAT, depth);
        if (Failed(hr)) return hr;
        e.NeedDepthSencil = true;
        e.DepthSencilSurfaceID = depth;
    }
    TextureID = Store(FTextures, FDeletedTextures, std::move(e));
    return S_OK;
}

HRESULT TKWDirectXResourceMgr::AddTexture(TKWDirectXTexture e, int32_t& TextureID) {
    std::lock_guard g(FLock);
    TextureID = -1;
    if (!DeviceOf(e.DirectX)) return D3DERR_INVALIDCALL;
    // The object is built in the local entry, so a failure leaves the arrays and the queue
    // untouched.
    HRESULT hr = WithRetry([&] { return MakeTexture(e); });
    if (Failed(hr)) return hr;
    // A failure here comes from the depth surface; its code is replaced by E_FAIL. Otherwise the
    // success code of MakeTexture is passed on.
    if (Failed(StoreTexture(std::move(e), TextureID))) TextureID = -1;
    return TextureID >= 0 ? hr : E_FAIL;
}

HRESULT TKWDirectXResourceMgr::CreateTexture(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, uint32_t ALevels, uint32_t AUsage,
                                             D3DFORMAT AFormat, D3DPOOL APool, int32_t& TextureID) {
    TKWDirectXTexture e;
    e.DirectX = ADirectX, e.Width = AWidth, e.Height = AHeight, e.Levels = ALevels, e.Usage = AUsage, e.Format = AFormat, e.Pool = APool;
    e.Location = TKWDirectXResourceLocation::LOCATION_RESOURCE;
    return AddTexture(std::move(e), TextureID);
}

HRESULT TKWDirectXResourceMgr::CreateTextureWithSurface(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, uint32_t ALevels,
                                                        uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool, int32_t& TextureID,
                                                        int32_t& SurfaceLevelOne) {
    std::lock_guard g(FLock);
    SurfaceLevelOne = -1;
    // CreateTexture already retries inside AddTexture, so a lasting shortage of video memory leads
    // to at most four attempts with three calls of the handler between them.
    HRESULT hr = WithRetry([&] { return CreateTexture(ADirectX, AWidth, AHeight, ALevels, AUsage, AFormat, APool, TextureID); });
    if (Failed(hr)) return hr;
    TKWDirectXSurface s;
    s.DirectX = ADirectX, s._Type = TKWSurfaceType::stLEVEL, s.Pool = APool, s.Width = AWidth, s.Height = AHeight, s.Format = AFormat;
    hr = FTextures[size_t(TextureID)].Texture->GetSurfaceLevel(0, s.Surface.ReleaseAndGetAddressOf());
    if (Failed(hr)) {
        // Deleting also frees a depth surface made along the way and sets TextureID back to -1, so
        // the caller gets no half-finished pair.
        DeleteTexture(TextureID);
        return hr;
    }
    SurfaceLevelOne = StoreSurface(std::move(s));
    TKWDirectXTexture& t = FTextures[size_t(TextureID)];
    // This link makes DeleteTexture free the surface and OnResetDevice refill it. The surface
    // belongs to the texture, so callers should delete the texture and not the surface id.
    t.SurfaceID = SurfaceLevelOne;
    t.NeedSurfaceLevel = true;
    return S_OK;
}

HRESULT TKWDirectXResourceMgr::CreateSurface(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, D3DFORMAT AFormat, D3DPOOL APool,
                                             int32_t& SurfaceID) {
    std::lock_guard g(FLock);
    SurfaceID = -1;
    if (!DeviceOf(ADirectX)) return D3DERR_INVALIDCALL;
    TKWDirectXSurface s;
    s.DirectX = ADirectX, s._Type = TKWSurfaceType::stSURFACE, s.Width = AWidth, s.Height = AHeight, s.Format = AFormat, s.Pool = APool;
    HRESULT hr = WithRetry([&] { return MakeSurface(s); });
    if (Failed(hr)) return hr;
    SurfaceID = StoreSurface(std::move(s));
    return hr;
}

HRESULT TKWDirectXResourceMgr::CreateDepthSencilSurface(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, D3DFORMAT AFormat,
                                                        int32_t& SurfaceID) {
    std::lock_guard g(FLock);
    SurfaceID = -1;
    if (!DeviceOf(ADirectX)) return D3DERR_INVALIDCALL;
    TKWDirectXSurface s;
    // Pool is not set here and keeps the entry's initial value, which OnLostDevice and
    // OnResetDevice test to decide whether to drop and rebuild the surface.
    s.DirectX = ADirectX, s._Type = TKWSurfaceType::stDEPTHSURFACE, s.Width = AWidth, s.Height = AHeight, s.Format = AFormat;
    HRESULT hr = WithRetry([&] { return MakeSurface(s); });
    if (Failed(hr)) return hr;
    SurfaceID = StoreSurface(std::move(s));
    return hr;
}

HRESULT TKWDirectXResourceMgr::CreateRenderTarget(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, D3DFORMAT AFormat,
                                                  D3DMULTISAMPLE_TYPE AMultiSample, int32_t AMultisampleQuality, BOOL ALockable,
                                                  int32_t& SurfaceID) {
    std::lock_guard g(FLock);
    SurfaceID = -1;
    if (!DeviceOf(ADirectX)) return D3DERR_INVALIDCALL;
    TKWDirectXSurface s;
    s.DirectX = ADirectX, s._Type = TKWSurfaceType::stRENDERTARGET, s.Width = AWidth, s.Height = AHeight, s.Format = AFormat;
    s.MultiSample = AMultiSample, s.MultiSampleQuality = AMultisampleQuality, s.Lockable = ALockable != 0;
    HRESULT hr = WithRetry([&] { return MakeSurface(s); });
    if (Failed(hr)) return hr;
    SurfaceID = StoreSurface(std::move(s));
    return hr;
}

HRESULT TKWDirectXResourceMgr::CreateSwapChain(TKWDirectX* ADirectX, HWND AHandle, bool AScreenSize, uint32_t AWidth, uint32_t AHeight,
                                               int32_t& SwapChainID) {
    std::lock_guard g(FLock);
    SwapChainID = -1;
    if (!DeviceOf(ADirectX)) return D3DERR_INVALIDCALL;
    TKWDirectXSwapChain c;
    c.DirectX = ADirectX, c.ScreenSize = AScreenSize;
    // Format, swap effect and the other settings come from the device; the window and the size are
    // then replaced.
    c.Parameters = ADirectX->PresentParameters();
    c.Parameters.hDeviceWindow = AHandle;
    c.Parameters.BackBufferWidth = AWidth, c.Parameters.BackBufferHeight = AHeight;
    HRESULT hr = WithRetry([&] { return MakeSwapChain(c); });
    if (Failed(hr)) return hr;
    SwapChainID = Store(FSwapChains, FDeletedSwapChains, std::move(c));
    return hr;
}

HRESULT TKWDirectXResourceMgr::CreateSwapChainForScreen(TKWDirectX* ADirectX, HWND AHandle, int32_t& SwapChainID) {
    // The zeros are placeholders: with the screen size flag set, MakeSwapChain overwrites them
    // with the device's back buffer size before creating anything.
    return CreateSwapChain(ADirectX, AHandle, true, 0, 0, SwapChainID);
}

HRESULT TKWDirectXResourceMgr::CreateFont(TKWDirectX* ADirectX, int32_t AHeight, int32_t AWidth, uint32_t AWeight, uint32_t AMipLevels,
                                          BOOL AItalic, uint8_t ACharSet, uint8_t AOutputPrecision, uint8_t AQuality,
                                          uint8_t APitchAndFamily, const std::u16string& AFile, int32_t& FontID) {
    std::lock_guard g(FLock);
    FontID = -1;
    if (!DeviceOf(ADirectX)) return D3DERR_INVALIDCALL;
    TKWDirectXFont f;
    f.DirectX = ADirectX, f.Height = AHeight, f.Width = AWidth, f.Weight = AWeight, f.MipLevels = AMipLevels, f.Italic = AItalic;
    // AFile ends up as the face name argument of D3DXCreateFontW, so it names an installed font
    // and not a path.
    f.CharSet = ACharSet, f.OutputPrecision = AOutputPrecision, f.Quality = AQuality, f.PitchAndFamily = APitchAndFamily, f.Name = AFile;
    HRESULT hr = WithRetry([&] { return MakeFont(f); });
    if (Failed(hr)) return hr;
    FontID = Store(FFonts, FDeletedFonts, std::move(f));
    return hr;
}

HRESULT TKWDirectXResourceMgr::CreateFastFont(TKWDirectX* ADirectX, int32_t AHeight, uint32_t AWeight, BOOL AItalic, uint8_t ACharSet,
                                              uint8_t AOutputPrecision, uint8_t AQuality, uint8_t APitchAndFamily,
                                              const std::u16string& AFontName, TKWInitialFontCacheSize AInitialCacheSize, int32_t& FontID) {
    std::lock_guard g(FLock);
    FontID = -1;
    IDirect3DDevice9* dev = DeviceOf(ADirectX);
    if (!dev) return D3DERR_INVALIDCALL;
    TKWDirectXFont f;
    f.DirectX = ADirectX, f.Height = AHeight, f.Weight = AWeight, f.Italic = AItalic, f.CharSet = ACharSet;
    f.OutputPrecision = AOutputPrecision, f.Quality = AQuality, f.PitchAndFamily = APitchAndFamily, f.Name = AFontName;
    f.FontType = TKWDirectXFontType::ftFast;
    // The height is passed without scaling, and there is no retry. Success is judged by IsValid;
    // an invalid font is released with the local entry and takes up no slot.
    f.FastFont = CreateFastDirectXFont(dev, AHeight, AWeight, AItalic != 0, ACharSet, AOutputPrecision, AQuality, APitchAndFamily, AFontName,
                                       AInitialCacheSize);
    if (!f.FastFont->IsValid()) return E_FAIL;
    FontID = Store(FFonts, FDeletedFonts, std::move(f));
    return S_OK;
}

HRESULT TKWDirectXResourceMgr::CreateTextureFromFile(TKWDirectX* ADirectX, const std::u16string& AFile, uint32_t AWidth, uint32_t AHeight,
                                                     uint32_t AMipLevels, uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool,
                                                     int32_t& TextureID) {
    TKWDirectXTexture e;
    e.DirectX = ADirectX, e.Name = AFile, e.Width = AWidth, e.Height = AHeight, e.Levels = AMipLevels, e.Usage = AUsage, e.Format = AFormat;
    e.Pool = APool, e.Location = TKWDirectXResourceLocation::LOCATION_FILE;
    return AddTexture(std::move(e), TextureID);
}

HRESULT TKWDirectXResourceMgr::CreateTextureFromFileInMemory(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, const void* AData,
                                                             uint32_t ADataSize, D3DFORMAT AFormat, uint32_t AMipLevels, D3DPOOL APool,
                                                             int32_t& TextureID) {
    std::lock_guard g(FLock);
    TextureID = -1;
    IDirect3DDevice9* dev = DeviceOf(ADirectX);
    if (!dev) return D3DERR_INVALIDCALL;
    TKWDirectXTexture e;
    e.DirectX = ADirectX, e.Width = AWidth, e.Height = AHeight, e.Levels = AMipLevels, e.Format = AFormat, e.Pool = APool;
    e.Location = TKWDirectXResourceLocation::LOCATION_FILE_IN_MEMORY;
    // The texture is created directly because MakeTexture has no data for this location. AData is
    // needed during this call alone. D3DX_FILTER_NONE copies without scaling, so parts of the
    // image beyond the texture's size are cut off, and mip levels are made by point sampling.
    HRESULT hr = WithRetry([&] {
        return D3DXCreateTextureFromFileInMemoryEx(dev, AData, ADataSize, AWidth, AHeight, AMipLevels, 0, AFormat, APool, D3DX_FILTER_NONE,
                                                   D3DX_FILTER_POINT, 0, nullptr, nullptr, e.Texture.ReleaseAndGetAddressOf());
    });
    if (Failed(hr)) return hr;
    if (Failed(StoreTexture(std::move(e), TextureID))) return E_FAIL;
    return hr;
}

HRESULT TKWDirectXResourceMgr::CreateTextureFromStream(TKWDirectX* ADirectX, TMemoryStream* AStream, uint32_t AWidth, uint32_t AHeight,
                                                       uint32_t AMipLevels, uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool,
                                                       int32_t& TextureID) {
    TextureID = -1;
    // AddTexture is not reached on this path, which is why TextureID is already reset above.
    if (!AStream) return D3DERR_INVALIDCALL;
    TKWDirectXTexture e;
    e.DirectX = ADirectX, e.Stream = AStream, e.Width = AWidth, e.Height = AHeight, e.Levels = AMipLevels, e.Usage = AUsage;
    e.Format = AFormat, e.Pool = APool, e.Location = TKWDirectXResourceLocation::LOCATION_MEMORY;
    return AddTexture(std::move(e), TextureID);
}

HRESULT TKWDirectXResourceMgr::CreateEffectFromFile(TKWDirectX* ADirectX, const std::u16string& AFile, const void* ADefines, void* AInclude,
                                                    uint32_t AFlags, void* APool, int32_t& EffectID, ComPtr<ID3DXBuffer>* AErrors) {
    std::lock_guard g(FLock);
    EffectID = -1;
    IDirect3DDevice9* dev = DeviceOf(ADirectX);
    if (!dev) return D3DERR_INVALIDCALL;
    TKWDirectXEffect e;
    e.DirectX = ADirectX, e.Name = AFile, e.Defines = ADefines, e.Include = AInclude, e.Flags = AFlags, e.Pool = APool;
    HRESULT hr = WithRetry([&] {
        // AErrors is optional. It can hold the compiler's messages even when the call fails, so it
        // is worth reading on an error.
        return D3DXCreateEffectFromFileW(dev, AFile.c_str(), ADefines, AInclude, AFlags, APool, e.Effect.ReleaseAndGetAddressOf(),
                                         AErrors ? AErrors->ReleaseAndGetAddressOf() : nullptr);
    });
    if (Failed(hr)) return hr;
    EffectID = Store(FEffects, FDeletedEffects, std::move(e));
    return hr;
}

HRESULT TKWDirectXResourceMgr::CreateSprite(TKWDirectX* ADirectX, int32_t& SpriteID) {
    std::lock_guard g(FLock);
    SpriteID = -1;
    IDirect3DDevice9* dev = DeviceOf(ADirectX);
    if (!dev) return D3DERR_INVALIDCALL;
    TKWDirectXSprite s;
    s.DirectX = ADirectX;
    HRESULT hr = WithRetry([&] { return D3DXCreateSprite(dev, s.Sprite.ReleaseAndGetAddressOf()); });
    if (Failed(hr)) return hr;
    SpriteID = Store(FSprites, FDeletedSprites, std::move(s));
    return hr;
}

HRESULT TKWDirectXResourceMgr::CreateAnimatedTextureFromFile(TKWDirectX* ADirectX, const std::u16string& AFile, uint32_t AFullWidth,
                                                             uint32_t ATextureWidth, uint32_t ATextureHeight, uint32_t APhaseCount,
                                                             uint32_t /*APhaseChangeInterval: the user's*/, uint32_t AMipLevels,
                                                             uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool, int32_t& TextureID) {
    std::lock_guard g(FLock);
    HRESULT hr = CreateTextureFromFile(ADirectX, AFile, AFullWidth, ATextureHeight, AMipLevels, AUsage, AFormat, APool, TextureID);
    if (Failed(hr)) return hr;
    // The file is loaded as one strip of AFullWidth and only then marked as animated. A strip 512
    // wide with 4 phases has an ATextureWidth of 128. A phase count of 0 becomes 1 so that the
    // phase arithmetic has a valid last index.
    TKWDirectXTexture& t = FTextures[size_t(TextureID)];
    t.Animated = true, t.PhaseCount = APhaseCount ? APhaseCount : 1, t.OnePhaseWidth = int32_t(ATextureWidth);
    return hr;
}

HRESULT TKWDirectXResourceMgr::CreateAnimatedTextureFromStream(TKWDirectX* ADirectX, TMemoryStream* AStream, uint32_t AFullWidth,
                                                               uint32_t ATextureWidth, uint32_t ATextureHeight, uint32_t APhaseCount,
                                                               uint32_t /*APhaseChangeInterval*/, uint32_t AMipLevels, uint32_t AUsage,
                                                               D3DFORMAT AFormat, D3DPOOL APool, int32_t& TextureID) {
    std::lock_guard g(FLock);
    HRESULT hr = CreateTextureFromStream(ADirectX, AStream, AFullWidth, ATextureHeight, AMipLevels, AUsage, AFormat, APool, TextureID);
    if (Failed(hr)) return hr;
    TKWDirectXTexture& t = FTextures[size_t(TextureID)];
    t.Animated = true, t.PhaseCount = APhaseCount ? APhaseCount : 1, t.OnePhaseWidth = int32_t(ATextureWidth);
    return hr;
}

// ---- Look-ups and deletion

TKWDirectXFont* TKWDirectXResourceMgr::GetFont(int32_t FontID) {
    // The lock covers the look-up alone. The pointer leads into the array, so its content changes
    // if the slot is deleted and reused, and it is void after DestroyResources.
    std::lock_guard g(FLock);
    return Entry(FFonts, FontID); }

// AScale comes from the requested font even when the font returned is the one named by
// ScaleFontID. An unknown id gives null and a scale of 1; a ScaleFontID out of range gives the
// requested font itself.
TKWDirectXFont* TKWDirectXResourceMgr::GetFont(int32_t FontID, double& AScale) {
    std::lock_guard g(FLock);
    AScale = 1;
    TKWDirectXFont* f = Entry(FFonts, FontID);
    if (!f) return nullptr;
    AScale = f->Scale;
    TKWDirectXFont* scaled = Entry(FFonts, f->ScaleFontID);
    return scaled ? scaled : f;
}

TKWDirectXEffect* TKWDirectXResourceMgr::GetEffect(int32_t EffectID) {
    std::lock_guard g(FLock);
    return Entry(FEffects, EffectID); }
TKWDirectXSprite* TKWDirectXResourceMgr::GetSprite(int32_t SpriteID) {
    std::lock_guard g(FLock);
    return Entry(FSprites, SpriteID); }
TKWDirectXTexture* TKWDirectXResourceMgr::GetTexture(int32_t TextureID) {
    std::lock_guard g(FLock);
    return Entry(FTextures, TextureID); }
TKWDirectXSurface* TKWDirectXResourceMgr::GetSurface(int32_t SurfaceID) {
    std::lock_guard g(FLock);
    return Entry(FSurfaces, SurfaceID); }
TKWDirectXSwapChain* TKWDirectXResourceMgr::GetSwapChain(int32_t SwapChainID) {
    std::lock_guard g(FLock);
    return Entry(FSwapChains, SwapChainID); }

bool TKWDirectXResourceMgr::DeleteFont(int32_t& ID) {
    std::lock_guard g(FLock);
    // Delete clears a single member, so the fast font is released separately, and before it,
    // because Delete resets ID to -1.
    if (TKWDirectXFont* f = Entry(FFonts, ID)) f->FastFont = nullptr;
    return Delete(FFonts, FDeletedFonts, ID, &TKWDirectXFont::Font);
}
bool TKWDirectXResourceMgr::DeleteEffect(int32_t& ID) {
    std::lock_guard g(FLock);
    return Delete(FEffects, FDeletedEffects, ID, &TKWDirectXEffect::Effect);
}
bool TKWDirectXResourceMgr::DeleteSprite(int32_t& ID) {
    std::lock_guard g(FLock);
    return Delete(FSprites, FDeletedSprites, ID, &TKWDirectXSprite::Sprite);
}
bool TKWDirectXResourceMgr::DeleteSurface(int32_t& ID) {
    std::lock_guard g(FLock);
    return Delete(FSurfaces, FDeletedSurfaces, ID, &TKWDirectXSurface::Surface);
}
bool TKWDirectXResourceMgr::DeleteSwapChain(int32_t& ID) {
    std::lock_guard g(FLock);
    return Delete(FSwapChains, FDeletedSwapChains, ID, &TKWDirectXSwapChain::SwapChain);
}

bool TKWDirectXResourceMgr::DeleteTexture(int32_t& ID) {
    std::lock_guard g(FLock);
    TKWDirectXTexture* t = Entry(FTextures, ID);
    // An already deleted texture must be skipped: its entry still holds the old surface ids, and
    // those slots may belong to other surfaces by now. The id -1 for a surface it does not have
    // makes DeleteSurface do nothing.
    if (t && !t->Deleted) {
        // the level and depth surfaces are the texture's own
        int32_t level = t->NeedSurfaceLevel ? t->SurfaceID : -1, depth = t->NeedDepthSencil ? t->DepthSencilSurfaceID : -1;
        DeleteSurface(level);
        DeleteSurface(depth);
    }
    return Delete(FTextures, FDeletedTextures, ID, &TKWDirectXTexture::Texture);
}

TKWTexturePool& TKWDirectXResourceMgr::GetTexturePool(const std::string& AName) {
    std::lock_guard g(FLock);
    // The first request for a name creates its pool. Because the map holds a pointer, the returned
    // reference stays valid while other pools are added, until this one is destroyed.
    auto& pool = FTexturePools[AName];
    if (!pool) pool = std::make_unique<TKWTexturePool>(*this);
    return *pool;
}

void TKWDirectXResourceMgr::DestroyTexturePool(const std::string& AName) {
    std::lock_guard g(FLock);
    // Erasing runs the pool's destructor, which deletes its textures through this manager and so
    // takes FLock again on the same thread.
    FTexturePools.erase(AName);
}

// ---- Device events

void TKWDirectXResourceMgr::OnLostDevice(TKWDirectX& ADirectX) {
    FState = TKWDirectXState::dxLost;
    auto mine = [&](const auto& e) { return !e.Deleted && e.DirectX == &ADirectX; };
    // Direct3D 9 refuses to reset a device while default-pool resources are still held, so those
    // are released; managed and system memory resources survive. Level surfaces carry the pool of
    // their texture and go too. The entries stay, so ids remain valid but yield null until the
    // reset.
    for (auto& s : FSurfaces)
        if (mine(s) && s.Pool == D3DPOOL_DEFAULT) s.Surface = nullptr;
    // Additional swap chains have to be released whatever their settings, so no pool is tested.
    for (auto& c : FSwapChains)
        if (mine(c)) c.SwapChain = nullptr;
    for (auto& t : FTextures)
        if (mine(t) && t.Pool == D3DPOOL_DEFAULT) t.Texture = nullptr;
    // D3DX fonts, effects and sprites are kept and told to release their own device resources;
    // OnResetDevice must be called on them in turn before they are used again.
    for (auto& f : FFonts) {
        if (mine(f) && f.Font) f.Font->OnLostDevice();
        if (mine(f) && f.FastFont) f.FastFont->OnLostDevice();
    }
    for (auto& e : FEffects)
        if (mine(e) && e.Effect) e.Effect->OnLostDevice();
    for (auto& s : FSprites)
        if (mine(s) && s.Sprite) s.Sprite->OnLostDevice();
}

void TKWDirectXResourceMgr::OnResetDevice(TKWDirectX& ADirectX) {
    auto mine = [&](const auto& e) { return !e.Deleted && e.DirectX == &ADirectX; };
    // Surfaces must come before textures: MakeSurface sets level surfaces to null, and the texture
    // loop then fills them. In the opposite order they would end up empty. Depth surfaces of
    // textures have entries of their own and are rebuilt here.
    for (auto& s : FSurfaces)
        if (mine(s) && s.Pool == D3DPOOL_DEFAULT && Failed(MakeSurface(s))) s.Surface = nullptr;
    for (auto& c : FSwapChains)
        if (mine(c) && Failed(MakeSwapChain(c))) c.SwapChain = nullptr;
    for (auto& t : FTextures) {
        if (!mine(t) || t.Pool != D3DPOOL_DEFAULT) continue;
        if (Failed(MakeTexture(t))) t.Texture = nullptr;
        // This also runs after a failed rebuild, so that the level surface is null together with
        // its texture.
        FillLevelSurface(t);
    }
    for (auto& f : FFonts) {
        if (mine(f) && f.Font) f.Font->OnResetDevice();
        if (mine(f) && f.FastFont) f.FastFont->OnResetDevice(ADirectX.D3DDevice());
    }
    for (auto& e : FEffects)
        if (mine(e) && e.Effect) e.Effect->OnResetDevice();
    for (auto& s : FSprites)
        if (mine(s) && s.Sprite) s.Sprite->OnResetDevice();
    FState = TKWDirectXState::dxOk;
}

void TKWDirectXResourceMgr::DestroyDevice(TKWDirectX& ADirectX) {
    auto each = [&](auto& AEntries, auto ADelete) {
        // Deleting marks slots without shrinking the array, so walking by index stays correct.
        for (size_t i = 0; i < AEntries.size(); ++i)
            if (!AEntries[i].Deleted && AEntries[i].DirectX == &ADirectX) {
                // The Delete methods set their argument to -1, so they get a copy and not the loop
                // counter.
                int32_t id = int32_t(i);
                (this->*ADelete)(id);
            }
    };
    each(FSurfaces, &TKWDirectXResourceMgr::DeleteSurface);
    each(FSwapChains, &TKWDirectXResourceMgr::DeleteSwapChain);
    // Level and depth surfaces are already gone at this point. DeleteTexture asks for them again,
    // which has no effect because their slots are marked deleted and nothing was stored in
    // between.
    each(FTextures, &TKWDirectXResourceMgr::DeleteTexture);
    each(FFonts, &TKWDirectXResourceMgr::DeleteFont);
    each(FEffects, &TKWDirectXResourceMgr::DeleteEffect);
    each(FSprites, &TKWDirectXResourceMgr::DeleteSprite);
}

void TKWDirectXResourceMgr::ScaleFactorChanged(TKWDirectX& ADirectX) {
    std::lock_guard g(FLock);
    for (auto& f : FFonts)
        if (!f.Deleted && f.DirectX == &ADirectX) {
            // MakeFont releases the font held in the entry before creating the new one; this extra
            // reference keeps the old one alive for the fallback.
            ComPtr<ID3DXFont> old = f.Font;
            if (Failed(MakeFont(f))) f.Font = old;  // a font that cannot be remade keeps its old size
        }
}

// Gives null for an unknown id, an entry of another device or a deleted one, whose object was
// cleared. The pointer comes without an added reference: the entry owns it, so the caller must not
// release it.
IDirect3DSwapChain9* TKWDirectXResourceMgr::SwapChain(TKWDirectX& ADevice, int32_t AID) {
    std::lock_guard g(FLock);
    TKWDirectXSwapChain* c = Entry(FSwapChains, AID);
    return c && c->DirectX == &ADevice ? c->SwapChain.Get() : nullptr;
}

IDirect3DSurface9* TKWDirectXResourceMgr::Surface(TKWDirectX& ADevice, int32_t AID) {
    std::lock_guard g(FLock);
    TKWDirectXSurface* s = Entry(FSurfaces, AID);
    return s && s->DirectX == &ADevice ? s->Surface.Get() : nullptr;
}

IDirect3DTexture9* TKWDirectXResourceMgr::Texture(TKWDirectX& ADevice, int32_t AID) {
    std::lock_guard g(FLock);
    TKWDirectXTexture* t = Entry(FTextures, AID);
    return t && t->DirectX == &ADevice ? t->Texture.Get() : nullptr;
}

IDirect3DSurface9* TKWDirectXResourceMgr::TextureDepthStencil(TKWDirectX& ADevice, int32_t AID) {
    std::lock_guard g(FLock);
    TKWDirectXTexture* t = Entry(FTextures, AID);
    // A texture without a depth surface gives null. Surface checks the device again and takes the
    // lock a second time on this thread.
    return t && t->DirectX == &ADevice && t->NeedDepthSencil ? Surface(ADevice, t->DepthSencilSurfaceID) : nullptr;
}

// Copies the description in ImageData, not the pixels. A source that is unknown or belongs to
// another device, or an unknown destination, ends the call without a report.
void TKWDirectXResourceMgr::CopyImageData(TKWDirectX& ADevice, int32_t ASourceSurfaceID, int32_t ADestID, bool ADestIsTexture) {
    std::lock_guard g(FLock);
    TKWDirectXSurface* s = Entry(FSurfaces, ASourceSurfaceID);
    if (!s || s->DirectX != &ADevice) return;
    if (ADestIsTexture) {
        if (TKWDirectXTexture* t = Entry(FTextures, ADestID)) t->ImageData = s->ImageData;
    } else if (TKWDirectXSurface* d = Entry(FSurfaces, ADestID)) {
        d->ImageData = s->ImageData;
        // a YUV copy is read with the colour description it came with
        ApplyColorSpace(d->Surface.Get(), d->ImageData.ColorSpaceData);
    }
}

// The cast gives null if no manager is registered or the registered one is of another class, so
// callers have to test the result.
TKWDirectXResourceMgr* KWRegisteredResourceMgr() { return dynamic_cast<TKWDirectXResourceMgr*>(KWDirectXResources()); }

}  // namespace kw

#pragma once
// The owner of every Direct3D resource the library makes on any device. Callers keep integer
// identifiers (-1: none) and look the entry up when they draw; the manager remembers how each
// resource was made, so that a lost device releases exactly what Direct3D needs released and the
// reset makes it again under the same identifier. Deleted slots are reused oldest first, so
// identifiers stay small under churn. Named texture pools recycle same-sized scratch textures.
//
// Threads: creation, deletion, scale changes, pool creation and look-ups hold the manager's lock
// (decoding threads add surfaces while the window thread looks entries up); an entry stays where
// it is while others are added, and callers use it at once. Loss, reset and device destruction
// run on the window thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientcommon/media/KWImage.h"
#include "platform/Classes.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DX9.h"
#include "sdk/visual/render/KWDXVAVideoProcessor.h"
#include "sdk/visual/render/KWFastDirectXFont.h"
#include "sdk/visual/render/KWDirectX.h"

namespace kw {

enum class TKWDirectXResourceLocation : uint8_t { LOCATION_FILE, LOCATION_RESOURCE, LOCATION_MEMORY, LOCATION_FILE_IN_MEMORY };
enum class TKWSurfaceType : uint8_t { stSURFACE, stDEPTHSURFACE, stRENDERTARGET, stLEVEL };
enum class TKWDirectXFontType : uint8_t { ftNormal, ftFast };

// A picture's orientation and colour description, carried with its pixels through copies.
struct TKWAdditionalImageData {
    TKWRotationType RotationType = TKWRotationType::rt0;
    TKWDXVAColorSpaceData ColorSpaceData;
    void SetDefaults() { *this = TKWAdditionalImageData(); }
    void FillFromImage(IKWImage* AImage) {
        if (AImage) RotationType = AImage->GetRotationType();
        ColorSpaceData.FillFromImage(AImage);
    }
};

// Kept by the user of an animated texture.
struct TKWAnimatedTextureControl {
    uint32_t PhaseIndex = 0;
    uint32_t LastPhaseChange = 0;  // tick count in ms, 0: never
    uint32_t PhaseChangeInterval = 0;
};

// Texture coordinates of one phase of an animated strip.
struct TKWPhaseRect {
    float Left = 0, Top = 0, Right = 1, Bottom = 1;
    friend bool operator==(const TKWPhaseRect&, const TKWPhaseRect&) = default;
};

struct TKWDirectXTexture {
    int32_t Tag = 0;
    std::u16string Name;
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    uint32_t Usage = 0, Width = 0, Depth = 0, Height = 0, Levels = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    bool Deleted = false;
    TKWDirectX* DirectX = nullptr;
    ComPtr<IDirect3DTexture9> Texture;
    TKWDirectXResourceLocation Location = TKWDirectXResourceLocation::LOCATION_RESOURCE;
    int32_t SurfaceID = -1;
    int32_t DepthSencilSurfaceID = -1;
    bool NeedDepthSencil = false, NeedSurfaceLevel = false;
    // LOCATION_MEMORY: the caller's stream, which must outlive the texture.
    TMemoryStream* Stream = nullptr;
    bool Animated = false;
    uint32_t PhaseCount = 1;
    TKWPhaseRect PhaseTextRect;
    int32_t OnePhaseWidth = 0;
    TKWAdditionalImageData ImageData;

    void SetPhase(const TKWAnimatedTextureControl& AAnimControl);
    void UpDatePhaseByTime(TKWAnimatedTextureControl& AAnimControl);
    void UpDatePhaseByFrame(TKWAnimatedTextureControl& AAnimControl);
};

struct TKWDirectXSurface {
    D3DPOOL Pool = D3DPOOL_DEFAULT;
    uint32_t Width = 0;
    TKWSurfaceType _Type = TKWSurfaceType::stSURFACE;
    uint32_t Height = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    bool Deleted = false;
    TKWDirectX* DirectX = nullptr;
    ComPtr<IDirect3DSurface9> Surface;
    bool Lockable = false;
    D3DMULTISAMPLE_TYPE MultiSample = D3DMULTISAMPLE_NONE;
    int32_t MultiSampleQuality = 0;
    TKWAdditionalImageData ImageData;
};

struct TKWDirectXSwapChain {
    bool Deleted = false;
    TKWDirectX* DirectX = nullptr;
    ComPtr<IDirect3DSwapChain9> SwapChain;
    bool ScreenSize = false;
    D3DPRESENT_PARAMETERS Parameters;
};

struct TKWDirectXFont {
    std::u16string Name;
    ComPtr<ID3DXFont> Font;
    double Scale = 1.0;
    int32_t Width = 0;
    BOOL Italic = 0;
    int32_t Height = 0;  // unscaled
    uint32_t Weight = 0;
    uint8_t CharSet = 0, Quality = 0;
    bool Deleted = false;
    TKWDirectX* DirectX = nullptr;
    TKWDirectXFontType FontType = TKWDirectXFontType::ftNormal;
    uint32_t MipLevels = 0;
    int32_t ScaleFontID = -1;
    uint8_t PitchAndFamily = 0, OutputPrecision = 0;
    // ftFast: the glyph-cache font (Font stays empty).
    IKWFastDirectXFontPtr FastFont;
};

struct TKWDirectXEffect {
    std::u16string Name;
    void* Pool = nullptr;
    uint32_t Flags = 0;
    ComPtr<ID3DXEffect> Effect;
    bool Deleted = false;
    const void* Defines = nullptr;
    void* Include = nullptr;
    TKWDirectX* DirectX = nullptr;
};

struct TKWDirectXSprite {
    std::u16string Name;
    ComPtr<ID3DXSprite> Sprite;
    bool Deleted = false;
    TKWDirectX* DirectX = nullptr;
};

class TKWDirectXResourceMgr;

// Same-sized scratch textures by key; at most 11, the oldest goes first.
class TKWTexturePool {
public:
    explicit TKWTexturePool(TKWDirectXResourceMgr& AManager) : FManager(AManager) {}
    ~TKWTexturePool();
    TKWTexturePool(const TKWTexturePool&) = delete;
    TKWTexturePool& operator=(const TKWTexturePool&) = delete;
    // An existing texture of that size, format and key, or a new one; -1 when it cannot be made.
    int32_t GetTexture(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, D3DFORMAT AFormat, int32_t AUniq, D3DPOOL APool,
                       uint32_t AUsage);
    const std::deque<int32_t>& TextureIDs() const { return FTextureIDs; }

private:
    TKWDirectXResourceMgr& FManager;
    std::deque<int32_t> FTextureIDs;  // oldest first
};

class TKWDirectXResourceMgr : public IKWDirectXResources {
public:
    enum class TKWDirectXState : uint8_t { dxLost, dxOk };

    TKWDirectXResourceMgr();
    ~TKWDirectXResourceMgr() override;
    TKWDirectXResourceMgr(const TKWDirectXResourceMgr&) = delete;
    TKWDirectXResourceMgr& operator=(const TKWDirectXResourceMgr&) = delete;

    void Lock() { FLock.lock(); }
    void UnLock() { FLock.unlock(); }
    TKWDirectXState State() const { return FState; }
    // Called when video memory runs out during a creation; the creation is then tried once more.
    void SetOutOfMemoryEvent(std::function<void(TKWDirectXResourceMgr&)> AOnOutOfMemory);
    bool CreateDepthSencilForRenderTarget() const { return FCreateDepthSencilForRenderTarget; }
    void SetCreateDepthSencilForRenderTarget(bool AOn) { FCreateDepthSencilForRenderTarget = AOn; }
    void DestroyResources();

    HRESULT CreateTexture(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, uint32_t ALevels, uint32_t AUsage, D3DFORMAT AFormat,
                          D3DPOOL APool, int32_t& TextureID);
    HRESULT CreateTextureWithSurface(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, uint32_t ALevels, uint32_t AUsage,
                                     D3DFORMAT AFormat, D3DPOOL APool, int32_t& TextureID, int32_t& SurfaceLevelOne);
    HRESULT CreateSurface(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, D3DFORMAT AFormat, D3DPOOL APool, int32_t& SurfaceID);
    HRESULT CreateDepthSencilSurface(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, D3DFORMAT AFormat, int32_t& SurfaceID);
    HRESULT CreateRenderTarget(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, D3DFORMAT AFormat, D3DMULTISAMPLE_TYPE AMultiSample,
                               int32_t AMultisampleQuality, BOOL ALockable, int32_t& SurfaceID);
    HRESULT CreateSwapChain(TKWDirectX* ADirectX, HWND AHandle, bool AScreenSize, uint32_t AWidth, uint32_t AHeight, int32_t& SwapChainID);
    HRESULT CreateSwapChainForScreen(TKWDirectX* ADirectX, HWND AHandle, int32_t& SwapChainID);
    HRESULT CreateFont(TKWDirectX* ADirectX, int32_t AHeight, int32_t AWidth, uint32_t AWeight, uint32_t AMipLevels, BOOL AItalic,
                       uint8_t ACharSet, uint8_t AOutputPrecision, uint8_t AQuality, uint8_t APitchAndFamily, const std::u16string& AFile,
                       int32_t& FontID);
    // A glyph-cache font; E_FAIL when its face cannot be loaded.
    HRESULT CreateFastFont(TKWDirectX* ADirectX, int32_t AHeight, uint32_t AWeight, BOOL AItalic, uint8_t ACharSet, uint8_t AOutputPrecision,
                           uint8_t AQuality, uint8_t APitchAndFamily, const std::u16string& AFontName,
                           TKWInitialFontCacheSize AInitialCacheSize, int32_t& FontID);
    HRESULT CreateTextureFromFile(TKWDirectX* ADirectX, const std::u16string& AFile, uint32_t AWidth, uint32_t AHeight, uint32_t AMipLevels,
                                  uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool, int32_t& TextureID);
    HRESULT CreateTextureFromFileInMemory(TKWDirectX* ADirectX, uint32_t AWidth, uint32_t AHeight, const void* AData, uint32_t ADataSize,
                                          D3DFORMAT AFormat, uint32_t AMipLevels, D3DPOOL APool, int32_t& TextureID);
    HRESULT CreateTextureFromStream(TKWDirectX* ADirectX, TMemoryStream* AStream, uint32_t AWidth, uint32_t AHeight, uint32_t AMipLevels,
                                    uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool, int32_t& TextureID);
    HRESULT CreateEffectFromFile(TKWDirectX* ADirectX, const std::u16string& AFile, const void* ADefines, void* AInclude, uint32_t AFlags,
                                 void* APool, int32_t& EffectID, ComPtr<ID3DXBuffer>* AErrors);
    HRESULT CreateSprite(TKWDirectX* ADirectX, int32_t& SpriteID);
    HRESULT CreateAnimatedTextureFromFile(TKWDirectX* ADirectX, const std::u16string& AFile, uint32_t AFullWidth, uint32_t ATextureWidth,
                                          uint32_t ATextureHeight, uint32_t APhaseCount, uint32_t APhaseChangeInterval, uint32_t AMipLevels,
                                          uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool, int32_t& TextureID);
    HRESULT CreateAnimatedTextureFromStream(TKWDirectX* ADirectX, TMemoryStream* AStream, uint32_t AFullWidth, uint32_t ATextureWidth,
                                            uint32_t ATextureHeight, uint32_t APhaseCount, uint32_t APhaseChangeInterval,
                                            uint32_t AMipLevels, uint32_t AUsage, D3DFORMAT AFormat, D3DPOOL APool, int32_t& TextureID);

    // The entry, or null for an identifier out of range. A deleted entry is returned too, with an
    // empty object.
    TKWDirectXFont* GetFont(int32_t FontID);
    TKWDirectXFont* GetFont(int32_t FontID, double& AScale);
    TKWDirectXEffect* GetEffect(int32_t EffectID);
    TKWDirectXSprite* GetSprite(int32_t SpriteID);
    TKWDirectXTexture* GetTexture(int32_t TextureID);
    TKWDirectXSurface* GetSurface(int32_t SurfaceID);
    TKWDirectXSwapChain* GetSwapChain(int32_t SwapChainID);

    // True when the identifier named an entry; the identifier becomes -1 in every case.
    bool DeleteFont(int32_t& ID);
    bool DeleteEffect(int32_t& ID);
    bool DeleteSprite(int32_t& ID);
    bool DeleteTexture(int32_t& ID);
    bool DeleteSurface(int32_t& ID);
    bool DeleteSwapChain(int32_t& ID);

    TKWTexturePool& GetTexturePool(const std::string& AName);
    void DestroyTexturePool(const std::string& AName);

    size_t FontCount() const { return FFonts.size() - FDeletedFonts.size(); }
    size_t EffectCount() const { return FEffects.size() - FDeletedEffects.size(); }
    size_t SpriteCount() const { return FSprites.size() - FDeletedSprites.size(); }
    size_t TextureCount() const { return FTextures.size() - FDeletedTextures.size(); }
    size_t SurfaceCount() const { return FSurfaces.size() - FDeletedSurfaces.size(); }
    size_t SwapChainCount() const { return FSwapChains.size() - FDeletedSwapChains.size(); }

    // IKWDirectXResources, called by the devices.
    void OnLostDevice(TKWDirectX& ADirectX) override;
    void OnResetDevice(TKWDirectX& ADirectX) override;
    void DestroyDevice(TKWDirectX& ADirectX) override;
    void ScaleFactorChanged(TKWDirectX& ADirectX) override;
    IDirect3DSwapChain9* SwapChain(TKWDirectX& ADevice, int32_t AID) override;
    IDirect3DSurface9* Surface(TKWDirectX& ADevice, int32_t AID) override;
    IDirect3DTexture9* Texture(TKWDirectX& ADevice, int32_t AID) override;
    IDirect3DSurface9* TextureDepthStencil(TKWDirectX& ADevice, int32_t AID) override;
    void CopyImageData(TKWDirectX& ADevice, int32_t ASourceSurfaceID, int32_t ADestID, bool ADestIsTexture) override;

private:
    HRESULT WithRetry(const std::function<HRESULT()>& AMake);
    HRESULT MakeTexture(TKWDirectXTexture& AEntry);
    HRESULT MakeSurface(TKWDirectXSurface& AEntry);
    HRESULT MakeSwapChain(TKWDirectXSwapChain& AEntry);
    HRESULT MakeFont(TKWDirectXFont& AEntry);
    HRESULT AddTexture(TKWDirectXTexture AEntry, int32_t& TextureID);
    HRESULT StoreTexture(TKWDirectXTexture AEntry, int32_t& TextureID);
    int32_t StoreSurface(TKWDirectXSurface AEntry);
    void FillLevelSurface(TKWDirectXTexture& ATexture);

    std::recursive_mutex FLock;
    TKWDirectXState FState = TKWDirectXState::dxOk;
    std::deque<TKWDirectXFont> FFonts;
    std::deque<TKWDirectXEffect> FEffects;
    std::deque<TKWDirectXSprite> FSprites;
    std::deque<TKWDirectXTexture> FTextures;
    std::deque<TKWDirectXSurface> FSurfaces;
    std::deque<TKWDirectXSwapChain> FSwapChains;
    std::deque<int32_t> FDeletedFonts, FDeletedEffects, FDeletedSprites, FDeletedTextures, FDeletedSurfaces, FDeletedSwapChains;
    std::map<std::string, std::unique_ptr<TKWTexturePool>> FTexturePools;
    std::function<void(TKWDirectXResourceMgr&)> FOnOutOfMemory;
    bool FCreateDepthSencilForRenderTarget = false;
};

// The library's manager, from InitalizeDirectX to FinalizeDirectX when no other resources were
// registered before InitalizeDirectX; null otherwise.
TKWDirectXResourceMgr* KWDirectXResourceMgr();
// The resource manager the devices were given (KWSetDirectXResources), null when none or another kind.
TKWDirectXResourceMgr* KWRegisteredResourceMgr();

}  // namespace kw

#pragma once
// Surfaces and textures: the bytes in Direct3D's layout in main memory and, for colour formats,
// the GL texture that holds the same bytes; YUV surfaces keep plane textures for the conversion.
// Internal to platform/d3d9.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d9/D3D9Core.h"
#include "platform/d3d9/D3D9Object.h"

namespace kw::d3d9dev {

// ---- A COM object of this layer: one count, the interfaces it lists.
using d3d9obj::TObject;

class TTexture;

// A surface: the bytes in Direct3D's layout in main memory and, for colour formats, a GL texture
// (its own, or a level of a texture's) holding the same bytes; whichever was written last is the
// valid copy. YUV surfaces upload their planes to plane textures when they are converted.
class TSurface final : public TObject, public IDirect3DSurface9, public IKWDirect3DSurface9Ext {
    KW_D3D_UNKNOWN(IDirect3DSurface9, IDirect3DResource9, IKWDirect3DSurface9Ext)
public:
    // ACounted: a default-pool resource of its own, which must be released before a reset.
    TSurface(std::shared_ptr<TCore> ACore, const D3DSURFACE_DESC& ADesc, bool ALockable, bool ACounted = true)
        : Core(std::move(ACore)), Desc(ADesc), Lockable(ALockable) {
        if (ACounted && Desc.Pool == D3DPOOL_DEFAULT) ++Core->DefaultPoolCount, FCounted = true;
    }
    ~TSurface() override;

    // Level surfaces share the count of their texture.
    ULONG CountAddRef() override;
    ULONG CountRelease() override;

    std::shared_ptr<TCore> Core;
    D3DSURFACE_DESC Desc;
    bool Lockable;
    bool FCounted = false;
    TTexture* Parent = nullptr;
    IDirect3DSwapChain9* Chain = nullptr;  // the swap chain of a back buffer
    uint32_t Level = 0;
    GLuint Tex = 0;  // colour formats: RGBA8 holding B, G, R, A bytes
    bool FOwnTex = false;
    GLuint Rb = 0;  // depth-stencil surfaces
    GLuint Planes[3] = {};
    std::vector<uint8_t> Cpu;
    bool CpuValid = true, GpuValid = false;
    bool Locked = false;
    uint32_t LockFlags = 0;
    TKWYUVMatrix Matrix = TKWYUVMatrix::BT601;
    bool FullRange = false;

    uint32_t Pitch() const { return PitchOf(Desc.Format, Desc.Width); }
    bool OnGpu() const { return Tex != 0; }

    // The main-memory copy, read back from GL when GL has the newer one.
    bool EnsureCpu();
    // The pixels into another surface's memory of the same layout: straight from GL when GL has
    // the newer copy, so that a read-back is one copy.
    bool CopyTo(std::vector<uint8_t>& ADest);
    bool ReadInto(std::vector<uint8_t>& ADest);

    // The GL copy of a colour surface, uploaded when main memory has the newer one. GL use held.
    void EnsureGpu();
    void GpuWritten() { GpuValid = true, CpuValid = false; }

    // A YUV surface's planes as GL holds them (a texture each), with where main memory keeps them.
    // For YUV surfaces GpuValid says that the plane textures hold the newest pixels.
    struct TPlane {
        GLenum Format, InternalFormat;
        uint32_t Width, Height, Bpp, Pitch;
        size_t Offset;
    };
    int PlaneLayout(TPlane (&APlanes)[3]) const;
    // One plane's rows into its texture, made on first use; GL use held.
    void UploadPlane(int AIndex, const TPlane& APlane, const uint8_t* AData, uint32_t APitch);
    // Uploads a YUV surface's planes when main memory has the newer pixels; GL use held.
    void UploadPlanes();
    // Main memory's copy of a YUV surface from its plane textures; GL use taken.
    bool ReadPlanes();

    // ---- IDirect3DResource9
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    uint32_t SetPriority(uint32_t) override { return 0; }
    uint32_t GetPriority() override { return 0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    // ---- IDirect3DSurface9
    HRESULT GetContainer(REFIID riid, void** ppContainer) override;
    HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override {
        if (!pDesc) return D3DERR_INVALIDCALL;
        *pDesc = Desc;
        return D3D_OK;
    }
    HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, uint32_t Flags) override;
    HRESULT UnlockRect() override {
        if (!Locked) return D3DERR_INVALIDCALL;
        Locked = false;
        if (!(LockFlags & D3DLOCK_READONLY)) CpuValid = true, GpuValid = false;
        return D3D_OK;
    }
    // ---- IKWDirect3DSurface9Ext
    void SetColorSpace(TKWYUVMatrix AMatrix, bool AFullRange) override { Matrix = AMatrix, FullRange = AFullRange; }
    void GetColorSpace(TKWYUVMatrix* AMatrix, bool* AFullRange) override {
        if (AMatrix) *AMatrix = Matrix;
        if (AFullRange) *AFullRange = FullRange;
    }
    HRESULT UpdateFromMemory(const uint8_t* const APlanes[3], const int32_t APitches[3]) override;
};

// A texture: one GL texture with its levels, each a surface that shares the texture's count.
class TTexture final : public TObject, public IDirect3DTexture9 {
    KW_D3D_UNKNOWN(IDirect3DTexture9, IDirect3DBaseTexture9, IDirect3DResource9)
public:
    TTexture(std::shared_ptr<TCore> ACore, uint32_t w, uint32_t h, uint32_t levels, uint32_t usage, D3DFORMAT f, D3DPOOL pool);
    void MakeLevels(uint32_t w, uint32_t h, uint32_t usage, D3DFORMAT f, D3DPOOL pool);
    ~TTexture() override;
    ULONG LevelAddRef() { return CountAddRef(); }
    ULONG LevelRelease() { return CountRelease(); }

    // Uploads the levels that main memory holds newer; GL use held.
    void EnsureGpu();

    std::shared_ptr<TCore> Core;
    D3DFORMAT Format;
    uint32_t Usage;
    D3DPOOL Pool;
    uint32_t Levels = 1, GlLevels = 1;
    GLuint Tex = 0;
    bool FMipsDirty = false;
    std::vector<TSurface*> Surfaces;

    // ---- IDirect3DResource9
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    uint32_t SetPriority(uint32_t) override { return 0; }
    uint32_t GetPriority() override { return 0; }
    void PreLoad() override {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    // ---- IDirect3DBaseTexture9
    uint32_t SetLOD(uint32_t) override { return 0; }
    uint32_t GetLOD() override { return 0; }
    uint32_t GetLevelCount() override { return Levels; }
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return D3D_OK; }
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return D3DTEXF_LINEAR; }
    void GenerateMipSubLevels() override { FMipsDirty = true; }
    // ---- IDirect3DTexture9
    HRESULT GetLevelDesc(uint32_t Level, D3DSURFACE_DESC* pDesc) override {
        if (Level >= Levels || !pDesc) return D3DERR_INVALIDCALL;
        *pDesc = Surfaces[Level]->Desc;
        return D3D_OK;
    }
    HRESULT GetSurfaceLevel(uint32_t Level, IDirect3DSurface9** pp) override {
        if (Level >= Levels || !pp) return D3DERR_INVALIDCALL;
        *pp = Surfaces[Level];
        (*pp)->AddRef();
        return D3D_OK;
    }
    HRESULT LockRect(uint32_t Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, uint32_t Flags) override {
        if (Level >= Levels) return D3DERR_INVALIDCALL;
        if (Pool == D3DPOOL_DEFAULT && !(Usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
        return Surfaces[Level]->LockRect(pLockedRect, pRect, Flags);
    }
    HRESULT UnlockRect(uint32_t Level) override {
        if (Level >= Levels) return D3DERR_INVALIDCALL;
        return Surfaces[Level]->UnlockRect();
    }
    HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }
};

}  // namespace kw::d3d9dev

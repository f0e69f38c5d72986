/*
 * Moves pixels between GDI bitmaps, frame images and Direct3D 9 surfaces or textures. Uploads ask
 * the registered resource manager for a resource, lock it, copy row by row and hand back the
 * manager's identifier. Reading back funnels into the pointer overload of CreateBitmapFromSurface,
 * whether the source was an identifier, a texture level or a frame image, and ends in ReadSurface.
 * Surfaces made only as a step on the way are deleted from the manager before the function
 * returns. Bitmap uploads without an alpha key take their format from the global
 * KWVideoFeatures().BackBufferFormat, read anew at each call.
 */
#include "sdk/visual/render/KWDirectXTransfer.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "clientcommon/media/KWGPUSupport.h"
#include "platform/SysUtils.h"
#include "platform/gdi/WinGdi.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDisplayUtils.h"
#include "sdk/visual/render/KWImageShader.h"

namespace kw {

namespace {

// The Direct3D format a frame image's pixels are kept in on a surface; D3DFMT_UNKNOWN for one no
// surface holds.
D3DFORMAT SurfaceFormatOf(IKWImage* AImage) {
    // An EKWImage from GetSurfaceFormat becomes a plain value here, so that SurfaceWithImage can
    // answer -1 instead of letting the exception reach its callers. Exceptions of other types
    // still pass through.
    try {
        return GetSurfaceFormat(AImage);
    } catch (const EKWImage&) {
        return D3DFMT_UNKNOWN;
    }
}

// Both formats store blue, green, red and a fourth byte per pixel, the byte order of a 32-bit GDI
// row, so their rows can be copied by memcpy without touching single pixels.
bool Is32Bit(D3DFORMAT AFormat) { return AFormat == D3DFMT_A8R8G8B8 || AFormat == D3DFMT_X8R8G8B8; }

// One row of B, G, R, A pixels into a row of a colour format (32-bit or R5G6B5); false for
// another format.
bool PutRow(D3DFORMAT AFormat, const uint8_t* ASource, uint8_t* ADest, int32_t AWidth) {
    if (Is32Bit(AFormat)) {
        memcpy(ADest, ASource, size_t(AWidth) * 4);
        return true;
    }
    if (AFormat != D3DFMT_R5G6B5) return false;
    for (int32_t x = 0; x < AWidth; ++x) {
        const uint8_t* s = ASource + size_t(x) * 4;
        // Keeps the top 5, 6 and 5 bits of red, green and blue and drops the rest without
        // rounding: B, G, R = 0x10, 0x80, 0xFF gives 31 << 11 | 32 << 5 | 2 = 0xFC02.
        const uint16_t v = uint16_t((s[2] >> 3) << 11 | (s[1] >> 2) << 5 | s[0] >> 3);
        // memcpy, because ADest is a byte pointer and no uint16_t alignment has to be assumed for
        // it.
        memcpy(ADest + size_t(x) * 2, &v, 2);
    }
    return true;
}

// The bitmap's rows into a locked surface or texture level of AWidth x AHeight.
template <class Lock, class Unlock>
HRESULT CopyIn(const TBitmap& ABitmap, D3DFORMAT AFormat, int32_t AWidth, int32_t AHeight, Lock ALock, Unlock AUnlock) {
    D3DLOCKED_RECT lr;
    HRESULT hr = ALock(lr);
    // Returns before AUnlock: only a lock that succeeded may be paired with an unlock.
    if (Failed(hr)) return hr;
    // Only the overlap of the two sizes is copied. A larger bitmap is cropped at the right and
    // bottom; a smaller one leaves the remaining pixels of the surface as they were.
    const int32_t w = std::min(AWidth, ABitmap.Width()), h = std::min(AHeight, ABitmap.Height());
    bool ok = true;
    // Rows are found through Pitch, since a locked row may be padded beyond its pixels. The format
    // is the same for every row, so a format PutRow refuses fails at the first one with nothing
    // written; the loop then ends and the surface is still unlocked before the error is returned.
    for (int32_t y = 0; y < h && ok; ++y)
        ok = PutRow(AFormat, ABitmap.ScanLine(y), static_cast<uint8_t*>(lr.pBits) + size_t(y) * uint32_t(lr.Pitch), w);
    AUnlock();
    return ok ? D3D_OK : D3DERR_INVALIDCALL;
}

// A surface's pixels read back into a new bitmap: through a system-memory copy for a render
// target, by locking anything else.
std::unique_ptr<TBitmap> ReadSurface(IDirect3DDevice9* ADevice, IDirect3DSurface9* ASurface) {
    D3DSURFACE_DESC desc;
    // The rows are copied raw into a 32-bit bitmap below, so a surface of another format is
    // refused here rather than misread.
    if (Failed(ASurface->GetDesc(&desc)) || !Is32Bit(desc.Format)) return nullptr;
    ComPtr<IDirect3DSurface9> sys;
    IDirect3DSurface9* from = ASurface;
    // A render target usually cannot be locked, so the device first copies it to system memory.
    // GetRenderTargetData demands the same size and format on both sides, which is why the copy is
    // described entirely by desc.
    if (desc.Usage & D3DUSAGE_RENDERTARGET) {
        if (Failed(ADevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(),
                                                        nullptr)) ||
            Failed(ADevice->GetRenderTargetData(ASurface, sys.Get())))
            return nullptr;
        from = sys.Get();
    }
    D3DLOCKED_RECT lr;
    if (Failed(from->LockRect(&lr, nullptr, D3DLOCK_READONLY))) return nullptr;
    auto bmp = std::make_unique<TBitmap>(int32_t(desc.Width), int32_t(desc.Height));
    bmp->PixelFormat = pf32bit;
    for (uint32_t y = 0; y < desc.Height; ++y)
        memcpy(bmp->ScanLine(int32_t(y)), static_cast<const uint8_t*>(lr.pBits) + size_t(y) * uint32_t(lr.Pitch), size_t(desc.Width) * 4);
    from->UnlockRect();
    return bmp;
}

// The image's rows into a new default-pool surface with the image's rotation; -1 when it cannot be
// made.
int32_t SurfaceWithImage(TKWDirectX& ADirectX, TKWDirectXResourceMgr& AMgr, const IKWImagePtr& AImage) {
    const int32_t w = AImage->GetWidthInPixels(), h = AImage->GetHeightInPixels();
    const D3DFORMAT format = SurfaceFormatOf(AImage.Get());
    // Checked before anything is created, so a refused image leaves the manager unchanged.
    if (w <= 0 || h <= 0 || format == D3DFMT_UNKNOWN) return -1;
    int32_t id = -1;
    HRESULT hr = AMgr.CreateSurface(&ADirectX, uint32_t(w), uint32_t(h), format, D3DPOOL_DEFAULT, id);
    if (Failed(hr)) {
        ShowDirectXErrorMessage(hr);
        return -1;
    }
    TKWDirectXSurface* entry = AMgr.GetSurface(id);
    // The rotation travels as data beside the surface. The rows copied below are not turned, so
    // whoever draws the surface has to apply it.
    entry->ImageData.FillFromImage(AImage.Get());
    D3DLOCKED_RECT lr;
    hr = entry->Surface->LockRect(&lr, nullptr, 0);
    if (Failed(hr)) {
        ShowDirectXErrorMessage(hr);
        // The entry is already in the manager by now. Without this deletion it would stay there
        // under an identifier no caller ever learns.
        AMgr.DeleteSurface(id);
        return -1;
    }
    MoveKWImage(AImage, static_cast<uint8_t*>(lr.pBits), lr.Pitch);
    entry->Surface->UnlockRect();
    return id;
}

}  // namespace

int32_t CreateSurfaceFromBitmap(TKWDirectX& ADirectX, TBitmap& Bitmap) {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr || Bitmap.Width() <= 0 || Bitmap.Height() <= 0) return -1;
    // CopyIn can write the 32-bit formats and R5G6B5; with any other back buffer format the
    // surface is created but the copy fails.
    const auto format = D3DFORMAT(KWVideoFeatures().BackBufferFormat);
    int32_t id = -1;
    HRESULT hr = mgr->CreateSurface(&ADirectX, uint32_t(Bitmap.Width()), uint32_t(Bitmap.Height()), format, D3DPOOL_DEFAULT, id);
    if (Failed(hr)) {
        ShowDirectXErrorMessage(hr);
        return -1;
    }
    IDirect3DSurface9* s = mgr->GetSurface(id)->Surface.Get();
    hr = CopyIn(
        Bitmap, format, Bitmap.Width(), Bitmap.Height(), [&](D3DLOCKED_RECT& lr) { return s->LockRect(&lr, nullptr, 0); },
        [&] { s->UnlockRect(); });
    if (Failed(hr)) {
        ShowDirectXErrorMessage(hr);
        mgr->DeleteSurface(id);
    }
    return id;
}

int32_t CreateSurfaceFromKWImage(TKWDirectX& ADirectX, const IKWImagePtr& AImage) {
    // Hardware pictures do not occur on this platform: every image is copied.
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr || !AImage) return -1;
    return SurfaceWithImage(ADirectX, *mgr, AImage);
}

int32_t CreateTextureFromBitmap(TKWDirectX& ADirectX, TBitmap& ABitmap, TPoint ATargetSize, int32_t AMipCount) {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr || ATargetSize.X <= 0 || ATargetSize.Y <= 0 || AMipCount < 0) return -1;
    const auto format = D3DFORMAT(KWVideoFeatures().BackBufferFormat);
    int32_t id = -1;
    // Direct3D keeps a system-memory copy of a managed texture, so it can be locked for writing
    // and outlives a device reset, unlike the default-pool surfaces made above.
    HRESULT hr = mgr->CreateTexture(&ADirectX, uint32_t(ATargetSize.X), uint32_t(ATargetSize.Y), uint32_t(AMipCount), 0, format,
                                    D3DPOOL_MANAGED, id);
    if (Failed(hr)) {
        ShowDirectXErrorMessage(hr);
        return -1;
    }
    IDirect3DTexture9* t = mgr->GetTexture(id)->Texture.Get();
    // The count is asked of the texture and not taken from AMipCount, because Direct3D 9 reads 0
    // as a request for the full mip chain. Each level is stretched from the original bitmap, not
    // from the level before it, so rounding does not add up.
    for (uint32_t level = 0; level < t->GetLevelCount(); ++level) {
        D3DSURFACE_DESC desc;
        if (Failed(t->GetLevelDesc(level, &desc))) continue;
        // the whole bitmap, averaged down to the level's size
        TBitmap scaled(int32_t(desc.Width), int32_t(desc.Height));
        // The stretch mode belongs to the destination's device context. The bitmap is new for each
        // level, so the mode has to be set each time, before StretchBlt.
        SetStretchBltMode(scaled.Canvas().Handle(), HALFTONE);
        StretchBlt(scaled.Canvas().Handle(), 0, 0, ATargetSize.X >> level, ATargetSize.Y >> level, ABitmap.Canvas().Handle(), 0, 0,
                   ABitmap.Width(), ABitmap.Height(), SRCCOPY);
        hr = CopyIn(
            scaled, format, int32_t(desc.Width), int32_t(desc.Height),
            [&](D3DLOCKED_RECT& lr) { return t->LockRect(level, &lr, nullptr, 0); }, [&] { t->UnlockRect(level); });
        if (Failed(hr)) ShowDirectXErrorMessage(hr);
    }
    return id;
}

int32_t CreateAlphaTextureFromBitmap(TKWDirectX& ADirectX, TBitmap& ABitmap, uint32_t AColorToAlpha, uint32_t AAlpha,
                                     int32_t AColorThreshold) {
    // Comes before the manager check, so a wrong pixel format raises even when no manager is
    // registered. The loop below steps four bytes per pixel and would misread any other depth.
    if (ABitmap.PixelFormat != pf32bit) throw Exception("CreateAlphaTextureFromBitmap. Bitmap must be 32 bit.");
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr || ABitmap.Width() <= 0 || ABitmap.Height() <= 0) return -1;
    int32_t id = -1;
    HRESULT hr = mgr->CreateTexture(&ADirectX, uint32_t(ABitmap.Width()), uint32_t(ABitmap.Height()), 1, 0, D3DFMT_A8R8G8B8,
                                    D3DPOOL_MANAGED, id);
    if (Failed(hr)) {
        ShowDirectXErrorMessage(hr);
        return -1;
    }
    IDirect3DTexture9* t = mgr->GetTexture(id)->Texture.Get();
    D3DLOCKED_RECT lr;
    hr = t->LockRect(0, &lr, nullptr, 0);
    if (Failed(hr)) {
        ShowDirectXErrorMessage(hr);
        return id;
    }
    // A GDI colour has red in its lowest byte, the reverse of D3DCOLOR: 0x000000FF gives kr = 255
    // and kg = kb = 0.
    const int32_t kr = GetRValue(AColorToAlpha), kg = GetGValue(AColorToAlpha), kb = GetBValue(AColorToAlpha);
    // Clamped before the shift, which would otherwise lose high bits: 225 gives 0xE1000000 and 300
    // gives 0xFF000000, where 300 << 24 would be 0x2C000000.
    const uint32_t keyed = std::min<uint32_t>(AAlpha, 255) << 24;
    for (int32_t y = 0; y < ABitmap.Height(); ++y) {
        const uint8_t* s = ABitmap.ScanLine(y);
        auto* d = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(y) * uint32_t(lr.Pitch));
        for (int32_t x = 0; x < ABitmap.Width(); ++x, s += 4) {
            const int32_t b = s[0], g = s[1], r = s[2];
            // The threshold is inclusive and applies to each channel alone: with kr = 100 and a
            // threshold of 10, reds from 90 to 110 match. One channel out of range keeps the pixel
            // opaque, and a negative threshold matches nothing.
            const bool key = std::abs(r - kr) <= AColorThreshold && std::abs(g - kg) <= AColorThreshold && std::abs(b - kb) <= AColorThreshold;
            // The bitmap's own fourth byte is ignored. The colour is not multiplied by the alpha,
            // so the texture needs blending by source alpha.
            d[x] = (key ? keyed : 0xFF000000u) | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        }
    }
    t->UnlockRect(0);
    return id;
}

std::unique_ptr<TBitmap> CreateBitmapFromSurface(TKWDirectX& ADirectX, IDirect3DSurface9* Source, int32_t BitmapWidth, int32_t BitmapHeight) {
    IDirect3DDevice9* dev = ADirectX.D3DDevice();
    D3DSURFACE_DESC desc;
    if (!Source || !dev || Failed(Source->GetDesc(&desc))) return nullptr;
    // a 32-bit render target as it is, at its own size
    if ((desc.Usage & D3DUSAGE_RENDERTARGET) && Is32Bit(desc.Format))
        if (auto bmp = ReadSurface(dev, Source)) return bmp;
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr || BitmapWidth <= 0 || BitmapHeight <= 0) return nullptr;
    int32_t rt = -1;
    if (Failed(mgr->CreateRenderTarget(&ADirectX, uint32_t(BitmapWidth), uint32_t(BitmapHeight), D3DFORMAT(KWVideoFeatures().BackBufferFormat),
                                       D3DMULTISAMPLE_NONE, 0, 1, rt)))
        return nullptr;
    std::unique_ptr<TBitmap> bmp;
    IDirect3DSurface9* target = mgr->GetSurface(rt)->Surface.Get();
    // StretchRect scales and converts the format in one step, which is how a YUV surface becomes
    // RGB. Null rectangles stand for the whole of both surfaces.
    if (!Failed(dev->StretchRect(Source, nullptr, target, nullptr, D3DTEXTUREFILTERTYPE(KWVideoFeatures().StrechRectFilter))))
        bmp = ReadSurface(dev, target);
    // Reached whether or not the stretch worked. The bitmap holds its own copy of the pixels and
    // does not depend on the target.
    mgr->DeleteSurface(rt);
    return bmp;
}

std::unique_ptr<TBitmap> CreateBitmapFromSurface(TKWDirectX& ADirectX, int32_t SourceID, int32_t BitmapWidth, int32_t BitmapHeight) {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    TKWDirectXSurface* s = mgr ? mgr->GetSurface(SourceID) : nullptr;
    if (!s) return nullptr;
    return CreateBitmapFromSurface(ADirectX, s->Surface.Get(), BitmapWidth, BitmapHeight);
}

std::unique_ptr<TBitmap> CreateBitmapFromTexture(TKWDirectX& ADirectX, int32_t SourceID, int32_t BitmapWidth, int32_t BitmapHeight) {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    TKWDirectXTexture* t = mgr ? mgr->GetTexture(SourceID) : nullptr;
    ComPtr<IDirect3DSurface9> level;
    // GetSurfaceLevel adds a reference, which the ComPtr drops on return; the texture itself stays
    // with the manager.
    if (!t || !t->Texture || Failed(t->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()))) return nullptr;
    return CreateBitmapFromSurface(ADirectX, level.Get(), BitmapWidth, BitmapHeight);
}

std::unique_ptr<TBitmap> CreateBitmapFromKWImage(TKWDirectX& ADirectX, const IKWImagePtr& AImage, int32_t BitmapWidth, int32_t BitmapHeight) {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    if (!mgr || !AImage) return nullptr;
    int32_t id = SurfaceWithImage(ADirectX, *mgr, AImage);
    if (id < 0) return nullptr;
    auto bmp = CreateBitmapFromSurface(ADirectX, id, BitmapWidth, BitmapHeight);
    // Deleted even when no bitmap came back, so repeated snapshots do not pile up surfaces in the
    // manager.
    mgr->DeleteSurface(id);
    return bmp;
}

void FillSurface(TKWDirectX& /*ADirectX*/, IDirect3DSurface9* Surface, D3DCOLOR FillColor) {
    D3DSURFACE_DESC desc;
    if (!Surface || Failed(Surface->GetDesc(&desc)) || desc.Width == 1 || desc.Height == 1) return;
    // 32-bit pixels only: a row of another format is shorter than the fill would write
    if (!Is32Bit(desc.Format) && desc.Format != D3DFMT_A8B8G8R8 && desc.Format != D3DFMT_X8B8G8R8) return;
    D3DLOCKED_RECT lr;
    HRESULT hr = Surface->LockRect(&lr, nullptr, 0);
    if (Failed(hr)) {
        ShowDirectXErrorMessage(hr);
        return;
    }
    // Filled row by row through Pitch; any padding after the last pixel of a row stays untouched.
    for (uint32_t y = 0; y < desc.Height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(y) * uint32_t(lr.Pitch));
        std::fill(row, row + desc.Width, FillColor);
    }
    Surface->UnlockRect();
}

namespace {
// Empty when there is no manager, no such texture or no level to be had, so both fills need to
// test just one pointer. The result holds a reference of its own.
ComPtr<IDirect3DSurface9> LevelZero(int32_t ATextureID) {
    TKWDirectXResourceMgr* mgr = KWRegisteredResourceMgr();
    TKWDirectXTexture* t = mgr ? mgr->GetTexture(ATextureID) : nullptr;
    ComPtr<IDirect3DSurface9> level;
    if (t && t->Texture) t->Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
    return level;
}
}  // namespace

void FillTexture(TKWDirectX& ADirectX, int32_t TextureID, D3DCOLOR FillColor) {
    // FillSurface's limits apply: a texture of width or height 1, or one without 32-bit pixels,
    // stays as it is and no error is queued.
    if (ComPtr<IDirect3DSurface9> level = LevelZero(TextureID)) FillSurface(ADirectX, level.Get(), FillColor);
}

void FillTextureEx(TKWDirectX& ADirectX, int32_t TextureID, D3DCOLOR FillColor) {
    ComPtr<IDirect3DSurface9> level = LevelZero(TextureID);
    if (!level || !ADirectX.D3DDevice()) return;
    // The device does the fill, so this also reaches default-pool render-target textures, which a
    // lock does not.
    HRESULT hr = ADirectX.D3DDevice()->ColorFill(level.Get(), nullptr, FillColor);
    if (Failed(hr)) ShowDirectXErrorMessage(hr);
}

}  // namespace kw

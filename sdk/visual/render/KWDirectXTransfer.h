#pragma once
// Pictures moved between the library's three worlds: GDI bitmaps (TBitmap, platform/gdi), frame
// images (IKWImage) and the resource manager's surfaces and textures on a device. Text textures
// are made from bitmaps, the custom layers put frame images on surfaces, and snapshots come back
// from surfaces as bitmaps.
//
// The caller owns every bitmap and identifier these hand out (identifiers are deleted through the
// resource manager the devices were given, KWRegisteredResourceMgr()). Failures are queued with
// ShowDirectXErrorMessage and give -1 or no bitmap; only CreateAlphaTextureFromBitmap raises, for
// a bitmap that is not 32-bit. Without a registered resource manager nothing is made.
//
// Threads: the device's drawing thread.

#include <cstdint>
#include <memory>

#include "clientcommon/media/KWImage.h"
#include "platform/Types.h"
#include "platform/d3d9/D3D9.h"
#include "platform/gdi/Graphics.h"
#include "sdk/visual/render/KWDirectX.h"

namespace kw {

// A default-pool off-screen surface of the bitmap's size in KWVideoFeatures().BackBufferFormat
// holding the bitmap; -1 on failure.
int32_t CreateSurfaceFromBitmap(TKWDirectX& ADirectX, TBitmap& Bitmap);
// A default-pool surface of the image's size in the Direct3D format of its pixel format (L8,
// X8R8G8B8, YUY2, YV12, NV12, R5G6B5) holding its rows, with the image's rotation; -1 for an empty
// image or a format no surface holds.
int32_t CreateSurfaceFromKWImage(TKWDirectX& ADirectX, const IKWImagePtr& AImage);
// A managed texture of ATargetSize with AMipCount levels in BackBufferFormat; every level is the
// whole bitmap stretched (GDI HALFTONE) to the level's size.
int32_t CreateTextureFromBitmap(TKWDirectX& ADirectX, TBitmap& ABitmap, TPoint ATargetSize, int32_t AMipCount);
// A managed A8R8G8B8 texture of the bitmap: alpha AAlpha where red, green and blue are each within
// AColorThreshold of the key's (a GDI colour 0x00BBGGRR), 255 elsewhere. Raises Exception
// "CreateAlphaTextureFromBitmap. Bitmap must be 32 bit." for another pixel format.
int32_t CreateAlphaTextureFromBitmap(TKWDirectX& ADirectX, TBitmap& ABitmap, uint32_t AColorToAlpha, uint32_t AAlpha,
                                     int32_t AColorThreshold);
// A new 32-bit bitmap of the surface: an A8R8G8B8 or X8R8G8B8 render target comes back whole at
// its own size, unconverted; any other default-pool surface is stretched into a BitmapWidth x
// BitmapHeight render target (KWVideoFeatures().StrechRectFilter) and read back. Null on any
// failure.
std::unique_ptr<TBitmap> CreateBitmapFromSurface(TKWDirectX& ADirectX, IDirect3DSurface9* Source, int32_t BitmapWidth, int32_t BitmapHeight);
std::unique_ptr<TBitmap> CreateBitmapFromSurface(TKWDirectX& ADirectX, int32_t SourceID, int32_t BitmapWidth, int32_t BitmapHeight);
// Level 0 of the texture.
std::unique_ptr<TBitmap> CreateBitmapFromTexture(TKWDirectX& ADirectX, int32_t SourceID, int32_t BitmapWidth, int32_t BitmapHeight);
// The image through a temporary surface.
std::unique_ptr<TBitmap> CreateBitmapFromKWImage(TKWDirectX& ADirectX, const IKWImagePtr& AImage, int32_t BitmapWidth, int32_t BitmapHeight);
// Every pixel of a 32-bit surface set to FillColor through a lock; nothing for no surface, a
// surface of width or height 1, or a format of another pixel size.
void FillSurface(TKWDirectX& ADirectX, IDirect3DSurface9* Surface, D3DCOLOR FillColor);
// Level 0 of a texture through a lock (FillTexture) or the device's ColorFill (FillTextureEx, any
// format the device fills); nothing for an invalid identifier.
void FillTexture(TKWDirectX& ADirectX, int32_t TextureID, D3DCOLOR FillColor);
void FillTextureEx(TKWDirectX& ADirectX, int32_t TextureID, D3DCOLOR FillColor);

}  // namespace kw

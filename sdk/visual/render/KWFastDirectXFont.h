#pragma once
// Text drawn from a texture that caches glyphs on demand. Each character is rasterised once by the
// GDI layer (FreeType through Cairo) into a square cell of a 16-bit alpha texture, then drawn as a
// textured quad. Cells are reused least recently used first; the texture doubles (256 up to 2048)
// when it runs out of cells while text is being laid out.
//
// Threads: used on the thread that holds its device; no locks of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientcommon/media/KWRect.h"
#include "platform/d3d9/D3D9.h"

namespace kw {

enum class TKWInitialFontCacheSize : uint8_t { ifc256, ifc512, ifc1024, ifc2048 };
inline constexpr int32_t CacheSizes[4] = {256, 512, 1024, 2048};

// Code points above this are neither cached nor drawn.
inline constexpr uint32_t KWFastFontMaxCharCode = 78895;
// Vertices drawn in one batch at most (the buffer holds 6144).
inline constexpr uint32_t KWFastFontBatchVertices = 6138;

struct TKWTextInfoRow {
    std::u16string Text;
    float Width = 0, Height = 0;  // scaled
};

struct TKWTextInfo {
    TKWDXRect Rect;
    std::vector<TKWTextInfoRow> Rows;
    float Scale = 1;
    bool Valid = false;
    uint32_t Format = 0;
};

// DrawText's AFlags: glyphs sampled linearly instead of point-sampled.
inline constexpr uint32_t KWFastFontLinearFilter = 0x100;

class IKWFastDirectXFont {
public:
    virtual ~IKWFastDirectXFont() = default;
    virtual bool IsValid() = 0;
    // Draws the rows of ATextInfo (AText is not read); E_FAIL without a device or a valid layout.
    virtual HRESULT DrawText(const std::u16string& AText, const TKWTextInfo& ATextInfo, D3DCOLOR AColor, uint32_t AFlags) = 0;
    virtual HRESULT DrawText(const std::u16string& AText, const TKWDXRect& ARect, D3DCOLOR AColor, uint32_t AFormat, float AScale,
                             uint32_t AFlags) = 0;
    // AFormat: DT_CENTER, DT_RIGHT, DT_VCENTER, DT_BOTTOM and DT_WORDBREAK are acted on. Rows break
    // at CR LF and LF CR only. Malformed UTF-16 gives an invalid layout.
    virtual TKWTextInfo GetTextInfo(const std::u16string& AText, const TKWDXRect& ARect, uint32_t AFormat, float AScale) = 0;
    // Many texts with one drawing state: between the two, DrawText queues glyphs (AFlags of
    // BeginBatch apply to all of them) and draws them in batches of at most 6138 vertices, at the
    // latest by EndBatch, which gives the caller's state back. Queued glyphs are drawn before a
    // later layout changes their cells, so the result is that of separate calls. S_FALSE for a
    // batch already open (Begin) or none open (End).
    virtual HRESULT BeginBatch(uint32_t AFlags) = 0;
    virtual HRESULT EndBatch() = 0;
    virtual void OnLostDevice() = 0;
    virtual void OnResetDevice(IDirect3DDevice9* ADevice) = 0;
    // AFileName + ".bmp" (the GDI glyph bitmap) and AFileName + ".png" (the texture).
    virtual void SaveToFile(const std::string& AFileName) = 0;

    // For tests and diagnostics.
    virtual int32_t TextureSize() const = 0;
    virtual int32_t CellSize() const = 0;
    virtual bool IsCached(char32_t ACode) const = 0;
    virtual IDirect3DTexture9* Texture() const = 0;
};
using IKWFastDirectXFontPtr = std::shared_ptr<IKWFastDirectXFont>;

// AHeight as GDI's font height (positive: cell height, negative: character height). The name is
// cut to 80 characters. A font that cannot be made answers IsValid false.
IKWFastDirectXFontPtr CreateFastDirectXFont(IDirect3DDevice9* AD3DDevice, int32_t AHeight, uint32_t AWeight, bool AItalic,
                                            uint8_t ACharSet, uint8_t AOutputPrecision, uint8_t AQuality, uint8_t APitchAndFamily,
                                            const std::u16string& AFontName, TKWInitialFontCacheSize AInitialCacheSize);

}  // namespace kw

/*
 * Draws text on a Direct3D 9 device from a cache of glyphs that GDI renders into a square bitmap
 * and that are copied, cell by cell, into a texture of the same size. GetTextInfo brings the
 * characters of a text into the cache, breaks it into rows and measures them; DrawText then turns
 * those rows into textured quads. Drawing looks glyphs up but does not render them, so a layout
 * has to be made before its drawing and while the same device objects exist. Cells are reused from
 * the least recently used end, after an attempt to double the cache. The GDI objects outlive a
 * lost device, whereas the texture, vertex buffer, state blocks and cell list are dropped and
 * built again.
 */
#include "sdk/visual/render/KWFastDirectXFont.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cairo.h>

#include "common/KWDebugOutput.h"
#include "platform/CodePage.h"
#include "platform/WinBitmap.h"
#include "platform/d3d9/D3DX9.h"
#include "platform/gdi/WinGdi.h"

namespace kw {
namespace {

// Positions are already in screen space, so the device applies no world, view or projection
// transform to them.
constexpr uint32_t FontFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// Counted in vertices, not bytes: 6144 is room for 1024 glyphs of 6 vertices.
constexpr uint32_t VertexBufferSize = 6144;

// The field order is dictated by FontFVF: position with rhw, then diffuse colour, then one pair of
// texture coordinates. The size, 16 + 4 + 8 = 28 bytes, is also the stream stride, so padding or a
// moved field would garble the vertices.
struct TFontVertex {
    float x, y, z, rhw;
    D3DCOLOR Color;
    float u, v;
};
static_assert(sizeof(TFontVertex) == 28);

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point at AText[i] and how many units it takes; 0 units for a malformed sequence.
size_t DecodeAt(const std::u16string& AText, size_t i, char32_t& ACode) {
    // The caller guarantees that i is inside the text. A result of 0 has to end the caller's loop,
    // since adding it would never advance.
    char16_t c = AText[i];
    if (IsHighSurrogate(c)) {
        if (i + 1 >= AText.size() || !IsLowSurrogate(AText[i + 1])) return 0;
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        ACode = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(AText[i + 1]) - 0xDC00);
        return 2;
    }
    if (IsLowSurrogate(c)) return 0;
    ACode = c;
    return 1;
}

// Control characters and codes beyond the index table get no cell, no width and no quad. Test this
// before using a code as an index into FCharIndex, which ends at KWFastFontMaxCharCode.
bool IsSkipped(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c > KWFastFontMaxCharCode; }
// A tab is listed although IsSkipped covers it too: it has no width but still offers a place to
// break a row.
bool IsWhiteSpace(char32_t c) { return c == ' ' || c == '\t' || c == 0xA0 || c == 0x3000; }

// One square cell of the cache, linked into a list ordered by last use. The links, and the entries
// of FCharIndex, are raw pointers into FCells, so that vector must not be resized without
// rebuilding both.
struct TCharacterCacheItem {
    TRect Area;
    char32_t CharCode = 0;
    bool Used = false;
    TCharacterCacheItem* PrevItem = nullptr;  // towards the least recently used end
    TCharacterCacheItem* NextItem = nullptr;  // towards the most recently used end
    float TexCoords[4] = {};                   // left, top, right, bottom in 0..1
};

// Owns both halves of the cache, the GDI bitmap and the Direct3D texture, which share one cell
// grid. FValid speaks for the GDI half only; a valid font may have no device, and then layouts
// come back invalid and drawing fails.
class TKWFastDirectXFont final : public IKWFastDirectXFont {
public:
    // Without a device the font is still prepared, and OnResetDevice can supply one later. At most
    // 80 units of the font name are kept.
    TKWFastDirectXFont(IDirect3DDevice9* ADevice, int32_t AHeight, uint32_t AWeight, bool AItalic, uint8_t ACharSet,
                       uint8_t AOutputPrecision, uint8_t AQuality, uint8_t APitchAndFamily, const std::u16string& AFontName,
                       TKWInitialFontCacheSize ASize)
        : FHeight(AHeight), FWeight(AWeight), FItalic(AItalic), FCharSet(ACharSet), FQuality(AQuality),
          FPitchAndFamily(APitchAndFamily), FOutputPrecision(AOutputPrecision), FFontName(AFontName.substr(0, 80)) {
        // Set before InitGDIObjects, which asks the device for its largest texture.
        FD3DDevice = ADevice;
        FValid = InitGDIObjects(CacheSizes[static_cast<int>(ASize)]);
        if (FValid && ADevice) {
            InitDeviceObjects(ADevice);
            RestoreDeviceObjects();
        }
    }
    ~TKWFastDirectXFont() override {
        ReleaseDeviceObjects();
        ReleaseGDIObjects();
    }

    bool IsValid() override { return FValid; }
    int32_t TextureSize() const override { return FTexWidth; }
    int32_t CellSize() const override { return FCharSize; }
    // The range test comes first because the table has no entry for larger codes.
    bool IsCached(char32_t ACode) const override { return ACode <= KWFastFontMaxCharCode && FCharIndex[ACode] != nullptr; }
    IDirect3DTexture9* Texture() const override { return FFontTexture.Get(); }

    TKWTextInfo GetTextInfo(const std::u16string& AText, const TKWDXRect& ARect, uint32_t AFormat, float AScale) override;
    HRESULT DrawText(const std::u16string& AText, const TKWTextInfo& AInfo, D3DCOLOR AColor, uint32_t AFlags) override;
    HRESULT DrawText(const std::u16string& AText, const TKWDXRect& ARect, D3DCOLOR AColor, uint32_t AFormat, float AScale,
                     uint32_t AFlags) override {
        return DrawText(AText, GetTextInfo(AText, ARect, AFormat, AScale), AColor, AFlags);
    }
    // The vertex buffer lives in the default pool, and Direct3D 9 refuses to reset a device while
    // such resources exist.
    void OnLostDevice() override { ReleaseDeviceObjects(); }
    // The cache starts out empty here. A layout made earlier keeps its row sizes, but its glyphs
    // are missing until GetTextInfo runs again for that text.
    void OnResetDevice(IDirect3DDevice9* ADevice) override {
        if (!FValid || !ADevice) return;
        InitDeviceObjects(ADevice);
        RestoreDeviceObjects();
    }
    HRESULT BeginBatch(uint32_t AFlags) override;
    HRESULT EndBatch() override;
    void SaveToFile(const std::string& AFileName) override {
        if (FCharBitmap) SaveBitmapToFile(FCharBitmap, AFileName + ".bmp");
        if (!FFontTexture) return;
        // The texture's glyphs as white on transparent, through a PNG encoder of the image layer.
        SaveTexturePng(AFileName + ".png");
    }

private:
    bool InitGDIObjects(int32_t ASize);
    void ReleaseGDIObjects();
    void InitDeviceObjects(IDirect3DDevice9* ADevice);
    void RestoreDeviceObjects();
    void ReleaseDeviceObjects();
    bool Grow();
    void BuildCellList();
    void MoveToEnd(TCharacterCacheItem* AItem);
    void RenderChar(TCharacterCacheItem* AItem, char32_t ACode, const std::u16string& AUnits);
    bool UpdateCharCache(const std::u16string& AText);
    int32_t MaxTextureEdge() const;
    void SaveTexturePng(const std::string& AFileName);
    HRESULT RecordDrawState(IDirect3DStateBlock9** ABlock);
    void ApplyDrawState(uint32_t AFlags);
    bool LockVertices();
    // Draws what is queued; the buffer is unlocked afterwards.
    void FlushVertices();
    bool OpenDraw(uint32_t AFlags);
    void CloseDraw();
    // Queues the glyphs of a layout, drawing whenever the buffer's batch is full.
    HRESULT Emit(const TKWTextInfo& AInfo, D3DCOLOR AColor);

    bool FValid = false;
    // Edge of a square cell in pixels, derived from the font height in InitGDIObjects.
    int32_t FCharSize = 0;
    int32_t FHeight;
    uint32_t FWeight;
    bool FItalic;
    uint8_t FCharSet, FQuality, FPitchAndFamily, FOutputPrecision;
    std::u16string FFontName;

    ComPtr<IDirect3DVertexBuffer9> FFontVB;
    ComPtr<IDirect3DDevice9> FD3DDevice;
    // The first holds the caller's states while text is drawn, the second the states that text
    // needs.
    ComPtr<IDirect3DStateBlock9> FStateBlockSaved, FStateBlockDrawText;
    HFONT FGDIFont{};
    HBRUSH FBlackBrush{};
    HBITMAP FCharBitmap = 0;
    HDC FCharBitmapDC{};
    // Edge of both bitmap and texture. ReleaseGDIObjects leaves it alone, and InitGDIObjects never
    // goes below it unless the device limit forces that.
    int32_t FTexWidth = 0, FTexHeight = 0;
    ComPtr<IDirect3DTexture9> FFontTexture;
    // One entry for each code up to the limit; null means the character has no cell.
    std::vector<TCharacterCacheItem*> FCharIndex = std::vector<TCharacterCacheItem*>(KWFastFontMaxCharCode + 1, nullptr);
    std::vector<TCharacterCacheItem> FCells;
    TCharacterCacheItem* FCharCacheBegin = nullptr;
    TCharacterCacheItem* FCharCacheEnd = nullptr;
    // Between BeginBatch and EndBatch the drawing state stays applied and glyphs are queued.
    bool FBatching = false;
    // Kept so that the drawing state can be applied again when the cache grows inside a batch.
    uint32_t FBatchFlags = 0;
    // Not null exactly while the vertex buffer is locked; FPending counts the vertices written
    // since that lock.
    TFontVertex* FMapped = nullptr;
    uint32_t FPending = 0;
};

// Without a device, or if it does not answer, 2048 is assumed.
int32_t TKWFastDirectXFont::MaxTextureEdge() const {
    D3DCAPS9 caps;
    if (!FD3DDevice || FD3DDevice->GetDeviceCaps(&caps) != D3D_OK) return 2048;
    return int32_t(std::min(caps.MaxTextureWidth, caps.MaxTextureHeight));
}

// Creates the bitmap, the font and the context that draws one into the other. Failures after the
// context exists release what was made and return false, leaving the texture size untouched.
bool TKWFastDirectXFont::InitGDIObjects(int32_t ASize) {
    int32_t edge = std::max(ASize, FTexWidth);
    edge = std::min(edge, MaxTextureEdge());
    if (edge <= 0) return false;
    FCharBitmapDC = CreateCompatibleDC();
    SetMapMode(FCharBitmapDC, MM_TEXT);
    FGDIFont = CreateFont(FHeight, 0, 0, 0, int32_t(FWeight), FItalic, 0, 0, FCharSet, FOutputPrecision, 0, FQuality, FPitchAndFamily,
                          Utf16ToUtf8(FFontName));
    TEXTMETRIC tm;
    if (FGDIFont == HFONT{} || !GetFontMetrics(FGDIFont, tm)) {
        DebugPrint("TKWFastDirectXFont: " + GdiFontError());
        ReleaseGDIObjects();
        return false;
    }
    // A quarter is added to the font height as room for wide glyphs: a height of 19 gives 23.75,
    // so 24. An edge of 256 then holds 10 x 10 cells.
    FCharSize = int32_t(std::ceil(tm.tmHeight * 1.25));
    FCharBitmap = CreateDIBitmap32(edge, edge);
    FBlackBrush = CreateSolidBrush(0);
    // At least one whole cell must fit, otherwise the cell list would be empty.
    if (!FCharBitmap || FBlackBrush == HBRUSH{} || FCharSize <= 0 || FCharSize > edge) {
        ReleaseGDIObjects();
        return false;
    }
    SelectObject(FCharBitmapDC, FCharBitmap);
    SelectObject(FCharBitmapDC, FGDIFont);
    // White on black makes a colour byte of the bitmap a direct measure of glyph coverage, which
    // RenderChar turns into alpha.
    SetTextColor(FCharBitmapDC, 0xFFFFFF);
    SetBkColor(FCharBitmapDC, 0);
    SetBkMode(FCharBitmapDC, OPAQUE);
    // The text position means the upper left corner, so a glyph can be placed at its cell's
    // corner.
    SetTextAlign(FCharBitmapDC, TA_LEFT | TA_TOP);
    FTexWidth = FTexHeight = edge;
    return true;
}

void TKWFastDirectXFont::ReleaseGDIObjects() {
    // The context goes first, because GDI does not delete a bitmap or font that is still selected
    // into one.
    if (FCharBitmapDC != HDC{}) DeleteDC(FCharBitmapDC);
    if (FCharBitmap) DeleteObject(FCharBitmap);
    if (FGDIFont != HFONT{}) DeleteObject(FGDIFont);
    if (FBlackBrush != HBRUSH{}) DeleteObject(FBlackBrush);
    // Cleared handles let a later call, such as the destructor's after a failed start, find
    // nothing left to free.
    FCharBitmapDC = HDC{}, FCharBitmap = 0, FGDIFont = HFONT{}, FBlackBrush = HBRUSH{};
}

// Divides the square into n x n cells and links them row by row, all unused. With an edge of 256
// and cells of 24, n is 10 and the last 16 pixels of each direction stay empty.
void TKWFastDirectXFont::BuildCellList() {
    std::fill(FCharIndex.begin(), FCharIndex.end(), nullptr);
    int32_t n = FCharSize > 0 ? FTexWidth / FCharSize : 0;
    // Sized in one step before any address is taken, so the pointers set in the loop stay valid.
    FCells.assign(size_t(n) * size_t(n), TCharacterCacheItem());
    FCharCacheBegin = FCharCacheEnd = nullptr;
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) {
            TCharacterCacheItem& item = FCells[size_t(r) * size_t(n) + size_t(c)];
            item.Area = TRect{c * FCharSize, r * FCharSize, (c + 1) * FCharSize, (r + 1) * FCharSize};
            item.PrevItem = FCharCacheEnd;
            if (FCharCacheEnd) FCharCacheEnd->NextItem = &item;
            else FCharCacheBegin = &item;
            FCharCacheEnd = &item;
        }
}

void TKWFastDirectXFont::InitDeviceObjects(IDirect3DDevice9* ADevice) {
    FD3DDevice = ADevice;
    // A new texture holds no glyphs, so the index must not claim any.
    BuildCellList();
    FFontTexture = nullptr;
    // Four bits of alpha for each texel match the 16 coverage steps written by RenderChar. A
    // managed texture can be locked for single cells.
    if (ADevice->CreateTexture(uint32_t(FTexWidth), uint32_t(FTexHeight), 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED,
                               FFontTexture.ReleaseAndGetAddressOf(), nullptr) != D3D_OK)
        FFontTexture = nullptr;
}

// Records states without setting them: between BeginStateBlock and EndStateBlock the device only
// notes the calls. The block refers to the current texture, so it has to be recorded again
// whenever the texture is replaced.
HRESULT TKWFastDirectXFont::RecordDrawState(IDirect3DStateBlock9** ABlock) {
    IDirect3DDevice9* d = FD3DDevice.Get();
    d->BeginStateBlock();
    d->SetTexture(0, FFontTexture.Get());
    // The texels are white, so the product is the text colour, and the alpha product is coverage
    // times the alpha of that colour.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    // Pixels whose alpha is below 8 of 255 are dropped. The faintest coverage step, 1 of 15 or 17
    // of 255, still passes with an opaque colour.
    d->SetRenderState(D3DRS_ALPHAREF, 0x08);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    d->SetRenderState(D3DRS_STENCILENABLE, 0);
    d->SetRenderState(D3DRS_CLIPPING, 1);
    d->SetRenderState(D3DRS_FOGENABLE, 0);
    d->SetRenderState(D3DRS_SCISSORTESTENABLE, 0);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    // At scale 1 a texel falls on one pixel, so point sampling keeps glyphs sharp; ApplyDrawState
    // can switch to linear.
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    d->SetFVF(FontFVF);
    return d->EndStateBlock(ABlock);
}

// Runs after InitDeviceObjects, since the recorded states include the texture. If the buffer
// cannot be created, FFontVB stays null and the drawing methods fail on that.
void TKWFastDirectXFont::RestoreDeviceObjects() {
    if (!FD3DDevice) return;
    FD3DDevice->CreateVertexBuffer(VertexBufferSize * sizeof(TFontVertex), D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, FontFVF, D3DPOOL_DEFAULT,
                                   FFontVB.ReleaseAndGetAddressOf(), nullptr);
    // Two blocks of the same states: one captures the caller's values, the other sets ours.
    for (ComPtr<IDirect3DStateBlock9>* block : {&FStateBlockSaved, &FStateBlockDrawText})
        if (RecordDrawState(block->ReleaseAndGetAddressOf()) != D3D_OK) *block = nullptr;
}

// Vertices still queued are thrown away, not drawn, and an open batch is forgotten. Whoever needs
// the device or the batch afterwards must save them first, as Grow and UpdateCharCache do.
void TKWFastDirectXFont::ReleaseDeviceObjects() {
    if (FMapped) FFontVB->Unlock();
    FMapped = nullptr, FPending = 0, FBatching = false;
    FFontVB = nullptr;
    FStateBlockSaved = nullptr, FStateBlockDrawText = nullptr;
    FCells.clear();
    std::fill(FCharIndex.begin(), FCharIndex.end(), nullptr);
    FCharCacheBegin = FCharCacheEnd = nullptr;
    FFontTexture = nullptr;
    FD3DDevice = nullptr;
}

void TKWFastDirectXFont::MoveToEnd(TCharacterCacheItem* AItem) {
    // Without this return the last cell would be linked to itself. For a list A, B, C, moving A
    // gives B, C, A.
    if (AItem == FCharCacheEnd) return;
    // unlink
    if (AItem->PrevItem) AItem->PrevItem->NextItem = AItem->NextItem;
    else FCharCacheBegin = AItem->NextItem;
    if (AItem->NextItem) AItem->NextItem->PrevItem = AItem->PrevItem;
    // append
    AItem->PrevItem = FCharCacheEnd;
    AItem->NextItem = nullptr;
    if (FCharCacheEnd) FCharCacheEnd->NextItem = AItem;
    FCharCacheEnd = AItem;
    if (!FCharCacheBegin) FCharCacheBegin = AItem;
}

// Rebuilds everything at twice the edge, or at the old edge if that fails; both ways leave the
// cache empty. The result tells whether it became larger, and FValid whether the font can still be
// used.
bool TKWFastDirectXFont::Grow() {
    const int32_t old = FTexWidth;
    // Holds a reference of its own, because ReleaseDeviceObjects clears the member.
    ComPtr<IDirect3DDevice9> device = FD3DDevice;
    DebugPrintFmt("Font cache size increased from %d to %d.", {old, old * 2});
    ReleaseDeviceObjects();
    ReleaseGDIObjects();
    FD3DDevice = device;  // for the texture limit
    FValid = InitGDIObjects(old * 2);
    if (FValid) {
        InitDeviceObjects(device.Get());
        // A bitmap without a matching texture is of no use, so a refused texture counts as failure
        // of this size.
        if (!FFontTexture) ReleaseGDIObjects(), FValid = false;
    }
    if (!FValid) {
        // the doubled edge cannot be had: the old one again
        FTexWidth = FTexHeight = old;
        FD3DDevice = device;
        FValid = InitGDIObjects(old);
        if (FValid) InitDeviceObjects(device.Get());
    }
    if (FValid) RestoreDeviceObjects();
    return FValid && FTexWidth > old;
}

void TKWFastDirectXFont::RenderChar(TCharacterCacheItem* AItem, char32_t ACode, const std::u16string& AUnits) {
    const TRect& a = AItem->Area;
    // The cell may hold the pixels of an evicted glyph, and a narrower one would not cover them.
    FillRect(FCharBitmapDC, a, FBlackBrush);
    std::string utf8 = Utf16ToUtf8(AUnits);
    TextOut(FCharBitmapDC, a.Left, a.Top, utf8);
    TSize ext{0, 0};
    GetTextExtentPoint32(FCharBitmapDC, utf8, ext);
    // a glyph wider or taller than its cell keeps to the cell
    int32_t w = std::clamp(ext.cx, 0, FCharSize), h = std::clamp(ext.cy, 0, FCharSize);
    // The coordinates enclose the glyph, not the cell, and so also store its size: with an edge of
    // 256, a glyph 12 wide at x = 48 runs from 0.1875 to 0.234375, and the difference times 256 is
    // 12 again.
    AItem->TexCoords[0] = float(a.Left) / float(FTexWidth);
    AItem->TexCoords[1] = float(a.Top) / float(FTexHeight);
    AItem->TexCoords[2] = float(a.Left + w) / float(FTexWidth);
    AItem->TexCoords[3] = float(a.Top + h) / float(FTexHeight);
    AItem->CharCode = ACode;
    AItem->Used = true;
    if (!FFontTexture) return;
    D3DLOCKED_RECT lr;
    RECT area = a;
    // Only this cell is locked, and pBits points at its corner. The target therefore counts from
    // 0, while the source adds the cell's position in the bitmap.
    if (FFontTexture->LockRect(0, &lr, &area, 0) != D3D_OK) return;  // the glyph stays blank
    for (int32_t y = 0; y < FCharSize; ++y) {
        const uint8_t* src = BitmapScanLine(FCharBitmap, a.Top + y);
        auto* dst = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch));
        for (int32_t x = 0; x < FCharSize; ++x) {
            // The top four bits of a pixel's first byte become alpha, with the colour bits all
            // set: A7 gives 10, and 10 * 4096 + 4095 is AFFF. No coverage gives 0.
            uint32_t alpha = src ? uint32_t(src[size_t(a.Left + x) * 4] >> 4) : 0;
            dst[x] = alpha == 0 ? uint16_t(0) : uint16_t(alpha * 4096 + 4095);
        }
    }
    FFontTexture->UnlockRect(0);
}

// Gives each drawable character of the text a cell and marks it as recently used. Returns false
// for a malformed surrogate, for lack of any cell, or when growing leaves the font unusable;
// characters handled before that keep their cells.
bool TKWFastDirectXFont::UpdateCharCache(const std::u16string& AText) {
    bool grown = false;
restart:
    for (size_t i = 0; i < AText.size();) {
        char32_t code = 0;
        size_t n = DecodeAt(AText, i, code);
        if (n == 0) return false;
        std::u16string units = AText.substr(i, n);
        i += n;
        if (IsSkipped(code)) continue;
        if (TCharacterCacheItem* cached = FCharIndex[code]) {
            MoveToEnd(cached);
            continue;
        }
        // Unused cells stay at the front, since a cell moves to the end when it is filled. A used
        // cell here therefore means that the cache is full.
        TCharacterCacheItem* cell = FCharCacheBegin;
        if (!cell) return false;
        if (cell->Used) {
            // glyphs queued in a batch must be drawn before their cells change
            FlushVertices();
            // Growing is tried once in a call, and only if the doubled edge suits the device;
            // after that the oldest glyph gives way.
            if (!grown && FTexWidth < 2048 && FTexWidth * 2 <= MaxTextureEdge()) {
                grown = true;
                const bool batching = FBatching;
                // the caller's captured state outlives the device objects of the old size
                ComPtr<IDirect3DStateBlock9> saved = FStateBlockSaved;
                // This clears FBatching along with the device objects, hence the copies taken
                // before it.
                Grow();
                if (batching && FValid && FFontVB) {
                    // The new block holds the recorded text states, not the caller's. Without the
                    // old one, EndBatch would leave the text states on the device.
                    if (saved) FStateBlockSaved = saved;
                    FBatching = true;
                    ApplyDrawState(FBatchFlags);
                }
                if (!FValid || !FCharCacheBegin) return false;
                // The cache is empty after growing, so characters already handled need their cells
                // again.
                goto restart;
            }
            // The old character must lose its entry before the cell is filled, or it would be
            // drawn with the new glyph.
            FCharIndex[cell->CharCode] = nullptr;
        }
        RenderChar(cell, code, units);
        MoveToEnd(cell);
        FCharIndex[code] = cell;
    }
    return true;
}

// Produces rows with their sizes and the rectangle that encloses them, placed within ARect by the
// DT_ flags. Valid stays false if the glyphs could not be provided.
TKWTextInfo TKWFastDirectXFont::GetTextInfo(const std::u16string& AText, const TKWDXRect& ARect, uint32_t AFormat, float AScale) {
    TKWTextInfo info;
    info.Valid = false;
    info.Format = AFormat;
    // Scales below 0.01, zero and negative ones included, count as 1.
    info.Scale = AScale >= 0.01f ? AScale : 1.0f;
    // Besides filling the cells this proves the text well formed, so the decoding in the loop
    // below always advances.
    if (!FValid || !FD3DDevice || !UpdateCharCache(AText)) return info;

    auto glyphSize = [&](char32_t c, float& w, float& h) {
        w = h = 0;
        if (IsSkipped(c)) return;
        if (const TCharacterCacheItem* item = FCharIndex[c]) {
            w = (item->TexCoords[2] - item->TexCoords[0]) * float(FTexWidth);
            h = (item->TexCoords[3] - item->TexCoords[1]) * float(FTexHeight);
        }
    };
    // Without a positive width each character would overflow, so wrapping is off then.
    const bool wordBreak = (AFormat & DT_WORDBREAK) != 0 && ARect.Width() > 0;
    struct TRow {
        std::u16string Text;
        bool Broken = false;  // ends at a line break
    };
    std::vector<TRow> rows(1);
    // Word wrapping works on the row being built: its width and its last white space.
    float width = 0;
    size_t lastSpace = std::u16string::npos;
    // Set when a row is too wide and has no white space to break at; the next white space then
    // ends it.
    bool pendingBreak = false;
    auto rowWidth = [&](const std::u16string& s) {
        float sum = 0;
        for (size_t i = 0; i < s.size();) {
            char32_t c = 0;
            size_t n = DecodeAt(s, i, c);
            if (n == 0) break;
            float w, h;
            glyphSize(c, w, h);
            sum += w;
            i += n;
        }
        return sum;
    };
    for (size_t i = 0; i < AText.size();) {
        char16_t u = AText[i];
        // Only a pair of the two characters, in either order, ends a row. A single one stays in
        // the text as a skipped character without width.
        if ((u == u'\r' && i + 1 < AText.size() && AText[i + 1] == u'\n') ||
            (u == u'\n' && i + 1 < AText.size() && AText[i + 1] == u'\r')) {
            rows.back().Broken = true;
            rows.emplace_back();
            width = 0, lastSpace = std::u16string::npos, pendingBreak = false;
            i += 2;
            continue;
        }
        char32_t c = 0;
        size_t n = DecodeAt(AText, i, c);
        std::u16string& row = rows.back().Text;
        if (wordBreak && IsWhiteSpace(c) && pendingBreak) {
            // a row without white space ran past the edge: it breaks at the first one after it
            rows.emplace_back();
            width = 0, lastSpace = std::u16string::npos, pendingBreak = false;
            i += n;
            continue;
        }
        // Taken before the character is appended, so it is the index of the white space itself.
        if (wordBreak && IsWhiteSpace(c)) lastSpace = row.size();
        row.append(AText, i, n);
        i += n;
        float w, h;
        glyphSize(c, w, h);
        width += w;
        if (wordBreak && width > ARect.Width()) {
            if (lastSpace != std::u16string::npos) {
                // The white space is dropped and what follows it moves down. With glyphs 10 wide
                // and a width of 50, "abc def" overflows at e: the row keeps "abc", and "de"
                // starts the next one with a width of 20.
                std::u16string rest = row.substr(lastSpace + 1);
                row.resize(lastSpace);
                rows.emplace_back();
                rows.back().Text = rest;
                width = rowWidth(rest);
                lastSpace = std::u16string::npos;
                pendingBreak = false;
                // the moved part may itself be too wide; it then waits for its next white space
                if (width > ARect.Width()) pendingBreak = true;
            } else {
                pendingBreak = true;
            }
        }
    }

    float maxWidth = 0, sumHeight = 0;
    info.Rows.reserve(rows.size());
    for (const TRow& r : rows) {
        TKWTextInfoRow out;
        out.Text = r.Text;
        float w = 0, h = 0;
        bool any = false;
        for (size_t i = 0; i < r.Text.size();) {
            char32_t c = 0;
            size_t n = DecodeAt(r.Text, i, c);
            if (n == 0) break;
            i += n;
            float gw, gh;
            glyphSize(c, gw, gh);
            if (!IsSkipped(c)) any = true;
            w += gw;
            h = std::max(h, gh);
        }
        // A blank row among several takes the height of a cell, so empty lines keep their space. A
        // text that is one empty row has no height.
        if (!any && rows.size() > 1) h = float(FCharSize);
        out.Width = w * info.Scale;
        out.Height = h * info.Scale;
        maxWidth = std::max(maxWidth, out.Width);
        sumHeight += out.Height;
        info.Rows.push_back(std::move(out));
    }
    float left = ARect.Left(), top = ARect.Top();
    // The block is placed as a whole: 80 wide in a rectangle from 0 to 200, it starts at 60. Emit
    // then centres each row inside the block, so a row of 40 starts at 80.
    if (AFormat & DT_CENTER) left = ARect.Left() + (ARect.Width() - maxWidth) / 2;
    else if (AFormat & DT_RIGHT) left = ARect.Right() - maxWidth;
    if (AFormat & DT_VCENTER) top = ARect.Top() + (ARect.Height() - sumHeight) / 2;
    else if (AFormat & DT_BOTTOM) top = ARect.Bottom() - sumHeight;
    info.Rect.Init(left, top, left + maxWidth, top + sumHeight);
    info.Valid = true;
    return info;
}

void TKWFastDirectXFont::ApplyDrawState(uint32_t AFlags) {
    IDirect3DDevice9* d = FD3DDevice.Get();
    if (FStateBlockDrawText) FStateBlockDrawText->Apply();
    d->SetFVF(FontFVF);
    // The recorded block contains no vertex stream, so the buffer is bound here.
    d->SetStreamSource(0, FFontVB.Get(), 0, sizeof(TFontVertex));
    if (AFlags & KWFastFontLinearFilter) {
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    }
}

bool TKWFastDirectXFont::LockVertices() {
    FPending = 0;
    FMapped = nullptr;
    // Discarding hands out fresh memory while the device may still be reading the previous batch,
    // so writing starts again at vertex 0.
    if (FFontVB->Lock(0, 0, reinterpret_cast<void**>(&FMapped), D3DLOCK_DISCARD) == D3D_OK) return true;
    FMapped = nullptr;
    return false;
}

void TKWFastDirectXFont::FlushVertices() {
    if (!FMapped) return;
    // The buffer has to be unlocked before the device may draw from it. 12 queued vertices make 4
    // triangles, and an empty queue makes no call.
    FFontVB->Unlock();
    FMapped = nullptr;
    if (FPending) FD3DDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, FPending / 3);
    FPending = 0;
}

bool TKWFastDirectXFont::OpenDraw(uint32_t AFlags) {
    // The capture must come before ApplyDrawState, or it would save the text states as the
    // caller's.
    if (FStateBlockSaved) FStateBlockSaved->Capture();
    ApplyDrawState(AFlags);
    if (LockVertices()) return true;
    // On failure the caller's states are back already, so CloseDraw is not needed.
    if (FStateBlockSaved) FStateBlockSaved->Apply();
    return false;
}

void TKWFastDirectXFont::CloseDraw() {
    FlushVertices();
    if (FStateBlockSaved) FStateBlockSaved->Apply();
}

HRESULT TKWFastDirectXFont::Emit(const TKWTextInfo& AInfo, D3DCOLOR AColor) {
    // Within a batch the buffer may be unlocked, because a layout made in between flushed it to
    // reuse cells.
    if (!FMapped && !LockVertices()) return E_FAIL;
    const float scale = AInfo.Scale;
    const float rectWidth = AInfo.Rect.Width();
    float y = AInfo.Rect.Top();
    for (const TKWTextInfoRow& row : AInfo.Rows) {
        float x = AInfo.Rect.Left();
        if (AInfo.Format & DT_CENTER) x = AInfo.Rect.Left() + (rectWidth - row.Width) / 2;
        for (size_t i = 0; i < row.Text.size();) {
            char32_t c = 0;
            size_t n = DecodeAt(row.Text, i, c);
            if (n == 0) return E_FAIL;  // what was queued is drawn by the caller's flush
            i += n;
            if (IsSkipped(c)) continue;
            const TCharacterCacheItem* item = FCharIndex[c];
            if (!item) continue;  // evicted before it could be drawn
            const float* tc = item->TexCoords;
            float w = (tc[2] - tc[0]) * float(FTexWidth) * scale, h = (tc[3] - tc[1]) * float(FTexHeight) * scale;
            // Direct3D 9 puts pixel centres at whole coordinates, so a shift of half a pixel lines
            // texels up with pixels: x = 10 and a width of 8 give 9.5 to 17.5.
            float l = x - 0.5f, t = y - 0.5f, r = x + w - 0.5f, b = y + h - 0.5f;
            // Both triangles run clockwise on the screen; the recorded states cull the other
            // direction.
            TFontVertex quad[6] = {{l, b, 0.9f, 1, AColor, tc[0], tc[3]}, {l, t, 0.9f, 1, AColor, tc[0], tc[1]},
                                   {r, b, 0.9f, 1, AColor, tc[2], tc[3]}, {r, t, 0.9f, 1, AColor, tc[2], tc[1]},
                                   {r, b, 0.9f, 1, AColor, tc[2], tc[3]}, {l, t, 0.9f, 1, AColor, tc[0], tc[1]}};
            if (FPending + 6 > KWFastFontBatchVertices) {
                // a batch never holds more than 6138 vertices
                FlushVertices();
                if (!LockVertices()) return E_FAIL;
            }
            memcpy(FMapped + FPending, quad, sizeof(quad));
            FPending += 6;
            x += w;
        }
        y += row.Height;
    }
    return S_OK;
}

// Works from the rows in AInfo; the text argument is not read. Inside a batch the glyphs are only
// queued, and the flags given to BeginBatch apply instead of AFlags.
HRESULT TKWFastDirectXFont::DrawText(const std::u16string& /*AText*/, const TKWTextInfo& AInfo, D3DCOLOR AColor, uint32_t AFlags) {
    if (!FD3DDevice || !AInfo.Valid || !FFontVB) return E_FAIL;
    if (FBatching) return Emit(AInfo, AColor);
    if (!OpenDraw(AFlags)) return E_FAIL;
    HRESULT hr = Emit(AInfo, AColor);
    // Runs even if Emit failed, so queued glyphs are drawn and the caller's states return.
    CloseDraw();
    return hr;
}

// A second call changes nothing and returns S_FALSE. The batch counts as open only once the buffer
// is locked.
HRESULT TKWFastDirectXFont::BeginBatch(uint32_t AFlags) {
    if (FBatching) return S_FALSE;
    if (!FD3DDevice || !FFontVB || !OpenDraw(AFlags)) return E_FAIL;
    FBatching = true;
    FBatchFlags = AFlags;
    return S_OK;
}

HRESULT TKWFastDirectXFont::EndBatch() {
    // Also the way out when the device was lost during the batch, since releasing its objects
    // closes it.
    if (!FBatching) return S_FALSE;
    FBatching = false;
    CloseDraw();
    return S_OK;
}

void TKWFastDirectXFont::SaveTexturePng(const std::string& AFileName) {
    D3DLOCKED_RECT lr;
    if (FFontTexture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return;
    cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, FTexWidth, FTexHeight);
    // Cairo requires a flush before its pixels are touched directly, and mark_dirty afterwards.
    cairo_surface_flush(png);
    uint8_t* out = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    for (int32_t y = 0; y < FTexHeight; ++y) {
        const auto* src = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch));
        auto* dst = reinterpret_cast<uint32_t*>(out + size_t(y) * size_t(stride));
        for (int32_t x = 0; x < FTexWidth; ++x) {
            // Multiplying by 17 spreads 4 bits over 8: 15 becomes 255 and 10 becomes 170.
            uint32_t a = (src[x] >> 12) * 17;
            dst[x] = a << 24 | a << 16 | a << 8 | a;  // white, premultiplied
        }
    }
    FFontTexture->UnlockRect(0);
    cairo_surface_mark_dirty(png);
    cairo_surface_write_to_png(png, AFileName.c_str());
    cairo_surface_destroy(png);
}

}  // namespace

IKWFastDirectXFontPtr CreateFastDirectXFont(IDirect3DDevice9* AD3DDevice, int32_t AHeight, uint32_t AWeight, bool AItalic,
                                            uint8_t ACharSet, uint8_t AOutputPrecision, uint8_t AQuality, uint8_t APitchAndFamily,
                                            const std::u16string& AFontName, TKWInitialFontCacheSize AInitialCacheSize) {
    // The pointer is returned even if the font could not be created; IsValid tells the caller.
    return std::make_shared<TKWFastDirectXFont>(AD3DDevice, AHeight, AWeight, AItalic, ACharSet, AOutputPrecision, AQuality,
                                                APitchAndFamily, AFontName, AInitialCacheSize);
}

}  // namespace kw

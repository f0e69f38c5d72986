/*
 * Implements D3DX-style helpers (byte buffers, sprites, fonts, effects, pictures loaded into
 * textures) on top of a Direct3D 9 device, using FreeType, fontconfig and FFmpeg. Text flows from
 * UTF-8 or UTF-16 to code points, then lines, then glyph boxes in texture pages, and reaches the
 * device as sprite quads queued until a flush. Pictures are decoded to BGRA bytes, resized, then
 * packed level by level into the texture's format. Effects are GLSL text split into techniques,
 * each compiled to one fragment program through the device's extension interface. One mutex guards
 * the shared FreeType library, the font folder list and font lookup; it is not recursive.
 */
#include "platform/d3d9/D3DX9.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/CodePage.h"
#include "platform/WinDebug.h"
#include "platform/d3d9/D3D9Object.h"

namespace kw {

namespace {

using d3d9obj::TObject;

class TBuffer final : public TObject, public ID3DXBuffer {
    KW_D3D_UNKNOWN(ID3DXBuffer)
public:
    // The bytes start as zero, and nothing here resizes Data afterwards, so the pointer from
    // GetBufferPointer stays good for the buffer's life.
    explicit TBuffer(uint32_t n) : Data(n) {}
    std::vector<uint8_t> Data;
    void* GetBufferPointer() override { return Data.data(); }
    uint32_t GetBufferSize() override { return uint32_t(Data.size()); }
};

// ---- Sprite

struct TSpriteVertex {
    // The field order must follow the vertex format set in TSprite::Flush: transformed position
    // with rhw, then diffuse colour, then one texture coordinate pair. The struct's size, 28
    // bytes, is also the stride given to DrawPrimitiveUP.
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};

// Collects quads between Begin and End and sends them to the device in the order they were drawn.
// Vertices are computed in Draw, so a later SetTransform affects only later quads.
class TSprite final : public TObject, public ID3DXSprite {
    KW_D3D_UNKNOWN(ID3DXSprite)
public:
    explicit TSprite(IDirect3DDevice9* ADevice) : Device(ADevice) { D3DXMatrixIdentity(&Transform); }

    ComPtr<IDirect3DDevice9> Device;
    D3DXMATRIX Transform;
    bool Begun = false;
    uint32_t Flags = 0;
    struct TItem {
        // Kept with the quad so that the texture outlives the caller's own reference until Flush
        // has drawn it.
        ComPtr<IDirect3DTexture9> Texture;
        TSpriteVertex V[4];
    };
    // Quads waiting for Flush; their order is the painting order, so they must not be sorted by
    // texture.
    std::vector<TItem> Items;

    HRESULT GetDevice(IDirect3DDevice9** pp) override {
        if (!pp) return D3DERR_INVALIDCALL;
        *pp = Device.Get();
        (*pp)->AddRef();
        return D3D_OK;
    }
    HRESULT GetTransform(D3DXMATRIX* m) override {
        if (!m) return D3DERR_INVALIDCALL;
        *m = Transform;
        return D3D_OK;
    }
    HRESULT SetTransform(const D3DXMATRIX* m) override {
        if (!m) return D3DERR_INVALIDCALL;
        Transform = *m;
        return D3D_OK;
    }
    HRESULT Begin(uint32_t AFlags) override {
        // Begin does not nest: a second call fails until End has run, and the flags of the first
        // call stay in force.
        if (Begun) return D3DERR_INVALIDCALL;
        Begun = true;
        Flags = AFlags;
        return D3D_OK;
    }
    // Queues one quad. A null src means the whole top level, and a null center or pos counts as
    // zero. With an identity transform, a 32x32 source with center (16,16) and pos (100,50) gets
    // its top left corner at (84,34), then (83.5,33.5) after the half pixel shift.
    HRESULT Draw(IDirect3DTexture9* t, const RECT* src, const D3DXVECTOR3* center, const D3DXVECTOR3* pos, D3DCOLOR color) override {
        if (!Begun || !t) return D3DERR_INVALIDCALL;
        D3DSURFACE_DESC d;
        if (t->GetLevelDesc(0, &d) != D3D_OK) return D3DERR_INVALIDCALL;
        RECT r = src ? *src : RECT{0, 0, int32_t(d.Width), int32_t(d.Height)};
        float cx = center ? center->x : 0, cy = center ? center->y : 0;
        float px = pos ? pos->x : 0, py = pos ? pos->y : 0;
        float w = float(r.Width()), h = float(r.Height());
        // Texel edges become fractions of the texture's size: in a texture 256 wide, a source from
        // 64 to 128 gives u from 0.25 to 0.5.
        float u0 = float(r.Left) / float(d.Width), v0 = float(r.Top) / float(d.Height);
        float u1 = float(r.Right) / float(d.Width), v1 = float(r.Bottom) / float(d.Height);
        TItem item;
        item.Texture = t;
        // Corners run top left, top right, bottom left, bottom right; the index order in Flush
        // relies on this.
        const float corners[4][4] = {{0, 0, u0, v0}, {w, 0, u1, v0}, {0, h, u0, v1}, {w, h, u1, v1}};
        for (int i = 0; i < 4; ++i) {
            // The position is added before the transform, so a scale or rotation in Transform also
            // acts on pos. Only x and y go through it; z is passed on as given.
            D3DXVECTOR2 p{corners[i][0] - cx + px, corners[i][1] - cy + py}, q;
            D3DXVec2TransformCoord(&q, &p, &Transform);
            // texel centres onto pixel centres
            item.V[i] = {q.x - 0.5f, q.y - 0.5f, pos ? pos->z : 0, 1, color, corners[i][2], corners[i][3]};
        }
        Items.push_back(std::move(item));
        return D3D_OK;
    }
    // Draws and empties the queue but leaves the sprite begun, so more Draw calls may follow. An
    // empty queue returns early and touches no device state.
    HRESULT Flush() override {
        if (!Begun) return D3DERR_INVALIDCALL;
        if (Items.empty()) return D3D_OK;
        ComPtr<IDirect3DStateBlock9> saved;
        // The state block has to be captured before the first state change below, since it is what
        // Apply restores at the end. With the flag set, saved stays null and the changed states
        // remain on the device.
        if (!(Flags & D3DXSPRITE_DONOTSAVESTATE)) Device->CreateStateBlock(D3DSBT_ALL, saved.ReleaseAndGetAddressOf());
        if (!(Flags & D3DXSPRITE_DONOTMODIFY_RENDERSTATE)) {
            Device->SetRenderState(D3DRS_ALPHABLENDENABLE, (Flags & D3DXSPRITE_ALPHABLEND) ? 1 : 0);
            Device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            Device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            Device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
            Device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
            Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            Device->SetRenderState(D3DRS_ZENABLE, 0);
            Device->SetRenderState(D3DRS_STENCILENABLE, 0);
            // Texture colour and alpha are both multiplied by the vertex colour. The font pages
            // depend on this: they hold white texels with coverage in alpha, so the vertex colour
            // becomes the text colour.
            Device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            Device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            Device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            Device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            Device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            Device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            Device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            Device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            Device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
            Device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
            Device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        }
        // Set even when the caller forbids render state changes, because the vertices cannot be
        // read without the matching format.
        Device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        // one draw per run of the same texture
        std::vector<TSpriteVertex> batch;
        // A plain pointer is enough here, as the queued items hold their textures until Items is
        // cleared after the last draw.
        IDirect3DTexture9* current = nullptr;
        auto flush = [&] {
            if (batch.empty()) return;
            Device->SetTexture(0, current);
            Device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(batch.size() / 3), batch.data(), sizeof(TSpriteVertex));
            batch.clear();
        };
        for (auto& it : Items) {
            // The pending batch must go out before current changes, because the lambda binds
            // whatever current holds. For textures A, A, B, A this makes three draws. On the first
            // item the batch is empty and flush does nothing.
            if (it.Texture.Get() != current) flush(), current = it.Texture.Get();
            // Two triangles with the same winding that share the edge from top right to bottom
            // left; six vertices for each quad, as there is no index buffer.
            const int order[6] = {0, 1, 2, 2, 1, 3};
            for (int i : order) batch.push_back(it.V[i]);
        }
        flush();
        Items.clear();
        if (saved) saved->Apply();
        return D3D_OK;
    }
    HRESULT End() override {
        if (!Begun) return D3DERR_INVALIDCALL;
        // Flush must run while Begun is still true, as it refuses to work otherwise.
        HRESULT hr = Flush();
        Begun = false;
        return hr;
    }
    HRESULT OnLostDevice() override {
        // Queued quads are dropped without being drawn, which also lets go of their textures.
        Items.clear();
        return D3D_OK;
    }
    HRESULT OnResetDevice() override { return D3D_OK; }
};

// ---- Fonts

std::mutex GFontLock;
// One library for all fonts, created on first use and guarded by GFontLock, as FreeType wants
// faces of one library opened and closed one at a time.
FT_Library GFreeType = nullptr;
// Guarded by GFontLock. While it is empty, fonts are looked up in the system's configuration.
std::vector<std::string> GFontFolders;

// The caller must hold GFontLock, since the check and the creation are two steps. Returns null
// when the library could not be created.
FT_Library FreeType() {
    if (!GFreeType) FT_Init_FreeType(&GFreeType);
    return GFreeType;
}

struct TGlyph {
    // True once the metrics are known, even if there is no bitmap. Page stays -1 for a glyph that
    // only moves the pen, such as a space, and for one too large for a page.
    bool Ready = false;
    int Page = -1;
    // Right and Bottom are exclusive: a glyph 10 wide placed at 1 has Left 1 and Right 11.
    RECT Box;  // in the page
    int Left = 0, Top = 0;  // bitmap origin from the pen, y up
    int Advance = 0;
};

// Keeps rasterised glyphs in texture pages and draws text as sprites cut from them. It owns the
// FreeType face, whose size must be set before construction because the constructor reads the
// metrics.
class TFont final : public TObject, public ID3DXFont {
    KW_D3D_UNKNOWN(ID3DXFont)
public:
    static constexpr uint32_t PageSize = 512;
    TFont(IDirect3DDevice9* ADevice, const D3DXFONT_DESC& ADesc, FT_Face AFace) : Device(ADevice), Desc(ADesc), Face(AFace) {
        // FreeType gives these metrics in 1/64 pixel, hence the shift by 6. The descender is
        // negative below the baseline, so it is negated first: -320 becomes 320, then 5 pixels.
        Ascent = int(Face->size->metrics.ascender >> 6);
        Descent = int(-Face->size->metrics.descender >> 6);
        LineHeight = Ascent + Descent;
    }
    ~TFont() override {
        // The last reference must not be released by a thread that already holds GFontLock, as it
        // would block on itself here.
        std::lock_guard g(GFontLock);
        FT_Done_Face(Face);
    }

    ComPtr<IDirect3DDevice9> Device;
    D3DXFONT_DESC Desc;
    FT_Face Face;
    int Ascent, Descent, LineHeight;
    // A map keeps its elements in place when it grows, so pointers returned by Glyph stay valid
    // while more glyphs are added.
    std::map<char32_t, TGlyph> Glyphs;
    std::vector<ComPtr<IDirect3DTexture9>> Pages;
    // Where the next glyph goes in the last page, and the height of the tallest glyph in the
    // current row. Earlier pages get no further glyphs.
    uint32_t PenX = 0, PenY = 0, RowH = 0;
    // Created the first time text is drawn without a caller's sprite, then reused.
    ComPtr<ID3DXSprite> OwnSprite;

    HRESULT GetDevice(IDirect3DDevice9** pp) override {
        if (!pp) return D3DERR_INVALIDCALL;
        *pp = Device.Get();
        (*pp)->AddRef();
        return D3D_OK;
    }
    HRESULT GetDescA(D3DXFONT_DESC* p) override {
        if (!p) return D3DERR_INVALIDCALL;
        *p = Desc;
        return D3D_OK;
    }
    BOOL GetTextMetricsA(TEXTMETRICA* tm) override {
        if (!tm) return 0;
        tm->tmHeight = LineHeight, tm->tmAscent = Ascent, tm->tmDescent = Descent;
        tm->tmMaxCharWidth = int(Face->size->metrics.max_advance >> 6);
        // The average width is taken from the letter x, or half the widest advance when the font
        // cannot render it. This call may therefore rasterise a glyph and create a page.
        tm->tmAveCharWidth = Glyph('x') ? Glyph('x')->Advance : tm->tmMaxCharWidth / 2;
        tm->tmWeight = int32_t(Desc.Weight);
        return 1;
    }
    HRESULT PreloadCharacters(uint32_t first, uint32_t last) override {
        // The second condition caps one call at 65536 characters. It also ends the loop when last
        // is the largest uint32_t, where c <= last alone would hold for every c.
        for (uint32_t c = first; c <= last && c - first < 0x10000; ++c) Glyph(char32_t(c));
        return D3D_OK;
    }
    HRESULT PreloadTextW(const char16_t* s, int32_t n) override {
        for (char32_t c : Codepoints(s, n)) Glyph(c);
        return D3D_OK;
    }
    // The pages are in the managed pool, which Direct3D restores after a reset, so the glyph cache
    // needs no rebuilding.
    HRESULT OnLostDevice() override { return D3D_OK; }
    HRESULT OnResetDevice() override { return D3D_OK; }

    // Turns UTF-16 into code points. A negative n means the text ends at its terminator; null text
    // gives an empty result.
    static std::u32string Codepoints(const char16_t* s, int32_t n) {
        std::u32string out;
        if (!s) return out;
        size_t len = n < 0 ? std::char_traits<char16_t>::length(s) : size_t(n);
        for (size_t i = 0; i < len; ++i) {
            char32_t c = s[i];
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The ++i consumes the second half. A half without its partner is passed through
            // unchanged.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
            out.push_back(c);
        }
        return out;
    }

    // The glyph, rasterised into a page on first use; null when the font cannot render it.
    TGlyph* Glyph(char32_t c) {
        // Creates an empty entry for a new character. If FreeType then fails to load it, Ready
        // stays false and the next call tries again.
        auto& g = Glyphs[c];
        if (g.Ready) return &g;
        // Taken only after the cache check, so glyphs already rendered cost no lock. Callers must
        // not hold GFontLock.
        std::lock_guard lock(GFontLock);
        if (FT_Load_Char(Face, c, FT_LOAD_RENDER) != 0) return nullptr;
        FT_GlyphSlot slot = Face->glyph;
        // The slot belongs to the face and is overwritten by the next load, so everything needed
        // from it is copied out before the lock ends.
        g.Left = slot->bitmap_left, g.Top = slot->bitmap_top, g.Advance = int(slot->advance.x >> 6);
        uint32_t w = slot->bitmap.width, h = slot->bitmap.rows;
        g.Ready = true;
        if (w == 0 || h == 0) return &g;
        // The largest bitmap that fits is 510 by 510, leaving a free texel on each side. A larger
        // one still moves the pen by its advance.
        if (w + 2 > PageSize || h + 2 > PageSize) return &g;  // drawn as nothing
        // Starts a new row below the tallest glyph of the current one. After a 10x14 glyph at
        // (1,1), PenX is 12 and RowH 14; when the row is full, the next one starts at y = 1 + 14 +
        // 1 = 16. The free texel between glyphs keeps linear filtering from mixing in a neighbour.
        if (Pages.empty() || PenX + w + 1 > PageSize) PenX = 1, PenY += RowH + 1, RowH = 0;
        if (Pages.empty() || PenY + h + 1 > PageSize) {
            ComPtr<IDirect3DTexture9> page;
            if (Device->CreateTexture(PageSize, PageSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, page.ReleaseAndGetAddressOf(), nullptr) != D3D_OK)
                return nullptr;
            D3DLOCKED_RECT lr;
            if (page->LockRect(0, &lr, nullptr, 0) == D3D_OK) {
                // The page is zeroed because the gaps between glyphs are never written and must
                // read as transparent. Rows are cleared one by one, as the pitch may be wider than
                // 2048 bytes.
                for (uint32_t y = 0; y < PageSize; ++y) memset(static_cast<uint8_t*>(lr.pBits) + y * uint32_t(lr.Pitch), 0, PageSize * 4);
                page->UnlockRect(0);
            }
            Pages.push_back(page);
            PenX = 1, PenY = 1, RowH = 0;
        }
        D3DLOCKED_RECT lr;
        RECT box{int32_t(PenX), int32_t(PenY), int32_t(PenX + w), int32_t(PenY + h)};
        // Only the glyph's own box is locked, so pBits points at its top left texel and the loops
        // below count from 0.
        if (Pages.back()->LockRect(0, &lr, &box, 0) != D3D_OK) return nullptr;
        for (uint32_t y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * uint32_t(lr.Pitch));
            const uint8_t* src = slot->bitmap.buffer + int64_t(y) * slot->bitmap.pitch;
            // FreeType's 8-bit coverage becomes alpha over white; a coverage of 128 gives
            // 0x80FFFFFF.
            for (uint32_t x = 0; x < w; ++x) row[x] = (uint32_t(src[x]) << 24) | 0xFFFFFFu;
        }
        Pages.back()->UnlockRect(0);
        g.Page = int(Pages.size()) - 1;
        g.Box = box;
        PenX += w + 1;
        RowH = std::max(RowH, h);
        return &g;
    }

    // Sums the advances in pixels. Characters that cannot be rendered count as zero, just as Draw
    // skips them without moving the pen.
    int Width(const std::u32string& line) {
        int w = 0;
        for (char32_t c : line)
            if (TGlyph* g = Glyph(c)) w += g->Advance;
        return w;
    }

    // Splits text at line ends and, with DT_WORDBREAK, at spaces. The final push is unconditional,
    // so empty text still gives one empty line and thus one line's height.
    std::vector<std::u32string> Lines(const std::u32string& text, uint32_t format, int maxWidth) {
        std::vector<std::u32string> lines;
        std::u32string cur;
        auto push = [&] { lines.push_back(cur), cur.clear(); };
        for (size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (!(format & DT_SINGLELINE) && (c == '\n' || c == '\r')) {
                // A carriage return followed by a line feed is one line end, not two.
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                push();
                continue;
            }
            // Reached only with DT_SINGLELINE, where each line end character turns into a space.
            if (c == '\r' || c == '\n') c = ' ';
            cur.push_back(c);
            // The whole current line is measured again after each added character. A maxWidth of
            // zero or less turns wrapping off.
            if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE) && maxWidth > 0 && Width(cur) > maxWidth) {
                size_t sp = cur.find_last_of(U' ');
                // Breaks at the last space and drops it: with room for four equal characters, "ab
                // cd" overflows at the d, "ab" is pushed and "cd" carries on. A word without a
                // space before it is left to run over the width, and a space at index 0 is
                // skipped, as breaking there would give an empty line.
                if (sp != std::u32string::npos && sp > 0) {
                    std::u32string rest = cur.substr(sp + 1);
                    cur.resize(sp);
                    push();
                    cur = rest;
                }
            }
        }
        push();
        return lines;
    }

    // Lays out and draws text, or with DT_CALCRECT only measures it. Returns the height of all
    // lines in pixels, or 0 when rect is null or the font's own sprite cannot be used.
    int32_t Draw(ID3DXSprite* sprite, const std::u32string& text, RECT* rect, uint32_t format, D3DCOLOR color) {
        if (!rect) return 0;
        auto lines = Lines(text, format, rect->Width());
        int total = int(lines.size()) * LineHeight;
        int maxW = 0;
        for (auto& l : lines) maxW = std::max(maxW, Width(l));
        // Measuring ends here, before any sprite is touched. The rectangle's incoming width has
        // already been used for wrapping; only then is it changed to fit the text.
        if (format & DT_CALCRECT) {
            if (format & DT_CENTER) {
                int c = (rect->Left + rect->Right) / 2;
                // The box shrinks around its old middle: for 0 to 200 and a text width of 81, c is
                // 100, Left becomes 60 and Right 141.
                rect->Left = c - maxW / 2, rect->Right = rect->Left + maxW;
            } else if (format & DT_RIGHT) {
                rect->Left = rect->Right - maxW;
            } else {
                rect->Right = rect->Left + maxW;
            }
            rect->Bottom = rect->Top + total;
            return total;
        }
        int y0 = rect->Top;
        if (format & DT_SINGLELINE) {
            // Vertical alignment applies to single line text only. With a line height of 20 in a
            // rectangle from 10 to 50, y0 is 10 + (40 - 20) / 2 = 20.
            if (format & DT_VCENTER) y0 = rect->Top + (rect->Height() - LineHeight) / 2;
            else if (format & DT_BOTTOM) y0 = rect->Bottom - LineHeight;
        }
        // A sprite passed in must already be begun, because Begin and End are called here only on
        // the font's own sprite. Its transform and flags then apply to the text.
        ComPtr<ID3DXSprite> use = sprite;
        bool own = !sprite;
        if (own) {
            if (!OwnSprite && D3DXCreateSprite(Device.Get(), OwnSprite.ReleaseAndGetAddressOf()) != D3D_OK) return 0;
            use = OwnSprite;
            // Alpha blending is needed because a glyph's shape exists only in the alpha of its
            // page.
            if (use->Begin(D3DXSPRITE_ALPHABLEND) != D3D_OK) return 0;
        }
        bool clip = !(format & DT_NOCLIP);
        for (size_t li = 0; li < lines.size(); ++li) {
            const auto& line = lines[li];
            int w = Width(line);
            int x = rect->Left;
            if (format & DT_CENTER) x = rect->Left + (rect->Width() - w) / 2;
            else if (format & DT_RIGHT) x = rect->Right - w;
            int baseline = y0 + int(li) * LineHeight + Ascent;
            for (char32_t c : line) {
                TGlyph* g = Glyph(c);
                if (!g) continue;
                if (g->Page >= 0) {
                    RECT src = g->Box;
                    // Left and Top are measured from the pen on the baseline with y up, while the
                    // screen has y down, hence the subtraction.
                    float gx = float(x + g->Left), gy = float(baseline - g->Top);
                    if (clip) {
                        // cut the glyph's quad to the rectangle
                        int l = int(gx), t = int(gy), r = l + src.Width(), b = t + src.Height();
                        int cl = std::max(l, rect->Left), ct = std::max(t, rect->Top), cr = std::min(r, rect->Right),
                            cb = std::min(b, rect->Bottom);
                        // A glyph wholly outside is skipped but must still move the pen, or the
                        // rest of the line would shift left.
                        if (cl >= cr || ct >= cb) {
                            x += g->Advance;
                            continue;
                        }
                        // Glyphs are drawn one texel to one pixel, so the source box loses as many
                        // texels as the quad loses pixels. A quad from 95 to 105 against a right
                        // edge of 100 takes 5 off src.Right. The cut is made before the sprite's
                        // transform.
                        src = {src.Left + (cl - l), src.Top + (ct - t), src.Right - (r - cr), src.Bottom - (b - cb)};
                        gx = float(cl), gy = float(ct);
                    }
                    D3DXVECTOR3 pos(gx, gy, 0);
                    use->Draw(Pages[size_t(g->Page)].Get(), &src, nullptr, &pos, color);
                }
                x += g->Advance;
            }
        }
        if (own) use->End();
        return total;
    }

    int32_t DrawTextA(ID3DXSprite* sprite, const char* s, int32_t n, RECT* rect, uint32_t format, D3DCOLOR color) override {
        if (!s) return 0;
        // The bytes are read as UTF-8 and n counts bytes, not characters; a negative n means the
        // text ends at its terminator.
        std::u16string w = Utf8ToUtf16(n < 0 ? std::string_view(s) : std::string_view(s, size_t(n)));
        return Draw(sprite, Codepoints(w.c_str(), int32_t(w.size())), rect, format, color);
    }
    int32_t DrawTextW(ID3DXSprite* sprite, const char16_t* s, int32_t n, RECT* rect, uint32_t format, D3DCOLOR color) override {
        if (!s) return 0;
        return Draw(sprite, Codepoints(s, n), rect, format, color);
    }
};

// ---- Effects

struct TTechnique {
    std::string Name;
    uint32_t Program = 0;
};

// Holds the compiled techniques and the parameter values set so far. Values are stored by name and
// sent to the current technique's program when a pass begins, or at once while a pass is open. The
// calls go Begin, BeginPass, EndPass, End.
class TEffect final : public TObject, public ID3DXEffect {
    KW_D3D_UNKNOWN(ID3DXEffect)
public:
    TEffect(IDirect3DDevice9* ADevice, ComPtr<IKWDirect3DDevice9Ext> AExt) : Device(ADevice), Ext(std::move(AExt)) {}
    ~TEffect() override {
        for (auto& t : Techniques) Ext->DeleteFragmentProgram(t.Program);
    }
    ComPtr<IDirect3DDevice9> Device;
    ComPtr<IKWDirect3DDevice9Ext> Ext;
    // Technique handles point into these names, so the vector must not grow after handles are
    // given out. D3DXCreateEffect fills it before it returns the effect and lets none through with
    // an empty list, which is what makes indexing with Current valid.
    std::vector<TTechnique> Techniques;
    // Each string has its own allocation, so a handle from c_str() survives growth of the vector;
    // short strings stored directly would move with it.
    std::vector<std::unique_ptr<std::string>> Names;  // parameter handles: stable name strings
    size_t Current = 0;
    bool InPass = false, Begun = false;
    std::map<std::string, std::vector<float>> Floats;
    std::map<std::string, ComPtr<IDirect3DBaseTexture9>> Textures;

    HRESULT GetDevice(IDirect3DDevice9** pp) override {
        if (!pp) return D3DERR_INVALIDCALL;
        *pp = Device.Get();
        (*pp)->AddRef();
        return D3D_OK;
    }
    D3DXHANDLE GetTechniqueByName(const char* name) override {
        if (!name) return nullptr;
        for (auto& t : Techniques)
            if (t.Name == name) return t.Name.c_str();
        return nullptr;
    }
    D3DXHANDLE GetParameterByName(D3DXHANDLE, const char* name) override {
        if (!name) return nullptr;
        for (auto& n : Names)
            if (*n == name) return n->c_str();
        return nullptr;
    }
    // Accepts either a handle from GetParameterByName, matched by address, or the parameter's name
    // as plain text. The address is compared first because it is the cheaper test.
    const std::string* Param(D3DXHANDLE h) {
        if (!h) return nullptr;
        for (auto& n : Names)
            if (n->c_str() == h || *n == h) return n.get();
        return nullptr;
    }
    HRESULT SetTechnique(D3DXHANDLE h) override {
        if (!h) return D3DERR_INVALIDCALL;
        for (size_t i = 0; i < Techniques.size(); ++i)
            if (Techniques[i].Name.c_str() == h || Techniques[i].Name == h) {
                // Only the index changes; the program itself is selected by the next BeginPass.
                Current = i;
                return D3D_OK;
            }
        return D3DERR_INVALIDCALL;
    }
    D3DXHANDLE GetCurrentTechnique() override { return Techniques[Current].Name.c_str(); }
    HRESULT SetFloats(D3DXHANDLE h, const float* v, uint32_t n) {
        const std::string* p = Param(h);
        if (!p || (n && !v)) return D3DERR_INVALIDCALL;
        // The new values replace the old ones together with their count and are kept across passes
        // and techniques. Inside a pass they take effect at once, at the cost of sending every
        // stored parameter again.
        Floats[*p].assign(v, v + n);
        return InPass ? CommitChanges() : D3D_OK;
    }
    HRESULT SetFloat(D3DXHANDLE h, float f) override { return SetFloats(h, &f, 1); }
    HRESULT SetFloatArray(D3DXHANDLE h, const float* pf, uint32_t n) override { return SetFloats(h, pf, n); }
    HRESULT SetInt(D3DXHANDLE h, int32_t n) override { return SetFloat(h, float(n)); }
    HRESULT SetBool(D3DXHANDLE h, BOOL b) override { return SetFloat(h, b ? 1.f : 0.f); }
    HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
        if (!v) return D3DERR_INVALIDCALL;
        float f[4] = {v->x, v->y, v->z, v->w};
        return SetFloats(h, f, 4);
    }
    HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override {
        if (!m) return D3DERR_INVALIDCALL;
        // The sixteen floats are sent row by row as they lie in memory, without transposing.
        return SetFloats(h, &m->m[0][0], 16);
    }
    HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* t) override {
        const std::string* p = Param(h);
        if (!p) return D3DERR_INVALIDCALL;
        Textures[*p] = t;
        return InPass ? CommitChanges() : D3D_OK;
    }
    HRESULT Begin(uint32_t* passes, uint32_t) override {
        if (Begun) return D3DERR_INVALIDCALL;
        Begun = true;
        // Each technique has exactly one pass, which is why BeginPass accepts only index 0.
        if (passes) *passes = 1;
        return D3D_OK;
    }
    HRESULT BeginPass(uint32_t pass) override {
        if (!Begun || pass != 0 || InPass) return D3DERR_INVALIDCALL;
        // Parameters are sent to the program by its id before it is selected, so the pass starts
        // with all stored values in place.
        InPass = true;
        HRESULT hr = CommitChanges();
        if (Failed(hr)) return hr;
        return Ext->UseFragmentProgram(Techniques[Current].Program);
    }
    HRESULT CommitChanges() override {
        uint32_t prog = Techniques[Current].Program;
        // Parameter names are gathered from the whole source, so a stored value may belong to a
        // uniform that only another technique has. The results of these calls are not checked.
        for (auto& [name, v] : Floats) Ext->SetProgramFloats(prog, name, v.data(), uint32_t(v.size()));
        for (auto& [name, t] : Textures) Ext->SetProgramTexture(prog, name, t.Get());
        return D3D_OK;
    }
    HRESULT EndPass() override {
        if (!InPass) return D3DERR_INVALIDCALL;
        InPass = false;
        return Ext->UseFragmentProgram(0);
    }
    HRESULT End() override {
        if (!Begun) return D3DERR_INVALIDCALL;
        // Closes a pass left open, so that the fragment program is deselected before the effect
        // ends.
        if (InPass) EndPass();
        Begun = false;
        return D3D_OK;
    }
    HRESULT OnLostDevice() override { return D3D_OK; }
    HRESULT OnResetDevice() override { return D3D_OK; }
};

// Put in front of each technique's code. GLSL ES requires #version on the very first line, so
// nothing may come before it in this string. kwSample swaps red and blue on reading and the footer
// swaps them back on writing, so a texel returned unchanged keeps its channel order.
const char* const EffectHeader = R"(#version 300 es
precision highp float;
in vec4 vColor;
in vec2 vTex;
out vec4 kwColor;
vec4 kwSample(sampler2D s, vec2 uv) { return texture(s, uv).bgra; }
)";
// Supplies main, so the effect's own text must define PixelMain returning a vec4 and must not
// define main.
const char* const EffectFooter = "\nvoid main() { kwColor = PixelMain().bgra; }\n";

// The uniform names declared in GLSL source: "uniform <type> <name>[...];".
std::vector<std::string> UniformNames(const std::string& src) {
    // Works on words separated by white space, not on parsed GLSL. "uniform highp vec4 uTint[4];"
    // skips the precision, reads vec4 as the type and yields uTint. Duplicates are kept; the
    // caller removes them.
    std::vector<std::string> out;
    std::istringstream in(src);
    std::string word;
    while (in >> word) {
        if (word != "uniform") continue;
        std::string type, name;
        if (!(in >> type)) break;
        if (type == "highp" || type == "mediump" || type == "lowp") in >> type;
        if (!(in >> name)) break;
        name = name.substr(0, name.find_first_of("[;"));
        if (!name.empty()) out.push_back(name);
    }
    return out;
}

ComPtr<ID3DXBuffer> TextBuffer(const std::string& text) {
    // One byte more than the text, so the terminator is part of the buffer and of its reported
    // size.
    auto* b = new TBuffer(uint32_t(text.size() + 1));
    memcpy(b->Data.data(), text.c_str(), text.size() + 1);
    return ComPtr<ID3DXBuffer>::Attach(b);
}

// Reads the bytes unchanged. Returns false, with out untouched, when the file cannot be opened; an
// empty file succeeds with empty text.
bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

// ---- Pictures

struct TPicture {
    uint32_t W = 0, H = 0;
    std::vector<uint8_t> BGRA;
    D3DXIMAGE_FILEFORMAT Kind = D3DXIFF_BMP;
    bool Alpha = false;
};

// Picks the decoder by the leading bytes, not by a file name, and turns the first frame into
// tightly packed BGRA, W * H * 4 bytes. On failure it returns false with a reason in error.
bool Decode(const uint8_t* data, size_t size, TPicture& pic, std::string& error) {
    AVCodecID id = AV_CODEC_ID_NONE;
    // The size is tested before any byte is read, so short or empty input falls through to the
    // error below.
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) id = AV_CODEC_ID_MJPEG, pic.Kind = D3DXIFF_JPG;
    else if (size >= 8 && memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) id = AV_CODEC_ID_PNG, pic.Kind = D3DXIFF_PNG;
    else if (size >= 2 && data[0] == 'B' && data[1] == 'M') id = AV_CODEC_ID_BMP, pic.Kind = D3DXIFF_BMP;
    else if (size >= 4 && memcmp(data, "DDS ", 4) == 0) id = AV_CODEC_ID_DDS, pic.Kind = D3DXIFF_DDS;
    if (id == AV_CODEC_ID_NONE) {
        error = "not a JPEG, PNG, BMP or DDS picture";
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) {
        error = "no decoder";
        return false;
    }
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(avcodec_alloc_context3(codec),
                                                                  [](AVCodecContext* c) { avcodec_free_context(&c); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    if (!ctx || !pkt || !frame || avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        error = "cannot open the decoder";
        return false;
    }
    // libavcodec may read past the end of its input and requires this zeroed padding, so the
    // caller's data cannot be passed directly.
    std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    memcpy(padded.data(), data, size);
    // The packet only borrows these bytes: it has no buffer reference, so freeing it leaves padded
    // alone.
    pkt->data = padded.data();
    pkt->size = int(size);
    int rc = avcodec_send_packet(ctx.get(), pkt.get());
    // A null packet marks the end of the stream, so a decoder that holds frames back gives up its
    // only one.
    if (rc >= 0) avcodec_send_packet(ctx.get(), nullptr);
    // The limit of 16384 on each side keeps the BGRA result within 1 GiB and the stride within an
    // int.
    if (rc < 0 || avcodec_receive_frame(ctx.get(), frame.get()) < 0 || frame->width <= 0 || frame->height <= 0 ||
        frame->width > 16384 || frame->height > 16384) {
        error = "the picture does not decode";
        return false;
    }
    pic.W = uint32_t(frame->width), pic.H = uint32_t(frame->height);
    auto fmt = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    pic.Alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    // Source and target sizes are equal, so this step converts only the pixel format.
    SwsContext* sws = sws_getContext(frame->width, frame->height, fmt, frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                     nullptr, nullptr);
    if (!sws) {
        error = "unsupported picture layout";
        return false;
    }
    pic.BGRA.assign(size_t(pic.W) * pic.H * 4, 0xFF);
    uint8_t* dst[4] = {pic.BGRA.data()};
    int stride[4] = {int(pic.W * 4)};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
    sws_freeContext(sws);
    // Makes the alpha opaque for layouts that carry none, whatever the conversion wrote there.
    if (!pic.Alpha)
        for (size_t i = 3; i < pic.BGRA.size(); i += 4) pic.BGRA[i] = 0xFF;
    return true;
}

// The smallest power of two not below v: 300 gives 512, 256 stays 256, 0 gives 1. v must not
// exceed 2^31, which Decode's size limit ensures for pictures.
uint32_t Pow2(uint32_t v) {
    uint32_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

std::vector<uint8_t> Resize(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, uint32_t filter) {
    if (sw == dw && sh == dh) return src;
    std::vector<uint8_t> out(size_t(dw) * dh * 4, 0);
    // Only the low byte names the filter; higher bits are modifiers and are ignored. Without a
    // filter the picture is cropped or padded at its top left corner, and the uncovered part stays
    // transparent black.
    if ((filter & 0xFF) == D3DX_FILTER_NONE) {
        for (uint32_t y = 0; y < std::min(sh, dh); ++y) memcpy(&out[size_t(y) * dw * 4], &src[size_t(y) * sw * 4], size_t(std::min(sw, dw)) * 4);
        return out;
    }
    // A triangle filter, like any other not named here, becomes bilinear.
    int flags = (filter & 0xFF) == D3DX_FILTER_POINT ? SWS_POINT : (filter & 0xFF) == D3DX_FILTER_BOX ? SWS_AREA : SWS_BILINEAR;
    SwsContext* s = sws_getContext(int(sw), int(sh), AV_PIX_FMT_BGRA, int(dw), int(dh), AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    // The zeroed result already has the target size, so callers can index it even when no scaler
    // could be set up.
    if (!s) return out;
    const uint8_t* in[4] = {src.data()};
    int inStride[4] = {int(sw * 4)};
    uint8_t* o[4] = {out.data()};
    int oStride[4] = {int(dw * 4)};
    sws_scale(s, in, inStride, 0, int(sh), o, oStride);
    sws_freeContext(s);
    return out;
}

// Writes one level from packed BGRA. w and h must be that level's size and f the texture's format,
// since f alone decides how many bytes are written for each pixel.
HRESULT FillLevel(IDirect3DTexture9* tex, uint32_t level, const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h, D3DFORMAT f) {
    D3DLOCKED_RECT lr;
    HRESULT hr = tex->LockRect(level, &lr, nullptr, 0);
    if (Failed(hr)) return hr;
    for (uint32_t y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(lr.pBits) + size_t(y) * uint32_t(lr.Pitch);
        const uint8_t* s = &bgra[size_t(y) * w * 4];
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = s + x * 4;
            switch (f) {
            case D3DFMT_R5G6B5: {
                // Bytes are blue, green, red, alpha. Blue 255, green 128, red 64 give (8 << 11) |
                // (32 << 5) | 31 = 0x441F. memcpy stores the value without assuming alignment.
                uint16_t v = uint16_t(((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3));
                memcpy(row + x * 2, &v, 2);
                break;
            }
            case D3DFMT_A4R4G4B4: {
                uint16_t v = uint16_t(((p[3] >> 4) << 12) | ((p[2] >> 4) << 8) | ((p[1] >> 4) << 4) | (p[0] >> 4));
                memcpy(row + x * 2, &v, 2);
                break;
            }
            // The weights 77, 150 and 29 add up to 256 and 128 rounds to nearest, so white gives
            // (255 * 256 + 128) >> 8 = 255 and cannot overflow the byte.
            case D3DFMT_L8: row[x] = uint8_t((p[2] * 77 + p[1] * 150 + p[0] * 29 + 128) >> 8); break;
            case D3DFMT_A8: row[x] = p[3]; break;
            // Fits 32-bit formats laid out as B, G, R, A in memory, which D3DFMT_A8R8G8B8 is on a
            // little-endian machine.
            default: memcpy(row + x * 4, p, 4);
            }
        }
    }
    return tex->UnlockRect(level);
}

}  // namespace

HRESULT D3DXCreateBuffer(uint32_t NumBytes, ID3DXBuffer** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = new TBuffer(NumBytes);
    return D3D_OK;
}

HRESULT D3DXCreateSprite(IDirect3DDevice9* pDevice, ID3DXSprite** pp) {
    if (!pDevice || !pp) return D3DERR_INVALIDCALL;
    *pp = new TSprite(pDevice);
    return D3D_OK;
}

void KWSetFontFolders(const std::vector<std::string>& AFolders) {
    std::lock_guard g(GFontLock);
    // Affects later lookups only; fonts already created keep the face they opened.
    GFontFolders = AFolders;
}

namespace {
// The caller must hold GFontLock. Returns the path of the nearest match, which may be of another
// family or style than asked for, or an empty string when there is no match.
std::string FindFontFileLocked(const std::string& AFaceName, uint32_t AWeight, bool AItalic) {
    // The system's fonts through a configuration of our own, kept for the process.
    static FcConfig* systemFonts = FcInitLoadConfigAndFonts();
    FcConfig* config = systemFonts;
    if (!GFontFolders.empty()) {
        // With folders set, a fresh configuration holding only their fonts replaces the system's.
        // It is built for each lookup and destroyed at the end, so a changed list takes effect at
        // once.
        config = FcConfigCreate();
        for (auto& d : GFontFolders) FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(d.c_str()));
    }
    FcPattern* pat = FcPatternCreate();
    // Names the system does not have fall back to DejaVu Sans, the family every host gets.
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(AFaceName.empty() ? "DejaVu Sans" : AFaceName.c_str()));
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    // There are only two weights: 600 and above asks for bold, 599 and below for regular.
    FcPatternAddInteger(pat, FC_WEIGHT, AWeight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, AItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    // fontconfig expects both substitutions, in this order, before FcFontMatch.
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pat, &result);
    std::string file;
    FcChar8* path = nullptr;
    // path points into match, so the text is copied before the pattern is destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) file = reinterpret_cast<const char*>(path);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pat);
    if (config != systemFonts) FcConfigDestroy(config);
    return file;
}
}  // namespace

std::string KWFindFontFile(const std::string& AFaceName, uint32_t AWeight, bool AItalic) {
    std::lock_guard g(GFontLock);
    return FindFontFileLocked(AFaceName, AWeight, AItalic);
}

// Finds a font file, opens it at the wanted size and wraps it in a TFont, which then owns the
// face. MipLevels, CharSet, OutputPrecision, Quality and PitchAndFamily have no effect on the
// rendering; they are only recorded for GetDescA.
HRESULT D3DXCreateFontA(IDirect3DDevice9* pDevice, int32_t Height, uint32_t Width, uint32_t Weight, uint32_t MipLevels, BOOL Italic,
                        uint32_t CharSet, uint32_t OutputPrecision, uint32_t Quality, uint32_t PitchAndFamily, const char* pFaceName,
                        ID3DXFont** ppFont) {
    if (!pDevice || !ppFont || Height == 0 || Height > 4096 || Height < -4096) return D3DERR_INVALIDCALL;
    *ppFont = nullptr;
    std::string name = pFaceName ? pFaceName : "";
    FT_Face face = nullptr;
    {
        // Covers both the lookup and the FreeType calls, which is why the Locked variant is used:
        // KWFindFontFile would lock the same mutex again.
        std::lock_guard g(GFontLock);
        std::string file = FindFontFileLocked(name, Weight, Italic != 0);
        if (file.empty()) {
            OutputDebugString("D3DXCreateFont: no font file for \"" + name + "\"");
            return D3DXERR_INVALIDDATA;
        }
        if (!FreeType() || FT_New_Face(FreeType(), file.c_str(), 0, &face) != 0) {
            OutputDebugString("D3DXCreateFont: FreeType cannot read \"" + file + "\"");
            return D3DXERR_INVALIDDATA;
        }
        // positive heights are cell heights (ascent + descent), negative ones character heights
        FT_Size_RequestRec req{};
        req.type = Height > 0 ? FT_SIZE_REQUEST_TYPE_CELL : FT_SIZE_REQUEST_TYPE_NOMINAL;
        // Sizes are in 1/64 pixel: a height of 16 or -16 becomes 1024. A width of 0 lets FreeType
        // scale it along with the height.
        req.height = FT_Long(std::abs(Height)) << 6;
        req.width = Width ? FT_Long(Width) << 6 : 0;
        if (FT_Request_Size(face, &req) != 0) {
            // No TFont owns the face yet, so it has to be closed here.
            FT_Done_Face(face);
            OutputDebugString("D3DXCreateFont: \"" + file + "\" has no size " + std::to_string(Height));
            return D3DXERR_INVALIDDATA;
        }
    }
    D3DXFONT_DESC d;
    d.Height = Height, d.Width = Width, d.Weight = Weight, d.MipLevels = MipLevels, d.Italic = Italic;
    d.CharSet = uint8_t(CharSet), d.OutputPrecision = uint8_t(OutputPrecision), d.Quality = uint8_t(Quality);
    d.PitchAndFamily = uint8_t(PitchAndFamily);
    // A longer name is cut to the field's size and still terminated. The name recorded is the one
    // asked for, not that of the matched font.
    snprintf(d.FaceName, sizeof d.FaceName, "%s", name.c_str());
    *ppFont = new TFont(pDevice, d, face);
    return D3D_OK;
}

HRESULT D3DXCreateFontW(IDirect3DDevice9* pDevice, int32_t Height, uint32_t Width, uint32_t Weight, uint32_t MipLevels, BOOL Italic,
                        uint32_t CharSet, uint32_t OutputPrecision, uint32_t Quality, uint32_t PitchAndFamily, const char16_t* pFaceName,
                        ID3DXFont** ppFont) {
    std::string name = pFaceName ? Utf16ToUtf8(pFaceName) : "";
    return D3DXCreateFontA(pDevice, Height, Width, Weight, MipLevels, Italic, CharSet, OutputPrecision, Quality, PitchAndFamily,
                           name.c_str(), ppFont);
}

// Splits the source at lines starting with "#technique", compiles each section with the shared
// text, and succeeds only if all of them compile. Error text goes to ppErrors when the caller
// gives one.
HRESULT D3DXCreateEffect(IDirect3DDevice9* pDevice, const void* pSrcData, uint32_t SrcDataLen, const void*, void*, uint32_t, void*,
                         ID3DXEffect** ppEffect, ID3DXBuffer** ppErrors) {
    if (ppErrors) *ppErrors = nullptr;
    if (!pDevice || !pSrcData || !ppEffect) return D3DERR_INVALIDCALL;
    *ppEffect = nullptr;
    // The extension interface is what compiles fragment programs; a device without it cannot have
    // effects.
    auto ext = ComPtr<IDirect3DDevice9>(pDevice).As<IKWDirect3DDevice9Ext>();
    if (!ext) return D3DERR_INVALIDCALL;
    std::string src(static_cast<const char*>(pSrcData), SrcDataLen);
    // split into the shared text and the techniques
    std::string shared;
    std::vector<std::pair<std::string, std::string>> sections;
    std::istringstream in(src);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#technique", 0) == 0) {
            // Skips the ten characters of "#technique"; the next word is the name. The line itself
            // is left out of the GLSL.
            std::istringstream l(line.substr(10));
            std::string name;
            l >> name;
            sections.emplace_back(name, "");
            continue;
        }
        (sections.empty() ? shared : sections.back().second) += line + "\n";
    }
    if (sections.empty()) {
        if (ppErrors) *ppErrors = TextBuffer("the effect has no technique").Detach();
        return D3DXERR_INVALIDDATA;
    }
    // Held in a ComPtr so that an early return destroys the effect, whose destructor deletes the
    // programs compiled so far.
    auto effect = ComPtr<TEffect>::Attach(new TEffect(pDevice, ext));
    std::string errors;
    for (auto& [name, code] : sections) {
        uint32_t id = 0;
        std::string log;
        if (ext->CreateFragmentProgram(EffectHeader + shared + code + EffectFooter, &id, &log) != D3D_OK) {
            errors += "technique " + name + ": " + log + "\n";
            // Goes on after a failure so that the error text covers every technique at once.
            continue;
        }
        effect->Techniques.push_back({name, id});
    }
    if (!errors.empty()) {
        if (ppErrors) *ppErrors = TextBuffer(errors).Detach();
        return E_FAIL;
    }
    for (const std::string& n : UniformNames(src)) {
        // A uniform in the shared text or in several techniques gets a single handle; the first
        // argument is ignored by GetParameterByName.
        if (!effect->GetParameterByName(nullptr, n.c_str())) effect->Names.push_back(std::make_unique<std::string>(n));
    }
    *ppEffect = effect.Detach();
    return D3D_OK;
}

HRESULT D3DXCreateEffectFromFileA(IDirect3DDevice9* pDevice, const char* pSrcFile, const void* pDefines, void* pInclude, uint32_t Flags,
                                  void* pPool, ID3DXEffect** ppEffect, ID3DXBuffer** ppErrors) {
    if (ppErrors) *ppErrors = nullptr;
    std::string src;
    if (!pSrcFile || !ReadFile(pSrcFile, src)) return D3DXERR_INVALIDDATA;
    return D3DXCreateEffect(pDevice, src.data(), uint32_t(src.size()), pDefines, pInclude, Flags, pPool, ppEffect, ppErrors);
}

HRESULT D3DXCreateEffectFromFileW(IDirect3DDevice9* pDevice, const char16_t* pSrcFile, const void* pDefines, void* pInclude, uint32_t Flags,
                                  void* pPool, ID3DXEffect** ppEffect, ID3DXBuffer** ppErrors) {
    std::string path = pSrcFile ? Utf16ToUtf8(pSrcFile) : "";
    // A null path is handed on as null, so the narrow version reports it the same way.
    return D3DXCreateEffectFromFileA(pDevice, pSrcFile ? path.c_str() : nullptr, pDefines, pInclude, Flags, pPool, ppEffect, ppErrors);
}

// Decodes the whole picture just to learn its size and format, so it costs as much as the decoding
// part of a load.
HRESULT D3DXGetImageInfoFromFileInMemory(const void* pSrcData, uint32_t SrcDataSize, D3DXIMAGE_INFO* pSrcInfo) {
    if (!pSrcData || !pSrcInfo) return D3DERR_INVALIDCALL;
    TPicture pic;
    std::string error;
    if (!Decode(static_cast<const uint8_t*>(pSrcData), SrcDataSize, pic, error)) return D3DXERR_INVALIDDATA;
    *pSrcInfo = D3DXIMAGE_INFO();
    pSrcInfo->Width = pic.W, pSrcInfo->Height = pic.H, pSrcInfo->ImageFileFormat = pic.Kind;
    pSrcInfo->Format = pic.Alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    return D3D_OK;
}

// Decodes, resizes, applies the colour key, then fills every mip level. On failure after the
// argument check, *ppTexture is null.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, const void* pSrcData, uint32_t SrcDataSize, uint32_t Width,
                                            uint32_t Height, uint32_t MipLevels, uint32_t Usage, D3DFORMAT Format, D3DPOOL Pool,
                                            uint32_t Filter, uint32_t MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, void*,
                                            IDirect3DTexture9** ppTexture) {
    if (!pDevice || !pSrcData || !ppTexture) return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    TPicture pic;
    std::string error;
    if (!Decode(static_cast<const uint8_t*>(pSrcData), SrcDataSize, pic, error)) {
        OutputDebugString("D3DXCreateTextureFromFileInMemoryEx: " + error);
        return D3DXERR_INVALIDDATA;
    }
    // Describes the picture as stored, not the texture, whose size and format may differ. It is
    // filled in even if creating the texture fails later.
    if (pSrcInfo) {
        *pSrcInfo = D3DXIMAGE_INFO();
        pSrcInfo->Width = pic.W, pSrcInfo->Height = pic.H, pSrcInfo->ImageFileFormat = pic.Kind;
        pSrcInfo->Format = pic.Alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    }
    // For a picture 300 wide, D3DX_DEFAULT gives 512, while 0 or D3DX_DEFAULT_NONPOW2 gives 300;
    // any other value is taken as it is.
    uint32_t w = Width == D3DX_DEFAULT ? Pow2(pic.W) : (Width == 0 || Width == D3DX_DEFAULT_NONPOW2) ? pic.W : Width;
    uint32_t h = Height == D3DX_DEFAULT ? Pow2(pic.H) : (Height == 0 || Height == D3DX_DEFAULT_NONPOW2) ? pic.H : Height;
    D3DFORMAT f = (Format == D3DFMT_UNKNOWN || Format == D3DX_DEFAULT) ? D3DFMT_A8R8G8B8 : Format;
    // A level count of 0 asks Direct3D for the full chain down to 1x1, so the real count is read
    // back from the texture in fill.
    uint32_t levels = MipLevels == D3DX_FROM_FILE ? 1 : MipLevels == D3DX_DEFAULT ? 0 : MipLevels;
    if (Filter == D3DX_DEFAULT) Filter = D3DX_FILTER_TRIANGLE;
    if (MipFilter == D3DX_DEFAULT) MipFilter = D3DX_FILTER_BOX;
    std::vector<uint8_t> top = Resize(pic.BGRA, pic.W, pic.H, w, h, Filter);
    // A key of 0 turns this off. The match is exact and includes alpha: read as a little-endian
    // word the bytes are 0xAARRGGBB, so 0xFFFF00FF clears opaque magenta. It runs after scaling,
    // so pixels blended by the filter no longer match.
    if (ColorKey)
        for (size_t i = 0; i < top.size(); i += 4) {
            uint32_t v;
            memcpy(&v, &top[i], 4);
            if (v == ColorKey) memset(&top[i], 0, 4);
        }
    ComPtr<IDirect3DTexture9> tex;
    HRESULT hr = pDevice->CreateTexture(w, h, levels, Usage, f, Pool, tex.ReleaseAndGetAddressOf(), nullptr);
    if (Failed(hr)) return hr;
    // Each level from the one above it; the default pool (not lockable) through a system-memory
    // copy, as D3DX does.
    auto fill = [&](IDirect3DTexture9* t) -> HRESULT {
        std::vector<uint8_t> level = top;
        uint32_t lw = w, lh = h;
        for (uint32_t i = 0; i < t->GetLevelCount(); ++i) {
            if (i > 0) {
                // Neither side drops below 1: 8x2 is followed by 4x1, 2x1 and 1x1.
                uint32_t nw = std::max(1u, lw / 2), nh = std::max(1u, lh / 2);
                level = Resize(level, lw, lh, nw, nh, MipFilter == D3DX_FILTER_POINT ? D3DX_FILTER_POINT : D3DX_FILTER_BOX);
                lw = nw, lh = nh;
            }
            HRESULT r = FillLevel(t, i, level, lw, lh, f);
            if (Failed(r)) return r;
        }
        return D3D_OK;
    };
    if (Pool == D3DPOOL_DEFAULT && !(Usage & D3DUSAGE_DYNAMIC)) {
        ComPtr<IDirect3DTexture9> sys;
        // The same size, format and level count as the target, as UpdateTexture copies level to
        // level from system memory to the default pool.
        hr = pDevice->CreateTexture(w, h, levels, 0, f, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(), nullptr);
        if (Succeeded(hr)) hr = fill(sys.Get());
        if (Succeeded(hr)) hr = pDevice->UpdateTexture(sys.Get(), tex.Get());
    } else {
        hr = fill(tex.Get());
    }
    if (Failed(hr)) return hr;
    *ppTexture = tex.Detach();
    return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* pDevice, const char* pSrcFile, uint32_t Width, uint32_t Height, uint32_t MipLevels,
                                     uint32_t Usage, D3DFORMAT Format, D3DPOOL Pool, uint32_t Filter, uint32_t MipFilter, D3DCOLOR ColorKey,
                                     D3DXIMAGE_INFO* pSrcInfo, void* pPalette, IDirect3DTexture9** ppTexture) {
    std::string data;
    // A null path and an unreadable file give the same error, and *ppTexture is then left as it
    // was.
    if (!pSrcFile || !ReadFile(pSrcFile, data)) return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, data.data(), uint32_t(data.size()), Width, Height, MipLevels, Usage, Format, Pool,
                                               Filter, MipFilter, ColorKey, pSrcInfo, pPalette, ppTexture);
}

HRESULT D3DXCreateTextureFromFileExW(IDirect3DDevice9* pDevice, const char16_t* pSrcFile, uint32_t Width, uint32_t Height,
                                     uint32_t MipLevels, uint32_t Usage, D3DFORMAT Format, D3DPOOL Pool, uint32_t Filter,
                                     uint32_t MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, void* pPalette,
                                     IDirect3DTexture9** ppTexture) {
    std::string path = pSrcFile ? Utf16ToUtf8(pSrcFile) : "";
    return D3DXCreateTextureFromFileExA(pDevice, pSrcFile ? path.c_str() : nullptr, Width, Height, MipLevels, Usage, Format, Pool, Filter,
                                        MipFilter, ColorKey, pSrcInfo, pPalette, ppTexture);
}

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* pDevice, const void* pSrcData, uint32_t SrcDataSize,
                                          IDirect3DTexture9** ppTexture) {
    // The defaults mean sides rounded up to powers of two, a full mip chain, A8R8G8B8, the managed
    // pool and no colour key.
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                               D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

}  // namespace kw

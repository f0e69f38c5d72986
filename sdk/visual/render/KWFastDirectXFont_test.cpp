/*
 * Exercises the glyph-cache font on an offscreen device and judges it by three things: the layouts
 * it returns, the pixels it leaves in the back buffer, and what its diagnostic methods say of the
 * cache. Each test takes a fresh device from the fixture and makes its own font, so no cached
 * glyph passes from one test to the next. Pixel checks rest on an opaque black target: a test
 * clears, draws, reads the buffer back and compares. The reference for glyph shapes is the same
 * text drawn by GDI into a bitmap.
 */
#include "sdk/visual/render/KWFastDirectXFont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/CodePage.h"
#include "platform/WinBitmap.h"
#include "platform/WinDebug.h"
#include "platform/d3d9/D3D9TestSupport.h"
#include "platform/gdi/WinGdi.h"

namespace kw {
namespace {

using testing::ReadBackBuffer;

// gtest builds a new fixture object for each test, so render states that one test changes on the
// device do not reach another.
class FastFontTest : public ::testing::Test {
protected:
    void SetUp() override {
        Device = testing::MakeOffscreenDevice(320, 240);
        // A fatal failure in SetUp keeps the test body from running, which is why the bodies use
        // Device without a check.
        ASSERT_TRUE(Device);
    }
    // Makes a bold Arial font on the fixture's device. GdiCoverage repeats these arguments for its
    // reference font, so a change here needs the same change there.
    IKWFastDirectXFontPtr Font(int32_t AHeight, TKWInitialFontCacheSize ASize = TKWInitialFontCacheSize::ifc512) {
        auto f = CreateFastDirectXFont(Device.Get(), AHeight, FW_BOLD, false, DEFAULT_CHARSET, 5, PROOF_QUALITY, 0, u"Arial", ASize);
        EXPECT_TRUE(f->IsValid());
        return f;
    }
    // Fills the target with 0xFF000000, the exact value the pixel checks take as "nothing drawn",
    // alpha included.
    void Clear() {
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    }
    ComPtr<IDirect3DDevice9> Device;
};

// Consecutive characters from AFirst on, one UTF-16 unit each, so the range has to stay below
// 0x10000 and clear of the surrogates. Distinct(0x4E00, 300) runs from 0x4E00 to 0x4F2B.
std::u16string Distinct(char32_t AFirst, size_t ACount) {
    std::u16string s;
    for (size_t i = 0; i < ACount; ++i) s += char16_t(AFirst + i);
    return s;
}

TEST_F(FastFontTest, LayoutBreaksRowsAtLineBreakPairsOnly) {
    auto font = Font(15);
    const float h = font->GetTextInfo(u"A", TKWDXRect(0, 0, 100, 100), 0, 1).Rect.Height();
    ASSERT_GT(h, 0);
    // Each pair ends a row, so n pairs give n + 1 rows: two pairs make A, an empty row and B. A
    // single CR or LF leaves the text in one row, and an empty text still has one row.
    struct TCase {
        std::u16string Text;
        size_t Rows;
    } cases[] = {
        {u"A\nB", 1}, {u"A\rB", 1}, {u"A\r\nB", 2}, {u"A\n\rB", 2}, {u"A\r\n\r\nB", 3}, {u"", 1},
    };
    for (const TCase& c : cases) {
        TKWTextInfo info = font->GetTextInfo(c.Text, TKWDXRect(0, 0, 100, 100), 0, 1);
        ASSERT_TRUE(info.Valid) << Utf16ToUtf8(c.Text);
        EXPECT_EQ(info.Rows.size(), c.Rows) << Utf16ToUtf8(c.Text);
    }
    // the empty row between two breaks is one cell high; an empty text has no size at all
    EXPECT_FLOAT_EQ(font->GetTextInfo(u"A\r\n\r\nB", TKWDXRect(0, 0, 100, 100), 0, 1).Rows[1].Height, float(font->CellSize()));
    TKWTextInfo empty = font->GetTextInfo(u"", TKWDXRect(5, 6, 100, 100), 0, 1);
    EXPECT_EQ(empty.Rect.Width(), 0);
    EXPECT_EQ(empty.Rect.Height(), 0);
    // The empty layout stays anchored at the rectangle's left edge, and being valid it draws with
    // S_OK, where a malformed text gives E_FAIL.
    EXPECT_EQ(empty.Rect.Left(), 5);
    EXPECT_EQ(font->DrawText(u"", empty, 0xFFFFFFFF, 0), S_OK);
}

TEST_F(FastFontTest, SkippedAndMalformedCharacters) {
    auto font = Font(15);
    const TKWDXRect r(0, 0, 200, 50);
    // The width of the two letters alone is the reference: the texts below add characters that
    // must contribute nothing to it.
    const float ab = font->GetTextInfo(u"AB", r, 0, 1).Rect.Width();
    // U+1F600 lies above the cached range and a control character is skipped: neither takes width
    EXPECT_FLOAT_EQ(font->GetTextInfo(u"A\U0001F600B", r, 0, 1).Rect.Width(), ab);
    EXPECT_FLOAT_EQ(font->GetTextInfo(u"A\tB\x01", r, 0, 1).Rect.Width(), ab);
    EXPECT_FALSE(font->IsCached(0x1F600));
    // a character of the supplementary plane inside the range is cached and measured whole
    EXPECT_TRUE(font->GetTextInfo(u"\U00010000", r, 0, 1).Valid);
    // 0x10000 is 65536, under the limit of 78895, while 0x1F600 is 128512 and over it. The text
    // holds it as two units, yet the cache is asked for the one code point they form.
    EXPECT_TRUE(font->IsCached(0x10000));
    // a lone surrogate of either kind makes the layout invalid, and drawing it draws nothing
    for (std::u16string bad : {std::u16string(u"A") + char16_t(0xD800), std::u16string(1, char16_t(0xDC00)) + u"B",
                               std::u16string(u"x") + char16_t(0xD800) + u"y"}) {
        TKWTextInfo info = font->GetTextInfo(bad, r, 0, 1);
        EXPECT_FALSE(info.Valid);
        // The target is cleared for each malformed text, so a lit pixel could come from nothing
        // but the draw that follows.
        Clear();
        EXPECT_EQ(font->DrawText(bad, r, 0xFFFFFFFF, 0, 1, 0), E_FAIL);
        auto pic = ReadBackBuffer(Device.Get());
        EXPECT_TRUE(std::all_of(pic.Pixels.begin(), pic.Pixels.end(), [](uint32_t p) { return p == 0xFF000000; }));
    }
}

TEST_F(FastFontTest, ScaleAlignmentAndWordBreak) {
    auto font = Font(15);
    // The rectangle is 300 wide and 200 high with its corner at (10, 20); the alignment checks
    // below are worked out from these numbers.
    const TKWDXRect wide(10, 20, 310, 220);
    TKWTextInfo one = font->GetTextInfo(u"Hello", wide, 0, 1);
    TKWTextInfo zero = font->GetTextInfo(u"Hello", wide, 0, 0);  // below 0.01: 1.0
    EXPECT_EQ(zero.Scale, 1.0f);
    EXPECT_FLOAT_EQ(zero.Rect.Width(), one.Rect.Width());
    TKWTextInfo twice = font->GetTextInfo(u"Hello", wide, 0, 2);
    EXPECT_FLOAT_EQ(twice.Rect.Width(), 2 * one.Rect.Width());
    EXPECT_FLOAT_EQ(twice.Rect.Height(), 2 * one.Rect.Height());

    const float w = one.Rect.Width(), h = one.Rect.Height();
    TKWTextInfo centred = font->GetTextInfo(u"Hello", wide, DT_CENTER | DT_VCENTER, 1);
    EXPECT_FLOAT_EQ(centred.Rect.Left(), 10 + (300 - w) / 2);
    EXPECT_FLOAT_EQ(centred.Rect.Top(), 20 + (200 - h) / 2);
    TKWTextInfo corner = font->GetTextInfo(u"Hello", wide, DT_RIGHT | DT_BOTTOM, 1);
    EXPECT_FLOAT_EQ(corner.Rect.Right(), 310);
    EXPECT_FLOAT_EQ(corner.Rect.Bottom(), 220);

    // rows break at the last white space once they run past the width, the space dropped; a row
    // without white space runs on to the next one
    const float two = font->GetTextInfo(u"aaa bbb", wide, 0, 1).Rect.Width();
    // The rectangle is exactly as wide as "aaa bbb", so that much still fits and the overrun
    // starts with the third word. The break then goes back to the second space.
    TKWTextInfo wrapped = font->GetTextInfo(u"aaa bbb ccc", TKWDXRect(0, 0, two, 100), DT_WORDBREAK, 1);
    ASSERT_EQ(wrapped.Rows.size(), 2u);
    EXPECT_EQ(wrapped.Rows[0].Text, u"aaa bbb");
    EXPECT_EQ(wrapped.Rows[1].Text, u"ccc");
    // At 10 pixels the first word already runs past the width, but it has no white space to break
    // at. It stays whole, and the space after it becomes the break.
    TKWTextInfo longWord = font->GetTextInfo(u"aaaaaaaa bb", TKWDXRect(0, 0, 10, 100), DT_WORDBREAK, 1);
    ASSERT_EQ(longWord.Rows.size(), 2u);
    EXPECT_EQ(longWord.Rows[0].Text, u"aaaaaaaa");
    EXPECT_EQ(longWord.Rows[1].Text, u"bb");
}

// What GDI draws of a text white on black, as the alpha the glyph texture keeps of it.
std::vector<uint8_t> GdiCoverage(const std::string& AText, int32_t AHeight, int32_t AWidth, int32_t ABitmapHeight) {
    // Returns one coverage byte per pixel, row after row without padding, for comparison with the
    // green channel of what the font draws.
    HDC dc = CreateCompatibleDC();
    HBITMAP bmp = CreateDIBitmap32(AWidth, ABitmapHeight);
    // Height, weight, character set, precision, quality and face equal those Font() passes; with
    // other values the two pictures would differ in shape.
    HFONT f = CreateFont(AHeight, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 5, 0, PROOF_QUALITY, 0, "Arial");
    SelectObject(dc, bmp);
    SelectObject(dc, f);
    SetTextColor(dc, 0xFFFFFF);
    SetBkColor(dc, 0);
    SetBkMode(dc, OPAQUE);
    int32_t x = 0;
    std::vector<uint8_t> out(size_t(AWidth) * size_t(ABitmapHeight));
    // glyph by glyph, as the cache draws each into a cell of its own
    for (char c : AText) {
        std::string one(1, c);
        TextOut(dc, x, 0, one);
        TSize ext;
        GetTextExtentPoint32(dc, one, ext);
        // The pen moves by each glyph's own extent, so no kerning between neighbours enters the
        // reference.
        x += ext.cx;
    }
    // Keeps the top four bits of the pixel's first byte and spreads them back over eight, as a
    // 4-bit alpha is expanded when sampled: 0xB7 gives 11, and 11 * 17 is 187 (0xBB), while 0xFF
    // stays 255.
    for (int32_t y = 0; y < ABitmapHeight; ++y)
        for (int32_t i = 0; i < AWidth; ++i) out[size_t(y) * size_t(AWidth) + size_t(i)] = uint8_t((BitmapScanLine(bmp, y)[i * 4] >> 4) * 17);
    // The DC goes first because GDI objects must not be deleted while they are selected into one.
    DeleteDC(dc);
    DeleteObject(bmp);
    DeleteObject(f);
    return out;
}

TEST_F(FastFontTest, DrawnTextEqualsWhatGdiDrawsOfIt) {
    auto font = Font(20);
    Clear();
    // A whole-number origin at scale 1 puts each texel on one pixel, so pixel (12 + x, 30 + y) can
    // be compared with (x, y) of the GDI bitmap.
    const TKWDXRect r(12, 30, 300, 100);
    TKWTextInfo info = font->GetTextInfo(u"Kg7#", r, 0, 1);
    ASSERT_TRUE(info.Valid);
    ASSERT_EQ(font->DrawText(u"Kg7#", info, 0xFFFFFFFF, 0), S_OK);
    auto pic = ReadBackBuffer(Device.Get());
    const int32_t w = int32_t(info.Rect.Width()), h = int32_t(info.Rect.Height());
    std::vector<uint8_t> gdi = GdiCoverage("Kg7#", 20, w, h);
    int lit = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t p = pic.At(uint32_t(12 + x), uint32_t(30 + y));
            // White text blended over black leaves the alpha itself in each colour channel, so
            // green alone is enough. The tolerance of 2 below allows for rounding in the blend.
            int g = int(p >> 8 & 0xFF), expect = gdi[size_t(y) * size_t(w) + size_t(x)];
            ASSERT_NEAR(g, expect, 2) << x << "," << y;
            lit += g > 128;
        }
    // Guards against an empty success: two wholly black pictures would also pass the comparison
    // above.
    EXPECT_GT(lit, 40);
    // nothing outside the text's rectangle
    for (uint32_t y = 0; y < pic.Height; ++y)
        for (uint32_t x = 0; x < pic.Width; ++x) {
            const bool inside = x >= 12 && y >= 30 && x < uint32_t(12 + w) && y < uint32_t(30 + h);
            if (!inside) {
                ASSERT_EQ(pic.At(x, y), 0xFF000000u) << x << "," << y;
            }
        }
    // the colour modulates the glyphs; the caller's states come back
    Device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Clear();
    font->DrawText(u"Kg7#", info, 0xFFFF0000, 0);
    pic = ReadBackBuffer(Device.Get());
    // A full red maximum shows that opaque texels took the colour, and a green maximum of zero
    // that no white of the texture came through.
    uint32_t maxRed = 0, maxGreen = 0;
    for (uint32_t p : pic.Pixels) maxRed = std::max(maxRed, p >> 16 & 0xFF), maxGreen = std::max(maxGreen, p >> 8 & 0xFF);
    EXPECT_EQ(maxRed, 255u);
    EXPECT_EQ(maxGreen, 0u);
    // Starts at 1, the opposite of the expected value, so a query that wrote nothing could not
    // pass.
    uint32_t v = 1;
    Device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, 0u);
    Device->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, D3DCULL_NONE);
}

TEST_F(FastFontTest, CacheGrowsOncePerUpdateUpTo2048AndThenEvictsLeastRecentlyUsed) {
    std::vector<std::string> log;
    auto saved = SetDebugOutputSink([&](const std::string& l) { log.push_back(l); });
    // a 100-pixel font has cells of 125: 4 cells at 256, 16 at 512, 64 at 1024, 256 at 2048
    auto font = Font(100, TKWInitialFontCacheSize::ifc256);
    // Cells are counted per side: 2048 / 125 gives 16 whole cells, hence 16 * 16 = 256 in all.
    EXPECT_EQ(font->TextureSize(), 256);
    const TKWDXRect r(0, 0, 100000, 100);
    // 300 distinct characters exceed even the 256 cells of the largest texture, so each of the
    // four layouts below runs out of cells.
    const std::u16string many = Distinct(0x4E00, 300);
    // One layout doubles the texture once at most, even when the new size is still too small. The
    // fourth finds it at its limit and has to evict.
    for (int32_t expect : {512, 1024, 2048, 2048}) {
        EXPECT_TRUE(font->GetTextInfo(many, r, 0, 1).Valid);
        EXPECT_EQ(font->TextureSize(), expect);
    }
    // The sink writes into the local log by reference, so the former one has to be back before
    // this function returns.
    SetDebugOutputSink(saved);
    std::vector<std::string> grown;
    // Cuts each line at the start of the message, so whatever stands before it does not affect the
    // comparison.
    for (const std::string& l : log)
        if (size_t p = l.find("Font cache size increased"); p != std::string::npos) grown.push_back(l.substr(p));
    EXPECT_EQ(grown, (std::vector<std::string>{"Font cache size increased from 256 to 512.",
                                               "Font cache size increased from 512 to 1024.",
                                               "Font cache size increased from 1024 to 2048."}));
    // 256 cells: the first 44 characters of the text were evicted by its last ones
    EXPECT_FALSE(font->IsCached(0x4E00));
    EXPECT_FALSE(font->IsCached(0x4E00 + 43));
    EXPECT_TRUE(font->IsCached(0x4E00 + 44));
    EXPECT_TRUE(font->IsCached(0x4E00 + 299));
    // using a character makes it the most recent: the next misses evict others
    font->GetTextInfo(u"\u4E2C", r, 0, 1);  // 0x4E00 + 44
    // These two misses need two cells. Since character 44 was just used, 45 and 46 are now the
    // oldest and give theirs up; without that use, 44 and 45 would go.
    font->GetTextInfo(Distinct(0x5000, 2), r, 0, 1);
    EXPECT_TRUE(font->IsCached(0x4E00 + 44));
    EXPECT_FALSE(font->IsCached(0x4E00 + 45));
    EXPECT_FALSE(font->IsCached(0x4E00 + 46));
    EXPECT_TRUE(font->IsCached(0x4E00 + 47));
    // the texture holds the glyphs as white with their coverage in the top nibble
    D3DLOCKED_RECT lr;
    ASSERT_EQ(font->Texture()->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    bool allWhiteOrEmpty = true, anyOpaque = false;
    for (int y = 0; y < 2048; ++y)
        for (int x = 0; x < 2048; ++x) {
            // The pitch counts bytes, so the row is found on a byte pointer before the texels are
            // indexed as 16-bit values.
            uint16_t t = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch))[x];
            // A texel is either zero or has its low 12 bits all set, which is white; the top
            // nibble is the coverage. 0x7FFF is white at 7/15 and 0xFFFF fully opaque.
            allWhiteOrEmpty &= t == 0 || (t & 0x0FFF) == 0x0FFF;
            anyOpaque |= t == 0xFFFF;
        }
    font->Texture()->UnlockRect(0);
    EXPECT_TRUE(allWhiteOrEmpty);
    EXPECT_TRUE(anyOpaque);
}

TEST_F(FastFontTest, LongTextsDrawInBoundedBatchesAndManyRowsStayInBounds) {
    auto font = Font(8);
    std::u16string text;
    // The text ends in a line break, so an empty row follows the last letters: 300 breaks give 301
    // rows.
    for (int i = 0; i < 300; ++i) text += u"abcdefg\r\n";
    TKWTextInfo info = font->GetTextInfo(text, TKWDXRect(0, 0, 320, 240), 0, 1);
    ASSERT_TRUE(info.Valid);
    EXPECT_EQ(info.Rows.size(), 301u);
    ComPtr<IKWDirect3DDevice9Ext> ext;
    ASSERT_EQ(Device->QueryInterface(IKWDirect3DDevice9Ext::IID, reinterpret_cast<void**>(ext.ReleaseAndGetAddressOf())), S_OK);
    // Recording covers the one DrawText call, so the calls counted below are the font's own.
    ext->SetRecording(true);
    ASSERT_EQ(font->DrawText(text, info, 0xFFFFFFFF, KWFastFontLinearFilter), S_OK);
    ext->SetRecording(false);
    uint32_t triangles = 0, batches = 0;
    for (const TKWD3D9Call& c : ext->TakeRecorded())
        if (c.Name == "DrawPrimitive") {
            ++batches;
            EXPECT_LE(c.Args[2], KWFastFontBatchVertices);  // type, triangles, vertices
            triangles += c.Args[1];
        }
    // Each of the 2100 letters is a quad of two triangles, also in rows that lie below the
    // 240-pixel target: nothing is left out for being outside it.
    EXPECT_EQ(triangles, 300u * 7 * 2);
    // The division rounds up: 2100 quads are 12600 vertices, two full batches take 12276, and the
    // remaining 324 need a third.
    EXPECT_EQ(batches, (300u * 7 * 6 + KWFastFontBatchVertices - 1) / KWFastFontBatchVertices);
}

TEST_F(FastFontTest, ABatchDrawsWhatSeparateCallsDrawEvenWhenTheCacheGrowsAndEvicts) {
    // 100-pixel glyphs in a 256 texture: four cells. The texts grow it once each up to 2048
    // (256 cells), and the last ones evict the glyphs the first ones queued.
    const std::u16string texts[] = {u"AB", u"CD", u"EFGH", u"IJKLMNOPQ", Distinct(0x4E00, 70), Distinct(0x4F00, 250), u"AB", u"CD"};
    // Each run makes its own font, so both start from an empty 256 texture and go through the same
    // growth and evictions.
    auto draw = [&](bool ABatch) {
        auto font = Font(100, TKWInitialFontCacheSize::ifc256);
        Device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        Clear();
        if (ABatch) {
            EXPECT_EQ(font->BeginBatch(0), S_OK);
            // A second BeginBatch changes nothing and does not nest: the single EndBatch below
            // closes the batch.
            EXPECT_EQ(font->BeginBatch(0), S_FALSE);
        }
        float y = 0;
        for (const std::u16string& t : texts) {
            // Each text gets a strip 30 pixels high, and the eight strips fill the 240 rows of the
            // target. The small scale brings the 100-pixel glyphs down to that height.
            EXPECT_EQ(font->DrawText(t, TKWDXRect(0, y, 320, y + 30), 0xFFFFFFFF, DT_WORDBREAK, 0.2f, 0), S_OK);
            y += 30;
        }
        if (ABatch) {
            EXPECT_EQ(font->EndBatch(), S_OK);
        }
        // No batch is open at this point in either run: one never began it, the other has just
        // ended it.
        EXPECT_EQ(font->EndBatch(), S_FALSE);
        EXPECT_EQ(font->TextureSize(), 2048);
        uint32_t cull = 0;
        Device->GetRenderState(D3DRS_CULLMODE, &cull);
        EXPECT_EQ(cull, D3DCULL_NONE);
        return ReadBackBuffer(Device.Get());
    };
    auto separate = draw(false), batched = draw(true);
    // Makes sure there is a picture to compare, as two blank targets would be equal as well.
    EXPECT_GT(std::count_if(separate.Pixels.begin(), separate.Pixels.end(), [](uint32_t p) { return p != 0xFF000000; }), 500);
    EXPECT_EQ(batched.Pixels, separate.Pixels);
}

TEST_F(FastFontTest, DeviceLossEmptiesTheCacheAndResetRestoresDrawing) {
    auto font = Font(15);
    const TKWDXRect r(0, 0, 100, 40);
    font->GetTextInfo(u"AB", r, 0, 1);
    EXPECT_TRUE(font->IsCached('A'));
    font->OnLostDevice();
    EXPECT_FALSE(font->IsCached('A'));
    // Between loss and reset the font has no device, so drawing reports E_FAIL.
    EXPECT_EQ(font->DrawText(u"AB", r, 0xFFFFFFFF, 0, 1, 0), E_FAIL);
    font->OnResetDevice(Device.Get());
    Clear();
    // The glyphs were dropped with the device, so this draw has to rasterise them anew; the pixel
    // check shows that they reached the target.
    EXPECT_EQ(font->DrawText(u"AB", r, 0xFFFFFFFF, 0, 1, 0), S_OK);
    auto pic = ReadBackBuffer(Device.Get());
    EXPECT_TRUE(std::any_of(pic.Pixels.begin(), pic.Pixels.end(), [](uint32_t p) { return p != 0xFF000000; }));
}

}  // namespace
}  // namespace kw

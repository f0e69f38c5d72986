/*
 * Drives the font, effect, texture and sprite calls on a small offscreen device and checks return
 * codes, measurements and single pixels. Drawing tests start from a target cleared to opaque
 * black, draw into it and copy it out with ReadBackBuffer, while the picture test locks the
 * created textures and reads their texels. Expected values come from outside the code under test:
 * FreeType renders the glyphs again, a BMP is built byte by byte, and libjpeg encodes the JPEG.
 * The font folder list outlives a call, so the test that narrows it has to set it back.
 */
#include "platform/d3d9/D3DX9.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/d3d9/D3D9TestSupport.h"

// fontconfig keeps two blocks of its match cache for the process and frees them only in FcFini,
// which a library cannot call while others may still use fontconfig. Without frame pointers in
// fontconfig the stacks end in it, so the suppression names the library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kw {
namespace {

using testing::MakeOffscreenDevice;
using testing::ReadBackBuffer;
using testing::ScreenQuad;
using testing::SCREEN_FVF;
using testing::TScreenVertex;

class D3DXTest : public ::testing::Test {
protected:
    void SetUp() override {
        Device = MakeOffscreenDevice(200, 60);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // Device without checking it again.
        ASSERT_TRUE(Device);
        // The tests rely on this exact background: ink is found by a nonzero blue byte, and
        // untouched pixels are compared with 0xFF000000.
        Device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    }
    ComPtr<IDirect3DDevice9> Device;
};

// The ink of a drawn string against FreeType's own placement of the same glyphs: pen from the
// rectangle's left, baseline one ascender below its top, each glyph at its bearing.
TEST_F(D3DXTest, GlyphStringInkBoxMatchesFreeTypesMetrics) {
    ComPtr<ID3DXFont> font;
    ASSERT_EQ(D3DXCreateFontA(Device.Get(), 32, 0, FW_NORMAL, 1, 0, DEFAULT_CHARSET, 0, 0, 0, "DejaVu Sans", font.ReleaseAndGetAddressOf()),
              D3D_OK);
    const char* text = "Hg/Wy";
    // The rectangle starts away from the target's edges and DT_NOCLIP is set, so ink reaching past
    // the rectangle is still measured instead of being cut.
    RECT r{10, 8, 190, 58};
    ASSERT_GT(font->DrawTextA(nullptr, text, -1, &r, DT_LEFT | DT_TOP | DT_NOCLIP, 0xFFFFFFFF), 0);
    auto pic = ReadBackBuffer(Device.Get());
    // The minima start huge and the maxima at -1, so the first inked pixel replaces them all.
    // Right and bottom are exclusive: ink ending in column 17 gives rr = 18. The FreeType box
    // below uses the same convention, which lets the two be compared directly.
    int l = 1 << 30, t = 1 << 30, rr = -1, b = -1;
    for (uint32_t y = 0; y < pic.Height; ++y)
        for (uint32_t x = 0; x < pic.Width; ++x)
            if ((pic.At(x, y) & 0xFF) > 0) l = std::min(l, int(x)), t = std::min(t, int(y)), rr = std::max(rr, int(x) + 1), b = std::max(b, int(y) + 1);

    FT_Library lib;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face;
    std::string file = KWFindFontFile("DejaVu Sans", FW_NORMAL, false);
    ASSERT_NE(file.find("DejaVuSans"), std::string::npos) << file;
    ASSERT_EQ(FT_New_Face(lib, file.c_str(), 0, &face), 0);
    // Sizes here are 26.6 fixed point, so 32 << 6 asks for 32 pixels. The CELL type matches the
    // positive Height of 32 given to D3DXCreateFontA; another request type would scale the glyphs
    // differently and the boxes would not agree.
    FT_Size_RequestRec req{FT_SIZE_REQUEST_TYPE_CELL, 0, 32 << 6, 0, 0};
    ASSERT_EQ(FT_Request_Size(face, &req), 0);
    int pen = r.Left, baseline = r.Top + int(face->size->metrics.ascender >> 6);
    int el = 1 << 30, et = 1 << 30, er = -1, eb = -1;
    for (const char* c = text; *c; ++c) {
        ASSERT_EQ(FT_Load_Char(face, FT_ULong(*c), FT_LOAD_RENDER), 0);
        FT_GlyphSlot g = face->glyph;
        // the ink of the glyph's bitmap: rows and columns with any coverage
        for (unsigned y = 0; y < g->bitmap.rows; ++y)
            for (unsigned x = 0; x < g->bitmap.width; ++x)
                if (g->bitmap.buffer[y * unsigned(g->bitmap.pitch) + x]) {
                    // bitmap_top counts upwards from the baseline while screen rows count
                    // downwards, hence the subtraction. With a baseline at 38 and bitmap_top 23,
                    // the bitmap's first row lands on row 15.
                    int px = pen + g->bitmap_left + int(x), py = baseline - g->bitmap_top + int(y);
                    el = std::min(el, px), et = std::min(et, py), er = std::max(er, px + 1), eb = std::max(eb, py + 1);
                }
        // Advances are also 26.6 values. No kerning is added, so the drawn text has to be spaced
        // by plain advances too. After the loop, pen minus r.Left is the string's whole advance
        // width, which the DT_CALCRECT check uses.
        pen += int(g->advance.x >> 6);
    }
    // The face goes first, because FT_Done_FreeType also destroys the faces still open in the
    // library and would leave this handle dangling.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    EXPECT_EQ(l, el);
    EXPECT_EQ(t, et);
    EXPECT_EQ(rr, er);
    EXPECT_EQ(b, eb);

    // the measured rectangle is the advance width by the line height
    RECT calc{0, 0, 0, 0};
    int h = font->DrawTextA(nullptr, text, -1, &calc, DT_CALCRECT, 0);
    TEXTMETRICA tm;
    ASSERT_TRUE(font->GetTextMetricsA(&tm));
    EXPECT_EQ(h, tm.tmHeight);
    EXPECT_EQ(calc.Bottom, tm.tmHeight);
    EXPECT_EQ(calc.Right, pen - r.Left);
}

TEST_F(D3DXTest, TextIsClippedToItsRectangleUnlessNoClip) {
    ComPtr<ID3DXFont> font;
    ASSERT_EQ(D3DXCreateFontW(Device.Get(), 20, 0, FW_BOLD, 1, 0, DEFAULT_CHARSET, 0, 0, 0, u"Arial", font.ReleaseAndGetAddressOf()), D3D_OK);
    // Eight bold capitals at height 20 are far wider than 30 pixels, so the text must overflow.
    // The right edge is exclusive: column 29 may hold ink, while columns from 30 on must keep the
    // clear colour.
    RECT r{0, 0, 30, 60};
    font->DrawTextW(nullptr, u"WWWWWWWW", -1, &r, DT_LEFT, 0xFFFFFFFF);
    auto pic = ReadBackBuffer(Device.Get());
    for (uint32_t y = 0; y < pic.Height; ++y)
        for (uint32_t x = 30; x < pic.Width; ++x) ASSERT_EQ(pic.At(x, y), 0xFF000000u) << x << "," << y;
}

TEST(D3DXFont, NoFontFileIsOneClearError) {
    auto device = MakeOffscreenDevice(8, 8);
    ASSERT_TRUE(device);
    // The process id in the name keeps test processes running at the same time from sharing, and
    // removing, one folder.
    auto empty = std::filesystem::temp_directory_path() / ("kw-no-fonts-" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    KWSetFontFolders({empty.string()});
    ID3DXFont* font = nullptr;
    HRESULT hr = D3DXCreateFontA(device.Get(), 15, 0, FW_BOLD, 1, 0, DEFAULT_CHARSET, 0, 0, 0, "Arial", &font);
    // The system's fonts come back right after the call and before the results are checked, so
    // later tests in this process find their fonts whatever the outcome here.
    KWSetFontFolders({});
    std::filesystem::remove_all(empty);
    EXPECT_EQ(hr, D3DXERR_INVALIDDATA);
    EXPECT_EQ(font, nullptr);
}

// Both uniforms stand before the first section and are therefore shared, so one handle to Tint
// serves either technique.
const char* const TintEffect = R"(
uniform vec4 Tint;
uniform sampler2D Picture;
#technique Flat
vec4 PixelMain() { return Tint; }
#technique Textured
vec4 PixelMain() { return kwSample(Picture, vTex) * Tint; }
)";

TEST_F(D3DXTest, EffectTechniquesDrawWithTheirNamedParameters) {
    ComPtr<ID3DXEffect> fx;
    ComPtr<ID3DXBuffer> errors;
    ASSERT_EQ(D3DXCreateEffect(Device.Get(), TintEffect, uint32_t(strlen(TintEffect)), nullptr, nullptr, 0, nullptr,
                               fx.ReleaseAndGetAddressOf(), errors.ReleaseAndGetAddressOf()),
              D3D_OK);
    ASSERT_NE(fx->GetTechniqueByName("Textured"), nullptr);
    EXPECT_EQ(fx->GetTechniqueByName("Sharpen"), nullptr);
    D3DXHANDLE tint = fx->GetParameterByName(nullptr, "Tint");
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(fx->GetParameterByName(nullptr, "Nothing"), nullptr);

    ComPtr<IDirect3DTexture9> tex;
    ASSERT_EQ(Device->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, tex.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    tex->LockRect(0, &lr, nullptr, 0);
    // Rows are stepped by Pitch, in bytes, because a row may take more than the 8 bytes its two
    // texels need. The top byte is the unused X channel of X8R8G8B8.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0x00FF8040;
    tex->UnlockRect(0);

    Device->SetFVF(SCREEN_FVF);
    // Draws a 10 by 10 quad at column l with the named technique. The technique and parameters are
    // set before BeginPass, since a change made inside a pass would need CommitChanges to take
    // effect. An ASSERT in here leaves just the lambda, not the test.
    auto draw = [&](const char* technique, float l) {
        D3DXVECTOR4 half{0.5f, 1.0f, 1.0f, 1.0f};
        ASSERT_EQ(fx->SetTechnique(fx->GetTechniqueByName(technique)), D3D_OK);
        ASSERT_EQ(fx->SetVector(tint, &half), D3D_OK);
        ASSERT_EQ(fx->SetTexture(fx->GetParameterByName(nullptr, "Picture"), tex.Get()), D3D_OK);
        uint32_t passes = 0;
        ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
        ASSERT_EQ(passes, 1u);
        ASSERT_EQ(fx->BeginPass(0), D3D_OK);
        TScreenVertex v[4];
        ScreenQuad(v, l, 0, l + 10, 10, 0xFFFFFFFF);
        ASSERT_EQ(Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TScreenVertex)), D3D_OK);
        ASSERT_EQ(fx->EndPass(), D3D_OK);
        ASSERT_EQ(fx->End(), D3D_OK);
    };
    draw("Flat", 0);
    draw("Textured", 20);
    // after the effect the fixed pipeline draws again
    TScreenVertex v[4];
    ScreenQuad(v, 40, 0, 50, 10, 0xFF00FF00);
    // Unbinds stage 0 so that the last quad shows its vertex colour alone, with no texture left
    // over to modulate it.
    Device->SetTexture(0, nullptr);
    Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TScreenVertex));

    auto pic = ReadBackBuffer(Device.Get());
    uint32_t flat = pic.At(5, 5), textured = pic.At(25, 5);
    // Half of 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of 1. Green and
    // blue are multiplied by 1.0 and must be exact.
    EXPECT_NEAR(int(flat >> 16 & 0xFF), 128, 1);
    EXPECT_EQ(flat & 0xFFFF, 0xFFFFu);
    EXPECT_NEAR(int(textured >> 16 & 0xFF), 128, 1);  // 0xFF * 0.5
    EXPECT_EQ(textured & 0xFFFF, 0x8040u);
    EXPECT_EQ(pic.At(45, 5), 0xFF00FF00u);
}

TEST_F(D3DXTest, EffectThatDoesNotCompileFailsWithTheCompilersMessages) {
    const char* bad = "#technique Broken\nvec4 PixelMain() { return undefinedThing; }\n";
    ID3DXEffect* fx = nullptr;
    ComPtr<ID3DXBuffer> errors;
    EXPECT_EQ(D3DXCreateEffect(Device.Get(), bad, uint32_t(strlen(bad)), nullptr, nullptr, 0, nullptr, &fx, errors.ReleaseAndGetAddressOf()),
              E_FAIL);
    EXPECT_EQ(fx, nullptr);
    ASSERT_TRUE(errors);
    // The string is built from the pointer alone, so the error buffer has to end with a zero byte.
    std::string text(static_cast<const char*>(errors->GetBufferPointer()));
    EXPECT_NE(text.find("undefinedThing"), std::string::npos) << text;
    EXPECT_NE(text.find("Broken"), std::string::npos) << text;
    // 13 is the length of the text without its terminator. A null error pointer must also be
    // accepted when creation fails.
    EXPECT_EQ(D3DXCreateEffect(Device.Get(), "no techniques", 13, nullptr, nullptr, 0, nullptr, &fx, nullptr), D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DXCreateEffectFromFileA(Device.Get(), "/nonexistent/KWSharpen.fx", nullptr, nullptr, 0, nullptr, &fx, nullptr),
              D3DXERR_INVALIDDATA);
}

// A 3x2 24-bit BMP, bottom-up rows padded to four bytes.
std::vector<uint8_t> SmallBmp() {
    const uint32_t px[2][3] = {{0xFF0000, 0x00FF00, 0x0000FF}, {0xFFFFFF, 0x000000, 0x808080}};  // top row first
    // 54 bytes are the 14-byte file header plus the 40-byte info header. A row holds 3 * 3 = 9
    // bytes of colour, padded to 12.
    std::vector<uint8_t> b(54 + 12 * 2, 0);
    // memcpy is used because offsets such as 2 and 10 are not aligned for a uint32_t. It stores
    // the host's byte order, which must be little-endian to suit the format.
    auto u32 = [&](size_t o, uint32_t v) { memcpy(&b[o], &v, 4); };
    b[0] = 'B', b[1] = 'M';
    // In order: file size, offset of the pixels, info header size, width and height. The positive
    // height is what marks the rows as bottom-up.
    u32(2, uint32_t(b.size())), u32(10, 54), u32(14, 40), u32(18, 3), u32(22, 2);
    b[26] = 1, b[28] = 24;
    u32(34, 24);
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 3; ++x) {
            // File row 0 is the picture's bottom row, so it takes px[1]. Bytes go blue, green,
            // red: the blue texel px[0][2] is written at 54 + 12 + 6 = 72 as FF 00 00.
            uint32_t c = px[1 - row][x];
            uint8_t* p = &b[54 + size_t(row) * 12 + size_t(x) * 3];
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
        }
    return b;
}

// Encodes a picture of one solid colour, which lossy compression leaves nearly unchanged, so
// callers can compare texels within a small tolerance.
std::vector<uint8_t> EncodeJpeg(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t bl) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error handler must be in place before jpeg_create_compress, which may already report
    // errors through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w, c.image_height = h, c.input_components = 3, c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so the input description has to be filled in first;
    // the quality then adjusts the default tables.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(w * 3);
    for (uint32_t x = 0; x < w; ++x) row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = bl;
    while (c.next_scanline < h) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    // out and size are final once jpeg_finish_compress has run. The memory belongs to the caller,
    // as jpeg_destroy_compress does not release it, so it is copied and then freed.
    std::vector<uint8_t> data(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    return data;
}

TEST_F(D3DXTest, TexturesFromPicturesInMemory) {
    auto bmp = SmallBmp();
    ComPtr<IDirect3DTexture9> tex;
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device.Get(), bmp.data(), uint32_t(bmp.size()), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2,
                                                  1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0xFF00FF00,
                                                  &info, nullptr, tex.ReleaseAndGetAddressOf()),
              D3D_OK);
    EXPECT_EQ(info.Width, 3u);
    EXPECT_EQ(info.Height, 2u);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Reads through lr, so it is valid just while the level is locked.
    auto at = [&](int x, int y) { return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x]; };
    EXPECT_EQ(at(0, 0), 0xFFFF0000u);
    EXPECT_EQ(at(1, 0), 0x00000000u);  // the colour key
    EXPECT_EQ(at(2, 0), 0xFF0000FFu);
    EXPECT_EQ(at(0, 1), 0xFFFFFFFFu);
    EXPECT_EQ(at(2, 1), 0xFF808080u);
    tex->UnlockRect(0);

    // a JPEG libjpeg wrote, at the default size: rounded up to powers of two with a full chain
    auto jpeg = EncodeJpeg(20, 10, 200, 100, 50);
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device.Get(), jpeg.data(), uint32_t(jpeg.size()), D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                                                  0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr,
                                                  tex.ReleaseAndGetAddressOf()),
              D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
    D3DSURFACE_DESC d;
    tex->GetLevelDesc(0, &d);
    EXPECT_EQ(d.Width, 32u);
    EXPECT_EQ(d.Height, 16u);
    // The chain is 32x16, 16x8, 8x4, 4x2, 2x1 and 1x1. Level 3, read next, is 4x2, which shows
    // that the smaller levels were filled as well.
    EXPECT_EQ(tex->GetLevelCount(), 6u);
    ASSERT_EQ(tex->LockRect(3, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t p = *static_cast<const uint32_t*>(lr.pBits);
    EXPECT_NEAR(int(p >> 16 & 0xFF), 200, 4);
    EXPECT_NEAR(int(p >> 8 & 0xFF), 100, 4);
    EXPECT_NEAR(int(p & 0xFF), 50, 4);
    tex->UnlockRect(3);

    // the same into the default pool
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(Device.Get(), jpeg.data(), uint32_t(jpeg.size()), 0, 0, 1, 0, D3DFMT_X8R8G8B8,
                                                  D3DPOOL_DEFAULT, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr, nullptr,
                                                  tex.ReleaseAndGetAddressOf()),
              D3D_OK);

    // what is no picture, or a cut-off one
    IDirect3DTexture9* none = nullptr;
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(Device.Get(), junk, sizeof junk, &none), D3DXERR_INVALIDDATA);
    // 40 bytes stop inside the JPEG's headers, before any picture data, and the next call's 30
    // bytes stop inside the BMP's 54-byte headers. Both begin with a valid signature, so
    // recognising the format is not enough.
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(Device.Get(), jpeg.data(), 40, &none), D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(Device.Get(), bmp.data(), 30, &none), D3DXERR_INVALIDDATA);
    EXPECT_EQ(none, nullptr);
}

TEST_F(D3DXTest, SpriteDrawsTheTextureRectangleAtItsPositionModulated) {
    ComPtr<IDirect3DTexture9> tex;
    ASSERT_EQ(Device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.ReleaseAndGetAddressOf(), nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    tex->LockRect(0, &lr, nullptr, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = x < 4 ? 0xFFFFFFFFu : 0x00FFFFFFu;
    tex->UnlockRect(0);
    ComPtr<ID3DXSprite> sprite;
    ASSERT_EQ(D3DXCreateSprite(Device.Get(), sprite.ReleaseAndGetAddressOf()), D3D_OK);
    ASSERT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
    // Six by four texels from column 2: columns 2 and 3 are opaque and land on screen columns 30
    // and 31, while columns 4 to 7 are transparent and leave 32 to 35 black. Rows 0 to 3 land on
    // 20 to 23, so row 24 stays untouched.
    RECT src{2, 0, 8, 4};
    D3DXVECTOR3 pos(30, 20, 0);
    ASSERT_EQ(sprite->Draw(tex.Get(), &src, nullptr, &pos, 0xFFFF0000), D3D_OK);
    ASSERT_EQ(sprite->End(), D3D_OK);
    auto pic = ReadBackBuffer(Device.Get());
    EXPECT_EQ(pic.At(30, 20), 0xFFFF0000u);
    EXPECT_EQ(pic.At(31, 23), 0xFFFF0000u);
    EXPECT_EQ(pic.At(32, 20), 0xFF000000u);  // transparent texels
    EXPECT_EQ(pic.At(29, 20), 0xFF000000u);
    EXPECT_EQ(pic.At(30, 24), 0xFF000000u);
    // the device's states are as before
    uint32_t blend = 1;
    // blend starts at 1, so a call that wrote nothing would fail the check. Begin was not given
    // D3DXSPRITE_DONOTSAVESTATE, so End has to restore the state.
    Device->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
    EXPECT_EQ(blend, 0u);
    // The batch was already closed above, so a second End without a Begin must be refused.
    EXPECT_EQ(sprite->End(), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace kw

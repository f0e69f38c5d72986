#include "platform/gdi/GdiFont.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdlib>
#include <filesystem>

// fontconfig keeps what it parses of its configuration files to the end of the process, without
// a pointer LeakSanitizer can follow; the library has no frame pointers, so the suppression names it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace kw {
namespace {

// The face file opened by FreeType on its own, sized to AEm pixels.
struct TFreeType {
    explicit TFreeType(const std::string& AFile, double AEm) {
        EXPECT_EQ(FT_Init_FreeType(&Library), 0);
        EXPECT_EQ(FT_New_Face(Library, AFile.c_str(), 0, &Face), 0);
        FT_Set_Char_Size(Face, FT_F26Dot6(std::lround(AEm * 64)), 0, 72, 72);
    }
    ~TFreeType() {
        FT_Done_Face(Face);
        FT_Done_FreeType(Library);
    }
    int32_t Advance(char32_t ACode) {
        EXPECT_EQ(FT_Load_Char(Face, ACode, FT_LOAD_DEFAULT), 0);
        return int32_t((Face->glyph->advance.x + 32) >> 6);
    }
    FT_Library Library = nullptr;
    FT_Face Face = nullptr;
};

// Under the tests' font configuration (DejaVu only, every other family falling back to DejaVu
// Sans) "Arial" is DejaVu Sans; on a machine's own configuration it is whatever that puts there.
TEST(GdiFont, TheDefaultAndAMissingFaceAreDejaVuSansAndWeightsPickTheirFaces) {
    std::string error;
    struct TCase {
        const char* Face;
        int32_t Weight;
        bool Italic;
        const char* File;
    } cases[] = {
        {"", FW_NORMAL, false, "DejaVuSans.ttf"},
        {"Arial", FW_NORMAL, false, "DejaVuSans.ttf"},
        {"Arial", FW_BOLD, false, "DejaVuSans-Bold.ttf"},
        {"Arial", FW_HEAVY, false, "DejaVuSans-Bold.ttf"},
        {"DejaVu Sans", FW_NORMAL, true, "DejaVuSans-Oblique.ttf"},
    };
    for (const TCase& c : cases) {
        LOGFONT log;
        log.lfHeight = -15;
        log.lfFaceName = c.Face;
        log.lfWeight = c.Weight;
        log.lfItalic = c.Italic;
        auto font = TGdiFont::Load(log, error);
        ASSERT_TRUE(font) << error;
        EXPECT_EQ(std::filesystem::path(font->FileName()).filename(), c.File) << c.Face << " " << c.Weight;
    }
}

TEST(GdiFont, ExtentsAreFreeTypesAdvanceSumsAndTheCellIsTheWindowsAscentAndDescent) {
    std::string error;
    for (int32_t height : {-15, -11, 20, 40}) {
        SCOPED_TRACE(height);
        LOGFONT log;
        log.lfHeight = height;
        log.lfFaceName = "Arial";
        auto font = TGdiFont::Load(log, error);
        ASSERT_TRUE(font) << error;
        TFreeType ft(font->FileName(), font->EmSize());
        const std::u32string text = U"Camera lost: 12 Wg\u00e9";
        int32_t sum = 0;
        for (char32_t c : text) sum += ft.Advance(c);
        EXPECT_EQ(font->TextWidth(text), sum);
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft.Face, FT_SFNT_OS2));
        ASSERT_TRUE(os2);
        const double upem = ft.Face->units_per_EM;
        if (height < 0) {
            EXPECT_DOUBLE_EQ(font->EmSize(), -height);
            EXPECT_EQ(font->Metrics().tmAscent, std::lround(os2->usWinAscent * -height / upem));
            EXPECT_EQ(font->Metrics().tmDescent, std::lround(os2->usWinDescent * -height / upem));
        } else {
            EXPECT_EQ(font->Metrics().tmHeight, height);  // a positive height is the cell's
            EXPECT_NEAR(font->EmSize(), height * upem / (os2->usWinAscent + os2->usWinDescent), 1e-9);
        }
        EXPECT_EQ(font->Metrics().tmHeight, font->Metrics().tmAscent + font->Metrics().tmDescent);
    }
}

TEST(GdiFont, DrawnTextHasTheInkBoxOfFreeTypesGlyphs) {
    HFONT font = CreateFont(-30, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    ASSERT_NE(font, HFONT{}) << GdiFontError();
    TFreeType ft(GetFontFileName(font), 30);
    HBITMAP bitmap = CreateDIBitmap32(400, 80);
    HDC dc = CreateCompatibleDC();
    SelectObject(dc, bitmap);
    SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_BASELINE);
    const int32_t x0 = 20, baseline = 50;
    ASSERT_TRUE(TextOut(dc, x0, baseline, "Server lost: Wy"));
    // The ink FreeType renders for the same glyphs at whole-pixel pen positions.
    TRect expected{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    int32_t pen = x0;
    for (char32_t c : std::u32string(U"Server lost: Wy")) {
        ASSERT_EQ(FT_Load_Char(ft.Face, c, FT_LOAD_RENDER), 0);
        const FT_GlyphSlot g = ft.Face->glyph;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            for (unsigned col = 0; col < g->bitmap.width; ++col)
                if (g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col] > 128) {
                    const int32_t x = pen + g->bitmap_left + int32_t(col), y = baseline - g->bitmap_top + int32_t(row);
                    expected = {std::min(expected.Left, x), std::min(expected.Top, y), std::max(expected.Right, x), std::max(expected.Bottom, y)};
                }
        pen += int32_t((g->advance.x + 32) >> 6);
    }
    TRect ink{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 400; ++x)
            if (BitmapScanLine(bitmap, y)[x * 4 + 1] > 128) ink = {std::min(ink.Left, x), std::min(ink.Top, y), std::max(ink.Right, x), std::max(ink.Bottom, y)};
    EXPECT_EQ(ink.Left, expected.Left);
    EXPECT_EQ(ink.Top, expected.Top);
    EXPECT_EQ(ink.Right, expected.Right);
    EXPECT_EQ(ink.Bottom, expected.Bottom);
    DeleteDC(dc);
    DeleteObject(bitmap);
    DeleteObject(font);
}

TEST(GdiFont, NoFontFileAtAllIsOneErrorNamingTheFace) {
    // A new directory each run: fontconfig trusts its cache of a directory while the directory's
    // time stamp is unchanged, so a left-over one from a run that stopped half-way would be read
    // from that run's cache.
    std::string pattern = (std::filesystem::temp_directory_path() / "kw-gdi-no-fonts-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path empty = pattern;
    struct TRemove {
        std::filesystem::path Path;
        ~TRemove() {
            SetGdiFontDirectories({});
            std::error_code ignored;
            std::filesystem::remove_all(Path, ignored);
        }
    } remove{empty};
    SetGdiFontDirectories({empty.string()});
    std::string error;
    LOGFONT log;
    log.lfFaceName = "Arial";
    EXPECT_FALSE(TGdiFont::Load(log, error));
    SetGdiFontDirectories({});
    EXPECT_NE(error.find("\"Arial\""), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_TRUE(TGdiFont::Load(log, error)) << error;  // the system's fonts again
    EXPECT_EQ(error, "");
    // A host's own directory: every face comes from what it holds.
    auto system = TGdiFont::Load(LOGFONT{.lfFaceName = "DejaVu Sans Mono"}, error);
    ASSERT_TRUE(system);
    const std::filesystem::path shipped = empty / "shipped";
    std::filesystem::create_directories(shipped);
    std::filesystem::copy_file(system->FileName(), shipped / "mono.ttf", std::filesystem::copy_options::overwrite_existing);
    SetGdiFontDirectories({shipped.string()});
    auto font = TGdiFont::Load(log, error);
    SetGdiFontDirectories({});
    ASSERT_TRUE(font) << error;
    EXPECT_EQ(std::filesystem::path(font->FileName()), shipped / "mono.ttf");
    for (int32_t height : {-5000, INT32_MIN, INT32_MAX}) {
        log.lfHeight = height;
        EXPECT_FALSE(TGdiFont::Load(log, error)) << height;
        EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    }
}

TEST(GdiFont, Utf8DecodingReplacesMalformedBytes) {
    EXPECT_EQ(DecodeUtf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
    EXPECT_EQ(DecodeUtf8("\xc3"), std::u32string(1, 0xFFFD));              // cut short
    EXPECT_EQ(DecodeUtf8("\xc0\xaf" "b"), (std::u32string{0xFFFD, 0xFFFD, U'b'}));  // overlong
    EXPECT_EQ(DecodeUtf8("\xed\xa0\x80"), std::u32string(3, 0xFFFD));      // a surrogate
}

}  // namespace
}  // namespace kw

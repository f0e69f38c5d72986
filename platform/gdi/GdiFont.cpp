/*
 * Turns a GDI font description into a FreeType face wrapped by Cairo, then measures, breaks and
 * places text with it. Load and LoadEm both go through Open, which asks fontconfig for a file,
 * opens it, derives em size and metrics, and builds the scaled font. Lines, TextWidth and Glyphs
 * get their widths from one per-font cache behind Glyph, so measured and placed text agree. The
 * FreeType library and the chosen directories are shared by the process and guarded by one lock; a
 * change of directories affects later loads only.
 */
#include "platform/gdi/GdiFont.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>

namespace kw {

namespace {

constexpr const char* kDefaultFace = "DejaVu Sans";
// In pixels. Open tests the em against it before Cairo scales anything.
constexpr double kMaxEmSize = 2048;
constexpr size_t kMaxCachedGlyphs = 4096;

// FreeType's library and fontconfig's configuration: faces are opened and closed under the lock.
struct TFontSystem {
    // Held while matching as well as opening, since SetGdiFontDirectories may destroy Config. It
    // is not recursive: a thread that holds it must not call DoneFace.
    std::mutex Lock;
    FT_Library Library = nullptr;
    FcConfig* Config = nullptr;  // nil: fontconfig's current (system) configuration
};

// The first call initialises it, once even with several threads. A failed start leaves Library
// null for good, and Open reports that on each load.
TFontSystem& System() {
    static TFontSystem* s = [] {
        auto* system = new TFontSystem;  // fonts may be released while the process ends
        if (FT_Init_FreeType(&system->Library) != 0) system->Library = nullptr;
        return system;
    }();
    return *s;
}

// Cairo tells user data keys apart by address, so the content is irrelevant.
const cairo_user_data_key_t kFaceKey{};

// Cairo calls this when the last reference to the font face goes, which may be later than the
// TGdiFont's end. It takes the lock itself.
void DoneFace(void* AFace) {
    TFontSystem& s = System();
    std::lock_guard lock(s.Lock);
    FT_Done_Face(static_cast<FT_Face>(AFace));
}

// The file and face index fontconfig chooses; false when it has none.
bool MatchFile(FcConfig* AConfig, const std::string& AFace, int32_t AWeight, bool AItalic, std::string& AFile,
               int& AIndex) {
    // The caller holds the lock, which keeps AConfig alive. An unknown family normally still
    // matches, because fontconfig answers with the nearest font it has.
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(AFace.c_str()));
    // Weight 0 means "don't care" and becomes normal. The clamp keeps the value in the range the
    // conversion accepts; fontconfig has its own scale, where 400 becomes 80 and 700 becomes 200.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(AWeight == 0 ? FW_NORMAL : AWeight, 1, 1000)));
    FcPatternAddInteger(pattern, FC_SLANT, AItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(AConfig, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(AConfig, pattern, &result);
    FcPatternDestroy(pattern);
    bool found = false;
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        // The string belongs to the match, so it is copied before the match is destroyed below.
        AFile = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &AIndex) != FcResultMatch) AIndex = 0;
        found = true;
    }
    if (match) FcPatternDestroy(match);
    return found;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int32_t Round(double AValue) { return static_cast<int32_t>(std::lround(AValue)); }

}  // namespace

void SetGdiFontDirectories(const std::vector<std::string>& ADirectories) {
    TFontSystem& s = System();
    std::lock_guard lock(s.Lock);
    // Fonts already loaded hold an open face, not the configuration, so they outlive this.
    if (s.Config) FcConfigDestroy(s.Config);
    s.Config = nullptr;
    if (ADirectories.empty()) return;
    // A configuration of these directories with the user's cache directory (fontconfig complains
    // on every look-up without one).
    std::string xml = "<?xml version=\"1.0\"?><fontconfig><cachedir prefix=\"xdg\">fontconfig</cachedir>";
    for (const std::string& dir : ADirectories) {
        xml += "<dir>";
        for (char c : dir) {
            // A raw & or < in a directory name would break the XML and with it the whole
            // configuration.
            switch (c) {
                case '&': xml += "&amp;"; break;
                case '<': xml += "&lt;"; break;
                case '>': xml += "&gt;"; break;
                default: xml += c;
            }
        }
        xml += "</dir>";
    }
    xml += "</fontconfig>";
    s.Config = FcConfigCreate();
    if (!FcConfigParseAndLoadFromMemory(s.Config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue) ||
        !FcConfigBuildFonts(s.Config)) {
        // Unreadable: a configuration without fonts, so that look-ups fail clearly.
        FcConfigDestroy(s.Config);
        // Must not stay null: Open would take that for the system's configuration and find fonts
        // outside the directories asked for.
        s.Config = FcConfigCreate();
    }
}

std::u32string DecodeUtf8(std::string_view AText) {
    std::u32string out;
    out.reserve(AText.size());
    for (size_t i = 0; i < AText.size();) {
        const uint8_t b = static_cast<uint8_t>(AText[i]);
        // The lead byte's top bits give the number of continuation bytes; -1 marks a stray
        // continuation byte or an impossible lead. For E2 82 AC, more is 2 and code starts as 2,
        // then becomes 0x82 and finally 0x20AC.
        int more = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        char32_t code = more == 0 ? b : more == 1 ? b & 0x1F : more == 2 ? b & 0x0F : b & 0x07;
        // The whole sequence must lie inside the text. A negative count fails first, so it never
        // reaches the size_t conversion or the kLeast index.
        bool ok = more >= 0 && i + size_t(more) < AText.size();
        for (int k = 1; ok && k <= more; ++k) {
            const uint8_t c = static_cast<uint8_t>(AText[i + size_t(k)]);
            if ((c >> 6) != 2) ok = false;
            else code = code << 6 | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are malformed as well.
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (ok && (code < kLeast[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            // Only one byte is skipped, so what follows gets its own try: C3 41 gives U+FFFD and
            // then A.
            ++i;
            continue;
        }
        out.push_back(code);
        i += size_t(more) + 1;
    }
    return out;
}

std::shared_ptr<TGdiFont> TGdiFont::Load(const LOGFONT& AFont, std::string& AError) {
    // An em size of 0 tells Open to work from lfHeight.
    return Open(AFont, 0, AError);
}

std::shared_ptr<TGdiFont> TGdiFont::LoadEm(const std::string& AFace, int32_t AWeight, bool AItalic, double AEmSize,
                                           std::string& AError) {
    LOGFONT log;
    log.lfFaceName = AFace;
    log.lfWeight = AWeight;
    log.lfItalic = AItalic ? 1 : 0;
    log.lfQuality = ANTIALIASED_QUALITY;
    // A positive em size overrides lfHeight; 0 or less would fall back on it.
    return Open(log, AEmSize, AError);
}

// On failure it returns null with AError set, and the destructor of the half-built font frees what
// Cairo objects it already has.
std::shared_ptr<TGdiFont> TGdiFont::Open(const LOGFONT& AFont, double AEmSize, std::string& AError) {
    const std::string face = AFont.lfFaceName.empty() ? kDefaultFace : AFont.lfFaceName;
    auto font = std::shared_ptr<TGdiFont>(new TGdiFont);
    font->FLog = AFont;
    font->FLog.lfFaceName = face;
    FT_Face ftFace = nullptr;
    {
        TFontSystem& s = System();
        std::lock_guard lock(s.Lock);
        if (!s.Library) {
            AError = "Font \"" + face + "\" cannot be loaded: FreeType did not start";
            return nullptr;
        }
        FcConfig* config = s.Config ? s.Config : FcConfigGetCurrent();
        int index = 0;
        if (!MatchFile(config, face, AFont.lfWeight, AFont.lfItalic != 0, font->FFile, index)) {
            AError = "Font \"" + face + "\" not found: fontconfig knows no font file (not even " + kDefaultFace + ")";
            return nullptr;
        }
        // A face without units_per_EM is not scalable, and the size arithmetic below divides by
        // that value.
        if (FT_New_Face(s.Library, font->FFile.c_str(), index, &ftFace) != 0 || !ftFace->units_per_EM) {
            // Called directly, as DoneFace would wait for the lock held here.
            if (ftFace) FT_Done_Face(ftFace);
            AError = "Font \"" + face + "\" cannot be loaded from " + font->FFile;
            return nullptr;
        }
    }
    font->FFace = cairo_ft_font_face_create_for_ft_face(ftFace, 0);
    // Passes ownership of ftFace to the Cairo face. This stands outside the locked block because
    // DoneFace locks.
    if (cairo_font_face_set_user_data(font->FFace, &kFaceKey, ftFace, DoneFace) != CAIRO_STATUS_SUCCESS) {
        DoneFace(ftFace);
        AError = "Font \"" + face + "\" cannot be loaded: Cairo refused the face";
        return nullptr;
    }

    // GDI's cell: the Windows ascent and descent where the face has them.
    const double upem = ftFace->units_per_EM;
    // FreeType's descender is normally negative, below the baseline; the sign is turned so that
    // ascent + descent is the cell height.
    double ascent = ftFace->ascender, descent = -ftFace->descender;
    double avgWidth = 0;
    // FreeType marks a missing OS/2 table with version 0xFFFF. If both Windows values are zero,
    // the face's general ones stay.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ftFace, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
        if (os2->usWinAscent + os2->usWinDescent > 0) ascent = os2->usWinAscent, descent = os2->usWinDescent;
        avgWidth = os2->xAvgCharWidth;
    }
    // 64 bits, so that negating INT32_MIN below does not overflow.
    const int64_t height = AFont.lfHeight == 0 ? 16 : AFont.lfHeight;
    // A negative height is the em itself, a positive one the cell. With 1000 units, ascent 900 and
    // descent 300, height 24 gives an em of 20, ascent 18, descent 6 and internal leading 4.
    const double em = AEmSize > 0 ? AEmSize : height < 0 ? double(-height) : double(height) * upem / (ascent + descent);
    // Sizes come from cameras' metadata too: a glyph of a huge em would take gigabytes.
    if (!(em <= kMaxEmSize)) {
        AError = "Font \"" + face + "\" of " + std::to_string(std::lround(em)) + " pixels is larger than the " +
                 std::to_string(int(kMaxEmSize)) + " pixels allowed";
        return nullptr;
    }
    TEXTMETRIC& m = font->FMetrics;
    m.tmAscent = Round(ascent * em / upem);
    if (AEmSize <= 0 && height > 0) {
        m.tmHeight = static_cast<int32_t>(height);
        // The remainder, not a second rounding, so the cell keeps the requested height: equal
        // ascent and descent at height 15 would both round 7.5 to 8 and make 16.
        m.tmDescent = m.tmHeight - m.tmAscent;
    } else {
        m.tmDescent = Round(descent * em / upem);
        m.tmHeight = m.tmAscent + m.tmDescent;
    }
    m.tmInternalLeading = std::max(0, m.tmHeight - Round(em));
    m.tmExternalLeading = std::max(0, Round((ftFace->height - (ascent + descent)) * em / upem));
    m.tmAveCharWidth = Round(avgWidth * em / upem);
    m.tmMaxCharWidth = Round(double(ftFace->bbox.xMax - ftFace->bbox.xMin) * em / upem);
    m.tmWeight = AFont.lfWeight == 0 ? FW_NORMAL : AFont.lfWeight;
    m.tmItalic = AFont.lfItalic ? 1 : 0;
    font->FEm = em;
    font->FLineSpacing = ftFace->height * em / upem;

    cairo_matrix_t fontMatrix, ctm;
    cairo_matrix_init_scale(&fontMatrix, em, em);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_antialias(options, AFont.lfQuality == NONANTIALIASED_QUALITY ? CAIRO_ANTIALIAS_NONE
                                                                                        : CAIRO_ANTIALIAS_GRAY);
    font->FScaled = cairo_scaled_font_create(font->FFace, &fontMatrix, &ctm, options);
    cairo_font_options_destroy(options);
    if (cairo_scaled_font_status(font->FScaled) != CAIRO_STATUS_SUCCESS) {
        AError = "Font \"" + face + "\" cannot be scaled to " + std::to_string(em) + " pixels";
        return nullptr;
    }
    AError.clear();
    return font;
}

TGdiFont::~TGdiFont() {
    // The scaled font holds its own reference to the face; these calls only give up this object's
    // references.
    if (FScaled) cairo_scaled_font_destroy(FScaled);
    if (FFace) cairo_font_face_destroy(FFace);
}

TGdiFont::TGlyph TGdiFont::Glyph(char32_t ACode) {
    std::lock_guard lock(FLock);
    // Returned by value, because a later call may clear the map.
    if (auto it = FGlyphs.find(ACode); it != FGlyphs.end()) return it->second;
    TGlyph glyph;
    // Cairo's lock: the face is shared with its drawing, sized for this font.
    if (FT_Face face = cairo_ft_scaled_font_lock_face(FScaled)) {
        glyph.Index = FT_Get_Char_Index(face, ACode);
        // Advances are in 64ths of a pixel and are rounded to whole ones: 680 is 10.625 pixels,
        // and (680 + 32) >> 6 gives 11. If loading fails, the advance stays 0 and is cached so.
        if (FT_Load_Glyph(face, glyph.Index, FT_LOAD_DEFAULT) == 0)
            glyph.Advance = static_cast<int32_t>((face->glyph->advance.x + 32) >> 6);
        cairo_ft_scaled_font_unlock_face(FScaled);
    }
    // Texts may come from cameras: the cache starts again rather than grow without end.
    if (FGlyphs.size() >= kMaxCachedGlyphs) FGlyphs.clear();
    FGlyphs.emplace(ACode, glyph);
    return glyph;
}

int32_t TGdiFont::Advance(char32_t ACode) { return Glyph(ACode).Advance; }

// An advance does not depend on its neighbours, so widths of parts add up; Lines relies on this
// when it sums words.
int32_t TGdiFont::TextWidth(std::u32string_view AText) {
    int32_t width = 0;
    for (char32_t c : AText) width += Advance(c);
    return width;
}

std::vector<TGdiFont::TLine> TGdiFont::Lines(std::u32string_view AText, bool ASingleLine, double AWrapWidth) {
    // Starts with one paragraph, so an empty text still gives one line, and a break at the end
    // gives an empty last line.
    std::vector<std::u32string> paragraphs(1);
    for (size_t i = 0; i < AText.size(); ++i) {
        const char32_t c = AText[i];
        if (c != U'\r' && c != U'\n') {
            paragraphs.back().push_back(c);
        } else if (!ASingleLine) {
            paragraphs.emplace_back();
            // CR LF and LF CR are one break.
            if (i + 1 < AText.size() && (AText[i + 1] == U'\r' || AText[i + 1] == U'\n') && AText[i + 1] != c) ++i;
        }
    }
    std::vector<TLine> lines;
    for (const std::u32string& p : paragraphs) {
        if (AWrapWidth <= 0) {
            lines.push_back({p, TextWidth(p)});
            continue;
        }
        // Greedy: words go on while they fit.
        size_t i = 0;
        // Runs at least once, so an empty paragraph keeps its line.
        do {
            TLine line;
            while (i < p.size()) {
                // A word carries its leading spaces, so their width counts when testing the fit.
                size_t end = i;
                while (end < p.size() && p[end] == U' ') ++end;
                while (end < p.size() && p[end] != U' ') ++end;
                const std::u32string_view word(p.data() + i, end - i);
                const int32_t w = TextWidth(word);
                // The first word is taken whatever its width, so each pass moves on. At wrap width
                // 50, "aaa" of 30 fits, " bbb" of 35 would make 65 and breaks; its space is then
                // skipped and the next line is "bbb".
                if (!line.Text.empty() && line.Width + w > AWrapWidth) break;
                line.Text.append(word);
                line.Width += w;
                i = end;
            }
            while (i < p.size() && p[i] == U' ') ++i;
            lines.push_back(std::move(line));
        } while (i < p.size());
    }
    return lines;
}

// Appends to AGlyphs without clearing it, so a caller that reuses the vector empties it first.
int32_t TGdiFont::Glyphs(std::u32string_view AText, double AX, double ABaseline, std::vector<cairo_glyph_t>& AGlyphs) {
    int32_t width = 0;
    for (char32_t c : AText) {
        const TGlyph g = Glyph(c);
        AGlyphs.push_back(cairo_glyph_t{g.Index, AX + width, ABaseline});
        width += g.Advance;
    }
    return width;
}

}  // namespace kw

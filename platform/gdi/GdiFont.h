#pragma once
// A font face of GDI and GDI+: the file fontconfig matches, opened by FreeType and drawn by Cairo,
// with GDI's metrics (cell height from the face's Windows ascent and descent, whole-pixel advances
// of the hinted glyphs, no kerning).

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/gdi/WinGdi.h"

namespace kw {

// Font look-ups read only these directories from now on (an empty list: the system's fontconfig
// set again). For hosts that ship their fonts, and for tests. Fonts made before keep their files.
void SetGdiFontDirectories(const std::vector<std::string>& ADirectories);

// The code points of UTF-8 text; a malformed byte gives U+FFFD.
std::u32string DecodeUtf8(std::string_view AText);

class TGdiFont {
public:
    // Nil, with AError set to one line naming the face, when no font file can be loaded.
    static std::shared_ptr<TGdiFont> Load(const LOGFONT& AFont, std::string& AError);
    // The same face at an em size in pixels (GDI+ fonts).
    static std::shared_ptr<TGdiFont> LoadEm(const std::string& AFace, int32_t AWeight, bool AItalic, double AEmSize,
                                            std::string& AError);
    ~TGdiFont();
    TGdiFont(const TGdiFont&) = delete;
    TGdiFont& operator=(const TGdiFont&) = delete;

    const LOGFONT& Log() const { return FLog; }
    const TEXTMETRIC& Metrics() const { return FMetrics; }
    double EmSize() const { return FEm; }
    // Line spacing of GDI+ (the face's line height at the em size).
    double LineSpacing() const { return FLineSpacing; }
    const std::string& FileName() const { return FFile; }
    cairo_scaled_font_t* ScaledFont() const { return FScaled; }

    // The whole-pixel advance of a code point (of the face's missing-glyph shape when it has none).
    int32_t Advance(char32_t ACode);
    int32_t TextWidth(std::u32string_view AText);
    struct TLine {
        std::u32string Text;
        int32_t Width = 0;
    };
    // Lines of a text: breaks at CR LF, LF CR, CR and LF unless ASingleLine (which drops them);
    // with AWrapWidth above 0 also at spaces where a line would pass it (the spaces at a break
    // dropped; a word wider than the width stays whole).
    std::vector<TLine> Lines(std::u32string_view AText, bool ASingleLine, double AWrapWidth);
    // Glyphs of a text from (AX, ABaseline) on, each advanced by its whole-pixel width; answers the width.
    int32_t Glyphs(std::u32string_view AText, double AX, double ABaseline, std::vector<cairo_glyph_t>& AGlyphs);

private:
    TGdiFont() = default;
    static std::shared_ptr<TGdiFont> Open(const LOGFONT& AFont, double AEmSize, std::string& AError);
    struct TGlyph {
        uint32_t Index = 0;
        int32_t Advance = 0;
    };
    TGlyph Glyph(char32_t ACode);

    LOGFONT FLog;
    TEXTMETRIC FMetrics;
    double FEm = 0;
    double FLineSpacing = 0;
    std::string FFile;
    cairo_font_face_t* FFace = nullptr;
    cairo_scaled_font_t* FScaled = nullptr;
    std::mutex FLock;  // the glyph cache
    std::unordered_map<char32_t, TGlyph> FGlyphs;
};

}  // namespace kw

#pragma once
// GDI as the drawing code calls it (device contexts, pens, brushes, fonts, blits and text),
// drawn into the 32-bit bitmaps of platform/WinBitmap.h through Cairo image surfaces, with
// FreeType fonts found through fontconfig.
//
// Colours are COLORREF values 0x00BBGGRR. Shapes are drawn without antialiasing on pixel centres,
// right and bottom edges exclusive, as GDI draws them; text is antialiased unless the font asks
// for NONANTIALIASED_QUALITY. A pixel's fourth byte is not defined by drawing (GDI leaves it too).
//
// Objects are numeric handles, 0 for none, typed so that SelectObject and DeleteObject pick the
// right kind. A device context is used by one thread at a time; different contexts may draw on
// different threads, also into the same bitmap when the areas do not overlap.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"
#include "platform/WinBitmap.h"
#include "platform/WinText.h"

typedef struct _cairo cairo_t;

namespace kw {

using COLORREF = uint32_t;

constexpr COLORREF RGB(uint8_t ARed, uint8_t AGreen, uint8_t ABlue) {
    return COLORREF(ARed) | COLORREF(AGreen) << 8 | COLORREF(ABlue) << 16;
}
constexpr uint8_t GetRValue(COLORREF AColor) { return uint8_t(AColor); }
constexpr uint8_t GetGValue(COLORREF AColor) { return uint8_t(AColor >> 8); }
constexpr uint8_t GetBValue(COLORREF AColor) { return uint8_t(AColor >> 16); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

enum class HDC : uintptr_t {};
enum class HPEN : uintptr_t {};
enum class HBRUSH : uintptr_t {};
enum class HFONT : uintptr_t {};

// --- device contexts ---

// A memory context with no bitmap selected (AReference is ignored: every context is 32-bit).
HDC CreateCompatibleDC(HDC AReference = HDC{});
bool DeleteDC(HDC ADC);
// The bitmap is drawn into until another is selected; answers the previous one (0 for none). A
// bitmap may be selected into several contexts.
HBITMAP SelectObject(HDC ADC, HBITMAP ABitmap);
HPEN SelectObject(HDC ADC, HPEN APen);
HBRUSH SelectObject(HDC ADC, HBRUSH ABrush);
HFONT SelectObject(HDC ADC, HFONT AFont);
HBITMAP GetCurrentBitmap(HDC ADC);

// The pen, brush and font of a new context: a black 1-pixel pen, a white brush, the default font.
enum : int32_t { WHITE_BRUSH = 0, BLACK_BRUSH = 4, NULL_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8, DEFAULT_GUI_FONT = 17 };
HBRUSH GetStockBrush(int32_t AIndex);
HPEN GetStockPen(int32_t AIndex);
// DEFAULT_GUI_FONT: DejaVu Sans, 11 pixels em (8 points at 96 dpi). 0 when no font can be loaded.
HFONT GetStockFont(int32_t AIndex);

// --- pens and brushes ---
enum : int32_t { PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5, PS_INSIDEFRAME = 6 };
HPEN CreatePen(int32_t AStyle, int32_t AWidth, COLORREF AColor);
HBRUSH CreateSolidBrush(COLORREF AColor);
bool DeleteObject(HPEN APen);
bool DeleteObject(HBRUSH ABrush);
bool DeleteObject(HFONT AFont);
// Bitmaps are deleted with DeleteObject of WinBitmap.h (a bitmap still selected stays alive in
// its contexts until they let it go).

// --- palettes (for bitmaps of one byte a pixel: what each value stands for) ---
enum class HPALETTE : uintptr_t {};
struct PALETTEENTRY {
    uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
    friend bool operator==(const PALETTEENTRY&, const PALETTEENTRY&) = default;
};
struct LOGPALETTE {
    uint16_t palVersion = 0x300;
    std::vector<PALETTEENTRY> palPalEntry;  // 1 to 256 entries
};
// 0 for no entries or more than 256.
HPALETTE CreatePalette(const LOGPALETTE& APalette);
// Copies up to ACount entries from AStart; answers how many (0 for an unknown palette).
uint32_t GetPaletteEntries(HPALETTE APalette, uint32_t AStart, uint32_t ACount, PALETTEENTRY* AEntries);
bool DeleteObject(HPALETTE APalette);

// --- state ---
enum : int32_t { TRANSPARENT = 1, OPAQUE = 2 };
enum : int32_t { ALTERNATE = 1, WINDING = 2 };
enum : int32_t { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };
constexpr int32_t STRETCH_DELETESCANS = COLORONCOLOR;
constexpr int32_t STRETCH_HALFTONE = HALFTONE;
enum : int32_t { MM_TEXT = 1 };
enum : uint32_t { TA_LEFT = 0, TA_TOP = 0, TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24 };

// Each setter answers the previous value (0 for an unknown context).
COLORREF SetTextColor(HDC ADC, COLORREF AColor);
COLORREF SetBkColor(HDC ADC, COLORREF AColor);
int32_t SetBkMode(HDC ADC, int32_t AMode);
int32_t SetPolyFillMode(HDC ADC, int32_t AMode);
int32_t SetStretchBltMode(HDC ADC, int32_t AMode);
int32_t GetStretchBltMode(HDC ADC);
int32_t SetMapMode(HDC ADC, int32_t AMode);
uint32_t SetTextAlign(HDC ADC, uint32_t AAlign);

// --- shapes (false for an unknown context) ---
// Fills [Left, Right) x [Top, Bottom) with the brush.
bool FillRect(HDC ADC, const TRect& ARect, HBRUSH ABrush);
// Outline with the pen and inside with the brush, the right and bottom edges exclusive.
bool Rectangle(HDC ADC, int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom);
bool Ellipse(HDC ADC, int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom);
// The inside of the closed outline by the context's fill mode with the brush (ALTERNATE: even-odd;
// WINDING: non-zero), by the scan-line rule of platform/PolygonSpans.h that the privacy masks
// are burnt in by; then the outline with the pen.
bool Polygon(HDC ADC, const TPoint* APoints, int32_t ACount);
bool Polyline(HDC ADC, const TPoint* APoints, int32_t ACount);
bool MoveToEx(HDC ADC, int32_t AX, int32_t AY, TPoint* APrevious = nullptr);
// A line with the pen from the current position, leaving out the end pixel.
bool LineTo(HDC ADC, int32_t AX, int32_t AY);
COLORREF SetPixel(HDC ADC, int32_t AX, int32_t AY, COLORREF AColor);
// CLR_INVALID outside the bitmap.
COLORREF GetPixel(HDC ADC, int32_t AX, int32_t AY);

// --- blits ---
enum : uint32_t { SRCCOPY = 0x00CC0020, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062 };
// Copies a rectangle (clipped to both bitmaps); false for unknown contexts or another raster operation.
bool BitBlt(HDC ADest, int32_t AX, int32_t AY, int32_t AWidth, int32_t AHeight, HDC ASource, int32_t ASrcX,
            int32_t ASrcY, uint32_t ARop);
// Scales a rectangle; a negative width or height mirrors. By the destination's stretch mode:
// HALFTONE averages the source area each destination pixel covers (weights by covered area);
// the other modes take the source pixel under the destination pixel's centre.
bool StretchBlt(HDC ADest, int32_t AX, int32_t AY, int32_t AWidth, int32_t AHeight, HDC ASource, int32_t ASrcX,
                int32_t ASrcY, int32_t ASrcWidth, int32_t ASrcHeight, uint32_t ARop);

// --- fonts ---
// Weights and character sets: platform/WinText.h.
enum : uint8_t { DEFAULT_QUALITY = 0, DRAFT_QUALITY = 1, PROOF_QUALITY = 2, NONANTIALIASED_QUALITY = 3, ANTIALIASED_QUALITY = 4, CLEARTYPE_QUALITY = 5 };

struct LOGFONT {
    int32_t lfHeight = 0;  // < 0: the em size in pixels; > 0: the cell height (ascent + descent); 0: 16
    // Kept but not drawn: glyphs have the face's own widths, text runs level, without underline
    // or strike-out (what the drawing code asks for).
    int32_t lfWidth = 0;
    int32_t lfEscapement = 0;
    int32_t lfOrientation = 0;
    int32_t lfWeight = FW_NORMAL;
    uint8_t lfItalic = 0;
    uint8_t lfUnderline = 0;
    uint8_t lfStrikeOut = 0;
    uint8_t lfCharSet = DEFAULT_CHARSET;
    uint8_t lfOutPrecision = 0;
    uint8_t lfClipPrecision = 0;
    uint8_t lfQuality = DEFAULT_QUALITY;
    uint8_t lfPitchAndFamily = 0;
    std::string lfFaceName;  // UTF-8; empty: DejaVu Sans
};

// A font of the face fontconfig matches for the name, weight and slant (a face not installed is
// replaced as fontconfig says: "Arial" by Liberation Sans where that is installed, else by DejaVu
// Sans). 0 when no font file at
// all can be loaded, or for an em size above 2048 pixels; GdiFontError then says why, in one line
// naming the face.
HFONT CreateFontIndirect(const LOGFONT& AFont);
HFONT CreateFont(int32_t AHeight, int32_t AWidth, int32_t AEscapement, int32_t AOrientation, int32_t AWeight,
                 uint32_t AItalic, uint32_t AUnderline, uint32_t AStrikeOut, uint32_t ACharSet,
                 uint32_t AOutPrecision, uint32_t AClipPrecision, uint32_t AQuality, uint32_t APitchAndFamily,
                 std::string_view AFaceName);
// Why the calling thread's last CreateFont failed ("" after a success).
std::string GdiFontError();
// The file a font was loaded from (tests, diagnostics); "" for an unknown font.
std::string GetFontFileName(HFONT AFont);

struct TEXTMETRIC {
    int32_t tmHeight = 0;  // ascent + descent
    int32_t tmAscent = 0;
    int32_t tmDescent = 0;
    int32_t tmInternalLeading = 0;  // tmHeight - em size
    int32_t tmExternalLeading = 0;
    int32_t tmAveCharWidth = 0;
    int32_t tmMaxCharWidth = 0;
    int32_t tmWeight = 0;
    uint8_t tmItalic = 0;
};
bool GetTextMetrics(HDC ADC, TEXTMETRIC& AMetrics);
bool GetFontMetrics(HFONT AFont, TEXTMETRIC& AMetrics);

// --- text (UTF-8) ---
// The width is the sum of the glyphs' advances in whole pixels (no kerning, as GDI); the height
// is the font's tmHeight. False for an unknown context or a context without a font.
bool GetTextExtentPoint32(HDC ADC, std::string_view AText, TSize& ASize);
// One line at (AX, AY) by the text alignment: glyphs in the text colour, and with OPAQUE the
// text's cell in the background colour first.
bool TextOut(HDC ADC, int32_t AX, int32_t AY, std::string_view AText);

enum : uint32_t { ETO_OPAQUE = 0x2, ETO_CLIPPED = 0x4 };
// TextOut with a rectangle: ETO_OPAQUE fills it with the background colour first (instead of the
// text's cell), ETO_CLIPPED keeps the glyphs inside it. ARect may be nil without those options.
bool ExtTextOut(HDC ADC, int32_t AX, int32_t AY, uint32_t AOptions, const TRect* ARect, std::string_view AText);

// Lays text out in ARect by the DT_* formats of platform/WinText.h (DT_EXPANDTABS is not acted
// on): lines break at CR LF, LF CR, CR and LF unless DT_SINGLELINE, and with DT_WORDBREAK at
// spaces where a line would pass the right edge (a word wider than the rectangle stays whole).
// DT_VCENTER and DT_BOTTOM act on single lines only, as in GDI. "&" marks a
// mnemonic (dropped; "&&" gives "&") unless DT_NOPREFIX. Drawing is clipped to ARect unless
// DT_NOCLIP. DT_CALCRECT draws nothing and sets ARect's right and bottom to the text's extent.
// Answers the height of the text (for DT_VCENTER / DT_BOTTOM: its bottom offset from ARect.Top),
// 0 on failure.
int32_t DrawText(HDC ADC, std::string_view AText, TRect& ARect, uint32_t AFormat);

// For the drawing layers beside GDI (GDI+): a Cairo context over the bitmap selected in ADC, nil
// when none is; the pixels stay alive until GdiEndCairo.
cairo_t* GdiBeginCairo(HDC ADC);
void GdiEndCairo(cairo_t* AContext);

}  // namespace kw

#pragma once
// The runtime's bitmap and canvas classes over GDI (platform/gdi/WinGdi.h): a TBitmap is a 32-bit
// DIB with a canvas whose pen, brush and font are plain values turned into GDI objects when it draws.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/Types.h"
#include "platform/gdi/WinGdi.h"

namespace kw {

using TColor = int32_t;  // 0x00BBGGRR, as COLORREF
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

enum class TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum class TBrushStyle { bsSolid, bsClear };
enum class TFillMode { fmAlternate, fmWinding };
using enum TPenStyle;
using enum TBrushStyle;
using enum TFillMode;

struct TPen {
    TColor Color = clBlack;
    int32_t Width = 1;
    TPenStyle Style = psSolid;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// Size in points at 96 dpi unless Height is set (pixels, negative: em size), as the runtime's font.
struct TFont {
    std::string Name = "DejaVu Sans";
    int32_t Size = 8;
    int32_t Height = 0;  // 0: from Size
    TColor Color = clBlack;
    uint8_t Style = 0;  // TFontStyle bits
    uint8_t Quality = DEFAULT_QUALITY;
    int32_t PixelHeight() const { return Height != 0 ? Height : -(Size * 96 + 36) / 72; }
};

class TBitmap;

// Draws on a device context; its pen, brush and font apply from the next call.
class TCanvas {
public:
    TCanvas();
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TPen Pen;
    TBrush Brush;
    TFont Font;
    TFillMode FillMode = fmAlternate;

    HDC Handle() const { return FDC; }
    void FillRect(const TRect& ARect);
    void Rectangle(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom);
    void Rectangle(const TRect& ARect) { Rectangle(ARect.Left, ARect.Top, ARect.Right, ARect.Bottom); }
    void Ellipse(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom);
    void Polygon(std::span<const TPoint> APoints);
    void Polyline(std::span<const TPoint> APoints);
    void MoveTo(int32_t AX, int32_t AY);
    void LineTo(int32_t AX, int32_t AY);
    // Text in the font's colour; with a solid brush its cell is painted in the brush colour first.
    void TextOut(int32_t AX, int32_t AY, std::string_view AText);
    void TextRect(const TRect& ARect, int32_t AX, int32_t AY, std::string_view AText);
    TSize TextExtent(std::string_view AText);
    int32_t TextWidth(std::string_view AText) { return TextExtent(AText).cx; }
    int32_t TextHeight(std::string_view AText) { return TextExtent(AText).cy; }
    TColor GetPixel(int32_t AX, int32_t AY);
    void SetPixel(int32_t AX, int32_t AY, TColor AColor);
    // A copy of a rectangle of another canvas, scaled by this canvas's stretch mode (COLORONCOLOR
    // unless set).
    void CopyRect(const TRect& ADest, TCanvas& ASource, const TRect& ASourceRect);
    // A whole bitmap at (AX, AY), or scaled into a rectangle.
    void Draw(int32_t AX, int32_t AY, TBitmap& ABitmap);
    void StretchDraw(const TRect& ADest, TBitmap& ABitmap);
    int32_t CopyMode = SRCCOPY;

private:
    friend class TBitmap;
    // Makes the GDI objects of changed values; the font only for text.
    void Select(bool AText = false);
    HDC FDC;
    HPEN FPen{};
    HBRUSH FBrush{};
    HFONT FFont{};
    TPen FPenMade;
    TBrush FBrushMade;
    TFont FFontMade;
    bool FMade = false;
    bool FFontMadeOnce = false;
};

enum class TPixelFormat { pfDevice, pf1bit, pf8bit, pf24bit, pf32bit };
using enum TPixelFormat;

// A 32-bit device-independent bitmap, top row first. PixelFormat is kept as set (callers check it)
// but the pixels are always 32-bit.
class TBitmap {
public:
    TBitmap();
    TBitmap(int32_t AWidth, int32_t AHeight);
    ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    // Keeps the pixels that still fit; new pixels are black. A size below 1 leaves no pixels.
    void SetSize(int32_t AWidth, int32_t AHeight);
    void SetWidth(int32_t AWidth) { SetSize(AWidth, FHeight); }
    void SetHeight(int32_t AHeight) { SetSize(FWidth, AHeight); }
    TPixelFormat PixelFormat = pf32bit;
    // Row ARow as B, G, R, A bytes; nil outside the bitmap.
    uint8_t* ScanLine(int32_t ARow) const;
    HBITMAP Handle() const { return FBitmap; }
    TCanvas& Canvas() { return FCanvas; }
    bool SaveToFile(const std::string& AFileName) const;

private:
    int32_t FWidth = 0, FHeight = 0;
    HBITMAP FBitmap = 0;
    TCanvas FCanvas;
};

}  // namespace kw

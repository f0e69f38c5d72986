#pragma once
// The GDI+ pieces the overlays draw with: ARGB colours, a path made of a string's glyph outlines,
// and a graphics object over a device context that strokes and fills paths, antialiased.
// Drawn by Cairo into the bitmap selected in the context (platform/gdi/WinGdi.h).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gdi/WinGdi.h"

namespace kw::Gdiplus {

using ARGB = uint32_t;

enum class Status { Ok = 0, GenericError = 1, InvalidParameter = 2, FontFamilyNotFound = 14 };

// GDI+ needs no start here; these count its users so that a host can see it was started as often
// as shut down.
struct GdiplusStartupInput {
    uint32_t GdiplusVersion = 1;
};
Status GdiplusStartup(uintptr_t* AToken, const GdiplusStartupInput* AInput, void* AOutput);
void GdiplusShutdown(uintptr_t AToken);
int32_t GdiplusUsers();

// A colour 0xAARRGGBB (alpha not premultiplied).
class Color {
public:
    constexpr Color() = default;
    constexpr explicit Color(ARGB AValue) : FValue(AValue) {}
    constexpr Color(uint8_t ARed, uint8_t AGreen, uint8_t ABlue) : FValue(MakeARGB(255, ARed, AGreen, ABlue)) {}
    constexpr Color(uint8_t AAlpha, uint8_t ARed, uint8_t AGreen, uint8_t ABlue)
        : FValue(MakeARGB(AAlpha, ARed, AGreen, ABlue)) {}
    static constexpr ARGB MakeARGB(uint8_t AAlpha, uint8_t ARed, uint8_t AGreen, uint8_t ABlue) {
        return ARGB(AAlpha) << 24 | ARGB(ARed) << 16 | ARGB(AGreen) << 8 | ABlue;
    }
    // An opaque colour from a GDI value 0x00BBGGRR.
    static constexpr Color FromCOLORREF(COLORREF AColor) {
        return Color(255, GetRValue(AColor), GetGValue(AColor), GetBValue(AColor));
    }
    constexpr ARGB GetValue() const { return FValue; }
    constexpr uint8_t GetA() const { return uint8_t(FValue >> 24); }
    constexpr uint8_t GetR() const { return uint8_t(FValue >> 16); }
    constexpr uint8_t GetG() const { return uint8_t(FValue >> 8); }
    constexpr uint8_t GetB() const { return uint8_t(FValue); }
    constexpr COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
    friend constexpr bool operator==(const Color&, const Color&) = default;

private:
    ARGB FValue = 0xFF000000;
};

struct RectF {
    float X = 0, Y = 0, Width = 0, Height = 0;
};

enum class StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
using enum StringAlignment;

enum StringFormatFlags : int32_t {
    StringFormatFlagsDirectionRightToLeft = 0x0001,
    StringFormatFlagsDirectionVertical = 0x0002,
    StringFormatFlagsNoWrap = 0x1000,
};

enum FontStyle : int32_t { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleBoldItalic = 3 };

enum class SmoothingMode { SmoothingModeDefault = 0, SmoothingModeNone = 3, SmoothingModeAntiAlias = 4 };
using enum SmoothingMode;

// Where lines go in the layout rectangle, and whether they wrap. Vertical text runs top to
// bottom, its lines from right to left (the glyphs turned a quarter clockwise).
class StringFormat {
public:
    explicit StringFormat(int32_t AFlags = 0) : FFlags(AFlags) {}
    void SetAlignment(StringAlignment AValue) { FAlignment = AValue; }
    void SetLineAlignment(StringAlignment AValue) { FLineAlignment = AValue; }
    void SetFormatFlags(int32_t AFlags) { FFlags = AFlags; }
    StringAlignment GetAlignment() const { return FAlignment; }
    StringAlignment GetLineAlignment() const { return FLineAlignment; }
    int32_t GetFormatFlags() const { return FFlags; }

private:
    StringAlignment FAlignment = StringAlignmentNear;
    StringAlignment FLineAlignment = StringAlignmentNear;
    int32_t FFlags = 0;
};

// A font family by name, matched through fontconfig as GDI fonts are ("Arial" becomes what the
// machine's fontconfig puts in its place: Liberation Sans where it is installed, else DejaVu Sans). GetLastStatus is FontFamilyNotFound when no font file can be
// loaded at all.
class FontFamily {
public:
    explicit FontFamily(std::string_view AName);
    const std::string& GetName() const { return FName; }
    Status GetLastStatus() const { return FStatus; }

private:
    std::string FName;
    Status FStatus = Status::Ok;
};

struct TPathData;

// Figures in pixel coordinates; AddString adds the glyph outlines of a text laid out in a rectangle.
class GraphicsPath {
public:
    GraphicsPath();
    ~GraphicsPath();
    GraphicsPath(const GraphicsPath&) = delete;
    GraphicsPath& operator=(const GraphicsPath&) = delete;

    // AEmSize in pixels; lines break at CR LF / LF CR / CR / LF and, unless the format says
    // NoWrap, at spaces before the rectangle's right edge. A rectangle of width or height 0 does
    // not limit the layout.
    Status AddString(std::string_view AText, const FontFamily& AFamily, int32_t AStyle, float AEmSize,
                     const RectF& ALayout, const StringFormat* AFormat);
    // The union of the figures' points; an empty rectangle for an empty path.
    RectF GetBounds() const;
    bool IsEmpty() const;
    const TPathData& Data() const { return *FData; }

private:
    std::unique_ptr<TPathData> FData;
};

class Pen {
public:
    explicit Pen(const Color& AColor, float AWidth = 1.0f) : FColor(AColor), FWidth(AWidth) {}
    Color GetColor() const { return FColor; }
    float GetWidth() const { return FWidth; }

private:
    Color FColor;
    float FWidth;
};

class SolidBrush {
public:
    explicit SolidBrush(const Color& AColor) : FColor(AColor) {}
    Color GetColor() const { return FColor; }

private:
    Color FColor;
};

// Draws into the bitmap selected in a device context at the time of each call (nothing, with
// InvalidParameter, when none is).
class Graphics {
public:
    explicit Graphics(HDC ADC) : FDC(ADC) {}
    static std::unique_ptr<Graphics> FromHDC(HDC ADC) { return std::make_unique<Graphics>(ADC); }
    void SetSmoothingMode(SmoothingMode AMode) { FSmoothing = AMode; }
    SmoothingMode GetSmoothingMode() const { return FSmoothing; }
    // The pen is centred on the outline: a width of w reaches w/2 on each side; mitred joins (limit 10).
    Status DrawPath(const Pen& APen, const GraphicsPath& APath);
    Status FillPath(const SolidBrush& ABrush, const GraphicsPath& APath);
    Status Clear(const Color& AColor);

private:
    HDC FDC;
    SmoothingMode FSmoothing = SmoothingModeDefault;
};

}  // namespace kw::Gdiplus

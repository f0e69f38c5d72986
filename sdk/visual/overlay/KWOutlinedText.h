#pragma once
// Outlined and shadowed text drawn with GDI+ (platform/gdi) into new 32-bit bitmaps, which the
// device turns into textures and the branding handler uses for its company header. Colours are
// GDI+ ARGB values except the background, a platform colour value 0x00BBGGRR.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Types.h"
#include "platform/WinBitmap.h"

#if __has_include("platform/gdi/GdiPlus.h")
#include "platform/gdi/GdiPlus.h"
#endif

namespace kw {

// GDI+ string alignment: near, centre, far.
enum class TKWTextAlign : int32_t { taNear = 0, taCenter = 1, taFar = 2 };

#if __has_include("platform/gdi/GdiPlus.h")
// Draws AText as a path in the font family AFontName (em size ASize, style AFontStyle) into the
// rectangle's left and top with its width and height less one, antialiased: stroked with
// AOutLineColor AOutLineWidth wide when that is above 0, then filled with AColor. Vertical text
// runs right to left and top to bottom; lines wrap only with AWrap.
void GDIPDrawOutlinedString(HDC AHandle, const TRect& ARect, std::string_view AText, float ASize, uint32_t AColor,
                            float AOutLineWidth, uint32_t AOutLineColor, TKWTextAlign ALignH, TKWTextAlign ALignV,
                            bool AVertical, int32_t AFontStyle, std::string_view AFontName, bool AWrap);
#endif

// A new bitmap of ABitmapSize filled with ABackColor, the text's shadow (fill and 1-pixel outline
// in AShadowColor, moved right and down by AShadowSize) and then the text (fill ATextColor,
// outline AOutLineColor AOutlineSize wide: none for 0), "Arial", regular, wrapping, em size
// ATextSize. 0 when the bitmap cannot be made or this build has no text layer.
HBITMAP CreateOutlinedTextBitmapEx(std::string_view AText, uint32_t ABackColor, uint32_t AShadowColor,
                                   uint32_t ATextColor, uint32_t AOutLineColor, float AOutlineSize, int32_t AShadowSize,
                                   TSize ABitmapSize, float ATextSize, TKWTextAlign ALignH, TKWTextAlign ALignV);
// The on-screen-display colours (KWDisplayUtils.h), centred both ways.
HBITMAP CreateOutlinedTextBitmap(std::string_view AText, float AOutlineSize, int32_t AShadowSize, TSize ABitmapSize,
                                 float ATextSize);

}  // namespace kw

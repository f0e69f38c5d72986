/*
 * Renders text as a GDI+ outline path, so that stroke and fill can have their own colours. The
 * bitmap functions fill a new 32-bit bitmap with the background, then draw the string twice
 * through the same routine: first the shifted shadow, then the text over it.
 */
#include "sdk/visual/overlay/KWOutlinedText.h"

#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {

void GDIPDrawOutlinedString(HDC AHandle, const TRect& ARect, std::string_view AText, float ASize, uint32_t AColor,
                            float AOutLineWidth, uint32_t AOutLineColor, TKWTextAlign ALignH, TKWTextAlign ALignV,
                            bool AVertical, int32_t AFontStyle, std::string_view AFontName, bool AWrap) {
    using namespace Gdiplus;
    const RectF layout{float(ARect.Left), float(ARect.Top), float(ARect.Width() - 1), float(ARect.Height() - 1)};
    int32_t flags = AWrap ? 0 : StringFormatFlagsNoWrap;
    if (AVertical) flags |= StringFormatFlagsDirectionRightToLeft | StringFormatFlagsDirectionVertical;
    StringFormat format(flags);
    // The cast relies on TKWTextAlign having the same values as the GDI+ alignment: 0 near, 1
    // centre, 2 far.
    format.SetAlignment(StringAlignment(ALignH));
    format.SetLineAlignment(StringAlignment(ALignV));
    const FontFamily family(AFontName);
    GraphicsPath path;
    if (path.AddString(AText, family, AFontStyle, ASize, layout, &format) != Status::Ok) return;
    Graphics graphics(AHandle);
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    // The stroke must come before the fill: the pen is centred on the glyph's edge and the fill
    // covers its inner half, so a width of 8 shows about 4 pixels outside.
    if (AOutLineWidth > 0) graphics.DrawPath(Pen(Color(AOutLineColor), AOutLineWidth), path);
    graphics.FillPath(SolidBrush(Color(AColor)), path);
}

HBITMAP CreateOutlinedTextBitmapEx(std::string_view AText, uint32_t ABackColor, uint32_t AShadowColor,
                                   uint32_t ATextColor, uint32_t AOutLineColor, float AOutlineSize, int32_t AShadowSize,
                                   TSize ABitmapSize, float ATextSize, TKWTextAlign ALignH, TKWTextAlign ALignV) {
    const HBITMAP bitmap = CreateDIBitmap32(ABitmapSize.cx, ABitmapSize.cy);
    if (!bitmap) return 0;
    const HDC dc = CreateCompatibleDC();
    SelectObject(dc, bitmap);
    const TRect full{0, 0, ABitmapSize.cx, ABitmapSize.cy};
    const HBRUSH back = CreateSolidBrush(ABackColor);
    FillRect(dc, full, back);
    DeleteObject(back);
    // Both corners move by the same amount, so the shadow's layout keeps its size and wraps like
    // the text.
    const TRect shadow{AShadowSize, AShadowSize, full.Right + AShadowSize, full.Bottom + AShadowSize};
    GDIPDrawOutlinedString(dc, shadow, AText, ATextSize, AShadowColor, 1, AShadowColor, ALignH, ALignV, false,
                           Gdiplus::FontStyleRegular, "Arial", true);
    GDIPDrawOutlinedString(dc, full, AText, ATextSize, ATextColor, AOutlineSize, AOutLineColor, ALignH, ALignV, false,
                           Gdiplus::FontStyleRegular, "Arial", true);
    // The context goes before the bitmap is handed out; the caller then owns the bitmap and
    // releases it with DeleteObject.
    DeleteDC(dc);
    return bitmap;
}

HBITMAP CreateOutlinedTextBitmap(std::string_view AText, float AOutlineSize, int32_t AShadowSize, TSize ABitmapSize,
                                 float ATextSize) {
    // The background is passed as a platform colour, while the other colours are converted to
    // ARGB.
    return CreateOutlinedTextBitmapEx(AText, KWPanelColor, ColorToGDI(KWShadowColor), ColorToGDI(KWGlobalFontColor),
                                      ColorToGDI(KWBorderColor), AOutlineSize, AShadowSize, ABitmapSize, ATextSize,
                                      TKWTextAlign::taCenter, TKWTextAlign::taCenter);
}

}  // namespace kw

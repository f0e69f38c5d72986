/*
 * Gives bitmaps and canvases their behaviour on top of the handle-based GDI calls. A canvas owns a
 * device context and holds pen, brush and font as plain public values; its shape and text calls
 * first go through Select, which turns changed values into GDI objects. A bitmap owns its pixels
 * and a canvas, and keeps the pixels selected in that canvas's context, so a change of size has to
 * select the new pixels before it frees the old ones. Copies between canvases go straight from
 * context to context and need no pen or brush.
 */
#include "platform/gdi/Graphics.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kw {

namespace {

int32_t PenStyle(TPenStyle AStyle) {
    switch (AStyle) {
        case psDash: return PS_DASH;
        case psDot: return PS_DOT;
        case psDashDot: return PS_DASHDOT;
        case psDashDotDot: return PS_DASHDOTDOT;
        case psClear: return PS_NULL;
        case psInsideFrame: return PS_INSIDEFRAME;
        default: return PS_SOLID;
    }
}

// These comparisons decide whether a GDI object is made again. A field that goes into the object
// has to be compared here, or a change to it would not show.
bool SamePen(const TPen& A, const TPen& B) { return A.Color == B.Color && A.Width == B.Width && A.Style == B.Style; }
bool SameBrush(const TBrush& A, const TBrush& B) { return A.Color == B.Color && A.Style == B.Style; }
// Compares the pixel height, so a Size and a Height that give the same em share one font. Colour
// is left out because Select sets it on the context each time.
bool SameFont(const TFont& A, const TFont& B) {
    return A.Name == B.Name && A.PixelHeight() == B.PixelHeight() && A.Style == B.Style && A.Quality == B.Quality;
}

}  // namespace

TCanvas::TCanvas() : FDC(CreateCompatibleDC()) { SetStretchBltMode(FDC, COLORONCOLOR); }

TCanvas::~TCanvas() {
    DeleteDC(FDC);
    DeleteObject(FPen);
    DeleteObject(FBrush);
    DeleteObject(FFont);
}

// The GDI objects follow the canvas's values when they changed since the last call.
void TCanvas::Select(bool AText) {
    // Pen, Brush and Font are public fields that can change unnoticed, so the values are compared
    // with those last turned into objects. FMade forces the first round, when nothing has been
    // selected yet.
    if (!FMade || !SamePen(Pen, FPenMade)) {
        HPEN pen = CreatePen(PenStyle(Pen.Style), Pen.Width, COLORREF(Pen.Color));
        SelectObject(FDC, pen);
        DeleteObject(std::exchange(FPen, pen));
        FPenMade = Pen;
    }
    if (!FMade || !SameBrush(Brush, FBrushMade)) {
        // A stock handle may end up in FBrush and be passed to DeleteObject later; that call
        // leaves stock objects in place.
        HBRUSH brush = Brush.Style == bsClear ? GetStockBrush(NULL_BRUSH) : CreateSolidBrush(COLORREF(Brush.Color));
        SelectObject(FDC, brush);
        DeleteObject(std::exchange(FBrush, brush));
        FBrushMade = Brush;
    }
    if (AText && (!FFontMadeOnce || !SameFont(Font, FFontMade))) {
        LOGFONT log;
        log.lfHeight = Font.PixelHeight();
        log.lfWeight = (Font.Style & fsBold) ? FW_BOLD : FW_NORMAL;
        log.lfItalic = (Font.Style & fsItalic) ? 1 : 0;
        log.lfUnderline = (Font.Style & fsUnderline) ? 1 : 0;
        log.lfStrikeOut = (Font.Style & fsStrikeOut) ? 1 : 0;
        log.lfQuality = Font.Quality;
        log.lfFaceName = Font.Name;
        HFONT font = CreateFontIndirect(log);
        // When the font cannot be made, the context keeps the one it had. The values are
        // remembered all the same, so loading is not tried again until they change.
        if (font != HFONT{}) SelectObject(FDC, font);
        DeleteObject(std::exchange(FFont, font));
        FFontMade = Font;
        FFontMadeOnce = true;
    }
    FMade = true;
    SetTextColor(FDC, COLORREF(Font.Color));
    SetBkColor(FDC, COLORREF(Brush.Color));
    SetBkMode(FDC, Brush.Style == bsClear ? TRANSPARENT : OPAQUE);
    SetPolyFillMode(FDC, FillMode == fmWinding ? WINDING : ALTERNATE);
}

void TCanvas::FillRect(const TRect& ARect) {
    Select();
    if (Brush.Style != bsClear) ::kw::FillRect(FDC, ARect, FBrush);
}

void TCanvas::Rectangle(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
    Select();
    ::kw::Rectangle(FDC, ALeft, ATop, ARight, ABottom);
}

void TCanvas::Ellipse(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
    Select();
    ::kw::Ellipse(FDC, ALeft, ATop, ARight, ABottom);
}

void TCanvas::Polygon(std::span<const TPoint> APoints) {
    Select();
    ::kw::Polygon(FDC, APoints.data(), static_cast<int32_t>(APoints.size()));
}

void TCanvas::Polyline(std::span<const TPoint> APoints) {
    Select();
    ::kw::Polyline(FDC, APoints.data(), static_cast<int32_t>(APoints.size()));
}

// The position lives in the context and uses no pen, so Select is not needed.
void TCanvas::MoveTo(int32_t AX, int32_t AY) { MoveToEx(FDC, AX, AY); }

void TCanvas::LineTo(int32_t AX, int32_t AY) {
    Select();
    ::kw::LineTo(FDC, AX, AY);
}

void TCanvas::TextOut(int32_t AX, int32_t AY, std::string_view AText) {
    Select(true);
    ::kw::TextOut(FDC, AX, AY, AText);
}

void TCanvas::TextRect(const TRect& ARect, int32_t AX, int32_t AY, std::string_view AText) {
    Select(true);
    const uint32_t options = uint32_t(ETO_CLIPPED) | (Brush.Style != bsClear ? uint32_t(ETO_OPAQUE) : 0u);
    ExtTextOut(FDC, AX, AY, options, &ARect, AText);
}

TSize TCanvas::TextExtent(std::string_view AText) {
    Select(true);
    TSize size;
    GetTextExtentPoint32(FDC, AText, size);
    return size;
}

TColor TCanvas::GetPixel(int32_t AX, int32_t AY) {
    const COLORREF c = ::kw::GetPixel(FDC, AX, AY);
    // CLR_INVALID marks a point outside the bitmap; -1 cannot be mistaken for a colour, as those
    // run from 0 to 0xFFFFFF.
    return c == CLR_INVALID ? -1 : TColor(c);
}

void TCanvas::SetPixel(int32_t AX, int32_t AY, TColor AColor) { ::kw::SetPixel(FDC, AX, AY, COLORREF(AColor)); }

void TCanvas::CopyRect(const TRect& ADest, TCanvas& ASource, const TRect& ASourceRect) {
    StretchBlt(FDC, ADest.Left, ADest.Top, ADest.Width(), ADest.Height(), ASource.FDC, ASourceRect.Left,
               ASourceRect.Top, ASourceRect.Width(), ASourceRect.Height(), uint32_t(CopyMode));
}

void TCanvas::Draw(int32_t AX, int32_t AY, TBitmap& ABitmap) {
    BitBlt(FDC, AX, AY, ABitmap.Width(), ABitmap.Height(), ABitmap.Canvas().FDC, 0, 0, SRCCOPY);
}

void TCanvas::StretchDraw(const TRect& ADest, TBitmap& ABitmap) {
    CopyRect(ADest, ABitmap.Canvas(), {0, 0, ABitmap.Width(), ABitmap.Height()});
}

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int32_t AWidth, int32_t AHeight) { SetSize(AWidth, AHeight); }

TBitmap::~TBitmap() {
    // The members are destroyed after this body, so the canvas's context still exists and can let
    // go of the bitmap before its handle is deleted.
    SelectObject(FCanvas.FDC, HBITMAP{0});
    if (FBitmap) DeleteObject(FBitmap);
}

void TBitmap::SetSize(int32_t AWidth, int32_t AHeight) {
    if (AWidth == FWidth && AHeight == FHeight) return;
    const HBITMAP made = AWidth > 0 && AHeight > 0 ? CreateDIBitmap32(AWidth, AHeight) : 0;
    // Rows are copied one by one because their length changes with the width. Going from 4x3 to
    // 2x5 copies 3 rows of 8 bytes.
    if (made && FBitmap) {
        const int32_t rows = std::min(AHeight, FHeight), bytes = std::min(AWidth, FWidth) * 4;
        for (int32_t y = 0; y < rows; ++y) std::memcpy(BitmapScanLine(made, y), BitmapScanLine(FBitmap, y), size_t(bytes));
    }
    SelectObject(FCanvas.FDC, made);
    if (FBitmap) DeleteObject(FBitmap);
    FBitmap = made;
    // A size below 1 or a failed allocation leaves both dimensions at 0, so Width and Height never
    // promise pixels that do not exist.
    FWidth = made ? AWidth : 0;
    FHeight = made ? AHeight : 0;
}

uint8_t* TBitmap::ScanLine(int32_t ARow) const { return FBitmap ? BitmapScanLine(FBitmap, ARow) : nullptr; }

bool TBitmap::SaveToFile(const std::string& AFileName) const { return FBitmap && SaveBitmapToFile(FBitmap, AFileName); }

}  // namespace kw

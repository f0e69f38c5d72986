/*
 * Carries out GDI calls on bitmaps in memory. Handles are numbers looked up in one process-wide
 * table, and a device context holds shared pointers to what was selected into it, so a deleted
 * object stays usable for as long as it is selected. A drawing call finds its context and then
 * either writes pixels directly, for whole-pixel rectangles, thin lines and blits, or opens a
 * short-lived Cairo context over the same memory for ellipses, text and other strokes. The table's
 * lock guards its maps and not the objects' fields, so a context should be used by one thread at a
 * time.
 */
#include "platform/gdi/WinGdi.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "platform/PolygonSpans.h"
#include "platform/gdi/GdiFont.h"

namespace kw {

namespace {

// A pen does not change once it is in the table, so contexts can share it.
struct TPenObj {
    int32_t Style = PS_SOLID;
    int32_t Width = 1;
    COLORREF Color = 0;
};

struct TBrushObj {
    COLORREF Color = 0xFFFFFF;
    // A null brush paints nothing; its colour is not used.
    bool Null = false;
};

// Handle and object are kept side by side: SelectObject returns the old handle, while drawing uses
// the pointer and needs no further look into the table. Pixels is empty while no bitmap is
// selected.
struct TDCObj {
    HBITMAP Bitmap = 0;
    std::shared_ptr<TDIBPixels> Pixels;
    HPEN PenHandle{};
    std::shared_ptr<TPenObj> Pen;
    HBRUSH BrushHandle{};
    std::shared_ptr<TBrushObj> Brush;
    HFONT FontHandle{};
    std::shared_ptr<TGdiFont> Font;
    COLORREF TextColor = 0;
    COLORREF BkColor = 0xFFFFFF;
    int32_t BkMode = OPAQUE;
    int32_t FillMode = ALTERNATE;
    int32_t StretchMode = BLACKONWHITE;
    int32_t MapMode = MM_TEXT;
    uint32_t TextAlign = TA_LEFT | TA_TOP;
    TPoint Position;
};

// Stock objects have the handles 1 + their index; made objects count on from kFirstHandle.
constexpr uintptr_t kFirstHandle = 0x100;

// The lock is not recursive, and FindIn, EraseFrom and GetStockFont take it themselves. Code that
// already holds it has to use the maps directly, or it would wait for itself.
struct TTable {
    std::mutex Lock;
    uintptr_t Next = kFirstHandle;
    std::map<uintptr_t, std::shared_ptr<TPenObj>> Pens;
    std::map<uintptr_t, std::shared_ptr<TBrushObj>> Brushes;
    std::map<uintptr_t, std::shared_ptr<TGdiFont>> Fonts;
    std::map<uintptr_t, std::shared_ptr<TDCObj>> DCs;
    std::map<uintptr_t, std::shared_ptr<std::vector<PALETTEENTRY>>> Palettes;

    TTable() {
        Brushes[WHITE_BRUSH + 1] = std::make_shared<TBrushObj>(TBrushObj{0xFFFFFF, false});
        Brushes[BLACK_BRUSH + 1] = std::make_shared<TBrushObj>(TBrushObj{0x000000, false});
        Brushes[NULL_BRUSH + 1] = std::make_shared<TBrushObj>(TBrushObj{0, true});
        Pens[WHITE_PEN + 1] = std::make_shared<TPenObj>(TPenObj{PS_SOLID, 1, 0xFFFFFF});
        Pens[BLACK_PEN + 1] = std::make_shared<TPenObj>(TPenObj{PS_SOLID, 1, 0x000000});
        Pens[NULL_PEN + 1] = std::make_shared<TPenObj>(TPenObj{PS_NULL, 1, 0});
    }
    // Call with the lock held. The kinds share one counter, so a number never names objects of two
    // kinds at once. After an overflow the loop steps past the stock range and past numbers still
    // in use.
    uintptr_t Add() {
        while (Pens.count(Next) || Brushes.count(Next) || Fonts.count(Next) || DCs.count(Next) || Palettes.count(Next) ||
               Next < kFirstHandle)
            ++Next;
        return Next++;
    }
};

TTable& Table() {
    static TTable* table = new TTable;  // objects may be freed while the process ends
    return *table;
}

// Kept per thread, so a failed load elsewhere does not replace the message a caller is about to
// read.
thread_local std::string tFontError;

template <class T>
std::shared_ptr<T> FindIn(std::map<uintptr_t, std::shared_ptr<T>>& AMap, uintptr_t AHandle) {
    // The pointer is copied under the lock, so the object outlives a deletion of its handle by
    // another thread while the caller still works with it.
    std::lock_guard lock(Table().Lock);
    auto it = AMap.find(AHandle);
    return it == AMap.end() ? nullptr : it->second;
}

std::shared_ptr<TDCObj> FindDC(HDC ADC) { return FindIn(Table().DCs, uintptr_t(ADC)); }

// A context with its font ready (the stock font loaded on first use); nil when it has none.
std::shared_ptr<TDCObj> FindDCWithFont(HDC ADC) {
    // A new context holds the stock font's handle but no font object yet. If loading fails nothing
    // is remembered, so the next text call tries again.
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    if (!dc) return nullptr;
    if (!dc->Font && dc->FontHandle == HFONT(DEFAULT_GUI_FONT + 1) && GetStockFont(DEFAULT_GUI_FONT) != HFONT{})
        dc->Font = FindIn(Table().Fonts, uintptr_t(DEFAULT_GUI_FONT + 1));
    return dc->Font ? dc : nullptr;
}

template <class T>
bool EraseFrom(std::map<uintptr_t, std::shared_ptr<T>>& AMap, uintptr_t AHandle) {
    std::shared_ptr<T> released;  // freed after the lock is let go
    std::lock_guard lock(Table().Lock);
    // Deleting a stock object reports success without removing it, so callers may pass such a
    // handle to DeleteObject like any other. Handle 0 reports failure.
    if (AHandle < kFirstHandle) return AHandle != 0 && AMap.count(AHandle);  // stock objects stay
    auto it = AMap.find(AHandle);
    if (it == AMap.end()) return false;
    released = std::move(it->second);
    AMap.erase(it);
    return true;
}

// --- pixels ---

uint32_t* PixelAt(TDIBPixels& APixels, int32_t AX, int32_t AY) {
    // Rows follow each other without padding, Width pixels of 4 bytes each. Nothing is checked
    // here: callers clip first.
    return reinterpret_cast<uint32_t*>(APixels.Pixels.data()) + size_t(AY) * size_t(APixels.Width) + size_t(AX);
}

// A COLORREF as the pixel's B, G, R bytes (the fourth byte 0, as GDI writes it).
uint32_t ToPixel(COLORREF AColor) { return uint32_t(GetBValue(AColor)) | uint32_t(GetGValue(AColor)) << 8 | uint32_t(GetRValue(AColor)) << 16; }
// The reverse of ToPixel, leaving out the fourth byte: a pixel 0x00FF8000 gives the COLORREF
// 0x000080FF.
COLORREF FromPixel(uint32_t APixel) { return RGB(uint8_t(APixel >> 16), uint8_t(APixel >> 8), uint8_t(APixel)); }

void FillPixels(TDIBPixels& APixels, TRect ARect, COLORREF AColor) {
    // Clipping comes first, so callers may pass rectangles that reach outside the bitmap. Right
    // and bottom are exclusive, and one that ends up empty or reversed writes nothing.
    ARect.Left = std::max(ARect.Left, 0);
    ARect.Top = std::max(ARect.Top, 0);
    ARect.Right = std::min(ARect.Right, APixels.Width);
    ARect.Bottom = std::min(ARect.Bottom, APixels.Height);
    const uint32_t value = ToPixel(AColor);
    for (int32_t y = ARect.Top; y < ARect.Bottom; ++y) std::fill_n(PixelAt(APixels, ARect.Left, y), std::max(0, ARect.Width()), value);
}

// Puts the corners in order, so a rectangle given from right to left draws like its ordinary form.
TRect Normalized(int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
    return {std::min(ALeft, ARight), std::min(ATop, ABottom), std::max(ALeft, ARight), std::max(ATop, ABottom)};
}

// --- Cairo over a context's bitmap ---

const cairo_user_data_key_t kPixelsKey{};

cairo_t* BeginCairo(const TDCObj& ADC) {
    // Null without a bitmap, so a caller either checks Pixels beforehand or has to handle null.
    if (!ADC.Pixels) return nullptr;
    TDIBPixels& p = *ADC.Pixels;
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(p.Pixels.data(), CAIRO_FORMAT_RGB24, p.Width, p.Height, p.Width * 4);
    // The surface keeps the pixels alive for as long as Cairo holds it.
    auto* keep = new std::shared_ptr<TDIBPixels>(ADC.Pixels);
    // Cairo runs the callback when the surface itself is destroyed, which drops this reference.
    // The address of kPixelsKey is what identifies the entry; its content is not used.
    cairo_surface_set_user_data(surface, &kPixelsKey, keep, [](void* AKeep) { delete static_cast<std::shared_ptr<TDIBPixels>*>(AKeep); });
    cairo_t* cr = cairo_create(surface);
    // The Cairo context holds its own reference to the surface, so destroying the context in
    // EndCairo frees both.
    cairo_surface_destroy(surface);
    // Without antialiasing, shapes have hard pixel edges. Glyphs are not affected, as Cairo takes
    // their smoothing from the font's options.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    return cr;
}

void EndCairo(cairo_t* ACr) {
    if (!ACr) return;
    // Flushing makes sure that pending drawing has reached the pixel memory before other code
    // reads it directly.
    cairo_surface_flush(cairo_get_target(ACr));
    cairo_destroy(ACr);
}

void SetSource(cairo_t* ACr, COLORREF AColor) {
    cairo_set_source_rgb(ACr, GetRValue(AColor) / 255.0, GetGValue(AColor) / 255.0, GetBValue(AColor) / 255.0);
}

bool HasPen(const TDCObj& ADC) { return ADC.Pen && ADC.Pen->Style != PS_NULL; }
bool HasBrush(const TDCObj& ADC) { return ADC.Brush && !ADC.Brush->Null; }

// A path stroked with the context's pen (on pixel centres).
void StrokeWithPen(cairo_t* ACr, const TPenObj& APen) {
    SetSource(ACr, APen.Color);
    // Widths of 0 and 1 both mean a line of one pixel.
    cairo_set_line_width(ACr, std::max(1, APen.Width));
    // Dash and gap lengths in pixels, taken in turn along the line. They do not grow with the
    // pen's width.
    static constexpr double kDash[] = {18, 6}, kDot[] = {3, 3}, kDashDot[] = {9, 6, 3, 6}, kDashDotDot[] = {9, 3, 3, 3, 3, 3};
    switch (APen.Style) {
        case PS_DASH: cairo_set_dash(ACr, kDash, 2, 0); break;
        case PS_DOT: cairo_set_dash(ACr, kDot, 2, 0); break;
        case PS_DASHDOT: cairo_set_dash(ACr, kDashDot, 4, 0); break;
        case PS_DASHDOTDOT: cairo_set_dash(ACr, kDashDotDot, 6, 0); break;
        // Solid and inside-frame pens need no dash, as each Cairo context starts out without one.
        default: break;
    }
    cairo_stroke(ACr);
}

// A 1-pixel solid line from A to B, B left out, stepping as Bresenham's line does.
void ThinLine(TDIBPixels& APixels, TPoint A, TPoint B, COLORREF AColor) {
    const uint32_t value = ToPixel(AColor);
    // Computed in 64 bits, because the difference of two 32-bit coordinates may not fit into 32.
    // dy is kept negative, as the error term needs it.
    const int64_t dx = std::abs(int64_t{B.X} - A.X), dy = -std::abs(int64_t{B.Y} - A.Y);
    const int32_t sx = A.X < B.X ? 1 : -1, sy = A.Y < B.Y ? 1 : -1;
    int64_t err = dx + dy;
    int32_t x = A.X, y = A.Y;
    while (x != B.X || y != B.Y) {
        if (x >= 0 && y >= 0 && x < APixels.Width && y < APixels.Height) *PixelAt(APixels, x, y) = value;
        // Both tests use the error from before the step, so x and y can move together on a
        // diagonal. From (0, 0) to (3, 1) this writes (0, 0), (1, 0) and (2, 1).
        const int64_t e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
}

// Whether a point is close enough to the bitmap to step a line to it pixel by pixel; lines to
// far points go to Cairo, which clips them first.
bool Near(const TDIBPixels& APixels, TPoint A) {
    // For a bitmap of 100 x 50 the reach is 600 pixels from the origin on either axis, which
    // bounds the number of steps ThinLine can take.
    const int64_t reach = 4 * (int64_t{APixels.Width} + APixels.Height);
    return std::abs(int64_t{A.X}) <= reach && std::abs(int64_t{A.Y}) <= reach;
}

void Line(TDCObj& ADC, TPoint A, TPoint B) {
    // A null pen or a missing bitmap makes the call a no-op. BeginCairo below relies on this
    // check, as it would return null without pixels.
    if (!HasPen(ADC) || !ADC.Pixels) return;
    if (ADC.Pen->Style == PS_SOLID && ADC.Pen->Width <= 1 && Near(*ADC.Pixels, A) && Near(*ADC.Pixels, B)) {
        ThinLine(*ADC.Pixels, A, B, ADC.Pen->Color);
        return;
    }
    cairo_t* cr = BeginCairo(ADC);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The half pixel puts the line on pixel centres, so a width of 1 covers one row or column and
    // does not straddle two.
    cairo_move_to(cr, A.X + 0.5, A.Y + 0.5);
    cairo_line_to(cr, B.X + 0.5, B.Y + 0.5);
    StrokeWithPen(cr, *ADC.Pen);
    EndCairo(cr);
}

// --- stretching ---

// The source pixels each destination index of one axis takes, flat: index d's taps are
// [Start[d], Start[d + 1]) of Index and Weight, whose weights sum to 1; none where the index lies
// outside the source. Only the visible destination indices [AFrom, ATo) are held.
struct TAxisTaps {
    std::vector<uint32_t> Start;
    std::vector<int32_t> Index;
    std::vector<float> Weight;
};

// AArea: the source area each index covers, weighted by the part covered (HALFTONE); otherwise
// the source pixel under the index's centre.
TAxisTaps AxisTaps(bool AArea, int32_t AFrom, int32_t ATo, int32_t ADestCount, int32_t ASrcStart, int32_t ASrcCount,
                   bool AMirror, int32_t ASrcLimit) {
    TAxisTaps taps;
    taps.Start.reserve(size_t(ATo - AFrom) + 1);
    // Source pixels per destination pixel: 2 when the size is halved, 0.5 when it is doubled.
    const double scale = double(ASrcCount) / ADestCount;
    for (int32_t d = AFrom; d < ATo; ++d) {
        // An entry is written for each index, even one that gets no taps, so that Start[d + 1]
        // exists and equal neighbours mean nothing to read.
        taps.Start.push_back(static_cast<uint32_t>(taps.Index.size()));
        // Mirroring counts from the far end: with 4 destination pixels, index 0 reads what index 3
        // would.
        const int64_t k = AMirror ? int64_t{ADestCount} - 1 - d : d;
        if (!AArea) {
            // From 2 source to 4 destination pixels, k = 1 gives floor(1.5 * 0.5) = 0 and k = 2
            // gives floor(2.5 * 0.5) = 1, so each source pixel is taken twice.
            const int64_t index = ASrcStart + static_cast<int64_t>(std::floor((double(k) + 0.5) * scale));
            if (index >= 0 && index < ASrcLimit) taps.Index.push_back(static_cast<int32_t>(index)), taps.Weight.push_back(1);
            continue;
        }
        const double from = double(k) * scale, to = double(k + 1) * scale;
        // first and last are relative to ASrcStart and cut to the source's real extent, so the
        // indices pushed below stay within 0 and ASrcLimit - 1.
        const double first = std::max(std::floor(from), double(-int64_t{ASrcStart}));
        const double last = std::min(to, double(int64_t{ASrcLimit} - ASrcStart));
        const size_t begin = taps.Index.size();
        double total = 0;
        for (double src = first; src < last; ++src) {
            // The part of source pixel src that lies in [from, to). From 3 pixels to 2, index 0
            // covers [0, 1.5) and takes pixel 0 with 1 and pixel 1 with 0.5, which become 2/3 and
            // 1/3 after the division.
            const double w = std::min(to, src + 1) - std::max(from, src);
            // Skips the slivers that rounding leaves at the borders, which would add taps of
            // practically no weight.
            if (w <= 1e-12) continue;
            taps.Index.push_back(static_cast<int32_t>(ASrcStart + src));
            taps.Weight.push_back(float(w));
            total += w;
        }
        // Divided by the weight actually found, not by scale, so an index partly outside the
        // source does not turn darker. With no taps the loop does not run, and total may stay 0.
        for (size_t t = begin; t < taps.Weight.size(); ++t) taps.Weight[t] = float(taps.Weight[t] / total);
    }
    taps.Start.push_back(static_cast<uint32_t>(taps.Index.size()));
    return taps;
}

// --- text layout ---

std::u32string StripPrefixes(const std::u32string& AText) {
    std::u32string out;
    for (size_t i = 0; i < AText.size(); ++i) {
        // A single ampersand is dropped and a double one becomes one: "A&&B &C" gives "A&B C". One
        // at the very end disappears.
        if (AText[i] == U'&') {
            if (i + 1 < AText.size() && AText[i + 1] == U'&') out.push_back(U'&'), ++i;
            continue;
        }
        out.push_back(AText[i]);
    }
    return out;
}

}  // namespace

// --- device contexts ---

HDC CreateCompatibleDC(HDC) {
    // The context passed in is not used, since bitmaps here have one pixel format. Drawing has no
    // effect until a bitmap is selected.
    auto dc = std::make_shared<TDCObj>();
    TTable& t = Table();
    std::lock_guard lock(t.Lock);
    dc->PenHandle = HPEN(BLACK_PEN + 1);
    // Read straight from the map, because FindIn would try to take the lock that is already held.
    dc->Pen = t.Pens[BLACK_PEN + 1];
    dc->BrushHandle = HBRUSH(WHITE_BRUSH + 1);
    dc->Brush = t.Brushes[WHITE_BRUSH + 1];
    // The stock font is loaded when the context first writes or measures text.
    dc->FontHandle = HFONT(DEFAULT_GUI_FONT + 1);
    const uintptr_t h = t.Add();
    t.DCs[h] = std::move(dc);
    return HDC(h);
}

bool DeleteDC(HDC ADC) { return EraseFrom(Table().DCs, uintptr_t(ADC)); }

HBITMAP SelectObject(HDC ADC, HBITMAP ABitmap) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    if (!dc) return 0;
    // Handle 0 deselects the bitmap. An unknown handle leaves the context unchanged. The result 0
    // can therefore mean a failure or that nothing was selected before.
    std::shared_ptr<TDIBPixels> pixels = ABitmap ? BitmapPixels(ABitmap) : nullptr;
    if (ABitmap && !pixels) return 0;
    const HBITMAP previous = dc->Bitmap;
    dc->Bitmap = ABitmap;
    dc->Pixels = std::move(pixels);
    return previous;
}

HPEN SelectObject(HDC ADC, HPEN APen) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    std::shared_ptr<TPenObj> pen = FindIn(Table().Pens, uintptr_t(APen));
    // Nothing is changed unless both handles are known, so a failed selection leaves the old pen
    // in use.
    if (!dc || !pen) return HPEN{};
    dc->Pen = std::move(pen);
    return std::exchange(dc->PenHandle, APen);
}

HBRUSH SelectObject(HDC ADC, HBRUSH ABrush) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    std::shared_ptr<TBrushObj> brush = FindIn(Table().Brushes, uintptr_t(ABrush));
    if (!dc || !brush) return HBRUSH{};
    dc->Brush = std::move(brush);
    return std::exchange(dc->BrushHandle, ABrush);
}

HFONT SelectObject(HDC ADC, HFONT AFont) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    // The stock font enters the table when it is first asked for, so it has to be loaded before
    // the lookup.
    if (AFont == HFONT(DEFAULT_GUI_FONT + 1)) GetStockFont(DEFAULT_GUI_FONT);
    std::shared_ptr<TGdiFont> font = FindIn(Table().Fonts, uintptr_t(AFont));
    if (!dc || !font) return HFONT{};
    dc->Font = std::move(font);
    return std::exchange(dc->FontHandle, AFont);
}

HBITMAP GetCurrentBitmap(HDC ADC) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    return dc ? dc->Bitmap : 0;
}

HBRUSH GetStockBrush(int32_t AIndex) {
    // Index and handle differ by one, so index 0 does not become the null handle.
    return FindIn(Table().Brushes, uintptr_t(AIndex) + 1) && AIndex >= 0 ? HBRUSH(AIndex + 1) : HBRUSH{};
}

HPEN GetStockPen(int32_t AIndex) {
    return FindIn(Table().Pens, uintptr_t(AIndex) + 1) && AIndex >= 0 ? HPEN(AIndex + 1) : HPEN{};
}

HFONT GetStockFont(int32_t AIndex) {
    if (AIndex != DEFAULT_GUI_FONT) return HFONT{};
    TTable& t = Table();
    constexpr uintptr_t handle = DEFAULT_GUI_FONT + 1;
    {
        std::lock_guard lock(t.Lock);
        if (t.Fonts.count(handle)) return HFONT(handle);
    }
    LOGFONT log;
    // A negative height asks for the em size, here 11 pixels, rather than the height of the cell.
    log.lfHeight = -11;
    std::string error;
    // Loaded without the lock, so other threads can go on meanwhile. If two threads get here
    // together, emplace keeps the first font and drops the second. The local error string leaves
    // GdiFontError untouched.
    std::shared_ptr<TGdiFont> font = TGdiFont::Load(log, error);
    if (!font) return HFONT{};
    std::lock_guard lock(t.Lock);
    t.Fonts.emplace(handle, std::move(font));
    return HFONT(handle);
}

// --- pens and brushes ---

HPEN CreatePen(int32_t AStyle, int32_t AWidth, COLORREF AColor) {
    if (AStyle < PS_SOLID || AStyle > PS_INSIDEFRAME) return HPEN{};
    // A negative width is taken as 0, and the top byte of the colour is cleared so that it holds
    // plain 0x00BBGGRR.
    auto pen = std::make_shared<TPenObj>(TPenObj{AStyle, std::max(0, AWidth), AColor & 0xFFFFFF});
    TTable& t = Table();
    std::lock_guard lock(t.Lock);
    const uintptr_t h = t.Add();
    t.Pens[h] = std::move(pen);
    return HPEN(h);
}

HBRUSH CreateSolidBrush(COLORREF AColor) {
    auto brush = std::make_shared<TBrushObj>(TBrushObj{AColor & 0xFFFFFF, false});
    TTable& t = Table();
    std::lock_guard lock(t.Lock);
    const uintptr_t h = t.Add();
    t.Brushes[h] = std::move(brush);
    return HBRUSH(h);
}

bool DeleteObject(HPEN APen) { return EraseFrom(Table().Pens, uintptr_t(APen)); }
bool DeleteObject(HBRUSH ABrush) { return EraseFrom(Table().Brushes, uintptr_t(ABrush)); }
bool DeleteObject(HFONT AFont) { return EraseFrom(Table().Fonts, uintptr_t(AFont)); }

// --- palettes ---

HPALETTE CreatePalette(const LOGPALETTE& APalette) {
    // A palette needs between 1 and 256 entries; otherwise the null handle is returned.
    if (APalette.palPalEntry.empty() || APalette.palPalEntry.size() > 256) return HPALETTE{};
    auto entries = std::make_shared<std::vector<PALETTEENTRY>>(APalette.palPalEntry);
    TTable& t = Table();
    std::lock_guard lock(t.Lock);
    const uintptr_t h = t.Add();
    t.Palettes[h] = std::move(entries);
    return HPALETTE(h);
}

uint32_t GetPaletteEntries(HPALETTE APalette, uint32_t AStart, uint32_t ACount, PALETTEENTRY* AEntries) {
    std::shared_ptr<std::vector<PALETTEENTRY>> entries = FindIn(Table().Palettes, uintptr_t(APalette));
    if (!entries || AStart >= entries->size()) return 0;
    // Of 16 entries, 20 asked for from index 10 give 6. The subtraction cannot wrap, as the start
    // was checked just before. With a null AEntries the number is returned without copying.
    const uint32_t n = std::min<uint32_t>(ACount, static_cast<uint32_t>(entries->size()) - AStart);
    if (AEntries) std::copy_n(entries->begin() + AStart, n, AEntries);
    return n;
}

bool DeleteObject(HPALETTE APalette) { return EraseFrom(Table().Palettes, uintptr_t(APalette)); }

// --- state ---

#define KW_DC_SETTER(Type, Name, Field)            \
    Type Name(HDC ADC, Type AValue) {              \
        std::shared_ptr<TDCObj> dc = FindDC(ADC);  \
        return dc ? std::exchange(dc->Field, AValue) : Type{}; \
    }
// Each setter returns the previous value, or 0 for an unknown context, and stores the new one
// unchecked. The drawing calls compare it with the constants they know and treat other values as
// their default case.
KW_DC_SETTER(COLORREF, SetTextColor, TextColor)
KW_DC_SETTER(COLORREF, SetBkColor, BkColor)
KW_DC_SETTER(int32_t, SetBkMode, BkMode)
KW_DC_SETTER(int32_t, SetPolyFillMode, FillMode)
KW_DC_SETTER(int32_t, SetStretchBltMode, StretchMode)
KW_DC_SETTER(int32_t, SetMapMode, MapMode)
KW_DC_SETTER(uint32_t, SetTextAlign, TextAlign)
#undef KW_DC_SETTER

int32_t GetStretchBltMode(HDC ADC) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    return dc ? dc->StretchMode : 0;
}

// --- shapes ---

bool FillRect(HDC ADC, const TRect& ARect, HBRUSH ABrush) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    std::shared_ptr<TBrushObj> brush = FindIn(Table().Brushes, uintptr_t(ABrush));
    if (!dc || !brush) return false;
    // Uses the brush passed in and not the selected one. A null brush or a missing bitmap still
    // counts as success.
    if (dc->Pixels && !brush->Null) FillPixels(*dc->Pixels, ARect, brush->Color);
    return true;
}

bool Rectangle(HDC ADC, int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    if (!dc) return false;
    if (!dc->Pixels) return true;
    const TRect r = Normalized(ALeft, ATop, ARight, ABottom);
    if (!HasPen(*dc)) {
        // Without a pen the fill ends a pixel earlier, as in GDI.
        if (HasBrush(*dc)) FillPixels(*dc->Pixels, {r.Left, r.Top, r.Right - 1, r.Bottom - 1}, dc->Brush->Color);
        return true;
    }
    // Widths 0 and 1 both give a frame of one pixel. For (2, 2, 10, 10) the frame then lies on
    // columns 2 and 9, and the brush fills 3 to 8.
    const int32_t w = std::max(1, dc->Pen->Width);
    if (HasBrush(*dc)) FillPixels(*dc->Pixels, {r.Left + w, r.Top + w, r.Right - w, r.Bottom - w}, dc->Brush->Color);
    if (dc->Pen->Style == PS_SOLID || dc->Pen->Style == PS_INSIDEFRAME) {
        // The frame lies inside the rectangle.
        const COLORREF c = dc->Pen->Color;
        // The min and max keep a pen wider than the rectangle from painting outside it; the four
        // bands then simply overlap.
        FillPixels(*dc->Pixels, {r.Left, r.Top, r.Right, std::min(r.Top + w, r.Bottom)}, c);
        FillPixels(*dc->Pixels, {r.Left, std::max(r.Bottom - w, r.Top), r.Right, r.Bottom}, c);
        FillPixels(*dc->Pixels, {r.Left, r.Top, std::min(r.Left + w, r.Right), r.Bottom}, c);
        FillPixels(*dc->Pixels, {std::max(r.Right - w, r.Left), r.Top, r.Right, r.Bottom}, c);
        return true;
    }
    cairo_t* cr = BeginCairo(*dc);
    // Other pen styles are dashed and go to Cairo, along the centres of the rectangle's outermost
    // pixels.
    cairo_rectangle(cr, r.Left + 0.5, r.Top + 0.5, r.Width() - 1, r.Height() - 1);
    StrokeWithPen(cr, *dc->Pen);
    EndCairo(cr);
    return true;
}

bool Ellipse(HDC ADC, int32_t ALeft, int32_t ATop, int32_t ARight, int32_t ABottom) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    if (!dc) return false;
    const TRect r = Normalized(ALeft, ATop, ARight, ABottom);
    // A side of 1 would give a scale of 0 below, which puts a Cairo context into an error state,
    // so such sizes draw nothing.
    if (!dc->Pixels || r.Width() < 2 || r.Height() < 2) return true;
    cairo_t* cr = BeginCairo(*dc);
    cairo_save(cr);
    cairo_translate(cr, (r.Left + r.Right) / 2.0, (r.Top + r.Bottom) / 2.0);
    // The radii end on the centres of the outermost pixels: from 0 to 10 the centre is 5 and the
    // radius 4.5, so the outline runs from 0.5 to 9.5.
    cairo_scale(cr, (r.Width() - 1) / 2.0, (r.Height() - 1) / 2.0);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    // Restored before stroking, because the scale would otherwise stretch the pen as well. The
    // path keeps the shape it was given under the scale.
    cairo_restore(cr);
    if (HasBrush(*dc)) {
        SetSource(cr, dc->Brush->Color);
        // The path is preserved, as the pen strokes the same one next.
        cairo_fill_preserve(cr);
    }
    if (HasPen(*dc)) StrokeWithPen(cr, *dc->Pen);
    EndCairo(cr);
    return true;
}

bool Polygon(HDC ADC, const TPoint* APoints, int32_t ACount) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    if (!dc || !APoints || ACount < 2) return false;
    if (!dc->Pixels) return true;
    TDIBPixels& pixels = *dc->Pixels;
    const std::span<const TPoint> points(APoints, size_t(ACount));
    if (HasBrush(*dc)) {
        // The inside by the scan-line rule of the privacy masks, so that both cover the same pixels
        // (Cairo's rasteriser decides pixel centres on an edge and crossing edges otherwise).
        int32_t top = APoints[0].Y, bottom = APoints[0].Y;
        for (const TPoint& p : points) top = std::min(top, p.Y), bottom = std::max(bottom, p.Y);
        std::vector<TPolygonSpan> spans;
        // Rows outside the bitmap are skipped, so a very tall polygon costs no more than the
        // bitmap's height. FillPixels clips the spans at the sides.
        for (int32_t y = std::max(top, 0); y < std::min(bottom, pixels.Height); ++y) {
            PolygonRowSpans(points, y, dc->FillMode == WINDING, spans);
            for (const TPolygonSpan& span : spans) FillPixels(pixels, {span.X, y, span.X + span.Count, y + 1}, dc->Brush->Color);
        }
    }
    if (HasPen(*dc)) {
        if (dc->Pen->Style == PS_SOLID && dc->Pen->Width <= 1 &&
            std::all_of(points.begin(), points.end(), [&](const TPoint& p) { return Near(pixels, p); })) {
            // Each edge leaves out its end, which the next edge draws as its start. The modulo
            // closes the figure from the last point back to the first.
            for (int32_t i = 0; i < ACount; ++i) ThinLine(pixels, APoints[i], APoints[(i + 1) % ACount], dc->Pen->Color);
        } else {
            cairo_t* cr = BeginCairo(*dc);
            // On an empty path cairo_line_to acts as a move, so the first point needs no special
            // case.
            for (int32_t i = 0; i < ACount; ++i) cairo_line_to(cr, APoints[i].X + 0.5, APoints[i].Y + 0.5);
            cairo_close_path(cr);
            StrokeWithPen(cr, *dc->Pen);
            EndCairo(cr);
        }
    }
    return true;
}

bool Polyline(HDC ADC, const TPoint* APoints, int32_t ACount) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    if (!dc || !APoints || ACount < 2) return false;
    // Each segment is a separate line, so a dash pattern starts afresh at every point. With a thin
    // solid pen the last point of the whole line stays unpainted, as ThinLine leaves out its end.
    for (int32_t i = 0; i + 1 < ACount; ++i) Line(*dc, APoints[i], APoints[i + 1]);
    return true;
}

bool MoveToEx(HDC ADC, int32_t AX, int32_t AY, TPoint* APrevious) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    if (!dc) return false;
    if (APrevious) *APrevious = dc->Position;
    // The position belongs to the context and is kept even while no bitmap is selected.
    dc->Position = {AX, AY};
    return true;
}

bool LineTo(HDC ADC, int32_t AX, int32_t AY) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    if (!dc) return false;
    Line(*dc, dc->Position, {AX, AY});
    // Moves on even when a null pen or a missing bitmap kept the line from being drawn.
    dc->Position = {AX, AY};
    return true;
}

COLORREF SetPixel(HDC ADC, int32_t AX, int32_t AY, COLORREF AColor) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    if (!dc || !dc->Pixels || AX < 0 || AY < 0 || AX >= dc->Pixels->Width || AY >= dc->Pixels->Height) return CLR_INVALID;
    *PixelAt(*dc->Pixels, AX, AY) = ToPixel(AColor);
    // Returns the colour as stored, without its top byte, so a successful call cannot look like
    // CLR_INVALID.
    return AColor & 0xFFFFFF;
}

COLORREF GetPixel(HDC ADC, int32_t AX, int32_t AY) {
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    if (!dc || !dc->Pixels || AX < 0 || AY < 0 || AX >= dc->Pixels->Width || AY >= dc->Pixels->Height) return CLR_INVALID;
    return FromPixel(*PixelAt(*dc->Pixels, AX, AY));
}

// --- blits ---

bool BitBlt(HDC ADest, int32_t AX, int32_t AY, int32_t AWidth, int32_t AHeight, HDC ASource, int32_t ASrcX,
            int32_t ASrcY, uint32_t ARop) {
    std::shared_ptr<TDCObj> dest = FindDC(ADest);
    if (!dest) return false;
    // These two operations read no source, so they are handled before ASource is looked up and
    // work with a null one.
    if (ARop == BLACKNESS || ARop == WHITENESS) {
        if (dest->Pixels) FillPixels(*dest->Pixels, {AX, AY, AX + AWidth, AY + AHeight}, ARop == BLACKNESS ? 0 : 0xFFFFFF);
        return true;
    }
    std::shared_ptr<TDCObj> src = FindDC(ASource);
    // SRCCOPY is the one operation with a source that is supported; others fail without touching
    // the destination.
    if (!src || ARop != SRCCOPY) return false;
    if (!dest->Pixels || !src->Pixels) return true;
    TDIBPixels &d = *dest->Pixels, &s = *src->Pixels;
    // Clip to both bitmaps.
    int64_t x0 = std::max<int64_t>({0, AX, int64_t{AX} - ASrcX}), y0 = std::max<int64_t>({0, AY, int64_t{AY} - ASrcY});
    // All limits are in destination coordinates, where source column 0 falls on AX - ASrcX. With
    // AX = 2 and ASrcX = -3 the copy starts at column 5. An empty or negative size leaves nothing
    // to copy and still succeeds.
    int64_t x1 = std::min<int64_t>({d.Width, int64_t{AX} + AWidth, int64_t{AX} - ASrcX + s.Width});
    int64_t y1 = std::min<int64_t>({d.Height, int64_t{AY} + AHeight, int64_t{AY} - ASrcY + s.Height});
    if (x0 >= x1 || y0 >= y1) return true;
    const size_t bytes = size_t(x1 - x0) * 4;
    // Compares the pixel storage and not the contexts, as one bitmap may be selected in two of
    // them. memmove takes care of an overlap within a row, and the row order of one between rows.
    const bool upward = &d == &s && ASrcY < AY;  // the same bitmap moved down: copy bottom rows first
    for (int64_t k = 0; k < y1 - y0; ++k) {
        const int64_t y = upward ? y1 - 1 - k : y0 + k;
        std::memmove(PixelAt(d, int32_t(x0), int32_t(y)), PixelAt(s, int32_t(x0 - AX + ASrcX), int32_t(y - AY + ASrcY)), bytes);
    }
    return true;
}

bool StretchBlt(HDC ADest, int32_t AX, int32_t AY, int32_t AWidth, int32_t AHeight, HDC ASource, int32_t ASrcX,
                int32_t ASrcY, int32_t ASrcWidth, int32_t ASrcHeight, uint32_t ARop) {
    std::shared_ptr<TDCObj> dest = FindDC(ADest), src = FindDC(ASource);
    if (!dest || !src || ARop != SRCCOPY || AWidth == 0 || AHeight == 0 || ASrcWidth == 0 || ASrcHeight == 0) return false;
    if (!dest->Pixels || !src->Pixels) return true;
    // Destination and source as left-to-right rectangles; a sign difference mirrors.
    const bool mirrorX = (AWidth < 0) != (ASrcWidth < 0), mirrorY = (AHeight < 0) != (ASrcHeight < 0);
    // In 64 bits: hostile sizes must not wrap around.
    const int64_t dx = AWidth < 0 ? int64_t{AX} + AWidth + 1 : AX, dy = AHeight < 0 ? int64_t{AY} + AHeight + 1 : AY;
    // A negative size runs to the left from the given pixel, which is itself included: a start of
    // 9 with a width of -10 covers columns 0 to 9, so the normalised start is 0.
    const int64_t sx = ASrcWidth < 0 ? int64_t{ASrcX} + ASrcWidth + 1 : ASrcX;
    const int64_t sy = ASrcHeight < 0 ? int64_t{ASrcY} + ASrcHeight + 1 : ASrcY;
    const int64_t dw = std::abs(int64_t{AWidth}), dh = std::abs(int64_t{AHeight});
    const int64_t sw = std::abs(int64_t{ASrcWidth}), sh = std::abs(int64_t{ASrcHeight});
    // Keeps the narrowing to 32 bits further down within range.
    if (std::max({std::abs(dx), std::abs(dy), std::abs(sx), std::abs(sy), dw, dh, sw, sh}) > INT32_MAX) return false;
    // Reading the source while writing it would mix new pixels in: work from a copy.
    std::shared_ptr<TDIBPixels> source = src->Pixels == dest->Pixels ? std::make_shared<TDIBPixels>(*src->Pixels) : src->Pixels;
    TDIBPixels& d = *dest->Pixels;
    const TDIBPixels& s = *source;
    const bool halftone = dest->StretchMode == HALFTONE;
    // The part of the destination that is visible, counted from its own left edge. With dx = -5,
    // dw = 20 and a bitmap 10 wide it is [5, 15), so a huge scaled image costs no more than the
    // pixels that show.
    const int64_t cx0 = std::max<int64_t>(0, -dx), cx1 = std::min<int64_t>(dw, d.Width - dx);
    const int64_t cy0 = std::max<int64_t>(0, -dy), cy1 = std::min<int64_t>(dh, d.Height - dy);
    if (cx0 >= cx1 || cy0 >= cy1) return true;
    const auto I = [](int64_t AValue) { return static_cast<int32_t>(AValue); };  // in range: checked above
    // Both axes are worked out once and combined for each pixel, so the mapping is not computed
    // again in every row.
    const TAxisTaps columns = AxisTaps(halftone, I(cx0), I(cx1), I(dw), I(sx), I(sw), mirrorX, s.Width);
    const TAxisTaps rows = AxisTaps(halftone, I(cy0), I(cy1), I(dh), I(sy), I(sh), mirrorY, s.Height);
    const size_t width = size_t(cx1 - cx0);
    const auto sourceRow = [&](int32_t ARow) { return s.Pixels.data() + size_t(ARow) * size_t(s.Width) * 4; };
    if (!halftone) {
        for (size_t j = 0; j < size_t(cy1 - cy0); ++j) {
            // This row falls outside the source, so the destination keeps what it had.
            if (rows.Start[j] == rows.Start[j + 1]) continue;
            // Without halftone an index has at most one tap, so the first is the source row.
            const uint32_t* line = reinterpret_cast<const uint32_t*>(sourceRow(rows.Index[rows.Start[j]]));
            uint32_t* out = PixelAt(d, I(dx + cx0), I(dy + cy0 + int64_t(j)));
            for (size_t i = 0; i < width; ++i)
                if (columns.Start[i] != columns.Start[i + 1]) out[i] = line[columns.Index[columns.Start[i]]];
        }
        return true;
    }
    // Each destination row: the weighted sum of its source rows, each filtered across first.
    std::vector<float> sum(width * 4), across(width * 4);
    for (size_t j = 0; j < size_t(cy1 - cy0); ++j) {
        if (rows.Start[j] == rows.Start[j + 1]) continue;
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (uint32_t r = rows.Start[j]; r < rows.Start[j + 1]; ++r) {
            const uint8_t* line = sourceRow(rows.Index[r]);
            float* h = across.data();
            for (size_t i = 0; i < width; ++i, h += 4) {
                float b = 0, g = 0, red = 0, alpha = 0;
                // Weighted average across one source row, over the four bytes separately. The
                // weights sum to 1, so the values stay within 0 and 255 but for float rounding.
                for (uint32_t t = columns.Start[i]; t < columns.Start[i + 1]; ++t) {
                    const uint8_t* p = line + size_t(columns.Index[t]) * 4;
                    const float wc = columns.Weight[t];
                    b += wc * p[0], g += wc * p[1], red += wc * p[2], alpha += wc * p[3];
                }
                h[0] = b, h[1] = g, h[2] = red, h[3] = alpha;
            }
            const float wr = rows.Weight[r];
            float* out = sum.data();
            const float* in = across.data();
            // Adds the filtered row with its vertical weight; after the last tap, sum holds the
            // finished pixels still as floats.
            for (size_t k = 0; k < width * 4; ++k) out[k] += wr * in[k];
        }
        uint8_t* out = reinterpret_cast<uint8_t*>(PixelAt(d, I(dx + cx0), I(dy + cy0 + int64_t(j))));
        for (size_t i = 0; i < width; ++i)
            if (columns.Start[i] != columns.Start[i + 1])  // else outside the source: left as it was
                for (int c = 0; c < 4; ++c) out[i * 4 + c] = static_cast<uint8_t>(std::min(255.0f, sum[i * 4 + c] + 0.5f));
    }
    return true;
}

// --- fonts ---

HFONT CreateFontIndirect(const LOGFONT& AFont) {
    // Loading happens before the lock is taken, as it can be slow. The reason for a failure goes
    // to the calling thread's GdiFontError.
    std::shared_ptr<TGdiFont> font = TGdiFont::Load(AFont, tFontError);
    if (!font) return HFONT{};
    TTable& t = Table();
    std::lock_guard lock(t.Lock);
    const uintptr_t h = t.Add();
    t.Fonts[h] = std::move(font);
    return HFONT(h);
}

HFONT CreateFont(int32_t AHeight, int32_t AWidth, int32_t AEscapement, int32_t AOrientation, int32_t AWeight,
                 uint32_t AItalic, uint32_t AUnderline, uint32_t AStrikeOut, uint32_t ACharSet,
                 uint32_t AOutPrecision, uint32_t AClipPrecision, uint32_t AQuality, uint32_t APitchAndFamily,
                 std::string_view AFaceName) {
    LOGFONT log;
    log.lfHeight = AHeight;
    log.lfWidth = AWidth;
    log.lfEscapement = AEscapement;
    log.lfOrientation = AOrientation;
    log.lfWeight = AWeight;
    // The three style arguments are flags of any nonzero value and are brought down to 1 before
    // they go into the byte fields.
    log.lfItalic = AItalic ? 1 : 0;
    log.lfUnderline = AUnderline ? 1 : 0;
    log.lfStrikeOut = AStrikeOut ? 1 : 0;
    log.lfCharSet = uint8_t(ACharSet);
    log.lfOutPrecision = uint8_t(AOutPrecision);
    log.lfClipPrecision = uint8_t(AClipPrecision);
    log.lfQuality = uint8_t(AQuality);
    log.lfPitchAndFamily = uint8_t(APitchAndFamily);
    log.lfFaceName = std::string(AFaceName);
    return CreateFontIndirect(log);
}

std::string GdiFontError() { return tFontError; }

std::string GetFontFileName(HFONT AFont) {
    std::shared_ptr<TGdiFont> font = FindIn(Table().Fonts, uintptr_t(AFont));
    return font ? font->FileName() : std::string();
}

bool GetTextMetrics(HDC ADC, TEXTMETRIC& AMetrics) {
    std::shared_ptr<TDCObj> dc = FindDCWithFont(ADC);
    // Fails for an unknown context or when no font could be loaded. No bitmap is needed, so text
    // can be measured before one is selected.
    if (!dc || !dc->Font) return false;
    AMetrics = dc->Font->Metrics();
    return true;
}

bool GetFontMetrics(HFONT AFont, TEXTMETRIC& AMetrics) {
    std::shared_ptr<TGdiFont> font = FindIn(Table().Fonts, uintptr_t(AFont));
    if (!font) return false;
    AMetrics = font->Metrics();
    return true;
}

// --- text ---

bool GetTextExtentPoint32(HDC ADC, std::string_view AText, TSize& ASize) {
    std::shared_ptr<TDCObj> dc = FindDCWithFont(ADC);
    if (!dc || !dc->Font) return false;
    // The height is that of one line, whatever the text contains; DrawText is the call that breaks
    // lines.
    ASize = {dc->Font->TextWidth(DecodeUtf8(AText)), dc->Font->Metrics().tmHeight};
    return true;
}

namespace {

// Glyphs of one line with their cell's top-left at (AX, ATop); the cell first with OPAQUE.
void DrawLine(cairo_t* ACr, TDCObj& ADC, std::u32string_view AText, int32_t AX, int32_t ATop, int32_t AWidth) {
    TGdiFont& font = *ADC.Font;
    if (ADC.BkMode == OPAQUE) {
        // The cell is painted in whole pixels and before the glyphs, which would otherwise be
        // covered by it.
        cairo_rectangle(ACr, AX, ATop, AWidth, font.Metrics().tmHeight);
        SetSource(ACr, ADC.BkColor);
        cairo_fill(ACr);
    }
    std::vector<cairo_glyph_t> glyphs;
    // Glyphs are placed on the baseline, which lies the font's ascent below the top of the cell.
    font.Glyphs(AText, AX, ATop + font.Metrics().tmAscent, glyphs);
    cairo_set_scaled_font(ACr, font.ScaledFont());
    SetSource(ACr, ADC.TextColor);
    cairo_show_glyphs(ACr, glyphs.data(), static_cast<int>(glyphs.size()));
}

}  // namespace

bool TextOut(HDC ADC, int32_t AX, int32_t AY, std::string_view AText) { return ExtTextOut(ADC, AX, AY, 0, nullptr, AText); }

bool ExtTextOut(HDC ADC, int32_t AX, int32_t AY, uint32_t AOptions, const TRect* ARect, std::string_view AText) {
    std::shared_ptr<TDCObj> dc = FindDCWithFont(ADC);
    // Both options need the rectangle, so asking for either without one fails before anything is
    // drawn or moved.
    if (!dc || !dc->Font || (!ARect && (AOptions & (ETO_OPAQUE | ETO_CLIPPED)))) return false;
    const std::u32string text = DecodeUtf8(AText);
    const int32_t width = dc->Font->TextWidth(text);
    const TEXTMETRIC& m = dc->Font->Metrics();
    const bool useCurrent = dc->TextAlign & TA_UPDATECP;
    int32_t x = useCurrent ? dc->Position.X : AX, y = useCurrent ? dc->Position.Y : AY;
    // With TA_UPDATECP the text starts at the context's position and AX and AY are ignored. The
    // position advances even when there is no bitmap to draw into.
    if (useCurrent) dc->Position.X += width;
    // TA_CENTER contains the bit of TA_RIGHT, so the mask covers both and the cases tell them
    // apart. The same holds below for TA_BASELINE and TA_BOTTOM.
    switch (dc->TextAlign & TA_CENTER) {
        case TA_CENTER: x -= width / 2; break;
        case TA_RIGHT: x -= width; break;
        default: break;
    }
    switch (dc->TextAlign & TA_BASELINE) {
        // Turns the given y into the top of the cell, which is what DrawLine expects: y 50 with an
        // ascent of 11 becomes 39.
        case TA_BASELINE: y -= m.tmAscent; break;
        case TA_BOTTOM: y -= m.tmHeight; break;
        default: break;
    }
    if (!dc->Pixels) return true;
    cairo_t* cr = BeginCairo(*dc);
    if (AOptions & ETO_OPAQUE) {
        cairo_rectangle(cr, ARect->Left, ARect->Top, ARect->Width(), ARect->Height());
        SetSource(cr, dc->BkColor);
        cairo_fill(cr);
    }
    // The clip is set after the background and before the glyphs, and it ends with this Cairo
    // context.
    if (AOptions & ETO_CLIPPED) {
        cairo_rectangle(cr, ARect->Left, ARect->Top, ARect->Width(), ARect->Height());
        cairo_clip(cr);
    }
    const int32_t mode = dc->BkMode;
    // The rectangle already has its background, so DrawLine must not paint the text's cell on top.
    // The mode is put back afterwards because it belongs to the caller's context.
    if (AOptions & ETO_OPAQUE) dc->BkMode = TRANSPARENT;
    DrawLine(cr, *dc, text, x, y, width);
    dc->BkMode = mode;
    EndCairo(cr);
    return true;
}

int32_t DrawText(HDC ADC, std::string_view AText, TRect& ARect, uint32_t AFormat) {
    std::shared_ptr<TDCObj> dc = FindDCWithFont(ADC);
    if (!dc || !dc->Font) return 0;
    TGdiFont& font = *dc->Font;
    std::u32string text = DecodeUtf8(AText);
    if (!(AFormat & DT_NOPREFIX)) text = StripPrefixes(text);
    const int32_t lineHeight = font.Metrics().tmHeight;
    const bool wrap = (AFormat & DT_WORDBREAK) && !(AFormat & DT_SINGLELINE);
    // A limit of 0 means no wrapping, so a rectangle without width is passed as 1 to keep the
    // wrapping on.
    const std::vector<TGdiFont::TLine> lines = font.Lines(text, AFormat & DT_SINGLELINE, wrap ? std::max(ARect.Width(), 1) : 0);
    const int32_t height = lineHeight * static_cast<int32_t>(lines.size());
    // Measuring changes the right and bottom edges of ARect and draws nothing, so callers can ask
    // for the size first and then draw into it.
    if (AFormat & DT_CALCRECT) {
        int32_t widest = 0;
        for (const TGdiFont::TLine& l : lines) widest = std::max(widest, l.Width);
        ARect.Right = ARect.Left + widest;
        ARect.Bottom = ARect.Top + height;
        return height;
    }
    int32_t top = ARect.Top;
    if (AFormat & DT_SINGLELINE) {
        // Vertical placement applies to a single line. In a rectangle from y 10 with a height of
        // 30, a line of 13 starts at 10 + 17 / 2 = 18.
        if (AFormat & DT_VCENTER) top = ARect.Top + (ARect.Height() - lineHeight) / 2;
        else if (AFormat & DT_BOTTOM) top = ARect.Bottom - lineHeight;
    }
    if (dc->Pixels) {
        cairo_t* cr = BeginCairo(*dc);
        if (!(AFormat & DT_NOCLIP)) {
            cairo_rectangle(cr, ARect.Left, ARect.Top, ARect.Width(), ARect.Height());
            cairo_clip(cr);
        }
        int32_t y = top;
        for (const TGdiFont::TLine& l : lines) {
            // Each line is aligned by its own width. One wider than the rectangle starts left of
            // it when centred or right-aligned, and the clip cuts it off unless DT_NOCLIP is set.
            int32_t x = ARect.Left;
            if (AFormat & DT_CENTER) x = ARect.Left + (ARect.Width() - l.Width) / 2;
            else if (AFormat & DT_RIGHT) x = ARect.Right - l.Width;
            DrawLine(cr, *dc, l.Text, x, y, l.Width);
            y += lineHeight;
        }
        EndCairo(cr);
    }
    // Measured from the rectangle's top, so the offset of a centred or bottom line is included: 8
    // + 13 = 21 in the example above.
    return top - ARect.Top + height;
}

cairo_t* GdiBeginCairo(HDC ADC) {
    // Null for an unknown context or one without a bitmap. The surface holds the pixels itself, so
    // they last until GdiEndCairo even if the bitmap is deselected meanwhile. Antialiasing starts
    // switched off.
    std::shared_ptr<TDCObj> dc = FindDC(ADC);
    return dc ? BeginCairo(*dc) : nullptr;
}

// Has to follow each GdiBeginCairo, or the Cairo context and its hold on the pixels are leaked.
// Null is accepted.
void GdiEndCairo(cairo_t* AContext) { EndCairo(AContext); }

}  // namespace kw

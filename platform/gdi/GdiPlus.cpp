/*
 * Implements a part of GDI+ on Cairo: text becomes outline paths, which are then stroked or filled
 * on a device context. AddString lays the text out with TGdiFont, traces it on a scratch context
 * and stores the outline in pixel coordinates. DrawPath and FillPath replay the stored parts
 * through Begin, and GdiEndCairo closes what GdiBeginCairo opened. Startup and shutdown only keep
 * a process-wide count of users.
 */
#include "platform/gdi/GdiPlus.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "platform/gdi/GdiFont.h"

namespace kw::Gdiplus {

// Owns the Cairo paths; a successful AddString adds one part.
struct TPathData {
    std::vector<cairo_path_t*> Parts;
    ~TPathData() {
        for (cairo_path_t* p : Parts) cairo_path_destroy(p);
    }
};

namespace {

// With 100 of space and 40 used, centre starts at 30 and far at 60. Content larger than the space
// is not clamped: 120 used starts at -10 when centred.
double Align(StringAlignment AAlign, double AStart, double ASpace, double AUsed) {
    switch (AAlign) {
        case StringAlignmentCenter: return AStart + (ASpace - AUsed) / 2;
        case StringAlignmentFar: return AStart + ASpace - AUsed;
        default: return AStart;
    }
}

void SetSource(cairo_t* ACr, const Color& AColor) {
    cairo_set_source_rgba(ACr, AColor.GetR() / 255.0, AColor.GetG() / 255.0, AColor.GetB() / 255.0, AColor.GetA() / 255.0);
}

}  // namespace

namespace {
std::atomic<int32_t> gUsers{0};
// Incremented before use, so the first token is 1; GdiplusShutdown ignores 0.
std::atomic<uintptr_t> gLastToken{0};
}  // namespace

Status GdiplusStartup(uintptr_t* AToken, const GdiplusStartupInput* AInput, void*) {
    if (!AToken || (AInput && AInput->GdiplusVersion != 1)) return Status::InvalidParameter;
    *AToken = ++gLastToken;
    ++gUsers;
    return Status::Ok;
}

void GdiplusShutdown(uintptr_t AToken) {
    if (AToken != 0) --gUsers;
}

int32_t GdiplusUsers() { return gUsers.load(); }

FontFamily::FontFamily(std::string_view AName) : FName(AName) {
    std::string error;
    // A trial load at a nominal size: the font is dropped at once and only the status is kept.
    if (!TGdiFont::LoadEm(FName, FW_NORMAL, false, 12, error)) FStatus = Status::FontFamilyNotFound;
}

GraphicsPath::GraphicsPath() : FData(std::make_unique<TPathData>()) {}
// Defaulted below the definition of TPathData, so that releasing FData runs its destructor.
GraphicsPath::~GraphicsPath() = default;

Status GraphicsPath::AddString(std::string_view AText, const FontFamily& AFamily, int32_t AStyle, float AEmSize,
                               const RectF& ALayout, const StringFormat* AFormat) {
    // Written as a negation so that a NaN size is refused too.
    if (!(AEmSize > 0) || AFamily.GetLastStatus() != Status::Ok) return Status::InvalidParameter;
    std::string error;
    std::shared_ptr<TGdiFont> font =
        TGdiFont::LoadEm(AFamily.GetName(), (AStyle & FontStyleBold) ? FW_BOLD : FW_NORMAL, (AStyle & FontStyleItalic) != 0, AEmSize, error);
    if (!font) return Status::FontFamilyNotFound;
    const StringFormat format = AFormat ? *AFormat : StringFormat();
    const bool vertical = format.GetFormatFlags() & StringFormatFlagsDirectionVertical;
    const bool wrap = !(format.GetFormatFlags() & StringFormatFlagsNoWrap);
    // Vertical text is laid out across the rectangle turned a quarter, then turned back.
    const double width = vertical ? ALayout.Height : ALayout.Width, height = vertical ? ALayout.Width : ALayout.Height;
    // A wrap width of 0 turns wrapping off, which also happens with a rectangle of zero width.
    const std::vector<TGdiFont::TLine> lines = font->Lines(DecodeUtf8(AText), false, wrap ? width : 0);
    const double spacing = font->LineSpacing();
    double y = Align(format.GetLineAlignment(), 0, height, spacing * double(lines.size()));

    // Only the path is wanted, and paths are not clipped to the surface, so one pixel is enough.
    // The context keeps its own reference to the surface, which allows the early destroy.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    cairo_surface_destroy(scratch);
    if (vertical) {
        // Layout x now runs down from the rectangle's top right corner and layout y runs left.
        // With the rectangle at (10, 20) and 30 wide, layout point (5, 8) lands on (32, 25).
        cairo_translate(cr, ALayout.X + ALayout.Width, ALayout.Y);
        cairo_rotate(cr, M_PI / 2);
    } else {
        cairo_translate(cr, ALayout.X, ALayout.Y);
    }
    cairo_set_scaled_font(cr, font->ScaledFont());
    std::vector<cairo_glyph_t> glyphs;
    for (const TGdiFont::TLine& line : lines) {
        const double x = Align(format.GetAlignment(), 0, width, line.Width);
        glyphs.clear();
        // Glyphs are placed by their baseline, so the ascent is added to the line's top.
        font->Glyphs(line.Text, x, y + font->Metrics().tmAscent, glyphs);
        cairo_glyph_path(cr, glyphs.data(), static_cast<int>(glyphs.size()));
        y += spacing;
    }
    // Cairo copies a path in the coordinates of the current matrix. Without this reset the copy
    // would lose the shift and the turn.
    cairo_identity_matrix(cr);  // the path in pixels
    cairo_path_t* path = cairo_copy_path(cr);
    // Read after the copy, so its failure counts, and before the context is destroyed.
    const Status status = cairo_status(cr) == CAIRO_STATUS_SUCCESS ? Status::Ok : Status::GenericError;
    cairo_destroy(cr);
    if (status == Status::Ok) FData->Parts.push_back(path);
    else cairo_path_destroy(path);
    return status;
}

bool GraphicsPath::IsEmpty() const {
    // A part may hold no data, as after an empty text, so counting parts is not enough.
    for (cairo_path_t* p : FData->Parts)
        if (p->num_data > 0) return false;
    return true;
}

RectF GraphicsPath::GetBounds() const {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (cairo_path_t* p : FData->Parts)
        for (int i = 0; i < p->num_data; i += p->data[i].header.length)
            for (int k = 1; k < p->data[i].header.length; ++k) {
                // The length includes the header, so points start at 1, and a close element of
                // length 1 has none. Curve control points count as well, so the box can be larger
                // than the ink.
                const auto& pt = p->data[i + k].point;
                x0 = std::min(x0, pt.x), y0 = std::min(y0, pt.y), x1 = std::max(x1, pt.x), y1 = std::max(y1, pt.y);
            }
    // Without any point the infinities remain, and the result is an empty rectangle.
    if (x0 > x1) return {};
    return {float(x0), float(y0), float(x1 - x0), float(y1 - y0)};
}

namespace {

// On a non-null result the caller must finish with GdiEndCairo.
cairo_t* Begin(HDC ADC, SmoothingMode AMode, const GraphicsPath& APath) {
    cairo_t* cr = GdiBeginCairo(ADC);
    if (!cr) return nullptr;
    cairo_set_antialias(cr, AMode == SmoothingModeAntiAlias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    // Areas covered by two outlines cancel out under this rule.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (cairo_path_t* p : APath.Data().Parts) cairo_append_path(cr, p);
    return cr;
}

}  // namespace

Status Graphics::DrawPath(const Pen& APen, const GraphicsPath& APath) {
    cairo_t* cr = Begin(FDC, FSmoothing, APath);
    if (!cr) return Status::InvalidParameter;
    SetSource(cr, APen.GetColor());
    cairo_set_line_width(cr, std::max(APen.GetWidth(), 0.0f));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    // Corners sharper than about 11 degrees are cut off instead of growing long spikes.
    cairo_set_miter_limit(cr, 10);
    cairo_stroke(cr);
    GdiEndCairo(cr);
    return Status::Ok;
}

Status Graphics::FillPath(const SolidBrush& ABrush, const GraphicsPath& APath) {
    cairo_t* cr = Begin(FDC, FSmoothing, APath);
    if (!cr) return Status::InvalidParameter;
    SetSource(cr, ABrush.GetColor());
    cairo_fill(cr);
    GdiEndCairo(cr);
    return Status::Ok;
}

Status Graphics::Clear(const Color& AColor) {
    cairo_t* cr = GdiBeginCairo(FDC);
    if (!cr) return Status::InvalidParameter;
    // Replaces the pixels instead of blending over them; the colour's own alpha is ignored and 255
    // written.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetSource(cr, Color(255, AColor.GetR(), AColor.GetG(), AColor.GetB()));
    cairo_paint(cr);
    GdiEndCairo(cr);
    return Status::Ok;
}

}  // namespace kw::Gdiplus

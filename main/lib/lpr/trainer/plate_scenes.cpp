/*
 * Renders grey street scenes with at most one licence plate, whose text and character positions
 * are returned as exact labels. DrawScene drives the work: clutter fills the frame, the plate is
 * drawn flat on its own patch, lit unevenly, projected by a homography and blurred, then noise and
 * sometimes JPEG cover the whole frame. The homography that places the pixels also maps the
 * character positions, so labels and picture agree. Lettering is laid out by LayText on an Ink, a
 * coverage surface that holds a process-wide lock while it lives, and Blend turns coverage into
 * grey. Randomness comes from the caller's generator alone, so adding or reordering a draw changes
 * what a seed yields.
 */
#include "main/lib/lpr/trainer/plate_scenes.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>

namespace kwlib::lprtrain {

namespace {

constexpr const char* kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr const char* kDigits = "0123456789";

// Lower-case letters, spaces and dashes do not count. The character centres and PlateCharacters
// rest on this same test, which keeps positions and characters in step.
bool IsPlateCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// Cairo's text drawing shares its font state between threads without guarding it: one drawing
// of text at a time.
std::mutex& TextLock() {
    // Built on first use, which the language makes thread-safe. The mutex is not recursive: a
    // thread that holds one Ink must let it go before building another, or it waits for itself.
    static std::mutex lock;
    return lock;
}

// Font faces by file, opened once for the process (under the text lock).
cairo_font_face_t* FaceOf(const PlateFont& font) {
    // Keyed by the path's text. The faces are kept for the life of the process and never
    // destroyed, so the returned pointer stays valid after the lock is released.
    static std::map<std::string, cairo_font_face_t*> faces;
    auto it = faces.find(font.file);
    if (it != faces.end()) return it->second;
    FcPattern* pattern = FcPatternCreate();
    // File and face index together name one exact font, so the pattern is not a description to be
    // matched against the installed fonts.
    FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(font.file));
    FcPatternAddInteger(pattern, FC_INDEX, 0);
    cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pattern);
    FcPatternDestroy(pattern);
    return faces.emplace(font.file, face).first->second;
}

// FreeType faces by file, for drawing glyphs without Cairo (under the text lock). A file
// FreeType cannot open gives none, and its glyphs are drawn by Cairo.
FT_Face FreeTypeFaceOf(const PlateFont& font) {
    // The lambda runs once, on the first call. If the library cannot start, the pointer stays null
    // and each face below comes out null as well.
    static FT_Library library = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    static std::map<std::string, FT_Face> faces;
    auto it = faces.find(font.file);
    if (it != faces.end()) return it->second;
    FT_Face face = nullptr;
    // A failure is stored as null like any other result, so a file that would not open is tried
    // only once.
    if (!library || FT_New_Face(library, font.file, 0, &face) != 0) face = nullptr;
    return faces.emplace(font.file, face).first->second;
}

// A Cairo context on an A8 surface, set to the font at the size whose capital H is `cap` high,
// narrowed by the font's width scale times `squeeze`.
struct Ink {
    // Declared first, so the lock is taken before the constructor touches Cairo and released after
    // the destructor's body has destroyed the context and surface.
    std::lock_guard<std::mutex> hold{TextLock()};
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    const PlateFont* font = nullptr;
    double size = 0, widthScale = 1;  // the font's pixel size and horizontal scale
    Ink(uint32_t width, uint32_t height, const PlateFont& font, double cap, double squeeze) : font(&font) {
        // A side of zero becomes one pixel, so there is a real surface even when the Ink serves
        // only to measure.
        surface = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(std::max(width, 1u)),
                                             static_cast<int>(std::max(height, 1u)));
        cr = cairo_create(surface);
        cairo_set_font_face(cr, FaceOf(font));
        // The font is first set at a trial size of 100 to learn how tall its H is. If H rises 72
        // at that size and `cap` is 36, the final size is 100 * 36 / 72 = 50.
        cairo_set_font_size(cr, 100);
        cairo_text_extents_t e;
        cairo_text_extents(cr, "H", &e);
        // Cairo's y runs downwards, so the top of an H has a negative bearing. A font whose H has
        // no height above the baseline falls back to `cap` itself as the size.
        size = e.y_bearing < 0 ? 100 * cap / -e.y_bearing : cap;
        // Kept as a number too, because FreeType does not see Cairo's font matrix and
        // FreeTypeGlyph has to apply the same narrowing itself.
        widthScale = font.widthScale * squeeze;
        cairo_matrix_t m;
        // This matrix replaces the trial size. The narrowing is in x alone, so the capital height
        // stays `cap` whatever the width.
        cairo_matrix_init_scale(&m, size * font.widthScale * squeeze, size);
        cairo_set_font_matrix(cr, &m);
    }
    ~Ink() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // A copy would destroy the same context and surface a second time.
    Ink(const Ink&) = delete;
    Ink& operator=(const Ink&) = delete;
};

// How the glyphs of a plate are drawn beyond the font: the renderer and strokes, each glyph's
// horizontal scale (1 where the list is short) and a space's width in character heights.
struct GlyphStyle : GlyphDrawing {
    // Indexed by glyph with spaces and dashes left out: in "AB 12" the digit 1 takes entry 2.
    std::vector<double> widths;
    double space = 0.45;
};

// Cairo's rasteriser set to the style's hinting and anti-aliasing (its measures follow them).
void SetRasterOptions(Ink& ink, const GlyphStyle& style) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, style.antialiased ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, style.hinted ? CAIRO_HINT_STYLE_FULL : CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, style.hinted ? CAIRO_HINT_METRICS_ON : CAIRO_HINT_METRICS_OFF);
    // Cairo copies the options into the context, so they can be destroyed straight away.
    cairo_set_font_options(ink.cr, options);
    cairo_font_options_destroy(options);
}

// One glyph loaded and shaped by FreeType at the pen (its fraction of a pixel kept where
// unhinted): its advance, and when `draw` its ink's centre, the glyph rasterised and blended into
// the ink (a measure needs no pixels). Returns false when FreeType has no such glyph.
bool FreeTypeGlyph(Ink& ink, FT_Face face, char c, double pen, double baseline, double sx, const GlyphStyle& style,
                   bool draw, double& centre, double& advance) {
    // FreeType wants 16.16 fixed point, where 0x10000 is 1. A width scale of 0.8 with a glyph
    // scale of 1.05 gives 0.84 * 65536, rounded to 55050; the height is left unscaled.
    FT_Matrix m{static_cast<FT_Fixed>(std::lround(ink.widthScale * sx * 65536)), 0, 0, 0x10000};
    const double whole = style.hinted ? std::round(pen) : std::floor(pen);
    // In 64ths of a pixel. An unhinted glyph at pen 12.3 is placed at whole pixel 12 with a shift
    // of 19/64, so its edges fall where the exact pen puts them.
    FT_Vector shift{static_cast<FT_Pos>(std::lround((pen - whole) * 64)), 0};
    // The transform stays on the cached face, which other plates share, so it is set anew for each
    // glyph. It must precede the load, which applies it to the outline and to the advance.
    FT_Set_Transform(face, &m, &shift);
    // Embedded bitmaps are refused because the narrowing and the stroke change both work on
    // outlines.
    FT_Int32 flags = FT_LOAD_NO_BITMAP;
    if (!style.hinted) flags |= FT_LOAD_NO_HINTING;
    else if (style.autohinted) flags |= FT_LOAD_FORCE_AUTOHINT;
    // Black and white rendering gets hinting made for it, so that stems snap to whole pixels.
    if (style.hinted && !style.antialiased) flags |= FT_LOAD_TARGET_MONO;
    // Going through unsigned char keeps a byte above 127 from turning into a huge character code.
    if (FT_Load_Char(face, static_cast<FT_ULong>(static_cast<unsigned char>(c)), flags) != 0) return false;
    FT_GlyphSlot slot = face->glyph;
    // The advance is in 64ths of a pixel and already carries the width scale. A bolder stroke
    // widens the glyph and so the step, while a thinner one leaves it: 1280/64 with a stroke of
    // 1.5 gives 21.5.
    advance = slot->advance.x / 64.0 + std::max(0.0, style.stroke);
    // Leaving only after the advance is complete makes the measuring pass and the drawing pass
    // move the pen by the same amounts.
    if (!draw) return true;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE && (style.stroke != 0 || style.strokeAlong != 0))
        FT_Outline_EmboldenXY(&slot->outline, static_cast<FT_Pos>(std::lround(style.stroke * 64)),
                              static_cast<FT_Pos>(std::lround(style.strokeAlong * 64)));
    // On failure LayText discards the advance and draws this one glyph with Cairo.
    if (FT_Render_Glyph(slot, style.antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return false;
    const FT_Bitmap& b = slot->bitmap;
    const int32_t left = static_cast<int32_t>(whole) + slot->bitmap_left;
    // FreeType counts bitmap_top upwards from the baseline while the surface's rows run downwards,
    // hence the subtraction.
    const int32_t top = static_cast<int32_t>(std::lround(baseline)) - slot->bitmap_top;
    // Centres are in pixel indices, where pixel n has its middle at n. A bitmap starting at column
    // 10 and 5 wide covers 10 to 14 and has its centre at 10 + 2.5 - 0.5 = 12.
    centre = left + b.width / 2.0 - 0.5;
    if (b.width == 0 || b.rows == 0) return true;
    // Cairo must finish its pending drawing before the pixels are touched directly, and be told
    // afterwards by mark_dirty, since dashes and fallback glyphs go to the same surface.
    cairo_surface_flush(ink.surface);
    uint8_t* a = cairo_image_surface_get_data(ink.surface);
    const int stride = cairo_image_surface_get_stride(ink.surface);
    const int32_t w = cairo_image_surface_get_width(ink.surface), h = cairo_image_surface_get_height(ink.surface);
    for (uint32_t r = 0; r < b.rows; ++r) {
        const int32_t y = top + static_cast<int32_t>(r);
        if (y < 0 || y >= h) continue;
        // The pitch is signed, so the row number is widened to a signed type before the
        // multiplication.
        const unsigned char* row = b.buffer + static_cast<std::ptrdiff_t>(r) * b.pitch;
        for (uint32_t k = 0; k < b.width; ++k) {
            const int32_t x = left + static_cast<int32_t>(k);
            if (x < 0 || x >= w) continue;
            // A mono bitmap packs eight pixels to a byte, the leftmost in the highest bit: column
            // 10 is in byte 1, shifted down by 5. A grey bitmap has one byte per pixel.
            const uint8_t v = b.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[k / 8] >> (7 - k % 8)) & 1 ? 255 : 0) : row[k];
            uint8_t& p = a[y * stride + x];
            // Tightly spaced glyphs can overlap. Taking the larger coverage keeps the darker of
            // the two, where a sum could overflow the byte.
            p = std::max(p, v);
        }
    }
    cairo_surface_mark_dirty(ink.surface);
    return true;
}

// Draws `text` (separators as gaps: a dash is drawn as a short bar) with the pen starting at x,
// the baseline at y, `spacing` pixels between characters; returns the ink centres of the plate
// characters, or only measures when `draw` is false (the pen's end in `end`; no centres then).
std::vector<double> LayText(Ink& ink, const std::string& text, double x, double baseline, double cap, double spacing,
                            bool draw, double* end, const GlyphStyle& style = {}) {
    std::vector<double> centres;
    double pen = x;
    std::size_t glyph = 0;
    // Must come before the first extents call below, so that measuring and drawing see the same
    // metrics.
    if (style.renderer == GlyphRenderer::cairoRaster) SetRasterOptions(ink, style);
    FT_Face face = style.renderer == GlyphRenderer::freeType ? FreeTypeFaceOf(*ink.font) : nullptr;
    // The cached face may still have another plate's size, so it is set on each call. Sizes are in
    // 64ths of a point and 72 dpi makes a point a pixel: 48.5 becomes 3104.
    if (face) FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(ink.size * 64)), 72, 72);
    for (char c : text) {
        if (c == ' ') {
            // No `spacing` is added here or after a dash, as the character before has already
            // added its own.
            pen += style.space * cap;
            continue;
        }
        if (c == '-') {
            if (draw) {
                // The bar fills 0.08 to 0.42 of a cell half a capital wide, which leaves equal
                // gaps on both sides. At a cap of 50 it is 17 pixels long and 6.5 thick.
                cairo_rectangle(ink.cr, pen + 0.08 * cap, baseline - 0.58 * cap, 0.34 * cap, 0.13 * cap);
                cairo_fill(ink.cr);
            }
            pen += 0.5 * cap;
            continue;
        }
        const char s[2] = {c, 0};
        const double sx = glyph < style.widths.size() ? style.widths[glyph] : 1.0;
        ++glyph;
        double centre = 0, advance = 0;
        // With no FreeType face, or when this glyph fails, control falls through to the Cairo code
        // below, so the two renderers can mix within one text.
        if (face && FreeTypeGlyph(ink, face, c, pen, baseline, sx, style, draw, centre, advance)) {
            if (draw && IsPlateCharacter(c)) centres.push_back(centre);
            pen += advance + spacing;
            continue;
        }
        // Cairo's extents include the font matrix but not this glyph's own scale, which is why
        // `sx` is multiplied in by hand further down.
        cairo_text_extents_t e;
        cairo_text_extents(ink.cr, s, &e);
        if (draw && style.widths.empty() && style.stroke == 0) {
            cairo_move_to(ink.cr, pen, baseline);
            cairo_show_text(ink.cr, s);
        } else if (draw) {
            // Cairo's rasteriser draws the font's own strokes; its outline can be stroked.
            const bool raster = style.renderer != GlyphRenderer::cairoOutline;
            cairo_save(ink.cr);
            cairo_translate(ink.cr, pen, baseline);
            cairo_scale(ink.cr, sx, 1);
            cairo_move_to(ink.cr, 0, 0);
            if (raster) cairo_show_text(ink.cr, s);
            else cairo_text_path(ink.cr, s);
            // The path outlives the restore while the translation and scale do not. Stroking after
            // it gives a pen of the same width in both directions, not one squeezed by `sx`.
            cairo_restore(ink.cr);
            if (!raster) {
                // Bolder: the outline stroked in ink; thinner: stroked away.
                cairo_fill_preserve(ink.cr);
                // A stroke is centred on the outline, so half its width falls on either side: a
                // width of 3 thickens a stem by 1.5 at each edge, 3 in all. The lower limit keeps
                // the width above zero.
                cairo_set_line_width(ink.cr, std::max(1e-3, std::fabs(style.stroke)));
                if (style.stroke < 0) cairo_set_operator(ink.cr, CAIRO_OPERATOR_CLEAR);
                cairo_stroke(ink.cr);
                // The context is used again for the next glyph, which would otherwise erase
                // instead of draw.
                cairo_set_operator(ink.cr, CAIRO_OPERATOR_OVER);
            }
        }
        // The half pixel taken off gives the same pixel-index convention as the centres from
        // FreeTypeGlyph. The bearing and width are scaled by `sx` about the pen, just as the glyph
        // was.
        if (IsPlateCharacter(c)) centres.push_back(pen + (e.x_bearing + e.width / 2) * sx - 0.5);
        pen += e.x_advance * sx + spacing;
    }
    // Each character adds its spacing after itself, so the last one is taken off to leave the
    // width of the text alone.
    if (end) *end = pen - spacing;
    return centres;
}

// The ink's coverage blended into the image with its top-left corner at (ox, oy).
void Blend(CLPImage& image, const Ink& ink, uint8_t value, int32_t ox = 0, int32_t oy = 0) {
    cairo_surface_flush(ink.surface);
    const uint8_t* a = cairo_image_surface_get_data(ink.surface);
    const int stride = cairo_image_surface_get_stride(ink.surface);
    const int32_t w = cairo_image_surface_get_width(ink.surface), h = cairo_image_surface_get_height(ink.surface);
    // With a negative offset the loops start at the first ink pixel inside the image, so a partly
    // hidden ink is cut off and no index goes below zero.
    for (int32_t y = std::max(0, -oy); y < h && y + oy < static_cast<int32_t>(image.Height()); ++y)
        for (int32_t x = std::max(0, -ox); x < w && x + ox < static_cast<int32_t>(image.Width()); ++x) {
            const uint32_t alpha = a[y * stride + x];
            uint8_t& p = image.At(static_cast<uint32_t>(x + ox), static_cast<uint32_t>(y + oy));
            // Integer blend with rounding. Paper 200 under ink 20 at coverage 128 gives (200 * 127
            // + 20 * 128 + 127) / 255 = 110. Coverage 0 leaves the pixel as it was and 255 gives
            // exactly `value`.
            p = static_cast<uint8_t>((p * (255 - alpha) + value * alpha + 127) / 255);
        }
}

// The right and lower bounds are exclusive. The rectangle is clipped to the image, and one that is
// empty or wholly outside paints nothing, so callers may pass any position.
void FillRect(CLPImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min<int32_t>(x1, static_cast<int32_t>(image.Width()));
    y1 = std::min<int32_t>(y1, static_cast<int32_t>(image.Height()));
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) image.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) = value;
}

// The homography taking the unit square's corners (0,0), (1,0), (1,1), (0,1) to the four points.
using Homography = std::array<double, 9>;

// The matrix is row by row with its last entry 1. For a parallelogram the sums sx and sy are zero,
// so g and h vanish and the map is affine: corners (10,20), (110,20), (110,70), (10,70) give {100,
// 0, 10, 0, 50, 20, 0, 0, 1}. The last three corners must not lie on one line, as `det` would then
// be zero.
Homography SquareToQuad(const std::array<double, 8>& q) {
    const double x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    const double det = dx1 * dy2 - dx2 * dy1;
    const double g = (sx * dy2 - dx2 * sy) / det, h = (dx1 * sy - sx * dy1) / det;
    return {x1 - x0 + g * x1, x3 - x0 + h * x3, x0, y1 - y0 + g * y1, y3 - y0 + h * y3, y0, g, h, 1};
}

// Cofactors divided by the determinant, which must not be zero; a plate quad with real area meets
// that.
Homography Invert(const Homography& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    return {A / det, -(b * i - c * h) / det, (b * f - c * e) / det, B / det, (a * i - c * g) / det,
            -(a * f - c * d) / det, C / det, -(a * h - b * g) / det, (a * e - b * d) / det};
}

// Dividing by w is what makes the map projective. For an affine matrix w is 1 and the division
// changes nothing.
void Apply(const Homography& m, double x, double y, double& ox, double& oy) {
    const double w = m[6] * x + m[7] * y + m[8];
    ox = (m[0] * x + m[1] * y + m[2]) / w;
    oy = (m[3] * x + m[4] * y + m[5]) / w;
}

// The distribution is built anew for each call, so no state is left over between draws. `a` must
// not exceed `b`, which is why callers with computed bounds raise the upper one with std::max.
double Uniform(std::mt19937& rng, double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }

// Short strings, bars, boxes, stripes and poles: the edges and the odd lettering a street has.
void DrawClutter(CLPImage& frame, std::mt19937& rng, bool text) {
    const uint32_t W = frame.Width(), H = frame.Height();
    const double gx = Uniform(rng, -60, 60), gy = Uniform(rng, -40, 40), base = Uniform(rng, 60, 170);
    // The sloping background writes each pixel, so nothing the frame held before can show through.
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            frame.At(x, y) = static_cast<uint8_t>(std::clamp(base + gx * x / W + gy * y / H, 0.0, 255.0));
    // Clutter grows with the area: a 1280 by 720 frame gets 46 + 10 = 56 boxes, and 56 / 6 + 2 =
    // 11 groups of stripes below.
    const int boxes = static_cast<int>(W * H / 20000) + 10;
    for (int i = 0; i < boxes; ++i) {
        const int32_t w = static_cast<int32_t>(Uniform(rng, 4, 200)), h = static_cast<int32_t>(Uniform(rng, 4, 140));
        // Starting up to 20 pixels outside lets boxes be cut by the left and upper edges as well;
        // FillRect clips them.
        const int32_t x = static_cast<int32_t>(Uniform(rng, -20, W)), y = static_cast<int32_t>(Uniform(rng, -20, H));
        FillRect(frame, x, y, x + w, y + h, static_cast<uint8_t>(Uniform(rng, 0, 255)));
    }
    for (int i = 0; i < boxes / 6 + 2; ++i) {  // railings and grilles: regular thin stripes
        const int32_t x = static_cast<int32_t>(Uniform(rng, 0, W)), y = static_cast<int32_t>(Uniform(rng, 0, H));
        const int32_t pitch = static_cast<int32_t>(Uniform(rng, 3, 16)), len = static_cast<int32_t>(Uniform(rng, 10, 80));
        const uint8_t v = static_cast<uint8_t>(Uniform(rng, 0, 255));
        const bool across = rng() % 2;
        for (int k = 0; k < 12; ++k) {
            // A stripe takes half the pitch, rounded down: a pitch of 8 gives 4 painted and 4
            // left, a pitch of 3 gives 1 and 2.
            if (across) FillRect(frame, x + k * pitch, y, x + k * pitch + pitch / 2, y + len, v);
            else FillRect(frame, x, y + k * pitch, x + len, y + k * pitch + pitch / 2, v);
        }
    }
    if (!text) return;
    // The first sixteen training fonts only: the held-out frames' clutter stays the same however
    // many fonts the trainer draws plates in.
    const std::size_t clutterFonts = std::min<std::size_t>(16, TrainingFonts().size());
    const auto& fonts = TrainingFonts();
    const int strings = static_cast<int>(W * H / 150000) + 2;
    for (int i = 0; i < strings; ++i) {
        std::string s;
        const int n = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < n; ++k) s += rng() % 2 ? kLetters[rng() % 26] : kDigits[rng() % 10];
        const double cap = Uniform(rng, 10, 60);
        // The upper bounds must not be negative. As `cap` can come close to 60, lettering needs a
        // frame at least 180 wide and 60 high.
        const int32_t x = static_cast<int32_t>(Uniform(rng, 0, W - 3 * cap)), y = static_cast<int32_t>(Uniform(rng, 0, H - cap));
        // Each string has its own Ink, so the text lock is let go between strings and other
        // threads can draw. Letters that run past four capital heights are cut off by the surface.
        Ink ink(static_cast<uint32_t>(4 * cap), static_cast<uint32_t>(1.6 * cap), fonts[rng() % clutterFonts], cap, 1);
        LayText(ink, s, 0, 1.3 * cap, cap, 0.1 * cap, true, nullptr);
        // The offset undoes the room left above the capitals. At a cap of 40 the baseline is at 52
        // and the capitals begin at row 12, so moving up by 12 puts their tops at `y`.
        Blend(frame, ink, static_cast<uint8_t>(Uniform(rng, 0, 255)), x, y - static_cast<int32_t>(0.3 * cap));
    }
}

// A training plate's drawing varied beyond the font's own: condensed to expanded, spaced tight to
// loose, strokes from far thinner to far bolder, drawn by one of the renderers.
void VaryDrawing(std::mt19937& rng, double cap, double& squeeze, double& spacing, GlyphStyle& style) {
    // Drawn evenly in the logarithm, so that narrowing and widening by the same ratio are equally
    // likely within the range.
    squeeze = std::exp(Uniform(rng, std::log(0.68), std::log(1.3)));
    spacing = Uniform(rng, -0.03, 0.32) * cap;
    style.space = Uniform(rng, 0.25, 0.95);
    // This replaces a stroke already chosen by the glyph jitter, while the per-glyph widths in the
    // style stay as they are.
    style.stroke = Uniform(rng, -0.055, 0.07) * cap;
    // The factor is positive, so a glyph is made bolder or thinner in both directions together.
    style.strokeAlong = style.stroke * Uniform(rng, 0.4, 1.2);
    const uint32_t r = rng() % 20;
    // Out of twenty values, 8 go to the Cairo outline, 5 to Cairo's rasteriser and 7 to FreeType:
    // 40, 25 and 35 percent.
    style.renderer = r < 8 ? GlyphRenderer::cairoOutline : r < 13 ? GlyphRenderer::cairoRaster : GlyphRenderer::freeType;
    style.hinted = rng() % 2 == 0;
    style.autohinted = rng() % 3 == 0;
    style.antialiased = rng() % 5 != 0;
}

// The plate's border in the ink: none, a thin or a thick rim, a double one, rounded corners; set
// in from the plate's edge, or (`overEdge`) across the characters' ends.
void DrawBorder(Ink& ink, std::mt19937& rng, double cap, bool overEdge) {
    const double w = cairo_image_surface_get_width(ink.surface), h = cairo_image_surface_get_height(ink.surface);
    // 0 is no border, 2 the thick rim, 3 the double one, 4 the rounded one; 1 and 5 both give a
    // plain thin rim, which makes it the commonest.
    const uint32_t kind = rng() % 6;
    if (kind == 0) return;
    const double line = std::max(1.0, Uniform(rng, kind == 2 ? 0.07 : 0.025, kind == 2 ? 0.14 : 0.06) * cap);
    // Cairo centres a line on its path, so half the line is added to make the drawn distance that
    // of the rim's outer edge.
    const double inset = overEdge ? Uniform(rng, 0.0, 0.1) * cap + line / 2 : Uniform(rng, 1.0, std::max(1.5, 0.12 * cap)) + line / 2;
    auto outline = [&](double in, double radius) {
        const double x0 = in, y0 = in, x1 = w - in, y1 = h - in;
        // When the box has no room for two arcs along a side, the corners are made square, as the
        // arcs would overlap.
        if (x1 - x0 < 2 * radius + 1 || y1 - y0 < 2 * radius + 1) radius = 0;
        // Without a new sub-path the second rim's first arc would be joined to the first rim by a
        // stray line. This way both can be stroked in one call.
        cairo_new_sub_path(ink.cr);
        cairo_arc(ink.cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
        cairo_arc(ink.cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
        cairo_arc(ink.cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
        cairo_arc(ink.cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
        cairo_close_path(ink.cr);
    };
    const double radius = kind == 4 ? Uniform(rng, 0.1, 0.4) * cap : 0;
    cairo_set_line_width(ink.cr, line);
    outline(inset, radius);
    // The insets are of the lines' middles, so one line width is added first and the random part
    // is the clear gap between the two rims.
    if (kind == 3) outline(inset + line + Uniform(rng, 1.0, std::max(1.5, 0.08 * cap)), radius);
    cairo_stroke(ink.cr);
}

// An anti-aliased disc of `value` blended into the image.
void FillDisc(CLPImage& image, double cx, double cy, double r, uint8_t value) {
    const int32_t x0 = std::max(0, static_cast<int32_t>(cx - r - 1)), x1 = std::min<int32_t>(image.Width() - 1, static_cast<int32_t>(cx + r + 1));
    const int32_t y0 = std::max(0, static_cast<int32_t>(cy - r - 1)), y1 = std::min<int32_t>(image.Height() - 1, static_cast<int32_t>(cy + r + 1));
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            // Distance is taken from the pixel's middle and the edge fades over one pixel. With a
            // radius of 3, a distance of 2.5 gives full cover, 3 gives half and 3.5 none.
            const double cover = std::clamp(r + 0.5 - std::hypot(x + 0.5 - cx, y + 0.5 - cy), 0.0, 1.0);
            uint8_t& p = image.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            p = static_cast<uint8_t>(std::lround(p * (1 - cover) + value * cover));
        }
}

// Two or four screws holding the plate: metal discs with a slot, in its margins (over the
// characters' tops or feet where the margin is narrow).
void DrawScrews(CLPImage& patch, std::mt19937& rng, double cap, double above, double below, uint8_t ink) {
    // `above` and `below` must be the margins the patch was made with. The screws go straight onto
    // the patch after the ink, so they cover characters and border instead of mixing with them.
    const double r = std::max(1.2, Uniform(rng, 0.06, 0.12) * cap);
    // One time in three the screws have the characters' own grey, so that brightness alone does
    // not tell them from a stroke.
    const uint8_t metal = static_cast<uint8_t>(rng() % 3 == 0 ? ink : static_cast<uint8_t>(Uniform(rng, 90, 225)));
    const double w = patch.Width(), h = patch.Height();
    const bool four = rng() % 3 == 0, bottom = rng() % 2 == 0;
    const double inset = Uniform(rng, 0.12, 0.3);
    for (int row = 0; row < (four ? 2 : 1); ++row) {
        const bool low = four ? row == 1 : bottom;
        // The middle of the margin, allowing for the one-pixel rim the patch has outside its
        // margins.
        const double y = low ? h - 1 - below / 2 : 1 + above / 2;
        for (double fx : {inset, 1 - inset}) {
            const double x = fx * w;
            FillDisc(patch, x, y, r, metal);
            // The slot contrasts with its metal: 200 gets a slot of 66, while 60 gets one of 150.
            const uint8_t slot = metal > 128 ? static_cast<uint8_t>(metal / 3) : static_cast<uint8_t>(std::min(255, metal + 90));
            if (r >= 2) FillRect(patch, static_cast<int32_t>(x - r * 0.7), static_cast<int32_t>(y - 0.5), static_cast<int32_t>(x + r * 0.7),
                                 static_cast<int32_t>(y + 1), slot);
        }
    }
}

// A plate holder's frame round the patch: a band, wider below, of dark or bright plastic, with
// a dealer's lettering on it now and then. Returns how far the plate moved right and down.
uint32_t FrameAround(CLPImage& patch, std::mt19937& rng, double cap) {
    const uint32_t side = static_cast<uint32_t>(std::max(2.0, Uniform(rng, 0.08, 0.35) * cap));
    // The lower band is never narrower than the sides.
    const uint32_t low = static_cast<uint32_t>(std::max<double>(side, Uniform(rng, 0.1, 0.9) * cap));
    const bool dark = rng() % 3 != 0;
    const uint8_t band = static_cast<uint8_t>(dark ? Uniform(rng, 5, 70) : Uniform(rng, 150, 235));
    CLPImage framed;
    framed.Create(patch.Width() + 2 * side, patch.Height() + side + low);
    framed.Fill(band);
    for (uint32_t y = 0; y < patch.Height(); ++y)
        for (uint32_t x = 0; x < patch.Width(); ++x) framed.At(x + side, y + side) = patch.At(x, y);
    if (low >= 0.35 * cap && rng() % 2 == 0) {
        std::string s;
        const int n = 5 + static_cast<int>(rng() % 8);
        for (int k = 0; k < n; ++k) s += k == n / 2 && rng() % 2 ? ' ' : rng() % 4 ? kLetters[rng() % 26] : kDigits[rng() % 10];
        const double small = std::max(4.0, Uniform(rng, 0.45, 0.7) * low);
        const auto& fonts = TrainingFonts();
        // One Ink serves both the measuring and the drawing, as a second one here would wait for
        // the lock this one holds. For the same reason the caller must have let go of its own Ink.
        Ink ink(framed.Width(), framed.Height(), fonts[rng() % fonts.size()], small, 1);
        double end = 0;
        LayText(ink, s, 0, 0, small, 0.08 * small, false, &end);
        // Text wider than the frame starts at column 1 and is cut at the right. Vertically the
        // capitals are centred in the band: 20 high with 12-pixel letters puts the baseline 16
        // below the band's top, 4 free on either side.
        const double x = std::max(1.0, (framed.Width() - end) / 2), y = side + patch.Height() + (low + small) / 2;
        LayText(ink, s, x, y, small, 0.08 * small, true, nullptr);
        Blend(framed, ink, dark ? static_cast<uint8_t>(Uniform(rng, 150, 240)) : static_cast<uint8_t>(Uniform(rng, 0, 80)));
    }
    // The patch now has a new size. The caller has to read it again and move its centres and
    // baseline by the returned amount.
    patch = std::move(framed);
    return side;
}

}  // namespace

const std::vector<PlateFont>& TrainingFonts() {
    // The order matters: DrawClutter takes the first sixteen, so new fonts belong at the end. Each
    // entry ends with its width scale. The list is static, so the pointers that SceneOptions keeps
    // into it stay valid.
    static const std::vector<PlateFont> fonts = {
        {"DejaVu Sans Bold", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0.8},
        {"DejaVu Sans Mono Bold", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", 0.8},
        {"Liberation Sans Narrow Bold", "/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Bold.ttf", 1.0},
        {"Liberation Mono", "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf", 0.85},
        {"FreeSans Bold", "/usr/share/fonts/truetype/freefont/FreeSansBold.ttf", 0.8},
        {"FreeMono Bold", "/usr/share/fonts/truetype/freefont/FreeMonoBold.ttf", 0.85},
        {"Cousine", "/usr/share/fonts/truetype/croscore/Cousine-Regular.ttf", 0.85},
        {"Arimo Bold", "/usr/share/fonts/truetype/croscore/Arimo-Bold.ttf", 0.8},
        {"Roboto Condensed Bold", "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Bold.ttf", 1.0},
        {"Roboto Medium", "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Medium.ttf", 0.85},
        {"Open Sans Condensed Bold", "/usr/share/fonts/truetype/open-sans/OpenSans-CondBold.ttf", 1.0},
        {"Lato Bold", "/usr/share/fonts/truetype/lato/Lato-Bold.ttf", 0.85},
        {"Hack Bold", "/usr/share/fonts/truetype/hack/Hack-Bold.ttf", 0.8},
        {"Noto Sans Mono", "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf", 0.85},
        {"Cantarell Bold", "/usr/share/fonts/opentype/cantarell/Cantarell-Bold.otf", 0.85},
        {"Carlito", "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf", 0.9},
        // The clutter's lettering draws from the sixteen above alone (see DrawClutter).
        {"DejaVu Sans Condensed", "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf", 0.9},
        {"DejaVu Sans Mono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0.8},
        {"Liberation Mono Bold", "/usr/share/fonts/truetype/liberation/LiberationMono-Bold.ttf", 0.85},
        {"FreeSans", "/usr/share/fonts/truetype/freefont/FreeSans.ttf", 0.8},
        {"Arimo", "/usr/share/fonts/truetype/croscore/Arimo-Regular.ttf", 0.8},
        {"Roboto Condensed", "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Regular.ttf", 1.0},
        {"Roboto Bold", "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf", 0.85},
        {"Open Sans Semibold", "/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf", 0.8},
        {"Lato Black", "/usr/share/fonts/truetype/lato/Lato-Black.ttf", 0.85},
        {"Cantarell", "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf", 0.85},
        {"Fira Code SemiBold", "/usr/share/fonts/truetype/firacode/FiraCode-SemiBold.ttf", 0.85},
        {"Inconsolata", "/usr/share/fonts/truetype/inconsolata/Inconsolata.otf", 0.9},
        {"Anonymous Pro Bold", "/usr/share/fonts/truetype/anonymous-pro/Anonymous Pro B.ttf", 0.8},
        {"Bebas Neue Bold", "/usr/share/fonts/opentype/bebas-neue/BebasNeue-Bold.otf", 1.2},
        {"League Spartan Bold", "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Bold.otf", 0.75},
        {"Cabin SemiBold", "/usr/share/fonts/opentype/cabin/Cabin-SemiBold.otf", 0.85},
        {"Comfortaa Bold", "/usr/share/fonts/truetype/comfortaa/Comfortaa-Bold.ttf", 0.75},
        {"Quicksand Bold", "/usr/share/fonts/truetype/quicksand/Quicksand-Bold.ttf", 0.8},
        {"Dosis SemiBold", "/usr/share/fonts/opentype/dosis/Dosis-SemiBold.otf", 1.0},
        {"Jura Medium", "/usr/share/fonts/opentype/jura/Jura-Medium.otf", 0.85},
        {"Play Bold", "/usr/share/fonts/truetype/play/Play-Bold.ttf", 0.8},
        {"Play", "/usr/share/fonts/truetype/play/Play-Regular.ttf", 0.85},
        {"Manrope SemiBold", "/usr/share/fonts/truetype/manrope/Manrope-SemiBold.ttf", 0.8},
        {"mononoki Bold", "/usr/share/fonts/truetype/mononoki/mononoki-Bold.ttf", 0.85},
        {"Hermit Medium", "/usr/share/fonts/truetype/hermit/Hermit-medium.otf", 0.85},
        {"Yanone Kaffeesatz Regular", "/usr/share/fonts/opentype/yanone-kaffeesatz/YanoneKaffeesatz-Regular.otf", 1.15},
        {"Roboto Slab", "/usr/share/fonts/opentype/roboto/slab/RobotoSlab-Regular.otf", 0.85},
        {"Nimbus Sans Narrow Bold", "/usr/share/fonts/opentype/urw-base35/NimbusSansNarrow-Bold.otf", 1.0},
        {"Nimbus Sans", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 0.85},
        {"Nimbus Mono PS Bold", "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Bold.otf", 0.75},
        {"URW Gothic Demi", "/usr/share/fonts/opentype/urw-base35/URWGothic-Demi.otf", 0.8},
        {"Agave Bold", "/usr/share/fonts/truetype/agave/agave-b-autohinted.ttf", 0.85},
        {"Monoid", "/usr/share/fonts/truetype/monoid/Monoid-Regular.ttf", 0.9},
    };
    return fonts;
}

const std::vector<PlateFont>& HeldOutFonts() {
    // None of these files is in the training list. Keep it so, or results on held-out frames no
    // longer speak for unseen fonts.
    static const std::vector<PlateFont> fonts = {
        {"B612", "/usr/share/fonts/opentype/b612/B612-Regular.otf", 0.8},
        {"JetBrains Mono Bold", "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Bold.ttf", 0.85},
        {"Oxygen Sans Bold", "/usr/share/fonts/truetype/oxygen/Oxygen-Sans-Bold.ttf", 0.85},
        {"Go Medium", "/usr/share/fonts/fonts-go/Go-Medium.ttf", 0.85},
    };
    return fonts;
}

// Covers both font sets and returns the unreadable paths joined by commas, or an empty string when
// each file can be read. The drawing code reports no such failure, so this is the place to find
// out.
std::string MissingFontFiles() {
    std::string missing;
    for (const auto* set : {&TrainingFonts(), &HeldOutFonts()})
        for (const PlateFont& f : *set)
            if (::access(f.file, R_OK) != 0) missing += std::string(missing.empty() ? "" : ", ") + f.file;
    return missing;
}

const std::vector<std::string>& TrainingLayouts() {
    // L stands for a letter and D for a digit; TextOfLayout copies anything else unchanged. No
    // held-out layout may appear here.
    static const std::vector<std::string> layouts = {"LL DDDD", "LLL DDD", "LL-DDD-LL", "D LLL DDD", "LLDDLLL",
                                                     "DDD-LLL", "LLL-DDDD", "L DDDDD", "DD LL DD"};
    return layouts;
}

const std::vector<std::string>& HeldOutLayouts() {
    static const std::vector<std::string> layouts = {"DDDD LL", "LL DDD L", "L DD LLL"};
    return layouts;
}

// "LL-DDD-LL" may become "KT-204-BX". The generator is used once per L or D and not at all for
// separators.
std::string TextOfLayout(const std::string& layout, std::mt19937& rng) {
    std::string text;
    for (char c : layout) {
        if (c == 'L') text += kLetters[rng() % 26];
        else if (c == 'D') text += kDigits[rng() % 10];
        else text += c;
    }
    return text;
}

std::vector<double> DrawGlyphs(CLPImage& coverage, uint32_t width, uint32_t height, const PlateFont& font,
                               const std::string& text, double x, double baseline, double cap, double spacing,
                               const GlyphDrawing& how) {
    GlyphStyle style;
    // Only the base part is assigned, so the widths stay empty and the space keeps its default.
    static_cast<GlyphDrawing&>(style) = how;
    Ink ink(width, height, font, cap, 1);
    std::vector<double> centres = LayText(ink, text, x, baseline, cap, spacing, true, nullptr, style);
    coverage.Create(width, height);
    coverage.Fill(0);
    // Blending 255 onto a black image reproduces the coverage exactly, since (255 * a + 127) / 255
    // is a for each byte value.
    Blend(coverage, ink, 255);
    return centres;
}

std::string WithLookAlikes(const std::string& text, std::mt19937& rng, double share) {
    static constexpr const char* kDigitTwins = "0125678";
    static constexpr const char* kLetterTwins = "ODQIZSGB";
    std::string out = text;
    for (char& c : out) {
        // Separators are passed over before the generator is used. A share of 0 changes nothing,
        // and a share of 1 redraws each plate character, as the draw stays below 1.
        if (!IsPlateCharacter(c) || std::uniform_real_distribution<double>(0, 1)(rng) >= share) continue;
        // In ASCII the digits come before the letters, so one comparison tells them apart. The new
        // character is picked at random from its own kind, not as a twin of the old one, and may
        // be the same again. 7 and 8 are the lengths of the two lists.
        c = c <= '9' ? kDigitTwins[rng() % 7] : kLetterTwins[rng() % 8];
    }
    return out;
}

// "AB-12 C" gives "AB12C". The result lines up one to one with the centres of a drawn plate.
std::string PlateCharacters(const std::string& text) {
    std::string out;
    for (char c : text)
        if (IsPlateCharacter(c)) out += c;
    return out;
}

// Gives the height of the characters' upper edge at x along straight lines between neighbouring
// characters, or 0 for an empty plate and a flat line for a single character.
float ScenePlate::TopAt(float x) const {
    if (centres.empty()) return 0;
    if (centres.size() == 1) return tops[0];
    // The search stops at the last pair, so an x beyond either end extends the nearest segment.
    // With topX 10, 30, 50 and tops 5, 7, 11, x = 40 gives 9 and x = 60 gives 13.
    std::size_t i = 0;
    while (i + 2 < centres.size() && x > topX[i + 1]) ++i;
    // Neighbouring topX values must differ, as their distance is the divisor.
    const float t = (x - topX[i]) / (topX[i + 1] - topX[i]);
    return tops[i] + t * (tops[i + 1] - tops[i]);
}

// Counts the fewest insertions, deletions and substitutions between the two, keeping a single row
// of the table. "AB1" against "A81" gives 1; an empty string against another gives the other's
// length.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the value up and to the left, which the loop would otherwise have overwritten by
        // the time it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Leaves the marks of compression in the image, which is overwritten in place at the same size. If
// compressing fails, the image stays as it was.
void JpegRoundTrip(CLPImage& image, int quality) {
    tjhandle enc = tjInitCompress(), dec = tjInitDecompress();
    // Starting from null lets TurboJPEG allocate the buffer, which is why it goes back through
    // tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int w = static_cast<int>(image.Width()), h = static_cast<int>(image.Height());
    if (tjCompress2(enc, image.Data(), w, static_cast<int>(image.Stride()), h, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY,
                    quality, 0) == 0)
        tjDecompress2(dec, jpeg, size, image.Data(), w, static_cast<int>(image.Stride()), h, TJPF_GRAY, 0);
    tjFree(jpeg);
    tjDestroy(enc);
    tjDestroy(dec);
}

SceneOptions RandomSceneOptions(std::mt19937& rng, bool heldOut, double minCap, double maxCap, uint32_t width,
                                uint32_t height) {
    const auto& fonts = heldOut ? HeldOutFonts() : TrainingFonts();
    const auto& layouts = heldOut ? HeldOutLayouts() : TrainingLayouts();
    SceneOptions o;
    o.width = width, o.height = height;
    o.font = &fonts[rng() % fonts.size()];
    o.text = TextOfLayout(layouts[rng() % layouts.size()], rng);
    o.darkOnLight = rng() % 3 != 0;
    // Even in the logarithm, so small plates are as well represented as large ones: between 12 and
    // 48, half come out below 24. `minCap` must be above zero and no larger than `maxCap`.
    o.cap = std::exp(Uniform(rng, std::log(minCap), std::log(maxCap)));
    return o;
}

ScenePlate DrawScene(CLPImage& frame, std::mt19937& rng, const SceneOptions& o) {
    frame.Create(o.width, o.height);
    DrawClutter(frame, rng, o.clutterText);
    ScenePlate plate;
    // Without a plate or a font the scene is clutter alone. The returned plate then gets no text
    // or positions, while noise and JPEG are still applied.
    if (o.plate && o.font) {
        const double cap = o.cap;
        double squeeze = Uniform(rng, 0.88, 1.08), spacing = Uniform(rng, 0.02, 0.16) * cap;
        GlyphStyle style;
        if (o.glyphJitter) {
            // Strokes from a good deal thinner to bolder than the font's, a little more or less
            // on each glyph, and each glyph a little narrower or wider than the others.
            style.stroke = Uniform(rng, -0.035, 0.05) * cap;
            // Five percent spread, clamped to 12 percent either way so that no glyph is distorted
            // beyond recognition. One value is stored per plate character, in the order LayText
            // uses them.
            std::normal_distribution<double> width(1, 0.05);
            for (char c : o.text)
                if (IsPlateCharacter(c)) style.widths.push_back(std::clamp(width(rng), 0.88, 1.12));
        }
        if (o.drawingVariety) VaryDrawing(rng, cap, squeeze, spacing, style);
        double textEnd = 0;
        {
            // Measures with the same font, squeeze, spacing and style as the drawing below, so the
            // patch fits the text. The block ends the Ink's life, and with it the lock, before the
            // next Ink is built.
            Ink measure(1, 1, *o.font, cap, squeeze);
            LayText(measure, o.text, 0, 0, cap, spacing, false, &textEnd, style);
        }
        double marginX = Uniform(rng, 0.25, 0.6) * cap, above = Uniform(rng, 0.25, 0.45) * cap,
               below = Uniform(rng, 0.25, 0.45) * cap;
        // Now and then the characters run to the plate's edge or over it, its border through them.
        const bool overEdge = o.drawingVariety && rng() % 6 == 0;
        // A negative side margin puts the ends of the outer characters beyond the patch, where
        // they are cut off.
        if (overEdge)
            marginX = Uniform(rng, -0.06, 0.1) * cap, above = Uniform(rng, 0.0, 0.15) * cap,
            below = Uniform(rng, 0.0, 0.15) * cap;
        // The two extra pixels are one on each side, matched by the 1 in the text's start and
        // baseline. With a cap of 40, 12 above and 14 below, the patch is 68 high, the baseline at
        // 53 and the capitals' tops at 13.
        uint32_t pw = static_cast<uint32_t>(std::ceil(textEnd + 2 * marginX)) + 2;
        uint32_t ph = static_cast<uint32_t>(std::ceil(cap + above + below)) + 2;
        CLPImage patch;
        patch.Create(pw, ph);
        const uint8_t paper = static_cast<uint8_t>(o.darkOnLight ? Uniform(rng, 165, 250) : Uniform(rng, 5, 85));
        // Keeps about 110 grey levels between ink and paper before light and shadow: paper 165
        // allows ink from 0 to 55, and dark paper 85 allows 195 to 255.
        const uint8_t inkValue = static_cast<uint8_t>(o.darkOnLight ? Uniform(rng, 0, std::max(1.0, paper - 110.0))
                                                                    : Uniform(rng, std::min(254.0, paper + 110.0), 255));
        patch.Fill(paper);
        double baseline = 1 + above + cap;
        std::vector<double> centres;
        {
            Ink ink(pw, ph, *o.font, cap, squeeze);
            centres = LayText(ink, o.text, 1 + marginX, baseline, cap, spacing, true, nullptr, style);
            // The border shares the characters' ink, so where they touch they merge into one shape
            // of one grey. The block then releases the lock, which FrameAround needs for its own
            // lettering.
            if (o.drawingVariety) DrawBorder(ink, rng, cap, overEdge);
            else if (rng() % 2) {  // a rim in the ink's colour
                cairo_set_line_width(ink.cr, std::max(1.0, 0.05 * cap));
                cairo_rectangle(ink.cr, 2, 2, pw - 4, ph - 4);
                cairo_stroke(ink.cr);
            }
            Blend(patch, ink, inkValue);
        }
        if (o.drawingVariety) {
            if (rng() % 3 == 0) DrawScrews(patch, rng, cap, above, below, inkValue);
            if (rng() % 3 == 0) {
                const uint32_t side = FrameAround(patch, rng, cap);
                for (double& c : centres) c += side;
                baseline += side;
                // Lighting and projection below work on the whole patch, holder included, so both
                // sizes must follow it.
                pw = patch.Width(), ph = patch.Height();
            }
        }
        // Uneven light across the plate and, now and then, a shadow's edge over part of it.
        const double lx = Uniform(rng, -0.35, 0.35), ly = Uniform(rng, -0.25, 0.25);
        const bool shadow = rng() % 3 == 0;
        const double sx = Uniform(rng, 0, pw), sSlope = Uniform(rng, -2, 2), sDepth = Uniform(rng, 0.45, 0.8);
        for (uint32_t y = 0; y < ph; ++y)
            for (uint32_t x = 0; x < pw; ++x) {
                // The light is 1 at the middle and changes evenly outwards: with `lx` at 0.35 it
                // runs from 0.825 at the left edge to nearly 1.175 at the right.
                double f = 1 + lx * (x / double(pw) - 0.5) + ly * (y / double(ph) - 0.5);
                // The shadow's edge is a slanted line that crosses the plate's mid-height at `sx`;
                // what lies left of it is darkened.
                if (shadow && x < sx + sSlope * (y - ph / 2.0)) f *= sDepth;
                patch.At(x, y) = static_cast<uint8_t>(std::clamp(patch.At(x, y) * f, 0.0, 255.0));
            }
        // Where the plate's corners land: turned, its sides of different heights (the camera
        // off to one side) and its top and bottom of different widths (from above or below).
        const double angle = Uniform(rng, -o.maxTiltDegrees, o.maxTiltDegrees) * M_PI / 180;
        // `kv` shrinks the left side and stretches the right, `kh` does so for top and bottom.
        // With `kv` at 0.1 a patch 60 high gets a left side of 54 and a right side of 66.
        const double kv = Uniform(rng, -o.maxKeystone, o.maxKeystone), kh = Uniform(rng, -o.maxKeystone, o.maxKeystone);
        const double hw = pw / 2.0, hh = ph / 2.0;
        const double local[4][2] = {{-hw * (1 - kh), -hh * (1 - kv)}, {hw * (1 - kh), -hh * (1 + kv)},
                                    {hw * (1 + kh), hh * (1 + kv)}, {-hw * (1 + kh), hh * (1 - kv)}};
        const double c = std::cos(angle), s = std::sin(angle);
        double ex = 0, ey = 0;  // half the extent of the turned plate
        for (const auto& q : local) {
            ex = std::max(ex, std::fabs(c * q[0] - s * q[1]));
            ey = std::max(ey, std::fabs(s * q[0] + c * q[1]));
        }
        ex += 3, ey += 3;
        // A centre of zero or more is used as given; a negative one asks for a random place with
        // the plate inside the frame. The std::max keeps the range valid when the plate is larger
        // than the frame, in which case it is clipped.
        const double cx = o.centreX >= 0 ? o.centreX : Uniform(rng, ex, std::max(ex + 1, o.width - ex));
        const double cy = o.centreY >= 0 ? o.centreY : Uniform(rng, ey, std::max(ey + 1, o.height - ey));
        std::array<double, 8> quad{};
        // The corners go top left, top right, bottom right, bottom left, the order SquareToQuad
        // expects.
        for (int k = 0; k < 4; ++k) {
            quad[2 * k] = cx + c * local[k][0] - s * local[k][1];
            quad[2 * k + 1] = cy + s * local[k][0] + c * local[k][1];
        }
        // Pixels are filled by going from the frame back to the patch, so each frame pixel gets a
        // value and no holes appear where the plate is stretched.
        const Homography toFrame = SquareToQuad(quad), toSquare = Invert(toFrame);
        const int32_t x0 = std::max(0, static_cast<int32_t>(cx - ex)), x1 = std::min<int32_t>(o.width - 1, static_cast<int32_t>(cx + ex));
        const int32_t y0 = std::max(0, static_cast<int32_t>(cy - ey)), y1 = std::min<int32_t>(o.height - 1, static_cast<int32_t>(cy + ey));
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                double u = 0, v = 0;
                Apply(toSquare, x + 0.5, y + 0.5, u, v);
                // From the unit square to patch pixel indices, with pixel middles at whole
                // numbers. The label mapping below makes the same half-pixel step in reverse.
                u = u * pw - 0.5, v = v * ph - 0.5;
                // Outside the patch the clutter stays. The small margin keeps the right and lower
                // neighbours inside: with a width of 100, u is at most 98.999, so u0 + 1 is at
                // most 99.
                if (u < 0 || v < 0 || u > pw - 1.001 || v > ph - 1.001) continue;
                const int32_t u0 = static_cast<int32_t>(u), v0 = static_cast<int32_t>(v);
                const double fu = u - u0, fv = v - v0;
                auto at = [&](int32_t a, int32_t b) { return patch.At(static_cast<uint32_t>(a), static_cast<uint32_t>(b)); };
                // Bilinear: each of the four surrounding patch pixels counts by how near it is.
                const double val = (1 - fv) * ((1 - fu) * at(u0, v0) + fu * at(u0 + 1, v0)) +
                                   fv * ((1 - fu) * at(u0, v0 + 1) + fu * at(u0 + 1, v0 + 1));
                frame.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) = static_cast<uint8_t>(std::lround(val));
            }
        // Focus and motion: a few passes of a small blur over the plate's surroundings.
        const int passes = static_cast<int>(rng() % 3), motion = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 2) : 0;
        for (int p = 0; p < passes + motion; ++p) {
            const bool horizontalOnly = p >= passes;
            CLPImage copy;
            // Each pass reads from a copy, because pixels already blurred would otherwise feed
            // into their neighbours.
            copy.CopyFrom(frame.Width(), frame.Height(), frame.Stride(), frame.Data());
            // Starting at 1 and stopping one short of the frame's edge keeps the neighbours read
            // below inside the image.
            for (int32_t y = std::max(1, y0); y < std::min<int32_t>(y1, o.height - 1); ++y)
                for (int32_t x = std::max(1, x0); x < std::min<int32_t>(x1, o.width - 1); ++x) {
                    auto at = [&](int32_t a, int32_t b) { return copy.At(static_cast<uint32_t>(a), static_cast<uint32_t>(b)); };
                    const int h = at(x - 1, y) + 2 * at(x, y) + at(x + 1, y);
                    const int v = horizontalOnly ? 4 * at(x, y) : at(x, y - 1) + 2 * at(x, y) + at(x, y + 1);
                    // The weights sum to 4 for motion and to 8 for focus, so even areas keep their
                    // grey: a flat 80 gives (320 + 320 + 4) / 8 = 80.
                    frame.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) =
                        static_cast<uint8_t>(horizontalOnly ? (h + 2) / 4 : (h + v + 4) / 8);
                }
        }
        plate.text = o.text;
        for (double u : centres) {
            // Takes a point in patch pixels to the frame by the same homography as the picture, so
            // tilt and keystone move the labels exactly as they move the characters.
            auto map = [&](double py, double& fx, double& fy) { Apply(toFrame, (u + 0.5) / pw, (py + 0.5) / ph, fx, fy); };
            double tx = 0, ty = 0, bx = 0, by = 0;
            map(baseline - cap, tx, ty);
            map(baseline, bx, by);
            // The x halfway between the character's top and its foot, which differ on a tilted
            // plate. The blur above is symmetric, so it does not shift this.
            plate.centres.push_back(static_cast<float>((tx + bx) / 2 - 0.5));
            plate.topX.push_back(static_cast<float>(tx - 0.5));
            plate.tops.push_back(static_cast<float>(ty - 0.5));
            plate.bottomX.push_back(static_cast<float>(bx - 0.5));
            plate.bottoms.push_back(static_cast<float>(by - 0.5));
            // Each character adds its share, which makes the sum the average height as seen in the
            // frame after projection.
            plate.cap += std::hypot(bx - tx, by - ty) / static_cast<double>(centres.size());
        }
        // An angle needs two characters. It follows their tops from first to last, and as y runs
        // downwards a positive angle falls to the right.
        if (plate.centres.size() > 1)
            plate.angle = std::atan2(plate.tops.back() - plate.tops.front(), plate.topX.back() - plate.topX.front());
    }
    // One noise strength for the whole frame, applied after the plate is in place, so plate and
    // clutter have the same grain.
    std::normal_distribution<double> noise(0, Uniform(rng, 0.5, 6));
    for (uint32_t y = 0; y < o.height; ++y)
        for (uint32_t x = 0; x < o.width; ++x)
            frame.At(x, y) = static_cast<uint8_t>(std::clamp(frame.At(x, y) + noise(rng), 0.0, 255.0));
    // Comes last, as in a camera, so the compression acts on the noise too. With the option on,
    // two frames in three go through it.
    if (o.jpeg && rng() % 3 != 0) JpegRoundTrip(frame, static_cast<int>(Uniform(rng, 35, 92)));
    return plate;
}

}  // namespace kwlib::lprtrain

// Street frames with one licence plate (or none) for training and measuring the plate reader:
// plates of many fonts (read from the font files of Debian's font packages, never looked up by
// name, so that no other font can stand in), layouts and both polarities, turned, keystoned,
// blurred, unevenly lit and shadowed, among clutter, with noise and JPEG compression. The
// trainer draws from the training fonts and layouts; the benchmark and the reading tests draw
// from the held-out ones, which the trainer never sees. Not part of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "main/lib/lpr/lpimage.h"

namespace kwlib::lprtrain {

struct PlateFont {
    const char* name;  // family and style, for tables
    const char* file;  // the font file its Debian package installs
    double widthScale;  // plates are lettered narrower than text: the horizontal scale of this font
};

// Some three dozen families (condensed, regular, bold, monospaced, proportional) for training,
// and others kept out of it.
const std::vector<PlateFont>& TrainingFonts();
const std::vector<PlateFont>& HeldOutFonts();
// The fonts whose files are missing, "" when all are there.
std::string MissingFontFiles();

// Layouts: 'L' a letter, 'D' a digit, ' ' and '-' separators as drawn; all on one row (the
// reader reads one text line a plate: a two-row plate is two lines, read apart).
const std::vector<std::string>& TrainingLayouts();
const std::vector<std::string>& HeldOutLayouts();
// A random text of the layout (every letter and digit equally likely).
std::string TextOfLayout(const std::string& layout, std::mt19937& rng);
// The text with each character, at `share`, replaced by a look-alike of its kind (0 O D Q, 1 I 7,
// 2 Z, 5 S, 6 G, 8 B): the pairs a reader confuses, shown in every font more often than chance.
std::string WithLookAlikes(const std::string& text, std::mt19937& rng, double share);
// The characters of a text as the reader reports them (separators dropped).
std::string PlateCharacters(const std::string& text);

// Which code turns a plate's glyphs into pixels. Renderers differ beyond the outline: a hinter
// snaps stems and heights to the pixel grid, a rasteriser without anti-aliasing draws hard
// steps, and FreeType's emboldening moves an outline otherwise than a stroke along it does.
enum class GlyphRenderer : uint8_t {
    cairoOutline,  // the outline filled by Cairo (and stroked bolder or thinner), unhinted
    cairoRaster,   // Cairo's glyph rasteriser, as text is shown: hinted or not, anti-aliased or not
    freeType,      // FreeType's loader and rasteriser: hinted, autohinted or not, grey or mono
};

// One way of drawing a plate's glyphs (SceneOptions::drawingVariety draws them at random).
struct GlyphDrawing {
    GlyphRenderer renderer = GlyphRenderer::cairoOutline;
    bool hinted = false, antialiased = true, autohinted = false;
    // Pixels every stroke grows by (negative: thinner); for FreeType across, `strokeAlong` along
    // (the height of horizontal strokes). Cairo's rasteriser draws the font's own strokes.
    double stroke = 0, strokeAlong = 0;
};

// The text (separators as gaps) in `font` at capital height `cap`, its ink as coverage (0 none,
// 255 full) in `coverage`, made width x height; the pen from x on the baseline, `spacing` pixels
// between characters. Returns the ink centres of the plate characters.
std::vector<double> DrawGlyphs(CLPImage& coverage, uint32_t width, uint32_t height, const PlateFont& font,
                               const std::string& text, double x, double baseline, double cap, double spacing,
                               const GlyphDrawing& how);

struct SceneOptions {
    uint32_t width = 1280, height = 720;
    bool plate = true;  // false: clutter only
    const PlateFont* font = nullptr;
    std::string text;  // of the plate
    bool darkOnLight = true;
    double cap = 30;  // capital height in frame pixels (before keystone)
    double maxTiltDegrees = 6;
    double maxKeystone = 0.12;  // relative difference of the two sides' heights, and of top and bottom widths
    bool jpeg = true;
    bool clutterText = true;  // short strings of 1 to 3 characters (no plate) in the clutter
    // Strokes bolder or thinner than the font's and glyphs narrower or wider than one another
    // (for training: the fonts' own shapes vary more than a few dozen fonts show).
    bool glyphJitter = false;
    // For training: the glyphs drawn by one of several renderers (Cairo's outlines, Cairo's
    // rasteriser or FreeType's, hinted or not, anti-aliased or not), strokes over a wider range
    // (FreeType's emboldening, apart across and along), fonts condensed and expanded further and
    // spaced tighter and looser; and the plate's furniture: borders of several kinds, screws, a
    // holder's frame with a dealer's lettering, characters over the plate's edge. Off, a frame
    // is drawn as it always was (the held-out frames, the line nets' and the top filter's).
    bool drawingVariety = false;
    // Where the plate's centre lies; negative: anywhere it fits.
    double centreX = -1, centreY = -1;
};

// A frame's plate in frame pixels: per character (separators have none) the centre x of its
// ink and the x and y of its capital top and of its baseline; the mean character height.
struct ScenePlate {
    std::string text;  // as drawn, with separators
    std::vector<float> centres, topX, tops, bottomX, bottoms;
    double cap = 0, angle = 0;
    // The top line's y at x, from the characters' tops (extended beyond the first and last).
    float TopAt(float x) const;
};

// Draws the frame (made width x height) from `rng`; the plate, when asked, of `options`' font,
// text, polarity and size at a random angle, keystone, blur, light, shadow and place.
ScenePlate DrawScene(CLPImage& frame, std::mt19937& rng, const SceneOptions& options);

// Random options for a training or held-out frame: font and layout of the set, polarity, a
// capital height between minCap and maxCap (even in log), the given frame size.
SceneOptions RandomSceneOptions(std::mt19937& rng, bool heldOut, double minCap, double maxCap, uint32_t width,
                                uint32_t height);

// Levenshtein distance: characters a reading got wrong, missed or added.
std::size_t EditDistance(const std::string& a, const std::string& b);

// Compresses and decompresses the image with libjpeg-turbo at that quality.
void JpegRoundTrip(CLPImage& image, int quality);

}  // namespace kwlib::lprtrain

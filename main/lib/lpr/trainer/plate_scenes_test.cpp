#include "main/lib/lpr/trainer/plate_scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace kwlib::lprtrain {
namespace {

// The columns of ink of one drawn text: one run of columns a glyph (the test's characters are
// each one piece, set apart); per run its middle column, its ink height and its summed coverage.
struct InkRun {
    double middle = 0, height = 0, coverage = 0;
};

std::vector<InkRun> InkRuns(const CLPImage& ink) {
    std::vector<InkRun> runs;
    bool inRun = false;
    uint32_t first = 0, top = 0, bottom = 0;
    double coverage = 0;
    for (uint32_t x = 0; x <= ink.Width(); ++x) {
        uint32_t lo = ink.Height(), hi = 0;
        double sum = 0;
        for (uint32_t y = 0; x < ink.Width() && y < ink.Height(); ++y) {
            sum += ink.At(x, y);
            if (ink.At(x, y) >= 128) lo = std::min(lo, y), hi = std::max(hi, y);
        }
        if (sum > 0 && !inRun) inRun = true, first = x, top = ink.Height(), bottom = 0, coverage = 0;
        if (sum > 0) top = std::min(top, lo), bottom = std::max(bottom, hi), coverage += sum;
        if (sum == 0 && inRun) {
            inRun = false;
            runs.push_back({(first + x - 1) / 2.0, bottom >= top ? bottom - top + 1.0 : 0.0, coverage / 255});
        }
    }
    return runs;
}

struct Way {
    const char* name;
    GlyphDrawing how;
};

// Every way the trainer draws glyphs puts the ink where it reports the characters, one capital
// high; the renderers agree with one another on where the glyphs lie (FreeType's rasteriser
// against Cairo's outlines), bolder strokes add ink and thinner ones take it away.
TEST(PlateScenes, EveryRendererDrawsTheGlyphsWhereItReportsThem) {
    ASSERT_EQ(MissingFontFiles(), "") << "scripts/install-deps installs the fonts";
    const PlateFont& font = TrainingFonts().front();
    const std::string text = "H0I8";
    const double cap = 40, x = 12, baseline = 62, spacing = 12;
    using R = GlyphRenderer;
    const Way ways[] = {
        {"Cairo outline", {R::cairoOutline}},
        {"Cairo raster, hinted", {R::cairoRaster, true, true}},
        {"Cairo raster, unhinted, not anti-aliased", {R::cairoRaster, false, false}},
        {"FreeType, unhinted", {R::freeType}},
        {"FreeType, hinted", {R::freeType, true, true}},
        {"FreeType, autohinted", {R::freeType, true, true, true}},
        {"FreeType, hinted mono", {R::freeType, true, false}},
    };
    std::vector<InkRun> reference;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        CLPImage ink;
        const std::vector<double> centres = DrawGlyphs(ink, 220, 90, font, text, x, baseline, cap, spacing, way.how);
        const std::vector<InkRun> runs = InkRuns(ink);
        ASSERT_EQ(centres.size(), text.size());
        ASSERT_EQ(runs.size(), text.size());
        for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_NEAR(runs[i].middle, centres[i], 1.0) << text[i];
        EXPECT_NEAR(runs[0].height, cap, 1.5);  // the H
        bool partial = false;
        for (uint32_t y = 0; y < ink.Height(); ++y)
            for (uint32_t c = 0; c < ink.Width(); ++c) partial |= ink.At(c, y) > 0 && ink.At(c, y) < 255;
        EXPECT_EQ(partial, way.how.antialiased);
        if (reference.empty()) reference = runs;
        for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_NEAR(runs[i].middle, reference[i].middle, 2.0) << text[i];

        if (way.how.renderer == R::cairoRaster) continue;  // draws the font's own strokes
        for (double stroke : {0.06 * cap, -0.04 * cap}) {
            SCOPED_TRACE(stroke);
            GlyphDrawing weighted = way.how;
            weighted.stroke = weighted.strokeAlong = stroke;
            CLPImage other;
            const std::vector<double> moved = DrawGlyphs(other, 220, 90, font, text, x, baseline, cap, spacing, weighted);
            const std::vector<InkRun> changed = InkRuns(other);
            ASSERT_EQ(changed.size(), runs.size());
            for (std::size_t i = 0; i < runs.size(); ++i) {
                EXPECT_NEAR(changed[i].middle, moved[i], 1.0) << text[i];
                if (stroke > 0) EXPECT_GT(changed[i].coverage, 1.1 * runs[i].coverage) << text[i];
                else EXPECT_LT(changed[i].coverage, 0.9 * runs[i].coverage) << text[i];
            }
        }
    }
}

// Look-alikes replace characters by ones of their own kind, so that a layout keeps its letters
// and digits where they were; the separators stay.
TEST(PlateScenes, LookAlikesKeepEachCharactersKind) {
    std::mt19937 rng(7);
    const std::string text = "AB-123 XYZ-7890";
    EXPECT_EQ(WithLookAlikes(text, rng, 0), text);
    const std::string all = WithLookAlikes(text, rng, 1);
    ASSERT_EQ(all.size(), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i], d = all[i];
        if (c == ' ' || c == '-') EXPECT_EQ(d, c);
        else if (c <= '9') EXPECT_NE(std::string("0125678").find(d), std::string::npos) << i;
        else EXPECT_NE(std::string("ODQIZSGB").find(d), std::string::npos) << i;
    }
}

}  // namespace
}  // namespace kwlib::lprtrain

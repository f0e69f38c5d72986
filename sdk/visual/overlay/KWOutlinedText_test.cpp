#include "sdk/visual/overlay/KWOutlinedText.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

#if __has_include("platform/gdi/GdiPlus.h")

enum class TInk { Back, Fill, Stroke, Shadow, Other };

// Pixels of the test colours: fill red, stroke green, shadow blue, on black.
TInk InkAt(HBITMAP ABitmap, int32_t AX, int32_t AY) {
    const uint8_t* p = BitmapScanLine(ABitmap, AY) + AX * 4;
    const int b = p[0], g = p[1], r = p[2];
    if (r < 40 && g < 40 && b < 40) return TInk::Back;
    if (r > 200 && g < 60 && b < 60) return TInk::Fill;
    if (g > 200 && r < 60 && b < 60) return TInk::Stroke;
    if (b > 200 && r < 60 && g < 60) return TInk::Shadow;
    return TInk::Other;
}

// The lengths of the stroke runs that border a fill run along one row.
std::vector<int> StrokeRunsBesideFill(HBITMAP ABitmap, int32_t AWidth, int32_t AY) {
    std::vector<int> runs;
    int32_t x = 0;
    while (x < AWidth) {
        if (InkAt(ABitmap, x, AY) != TInk::Stroke) {
            ++x;
            continue;
        }
        const int32_t start = x;
        while (x < AWidth && InkAt(ABitmap, x, AY) == TInk::Stroke) ++x;
        const bool fillBefore = start > 0 && InkAt(ABitmap, start - 1, AY) == TInk::Fill;
        const bool fillAfter = x < AWidth && InkAt(ABitmap, x, AY) == TInk::Fill;
        if (fillBefore != fillAfter) runs.push_back(x - start);
    }
    return runs;
}

TEST(KWOutlinedText, StrokeSurroundsTheFillAtHalfTheOutlineWidth) {
    constexpr int32_t w = 240, h = 160;
    for (float outline : {4.0f, 8.0f}) {
        const HBITMAP bitmap = CreateOutlinedTextBitmapEx("I", 0x000000, 0x00000000, 0xFFFF0000, 0xFF00FF00, outline, 0,
                                                          {w, h}, 120, TKWTextAlign::taCenter, TKWTextAlign::taCenter);
        ASSERT_NE(bitmap, 0u);
        int fill = 0;
        std::vector<int> runs;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) fill += InkAt(bitmap, x, y) == TInk::Fill;
            if (y > h / 3 && y < 2 * h / 3) {
                std::vector<int> row = StrokeRunsBesideFill(bitmap, w, y);
                runs.insert(runs.end(), row.begin(), row.end());
            }
        }
        EXPECT_GT(fill, 200) << outline;
        ASSERT_FALSE(runs.empty()) << outline;
        // The pen is centred on the glyph's outline: half of it shows outside the fill.
        for (int run : runs) EXPECT_NEAR(run, outline / 2, 1.5) << outline;
        DeleteObject(bitmap);
    }
}

TEST(KWOutlinedText, NoOutlineDrawsOnlyTheFillAndItsShadow) {
    constexpr int32_t w = 200, h = 120;
    const HBITMAP bitmap = CreateOutlinedTextBitmapEx("Hi", 0x000000, 0xFF0000FF, 0xFFFF0000, 0xFF00FF00, 0, 6, {w, h},
                                                      80, TKWTextAlign::taCenter, TKWTextAlign::taCenter);
    ASSERT_NE(bitmap, 0u);
    int fill = 0, stroke = 0, shadow = 0;
    int32_t fillMaxX = -1, shadowMaxX = -1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) switch (InkAt(bitmap, x, y)) {
                case TInk::Fill:
                    ++fill;
                    fillMaxX = std::max(fillMaxX, x);
                    break;
                case TInk::Stroke:
                    ++stroke;
                    break;
                case TInk::Shadow:
                    ++shadow;
                    shadowMaxX = std::max(shadowMaxX, x);
                    break;
                default:
                    break;
            }
    EXPECT_GT(fill, 200);
    EXPECT_EQ(stroke, 0);
    EXPECT_GT(shadow, 50);
    EXPECT_NEAR(shadowMaxX - fillMaxX, 6, 2);  // moved right by the shadow size
    // The background keeps the platform colour given.
    EXPECT_EQ(InkAt(bitmap, 0, 0), TInk::Back);
    DeleteObject(bitmap);
}

#else

TEST(KWOutlinedText, NeedsTheTextLayer) { GTEST_SKIP() << "this build has no text layer (platform/gdi)"; }

#endif

}  // namespace
}  // namespace kw

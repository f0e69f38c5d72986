#include "sdk/visual/overlay/KWOutlinedText.h"

#include <gtest/gtest.h>

#include "sdk/visual/overlay/KWClientOEM.h"

#if __has_include("platform/gdi/GdiPlus.h")
// fontconfig keeps what it parses of its configuration to the end of the process, without a
// pointer LeakSanitizer can follow (the platform's text tests name it the same way).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif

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

// Along one row: the widths of ink between the background and the fill on both sides (stroke
// and the antialiased pixels at its edges); none for a row without fill.
std::vector<int> StrokeBandsBesideFill(HBITMAP ABitmap, int32_t AWidth, int32_t AY) {
    int32_t firstInk = -1, firstFill = -1, lastFill = -1, lastInk = -1;
    for (int32_t x = 0; x < AWidth; ++x) {
        const TInk ink = InkAt(ABitmap, x, AY);
        if (ink == TInk::Back) continue;
        if (firstInk < 0) firstInk = x;
        lastInk = x;
        if (ink == TInk::Fill) {
            if (firstFill < 0) firstFill = x;
            lastFill = x;
        }
    }
    if (firstFill < 0) return {};
    return {firstFill - firstInk, lastInk - lastFill};
}

TEST(KWOutlinedText, StrokeSurroundsTheFillAtHalfTheOutlineWidth) {
    constexpr int32_t w = 240, h = 160;
    for (float outline : {4.0f, 8.0f}) {
        const HBITMAP bitmap = CreateOutlinedTextBitmapEx("I", 0x000000, 0x00000000, 0xFFFF0000, 0xFF00FF00, outline, 0,
                                                          {w, h}, 120, TKWTextAlign::taCenter, TKWTextAlign::taCenter);
        ASSERT_NE(bitmap, 0u);
        int fill = 0, stroke = 0;
        std::vector<int> runs;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                fill += InkAt(bitmap, x, y) == TInk::Fill;
                stroke += InkAt(bitmap, x, y) == TInk::Stroke;
            }
            if (y > h / 3 && y < 2 * h / 3) {
                std::vector<int> row = StrokeBandsBesideFill(bitmap, w, y);
                runs.insert(runs.end(), row.begin(), row.end());
            }
        }
        EXPECT_GT(fill, 200) << outline;
        EXPECT_GT(stroke, 50) << outline;
        ASSERT_FALSE(runs.empty()) << outline;
        // The pen is centred on the glyph's outline: half of it shows outside the fill (and one
        // antialiased pixel at each of its edges).
        for (int run : runs) EXPECT_NEAR(run, outline / 2 + 1, 1.5) << outline;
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

TEST(KWOutlinedText, TheCompanyHeaderShowsTheTitleInBlackAtTheBottomLeft) {
    const TKWClientOEMHandler oem(IKWDataPtr(), false);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(GetBitmapSize(oem.Logo(), w, h));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 32);
    int32_t minX = w, maxX = -1, minY = h, maxY = -1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = BitmapScanLine(oem.Logo(), y) + x * 4;
            if (p[0] > 100 || p[1] > 100 || p[2] > 100) continue;  // white background
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    ASSERT_GE(maxX, 0);
    EXPECT_GT(minX, 2);  // after the leading space
    EXPECT_LT(maxX, 640);
    EXPECT_GE(maxY, 24);  // aligned to the bottom
    EXPECT_GT(minY, 4);
    EXPECT_EQ(BitmapScanLine(oem.Logo(), 2)[1200 * 4], 0xFF);
}

#else

TEST(KWOutlinedText, NeedsTheTextLayer) { GTEST_SKIP() << "this build has no text layer (platform/gdi)"; }

#endif

}  // namespace
}  // namespace kw

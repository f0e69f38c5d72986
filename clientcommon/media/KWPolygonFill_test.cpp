#include "clientcommon/media/KWPolygonFill.h"

#include <gtest/gtest.h>

#include <cstring>

#include "clientcommon/media/KWPrivacyMasks.h"
#include "clientcommon/media/KWTestFrames.h"
#include "platform/gdi/Graphics.h"

namespace kw {
namespace {

struct TSpanCase {
    const char* Name;
    std::vector<TPoint> Points;
    int32_t Y;
    TRangeList Expected;
};

TEST(KWPolygonFill, SpansOfARow) {
    const std::vector<TPoint> square{{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    const TSpanCase cases[] = {
        {"square top row", square, 10, {{10, 10}}},
        {"square last row", square, 19, {{10, 10}}},
        {"square bottom edge (half open)", square, 20, {}},
        {"above the square", square, 9, {}},
        // Both sides pass straight through a vertex on row 5: one crossing each.
        {"pass-through vertices", {{0, 0}, {10, 0}, {12, 5}, {10, 10}, {0, 10}, {2, 5}}, 5, {{2, 10}}},
        {"local minimum", {{5, 0}, {10, 10}, {0, 10}}, 0, {{5, 0}}},
        {"local maximum", {{0, 0}, {10, 0}, {5, 10}}, 10, {}},
        {"self-crossing, even-odd", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, 2, {{0, 2}, {8, 2}}},
        {"1.5 rounds to 2", {{0, 0}, {3, 2}, {0, 2}}, 1, {{0, 2}}},
        {"0.5 rounds to 0", {{0, 0}, {1, 2}, {0, 2}}, 1, {{0, 0}}},
    };
    TRangeList ranges{{99, 99}};
    for (const TSpanCase& c : cases) {
        Polygon_GetFillRange(c.Points, c.Y, ranges);
        EXPECT_EQ(ranges, c.Expected) << c.Name;
    }
    EXPECT_EQ(Polygon_GetBounds({}), (TRect{0, 0, 1, 1}));
    EXPECT_EQ(Polygon_GetBounds(square), (TRect{10, 10, 21, 21}));
}

// Every software format: a grey picture converted into it, a polygon reaching past the left and
// top edges filled, and the result read back as grey by libswscale.
TEST(KWPolygonFill, FillsBlackInEveryFormatAndTouchesNothingOutside) {
    constexpr int32_t W = 40, H = 30;
    IKWImagePtr grey = CreateKWImageBySizeInPixels(TKWPixelFormat::pfGray, W, H);
    for (int32_t y = 0; y < H; ++y) std::memset(grey->GetPtrOfPixelRow(y), 200, W);
    const std::vector<TPoint> polygon{{-5, -5}, {13, -5}, {13, 11}, {-5, 11}};  // pixels 0..12, rows 0..10
    for (TKWPixelFormat format : {TKWPixelFormat::pfGray, TKWPixelFormat::pfRGB, TKWPixelFormat::pfYUV,
                                  TKWPixelFormat::pfYUYV, TKWPixelFormat::pfUYVY, TKWPixelFormat::pfYUV420Block,
                                  TKWPixelFormat::pfRGB16}) {
        SCOPED_TRACE(static_cast<int>(format));
        IKWImagePtr image = Create<TKWImage, IKWImage>(grey, format);
        ASSERT_TRUE(image->GetPtr());
        FillPolygon(image, polygon);
        IKWImagePtr back = Create<TKWImage, IKWImage>(image, TKWPixelFormat::pfGray);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const int value = back->GetPtrOfPixelRow(y)[x];
                // 4:2:0 chroma pairs at the edge column blur by a level or two, no more.
                if (x <= 12 && y <= 10) ASSERT_LT(value, 24) << x << "," << y;
                else ASSERT_GT(value, 180) << x << "," << y;
            }
    }
}

// The GDI view paints masks with the canvas polygon (Cairo underneath); the pictures handed out
// get the scan-line fill. Both must cover the same pixels.
void ExpectCanvasPolygonEqualsFill(const std::vector<TPoint>& APolygon, int32_t AWidth, int32_t AHeight) {
    IKWImagePtr image = CreateKWImageBySizeInPixels(TKWPixelFormat::pfGray, AWidth, AHeight);
    for (int32_t y = 0; y < AHeight; ++y) std::memset(image->GetPtrOfPixelRow(y), 200, size_t(AWidth));
    FillPolygon(image, APolygon);
    TBitmap bitmap(AWidth, AHeight);
    bitmap.Canvas().Brush.Color = clWhite;
    bitmap.Canvas().FillRect({0, 0, AWidth, AHeight});
    bitmap.Canvas().Pen.Style = psClear;
    bitmap.Canvas().Brush.Color = clBlack;
    bitmap.Canvas().Polygon(APolygon);
    int32_t filled = 0;
    for (int32_t y = 0; y < AHeight; ++y)
        for (int32_t x = 0; x < AWidth; ++x) {
            const bool byFill = image->GetPtrOfPixelRow(y)[x] == 0;
            const bool byCanvas = bitmap.ScanLine(y)[x * 4 + 1] == 0;
            ASSERT_EQ(byCanvas, byFill) << "pixel " << x << "," << y;
            filled += byFill ? 1 : 0;
        }
    EXPECT_GT(filled, 0);
}

TEST(KWPolygonFill, TheCanvasPolygonCoversTheSamePixels) {
    // A rectangle, and a concave mask with slanted edges, a notch and crossings that round both ways.
    ExpectCanvasPolygonEqualsFill({{3, 2}, {29, 2}, {29, 17}, {3, 17}}, 40, 24);
    ExpectCanvasPolygonEqualsFill({{2, 1}, {37, 4}, {30, 28}, {19, 9}, {11, 27}, {4, 22}, {9, 12}}, 40, 30);
    // Parts outside the picture, and a self-crossing outline (even-odd, as the masks fill).
    ExpectCanvasPolygonEqualsFill({{-7, -3}, {25, 6}, {12, 40}}, 30, 30);
    ExpectCanvasPolygonEqualsFill({{0, 0}, {20, 20}, {20, 0}, {0, 20}}, 24, 24);
}

TEST(KWPolygonFill, TheCanvasPolygonCoversTheSamePixelsOnRandomMasks) {
    uint32_t seed = 12345;
    auto next = [&](int32_t AMod) {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % uint32_t(AMod));
    };
    for (int n = 0; n < 200; ++n) {
        std::vector<TPoint> polygon(size_t(3 + next(6)));
        for (TPoint& p : polygon) p = {next(48) - 4, next(40) - 4};
        SCOPED_TRACE(n);
        ExpectCanvasPolygonEqualsFill(polygon, 40, 32);
    }
}

TEST(KWPolygonFill, HardwarePicturesAreRefused) {
    IKWImagePtr nv12 = CreateKWImageBySizeInPixels(TKWPixelFormat::pfDXVA, 16, 16);
    ASSERT_TRUE(nv12->GetPtr());
    EXPECT_THROW(FillPolygon(nv12, std::vector<TPoint>{{0, 0}, {8, 0}, {8, 8}}), EKWImage);
}

TEST(KWPolygonFill, YUV420FramesGetBlackLumaAndNeutralChroma) {
    test::TFramePtr frame = test::MakeFrame(16, 8, AV_PIX_FMT_YUV420P);
    for (int p = 0; p < 3; ++p) test::FillPlane(frame.get(), p, p ? 8 : 16, p ? 4 : 8, [](int, int) { return 77; });
    // Row 2 only, pixels 3..7.
    FillPolygonOnYUV420Frame(frame.get(), std::vector<TPoint>{{3, 2}, {8, 2}, {8, 3}, {3, 3}});
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(test::At(frame.get(), 0, x, 2), x >= 3 && x < 8 ? 0 : 77) << x;
        EXPECT_EQ(test::At(frame.get(), 0, x, 3), 77) << x;
    }
    for (int p = 1; p < 3; ++p)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(test::At(frame.get(), p, x, 1), x == 1 || x == 2 ? 128 : 77) << p << x;

    test::TFramePtr nv12 = test::MakeFrame(16, 8, AV_PIX_FMT_NV12);
    test::FillPlane(nv12.get(), 0, 16, 8, [](int, int) { return 77; });
    FillPolygonOnYUV420Frame(nv12.get(), std::vector<TPoint>{{0, 0}, {16, 0}, {16, 8}, {0, 8}});
    EXPECT_EQ(test::At(nv12.get(), 0, 5, 5), 77);
}

// The analytics entry of a camera's masks: virtual units scale by the picture's width on both axes.
IKWDataPtr MaskEntry(const std::vector<std::vector<TPoint>>& AAreas, bool AZoneWithoutMasks) {
    IKWDataPtr entry = CreateKWData();
    entry->WriteString("Class", "AlarmDetectorPrivacyMask");
    IKWDataPtr zones = entry->WriteKWData("Data")->WriteKWData("Zones");
    IKWDataPtr masks = zones->AddKWData()->WriteKWData("Masks");
    for (const auto& area : AAreas) {
        IKWDataPtr points = masks->AddKWData();
        for (const TPoint& p : area) {
            IKWDataPtr point = points->AddKWData();
            point->WriteInteger("X", p.X);
            point->WriteInteger("Y", p.Y);
        }
    }
    if (AZoneWithoutMasks) zones->AddKWData();
    return entry;
}

TEST(KWPrivacyMasks, ZonesFillTheirAreasScaledByTheWidth) {
    const TKWPrivacyMasks masks(
        MaskEntry({{{0, 0}, {8192, 0}, {8192, 4096}, {0, 4096}}, {{16384, 0}, {0, 16384}}}, true));
    ASSERT_EQ(masks.ZoneCount(), 2);
    EXPECT_TRUE(masks.ContainDataToDraw());
    EXPECT_FALSE(TKWPrivacyMasks(MaskEntry({{{0, 0}, {100, 100}}}, true)).ContainDataToDraw());
    EXPECT_EQ(TKWPrivacyMasks(nullptr).ZoneCount(), 0);

    IKWImagePtr image = CreateKWImageBySizeInPixels(TKWPixelFormat::pfGray, 64, 48);
    for (int32_t y = 0; y < 48; ++y) std::memset(image->GetPtrOfPixelRow(y), 255, 64);
    masks.DrawToImage(image);
    // 8192 of 64 pixels is 32; 4096 is 16 rows (by the height it would be 12); the two-point area draws nothing.
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            ASSERT_EQ(image->GetPtrOfPixelRow(y)[x], x < 32 && y < 16 ? 0 : 255) << x << "," << y;
}

// A picture turned by 90 degrees: 48 x 64 after the turn, 64 x 48 before. A mask over the top
// left 32 x 16 pixels of the unturned picture covers, turned clockwise, the top right 16 x 32.
TEST(KWPrivacyMasks, ZonesTurnWithThePicture) {
    TKWPrivacyMasks masks(MaskEntry({{{0, 0}, {8192, 0}, {8192, 4096}, {0, 4096}}}, false));
    TKWPrivacyMasks same = masks;
    same.Rotate(TKWRotationType::rt180, 64, 48);
    EXPECT_EQ(same.Zones(), masks.Zones());
    masks.Rotate(TKWRotationType::rt90, 48, 64);
    IKWImagePtr image = CreateKWImageBySizeInPixels(TKWPixelFormat::pfGray, 48, 64);
    for (int32_t y = 0; y < 64; ++y) std::memset(image->GetPtrOfPixelRow(y), 255, 48);
    masks.DrawToImage(image);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 48; ++x)
            ASSERT_EQ(image->GetPtrOfPixelRow(y)[x], x >= 32 && y < 32 ? 0 : 255) << x << "," << y;
}

}  // namespace
}  // namespace kw

/*
 * Checks the geometry, coordinate, hit-testing, arrow and picture-copying helpers against inputs
 * small enough to work out by hand. Whole-number results are compared exactly, while results that
 * pass through roots or divisions may have a tolerance. Some output variables are shared by
 * consecutive calls, so the order of those calls matters: after a refused call the earlier result
 * must still be there. The picture test fills a frame, copies it to a raw surface and reads that
 * surface back into a second frame.
 */
#include "sdk/visual/render/KWDisplayUtils.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include <gtest/gtest.h>

namespace kw {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

TEST(KWDisplayUtils, RectangleHelpersGiveTheirKnownResults) {
    // Odd coordinates move one step towards zero to become even: 3 gives 2, -3 gives -2 and 5
    // gives 4, while 6 stays.
    EXPECT_EQ(CheckCornersParity({3, -3, 5, 6}), (TRect{2, -2, 4, 6}));
    // The proportions are kept and the result is centred: 800 * 1080 / 1920 = 450 high, which
    // leaves (600 - 450) / 2 = 75 above and below.
    EXPECT_EQ(GetOptimalRect({0, 0, 800, 600}, 1920, 1080), (TRect{0, 75, 800, 525}));
    EXPECT_EQ(GetOptimalRect({10, 20, 410, 320}, 100, 100), (TRect{60, 20, 360, 320}));
    // A zero side gives no proportions to keep, so the box comes back unchanged.
    EXPECT_EQ(GetOptimalRect({0, 0, 800, 600}, 0, 1080), (TRect{0, 0, 800, 600}));
    EXPECT_EQ(HoldRectInRect(TRect{-5, 0, 5, 10}, TRect{0, 0, 100, 100}), (TRect{0, 0, 10, 10}));
    EXPECT_EQ(HoldRectInRect(TRect{95, 95, 105, 110}, TRect{0, 0, 100, 100}), (TRect{90, 85, 100, 100}));
    // At 205 a side it cannot fit, so the left and top edges win and the excess hangs over the
    // right and bottom.
    EXPECT_EQ(HoldRectInRect(TRect{-5, -5, 200, 200}, TRect{0, 0, 100, 100}), (TRect{0, 0, 205, 205}));
    // A rectangle wider than the 32-bit range allows keeps its left edge and saturates the right.
    EXPECT_EQ(HoldRectInRect(TRect{INT32_MIN, 0, INT32_MAX, 10}, TRect{0, 0, 100, 100}), (TRect{0, 0, INT32_MAX, 10}));
    // The float form moves the same way, by fractions too.
    EXPECT_EQ(HoldRectInRect(TKWDXRect(-5, 0, 5, 10), TKWDXRect(0, 0, 100, 100)), TKWDXRect(0, 0, 10, 10));
    EXPECT_EQ(HoldRectInRect(TKWDXRect(95, 95, 105, 110), TKWDXRect(0, 0, 100, 100)), TKWDXRect(90, 85, 100, 100));
    EXPECT_EQ(HoldRectInRect(TKWDXRect(-10, -10, 200, 200), TKWDXRect(0, 0, 100, 100)), TKWDXRect(0, 0, 210, 210));
    EXPECT_EQ(HoldRectInRect(TKWDXRect(10.5f, -0.25f, 20.5f, 4.75f), TKWDXRect(12, 0, 50, 50)),
              TKWDXRect(12, 0, 22, 5));
    EXPECT_EQ(CropRect({-5, 20, 50, 300}, {0, 0, 100, 100}), (TRect{0, 20, 50, 100}));
    // A rectangle wholly to the right collapses onto the border at x = 100 with no width instead
    // of turning inside out.
    EXPECT_EQ(CropRect({150, 20, 200, 30}, {0, 0, 100, 100}), (TRect{100, 20, 100, 30}));
    // Half of 101 is cut to a width of 50, and 50 * 9 / 16 to a height of 28; centring gives 25
    // and (50 - 28) / 2 = 11.
    EXPECT_EQ(GetCenteredAspectedRect({0, 0, 101, 50}, {16, 9}, 1000, 0.5), (TRect{25, 11, 75, 39}));
    // The limit of 40 replaces half the width, 50, and the zero in the aspect leaves no height, at
    // the middle line y = 25.
    EXPECT_EQ(GetCenteredAspectedRect({0, 0, 100, 50}, {0, 9}, 40, 0.5), (TRect{30, 25, 70, 25}));

    // Points on the border count as outside, whereas for CollideRect below sharing the edge x = 10
    // is already a collision.
    EXPECT_FALSE(PointInRect({0, 0, 10, 10}, 0, 5));
    EXPECT_FALSE(PointInRect({0, 0, 10, 10}, 5, 10));
    EXPECT_TRUE(PointInRect({0, 0, 10, 10}, 1, 9));
    EXPECT_TRUE(CollideRect({0, 0, 10, 10}, {10, 0, 20, 10}));
    EXPECT_FALSE(CollideRect({0, 0, 10, 10}, {11, 0, 20, 10}));
    EXPECT_FALSE(CollideRect({0, 0, 10, 10}, {0, -20, 10, -1}));

    // An empty set gives an inverted rectangle, its left above its right, which cannot be mistaken
    // for the bound of real points.
    EXPECT_EQ(GetBound({}), (TRect{INT32_MAX, INT32_MAX, -INT32_MAX, -INT32_MAX}));
    const TPoint points[] = {{3, 9}, {-2, 4}, {7, -1}};
    EXPECT_EQ(GetBound(points), (TRect{-2, -1, 7, 9}));
}

TEST(KWDisplayUtils, VirtualCoordinatesScaleBothAxesByTheWidth) {
    // The screen width maps to 16384 units: 6 * 16384 / 320 = 307.2, cut to 307. A height of 240
    // uses the same factor and gives 12288.
    EXPECT_EQ(ConvertScreenToVirtual({6, 6}, 320), (TPoint{307, 307}));
    EXPECT_EQ(ConvertScreenToVirtual({320, 240}, 320), (TPoint{16384, 12288}));
    EXPECT_EQ(ConvertVirtualToScreen({16384, 12288}, 640), (TPoint{640, 480}));
    EXPECT_EQ(ConvertVirtualRectToScreen({0, 8192, 8192, 12288}, 640), (TRect{0, 320, 320, 480}));
    // Red and blue change places and the alpha byte becomes FF.
    EXPECT_EQ(ColorToGDI(0x00A89086), 0xFF8690A8u);
}

TEST(KWDisplayUtils, AnglesAndCrossings) {
    // With the flag set the angle is measured in one direction round the full turn, so the sign of
    // y decides between 3 * pi / 2 and pi / 2; without it the smaller angle is returned.
    EXPECT_NEAR(AngleBetween({1, 0}, {0, 1}, true), 3 * kPi / 2, 1e-6);
    EXPECT_NEAR(AngleBetween({1, 0}, {0, 1}, false), kPi / 2, 1e-6);
    EXPECT_NEAR(AngleBetween({1, 0}, {0, -1}, true), kPi / 2, 1e-6);
    EXPECT_NEAR(AngleBetween({1, 0}, {-3, 0}, true), kPi, 1e-6);
    EXPECT_EQ(AngleBetween({0, 0}, {0, 1}, true), 0);
    // Nearly parallel vectors whose normalised dot product rounds past 1 still give a number.
    EXPECT_FALSE(std::isnan(AngleBetween({1e-3f, 1}, {1e-3f, 1.0000001f}, false)));

    D3DXVECTOR2 out{-1, -1};
    ASSERT_TRUE(VecInt({0, 0}, {10, 10}, {0, 10}, {10, 0}, out));
    EXPECT_NEAR(out.x, 5, 1e-5);
    EXPECT_NEAR(out.y, 5, 1e-5);
    EXPECT_FALSE(VecInt({0, 0}, {10, 0}, {0, 1}, {10, 1}, out));
    EXPECT_FALSE(VecInt({0, 0}, {0, 0}, {0, 1}, {10, 1}, out));
    // Neither the parallel nor the zero-length segments may have overwritten the crossing found
    // first.
    EXPECT_EQ(out, (D3DXVECTOR2{5, 5}));

    D3DXVECTOR4 hit;
    EXPECT_TRUE(LineIntY({0, 0, 0, 1}, {10, 10, 2, 1}, 0, 10, 5, hit));
    // y = 5 is halfway along the segment, so z comes out halfway between 0 and 2.
    EXPECT_EQ(hit, (D3DXVECTOR4{5, 5, 1, 1}));
    EXPECT_FALSE(LineIntY({0, 0, 0, 1}, {10, 10, 0, 1}, 6, 10, 5, hit));  // crossing left of the range
    EXPECT_FALSE(LineIntY({0, 0, 0, 1}, {10, 10, 0, 1}, 0, 10, 11, hit));
    // A segment lying along the line has no single crossing and is refused.
    EXPECT_FALSE(LineIntY({0, 3, 0, 1}, {10, 3, 0, 1}, 0, 10, 3, hit));
    EXPECT_TRUE(LineIntX({0, 0, 0, 1}, {10, 10, 0, 1}, 0, 10, 2, hit));

    // A segment from inside to the lower right leaves through the right edge (tried before the bottom).
    D3DXVECTOR4 a, b;
    // x = 10 is reached halfway to (15, 12), where y = 5 + 7 / 2 = 8.5; a and b receive the ends
    // of the edge that was hit.
    ASSERT_TRUE(LineIntRect(TKWDXRect(0, 0, 10, 10), {5, 5, 0, 1}, {15, 12, 0, 1}, a, b, hit));
    EXPECT_EQ(a, (D3DXVECTOR4{10, 0, 0, 1}));
    EXPECT_EQ(b, (D3DXVECTOR4{10, 10, 0, 1}));
    EXPECT_NEAR(hit.x, 10, 1e-5);
    EXPECT_NEAR(hit.y, 8.5, 1e-5);
    ASSERT_TRUE(LineIntRect(TKWDXRect(0, 0, 10, 10), {5, 5, 0, 1}, {5, 20, 0, 1}, a, b, hit));
    EXPECT_EQ(a, (D3DXVECTOR4{10, 10, 0, 1}));
    EXPECT_EQ(b, (D3DXVECTOR4{0, 10, 0, 1}));
    EXPECT_FALSE(LineIntRect(TKWDXRect(0, 0, 10, 10), {2, 2, 0, 1}, {8, 8, 0, 1}, a, b, hit));

    EXPECT_FLOAT_EQ(ReScale(0, 10, 2.5f, 100, 200), 125);
    // An empty source range offers nothing to divide by, so the start of the target range is
    // returned.
    EXPECT_FLOAT_EQ(ReScale(3, 3, 2.5f, 100, 200), 100);
}

TEST(KWDisplayUtils, HitTests) {
    const D3DXVECTOR2 square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(PointInPoly(square, 5, 5));
    EXPECT_FALSE(PointInPoly(square, 11, 5));
    EXPECT_TRUE(PointInPoly(square, 10, 5));  // on an edge: the non-positive side
    EXPECT_FALSE(PointInPoly(std::span<const D3DXVECTOR2>(square, 2), 5, 0));

    // A U shape: the notch between its arms is outside.
    const TPoint u[] = {{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}};
    struct Case {
        int32_t X, Y;
        bool Inside;
    };
    // The left and top borders belong to the shape, the right and bottom ones do not: (0, 0) is
    // in, (30, 15) and (5, 30) are out.
    const Case cases[] = {{5, 20, true},   {25, 20, true},  {15, 20, false}, {15, 5, true}, {0, 0, true},
                          {30, 15, false}, {15, 30, false}, {-1, 5, false},  {5, 29, true}, {5, 30, false}};
    for (const Case& c : cases) EXPECT_EQ(PointInPolyEx(u, c.X, c.Y), c.Inside) << c.X << "," << c.Y;
    EXPECT_FALSE(PointInPolyEx({}, 0, 0));

    EXPECT_TRUE(CheckPointInLine({0, 0}, {10, 0}, 2, 5, 1.5f));
    EXPECT_FALSE(CheckPointInLine({0, 0}, {10, 0}, 2, 5, 2.5f));
    EXPECT_FALSE(CheckPointInLine({0, 0}, {10, 0}, 2, 11, 0));
    EXPECT_FALSE(CheckPointInLine({3, 3}, {3, 3}, 2, 3, 3));
}

TEST(KWDisplayUtils, ArrowsHaveTheirShapeAndRefuseDegenerateInput) {
    D3DXVECTOR2 arrow[7];
    ASSERT_TRUE(CreateDirection({0, 0}, {100, 0}, 4, arrow));
    // For a width of 4 the shaft reaches 2 to each side and the head 6, and the head starts 12
    // before the tip, at 100 - 12 = 88.
    const D3DXVECTOR2 expected[7] = {{0, 2}, {88, 2}, {88, 6}, {100, 0}, {88, -6}, {88, -2}, {0, -2}};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(arrow[i].x, expected[i].x, 1e-4) << i;
        EXPECT_NEAR(arrow[i].y, expected[i].y, 1e-4) << i;
    }
    D3DXVECTOR2 six[6] = {};
    EXPECT_FALSE(CreateDirection({0, 0}, {100, 0}, 4, six));
    EXPECT_FALSE(CreateDirection({5, 5}, {5, 5.0001f}, 4, arrow));
    // The tip from the first call survives the refusal of a direction that is too short.
    EXPECT_EQ(arrow[3], (D3DXVECTOR2{100, 0}));

    TKWScreenVertex tri[3];
    ASSERT_TRUE(CreateTriDirection({0, 0}, {0, 16}, 0.65f, 0x12345678, 0, tri));
    EXPECT_NEAR(std::fabs(tri[0].x - tri[2].x), 0.65f * 16, 1e-4);
    EXPECT_EQ(tri[1].y, 16);
    // The alpha byte is forced to FF: the 12 passed in is replaced.
    for (const TKWScreenVertex& v : tri) EXPECT_EQ(v.color, 0xFF345678u);
    EXPECT_FALSE(CreateTriDirection({1, 1}, {1, 1}, 0.65f, 0, 0, tri));

    // An arrow fitted into a corridor running left to right, 40 high.
    const D3DXVECTOR2 corridor[4] = {{100, -20}, {100, 20}, {0, 20}, {0, -20}};
    D3DXVECTOR2 fitted[7] = {};
    // The caller places the tip and it must stay there. The shaft edges land halfway between the
    // axis and the corridor sides, at 20 / 2 = 10.
    fitted[3] = {77, 0};
    FitDirectionInPolygon(corridor, {0, 0}, {100, 0}, fitted);
    EXPECT_EQ(fitted[3], (D3DXVECTOR2{77, 0}));
    EXPECT_NEAR(fitted[0].y, -10, 1e-4);
    EXPECT_NEAR(fitted[6].y, 10, 1e-4);
    EXPECT_NEAR(fitted[2].x, 70, 1e-4);
    EXPECT_NEAR(fitted[4].x, 70, 1e-4);
    EXPECT_NEAR(fitted[1].x, 70, 1e-3);
    EXPECT_NEAR(fitted[1].y, -10, 1e-3);
    EXPECT_NEAR(fitted[5].x, 70, 1e-3);
    EXPECT_NEAR(fitted[5].y, 10, 1e-3);
}

TEST(KWDisplayUtils, PlaneCopiesUseTheSurfaceLayouts) {
    // A 4 x 4 planar picture with distinct planes, copied to a YV12 surface with pitch 8.
    IKWImagePtr picture = CreateKWImageBySizeInPixels(TKWPixelFormat::pfYUV420Block, 4, 4);
    AVFrame* f = picture->GetAVFrame();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) f->data[0][y * f->linesize[0] + x] = uint8_t(16 + y * 4 + x);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            f->data[1][y * f->linesize[1] + x] = uint8_t(100 + y * 2 + x);
            f->data[2][y * f->linesize[2] + x] = uint8_t(200 + y * 2 + x);
        }
    // Luma takes 8 * 4 = 32 bytes; each chroma plane has 2 rows at half the pitch, 8 bytes, so the
    // planes start at 32 and 40.
    std::vector<uint8_t> surface(8 * 4 + 4 * 2 * 2, 0xEE);
    MoveKWImage(picture, surface.data(), 8);
    EXPECT_EQ(surface[1 * 8 + 2], 16 + 6);
    EXPECT_EQ(surface[32 + 0], 200);      // V first
    EXPECT_EQ(surface[32 + 4 + 1], 203);  // chroma rows 4 apart
    EXPECT_EQ(surface[40 + 0], 100);      // then U
    EXPECT_EQ(surface[40 + 4 + 1], 103);

    IKWImagePtr back = CreateKWImageBySizeInPixels(TKWPixelFormat::pfYUV420Block, 4, 4);
    MoveToKWImage(back, surface.data(), 8);
    AVFrame* b = back->GetAVFrame();
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < (p ? 2 : 4); ++y)
            for (int x = 0; x < (p ? 2 : 4); ++x)
                EXPECT_EQ(b->data[p][y * b->linesize[p] + x], f->data[p][y * f->linesize[p] + x]) << p;

    IKWImagePtr rgb = CreateKWImageBySizeInPixels(TKWPixelFormat::pfRGB, 3, 2);
    rgb->GetAVFrame()->data[0][rgb->GetAVFrame()->linesize[0] + 5] = 0x7A;
    const HBITMAP bitmap = CreateBitmapFromRGBKWImage(rgb);
    ASSERT_NE(bitmap, 0u);
    EXPECT_EQ(BitmapScanLine(bitmap, 1)[5], 0x7A);
    DeleteObject(bitmap);
    EXPECT_EQ(CreateBitmapFromRGBKWImage(picture), 0u);
    MoveKWImage(IKWImagePtr(), surface.data(), 8);  // nothing to copy, nothing touched
}

}  // namespace
}  // namespace kw

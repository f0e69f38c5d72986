#include "sdk/visual/overlay/KWPolygonPath.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/d3d9/D3D9TestSupport.h"
#include "sdk/visual/render/KWDirectXTestSupport.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {
namespace {

std::vector<TKWScreenVertex> Path(std::initializer_list<D3DXVECTOR2> APoints) {
    std::vector<TKWScreenVertex> path;
    for (D3DXVECTOR2 p : APoints) path.push_back({p.x, p.y, 0, 1, 0, 0, 0});
    return path;
}

int Covered(const TKWMemImage& AImage) {
    int n = 0;
    for (int y = 0; y < AImage.FHeight; ++y)
        for (int x = 0; x < AImage.FWidth; ++x) n += AImage.GetValue(x, y, 0) != 0;
    return n;
}

TEST(KWPolygonPath, PointListsFollowTheSplineOnlyOverInnerSpans) {
    const D3DXVECTOR2 three[] = {{0, 0}, {50, 0}, {50, 50}};
    EXPECT_EQ(BuildPolygonPathPoints(three, true, 7), std::vector<D3DXVECTOR2>(three, three + 3));
    EXPECT_TRUE(BuildPolygonPathPoints(std::span<const D3DXVECTOR2>(three, 1), false, 7).empty());

    const D3DXVECTOR2 five[] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 200}};
    EXPECT_EQ(BuildPolygonPathPoints(five, false, 7), std::vector<D3DXVECTOR2>(five, five + 5));
    // Spans 1-2 and 2-3 are 100 long: 7 spline steps each (10 clamped), joints twice, and the
    // end of the last span dropped for the last path point.
    const std::vector<D3DXVECTOR2> spline = BuildPolygonPathPoints(five, true, 7);
    ASSERT_EQ(spline.size(), 1u + 8 + 8 - 1 + 1);
    EXPECT_EQ(spline.front(), five[0]);
    EXPECT_EQ(spline[1], five[1]);
    EXPECT_EQ(spline[8], five[2]);
    EXPECT_EQ(spline[9], five[2]);
    EXPECT_EQ(spline.back(), five[4]);
    EXPECT_EQ(BuildPolygonPathPoints(five, true, 5).size(), 1u + 6 + 6 - 1 + 1);
    // A short span takes the least number of steps.
    const D3DXVECTOR2 tight[] = {{0, 0}, {3, 0}, {6, 0}, {9, 0}};
    EXPECT_EQ(BuildPolygonPathPoints(tight, true, 7).size(), 1u + 3 - 1 + 1);
}

TEST(KWPolygonPath, AStraightRibbonCoversItsBandExactlyInBinaryAndCounterImages) {
    TKWMemImage binary = CreateKWMemBinaryImage(30, 12);
    const auto path = Path({{2, 5}, {20, 5}});
    RenderPolygonPath(nullptr, 2, false, path, 2, 0xFF00FF00, &binary, 0, false);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 30; ++x)
            EXPECT_EQ(binary.GetValue(x, y, 0), uint32_t(x >= 2 && x <= 20 && y >= 3 && y <= 7)) << x << "," << y;

    // Drawn into a binary image the shared diagonal counts once; three paths add up to 3.
    TKWMemImage counts = CreateKWMemCounterImage(30, 12);
    for (int i = 0; i < 3; ++i) counts.AddBinary(binary);
    EXPECT_EQ(counts.GetValue(10, 5, 0), 3u);
    TKWMemImage direct = CreateKWMemCounterImage(30, 12);
    direct.FBits.emplace_back(size_t(direct.LayerSize()), 0);
    RenderPolygonPath(nullptr, 2, false, path, 2, 0xFF00FF00, &direct, 0, false);
    EXPECT_EQ(direct.GetValue(10, 4, 0), 1u);
    EXPECT_GE(direct.GetMaxValue(0), 1u);

    // Nothing for coincident points, a single point or a count beyond the array.
    TKWMemImage empty = CreateKWMemBinaryImage(30, 12);
    const auto same = Path({{5, 5}, {5, 5}, {5, 5}, {5, 5}});
    RenderPolygonPath(nullptr, 2, true, same, 4, 1, &empty, 0, false);
    RenderPolygonPath(nullptr, 2, true, path, 1, 1, &empty, 0, false);
    EXPECT_EQ(Covered(empty), 0);
    RenderPolygonPath(nullptr, 2, false, path, 99, 1, &empty, 0, false);
    EXPECT_EQ(Covered(empty), Covered(binary));
}

TEST(KWPolygonPath, SpanColoursBordersAndTurns) {
    const D3DXVECTOR2 zigzag[] = {{0, 0}, {40, 0}, {40, 40}, {80, 40}, {80, 80}};
    const uint32_t colors[] = {0xFF0000FF, 0xFF00FF00};
    const TKWPolygonPathGeometry g = CreatePolygonPathFromPoints(zigzag, 3, colors, 0xFFFFFFFF);
    ASSERT_EQ(g.Triangles.size(), 4u * 6);
    const uint32_t expected[] = {0xFF0000FF, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF};
    for (size_t span = 0; span < 4; ++span)
        for (size_t v = 0; v < 6; ++v) EXPECT_EQ(g.Triangles[span * 6 + v].color, expected[span]) << span;
    // Start cap, two sides a span, end cap.
    EXPECT_EQ(g.Borders.size(), (1u + 4 * 2 + 1) * 2);
    EXPECT_TRUE(CreatePolygonPathFromPoints(zigzag, 3, colors, 0).Borders.empty());

    // Right-angle joints meet where the offset borders cross.
    EXPECT_NEAR(g.Triangles[6 + 0].x, 43, 1e-4);  // second span starts at the outer corner (43, -3)
    EXPECT_NEAR(g.Triangles[6 + 0].y, -3, 1e-4);

    // A hairpin flips its joint; the ribbon still covers both legs and stays in the image.
    TKWMemImage image = CreateKWMemBinaryImage(60, 40);
    const auto hairpin = Path({{5, 10}, {50, 10}, {50, 11}, {5, 30}});
    RenderPolygonPath(nullptr, 2, false, hairpin, 4, 1, &image, 0, false);
    EXPECT_EQ(image.GetValue(20, 10, 0), 1u);
    EXPECT_GT(Covered(image), 100);

    // A path far outside the image is clipped, not written out of bounds.
    const auto outside = Path({{-500, -500}, {5000, 3000}, {-20, 9000}});
    RenderPolygonPath(nullptr, 40, false, outside, 3, 1, &image, 0, false);
    TKWMemImage wrongSize = CreateKWMemCounterImage(60, 40);
    wrongSize.FPixelSizeInByte = 2;
    wrongSize.FBits.emplace_back(size_t(wrongSize.LayerSize()), 0);
    RenderPolygonPath(nullptr, 2, false, hairpin, 4, 1, &wrongSize, 0, false);
    EXPECT_EQ(wrongSize.GetMaxValue(0), 0u);
}

TEST(KWPolygonPath, RasterisedTrianglesCoverTheirInsideAndNothingBeyondAPixel) {
    const TPoint triangles[][3] = {{{3, 2}, {40, 9}, {12, 30}}, {{50, 1}, {51, 33}, {20, 17}}, {{5, 5}, {30, 5}, {17, 5}}};
    for (const auto& t : triangles) {
        TKWMemImage image = CreateKWMemBinaryImage(64, 36);
        AddTriangleToBinaryBackground(image, t[0], t[1], t[2]);
        const D3DXVECTOR2 poly[3] = {{float(t[0].X), float(t[0].Y)}, {float(t[1].X), float(t[1].Y)},
                                     {float(t[2].X), float(t[2].Y)}};
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool on = image.GetValue(x, y, 0) == 1;
                bool deepInside = true, nearby = false;
                for (float dx : {-1.0f, 0.0f, 1.0f})
                    for (float dy : {-1.0f, 0.0f, 1.0f}) {
                        const bool in = PointInPoly(poly, float(x) + dx, float(y) + dy);
                        deepInside = deepInside && in;
                        nearby = nearby || in;
                    }
                if (deepInside) {
                    EXPECT_TRUE(on) << x << "," << y;
                }
                if (!nearby && poly[0].y != poly[1].y) {
                    EXPECT_FALSE(on) << x << "," << y;
                }
            }
    }
}

TEST(KWPolygonPath, ArrowheadsAreThinnedAlongThePath) {
    const D3DXVECTOR2 path[] = {{0, 0}, {30, 0}, {70, 0}, {100, 0}, {200, 0}};
    const std::vector<TKWScreenVertex> arrows = CreatePolygonPathDirections(path, 0x00112233);
    // Points 0, 2 (70 from 0) and 3 is 30 from 2: skipped; the last point gets none.
    ASSERT_EQ(arrows.size(), 2u * 3);
    EXPECT_EQ(arrows[1].x, 16);
    EXPECT_EQ(arrows[4].x, 86);
    EXPECT_EQ(arrows[0].color, 0xFF112233u);
}

// On the device: the ribbon's pixels read back from an offscreen back buffer.
class KWPolygonPathOnDevice : public testing::TDirectXTest {
protected:
    static constexpr uint32_t W = 160, H = 120;
    void SetUp() override {
        Monitors = {{"\\\\.\\DISPLAY1", W, H, true}};
        StartDirectX(nullptr);
        Dx = MakeDevice();
        ASSERT_TRUE(Dx && Dx->D3DDevice());
        Dx->ClearTarget(0xFF000000);
        Dx->D3DDevice()->BeginScene();
    }
    testing::TPicture Picture() {
        Dx->D3DDevice()->EndScene();
        return testing::ReadBack(Dx->D3DDevice(), Dx->BackBuffer());
    }
    TKWDirectX* Dx = nullptr;
};

// The device's rasteriser and the image's integer one (vertices rounded, spans inclusive) agree
// on every pixel more than 2 pixels from the ribbon's edge.
TEST_F(KWPolygonPathOnDevice, ASplineRibbonCoversWhatTheImageRasteriserCovers) {
    const auto path = Path({{10, 100}, {40, 20}, {80, 90}, {120, 30}, {150, 100}});
    RenderPolygonPath(Dx, 5, true, path, 5, 0xFFFF0000, nullptr, 0, false);
    const testing::TPicture p = Picture();
    TKWMemImage image = CreateKWMemBinaryImage(int32_t(W), int32_t(H));
    RenderPolygonPath(nullptr, 5, true, path, 5, 0xFFFF0000, &image, 0, false);

    auto inImage = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < int32_t(W) && y < int32_t(H) && image.GetValue(x, y, 0) != 0;
    };
    int drawn = 0, inner = 0, innerMissed = 0, farDrawn = 0;
    for (int32_t y = 0; y < int32_t(H); ++y)
        for (int32_t x = 0; x < int32_t(W); ++x) {
            const bool red = p.At(uint32_t(x), uint32_t(y)) == 0xFFFF0000u;
            EXPECT_TRUE(red || p.At(uint32_t(x), uint32_t(y)) == 0xFF000000u) << x << "," << y;
            drawn += red;
            bool all = true, any = false;
            for (int32_t dy = -2; dy <= 2; ++dy)
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    all &= inImage(x + dx, y + dy);
                    any |= inImage(x + dx, y + dy);
                }
            if (all) ++inner, innerMissed += !red;
            if (!any) farDrawn += red;
        }
    EXPECT_GT(inner, 500);
    EXPECT_EQ(innerMissed, 0);
    EXPECT_EQ(farDrawn, 0);
    EXPECT_GT(drawn, inner);
}

TEST_F(KWPolygonPathOnDevice, SpanColoursBordersAndArrowheads) {
    const auto path = Path({{10, 60}, {70, 60}, {150, 60}});
    const uint32_t colors[] = {0xFFFF0000, 0xFF00FF00};
    RenderPolygonPathColor(Dx, 3, false, path, 3, colors, nullptr, 0xFFFFFFFF, true);
    const testing::TPicture p = Picture();
    // spans in their colours inside the band, the border along its sides
    EXPECT_EQ(p.At(40, 60), 0xFFFF0000u);
    EXPECT_EQ(p.At(120, 60), 0xFF00FF00u);
    EXPECT_EQ(p.At(120, 58), 0xFF00FF00u);
    int border = 0;
    for (uint32_t y = 55; y <= 58; ++y) border += p.At(120, y) == 0xFFFFFFFFu;
    EXPECT_EQ(border, 1);
    EXPECT_EQ(p.At(120, 54), 0xFF000000u);
    // the arrowhead at the second point (60 pixels on) is in the first colour and wider than the
    // ribbon, outlined in the border colour; none where the path is not
    EXPECT_EQ(p.At(74, 60), 0xFFFF0000u);
    int arrowOutside = 0;
    for (uint32_t y = 50; y < 56; ++y)
        for (uint32_t x = 68; x < 80; ++x) arrowOutside += p.At(x, y) != 0xFF000000u;
    EXPECT_GT(arrowOutside, 0);
    for (uint32_t x : {100u, 140u})
        for (uint32_t y = 45; y < 55; ++y) EXPECT_EQ(p.At(x, y), 0xFF000000u) << x << "," << y;
}

TEST_F(KWPolygonPathOnDevice, TheTransformedFormDrawsThroughTheCallersTransform) {
    IDirect3DDevice9* dev = Dx->D3DDevice();
    D3DXMATRIX projection, identity;
    D3DXMatrixIdentity(&identity);
    // pixels with y downwards, then moved 20 pixels right by the world transform
    D3DXMatrixOrthoOffCenterLH(&projection, -0.5f, float(W) - 0.5f, float(H) - 0.5f, -0.5f, 0, 1);
    D3DXMATRIX world = identity;
    world.m[3][0] = 20;
    dev->SetTransform(D3DTS_PROJECTION, &projection);
    dev->SetTransform(D3DTS_VIEW, &identity);
    dev->SetTransform(D3DTS_WORLD, &world);
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    dev->SetTexture(0, nullptr);
    const std::vector<TKWScreenVertex_T> path{{10, 40, 0, 0, 0, 0}, {100, 40, 0, 0, 0, 0}};
    RenderPolygonPath_T(Dx, 4, false, path, 2, 0xFF0000FF, nullptr, 0);
    const testing::TPicture p = Picture();
    for (uint32_t x : {32u, 70u, 118u}) {
        for (uint32_t y = 37; y < 43; ++y) EXPECT_EQ(p.At(x, y), 0xFF0000FFu) << x << "," << y;
        EXPECT_EQ(p.At(x, 34), 0xFF000000u);
        EXPECT_EQ(p.At(x, 45), 0xFF000000u);
    }
    EXPECT_EQ(p.At(25, 40), 0xFF000000u);
    EXPECT_EQ(p.At(125, 40), 0xFF000000u);
}

}  // namespace
}  // namespace kw

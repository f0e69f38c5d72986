#include "sdk/visual/overlay/KWPolygonPath.h"

#include <cmath>

#include <gtest/gtest.h>

#include "sdk/visual/overlay/KWDisplayUtils.h"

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

}  // namespace
}  // namespace kw

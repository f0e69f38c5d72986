#include "sdk/visual/overlay/KWFastMenuGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kw {
namespace {

constexpr float Pi = 3.141592654f;
const D3DVIEWPORT9 View{0, 0, 640, 480, 0, 1};

TEST(FastMenuGeometry, SegmentsCirclesAndSides) {
    // through the circle: both crossings; from inside: the inside end and the crossing; tangent: one
    auto through = IntersectionPoint({-100, 0}, {100, 0}, {0, 0}, 50);
    ASSERT_EQ(through.size(), 2u);
    EXPECT_FLOAT_EQ(through[0].x, -50);
    EXPECT_FLOAT_EQ(through[1].x, 50);
    auto out = IntersectionPoint({10, 0}, {100, 0}, {0, 0}, 50);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0].x, 10);
    EXPECT_FLOAT_EQ(out[1].x, 50);
    EXPECT_EQ(IntersectionPoint({-100, 50}, {100, 50}, {0, 0}, 50).size(), 1u);
    EXPECT_TRUE(IntersectionPoint({-100, 60}, {100, 60}, {0, 0}, 50).empty());
    EXPECT_TRUE(IntersectionPoint({60, 0}, {100, 0}, {0, 0}, 50).empty());
    EXPECT_FALSE(PointInCircle({50, 0}, {0, 0}, 50));
    EXPECT_TRUE(PointInCircle({49.9f, 0}, {0, 0}, 50));
    // (V.x - A.x)(B.y - A.y) < (B.x - A.x)(V.y - A.y): below a segment running towards +x (y down)
    EXPECT_TRUE(IsPointOnLeftSide({0, 1}, {0, 0}, {1, 0}));
    EXPECT_FALSE(IsPointOnLeftSide({0, -1}, {0, 0}, {1, 0}));
    EXPECT_FALSE(IsPointOnLeftSide({5, 0}, {0, 0}, {1, 0}));
}

TEST(FastMenuGeometry, RingsKeepTheirButtonsOnTheShownArc) {
    // wholly inside: the whole ring, the first button half a step clockwise from straight up
    const TKWFreeArc whole = FreeArc({320, 240}, 60, View);
    EXPECT_FLOAT_EQ(whole.Start, 3 * Pi / 2);
    EXPECT_FLOAT_EQ(whole.Interval, 2 * Pi);
    const std::vector<TKWDXRect> four = RingLayout({320, 240}, 60, 10, 4, 0, View);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_NEAR(four[0].Center().x, 320 + 60 * std::cos(3 * Pi / 2 + Pi / 4), 1e-3);
    EXPECT_NEAR(four[0].Center().y, 240 + 60 * std::sin(3 * Pi / 2 + Pi / 4), 1e-3);
    EXPECT_NEAR(four[0].Width(), 20, 1e-4);
    for (size_t i = 1; i < 4; ++i) EXPECT_NEAR(D3DXVec2Length(four[i].Center() - four[i - 1].Center()), 60 * std::sqrt(2.0f), 1e-2);

    // at corners and edges the buttons stay inside the viewport
    struct TCase {
        D3DXVECTOR2 Center;
        float Interval;
    };
    const TCase cases[] = {
        {{0, 0}, Pi / 2}, {{640, 0}, Pi / 2}, {{640, 480}, Pi / 2}, {{0, 480}, Pi / 2}, {{320, 0}, Pi}, {{0, 240}, Pi}, {{640, 240}, Pi},
        {{320, 470}, 0},  // nearly at the bottom: more than half the ring
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Center.x << "," << c.Center.y);
        const TKWFreeArc arc = FreeArc(c.Center, 80, View);
        if (c.Interval > 0) {
            EXPECT_NEAR(arc.Interval, c.Interval, 1e-3);
        } else {
            EXPECT_GT(arc.Interval, Pi);
        }
        for (const TKWDXRect& r : RingLayout(c.Center, 80, 10, 5, 0, View)) {
            EXPECT_GE(r.Center().x, -0.01f);
            EXPECT_LE(r.Center().x, 640.01f);
            EXPECT_GE(r.Center().y, -0.01f);
            EXPECT_LE(r.Center().y, 480.01f);
        }
    }
    EXPECT_TRUE(RingLayout({0, 0}, 80, 10, 0, 0, View).empty());
    // a start angle given keeps the arc's spacing
    const std::vector<TKWDXRect> fixed = RingLayout({320, 240}, 60, 10, 2, Pi / 2, View);
    EXPECT_NEAR(fixed[0].Center().y, 300, 1e-3);
    EXPECT_NEAR(fixed[1].Center().y, 180, 1e-3);
}

TEST(FastMenuGeometry, RowsAndColumns) {
    const TKWDXRect area(100, 50, 500, 350);
    const std::vector<TKWDXRect> row = RowLayout(area, 32, 6, 3, false, 3);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0], TKWDXRect(100, 312, 132, 344));
    EXPECT_EQ(row[2], TKWDXRect(176, 312, 208, 344));
    const std::vector<TKWDXRect> centred = RowLayout(area, 32, 6, 2, true, 2);
    EXPECT_EQ(centred[0].Left(), 300 - 38);
    const std::vector<TKWDXRect> column = ColumnLayout(area, 32, 6, 2, false, 2);
    EXPECT_EQ(column[0], TKWDXRect(6, 312, 38, 344));
    EXPECT_EQ(column[1], TKWDXRect(6, 274, 38, 306));
    const std::vector<TKWDXRect> middle = ColumnLayout(area, 32, 6, 2, true, 2);
    EXPECT_EQ(middle[0].Bottom(), 200 + 38 - 6);
}

}  // namespace
}  // namespace kw

/*
 * Checks the perspective quadrangle through its public methods: the tree it writes, its test of
 * the height segments and its guide lines. One helper sets the frame size and then the corners,
 * and the other stores both height segments and works out where they meet. The validity test needs
 * that second step, because assigning the segments alone leaves vp3 as it was.
 */
#include "main/lib/calib/perspective_quad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "main/lib/base/cdata/token_container.h"

namespace kwlib {
namespace {

CPerspectiveQuad Quad(int32_t width, int32_t height, const CPoint (&corners)[4]) {
    CPerspectiveQuad q;
    q.SetSize(width, height);
    for (int i = 0; i < 4; ++i) q.SetCorner(i, corners[i]);
    return q;
}

void SetHeights(CPerspectiveQuad& q, const CSegmentF& first, const CSegmentF& second) {
    q.heights[0] = first;
    q.heights[1] = second;
    CLine2D l1, l2;
    l1.Set(first, kGeometryTolerance);
    l2.Set(second, kGeometryTolerance);
    q.vp3.Calculate(l1, l2);
}

TEST(CPerspectiveQuad, ResetAndTreeInVirtualUnits) {
    CPerspectiveQuad q;
    q.SetSize(640, 480);
    q.Reset();
    EXPECT_EQ(q.Corner(0), (CPointF{160, 160}));
    EXPECT_EQ(q.Corner(1), (CPointF{320, 160}));
    EXPECT_EQ(q.Corner(2), (CPointF{320, 320}));
    EXPECT_EQ(q.Corner(3), (CPointF{160, 320}));
    // The head at x = 100.9 makes the truncation visible: unrounded it would give 100.9 * 25.6 =
    // 2583, not 2560.
    SetHeights(q, {100, 400, 100.9f, 300}, {500, 400, 500, 320});

    CData data;
    q.ToCData(data, 7.0, 17.5, 2.0);
    const Token corners[] = {tk::X0Virtual, tk::Y0Virtual, tk::X1Virtual, tk::Y1Virtual,
                             tk::X2Virtual, tk::Y2Virtual, tk::X3Virtual, tk::Y3Virtual};
    // Both axes scale by the width: 160 * 16384 / 640 = 4096. Dividing y by the height 480 would
    // turn 320 into 10922 instead of 8192.
    const int32_t values[] = {4096, 4096, 8192, 4096, 8192, 8192, 4096, 8192};
    ASSERT_EQ(data.Count(), 12);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(data.At(i).key, corners[i]);
        EXPECT_EQ(data.GetInt(corners[i], -1), values[i]);
    }
    EXPECT_EQ(data.At(8).key, tk::Highs);
    const CData* highs = data.GetData(tk::Highs);
    ASSERT_NE(highs, nullptr);
    ASSERT_EQ(highs->Count(), 2);
    const CData* first = highs->GetDataAt(0);
    EXPECT_EQ(first->GetInt(tk::X0Virtual, -1), 2560);  // 100 * 16384 / 640
    EXPECT_EQ(first->GetInt(tk::Y0Virtual, -1), 10240);
    EXPECT_EQ(first->GetInt(tk::X1Virtual, -1), 2560);  // 100.9 truncated first
    EXPECT_EQ(first->GetInt(tk::Y1Virtual, -1), 7680);
    EXPECT_EQ(highs->GetDataAt(1)->GetInt(tk::X0Virtual, -1), 12800);
    EXPECT_EQ((std::vector<Token>{data.At(9).key, data.At(10).key, data.At(11).key}),
              (std::vector<Token>{tk::Distance01, tk::Distance03, tk::HighInMeter}));
    EXPECT_EQ(data.GetDouble(tk::Distance03, 0), 17.5);
    EXPECT_EQ(data.GetDouble(tk::HighInMeter, 0), 2.0);
}

TEST(CPerspectiveQuad, ValidHeightSegments) {
    // Width 640: feet and heads must be at least sqrt(10) apart.
    CPerspectiveQuad q = Quad(640, 480, {{100, 300}, {500, 300}, {400, 150}, {200, 150}});
    // The limit is on squared distances: 3 pixels give 9, below 640 / 64 = 10. In the first case
    // the lines meet at (300, 2400), nearer to the feet at y = 400 than to the heads at y = 300.
    // Mirrored slopes meet at (300, -1600), nearer to the heads.
    struct Case {
        const char* what;
        CSegmentF first, second;
        bool valid;
    } cases[] = {
        {"meeting below the feet", {100, 400, 90, 300}, {500, 400, 510, 300}, true},
        {"feet 3 pixels apart", {100, 400, 90, 300}, {103, 400, 510, 300}, false},
        {"heads 3 pixels apart", {100, 400, 300, 300}, {500, 400, 303, 300}, false},
        {"parallel on one line", {100, 400, 100, 300}, {100, 200, 100, 100}, false},
        {"meeting above the heads", {100, 400, 110, 300}, {500, 400, 490, 300}, false},
        {"feet and heads swapped", {90, 300, 100, 400}, {510, 300, 500, 400}, false},
    };
    for (const Case& c : cases) {
        SetHeights(q, c.first, c.second);
        EXPECT_EQ(q.IsValid(), c.valid) << c.what;
    }
}

TEST(CPerspectiveQuad, RectangleHasVanishingPointsAtInfinityAndAxisParallelGuides) {
    CPerspectiveQuad q = Quad(640, 480, {{100, 100}, {300, 100}, {300, 300}, {100, 300}});
    // Opposite sides do not meet here, so each vanishing point is read as a direction, whose sign
    // and length the test leaves open.
    ASSERT_TRUE(q.Vp1().parallel);
    ASSERT_TRUE(q.Vp2().parallel);
    EXPECT_EQ(q.Vp1().dirX, 0);  // along c0c3
    EXPECT_NE(q.Vp1().dirY, 0);
    EXPECT_NE(q.Vp2().dirX, 0);  // along c0c1
    EXPECT_EQ(q.Vp2().dirY, 0);

    SetHeights(q, {200, 200, 200, 150}, {250, 250, 250, 180});
    std::vector<CSegment> guides;
    q.GetGuideLines(guides);
    // The sixteen segments lie on only eight distinct lines: two through each foot and the four
    // sides of the rectangle. The set below drops the repeats.
    EXPECT_EQ(guides.size(), 16u);
    std::set<std::string> lines;
    for (const CSegment& s : guides) {
        if (s.y0 == s.y1 && std::min(s.x0, s.x1) == 0 && std::max(s.x0, s.x1) == 640) lines.insert("y=" + std::to_string(s.y0));
        else if (s.x0 == s.x1 && std::min(s.y0, s.y1) == 0 && std::max(s.y0, s.y1) == 480) lines.insert("x=" + std::to_string(s.x0));
        else ADD_FAILURE() << s.x0 << "," << s.y0 << " " << s.x1 << "," << s.y1;
    }
    EXPECT_EQ(lines, (std::set<std::string>{"x=100", "x=200", "x=250", "x=300", "y=100", "y=200", "y=250", "y=300"}));
}

TEST(CPerspectiveQuad, GuideLinesPassThroughTheFootTowardsTheVanishingPoints) {
    // The slanted sides meet at about (320, 85.7), straight above the foot, while c0c1 and c3c2
    // are horizontal. So k = 5 tests a finite vanishing point and k = 1 a direction.
    CPerspectiveQuad q = Quad(640, 480, {{100, 400}, {540, 400}, {400, 200}, {240, 200}});
    ASSERT_FALSE(q.Vp1().parallel);
    const CPointF foot{320, 300};
    std::vector<CSegment> out;
    q.AddGuideLines(out, foot);
    ASSERT_EQ(out.size(), 8u);
    // The second segment of each direction ends at the foot and points at its vanishing point.
    for (int k : {1, 5}) {
        EXPECT_EQ(out[static_cast<std::size_t>(k)].Second(), (CPoint{320, 300}));
        const CLineIntersection& vp = k == 1 ? q.Vp2() : q.Vp1();
        CLine2D line;
        out[static_cast<std::size_t>(k)].GetLine(line);
        // (a, b) is the line's normal, so its product with a parallel direction is zero. The
        // finite case allows 3 pixels because the segment ends are integers.
        if (vp.parallel) EXPECT_NEAR(line.a * vp.dirX + line.b * vp.dirY, 0, 1e-3 * std::hypot(line.a, line.b));
        else EXPECT_LT(std::sqrt(line.GetDistanceSquared(vp.x, vp.y)), 3.0);
    }
}

}  // namespace
}  // namespace kwlib

/*
 * Pins down the exact answers of the line, segment, angle and distance helpers, including what
 * they write when there is no answer. Hand-worked tables cover the named cases, while three tests
 * draw random coordinates and compare a helper with a separate formula or with another form of
 * itself. Those generators have fixed seeds, so a failure can be repeated. Outputs are often
 * filled with a marker such as -7 or -1 before a call, which tells "left alone" apart from
 * "written as zero". The log test also depends on the shared line recorder and empties it before
 * and after use.
 */
#include "main/lib/base/geometry/geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>

#include "main/lib/base/base_test_support.h"
#include "main/lib/base/cdata/token_container.h"

namespace kwlib {
namespace {

// Takes the coefficients as given, so a test can choose the scale of a line or even pose the
// all-zero normal of Line(0, 0, 5).
CLine2D Line(float a, float b, float c) { return CLine2D::FromCoefficients(a, b, c); }

TEST(CIntLine2D, SegmentTable) {
    // Expected points are in 1/64 units, so x = 5 is written as 320. In the truncation case the
    // line passes y = -1/3 at x = 1, and -21.33 becomes -21; rounding down would give -22.
    struct Case {
        const char* what;
        CSegment first, second;
        bool meet;
        TCPoint<int32_t> at;  // 26.6
    } cases[] = {
        {"horizontal and vertical", {0, 0, 10, 0}, {5, -3, 5, 7}, true, {320, 0}},
        {"same, other order", {5, -3, 5, 7}, {0, 0, 10, 0}, true, {320, 0}},
        {"truncated toward zero", {0, 0, 3, -1}, {1, 5, 1, 9}, true, {64, -21}},
        {"touching at an end point", {0, 0, 10, 0}, {10, 0, 10, 10}, true, {640, 0}},
        {"crossing diagonals", {0, 0, 4, 4}, {0, 4, 4, 0}, true, {128, 128}},
        {"parallel", {0, 0, 10, 0}, {0, 5, 10, 5}, false, {}},
        {"collinear, apart", {0, 0, 10, 0}, {20, 0, 30, 0}, false, {}},
        {"the same line", {1, 1, 4, 7}, {1, 1, 4, 7}, false, {}},
        {"two vertical lines", {3, 0, 3, 5}, {3, 9, 3, 9}, false, {}},
    };
    for (const Case& c : cases) {
        CIntLine2D l1, l2;
        l1.Set(c.first);
        l2.Set(c.second);
        // The marker must survive a call that finds no meeting point, because callers may rely on
        // their old value when the result is false.
        TCPoint<int32_t> out{-7, -7};
        EXPECT_EQ(l1.Intersect(out, l2), c.meet) << c.what;
        EXPECT_EQ(out, (c.meet ? c.at : TCPoint<int32_t>{-7, -7})) << c.what;
        if (c.meet) {
            // The point lies on both lines to within the 1/64 rounding.
            for (const CIntLine2D& l : {l1, l2}) {
                // Only the products are divided by 64, since c is not in 26.6. For the truncated
                // case (64, -21) on a = 1, b = 3, c = 0 this gives (64 - 63) / 64 = 1/64, below
                // the bound of 4/64.
                const double r = (double(l.a) * out.x + double(l.b) * out.y) / 64 + l.c;
                EXPECT_LT(std::abs(r), (std::abs(l.a) + std::abs(l.b)) / 64.0 + 1e-9) << c.what;
            }
        }
    }
    CIntLine2D l;
    // The coefficients are a = y0 - y1 and b = x1 - x0, with c chosen so that the first point
    // satisfies the equation. Equal x values switch to the form (1, 0, -x), so a segment shrunk to
    // one point still gives a usable vertical line.
    l.Set(0, 0, 10, 0);
    EXPECT_EQ((std::array<int32_t, 3>{l.a, l.b, l.c}), (std::array<int32_t, 3>{0, 10, 0}));
    l.Set(5, 9, 5, 9);
    EXPECT_EQ((std::array<int32_t, 3>{l.a, l.b, l.c}), (std::array<int32_t, 3>{1, 0, -5}));
    l.Set(0, 0, 3, -1);
    EXPECT_EQ((std::array<int32_t, 3>{l.a, l.b, l.c}), (std::array<int32_t, 3>{1, 3, 0}));
    l.Set(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN);  // wraps, no overflow trap
}

// Pixels follow from adding one half and truncating toward zero: -1.7 + 0.5 = -1.2 gives -1, and
// 1.5 + 0.5 = 2 gives 2. Negative values therefore do not round to the nearest integer.
TEST(CLineIntersection, Table) {
    struct Case {
        const char* what;
        CLine2D first, second;
        bool parallel;
        TCPoint<float> point;
        TCPoint<int32_t> pixel;
    } cases[] = {
        {"x = 0 and y = 0", Line(1, 0, 0), Line(0, 1, 0), false, {0, 0}, {0, 0}},
        {"pixel of -1.7 is -1, of 1.5 is 2", Line(1, 0, 1.7f), Line(0, 1, -1.5f), false, {-1.7f, 1.5f}, {-1, 2}},
        {"touching segments' lines", CLine2D(0, 0, 10, 0, 1e-6f), CLine2D(10, 0, 10, 10, 1e-6f), false, {10, 0}, {10, 0}},
        {"two horizontal lines", Line(0, 1, -1), Line(0, 1, -3), true, {}, {}},
        {"collinear", CLine2D(0, 0, 2, 2, 1e-6f), CLine2D(5, 5, 9, 9, 1e-6f), true, {}, {}},
    };
    for (const Case& c : cases) {
        CLineIntersection r;
        r.Calculate(c.first, c.second);
        EXPECT_EQ(r.parallel, c.parallel) << c.what;
        if (c.parallel) {
            // Parallel lines meet at infinity, so the result is a direction instead of a point. It
            // is the first line's normal turned by 90 degrees: Line(0, 1, -1) gives (-1, 0).
            EXPECT_EQ((TCPoint<float>{r.dirX, r.dirY}), (TCPoint<float>{-c.first.b, c.first.a})) << c.what;
        } else {
            EXPECT_FLOAT_EQ(r.x, c.point.x) << c.what;
            EXPECT_FLOAT_EQ(r.y, c.point.y) << c.what;
            EXPECT_EQ((TCPoint<int32_t>{r.xi, r.yi}), c.pixel) << c.what;
        }
    }
    CLineIntersection far;
    far.Calculate(Line(1, 0, -1e30f), Line(0, 1, 1e30f));
    EXPECT_EQ((TCPoint<int32_t>{far.xi, far.yi}), (TCPoint<int32_t>{INT32_MAX, INT32_MIN}));  // saturates
}

TEST(CQuadrangle, VanishingLine) {
    // Trapezoid: P0P1 and P2P3 parallel; P0P3 and P1P2 meet at (2, 4).
    CLine2D out;
    // False reports that one pair of sides is parallel, yet the line is still written: it runs
    // through the one finite meeting point, parallel to that pair.
    EXPECT_FALSE((CQuadrangle{{{0, 0}, {4, 0}, {3, 2}, {1, 2}}}.GetVanishingLine(out)));
    EXPECT_FLOAT_EQ(out.a, 0);
    EXPECT_FLOAT_EQ(-out.c / out.b, 4);  // y = 4
    // A general quadrangle: the line through both meeting points.
    const CQuadrangle q{{{0, 0}, {4, 0}, {3, 2}, {1, 3}}};
    EXPECT_TRUE(q.GetVanishingLine(out));
    TCPoint<float> v1, v2;
    ASSERT_TRUE(IntersectLines(v1, CLine2D(0, 0, 4, 0, 1e-6f), CLine2D(3, 2, 1, 3, 1e-6f), 1e-6f));
    ASSERT_TRUE(IntersectLines(v2, CLine2D(0, 0, 1, 3, 1e-6f), CLine2D(4, 0, 3, 2, 1e-6f), 1e-6f));
    for (const TCPoint<float>& v : {v1, v2}) EXPECT_NEAR(out.a * v.x + out.b * v.y + out.c, 0, 1e-3) << v.x;
}

TEST(CLine2D, KnownAnswers) {
    const CLine2D vertical(3, 0, 3, 10, 1e-6f);
    EXPECT_EQ((std::array<float, 3>{vertical.a, vertical.b, vertical.c}), (std::array<float, 3>{1, 0, -3}));
    EXPECT_TRUE(vertical.IsVertical());
    // A vertical line has no single y for an x, so GetY answers 0 instead of dividing by b = 0.
    // GetX does the same for a horizontal line further down.
    EXPECT_EQ(vertical.GetY(123), 0);
    EXPECT_FLOAT_EQ(vertical.GetX(-50), 3);

    const CLine2D horizontal(0, 0, 10, 0, 1e-6f);
    EXPECT_EQ((std::array<float, 3>{horizontal.a, horizontal.b, horizontal.c}), (std::array<float, 3>{0, 10, 0}));
    CPointF point{-1, -1};
    float dx = -1, dy = -1;
    // The direction comes back with length 1, although the normal (0, 10) has length 10.
    horizontal.GetPointAndDirection(point, dx, dy);
    EXPECT_EQ(point, (CPointF{0, 0}));
    EXPECT_EQ((std::array<float, 2>{dx, dy}), (std::array<float, 2>{1, 0}));
    EXPECT_EQ(horizontal.GetX(7), 0);  // |a| within the tolerance

    // y = 2x + 1: slope, intercept, the two points at distance sqrt(5) along it.
    const CLine2D sloped(0, 1, 1, 3, 1e-6f);
    EXPECT_FLOAT_EQ(sloped.GetSlope(), 2);
    EXPECT_FLOAT_EQ(sloped.GetIntercept(), 1);
    EXPECT_FLOAT_EQ(sloped.GetY(2), 5);
    float x1, y1, x2, y2;
    // The step along y = 2x + 1 of length sqrt(5) is (1, 2), so the points are (2, 5) and (0, 1).
    // Absolute differences are compared because the order of the two is not part of the check.
    sloped.GetPointsAtDistance(1, 3, std::sqrt(5.0f), x1, y1, x2, y2);
    EXPECT_NEAR(std::abs(x1 - x2), 2, 1e-5);
    EXPECT_NEAR(std::abs(y1 - y2), 4, 1e-5);
    EXPECT_NEAR(sloped.GetDistanceSquared(0, 0), 1.0f / 5, 1e-7);  // |c|^2 / (a^2 + b^2)
    // The parallel is y = 2x, and (0, 1) lies on the original line, so the distance between the
    // lines is again 1/5 squared units.
    const CLine2D parallel = sloped.GetParallelThrough({0, 0});
    EXPECT_NEAR(parallel.GetDistanceSquared(0, 1), 1.0f / 5, 1e-7);
}

TEST(CLine2D, DegenerateLinesGiveNonFiniteValuesWithoutTrapping) {
    const CLine2D vertical(3, 0, 3, 10, 1e-6f);  // b = 0
    EXPECT_FALSE(std::isfinite(vertical.GetSlope()));
    EXPECT_FALSE(std::isfinite(vertical.GetIntercept()));
    // A vertical line still has a true distance; only the all-zero line has none.
    EXPECT_FLOAT_EQ(vertical.GetDistanceSquared(7, 100), 16);
    // With a = b = 0 the squared distance is 25 / 0, which is infinite in float arithmetic and
    // must not be turned into a plausible number.
    EXPECT_FALSE(std::isfinite(Line(0, 0, 5).GetDistanceSquared(1, 1)));
    CPointF p{9, 9}, q{9, 9};
    EXPECT_FALSE(Line(0, 0, 5).ClipToRect(p, q, CSegment(0, 0, 10, 10)));
    // The 9s are gone although the clip failed: a refused clip writes zeros, so callers must test
    // the result and not the points.
    EXPECT_EQ(p, (CPointF{0, 0}));
    EXPECT_EQ(q, (CPointF{0, 0}));
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Line(0, 0, 5).GetPointsAtDistance(4, 6, 10, x1, y1, x2, y2);
    // A line without a direction cannot be walked along, so both points collapse onto the start
    // (4, 6) rather than becoming NaN.
    EXPECT_EQ((std::array<float, 4>{x1, y1, x2, y2}), (std::array<float, 4>{4, 6, 4, 6}));
}

TEST(IntersectLines, ParallelLeavesOutAndTheToleranceIsInclusive) {
    CPointF out{42, 43};
    EXPECT_FALSE(IntersectLines(out, Line(0, 1, -1), Line(0, 2, -5)));
    // The determinant is 0 * 2 - 1 * 0 = 0, below the tolerance, and the old point has to stay in
    // place.
    EXPECT_EQ(out, (CPointF{42, 43}));
    // det = 1e-6f exactly: not below the tolerance.
    EXPECT_TRUE(IntersectLines(out, Line(1e-6f, 0, -1e-6f), Line(0, 1, -2), 1e-6f));
    EXPECT_FLOAT_EQ(out.x, 1);
    EXPECT_FLOAT_EQ(out.y, 2);

    // Random crossing lines: the point lies on both.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-1000, 1000);
    for (int i = 0; i < 2000; ++i) {
        const CLine2D l1(coord(rng), coord(rng), coord(rng), coord(rng), 1e-6f);
        const CLine2D l2(coord(rng), coord(rng), coord(rng), coord(rng), 1e-6f);
        const double det = double(l1.a) * l2.b - double(l1.b) * l2.a;
        // Divided by both normal lengths, the determinant is the sine of the angle between the
        // lines. Pairs under 0.001 are skipped, because their meeting point runs far away and
        // float error there would swamp the check.
        if (std::abs(det) < 1e-3 * std::hypot(l1.a, l1.b) * std::hypot(l2.a, l2.b)) continue;  // nearly parallel
        ASSERT_TRUE(IntersectLines(out, l1, l2));
        // The residual divided by hypot(a, b) is the distance from the line, so the bound 1e-3 *
        // 1000 allows one unit.
        for (const CLine2D& l : {l1, l2})
            EXPECT_LT(std::abs(double(l.a) * out.x + double(l.b) * out.y + l.c), 1e-3 * std::hypot(l.a, l.b) * 1000);
    }
}

TEST(Geometry, AnglesAndBisectors) {
    EXPECT_EQ(GetAngle(0, 5, 1e-6f), 1.5707963f);
    EXPECT_EQ(GetAngle(0, -5, 1e-6f), -1.5707963f);
    // The tolerance selects the vertical case. With 0 the same direction that gave pi/2 above
    // gives 0, so a caller that needs plus or minus pi/2 has to pass a positive tolerance.
    EXPECT_EQ(GetAngle(0, 5, 0), 0);
    EXPECT_EQ(GetAngle(0, 0, 1), 0);
    EXPECT_EQ(GetAngle(-1, 0, 1e-6f), 3.1415925f);
    EXPECT_EQ(3.1415925f, std::nextafter(float(M_PI), 0.0f));
    // For a negative x the angle is the arctangent of y/x plus 3.1415925, here about 3.927. The
    // same direction is -3 pi/4 for atan2, one full turn lower, so the two must not be compared
    // directly.
    EXPECT_FLOAT_EQ(GetAngle(-1, -1, 1e-6f), float(M_PI / 4 + 3.1415925));  // beyond atan2's range
    EXPECT_FLOAT_EQ(GetAngle(1, -1, 1e-6f), float(-M_PI / 4));

    // The angle between two lines by their normals: perpendicular, 45 degrees, and two lines
    // mirrored about the x axis (normals (1, 1/2) and (1, -1/2)).
    EXPECT_EQ(Line(1, 0, 0).GetAngleTo(Line(0, 1, 0)), 1.5707963f);
    EXPECT_FLOAT_EQ(std::abs(Line(1, 0, 0).GetAngleTo(Line(1, 1, 0))), float(M_PI / 4));
    // Each normal leans atan(0.5) away from the x axis, on opposite sides, which adds up to about
    // 0.927. The absolute value leaves the sign of the angle open.
    EXPECT_FLOAT_EQ(std::abs(Line(1, 0.5f, 0).GetAngleTo(Line(1, -0.5f, 0))), float(2 * std::atan(0.5)));

    CLineEquation bisector;
    bisector.SetBisector({0, 0}, {0, 10});  // same x: the horizontal line through the middle
    EXPECT_EQ((std::array<float, 3>{bisector.a, bisector.b, bisector.c}), (std::array<float, 3>{0, -1, 5}));
    // The bisector passes through the middle (4, 3) with slope -2, that is y = -2x + 11.
    bisector.SetBisector({2, 2}, {6, 4});
    for (const CPointF& p : {CPointF{2, 2}, CPointF{6, 4}}) {
        // Points on the bisector are equally far from both ends.
        CPointF onLine;
        CLineEquation perpendicular;
        // The line through p along the bisector's normal runs through both given points, so either
        // p leads to the middle (4, 3), sqrt(5) away from each end.
        perpendicular.SetThroughPoint({bisector.a, bisector.b}, p.x, p.y);
        ASSERT_TRUE(IntersectLines(onLine, bisector, perpendicular));
        EXPECT_NEAR(std::hypot(onLine.x - 2, onLine.y - 2), std::hypot(onLine.x - 6, onLine.y - 4), 1e-4);
    }
    // Slope and intercept are stored as (slope, -1, intercept), so y = 2x + 1 becomes 2x - y + 1 =
    // 0.
    const CLineEquation sloped(2, 1);
    EXPECT_EQ((std::array<float, 3>{sloped.a, sloped.b, sloped.c}), (std::array<float, 3>{2, -1, 1}));
}

TEST(ClipLineToRect, Table) {
    // The corners in order are C0 (0, 0), C1 (10, 0), C2 (10, 10) and C3 (0, 10). The expected
    // order of the two points matters: y = 5 starts on the edge at x = 10 and ends on the one at x
    // = 0.
    const CSegment rect(0, 0, 10, 10);
    struct Case {
        const char* what;
        CLine2D line;
        bool clipped;
        CSegmentF out;
    } cases[] = {
        {"horizontal: edge C1C2 first, C3C0 second", Line(0, 10, -50), true, {10, 5, 0, 5}},
        {"vertical", CLine2D(4, -3, 4, 20, 1e-6f), true, {4, 0, 4, 10}},
        {"diagonal: corners on the line are not flagged", CLine2D(0, 0, 10, 10, 1e-6f), true, {10, 10, 0, 0}},
        {"cuts a corner off", CLine2D(8, 0, 10, 2, 1e-6f), true, {8, 0, 10, 2}},
        {"misses", Line(0, 1, -20), false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The "misses" row expects zeros, not these markers, so the output is overwritten on
        // failure too.
        CSegmentF out{-1, -1, -1, -1};
        EXPECT_EQ(ClipLineToRect(out, c.line, rect), c.clipped) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        CSegment rounded{-1, -1, -1, -1};
        EXPECT_EQ(ClipLineToRect(rounded, c.line, rect), c.clipped) << c.what;
        // The integer form must equal the float result after rounding, which keeps the two
        // overloads from drifting apart.
        CSegment expected;
        RoundSegment(expected, c.out);
        EXPECT_EQ(rounded, expected) << c.what;
    }
}

TEST(CSegment, CrossingTestsKnownAnswers) {
    // Side 2 is a crossing toward positive y and 1 toward negative y. A point on the line counts
    // as positive, so a path (5, -5), (5, 0), (5, 5) gives 0 and then 2: one crossing, not two.
    const CSegment a(0, 0, 10, 0);
    struct Case {
        const char* what;
        CSegment b;
        int side;
    } cases[] = {
        {"crossing upwards", {5, -5, 5, 5}, 2},
        {"crossing downwards", {5, 5, 5, -5}, 1},
        {"touching from the positive side", {5, 0, 5, 5}, 2},
        {"the same, reversed", {5, 5, 5, 0}, 1},
        {"touching from the negative side", {5, -5, 5, 0}, 0},
        {"the same, reversed", {5, 0, 5, -5}, 0},
        {"collinear", {2, 0, 8, 0}, 0},
        {"apart", {20, -5, 20, 5}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(a.GetCrossingSide(c.b.x0, c.b.y0, c.b.x1, c.b.y1), c.side) << c.what;
    }
    // Intersects: D = 100, nA = nB = 50 for the first case; ends count only for D > 0.
    EXPECT_TRUE(a.Intersects(5, -5, 5, 5));
    EXPECT_TRUE(a.Intersects(5, 5, 5, -5));
    EXPECT_TRUE(a.Intersects(5, -5, 5, 0));   // D > 0, nB = D: the end counts
    EXPECT_FALSE(a.Intersects(5, 0, 5, -5));  // D < 0: the same end does not
    EXPECT_FALSE(a.Intersects(2, 0, 8, 0));   // collinear
    EXPECT_FALSE(a.Intersects(20, -5, 20, 5));
}

// Whether two integer segments cross at a point inside both, away from the ends.
int ExactOrientation(const CPoint& p, const CPoint& q, const CPoint& r) {
    // Gives the sign of the cross product (q - p) x (r - p): 1, -1, or 0 for three points on a
    // line. For (0, 0), (10, 0), (5, 5) it is 10 * 5 - 0 = 50, hence 1. The sum is exact in 64
    // bits for the coordinates drawn below.
    const int64_t v = (int64_t(q.x) - p.x) * (r.y - p.y) - (int64_t(q.y) - p.y) * (r.x - p.x);
    return (v > 0) - (v < 0);
}

TEST(SegmentsIntersect, AllFormsAgreeWithExactOrientationsOnRandomSegments) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> coord(0, 1000);
    int crossings = 0;
    for (int i = 0; i < 20000; ++i) {
        const CSegment s1(coord(rng), coord(rng), coord(rng), coord(rng)), s2(coord(rng), coord(rng), coord(rng), coord(rng));
        const CPoint a = s1.First(), b = s1.Second(), c = s2.First(), d = s2.Second();
        const int o1 = ExactOrientation(a, b, c), o2 = ExactOrientation(a, b, d), o3 = ExactOrientation(c, d, a), o4 = ExactOrientation(c, d, b);
        // An end lying exactly on the other line is judged differently by the individual forms, so
        // such pairs are left to the tests of known answers.
        if (o1 == 0 || o2 == 0 || o3 == 0 || o4 == 0) continue;
        // Keep clear of the ends by a few units, where truncation and rounding decide.
        const double den = double(b.x - a.x) * (d.y - c.y) - double(b.y - a.y) * (d.x - c.x);
        // t and u are the positions of the meeting point along s1 and s2, from 0 at the first end
        // to 1 at the second. Parallel pairs give den = 0 and infinite t and u; they pass the
        // filter below and must be reported as not crossing.
        const double t = (double(c.x - a.x) * (d.y - c.y) - double(c.y - a.y) * (d.x - c.x)) / den;
        const double u = (double(c.x - a.x) * (b.y - a.y) - double(c.y - a.y) * (b.x - a.x)) / den;
        const double len1 = std::hypot(b.x - a.x, b.y - a.y), len2 = std::hypot(d.x - c.x, d.y - c.y);
        // v * len is the distance from the first end in units. With v = 0.5 and len = 4 the point
        // is only 2 units from both ends, so the pair is skipped.
        auto clear = [](double v, double len) { return std::abs(v * len) > 3 && std::abs((1 - v) * len) > 3; };
        if (!clear(t, len1) || !clear(u, len2)) continue;
        // Segments cross when the ends of each lie on opposite sides of the other's line.
        const bool cross = o1 != o2 && o3 != o4;
        crossings += cross;
        EXPECT_EQ(s1.Intersects(c.x, c.y, d.x, d.y), cross) << i;
        EXPECT_EQ(s1.GetCrossingSide(c.x, c.y, d.x, d.y) != 0, cross) << i;
        CSegmentF f1, f2;
        ToSegmentF(f1, s1);
        ToSegmentF(f2, s2);
        EXPECT_EQ(SegmentsIntersect(f1, f2), cross) << i;
        CPoint at{-1, -1};
        EXPECT_EQ(SegmentsIntersect(at, s1, s2), cross) << i;
        if (cross) {
            EXPECT_NEAR(at.x, a.x + t * (b.x - a.x), 1.0) << i;
            EXPECT_NEAR(at.y, a.y + t * (b.y - a.y), 1.0) << i;
        }
    }
    EXPECT_GT(crossings, 1000);  // the sample exercised both answers
}

TEST(SegmentsIntersect, EndsAndCollinearSegments) {
    // The float form: the lines meet at an end of the second segment: only its second end counts.
    EXPECT_TRUE(SegmentsIntersect(CSegmentF{0, 0, 10, 0}, CSegmentF{5, -5, 5, 0}));
    EXPECT_FALSE(SegmentsIntersect(CSegmentF{0, 0, 10, 0}, CSegmentF{5, 0, 5, 5}));
    // The lines meet inside one segment only: no intersection.
    EXPECT_FALSE(SegmentsIntersect(CSegmentF{0, 0, 10, 0}, CSegmentF{5, 1, 5, 100}));
    EXPECT_FALSE(SegmentsIntersect(CSegmentF{0, 0, 10, 0}, CSegmentF{0, 5, 10, 5}));

    CPoint out{-7, -7};
    // True with an untouched point is a possible answer here, so a caller may not take the point
    // as written just because the result is true.
    EXPECT_TRUE(SegmentsIntersect(out, CSegment(0, 0, 10, 0), CSegment(5, 0, 20, 0)));  // overlapping, no point
    EXPECT_EQ(out, (CPoint{-7, -7}));
    EXPECT_FALSE(SegmentsIntersect(out, CSegment(0, 0, 10, 0), CSegment(20, 0, 30, 0)));
    EXPECT_FALSE(SegmentsIntersect(out, CSegment(0, 0, 10, 0), CSegment(0, 5, 10, 5)));
    EXPECT_TRUE(SegmentsIntersect(out, CSegment(3, 0, 3, 10), CSegment(3, 5, 3, 20)));  // both vertical, overlapping
    EXPECT_FALSE(SegmentsIntersect(out, CSegment(3, 0, 3, 10), CSegment(4, 5, 4, 20)));
    EXPECT_EQ(out, (CPoint{-7, -7}));
    // Huge coordinates give the true answer rather than overflowing.
    EXPECT_TRUE(SegmentsIntersect(out, CSegment(-2000000000, 0, 2000000000, 0), CSegment(7, -2000000000, 7, 2000000000)));
    // Each segment spans 4e9, more than an int32_t holds, and the product of two spans, 1.6e19, is
    // beyond int64_t as well.
    EXPECT_EQ(out, (CPoint{7, 0}));
    EXPECT_TRUE(ProjectionsDisjoint(CSegment(20, 0, 30, 0), CSegment(0, 0, 10, 0)));
    EXPECT_FALSE(ProjectionsDisjoint(CSegment(5, 0, 30, 0), CSegment(0, 0, 10, 0)));
    // The accepted range along the segment is half open: a foot at 0 is outside and one at 10 is
    // inside.
    EXPECT_TRUE(ProjectsOutsideSegment({-1, 3}, CSegment(0, 0, 10, 0)));
    EXPECT_FALSE(ProjectsOutsideSegment({10, 3}, CSegment(0, 0, 10, 0)));  // the second end is inside
    EXPECT_TRUE(ProjectsOutsideSegment({0, 3}, CSegment(0, 0, 10, 0)));    // the first is not
}

TEST(Geometry, PointToSegmentDistances) {
    // Expected values are squared. (13, 4) lies past the end (10, 0), giving 9 + 16 = 25; the
    // repeated point (2, 2) is a valid segment; and (-7, 1) has its foot at (-3, -3), giving 16 +
    // 16 = 32.
    struct Case {
        CPoint a, b, p;
        int64_t distance;
    } cases[] = {
        {{0, 0}, {10, 0}, {5, 3}, 9},     {{0, 0}, {10, 0}, {-3, 4}, 25}, {{0, 0}, {10, 0}, {13, 4}, 25},
        {{0, 0}, {0, 10}, {4, 5}, 16},    {{2, 2}, {2, 2}, {5, 6}, 25},   {{0, 0}, {10, 10}, {10, 0}, 50},
        {{-5, -5}, {5, 5}, {-7, 1}, 32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PointSegmentDistanceSquared(c.a, c.b, c.p), c.distance);
        EXPECT_EQ(CSegment(c.a, c.b).GetDistanceSquared(c.p.x, c.p.y), c.distance);
        EXPECT_FLOAT_EQ(PointSegmentDistanceSquared(float(c.a.x), float(c.a.y), float(c.b.x), float(c.b.y), float(c.p.x), float(c.p.y)),
                        float(c.distance));
        CPoint nearest;
        EXPECT_EQ(NearestPointOnSegment(nearest, c.a, c.b, c.p), c.distance);
    }
    CPoint nearest;
    EXPECT_EQ(NearestPointOnSegment(nearest, {0, 0}, {10, 10}, {10, 0}), 50);
    EXPECT_EQ(nearest, (CPoint{5, 5}));

    // The integer form in 1/64 slope steps against the float form, away from near-axis slopes.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> coord(-2000, 2000);
    for (int i = 0; i < 5000; ++i) {
        const CPoint a{coord(rng), coord(rng)}, b{coord(rng), coord(rng)}, p{coord(rng), coord(rng)};
        const int32_t dx = b.x - a.x, dy = b.y - a.y;
        // Truncation to 1/64 weighs most on flat or steep slopes: 1/8 is just 8 steps, so losing
        // one step changes it by an eighth. Short runs are skipped as well.
        if (std::abs(dx) < 100 || std::abs(dy) < 100 || std::abs(dy) > 8 * std::abs(dx) || std::abs(dx) > 8 * std::abs(dy)) continue;
        CPointF f;
        NearestPointOnSegment(f, float(a.x), float(a.y), float(b.x), float(b.y), float(p.x), float(p.y));
        NearestPointOnSegment(nearest, a, b, p);
        // The slope is truncated to 1/64: the foot may move by |p - b| / 64 along the line.
        const double slack = 2 + std::hypot(p.x - b.x, p.y - b.y) / 32;
        EXPECT_NEAR(nearest.x, f.x, slack) << i;
        EXPECT_NEAR(nearest.y, f.y, slack) << i;
    }

    // Segment to segment: the ends only, so crossing segments are not at distance 0.
    EXPECT_EQ(SegmentsDistanceSquared(CSegment(0, 0, 10, 0), CSegment(5, -5, 5, 5)), 25);
    EXPECT_FLOAT_EQ(SegmentsDistanceSquared(CSegmentF{0, 0, 10, 0}, CSegmentF{5, -5, 5, 5}), 25);
    EXPECT_EQ(SegmentsDistanceSquared(CSegment(0, 0, 10, 0), CSegment(3, 2, 20, 9)), 4);
}

TEST(Geometry, CornersAndVirtualUnits) {
    // A corner needs 10000 * cross^2 > factor * |c - a|^4, so with factor 1 the middle point must
    // stand off by more than a hundredth of the run. Factor 0 accepts any bend. For a = c both
    // sides are 0, and the answer is still expected to be true.
    struct Case {
        CPoint a, b, c;
        int32_t factor;
        bool corner;
    } cases[] = {
        {{0, 0}, {50, 1}, {100, 0}, 1, false},  // 10000 * 100^2 = 100^4: not more
        {{0, 0}, {50, 2}, {100, 0}, 1, true},
        {{0, 0}, {50, 0}, {100, 0}, 0, false},
        {{0, 0}, {50, 1}, {100, 0}, 0, true},
        {{7, 7}, {50, 50}, {7, 7}, 1, true},  // a = c
    };
    for (const Case& c : cases) EXPECT_EQ(IsCorner(c.a, c.b, c.c, c.factor), c.corner) << c.b.y;

    // A full size corresponds to 16384 virtual units, so 320 of 640 is 8192. Half the size is
    // added before dividing, which rounds to nearest.
    EXPECT_EQ(PixelToVirtual(320, 640), 8192);
    EXPECT_EQ(VirtualToPixel(8192, 640), 320);
    EXPECT_EQ(PixelToVirtual(1, 3), 5461);  // (16384 + 1) / 3
    EXPECT_EQ(InterpolateAtVirtualX(0, 0, 100, 50, 50, 16384), 25);
    // 4096 of 16384 at size 640 is pixel 160, halfway along the run from 0 to 320, so y = 10 + 40
    // / 2 = 30.
    EXPECT_EQ(InterpolateAtVirtualX(0, 10, 320, 50, 4096, 640), 30);
    EXPECT_EQ(InterpolateAtVirtualX(5, 10, 5, 50, 4096, 640), 10);  // no run: the first y

    CSegment s(160, 320, 640, 480);
    s.ToVirtual(640);
    EXPECT_EQ(s, CSegment(4096, 8192, 16384, 12288));
    s.FromVirtual(640);
    EXPECT_EQ(s, CSegment(160, 320, 640, 480));
    EXPECT_EQ(s.GetMiddle(), (CPoint{400, 400}));
    // Building a segment from floats truncates, so 2.7 becomes 2. RoundSegment below turns 2.5
    // into 3, so the two conversions are not interchangeable.
    EXPECT_EQ(CSegment(-2.7f, 2.7f, 0.5f, -0.5f), CSegment(-2, 2, 0, 0));
    CSegment rounded;
    RoundSegment(rounded, {-2.7f, 2.5f, 0.49f, -0.5f});
    EXPECT_EQ(rounded, CSegment(-2, 3, 0, 0));

    const CData data = s.ToCData();
    ASSERT_EQ(data.Count(), 4);
    const Token keys[] = {tk::X0, tk::Y0, tk::X1, tk::Y1};
    const int32_t values[] = {160, 320, 640, 480};
    for (int i = 0; i < 4; ++i) {
        // Both the position and the value of each key are fixed, so reordering the entries in
        // ToCData fails here.
        EXPECT_EQ(data.Find(keys[i]), i);
        EXPECT_EQ(data.GetInt(keys[i], -1), values[i]);
    }
}

TEST(CSegment, IntersectLineIncludesBothEnds) {
    // Both ends count here, unlike the half-open crossing tests above. CPolygon::Split uses this
    // method to find where a line cuts the outline.
    const CSegment edge(0, 0, 10, 0);
    CPoint at{-1, -1};
    EXPECT_TRUE(edge.IntersectLine(at, CLine2D(0, -5, 0, 5, 1e-6f)));
    EXPECT_EQ(at, (CPoint{0, 0}));
    EXPECT_TRUE(edge.IntersectLine(at, CLine2D(10, -5, 10, 5, 1e-6f)));
    EXPECT_EQ(at, (CPoint{10, 0}));
    EXPECT_FALSE(edge.IntersectLine(at, CLine2D(11, -5, 11, 5, 1e-6f)));
    EXPECT_EQ(at, (CPoint{11, 0}));  // written all the same
    EXPECT_FALSE(edge.IntersectLine(at, Line(0, 1, -3)));
    EXPECT_EQ(at, (CPoint{0, 0}));  // parallel
    CPointF f{-1, -1};
    EXPECT_TRUE(edge.IntersectLine(f, CLine2D(2.5f, -5, 2.5f, 5, 1e-6f)));
    EXPECT_EQ(f, (CPointF{2.5f, 0}));
}

TEST(CLineIntersection, LinesAndSegmentsTowardsTheMeetingPoint) {
    CLineIntersection meet;
    meet.Calculate(CLine2D(0, 0, 10, 10, 1e-6f), CLine2D(0, 10, 10, 0, 1e-6f));  // meet at (5, 5)
    ASSERT_FALSE(meet.parallel);
    // The offset runs from the meeting point to the given one: (8 - 5, 1 - 5).
    EXPECT_EQ(meet.GetOffsetTo({8, 1}), (CPoint{3, -4}));
    EXPECT_EQ(meet.GetSegmentFrom({8, 1}), CSegment(8, 1, 5, 5));
    const CLine2D to = meet.GetLineTo(CPoint{9, 5});
    EXPECT_NEAR(to.GetDistanceSquared(5, 5), 0, 1e-9);
    EXPECT_NEAR(to.GetDistanceSquared(9, 5), 0, 1e-9);
    CSegment out;
    meet.GetSegmentTo(out, {1, 2}, CSegment(0, 0, 100, 100));
    EXPECT_EQ(out, CSegment(1, 2, 5, 5));

    // At infinity: lines along the direction, clipped to the rectangle.
    CLineIntersection far;
    far.Calculate(Line(0, 1, -1), Line(0, 1, -3));
    ASSERT_TRUE(far.parallel);
    far.GetSegmentTo(out, {3, 4}, CSegment(0, 0, 10, 10));
    // The end order is that of ClipLineToRect, x = 10 first, so the segment does not start at the
    // point passed in.
    EXPECT_EQ(out, CSegment(10, 4, 0, 4));
    far.GetSegmentTo(out, {3, 40}, CSegment(0, 0, 10, 10));
    // y = 40 misses the rectangle, and the previous result in out is replaced by an empty segment.
    EXPECT_EQ(out, CSegment());
    const CLine2D along = far.GetLineTo(CPointF{3, 4});
    EXPECT_TRUE(std::abs(along.a) < 1e-6f);
    EXPECT_FLOAT_EQ(along.GetY(100), 4);
}

TEST(ClampToSegment, LogsEveryRefusal) {
    test::EnsureLinesRecorded();
    // Emptied first so that the list compared below holds only lines from this test.
    test::Recorded().Clear();
    CPoint out{-1, -1};
    EXPECT_FALSE(ClampToSegment(out, {0, 3}, {0, 0}, {1, 0}, 2));
    // A point too far off the line leaves out alone, whereas one beyond an end, further down, is
    // refused too but out receives that end.
    EXPECT_EQ(out, (CPoint{-1, -1}));
    EXPECT_TRUE(ClampToSegment(out, {0, 3}, {0, 0}, {1, 0}, 4));
    EXPECT_EQ(out, (CPoint{0, 3}));
    EXPECT_FALSE(ClampToSegment(out, {-5, 0}, {0, 0}, {10, 0}, 1));
    EXPECT_EQ(out, (CPoint{0, 0}));
    EXPECT_FALSE(ClampToSegment(out, {15, 0}, {0, 0}, {10, 0}, 1));
    EXPECT_EQ(out, (CPoint{10, 0}));
    // Four calls leave three lines, because the accepted one logs nothing.
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "Nincs rajta 0 d = 3.000!\n"}, {1, "Nincs rajta 1!\n"}, {1, "Nincs rajta 2!\n"}};
    EXPECT_EQ(test::Recorded().lines, expected);
    test::Recorded().Clear();
}

}  // namespace
}  // namespace kwlib

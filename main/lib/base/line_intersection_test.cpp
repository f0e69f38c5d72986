/*
 * Drives the integer and float line code with tables of line pairs, then checks vanishing lines of
 * two quadrangles. Expected integer points are in 1/64 units, so 320 stands for 5. Parallel and
 * collinear pairs must report no meeting point, and values beyond the 32-bit range must wrap or
 * saturate as the case demands.
 */
#include "main/lib/base/line_intersection.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace kwlib {
namespace {

TEST(CIntLine2D, SegmentTable) {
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
        // The start value -7 shows that a failed Intersect leaves out alone.
        TCPoint<int32_t> out{-7, -7};
        EXPECT_EQ(l1.Intersect(out, l2), c.meet) << c.what;
        EXPECT_EQ(out, (c.meet ? c.at : TCPoint<int32_t>{-7, -7})) << c.what;
        if (c.meet) {
            // The point lies on both lines to within the 1/64 rounding.
            for (const CIntLine2D& l : {l1, l2}) {
                const double r = (double(l.a) * out.x + double(l.b) * out.y) / 64 + l.c;
                // Truncation takes less than 1/64 off each coordinate, which moves the line
                // equation by less than (|a| + |b|) / 64.
                EXPECT_LT(std::abs(r), (std::abs(l.a) + std::abs(l.b)) / 64.0 + 1e-9) << c.what;
            }
        }
    }
    CIntLine2D l;
    l.Set(0, 0, 10, 0);
    EXPECT_EQ((std::array<int32_t, 3>{l.a, l.b, l.c}), (std::array<int32_t, 3>{0, 10, 0}));
    // Both end points are equal, so the x0 == x1 branch applies and the result is the vertical
    // line x = 5.
    l.Set(5, 9, 5, 9);
    EXPECT_EQ((std::array<int32_t, 3>{l.a, l.b, l.c}), (std::array<int32_t, 3>{1, 0, -5}));
    l.Set(0, 0, 3, -1);
    EXPECT_EQ((std::array<int32_t, 3>{l.a, l.b, l.c}), (std::array<int32_t, 3>{1, 3, 0}));
    l.Set(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN);  // wraps, no overflow trap
}

TEST(CLineIntersection, Table) {
    struct Case {
        const char* what;
        CLine2D first, second;
        bool parallel;
        TCPoint<float> point;
        TCPoint<int32_t> pixel;
    } cases[] = {
        {"x = 0 and y = 0", {1, 0, 0}, {0, 1, 0}, false, {0, 0}, {0, 0}},
        {"pixel of -1.7 is -1, of 1.5 is 2", {1, 0, 1.7f}, {0, 1, -1.5f}, false, {-1.7f, 1.5f}, {-1, 2}},
        {"touching segments' lines", CLine2D(0, 0, 10, 0, 1e-6f), CLine2D(10, 0, 10, 10, 1e-6f), false, {10, 0}, {10, 0}},
        {"two horizontal lines", {0, 1, -1}, {0, 1, -3}, true, {}, {}},
        {"collinear", CLine2D(0, 0, 2, 2, 1e-6f), CLine2D(5, 5, 9, 9, 1e-6f), true, {}, {}},
    };
    for (const Case& c : cases) {
        CLineIntersection r;
        r.Calculate(c.first, c.second);
        EXPECT_EQ(r.parallel, c.parallel) << c.what;
        if (c.parallel) {
            // For parallel pairs point and pixel are not compared, since Calculate does not set
            // them.
            EXPECT_EQ(r.direction, (TCPoint<float>{-c.first.b, c.first.a})) << c.what;
        } else {
            EXPECT_FLOAT_EQ(r.point.x, c.point.x) << c.what;
            EXPECT_FLOAT_EQ(r.point.y, c.point.y) << c.what;
            EXPECT_EQ(r.pixel, c.pixel) << c.what;
        }
    }
    CLineIntersection far;
    // The lines are x = 1e30 and y = -1e30, so the two pixel coordinates saturate at opposite
    // ends.
    far.Calculate({1, 0, -1e30f}, {0, 1, 1e30f});
    EXPECT_EQ(far.pixel, (TCPoint<int32_t>{INT32_MAX, INT32_MIN}));  // saturates
}

TEST(CQuadrangle, VanishingLine) {
    // Trapezoid: P0P1 and P2P3 parallel; P0P3 and P1P2 meet at (2, 4).
    CLine2D out;
    // The result is false because P0P1 and P2P3 do not meet, yet out is still set: it runs through
    // (2, 4) parallel to P0P1.
    EXPECT_FALSE((CQuadrangle{{{0, 0}, {4, 0}, {3, 2}, {1, 2}}}.GetVanishingLine(out)));
    EXPECT_FLOAT_EQ(out.a, 0);
    // From (2, 4) to (6, 4) the constructor gives b = 4 and c = -16, hence 4.
    EXPECT_FLOAT_EQ(-out.c / out.b, 4);  // y = 4
    // A general quadrangle: the line through both meeting points.
    const CQuadrangle q{{{0, 0}, {4, 0}, {3, 2}, {1, 3}}};
    EXPECT_TRUE(q.GetVanishingLine(out));
    TCPoint<float> v1, v2;
    ASSERT_TRUE(IntersectLines(v1, CLine2D(0, 0, 4, 0, 1e-6f), CLine2D(3, 2, 1, 3, 1e-6f), 1e-6f));
    ASSERT_TRUE(IntersectLines(v2, CLine2D(0, 0, 1, 3, 1e-6f), CLine2D(4, 0, 3, 2, 1e-6f), 1e-6f));
    // The points are (7, 0) and (1.6, 4.8). Putting them into the line equation avoids comparing
    // coefficients, which may differ by a common factor.
    for (const TCPoint<float>& v : {v1, v2}) EXPECT_NEAR(out.a * v.x + out.b * v.y + out.c, 0, 1e-3) << v.x;
}

}  // namespace
}  // namespace kwlib

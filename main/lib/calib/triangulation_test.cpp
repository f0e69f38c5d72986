#include "main/lib/calib/triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kwlib {
namespace {

float Linear(const CPoint& p) { return 2.0f * p.x + 3.0f * p.y + 1.0f; }

TEST(CTriangulation, NothingHappensBeforeInit) {
    CTriangulation t;
    t.AddPoint({5, 5}, {1});
    EXPECT_TRUE(t.Estimate({5, 5}).empty());
    EXPECT_FALSE(t.Finalize());
    std::vector<int32_t> out{7};
    t.GetTriangles(out);
    EXPECT_EQ(out, std::vector<int32_t>{7});
    EXPECT_TRUE(t.Points().empty());
    // A rectangle whose corners would leave the exact range stays uninitialised.
    t.Init(INT32_MIN, 0, 10, 10, 1);
    EXPECT_FALSE(t.IsInitialised());
    t.AddPoint({5, 5}, {1});
    EXPECT_TRUE(t.Points().empty());
}

TEST(CTriangulation, InitAddAndIgnoredPoints) {
    CTriangulation t(CSegment(0, 0, 100, 100), 1);
    EXPECT_EQ(t.Points(), (std::vector<CPoint>{{-1, -1}, {100, -1}, {100, 100}, {-1, 100}}));
    std::vector<int32_t> triangles;
    t.GetTriangles(triangles);
    EXPECT_EQ(triangles, (std::vector<int32_t>{-1, -1, 100, -1, 100, 100, -1, -1, 100, 100, -1, 100}));

    // Outside the half-open rectangle, and on a point that exists: ignored.
    for (const CPoint& p : {CPoint{100, 50}, CPoint{50, 100}, CPoint{-1, -1}, CPoint{-1, 50}}) t.AddPoint(p, {9});
    EXPECT_EQ(t.Points().size(), 4u);
    t.AddPoint({50, 50}, {7});
    t.AddPoint({50, 50}, {8});
    ASSERT_EQ(t.Points().size(), 5u);
    EXPECT_EQ(t.Values()[4], std::vector<float>{7});
    EXPECT_EQ(t.Triangles().size(), 4u);  // the two first triangles split around the point

    // Every triangle touches a corner, which has no values: no estimate inside, no Finalize.
    EXPECT_TRUE(t.Estimate({20, 70}).empty());
    EXPECT_FALSE(t.Finalize());
    // Outside every triangle: the nearest point with values.
    EXPECT_EQ(t.Estimate({150, 50}), std::vector<float>{7});
}

TEST(CTriangulation, ThreePointsInterpolateExactlyAndCornersGetValuesForTheEstimateOnly) {
    CTriangulation t(CSegment(0, 0, 100, 100), 1);
    t.AddPoint({40, 40}, {1});
    t.AddPoint({60, 40}, {2});
    t.AddPoint({50, 58}, {3});
    EXPECT_FLOAT_EQ(t.Estimate({50, 46})[0], 2);  // the centroid
    EXPECT_FLOAT_EQ(t.Estimate({40, 40})[0], 1);
    EXPECT_FLOAT_EQ(t.Estimate({60, 40})[0], 2);
    EXPECT_FLOAT_EQ(t.Estimate({50, 58})[0], 3);
    // Near the border the estimate extrapolates through the corners ...
    ASSERT_EQ(t.Estimate({5, 5}).size(), 1u);
    // ... whose values are not kept.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(t.Values()[static_cast<std::size_t>(i)].empty());
    EXPECT_TRUE(t.Finalize());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.Values()[static_cast<std::size_t>(i)].size(), 1u);
}

TEST(CTriangulation, LinearFieldIsReproducedEverywhereAfterFinalize) {
    std::mt19937 rng(29);
    std::uniform_int_distribution<int32_t> coord(0, 999);
    CTriangulation t(CSegment(0, 0, 1000, 1000), 2);
    for (int i = 0; i < 40; ++i) {
        const CPoint p{coord(rng), coord(rng)};
        t.AddPoint(p, {Linear(p), -Linear(p)});
    }
    // A point with another number of values counts like a corner until Finalize replaces them.
    t.AddPoint({500, 501}, {1, 2, 3});
    std::vector<std::vector<float>> before;
    for (int i = 0; i < 50; ++i) {
        const CPoint p{coord(rng), coord(rng)};
        const std::vector<float> v = t.Estimate(p);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_NEAR(v[0], Linear(p), 0.05) << p.x << "," << p.y;
        EXPECT_NEAR(v[1], -Linear(p), 0.05);
    }
    EXPECT_EQ(t.Values().back(), (std::vector<float>{1, 2, 3}));
    ASSERT_TRUE(t.Finalize());
    EXPECT_NEAR(t.Values().back()[0], Linear({500, 501}), 0.05);
    for (const CPoint& p : {CPoint{0, 0}, CPoint{999, 999}, CPoint{1000, 500}, CPoint{-1, 1000}}) {
        const std::vector<float> v = t.Estimate(p);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_NEAR(v[0], Linear(p), 0.05) << p.x << "," << p.y;  // the border is inside its triangles
    }
}

// Twice the signed area of a b c.
int64_t Orientation(const CPoint& a, const CPoint& b, const CPoint& c) {
    return (int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - (int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
}

TEST(CTriangulation, BruteForceDelaunayAndTilingOnRandomPointSets) {
    std::mt19937 rng(31);
    int violations = 0;
    for (int set = 0; set < 1000; ++set) {
        const int32_t size = set % 2 ? 1000 : 60;  // small frames give many collinear and cocircular points
        std::uniform_int_distribution<int32_t> coord(0, size - 1);
        CTriangulation t(CSegment(0, 0, size, size), 1);
        const int n = 3 + set % 38;
        for (int i = 0; i < n; ++i) t.AddPoint({coord(rng), coord(rng)}, {1});
        const std::vector<CPoint>& pts = t.Points();

        // The triangles tile the corner rectangle: their areas add up to it exactly.
        int64_t twiceArea = 0;
        for (const auto& [id, tri] : t.Triangles()) twiceArea += std::llabs(Orientation(tri.PointA(), tri.PointB(), tri.PointC()));
        ASSERT_EQ(twiceArea, 2 * int64_t(size + 1) * (size + 1)) << "set " << set;

        // No point strictly inside a triangle's circumcircle, computed exactly here.
        for (const auto& [id, tri] : t.Triangles()) {
            const CPoint a = tri.PointA(), b = tri.PointB(), c = tri.PointC();
            const int64_t orient = Orientation(a, b, c);
            if (orient == 0) continue;
            for (std::size_t k = 0; k < pts.size(); ++k) {
                const CPoint& p = pts[k];
                if (p == a || p == b || p == c) continue;
                const long double ax = a.x - p.x, ay = a.y - p.y, bx = b.x - p.x, by = b.y - p.y, cx = c.x - p.x, cy = c.y - p.y;
                const long double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                                        (cx * cx + cy * cy) * (ax * by - bx * ay);
                // Relative to the size of the terms, so that points on the circle up to the
                // float circumcircle's precision do not count.
                const long double scale = (ax * ax + ay * ay + bx * bx + by * by + cx * cx + cy * cy);
                const long double inside = orient > 0 ? det : -det;
                if (inside > 1e-5L * scale * std::abs(static_cast<long double>(orient))) ++violations;
            }
        }
    }
    EXPECT_EQ(violations, 0);
}

TEST(CDelaunayTriangle, VerticesAndWeights) {
    CTriangulation t(CSegment(0, 0, 100, 100), 1);
    t.AddPoint({10, 10}, {4});
    CDelaunayTriangle tri(&t);
    EXPECT_FALSE(tri.IsComplete());
    EXPECT_FALSE(tri.Contains({0, 0}));
    EXPECT_TRUE(tri.AddVertex(4));
    EXPECT_FALSE(tri.AddVertex(4));  // already set
    EXPECT_TRUE(tri.AddVertex(1));
    EXPECT_TRUE(tri.AddVertex(2));
    EXPECT_FALSE(tri.AddVertex(3));  // full
    EXPECT_TRUE(tri.Contains({100, 50}));  // on the border
    EXPECT_FALSE(tri.Contains({0, 50}));
    int64_t w0, w1, w2, det;
    tri.GetBarycentric({10, 10}, w0, w1, w2, det);
    EXPECT_EQ(w0, det);
    EXPECT_EQ(w1, 0);
    EXPECT_EQ(w2, 0);
    EXPECT_EQ(tri.GetNearestVertexDistance({12, 13}), 13);
    EXPECT_FALSE(tri.HasValues(1));  // the corners have none
    // The circumcircle goes through all three vertices.
    for (const CPoint& p : {tri.PointA(), tri.PointB(), tri.PointC()})
        EXPECT_NEAR(std::hypot(p.x - tri.Centre().x, p.y - tri.Centre().y), tri.Radius(), 1e-3);
}

}  // namespace
}  // namespace kwlib

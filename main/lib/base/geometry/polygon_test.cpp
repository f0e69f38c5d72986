/*
 * Checks the integer polygon against literal results worked out by hand and against independent
 * references: an exact winding number for containment and a monotone chain for the convex hull.
 * Outlines are built through one helper that leaves the cached geometry stale, so a test that
 * needs the box, area or centre calls UpdateGeometry before the query. Random tests use fixed
 * seeds, which lets a failure be repeated. Where an operation may start its outline at another
 * vertex or run the other way round, both point lists are sorted before they are compared.
 */
#include "main/lib/base/geometry/polygon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <thread>

namespace kwlib {
namespace {

// Goes through AssignPoints, so the result has a fresh serial but a cache still at -1. Contains
// for a point, Distance and Split are used here on such polygons; tests of the centre or the box
// update first.
CPolygon Poly(std::vector<CPoint> pts) {
    CPolygon p;
    p.AssignPoints(std::move(pts));
    return p;
}

// Ten units a side, with y growing from the first edge to the third. Edge i runs from vertex i to
// vertex i + 1, so edge 3 is the closing one from (0, 10) to (0, 0).
const std::vector<CPoint> kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};

TEST(CPolygon, SquareGeometryAndContainment) {
    CPolygon square = Poly(kSquare);
    EXPECT_FALSE(square.IsGeometryCurrent());
    EXPECT_EQ(square.Left(), -1);
    ASSERT_TRUE(square.UpdateGeometry());
    EXPECT_TRUE(square.IsGeometryCurrent());
    // Right and bottom are exclusive: the largest coordinate is 10, so both are 11. The area below
    // still comes from the outline, 10 * 10, and not from this box of 11 * 11.
    EXPECT_EQ((std::vector<int32_t>{square.Left(), square.Top(), square.Right(), square.Bottom()}), (std::vector<int32_t>{0, 0, 11, 11}));
    EXPECT_EQ(square.Area(), 100);
    EXPECT_EQ(square.Centre(), (CPoint{5, 5}));
    // The points on the outline pin the half-open rule: (0, 5) and (5, 0) on the left and top
    // edges are inside, (10, 5) and (5, 10) on the right and bottom ones are not. Zones sharing an
    // edge therefore never both claim a point on it.
    struct Case {
        CPoint p;
        bool inside;
    } cases[] = {{{5, 5}, true}, {{0, 5}, true}, {{10, 5}, false}, {{5, 0}, true}, {{5, 10}, false}, {{-1, 5}, false}, {{0, 0}, true}};
    for (const Case& c : cases) EXPECT_EQ(square.Contains(c.p), c.inside) << c.p.x << "," << c.p.y;

    // Two or fewer points: area 1, the centre between them.
    CPolygon pair = Poly({{2, 3}, {7, 9}});
    ASSERT_TRUE(pair.UpdateGeometry());
    EXPECT_EQ(pair.Area(), 1);
    // The x mean (2 + 7) / 2 = 4.5 is cut to 4; the y mean (3 + 9) / 2 is exactly 6.
    EXPECT_EQ(pair.Centre(), (CPoint{4, 6}));
    EXPECT_EQ(pair.Right(), 8);
    // A degenerate outline of three collinear points still has area 1.
    CPolygon line = Poly({{0, 0}, {5, 5}, {10, 10}});
    line.UpdateGeometry();
    EXPECT_EQ(line.Area(), 1);

    CPolygon inner = Poly({{2, 2}, {8, 2}, {5, 8}});
    // Containment of a whole polygon also compares the cached boxes, so both polygons must be
    // current before the two checks below.
    inner.UpdateGeometry();
    EXPECT_TRUE(square.Contains(inner));
    EXPECT_FALSE(inner.Contains(square));
    EXPECT_FALSE(square.Contains(square));
    EXPECT_TRUE(CPolygon::Overlap(square, inner));
    // Crossing edges without a vertex inside the other do not overlap.
    EXPECT_FALSE(CPolygon::Overlap(square, Poly({{-5, 4}, {15, 4}, {15, 6}, {-5, 6}})));
    // Only (20, 1) and (-3, 2) leave the rectangle, both by their x.
    EXPECT_EQ(Poly({{1, 1}, {20, 1}, {5, 5}, {-3, 2}}).CountPointsOutside(CSegment(0, 0, 10, 10)), 2);
}

// Winding number of p around the outline, in exact integers; p must not lie on an edge.
bool InsideByWinding(const std::vector<CPoint>& v, const CPoint& p) {
    int winding = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const CPoint& a = v[i];
        const CPoint& b = v[(i + 1) % v.size()];
        // Twice the signed area of a, b, p, positive when p lies to the left of a to b in axes
        // with y up. The first factor of each product is widened to 64 bits before it is
        // multiplied.
        const int64_t side = (int64_t(b.x) - a.x) * (p.y - a.y) - (int64_t(b.y) - a.y) * (p.x - a.x);
        // The lower end of an edge counts and the upper one does not, so a vertex level with p is
        // not counted twice. For (5, 5) in the square, the edge (10, 0)-(10, 10) gives side 50 and
        // adds 1; the edge (0, 10)-(0, 0) also gives 50, which is not negative, so the total stays
        // 1.
        if (a.y <= p.y && b.y > p.y && side > 0) ++winding;
        if (a.y > p.y && b.y <= p.y && side < 0) --winding;
    }
    return winding != 0;
}

// Such points are skipped by the random test: the winding number has no defined answer there,
// while Contains puts left and top edges inside and the others outside.
bool OnOutline(const std::vector<CPoint>& v, const CPoint& p) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (PointSegmentDistanceSquared(v[i], v[(i + 1) % v.size()], p) == 0) return true;
    return false;
}

TEST(CPolygon, ContainsAgreesWithWindingNumberOnRandomStarPolygons) {
    std::mt19937 rng(5);
    for (int shape = 0; shape < 50; ++shape) {
        // A star-shaped outline: simple, so parity and winding agree.
        const int n = 3 + shape % 20;
        std::vector<std::pair<double, CPoint>> byAngle;
        std::uniform_real_distribution<double> radius(10, 400);
        for (int i = 0; i < n; ++i) {
            // The jitter is below half a step, so angles rise with i and need no sort. Neighbours
            // are less than 1.5 steps apart, which for three vertices is still under 180 degrees,
            // and the centre (500, 500) stays enclosed.
            const double angle = 2 * M_PI * (i + 0.5 * std::uniform_real_distribution<double>(0, 1)(rng)) / n;
            const double r = radius(rng);
            byAngle.push_back({angle, {int32_t(500 + r * std::cos(angle)), int32_t(500 + r * std::sin(angle))}});
        }
        std::vector<CPoint> v;
        for (const auto& [angle, p] : byAngle) v.push_back(p);
        const CPolygon polygon = Poly(v);
        // Radii reach 400, so the outline lies within 100 to 900; the wider range also yields
        // points beyond it on every side.
        std::uniform_int_distribution<int32_t> coord(50, 950);
        for (int i = 0; i < 400; ++i) {
            const CPoint p{coord(rng), coord(rng)};
            if (OnOutline(v, p)) continue;
            EXPECT_EQ(polygon.Contains(p), InsideByWinding(v, p)) << shape << ": " << p.x << "," << p.y;
        }
    }
}

TEST(CPolygon, EmptyAndTinyPolygonsGiveTheirStatedResults) {
    CPolygon empty;
    EXPECT_FALSE(empty.UpdateGeometry());
    // A failed update does not leave the cache at -1: the box keeps the starting values of a
    // minimum and maximum search, with the left side greater than the right.
    EXPECT_EQ(empty.Left(), INT32_MAX);
    EXPECT_EQ(empty.Right(), -1);
    EXPECT_FALSE(empty.Contains(CPoint{0, 0}));
    CPoint point{9, 9};
    int32_t edge = -5;
    EXPECT_EQ(empty.GetNearestBoundaryPoint(point, edge, 1, 1), 2147483647);
    EXPECT_EQ(empty.GetFarthestPoint(), (CPoint{0, 0}));
    CSegmentF extent{1, 2, 3, 4};
    EXPECT_FALSE(empty.GetExtent(extent, CSegment(0, 0, 1, 0)));
    CPoint lo{1, 1}, hi{1, 1};
    empty.GetExtremePoints({1, 0}, lo, hi);
    EXPECT_EQ(lo, (CPoint{0, 0}));
    // None of these four calls has a vertex to work on, and index 0 is not a vertex index in an
    // empty polygon, so the count must stay 0.
    empty.RemoveLastPoint();
    empty.InsertPoint(0, {1, 1});
    empty.Subdivide(3);
    empty.Simplify(true);
    EXPECT_EQ(empty.Count(), 0);
    empty.MorphToPoint({4, 5}, 100);  // an empty polygon becomes the point
    EXPECT_EQ(empty.Points(), (std::vector<CPoint>{{4, 5}}));

    const CPolygon one = Poly({{3, 4}});
    EXPECT_TRUE(one.GetExtent(extent, CSegment(0, 0, 1, 0)));
    // A single vertex is returned as it is, not projected: its foot on this line would be (3, 0).
    EXPECT_EQ(extent, (CSegmentF{3, 4, 3, 4}));
    EXPECT_EQ(one.GetNearestBoundaryPoint(point, edge, 6, 8), 25);
    EXPECT_EQ(point, (CPoint{3, 4}));
    int32_t iMin = -1, iMax = -1;
    one.GetExtremeIndices({1, 1}, iMin, iMax);
    EXPECT_EQ(iMin + iMax, 0);

    const CPolygon triangle = Poly({{0, 0}, {10, 0}, {0, 10}});
    const CPolygon two = Poly({{50, 50}, {60, 60}});
    // Started at -1 so that the zeros expected below prove that the outputs are written even when
    // the distance is refused.
    int32_t flag = -1, vertex = -1;
    EXPECT_EQ(PolygonDistance(triangle, two, flag, vertex, edge, point), -1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(vertex, 0);
    EXPECT_EQ(CPolygon::DistanceFacing(two, triangle), -1);
    CPolygon hull;
    triangle.GetConvexHull(hull);
    EXPECT_EQ(hull.Points(), triangle.Points());
    EXPECT_EQ(hull.SerialNumber(), triangle.SerialNumber());  // a full copy
    CPolygon merged = triangle;
    merged.Merge(two);
    EXPECT_EQ(merged.Points(), triangle.Points());
    CPolygon small = two;
    small.Merge(triangle);  // too small to merge into: takes the other's points
    EXPECT_EQ(small.Points(), triangle.Points());
}

TEST(CPolygon, SerialsAreUniqueAcrossThreads) {
    CPolygon first, second;
    // Holds only while no other thread takes a serial between the two constructions, which is why
    // it comes before the threads start.
    EXPECT_EQ(second.SerialNumber(), first.SerialNumber() + 1);
    CPolygon copy = first;
    EXPECT_EQ(copy.SerialNumber(), first.SerialNumber());
    copy.Clear();
    EXPECT_EQ(copy.SerialNumber(), first.SerialNumber());
    // The assignment brings the temporary's serial along with its points, so the value to compare
    // with is read afterwards.
    copy = Poly(kSquare);
    const uint64_t before = copy.SerialNumber();
    // With a limit of 0 no vertex is too close, which leaves the new serial and the updated
    // geometry as the effects to see.
    copy.RemoveClosePoints(0, 0);
    EXPECT_GT(copy.SerialNumber(), before);
    EXPECT_TRUE(copy.IsGeometryCurrent());

    // Zones, masks and calibration areas are made on several threads at once.
    constexpr int kThreads = 4, kEach = 20000;
    // Sized before the threads start, so the outer vector never moves; each thread appends to its
    // own element and needs no lock.
    std::vector<std::vector<uint64_t>> serials(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&serials, t] {
            for (int i = 0; i < kEach; ++i) serials[t].push_back(CPolygon().SerialNumber());
        });
    for (std::thread& t : threads) t.join();
    std::set<uint64_t> all;
    for (const auto& s : serials) all.insert(s.begin(), s.end());
    // A serial handed out twice would be merged by the set and leave fewer than 80000 entries.
    EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
}

TEST(CPolygon, PointsInAndOut) {
    CPolygon p = Poly(kSquare);
    EXPECT_EQ(p.SetPoints(std::vector<int16_t>{1, 2, 3, 4, 5}), 2);
    EXPECT_EQ(p.Points(), (std::vector<CPoint>{{1, 2}, {3, 4}}));
    // 16384 virtual units span the whole frame: 4096 * 640 / 16384 = 160 and 8192 * 640 / 16384 =
    // 320.
    p.SetVirtualPoints({4096, 8192, 16384, 0}, 640);
    EXPECT_EQ(p.Points(), (std::vector<CPoint>{{160, 320}, {640, 0}}));
    std::vector<int16_t> values;
    // The count returned is that of points, not of values: 2 here for four shorts, and 3 below for
    // six.
    EXPECT_EQ(p.ToVirtualShorts(values, 640), 2);
    EXPECT_EQ(values, (std::vector<int16_t>{4096, 8192, 16384, 0}));
    p.AddPoint(70000, -1);  // cut to 16 bits
    EXPECT_EQ(p.GetPoints(values), 3);
    // 70000 keeps its low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(values, (std::vector<int16_t>{160, 320, 640, 0, 4464, -1}));
    const CData data = p.ToCData();
    ASSERT_EQ(data.Count(), 1);
    EXPECT_EQ(data.At(0).key, Token{0});
    ASSERT_NE(data.At(0).value.GetInt16Array(), nullptr);
    EXPECT_EQ(*data.At(0).value.GetInt16Array(), values);

    p.SetRect(CSegment(1, 2, 5, 7));
    EXPECT_EQ(p.Points(), (std::vector<CPoint>{{1, 2}, {5, 2}, {5, 7}, {1, 7}}));
    EXPECT_EQ(p.Area(), -1);
    // Index 3 is the last of four vertices, so the point goes to the end. That makes 4 a valid
    // index for the next call; after it there are six points, and 6 is one past the last.
    p.InsertPoint(3, {0, 5});
    p.InsertPoint(4, {9, 9});  // after the last vertex
    p.InsertPoint(6, {8, 8});  // not a vertex index
    EXPECT_EQ(p.Points(), (std::vector<CPoint>{{1, 2}, {5, 2}, {5, 7}, {1, 7}, {0, 5}, {9, 9}}));
    EXPECT_EQ(p.Count(), 6);
}

TEST(CPolygon, Transformations) {
    CPolygon p = Poly(kSquare);
    p.UpdateGeometry();
    CPolygon moved;
    EXPECT_TRUE(p.GetTranslated(moved, 3, -2));
    EXPECT_EQ(moved.Points(), (std::vector<CPoint>{{3, -2}, {13, -2}, {13, 8}, {3, 8}}));
    EXPECT_EQ(moved.SerialNumber(), p.SerialNumber());
    // The shift is the target minus the cached centre, 100 - 5 = 95 on both axes. As the cache
    // stays, a second call without an update would shift the vertices by 95 again.
    p.MoveCentreTo(100, 100);
    EXPECT_EQ(p.Points()[0], (CPoint{95, 95}));
    EXPECT_EQ(p.Centre(), (CPoint{5, 5}));  // the cache is not refreshed
    p.Translate(1, 1);
    EXPECT_EQ(p.Centre(), (CPoint{6, 6}));
    EXPECT_FALSE(p.IsGeometryCurrent());
    p = Poly(kSquare);
    p.Scale(3);
    EXPECT_EQ(p.Points()[2], (CPoint{30, 30}));
    p.Scale(0.25f);
    EXPECT_EQ(p.Points()[2], (CPoint{8, 8}));  // 7.5 rounds up
    // 8 * 16384 / 64 = 2048, and the way back gives 8 again without loss.
    p.ToVirtual(64);
    EXPECT_EQ(p.Points()[2], (CPoint{2048, 2048}));
    p.FromVirtual(64);
    EXPECT_EQ(p.Points()[2], (CPoint{8, 8}));
    p.MorphToPoint({0, 0}, 512);
    EXPECT_EQ(p.Points()[2], (CPoint{4, 4}));

    CPolygon triangle = Poly({{0, 0}, {10, 0}, {0, 4}});
    // The slanted edge is the longest, with a squared length of 100 + 16 = 116 against 100 and 16,
    // so its midpoint (5, 2) goes between its ends.
    triangle.Subdivide(1);
    EXPECT_EQ(triangle.Points(), (std::vector<CPoint>{{0, 0}, {10, 0}, {5, 2}, {0, 4}}));

    // Morphing between a triangle and a square: the ends give the two shapes.
    const CPolygon square = Poly({{100, 100}, {200, 100}, {200, 200}, {100, 200}});
    CPolygon start = Poly({{0, 0}, {40, 0}, {0, 40}});
    start.MorphToPolygon(square, 0);
    // Weight 0 moves no vertex but still adds one: the midpoint (20, 20) of the longest edge.
    EXPECT_EQ(start.Count(), 4);  // subdivided to the square's count
    EXPECT_EQ(start.Points(), (std::vector<CPoint>{{0, 0}, {40, 0}, {20, 20}, {0, 40}}));
    CPolygon end = Poly({{0, 0}, {40, 0}, {0, 40}});
    end.MorphToPolygon(square, 1024);
    std::vector<CPoint> got = end.Points(), want = square.Points();
    // Which vertex of the triangle ends on which corner is left open, so only the sets of points
    // are compared.
    std::sort(got.begin(), got.end(), [](auto a, auto b) { return std::pair{a.x, a.y} < std::pair{b.x, b.y}; });
    std::sort(want.begin(), want.end(), [](auto a, auto b) { return std::pair{a.x, a.y} < std::pair{b.x, b.y}; });
    EXPECT_EQ(got, want);
    // Into an empty polygon: the other's shape shrunk towards its centre.
    CPolygon empty;
    CPolygon target = square;
    target.UpdateGeometry();
    empty.MorphToPolygon(target, 512);
    // Halfway to the centre (150, 150): the corner 100 becomes 125 and 200 becomes 175.
    EXPECT_EQ(empty.Points(), (std::vector<CPoint>{{125, 125}, {175, 125}, {175, 175}, {125, 175}}));
}

TEST(CPolygon, SimplifyAndRemoveClosePoints) {
    // A square with a point on every edge, one bent by 1 on an edge of 100.
    CPolygon p = Poly({{0, 0}, {50, 0}, {100, 0}, {100, 50}, {100, 100}, {50, 101}, {0, 100}, {0, 50}});
    CPolygon strict = p;
    strict.Simplify(false);
    EXPECT_EQ(strict.Count(), 5);  // the bent point stays a corner
    p.Simplify(true);
    EXPECT_EQ(p.Count(), 4);
    // The count alone would also accept an outline that kept (50, 101) and lost a true corner.
    EXPECT_TRUE(std::all_of(p.Points().begin(), p.Points().end(), [](const CPoint& v) { return v.x % 100 == 0 && v.y % 100 == 0; }));

    CPolygon dense = Poly({{0, 0}, {1, 0}, {2, 0}, {10, 0}, {10, 1}, {10, 10}, {0, 10}});
    // The limit 16 is a squared distance of 4 units, measured from the last kept vertex: (1, 0)
    // and (2, 0) are dropped against (0, 0), and (10, 1) against (10, 0).
    dense.RemoveClosePoints(3, 16);
    EXPECT_EQ(dense.Points(), (std::vector<CPoint>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    // Vertices are kept unconditionally only once fewer than minPoints would be left.
    CPolygon floor = Poly({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    floor.RemoveClosePoints(3, 16);
    // The count is tested before a drop: with four left (1, 0) goes, with three left (2, 0) goes
    // too, and with two left (3, 0) stays although 9 is below 16. The result can thus hold one
    // vertex fewer than minPoints.
    EXPECT_EQ(floor.Points(), (std::vector<CPoint>{{0, 0}, {3, 0}}));
}

// Andrew's monotone chain, strictly convex, as an outside reference for the hull.
std::vector<CPoint> MonotoneChain(std::vector<CPoint> pts) {
    std::sort(pts.begin(), pts.end(), [](auto a, auto b) { return std::pair{a.x, a.y} < std::pair{b.x, b.y}; });
    auto cross = [](const CPoint& o, const CPoint& a, const CPoint& b) {
        // Differences reach 2000000 in the hull test, so the products need 64 bits. Callers drop
        // the middle point at 0 as well as below, which removes collinear points and duplicates.
        return (int64_t(a.x) - o.x) * (int64_t(b.y) - o.y) - (int64_t(a.y) - o.y) * (int64_t(b.x) - o.x);
    };
    std::vector<CPoint> hull(2 * pts.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
        hull[k++] = pts[i];
    }
    // Walks back for the other chain, starting from the point before the last, which is already on
    // the hull. The bound t keeps the finished first chain from being popped. An empty input would
    // wrap the index, so callers pass points.
    for (std::size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i - 1]) <= 0) --k;
        hull[k++] = pts[i - 1];
    }
    // The second chain ends on the first point again; that repeat is cut off.
    hull.resize(k - 1);
    return hull;
}

TEST(CPolygon, ConvexHullOfLargeSimplePolygonMatchesMonotoneChain) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int32_t> coord(-1000000, 1000000);
    for (int round = 0; round < 3; ++round) {
        std::set<std::pair<int32_t, int32_t>> unique;
        while (unique.size() < 100000) unique.insert({coord(rng), coord(rng)});
        // Ordered by angle around an inner point: a simple outline, as the hull requires.
        std::vector<CPoint> pts;
        for (const auto& [x, y] : unique) pts.push_back({x, y});
        std::sort(pts.begin(), pts.end(), [](const CPoint& a, const CPoint& b) {
            // The half offsets put the centre at (-0.5, -0.5), which no integer point can hit, so
            // the angle is defined for every vertex. Points at equal angles are ordered by
            // distance.
            const double aa = std::atan2(a.y + 0.5, a.x + 0.5), ab = std::atan2(b.y + 0.5, b.x + 0.5);
            if (aa != ab) return aa < ab;
            return std::hypot(a.x + 0.5, a.y + 0.5) < std::hypot(b.x + 0.5, b.y + 0.5);
        });
        // Starts the outline at another vertex in each round, and round 1 also reverses it, since
        // the hull must not depend on the start or the direction.
        std::rotate(pts.begin(), pts.begin() + round * 33333, pts.end());
        if (round == 1) std::reverse(pts.begin(), pts.end());
        CPolygon hull;
        std::deque<int32_t> scratch;
        Poly(pts).GetConvexHull(hull, scratch);
        std::vector<CPoint> got = hull.Points(), want = MonotoneChain(pts);
        ASSERT_GE(want.size(), 3u);
        std::sort(got.begin(), got.end(), [](auto a, auto b) { return std::pair{a.x, a.y} < std::pair{b.x, b.y}; });
        std::sort(want.begin(), want.end(), [](auto a, auto b) { return std::pair{a.x, a.y} < std::pair{b.x, b.y}; });
        EXPECT_EQ(got, want) << round;
    }
    // A vertex inside the hull of its neighbours is dropped.
    CPolygon hull;
    Poly({{0, 0}, {10, 0}, {5, 2}, {10, 10}, {0, 10}}).GetConvexHull(hull);
    EXPECT_EQ(hull.Count(), 4);
    EXPECT_EQ(std::count(hull.Points().begin(), hull.Points().end(), CPoint{5, 2}), 0);
}

TEST(CPolygon, SplitByALine) {
    const CPolygon rect = Poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    CPolygon left, right;
    rect.Split(left, right, CLine2D(4, -100, 4, 100, 1e-6f));
    // Both pieces contain the two crossing points (4, 0) and (4, 10), so their areas 40 and 60 add
    // up to the whole.
    EXPECT_EQ(left.Points(), (std::vector<CPoint>{{0, 0}, {4, 0}, {4, 10}, {0, 10}}));
    EXPECT_EQ(right.Points(), (std::vector<CPoint>{{4, 0}, {10, 0}, {10, 10}, {4, 10}}));
    left.UpdateGeometry();
    right.UpdateGeometry();
    EXPECT_EQ(left.Area() + right.Area(), 100);

    // Random lines through a random convex polygon: the pieces' areas add up.
    std::mt19937 rng(23);
    std::uniform_int_distribution<int32_t> coord(0, 1000);
    for (int i = 0; i < 200; ++i) {
        std::vector<CPoint> pts;
        for (int k = 0; k < 12; ++k) pts.push_back({coord(rng), coord(rng)});
        CPolygon convex;
        Poly(MonotoneChain(pts)).GetConvexHull(convex);
        convex.UpdateGeometry();
        // The ends lie beyond the 0 to 1000 range of the vertices, so the line passes the
        // polygon's full height.
        const CLine2D line(float(coord(rng)), -10.0f, float(coord(rng)), 1010.0f, 1e-6f);
        // A line through a vertex crosses both of its edges there; keep clear of that case.
        double longest = 0;
        bool nearVertex = false;
        for (std::size_t k = 0; k < convex.Points().size(); ++k) {
            const CPoint& v = convex.Points()[k];
            const CPoint& w = convex.Points()[(k + 1) % convex.Points().size()];
            // Scales the tolerance below: a crossing point 0.71 off its edge changes the sum by a
            // triangle of at most 0.71 * longest / 2, so two of them stay within 0.71 * longest.
            // The shared cut cancels out.
            longest = std::max(longest, std::hypot(w.x - v.x, w.y - v.y));
            nearVertex = nearVertex || line.GetDistanceSquared(float(v.x), float(v.y)) < 1;
        }
        if (nearVertex) continue;
        CPolygon a, b;
        convex.Split(a, b, line);
        a.UpdateGeometry();
        if (b.Count() == 0) {
            EXPECT_EQ(a.Points(), convex.Points());  // the line misses
            continue;
        }
        b.UpdateGeometry();
        // The crossing points are rounded, off their edges by up to 0.71.
        EXPECT_NEAR(a.Area() + b.Area(), convex.Area(), 2 + 1.5 * longest) << i;
    }
    CPolygon whole, none;
    rect.Split(whole, none, CLine2D(40, 0, 40, 10, 1e-6f));
    EXPECT_EQ(whole.Points(), rect.Points());
    EXPECT_EQ(none.Count(), 0);
}

TEST(CPolygon, DistancesNearestPointsAndMerge) {
    CPolygon a = Poly(kSquare);
    CPolygon b = Poly({{20, 0}, {30, 0}, {30, 10}, {20, 10}});
    a.UpdateGeometry();
    b.UpdateGeometry();
    int32_t flag = -1, vertex = -1, edge = -1;
    CPoint point;
    EXPECT_EQ(PolygonDistance(a, b, flag, vertex, edge, point), 100);
    EXPECT_EQ(flag, 1);  // a vertex of b against an edge of a wins the tie
    EXPECT_EQ(vertex, 0);
    // Edges 0 and 1 of a both end at (10, 0) and tie at 100; the first one wins.
    EXPECT_EQ(edge, 0);
    EXPECT_EQ(point, (CPoint{10, 0}));
    // Facing is judged from the cached centres (5, 5) and (25, 5), hence the two updates above.
    EXPECT_EQ(CPolygon::DistanceFacing(a, b, flag, vertex, edge, point), 100);
    EXPECT_EQ(vertex, 0);  // (20, 0), the first vertex of b facing a
    EXPECT_EQ(edge, 1);    // the edge (10, 0)-(10, 10) of a, the first that faces b
    EXPECT_EQ(point, (CPoint{10, 0}));
    const CPolygon diamond = Poly({{25, 20}, {30, 25}, {25, 30}, {20, 25}});
    // The corner (10, 10) against the diamond's edge on x + y = 45: 25^2 / 2, truncated.
    EXPECT_EQ(CPolygon::Distance(a, diamond), 312);

    EXPECT_EQ(a.GetNearestBoundaryPoint(point, edge, 5, -3), 9);
    EXPECT_EQ(point, (CPoint{5, 0}));
    EXPECT_EQ(edge, 0);
    EXPECT_EQ(a.GetNearestBoundaryPoint(point, edge, -2, 4), 4);
    EXPECT_EQ(edge, 3);  // the closing edge
    // The four corners are equally far from the centre (5, 5), and the first one is kept.
    EXPECT_EQ(a.GetFarthestPoint(), (CPoint{0, 0}));
    CSegmentF extent;
    EXPECT_TRUE(Poly({{3, 7}, {9, 1}, {5, 5}}).GetExtent(extent, CSegment(0, 0, 1, 0)));
    // The feet are taken on the endless line, so x = 3 and x = 9 count although the segment ends
    // at 1.
    EXPECT_EQ(extent, (CSegmentF{3, 0, 9, 0}));

    a.Merge(b);
    // Vertex 0 of b joins edge 0 of a at (10, 0). The outline runs round b from (20, 0) back to
    // (20, 0), crosses to (10, 0), goes round a and ends at the joining point. That point
    // coincides with a vertex of a, hence the repeated (10, 0) at the end.
    EXPECT_EQ(a.Points(), (std::vector<CPoint>{{20, 0}, {20, 10}, {30, 10}, {30, 0}, {20, 0}, {10, 0}, {0, 0}, {0, 10}, {10, 10}, {10, 0}, {10, 0}}));
    EXPECT_EQ(a.Left(), -1);
}

}  // namespace
}  // namespace kwlib

// Geometry of the calibration library: building the triangulation that maps image positions to
// value vectors, estimating through it, and the polygon point-in-polygon and distance queries
// the detectors run per figure. The outside peers are Boost's Voronoi builder (whose dual is
// the Delaunay triangulation) and Boost.Geometry's within and distance on the same input.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/polygon/voronoi.hpp>
#include <cmath>
#include <random>

#include "main/lib/calib/polygon.h"
#include "main/lib/calib/triangulation.h"

namespace {

using namespace kwlib;
namespace bg = boost::geometry;
using BoostPoint = bg::model::d2::point_xy<int>;
using BoostPolygon = bg::model::polygon<BoostPoint, false>;

// Times building, querying and measuring geometry with the library's classes, each next to a Boost
// counterpart except the estimate benchmark, which runs alone. Inputs come from seeded generators:
// two benchmarks that pass the same seed and size work on the same points or outlines, so a seed
// must be changed on both sides of a pair. Input is prepared before the timed loop, and results go
// through DoNotOptimize so that the work is not dropped. Coordinates run from 0 to size - 1, which
// keeps the default points inside the 1000 by 1000 area given to the triangulation.
std::vector<CPoint> RandomPoints(std::size_t n, uint32_t seed, int32_t size = 1000) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> coord(0, size - 1);
    std::vector<CPoint> pts(n);
    for (CPoint& p : pts) p = {coord(rng), coord(rng)};
    return pts;
}

void BM_TriangulationBuild(benchmark::State& state) {
    const std::vector<CPoint> pts = RandomPoints(static_cast<std::size_t>(state.range(0)), 1);
    const std::vector<float> values(5, 1.0f);
    for (auto _ : state) {
        // The triangulation is created and destroyed inside the loop, because points can only be
        // added once to a fresh one; both costs are part of the figure. Finalize is not called
        // here, so its cost is not.
        CTriangulation t(CSegment(0, 0, 1000, 1000), 5);
        for (const CPoint& p : pts) t.AddPoint(p, values);
        benchmark::DoNotOptimize(t.Triangles().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TriangulationBuild)->Arg(100)->Arg(1000);

void BM_BoostVoronoiBuild(benchmark::State& state) {
    const std::vector<CPoint> pts = RandomPoints(static_cast<std::size_t>(state.range(0)), 1);
    std::vector<boost::polygon::point_data<int>> input;
    for (const CPoint& p : pts) input.emplace_back(p.x, p.y);
    for (auto _ : state) {
        // A new diagram per iteration, so its allocations are timed as they are for the
        // triangulation above. The conversion to Boost points stays outside the loop.
        boost::polygon::voronoi_diagram<double> diagram;
        boost::polygon::construct_voronoi(input.begin(), input.end(), &diagram);
        benchmark::DoNotOptimize(diagram.num_vertices());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BoostVoronoiBuild)->Arg(100)->Arg(1000);

// 10^5 estimates of five values over a finalised triangulation of range(0) points.
void BM_TriangulationEstimate(benchmark::State& state) {
    const std::vector<CPoint> pts = RandomPoints(static_cast<std::size_t>(state.range(0)), 2);
    CTriangulation t(CSegment(0, 0, 1000, 1000), 5);
    // The vector length must match the 5 given to the constructor. The first two values repeat the
    // position, so they differ from point to point, while the last three are constant.
    for (const CPoint& p : pts) t.AddPoint(p, {float(p.x), float(p.y), 1, 2, 3});
    t.Finalize();
    // Seed 3 differs from the seed 2 of the points, so the queries are not simply the
    // triangulation's own vertices.
    const std::vector<CPoint> queries = RandomPoints(100000, 3);
    for (auto _ : state) {
        for (const CPoint& q : queries) benchmark::DoNotOptimize(t.Estimate(q));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(queries.size()));
}
BENCHMARK(BM_TriangulationEstimate)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// A star-shaped outline of n vertices around (500, 500).
std::vector<CPoint> Star(int n, uint32_t seed, int32_t cx = 500) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> radius(150, 400);
    std::vector<CPoint> v;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, r = radius(rng);
        v.push_back({int32_t(cx + r * std::cos(a)), int32_t(500 + r * std::sin(a))});
    }
    return v;
}

BoostPolygon ToBoost(const std::vector<CPoint>& v) {
    BoostPolygon p;
    for (const CPoint& c : v) bg::append(p.outer(), BoostPoint(c.x, c.y));
    // Boost expects this polygon type to be closed and counterclockwise. Star does not repeat its
    // first vertex, so correct appends it; without this the Boost queries would get an invalid
    // ring.
    bg::correct(p);
    return p;
}

void BM_PolygonContains(benchmark::State& state) {
    CPolygon polygon;
    polygon.SetPoints(Star(static_cast<int>(state.range(0)), 4));
    const std::vector<CPoint> queries = RandomPoints(4096, 5);
    std::size_t i = 0;
    // The mask wraps the index without a division and works only because 4096 is a power of two:
    // query 4096 becomes query 0 again.
    for (auto _ : state) benchmark::DoNotOptimize(polygon.Contains(queries[i++ & 4095]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PolygonContains)->Arg(16)->Arg(256);

void BM_BoostWithin(benchmark::State& state) {
    const BoostPolygon polygon = ToBoost(Star(static_cast<int>(state.range(0)), 4));
    std::vector<BoostPoint> queries;
    for (const CPoint& p : RandomPoints(4096, 5)) queries.emplace_back(p.x, p.y);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bg::within(queries[i++ & 4095], polygon));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoostWithin)->Arg(16)->Arg(256);

void BM_PolygonDistance(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    CPolygon a, b;
    // Centres 0 and 1500 with radii below 400 keep the outlines apart: one ends before x = 400,
    // the other starts after x = 1100. The distance is therefore never zero.
    a.SetPoints(Star(n, 6, 0));
    b.SetPoints(Star(n, 7, 1500));
    for (auto _ : state) benchmark::DoNotOptimize(CPolygon::Distance(a, b));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PolygonDistance)->Arg(16)->Arg(64);

void BM_BoostPolygonDistance(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const BoostPolygon a = ToBoost(Star(n, 6, 0)), b = ToBoost(Star(n, 7, 1500));
    // comparable_distance leaves out the square root, so its value serves for ordering and is not
    // the distance itself.
    for (auto _ : state) benchmark::DoNotOptimize(bg::comparable_distance(a, b));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoostPolygonDistance)->Arg(16)->Arg(64);

}  // namespace

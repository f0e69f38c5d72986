// Geometry and calibration: building the triangulation that maps image positions to value
// vectors, estimating through it, the polygon point-in-polygon and distance queries the
// detectors run per figure, and the calibrator's configuration and per-point conversions. The
// outside peers are Boost's Voronoi builder (whose dual is the Delaunay triangulation) and
// Boost.Geometry's within and distance on the same input; the calibration has none.
// Why the peers equal ours: Boost's builder gets the same points and yields the same
// triangulation (as its dual), Boost.Geometry the same polygons and points; the calibration has
// no outside peer, so its figures stand alone.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/polygon/voronoi.hpp>
#include <array>
#include <cmath>
#include <random>

#include "main/lib/base/logger.h"
#include "main/lib/calib/calibrator3d.h"
#include "main/lib/base/geometry/polygon.h"
#include "main/lib/calib/triangulation.h"

namespace {

using namespace kwlib;
namespace bg = boost::geometry;
using BoostPoint = bg::model::d2::point_xy<int>;
using BoostPolygon = bg::model::polygon<BoostPoint, false>;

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
    for (const CPoint& p : pts) t.AddPoint(p, {float(p.x), float(p.y), 1, 2, 3});
    t.Finalize();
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
    bg::correct(p);
    return p;
}

void BM_PolygonContains(benchmark::State& state) {
    CPolygon polygon;
    polygon.SetPoints(Star(static_cast<int>(state.range(0)), 4));
    const std::vector<CPoint> queries = RandomPoints(4096, 5);
    std::size_t i = 0;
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
    a.SetPoints(Star(n, 6, 0));
    b.SetPoints(Star(n, 7, 1500));
    for (auto _ : state) benchmark::DoNotOptimize(CPolygon::Distance(a, b));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PolygonDistance)->Arg(16)->Arg(64);

void BM_BoostPolygonDistance(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const BoostPolygon a = ToBoost(Star(n, 6, 0)), b = ToBoost(Star(n, 7, 1500));
    for (auto _ : state) benchmark::DoNotOptimize(bg::comparable_distance(a, b));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoostPolygonDistance)->Arg(16)->Arg(64);

}  // namespace

namespace {

using namespace kwlib;

// A camera 10 m up, tilted 20 degrees down: a 7 x 17 m ground rectangle with 2 m poles.
CPoint CameraPoint(double x, double y, double z = 0) {
    const double tilt = 20 * M_PI / 180, up = y * std::sin(tilt) + (z - 10) * std::cos(tilt), depth = y * std::cos(tilt) - (z - 10) * std::sin(tilt);
    return {int32_t(std::lround(8192 + 12000 * x / depth)), int32_t(std::lround(8192 - 12000 * up / depth))};
}

CData CameraConfiguration() {
    const CPoint p[4] = {CameraPoint(-3.5, 15), CameraPoint(3.5, 15), CameraPoint(3.5, 32), CameraPoint(-3.5, 32)};
    CData tree;
    const Token keys[8] = {tk::X0Virtual, tk::Y0Virtual, tk::X1Virtual, tk::Y1Virtual, tk::X2Virtual, tk::Y2Virtual, tk::X3Virtual, tk::Y3Virtual};
    for (int i = 0; i < 4; ++i) {
        tree.Add(keys[2 * i], p[i].x);
        tree.Add(keys[2 * i + 1], p[i].y);
    }
    tree.Add(tk::Distance01, 7.0);
    tree.Add(tk::Distance03, 17.0);
    CData* highs = tree.AddData(tk::Highs);
    for (const CPoint& top : {CameraPoint(-3.5, 15, 2), CameraPoint(3.5, 32, 2)}) {
        CData* h = highs->AddData();
        h->Add(tk::X1Virtual, top.x);
        h->Add(tk::Y1Virtual, top.y);
    }
    tree.Add(tk::HighInMeter, 2.0);
    return tree;
}

void EnsureLogger() {
    static const bool registered = [] {
        CComponentRepository::Instance()->Register<ILogger>([] { return new CLoggerWin; }, "CLoggerWin");
        return true;
    }();
    (void)registered;
}

// The whole configuration of the three-dimensional calibrator (ground, heights, table prepared).
void BM_Calibrator3DConfigure(benchmark::State& state) {
    EnsureLogger();
    const CData tree = CameraConfiguration();
    for (auto _ : state) {
        CCalibrator3D c;
        c.Configure(tree);
        benchmark::DoNotOptimize(c.IsConfigured());
    }
}
BENCHMARK(BM_Calibrator3DConfigure)->Unit(benchmark::kMillisecond);

// One image point to the ground: two one-dimensional lookups (0) or the fix-point table (1).
void BM_VirtualToGround(benchmark::State& state) {
    EnsureLogger();
    CCalibrator3D c;
    c.Configure(CameraConfiguration());
    if (state.range(0)) {
        c.FixPointHelper().Step(-1);
        c.SetUseFixPointTable(true);
    }
    std::vector<std::array<int, 2>> points;
    for (int i = 0; i < 1024; ++i) {
        const CPoint p = CameraPoint(-4 + (i % 32) * 0.25, 16 + (i / 32) * 0.8);
        points.push_back({p.x, p.y});
    }
    std::size_t i = 0;
    for (auto _ : state) {
        float g[2];
        benchmark::DoNotOptimize(c.VirtualToGround(g, points[i++ & 1023].data()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualToGround)->Arg(0)->Arg(1);

// One timed step of the fix-point table's fill (its budget is 20 ms, checked at row ends).
void BM_FixPointStep(benchmark::State& state) {
    EnsureLogger();
    CCalibrator3D c;
    c.Configure(CameraConfiguration());
    for (auto _ : state) {
        state.PauseTiming();
        c.FixPointHelper().Prepare(&c, 20, 64, 48);
        state.ResumeTiming();
        c.FixPointHelper().Step(20);
    }
}
BENCHMARK(BM_FixPointStep)->Unit(benchmark::kMillisecond);

}  // namespace

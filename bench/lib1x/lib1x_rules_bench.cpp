// The 1.x tracked-object rules.
//   DetectAlarm of the virtual alarm manager with twelve rule detectors (two tripwires, a people
//   and an object counter, two no-stopping, two direction, an entry and an intelligent-motion
//   detector and two speeding detectors) over 50, 100 or 500 figures walking on a 704 x 576 frame,
//   with the library's console lines on (written to /dev/null) and off. Nothing outside this
//   library runs these rules, so it has no peer; the next benchmark pairs the geometry that
//   dominates it.
//   The tripwire's step (its segment against each figure's path and boxes)  vs  Boost.Geometry
//   intersects() of the same segment with the same two boxes and the centre path of every figure,
//   in the same virtual coordinates, alternating call by call (paired_bench.h; "vs_peer" above 1:
//   ours is faster). The peer does less: no sides, occupancy or report.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/segment.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/paired_bench.h"
#include "legacy/lib1x/alarm/VirtualAlarmManager.h"
#include "legacy/lib1x/rules/RuleScene_test.h"
#include "legacy/lib1x/rules/TripwireDetector.h"

namespace {

using NBase::CKWData;
using NBase::CKWMem;

using rulescene::Points;

// Figures walking on straight lines that wrap round the frame.
struct TCrowd {
  explicit TCrowd(int n) {
    std::mt19937 rng(5);
    for (int i = 0; i < n; ++i)
      walkers.push_back({static_cast<int>(rng() % 16000), static_cast<int>(rng() % 13000),
                         static_cast<int>(rng() % 401) - 200, static_cast<int>(rng() % 401) - 200});
  }
  std::vector<rulescene::TBox> Step() {
    std::vector<rulescene::TBox> boxes;
    for (size_t i = 0; i < walkers.size(); ++i) {
      auto& w = walkers[i];
      w.x = (w.x + w.dx + 16000) % 16000;
      w.y = (w.y + w.dy + 13000) % 13000;
      boxes.push_back(rulescene::At(static_cast<int64_t>(i + 1), w.x, w.y, 400, 900, true, i % 3 ? "Human" : "Vehicle"));
    }
    return boxes;
  }
  struct TWalker {
    int x, y, dx, dy;
  };
  std::vector<TWalker> walkers;
};

void BM_Lib1xRulesDetectAlarm(benchmark::State& state) {
  const int figures = static_cast<int>(state.range(0));
  const bool consoleLines = state.range(1) != 0;
  const bool previous = NBase::EnableConsoleLines(consoleLines);
  const int savedOut = dup(STDOUT_FILENO), devNull = open("/dev/null", O_WRONLY);
  std::fflush(stdout);
  dup2(devNull, STDOUT_FILENO);
  CVirtualAlarmManager* manager = CVirtualAlarmManager::CreateVirtualAlarmManager(704, 576);
  const char* classes[12] = {"AlarmDetectorTripwire", "AlarmDetectorTripwire", "AlarmDetectorPeopleCounter",
                             "AlarmDetectorObjectCounter", "AlarmDetectorNoStopping", "AlarmDetectorNoStopping",
                             "AlarmDetectorDirection", "AlarmDetectorDirection", "AlarmDetectorEntry",
                             "AlarmDetectorIntelligentMotion", "AlarmDetectorSpeeding", "AlarmDetectorSpeeding"};
  CKWData createList, setList;
  for (int i = 0; i < 12; ++i) {
    uint8_t g[16];
    std::memset(g, i + 1, 16);
    CKWData create, set, parameters, config;
    create.AddString("Class", classes[i]);
    create.AddGUID("DetectorID", g);
    create.AddInteger("Version", 65536);
    createList.AppendKWData(&create);
    const CKWData line = Points({{0, 3000 + 1000 * i}, {16383, 4000 + 1000 * i}});
    const CKWData area = Points({{4000, 2000}, {4000, 11000}, {12000, 11000}, {12000, 2000}});
    config.AddInteger("Num_coords", i < 2 ? 2 : 4);
    config.AddKWData("Coords", i < 4 ? &line : &area);
    config.AddKWData("Stop_area", &area);
    config.AddDouble("Target_deg", 45.0 * i);
    config.AddDouble("Max_delta_deg", 40);
    config.AddInteger("Violation_time", 500);
    parameters.AddKWData("Config", &config);
    set.AddGUID("DetectorID", g);
    set.AddKWData("Parameters", &parameters);
    setList.AppendKWData(&set);
  }
  CKWData request;
  request.AddKWData("CreateList", &createList);
  request.AddKWData("SetList", &setList);
  CKWMem in(0), reply(0), reports(0), events(0), info(0);
  request.SaveToKWMem(in);
  CVirtualAlarmManager::SynchronizeDetectors(manager, &in, &reply);
  TCrowd crowd(figures);
  int time = 1000;
  for (int k = 0; k < 60; ++k) { // a history for every figure first
    rulescene::UpdateTree(crowd.Step()).SaveToKWMem(info);
    CVirtualAlarmManager::AddTrackerInfo(manager, &info, time += 40);
    CVirtualAlarmManager::DetectAlarm(manager, &reports, &events);
  }
  for (auto _ : state) {
    state.PauseTiming();
    rulescene::UpdateTree(crowd.Step()).SaveToKWMem(info);
    CVirtualAlarmManager::AddTrackerInfo(manager, &info, time += 40);
    state.ResumeTiming();
    CVirtualAlarmManager::DetectAlarm(manager, &reports, &events);
  }
  CVirtualAlarmManager::DestroyVirtualAlarmManager(manager);
  std::fflush(stdout);
  dup2(savedOut, STDOUT_FILENO);
  close(savedOut);
  close(devNull);
  NBase::EnableConsoleLines(previous);
  state.counters["figures"] = figures;
  state.counters["reports_kB"] = reports.Size() / 1024.0;
}
BENCHMARK(BM_Lib1xRulesDetectAlarm)
    ->ArgsProduct({{50, 100, 500}, {0, 1}})
    ->ArgNames({"figures", "console"})
    ->Unit(benchmark::kMillisecond);

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<int>;

void BM_Lib1xTripwireVsBoostGeometry(benchmark::State& state) {
  const int figures = static_cast<int>(state.range(0));
  NBase::EnableConsoleLines(false);
  rulescene::CSceneTracker tracker(704, 576);
  CTripwireDetector rule(&tracker);
  CKWData config;
  config.AddInteger("Num_coords", 2);
  const CKWData line = Points({{0, 6500}, {16383, 6800}});
  config.AddKWData("Coords", &line);
  rule.Configure(config);
  TCrowd crowd(figures);
  int time = 1000;
  for (int k = 0; k < 3; ++k)
    tracker.Step(time += 40, crowd.Step());
  // The peer's input: the same boxes and centre paths, converted as the rule converts them.
  const bg::model::segment<BPoint> wire{{0, 6500}, {16383, 6800}};
  struct TFigure {
    bg::model::box<BPoint> cur, prev;
    bg::model::segment<BPoint> path;
  };
  std::vector<TFigure> peerInput;
  auto v = [](int p) { return (p * 16384 + 352) / 704; };
  for (const auto& [id, f] : tracker.GetFigureList().values) {
    const auto& c = f.history.back();
    const auto& p = f.history[f.history.size() - 2];
    peerInput.push_back({{{v(c.box.x0), v(c.box.y0)}, {v(c.box.x1), v(c.box.y1)}},
                         {{v(p.box.x0), v(p.box.y0)}, {v(p.box.x1), v(p.box.y1)}},
                         {{v(c.center.x), v(c.center.y)}, {v(p.center.x), v(p.center.y)}}});
  }
  int ours = 0, peer = 0;
  kwbench::Paired(
      state,
      [&] {
        CKWData out;
        int32_t total = 0;
        ours += rule.ProcessCrossings(out, time, total);
      },
      [&] {
        for (const TFigure& f : peerInput)
          peer += bg::intersects(wire, f.path) + bg::intersects(wire, f.cur) + bg::intersects(wire, f.prev);
      });
  benchmark::DoNotOptimize(ours);
  benchmark::DoNotOptimize(peer);
  state.counters["figures"] = figures;
}
BENCHMARK(BM_Lib1xTripwireVsBoostGeometry)->Arg(50)->Arg(500)->UseManualTime();

} // namespace

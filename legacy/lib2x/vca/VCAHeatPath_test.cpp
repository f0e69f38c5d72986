#include "legacy/lib2x/vca/VCAHeatPath.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "legacy/lib2x/base/KWMem.h"
#include "legacy/lib2x/vca/TrackerBasedTesting_test.h"

namespace ynq {
namespace {

using test::CScriptedTracker;
using test::Key;

constexpr int64_t kStep = 100;

struct THeatRun {
  test::TAlarmLog log;
  CScriptedTracker tracker{test::kFrameW, test::kFrameH, 1};
  CVCAHeatPath object;
  int64_t now = 1000;

  void Start(const CRefData& config) {
    object.SetReceiver(&log);
    tracker.SetTime(now);
    object.Configure(&tracker, config, now);
    object.ProcessFigures();
  }
  void Frame() {
    now += kStep;
    tracker.SetTime(now);
  }
  // The figure at the pixel position, its ground position 10 px to the metre (as a
  // calibration would give it).
  void Place(int64_t id, int cx, int cy) {
    tracker::CFigure& f = tracker.Place(id, cx - 10, cy - 20, cx + 10, cy + 20);
    auto& item = f.history_.back();
    item.ground = {cx * 16 / 10, cy * 16 / 10};
    item.groundValid = item.groundComputed = true;
  }
  // A walk along y at 5 px per frame (18 km/h), then the figure leaves.
  void Walk(int64_t id, int y) {
    for (int x = 10; x <= 305; x += 5) {
      Frame();
      Place(id, x, y);
      object.ProcessFigures();
    }
    tracker.Remove(id);
    Frame();
    object.ProcessFigures();
  }
  // Past the end of the one-minute sending period.
  void EndPeriod() {
    now += 61000;
    tracker.SetTime(now);
    object.ProcessFigures();
  }
  const CAlarmEventRecord* EventOf(int code) const {
    for (const CAlarmEventRecord& e : log.events)
      if (e.code == code)
        return &e;
    return nullptr;
  }
};

CRefData OneMinute() {
  CRefData config;
  config->AddInt(Key("EventSendingInterval"), 1);
  return config;
}

TEST(VCAHeatPath, TwoWalksAlongOneRouteGiveOnePathOfWeightTwo) {
  THeatRun run;
  run.Start(OneMinute());
  run.Walk(10, 120);
  run.Walk(11, 123);
  ASSERT_EQ(run.object.WeightedPaths().size(), 1u);
  EXPECT_EQ(run.object.WeightedPaths()[0].weight_, 2);
  run.EndPeriod();
  const CAlarmEventRecord* paths = run.EventOf(kEventWeightedPaths);
  ASSERT_NE(paths, nullptr);
  EXPECT_EQ(paths->info->GetInt(Key("NumberOfPaths"), -1), 1);
  CRefData path = paths->info->GetRefDataAt(1);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->GetInt(Key("Weight"), -1), 2);
  CStr name = path->GetString(Key("Name"), "");
  EXPECT_TRUE(name == "Path0");
  // Fast walkers: the fast map has the route, the slow maps nothing; all reset after sending.
  const CAlarmEventRecord* fast = run.EventOf(kEventFastPathMap);
  ASSERT_NE(fast, nullptr);
  EXPECT_GT(fast->info->GetInt(Key("MaxValue"), 0), 0);
  EXPECT_EQ(run.EventOf(kEventDwellMap)->info->GetInt(Key("MaxValue"), -1), 0);
  EXPECT_TRUE(run.object.WeightedPaths().empty());
  EXPECT_EQ(*std::max_element(run.object.FastPathMap().begin(), run.object.FastPathMap().end()), 0);
}

TEST(VCAHeatPath, ADawdlerMakesItsCellTheHottest) {
  THeatRun run;
  run.Start(OneMinute());
  for (int i = 0; i < 200; ++i) {  // 20 s on one spot
    run.Frame();
    run.Place(20, 100 + (i % 2), 100);
    run.object.ProcessFigures();
  }
  run.tracker.Remove(20);
  run.EndPeriod();
  const CAlarmEventRecord* dwell = run.EventOf(kEventDwellMap);
  ASSERT_NE(dwell, nullptr);
  const int w = dwell->info->GetInt(Key("MapWidth"), 0);
  EXPECT_EQ(w, 40);
  const CKWMem map = dwell->info->GetMem(Key("Map"));
  ASSERT_EQ(map.GetSize(), 40 * 30);
  const unsigned char* bytes = map.GetPtr();
  const int hottest = static_cast<int>(std::max_element(bytes, bytes + map.GetSize()) - bytes);
  // Pixel (100, 100) in a 40 x 30 map of the 320 x 240 frame: cell (12, 12).
  EXPECT_EQ(hottest, 12 * 40 + 12);
  EXPECT_EQ(bytes[hottest], 255);
  // 10 ms units of the frames' spacing, one frame at a time (the first judged frame has none).
  EXPECT_EQ(dwell->info->GetInt(Key("MaxValue"), 0), 199 * 10);
}

TEST(VCAHeatPath, ControlAndHostileSizes) {
  // Nothing walks: every map is 0 and there is no path.
  THeatRun quiet;
  quiet.Start(OneMinute());
  quiet.EndPeriod();
  for (int code : {kEventDwellMap, kEventSlowPathMap, kEventFastPathMap}) {
    const CAlarmEventRecord* e = quiet.EventOf(code);
    ASSERT_NE(e, nullptr) << code;
    EXPECT_EQ(e->info->GetInt(Key("MaxValue"), -1), 0);
    const CKWMem map = e->info->GetMem(Key("Map"));
    EXPECT_TRUE(std::all_of(map.GetPtr(), map.GetPtr() + map.GetSize(), [](unsigned char b) { return b == 0; }));
  }
  EXPECT_EQ(quiet.EventOf(kEventWeightedPaths)->info->GetInt(Key("NumberOfPaths"), -1), 0);

  // Sizes and divisors of 0 or less are held to 1: a walk still makes a path and sends safely.
  CRefData hostile = OneMinute();
  hostile->AddInt(Key("MapWidth"), 0);
  hostile->AddInt(Key("MapHeight"), -5);
  hostile->AddInt(Key("Divisor"), 0);
  THeatRun run;
  run.Start(hostile);
  EXPECT_EQ(run.object.MapWidth(), 1);
  EXPECT_EQ(run.object.MapHeight(), 1);
  run.Walk(10, 120);
  EXPECT_EQ(run.object.WeightedPaths().size(), 1u);
  run.EndPeriod();
  EXPECT_NE(run.EventOf(kEventWeightedPaths), nullptr);
}

} // namespace
} // namespace ynq

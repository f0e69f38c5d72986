// The no-stopping detector through the virtual alarm manager's exports, its process clock moved
// with the frames: a car through the stop area signals, one that stands long enough does not; a
// stop area of two points is refused.
#include "legacy/lib1x/alarm/AlarmDetectorNoStopping.h"

#include <gtest/gtest.h>

#include "legacy/lib1x/alarm/RuleSceneHost_test.h"

namespace {

using NBase::CKWData;
using rulehost::CSceneHost;
using rulescene::At;

CKWData AreaConfig(std::vector<NBase::TKWPoint> area = {{7000, 4000}, {7000, 10000}, {9000, 10000}, {9000, 4000}}) {
  CKWData config;
  const CKWData points = rulehost::Points(area);
  config.AddKWData("Stop_area", &points);
  config.AddDouble("Target_deg", 0);
  return config;
}

// A car along y 7000 from x 1000 to 15000 at 200 a step, standing `stand` steps at 8000.
std::vector<rulehost::TEvent> Drive(CSceneHost& host, int stand) {
  std::vector<rulehost::TEvent> all;
  for (int32_t x = 1000; x <= 15000; x += 200) {
    for (int k = 0; k < (x == 8000 ? stand + 1 : 1); ++k) {
      const auto e = host.Frame({At(1, x, 7000, 1600, 800, true, "Vehicle")});
      all.insert(all.end(), e.begin(), e.end());
    }
  }
  return all;
}

TEST(Lib1xAlarmDetectorNoStopping, ACarThatDoesNotStopSignals) {
  struct Case {
    const char* name;
    int stand;
    int signals;
  } cases[] = {{"drives through", 0, 1}, {"stands 5 s", 125, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rulescene::CHandClock clock;
    CSceneHost host;
    host.clock = &clock;
    host.Add(1, "AlarmDetectorNoStopping", AreaConfig());
    const auto init = host.Detect();
    ASSERT_EQ(init.size(), 2u);
    EXPECT_EQ(init[1].info.ReadStdString("Description", ""), "NoStoppingdetector initialized");
    const auto events = Drive(host, c.stand);
    EXPECT_EQ(CSceneHost::Count(events, 3), c.signals);
    EXPECT_EQ(CSceneHost::Count(events, 4), 0);
    EXPECT_EQ(host.Report(1).ReadKWData("area").GetCount(), 4);
  }
}

TEST(Lib1xAlarmDetectorNoStopping, TwoPointStopAreaIsRefused) {
  CSceneHost host;
  const CKWData reply = host.Add(1, "AlarmDetectorNoStopping", AreaConfig({{0, 0}, {100, 100}}));
  EXPECT_EQ(reply.ReadKWData("SetFailed").GetCount(), 1);
  const auto events = host.Detect();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, 0);
  EXPECT_EQ(events[1].code, 2);
  EXPECT_EQ(events[1].state, "desInitFailed");
  EXPECT_EQ(events[1].info.ReadStdString("Description", ""), "NoStoppingdetector initialization failed");
  // Still initialising: no report, no events.
  host.Frame({At(1, 8000, 7000)});
  EXPECT_EQ(host.Report(1).GetCount(), 0);
  EXPECT_EQ(host.GetDetector(1).ReadStdString("ErrorMessage", ""), "Error in CMD_GetDetector!");
}

} // namespace

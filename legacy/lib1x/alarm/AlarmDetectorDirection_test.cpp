// The direction detector through the virtual alarm manager's exports: the forbidden way signals
// after the violation time, the allowed way does not; with "Coords" the figure must also be in the
// area.
#include "legacy/lib1x/alarm/AlarmDetectorDirection.h"

#include <gtest/gtest.h>

#include "legacy/lib1x/alarm/RuleSceneHost_test.h"

namespace {

using NBase::CKWData;
using rulehost::CSceneHost;
using rulescene::At;

CKWData DirectionConfig(bool withArea) {
  CKWData config;
  config.AddDouble("Target_deg", 0); // moving right is forbidden
  config.AddDouble("Max_delta_deg", 30);
  config.AddInteger("Violation_time", 1000);
  config.AddInt64("Time_to_avg", 1000);
  if (withArea) {
    config.AddInteger("Num_coords", 4);
    const CKWData area = rulehost::Points({{9000, 0}, {9000, 13000}, {16000, 13000}, {16000, 0}});
    config.AddKWData("Coords", &area);
  }
  return config;
}

// A figure along y 6000 at 100 a step; the frame of the first signal (-1 for none).
int FirstSignal(CSceneHost& host, int32_t x0, int32_t x1) {
  const int32_t step = x1 > x0 ? 100 : -100;
  int frame = 0;
  for (int32_t x = x0; step > 0 ? x <= x1 : x >= x1; x += step, ++frame)
    if (CSceneHost::Count(host.Frame({At(1, x, 6000)}), 3))
      return frame;
  return -1;
}

TEST(Lib1xAlarmDetectorDirection, TheForbiddenWaySignalsAfterTheViolationTime) {
  struct Case {
    const char* name;
    bool area;
    int32_t x0, x1;
    int earliest; // first frame a signal may come in, -1 for none at all
  } cases[] = {
      {"forbidden way", false, 1000, 9000, 25},   // > 1000 ms of violation
      {"allowed way", false, 9000, 1000, -1},
      {"forbidden way, outside the area", true, 1000, 8000, -1},
      {"forbidden way, into the area", true, 1000, 15000, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSceneHost host;
    EXPECT_EQ(host.Add(1, "AlarmDetectorDirection", DirectionConfig(c.area)).GetCount(), 0);
    const auto init = host.Detect();
    ASSERT_EQ(init.size(), 2u);
    EXPECT_EQ(init[1].info.ReadStdString("Description", ""), "Directiondetector initialized");
    const int first = FirstSignal(host, c.x0, c.x1);
    if (c.earliest < 0) {
      EXPECT_EQ(first, -1);
    } else {
      EXPECT_GE(first, c.earliest);
    }
  }
  // The saved configuration holds both rules' keys and the direction's brightness key.
  CSceneHost host;
  host.Add(1, "AlarmDetectorDirection", DirectionConfig(true));
  const CKWData detector = host.GetDetector(1);
  const CKWData& config = detector.ReadKWData("Parameters").ReadKWData("Config");
  EXPECT_EQ(config.ReadInteger("Num_coords", 0), 4);
  EXPECT_EQ(config.ReadDouble("Max_delta_deg", 0), 30);
  EXPECT_STREQ(config.GetName(config.IndexOf("ShutdownAtLowBrightness")), "ShutdownAtLowBrightness");
}

} // namespace

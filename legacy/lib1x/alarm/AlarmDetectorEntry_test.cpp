// The entry and intelligent-motion detectors through the virtual alarm manager's exports: a figure
// walking in and staying signals both; one created inside only the second.
#include "legacy/lib1x/alarm/AlarmDetectorEntry.h"

#include <gtest/gtest.h>

#include "legacy/lib1x/alarm/RuleSceneHost_test.h"

namespace {

using NBase::CKWData;
using rulehost::CSceneHost;
using rulescene::At;

// A rectangle from x 8000 to 15000 and y 1000 to 12000, so the test's path along y 6000 can cross
// only its left and right edges.
CKWData AreaConfig() {
  CKWData config;
  config.AddInteger("Num_coords", 4);
  const CKWData area = rulehost::Points({{8000, 1000}, {8000, 12000}, {15000, 12000}, {15000, 1000}});
  config.AddKWData("Coords", &area);
  config.AddInteger("Violation_time", 1000);
  return config;
}

TEST(Lib1xAlarmDetectorEntry, WalkingInSignalsBothCreatedInsideOnlyIntelligentMotion) {
  struct Case {
    const char* name;
    int32_t x0;
    int entrySignals, motionSignals;
  } cases[] = {{"walks in and stays", 2000, 1, 1}, {"created inside", 11000, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSceneHost host;
    host.Add(1, "AlarmDetectorEntry", AreaConfig());
    host.Add(2, "AlarmDetectorIntelligentMotion", AreaConfig());
    const auto init = host.Detect();
    // Two events for each of the two detectors; index 1 is the entry detector's second one.
    ASSERT_EQ(init.size(), 4u);
    EXPECT_EQ(init[1].info.ReadStdString("Description", ""), "Entrydetector initialized");
    std::vector<rulehost::TEvent> all;
    int32_t x = c.x0;
    // From 2000 the figure gains 200 a frame, reaches 11000 after 45 steps and stands there for
    // the remaining 75 frames. Starting at 11000, the minimum holds it in place from the first
    // frame.
    for (int k = 0; k < 120; ++k, x = std::min(x + 200, 11000)) {
      const auto e = host.Frame({At(1, x, 6000)});
      all.insert(all.end(), e.begin(), e.end());
    }
    // The last argument picks the detector by the number it was added under.
    EXPECT_EQ(CSceneHost::Count(all, 3, 1), c.entrySignals);
    EXPECT_EQ(CSceneHost::Count(all, 3, 2), c.motionSignals);
    EXPECT_EQ(CSceneHost::Count(all, 4), 0) << "still inside: no restore";
    EXPECT_EQ(host.Report(2).ReadKWData("Area").GetCount(), 4);
  }
}

} // namespace

// The speeding rule keeps its configuration and judges nothing.
#include "legacy/lib1x/rules/SpeedingDetector.h"

#include <gtest/gtest.h>

#include "legacy/lib1x/rules/RuleScene_test.h"

namespace {

using NBase::CKWData;

TEST(Lib1xSpeeding, KeepsItsConfigurationAndNeverReports) {
  rulescene::CSceneTracker tracker;
  CSpeedingDetector rule(&tracker);
  CKWData config, coords, types;
  for (int i = 0; i < 3; ++i) {
    CKWData p;
    p.AddInteger("X", 1000 * i);
    p.AddInteger("Y", 500 + i);
    coords.AppendKWData(&p);
  }
  config.AddInteger("Num_coords", 4); // one more than given: read as (0, 0)
  config.AddKWData("Coords", &coords);
  config.AddInteger("Violation_time", 250);
  config.AddInteger("Max_speed", 70);
  types.AppendString("Vehicle");
  config.AddKWData("ObjectTypes", &types);
  ASSERT_TRUE(rule.Configure(config));
  CKWData saved, again;
  rule.SaveConfig(saved);
  EXPECT_EQ(saved.ReadInteger("Num_coords", 0), 4);
  EXPECT_EQ(saved.ReadKWData("Coords").GetKWDataAt(3).ReadInteger("Y", -1), 0);
  EXPECT_EQ(saved.ReadInteger("Max_speed", 0), 70);
  EXPECT_EQ(saved.ReadKWData("ObjectTypes").ReadStdString(0, ""), "Vehicle");
  // Loading the saved tree into a second rule and saving again must give the same checksum, so the
  // filled-in fourth point has to survive the round trip as well.
  CSpeedingDetector copy(&tracker);
  ASSERT_TRUE(copy.Configure(saved));
  copy.SaveConfig(again);
  EXPECT_EQ(again.GetChecksum(), saved.GetChecksum());

  for (int k = 0; k < 10; ++k) {
    // The box moves 900 units every 40 ms, yet every step must answer false and leave the output
    // tree empty.
    tracker.Step(1000 + 40 * k, {rulescene::At(1, 1000 + 900 * k, 4000)});
    CKWData out;
    EXPECT_FALSE(rule.Process(out, 1000 + 40 * k));
    EXPECT_EQ(out.GetCount(), 0);
  }
  // Zero here shows that Process released the tracker's lock on each call.
  EXPECT_EQ(tracker.Count(), 0);
  CKWData defaults;
  // The copy still holds four points and a speed of 70, so an empty tree must replace both with
  // the defaults instead of keeping old values.
  ASSERT_TRUE(copy.Configure(CKWData()));
  copy.SaveConfig(defaults);
  EXPECT_EQ(defaults.ReadInteger("Max_speed", 0), 100);
  EXPECT_EQ(defaults.ReadInteger("Num_coords", -1), 0);
}

} // namespace

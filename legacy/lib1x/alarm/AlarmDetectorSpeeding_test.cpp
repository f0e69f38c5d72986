// The speeding detector through the virtual alarm manager's exports: configured and reported, and
// no event beyond its configuration's whatever the figures do.
#include "legacy/lib1x/alarm/AlarmDetectorSpeeding.h"

#include <gtest/gtest.h>

#include "legacy/lib1x/alarm/RuleSceneHost_test.h"

namespace {

using NBase::CKWData;
using rulehost::CSceneHost;
using rulescene::At;

TEST(Lib1xAlarmDetectorSpeeding, NeverAnEvent) {
  CSceneHost host;
  CKWData config;
  config.AddInteger("Max_speed", 1);
  host.Add(1, "AlarmDetectorSpeeding", config);
  const auto init = host.Detect();
  ASSERT_EQ(init.size(), 2u);
  EXPECT_EQ(init[1].info.ReadStdString("Description", ""), "Speedingdetector initialized");
  size_t events = 0;
  for (int k = 0; k < 60; ++k)
    events += host.Frame({At(1, 500 + 250 * k, 6000), At(2, 15000 - 250 * k, 3000)}).size();
  EXPECT_EQ(events, 0u);
  EXPECT_EQ(host.Report(1).GetCount(), 0) << "an empty report";
  const CKWData detector = host.GetDetector(1);
  const CKWData& saved = detector.ReadKWData("Parameters").ReadKWData("Config");
  EXPECT_EQ(saved.ReadInteger("Max_speed", 0), 1);
  EXPECT_FALSE(saved.ReadBoolean("ShutDownAtLowBrightness", true));
}

} // namespace

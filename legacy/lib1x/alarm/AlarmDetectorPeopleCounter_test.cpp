// The people and object counters through the virtual alarm manager's exports: one event per
// counted unit and direction, per type in object mode, and the daily reset zeroing the counts.
#include "legacy/lib1x/alarm/AlarmDetectorPeopleCounter.h"

#include <gtest/gtest.h>

#include "legacy/lib1x/alarm/RuleSceneHost_test.h"

namespace {

using NBase::CKWData;
using rulehost::CSceneHost;
using rulescene::At;
using rulescene::TBox;

CKWData LineConfig() {
  CKWData config;
  const CKWData coords = rulehost::Points({{0, 8000}, {16383, 8000}});
  config.AddKWData("Coords", &coords);
  return config;
}

struct TWalker {
  int64_t id;
  bool in; // down across the line
  const char* type;
};

// All walkers at once, side by side, across the line; the events of all frames.
std::vector<rulehost::TEvent> Cross(CSceneHost& host, const std::vector<TWalker>& walkers) {
  std::vector<rulehost::TEvent> all;
  for (int k = 0; k <= 28; ++k) {
    std::vector<TBox> boxes;
    for (size_t i = 0; i < walkers.size(); ++i) {
      const int32_t y = walkers[i].in ? 1000 + 400 * k : 12200 - 400 * k;
      boxes.push_back(At(walkers[i].id, 700 + 1100 * static_cast<int32_t>(i), y, 600, 1600, true, walkers[i].type));
    }
    const auto events = host.Frame(boxes);
    all.insert(all.end(), events.begin(), events.end());
  }
  return all;
}

TEST(Lib1xAlarmDetectorPeopleCounter, TenInFourOutGiveTenAndFourEvents) {
  CSceneHost host;
  host.Add(1, "AlarmDetectorPeopleCounter", LineConfig());
  const auto init = host.Detect();
  ASSERT_EQ(init.size(), 2u);
  EXPECT_EQ(init[1].info.ReadStdString("Description", ""), "PeopleCounterdetector initialized");
  std::vector<TWalker> walkers;
  for (int i = 0; i < 14; ++i)
    walkers.push_back({i + 1, i < 10, "Human"});
  const auto events = Cross(host, walkers);
  EXPECT_EQ(CSceneHost::Count(events, 10), 10);
  EXPECT_EQ(CSceneHost::Count(events, 11), 4);
  EXPECT_EQ(static_cast<int>(events.size()), 14) << "nothing else: a counter never signals";
  for (const auto& e : events)
    EXPECT_EQ(e.type, "detSimpleEvent");
  const CKWData& crossings = host.Report(1).ReadKWData("Crossings");
  EXPECT_EQ(crossings.ReadInteger("In", -1), 10);
  EXPECT_EQ(crossings.ReadInteger("Out", -1), 4);

  // Loading the configuration again zeroes the counts.
  host.Set(1, LineConfig());
  host.Frame({});
  EXPECT_EQ(host.Report(1).ReadKWData("Crossings").ReadInteger("In", -1), 0);
}

TEST(Lib1xAlarmDetectorPeopleCounter, ObjectModeCountsPerType) {
  CSceneHost host;
  host.Add(1, "AlarmDetectorObjectCounter", LineConfig());
  host.Detect();
  const auto events = Cross(host, {{1, true, "Human"},
                                   {2, true, "Human"},
                                   {3, false, "Vehicle"},
                                   {4, true, "SmallObject"},
                                   {5, false, "Other"},
                                   {6, true, ""}}); // never typed: counts nothing
  EXPECT_EQ(CSceneHost::Count(events, 10), 2); // in, human
  EXPECT_EQ(CSceneHost::Count(events, 13), 1); // out, vehicle
  EXPECT_EQ(CSceneHost::Count(events, 14), 1); // in, small object
  EXPECT_EQ(CSceneHost::Count(events, 17), 1); // out, other
  EXPECT_EQ(events.size(), 5u);
  const CKWData& crossings = host.Report(1).ReadKWData("Crossings");
  EXPECT_EQ(crossings.ReadInteger("In_Human", -1), 2);
  EXPECT_EQ(crossings.ReadInteger("Out_Vehicle", -1), 1);
  EXPECT_EQ(crossings.IndexOf("In"), -1);
}

TEST(Lib1xAlarmDetectorPeopleCounter, TheResetMinuteZeroesTheCounts) {
  rulescene::CHandClock clock;
  clock.minute = 598;
  CSceneHost host;
  CKWData config = LineConfig();
  config.AddBoolean("Reset_enabled", true);
  config.AddInteger("Reset_hour", 10);
  config.AddInteger("Reset_minute", 0);
  host.Add(1, "AlarmDetectorPeopleCounter", config);
  host.Detect();
  EXPECT_EQ(CSceneHost::Count(Cross(host, {{1, true, "Human"}, {2, true, "Human"}}), 10), 2);
  clock.minute = 599;
  host.Frame({});
  EXPECT_EQ(host.Report(1).ReadKWData("Crossings").ReadInteger("In", -1), 2);
  clock.minute = 600;
  host.Frame({});
  EXPECT_EQ(host.Report(1).ReadKWData("Crossings").ReadInteger("In", -1), 0);
  // Counting goes on from zero, the sent counts zeroed with it.
  EXPECT_EQ(CSceneHost::Count(Cross(host, {{3, true, "Human"}}), 10), 1);
  EXPECT_EQ(host.Report(1).ReadKWData("Crossings").ReadInteger("In", -1), 1);
}

} // namespace

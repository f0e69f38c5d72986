// The no-stopping rule on cars driven through a stop area by the virtual tracker, with the process
// clock moved by hand in step with the frames.
#include "legacy/lib1x/rules/NoStoppingDetector.h"

#include <gtest/gtest.h>

#include "legacy/lib1x/rules/RuleScene_test.h"

namespace {

using NBase::CKWData;
using rulescene::At;

// Stop_time and the location are left out, so the rule falls back to 3000 ms and 8192.
CKWData Config(double target, std::vector<NBase::TKWPoint> area, std::vector<const char*> types = {}) {
  CKWData config, list;
  config.AddDouble("Target_deg", target);
  const CKWData points = rulescene::Points(area);
  config.AddKWData("Stop_area", &points);
  for (const char* t : types)
    list.AppendString(t);
  config.AddKWData("ObjectTypes", &list);
  return config;
}

// The car drives along y 7000, well inside the 4000 to 10000 span, so only x decides when its box
// meets the area: with a width of 1600, from about x 6200 to 9800.
const std::vector<NBase::TKWPoint> kArea{{7000, 4000}, {7000, 10000}, {9000, 10000}, {9000, 4000}};

// The tracker runs on frame time and the rule's timers on the process clock. Step moves both by 40
// ms, so the 2000 ms motion window and the hold times stay in proportion.
struct TDrive {
  rulescene::CSceneTracker tracker;
  rulescene::CHandClock clock;
  int32_t time = 1000;
  int alarms = 0;
  CKWData last;

  // One 40 ms step with the car's box centred at x.
  bool Step(CNoStoppingDetector& rule, int32_t x, const char* type = "Vehicle") {
    time += 40;
    clock.ms += 40;
    tracker.Step(time, {At(1, x, 7000, 1600, 800, true, type)});
    last = CKWData();
    const bool alarm = rule.Process(last, time);
    alarms += alarm;
    return alarm;
  }
  // From x0 to x1 at 200 per step, standing `stand` steps at stopAt.
  void Drive(CNoStoppingDetector& rule, int32_t x0, int32_t x1, int32_t stopAt = -1, int stand = 0,
             const char* type = "Vehicle") {
    for (int32_t x = x0; x <= x1; x += 200) {
      Step(rule, x, type);
      if (x == stopAt)
        for (int k = 0; k < stand; ++k)
          Step(rule, x, type);
    }
  }
};

// Each drive ends at 15000 so that the leave hold can run out: the box clears the area near x
// 10000, and passing 500 ms takes 13 more steps, to about 12600. Standing 6 s is enough because
// the motion needs about 2 s to read as still and the timer then a little over 3 s.
TEST(Lib1xNoStopping, CarsThatDoNotStopRaiseTheAlarm) {
  struct Case {
    const char* name;
    double target;
    int stand; // steps standing in the area
    std::vector<const char*> types;
    bool alarm;
  } cases[] = {
      {"drives through", 0, 0, {}, true},
      {"heading 69 degrees off", 69, 0, {}, true},
      {"heading 70 degrees off", 70, 0, {}, false},
      {"the other way", 180, 0, {}, false},
      {"stands 2 s only (the motion still reads as moving)", 0, 50, {}, true},
      {"stands 6 s", 0, 150, {}, false},
      {"type accepted", 0, 0, {"Vehicle"}, true},
      {"type refused", 0, 0, {"Human"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the rule, which is given a pointer to its tracker, so it is destroyed after
    // the rule.
    TDrive drive;
    CNoStoppingDetector rule(&drive.tracker);
    ASSERT_TRUE(rule.Configure(Config(c.target, kArea, c.types)));
    drive.Drive(rule, 1000, 15000, 8000, c.stand);
    EXPECT_EQ(drive.alarms > 0, c.alarm);
    const CKWData* item = rulescene::FigureItem(drive.last, 1);
    ASSERT_NE(item, nullptr);
    // The default is the opposite of the expected value, so a missing key fails too.
    EXPECT_EQ(item->ReadBoolean("Detected", !c.alarm), c.alarm) << "the alarm holds while the figure is reported";
    EXPECT_EQ(item->ReadStdString("ObjectType", ""), "Vehicle");
  }
}

TEST(Lib1xNoStopping, StandingLowersAlarmPercentThenAPassageStartsAgain) {
  TDrive drive;
  CNoStoppingDetector rule(&drive.tracker);
  ASSERT_TRUE(rule.Configure(Config(0, kArea)));
  drive.Drive(rule, 1000, 8000);
  ASSERT_TRUE(rule.Records().at(1).entered);
  EXPECT_EQ(rulescene::FigureItem(drive.last, 1)->ReadDouble("AlarmPercent", -1), 0.5);
  // Standing: once the 2 s motion reads still the stop timer starts; 1000 ms later 0.5 - 0.5/3.
  int64_t started = 0;
  double at1000 = -1, at2000 = -1;
  // The clock moves by 40 ms, so differences of exactly 1000 and 2000 do occur, after 25 and 50
  // steps. At 2000 ms the elapsed part is 2/3, capped at 0.5, which gives 0.25.
  for (int k = 0; k < 150 && !rule.Records().at(1).stopped; ++k) {
    drive.Step(rule, 8000);
    const auto& r = rule.Records().at(1);
    if (!started && r.stopTimer)
      started = r.stopTimer;
    if (started && drive.clock.ms - started == 1000)
      at1000 = r.alarmPercent;
    if (started && drive.clock.ms - started == 2000)
      at2000 = r.alarmPercent;
  }
  EXPECT_NEAR(at1000, 0.5 - 0.5 / 3, 1e-9);
  EXPECT_EQ(at2000, 0.25);
  ASSERT_TRUE(rule.Records().at(1).stopped);
  // Leaving after the stop completes the passage: the record starts afresh, no alarm.
  drive.Drive(rule, 8200, 15000);
  EXPECT_EQ(drive.alarms, 0);
  EXPECT_FALSE(rule.Records().at(1).entered);

  CKWData saved, again;
  rule.SaveConfig(saved);
  CNoStoppingDetector copy(&drive.tracker);
  ASSERT_TRUE(copy.Configure(saved)) << "\"Stop_Area\" reads back as \"Stop_area\"";
  copy.SaveConfig(again);
  EXPECT_EQ(again.GetChecksum(), saved.GetChecksum());
}

TEST(Lib1xNoStopping, RecordsGoFiveSecondsAfterTheFigure) {
  TDrive drive;
  CNoStoppingDetector rule(&drive.tracker);
  ASSERT_TRUE(rule.Configure(Config(0, kArea)));
  drive.Drive(rule, 1000, 3000);
  const int64_t seen = drive.clock.ms;
  drive.tracker.Step(drive.time += 6000, {}); // the tracker drops the figure
  CKWData out;
  // The clock is set by hand here: exactly 5000 ms after the last sighting keeps the record, and
  // one more erases it. The first Process call does not renew lastSeen, since the figure is no
  // longer listed.
  drive.clock.ms = seen + 5000;
  rule.Process(out, drive.time);
  EXPECT_EQ(rule.Records().count(1), 1u);
  drive.clock.ms = seen + 5001;
  rule.Process(out, drive.time);
  EXPECT_EQ(rule.Records().count(1), 0u);
}

TEST(Lib1xNoStopping, TooSmallAreaOrDisabledTrackerRefuse) {
  rulescene::CSceneTracker tracker;
  CNoStoppingDetector rule(&tracker);
  EXPECT_FALSE(rule.Configure(Config(0, {{0, 0}, {100, 100}})));
  EXPECT_FALSE(rule.Configure(CKWData()));
  CKWData saved;
  rule.SaveConfig(saved);
  EXPECT_EQ(saved.ReadKWData("Stop_Area").GetCount(), 0);
  // The location is read before the area is judged, so even a refused configuration sets it, here
  // to the default.
  EXPECT_EQ(saved.ReadInteger("LocationX", 0), 8192);
  tracker.disabled = true;
  EXPECT_FALSE(rule.Configure(Config(0, kArea)));
  // A stop time of 0 divides nothing: the first standing update after the start completes the stop.
  CKWData zero = Config(0, kArea);
  zero.AddInteger("Stop_time", 0);
  TDrive drive;
  CNoStoppingDetector quick(&drive.tracker);
  ASSERT_TRUE(quick.Configure(zero));
  // 80 steps are 3.2 s: about 2 s until the motion reads as still, then one update to start the
  // timer and one to finish the stop.
  drive.Drive(quick, 1000, 8000, 8000, 80);
  ASSERT_EQ(quick.Records().count(1), 1u);
  EXPECT_TRUE(quick.Records().at(1).stopped);
  EXPECT_EQ(quick.Records().at(1).alarmPercent, 0.25);
}

} // namespace

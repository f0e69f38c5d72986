/*
 * Drives the people counter with scripted figures and checks its totals, events and counts per
 * direction. TCounterRun owns the log, the tracker and the counter: Start configures them and runs
 * a first frame without figures, then Walk takes one figure across the line and removes it. The
 * tests compare what is left in details, the log and Counts(). Walks made one after the other
 * share the rising clock in now.
 */
#include "legacy/lib2x/vca/VCAPeopleCounter.h"

#include <gtest/gtest.h>

#include "legacy/lib2x/vca/TrackerBasedTesting_test.h"

namespace ynq {
namespace {

using test::CScriptedTracker;
using test::Key;

constexpr int64_t kStep = 100;

CRefData CounterConfig() { return test::OneLineConfig(); }

struct TCounterRun {
  test::TAlarmLog log;
  CScriptedTracker tracker{test::kFrameW, test::kFrameH};
  CVCAPeopleCounter object;
  CRefData details;
  int64_t now = 1000;

  void Start(const CRefData& config) {
    object.SetReceiver(&log);
    tracker.SetTime(now);
    object.Configure(&tracker, config, now);
    // Drops whatever Configure logged, so that the log holds what the frames caused.
    log.events.clear();
    Frame();
  }
  void Frame() {
    // A new tree per frame: after a run, details holds the output of the last frame alone, whose
    // totals cover the whole run.
    details = CRefData();
    object.ProcessFigures(details);
  }
  // Figure `id` walks over the line (rightwards: RightToLeft for this line) and leaves.
  void Walk(int64_t id, bool rightwards, float areaM2 = 0.3f, int64_t areaPx = 400) {
    for (int i = 0; i < 16; ++i) {
      now += kStep;
      tracker.SetTime(now);
      // The centre moves between 85 and 235 in 16 positions, 10 pixels apart.
      const int cx = rightwards ? 85 + 10 * i : 235 - 10 * i;
      tracker::CFigure& f = tracker.Place(id, cx - 10, 100, cx + 10, 140);
      // The sums grow together with their counts, so the lifetime average equals the given area at
      // each step: 400 * 16 / 16 at the last one.
      f.area_m2_sum_ = double(areaM2) * (i + 1);
      f.area_m2_count_ = i + 1;
      f.area_sum_ = areaPx * (i + 1);
      f.frame_count_ = i + 1;
      Frame();
    }
    tracker.Remove(id);
    now += kStep;
    tracker.SetTime(now);
    Frame();
  }
  int EventsOf(int code) const {
    int n = 0;
    for (const CAlarmEventRecord& e : log.events)
      n += e.code == code;
    return n;
  }
};

TEST(VCAPeopleCounter, SixOneWayAndThreeBack) {
  TCounterRun run;
  run.Start(CounterConfig());
  for (int i = 0; i < 6; ++i)
    run.Walk(10 + i, false);
  for (int i = 0; i < 3; ++i)
    run.Walk(20 + i, true);
  EXPECT_EQ(run.details->GetInt(Key("LeftToRight"), -1), 6);
  EXPECT_EQ(run.details->GetInt(Key("RightToLeft"), -1), 3);
  EXPECT_EQ(run.EventsOf(kEventPeopleLeftToRight), 6);
  EXPECT_EQ(run.EventsOf(kEventPeopleRightToLeft), 3);
  EXPECT_EQ(run.object.Counts()[1], 6);
  EXPECT_EQ(run.object.Counts()[2], 3);
  // No figure alarm, and the events are simple events.
  EXPECT_EQ(run.log.Signals(), 0);
  EXPECT_EQ(run.log.Restores(), 0);
  EXPECT_EQ(run.object.FiguresInAlarm(), 0);
}

TEST(VCAPeopleCounter, PersonsPerFigureBySize) {
  // A row also carries the measure that has to be ignored: 1.2 square metres would make three
  // persons, yet without calibration the 900 pixels stay under 1000 and make one.
  struct Case {
    bool useCalibration;
    float areaM2;
    int64_t areaPx;
    int persons;
  } cases[] = {
      {true, 0.3f, 400, 1}, {true, 0.7f, 400, 2}, {true, 1.2f, 400, 3},
      {false, 1.2f, 900, 1}, {false, 0.3f, 1500, 2}, {false, 0.3f, 2500, 3},
  };
  for (const Case& c : cases) {
    CRefData config = CounterConfig();
    config->AddBool(Key("UseCalibration"), c.useCalibration);
    TCounterRun run;
    run.Start(config);
    run.Walk(10, true, c.areaM2, c.areaPx);
    EXPECT_EQ(run.details->GetInt(Key("RightToLeft"), -1), c.persons) << c.useCalibration << " " << c.areaM2;
    EXPECT_EQ(run.EventsOf(kEventPeopleRightToLeft), c.persons);
    EXPECT_EQ(run.object.Counts()[2], 1);
    ASSERT_FALSE(run.log.events.empty());
    EXPECT_EQ(run.log.events.back().info->GetInt(Key("FigureAvgInfArea"), -1), c.areaPx);
  }
}

TEST(VCAPeopleCounter, DirectionFilterAndInversion) {
  CRefData onlyLeftToRight = CounterConfig();
  onlyLeftToRight->AddString(Key("AlarmDirection"), "LeftToRight");
  TCounterRun filtered;
  filtered.Start(onlyLeftToRight);
  filtered.Walk(10, true);
  filtered.Walk(11, false);
  EXPECT_EQ(filtered.details->GetInt(Key("RightToLeft"), -1), 0);
  EXPECT_EQ(filtered.details->GetInt(Key("LeftToRight"), -1), 1);

  CRefData inverted = CounterConfig();
  inverted->AddBool(Key("InvertCounter"), true);
  TCounterRun swapped;
  swapped.Start(inverted);
  // This walk has direction 1. Inversion moves its event and its person total to RightToLeft,
  // while the figure itself stays in Counts()[1].
  swapped.Walk(10, false);
  EXPECT_EQ(swapped.EventsOf(kEventPeopleRightToLeft), 1);
  EXPECT_EQ(swapped.details->GetInt(Key("RightToLeft"), -1), 1);
  EXPECT_EQ(swapped.object.Counts()[1], 1);
}

} // namespace
} // namespace ynq

// The counter over scripted walks across a counting line: corrections, object types, crossings
// made before tracking, the daily reset on the time of day, and the person estimate through a
// ground calibrator.
#include "legacy/lib1x/rules/PeopleCounter.h"

#include <gtest/gtest.h>

#include <memory>

#include "legacy/lib1x/geometry/GroundCalibrator.h"
#include "legacy/lib1x/geometry/LinearCalibrator_test.h"
#include "legacy/lib1x/rules/RuleScene_test.h"

namespace {

using NBase::CKWData;
using rulescene::At;

CKWData Config(double in = 1, double out = 1, int points = 2) {
  std::vector<NBase::TKWPoint> line{{0, 8000}, {16383, 8000}};
  line.resize(static_cast<size_t>(points));
  CKWData config;
  const CKWData coords = rulescene::Points(line);
  config.AddKWData("Coords", &coords);
  config.AddDouble("in_correction", in);
  config.AddDouble("out_correction", out);
  return config;
}

struct TScene {
  rulescene::CSceneTracker tracker;
  int32_t time = 1000;
  TPeopleCounts counts, sent;
  int results = 0;
  CKWData last;

  // Figure id walks from y0 to y1 at 400 per step (down is "in").
  void Walk(CPeopleCounter& rule, int64_t id, int32_t y0, int32_t y1, const char* type = "Human", bool tracked = true) {
    const int32_t step = y1 > y0 ? 400 : -400;
    for (int32_t y = y0; step > 0 ? y <= y1 : y >= y1; y += step) {
      tracker.Step(time += 40, {At(id, 8000, y, 800, 1600, tracked, type)});
      last = CKWData();
      results += rule.ProcessCounts(last, time, counts, sent);
    }
  }
};

TEST(Lib1xPeopleCounter, PeopleModeScalesByTheCorrections) {
  TScene scene;
  CPeopleCounter rule(&scene.tracker, false);
  ASSERT_TRUE(rule.Configure(Config(0.5, 2)));
  scene.Walk(rule, 1, 1000, 12000);
  EXPECT_EQ(scene.counts.In, 0.5);
  scene.Walk(rule, 2, 1000, 12000);
  EXPECT_EQ(scene.counts.In, 1.0);
  scene.Walk(rule, 2, 12000, 1000);
  EXPECT_EQ(scene.counts.Out, 2.0);
  EXPECT_GT(scene.results, 0);
  EXPECT_EQ(scene.last.ReadKWData("Crossings").ReadInteger("In", -1), 1);
  EXPECT_EQ(scene.last.ReadKWData("Crossings").ReadInteger("Out", -1), 2);
  EXPECT_EQ(scene.last.ReadKWData("Crossings").IndexOf("In_Human"), -1);
  EXPECT_EQ(scene.last.ReadKWData("Lines").GetKWDataAt(0).ReadInteger("y", 0), 8000);
  EXPECT_EQ(scene.last.ReadKWData("Crossed").GetCount(), 1);
  // Turning back before leaving the line counts nothing.
  scene.Walk(rule, 3, 1000, 7600);
  scene.Walk(rule, 3, 7600, 1000);
  EXPECT_EQ(scene.counts.In, 1.0);
  EXPECT_EQ(scene.counts.Out, 2.0);
  // Hostile corrections are held to a sane range.
  CKWData huge = Config(1e300, -5);
  ASSERT_TRUE(rule.Configure(huge));
  CKWData saved;
  rule.SaveConfig(saved);
  EXPECT_EQ(saved.ReadDouble("in_correction", 0), CPeopleCounter::kMaxCorrection);
  EXPECT_EQ(saved.ReadDouble("out_correction", -1), 0.0);
}

TEST(Lib1xPeopleCounter, ObjectModeCountsPerVotedType) {
  TScene scene;
  CPeopleCounter rule(&scene.tracker, true);
  ASSERT_TRUE(rule.Configure(Config()));
  const char* types[] = {"Human", "Vehicle", "SmallObject", "Other", ""};
  int64_t id = 1;
  for (const char* type : types)
    scene.Walk(rule, id++, 1000, 12000, type);
  scene.Walk(rule, 1, 12000, 1000, "Vehicle"); // the vote over the whole tracked history stays Human
  EXPECT_EQ(scene.counts.In_Human, 1);
  EXPECT_EQ(scene.counts.In_Vehicle, 1);
  EXPECT_EQ(scene.counts.In_SmallObject, 1);
  EXPECT_EQ(scene.counts.In_Other, 1);
  EXPECT_EQ(scene.counts.Out_Human, 1);
  EXPECT_EQ(scene.counts.In + scene.counts.Out, 0);
  const CKWData& crossings = scene.last.ReadKWData("Crossings");
  EXPECT_EQ(crossings.GetCount(), 8);
  EXPECT_EQ(crossings.ReadInteger("Out_Human", -1), 1);
  EXPECT_EQ(crossings.IndexOf("In"), -1);

  // A figure of type 0 crossing in sets the result but no count.
  TScene untyped;
  CPeopleCounter other(&untyped.tracker, true);
  ASSERT_TRUE(other.Configure(Config()));
  untyped.Walk(other, 9, 1000, 12000, "");
  EXPECT_GT(untyped.results, 0);
  EXPECT_TRUE(untyped.counts.IsZero());
}

TEST(Lib1xPeopleCounter, CrossingsBeforeTrackingCountWhenTracked) {
  TScene scene;
  CPeopleCounter rule(&scene.tracker, false);
  ASSERT_TRUE(rule.Configure(Config()));
  scene.Walk(rule, 1, 1000, 12000, "Human", false);
  EXPECT_EQ(scene.counts.In, 0);
  EXPECT_EQ(scene.results, 0);
  scene.tracker.Step(scene.time += 40, {At(1, 8000, 12000)});
  CKWData out;
  EXPECT_TRUE(rule.ProcessCounts(out, scene.time, scene.counts, scene.sent));
  EXPECT_EQ(scene.counts.In, 1);
  scene.tracker.Step(scene.time += 40, {At(1, 8000, 12000)});
  EXPECT_FALSE(rule.ProcessCounts(out, scene.time, scene.counts, scene.sent));
  EXPECT_EQ(scene.counts.In, 1);
}

TEST(Lib1xPeopleCounter, DailyResetOncePerPassOfTheResetMinute) {
  struct Case {
    int hour, minute;
    std::vector<int32_t> minutes; // the time of day at each call
    std::vector<bool> reset;      // whether that call zeroed the counts
  } cases[] = {
      {0, 0, {1439, 0, 1}, {false, true, false}},
      {0, 0, {0, 1, 2}, {false, false, false}},
      {10, 0, {599, 600, 600, 601}, {false, true, false, false}},
      {10, 0, {598, 605}, {false, true}}, // a gap passing over the minute
      {23, 58, {1439, 1}, {false, false}}, // configured after the minute: not before it comes again
      {1, 0, {1430, 61}, {false, true}},    // over midnight and past the minute
  };
  for (const Case& c : cases) {
    rulescene::CHandClock clock;
    rulescene::CSceneTracker tracker;
    CPeopleCounter rule(&tracker, false);
    CKWData config = Config();
    config.AddBoolean("Reset_enabled", true);
    config.AddInteger("Reset_hour", c.hour);
    config.AddInteger("Reset_minute", c.minute);
    ASSERT_TRUE(rule.Configure(config));
    for (size_t i = 0; i < c.minutes.size(); ++i) {
      clock.minute = c.minutes[i];
      TPeopleCounts counts, sent;
      counts.In = sent.In = counts.Out_Other = 3;
      CKWData out;
      rule.ProcessCounts(out, 1000 + 40 * static_cast<int>(i), counts, sent);
      EXPECT_EQ(counts.IsZero() && sent.IsZero(), c.reset[i]) << c.hour << ":" << c.minute << " call " << i;
    }
  }
}

TEST(Lib1xPeopleCounter, ConfigurationDefaultsAndRoundTrip) {
  rulescene::CSceneTracker tracker;
  CPeopleCounter rule(&tracker, false);
  ASSERT_TRUE(rule.Configure(Config(1, 1, 1)));
  CKWData saved;
  rule.SaveConfig(saved);
  const CKWData& coords = saved.ReadKWData("Coords");
  ASSERT_EQ(coords.GetCount(), 2);
  EXPECT_EQ(coords.GetKWDataAt(0).ReadInteger("Y", 0), 8000);
  EXPECT_EQ(coords.GetKWDataAt(1).ReadInteger("X", -1), 0) << "a missing end stays (0, 0)";
  EXPECT_EQ(coords.GetKWDataAt(1).ReadInteger("Y", -1), 0);
  ASSERT_TRUE(rule.Configure(CKWData()));
  CKWData defaults;
  rule.SaveConfig(defaults);
  EXPECT_EQ(defaults.ReadDouble("in_correction", 0), 1.0);
  EXPECT_FALSE(defaults.ReadBoolean("Reset_enabled", true));
  tracker.disabled = true;
  EXPECT_FALSE(rule.Configure(Config()));
}

// World x = (x - 1000) / 200 m, world y = y / 100 m over the area x, y in [2000, 12000]; heights on
// the line x = 8000, one metre per 1000 units.
using CLinear = kwtest::CLinearCalibrator;

TEST(Lib1xPeopleCounter, EstimatePersonsThroughTheCalibrator) {
  rulescene::CSceneTracker tracker;
  CPeopleCounter rule(&tracker, false);
  tracker.Step(1000, {At(1, 5000, 4850, 2300, 2300), At(2, 5000, 6000, 200, 400)});
  const auto& big = tracker.GetFigureList().Get(1);
  const auto& small = tracker.GetFigureList().Get(2);
  EXPECT_EQ(rule.EstimatePersons(big, 704), 1) << "no calibrator";

  NBase::CGroundCalibrator calibrator;
  calibrator.SetCalibrators(std::make_shared<CLinear>(true, 1000, 200), std::make_shared<CLinear>(false, 0, 100));
  calibrator.SetArea(NBase::CPolygon({{2000, 2000}, {12000, 2000}, {12000, 10000}, {2000, 10000}}));
  tracker.calibrator = &calibrator;
  EXPECT_EQ(rule.EstimatePersons(big, 704), 1) << "not calibrated";
  calibrator.SetCalibrated(true);
  EXPECT_EQ(rule.EstimatePersons(big, 704), 1) << "no height projection";
  NBase::CGroundCalibrator::THeightModel model;
  model.height = std::make_shared<CLinear>(false, 9000, -1000);
  model.reference.SetThroughPoints(8000, 0, 8000, 1);
  model.d1 = {0, -1};
  model.d2 = {1, 0};
  calibrator.SetHeightModel(model);
  // The foot (the box's lower left corner, about (3850, 6000)): g 4096 to the right is the first inside the area, 20.48 m away, so
  // 0.6 m across is 120 units (5 px at 704) and the head 1.7 m up at y 7300 is 1300 units (56 px)
  // away: about 280 px^2 a person (pixel rounding moves it by a sixth) against
  // (100 x 100 + 2 x 99 x 99) / 3 px^2 of figure.
  const int32_t persons = rule.EstimatePersons(big, 704);
  EXPECT_GE(persons, 28);
  EXPECT_LE(persons, 42);
  EXPECT_EQ(rule.EstimatePersons(small, 704), 1);
  model.skip = true;
  calibrator.SetHeightModel(model);
  EXPECT_EQ(rule.EstimatePersons(big, 704), 1);
}

} // namespace

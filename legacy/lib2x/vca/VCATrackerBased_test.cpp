#include "legacy/lib2x/vca/VCATrackerBased.h"

#include <cmath>

#include <gtest/gtest.h>

#include "legacy/lib2x/vca/TrackerBasedTesting_test.h"

namespace ynq {
namespace {

using test::CScriptedTracker;
using test::Key;

TEST(VCATrackerBased, ObjectTypesChooseTheFilterAndOtherCoversUndecided) {
  struct Case {
    const char* name;
    bool present;
    std::initializer_list<const char*> types;
    bool expected[5];
  } cases[] = {
      {"missing", false, {}, {true, true, true, true, true}},
      {"empty list", true, {}, {true, true, true, true, true}},
      {"Human only", true, {"Human"}, {false, false, true, false, false}},
      {"Other and Vehicle", true, {"Other", "Vehicle"}, {true, true, false, true, false}},
      {"unknown names", true, {"Bicycle", "human"}, {false, false, false, false, false}},
  };
  CScriptedTracker tracker(test::kFrameW, test::kFrameH);
  for (const Case& c : cases) {
    CRefData config;
    if (c.present)
      config->AddRefData(Key("ObjectTypes"), test::StringList(c.types));
    CVCATrackerBased object;
    object.Configure(&tracker, config, 1000);
    for (int t = 0; t < 5; ++t)
      EXPECT_EQ(object.TypeEnabled(t), c.expected[t]) << c.name << " type " << t;
  }
}

TEST(VCATrackerBased, MaskEdgesBecomeLinesWithoutTheClosingEdgeAndConfigReadsBack) {
  CScriptedTracker tracker(test::kFrameW, test::kFrameH);
  CRefData config;
  config->AddRefData(Key("Masks"), test::MasksOf({{100, 60}, {220, 60}, {220, 180}, {100, 180}}));
  config->AddInt64(Key("ViolationTimeMs"), 1500);
  config->AddRefData(Key("ObjectTypes"), test::StringList({"SmallObject", "Human"}));
  CVCATrackerBased object;
  object.Configure(&tracker, config, 1000);
  ASSERT_EQ(object.Lines().size(), 3u);
  EXPECT_EQ(object.Lines()[0].x1, 100);
  EXPECT_EQ(object.Lines()[2].y2, 180);
  EXPECT_EQ(object.VcaState(), 3);

  CRefData back = object.GetConfig();
  int violationItems = 0;
  for (int i = 0; i < back->Count(); ++i)
    violationItems += back->At(i).key == Key("ViolationTimeMs");
  EXPECT_EQ(violationItems, 1);
  int64_t violation = 0;
  back->GetInt64(Key("ViolationTimeMs"), violation, 0);
  EXPECT_EQ(violation, 1500);
  CRefData types = back->GetRefData(Key("ObjectTypes"));
  ASSERT_EQ(types->Count(), 2);
  CStr first, second;
  types->GetStringAt(0, first, "");
  types->GetStringAt(1, second, "");
  EXPECT_TRUE(first == "Human");
  EXPECT_TRUE(second == "SmallObject");

  // The masks written back are read again as the same lines.
  CRefData again;
  again->AddRefData(Key("Masks"), back->GetRefData(Key("Masks")));
  CVCATrackerBased reread;
  reread.Configure(&tracker, again, 1000);
  ASSERT_EQ(reread.Lines().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reread.Lines()[i].x1, object.Lines()[i].x1);
    EXPECT_EQ(reread.Lines()[i].y2, object.Lines()[i].y2);
  }
}

TEST(VCATrackerBased, AlarmDirectionRangeOnImageAngles) {
  struct Case {
    double deg, range;
    int vx, vy;
    bool accepted;
  } cases[] = {
      {0, 45, 10, 0, true},   {0, 45, 10, -9, true}, {0, 45, 10, 9, true},   {0, 45, 0, -10, false},
      {0, 45, -10, 0, false}, {90, 45, 0, -10, true}, {90, 45, 0, 10, false}, {90, 45, 10, -11, true},
      {90, 45, 10, -2, false}, {180, 30, -10, 1, true}, {180, 30, -10, -1, true}, {180, 30, 10, 0, false},
      {270, 10, 0, 10, true},  {270, 10, 0, -10, false},
  };
  CScriptedTracker tracker(test::kFrameW, test::kFrameH);
  for (const Case& c : cases) {
    CRefData config;
    config->AddDouble(Key("AlarmDirectionDeg"), c.deg);
    config->AddDouble(Key("AlarmDirectionDegRange"), c.range);
    CVCATrackerBased object;
    object.Configure(&tracker, config, 1000);
    EXPECT_EQ(object.IsAngleInAlarmRange(float(c.vx), float(c.vy)), c.accepted)
        << c.deg << "+-" << c.range << " (" << c.vx << "," << c.vy << ") range [" << object.AlarmAngleMin() << ", "
        << object.AlarmAngleMax() << "]";
  }
}

TEST(VCATrackerBased, TrajectoryCrossingSidesAndMotionVector) {
  CScriptedTracker tracker(test::kFrameW, test::kFrameH);
  CRefData config;
  // One line, pointing down the frame at x = 160.
  config->AddRefData(Key("Masks"), test::MasksOf({{160, 20}, {160, 220}}));
  CVCATrackerBased object;
  object.Configure(&tracker, config, 1000);
  ASSERT_EQ(object.Lines().size(), 1u);

  struct Case {
    int fromX, toX, step;
    int expected;
  } cases[] = {{105, 215, 10, 2}, {215, 105, -10, 1}, {105, 155, 5, 0},
               // Centroids landing on the line on their way: the direction is the way they go;
               // one that stops on the line has not crossed.
               {100, 220, 10, 2}, {220, 100, -10, 1}, {40, 160, 10, 0}, {280, 160, -10, 0}};
  int64_t id = 10;
  for (const Case& c : cases) {
    tracker.SetTime(1000);
    tracker::CFigure* f = nullptr;
    int64_t t = 1000;
    for (int x = c.fromX; c.step > 0 ? x <= c.toX : x >= c.toX; x += c.step, t += 100) {
      tracker.SetTime(t);
      f = &tracker.Place(id, x - 10, 100, x + 10, 140);
    }
    int line = -7;
    EXPECT_EQ(object.FindTrajectoryCrossing(*f, line), c.expected) << c.fromX << "->" << c.toX;
    EXPECT_EQ(line, c.expected ? 0 : -7);
    TCPoint<int32_t> v{};
    EXPECT_TRUE(object.GetMotionVector(*f, v, t - 100));
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.x > 0, c.step > 0);
    ++id;
  }

  // A single history item has neither a crossing nor a motion vector.
  tracker.SetTime(5000);
  tracker::CFigure& lone = tracker.Place(99, 150, 100, 170, 140);
  int line = -1;
  TCPoint<int32_t> v{};
  EXPECT_EQ(object.FindTrajectoryCrossing(lone, line), 0);
  EXPECT_FALSE(object.GetMotionVector(lone, v, 9000));
}

TEST(VCATrackerBased, RotateVectorTruncatesTowardZero) {
  TCPoint<int32_t> v{50, 0};
  RotateVector(v, float(3.141592 / 4));
  EXPECT_EQ(v.x, 35);
  EXPECT_EQ(v.y, -35);
  v = {50, 0};
  RotateVector(v, float(-3.141592 / 2));
  EXPECT_EQ(v.x, 0);
  EXPECT_EQ(v.y, 50);
}

TEST(VCATrackerBased, BlendAlarmColorRunsFromYellowToRed) {
  struct Case {
    float percent;
    uint32_t colour;
  } cases[] = {{0.f, 0x8000FFFFu}, {0.3333f, 0x8000FFFFu}, {0.5f, 0x8000BFFFu},
               {1.f, 0x800000FFu}, {2.f, 0x800000FFu},     {-1.f, 0x8000FFFFu}};
  for (const Case& c : cases)
    EXPECT_EQ(BlendAlarmColor(c.percent), c.colour) << c.percent;
  EXPECT_EQ(BlendAlarmColor(std::nanf("")), BlendAlarmColor(0));
}

} // namespace
} // namespace ynq

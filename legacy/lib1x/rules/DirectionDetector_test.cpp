// The direction rule on figures moved by whole pixels through the virtual tracker: the target with
// its deviation, the minimum shift, the violation time over calls, and a failing motion query.
#include "legacy/lib1x/rules/DirectionDetector.h"

#include <gtest/gtest.h>

#include "legacy/lib1x/rules/RuleScene_test.h"

namespace {

using NBase::CKWData;
using rulescene::TBox;

constexpr int kW = 704;
int32_t V(int pixel) { return (pixel * 16384 + kW / 2) / kW; }
// A 40 x 80 px box with its top left corner at pixel (x, y).
TBox Box(int64_t id, int x, int y) { return {id, V(x), V(y), V(x + 40), V(y + 80)}; }

CKWData Config(double target, double delta, int32_t minLength = 5, int32_t violation = 100) {
  CKWData config;
  config.AddInt64("Time_to_avg", 100000);
  config.AddDouble("Target_deg", target);
  config.AddDouble("Max_delta_deg", delta);
  config.AddInteger("Min_vec_length", minLength);
  config.AddInteger("Violation_time", violation);
  return config;
}

TEST(Lib1xDirection, ViolatesAlongTheTargetWithAShiftAboveTheMinimum) {
  struct Case {
    double target, delta;
    int32_t minLength;
    int dx, dy; // pixels, image axes
    bool violates;
  } cases[] = {
      {90, 30, 5, 0, -20, true},  // straight up the image
      {90, 30, 5, 20, 0, false},  // right
      {0, 30, 5, 20, 0, true},
      {0, 30, 5, 5, 0, false},    // not above the minimum
      {0, 30, 5, 6, 0, true},
      {0, 0, 5, 20, 0, false},    // no deviation allowed: never
      {350, 30, 5, 20, -1, true}, // round the circle
      {180, 30, 5, 20, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << " " << c.delta << " (" << c.dx << ", " << c.dy << ")");
    rulescene::CSceneTracker tracker;
    CDirectionDetector rule(&tracker);
    ASSERT_TRUE(rule.Configure(Config(c.target, c.delta, c.minLength)));
    // The tracker measures from the second oldest entry at most.
    tracker.Step(960, {Box(1, 300, 300)});
    tracker.Step(1000, {Box(1, 300, 300)});
    tracker.Step(1060, {Box(1, 300 + c.dx, 300 + c.dy)});
    CKWData out;
    rule.Process(out, 1060);
    const auto& records = rule.ViolationRecords();
    EXPECT_EQ(records.count(1) && records.at(1).seen, c.violates);
    const CKWData* item = rulescene::FigureItem(out, 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ReadInteger("Deg_x", 0), c.dx);
    EXPECT_EQ(item->ReadInteger("Deg_y", 0), -c.dy);
  }
}

TEST(Lib1xDirection, DetectedOnceTheViolationLastsLongerThanTheViolationTime) {
  rulescene::CSceneTracker tracker;
  CDirectionDetector rule(&tracker);
  ASSERT_TRUE(rule.Configure(Config(0, 45)));
  std::vector<bool> detected, any;
  for (int k = 0; k < 5; ++k) {
    const int32_t t = 1000 + 60 * k;
    // Figure 1 moves right from the start; figure 2 (a higher id) stands.
    tracker.Step(t, {Box(1, 100 + 10 * k, 300), Box(2, 500, 300)});
    CKWData out;
    any.push_back(rule.Process(out, t));
    detected.push_back(rulescene::FigureItem(out, 1)->ReadBoolean("Detected", false));
    EXPECT_FALSE(rulescene::FigureItem(out, 2)->ReadBoolean("Detected", true));
    if (k == 4) {
      const CKWData* item = rulescene::FigureItem(out, 1);
      EXPECT_EQ(item->ReadInteger("Alarmtimer", 0), 120);
      EXPECT_EQ(item->ReadDouble("AlarmPercent", 0), 1.0);
      EXPECT_EQ(item->ReadStdString("ObjectType", "?"), "") << "tracked for less than 500 ms: no type yet";
      EXPECT_EQ(item->ReadInteger("x1", 0), V(140));
    }
  }
  // Violating from the third call (the tracker measures from the second oldest entry): 0, 60,
  // 120 ms elapsed.
  EXPECT_EQ(detected, (std::vector<bool>{false, false, false, false, true}));
  EXPECT_EQ(any, detected);
}

TEST(Lib1xDirection, ZeroViolationTimeAndAFailingTracker) {
  rulescene::CSceneTracker tracker;
  CDirectionDetector rule(&tracker);
  ASSERT_TRUE(rule.Configure(Config(0, 45, 5, 0)));
  tracker.Step(960, {Box(1, 100, 300)});
  tracker.Step(1000, {Box(1, 100, 300)});
  tracker.Step(1040, {Box(1, 120, 300)});
  CKWData out;
  rule.Process(out, 1040);
  EXPECT_EQ(rulescene::FigureItem(out, 1)->ReadDouble("AlarmPercent", 0), 1.0);
  tracker.failingVectors = true;
  CKWData skipped;
  EXPECT_FALSE(rule.Process(skipped, 1080));
  EXPECT_EQ(skipped.ReadKWData("Figures").GetCount(), 0);
  EXPECT_EQ(skipped.ReadDouble("Max_delta_deg", 0), 45);

  CKWData saved, again;
  rule.SaveConfig(saved);
  EXPECT_EQ(saved.GetType(saved.IndexOf("Time_to_avg")), 'Q');
  CDirectionDetector copy(&tracker);
  ASSERT_TRUE(copy.Configure(saved));
  copy.SaveConfig(again);
  EXPECT_EQ(again.GetChecksum(), saved.GetChecksum());
  // Defaults for missing and mistyped keys.
  CKWData wrong;
  wrong.AddString("Violation_time", "long");
  ASSERT_TRUE(copy.Configure(wrong));
  CKWData defaults;
  copy.SaveConfig(defaults);
  EXPECT_EQ(defaults.ReadInteger("Violation_time", 0), 100);
  EXPECT_EQ(defaults.ReadInt64("Time_to_avg", 0), 2000);
  EXPECT_EQ(defaults.ReadInteger("Min_vec_length", 0), 5);
}

} // namespace

// The entry and intelligent-motion rule on figures walked into, created in and standing at the
// border of an area, through the virtual tracker.
#include "legacy/lib1x/rules/EntryDetector.h"

#include <gtest/gtest.h>

#include "legacy/lib1x/rules/RuleScene_test.h"

namespace {

using NBase::CKWData;
using rulescene::At;

CKWData Config(std::vector<NBase::TKWPoint> area, int32_t violation, int32_t count = -100) {
  CKWData config;
  const CKWData coords = rulescene::Points(area);
  config.AddInteger("Num_coords", count == -100 ? static_cast<int32_t>(area.size()) : count);
  config.AddKWData("Coords", &coords);
  config.AddInteger("Violation_time", violation);
  return config;
}

const std::vector<NBase::TKWPoint> kArea{{6000, 2000}, {6000, 10000}, {14000, 10000}, {14000, 2000}};

// Figure 1 walks from x0 to x1 at 200 per 40 ms step, then stands `stay` steps; per call whether
// it was listed and detected.
struct TResult {
  bool listed = false, detected = false, result = false;
};
std::vector<TResult> Walk(CEntryDetector& rule, rulescene::CSceneTracker& tracker, int32_t x0, int32_t x1, int stay) {
  std::vector<TResult> results;
  int32_t t = 1000, x = x0;
  for (int k = 0;; ++k) {
    tracker.Step(t, {At(1, x, 6000)});
    CKWData out;
    TResult r;
    r.result = rule.Process(out, t);
    const CKWData* item = rulescene::FigureItem(out, 1);
    r.listed = item != nullptr;
    r.detected = item && item->ReadBoolean("Detected", false);
    results.push_back(r);
    t += 40;
    if (x < x1)
      x += 200;
    else if (stay-- <= 0)
      break;
  }
  return results;
}

TEST(Lib1xEntry, IntrusionCountsOnlyFiguresComingInFromOutside) {
  struct Case {
    const char* name;
    bool onlyIntrusion;
    int32_t x0, x1;
    bool listed, detected;
  } cases[] = {
      {"walks in: intrusion", true, 2000, 10000, true, true},
      {"walks in: intelligent motion", false, 2000, 10000, true, true},
      {"created inside: intrusion", true, 10000, 10000, false, false},
      {"created inside: intelligent motion", false, 10000, 10000, true, true},
      {"stays across the border", false, 2000, 6000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rulescene::CSceneTracker tracker;
    CEntryDetector rule(&tracker, c.onlyIntrusion);
    ASSERT_TRUE(rule.Configure(Config(kArea, 1000)));
    const auto results = Walk(rule, tracker, c.x0, c.x1, 40);
    EXPECT_EQ(results.back().listed, c.listed);
    EXPECT_EQ(results.back().detected, c.detected);
    EXPECT_EQ(results.back().result, c.detected);
    // Detected only after the violation time: never in the first second inside.
    int inside = 0;
    for (const TResult& r : results)
      if (r.detected) {
        EXPECT_GE(inside, 25);
        break;
      } else {
        inside += r.listed;
      }
  }
}

TEST(Lib1xEntry, WholeFrameAreaZeroAndNegativeCounts) {
  rulescene::CSceneTracker tracker;
  CEntryDetector rule(&tracker, false);
  ASSERT_TRUE(rule.Configure(Config({}, 0, 0)));
  EXPECT_EQ(rule.Area().size(), 4u);
  // Anywhere in the frame; a violation time of 0 detects from the second call, AlarmPercent 1.0.
  tracker.Step(1000, {At(1, 3000, 3000), At(2, 16383 - 400, 3000)});
  CKWData first, second;
  rule.Process(first, 1000);
  EXPECT_FALSE(rulescene::FigureItem(first, 1)->ReadBoolean("Detected", true));
  EXPECT_EQ(rulescene::FigureItem(first, 1)->ReadDouble("AlarmPercent", 0), 1.0);
  tracker.Step(1040, {At(1, 3000, 3000), At(2, 16383 - 400, 3000)});
  EXPECT_TRUE(rule.Process(second, 1040));
  EXPECT_TRUE(rulescene::FigureItem(second, 1)->ReadBoolean("Detected", false));
  // A box reaching the right border has its corner at or beyond x = 16383: outside.
  EXPECT_FALSE(rulescene::FigureItem(second, 2)->ReadBoolean("Detected", true));
  EXPECT_EQ(rulescene::FigureItem(second, 2)->ReadDouble("AlarmPercent", -1), 0.0);
  EXPECT_EQ(second.ReadInteger("Num_coords", 0), 4);
  EXPECT_EQ(second.ReadKWData("Area").GetKWDataAt(2).ReadInteger("X", 0), 16383);

  ASSERT_TRUE(rule.Configure(Config(kArea, 0, -1)));
  EXPECT_TRUE(rule.Area().empty());
  tracker.Step(1080, {At(1, 3000, 3000)});
  CKWData none;
  EXPECT_FALSE(rule.Process(none, 1080));
  tracker.Step(1120, {At(1, 3000, 3000)});
  EXPECT_FALSE(rule.Process(none, 1120));

  CKWData saved, again;
  ASSERT_TRUE(rule.Configure(Config(kArea, 700)));
  rule.SaveConfig(saved);
  EXPECT_TRUE(saved.ReadBoolean("OnlyIntrusion", true) == false);
  CEntryDetector copy(&tracker, false);
  ASSERT_TRUE(copy.Configure(saved));
  copy.SaveConfig(again);
  EXPECT_EQ(again.GetChecksum(), saved.GetChecksum());
}

} // namespace

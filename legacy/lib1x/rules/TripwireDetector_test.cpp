// The tripwire over scripted walks through the virtual tracker: crossings by direction and filter,
// figures born on the line, crossings made before tracking, polylines and refused lines.
#include "legacy/lib1x/rules/TripwireDetector.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "legacy/lib1x/rules/RuleScene_test.h"

namespace {

using NBase::CKWData;
using rulescene::At;
using rulescene::TBox;

// Means "as many as there are points"; it lies outside the counts the tests pass, so 0, 1 and -3
// can be given as they are.
constexpr int32_t kAllPoints = INT32_MIN;

// Builds a rule configuration. A null direction leaves the key out, an empty type list accepts
// every type, and count may differ from the real number of points to try short or oversized lists.
CKWData Config(std::vector<NBase::TKWPoint> points, const char* direction, std::vector<const char*> types = {},
               int32_t count = kAllPoints) {
  CKWData config, list;
  const CKWData coords = rulescene::Points(points);
  config.AddInteger("Num_coords", count == kAllPoints ? static_cast<int32_t>(points.size()) : count);
  config.AddKWData("Coords", &coords);
  if (direction)
    config.AddString("Direction", direction);
  for (const char* t : types)
    list.AppendString(t);
  config.AddKWData("ObjectTypes", &list);
  return config;
}

// A level line at y 8000. Walking down, with y growing, counts as left to right, and walking up as
// right to left.
const std::vector<NBase::TKWPoint> kLine{{0, 8000}, {16383, 8000}};

// A walk of figure 1 from y0 to y1 (virtual), 400 per 40 ms step; tracked(k) says per step.
struct TWalk {
  int32_t x = 8000, y0, y1;
  std::function<bool(int)> tracked = [](int) { return true; };
  const char* type = "Human";
};

// The two totals are the rule's own, summed since Configure, while results is the number of calls
// that returned true.
struct TRun {
  int32_t ltr = 0, rtl = 0;
  int results = 0;
  std::vector<CKWData> outs;
};

// The clock is passed by reference so that steps made after the walk carry on from its last time
// instead of going back.
TRun Walk(CTripwireDetector& rule, rulescene::CSceneTracker& tracker, const std::vector<TWalk>& walks, int32_t& time) {
  TRun run;
  for (const TWalk& w : walks) {
    const int step = w.y1 > w.y0 ? 400 : -400;
    int k = 0;
    // The end is included only if a whole number of steps reaches it: from 1000 to 12000 the last
    // y is 11800, at k = 27, which makes 28 calls.
    for (int32_t y = w.y0; step > 0 ? y <= w.y1 : y >= w.y1; y += step, ++k) {
      time += 40;
      tracker.Step(time, {At(1, w.x, y, 800, 1600, w.tracked(k), w.type)});
      CKWData out;
      int32_t total = 0;
      run.results += rule.ProcessCrossings(out, time, total);
      EXPECT_EQ(total, rule.LeftToRight() + rule.RightToLeft());
      run.outs.push_back(out);
    }
  }
  run.ltr = rule.LeftToRight();
  run.rtl = rule.RightToLeft();
  return run;
}

TEST(Lib1xTripwire, CountsCrossingsByDirectionAndType) {
  struct Case {
    const char* name;
    const char* direction;
    std::vector<const char*> types;
    std::vector<TWalk> walks;
    int32_t ltr, rtl;
  } cases[] = {
      {"down then up, both ways", "Both", {}, {{8000, 1000, 12000}, {8000, 12000, 1000}}, 1, 1},
      {"no direction key is both", nullptr, {}, {{8000, 1000, 12000}, {8000, 12000, 1000}}, 1, 1},
      {"left to right only", "LeftToRight", {}, {{8000, 1000, 12000}, {8000, 12000, 1000}}, 1, 0},
      {"right to left only", "RightToLeft", {}, {{8000, 1000, 12000}, {8000, 12000, 1000}}, 0, 1},
      {"letter case differs: both", "lefttoright", {}, {{8000, 1000, 12000}, {8000, 12000, 1000}}, 1, 1},
      {"beside the line", "Both", {}, {{8000, 1000, 6800}, {8000, 6800, 1000}}, 0, 0},
      {"turning back before leaving", "Both", {}, {{8000, 1000, 7600}, {8000, 7600, 1000}}, 0, 0},
      {"born on the line", "Both", {}, {{8000, 8000, 12000}}, 0, 0},
      {"type accepted", "Both", {"Human"}, {{8000, 1000, 12000}}, 1, 0},
      {"type refused", "Both", {"Vehicle"}, {{8000, 1000, 12000}}, 0, 0},
  };
  // A new tracker and rule for each case, because figure 1 is used in all of them and its history
  // or totals would otherwise carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rulescene::CSceneTracker tracker;
    CTripwireDetector rule(&tracker);
    ASSERT_TRUE(rule.Configure(Config(kLine, c.direction, c.types)));
    int32_t time = 1000;
    const TRun run = Walk(rule, tracker, c.walks, time);
    EXPECT_EQ(run.ltr, c.ltr);
    EXPECT_EQ(run.rtl, c.rtl);
    // The result must agree with the totals: a refused crossing, such as a wrong type or
    // direction, may not raise the signal either.
    EXPECT_EQ(run.results > 0, c.ltr + c.rtl > 0);
  }
}

TEST(Lib1xTripwire, ReportsFiguresTotalsLinesAndOccupancy) {
  rulescene::CSceneTracker tracker;
  CTripwireDetector rule(&tracker);
  ASSERT_TRUE(rule.Configure(Config(kLine, "Both")));
  int32_t time = 1000;
  const TRun run = Walk(rule, tracker, {{8000, 1000, 12000}}, time);
  // On the line: AlarmPercent 0.5 and "Crossed"; after: detected for as long as the figure is there.
  bool sawHalf = false;
  // Only the first call lacks an item for the figure; from the second on there are two history
  // entries to compare.
  for (const CKWData& out : run.outs) {
    const CKWData* item = rulescene::FigureItem(out, 1);
    if (&out == &run.outs.front()) {
      EXPECT_EQ(item, nullptr) << "one history entry: not judged yet";
      continue;
    }
    ASSERT_NE(item, nullptr);
    if (item->ReadDouble("AlarmPercent", -1) == 0.5) {
      sawHalf = true;
      EXPECT_TRUE(out.ReadKWData("Crossed").GetBooleanAt(0, false));
      EXPECT_FALSE(item->ReadBoolean("Detected", true));
    }
  }
  // Without this the checks inside the loop could pass by never being reached.
  EXPECT_TRUE(sawHalf);
  // A crossed figure off the line is listed twice: as it is now, then among the crossed figures.
  const CKWData& last = run.outs.back();
  const CKWData& figures = last.ReadKWData("Figures");
  ASSERT_EQ(figures.GetCount(), 2);
  EXPECT_EQ(figures.GetKWDataAt(0).ReadDouble("AlarmPercent", -1), 0.0);
  EXPECT_EQ(figures.GetKWDataAt(1).ReadInt64("Figure_id", -1), 1);
  EXPECT_EQ(figures.GetKWDataAt(1).ReadDouble("AlarmPercent", -1), 1.0);
  EXPECT_TRUE(figures.GetKWDataAt(1).ReadBoolean("Detected", false));
  EXPECT_EQ(last.ReadKWData("Crossings").ReadInteger("LTR", -1), 1);
  EXPECT_EQ(last.ReadKWData("Crossings").ReadInteger("RTL", -1), 0);
  EXPECT_EQ(last.ReadStdString("Direction", ""), "Both");
  // The report writes the line's points under lower-case keys, unlike the "X" and "Y" of the
  // configuration.
  ASSERT_EQ(last.ReadKWData("Lines").GetCount(), 2);
  EXPECT_EQ(last.ReadKWData("Lines").GetKWDataAt(1).ReadInteger("x", 0), 16383);
  EXPECT_FALSE(last.ReadKWData("Crossed").GetBooleanAt(0, true));

  // Once the tracker drops the figure it is no longer detected: the result goes false.
  time += 6000;
  // A step with no figures after a long gap. The crossed set keeps only ids still in the tracker's
  // map, so the result falls with the figure.
  tracker.Step(time, {});
  CKWData out;
  EXPECT_FALSE(rule.Process(out, time));
  EXPECT_EQ(out.ReadKWData("Figures").GetCount(), 0);

  // A killed figure is passed over.
  tracker.Step(time += 40, {At(2, 8000, 4000)});
  tracker.GetFigureList().Get(2).killed = true;
  CKWData killed;
  rule.Process(killed, time);
  EXPECT_EQ(rulescene::FigureItem(killed, 2), nullptr);
}

TEST(Lib1xTripwire, CrossingBeforeTrackingCountsWhenTheFigureBecomesTracked) {
  rulescene::CSceneTracker tracker;
  CTripwireDetector rule(&tracker);
  ASSERT_TRUE(rule.Configure(Config(kLine, "Both")));
  int32_t time = 1000;
  // Untracked for the whole crossing (steps 0 .. 20), tracked from step 24 on, standing below.
  TRun run = Walk(rule, tracker, {{8000, 1000, 12000, [](int) { return false; }}}, time);
  // The crossing is complete by now but waits in pending_, so the totals have not moved.
  EXPECT_EQ(run.ltr, 0);
  // Standing still while untracked must neither release the waiting crossing nor lose it.
  for (int k = 0; k < 3; ++k) {
    tracker.Step(time += 40, {At(1, 8000, 12000, 800, 1600, false)});
    rule.Process(run.outs.emplace_back(), time);
  }
  EXPECT_EQ(rule.LeftToRight(), 0);
  // The figure is tracked from this step, so its trackedSince equals the tracker's last time and
  // the waiting crossing is added to the totals.
  tracker.Step(time += 40, {At(1, 8000, 12000)});
  CKWData out;
  int32_t total = 0;
  EXPECT_TRUE(rule.ProcessCrossings(out, time, total)) << "released: news for the wrapper";
  EXPECT_EQ(total, 1);
  EXPECT_EQ(rule.LeftToRight(), 1);
  EXPECT_EQ(rulescene::FigureItem(out, 1), nullptr) << "in neither part of the list";
  // trackedSince is now older than the last update and the pending entry is gone. The release
  // never put the id among the crossed figures, so nothing holds the result true.
  tracker.Step(time += 40, {At(1, 8000, 12000)});
  EXPECT_FALSE(rule.ProcessCrossings(out, time, total)) << "not among the crossed figures";
  EXPECT_EQ(total, 1) << "released once";
}

TEST(Lib1xTripwire, PolylinesAndTooFewPoints) {
  // A V of two segments: the figure walking down through the joint touches both and is judged once.
  rulescene::CSceneTracker tracker;
  CTripwireDetector rule(&tracker);
  ASSERT_TRUE(rule.Configure(Config({{0, 7000}, {8000, 8000}, {16383, 7000}}, "Both")));
  EXPECT_EQ(rule.SegmentCount(), 2u);
  CKWData saved;
  rule.SaveConfig(saved);
  EXPECT_EQ(saved.ReadInteger("Num_coords", 0), 3);
  EXPECT_EQ(saved.ReadKWData("Coords").GetCount(), 3);
  int32_t time = 1000;
  const TRun run = Walk(rule, tracker, {{8000, 1000, 12000}}, time);
  // One crossing and not two, because a figure on several segments is judged only on leaving the
  // last of them.
  EXPECT_EQ(run.ltr, 1);
  EXPECT_EQ(run.outs.back().ReadKWData("Crossed").GetCount(), 2);
  // Reconfiguring zeroes the totals; a saved tree reads back to the same configuration.
  CTripwireDetector copy(&tracker);
  ASSERT_TRUE(copy.Configure(saved));
  CKWData again;
  copy.SaveConfig(again);
  // Comparing checksums covers the whole saved tree: points, direction and object types.
  EXPECT_EQ(again.GetChecksum(), saved.GetChecksum());

  // These counts read 0, 1 and 0 points, so there is no segment to cross. Configure still
  // succeeds, as its result depends only on the tracker being enabled.
  for (int32_t count : {0, 1, -3}) {
    CTripwireDetector line(&tracker);
    ASSERT_TRUE(line.Configure(Config(kLine, "Both", {}, count)));
    EXPECT_EQ(line.SegmentCount(), 0u);
    int32_t t = time;
    const TRun none = Walk(line, tracker, {{8000, 1000, 12000}}, t);
    EXPECT_EQ(none.ltr + none.rtl, 0);
    EXPECT_EQ(none.outs.back().ReadKWData("Crossed").GetCount(), 0);
  }
  // A hostile point count reads a bounded number of points.
  CTripwireDetector huge(&tracker);
  // The count is cut to 4096 points, with (0, 0) for those the list lacks, which makes 4095
  // segments.
  ASSERT_TRUE(huge.Configure(Config(kLine, "Both", {}, INT32_MAX)));
  EXPECT_LE(huge.SegmentCount(), 4096u);

  // Set last because the tracker is shared by the rules above; the line itself is valid, so only
  // the disabled tracker can cause the refusal.
  tracker.disabled = true;
  CTripwireDetector disabled(&tracker);
  EXPECT_FALSE(disabled.Configure(Config(kLine, "Both")));
}

} // namespace

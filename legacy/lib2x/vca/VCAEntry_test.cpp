#include "legacy/lib2x/vca/VCAEntry.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "legacy/lib2x/tracker/Shadow.h"
#include "legacy/lib2x/vca/TrackerBasedTesting_test.h"

namespace ynq {
namespace {

using test::CScriptedTracker;
using test::Key;

constexpr int64_t kStart = 1000, kStep = 100;

// A square mask (100, 60)-(220, 180): its top, right and bottom edges are lines, the closing
// left edge is not, so a figure walking in from the left crosses no line.
CRefData EntryConfig(int64_t violationMs, bool shadowElimination = false) {
  CRefData config;
  config->AddRefData(Key("Masks"), test::MasksOf({{100, 60}, {220, 60}, {220, 180}, {100, 180}}));
  config->AddInt64(Key("ViolationTimeMs"), violationMs);
  config->AddBool(Key("ShadowElimination"), shadowElimination);
  return config;
}

// The centroid of frame i of a script; the box is 20 x 40 around it.
using TPath = std::function<std::pair<int, int>(int frame)>;

// Walks in from x = 45 at 10 px per frame and stops at x = 165: box lefts never hit 100 exactly.
std::pair<int, int> WalkIn(int frame) { return {std::min(45 + 10 * frame, 165), 120}; }
std::pair<int, int> BornInside(int) { return {165, 120}; }
std::pair<int, int> AlongTheTop(int frame) { return {20 + 10 * frame, 20}; }

// The log outlives the object, which ends its figures' alarms when it goes.
struct TRun {
  test::TAlarmLog log;
  std::unique_ptr<CScriptedTracker> tracker;
  std::unique_ptr<CVCAEntry> object;
  CRefData details;
  int64_t firstInside = -1;  // the first frame time whose box lies wholly in the mask
};

// Runs `frames` frames of the path for figure 7; `edit` may change the figure each frame.
void Play(TRun& run, bool intelligent, const CRefData& config, const TPath& path, int frames, int kind = 2,
         const std::function<void(int, tracker::CFigure&)>& edit = nullptr) {
  run.tracker = std::make_unique<CScriptedTracker>(test::kFrameW, test::kFrameH, kind);
  run.object = intelligent ? std::make_unique<CVCAIntelligentMotion>() : std::make_unique<CVCAEntry>();
  run.object->SetReceiver(&run.log);
  run.tracker->SetTime(kStart);
  run.object->Configure(run.tracker.get(), config, kStart);
  run.log.events.clear();
  for (int i = 0; i < frames; ++i) {
    const int64_t t = kStart + i * kStep;
    run.tracker->SetTime(t);
    auto [x, y] = path(i);
    tracker::CFigure& f = run.tracker->Place(7, x - 10, y - 20, x + 10, y + 20);
    if (edit)
      edit(i, f);
    if (run.firstInside < 0 && x - 10 > 100 && x + 10 < 220 && y - 20 > 60 && y + 20 < 180)
      run.firstInside = t;
    run.details = CRefData();
    run.object->ProcessFigures(run.details);
  }
}

int StateOf(const TRun& run, int64_t id = 7) { return test::StateIn(run.object->Descriptors(), id); }

TEST(VCAEntry, ScriptedWalksAgainstBothRules) {
  struct Case {
    const char* name;
    bool intelligent;
    std::pair<int, int> (*path)(int);
    int finalState;
    bool alarms;
  } cases[] = {
      {"entry, walks in and stays", false, WalkIn, CVCAEntry::kInAlarm, true},
      {"entry, born inside", false, BornInside, CVCAEntry::kCreatedInsideMask, false},
      {"entry, clear of the mask", false, AlongTheTop, CVCAEntry::kOutside, false},
      {"intelligent motion, walks in", true, WalkIn, CVCAEntry::kInAlarm, true},
      {"intelligent motion, born inside", true, BornInside, CVCAEntry::kInAlarm, true},
      {"intelligent motion, clear of the mask", true, AlongTheTop, CVCAEntry::kOutside, false},
  };
  for (const Case& c : cases) {
    TRun run;
    Play(run, c.intelligent, EntryConfig(1000), c.path, 40);
    EXPECT_EQ(StateOf(run), c.finalState) << c.name;
    ASSERT_EQ(run.log.Signals(), c.alarms ? 1 : 0) << c.name;
    EXPECT_EQ(run.log.Restores(), 0) << c.name;
    if (!c.alarms)
      continue;
    // The first frame only starts the clock, so a figure inside from the start is timed from the
    // second.
    const int64_t insideFrom = std::max(run.firstInside, kStart + kStep);
    EXPECT_EQ(run.log.FirstTime(detSignal), insideFrom + 1000) << c.name;
    EXPECT_EQ(run.object->FiguresInAlarm(), 1);
    EXPECT_DOUBLE_EQ(run.details->GetDouble(Key("AlarmPercent"), -1), 1.0) << c.name;
    CRefData figures = run.details->GetRefData(Key("Figures"));
    ASSERT_EQ(figures->Count(), 1);
    EXPECT_DOUBLE_EQ(figures->GetRefDataAt(0)->GetDouble(Key("AlarmPercent"), -1), 100.0);
    int64_t id = 0;
    figures->GetRefDataAt(0)->GetInt64(Key("Id"), id, 0);
    EXPECT_EQ(id, 7);
  }
}

TEST(VCAEntry, AlarmEndsWhenTheFigureLeavesOrStopsPassingTheFilter) {
  // Leaves the tracker: the restore comes in the same frame.
  TRun left;
  Play(left, false, EntryConfig(500), WalkIn, 30);
  ASSERT_EQ(left.log.Signals(), 1);
  const int64_t gone = kStart + 30 * kStep;
  left.tracker->SetTime(gone);
  left.tracker->Remove(7);
  CRefData details;
  left.object->ProcessFigures(details);
  EXPECT_EQ(left.log.Restores(), 1);
  EXPECT_EQ(left.log.FirstTime(detRestore), gone);
  EXPECT_EQ(left.object->FiguresInAlarm(), 0);
  EXPECT_EQ(left.object->Descriptors().Size(), 0u);

  // Turns into a vehicle while only humans count: restored, filtered out, and no new alarm.
  CRefData config = EntryConfig(500);
  config->AddRefData(Key("ObjectTypes"), test::StringList({"Human"}));
  TRun turned;
  Play(turned, false, config, WalkIn, 40, 2, [](int frame, tracker::CFigure& f) {
    if (frame >= 30)
      f.type_ = 3;
  });
  EXPECT_EQ(turned.log.Signals(), 1);
  EXPECT_EQ(turned.log.Restores(), 1);
  EXPECT_EQ(StateOf(turned), CVCAEntry::kFilteredOut);
  EXPECT_EQ(turned.object->FiguresInAlarm(), 0);
}

TEST(VCAEntry, LiveTrackerWithoutGroundSpeedNeverAlarms) {
  CRefData config = EntryConfig(0);
  config->AddDouble(Key("MinSpeedToAlarmKmPerH"), 2.0);
  TRun run;
  Play(run, true, config, WalkIn, 30, 1);
  EXPECT_EQ(StateOf(run), CVCAEntry::kInsideLittleSpeed);
  EXPECT_EQ(run.log.Signals(), 0);
}

TEST(VCAEntry, ShadowCheckDecidesBeforeTheAlarm) {
  struct Case {
    int shadowClass;
    int finalState;
    int signals;
  } cases[] = {{kShadowObject, CVCAEntry::kInAlarm, 1}, {kShadowShadow, CVCAEntry::kClassifiedAsFalseObject, 0}};
  for (const Case& c : cases) {
    TRun run;
    Play(run, true, EntryConfig(0, true), BornInside, 20, 2,
        [&](int, tracker::CFigure& f) { f.shadow_class_ = c.shadowClass; });
    EXPECT_EQ(StateOf(run), c.finalState) << c.shadowClass;
    EXPECT_EQ(run.log.Signals(), c.signals) << c.shadowClass;
    if (c.signals) {
      // Three samples more than 300 ms apart from the first judged frame: 1100, 1500, 1900.
      EXPECT_EQ(run.log.FirstTime(detSignal), 1900);
    }
  }
}

TEST(VCAEntry, ZeroViolationTimeGivesAFinitePercent) {
  TRun run;
  Play(run, true, EntryConfig(0), BornInside, 3);
  CVCAEntry::TFigureDesc d;
  d.state_ = CVCAEntry::kInside;
  d.shadow_.off_ = true;
  const float p = run.object->GetAlarmPercent(d);
  EXPECT_FALSE(std::isnan(p));
  EXPECT_EQ(p, 1.f);
  const double frame = run.details->GetDouble(Key("AlarmPercent"), -1);
  EXPECT_EQ(frame, 1.0);
}

// A configured violation time at either end of the range (as any configuration may hold) meets
// the frame times without overflowing: the longest never comes, the most negative is at once.
TEST(VCAEntry, ViolationTimesAtTheEndsOfTheRange) {
  struct TCase {
    int64_t violationMs;
    bool signals;
  };
  for (const TCase c :
       {TCase{std::numeric_limits<int64_t>::max(), false}, TCase{std::numeric_limits<int64_t>::min(), true}}) {
    for (const bool shadow : {false, true}) {
      TRun run;
      Play(run, true, EntryConfig(c.violationMs, shadow), BornInside, 12);
      EXPECT_EQ(run.log.Signals() > 0, c.signals) << c.violationMs << " " << shadow;
      const double percent = run.details->GetDouble(Key("AlarmPercent"), -1);
      EXPECT_TRUE(std::isfinite(percent)) << c.violationMs << " " << shadow;
    }
  }
}

} // namespace
} // namespace ynq

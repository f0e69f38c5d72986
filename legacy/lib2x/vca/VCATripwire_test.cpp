#include "legacy/lib2x/vca/VCATripwire.h"

#include <gtest/gtest.h>

#include "legacy/lib2x/tracker/Shadow.h"
#include "legacy/lib2x/vca/TrackerBasedTesting_test.h"

namespace ynq {
namespace {

using test::CScriptedTracker;
using test::Key;

constexpr int64_t kStart = 1000, kStep = 100;

// One line down the frame at x = 160 (y 20 to 220), in virtual units of the 320-wide frame.
CRefData TripwireConfig(const char* direction, bool shadowElimination = false) {
  CRefData config = test::OneLineConfig();
  config->AddString(Key("AlarmDirection"), direction);
  config->AddBool(Key("ShadowElimination"), shadowElimination);
  return config;
}

struct TRun {
  test::TAlarmLog log;  // outlives the object, which ends its alarms when it goes
  CScriptedTracker tracker{test::kFrameW, test::kFrameH};
  CVCATripwire object;
  std::vector<bool> lineFlagged;  // "IndexesOfCrossedLines" held 0, per frame
  int StateOf(int64_t id) const { return test::StateIn(object.Descriptors(), id); }
};

// Figure 7, a 20 x 40 box centred at (x(frame), 120), a frame every 100 ms.
template <class Path>
void Play(TRun& run, const CRefData& config, int frames, Path x, int shadowClass = kShadowObject) {
  run.object.SetReceiver(&run.log);
  run.tracker.SetTime(kStart);
  run.object.Configure(&run.tracker, config, kStart);
  run.log.events.clear();
  for (int i = 0; i < frames; ++i) {
    run.tracker.SetTime(kStart + i * kStep);
    const int cx = x(i);
    run.tracker.Place(7, cx - 10, 100, cx + 10, 140).shadow_class_ = shadowClass;
    CRefData details;
    run.object.ProcessFigures(details);
    CRefData flagged = details->GetRefData(Key("IndexesOfCrossedLines"));
    run.lineFlagged.push_back(flagged && flagged->Count() == 1 && flagged->GetInt(kKeyUnnamed, -1) == 0);
  }
}

int Rightwards(int i) { return 105 + 10 * i; }
int Leftwards(int i) { return 215 - 10 * i; }
int Clear(int i) { return 40 + 2 * i; }
// Over the line, then back over it.
int ThereAndBack(int i) { return i < 12 ? 105 + 10 * i : 215 - 10 * (i - 12); }

// The box touches the line while its centre is within 10 px of x = 160 (frames 5 and 6); the
// crossing is seen at frame 6 but the alarm waits for the first frame clear of the line, 7.
TEST(VCATripwire, ScriptedCrossingsEachWay) {
  struct Case {
    const char* name;
    const char* direction;
    int (*x)(int);
    int64_t signalAt;  // -1 none
    int leftToRight, rightToLeft;
  } cases[] = {
      {"rightwards, both directions", "", Rightwards, 1700, 0, 1},
      {"leftwards, both directions", "", Leftwards, 1700, 1, 0},
      {"rightwards, RightToLeft only", "RightToLeft", Rightwards, 1700, 0, 1},
      {"rightwards, LeftToRight only", "LeftToRight", Rightwards, -1, 0, 0},
      {"clear of the line", "", Clear, -1, 0, 0},
      {"over and back counts once", "", ThereAndBack, 1700, 0, 1},
  };
  for (const Case& c : cases) {
    TRun run;
    Play(run, TripwireConfig(c.direction), 24, c.x);
    EXPECT_EQ(run.log.Signals(), c.signalAt < 0 ? 0 : 1) << c.name;
    EXPECT_EQ(run.log.FirstTime(detSignal), c.signalAt) << c.name;
    EXPECT_EQ(run.log.Restores(), 0) << c.name;
    EXPECT_EQ(run.object.Counts()[1], c.leftToRight) << c.name;
    EXPECT_EQ(run.object.Counts()[2], c.rightToLeft) << c.name;
    if (c.x != Clear) {
      // Flagged while touched and while the crossing stays visible in the history.
      EXPECT_TRUE(run.lineFlagged[5] && run.lineFlagged[6]) << c.name;
      EXPECT_FALSE(run.lineFlagged[1]) << c.name;
    } else {
      for (bool flagged : run.lineFlagged)
        EXPECT_FALSE(flagged) << c.name;
    }
  }
}

TEST(VCATripwire, AlarmLastsUntilTheFigureLeaves) {
  TRun run;
  Play(run, TripwireConfig(""), 12, Rightwards);
  ASSERT_EQ(run.log.Signals(), 1);
  EXPECT_EQ(run.StateOf(7), CVCATripwire::kCrossed);
  EXPECT_EQ(run.object.FiguresInAlarm(), 1);
  run.tracker.SetTime(kStart + 12 * kStep);
  run.tracker.Remove(7);
  CRefData details;
  run.object.ProcessFigures(details);
  EXPECT_EQ(run.log.Restores(), 1);
  EXPECT_EQ(run.log.FirstTime(detRestore), kStart + 12 * kStep);
  EXPECT_EQ(run.object.FiguresInAlarm(), 0);
}

TEST(VCATripwire, ShadowCheckOnCrossings) {
  struct Case {
    int shadowClass;
    int state;
    int signals;
  } cases[] = {{kShadowObject, CVCATripwire::kCrossed, 1}, {kShadowReflection, CVCATripwire::kClassifiedAsFalseObject, 0}};
  for (const Case& c : cases) {
    TRun run;
    Play(run, TripwireConfig("", true), 20, Rightwards, c.shadowClass);
    EXPECT_EQ(run.StateOf(7), c.state) << c.shadowClass;
    EXPECT_EQ(run.log.Signals(), c.signals) << c.shadowClass;
    if (c.signals) {
      // Samples at 1700, 2100 and 2500 ms.
      EXPECT_EQ(run.log.FirstTime(detSignal), 2500);
    }
  }
}

TEST(VCATripwire, LinesReadBackInVirtualUnits) {
  CScriptedTracker tracker(test::kFrameW, test::kFrameH);
  CVCATripwire object;
  object.Configure(&tracker, TripwireConfig("RightToLeft"), kStart);
  ASSERT_EQ(object.Lines().size(), 1u);
  EXPECT_EQ(object.Lines()[0].x1, 160);
  EXPECT_EQ(object.Lines()[0].y2, 220);
  EXPECT_EQ(object.AlarmDirection(), 2);
  CRefData back = object.GetConfig();
  CStr direction = back->GetString(Key("AlarmDirection"), "");
  EXPECT_TRUE(direction == "RightToLeft");
  CRefData line = back->GetRefData(Key("Lines"))->GetRefDataAt(0);
  EXPECT_EQ(line->GetInt(Key("X0"), -1), 8192);
  EXPECT_EQ(line->GetInt(Key("Y0"), -1), 1024);
  EXPECT_EQ(line->GetInt(Key("Y1"), -1), 11264);
  // A "Lines" element that is no tree, or lacks coordinates, is a line at the origin.
  CRefData odd;
  CRefData lines;
  lines->AddInt(kKeyUnnamed, 5);
  odd->AddRefData(Key("Lines"), lines);
  object.Configure(&tracker, odd, kStart);
  ASSERT_EQ(object.Lines().size(), 1u);
  EXPECT_EQ(object.Lines()[0].x2, 0);
}

} // namespace
} // namespace ynq

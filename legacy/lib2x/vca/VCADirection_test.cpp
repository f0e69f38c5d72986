#include "legacy/lib2x/vca/VCADirection.h"

#include <memory>

#include <gtest/gtest.h>

#include "legacy/lib2x/vca/TrackerBasedTesting_test.h"

namespace ynq {
namespace {

using test::CScriptedTracker;
using test::Key;

constexpr int64_t kStart = 1000, kStep = 100;

struct TRun {
  test::TAlarmLog log;  // outlives the object, which ends its alarms when it goes
  CScriptedTracker tracker{test::kFrameW, test::kFrameH};
  CVCADirection object;
  CRefData details;
  int StateOf(int64_t id) const { return test::StateIn(object.Descriptors(), id); }
};

// Figure 7, a 20 x 40 box, centred at x(frame) and y = 120, one frame every 100 ms.
template <class Path>
void Play(TRun& run, const CRefData& config, int frames, Path x) {
  run.object.SetReceiver(&run.log);
  run.tracker.SetTime(kStart);
  run.object.Configure(&run.tracker, config, kStart);
  run.log.events.clear();
  for (int i = 0; i < frames; ++i) {
    run.tracker.SetTime(kStart + i * kStep);
    const int cx = x(i);
    run.tracker.Place(7, cx - 10, 100, cx + 10, 140);
    run.details = CRefData();
    run.object.ProcessFigures(run.details);
  }
}

CRefData RightwardsConfig(int64_t violationMs) {
  CRefData config;
  config->AddDouble(Key("AlarmDirectionDeg"), 0);
  config->AddDouble(Key("AlarmDirectionDegRange"), 45);
  config->AddInt64(Key("ViolationTimeMs"), violationMs);
  return config;
}

// At 5 px a frame the smoothed centroid has moved 30 px over the 600 ms the motion vector needs
// first at 1700 ms (the first item older than 500 ms that is not the oldest).
TEST(VCADirection, ScriptedMotionsAgainstARightwardsDirection) {
  struct Case {
    const char* name;
    int64_t violation;
    int (*x)(int);
    int finalState;
    int64_t signalAt;  // -1: none
  } cases[] = {
      {"rightwards", 1000, [](int i) { return 60 + 5 * i; }, CVCADirection::kShadowChecked, 2700},
      {"leftwards", 1000, [](int i) { return 260 - 5 * i; }, CVCADirection::kOutside, -1},
      {"stops before the violation time", 1000, [](int i) { return 60 + 5 * std::min(i, 10); },
       CVCADirection::kOutside, -1},
      {"stops after the alarm", 1000, [](int i) { return 60 + 5 * std::min(i, 20); }, CVCADirection::kShadowChecked,
       2700},
      {"no violation time", 0, [](int i) { return 60 + 5 * i; }, CVCADirection::kShadowChecked, 1700},
  };
  for (const Case& c : cases) {
    TRun run;
    Play(run, RightwardsConfig(c.violation), 35, c.x);
    EXPECT_EQ(run.StateOf(7), c.finalState) << c.name;
    EXPECT_EQ(run.log.Signals(), c.signalAt < 0 ? 0 : 1) << c.name;
    EXPECT_EQ(run.log.FirstTime(detSignal), c.signalAt) << c.name;
    EXPECT_EQ(run.log.Restores(), 0) << c.name;
  }
}

TEST(VCADirection, LeavingTheMaskEndsTheAlarmAndTheRecordCarriesTheMotion) {
  CRefData config = RightwardsConfig(1000);
  config->AddRefData(Key("Masks"), test::MasksOf({{0, 0}, {200, 0}, {200, 240}, {0, 240}}));
  TRun run;
  // Box right edges 62 + 5 i: 197 inside at frame 27, 202 outside at frame 28 (3800 ms).
  Play(run, config, 26, [](int i) { return 52 + 5 * i; });
  ASSERT_EQ(run.log.Signals(), 1);
  CRefData record = run.details->GetRefData(Key("Figures"))->GetRefDataAt(0);
  CRefData vector = record->GetRefData(Key("SpeedVector2d"));
  // 30 px to the right in virtual units of the 320-wide frame.
  EXPECT_EQ(vector->GetInt(Key("X"), -1), 1536);
  EXPECT_EQ(vector->GetInt(Key("Y"), -1), 0);
  EXPECT_GE(run.details->GetDouble(Key("AlarmPercent"), -1), 1.0);

  for (int i = 26; i < 30; ++i) {
    run.tracker.SetTime(kStart + i * kStep);
    run.tracker.Place(7, 42 + 5 * i, 100, 62 + 5 * i, 140);
    CRefData details;
    run.object.ProcessFigures(details);
  }
  EXPECT_EQ(run.log.Restores(), 1);
  EXPECT_EQ(run.log.FirstTime(detRestore), 3800);
  EXPECT_EQ(run.StateOf(7), CVCADirection::kOutsideMask);
  EXPECT_EQ(run.object.FiguresInAlarm(), 0);
}

} // namespace
} // namespace ynq

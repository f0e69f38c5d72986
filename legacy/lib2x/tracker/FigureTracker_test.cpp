#include "legacy/lib2x/tracker/FigureTracker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/FlatGround_test.h"
#include "legacy/lib2x/tracker/SyntheticClip_test.h"

namespace ynq::tracker {
namespace {

using ynq::test::CSyntheticClip;
using ynq::test::TClipBox;
using ynq::test::TClipFrame;
using ynq::test::TClipShape;

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

CRefData Mode(const CFigureTracker& t, const char* key) { return t.Configuration()->GetRefData(Token(key)); }

TEST(Lib2xFigureTracker, EnvironmentAndLightModeChooseTheBackgroundAndRevivalWindow) {
  struct Case {
    int environment, light_mode;
    int background, revival;
    bool categorisation;
    int shadow;
  } cases[] = {
      {CFigureTracker::kIndoor, 0, CBackgroundHandler::kRunningVar, 1000, true, 0},
      {CFigureTracker::kOutdoor, 0, CBackgroundHandler::kRunningVar, 1000, true, 1},
      {CFigureTracker::kOutdoor, 1, CBackgroundHandler::kRunningVar, 1000, true, 0},
      {CFigureTracker::kTraffic, 0, CBackgroundHandler::kRunningVar, 1000, false, 1},
      {CFigureTracker::kTraffic, 1, CBackgroundHandler::kNight, 200, false, 0},
      {7, 2, CBackgroundHandler::kRunningVar, 1000, true, 1}, // Testing; 2 is day
      {-1, 0, CBackgroundHandler::kSimple, 1000, false, 0},   // no presets: the defaults
  };
  for (const Case& c : cases) {
    CFigureTracker t(nullptr);
    t.Configure(640, 480, CRefData(), c.environment, c.light_mode);
    EXPECT_TRUE(t.IsConfigured());
    EXPECT_EQ(t.Background().Mode(), c.background) << c.environment << "/" << c.light_mode;
    EXPECT_EQ(t.RevivalWindowMs(), c.revival) << c.environment << "/" << c.light_mode;
    EXPECT_EQ(t.CategorisationEnabled(), c.categorisation) << c.environment;
    EXPECT_EQ(t.ShadowLevel(), c.shadow) << c.environment << "/" << c.light_mode;
    EXPECT_EQ(t.LargestFigureArea(), 92160);
    EXPECT_EQ(t.GetStatus(), 1);
    EXPECT_TRUE(t.IsInReset());
    EXPECT_EQ(t.ResetTimerMs(), 14000);
    EXPECT_FLOAT_EQ(t.FilledAreaRatioLimit(), c.environment == CFigureTracker::kTraffic ? 0.8f : 0.5f);
  }
}

TEST(Lib2xFigureTracker, SensitivityGivesTheRunningVarianceThreshold) {
  for (auto [sensitivity, threshold] : {std::pair{50.0, 17}, {-1.0, 20}, {100.0, 0}}) {
    CRefData c;
    if (sensitivity >= 0)
      c->GetOrAddRefData(Token("DayMode"))->AddDouble(Token("Sensitivity"), sensitivity);
    CFigureTracker t(nullptr);
    t.Configure(320, 240, c, CFigureTracker::kOutdoor, 0);
    const CRefData running = Mode(t, "DayMode")->GetRefData(Token("RunningVarBackground"));
    EXPECT_EQ(running->GetDouble(Token("Threshold"), -1), threshold) << sensitivity;
    EXPECT_EQ(t.Background().RunningVarThreshold(), threshold) << sensitivity;
  }
}

TEST(Lib2xFigureTracker, TopLevelKeysReachBothModeTreesAndTheReportedConfigurationKeepsItsOwnDefaults) {
  CRefData c;
  c->AddInt(Token("MaxFollowingDistance"), 40);
  c->AddInt(Token("MeterToTrack"), 5); // not a Double: counts as missing
  c->GetOrAddRefData(Token("DayMode"))->AddInt(Token("ShadowLevel"), 3);
  CFigureTracker t(nullptr);
  t.Configure(320, 240, c, -1, 0);
  for (const char* key : {"DayMode", "NightMode"}) {
    const CRefData mode = Mode(t, key);
    EXPECT_EQ(mode->GetInt(Token("MaxFollowingDistance"), 0), 40) << key;
    EXPECT_EQ(mode->GetInt(Token("MinTimeToTrackMs"), 0), 200) << key;
    EXPECT_DOUBLE_EQ(mode->GetDouble(Token("MeterToTrack"), 0), 2.3) << key;
  }
  EXPECT_EQ(t.ShadowLevel(), 3); // left as given without an environment
  EXPECT_EQ(c->Count(), 3);      // the caller's tree is not touched
  const CRefData reported = t.GetConfiguration();
  EXPECT_EQ(reported->GetInt(Token("MinTimeToTrackMs"), 0), 1000);
  EXPECT_EQ(reported->GetInt(Token("MaxFollowingDistance"), 0), 40);
  EXPECT_EQ(reported->GetString(Token("TrackFiltering"), "").c_str(), std::string("off"));
  EXPECT_DOUBLE_EQ(reported->GetRefData(Token("DayMode"))->GetDouble(Token("Sensitivity"), 0), 50);
}

TEST(Lib2xFigureTracker, DayModeBeforeConfigureIsOnlyStoredAndASwitchRestartsTheReset) {
  CFigureTracker t(nullptr);
  t.SetDayMode(1);
  EXPECT_FALSE(t.DayMode());
  t.Configure(320, 240, CRefData(), CFigureTracker::kTraffic, 0);
  EXPECT_TRUE(t.DayMode());
  EXPECT_EQ(t.Background().Mode(), CBackgroundHandler::kRunningVar);
  const TClipFrame f = CSyntheticClip(320, 240).Frame(0);
  for (int i = 0; i < 360; ++i)
    t.Track(f.planes[0], f.planes[1], f.planes[2], i * 40);
  EXPECT_FALSE(t.IsInReset());
  t.SetDayMode(1);
  EXPECT_EQ(t.Background().Mode(), CBackgroundHandler::kNight);
  EXPECT_EQ(t.RevivalWindowMs(), 200);
  EXPECT_TRUE(t.IsInReset());
  EXPECT_EQ(t.GetStatus(), 1);
}

TEST(Lib2xFigureTracker, FramesBeforeConfigureOrWhileDisabledAreRefused) {
  CFigureTracker t(nullptr);
  t.OwnOsdTree().SetEnabled(true);
  const TClipFrame f = CSyntheticClip(64, 48).Frame(0);
  t.Track(f.planes[0], f.planes[1], f.planes[2], 1000);
  EXPECT_EQ(t.GetTimestamp(), 0);
  EXPECT_EQ(t.GetStatus(), 0);
  EXPECT_EQ(t.GetStatusName(), "Not Configured");

  CRefData c;
  c->AddBool(Token("Enabled"), false);
  t.Configure(64, 48, c, CFigureTracker::kOutdoor, 0);
  EXPECT_TRUE(t.IsConfigured());
  EXPECT_FALSE(t.IsEnabled());
  EXPECT_EQ(t.GetOsdNode(".")->text.Joined(), "Tracker: disabled\n");
  t.Track(f.planes[0], f.planes[1], f.planes[2], 5000);
  EXPECT_EQ(t.GetTimestamp(), 0);
  EXPECT_EQ(t.GetOsdNode(".")->text.Joined(), "Tracker is disabled: frame-timestamp: 5000\n");
}

TEST(Lib2xFigureTracker, TheResetCountsFrameTimeAndEqualTimesDoNotAdvanceIt) {
  CFigureTracker t(nullptr);
  t.Configure(64, 48, CRefData(), CFigureTracker::kOutdoor, 0);
  const TClipFrame f = CSyntheticClip(64, 48).Frame(0);
  t.Track(f.planes[0], f.planes[1], f.planes[2], 100); // first frame: the timer is not counted
  EXPECT_EQ(t.ResetTimerMs(), 14000);
  t.Track(f.planes[0], f.planes[1], f.planes[2], 100);
  EXPECT_EQ(t.ResetTimerMs(), 14000);
  t.Track(f.planes[0], f.planes[1], f.planes[2], 140);
  EXPECT_EQ(t.ResetTimerMs(), 13960);
  for (int64_t time = 180; time <= 14100; time += 40)
    t.Track(f.planes[0], f.planes[1], f.planes[2], time);
  EXPECT_EQ(t.ResetTimerMs(), 0);
  EXPECT_FALSE(t.IsInReset());
  EXPECT_EQ(t.GetStatus(), 1);
  t.Track(f.planes[0], f.planes[1], f.planes[2], 14140);
  EXPECT_EQ(t.GetStatus(), 2);
  EXPECT_EQ(t.GetStatusName(), "Working");
}

// How a clip was followed: each true shape against the figure that overlaps it best.
struct TFollowing {
  int frames_seen = 0;       // frames in which the shape was visible after the first report
  int frames_found = 0;      // of those, frames with a tracked figure overlapping it
  int first_report = -1;     // shape frame of the first tracked figure on it
  int identity_switches = 0; // changes of the figure id following the shape
  std::vector<double> ious;
  double MedianIoU() {
    if (ious.empty())
      return 0;
    std::sort(ious.begin(), ious.end());
    return ious[ious.size() / 2];
  }
};

// The visible (and, with `trackedOnly`, tracked) figure whose box overlaps the true box best:
// its id (0 for none) and the overlap.
std::pair<int64_t, double> BestFollower(CFigureTracker& t, const TClipBox& truth, bool trackedOnly) {
  std::pair<int64_t, double> best{0, 0.0};
  for (auto& [id, figure] : t.GetFigures()) {
    if (figure.hidden_ || (trackedOnly && !figure.tracked_))
      continue;
    const TClipBox box{0, figure.outline_.left, figure.outline_.top, figure.outline_.right + 1,
                       figure.outline_.bottom + 1};
    if (const double iou = ynq::test::BoxIoU(truth, box); iou > best.second)
      best = {id, iou};
  }
  return best;
}

// The steps' budgets count processor ticks: a test machine under load (or an unoptimised build)
// would drop primitives for a frame now and then and the figures' paths with them. Expiry has a
// test of its own.
void LiftBudgets(CFigureTracker& t) {
  t.assignment_budget_ = UINT64_MAX;
  t.colors_budget_ = UINT64_MAX;
}

std::map<int, TFollowing> RunClip(CFigureTracker& t, const CSyntheticClip& clip, int shape_frames,
                                  int* tracked_after = nullptr, int after_frame = 1 << 30) {
  LiftBudgets(t);
  std::map<int, TFollowing> out;
  std::map<int, int64_t> last_id;
  for (int i = 0; i < CSyntheticClip::ClipIndex(shape_frames); ++i) {
    const TClipFrame f = clip.Frame(i);
    t.Track(f.planes[0], f.planes[1], f.planes[2], f.time_ms);
    const int frame = i - ynq::test::kClipResetFrames;
    if (tracked_after != nullptr && frame >= after_frame)
      for (auto& [id, figure] : t.GetFigures())
        *tracked_after += figure.tracked_ && !figure.hidden_;
    for (const TClipBox& truth : f.boxes) {
      TFollowing& fo = out[truth.id];
      const auto [best_id, best] = BestFollower(t, truth, true);
      if (fo.first_report < 0 && best > 0)
        fo.first_report = frame;
      if (fo.first_report < 0)
        continue;
      ++fo.frames_seen;
      if (best > 0) {
        ++fo.frames_found;
        fo.ious.push_back(best);
        if (last_id.count(truth.id) && last_id[truth.id] != best_id)
          ++fo.identity_switches;
        last_id[truth.id] = best_id;
      }
    }
  }
  return out;
}

// Prints how each shape was followed and holds it to the figures we promise: 90 % recall after the
// first report, median overlap 0.5, a report within a second, at most `switches` id changes.
void ExpectFollowed(std::map<int, TFollowing>& result, const char* clip, int switches) {
  for (auto& [id, fo] : result) {
    const double recall = fo.frames_seen ? double(fo.frames_found) / fo.frames_seen : 0;
    std::printf("%s shape %d: recall %.3f first report at frame %d, identity switches %d, median IoU %.3f\n", clip, id,
                recall, fo.first_report, fo.identity_switches, fo.MedianIoU());
    EXPECT_GE(fo.first_report, 0) << clip << " " << id;
    // The rules want 200 ms of life and some travel first: within a second of appearing.
    EXPECT_LE(fo.first_report, 25) << clip << " " << id;
    EXPECT_GE(recall, 0.9) << clip << " " << id;
    EXPECT_LE(fo.identity_switches, switches) << clip << " " << id;
    EXPECT_GE(fo.MedianIoU(), 0.5) << clip << " " << id;
  }
}

TEST(Lib2xFigureTracker, FollowsAWalkerAcrossTheScene) {
  CSyntheticClip clip(320, 240, 11);
  clip.SetNoise(4);
  TClipShape walker;
  walker.id = 1;
  walker.x = 50;
  walker.y = 90;
  walker.width = 16;
  walker.height = 40;
  walker.vx = 2;
  walker.y_value = 200;
  walker.last_frame = 100;
  clip.AddShape(walker);
  CFigureTracker t(nullptr);
  t.Configure(320, 240, CRefData(), CFigureTracker::kOutdoor, 0);
  std::map<int, TFollowing> result = RunClip(t, clip, 110);
  ASSERT_EQ(result.size(), 1u);
  ExpectFollowed(result, "walker", 0);
}

TEST(Lib2xFigureTracker, AStoppingShapeKeepsItsIdAndALeavingOneIsForgotten) {
  CSyntheticClip clip(320, 240, 17);
  clip.SetNoise(4);
  TClipShape stopper;
  stopper.id = 1;
  stopper.x = 40, stopper.y = 60, stopper.width = 16, stopper.height = 36, stopper.vx = 2;
  stopper.stop_from = 30, stopper.stop_to = 80; // 50 frames: 2 s
  stopper.last_frame = 120;
  TClipShape crosser;
  crosser.id = 2;
  crosser.x = -20, crosser.y = 160, crosser.width = 20, crosser.height = 30, crosser.vx = 5;
  crosser.y_value = 40; // darker than the background
  clip.AddShape(stopper);
  clip.AddShape(crosser);
  CFigureTracker t(nullptr);
  t.Configure(320, 240, CRefData(), CFigureTracker::kOutdoor, 0);
  std::map<int, TFollowing> result = RunClip(t, clip, 125);
  ASSERT_EQ(result.size(), 2u);
  ExpectFollowed(result, "halting and leaving", 0);
  // The crosser left at about frame 68; 4 s (100 frames) later nothing is near its row.
  for (int i = CSyntheticClip::ClipIndex(126); i < CSyntheticClip::ClipIndex(175); ++i) {
    const TClipFrame f = clip.Frame(i);
    t.Track(f.planes[0], f.planes[1], f.planes[2], f.time_ms);
  }
  for (auto& [id, figure] : t.GetFigures())
    EXPECT_TRUE(figure.hidden_ || figure.outline_.top < 140) << id;
}

// Two shapes crossing each other: each keeps being followed, with at most one identity switch
// for the crossing.
TEST(Lib2xFigureTracker, TwoShapesCrossing) {
  CSyntheticClip clip(320, 240, 19);
  clip.SetNoise(4);
  TClipShape a, b;
  a.id = 1, a.x = 40, a.y = 100, a.width = 16, a.height = 36, a.vx = 3, a.y_value = 210, a.last_frame = 80;
  b.id = 2, b.x = 264, b.y = 104, b.width = 16, b.height = 36, b.vx = -3, b.y_value = 30, b.last_frame = 80;
  clip.AddShape(a);
  clip.AddShape(b);
  CFigureTracker t(nullptr);
  t.Configure(320, 240, CRefData(), CFigureTracker::kOutdoor, 0);
  std::map<int, TFollowing> result = RunClip(t, clip, 80);
  ASSERT_EQ(result.size(), 2u);
  ExpectFollowed(result, "crossing", 1);
}

// The assignment's clock budget running out leaves the figures not yet scored without
// primitives for that frame, says so, and the step still ends cleanly.
TEST(Lib2xFigureTracker, AnExpiredAssignmentBudgetGivesItsTextAndACleanStep) {
  CSyntheticClip clip(160, 120, 29);
  clip.SetNoise(2);
  TClipShape a, b;
  a.id = 1, a.x = 30, a.y = 40, a.width = 10, a.height = 24, a.vx = 1, a.y_value = 220;
  b.id = 2, b.x = 110, b.y = 40, b.width = 10, b.height = 24, b.vx = -1, b.y_value = 220;
  clip.AddShape(a);
  clip.AddShape(b);
  CFigureTracker t(nullptr);
  t.OwnOsdTree().SetEnabled(true);
  t.Configure(160, 120, CRefData(), CFigureTracker::kOutdoor, 0);
  int i = 0;
  for (; i < CSyntheticClip::ClipIndex(10); ++i) {
    const TClipFrame f = clip.Frame(i);
    t.Track(f.planes[0], f.planes[1], f.planes[2], f.time_ms);
  }
  size_t visible = 0;
  for (auto& [id, figure] : t.GetFigures())
    visible += !figure.hidden_;
  ASSERT_GE(visible, 2u);
  t.assignment_budget_ = 0;
  const TClipFrame f = clip.Frame(i);
  t.Track(f.planes[0], f.planes[1], f.planes[2], f.time_ms);
  const std::string text = t.GetOsdNode("TrackerCalcMsr")->text.Joined();
  EXPECT_NE(text.find("Tracker timeout in TrackFiguresByNewPrimitives"), std::string::npos) << text;
  EXPECT_EQ(t.GetStatus(), 2);
  EXPECT_EQ(t.GetTimestamp(), f.time_ms);
  t.assignment_budget_ = 10000000;
  const TClipFrame g = clip.Frame(i + 1);
  t.Track(g.planes[0], g.planes[1], g.planes[2], g.time_ms);
  EXPECT_EQ(t.GetOsdNode("TrackerCalcMsr")->text.Joined().find("Tracker timeout in TrackFiguresByNewPrimitives"),
            std::string::npos);
}

// Shapes in the colour table's red row (128, 128, 248) and blue row (128, 192, 64): the metadata
// of the figure following each names its colour under "ObjectColors" and not the other's.
TEST(Lib2xFigureTracker, FiguresOfRedAndBlueShapesCarryTheirColoursInTheMetadata) {
  CSyntheticClip clip(320, 240, 31);
  clip.SetNoise(3);
  TClipShape red, blue;
  red.id = 1, red.x = 40, red.y = 60, red.width = 20, red.height = 40, red.vx = 3, red.last_frame = 70;
  red.y_value = 128, red.u_value = 128, red.v_value = 248;
  blue.id = 2, blue.x = 260, blue.y = 150, blue.width = 20, blue.height = 40, blue.vx = -3, blue.last_frame = 70;
  blue.y_value = 128, blue.u_value = 192, blue.v_value = 64;
  clip.AddShape(red);
  clip.AddShape(blue);
  CFigureTracker t(nullptr);
  t.Configure(320, 240, CRefData(), CFigureTracker::kOutdoor, 0);
  std::map<int, TFollowing> result = RunClip(t, clip, 60);
  ASSERT_EQ(result.size(), 2u);
  ExpectFollowed(result, "colours", 0);
  const std::vector<TClipBox> truths = clip.Boxes(CSyntheticClip::ClipIndex(59));
  CRefData metadata;
  t.WriteMetadata(metadata);
  std::map<int64_t, std::set<int>> colours; // figure id -> palette indexes
  const CRefData figures = metadata->GetRefData(Token("Figures"));
  ASSERT_TRUE(figures);
  for (int i = 0; i < figures->Count(); ++i) {
    const CRefData record = figures->GetRefDataAt(i);
    const CRefData list = record->GetRefData(Token("ObjectColors"));
    int64_t id = 0;
    record->GetInt64(Token("Id"), id, 0);
    for (int k = 0; list && k < list->Count(); ++k) {
      const CRefDataItem& item = list->At(k);
      int value = -1;
      if (item.type == rdtInt)
        std::memcpy(&value, item.value, sizeof value);
      colours[id].insert(value);
    }
  }
  const int redIndex = CRecColor::ToPaletteIndex(CRecColor::kCodes[0]);
  const int blueIndex = CRecColor::ToPaletteIndex(CRecColor::kCodes[3]);
  for (const TClipBox& truth : truths) {
    const auto [best_id, best] = BestFollower(t, truth, false);
    ASSERT_GT(best, 0.5) << truth.id;
    const std::set<int>& named = colours[best_id];
    std::printf("colour shape %d: figure %lld names %zu colours\n", truth.id, static_cast<long long>(best_id),
                named.size());
    EXPECT_EQ(named.count(redIndex), truth.id == 1 ? 1u : 0u) << truth.id;
    EXPECT_EQ(named.count(blueIndex), truth.id == 2 ? 1u : 0u) << truth.id;
  }
}

// Two shapes walk side by side as one figure, then the larger halts and they part: the figure
// divides, the larger part (nearer the area before the split) keeps its ID and the one walking
// on is followed under a new ID.
TEST(Lib2xFigureTracker, ShapesWalkingTogetherPartIntoTwoFigures) {
  CSyntheticClip clip(320, 240, 37);
  clip.SetNoise(3);
  TClipShape big, small;
  big.id = 1, big.x = 40, big.y = 80, big.width = 20, big.height = 44, big.vx = 3, big.y_value = 210;
  small.id = 2, small.x = 60, small.y = 96, small.width = 12, small.height = 28, small.vx = 3, small.y_value = 210;
  big.stop_from = 30, big.stop_to = 1000;
  big.last_frame = small.last_frame = 75;
  clip.AddShape(big);
  clip.AddShape(small);
  CFigureTracker t(nullptr);
  t.Configure(320, 240, CRefData(), CFigureTracker::kOutdoor, 0);
  LiftBudgets(t);
  auto follower = [&](const TClipBox& truth) { return BestFollower(t, truth, true).first; };
  int64_t together = 0;
  bool divided = false;
  for (int i = 0; i < CSyntheticClip::ClipIndex(75); ++i) {
    const TClipFrame f = clip.Frame(i);
    t.Track(f.planes[0], f.planes[1], f.planes[2], f.time_ms);
    // A frame's change event ends up in the figure's newest history item.
    for (auto& [id, figure] : t.GetFigures())
      divided = divided || (!figure.hidden_ && !figure.history_.empty() && figure.history_.back().change == 3);
    if (i == CSyntheticClip::ClipIndex(28)) {
      TClipBox both = f.boxes[0];
      both.right = std::max(f.boxes[0].right, f.boxes[1].right);
      together = follower(both);
    }
  }
  const std::vector<TClipBox> truths = clip.Boxes(CSyntheticClip::ClipIndex(74));
  ASSERT_EQ(truths.size(), 2u);
  const int64_t bigId = follower(truths[0]), smallId = follower(truths[1]);
  std::printf("parting: together %lld, then big %lld and small %lld\n", static_cast<long long>(together),
              static_cast<long long>(bigId), static_cast<long long>(smallId));
  EXPECT_NE(together, 0);
  EXPECT_TRUE(divided);
  EXPECT_EQ(bigId, together);
  EXPECT_NE(smallId, 0);
  EXPECT_NE(smallId, bigId);
}

TEST(Lib2xFigureTracker, WithTheSimpleBackgroundTheColourStepOnlySaysSo) {
  CFigureTracker t(nullptr);
  t.OwnOsdTree().SetEnabled(true);
  t.Configure(64, 48, CRefData(), -1, 0);
  ASSERT_EQ(t.Background().Mode(), CBackgroundHandler::kSimple);
  const TClipFrame f = CSyntheticClip(64, 48).Frame(0);
  for (int64_t time = 0; time <= 14200; time += 40)
    t.Track(f.planes[0], f.planes[1], f.planes[2], time);
  ASSERT_EQ(t.GetStatus(), 2);
  EXPECT_EQ(t.GetOsdNode("colors")->text.Joined(), "Foreground picture is not available\n");
}

TEST(Lib2xFigureTracker, TracksNothingInNoiseAndASlowLightRamp) {
  CSyntheticClip clip(320, 240, 13);
  clip.SetNoise(6);
  clip.SetLightRamp(0.5);
  CFigureTracker t(nullptr);
  t.Configure(320, 240, CRefData(), CFigureTracker::kOutdoor, 0);
  int tracked = 0;
  RunClip(t, clip, 150, &tracked, 0);
  EXPECT_EQ(tracked, 0);
}

} // namespace
} // namespace ynq::tracker

namespace ynq::tracker {
namespace {

// Traffic at night: cars are pairs of lamps 34 px (1.7 m) apart driving down the image, and a
// single lamp drives beside them. One tracked figure per car, none for the single lamp.
TEST(Lib2xFigureTracker, NightTrafficTracksCarsByTheirLampPairs) {
  // 20 px a metre at 320. Its lookup tables cannot be built: the reset must end all the same.
  test::CFlatGroundCalibrator ground(1024);
  CSyntheticClip clip(320, 240, 23);
  clip.SetDark(20);
  auto lamp = [&](int id, int x, int y) {
    TClipShape s;
    s.id = id, s.x = x, s.y = y, s.width = 4, s.height = 3, s.vy = 3, s.y_value = 250, s.last_frame = 60;
    clip.AddShape(s);
  };
  lamp(10, 58, 20), lamp(11, 92, 20);   // car 1
  lamp(20, 178, 40), lamp(21, 212, 40); // car 2
  lamp(30, 280, 30);                    // a single lamp
  CRefData c;
  CRefData line;
  line->AddInt(Token("X0"), 8192), line->AddInt(Token("Y0"), 2000), line->AddInt(Token("X1"), 8192),
      line->AddInt(Token("Y1"), 11000);
  c->GetOrAddRefData(Token("HighwaySettings"))->AddRefData(Token("DirectionLineVirtual"), line);
  CFigureTracker t(&ground);
  t.Configure(320, 240, c, CFigureTracker::kTraffic, 1);
  LiftBudgets(t);
  ASSERT_EQ(t.Background().Mode(), CBackgroundHandler::kNight);
  std::map<int, std::set<int64_t>> trackedOn; // car (or lamp) -> tracked figure ids on it
  for (int i = 0; i < CSyntheticClip::ClipIndex(60); ++i) {
    const TClipFrame f = clip.Frame(i);
    t.Track(f.planes[0], f.planes[1], f.planes[2], f.time_ms);
    std::map<int, TClipBox> cars;
    for (const TClipBox& b : f.boxes) {
      TClipBox& u = cars[b.id / 10];
      if (u.Area() == 0)
        u = b;
      u.left = std::min(u.left, b.left), u.top = std::min(u.top, b.top);
      u.right = std::max(u.right, b.right), u.bottom = std::max(u.bottom, b.bottom);
    }
    for (auto& [id, figure] : t.GetFigures()) {
      if (figure.hidden_ || !figure.tracked_)
        continue;
      const TClipBox box{0, figure.outline_.left, figure.outline_.top, figure.outline_.right + 1,
                         figure.outline_.bottom + 1};
      for (auto& [car, truth] : cars)
        if (test::BoxIoU(truth, box) > 0.2)
          trackedOn[car].insert(id);
    }
  }
  for (auto& [car, ids] : trackedOn)
    std::printf("night object %d: tracked figures %zu\n", car, ids.size());
  EXPECT_EQ(trackedOn[1].size(), 1u);
  EXPECT_EQ(trackedOn[2].size(), 1u);
  EXPECT_EQ(trackedOn[3].size(), 0u);
}

} // namespace
} // namespace ynq::tracker

namespace ynq::tracker {
namespace {

// Collision and area checks on figures placed by hand in a configured tracker.
class CTestTracker : public CFigureTracker {
public:
  // No environment: fusion is measured in the image (1 % of a quarter width), not in metres.
  CTestTracker() : CFigureTracker(nullptr) { Configure(640, 480, CRefData(), -1, 0); }
  CFigure& Add(int64_t id, int left, int top, int right, int bottom, int64_t born, CPolygon* primitive) {
    CPolygon box;
    box.SetRect(left, top, right, bottom);
    box.UpdateGeometry();
    outlines_.push_back(box);
    CFigure f(640, id, primitive ? TPrimitiveList{primitive} : TPrimitiveList(), born);
    f.outline_ = outlines_.back();
    f.born_ = born;
    figures_.Insert(id, f);
    return figures_.Get(id);
  }
  using CFigureTracker::CheckCollision;
  using CFigureTracker::CheckDivision;
  using CFigureTracker::DrawOsd;
  void EnableCategorisation() { categorisation_enabled_ = true; }
  void SetTime(int64_t ms) { timestamp_ms_ = ms; }
  const CFigureProximity& Following() const { return proximity_; }
  std::list<CPolygon> outlines_;
};

TEST(Lib2xFigureTracker, CollidingFiguresMergeIntoTheYoungerUnlessTooLarge) {
  CPolygon prim;
  prim.SetRect(0, 0, 4, 4);
  prim.UpdateGeometry();
  struct Case {
    int size;           // side of each square figure
    bool merged;        // the survivor absorbed the other
    bool primitivesOld; // the older figure has primitives
  } cases[] = {
      {40, true, true},   // small: the younger (born 2000) survives and absorbs
      {220, false, true}, // 2 x 48400 >= 92160: the older is hidden, nothing merged
      {220, false, false}, // no primitives: absorbed whatever the areas, reported as no merge
  };
  for (const Case& c : cases) {
    CTestTracker t;
    CFigure& older = t.Add(1, 100, 100, 100 + c.size, 100 + c.size, 1000, c.primitivesOld ? &prim : nullptr);
    CFigure& younger = t.Add(2, 100 + c.size, 100, 100 + 2 * c.size, 100 + c.size, 2000, &prim);
    EXPECT_EQ(t.CheckCollision(younger, older), c.merged) << c.size;
    EXPECT_TRUE(older.hidden_) << c.size;
    EXPECT_FALSE(younger.hidden_) << c.size;
    EXPECT_EQ(younger.absorbed_.Contains(1), c.merged || !c.primitivesOld) << c.size;
  }
}

TEST(Lib2xFigureTracker, AreaMismatchAgainstAbsorbedFigures) {
  CTestTracker t;
  CFigure& s = t.Add(5, 0, 0, 10, 10, 0, nullptr);
  EXPECT_EQ(AreaMismatch(s, s), 0); // no snapshots
  TFigureSnapshot snap;
  snap.id = 9;
  snap.area = 150;
  s.absorbed_.Insert(9, snap);
  CFigure& x = t.Add(6, 0, 0, 10, 20, 0, nullptr);
  const int32_t a = x.outline_.area;
  EXPECT_EQ(AreaMismatch(x, s), std::abs((150 - a) * 1024 / a));
  CFigure& empty = t.Add(7, 5, 5, 5, 5, 0, nullptr);
  empty.outline_.area = 0; // an outline of no area
  EXPECT_EQ(AreaMismatch(empty, s), 0);
}

// A figure over two primitives far apart: a big one on the left and a small one on the right,
// its last history item (40 ms ago) in `groups` groups, centred between them.
struct TDivided {
  CPolygon big, small;
  int64_t id = 0;
  TDivided(CTestTracker& t, int groups) {
    big.SetRect(100, 100, 140, 180);
    big.UpdateGeometry();
    small.SetRect(300, 100, 310, 120);
    small.UpdateGeometry();
    id = CFigure::NewFigureId();
    t.GetFigures().Insert(id, CFigure(640, id, TPrimitiveList{&big, &small}, 1000));
    CFigure& f = t.GetFigures().Get(id);
    f.UpdatePrimitives(t.Following());
    TFigureHistoryItem item;
    item.cx = 200, item.cy = 140, item.groupCount = groups, item.time = 1000;
    f.history_ = {item, item};
    t.SetTime(1040);
  }
  // The figure holding the primitive.
  static int64_t Holder(CTestTracker& t, const CPolygon* p) {
    for (auto& [key, figure] : t.GetFigures())
      for (const CPolygon* q : figure.primitives_)
        if (q == p)
          return key;
    return 0;
  }
};

TEST(Lib2xFigureTracker, DivisionKeepsTheIdWithThePartNearestTheAreaBeforeTheSplit) {
  CTestTracker t;
  TDivided d(t, 2);
  ASSERT_EQ(t.GetFigures().Get(d.id).groups_.size(), 2u);
  ASSERT_TRUE(t.CheckDivision(d.id));
  EXPECT_EQ(TDivided::Holder(t, &d.big), d.id);
  const int64_t other = TDivided::Holder(t, &d.small);
  EXPECT_GT(other, d.id);
  EXPECT_EQ(t.GetFigures().Get(d.id).change_, 3);
  EXPECT_EQ(t.GetFigures().Get(other).change_, 3);
  EXPECT_EQ(t.GetFigures().Get(other).outline_.left, 300);

  // In pieces now, but in one piece in the last frame: not divided.
  CTestTracker u;
  TDivided e(u, 1);
  EXPECT_FALSE(u.CheckDivision(e.id));
  EXPECT_EQ(u.GetFigures().Size(), 1u);
  EXPECT_EQ(u.GetFigures().Get(e.id).primitives_.size(), 2u);
}

// The figure had absorbed a figure: the part that moves from the figure's last centroid the way
// the absorbed one moved, and has its size, gets its ID back; the divided figure keeps the other.
TEST(Lib2xFigureTracker, DivisionGivesAnAbsorbedFigureItsIdBack) {
  // Far above the IDs the process hands out.
  constexpr int64_t kAbsorbed = 1000000007;
  struct Case {
    int dx, area;
    bool small; // the small part is the absorbed figure
  } cases[] = {{20, 200, true}, {-20, 3200, false}};
  for (const Case& c : cases) {
    CTestTracker t;
    TDivided d(t, 2);
    CFigure& s = t.GetFigures().Get(d.id);
    TFigureSnapshot absorbed;
    absorbed.id = kAbsorbed;
    absorbed.area = c.area;
    absorbed.dx = c.dx;
    absorbed.tracked = true;
    s.absorbed_.Insert(kAbsorbed, absorbed);
    ASSERT_TRUE(t.CheckDivision(d.id)) << c.dx;
    EXPECT_EQ(TDivided::Holder(t, &d.small), c.small ? kAbsorbed : d.id) << c.dx;
    EXPECT_EQ(TDivided::Holder(t, &d.big), c.small ? d.id : kAbsorbed) << c.dx;
    EXPECT_FALSE(t.GetFigures().Get(d.id).absorbed_.Contains(kAbsorbed)) << c.dx;
    EXPECT_EQ(t.GetFigures().Get(kAbsorbed).id_, kAbsorbed) << c.dx;
    EXPECT_EQ(t.GetFigures().Size(), 2u) << c.dx;
    EXPECT_EQ(t.GetFigures().Get(kAbsorbed).change_, 3) << c.dx;
  }
}

// The commands of a draw script read back by their wire layout (coded forms: one colour byte).
struct TDrawn {
  int opcode = 0, code = 0, background = 0, size = 0;
  std::vector<std::pair<int, int>> points;
  std::string text;
};
std::vector<TDrawn> ReadScript(const std::vector<uint8_t>& b) {
  std::vector<TDrawn> out;
  size_t i = 0;
  auto u16 = [&] { const int v = b[i] | (b[i + 1] << 8); i += 2; return v; };
  auto s16 = [&] { return static_cast<int>(static_cast<int16_t>(u16())); };
  auto point = [&] {
    const int x = s16();
    return std::pair(x, s16());
  };
  while (i + 2 <= b.size()) {
    TDrawn d;
    d.opcode = u16();
    switch (d.opcode) {
    case 3: // circle
      d.points.push_back(point());
      d.size = s16();
      d.code = b[i++];
      break;
    case 11: // line
      d.points.push_back(point());
      d.points.push_back(point());
      d.code = b[i++];
      break;
    case 13: { // text
      d.points.push_back(point());
      d.code = b[i++];
      d.background = b[i++];
      d.size = s16();
      const int n = u16();
      d.text.assign(b.begin() + long(i), b.begin() + long(i + size_t(n)));
      i += size_t(n);
      break;
    }
    case 15: // polygon
    case 17: { // filled polygon
      d.code = b[i++];
      for (int n = u16(); n > 0; --n)
        d.points.push_back(point());
      break;
    }
    default:
      ADD_FAILURE() << "opcode " << d.opcode;
      return out;
    }
    out.push_back(d);
  }
  return out;
}

std::vector<TDrawn> Drawn(CFigureTracker& t, const char* node) {
  COsdNode* n = t.GetOsdNode(node);
  return n->layer ? ReadScript(n->layer->GetScript()) : std::vector<TDrawn>{};
}

// A tracked figure with a track of three items (the middle one a division, the newest a
// revival) and two absorbed figures, and an untracked one without history.
TEST(Lib2xFigureTracker, TheDrawingShowsOutlinesTextsAndTracks) {
  CTestTracker t;
  t.OwnOsdTree().SetEnabled(true);
  t.EnableCategorisation();
  CFigure& f = t.Add(40, 100, 50, 140, 130, 0, nullptr);
  f.tracked_ = true;
  TFigureHistoryItem item;
  for (auto [x, y, change] : {std::tuple{110, 90, 0}, {120, 90, 3}, {130, 470, 4}}) {
    item.cx = x, item.cy = y, item.change = change, item.type = 2, item.category = 3;
    f.history_.push_back(item);
  }
  f.absorbed_.Insert(12, TFigureSnapshot{});
  f.absorbed_.Insert(5, TFigureSnapshot{});
  t.Add(41, 300, 300, 320, 330, 0, nullptr);
  t.DrawOsd();

  const std::vector<TDrawn> own = Drawn(t, ".");
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].opcode, 15);
  EXPECT_EQ(own[0].code, 7); // tracked
  EXPECT_EQ(own[1].code, 10);
  EXPECT_EQ(own[0].points.size(), size_t(f.outline_.Count()));
  EXPECT_EQ(own[0].points[0], std::pair(f.outline_[0].x, f.outline_[0].y));

  const std::vector<TDrawn> info = Drawn(t, "FigureInfo");
  ASSERT_EQ(info.size(), 4u);
  const char* lines[] = {"Id: 40\n", "Human(Vehicle)\n", "CollisionHistory:\n", " 5 12\n"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(info[size_t(i)].text, lines[i]);
    EXPECT_EQ(info[size_t(i)].code, 12);
    EXPECT_EQ(info[size_t(i)].background, 25);
    EXPECT_EQ(info[size_t(i)].size, 4);
    // From the newest centroid, its height kept 40 above the bottom, 4 down a line.
    EXPECT_EQ(info[size_t(i)].points[0], std::pair(130, 480 - 40 + 4 * i));
  }

  const std::vector<TDrawn> tracks = Drawn(t, "TrackerTracks");
  std::vector<std::string> kinds;
  for (const TDrawn& d : tracks) {
    EXPECT_EQ(d.code, 7);
    kinds.push_back(d.opcode == 11 ? "line" : d.opcode == 3 ? "circle" : d.text);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"line", "circle", "D", "line", "circle", "R"}));
  EXPECT_EQ(tracks[0].points[1], std::pair(120, 90));
  EXPECT_EQ(tracks[2].points[0], std::pair(125, 90)); // the label 5 to the right
  EXPECT_EQ(tracks[2].size, 2);
  EXPECT_EQ(tracks[2].background, 25);
}

// On real frames the primitives are drawn as the model found them and as the filter kept them.
TEST(Lib2xFigureTracker, TheDrawingShowsThePrimitivesBeforeAndAfterFiltering) {
  CSyntheticClip clip(160, 120, 41);
  clip.SetNoise(3);
  TClipShape a, bar;
  a.id = 1, a.x = 30, a.y = 40, a.width = 12, a.height = 30, a.vx = 2, a.y_value = 220;
  bar.id = 2, bar.x = 80, bar.y = 90, bar.width = 60, bar.height = 8, bar.vx = -1, bar.y_value = 250;
  clip.AddShape(a);
  clip.AddShape(bar);
  // The bar is wider than the filter lets through.
  CRefData c;
  CRefData day = c->GetOrAddRefData(Token("DayMode"));
  day->AddString(Token("DefaultBackgroundType"), "RunningVarBackground");
  day->GetOrAddRefData(Token("PrimitiveFilter"))->AddDouble(Token("MaxWidthOfPrimitivePercent"), 30);
  CFigureTracker t(nullptr);
  t.OwnOsdTree().SetEnabled(true);
  t.Configure(160, 120, c, -1, 0);
  ASSERT_EQ(t.Background().Mode(), CBackgroundHandler::kRunningVar);
  const int last = CSyntheticClip::ClipIndex(10);
  for (int i = 0; i <= last; ++i) {
    if (i == last)
      for (const char* node : {"primitives", "original primitives"})
        if (t.GetOsdNode(node)->layer)
          t.GetOsdNode(node)->layer->Clear();
    const TClipFrame f = clip.Frame(i);
    t.Track(f.planes[0], f.planes[1], f.planes[2], f.time_ms);
  }
  const std::vector<TDrawn> kept = Drawn(t, "primitives"), found = Drawn(t, "original primitives");
  ASSERT_EQ(kept.size(), t.Background().Primitives().size());
  ASSERT_EQ(found.size(), t.Background().RunningVar().Primitives().size());
  EXPECT_GT(found.size(), kept.size()); // the bar is filtered out
  ASSERT_GE(kept.size(), 1u);
  for (const TDrawn& d : kept)
    EXPECT_EQ(d.opcode * 100 + d.code, 17 * 100 + 32);
  for (const TDrawn& d : found)
    EXPECT_EQ(d.opcode * 100 + d.code, 17 * 100 + 31);
  EXPECT_EQ(kept[0].points.size(), size_t(t.Background().Primitives().front().Count()));
}

} // namespace
} // namespace ynq::tracker

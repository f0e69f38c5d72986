#include "legacy/lib2x/tracker/FigureTracker.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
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

std::map<int, TFollowing> RunClip(CFigureTracker& t, const CSyntheticClip& clip, int shape_frames,
                                  int* tracked_after = nullptr, int after_frame = 1 << 30) {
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
      double best = 0;
      int64_t best_id = 0;
      for (auto& [id, figure] : t.GetFigures()) {
        if (!figure.tracked_ || figure.hidden_)
          continue;
        const TClipBox box{0, figure.outline_.left, figure.outline_.top, figure.outline_.right + 1,
                           figure.outline_.bottom + 1};
        const double iou = ynq::test::BoxIoU(truth, box);
        if (iou > best) {
          best = iou;
          best_id = id;
        }
      }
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
  EXPECT_EQ(t.GetOsdNode("TrackerCalcMsr")->text.Joined().find("Tracker timeout"), std::string::npos);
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

} // namespace
} // namespace ynq::tracker

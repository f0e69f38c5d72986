/*
 * Pins the figure class's behaviour by building figures from small hand-made rectangles and
 * reading their fields directly. Most tests follow one path: primitives go in through the
 * constructor or SetPrimitives, UpdatePrimitives groups them under a proximity configuration, and
 * AddHistoryItem or a split then works on the result. Figures refer to primitives by pointer, so
 * the polygons are locals or vector elements that have to stay in place while a figure uses them.
 * Expected numbers come from the rectangle coordinates, at 20 pixels a metre where a calibrator is
 * involved.
 */
#include "legacy/lib2x/tracker/Figure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/FlatGround_test.h"
#include "legacy/lib2x/tracker/Proximity.h"
#include "legacy/lib2x/tracker/TrackedRules.h"
#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq::tracker {
namespace {

using test::CLineCollector;

CPolygon Rect(int l, int t, int r, int b) {
  CPolygon p;
  p.SetRect(l, t, r, b);
  p.UpdateGeometry();
  return p;
}

std::vector<TCPoint<int32_t>> PointsOf(const CPolygon& p) { return p.Points(); }

// The configured width has to match the frame width given to the figure, because the pixel
// distances depend on it; hence Settings(320) beside CFigure(320) and the default beside 640.
CFigureProximity Settings(int width = 640) {
  CFigureProximity s;
  s.Configure(nullptr, width, width * 3 / 4, CRefData()); // following 48 px at 640, fusion 2 px
  return s;
}

TEST(Lib2xFigure, IdsAreDistinctAcrossThreads) {
  std::vector<int64_t> a, b;
  std::thread ta([&] {
    for (int i = 0; i < 500; ++i)
      a.push_back(CFigure(320).id_);
  });
  // One thread constructs figures and the other asks for bare ids, so both routes must draw from
  // the same counter for the 1000 values to differ. Each thread fills its own vector, and the two
  // are merged only after the joins.
  std::thread tb([&] {
    for (int i = 0; i < 500; ++i)
      b.push_back(CFigure::NewFigureId());
  });
  ta.join();
  tb.join();
  std::set<int64_t> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), 1000u);
  EXPECT_GE(*all.begin(), 2); // the counter starts at 1 and is incremented before use
}

TEST(Lib2xFigure, PresenceCountsUpdatesWithAndWithoutPrimitives) {
  CPolygon p = Rect(10, 10, 30, 50);
  CFigure f(320, CFigure::NewFigureId(), &p, 1000);
  // The sign tells the kind of update: negative counts those with primitives, positive those
  // without. Construction with a primitive already counts as one, and a change of kind starts
  // again instead of counting back through the old value.
  EXPECT_EQ(f.presence_, -1);
  EXPECT_EQ(PointsOf(f.outline_), PointsOf(p));
  const CFigureProximity s = Settings(320);
  f.ClearPrimitives();
  f.UpdatePrimitives(s);
  EXPECT_EQ(f.presence_, 1);
  f.UpdatePrimitives(s);
  EXPECT_EQ(f.presence_, 2);
  // Setting primitives only resets the count to 0; the next update moves it to -1, and also
  // recomputes the primitive area and the groups.
  f.SetPrimitives({&p});
  EXPECT_EQ(f.presence_, 0);
  f.UpdatePrimitives(s);
  EXPECT_EQ(f.presence_, -1);
  EXPECT_EQ(f.primitive_area_, p.area);
  EXPECT_EQ(f.groups_.size(), 1u);
}

TEST(Lib2xFigure, HistoryIsCappedAndTheAreaTextsAreExact) {
  CPolygon p = Rect(10, 10, 30, 50);
  CFigure f(320, CFigure::NewFigureId(), &p, 0);
  f.UpdatePrimitives(Settings(320));
  CLineCollector quiet(false);
  // 101 items against a cap of 100: the item of time 0 drops out and time 40 becomes the front.
  // The running totals are not cut with the history, so frame_count_ still reaches 101.
  for (int i = 0; i < 101; ++i) {
    f.last_time_ = 40 * i;
    f.area_m2_ = i == 3 ? NAN : 2.0f;
    f.AddHistoryItem(nullptr, quiet);
  }
  ASSERT_EQ(f.history_.size(), 100u);
  EXPECT_EQ(f.history_.front().time, 40);
  EXPECT_EQ(f.frame_count_, 101);
  EXPECT_EQ(f.area_m2_count_, 100); // the NaN area is not summed
  // 101 items less the NaN one leave 100 areas of 2.0. A single NaN in the sum would spoil each
  // later average.
  EXPECT_DOUBLE_EQ(f.area_m2_sum_, 200.0);
  EXPECT_EQ(f.history_.back().groupCount, 1);
  EXPECT_FALSE(f.history_.back().groundValid);
  CLineCollector log;
  f.AddHistoryItem(nullptr, log);
  const std::string area = std::to_string(p.area);
  EXPECT_EQ(log.Joined(), "Area: " + area + " px\nAvgArea: " + area + " px\nAvgInfArea: " + area +
                              " px\nArea: 2.00 m2\nAvgArea: 2.00 m2\nAvgInfArea: 2.00 m2\n");
}

TEST(Lib2xFigure, TypeVoteSinceTrackedWithTiesToTheLowerCode) {
  CFigure f(320);
  // Sets last_time_ along with the item, since both the start of tracking and the time tracked so
  // far are measured from it.
  auto add = [&](int64_t time, int category) {
    TFigureHistoryItem item;
    item.time = time;
    item.category = category;
    f.history_.push_back(item);
    f.last_time_ = time;
  };
  add(0, 4);
  add(100, 4);
  EXPECT_EQ(f.ComputeType(), 0); // untracked
  // Tracking starts at last_time_, here 100, so the item at 0 has no vote while the one at 100
  // does.
  f.SetTracked(true);
  EXPECT_EQ(f.tracked_since_, 100);
  add(400, 3);
  EXPECT_EQ(f.ComputeType(), 0); // tracked for 300 ms
  add(600, 2);
  EXPECT_EQ(f.ComputeType(), 2); // 4 at 100, 3 and 2: a three-way tie goes to 2
  // Category 3 now has two votes, at 400 and 700, against one each for 4 and 2. The item of
  // category 0 added next does not change the winner.
  add(700, 3);
  EXPECT_EQ(f.ComputeType(), 3);
  add(800, 0);
  EXPECT_EQ(f.ComputeType(), 3);
  // The cached type is recomputed only when marked dirty.
  EXPECT_EQ(f.GetType(), 3);
  add(900, 4);
  add(950, 4);
  EXPECT_EQ(f.GetType(), 3);
  // From 100 on, category 4 has three votes (100, 900, 950) and 3 has two, but GetType keeps
  // returning 3 until the flag is set.
  f.type_dirty_ = true;
  EXPECT_EQ(f.GetType(), 4);
}

TEST(Lib2xFigure, MergingKeepsTheFirstSnapshotAndNeverDuplicatesAPrimitive) {
  CPolygon a = Rect(0, 0, 10, 10), b = Rect(20, 0, 30, 10), c = Rect(40, 0, 50, 10);
  // b belongs to both figures, so the union has three primitives, not four, and the host grows by
  // one, which is what change_ reports.
  CFigure host(320, CFigure::NewFigureId(), TPrimitiveList{&a, &b}, 0);
  CFigure other(320, CFigure::NewFigureId(), TPrimitiveList{&b, &c}, 0);
  other.area_sum_ = 500;
  other.frame_count_ = 7;
  other.tracked_ = true;
  host.area_sum_ = 100;
  host.frame_count_ = 3;
  host.last_time_ = 4000;
  host.MergeFrom(other, 4000);
  ASSERT_EQ(host.primitives_.size(), 3u);
  EXPECT_EQ(host.primitives_.back(), &c);
  EXPECT_TRUE(other.primitives_.empty());
  // Area sums are added, 100 + 500, while the frame count takes the larger of 3 and 7.
  EXPECT_EQ(host.area_sum_, 600);
  EXPECT_EQ(host.frame_count_, 7);
  EXPECT_EQ(host.change_, 1);
  EXPECT_TRUE(host.tracked_);
  EXPECT_EQ(host.tracked_since_, 4000);
  ASSERT_TRUE(host.absorbed_.Contains(other.id_));
  EXPECT_EQ(host.absorbed_.Get(other.id_).time, 4000);
  host.absorbed_.Tick(1000);
  // The first merge emptied the other figure, so it needs a primitive again before the second. c
  // is already in the host, and the snapshot keeps its time 4000 and its age of 1000 despite the
  // new merge time.
  other.SetPrimitives({&c});
  host.MergeFrom(other, 5000);
  EXPECT_EQ(host.absorbed_.Get(other.id_).time, 4000);
  EXPECT_EQ(host.absorbed_.AgeOf(other.id_), 1000);
  EXPECT_EQ(host.primitives_.size(), 3u);
}

// A figure walking at 1.5 m/s over a flat ground (20 pixels a metre at 320), committed through
// its own filters and the calibration.
TEST(Lib2xFigure, SpeedOverTheLastHalfSecond) {
  const test::CFlatGroundCalibrator calibrator(1024);
  CFigure f(320);
  CLineCollector quiet(false);
  std::vector<CPolygon> steps;
  // Reserving matters: the figure holds pointers into this vector, and a reallocation during the
  // loop would leave them dangling.
  steps.reserve(40);
  for (int n = 0; n < 40; ++n) {
    // 1.5 m/s is 30 pixels a second, or 1.2 pixels per 40 ms step, rounded to whole pixels; the
    // rounding is why the checks below allow a tolerance.
    const int x = 20 + static_cast<int>(std::lround(1.5 * 20 * n / 25.0));
    steps.push_back(Rect(x, 100, x + 12, 136));
    f.SetPrimitives({&steps.back()});
    f.UpdatePrimitives(Settings(320));
    f.last_time_ = 1000 + 40 * n;
    f.AddHistoryItem(&calibrator, quiet);
  }
  float speed = 0;
  ASSERT_TRUE(f.GetSpeedKmh(speed));
  EXPECT_NEAR(speed, 5.4, 0.3);
  int age = 0, dx = 0, dy = 0;
  ASSERT_TRUE(f.GetRecentDisplacement(age, dx, dy));
  // The reference is the youngest item more than 500 ms old. Items are 40 ms apart, so 480 is too
  // recent and 520 is taken: 13 steps, about 15.6 pixels.
  EXPECT_EQ(age, 520);
  EXPECT_NEAR(dx, 1.5 * 20 * 0.52, 1.5);
  EXPECT_EQ(dy, 0);

  // Exactly 2 m in 500 ms: no item more than 500 ms old, so the oldest is the reference.
  CFigure g(320);
  TFigureHistoryItem r, n;
  r.time = 1000;
  n.time = 1500;
  r.groundComputed = n.groundComputed = r.groundValid = n.groundValid = true;
  // 32 ground units stand for the 2 m, so 16 make a metre; 2 m in 0.5 s is 4 m/s, or 14.4 km/h.
  n.ground = {32, 0};
  g.history_ = {r, n};
  g.last_time_ = 1500;
  ASSERT_TRUE(g.GetSpeedKmh(speed));
  EXPECT_FLOAT_EQ(speed, 14.4f);
  // A reference without valid ground gives no speed, and the output is set to 0 instead of keeping
  // the earlier 14.4.
  g.history_.front().groundValid = false;
  EXPECT_FALSE(g.GetSpeedKmh(speed));
  EXPECT_EQ(speed, 0.f);
  g.history_.front().groundValid = true;
  // Equal times leave no elapsed time to divide by, so this is refused as well.
  g.history_.front().time = 1500;
  EXPECT_FALSE(g.GetSpeedKmh(speed));
  g.history_.pop_front();
  int64_t elapsed = -1;
  EXPECT_EQ(g.GetRecentDistanceSquared(elapsed), 0.f);
  EXPECT_EQ(elapsed, 0);
}

TEST(Lib2xFigure, CalibratedSizesKeepOnlyPlausibleValues) {
  CPolygon p = Rect(100, 60, 112, 96);
  CFigure f(320, CFigure::NewFigureId(), &p, 0);
  const test::CFlatGroundCalibrator ground(1024, -2000.f);
  f.UpdateCalibratedSize(320, &ground);
  // 20 pixels a metre: the box spans 13 x 37 pixels.
  EXPECT_NEAR(f.width_m_, 12 / 20.0, 0.01);
  EXPECT_NEAR(f.height_m_, 36 / 20.0, 0.01);
  EXPECT_NEAR(f.area_m2_, 12 * 36 / 400.0, 0.01);
  const float width = f.width_m_;
  const test::CFlatGroundCalibrator tiny(1, -2000.f); // a metre a virtual unit: 120 m and more
  // At this scale width and height are implausible and the earlier values stay, but the area has
  // no such filter and is overwritten.
  f.UpdateCalibratedSize(320, &tiny);
  EXPECT_EQ(f.width_m_, width);
  EXPECT_GT(f.area_m2_, 100000.f);
  const test::CFlatGroundCalibrator unconfigured(1024, -2000.f, false);
  f.UpdateCalibratedSize(320, &unconfigured);
  // Without a usable calibration the area becomes NaN, which AddHistoryItem leaves out of its sum,
  // while the width survives.
  EXPECT_TRUE(std::isnan(f.area_m2_));
  EXPECT_EQ(f.width_m_, width);
}

TEST(Lib2xFigure, OutlinesJoinNearAndFarPrimitivesAndShrinkWhenEmpty) {
  CPolygon a = Rect(0, 0, 20, 20), b = Rect(10, 10, 30, 30), far = Rect(100, 0, 110, 10);
  CFigure f(320, CFigure::NewFigureId(), TPrimitiveList{&a, &far, &b}, 0);
  // Everything is inside the outline's box, and the outline reaches into each primitive.
  EXPECT_EQ(f.outline_.left, 0);
  EXPECT_EQ(f.outline_.top, 0);
  // Right and bottom lie one past the largest coordinate: 110 gives 111 and 30 gives 31.
  EXPECT_EQ(f.outline_.right, 111);
  EXPECT_EQ(f.outline_.bottom, 31);
  for (const CPolygon* p : {&a, &b, &far})
    EXPECT_TRUE(f.outline_.Contains({p->centroidX, p->centroidY}) ||
                std::count(f.outline_.Points().begin(), f.outline_.Points().end(), p->Points()[0]) > 0)
        << p->left;
  // The joined outline carries the serial of the first primitive in the list.
  EXPECT_EQ(f.outline_.serial, a.serial);
  f.ClearPrimitives();
  const int32_t area = f.outline_.area;
  // With no primitives left, each rebuild shrinks the previous outline further instead of dropping
  // it at once.
  f.BuildOutline();
  EXPECT_LT(f.outline_.area, area);
  const int32_t smaller = f.outline_.area;
  f.BuildOutline();
  EXPECT_LT(f.outline_.area, smaller);
  CFigure empty(320);
  empty.BuildOutline();
  EXPECT_EQ(empty.outline_.Count(), 0);
}

TEST(Lib2xFigure, GroupsAreConnectedSetsInScanOrder) {
  // A close to C and B close to C only (following distance 48 px at 640).
  CPolygon a = Rect(0, 0, 10, 10), b = Rect(80, 0, 90, 10), c = Rect(40, 0, 50, 10), d = Rect(300, 0, 310, 10);
  CFigure f(640, CFigure::NewFigureId(), TPrimitiveList{&a, &b, &d, &c}, 0);
  f.UpdatePrimitives(Settings());
  ASSERT_EQ(f.groups_.size(), 2u);
  // Members are listed in the order they are reached: a finds c 30 pixels away, then c finds b,
  // though b precedes c in the figure's list. The gap of 70 between a and b alone would be too
  // wide.
  EXPECT_EQ(f.groups_.front().members, (TPrimitiveList{&a, &c, &b}));
  EXPECT_EQ(f.groups_.front().right, 91);
  EXPECT_EQ(f.groups_.back().members, (TPrimitiveList{&d}));
  EXPECT_EQ(f.history_.size(), 0u);
  // Clearing leaves the groups with empty member lists until the next grouping with primitives.
  f.ClearPrimitives();
  f.UpdatePrimitives(Settings());
  ASSERT_EQ(f.groups_.size(), 2u);
  EXPECT_TRUE(f.groups_.front().members.empty());
}

TEST(Lib2xFigure, SplittingOffTheFarthestGroup) {
  const CFigureProximity s = Settings();
  CPolygon a = Rect(0, 0, 10, 10), b = Rect(40, 0, 50, 10), far = Rect(300, 0, 310, 10);
  CFigure single(640, CFigure::NewFigureId(), TPrimitiveList{&a, &b}, 0);
  single.UpdatePrimitives(s);
  TPrimitiveList out;
  // A figure with one group has nothing to split off.
  EXPECT_FALSE(single.SplitOffFarestGroup(s, out));

  CFigure two(640, CFigure::NewFigureId(), TPrimitiveList{&a, &far, &b}, 0);
  two.UpdatePrimitives(s);
  ASSERT_EQ(two.groups_.size(), 2u);
  // Both groups are equally far from each other: the first is chosen.
  EXPECT_EQ(two.ChooseFarestPrimitiveGroup(), two.groups_.begin());
  ASSERT_TRUE(two.SplitOffFarestGroup(s, out));
  // The chosen group moves to the output and the figure keeps the rest, even when the chosen group
  // is the larger one.
  EXPECT_EQ(out, (TPrimitiveList{&a, &b}));
  EXPECT_EQ(two.primitives_, (TPrimitiveList{&far}));

  // Three groups: the one whose nearest neighbour is farthest.
  CPolygon g1 = Rect(0, 0, 10, 10), g2 = Rect(100, 0, 110, 10), g3 = Rect(400, 0, 410, 10);
  CFigure three(640, CFigure::NewFigureId(), TPrimitiveList{&g1, &g2, &g3}, 0);
  three.UpdatePrimitives(s);
  ASSERT_EQ(three.groups_.size(), 3u);
  // Nearest-neighbour gaps are 90, 90 and 290 pixels, so the third group wins.
  EXPECT_EQ(three.ChooseFarestPrimitiveGroup()->members.front(), &g3);

  // Fusion-close rests are not split: with a fusion distance of 60 pixels the far part fuses.
  CRefData wide;
  wide->AddInt(CTokenContainer::Instance().FindOrAddToken("FusionDistance"), 100);
  wide->AddInt(CTokenContainer::Instance().FindOrAddToken("MaxFollowingDistance"), 5);
  CFigureProximity fusing;
  fusing.Configure(nullptr, 640, 480, wide);
  CPolygon n1 = Rect(0, 0, 10, 10), n2 = Rect(30, 0, 40, 10);
  CFigure close(640, CFigure::NewFigureId(), TPrimitiveList{&n1, &n2}, 0);
  close.UpdatePrimitives(fusing);
  // The 20 pixel gap exceeds the following distance, giving two groups, yet lies within the fusion
  // distance, so the split is refused and the figure keeps both primitives.
  ASSERT_EQ(close.groups_.size(), 2u);
  EXPECT_FALSE(close.SplitOffFarestGroup(fusing, out));
  EXPECT_EQ(close.primitives_.size(), 2u);
}

// More than 20 groups take the table from the heap; the choice stays the same rule.
TEST(Lib2xFigure, ManyGroupsChooseByTheSameRule) {
  std::vector<CPolygon> prims;
  prims.reserve(25);
  for (int i = 0; i < 25; ++i) {
    // The first 24 stand 90 pixels apart, beyond the 48 that would join them; the last is 2690
    // from its neighbour and must be chosen.
    const int x = i < 24 ? i * 100 : 5000;
    prims.push_back(Rect(x, 0, x + 10, 10));
  }
  TPrimitiveList list;
  for (CPolygon& p : prims)
    list.push_back(&p);
  CFigure f(640, CFigure::NewFigureId(), list, 0);
  f.UpdatePrimitives(Settings());
  ASSERT_EQ(f.groups_.size(), 25u);
  EXPECT_EQ(f.ChooseFarestPrimitiveGroup()->members.front(), &prims[24]);
}

} // namespace
} // namespace ynq::tracker

/*
 * Pins down the figure's vote, history, ids and outline, and the filters, type names, timer map
 * and virtual lines around it. Fields are set directly and no tracker takes part, so each expected
 * number follows from the few values in its test.
 */
#include "legacy/lib1x/tracker/Figure.h"

#include <gtest/gtest.h>

namespace {

using NBase::NTracker::CFigure;
using NBase::NTracker::TTrackPoint;

TEST(Lib1xFigure, VoteCountsTheTrackedPeriodFromHalfASecond) {
  struct {
    const char* what;
    bool tracked;
    int64_t since, last;
    std::vector<std::pair<int64_t, int32_t>> history; // time, type
    int32_t vote;
  } cases[] = {
      {"untracked", false, 0, 1000, {{0, 2}, {500, 2}, {1000, 2}}, 0},
      {"499 ms", true, 1, 500, {{1, 2}, {250, 2}, {500, 2}}, 0},
      {"500 ms", true, 0, 500, {{0, 3}, {250, 2}, {500, 2}}, 2},
      {"tie goes to the lower code", true, 0, 600, {{0, 3}, {200, 2}, {400, 3}, {600, 2}}, 2},
      {"types all 0", true, 0, 900, {{0, 0}, {900, 0}}, 0},
      {"before the period is not counted", true, 1000, 1600, {{0, 3}, {200, 3}, {400, 3}, {1000, 4}, {1600, 0}}, 4},
      {"since taken as unsigned", true, 2000, 1000, {{1000, 2}}, 0},
  };
  for (const auto& c : cases) {
    // A fresh figure per case, as history and the cached vote would otherwise carry over.
    CFigure f(1);
    f.tracked = c.tracked;
    f.trackedSince = c.since;
    f.lastUpdate = c.last;
    for (auto [time, type] : c.history) {
      TTrackPoint p;
      p.time = time, p.type = type;
      f.AddTrackPoint(p);
    }
    // VoteType leaves the cache alone, so the GetType after it still has to compute its own
    // answer.
    EXPECT_EQ(f.VoteType(), c.vote) << c.what;
    EXPECT_EQ(f.GetType(), c.vote) << c.what;
    // For tracked cases the elapsed time is now -1, which as unsigned passes the 500 ms check; the
    // later 0 comes from finding no entry in the period.
    f.trackedSince = c.last + 1; // the cache holds until the vote is marked dirty
    EXPECT_EQ(f.GetType(), c.vote) << c.what;
    f.voteDirty = true;
    EXPECT_EQ(f.GetType(), 0) << c.what; // no entry of a period that starts after the last update
  }
}

TEST(Lib1xFigure, HistoryIdsAndInit) {
  CFigure f(5);
  // 101 entries, one above the limit, so exactly the entry with time 0 is dropped.
  for (int i = 0; i < 101; ++i) {
    TTrackPoint p;
    p.time = i;
    p.center = {i, -i};
    f.AddTrackPoint(p);
  }
  ASSERT_EQ(f.history.size(), 100u);
  EXPECT_EQ(f.history.front().time, 1);
  EXPECT_EQ(NBase::NTracker::TrackListAt(f.history, 0).time, 1);
  EXPECT_EQ(NBase::NTracker::TrackListAt(f.history, 500).time, 1); // past the end: the oldest
  EXPECT_EQ(f.GetLastTrackPoint(), (NBase::TKWPoint{100, -100}));
  // The constructor ran Init once, which took the counter from 0 to -1.
  EXPECT_EQ(f.signedCounter, -1);
  EXPECT_EQ(f.timers.timeout, 4000);
  EXPECT_EQ(f.intFilters[0].window, 10);
  EXPECT_EQ(f.intFilters[3].window, 15);
  EXPECT_EQ(f.doubleFilters[1].window, 10);
  EXPECT_TRUE(f.voteDirty);
  // Both take automatic ids in declaration order; the explicit 5 above used none. Another figure
  // made between them would break the difference of 1.
  const CFigure a, b;
  EXPECT_EQ(b.id, a.id + 1); // automatic ids count up
  CFigure copy(9);
  copy = f;
  EXPECT_EQ(copy.history.size(), 100u);
  EXPECT_EQ(copy.id, 5);
}

TEST(Lib1xFigure, OutlineFromPrimitivesAndWithout) {
  // The figure keeps only a pointer to this polygon, so it must live until the primitives are
  // cleared.
  NBase::CPolygon square(NBase::TKWPointList{{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  NBase::NTracker::TPrimitiveList list{{false, &square}};
  CFigure f(1);
  f.Init(1, list);
  // The upper edges lie one past the largest coordinate: 10 gives 11.
  EXPECT_EQ(f.outline.GetBounds(), (NBase::TKWRect{0, 0, 11, 11}));
  EXPECT_EQ(f.GetCenter(), (NBase::TKWPoint{5, 5}));
  // Without primitives the outline is pulled a quarter of the way to its centre.
  f.primitives.clear();
  // A quarter of the distance to 5 is 1.25, so 0 moves to 1.25 and 10 to 8.75. In whole pixels
  // that is 1 and 8, hence an upper edge of 9.
  f.RebuildOutline();
  EXPECT_EQ(f.outline.GetBounds(), (NBase::TKWRect{1, 1, 9, 9}));
}

TEST(Lib1xFilters, AverageAfterTheWindowFills) {
  NBase::TCAvgFilter<int32_t> ints;
  std::vector<int32_t> got;
  for (int v : {3, 6, 9, 12})
    got.push_back(ints.Add(v));
  // The first three values fill the window and come back unchanged. Then 12 replaces 3: (18 + 12 -
  // 3) / 3 = 9.
  EXPECT_EQ(got, (std::vector<int32_t>{3, 6, 9, 9}));
  // Floating samples stay floating: four samples of 1.5 average 1.5.
  NBase::TCAvgFilter<double> doubles;
  for (int i = 0; i < 4; ++i)
    EXPECT_DOUBLE_EQ(doubles.Add(1.5), 1.5);
  // The window holds three samples of 1.5, so (4.5 + 3.0 - 1.5) / 3 = 2.0.
  EXPECT_DOUBLE_EQ(doubles.Add(3.0), 2.0);
  // Init keeps the samples and starts the sum again; the filter's Reset drops them.
  ints.Init(2);
  EXPECT_EQ(ints.samples.size(), 3u);
  ints.Reset();
  EXPECT_TRUE(ints.samples.empty());
}

TEST(Lib1xObjectTypes, NamesBothWays) {
  for (int32_t code = 1; code <= 4; ++code)
    EXPECT_EQ(NBase::ParseObjectType(NBase::GetObjectTypeName(code)), code);
  EXPECT_STREQ(NBase::GetObjectTypeName(0), "");
  EXPECT_STREQ(NBase::GetObjectTypeName(5), "");
  // Neither case nor a trailing blank is forgiven.
  EXPECT_EQ(NBase::ParseObjectType("human"), 0);
  EXPECT_EQ(NBase::ParseObjectType("Human "), 0);
}

TEST(Lib1xTimerMap, AddKeepsGetRefusesAbsentIds) {
  NBase::TimerMap<int> map;
  EXPECT_EQ(map.timeout, 1000);
  map.Add(5, 1);
  // Add starts a time at 0, so a 77 that survives the second Add shows that the time was not
  // reset.
  map.times[5] = 77;
  map.Add(5, 2);
  EXPECT_EQ(map.Get(5), 1);
  EXPECT_EQ(map.times[5], 77);
  map.Remove(6);
  EXPECT_EQ(map.values.size(), 1u);
  // As a signed number this id would be -1 and sort first.
  map.Add(~0ULL, 3); // unsigned order: the largest id last
  EXPECT_EQ(map.values.rbegin()->first, ~0ULL);
  map.Remove(5);
  testing::internal::CaptureStdout();
  try {
    map.Get(5);
    ADD_FAILURE();
  } catch (const NBase::ERange& e) {
    EXPECT_EQ(e.GetMessage(), "not id in map");
    EXPECT_EQ(e.Location().line, 70);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "not id in map = 5\n");
  const auto& constMap = map;
  testing::internal::CaptureStdout();
  // The const overload raises the same error but prints nothing, hence the empty capture.
  EXPECT_THROW(constMap.Get(5), NBase::ERange);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Lib1xVirtualLines, SaveAndLoad) {
  std::vector<NBase::TVirtualLine> lines{{1, 2, 3, 4}, {5, 6, 7, 8}};
  NBase::CKWData tree;
  NBase::SaveVirtualLines(lines, tree);
  ASSERT_EQ(tree.GetCount(), 2);
  EXPECT_EQ(tree.GetKWDataAt(1).ReadInteger("end_virtual_x_", 0), 7);
  std::vector<NBase::TVirtualLine> three{{9, 9, 9, 9}, {9, 9, 9, 9}, {9, 9, 9, 9}};
  NBase::LoadVirtualLines(tree, three);
  EXPECT_EQ(three, lines);
  NBase::CKWData partial;
  NBase::CKWData item;
  item.AddInteger("start_virtual_y_", 40);
  partial.AppendKWData(&item);
  // The vector shrinks from two lines to one; the first line, {1, 2, 3, 4}, stays and only its
  // startY is replaced.
  NBase::LoadVirtualLines(partial, three);
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0], (NBase::TVirtualLine{1, 40, 3, 4})); // missing keys keep the old values
  EXPECT_EQ(NBase::DeflateRect({0, 0, 10, 10}), (NBase::TKWRect{1, 1, 9, 9}));
}

} // namespace

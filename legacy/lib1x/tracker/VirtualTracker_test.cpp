// The virtual tracker fed as a host feeds it: each update written by the test's own writer of the
// tree's serial form into a memory block and parsed from there.
#include "legacy/lib1x/tracker/VirtualTracker.h"

#include "legacy/lib1x/tracker/HostTree_test.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using NBase::NTracker::CFigure;
using NBase::NTracker::CVirtualTracker;

// The host's writer, and the tree parsed from a memory block as the library reads it.
struct TWriter : hosttree::TWriter {
  TWriter& I(const std::string& n, int32_t v) { return hosttree::TWriter::I(n, v), *this; }
  TWriter& Q(const std::string& n, int64_t v) { return hosttree::TWriter::Q(n, v), *this; }
  TWriter& B(const std::string& n, bool v) { return hosttree::TWriter::B(n, v), *this; }
  TWriter& S(const std::string& n, const std::string& v) { return hosttree::TWriter::S(n, v), *this; }
  TWriter& T(const std::string& n, const hosttree::TWriter& inner) { return hosttree::TWriter::T(n, inner), *this; }
  NBase::CKWData Parsed() const {
    const std::string all = Form();
    NBase::CKWMem block(static_cast<int>(all.size()));
    std::memcpy(block.GetPtr(0), all.data(), all.size());
    NBase::CKWData tree;
    tree.LoadFromKWMem(block);
    return tree;
  }
};

struct TBox {
  int64_t id;
  bool tracked;
  std::string type;
  int x1, y1, x2, y2; // pixels
};

constexpr int kW = 704, kH = 576;

int Virtual(int pixel) { return (pixel * 16384 + kW / 2) / kW; }

NBase::CKWData Update(const std::vector<TBox>& boxes) {
  TWriter figures;
  for (const TBox& b : boxes) {
    TWriter box;
    box.I("X1", Virtual(b.x1)).I("X2", Virtual(b.x2)).I("Y1", Virtual(b.y1)).I("Y2", Virtual(b.y2));
    TWriter item;
    item.Q("ID", b.id).B("Tracked", b.tracked).S("Type", b.type).T("BoundingBox", box);
    figures.T("", item);
  }
  TWriter info, data, root;
  info.T("Figures", figures);
  data.T("TrackInfo", info);
  root.T("Data", data);
  return root.Parsed();
}

struct TScript {
  static int Time(int k) { return 1000 + 40 * k; }
  // A walks 3 px right and 1 px down an update; B stands and vanishes after update 19; C is
  // untracked for 10 updates and typed "Vehicle" then, tracked afterwards as two thirds "Human".
  static std::vector<TBox> At(int k) {
    std::vector<TBox> boxes{{7, true, k % 4 == 3 ? "Vehicle" : "Human", 10 + 3 * k, 50 + k, 60 + 3 * k, 150 + k}};
    if (k < 20)
      boxes.push_back({0x100000009LL, true, "Other", 400, 300, 480, 420});
    boxes.push_back({3, k >= 10, k < 10 ? "Vehicle" : (k % 3 == 0 ? "Other" : "Human"), 600, 20, 640, 60});
    return boxes;
  }
};

TEST(Lib1xVirtualTracker, FollowsAScriptedHostStream) {
  NBase::EnableConsoleLines(false);
  CVirtualTracker tracker(kW, kH);
  EXPECT_EQ(tracker.GetTrackerType(), 2);
  EXPECT_EQ(tracker.GetStatus(), 2);
  EXPECT_EQ(tracker.GetCalibrator(), nullptr);
  EXPECT_THROW(tracker.GetAreas(), NBase::EException);
  const uint64_t vanished = 0x100000009ULL;
  int removedAt = -1;
  for (int k = 0; k < 200; ++k) {
    const int now = TScript::Time(k);
    tracker.UpdateFromKWData(Update(TScript::At(k)), now);
    if (removedAt < 0 && !tracker.GetFigureList().Contains(vanished))
      removedAt = k;
    EXPECT_EQ(tracker.GetLastTime(), now);
    for (const TBox& b : TScript::At(k)) {
      const CFigure& f = tracker.GetFigureList().Get(static_cast<uint64_t>(b.id));
      ASSERT_EQ(f.history.back().box, (NBase::TKWRect{b.x1, b.y1, b.x2, b.y2})) << k;
      ASSERT_EQ(f.outline.Count(), 5);
      EXPECT_EQ(f.history.back().area, (b.x2 - b.x1) * (b.y2 - b.y1));
      EXPECT_EQ(f.tracked, b.tracked);
    }
    auto& c = tracker.GetFigureList().Get(3);
    EXPECT_EQ(c.trackedSince, k < 10 ? 0 : TScript::Time(10)) << k;
    // Tracked from update 10: under 500 ms (update 22 is 480 ms on) the vote is 0, then the
    // tracked period's majority; the ten earlier "Vehicle" updates do not count.
    EXPECT_EQ(c.GetType(), k < 23 ? NBase::otNone : NBase::otHuman) << k;
  }
  // Last seen at update 19 (1760 ms); the first update more than 5000 ms later is 145 (6800 ms).
  EXPECT_EQ(removedAt, 145);
  auto& a = tracker.GetFigureList().Get(7);
  EXPECT_EQ(a.history.size(), 100u);
  EXPECT_EQ(a.GetType(), NBase::otHuman);

  // Over 2000 ms the entries younger than 2000 ms count: 49 steps back from the newest.
  int32_t dx = -1, dy = -1;
  ASSERT_TRUE(tracker.GetMotionVectorEx(dx, dy, 7, 2000, 0));
  EXPECT_EQ(dx, 3 * 49);
  EXPECT_EQ(dy, 49);
  ASSERT_TRUE(tracker.GetMotionVector(dx, dy, 3, 2000)); // standing still
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  ASSERT_TRUE(tracker.GetMotionVectorEx(dx, dy, 7, 80, 5)); // (3, 1): shorter than 5
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  EXPECT_FALSE(tracker.GetMotionVectorEx(dx, dy, 12345, 2000, 0));

  std::vector<CFigure> all, tracked;
  tracker.GetFigures(all, false);
  tracker.GetFigures(tracked, true);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, 3);
  EXPECT_EQ(all[1].id, 7);
  EXPECT_EQ(tracked.size(), 2u);
  NBase::EnableConsoleLines(true);
}

TEST(Lib1xVirtualTracker, RemovalIsStrictlyAfterTheTimeout) {
  NBase::EnableConsoleLines(false);
  for (int second : {6000, 6001}) {
    CVirtualTracker tracker(640, 480);
    tracker.UpdateFromKWData(Update({{1, true, "Human", 0, 0, 10, 10}}), 1000);
    tracker.UpdateFromKWData(Update({{2, true, "Human", 0, 0, 10, 10}}), second);
    EXPECT_EQ(tracker.GetFigureList().Contains(1), second == 6000) << second;
  }
  NBase::EnableConsoleLines(true);
}

TEST(Lib1xVirtualTracker, PrintsItsLinesWithTheLowThirtyTwoBits) {
  CVirtualTracker tracker(640, 480);
  testing::internal::CaptureStdout();
  tracker.UpdateFromKWData(Update({{0x500000007LL, true, "", 0, 0, 10, 10}}), 0);
  tracker.UpdateFromKWData(Update({}), 5001);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "new figure added: 7\nfigure deleted: 7\n");
  const bool was = NBase::EnableConsoleLines(false);
  testing::internal::CaptureStdout();
  tracker.UpdateFromKWData(Update({{8, true, "", 0, 0, 10, 10}}), 6000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  NBase::EnableConsoleLines(was);
}

TEST(Lib1xVirtualTracker, HostileAndOddInput) {
  NBase::EnableConsoleLines(false);
  {
    // Virtual values near +-2^31, at the frame width and at an absurd one: no overflow.
    for (int width : {704, INT_MAX}) {
      CVirtualTracker tracker(width, 576);
      TWriter box;
      box.I("X1", INT_MIN).I("X2", INT_MAX).I("Y1", INT_MAX).I("Y2", INT_MIN);
      TWriter item, figures, info, data, root;
      item.Q("ID", 1).B("Tracked", true).T("BoundingBox", box);
      figures.T("", item);
      info.T("Figures", figures);
      data.T("TrackInfo", info);
      root.T("Data", data);
      tracker.UpdateFromKWData(root.Parsed(), 40);
      const CFigure& f = tracker.GetFigureList().Get(1);
      if (width == 704) {
        EXPECT_EQ(f.history.back().box, (NBase::TKWRect{-92274687, 92274688, 92274688, -92274687}));
      }
      EXPECT_EQ(f.history.back().area, 0); // y1 > y2
      int32_t dx, dy;
      EXPECT_TRUE(tracker.GetMotionVectorEx(dx, dy, 1, 1000, INT_MAX));
    }
  }
  {
    // Width 0: the first box raises; the figure read before it keeps its update, none is removed.
    CVirtualTracker tracker(0, 576);
    EXPECT_THROW(tracker.UpdateFromKWData(Update({{4, true, "Human", 0, 0, 1, 1}, {5, true, "Human", 0, 0, 1, 1}}), 900),
                 NBase::ERange);
    ASSERT_TRUE(tracker.GetFigureList().Contains(4));
    EXPECT_FALSE(tracker.GetFigureList().Contains(5));
    EXPECT_EQ(tracker.GetFigureList().Get(4).lastUpdate, 900);
    EXPECT_TRUE(tracker.GetFigureList().Get(4).history.empty());
  }
  {
    // A "Figures" item that is no tree, and one without "ID" or box: both the defaults (id 0, an
    // empty box, untracked, no type); a 32-bit "ID" is read as well.
    CVirtualTracker tracker(640, 480);
    TWriter item, figures, info, data, root;
    item.B("Tracked", true).S("Type", "human");
    figures.I("", 5).T("", item).T("", TWriter().I("ID", 77));
    info.T("Figures", figures);
    data.T("TrackInfo", info);
    root.T("Data", data);
    tracker.UpdateFromKWData(root.Parsed(), 10);
    ASSERT_TRUE(tracker.GetFigureList().Contains(0));
    const CFigure& f = tracker.GetFigureList().Get(0);
    EXPECT_EQ(f.history.size(), 2u);
    EXPECT_EQ(f.history.back().box, NBase::TKWRect{});
    EXPECT_TRUE(f.tracked);
    EXPECT_EQ(f.trackerType, NBase::otNone); // "human" is no type name
    EXPECT_TRUE(tracker.GetFigureList().Contains(77));
  }
  NBase::EnableConsoleLines(true);
}

} // namespace

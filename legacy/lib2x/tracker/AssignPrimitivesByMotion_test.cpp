#include "legacy/lib2x/tracker/AssignPrimitivesByMotion.h"

#include <gtest/gtest.h>

#include "legacy/lib2x/calib/FlatGround_test.h"

namespace ynq::tracker {
namespace {

CPolygon Box(int l, int t, int r, int b) {
  CPolygon p;
  p.SetRect(l, t, r, b);
  p.UpdateGeometry();
  return p;
}

// A tracked figure 40 px wide moving right by 50 px over the last 500 ms.
CFigure Mover(int64_t id, int cx, int cy) {
  CFigure f(640);
  f.id_ = id;
  f.tracked_ = true;
  f.outline_ = Box(cx - 20, cy - 10, cx + 20, cy + 10);
  TFigureHistoryItem old, now;
  old.cx = cx - 50, old.cy = cy, old.time = 0;
  now.cx = cx, now.cy = cy, now.time = 600;
  f.history_ = {old, now};
  return f;
}

TEST(Lib2xAssignByMotion, CostsAlongAndBehindTheMotion) {
  TPredictedMotion m;
  m.dx = 50, m.dy = 0;
  bool behind = false;
  EXPECT_EQ(MotionCost({40, 0}, m, behind), 64);
  EXPECT_FALSE(behind);
  EXPECT_EQ(MotionCost({-40, 0}, m, behind), 1600);
  EXPECT_TRUE(behind);
  int32_t radius = 0;
  const TPredictedMotion p = PredictMotion(Mover(1, 100, 100), radius);
  EXPECT_EQ(radius, 30);
  EXPECT_EQ(p.dx, 50);
  EXPECT_FALSE(p.direction_only);
  CFigure young = Mover(2, 100, 100);
  young.history_.front().time = 200; // less than 500 ms of history
  PredictMotion(young, radius);
  EXPECT_EQ(radius, 10);
}

TEST(Lib2xAssignByMotion, GreedyOneToOneCheapestFirst) {
  const test::CFlatGroundCalibrator ground; // 1024 virtual units a metre: 60 px are 1.5 m
  TFigureMap figures(4000);
  figures.Insert(1, Mover(1, 100, 100));
  figures.Insert(2, Mover(2, 130, 100));
  CPolygon ahead = Box(136, 96, 146, 104);    // centre 141: 41 ahead of 1, 11 ahead of 2
  CPolygon next = Box(155, 96, 165, 104);     // centre 160: 60 ahead of 1, 30 of 2
  CPolygon far = Box(300, 96, 310, 104);      // 70 px or more from both
  CPolygon behindBoth = Box(55, 96, 65, 104); // behind figure 1
  TPrimitiveList in{&ahead, &next, &far, &behindBoth}, left;
  CMotionAssignment a;
  a.Assign(figures, left, in, true, &ground, 640);
  ASSERT_EQ(figures.Get(2).primitives_.size(), 1u);
  ASSERT_EQ(figures.Get(1).primitives_.size(), 1u);
  EXPECT_EQ(figures.Get(2).primitives_.front(), &ahead); // cheaper for 2
  EXPECT_EQ(figures.Get(1).primitives_.front(), &next) << "1 takes its next best";
  EXPECT_EQ(left, (TPrimitiveList{&far, &behindBoth}));
  // Untracked figures are not asked; no ground, no assignment.
  TPrimitiveList left2;
  a.Assign(figures, left2, in, false, &ground, 640);
  EXPECT_EQ(left2.size(), 4u);
  TPrimitiveList left3;
  a.Assign(figures, left3, in, true, nullptr, 640);
  EXPECT_EQ(left3.size(), 4u);
}

} // namespace
} // namespace ynq::tracker

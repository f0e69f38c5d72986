/*
 * Feeds flat gray frames to the block-selective background, so that each expected pixel follows
 * from the blend formula by hand. The tests cover the two ways of learning, the spread and
 * duration of the slow weight around a moving block, and the columns that no whole block covers.
 */
#include "legacy/lib2x/tracker/BlockSelectiveBackground.h"

#include <gtest/gtest.h>

#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq {
namespace {

using test::Plane;

TEST(Lib2xBlockSelectiveBackground, LearningFromTheFirstFrameOrFromAFill) {
  CBlockSelectiveBackground b;
  b.Init(700, 20);
  TCImageView<TTGray> frame = Plane(16, 8, 90), mask = Plane(4, 2, 0);
  frame.At(3, 3).y = 200;
  b.Update(frame, mask);
  EXPECT_TRUE(b.learned_);
  EXPECT_EQ(b.background_.At(3, 3).y, 200);
  EXPECT_EQ(b.background_.At(0, 0).y, 90);

  CBlockSelectiveBackground fill;
  fill.Init(700, 20);
  fill.learn_from_fill_ = true;
  TCImageView<TTGray> difference;
  // Init leaves frames_needed_ at 0, so this one frame completes the learning.
  fill.UpdateWithDifference(frame, mask, difference);
  EXPECT_TRUE(fill.learned_);
  EXPECT_EQ(fill.background_.At(0, 0).y, ((1024 - 20) * 128 + 20 * 90 + 512) >> 10); // 127
  EXPECT_EQ(difference.At(0, 0).y, 0);
}

// Moving blocks, the cells within 3 of them along rows and columns, and blocks that moved in the
// last hold frames learn with the slow weight; the rest with the fast one.
TEST(Lib2xBlockSelectiveBackground, BlocksLearnSlowlyNearMotionAndForTheHoldFrames) {
  CBlockSelectiveBackground b;
  b.Init(700, 20);
  const int w = 64, h = 64;
  // This first call only learns: the background becomes 100 everywhere and nothing is blended yet.
  b.Update(Plane(w, h, 100), Plane(w / 4, h / 4, 0));
  TCImageView<TTGray> moving = Plane(w / 4, h / 4, 0);
  moving.At(8, 8).y = 255;
  TCImageView<TTGray> difference;
  b.UpdateWithDifference(Plane(w, h, 200), moving, difference);
  // slow is 102 and fast is 168, far enough apart to tell which weight a block got.
  const int slow = ((1024 - 20) * 100 + 20 * 200 + 512) >> 10, fast = ((1024 - 700) * 100 + 700 * 200 + 512) >> 10;
  EXPECT_EQ(difference.At(0, 0).y, 100);
  // Cells 3 away from (8, 8) are slow, the diagonal (11, 11) included, and cells 4 away are fast.
  // Each probe is a pixel inside its block.
  for (auto [cell, want] : {std::pair{std::pair{8, 8}, slow}, {{11, 8}, slow}, {{8, 5}, slow}, {{11, 11}, slow},
                            {{12, 8}, fast}, {{8, 4}, fast}, {{0, 0}, fast}})
    EXPECT_EQ(b.background_.At(cell.first * 4 + 1, cell.second * 4 + 2).y, want) << cell.first << "," << cell.second;
  // Three frames later the block still learns slowly; after the 15 hold frames, fast again.
  const TCImageView<TTGray> still = Plane(w / 4, h / 4, 0);
  for (int n = 0; n < 3; ++n)
    b.Update(Plane(w, h, 200), still);
  const uint8_t before = b.background_.At(33, 33).y;
  b.Update(Plane(w, h, 200), still);
  EXPECT_EQ(b.background_.At(33, 33).y, ((1024 - 20) * before + 20 * 200 + 512) >> 10);
  // With the 3 + 1 still frames before, these 11 use up the hold of 15, so the update after them
  // is the first fast one.
  for (int n = 0; n < 11; ++n)
    b.Update(Plane(w, h, 200), still);
  const uint8_t held = b.background_.At(33, 33).y;
  b.Update(Plane(w, h, 200), still);
  EXPECT_EQ(b.background_.At(33, 33).y, ((1024 - 700) * held + 700 * 200 + 512) >> 10);
}

TEST(Lib2xBlockSelectiveBackground, ColumnsBeyondWholeBlocksAreNeverBlended) {
  CBlockSelectiveBackground b;
  b.Init(700, 20);
  // 322 / 4 gives 80 whole blocks, which end at column 319; columns 320 and 321 keep the learned
  // 50.
  b.Update(Plane(322, 8, 50), Plane(80, 2, 0));
  b.Update(Plane(322, 8, 250), Plane(80, 2, 0));
  EXPECT_EQ(b.background_.At(320, 3).y, 50);
  EXPECT_EQ(b.background_.At(321, 3).y, 50);
  EXPECT_NE(b.background_.At(319, 3).y, 50);
  TCImageView<TTGray> difference;
  b.Difference(Plane(322, 8, 60), difference);
  EXPECT_EQ(difference.At(321, 0).y, 10);
}

} // namespace
} // namespace ynq

#include "legacy/lib2x/base/StringPool.h"

#include <gtest/gtest.h>

#include <vector>

namespace ynq {
namespace {

TEST(Lib2xStringPool, SegmentsGrowByAboutAQuarter) {
  CSSPool pool(1024, 10);
  EXPECT_EQ(pool.SegmentSlots(0), 10);
  std::vector<void*> slots;
  for (int i = 0; i < 9; ++i)
    slots.push_back(pool.Alloc());
  EXPECT_EQ(pool.SegmentCount(), 1);
  slots.push_back(pool.Alloc());
  ASSERT_EQ(pool.SegmentCount(), 2);
  EXPECT_EQ(pool.SegmentSlots(1), 10);
  for (int i = 0; i < 10; ++i)
    slots.push_back(pool.Alloc());
  ASSERT_EQ(pool.SegmentCount(), 3);
  EXPECT_EQ(pool.SegmentSlots(2), 12);
  // Slots are distinct and writable over their whole size.
  for (size_t i = 0; i < slots.size(); ++i)
    std::fill_n(static_cast<char*>(slots[i]), 1024, static_cast<char>(i));
  for (size_t i = 0; i < slots.size(); ++i)
    EXPECT_EQ(static_cast<char*>(slots[i])[1023], static_cast<char>(i));
  for (void* p : slots)
    pool.Free(p);
  // Below the release threshold every segment stays.
  EXPECT_EQ(pool.SegmentCount(), 3);
  EXPECT_EQ(pool.Used(), 0);
  EXPECT_EQ(pool.Capacity(), 32);
}

TEST(Lib2xStringPool, SmallSlotsStartWithLargeSegments) {
  EXPECT_EQ(CSSPool(16, 10).SegmentSlots(0), 512);
  EXPECT_EQ(CSSPool(8, 10).SegmentSlots(0), 1024);
  EXPECT_EQ(CSSPool(200, 10).SegmentSlots(0), 64);
  EXPECT_EQ(CSSPool(800, 10).SegmentSlots(0), 16);
}

TEST(Lib2xStringPool, RegistryTableAndMap) {
  EXPECT_TRUE(IsTablePoolSize(1024));
  EXPECT_TRUE(IsTablePoolSize(262140));
  EXPECT_FALSE(IsTablePoolSize(262144));
  EXPECT_FALSE(IsTablePoolSize(1026));
  CSSPool* odd = GetStringPool(1026);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd, GetStringPool(1026));
  EXPECT_EQ(odd->SlotSize(), 1026);
  EXPECT_EQ(GetStringPool(262144)->SlotSize(), 262144);
}

TEST(Lib2xStringPool, ReleasesEmptySegmentsPastTheThreshold) {
  // Slots of 10 MiB: the threshold is 9 slots, so the pool releases empty segments at once.
  CSSPool pool(10 * 1024 * 1024, 10);
  std::vector<void*> slots;
  for (int i = 0; i < 21; ++i)
    slots.push_back(pool.Alloc());
  ASSERT_EQ(pool.SegmentCount(), 3);
  for (int i = 20; i >= 0; --i)
    pool.Free(slots[static_cast<size_t>(i)]);
  EXPECT_LT(pool.SegmentCount(), 3);
  EXPECT_EQ(pool.Used(), 0);
  // What is left still hands out good slots.
  void* again = pool.Alloc();
  ASSERT_NE(again, nullptr);
  pool.Free(again);
}

TEST(Lib2xStringPool, FailedSegmentHandsOutNothing) {
  // 300 MiB slots in segments of 10 exceed what one segment may be: nothing is allocated.
  CSSPool pool(300 * 1024 * 1024, 10);
  EXPECT_EQ(pool.Capacity(), 0);
  EXPECT_EQ(pool.Alloc(), nullptr);
  EXPECT_EQ(pool.Used(), 0);
}

} // namespace
} // namespace ynq

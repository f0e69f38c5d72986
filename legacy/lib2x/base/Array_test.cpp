/*
 * Takes one array through growing reserves, checking capacity and contents, then copies and frees
 * a second one.
 */
#include "legacy/lib2x/base/Array.h"

#include <gtest/gtest.h>

namespace ynq {
namespace {

TEST(Lib2xArray, CapacitiesAreSizeClassesAndReserveKeepsElements) {
  TCArray<short, 1> a;
  EXPECT_EQ(a.GetCapacity(), 0);
  EXPECT_TRUE(a.IsPooled());
  a.Reserve(10);
  EXPECT_EQ(a.GetCapacity(), 16);
  a.SetSize(3);
  a[0] = 1, a[1] = 2, a[2] = 3;
  a.Reserve(20);
  EXPECT_EQ(a.GetCapacity(), 32);
  EXPECT_EQ(a[2], 3);
  // Above 8192 the capacity is the exact request, not the next doubling of 16384, and the pooled
  // flag drops.
  a.Reserve(9000);
  EXPECT_EQ(a.GetCapacity(), 9000);
  EXPECT_FALSE(a.IsPooled());
  EXPECT_EQ(a[0], 1);
  TCArray<short, 1> b;
  b = a;
  EXPECT_EQ(b.GetSize(), 3);
  EXPECT_EQ(b[1], 2);
  b.Free();
  EXPECT_EQ(b.GetSize(), 0);
  EXPECT_EQ(b.GetCapacity(), 0);
}

} // namespace
} // namespace ynq

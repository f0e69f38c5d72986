/*
 * Checks the semaphore's limit of one, the replaceable sources and the heap hook. Sources and hook
 * are shared by the whole process, so the tests that install them put nullptr back before they
 * end; otherwise later tests would run on the false values.
 */
#include "legacy/lib1x/platform/Kernel.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace NBase {
namespace {

TEST(BinarySemaphore, CountsAtMostOneAndTimesOutWhileTaken) {
  CBinarySemaphore semaphore;
  EXPECT_FALSE(semaphore.Release()); // already free: a release fails and changes nothing
  EXPECT_TRUE(semaphore.Wait(0));
  // The semaphore has no owner: the thread that took it times out like any other.
  EXPECT_FALSE(semaphore.Wait(20));
  EXPECT_TRUE(semaphore.Release());
  EXPECT_FALSE(semaphore.Release());
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_FALSE(semaphore.Wait(0));
}

TEST(KernelSources, TestsReplaceIdsTimesAndCyclesAndTheSystemComesBack) {
  EXPECT_EQ(CurrentThreadId(), static_cast<uint32_t>(gettid()));
  const uint64_t before = RunTimeMilliseconds();
  SetThreadIdSource([] { return 1876u; });
  SetRunTimeSource([] { return uint64_t{65250}; });
  SetCycleSource([] { return uint64_t{42}; });
  EXPECT_EQ(CurrentThreadId(), 1876u);
  EXPECT_EQ(RunTimeMilliseconds(), 65250u);
  EXPECT_EQ(CycleCounter(), 42u);
  SetThreadIdSource(nullptr);
  SetRunTimeSource(nullptr);
  SetCycleSource(nullptr);
  EXPECT_EQ(CurrentThreadId(), static_cast<uint32_t>(gettid()));
  // Not strictly greater, since both readings can fall into the same millisecond.
  EXPECT_GE(RunTimeMilliseconds(), before);
  EXPECT_NE(CycleCounter(), 42u);
}

TEST(KernelHeap, AFailureHookRefusesTheSizesItNames) {
  SetHeapFailureHook([](size_t bytes) { return bytes == 1234; });
  EXPECT_EQ(HeapAllocate(1234), nullptr);
  EXPECT_EQ(HeapAllocateAligned(32, 1234), nullptr);
  void* p = HeapAllocateAligned(32, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
  HeapFree(p);
  SetHeapFailureHook(nullptr);
  // The size refused above now succeeds, which shows that the refusal came from the hook.
  p = HeapAllocate(1234);
  EXPECT_NE(p, nullptr);
  HeapFree(p);
}

} // namespace
} // namespace NBase

#include "platform/pthread/PthreadLocks.h"

#include <gtest/gtest.h>

#include <thread>

namespace kw {
namespace {

// These tests misuse locks on purpose, which the thread sanitizer reports as errors of its own.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "deliberate lock misuse"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

TEST(PthreadMutex, ErrorCheckingMutexReportsMisuse) {
    SKIP_UNDER_TSAN();
    PthreadMutex m(PthreadMutex::kErrorCheck);
    EXPECT_EQ(m.Unlock(), LockFault::kMutexNotOwner);
    ASSERT_EQ(m.Lock(), LockFault::kNone);
    EXPECT_EQ(m.Lock(), LockFault::kMutexDeadlock);
    LockFault foreign = LockFault::kNone;
    std::thread([&] { foreign = m.Unlock(); }).join();
    EXPECT_EQ(foreign, LockFault::kMutexNotOwner);
    EXPECT_TRUE(m.Destroy()) << "a held mutex must be reported";
    EXPECT_EQ(m.Unlock(), LockFault::kNone);  // left alone, so it can still be released
    EXPECT_FALSE(m.Destroy());
}

TEST(PthreadMutex, RecursiveMutexNestsForItsOwnerOnly) {
    PthreadMutex m(PthreadMutex::kRecursive);
    ASSERT_EQ(m.Lock(), LockFault::kNone);
    ASSERT_EQ(m.TryLock(), LockFault::kNone);
    LockFault other = LockFault::kNone;
    std::thread([&] { other = m.TryLock(); }).join();
    EXPECT_EQ(other, LockFault::kBusy);
    EXPECT_EQ(m.Unlock(), LockFault::kNone);
    EXPECT_EQ(m.Unlock(), LockFault::kNone);
}

TEST(PthreadRWLock, CountsHoldersSoMisuseIsSeen) {
    SKIP_UNDER_TSAN();
    PthreadRWLock rw;
    ASSERT_EQ(rw.Init(), LockFault::kNone);
    // An unlock of a free lock is refused and leaves the lock working.
    EXPECT_EQ(rw.Unlock(), LockFault::kRWUnlockFailed);
    ASSERT_EQ(rw.WLock(), LockFault::kNone);
    EXPECT_EQ(rw.WLock(), LockFault::kRWWriteDeadlock);
    EXPECT_EQ(rw.RLock(), LockFault::kRWReadDeadlock);
    EXPECT_EQ(rw.Unlock(), LockFault::kNone);
    EXPECT_EQ(rw.Unlock(), LockFault::kRWUnlockFailed);
    ASSERT_EQ(rw.RLock(), LockFault::kNone);
    ASSERT_EQ(rw.RLock(), LockFault::kNone);
    EXPECT_EQ(rw.Unlock(), LockFault::kNone);
    EXPECT_TRUE(rw.Destroy()) << "one reader still holds it";
}

}  // namespace
}  // namespace kw

/*
 * Exercises the lock wrappers through their exception texts, their printed reports and their
 * behaviour between threads. RaisedText turns a CSynchronException into a string, and EndsWith
 * compares only its tail. Tests that misuse a lock on purpose skip themselves under
 * ThreadSanitizer. Where a second thread has to get past a guard, it is joined only after that
 * guard's block has ended.
 */
#include "main/lib/base/synchron_pthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "main/lib/base/debug_output_test_support.h"

namespace kwlib {
namespace {

// Catches CSynchronException only; an exception of another type leaves the helper and fails the
// running test.
template <class F>
std::string RaisedText(F&& f) {
    try {
        f();
    } catch (const CSynchronException& e) {
        return e.what();
    }
    return "";
}

// The misuse tests do on purpose what ThreadSanitizer reports as errors.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_TSAN() GTEST_SKIP() << "deliberate lock misuse"
#else
#define SKIP_UNDER_TSAN() (void)0
#endif

bool EndsWith(const std::string& s, const std::string& tail) {
    // The size test must come first: the subtraction is unsigned and would wrap for a tail longer
    // than s.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(CMutex, RecursiveLockingAndTheExtraUnlock) {
    SKIP_UNDER_TSAN();
    CMutex mutex;
    mutex.Lock();
    mutex.Lock();
    mutex.Unlock();
    mutex.Unlock();
    // Two locks and two unlocks have brought the count back to zero, so this third Unlock comes
    // from a thread that no longer owns the mutex.
    const std::string text = RaisedText([&] { mutex.Unlock(); });
    // Only the two ends of the text are compared, so the test does not depend on the line number
    // handed to RaiseSync.
    EXPECT_TRUE(text.starts_with("Exception [main/lib/base/synchron_pthread:")) << text;
    EXPECT_TRUE(EndsWith(text, "] - Mutex not locked in this thread")) << text;
}

TEST(CMutex, TryLockFromAnotherThread) {
    CMutex mutex;
    CAutoLock hold(mutex);
    // Starts as true so that the expectation below holds only if TryLock really returned false.
    // The join comes before the read, so a plain bool is enough.
    bool gotIt = true;
    std::thread([&] { gotIt = mutex.TryLock(); }).join();
    EXPECT_FALSE(gotIt);
    EXPECT_TRUE(mutex.TryLock());  // recursive for the owner
    // Undoes only the TryLock above; the guard still holds its own lock and releases it at the end
    // of the test.
    mutex.Unlock();
}

TEST(CAutoLock, NullPointerRaises) {
    const std::string text = RaisedText([] { CAutoLock lock(static_cast<const CMutex*>(nullptr)); });
    EXPECT_TRUE(EndsWith(text, "] - Uninitialized mutex used for autolock")) << text;
    // The null check comes before the mode is looked at, so read mode stands for the others too.
    const std::string rwText = RaisedText([] { CRWAutoLock lock(nullptr, 0); });
    EXPECT_TRUE(EndsWith(rwText, "] - Uninitialized mutex used for autolock")) << rwText;
}

TEST(CMutex, DestroyingALockedMutexPrintsItsAddress) {
    SKIP_UNDER_TSAN();
    auto* mutex = new CMutex();
    mutex->Lock();
    char expected[96];
    // Formatted before the delete, from the same pointer that the destructor prints as this.
    std::snprintf(expected, sizeof expected, "ERROR: Mutex still locked in mutex destructor! [0x%016zx]\n",
                  reinterpret_cast<std::size_t>(mutex));
    EXPECT_EQ(test::CapturedDebugOutput([&] { delete mutex; }), expected);
}

TEST(CRWMutex, ReadersShareAndAWriterWaits) {
    CRWMutex lock;
    std::atomic<bool> writerIn{false};
    // Declared outside the block so that it can be joined after both read guards are gone; a join
    // inside would wait for a writer that is itself waiting for those guards.
    std::thread writer;
    {
        CRWAutoLock r1(&lock, CRWAutoLock::kRead);
        CRWAutoLock r2(&lock, CRWAutoLock::kRead);
        writer = std::thread([&] {
            CRWAutoLock w(&lock, CRWAutoLock::kWrite);
            writerIn = true;
        });
        // Gives the writer time to reach its lock call. A writer that starts late leaves the flag
        // false, so slowness cannot fail the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(writerIn.load());
    }
    writer.join();
    EXPECT_TRUE(writerIn.load());
}

TEST(CRWAutoLock, OtherModesTakeAndReleaseNothing) {
    CRWMutex lock;
    std::atomic<bool> written{false};
    std::thread writer;
    {
        CRWAutoLock none(&lock, 7);
        // Another thread's write lock comes through while the mode-7 guard lives: it holds nothing.
        writer = std::thread([&] {
            CRWAutoLock w(&lock, CRWAutoLock::kWrite);
            written = true;
        });
        // The limit turns a guard that wrongly holds the lock into a failed expectation instead of
        // an endless loop.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!written && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(written.load()) << "a mode-7 guard took the lock";
    }
    writer.join();
    // Had the destructor released a lock it never took, the lock would now be broken.
    CRWAutoLock w(&lock, CRWAutoLock::kWrite);
}

TEST(CConditionMutex, TimedWaits) {
    CConditionMutex cond;
    CAutoLock lock(cond);
    // No thread signals yet, so both calls must time out: the first deadline is the current time,
    // the second lies one second in the past.
    EXPECT_FALSE(cond.TimedWaitMS(0));
    EXPECT_FALSE(cond.TimedWaitMS(-1000));

    std::atomic<bool> go{false};
    std::thread signaller([&] {
        while (!go) std::this_thread::yield();
        CAutoLock inner(cond);  // waits until the waiter has released the mutex inside the wait
        cond.Signal();
    });
    // Set while this thread holds the mutex. The signaller can pass its guard only once the wait
    // below has released the mutex, so the signal cannot come before the wait and be lost.
    go = true;
    EXPECT_TRUE(cond.TimedWaitMS(10000));
    signaller.join();
}

}  // namespace
}  // namespace kwlib

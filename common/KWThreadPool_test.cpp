/*
 * Runs the worker pool and the limited pool through their public calls on real threads. Items
 * block on events, so a test can look at a pool while its work is known to be unfinished and then
 * let it go on. Two of the limited-pool tests use the process-wide pool; the others make a pool of
 * their own, so that worker counts and reuse depend on the test alone. Items capture the test's
 * locals by reference, which is why a test waits for its items before those locals go.
 */
#include "common/KWDebugOutput.h"
#include "common/KWThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "common/KWTestDebugLog.h"
#include "platform/WinThreads.h"

namespace kw {
namespace {

// A gate that work items wait behind until the test opens it.
struct TGate {
    // Manual reset: one SetEvent lets through the items waiting now and those that arrive later.
    TWinEvent Open{true, false};
    void Pass() { WaitForSingleObject(Open, INFINITE); }
};

TEST(KWLimitedThreadPool, QueuedItemsRunNewestFirst) {
    TKWThreadPool pool;
    // Declared after pool and so released before it: the limited pool still points at pool when
    // its destructor waits.
    IKWThreadPoolPtr limited = Create<TKWLimitedThreadPool, IKWThreadPool>(1, std::string("Test"), &pool);
    TGate gate;
    TWinEvent firstRuns(true, false);
    std::mutex lock;
    std::vector<std::string> order;
    auto record = [&](const std::string& tag) {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(tag + "@" + GetCurrentThreadName());
    };
    limited->QueueWorkItem([&] { firstRuns.SetEvent(); gate.Pass(); record("1"); }, "One");
    WaitForSingleObject(firstRuns, INFINITE);
    // The first item has held the only slot since it was queued, so these two go on the list,
    // "Three" on top of "Two".
    limited->QueueWorkItem([&] { record("2"); }, "Two");
    limited->QueueWorkItem([&] { record("3"); }, "Three");
    EXPECT_EQ(limited->WaitFor(0), TWaitResult::wrTimeout);
    gate.Open.SetEvent();
    EXPECT_EQ(limited->WaitFor(-1), TWaitResult::wrSignaled);
    // One worker runs all three and is renamed before each listed item, hence a different name for
    // each tag.
    EXPECT_EQ(order, (std::vector<std::string>{"1@WT-One", "3@WT-Three", "2@WT-Two"}));
}

TEST(KWLimitedThreadPool, NonPositiveMaximumRunsOneAtATime) {
    for (int max : {0, -3}) {
        IKWThreadPoolPtr limited = Create<TKWLimitedThreadPool, IKWThreadPool>(max, std::string("One"));
        // The finished event starts out set, so a pool that never had an item does not block a
        // waiter.
        EXPECT_EQ(limited->WaitFor(0), TWaitResult::wrSignaled);
        std::atomic<int> running{0}, peak{0};
        for (int i = 0; i < 6; ++i)
            limited->QueueWorkItem([&] {
                int now = ++running;
                peak = std::max(peak.load(), now);
                // Keeps an item running long enough for an overlapping one to raise peak to 2.
                Sleep(1);
                --running;
            }, "");
        limited->WaitFor(-1);
        EXPECT_EQ(peak, 1) << max;
    }
}

TEST(KWLimitedThreadPool, ShutdownFinishesQueuedItemsAndRefusesNewOnes) {
    IKWThreadPoolPtr limited = Create<TKWLimitedThreadPool, IKWThreadPool>(2, std::string("S"));
    TGate gate;
    std::atomic<int> done{0};
    // With a maximum of 2, two items block at the gate and three stay on the list.
    for (int i = 0; i < 5; ++i) limited->QueueWorkItem([&] { gate.Pass(); ++done; }, "S");
    limited->Shutdown(false);  // returns while the items still wait
    EXPECT_EQ(done, 0);
    try {
        limited->QueueWorkItem([] {}, "late");
        FAIL() << "no exception";
    } catch (const EKWThreadPoolShutDown& e) {
        EXPECT_STREQ(e.what(), "TKWLimitedThreadPool.DoQueueWorkItem failed because ThreadPool has already shut down");
    }
    gate.Open.SetEvent();
    // The two busy workers also take the three listed items; the shutdown flag stops only new
    // ones.
    limited->WaitFor(-1);
    EXPECT_EQ(done, 5);
}

TEST(KWThreadPool, ShutDownPoolRaisesWithItsText) {
    TKWThreadPool pool;
    pool.Shutdown();
    try {
        pool.DoQueueWorkItem([] {}, "x");
        FAIL() << "no exception";
    } catch (const EKWThreadPoolShutDown& e) {
        EXPECT_STREQ(e.what(), "TKWThreadPool.DoQueueWorkItem failed because ThreadPool has already shut down");
    }
}

TEST(KWThreadPool, FailingItemIsLoggedAndTheWorkerIsReused) {
    // Outlives pool, whose destructor joins the workers, so the sink is still in place for
    // whatever they log.
    TTestDebugLog log;
    TKWThreadPool pool;
    TWinEvent done(false, false);
    std::atomic<uint32_t> first{0}, second{0};
    pool.DoQueueWorkItem([&] {
        first = GetCurrentThreadId();
        done.SetEvent();
        throw std::runtime_error("bad item");
    }, "");
    // The event is set before the throw, so it does not show that the worker has parked; the idle
    // count is polled for that.
    WaitForSingleObject(done, INFINITE);
    while (pool.IdleWorkerCount() == 0) Sleep(1);
    EXPECT_EQ(GetThreadNameById(first), "WT-Idle " + std::to_string(first.load()));
    pool.DoQueueWorkItem([&] {
        second = GetCurrentThreadId();
        EXPECT_EQ(GetCurrentThreadName(), "WT-Thread");
        done.SetEvent();
    }, "");
    WaitForSingleObject(done, INFINITE);
    EXPECT_EQ(first.load(), second.load());
    EXPECT_EQ(log.Count("Error in Loop: std::runtime_error: bad item"), 1);
}

TEST(KWThreadPool, KeepsAtMost33IdleWorkers) {
    TKWThreadPool pool;
    TGate gate;
    std::atomic<int> started{0};
    // No item can finish before the gate opens, so no worker is idle and each of the 34 items
    // needs a new one.
    for (int i = 0; i < 34; ++i) pool.DoQueueWorkItem([&] { ++started; gate.Pass(); }, "Burst");
    while (started < 34) Sleep(1);
    EXPECT_EQ(pool.ThreadCount(), 34);
    gate.Open.SetEvent();
    while (pool.ThreadCount() > 33 || pool.IdleWorkerCount() < 33) Sleep(1);
    // The first 33 to finish park; the last finds the list full and ends.
    EXPECT_EQ(pool.IdleWorkerCount(), 33);
}

// The process's threads, as the kernel counts them. A sanitizer's runtime starts a helper thread of
// its own with the process's first thread: that one comes and goes first.
int Threads() {
    std::thread([] {}).join();
    // Stays 0 when the status file cannot be opened or has no such line.
    int count = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Threads: %d", &count) == 1) break;
        std::fclose(status);
    }
    return count;
}

// Ended workers are joined: none of their threads is left, a busy one waited for within the time
// given (it ends as its item does). Ending only the idle ones leaves the pool taking items, with a
// new worker; the end proper refuses them.
TEST(KWThreadPool, EndedWorkersAreJoined) {
    for (const bool shutDown : {true, false}) {
        SCOPED_TRACE(shutDown ? "EndWorkers" : "EndIdleWorkers");
        const int before = Threads();
        TKWThreadPool pool;
        auto end = [&](std::chrono::milliseconds ATimeout) {
            return shutDown ? pool.EndWorkers(ATimeout) : pool.EndIdleWorkers(ATimeout);
        };
        TWinEvent ran(true, false);
        pool.DoQueueWorkItem([&] { ran.SetEvent(); }, "Once");
        WaitForSingleObject(ran, INFINITE);
        ran.ResetEvent();
        TGate gate;
        // The first worker may not have parked yet, so this item reuses it or starts a second one;
        // the checks below hold either way.
        pool.DoQueueWorkItem([&] { ran.SetEvent(); gate.Pass(); }, "Busy");
        WaitForSingleObject(ran, INFINITE);
        EXPECT_FALSE(end(std::chrono::milliseconds(50)));
        gate.Open.SetEvent();
        // After the first EndIdleWorkers call parking is allowed again, so the freed worker may
        // park before this call, which then ends it from the idle list.
        EXPECT_TRUE(end(std::chrono::seconds(10)));
        EXPECT_EQ(Threads(), before);
        ran.ResetEvent();
        if (shutDown) {
            EXPECT_THROW(pool.DoQueueWorkItem([] {}, "Late"), EKWThreadPoolShutDown);
        } else {
            pool.DoQueueWorkItem([&] { ran.SetEvent(); }, "Later");
            EXPECT_EQ(WaitForSingleObject(ran, 10000), WAIT_OBJECT_0);
        }
    }
}

}  // namespace
}  // namespace kw

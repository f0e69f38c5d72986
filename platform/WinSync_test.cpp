#include "platform/WinSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kw {
namespace {

TEST(WinSync, SingleWaitsAndTimeOuts) {
    TWinEvent manual(true, false);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 20), WAIT_TIMEOUT);
    manual.SetEvent();
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays signalled
    manual.ResetEvent();
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    TWinEvent autoReset(false, true);
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);  // consumed
    autoReset.SetEvent();
    autoReset.SetEvent();  // setting a signalled event does not count twice
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);
}

TEST(WinSync, AutoResetReleasesExactlyOneWaiterPerSet) {
    TWinEvent ev(false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (WaitForSingleObject(ev, 30000) == WAIT_OBJECT_0) ++released;
        });
    // Most likely all four wait by now; a set made before a waiter arrives stays until one takes
    // it, so exactly one goes either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ev.SetEvent();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (released.load() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_EQ(released.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // no second waiter follows
    EXPECT_EQ(released.load(), 1);
    for (int i = 0; i < 3; ++i) {
        ev.SetEvent();
        while (ev.IsSignaled()) std::this_thread::yield();
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(released.load(), 4);
}

TEST(WinSync, ManualResetReleasesEveryWaiter) {
    TWinEvent ev(true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (WaitForSingleObject(ev, 30000) == WAIT_OBJECT_0) ++released;
        });
    ev.SetEvent();
    for (auto& t : threads) t.join();
    EXPECT_EQ(released.load(), 4);
}

TEST(WinSync, WaitForAnyGivesTheLowestSignalledIndex) {
    std::vector<std::unique_ptr<TWinEvent>> owned;
    std::vector<TWinEvent*> evs;
    for (int i = 0; i < 64; ++i) {
        owned.push_back(std::make_unique<TWinEvent>(false, false));
        evs.push_back(owned.back().get());
    }
    EXPECT_EQ(WaitForMultipleObjects(64, evs.data(), false, 10), WAIT_TIMEOUT);
    evs[40]->SetEvent();
    evs[7]->SetEvent();
    EXPECT_EQ(WaitForMultipleObjects(64, evs.data(), false, 0), WAIT_OBJECT_0 + 7);
    EXPECT_EQ(WaitForMultipleObjects(64, evs.data(), false, 0), WAIT_OBJECT_0 + 40);
    EXPECT_EQ(WaitForMultipleObjects(64, evs.data(), false, 0), WAIT_TIMEOUT);

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        evs[63]->SetEvent();
    });
    EXPECT_EQ(WaitForMultipleObjects(64, evs.data(), false, 5000), WAIT_OBJECT_0 + 63);
    setter.join();

    TWinEvent extra(false, false);
    evs.push_back(&extra);
    EXPECT_EQ(WaitForMultipleObjects(65, evs.data(), false, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, evs.data(), false, 0), WAIT_FAILED);
}

TEST(WinSync, WaitForAllConsumesOnlyWhenEveryEventIsSignalled) {
    TWinEvent a(false, false), b(false, false), m(true, false);
    TWinEvent* evs[] = {&a, &b, &m};
    a.SetEvent();
    EXPECT_EQ(WaitForMultipleObjects(3, evs, true, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(a.IsSignaled());  // a partial wait takes nothing
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        b.SetEvent();
        m.SetEvent();
    });
    EXPECT_EQ(WaitForMultipleObjects(3, evs, true, 5000), WAIT_OBJECT_0);
    setter.join();
    EXPECT_FALSE(a.IsSignaled());
    EXPECT_FALSE(b.IsSignaled());
    EXPECT_TRUE(m.IsSignaled());
    TWinEvent* twice[] = {&a, &a};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, true, 0), WAIT_FAILED);
}

TEST(WinSync, TwoWaitsForAllOverSharedEventsDoNotDeadlock) {
    TWinEvent a(false, false), b(false, false);
    TWinEvent* ab[] = {&a, &b};
    TWinEvent* ba[] = {&b, &a};
    std::atomic<int> done{0};
    std::thread t1([&] {
        for (int i = 0; i < 200; ++i)
            if (WaitForMultipleObjects(2, ab, true, 2000) == WAIT_OBJECT_0) ++done;
    });
    std::thread t2([&] {
        for (int i = 0; i < 200; ++i)
            if (WaitForMultipleObjects(2, ba, true, 2000) == WAIT_OBJECT_0) ++done;
    });
    for (int i = 0; i < 400; ++i) {
        a.SetEvent();
        b.SetEvent();
        while (a.IsSignaled() || b.IsSignaled()) std::this_thread::yield();
    }
    t1.join();
    t2.join();
    EXPECT_EQ(done.load(), 400);
}

}  // namespace
}  // namespace kw

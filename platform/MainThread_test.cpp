/*
 * Runs message queues, hidden windows and timers on real threads: the test's own thread serves as
 * the main thread, a std::thread as the worker or the window's owner. An owner publishes its
 * handle through an atomic, pumps until its window procedure posts WM_QUIT, then frees the window;
 * the test thread spins until that handle is non-zero before using it. The tests share the test
 * thread's queue, so a message left behind by one would change the counts another gets from
 * ProcessMessages.
 */
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/WinThreads.h"

namespace kw {
namespace {

// The test program's main thread loaded the library, so it is the main thread here.
TEST(MainThread, QueuedProceduresRunOnlyWhenTheMainThreadPumps) {
    ASSERT_TRUE(IsMainThread());
    // Empties the queue first, so that the count of 3 below covers this test's procedures alone.
    ProcessMessages();
    std::vector<uint32_t> ranOn;
    std::thread worker([&] {
        EXPECT_FALSE(IsMainThread());
        QueueOnMainThread([&] { ranOn.push_back(GetCurrentThreadId()); });
        QueueOnMainThread([] { throw std::runtime_error("queued failure"); });
        QueueOnMainThread([&] { ranOn.push_back(GetCurrentThreadId()); });
    });
    // Joining before any pumping works only because queueing returns at once; a call that waited
    // for this thread would hang here. The join also makes the plain vector readable.
    worker.join();
    EXPECT_TRUE(ranOn.empty());
    EXPECT_EQ(ProcessMessages(), 3);  // the failure is logged and the pump goes on
    // Two ids for three handled messages: the throwing procedure adds none, and the one behind it
    // still runs.
    EXPECT_EQ(ranOn, (std::vector<uint32_t>{GetCurrentThreadId(), GetCurrentThreadId()}));
    // From the main thread itself it runs at once.
    QueueOnMainThread([&] { ranOn.clear(); });
    // The vector held two ids, so it is empty only if the clearing procedure has already run,
    // without a pump.
    EXPECT_TRUE(ranOn.empty());
}

TEST(MainThread, SynchronizeWaitsForThePumpAndRaisesAgain) {
    std::atomic<bool> ranOnMain{false}, raisedAgain{false}, done{false};
    std::thread worker([&] {
        SynchronizeOnMainThread([&] { ranOnMain = IsMainThread(); });
        try {
            SynchronizeOnMainThread([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            raisedAgain = std::string(e.what()) == "boom";
        }
        // Set after both synchronised calls, so once it is true the worker needs no more pumping
        // and can be joined.
        done = true;
    });
    // The pump runs until the worker is through, for 30 s at most on a loaded machine.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < limit) HandleMessage(10);
    // EXPECT rather than ASSERT: returning here would destroy a joinable std::thread, which ends
    // the process.
    EXPECT_TRUE(done.load()) << "the worker's calls did not come through the pump";
    while (!done) HandleMessage(10);  // the worker can only end through the pump
    worker.join();
    EXPECT_TRUE(ranOnMain.load());
    EXPECT_TRUE(raisedAgain.load());
}

TEST(MainThread, WindowMessagesRunOnTheOwnerThread) {
    std::atomic<HWND> wnd{0};
    std::atomic<uint32_t> handledOn{0};
    std::thread owner([&] {
        wnd = AllocateHWnd([&](TMessage& m) {
            handledOn = GetCurrentThreadId();
            if (m.Msg == WM_USER) m.Result = static_cast<LRESULT>(m.WParam * 2);
            if (m.Msg == WM_USER + 1) PostQuitMessage(0);
        });
        MSG msg;
        while (GetMessage(msg)) DispatchMessage(msg);
        DeallocateHWnd(wnd);
    });
    while (wnd == 0) std::this_thread::yield();
    // The procedure doubles WParam on the owner's thread, 21 to 42. The send waits for that
    // result, so handledOn is set before the next line reads it.
    EXPECT_EQ(SendMessage(wnd, WM_USER, 21, 0), 42);
    EXPECT_NE(handledOn.load(), GetCurrentThreadId());
    EXPECT_TRUE(PostMessage(wnd, WM_USER + 1, 0, 0));
    owner.join();
    // The variable still holds the old handle, so these calls test a freed window: the send gives
    // 0, not 2.
    EXPECT_FALSE(IsWindow(wnd));
    EXPECT_FALSE(PostMessage(wnd, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(wnd, WM_USER, 1, 0), 0);
}

TEST(MainThread, DeallocatedWindowDropsItsQueuedMessages) {
    int calls = 0;
    HWND w = AllocateHWnd([&](TMessage&) { ++calls; });
    PostMessage(w, WM_USER, 0, 0);
    PostMessage(w, WM_USER, 0, 0);
    DeallocateHWnd(w);
    ProcessMessages();
    EXPECT_EQ(calls, 0);
    // Nothing sets this event, so with a zero timeout the answer depends on the queue alone.
    TWinEvent never(true, false);
    EXPECT_EQ(MsgWaitForEvent(never, 0), WAIT_TIMEOUT);
    PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForEvent(never, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(ProcessMessages(), 1);
}

TEST(MainThread, TimersTickOnTheOwnerThreadUntilKilled) {
    std::atomic<HWND> wnd{0};
    // Needs no lock: the owner's thread fills it and this one reads it after the join.
    std::vector<WPARAM> ticks;
    std::atomic<bool> otherThread{false};
    const uint32_t test = GetCurrentThreadId();
    std::thread owner([&] {
        wnd = AllocateHWnd([&](TMessage& m) {
            if (m.Msg != WM_TIMER) return;
            otherThread = GetCurrentThreadId() != test;
            ticks.push_back(m.WParam);
            if (ticks.size() == 3) {
                EXPECT_TRUE(KillTimer(wnd, 7));
                PostQuitMessage(0);
            }
        });
        MSG msg;
        while (GetMessage(msg)) DispatchMessage(msg);  // waits without limit: the timer must wake it
        DeallocateHWnd(wnd);
    });
    while (wnd == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(SetTimer(wnd, 7, 15), 7u);
    owner.join();
    EXPECT_EQ(ticks, (std::vector<WPARAM>{7, 7, 7}));
    EXPECT_TRUE(otherThread);
    EXPECT_FALSE(KillTimer(wnd, 7));
    EXPECT_EQ(SetTimer(wnd, 7, 15), 0u);
}

TEST(MainThread, TimerDueManyTimesWhileBusyArrivesOnceAndAfterPostedMessages) {
    std::vector<uint32_t> order;
    HWND w = AllocateHWnd([&](TMessage& m) { order.push_back(m.Msg); });
    SetTimer(w, 1, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PostMessage(w, WM_USER, 0, 0);
    ProcessMessages();
    // About ten periods of 10 ms have passed, yet one WM_TIMER arrives, behind a message posted
    // after the timer came due.
    EXPECT_EQ(order, (std::vector<uint32_t>{WM_USER, WM_TIMER}));
    DeallocateHWnd(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ProcessMessages(), 0);  // the window's timers went with it
}

}  // namespace
}  // namespace kw

#include "common/KWWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "common/KWTestDebugLog.h"
#include "platform/WinThreads.h"

namespace kw {
namespace {

TEST(KWWindowBase, QueuedProceduresRideOnOneMessageInOrder) {
    ProcessMessages();
    TTestDebugLog log;
    auto window = std::make_unique<TKWWindowBase>();
    std::vector<int> ran;
    std::thread producer([&] {
        window->Queue([&] { ran.push_back(1); });
        window->Queue([&] { ran.push_back(2); throw std::runtime_error("proc failed"); });
        window->Queue([&] { ran.push_back(3); });
    });
    producer.join();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(ProcessMessages(), 1);  // one posted message for all three
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(log.Count("proc failed"), 1);

    window->Queue([&] { ran.push_back(4); });
    std::thread foreign([&] { window.reset(); });
    foreign.join();
    EXPECT_EQ(log.Count("WARNING! DeallocateWindow called from a foreign thread ("), 1);
    EXPECT_EQ(ProcessMessages(), 0);  // the dropped procedure never runs
    EXPECT_EQ(ran.size(), 3u);
}

TEST(VCLSynchronizer, DoesNothingOnTheMainThread) {
    VCLSynchronizer().Enter();
    VCLSynchronizer().Leave();
    EXPECT_EQ(ProcessMessages(), 0);
}

TEST(VCLSynchronizer, HoldsTheMainThreadWhileAWorkerIsInside) {
    TVCLSynchronizer sync(5000, 5000);
    std::atomic<int> stage{0};
    std::thread worker([&] {
        sync.Enter();
        stage = 1;
        Sleep(20);
        stage = 2;
        sync.Leave();
    });
    while (stage == 0) HandleMessage(10);
    // The main thread only got here after the handler let it go.
    EXPECT_EQ(stage, 2);
    worker.join();
}

TEST(VCLSynchronizer, EnterFailsWhenTheMainThreadDoesNotAnswer) {
    TVCLSynchronizer sync(30, 30);
    std::string error;
    std::thread worker([&] {
        try {
            sync.Enter();
        } catch (const Exception& e) {
            error = e.what();
        }
    });
    worker.join();
    EXPECT_EQ(error, "TVCLSynchronizer.Enter: Cannot enter critical section");
    ProcessMessages();  // the late request: answers into the event the worker no longer waits on
}

}  // namespace
}  // namespace kw

#include "common/KWAsync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "common/KWTestDebugLog.h"
#include "common/KWThreadPool.h"
#include "platform/MainThread.h"
#include "platform/WinThreads.h"

namespace kw {
namespace {

// Keeps the calling thread's name for the test and gives the old one back afterwards.
class TNamedThread {
public:
    explicit TNamedThread(const std::string& AName) : FOld(GetCurrentThreadName()) { SetCurrentThreadName(AName); }
    ~TNamedThread() { SetCurrentThreadName(FOld); }

private:
    std::string FOld;
};

class TRecordingProcessor : public TKWAsyncProcessor {
public:
    void AsyncProcess() override { Name = GetCurrentThreadName(); }
    std::string Name;
};

TEST(KWAsync, WorkersAreNamedAfterTheCall) {
    TNamedThread main("Main");
    IKWAsyncMethodCounterPtr counter = NewAsyncMethodCounter(5000);
    IPtr<TRecordingProcessor> processor = Create<TRecordingProcessor>();
    CallAsyncProcessor(IKWAsyncProcessorPtr(processor.Get()), counter);
    std::string plain, named;
    CallProcedureAsync([&] { plain = GetCurrentThreadName(); }, counter);
    CallProcedureAsync([&] { named = GetCurrentThreadName(); }, counter, "Given");
    counter->WaitFor();
    EXPECT_EQ(processor->Name, "WT-Main on TRecordingProcessor");
    EXPECT_EQ(plain, "WT-Main");
    EXPECT_EQ(named, "Given");
}

TEST(KWAsync, ExecuteAppPassesArgumentsWithoutAShell) {
    TNamedThread main("Main");
    IKWAsyncMethodCounterPtr counter = NewAsyncMethodCounter(5000);
    // The shell here is only the program under test: the argument reaches it unchanged, as one word.
    IPtr<TKWExecuteApp> app = Create<TKWExecuteApp>(
        std::string("/bin/sh"), std::string(),
        std::vector<std::string>{"-c", "test \"$1\" = 'a b; $(false)' && test \"$(pwd)\" = /tmp", "sh", "a b; $(false)"},
        1, std::string("/tmp"));
    CallAsyncProcessor(IKWAsyncProcessorPtr(app.Get()), counter);
    counter->WaitFor();
    EXPECT_TRUE(app->Started());
    EXPECT_EQ(app->ExitCode(), 0);

    IPtr<TKWExecuteApp> missing = Create<TKWExecuteApp>(std::string("/nonexistent/program"), std::string(),
                                                        std::vector<std::string>{});
    missing->AsyncProcess();
    EXPECT_FALSE(missing->Started());
    EXPECT_NE(missing->SpawnError(), 0);
}

TEST(KWAsync, ExecuteAppRunsOnAWorkerNamedAfterTheCallerAndItsClass) {
    TNamedThread main("Main");
    TTestDebugLog log;
    IKWAsyncMethodCounterPtr counter = NewAsyncMethodCounter(5000);
    // An unknown verb makes the processor log a line, and the line carries the worker's name.
    CallAsyncProcessor(Create<TKWExecuteApp, IKWAsyncProcessor>(std::string("true"), std::string("print"),
                                                                std::vector<std::string>{}),
                       counter);
    counter->WaitFor();
    EXPECT_EQ(log.Count("; WT-Main on TKWExecuteApp; TKWExecuteApp: unsupported operation \"print\""), 1);
}

TEST(KWAsync, FailingWorkIsLoggedAndStillReleasesAndFrees) {
    TTestDebugLog log;
    struct TContext : TKWObject {
        explicit TContext(bool* freed) : Freed(freed) {}
        ~TContext() override { *Freed = true; }
        bool* Freed;
    };
    bool freed = false;
    IKWAsyncMethodCounterPtr counter = NewAsyncMethodCounter(5000);
    CallMethodAsync([](TKWObject*) { throw std::runtime_error("async failure"); }, std::make_unique<TContext>(&freed),
                    counter);
    counter->WaitFor();
    EXPECT_TRUE(freed);
    EXPECT_EQ(log.Count("Error in "), 1);
    EXPECT_EQ(log.Count("async failure"), 1);
}

// A call the pool refuses still frees what it holds and releases its counter; the pool is shut
// down in a child process of its own.
TEST(KWAsync, ACallThePoolRefusesFreesItsContextAndReleasesItsCounter) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TKWThreadPool::Default().Shutdown();
            int freed = 0;
            struct TContext : TKWObject {
                explicit TContext(int* AFreed) : Freed(AFreed) {}
                ~TContext() override { ++*Freed; }
                int* Freed;
            };
            IPtr<TKWAsyncMethodCounter> counter = Create<TKWAsyncMethodCounter>(2000u);
            auto held = std::make_shared<int>(0);
            int refused = 0;
            auto refuse = [&](auto&& ACall) {
                try {
                    ACall();
                } catch (const EKWThreadPoolShutDown&) {
                    ++refused;
                }
            };
            refuse([&] { CallMethodAsync([](TKWObject*) {}, std::make_unique<TContext>(&freed), counter); });
            refuse([&] { CallProcedureAsync([held] {}, counter); });
            refuse([&] { CallMethodAsyncInterface([held](const IPtr<IInterface>&) {}, nullptr, counter); });
            const bool ok = refused == 3 && freed == 1 && held.use_count() == 1 && counter->Count() == 0;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(KWAsyncMethodCounter, WaitsForEveryReleaseAndReportsUnfinishedWork) {
    IKWAsyncMethodCounterPtr idle = NewAsyncMethodCounter(60000);
    idle->WaitFor();  // nobody acquired: returns at once

    TTestDebugLog log;
    {
        IKWAsyncMethodCounterPtr counter = NewAsyncMethodCounter(20);
        counter->Acquire();
        counter->Acquire();
    }  // waits its 20 ms default, then reports
    EXPECT_EQ(log.Count("Unfinished work items: 2"), 1);
}

TEST(KWAsyncMethodCounter, WaitForWithMsgKeepsTheThreadsMessagesMoving) {
    IKWAsyncMethodCounterPtr counter = NewAsyncMethodCounter(5000);
    bool queuedRan = false;
    CallProcedureAsync([&] { SynchronizeOnMainThread([&] { queuedRan = true; }); }, counter);
    counter->WaitForWithMsg();  // a plain WaitFor here would never end: the worker waits for us
    EXPECT_TRUE(queuedRan);
    EXPECT_EQ(GetWorkerThreadPendingCount(), 0);
}

}  // namespace
}  // namespace kw

#include "common/KWThreads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "common/KWMeters.h"
#include "common/KWTestDebugLog.h"
#include "platform/WinThreads.h"

namespace kw {
namespace {

// Waits in real time (bounded) for a condition that another thread makes true.
template <class F>
bool Eventually(F&& ACondition) {
    for (int i = 0; i < 5000; ++i) {
        if (ACondition()) return true;
        Sleep(1);
    }
    return ACondition();
}

int* NewItem(int AValue) {
    int* p = static_cast<int*>(std::malloc(sizeof(int)));
    *p = AValue;
    return p;
}

// Processes int items; the first one blocks until the gate opens, so the rest stay queued.
class TGatedEventThread : public TKWEventThread {
public:
    explicit TGatedEventThread(int32_t AMax) : TKWEventThread("Gated", TKWCoInit::ciMultiThreaded, INFINITE, AMax) {}
    ~TGatedEventThread() override {
        Gate.SetEvent();
        Shutdown();
    }
    TWinEvent Gate{true, false};
    TWinEvent Busy{true, false};
    std::mutex Lock;
    std::vector<int> Processed, Freed;

protected:
    void ProcessItem(void* AItem) override {
        Busy.SetEvent();
        WaitForSingleObject(Gate, INFINITE);
        std::lock_guard<std::mutex> g(Lock);
        Processed.push_back(*static_cast<int*>(AItem));
    }
    void FreeItem(void* AItem) override {
        {
            std::lock_guard<std::mutex> g(Lock);
            Freed.push_back(*static_cast<int*>(AItem));
        }
        TKWEventThread::FreeItem(AItem);
    }
};

class KWThreadsClock : public ::testing::Test {
protected:
    TManualClock FClock{100000};
    TScopedClock FScope{FClock};
};

TEST_F(KWThreadsClock, EventThreadDropsPastMaximumPlusOneAndThrottlesItsLog) {
    TTestDebugLog log;
    auto t = NewKWThread<TGatedEventThread>(10);
    FClock.Advance(2001);  // both warnings are quiet for 2000 ms after creation
    ASSERT_TRUE(t->AddItem(NewItem(0)));
    WaitForSingleObject(t->Busy, INFINITE);  // item 0 is being processed, the queue is empty
    for (int i = 1; i <= 11; ++i) EXPECT_TRUE(t->AddItem(NewItem(i))) << i;  // the 11th sees 10 waiting
    EXPECT_EQ(t->ItemCount(), 11);
    EXPECT_FALSE(t->AddItem(NewItem(12)));  // eleven wait: dropped and freed at once
    EXPECT_FALSE(t->AddItem(NewItem(13)));
    FClock.Advance(2001);
    EXPECT_FALSE(t->AddItem(NewItem(14)));
    EXPECT_EQ(log.Count("Gated: Buffer TOTALLY full (11), DROP item"), 2);
    EXPECT_EQ(log.Count("Gated: Buffer almost full (9)"), 1);
    EXPECT_EQ(log.Count("Buffer almost full"), 1);
    t->Gate.SetEvent();
    ASSERT_TRUE(Eventually([&] { return t->ItemCount() == 0 && t->Processed.size() == 12; }));
    std::lock_guard<std::mutex> g(t->Lock);
    EXPECT_EQ(t->Processed, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(t->Freed.size(), 15u);
}

TEST(KWEventThread, AddItemAndRemoveFirstIfFullHandsBackTheOldest) {
    auto t = NewKWThread<TGatedEventThread>(10);
    t->AddItem(NewItem(0));
    WaitForSingleObject(t->Busy, INFINITE);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(t->AddItemAndRemoveFirstIfFull(NewItem(i)), nullptr);
    int* oldest = static_cast<int*>(t->AddItemAndRemoveFirstIfFull(NewItem(11)));
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(*oldest, 1);
    std::free(oldest);
    EXPECT_EQ(t->ItemCount(), 10);
    // Destruction frees what is still queued, without processing it.
    t->Gate.SetEvent();
}

TEST_F(KWThreadsClock, EventThreadIdlesOnEveryTimeOut) {
    struct TIdler : TKWEventThread {
        TIdler() : TKWEventThread("Idler", TKWCoInit::ciNone, 100, 10) {}
        ~TIdler() override { Shutdown(); }
        std::atomic<int> Idles{0};
        void ProcessItem(void*) override {}
        void Idle() override { ++Idles; }
    };
    auto t = NewKWThread<TIdler>();
    Sleep(20);
    EXPECT_EQ(t->Idles, 0);
    FClock.Advance(100);
    // The thread may reach its first wait late on a loaded machine: move on until it idles.
    EXPECT_TRUE(Eventually([&] {
        FClock.Advance(1);
        return t->Idles >= 1;
    }));
}

TEST_F(KWThreadsClock, EcoQueueEndsItsRunWhenIdleAndRestartsOnDemand) {
    std::mutex lock;
    std::vector<int> processed;
    std::vector<std::string> names;
    TKWEcoEventThreadT<int> eco(
        "Eco", TKWCoInit::ciMultiThreaded, 100,
        [&](int& v) {
            std::lock_guard<std::mutex> g(lock);
            processed.push_back(v);
            names.push_back(GetCurrentThreadName());
        },
        nullptr);
    EXPECT_FALSE(eco.ThreadCreated());  // created suspended: no run before the first item
    eco.AddItem(1);
    ASSERT_TRUE(Eventually([&] { std::lock_guard<std::mutex> g(lock); return processed.size() == 1; }));
    EXPECT_TRUE(eco.ThreadCreated());
    FClock.Advance(1999);
    Sleep(20);
    EXPECT_TRUE(eco.ThreadCreated());
    // The run measures its 2000 ms from when it went back to waiting, which a loaded machine may
    // delay: move the clock on slowly until the run ends.
    ASSERT_TRUE(Eventually([&] {
        FClock.Advance(1);
        return !eco.ThreadCreated();
    }));  // the worker went back to the pool
    eco.AddItem(2);
    ASSERT_TRUE(Eventually([&] { std::lock_guard<std::mutex> g(lock); return processed.size() == 2; }));
    EXPECT_EQ(processed, (std::vector<int>{1, 2}));
    EXPECT_EQ(names, (std::vector<std::string>{"Eco", "Eco"}));
}

TEST(KWEcoEventThread, FailingItemCostsNeitherTheBatchNorItsMemory) {
    TTestDebugLog log;
    struct TFailing : TKWEcoEventThread {
        TFailing() : TKWEcoEventThread("Failing", TKWCoInit::ciNone, 100) {}
        ~TFailing() override { Shutdown(); }
        std::atomic<int> Processed{0}, Freed{0};
        void ProcessItem(void* AItem) override {
            if (*static_cast<int*>(AItem) % 2 == 0) throw std::runtime_error("item failed");
            ++Processed;
        }
        void FreeItem(void* AItem) override {
            ++Freed;
            TKWEcoEventThread::FreeItem(AItem);
        }
    } eco;
    for (int i = 1; i <= 6; ++i) eco.AddItem(NewItem(i));
    ASSERT_TRUE(Eventually([&] { return eco.Freed == 6; }));  // ASan reports any item left unfreed
    EXPECT_EQ(eco.Processed, 3);
    EXPECT_EQ(log.Count("Error in Execute: std::runtime_error: item failed"), 3);
}

TEST(KWEcoThread, TerminatingAThreadThatNeverRanReturnsAtOnce) {
    struct TNeverRun : TKWEcoThread {
        TNeverRun() : TKWEcoThread(true, false, "Never") {}
        void Execute() override { FAIL() << "must not run"; }
    } eco;
    eco.Terminate();
    eco.WaitFor();
    EXPECT_FALSE(eco.ThreadCreated());
}

TEST(KWEcoThread, WakeUpDuringARunAsksForOneMorePass) {
    struct TCounting : TKWEcoThread {
        TCounting() : TKWEcoThread(false, false, "Counting") {}
        ~TCounting() override { Shutdown(); }
        std::atomic<int> Passes{0};
        TWinEvent Gate{true, false};
        void Execute() override {
            if (++Passes == 1) WaitForSingleObject(Gate, INFINITE);
        }
    };
    auto eco = NewKWThread<TCounting>();
    ASSERT_TRUE(Eventually([&] { return eco->Passes == 1; }));
    eco->WakeUp();
    eco->WakeUp();  // one pending wake-up, however many calls
    eco->Gate.SetEvent();
    ASSERT_TRUE(Eventually([&] { return !eco->ThreadCreated(); }));
    EXPECT_EQ(eco->Passes, 2);
}

class TTarget {
public:
    void Inc(int32_t AValue) {
        std::lock_guard<std::mutex> g(Lock);
        Calls.push_back(AValue);
    }
    void Nothing() {
        std::lock_guard<std::mutex> g(Lock);
        Calls.push_back(-1);
    }
    std::vector<int32_t> Snapshot() {
        std::lock_guard<std::mutex> g(Lock);
        return Calls;
    }
    std::mutex Lock;
    std::vector<int32_t> Calls;
};

TEST_F(KWThreadsClock, DelayedItemsRunWhenDueAndAddOnceKeepsOne) {
    TKWTickCount64::InitTickCount64();
    TTarget target;
    auto t = NewKWThread<TKWDelayedProcessThread>("Delayed", false);
    EXPECT_TRUE(t->AddProcInteger(100, 1, &target, &TTarget::Inc, true));
    EXPECT_FALSE(t->AddProcInteger(10, 1, &target, &TTarget::Inc, true));  // equal method and argument
    EXPECT_TRUE(t->AddProcInteger(50, 2, &target, &TTarget::Inc, true));
    int anonymous = 0;
    EXPECT_TRUE(t->AddAnonymProc(30, [&] { ++anonymous; }, true));
    EXPECT_TRUE(t->AddAnonymProc(30, [&] { ++anonymous; }, true));  // never equal to another item
    EXPECT_EQ(t->QueuedCount(), 4);
    Sleep(20);
    EXPECT_TRUE(target.Snapshot().empty());
    FClock.Advance(60);
    ASSERT_TRUE(Eventually([&] { return target.Snapshot().size() == 1; }));
    EXPECT_EQ(target.Snapshot(), std::vector<int32_t>{2});
    EXPECT_EQ(anonymous, 2);
    FClock.Advance(40);
    ASSERT_TRUE(Eventually([&] { return target.Snapshot().size() == 2; }));
    EXPECT_EQ(target.Snapshot(), (std::vector<int32_t>{2, 1}));
}

TEST_F(KWThreadsClock, DelayedItemsCanBeRemovedAndLeftoversAreCounted) {
    TTestDebugLog log;
    TTarget target;
    {
        auto t = NewKWThread<TKWDelayedProcessThread>("Delayed", true);
        t->AddProcInteger(1000, 7, &target, &TTarget::Inc);
        t->AddProcEmpty(1000, &target, &TTarget::Nothing);
        t->AddProcEmpty(1000, &target, &TTarget::Nothing);
        static std::atomic<int> staticCalls{0};
        auto proc = +[](void*) { ++staticCalls; };
        t->AddStaticProc(1000, proc, nullptr);
        t->AddStaticProc(1000, proc, &target);
        EXPECT_FALSE(t->RemoveProcInteger(8, &target, &TTarget::Inc));
        EXPECT_TRUE(t->RemoveProcInteger(7, &target, &TTarget::Inc));
        EXPECT_TRUE(t->RemoveProcEmpty(&target, &TTarget::Nothing));
        EXPECT_EQ(t->QueuedCount(), 3);
        EXPECT_TRUE(t->RemoveStaticProcs(proc));
        EXPECT_FALSE(t->RemoveStaticProc(proc, nullptr));
        EXPECT_EQ(t->QueuedCount(), 1);
        t->AddProcInteger(1000, 9, &target, &TTarget::Inc);
    }
    EXPECT_EQ(log.Count("Queued events: 2"), 1);
    EXPECT_TRUE(target.Snapshot().empty());

    auto t = NewKWThread<TKWDelayedProcessThread>("Delayed", true);
    t->AddProcInteger(5000, 1, &target, &TTarget::Inc);
    t->AddProcEmpty(5000, &target, &TTarget::Nothing);
    EXPECT_TRUE(t->RemoveMethodObjects(&target));
    EXPECT_EQ(t->QueuedCount(), 0);
}

TEST(KWDelayedProcessThread, AsynchronousItemsRunOnNamedWorkersAndReleaseTheirCounter) {
    TTarget target;
    IKWAsyncMethodCounterPtr counter = NewAsyncMethodCounter(5000);
    auto t = NewKWThread<TKWDelayedProcessThread>("DelayedProcessThread", true);
    std::string name;
    TWinEvent ran(true, false);
    t->AddAnonymProc(0, [&] { name = GetCurrentThreadName(); ran.SetEvent(); }, false, counter);
    WaitForSingleObject(ran, INFINITE);
    counter->WaitFor();
    EXPECT_EQ(name, "WT-DelayedProcessThread on TKWDelayedProcItem");
    auto* c = dynamic_cast<TKWAsyncMethodCounter*>(counter.Get());
    EXPECT_EQ(c->Count(), 0);
}

// A message thread whose handler answers WM_USER and fails on WM_USER + 1.
class TEchoThread : public TKWWindowThread {
public:
    TEchoThread() : TKWWindowThread("Echo", true) {}
    ~TEchoThread() override { Shutdown(); }
    std::atomic<int> Handled{0};

protected:
    void Dispatch(TMessage& AMessage) override {
        if (AMessage.Msg == WM_USER + 1) throw std::runtime_error("handler failed");
        if (AMessage.Msg == WM_USER) {
            AMessage.Result = GetCurrentThreadName() == "Echo" ? static_cast<LRESULT>(AMessage.WParam) + 1 : -1;
            ++Handled;
        }
    }
};

TEST(KWMessageThread, HandlesPostedAndSentMessagesOnItsThreadAndSurvivesErrors) {
    TTestDebugLog log;
    IPtr<IKWInterfacedThread> ref = Create<TEchoThread, IKWInterfacedThread>();
    auto* t = dynamic_cast<TEchoThread*>(ref.Get());
    EXPECT_NE(t->Handle(), 0u);  // the creator waited for the window
    EXPECT_EQ(t->GetRefCount(), 1);
    EXPECT_TRUE(t->PostMessage(WM_USER + 1, 0, 0));
    EXPECT_TRUE(t->PostMessage(WM_USER, 0, 0));
    EXPECT_EQ(t->SendMessage(WM_USER, 41, 0), 42);
    EXPECT_TRUE(Eventually([&] { return t->Handled == 2; }));
    EXPECT_EQ(log.Count("Error in Execute: std::runtime_error: handler failed"), 1);
    EXPECT_NE(ref->GetThreadID(), GetCurrentThreadId());
    t->Terminate();
    EXPECT_FALSE(t->PostMessage(WM_USER, 0, 0));
    ref = nullptr;  // the last release ends and frees the thread
}

}  // namespace
}  // namespace kw

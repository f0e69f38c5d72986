// Hand-off between threads and dispatch to workers.
// Why the reference equals ours: the same items handed between the same threads.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/KWThreadPool.h"
#include "common/KWThreads.h"

namespace {

// A queue worker whose items are plain counters: nothing to free, one increment per item.
class TCountingEventThread : public kw::TKWEventThread {
public:
    TCountingEventThread() : TKWEventThread("Bench", kw::TKWCoInit::ciNone, kw::INFINITE, 1 << 30) {}
    ~TCountingEventThread() override { Shutdown(); }
    std::atomic<int64_t> Processed{0};

protected:
    void ProcessItem(void*) override { Processed.fetch_add(1, std::memory_order_release); }
    void FreeItem(void*) override {}
};

void BM_EventThreadHandOff(benchmark::State& state) {
    auto t = kw::NewKWThread<TCountingEventThread>();
    int64_t sent = 0;
    for (auto _ : state) {
        t->AddItem(nullptr);
        ++sent;
    }
    while (t->Processed.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_EventThreadHandOff)->UseRealTime();

// The reference: a mutex and a condition variable in front of a deque.
void BM_MutexConditionQueueHandOff(benchmark::State& state) {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<void*> items;
    bool done = false;
    std::atomic<int64_t> processed{0};
    std::thread consumer([&] {
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            cv.wait(l, [&] { return done || !items.empty(); });
            if (items.empty()) return;
            items.pop_front();
            l.unlock();
            processed.fetch_add(1, std::memory_order_release);
            l.lock();
        }
    });
    int64_t sent = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> g(lock);
            items.push_back(nullptr);
        }
        cv.notify_one();
        ++sent;
    }
    while (processed.load(std::memory_order_acquire) < sent) std::this_thread::yield();
    {
        std::lock_guard<std::mutex> g(lock);
        done = true;
    }
    cv.notify_one();
    consumer.join();
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_MutexConditionQueueHandOff)->UseRealTime();

// From queueing an item to its completion on a parked worker (one round trip per iteration).
void BM_ThreadPoolDispatchLatency(benchmark::State& state) {
    kw::TKWThreadPool pool;
    kw::TWinEvent done(false, false);
    for (auto _ : state) {
        pool.DoQueueWorkItem([&] { done.SetEvent(); }, "Bench");
        kw::WaitForSingleObject(done, kw::INFINITE);
    }
}
BENCHMARK(BM_ThreadPoolDispatchLatency)->UseRealTime();

void BM_LimitedPoolDispatchLatency(benchmark::State& state) {
    kw::TKWThreadPool pool;
    kw::IKWThreadPoolPtr limited = kw::Create<kw::TKWLimitedThreadPool, kw::IKWThreadPool>(4, std::string("Bench"), &pool);
    kw::TWinEvent done(false, false);
    for (auto _ : state) {
        limited->QueueWorkItem([&] { done.SetEvent(); }, "Bench");
        kw::WaitForSingleObject(done, kw::INFINITE);
    }
    limited->WaitFor(-1);
}
BENCHMARK(BM_LimitedPoolDispatchLatency)->UseRealTime();

// The same round trip through a fresh std::thread, for scale.
void BM_NewThreadPerItemLatency(benchmark::State& state) {
    for (auto _ : state) std::thread([] {}).join();
}
BENCHMARK(BM_NewThreadPerItemLatency)->UseRealTime();

}  // namespace

// Acquire/release of each lock kind, uncontended and with 8 threads, against std::mutex and
// std::shared_mutex; the locks are called through their bound operations as the hot paths do.
// Why the peers equal ours: the same acquire and release pattern on the same number of threads.

#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>

#include "common/KWSyncObjs.h"

namespace {

using namespace kw;

// One lock shared by all threads of a benchmark run.
template <class Make>
TKWDirectSynchronizer& SharedSynchronizer(Make AMake) {
    static TKWDirectSynchronizer sync = TKWDirectSynchronizer::Create(AMake());
    return sync;
}

int64_t GCounter = 0;  // guarded by the lock under test

template <class Make>
void LockWrite(benchmark::State& state, Make AMake) {
    TKWDirectSynchronizer& sync = SharedSynchronizer(AMake);
    for (auto _ : state) {
        sync.BeginWrite();
        benchmark::DoNotOptimize(++GCounter);
        sync.EndWrite();
    }
}

template <class Make>
void LockRead(benchmark::State& state, Make AMake) {
    TKWDirectSynchronizer& sync = SharedSynchronizer(AMake);
    for (auto _ : state) {
        sync.BeginRead();
        benchmark::DoNotOptimize(GCounter);
        sync.EndRead();
    }
}

void BM_TCriticalSection(benchmark::State& s) { LockWrite(s, [] { return TCriticalSection::Create(); }); }
void BM_TKWNonRecursiveCriticalSection(benchmark::State& s) {
    LockWrite(s, [] { return TKWNonRecursiveCriticalSection::Create(); });
}
void BM_TKWCriticalSection(benchmark::State& s) { LockWrite(s, [] { return TKWCriticalSection::Create(); }); }
void BM_TKWUnlimitedReadExclusiveWrite_Write(benchmark::State& s) {
    LockWrite(s, [] { return TKWUnlimitedReadExclusiveWriteSynchronizer::Create(); });
}
void BM_TKWMREWSynchronizer_Write(benchmark::State& s) { LockWrite(s, [] { return TKWMREWSynchronizer::Create(); }); }
void BM_TKWMREWSynchronizer_Read(benchmark::State& s) { LockRead(s, [] { return TKWMREWSynchronizer::Create(); }); }

void BM_StdMutex(benchmark::State& state) {
    static std::mutex m;
    for (auto _ : state) {
        std::lock_guard g(m);
        benchmark::DoNotOptimize(++GCounter);
    }
}
void BM_StdSharedMutex_Write(benchmark::State& state) {
    static std::shared_mutex m;
    for (auto _ : state) {
        std::unique_lock g(m);
        benchmark::DoNotOptimize(++GCounter);
    }
}
void BM_StdSharedMutex_Read(benchmark::State& state) {
    static std::shared_mutex m;
    for (auto _ : state) {
        std::shared_lock g(m);
        benchmark::DoNotOptimize(GCounter);
    }
}

#define KW_LOCK_BENCH(fn) BENCHMARK(fn)->Threads(1)->Threads(8)->UseRealTime()
KW_LOCK_BENCH(BM_TCriticalSection);
KW_LOCK_BENCH(BM_TKWNonRecursiveCriticalSection);
KW_LOCK_BENCH(BM_TKWCriticalSection);
KW_LOCK_BENCH(BM_TKWUnlimitedReadExclusiveWrite_Write);
KW_LOCK_BENCH(BM_TKWMREWSynchronizer_Write);
KW_LOCK_BENCH(BM_TKWMREWSynchronizer_Read);
KW_LOCK_BENCH(BM_StdMutex);
KW_LOCK_BENCH(BM_StdSharedMutex_Write);
KW_LOCK_BENCH(BM_StdSharedMutex_Read);

}  // namespace

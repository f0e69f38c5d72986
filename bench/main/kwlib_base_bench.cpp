// Hot paths of the support library's base services: every log call goes through the
// accessor's fast path and the logger's lock; the tracker asks the advanced settings per frame.
// No outside code does this work: the figures stand alone, without a ratio.
#include <benchmark/benchmark.h>

#include <mutex>

#include "main/lib/base/kwmem.h"
#include "main/lib/base/logger.h"
#include "main/lib/base/startup.h"
#include "main/lib/base/tinker.h"

namespace {

void EnsureRegistered() {
    static std::once_flag once;
    std::call_once(once, [] { kwlib::RegisterBaseComponents(*kwlib::CComponentRepository::Instance()); });
}

void NullSink(int, const char* text) { benchmark::DoNotOptimize(text); }

void BM_GetComponentLogger(benchmark::State& state) {
    EnsureRegistered();
    for (auto _ : state) benchmark::DoNotOptimize(kwlib::GetComponent<kwlib::ILogger>());
}
BENCHMARK(BM_GetComponentLogger)->Threads(1)->Threads(8);

void BM_LogLineNoStream(benchmark::State& state) {
    kwlib::CLoggerWin logger;
    for (auto _ : state) logger.Log(1, "bench", 1, "value %d of %s", 42, "something");
}
BENCHMARK(BM_LogLineNoStream);

void BM_LogLineOneStream(benchmark::State& state) {
    static kwlib::CLoggerWin* logger = [] {
        auto* l = new kwlib::CLoggerWin;
        l->AddStream(new kwlib::CFunctionLogStream(&NullSink));
        return l;
    }();
    for (auto _ : state) logger->Log(1, "bench", 1, "value %d of %s", 42, "something");
}
BENCHMARK(BM_LogLineOneStream)->Threads(1)->Threads(8);

void BM_TinkerIsSet(benchmark::State& state) {
    static kwlib::CTinker tinker("/nonexistent/kwlib-bench/tinker.cfg");
    for (auto _ : state) benchmark::DoNotOptimize(tinker.IsSet(kwlib::CTinker::ADVANCED_OSD));
}
BENCHMARK(BM_TinkerIsSet);

void BM_KWMemMapView(benchmark::State& state) {
    kwlib::CKWMem block(1 << 20);
    kwlib::CKWMem view;
    for (auto _ : state) {
        view.Map(block, 4096, 65536);
        benchmark::DoNotOptimize(view.GetPtr(0));
    }
}
BENCHMARK(BM_KWMemMapView);

}  // namespace

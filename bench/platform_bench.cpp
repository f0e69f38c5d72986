/*
 * Times kw::IntToHex on one fixed value; DoNotOptimize keeps the unused result from being
 * optimized away.
 */
#include <benchmark/benchmark.h>
#include "platform/SysUtils.h"
static void BM_IntToHex(benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize(kw::IntToHex(0x1000D, 8)); }
BENCHMARK(BM_IntToHex);

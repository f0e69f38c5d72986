// Sorted keyed list: inserting and looking up 100k keys (the event query keeps every event in such
// a list by time) against std::map.
// Why the peer equals ours: std::map takes the same keys in the same order and answers the same
// lookups.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "common/KWList.h"

namespace {

using namespace kw;

std::vector<int64_t> Keys(int64_t ACount, bool AAscending) {
    std::vector<int64_t> keys(static_cast<size_t>(ACount));
    for (int64_t i = 0; i < ACount; ++i) keys[i] = i * 7;
    if (!AAscending) std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
    return keys;
}

void BM_SortedListInsert(benchmark::State& state) {
    const auto keys = Keys(state.range(0), state.range(1) != 0);
    for (auto _ : state) {
        IKWSortedListPtr<int64_t, int32_t> list = CreateKWSortedList<int64_t, int32_t>();
        for (int64_t k : keys) list->AddObject(k, 1);
        benchmark::DoNotOptimize(list->GetCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapInsert(benchmark::State& state) {
    const auto keys = Keys(state.range(0), state.range(1) != 0);
    for (auto _ : state) {
        std::map<int64_t, int32_t> map;
        for (int64_t k : keys) map.emplace(k, 1);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortedListLookup(benchmark::State& state) {
    const auto keys = Keys(state.range(0), false);
    IKWSortedListPtr<int64_t, int32_t> list = CreateKWSortedList<int64_t, int32_t>();
    for (int64_t k : keys) list->AddObject(k, 1);
    for (auto _ : state)
        for (int64_t k : keys) benchmark::DoNotOptimize(list->GetObjectByItem(k));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapLookup(benchmark::State& state) {
    const auto keys = Keys(state.range(0), false);
    std::map<int64_t, int32_t> map;
    for (int64_t k : keys) map.emplace(k, 1);
    for (auto _ : state)
        for (int64_t k : keys) benchmark::DoNotOptimize(map.find(k)->second);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Second argument: 1 = keys arrive in ascending order (events by time), 0 = random order.
BENCHMARK(BM_SortedListInsert)->Args({100000, 1})->Args({100000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapInsert)->Args({100000, 1})->Args({100000, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedListLookup)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapLookup)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

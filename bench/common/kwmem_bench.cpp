// Block create/release: pooled reference-counted blocks against plain allocation, on 1 and 8
// threads (the pool's idle list is shared by all of them).
// Why the peer equals ours: plain allocation and release of blocks of the same sizes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/KWMem.h"

namespace {

using namespace kw;

// A counted block of the same shape made with new/delete.
struct TPlainBlock {
    explicit TPlainBlock(size_t size) : data(new uint8_t[size]), size(size) {}
    ~TPlainBlock() { delete[] data; }
    uint8_t* data;
    size_t size;
};

void BM_KWMemPool(benchmark::State& state) {
    IKWMemPoolPtr pool = GetDefaultKWMemPool();
    const int64_t size = state.range(0);
    for (auto _ : state) {
        IKWMemPtr mem = pool->GetKWMem(size);
        mem->GetBytePtr()[0] = 1;
        benchmark::DoNotOptimize(mem->GetPtr());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_NewDelete(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        auto* block = new TPlainBlock(size);
        block->data[0] = 1;
        benchmark::DoNotOptimize(block->data);
        delete block;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MakeShared(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        auto block = std::make_shared<std::vector<uint8_t>>(size);
        (*block)[0] = 1;
        benchmark::DoNotOptimize(block->data());
    }
    state.SetItemsProcessed(state.iterations());
}

// A view onto part of a frame buffer: no copy, one pooled block.
void BM_KWMemMappedView(benchmark::State& state) {
    IKWMemPtr frame = CreateKWMem(1 << 20);
    for (auto _ : state) {
        IKWMemPtr view = CreateMappedKWMem(frame, 4096, 65536);
        benchmark::DoNotOptimize(view->GetPtr());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_KWMemPool)->Arg(64)->Arg(4096)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_NewDelete)->Arg(64)->Arg(4096)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MakeShared)->Arg(64)->Arg(4096)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_KWMemMappedView)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

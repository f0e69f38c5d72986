// The inflating of compressed answers. The inflating is zlib itself, so no outside peer does
// other work: the figures stand alone, without a ratio.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "common/KWCompression.h"

// Inflating a compressed answer of the given size in its 32 KiB steps.
static void BM_InflateResponse(benchmark::State& state) {
    std::string plain;
    for (int i = 0; plain.size() < static_cast<size_t>(state.range(0)); ++i)
        plain += "{\"Camera\":" + std::to_string(i) + ",\"Name\":\"Entrance " + std::to_string(i % 97) + "\"}";
    uLongf size = compressBound(plain.size());
    std::vector<uint8_t> packed(size);
    compress(packed.data(), &size, reinterpret_cast<const Bytef*>(plain.data()), plain.size());
    packed.resize(size);
    for (auto _ : state) benchmark::DoNotOptimize(kw::InflateZLibStream(packed.data(), packed.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_InflateResponse)->Arg(64 << 10)->Arg(4 << 20);

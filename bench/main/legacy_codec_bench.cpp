// Legacy block-code decoding (video formats 0 and 4) of one 1920 x 1088 frame at each
// scale-down (frames per second), and the 8 x 8 inverse DCT, scalar against SSE2 and AVX-512
// (blocks per second). The frame comes from the test encoder at quality 75.
// No outside code decodes these formats: the forms of our own inverse DCT are compared with
// each other (the same blocks, bit for bit the same samples), the decoding stands alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "main/lib/base/kwimage.h"
#include "main/lib/codec/idct.h"
#include "main/lib/codec/oldmjpeg_decode.h"
#include "main/lib/codec/testing/oldmjpeg_test_encoder.h"

namespace {

using namespace kwlib;

constexpr int kW = 1920, kH = 1088;

const std::vector<uint8_t>& Payload() {
    static const std::vector<uint8_t> payload = [] {
        oldtest::EncodeOptions o;
        o.batch = 30;
        return oldtest::EncodeOldMJPEG(oldtest::MakeTestPicture(kW, kH), o).payload;
    }();
    return payload;
}

void BM_LegacyDecode1080p(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0)), factor = static_cast<int>(state.range(1));
    const std::vector<uint8_t>& payload = Payload();
    CKWImage image;
    image.CreateBySizeInPixels(format, kW / factor, kH / factor);
    for (auto _ : state) {
        DecodeOldMJPEGFrame(*image.GetImpl(), factor, payload.data(), static_cast<int64_t>(payload.size()));
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LegacyDecode1080p)
    ->ArgNames({"format", "factor"})
    ->ArgsProduct({{kPixelFormatYUV, kPixelFormatRGB}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond);

template <void (*Transform)(int16_t*)>
void BM_Idct8x8(benchmark::State& state) {
    constexpr int kBlocks = 1024;
    alignas(16) static int16_t source[kBlocks][64];
    uint32_t seed = 5;
    for (auto& block : source)
        for (int i = 0; i < 64; ++i) {
            seed = seed * 1664525u + 1013904223u;
            block[i] = static_cast<int16_t>(i < 16 ? int(seed >> 22) - 512 : int(seed >> 27) - 16);
        }
    alignas(16) static int16_t work[kBlocks][64];
    for (auto _ : state) {
        std::memcpy(work, source, sizeof work);
        for (auto& block : work) Transform(block);
        benchmark::ClobberMemory();
    }
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlocks, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Idct8x8<idct8x8_scalar>)->Name("BM_Idct8x8/scalar");
BENCHMARK(BM_Idct8x8<idct8x8_mmx>)->Name("BM_Idct8x8/sse2");

void BM_Idct8x8Avx512(benchmark::State& state) {
    if (!__builtin_cpu_supports("avx512bw")) return state.SkipWithError("no AVX-512 on this CPU");
    BM_Idct8x8<idct8x8_avx512>(state);
}
BENCHMARK(BM_Idct8x8Avx512)->Name("BM_Idct8x8/avx512");

}  // namespace

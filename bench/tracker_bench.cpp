// Tracker hot paths: the contrast stage per frame (compiled routines against the run-time-size
// version, and libswscale's area downscale of the same plane as the outside yardstick for the
// block means), the figure-history pools a tracker fills at construction (against calloc of
// the same bytes) and colour naming of 1,000 samples (against libswscale's YUV to RGB of as
// many pixels).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "main/lib/tracker/color_chooser.h"
#include "main/lib/tracker/figure_history.h"
#include "main/lib/tracker/tracker_rpc_functions.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace kwlib;

struct ContrastInput {
    std::vector<uint8_t> plane;
    CGrayPlane source;
    std::vector<CBlockMotion> motions;
    CContrastMotion motion;
    TCImageX<unsigned char, int> contrastImage, brightnessImage;

    ContrastInput(int B, int W, int H)
        : plane(std::size_t(B) * W * B * H), source{plane.data(), B * W, B * H, B * W}, motions(std::size_t(W) * H),
          contrastImage(W, H), brightnessImage(W, H) {
        std::mt19937 rng(3);
        for (auto& p : plane) p = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 100 + rng() % 4);
        for (auto& m : motions) m.accumulatedX = static_cast<int16_t>(rng() % 64 - 32), m.accumulatedY = static_cast<int16_t>(rng() % 64 - 32);
        motion = {motions.data(), uint32_t(W), uint32_t(H), 1};
    }
};

void ContrastArgs(benchmark::internal::Benchmark* b) {
    b->Args({4, 120, 67})->Args({4, 40, 30})->Args({3, 240, 135})->Args({5, 256, 192});
}

void BM_CalcContrastFixed(benchmark::State& state) {
    ContrastInput in(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    for (auto _ : state) {
        CalcContrast(in.source, in.contrastImage, in.brightnessImage, in.motion);
        benchmark::DoNotOptimize(in.contrastImage.GetReadPtr());
    }
}
BENCHMARK(BM_CalcContrastFixed)->Apply(ContrastArgs)->Unit(benchmark::kMicrosecond);

void BM_CalcContrastAnySize(benchmark::State& state) {
    ContrastInput in(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    for (auto _ : state) {
        CalcContrastAnySize(uint32_t(state.range(0)), in.source, in.contrastImage, in.brightnessImage, in.motion);
        benchmark::DoNotOptimize(in.contrastImage.GetReadPtr());
    }
}
BENCHMARK(BM_CalcContrastAnySize)->Apply(ContrastArgs)->Unit(benchmark::kMicrosecond);

// Block means only: libswscale's area filter from B W x B H down to W x H.
void BM_SwsAreaDownscale(benchmark::State& state) {
    const int B = int(state.range(0)), W = int(state.range(1)), H = int(state.range(2));
    ContrastInput in(B, W, H);
    SwsContext* sws = sws_getContext(B * W, B * H, AV_PIX_FMT_GRAY8, W, H, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(std::size_t(W) * H);
    const uint8_t* src[1] = {in.plane.data()};
    const int srcStride[1] = {B * W};
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {W};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, B * H, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
}
BENCHMARK(BM_SwsAreaDownscale)->Apply(ContrastArgs)->Unit(benchmark::kMicrosecond);

// The pools a tracker tops up at construction: 2000 short and 50 long rings.
void BM_FigureHistoryPools(benchmark::State& state) {
    for (auto _ : state) {
        CFigureHistoryPools::TopUp();
        benchmark::DoNotOptimize(CFigureHistoryPools::ShortCount());
        state.PauseTiming();
        CFigureHistoryPools::Release();
        state.ResumeTiming();
    }
    const double bytes = (2000.0 * CFigureHistoryRing::kShort + 50.0 * CFigureHistoryRing::kLong) * sizeof(CFigureHistoryItem);
    state.counters["MB"] = bytes / 1e6;
    state.counters["itemBytes"] = sizeof(CFigureHistoryItem);
}
BENCHMARK(BM_FigureHistoryPools)->Unit(benchmark::kMillisecond);

// The same bytes in as many zeroed blocks, straight from the C library.
void BM_CallocSameBytes(benchmark::State& state) {
    std::vector<void*> blocks(2050);
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) blocks[i] = std::calloc(CFigureHistoryRing::kShort, sizeof(CFigureHistoryItem));
        for (int i = 0; i < 50; ++i) blocks[2000 + i] = std::calloc(CFigureHistoryRing::kLong, sizeof(CFigureHistoryItem));
        benchmark::DoNotOptimize(blocks.data());
        state.PauseTiming();
        for (void* p : blocks) std::free(p);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CallocSameBytes)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> RandomSamples() {
    std::vector<uint8_t> s(3000);
    std::mt19937 rng(9);
    for (auto& v : s) v = static_cast<uint8_t>(rng());
    return s;
}

void BM_ColourNaming1000(benchmark::State& state) {
    const auto s = RandomSamples();
    for (auto _ : state) {
        uint32_t histogram[kColorCount] = {};
        for (int i = 0; i < 1000; ++i) {
            float h, sat, l;
            YCbCrToHsl(s[3 * i], s[3 * i + 1], s[3 * i + 2], h, sat, l);
            ++histogram[ChooseColor(h, sat, l)->index];
        }
        benchmark::DoNotOptimize(histogram);
    }
}
BENCHMARK(BM_ColourNaming1000)->Unit(benchmark::kMicrosecond);

// libswscale: 1,000 pixels (40 x 25) of planar 4:4:4 YUV to packed RGB.
void BM_SwsYuvToRgb1000(benchmark::State& state) {
    const auto s = RandomSamples();
    SwsContext* sws = sws_getContext(40, 25, AV_PIX_FMT_YUVJ444P, 40, 25, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    std::vector<uint8_t> rgb(3000);
    const uint8_t* src[3] = {s.data(), s.data() + 1000, s.data() + 2000};
    const int srcStride[3] = {40, 40, 40};
    uint8_t* dst[1] = {rgb.data()};
    const int dstStride[1] = {120};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, 25, dst, dstStride);
        benchmark::DoNotOptimize(rgb.data());
    }
    sws_freeContext(sws);
}
BENCHMARK(BM_SwsYuvToRgb1000)->Unit(benchmark::kMicrosecond);

}  // namespace

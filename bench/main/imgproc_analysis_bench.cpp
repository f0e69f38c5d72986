// Analysis hot paths per frame: the tracker's area mask build at 16384 virtual width, the
// histogram of a 1080p gray frame and the background model update of a 1080p frame (a busy
// scene and one that has stood still).
// No outside code does this work: the figures stand alone, without a ratio.
#include <benchmark/benchmark.h>

#include <limits>
#include <random>

#include "main/lib/base/cdata/token_container.h"
#include "main/lib/base/fairy/fairy_refdata.h"
#include "main/lib/imgproc/background_model.h"
#include "main/lib/imgproc/histogram.h"
#include "main/lib/imgproc/mask.h"
#include "main/lib/imgproc/mask_items.h"

namespace {

using namespace kwlib;

struct AreaRecord : CDataFairy<AreaRecord> {
    CMaskArray masks{*this, tk::Masks};
};

constexpr int kW = 1920, kH = 1080;

void BM_MaskFromPolygons16384(benchmark::State& state) {
    AreaRecord cfg;
    // A concave detection area and a second, overlapping one, as configured on a 16:9 picture.
    cfg.masks.value = {{800, 900, 15500, 1200, 15000, 8500, 9000, 5000, 6000, 8800, 1200, 8000},
                       {4000, 300, 12000, 600, 11000, 4000, 5000, 3500}};
    const int32_t rows = 16384 * kH / kW;
    CMask mask;
    for (auto _ : state) {
        mask.Create(16384, rows, cfg.masks);
        benchmark::DoNotOptimize(mask.GetArea());
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_MaskFromPolygons16384)->Unit(benchmark::kMillisecond);

TCImageView<TTGray> RandomFrame() {
    TCImageView<TTGray> v;
    v.Create(kW, kH);
    std::mt19937 rng(1);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) v.At(x, y).y = static_cast<uint8_t>(rng());
    return v;
}

void BM_Histogram1080p(benchmark::State& state) {
    const auto frame = RandomFrame();
    CHistogram h;
    for (auto _ : state) {
        h.Make(frame);
        benchmark::DoNotOptimize(h.bins.data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Histogram1080p)->Unit(benchmark::kMillisecond);

void BM_BackgroundUpdate1080p(benchmark::State& state) {
    const auto frame = RandomFrame();
    TCImageX<float, int> mean(kW, kH), var(kW, kH);
    TCImageX<unsigned char, int> fg(kW, kH);
    std::fill(mean.GetWritePtr(), mean.GetWritePtr() + mean.stride * kH, 128.0f);
    std::fill(var.GetWritePtr(), var.GetWritePtr() + var.stride * kH, 50.0f);
    const CGrayPlane plane{&frame.ptr->y, kW, kH, frame.stride};
    int32_t high = 0, count = 0;
    for (auto _ : state) {
        UpdateBackgroundModel(0.01f, 0.5f, 16, 100, 2000, state.range(0) != 0, plane, mean, var, fg, high, count);
        benchmark::DoNotOptimize(count);
    }
    state.counters["MP/s"] = benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BackgroundUpdate1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A scene that has not changed for minutes: the mean equals the frame and the variances have
// decayed into the subnormal range, where (1 - a) x v no longer shrinks them and every
// multiplication with them is slow on x86.
void BM_BackgroundUpdateStaticScene1080p(benchmark::State& state) {
    const auto frame = RandomFrame();
    TCImageX<float, int> mean(kW, kH), var(kW, kH);
    TCImageX<unsigned char, int> fg(kW, kH);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) mean.GetWritePtr()[y * mean.stride + x] = frame.At(x, y).y;
    std::fill(var.GetWritePtr(), var.GetWritePtr() + var.stride * kH, 20 * std::numeric_limits<float>::denorm_min());
    const CGrayPlane plane{&frame.ptr->y, kW, kH, frame.stride};
    int32_t high = 0, count = 0;
    for (auto _ : state) {
        UpdateBackgroundModel(0.01f, 0.5f, 16, 100, 2000, false, plane, mean, var, fg, high, count);
        benchmark::DoNotOptimize(count);
    }
    state.counters["MP/s"] = benchmark::Counter(double(kW) * kH * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BackgroundUpdateStaticScene1080p)->Unit(benchmark::kMillisecond);

}  // namespace

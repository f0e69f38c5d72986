// Simple motion with eight areas against OpenCV's MOG2 background subtractor on the same luma
// frames: textured background with sensor noise and three moving squares, 704 x 576 and
// 1920 x 1080, one frame per iteration (times of 100 ms apart). Ours: the detector's whole step
// (per-pixel model, masked counts, alarm timers, status with the motion bit images). The peer:
// MOG2 with its defaults and no shadow detection (our model marks no shadows either), apply() on
// an 8-bit single-channel Mat over the same bytes, learning rate automatic. Each of our eight areas
// keeps its own per-pixel model of the whole frame, so ours does eight models' work per frame.
#include <benchmark/benchmark.h>

#include <opencv2/video/background_segm.hpp>
#include <random>
#include <vector>

#include "main/lib/imgproc/image_cache.h"
#include "main/lib/vca/old_vca_utils/simple_motion.h"

namespace {

using namespace kwlib;

constexpr int kFrames = 32;

std::vector<std::vector<uint8_t>> MakeFrames(int w, int h) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-3, 3);
    std::vector<std::vector<uint8_t>> frames(kFrames, std::vector<uint8_t>(static_cast<std::size_t>(w) * h));
    for (int f = 0; f < kFrames; ++f)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int v = 80 + (x * 7 + y * 13) % 23 + noise(rng);
                for (int s = 0; s < 3; ++s) {
                    const int sx = (s + 1) * w / 5 + 4 * f, sy = h / 3 + s * 20 + 2 * f;
                    if (x >= sx && x < sx + w / 16 && y >= sy && y < sy + w / 16) v = 220;
                }
                frames[f][static_cast<std::size_t>(y) * w + x] = static_cast<uint8_t>(v);
            }
    return frames;
}

void Show(CImageDataCache& cache, std::vector<uint8_t>& luma, int w, int h, int64_t t) {
    CImageDataFrame frame;
    frame.timestamps = {t, t, t};
    frame.luma = luma.data();
    frame.width = w;
    frame.height = h;
    frame.lumaPitch = w;
    cache.SetFrame(frame);
}

void BM_SimpleMotion8Areas(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto frames = MakeFrames(w, h);
    CImageDataCache cache;
    Show(cache, frames[0], w, h, 0);
    CVCASimpleMotion motion(nullptr, &cache);
    CData config;
    CData& configs = *config.AddData(tk::Configs);
    for (int i = 0; i < 8; ++i) {
        const int16_t x0 = static_cast<int16_t>((i % 4) * 4096), y0 = static_cast<int16_t>((i / 4) * 4096);
        const int16_t x1 = static_cast<int16_t>(x0 + 4000), y1 = static_cast<int16_t>(y0 + 4000);
        configs.AddData()->AddData(tk::Masks)->Add(Token{0}, new CInt16Array{x0, y0, x1, y0, x1, y1, x0, y1});
    }
    motion.SetConfiguration(config);
    int64_t t = 0;
    int f = 0;
    for (auto _ : state) {
        Show(cache, frames[f], w, h, t += 100);
        f = (f + 1) % kFrames;
        CData status;
        bool alarm = false;
        motion.Process(status, alarm);
        benchmark::DoNotOptimize(motion.GetAnyAlarm());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimpleMotion8Areas)->Args({704, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_OpenCvMog2(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto frames = MakeFrames(w, h);
    cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2(500, 16, false);
    cv::Mat foreground;
    int f = 0;
    for (auto _ : state) {
        cv::Mat frame(h, w, CV_8UC1, frames[f].data());
        f = (f + 1) % kFrames;
        mog->apply(frame, foreground);
        benchmark::DoNotOptimize(foreground.data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCvMog2)->Args({704, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

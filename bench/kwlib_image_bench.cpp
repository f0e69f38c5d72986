// Pixel-format conversions of one 1920 x 1080 frame, ours side by side with libswscale on the
// same frame (BT.601; libswscale works in limited range and on planar 4:4:4 / 4:2:0, ours in
// full range on packed samples and macroblocks). Counter: megapixels per second.
//
// What each side computes, per pair:
// - RGB to YUV, YUV to RGB: both convert every pixel (ours packed 4-byte samples, libswscale
//   BGR0 to or from three full planes).
// - YUV to 420Block: both average 2 x 2 chroma; ours also regroups luminance into macroblocks.
// - 420Block to YUV: both interpolate chroma bilinearly to every pixel (ours 9:3:3:1 across the
//   whole frame, libswscale its bilinear chroma scaler).
// - 420Block to RGB: ours smooths chroma inside every macroblock (9:3:3:1) before converting;
//   libswscale's default unscaled path repeats each chroma sample over 2 x 2 pixels, which is
//   less work (asking for SWS_FULL_CHR_H_INT does not change that path: same speed). Ours runs
//   its AVX-512 form where the CPU has one, else AVX2, else SSE2; the _AVX2 and _SSE2 runs
//   limit it to those forms (KW_IMAGE_CPU limits every run the same way).
// - 420Block to YUYV: both keep 4:2:2 chroma; ours blends row pairs, libswscale copies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "main/lib/base/image_convert.h"
#include "main/lib/base/kwimage.h"

namespace {

using namespace kwlib;

// Macroblock frames are 1088 rows high (68 macroblock rows); the others 1080.
constexpr int kW = 1920, kH = 1080, kBlockH = 1088;

void Fill(CKWImageImplBase& image) {
    auto* p = static_cast<uint8_t*>(image.GetPtr());
    const std::size_t n = static_cast<std::size_t>(image.GetScanlineSize()) * image.GetDy();
    unsigned seed = 7;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = static_cast<uint8_t>(seed >> 24);
    }
}

void Rate(benchmark::State& state, int h) {
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(kW) * h * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
}

void Ours(benchmark::State& state, int from, int to, int h) {
    CKWImage source;
    source.CreateBySizeInPixels(from, kW, h);
    Fill(*source.GetImpl());
    CKWImage target;
    target.CreateBySizeInPixels(to, kW, h);
    for (auto _ : state) {
        ConvertInto(*source.GetImpl(), *target.GetImpl());
        benchmark::DoNotOptimize(target.GetPtrAs<uint8_t>());
        benchmark::ClobberMemory();
    }
    Rate(state, h);
}

// Frame buffers of one libswscale pixel format: up to three planes.
struct SwsFrame {
    std::vector<uint8_t> planes[3];
    uint8_t* data[4] = {};
    int stride[4] = {};
    SwsFrame(AVPixelFormat format, int h) {
        auto plane = [&](int i, int width, int height) {
            planes[i].assign(static_cast<std::size_t>(width) * height, 128);
            data[i] = planes[i].data();
            stride[i] = width;
        };
        switch (format) {
            case AV_PIX_FMT_BGR0: plane(0, kW * 4, h); break;
            case AV_PIX_FMT_YUYV422:
            case AV_PIX_FMT_UYVY422: plane(0, kW * 2, h); break;
            case AV_PIX_FMT_GRAY8: plane(0, kW, h); break;
            case AV_PIX_FMT_YUV444P: for (int i = 0; i < 3; ++i) plane(i, kW, h); break;
            case AV_PIX_FMT_YUV420P: plane(0, kW, h), plane(1, kW / 2, h / 2), plane(2, kW / 2, h / 2); break;
            default: break;
        }
        unsigned seed = 7;
        for (auto& p : planes)
            for (auto& b : p) seed = seed * 1664525u + 1013904223u, b = static_cast<uint8_t>(seed >> 24);
    }
};

void Swscale(benchmark::State& state, AVPixelFormat from, AVPixelFormat to, int h) {
    SwsFrame source(from, h), target(to, h);
    SwsContext* sws = sws_getContext(kW, h, from, kW, h, to, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) {
        state.SkipWithError("no libswscale conversion");
        return;
    }
    for (auto _ : state) {
        sws_scale(sws, source.data, source.stride, 0, h, target.data, target.stride);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    Rate(state, h);
}

#define KW_IMAGE_BENCH(name, from, to, swsFrom, swsTo, h)                                   \
    void BM_Image_##name##_Ours(benchmark::State& s) { Ours(s, from, to, h); }              \
    void BM_Image_##name##_Swscale(benchmark::State& s) { Swscale(s, swsFrom, swsTo, h); }  \
    BENCHMARK(BM_Image_##name##_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();        \
    BENCHMARK(BM_Image_##name##_Swscale)->Unit(benchmark::kMillisecond)->UseRealTime();

KW_IMAGE_BENCH(RGB_to_YUV, kPixelFormatRGB, kPixelFormatYUV, AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV444P, kH)
KW_IMAGE_BENCH(YUV_to_RGB, kPixelFormatYUV, kPixelFormatRGB, AV_PIX_FMT_YUV444P, AV_PIX_FMT_BGR0, kH)
KW_IMAGE_BENCH(YUYV_to_YUV, kPixelFormatYUYV, kPixelFormatYUV, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV444P, kH)
KW_IMAGE_BENCH(UYVY_to_YUV, kPixelFormatUYVY, kPixelFormatYUV, AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV444P, kH)
KW_IMAGE_BENCH(YUYV_to_Gray, kPixelFormatYUYV, kPixelFormatGray, AV_PIX_FMT_YUYV422, AV_PIX_FMT_GRAY8, kH)
KW_IMAGE_BENCH(UYVY_to_Gray, kPixelFormatUYVY, kPixelFormatGray, AV_PIX_FMT_UYVY422, AV_PIX_FMT_GRAY8, kH)
KW_IMAGE_BENCH(YUV_to_420Block, kPixelFormatYUV, kPixelFormatYUV420Block, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P, kBlockH)
KW_IMAGE_BENCH(420Block_to_YUV, kPixelFormatYUV420Block, kPixelFormatYUV, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, kBlockH)
KW_IMAGE_BENCH(420Block_to_RGB, kPixelFormatYUV420Block, kPixelFormatRGB, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR0, kBlockH)
// The narrower forms of the same conversion, on the same run.
void OursUpTo(benchmark::State& state, TConvertCpu limit, int from, int to, int h) {
    const TConvertCpu was = ConvertCpuLimit();
    SetConvertCpuLimit(std::min(was, limit));
    Ours(state, from, to, h);
    SetConvertCpuLimit(was);
}
void BM_Image_420Block_to_RGB_Ours_AVX2(benchmark::State& s) {
#if defined(__x86_64__)
    if (!__builtin_cpu_supports("avx2")) return s.SkipWithError("no AVX2");
#endif
    OursUpTo(s, TConvertCpu::AVX2, kPixelFormatYUV420Block, kPixelFormatRGB, kBlockH);
}
void BM_Image_420Block_to_RGB_Ours_SSE2(benchmark::State& s) {
    OursUpTo(s, TConvertCpu::SSE2, kPixelFormatYUV420Block, kPixelFormatRGB, kBlockH);
}
BENCHMARK(BM_Image_420Block_to_RGB_Ours_AVX2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Image_420Block_to_RGB_Ours_SSE2)->Unit(benchmark::kMillisecond)->UseRealTime();
KW_IMAGE_BENCH(420Block_to_YUYV, kPixelFormatYUV420Block, kPixelFormatYUYV, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, kBlockH)

}  // namespace

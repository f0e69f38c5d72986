// Pixel-format conversions of one 1920 x 1080 frame, ours against libswscale on the same run,
// call by call (paired_bench.h; "vs_peer" above 1: ours is faster). Counter: megapixels per
// second of ours.
//
// The peer is given its best chance: for every pair the flags (fast bilinear, point, bilinear)
// that convert this exact-size frame fastest on this machine are chosen at set-up (the label
// names them), and both sides work in BT.601 full range, as ours does. Both sides use the same
// instruction sets: where ours is limited (the _AVX2 and _SSE2 runs, or KW_IMAGE_CPU for every
// run) libswscale is limited alike (av_force_cpu_flags, before its context is set up; SSE2:
// MMX, MMXEXT, SSE, SSE2; AVX2: everything up to AVX2, AVX-512 left out), as on a machine that
// has no more, and its fastest flags are chosen under that limit. libswscale works on
// planar 4:4:4 / 4:2:0 where ours has packed samples and macroblocks.
//
// What each side computes, per pair:
// - RGB to YUV, YUV to RGB: both convert every pixel.
// - 4:2:2 to YUV or RGB: both interpolate chroma to every pixel (ours 3:1 between neighbours).
// - YUV to 420Block, 4:2:2 to 420Block: both average chroma; ours also regroups luminance into
//   macroblocks (YUYV: the rounded mean of two rows' samples; UYVY:
//   what going through YUV gives, interpolated first).
// - 420Block to YUV, RGB: ours smooths chroma 9:3:3:1 (across the frame for YUV, inside every
//   macroblock for RGB); libswscale's unscaled path repeats each chroma sample, less work.
//   The _AVX2 and _SSE2 runs limit both sides to those sets; the 4:2:2 conversions, YUV to RGB
//   and 420Block to YUYV have them too.
// - 420Block to YUYV or UYVY: both keep 4:2:2 chroma in the same range; ours blends row pairs,
//   libswscale copies (it does less). The _Cached runs take a picture small enough that both
//   sides stay in this machine's caches, as a 1080p one does on a CPU with a large shared
//   last-level cache: there the kernels decide, not the memory. _vs_MemoryFloor sets the 1080p
//   conversion against merely reading its source and streaming its target (no equal peer: the
//   bound the memory sets).
// - YUYV <-> UYVY: both swap bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

extern "C" {
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include "bench/paired_bench.h"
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

// Frame buffers of one libswscale pixel format: up to three planes.
struct SwsFrame {
    std::vector<uint8_t> planes[3];
    uint8_t* data[4] = {};
    int stride[4] = {};
    SwsFrame(AVPixelFormat format, int h, int w = kW) {
        auto plane = [&](int i, int width, int height) {
            planes[i].assign(static_cast<std::size_t>(width) * height, 128);
            data[i] = planes[i].data();
            stride[i] = width;
        };
        switch (format) {
            case AV_PIX_FMT_BGR0: plane(0, w * 4, h); break;
            case AV_PIX_FMT_YUYV422:
            case AV_PIX_FMT_UYVY422: plane(0, w * 2, h); break;
            case AV_PIX_FMT_GRAY8: plane(0, w, h); break;
            case AV_PIX_FMT_YUV444P: for (int i = 0; i < 3; ++i) plane(i, w, h); break;
            case AV_PIX_FMT_YUV420P: plane(0, w, h), plane(1, w / 2, h / 2), plane(2, w / 2, h / 2); break;
            default: break;
        }
        unsigned seed = 7;
        for (auto& p : planes)
            for (auto& b : p) seed = seed * 1664525u + 1013904223u, b = static_cast<uint8_t>(seed >> 24);
    }
};

// The libswscale instruction sets (AV_CPU_FLAG_*) of this machine that a form of ours limited
// to `limit` may use too: SSE2 is x86-64's own set (with MMX, MMXEXT, SSE and CMOV); AVX2 adds
// everything up to it. The qualifiers (slow SSE2, slow gathers...) the machine reports stay.
int PeerCpuFlags(TConvertCpu limit) {
    const int all = av_get_cpu_flags();
    if (limit >= TConvertCpu::AVX512) return all;
    int allowed = AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2 | AV_CPU_FLAG_CMOV |
                  AV_CPU_FLAG_SSE2SLOW;
    if (limit >= TConvertCpu::AVX2)
        allowed |= AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSE3SLOW | AV_CPU_FLAG_SSSE3 | AV_CPU_FLAG_SSSE3SLOW | AV_CPU_FLAG_ATOM |
                   AV_CPU_FLAG_SSE4 | AV_CPU_FLAG_SSE42 | AV_CPU_FLAG_AESNI | AV_CPU_FLAG_AVX | AV_CPU_FLAG_AVXSLOW |
                   AV_CPU_FLAG_XOP | AV_CPU_FLAG_FMA4 | AV_CPU_FLAG_FMA3 | AV_CPU_FLAG_BMI1 | AV_CPU_FLAG_BMI2 |
                   AV_CPU_FLAG_AVX2 | AV_CPU_FLAG_SLOW_GATHER;
    return all & allowed;
}

// While it lives libswscale uses only the instruction sets of `limit`: it reads them when a
// context is set up (and in a few places while it scales), so this spans the peer's whole life.
struct SwsCpuLimit {
    explicit SwsCpuLimit(TConvertCpu limit) { av_force_cpu_flags(PeerCpuFlags(limit)); }
    ~SwsCpuLimit() { av_force_cpu_flags(-1); }
    SwsCpuLimit(const SwsCpuLimit&) = delete;
    SwsCpuLimit& operator=(const SwsCpuLimit&) = delete;
};

// A libswscale context in full range with the flags that run this conversion fastest.
struct SwsPeer {
    SwsContext* sws = nullptr;
    const char* flagName = "";
    SwsFrame source, target;
    int w, h;
    SwsPeer(AVPixelFormat from, AVPixelFormat to, int height, int width = kW)
        : source(from, height, width), target(to, height, width), w(width), h(height) {
        static constexpr std::pair<int, const char*> kFlags[] = {
            {SWS_FAST_BILINEAR, "fast_bilinear"}, {SWS_POINT, "point"}, {SWS_BILINEAR, "bilinear"}};
        double best = 1e9;
        for (auto [flags, name] : kFlags) {
            SwsContext* c = sws_getContext(w, h, from, w, h, to, flags, nullptr, nullptr, nullptr);
            if (!c) continue;
            const int* table = sws_getCoefficients(SWS_CS_ITU601);
            sws_setColorspaceDetails(c, table, 1, table, 1, 0, 1 << 16, 1 << 16);
            double fastest = 1e9;
            for (int i = 0; i < 5; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                Run(c);
                fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
            if (fastest < best) {
                if (sws) sws_freeContext(sws);
                sws = c, best = fastest, flagName = name;
            } else {
                sws_freeContext(c);
            }
        }
    }
    ~SwsPeer() { sws_freeContext(sws); }
    void Run(SwsContext* c) { sws_scale(c, source.data, source.stride, 0, h, target.data, target.stride); }
    void operator()() { Run(sws); }
};

void Compare(benchmark::State& state, int from, int to, AVPixelFormat swsFrom, AVPixelFormat swsTo, int h,
             TConvertCpu limit = TConvertCpu::AVX512, int w = kW) {
    CKWImage source;
    source.CreateBySizeInPixels(from, w, h);
    Fill(*source.GetImpl());
    CKWImage target;
    target.CreateBySizeInPixels(to, w, h);
    const TConvertCpu was = ConvertCpuLimit(), cpu = std::min(was, limit);
    const SwsCpuLimit peerCpu(cpu);
    SwsPeer peer(swsFrom, swsTo, h, w);
    if (!peer.sws) return state.SkipWithError("no libswscale conversion");
    SetConvertCpuLimit(cpu);
    kwbench::Paired(state, [&] { ConvertInto(*source.GetImpl(), *target.GetImpl()); }, [&] { peer(); });
    SetConvertCpuLimit(was);
    state.SetLabel(peer.flagName);
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(w) * h * static_cast<double>(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

#define KW_IMAGE_BENCH(name, from, to, swsFrom, swsTo, h)                                     \
    void BM_Image_##name(benchmark::State& s) { Compare(s, from, to, swsFrom, swsTo, h); }    \
    BENCHMARK(BM_Image_##name)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

KW_IMAGE_BENCH(RGB_to_YUV, kPixelFormatRGB, kPixelFormatYUV, AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV444P, kH)
KW_IMAGE_BENCH(YUV_to_RGB, kPixelFormatYUV, kPixelFormatRGB, AV_PIX_FMT_YUV444P, AV_PIX_FMT_BGR0, kH)
KW_IMAGE_BENCH(YUYV_to_YUV, kPixelFormatYUYV, kPixelFormatYUV, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV444P, kH)
KW_IMAGE_BENCH(UYVY_to_YUV, kPixelFormatUYVY, kPixelFormatYUV, AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV444P, kH)
KW_IMAGE_BENCH(YUYV_to_RGB, kPixelFormatYUYV, kPixelFormatRGB, AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGR0, kH)
KW_IMAGE_BENCH(UYVY_to_RGB, kPixelFormatUYVY, kPixelFormatRGB, AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGR0, kH)
KW_IMAGE_BENCH(YUYV_to_UYVY, kPixelFormatYUYV, kPixelFormatUYVY, AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422, kH)
KW_IMAGE_BENCH(UYVY_to_YUYV, kPixelFormatUYVY, kPixelFormatYUYV, AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUYV422, kH)
KW_IMAGE_BENCH(YUYV_to_Gray, kPixelFormatYUYV, kPixelFormatGray, AV_PIX_FMT_YUYV422, AV_PIX_FMT_GRAY8, kH)
KW_IMAGE_BENCH(UYVY_to_Gray, kPixelFormatUYVY, kPixelFormatGray, AV_PIX_FMT_UYVY422, AV_PIX_FMT_GRAY8, kH)
KW_IMAGE_BENCH(YUV_to_420Block, kPixelFormatYUV, kPixelFormatYUV420Block, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P, kBlockH)
KW_IMAGE_BENCH(YUYV_to_420Block, kPixelFormatYUYV, kPixelFormatYUV420Block, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P, kBlockH)
KW_IMAGE_BENCH(UYVY_to_420Block, kPixelFormatUYVY, kPixelFormatYUV420Block, AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV420P, kBlockH)
KW_IMAGE_BENCH(420Block_to_YUV, kPixelFormatYUV420Block, kPixelFormatYUV, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, kBlockH)
KW_IMAGE_BENCH(420Block_to_RGB, kPixelFormatYUV420Block, kPixelFormatRGB, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR0, kBlockH)
KW_IMAGE_BENCH(420Block_to_YUYV, kPixelFormatYUV420Block, kPixelFormatYUYV, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, kBlockH)
KW_IMAGE_BENCH(420Block_to_UYVY, kPixelFormatYUV420Block, kPixelFormatUYVY, AV_PIX_FMT_YUV420P, AV_PIX_FMT_UYVY422, kBlockH)

// The narrower forms of the conversions that have AVX2 or AVX-512 forms, on the same run.
#define KW_IMAGE_BENCH_FORM(name, from, to, swsFrom, swsTo, h, form)                                       \
    void BM_Image_##name##_##form(benchmark::State& s) {                                                    \
        if (TConvertCpu::form != TConvertCpu::SSE2 && !__builtin_cpu_supports("avx2")) return s.SkipWithError("no AVX2"); \
        Compare(s, from, to, swsFrom, swsTo, h, TConvertCpu::form);                                         \
    }                                                                                                       \
    BENCHMARK(BM_Image_##name##_##form)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

// Macroblocks to 4:2:2 at 704 x 576, where both sides' sources and targets stay in this
// machine's caches from call to call, as a 1080p frame's do on a CPU with a large shared
// last-level cache: the kernels' own speed, not the memory's, decides there.
void BM_Image_420Block_to_YUYV_Cached(benchmark::State& s) {
    Compare(s, kPixelFormatYUV420Block, kPixelFormatYUYV, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, 576, TConvertCpu::AVX512, 704);
}
void BM_Image_420Block_to_UYVY_Cached(benchmark::State& s) {
    Compare(s, kPixelFormatYUV420Block, kPixelFormatUYVY, AV_PIX_FMT_YUV420P, AV_PIX_FMT_UYVY422, 576, TConvertCpu::AVX512, 704);
}
BENCHMARK(BM_Image_420Block_to_YUYV_Cached)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_Image_420Block_to_UYVY_Cached)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
// 4:2:2 to macroblocks at 704 x 576 (a D1 camera's picture), the same way.
void BM_Image_YUYV_to_420Block_Cached(benchmark::State& s) {
    Compare(s, kPixelFormatYUYV, kPixelFormatYUV420Block, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P, 576, TConvertCpu::AVX512, 704);
}
void BM_Image_UYVY_to_420Block_Cached(benchmark::State& s) {
    Compare(s, kPixelFormatUYVY, kPixelFormatYUV420Block, AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV420P, 576, TConvertCpu::AVX512, 704);
}
BENCHMARK(BM_Image_YUYV_to_420Block_Cached)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_Image_UYVY_to_420Block_Cached)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

#if defined(__x86_64__)
// The memory's floor of macroblocks to YUYV at 1080p: every source line read and every target
// line stored past the caches, no work on them; the same bytes as ours moves. Where the
// conversion meets it, the machine's memory bounds the ratio against libswscale above.
__attribute__((noinline)) void ReadAndStream(const uint8_t* source, std::size_t sourceBytes, uint8_t* target, std::size_t targetBytes) {
    __m128i sum = _mm_setzero_si128();
    for (std::size_t i = 0; i + 16 <= sourceBytes; i += 64) sum = _mm_xor_si128(sum, _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
    for (std::size_t i = 0; i + 16 <= targetBytes; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(target + i), sum);
    _mm_sfence();
}
void BM_Image_420Block_to_YUYV_vs_MemoryFloor(benchmark::State& state) {
    CKWImage source, target;
    source.CreateBySizeInPixels(kPixelFormatYUV420Block, kW, kBlockH);
    Fill(*source.GetImpl());
    target.CreateBySizeInPixels(kPixelFormatYUYV, kW, kBlockH);
    const std::size_t sourceBytes = static_cast<std::size_t>(source.GetScanlineSize()) * source.GetDy();
    const std::size_t targetBytes = static_cast<std::size_t>(target.GetScanlineSize()) * target.GetDy();
    std::vector<uint8_t> floorTarget(targetBytes + 64);
    auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(floorTarget.data()) + 63) & ~uintptr_t{63});
    kwbench::Paired(state, [&] { ConvertInto(*source.GetImpl(), *target.GetImpl()); },
                    [&] { ReadAndStream(static_cast<const uint8_t*>(source.GetImpl()->GetPtr()), sourceBytes, aligned, targetBytes); });
}
BENCHMARK(BM_Image_420Block_to_YUYV_vs_MemoryFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

KW_IMAGE_BENCH_FORM(420Block_to_RGB, kPixelFormatYUV420Block, kPixelFormatRGB, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR0, kBlockH, AVX2)
KW_IMAGE_BENCH_FORM(420Block_to_RGB, kPixelFormatYUV420Block, kPixelFormatRGB, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR0, kBlockH, SSE2)
KW_IMAGE_BENCH_FORM(YUYV_to_YUV, kPixelFormatYUYV, kPixelFormatYUV, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV444P, kH, SSE2)
KW_IMAGE_BENCH_FORM(UYVY_to_RGB, kPixelFormatUYVY, kPixelFormatRGB, AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGR0, kH, SSE2)
KW_IMAGE_BENCH_FORM(YUYV_to_420Block, kPixelFormatYUYV, kPixelFormatYUV420Block, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P, kBlockH, SSE2)
KW_IMAGE_BENCH_FORM(UYVY_to_420Block, kPixelFormatUYVY, kPixelFormatYUV420Block, AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV420P, kBlockH, AVX2)
KW_IMAGE_BENCH_FORM(UYVY_to_420Block, kPixelFormatUYVY, kPixelFormatYUV420Block, AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV420P, kBlockH, SSE2)
KW_IMAGE_BENCH_FORM(420Block_to_YUYV, kPixelFormatYUV420Block, kPixelFormatYUYV, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, kBlockH, SSE2)
#endif

}  // namespace

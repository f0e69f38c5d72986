// The 1.x image layer's hot conversions against libswscale's nearest pair on the same picture,
// alternating call by call (paired_bench.h; "vs_peer" above 1: ours is faster):
//   YUYV -> 4:2:0 block type    vs  YUYV422 -> YUV420P (planar 4:2:0, the same chroma halving)
//   4:2:0 block type -> RGB     vs  YUV420P -> BGR0 (B, G, R, spare: the same layout), BT.601 full range
//   gray reduced by 2           vs  GRAY8 scaled to half size with SWS_AREA (the same 2x2 average)
//   the image cache's stepwise YUYV scale-down of a new 1920x1080 picture by 2, 4 and 8  vs
//                               YUYV422 scaled to 960x540, 480x270 and 240x135 with SWS_AREA from the
//                               same picture (same sizes and layout; the cache averages the four bytes
//                               of 2x2 samples, libswscale filters per plane). The program starts no
//                               1.x logger, so the cache's "Scaledown!" lines are not printed.
// Sizes 704x576 and 1920x1088 (the block type needs multiples of 16).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "bench/paired_bench.h"
#include "legacy/lib1x/image/ImageConvert.h"
#include "legacy/lib1x/image/ImageManager.h"

namespace {

using Impl = std::unique_ptr<NBase::CKWImageImplBase>;

void Noise(NBase::CKWImageImplBase& image) {
  std::mt19937 noise(11);
  for (int y = 0; y < image.GetDyInSamples(); ++y)
    for (int i = 0; i < image.GetRowSize(); ++i)
      image.GetPtr(0, y)[i] = static_cast<uint8_t>(noise());
}

struct Frame {
  uint8_t* data[4] = {};
  int stride[4] = {};
  Frame(AVPixelFormat format, int w, int h) {
    av_image_alloc(data, stride, w, h, format, 32);
    for (int p = 0; p < 4 && data[p]; ++p)
      std::fill(data[p], data[p] + stride[p] * (p == 0 ? h : h / 2), static_cast<uint8_t>(90 + p));
  }
  ~Frame() { av_freep(&data[0]); }
};

struct Peer {
  Frame source, target;
  SwsContext* sws;
  int h;
  Peer(AVPixelFormat from, AVPixelFormat to, int w, int h, int tw, int th, int flags)
      : source(from, w, h), target(to, tw, th), sws(sws_getContext(w, h, from, tw, th, to, flags, nullptr, nullptr, nullptr)),
        h(h) {
    const int* table = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, table, 1, table, 1, 0, 1 << 16, 1 << 16);
  }
  ~Peer() { sws_freeContext(sws); }
  void operator()() { sws_scale(sws, source.data, source.stride, 0, h, target.data, target.stride); }
};

void Rate(benchmark::State& state, int w, int h) {
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(w) * h * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Lib1x_YUYV_to_420Block(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Impl source(NBase::CreateNewImageBase(NBase::pfYUYV, w / 2, h));
  Noise(*source);
  Impl target(NBase::CreateNewImageBase(NBase::pfYUV420Block, w / 16, h / 16));
  Peer peer(AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P, w, h, w, h, SWS_POINT);
  kwbench::Paired(
      state,
      [&] {
        NBase::ConvertYUYVTo420Block(static_cast<const NBase::TCKWImageImpl<NBase::TTYUYV>&>(*source),
                                     static_cast<NBase::TCKWImageImpl<NBase::TTYUV420Block>&>(*target));
      },
      peer);
  Rate(state, w, h);
}

void BM_Lib1x_420Block_to_RGB(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Impl source(NBase::CreateNewImageBase(NBase::pfYUV420Block, w / 16, h / 16));
  Noise(*source);
  Impl target(NBase::CreateNewImageBase(NBase::pfRGB, w, h));
  Peer peer(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR0, w, h, w, h, SWS_POINT);
  kwbench::Paired(
      state,
      [&] {
        for (int by = 0; by < source->GetDyInSamples(); ++by)
          for (int bx = 0; bx < source->GetDxInSamples(); ++bx)
            NBase::ConvertBlock(*reinterpret_cast<const NBase::TTYUV420Block*>(source->GetPtr(bx, by)),
                                {target->GetStride(), target->GetPtr(bx * 16, by * 16), 16, 16}, NBase::pfRGB);
      },
      peer);
  Rate(state, w, h);
}

void BM_Lib1x_GrayHalf(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Impl source(NBase::CreateNewImageBase(NBase::pfGray, w, h));
  Noise(*source);
  Impl target(NBase::CreateNewImageBase(NBase::pfGray, w / 2, h / 2));
  Peer peer(AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8, w, h, w / 2, h / 2, SWS_AREA);
  kwbench::Paired(state, [&] { NBase::ReduceGray(*source, *target, 2); }, peer);
  Rate(state, w, h);
}

void BM_Lib1x_YUYVStepwiseScaleDown(benchmark::State& state) {
  const int w = 1920, h = 1080;
  NBase::CKWImage source;
  source.CreateBySizeInPixels(NBase::pfYUYV, w, h);
  Noise(*source.Impl());
  NBase::CImageManager cache(NBase::pfYUYV);
  Peer half(AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUYV422, w, h, w / 2, h / 2, SWS_AREA);
  Peer quarter(AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUYV422, w, h, w / 4, h / 4, SWS_AREA);
  Peer eighth(AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUYV422, w, h, w / 8, h / 8, SWS_AREA);
  kwbench::Paired(
      state,
      [&] {
        cache.SetImage(source);
        benchmark::DoNotOptimize(cache.GetImage(NBase::pfYUYV, 3, true));
      },
      [&] {
        half();
        quarter();
        eighth();
      });
  Rate(state, w, h);
}
BENCHMARK(BM_Lib1x_YUYVStepwiseScaleDown)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

#define KW_LIB1X_BENCH(fn) \
  BENCHMARK(fn)->Args({704, 576})->Args({1920, 1088})->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
KW_LIB1X_BENCH(BM_Lib1x_YUYV_to_420Block)
KW_LIB1X_BENCH(BM_Lib1x_420Block_to_RGB)
KW_LIB1X_BENCH(BM_Lib1x_GrayHalf)

} // namespace

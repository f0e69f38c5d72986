// The 2.x image export D_KWIMAGE_SetPixelFormat against libswscale on the same picture,
// alternating call by call (paired_bench.h; "vs_peer" above 1: ours is faster). The peer converts
// the same bytes with the same matrix (BT.601, full range, no scaling):
//   UYVY -> RGB   vs  UYVY422 -> BGR0 (B, G, R, spare: our RGB sample's layout)
//   UYVY -> gray  vs  UYVY422 -> GRAY8
//   RGB -> YUV    vs  BGR0 -> YUV444P (ours is packed Y, U, V, spare; swscale has no such
//                     packed 8-bit format, so it writes the same samples as three planes)
// Ours converts a map of the source each call (the map shares the pixels; SetPixelFormat makes
// the converted image), as a host converting a frame it keeps does.
#include <benchmark/benchmark.h>

#include <random>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "bench/paired_bench.h"
#include "legacy/lib2x/KWLib2x.h"
#include "legacy/lib2x/image/KWImage2x.h"

namespace {

struct Frame {
  uint8_t* data[4] = {};
  int stride[4] = {};
  Frame(AVPixelFormat format, int w, int h) {
    av_image_alloc(data, stride, w, h, format, 64);
    std::mt19937 noise(7);
    for (int p = 0; p < 4 && data[p]; ++p)
      for (int i = 0; i < stride[p] * h; ++i)
        data[p][i] = static_cast<uint8_t>(noise());
  }
  ~Frame() { av_freep(&data[0]); }
};

struct Peer {
  Frame source, target;
  SwsContext* sws;
  int h;
  Peer(AVPixelFormat from, AVPixelFormat to, int w, int h)
      : source(from, w, h), target(to, w, h),
        sws(sws_getContext(w, h, from, w, h, to, SWS_POINT, nullptr, nullptr, nullptr)), h(h) {
    const int* table = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, table, 1, table, 1, 0, 1 << 16, 1 << 16);
  }
  ~Peer() { sws_freeContext(sws); }
  void operator()() { sws_scale(sws, source.data, source.stride, 0, h, target.data, target.stride); }
};

void Convert(benchmark::State& state, int from, int to, AVPixelFormat peerFrom, AVPixelFormat peerTo) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  ynq::CKWImage* source = ynq::D_KWIMAGE_CreateBySizeInPixels(from, w, h);
  std::mt19937 noise(11);
  for (int y = 0; y < ynq::D_KWIMAGE_GetDyInSamples(source); ++y) {
    auto* row = static_cast<uint8_t*>(ynq::D_KWIMAGE_GetPtrOfSampleRow(source, y));
    for (int i = 0; i < ynq::D_KWIMAGE_GetRowSize(source); ++i)
      row[i] = static_cast<uint8_t>(noise());
  }
  ynq::CKWImage* converted = ynq::D_KWIMAGE_Create();
  Peer peer(peerFrom, peerTo, w, h);
  kwbench::Paired(
      state,
      [&] {
        ynq::D_KWIMAGE_Assign(converted, source);
        ynq::D_KWIMAGE_SetPixelFormat(converted, to);
        benchmark::DoNotOptimize(ynq::D_KWIMAGE_GetPtr(converted));
      },
      peer);
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(w) * h * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  ynq::D_KWIMAGE_Destroy(converted);
  ynq::D_KWIMAGE_Destroy(source);
}

void BM_Lib2x_SetPixelFormat_UYVY_to_RGB(benchmark::State& state) { Convert(state, 5, 2, AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGR0); }
void BM_Lib2x_SetPixelFormat_UYVY_to_Gray(benchmark::State& state) { Convert(state, 5, 1, AV_PIX_FMT_UYVY422, AV_PIX_FMT_GRAY8); }
void BM_Lib2x_SetPixelFormat_RGB_to_YUV(benchmark::State& state) { Convert(state, 2, 3, AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV444P); }

BENCHMARK(BM_Lib2x_SetPixelFormat_UYVY_to_RGB)->Args({704, 576})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lib2x_SetPixelFormat_UYVY_to_Gray)->Args({704, 576})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lib2x_SetPixelFormat_RGB_to_YUV)->Args({704, 576})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

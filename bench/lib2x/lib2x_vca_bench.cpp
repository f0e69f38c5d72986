// The 2.x image detectors' blurred background: one step of the stolen-object detector's current
// background (weight 0.025 per 100 ms, a frame 40 ms after the previous one, the whole picture)
// on generated gray pictures of 320 x 240 and 1600 x 1200, paired call by call (paired_bench.h;
// "vs_peer" above 1: ours is faster) with OpenCV's cv::accumulateWeighted doing the same blend:
// the same 8-bit frame into a running average with the same weight, 1 - k / 32767 for our k of
// that step. The peer keeps its average in 32-bit floats where ours keeps gray x 128 in 16 bits.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/lib2x/lib2x_pictures.h"
#include "bench/paired_bench.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/vca/SimpleBlurBck.h"

namespace {

void BM_BlurBackgroundStep_vs_OpenCVAccumulateWeighted(benchmark::State& state) {
  const kwbench::TLib2xSize s = kwbench::kLib2xSizes[state.range(0)];
  ynq::TCImageView<ynq::TTGray> gray = kwbench::Lib2xPicture(s);
  ynq::CRefData config;
  config->AddDouble(ynq::CTokenContainer::Instance().FindOrAddToken("ReferenceNewWeight"), 0.025);
  ynq::CVCASimpleBlurBck blur;
  blur.Configure(config, s.w, s.h);
  int64_t t = 0;
  blur.Add(gray, t);
  const double alpha = 1.0 - ynq::CVCASimpleBlurBck::KeepFactor(0.025, 40, 100) / 32767.0;
  const cv::Mat source(s.h, s.w, CV_8UC1, gray.ptr, static_cast<size_t>(gray.stride));
  cv::Mat average(s.h, s.w, CV_32FC1, cv::Scalar(128.0f));
  kwbench::Paired(
      state, [&] { blur.Add(gray, t += 40); }, [&] { cv::accumulateWeighted(source, average, alpha); });
}

} // namespace

BENCHMARK(BM_BlurBackgroundStep_vs_OpenCVAccumulateWeighted)
    ->ArgName("size")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.5);

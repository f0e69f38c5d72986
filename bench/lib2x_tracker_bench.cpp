// The 2.x tracker's edge image on generated gray pictures of 320 x 240 and 1600 x 1200, paired
// call by call (paired_bench.h; "vs_peer" above 1: ours is faster) with OpenCV doing the same
// gradients: two 3 x 3 Sobel passes (cv::Sobel, CV_32F) and their magnitude (cv::magnitude).
// The peer keeps float gradients and an exact magnitude where ours keeps scaled 8-bit gradients
// and the octagonal magnitude in one 4-byte picture; both read the same 8-bit rows once.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/lib2x_pictures.h"
#include "bench/paired_bench.h"
#include "legacy/lib2x/tracker/ImageRoutines.h"

namespace {

void BM_EdgeImage_vs_OpenCVSobel(benchmark::State& state) {
  const kwbench::TLib2xSize s = kwbench::kLib2xSizes[state.range(0)];
  ynq::TCImageView<ynq::TTGray> gray = kwbench::Lib2xPicture(s);
  ynq::TCImageView<ynq::TTEdge> edges;
  ynq::MakeEdgeImage(edges, gray, true);
  const cv::Mat source(s.h, s.w, CV_8UC1, gray.ptr, static_cast<size_t>(gray.stride));
  cv::Mat gx, gy, magnitude;
  kwbench::Paired(
      state, [&] { ynq::MakeEdgeImage(edges, gray, true); },
      [&] {
        cv::Sobel(source, gx, CV_32F, 1, 0, 3);
        cv::Sobel(source, gy, CV_32F, 0, 1, 3);
        cv::magnitude(gx, gy, magnitude);
      });
}

} // namespace

BENCHMARK(BM_EdgeImage_vs_OpenCVSobel)->ArgName("size")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

// The 2.x tracker's varying background step and its contour primitives (against OpenCV's MOG2
// and cv::findContours, see each benchmark), and its edge image on generated gray pictures of
// 320 x 240 and 1600 x 1200, paired
// call by call (paired_bench.h; "vs_peer" above 1: ours is faster) with OpenCV doing the same
// gradients: two 3 x 3 Sobel passes (cv::Sobel, CV_32F) and their magnitude (cv::magnitude).
// The peer keeps float gradients and an exact magnitude where ours keeps scaled 8-bit gradients
// and the octagonal magnitude in one 4-byte picture; both read the same 8-bit rows once.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/lib2x/lib2x_pictures.h"
#include "bench/paired_bench.h"
#include "legacy/lib2x/tracker/ImageRoutines.h"
#include "legacy/lib2x/tracker/VarBackground.h"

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

// A textured background with noise and three moving rectangles 60 levels off it, as 8-bit gray
// frames of one size; `count` frames of the moving scene.
std::vector<ynq::TCImageView<ynq::TTGray>> SceneFrames(int w, int h, int count) {
  std::vector<ynq::TCImageView<ynq::TTGray>> frames(static_cast<size_t>(count));
  unsigned seed = 11;
  for (int n = 0; n < count; ++n) {
    frames[size_t(n)].Create(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        int v = 110 + static_cast<int>(30 * std::sin(x * 0.21) * std::cos(y * 0.17)) + int(seed >> 29) - 4;
        for (int s = 0; s < 3; ++s) {
          const int sx = w / 8 + s * w / 3 + 3 * n, sy = h / 6 + s * h / 5, sw = w / 8, sh = h / 5;
          if (x >= sx && x < sx + sw && y >= sy && y < sy + sh)
            v += 60;
        }
        frames[size_t(n)].At(x, y).y = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
  }
  return frames;
}

constexpr kwbench::TLib2xSize kModelSizes[] = {{320, 240}, {640, 480}, {1280, 960}};

// A varying background of the default configuration for frames of that size.
void ConfigureDefault(ynq::CVarBackground& model, const kwbench::TLib2xSize& s) {
  ynq::CRefData config;
  ynq::CVarBackground::GetDefaultConfiguration(config);
  model.Configure(s.w, s.h, config);
}

// One frame step of the varying background against OpenCV's MOG2 apply on the same 8-bit gray
// frames, both single-threaded (cv::setNumThreads(1)), both making a per-pixel foreground mask
// from a per-pixel learned background; MOG2 keeps up to 5 Gaussians a pixel (history 500,
// varThreshold 16, no shadow detection), ours one mean and variance and then also cleans the
// mask and traces its contour primitives, which MOG2 does not.
void BM_VarBackgroundStep_vs_MOG2(benchmark::State& state) {
  const kwbench::TLib2xSize s = kModelSizes[state.range(0)];
  cv::setNumThreads(1);
  const auto frames = SceneFrames(s.w, s.h, 16);
  ynq::CVarBackground model;
  ConfigureDefault(model, s);
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog2 = cv::createBackgroundSubtractorMOG2(500, 16, false);
  std::vector<cv::Mat> mats;
  for (const auto& f : frames)
    mats.emplace_back(s.h, s.w, CV_8UC1, f.ptr, static_cast<size_t>(f.stride));
  cv::Mat mask;
  int64_t time = 1000;
  for (int n = 0; n < 30; ++n, time += 40) {
    model.Process(frames[size_t(n % 16)], time);
    mog2->apply(mats[size_t(n % 16)], mask);
  }
  size_t ours = 0, peer = 0;
  kwbench::Paired(
      state, [&] { model.Process(frames[ours++ % 16], time += 40); }, [&] { mog2->apply(mats[peer++ % 16], mask); });
}

// Contour primitives of the varying background's own foreground mask against cv::findContours
// on the same mask as a 0/255 8-bit image (outer contours, every boundary point kept). Ours
// resamples to at most 99 points a contour and computes each one's box, area and centroid.
void BM_CalculatePrimitives_vs_findContours(benchmark::State& state) {
  const kwbench::TLib2xSize s = kModelSizes[state.range(0)];
  cv::setNumThreads(1);
  const auto frames = SceneFrames(s.w, s.h, 16);
  ynq::CVarBackground model;
  ConfigureDefault(model, s);
  int64_t time = 1000;
  for (int n = 0; n < 40; ++n, time += 40)
    model.Process(frames[size_t(n % 16)], time);
  cv::Mat mask(s.h, s.w, CV_8UC1);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      mask.at<uint8_t>(y, x) = model.ForegroundBits().Get(x, y) ? 255 : 0;
  std::vector<std::vector<cv::Point>> contours;
  cv::Mat work;
  kwbench::Paired(
      state, [&] { model.CalculatePrimitives(); },
      [&] {
        mask.copyTo(work); // findContours works on a copy it may change; ours reads its mask
        cv::findContours(work, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
      });
  state.counters["primitives"] = static_cast<double>(model.Primitives().size());
  state.counters["contours"] = static_cast<double>(contours.size());
}

} // namespace

BENCHMARK(BM_VarBackgroundStep_vs_MOG2)->ArgName("size")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_CalculatePrimitives_vs_findContours)->ArgName("size")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_EdgeImage_vs_OpenCVSobel)->ArgName("size")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

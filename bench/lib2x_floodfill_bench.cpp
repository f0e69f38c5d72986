// The 2.x flood fill (legacy/lib2x/vca/FloodFill) against OpenCV's 8-connected cv::floodFill on
// the same binary pictures of 320 x 240 and 1600 x 1200, paired call by call (paired_bench.h;
// "vs_peer" above 1: ours is faster). Both do the abandoned-object detector's work: scan the
// picture row by row and, from every pixel still 255, fill its 8-connected region with 150 at
// tolerance 0, keeping the region's bounding box and pixel count; each call first copies the
// same source picture into the work picture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/paired_bench.h"
#include "legacy/lib2x/vca/FloodFill.h"

namespace {

struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{320, 240}, {1600, 1200}};

void BM_FloodFill_vs_OpenCVFloodFill(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  // Blobs of many sizes: a blocky texture thresholded, with noise breaking it up.
  std::vector<uint8_t> source(static_cast<size_t>(s.w) * s.h), work(source.size());
  unsigned seed = 11;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int v = ((x / 13) * 7 + (y / 11) * 5) % 9 + ((x / 3 + y / 5) % 4) + static_cast<int>(seed >> 30);
      source[static_cast<size_t>(y) * s.w + x] = v > 8 ? 255 : 0;
    }
  ynq::TCImageView<ynq::TTGray> view;
  view.ptr = reinterpret_cast<ynq::TTGray*>(work.data());
  view.stride = s.w;
  view.dx = s.w;
  view.dy = s.h;
  ynq::TCArray<ynq::TPtrPoint, 1> queue;
  queue.Reserve(s.w * s.h);
  int64_t oursArea = 0, peerArea = 0;
  const cv::Mat peer(s.h, s.w, CV_8UC1, work.data(), static_cast<size_t>(s.w));
  kwbench::Paired(
      state,
      [&] {
        std::memcpy(work.data(), source.data(), work.size());
        ynq::CFloodFill fill;
        fill.image = &view;
        fill.fill_value = 150;
        fill.queue = &queue;
        oursArea = 0;
        for (int y = 0; y < s.h; ++y)
          for (int x = 0; x < s.w; ++x) {
            if (work[static_cast<size_t>(y) * s.w + x] != 255)
              continue;
            fill.Begin(x, y);
            int px, py;
            while (!fill.Done())
              fill.Step(px, py);
            oursArea += fill.count + fill.max_x - fill.min_x;
          }
        benchmark::DoNotOptimize(oursArea);
      },
      [&] {
        std::memcpy(work.data(), source.data(), work.size());
        cv::Mat image = peer;
        peerArea = 0;
        for (int y = 0; y < s.h; ++y)
          for (int x = 0; x < s.w; ++x) {
            if (work[static_cast<size_t>(y) * s.w + x] != 255)
              continue;
            cv::Rect box;
            const int count = cv::floodFill(image, cv::Point(x, y), cv::Scalar(150), &box, cv::Scalar(0), cv::Scalar(0), 8);
            peerArea += count + box.width - 1;
          }
        benchmark::DoNotOptimize(peerArea);
      });
  // The same regions found by both.
  if (oursArea != peerArea)
    state.SkipWithError("the fills disagree");
}

// The same scan against OpenCV's 8-connected labelling with statistics, which finds every
// region's box and pixel count in one pass (it writes labels instead of filling the picture).
void BM_FloodFill_vs_OpenCVConnectedComponents(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  std::vector<uint8_t> source(static_cast<size_t>(s.w) * s.h), work(source.size());
  unsigned seed = 11;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int v = ((x / 13) * 7 + (y / 11) * 5) % 9 + ((x / 3 + y / 5) % 4) + static_cast<int>(seed >> 30);
      source[static_cast<size_t>(y) * s.w + x] = v > 8 ? 255 : 0;
    }
  ynq::TCImageView<ynq::TTGray> view;
  view.ptr = reinterpret_cast<ynq::TTGray*>(work.data());
  view.stride = s.w;
  view.dx = s.w;
  view.dy = s.h;
  ynq::TCArray<ynq::TPtrPoint, 1> queue;
  queue.Reserve(s.w * s.h);
  int oursRegions = 0, peerRegions = 0;
  const cv::Mat peer(s.h, s.w, CV_8UC1, source.data(), static_cast<size_t>(s.w));
  cv::Mat labels, stats, centroids;
  kwbench::Paired(
      state,
      [&] {
        std::memcpy(work.data(), source.data(), work.size());
        ynq::CFloodFill fill;
        fill.image = &view;
        fill.fill_value = 150;
        fill.queue = &queue;
        oursRegions = 0;
        for (int y = 0; y < s.h; ++y)
          for (int x = 0; x < s.w; ++x) {
            if (work[static_cast<size_t>(y) * s.w + x] != 255)
              continue;
            fill.Begin(x, y);
            int px, py;
            while (!fill.Done())
              fill.Step(px, py);
            ++oursRegions;
          }
      },
      [&] { peerRegions = cv::connectedComponentsWithStats(peer, labels, stats, centroids, 8, CV_32S) - 1; });
  if (oursRegions != peerRegions)
    state.SkipWithError("the region counts disagree");
}

} // namespace

BENCHMARK(BM_FloodFill_vs_OpenCVConnectedComponents)->ArgName("size")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_FloodFill_vs_OpenCVFloodFill)->ArgName("size")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

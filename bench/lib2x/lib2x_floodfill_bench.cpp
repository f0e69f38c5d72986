// The 2.x flood fill (legacy/lib2x/image/FloodFill) against OpenCV's 8-connected cv::floodFill on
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

#include "bench/lib2x/lib2x_pictures.h"
#include "bench/paired_bench.h"
#include "legacy/lib2x/image/FloodFill.h"

namespace {

// The binary picture both sides scan (blobs of many sizes: a blocky texture thresholded, with
// noise breaking it up), the work copy our fill writes into, and the fill's view and queue.
struct TFillScene {
  explicit TFillScene(const kwbench::TLib2xSize& s) : w(s.w), h(s.h), source(static_cast<size_t>(w) * h), work(source.size()) {
    unsigned seed = 11;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int v = ((x / 13) * 7 + (y / 11) * 5) % 9 + ((x / 3 + y / 5) % 4) + static_cast<int>(seed >> 30);
        source[static_cast<size_t>(y) * w + x] = v > 8 ? 255 : 0;
      }
    view.ptr = reinterpret_cast<ynq::TTGray*>(work.data());
    view.stride = w;
    view.dx = w;
    view.dy = h;
    queue.Reserve(w * h);
  }
  // Copies the source into the work picture and fills every region still 255 with 150, row by
  // row; `region` sees each finished fill.
  template <class F>
  void FillEveryRegion(F&& region) {
    std::memcpy(work.data(), source.data(), work.size());
    ynq::CFloodFill fill;
    fill.image = &view;
    fill.fill_value = 150;
    fill.queue = &queue;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (work[static_cast<size_t>(y) * w + x] != 255)
          continue;
        fill.Begin(x, y);
        int px, py;
        while (!fill.Done())
          fill.Step(px, py);
        region(fill);
      }
  }

  int w, h;
  std::vector<uint8_t> source, work;
  ynq::TCImageView<ynq::TTGray> view;
  ynq::TCArray<ynq::TPtrPoint, 1> queue;
};

void BM_FloodFill_vs_OpenCVFloodFill(benchmark::State& state) {
  TFillScene scene(kwbench::kLib2xSizes[state.range(0)]);
  const int w = scene.w, h = scene.h;
  int64_t oursArea = 0, peerArea = 0;
  const cv::Mat peer(h, w, CV_8UC1, scene.work.data(), static_cast<size_t>(w));
  kwbench::Paired(
      state,
      [&] {
        oursArea = 0;
        scene.FillEveryRegion([&](const ynq::CFloodFill& fill) { oursArea += fill.count + fill.max_x - fill.min_x; });
        benchmark::DoNotOptimize(oursArea);
      },
      [&] {
        std::memcpy(scene.work.data(), scene.source.data(), scene.work.size());
        cv::Mat image = peer;
        peerArea = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            if (scene.work[static_cast<size_t>(y) * w + x] != 255)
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
  TFillScene scene(kwbench::kLib2xSizes[state.range(0)]);
  int oursRegions = 0, peerRegions = 0;
  const cv::Mat peer(scene.h, scene.w, CV_8UC1, scene.source.data(), static_cast<size_t>(scene.w));
  cv::Mat labels, stats, centroids;
  kwbench::Paired(
      state,
      [&] {
        oursRegions = 0;
        scene.FillEveryRegion([&](const ynq::CFloodFill&) { ++oursRegions; });
      },
      [&] { peerRegions = cv::connectedComponentsWithStats(peer, labels, stats, centroids, 8, CV_32S) - 1; });
  if (oursRegions != peerRegions)
    state.SkipWithError("the region counts disagree");
}

} // namespace

BENCHMARK(BM_FloodFill_vs_OpenCVConnectedComponents)->ArgName("size")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_FloodFill_vs_OpenCVFloodFill)->ArgName("size")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

// The six image detectors of the 1.x alarm manager in one manager (motion, turn, disappear,
// appear, cover, crowd), one frame per iteration at 352x288 and 704x576 (four-byte YUV rendered
// scenes with noise and a walking figure, 40 ms apart, after every detector finished learning):
// - DetectAll with the frame's conversions (the YUV half-size and the gray eighth-size images
//   the detectors take from the image manager) outside the timing, and the conversions alone.
//   No outside library does this work, so no peer runs beside it.
// - The crowd detector's 8-connected region fill (the total area of the regions above a primitive
//   area) against OpenCV's connectedComponentsWithStats (8-connected, CV_32S labels, then the same
//   sum over its area column), both on the same byte mask, alternating call by call. Ours clears
//   the regions it fills, so its figure includes copying the mask first; the peer reads the mask.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/paired_bench.h"
#include "legacy/lib1x/alarm/AlarmManager.h"
#include "legacy/lib1x/alarm/DetectorFactories.h"
#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/crowd/RegionFill.h"
#include "legacy/lib1x/image/ImageManager.h"
#include "legacy/lib1x/tracker/Figure.h"

namespace {

using NBase::CKWData;

const bool kSingleThread = (cv::setNumThreads(1), true);
constexpr int kFrames = 16;

std::vector<std::unique_ptr<NBase::CKWImage>> Frames(int w, int h) {
  std::mt19937 rng(114);
  std::vector<std::unique_ptr<NBase::CKWImage>> frames;
  for (int f = 0; f < kFrames; ++f) {
    auto image = std::make_unique<NBase::CKWImage>();
    image->CreateBySizeInSamples(NBase::pfYUV, w, h);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<NBase::TTYUV*>(image->GetPtrAs(0, y));
      for (int x = 0; x < w; ++x) {
        int v = 60 + x * 60 / w + ((y * 8 / h) % 2 && x > w / 6 && x < w * 5 / 6 ? 110 : 0);
        if (x >= w / 8 + f * w / 64 && x < w / 8 + f * w / 64 + w / 20 && y > h / 6 && y < h / 2)
          v = 20;
        v += static_cast<int>(rng() % 5) - 2;
        row[x] = NBase::TTYUV{static_cast<uint8_t>(std::clamp(v, 0, 255)), 128, 128, 0};
      }
    }
    frames.push_back(std::move(image));
  }
  return frames;
}

// A manager with the six, their lines on the scene's bright bands, learnt on 1100 frames.
struct TSix {
  TSix(int w, int h) : frames(Frames(w, h)) {
    NBase::EnableConsoleLines(false); // the image layer's lines would be timed with the work
    RestoreBuiltInDetectorFactories();
    const char* classes[] = {"AlarmDetectorMotion", "AlarmDetectorTurn", "AlarmDetectorDisappear",
                             "AlarmDetectorAppear", "AlarmDetectorCover", "AlarmDetectorCrowd"};
    for (int i = 0; i < 6; ++i) {
      uint8_t g[16];
      std::memset(g, i + 1, 16);
      CKWData create, reply;
      create.AddString("Class", classes[i]);
      create.AddGUID("DetectorID", g);
      create.AddInteger("Version", 65536);
      manager.CreateDetector(create, reply, false);
      CKWData config;
      if (i == 1) {
        std::vector<NBase::TVirtualLine> lines;
        for (int b = 1; b < 8; b += 2)
          lines.push_back({16384 / 5, b * h / 8 * 16384 / w, 16384 * 4 / 5, b * h / 8 * 16384 / w});
        CKWData tree, inner;
        NBase::SaveVirtualLines(lines, tree);
        inner.AddKWData("lines_", &tree);
        config.AddKWData("InnerCFG", &inner);
      }
      CKWData parameters, set, setReply;
      parameters.AddKWData("Config", &config);
      set.AddGUID("DetectorID", g);
      set.AddKWData("Parameters", &parameters);
      manager.SetDetector(set, setReply, false);
    }
    info.AddInteger("Histogram_WP", 128);
    info.AddInteger("Gain", 20);
    for (; time < 1100 * 40;)
      Step();
  }
  void Convert() {
    images.SetImage(*frames[static_cast<size_t>(n++ % kFrames)]);
    images.GetImage(NBase::pfYUV, 1, false);
    images.GetImage(NBase::pfGray, 3, false);
  }
  void Detect() {
    CKWData report, detecting;
    manager.DetectAll(report, detecting, &images, time, info);
    time += 40;
  }
  void Step() {
    Convert();
    Detect();
  }
  std::vector<std::unique_ptr<NBase::CKWImage>> frames;
  NBase::CImageManager images{NBase::pfYUV};
  CAlarmManager manager;
  CKWData info;
  int64_t time = 0;
  int n = 0;
};

void BM_DetectAllSix(benchmark::State& state) {
  TSix six(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    state.PauseTiming();
    six.Convert();
    state.ResumeTiming();
    six.Detect();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DetectAllSix)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);

void BM_SixFrameConversions(benchmark::State& state) {
  TSix six(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state)
    six.Convert();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SixFrameConversions)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMillisecond);

// Dense: a moving crowd over 60 % of the frame (2 x 2 movers, half of them changed); sparse: 3 x 3
// movers 20 px apart.
cv::Mat Mask(int w, int h, bool dense) {
  std::mt19937 rng(7);
  cv::Mat m(h, w, CV_8UC1, cv::Scalar(0));
  if (dense) {
    for (int y = 0; y + 1 < h * 6 / 10; y += 2)
      for (int x = 0; x + 1 < w; x += 2)
        if (rng() % 2)
          m(cv::Rect(x, y, 2, 2)).setTo(255);
  } else {
    for (int y = 10; y + 3 < h; y += 20)
      for (int x = 10; x + 3 < w; x += 20)
        m(cv::Rect(x + static_cast<int>(rng() % 4), y, 3, 3)).setTo(255);
  }
  return m;
}

void BM_RegionFillVsConnectedComponents(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const cv::Mat mask = Mask(w, h, state.range(2) != 0);
  const int64_t primitive = static_cast<int64_t>(w) * h / 1000; // the crowd's 0.1 %
  cv::Mat work = mask.clone();
  NBase::CRegionFill fill;
  cv::Mat labels, stats, centroids;
  int64_t ours = 0, peer = 0;
  kwbench::Paired(
      state,
      [&] {
        mask.copyTo(work);
        ours = fill.SumOfRegionsAbove({static_cast<int>(work.step), work.data, work.cols, work.rows}, primitive);
        benchmark::DoNotOptimize(ours);
      },
      [&] {
        const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
        peer = 0;
        for (int i = 1; i < n; ++i)
          if (stats.at<int>(i, cv::CC_STAT_AREA) > primitive)
            peer += stats.at<int>(i, cv::CC_STAT_AREA);
        benchmark::DoNotOptimize(peer);
      });
  if (ours != peer)
    state.SkipWithError("the two sums differ");
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_RegionFillVsConnectedComponents)
    ->Args({352, 288, 1})->Args({352, 288, 0})->Args({704, 576, 1})->Args({704, 576, 0})
    ->Unit(benchmark::kMicrosecond);

} // namespace

// The shared steps of the 1.x image detectors side by side with OpenCV doing the same work on the
// same bytes (8-bit gray planes, packed rows; one frame per iteration, a textured scene with noise
// and a moving square):
// - the gray change core (no channel, and eight channel masks in one pass) against
//   BackgroundSubtractorMOG2::apply (defaults, no shadows) and against absdiff + threshold +
//   countNonZero (the core's own rule at no channel: difference, level, count);
// - the blur background (factor 2048 of 32768) against accumulateWeighted (alpha 2048 / 32768,
//   into a float accumulator);
// - GrayEdgeImage (both gradients, magnitude, display value into 4-byte samples) against Sobel for
//   dx and dy (CV_16S, size 3): the peer stops at the two gradients;
// - equalisation at full strength (histogram, table, lookup; the histogram through an all-ones
//   mask) against equalizeHist.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <random>
#include <vector>

#include "legacy/lib1x/detectors/common/BlurBackground.h"
#include "legacy/lib1x/detectors/common/ImageSteps.h"
#include "legacy/lib1x/detectors/motion/GrayMotionDetector.h"

namespace {

using namespace NBase;

constexpr int kFrames = 16;

std::vector<cv::Mat> Frames(int w, int h) {
  std::mt19937 rng(113);
  std::vector<cv::Mat> frames;
  for (int f = 0; f < kFrames; ++f) {
    cv::Mat m(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        m.at<uint8_t>(y, x) = static_cast<uint8_t>(60 + (x * 7 + y * 13) % 64 + static_cast<int>(rng() % 5) - 2);
    cv::rectangle(m, cv::Rect(w / 4 + 8 * f, h / 3, w / 16, w / 16), cv::Scalar(220), cv::FILLED);
    frames.push_back(m);
  }
  return frames;
}

TKWSampleArray View(cv::Mat& m) { return {static_cast<int>(m.step), m.data, m.cols, m.rows}; }

void Pixels(benchmark::State& state, int w, int h) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * w * h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h);
}

void BM_Lib1xGrayCore(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)), channels = static_cast<int>(state.range(2));
  auto frames = Frames(w, h);
  cv::Mat motion(h, w, CV_8UC1);
  CGrayMotionDetector d;
  d.Configure(static_cast<unsigned>(w), static_cast<unsigned>(h), 1.0, 10);
  for (int k = 0; k < channels; ++k) {
    cv::Mat stripe(h, w, CV_8UC1, cv::Scalar(0));
    stripe.colRange(k * w / 8, (k + 1) * w / 8).setTo(1);
    d.SetChannelMask(View(stripe), static_cast<uint8_t>(k), 1.0, 10);
  }
  uint64_t t = 0;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.Detect(View(motion), View(frames[i++ % kFrames]), t));
    t += 40;
  }
  Pixels(state, w, h);
}
BENCHMARK(BM_Lib1xGrayCore)->Args({352, 288, 0})->Args({352, 288, 8})->Args({704, 576, 0})->Args({704, 576, 8});

void BM_Lib1xGrayCorePeerMog2(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto frames = Frames(w, h);
  auto mog = cv::createBackgroundSubtractorMOG2(500, 16, false);
  cv::Mat fg;
  size_t i = 0;
  for (auto _ : state) {
    mog->apply(frames[i++ % kFrames], fg);
    benchmark::DoNotOptimize(fg.data);
  }
  Pixels(state, w, h);
}
BENCHMARK(BM_Lib1xGrayCorePeerMog2)->Args({352, 288})->Args({704, 576});

void BM_Lib1xGrayCorePeerAbsdiff(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto frames = Frames(w, h);
  cv::Mat reference = frames[0].clone(), d, m;
  size_t i = 0;
  for (auto _ : state) {
    cv::absdiff(frames[i++ % kFrames], reference, d);
    cv::threshold(d, m, 21, 255, cv::THRESH_BINARY); // |f - r| >> 1 > 10
    benchmark::DoNotOptimize(cv::countNonZero(m));
  }
  Pixels(state, w, h);
}
BENCHMARK(BM_Lib1xGrayCorePeerAbsdiff)->Args({352, 288})->Args({704, 576});

void BM_Lib1xBlurBackground(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto frames = Frames(w, h);
  CBlurBackground b;
  size_t i = 0;
  for (auto _ : state) {
    b.Add(View(frames[i++ % kFrames]), 2048);
    benchmark::DoNotOptimize(b.Accumulator(0, 0));
  }
  Pixels(state, w, h);
}
BENCHMARK(BM_Lib1xBlurBackground)->Args({352, 288})->Args({704, 576});

void BM_Lib1xBlurBackgroundPeerAccumulateWeighted(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto frames = Frames(w, h);
  cv::Mat acc;
  frames[0].convertTo(acc, CV_32F);
  size_t i = 0;
  for (auto _ : state) {
    cv::accumulateWeighted(frames[i++ % kFrames], acc, 2048.0 / 32768.0);
    benchmark::DoNotOptimize(acc.data);
  }
  Pixels(state, w, h);
}
BENCHMARK(BM_Lib1xBlurBackgroundPeerAccumulateWeighted)->Args({352, 288})->Args({704, 576});

void BM_Lib1xGrayEdgeImage(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto frames = Frames(w, h);
  TCWorkImage<TEdgeSample> out;
  size_t i = 0;
  for (auto _ : state) {
    GrayEdgeImage(View(frames[i++ % kFrames]), out);
    benchmark::DoNotOptimize(out.Row(1));
  }
  Pixels(state, w, h);
}
BENCHMARK(BM_Lib1xGrayEdgeImage)->Args({352, 288})->Args({704, 576});

void BM_Lib1xGrayEdgeImagePeerSobel(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto frames = Frames(w, h);
  cv::Mat sx, sy;
  size_t i = 0;
  for (auto _ : state) {
    const cv::Mat& f = frames[i++ % kFrames];
    cv::Sobel(f, sx, CV_16S, 1, 0, 3);
    cv::Sobel(f, sy, CV_16S, 0, 1, 3);
    benchmark::DoNotOptimize(sy.data);
  }
  Pixels(state, w, h);
}
BENCHMARK(BM_Lib1xGrayEdgeImagePeerSobel)->Args({352, 288})->Args({704, 576});

void BM_Lib1xEqualize(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto frames = Frames(w, h);
  cv::Mat ones(h, w, CV_8UC1, cv::Scalar(1)), work;
  CHistogram histogram;
  CIntensityDiagram lut;
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frames[i++ % kFrames].copyTo(work); // the lookup writes in place
    state.ResumeTiming();
    MaskedGrayHistogram(View(work), histogram, View(ones));
    MakeEqualizeLUT(100, histogram, lut);
    ApplyGrayLUT(View(work), lut);
    benchmark::DoNotOptimize(work.data);
  }
  Pixels(state, w, h);
}
BENCHMARK(BM_Lib1xEqualize)->Args({352, 288})->Args({704, 576});

void BM_Lib1xEqualizePeerEqualizeHist(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto frames = Frames(w, h);
  cv::Mat out;
  size_t i = 0;
  for (auto _ : state) {
    cv::equalizeHist(frames[i++ % kFrames], out);
    benchmark::DoNotOptimize(out.data);
  }
  Pixels(state, w, h);
}
BENCHMARK(BM_Lib1xEqualizePeerEqualizeHist)->Args({352, 288})->Args({704, 576});

} // namespace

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

// One thread for OpenCV as for ours, which runs on the caller's thread.
const bool kSingleThread = (cv::setNumThreads(1), true);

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

// One frame of the size in range(0) x range(1) per iteration, through `work`; pixels per second.
template <class Work>
void EachFrame(benchmark::State& state, Work&& work) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto frames = Frames(w, h);
  work.Prepare(frames[0]);
  size_t i = 0;
  for (auto _ : state)
    work(frames[i++ % kFrames]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * w * h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h);
}

struct TNoPreparation {
  void Prepare(const cv::Mat&) {}
};

void BM_Lib1xGrayCore(benchmark::State& state) {
  struct TWork {
    int channels = 0;
    CGrayMotionDetector d;
    cv::Mat motion;
    uint64_t t = 0;
    void Prepare(const cv::Mat& first) {
      motion.create(first.size(), CV_8UC1);
      d.Configure(static_cast<unsigned>(first.cols), static_cast<unsigned>(first.rows), 1.0, 10);
      for (int k = 0; k < channels; ++k) {
        cv::Mat stripe(first.size(), CV_8UC1, cv::Scalar(0));
        stripe.colRange(k * first.cols / 8, (k + 1) * first.cols / 8).setTo(1);
        d.SetChannelMask(View(stripe), static_cast<uint8_t>(k), 1.0, 10);
      }
    }
    void operator()(cv::Mat& f) {
      benchmark::DoNotOptimize(d.Detect(View(motion), View(f), t));
      t += 40;
    }
  };
  TWork work;
  work.channels = static_cast<int>(state.range(2));
  EachFrame(state, work);
}
BENCHMARK(BM_Lib1xGrayCore)->Args({352, 288, 0})->Args({352, 288, 8})->Args({704, 576, 0})->Args({704, 576, 8});

void BM_Lib1xGrayCorePeerMog2(benchmark::State& state) {
  struct TWork : TNoPreparation {
    cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2(500, 16, false);
    cv::Mat fg;
    void operator()(cv::Mat& f) {
      mog->apply(f, fg);
      benchmark::DoNotOptimize(fg.data);
    }
  };
  EachFrame(state, TWork{});
}
BENCHMARK(BM_Lib1xGrayCorePeerMog2)->Args({352, 288})->Args({704, 576});

void BM_Lib1xGrayCorePeerAbsdiff(benchmark::State& state) {
  struct TWork {
    cv::Mat reference, d, m;
    void Prepare(const cv::Mat& first) { reference = first.clone(); }
    void operator()(cv::Mat& f) {
      cv::absdiff(f, reference, d);
      cv::threshold(d, m, 21, 255, cv::THRESH_BINARY); // |f - r| >> 1 > 10
      benchmark::DoNotOptimize(cv::countNonZero(m));
    }
  };
  EachFrame(state, TWork{});
}
BENCHMARK(BM_Lib1xGrayCorePeerAbsdiff)->Args({352, 288})->Args({704, 576});

void BM_Lib1xBlurBackground(benchmark::State& state) {
  struct TWork : TNoPreparation {
    CBlurBackground b;
    void operator()(cv::Mat& f) {
      b.Add(View(f), 2048);
      benchmark::DoNotOptimize(b.Accumulator(0, 0));
    }
  };
  EachFrame(state, TWork{});
}
BENCHMARK(BM_Lib1xBlurBackground)->Args({352, 288})->Args({704, 576});

void BM_Lib1xBlurBackgroundPeerAccumulateWeighted(benchmark::State& state) {
  struct TWork {
    cv::Mat acc;
    void Prepare(const cv::Mat& first) { first.convertTo(acc, CV_32F); }
    void operator()(cv::Mat& f) {
      cv::accumulateWeighted(f, acc, 2048.0 / 32768.0);
      benchmark::DoNotOptimize(acc.data);
    }
  };
  EachFrame(state, TWork{});
}
BENCHMARK(BM_Lib1xBlurBackgroundPeerAccumulateWeighted)->Args({352, 288})->Args({704, 576});

void BM_Lib1xGrayEdgeImage(benchmark::State& state) {
  struct TWork : TNoPreparation {
    TCWorkImage<TEdgeSample> out;
    void operator()(cv::Mat& f) {
      GrayEdgeImage(View(f), out);
      benchmark::DoNotOptimize(out.Row(1));
    }
  };
  EachFrame(state, TWork{});
}
BENCHMARK(BM_Lib1xGrayEdgeImage)->Args({352, 288})->Args({704, 576});

void BM_Lib1xGrayEdgeImagePeerSobel(benchmark::State& state) {
  struct TWork : TNoPreparation {
    cv::Mat sx, sy;
    void operator()(cv::Mat& f) {
      cv::Sobel(f, sx, CV_16S, 1, 0, 3);
      cv::Sobel(f, sy, CV_16S, 0, 1, 3);
      benchmark::DoNotOptimize(sy.data);
    }
  };
  EachFrame(state, TWork{});
}
BENCHMARK(BM_Lib1xGrayEdgeImagePeerSobel)->Args({352, 288})->Args({704, 576});

// Both equalise into a second plane (ours copies the frame first: its lookup works in place).
void BM_Lib1xEqualize(benchmark::State& state) {
  struct TWork {
    cv::Mat ones, work;
    CHistogram histogram;
    CIntensityDiagram lut;
    void Prepare(const cv::Mat& first) { ones = cv::Mat(first.size(), CV_8UC1, cv::Scalar(1)); }
    void operator()(cv::Mat& f) {
      f.copyTo(work);
      MaskedGrayHistogram(View(work), histogram, View(ones));
      MakeEqualizeLUT(100, histogram, lut);
      ApplyGrayLUT(View(work), lut);
      benchmark::DoNotOptimize(work.data);
    }
  };
  EachFrame(state, TWork{});
}
BENCHMARK(BM_Lib1xEqualize)->Args({352, 288})->Args({704, 576});

void BM_Lib1xEqualizePeerEqualizeHist(benchmark::State& state) {
  struct TWork : TNoPreparation {
    cv::Mat out;
    void operator()(cv::Mat& f) {
      cv::equalizeHist(f, out);
      benchmark::DoNotOptimize(out.data);
    }
  };
  EachFrame(state, TWork{});
}
BENCHMARK(BM_Lib1xEqualizePeerEqualizeHist)->Args({352, 288})->Args({704, 576});

} // namespace

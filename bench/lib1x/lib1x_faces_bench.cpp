// The 1.x face locator's costs, with its networks trained on rendered faces (the tests' trainer):
// - Transform of a 20 x 20 window (eye points 20 px apart, tilted 0.1 rad, as the verifier samples a
//   level-1 candidate; statistics mode, so also the mean and the lower and upper means) against
//   OpenCV's bilinear warpAffine of the same window from a pyrDown level of the same 352x288 gray
//   frame, followed by the same three means. The level is made once for both (ours keeps its pyramid
//   per source as well); ours blends two levels where the peer reads one.
// - LocateFaces with overlap suppression per frame of a clip of two faces moving 2 px a frame over
//   texture, at 352x288 and 704x576, motion filter off and on; the counters give the profiler's split
//   of the total in percent. No outside library does this work, so it has no peer.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "legacy/lib1x/detectors/faces/FaceLocator.h"
#include "legacy/lib1x/detectors/faces/FaceTraining_test.h"
#include "legacy/lib1x/image/ImageTransform.h"

namespace {

using namespace NBase;
using TPoint = CKWImageTransform::TPoint;

constexpr double kAngle = 0.1;
constexpr double kFaceX = 170, kFaceY = 140;

void RenderFrame(CKWImage& frame, int width, int height, int index) {
  kwtest::RenderTexture(frame, width, height, 5, 0, 0, static_cast<unsigned>(index + 1), 3);
  kwtest::TRenderedFace a;
  a.x = 60 + 2 * index, a.y = 80, a.eyeDistance = 19, a.angle = 0.06;
  kwtest::TRenderedFace b;
  b.x = width - 62 - 2 * index, b.y = height - 98, b.eyeDistance = 22, b.angle = -0.1, b.skin = 180;
  kwtest::DrawFace(frame, a);
  kwtest::DrawFace(frame, b);
}

TPoint Fixed(double x, double y) { return TPoint{static_cast<int32_t>(std::lround(x * 65536)), static_cast<int32_t>(std::lround(y * 65536))}; }

void BM_Lib1xFaceTransform(benchmark::State& state) {
  CKWImage frame;
  RenderFrame(frame, 352, 288, 0);
  CKWImageTransform t;
  t.SetSource(&frame);
  const double c = std::cos(kAngle) * 10, s = std::sin(kAngle) * 10;
  t.SetFromPoints(Fixed(kwtest::kFaceEye0X, kwtest::kFaceEyeY), Fixed(kFaceX - c, kFaceY - s), Fixed(kFaceX + c, kFaceY + s),
                  Fixed(kwtest::kFaceEye1X, kwtest::kFaceEyeY));
  t.SetNormalization(1);
  CKWImage sample;
  sample.CreateBySizeInPixels(1, kwtest::kFaceWindow, kwtest::kFaceWindow);
  t.Transform(sample); // the pyramid, once
  for (auto _ : state) {
    t.Transform(sample);
    benchmark::DoNotOptimize(t.Mean());
    benchmark::DoNotOptimize(t.UpperMean());
  }
}
BENCHMARK(BM_Lib1xFaceTransform);

void BM_Lib1xFaceTransformPeerWarpAffine(benchmark::State& state) {
  CKWImage frame;
  RenderFrame(frame, 352, 288, 0);
  cv::Mat full(288, 352, CV_8UC1);
  for (int y = 0; y < 288; ++y) std::memcpy(full.ptr(y), frame.GetPtrAs(0, y), 352);
  cv::Mat level, window;
  cv::pyrDown(full, level);
  // Window (u, v) -> level-1 point: the face's eye midpoint halved plus the tilted offset from (10, 7).
  const double c = std::cos(kAngle), s = std::sin(kAngle);
  const double m[6] = {c, -s, kFaceX / 2 - c * 10 + s * 7, s, c, kFaceY / 2 - s * 10 - c * 7};
  const cv::Mat matrix(2, 3, CV_64F, const_cast<double*>(m));
  const cv::Size size(kwtest::kFaceWindow, kwtest::kFaceWindow);
  for (auto _ : state) {
    cv::warpAffine(level, window, matrix, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    const double mean = cv::mean(window)[0];
    int64_t low = 0, lowN = 0, high = 0, highN = 0;
    for (int y = 0; y < window.rows; ++y) {
      const uint8_t* row = window.ptr(y);
      for (int x = 0; x < window.cols; ++x)
        if (row[x] < mean) low += row[x], ++lowN;
        else if (row[x] > mean) high += row[x], ++highN;
    }
    benchmark::DoNotOptimize(mean);
    benchmark::DoNotOptimize(lowN ? low / lowN : 0);
    benchmark::DoNotOptimize(highN ? high / highN : 0);
  }
}
BENCHMARK(BM_Lib1xFaceTransformPeerWarpAffine);

double Cycles(const CProfiler& p, const char* label) {
  for (int i = 0; i < p.Count(); ++i)
    if (std::strcmp(p.Entry(i).label, label) == 0) return static_cast<double>(p.Entry(i).totalCycles);
  return 0;
}

void BM_Lib1xLocateFaces(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  std::vector<CKWImage> frames(16);
  for (int i = 0; i < 16; ++i) RenderFrame(frames[static_cast<size_t>(i)], width, height, i);
  CFaceLocator locator;
  if (!locator.LoadParameters(kwtest::TrainedParameters(state.range(2) != 0)) || !locator.LoadNetworks(kwtest::TrainedNetworkSet())) {
    state.SkipWithError(locator.ConfigError());
    return;
  }
  size_t i = 0, found = 0;
  for (auto _ : state) {
    locator.LocateFaces(frames[i++ % frames.size()]);
    locator.SuppressOverlaps();
    for (const TFaceCandidate& c : locator.GetFaces()) found += c.state == 0;
  }
  const CProfiler& p = locator.Profiler();
  const double total = Cycles(p, "LocateFaces^total");
  if (total > 0) {
    state.counters["pyramid_%"] = 100 * Cycles(p, "LocateFaces^decimalas") / total;
    state.counters["motion_map_%"] = 100 * Cycles(p, "CreateMotionMap") / total;
    state.counters["filter_%"] = 100 * Cycles(p, "LocateFaces^filter") / total;
    state.counters["verify_%"] = 100 * Cycles(p, "LocateFaces^verify") / total;
  }
  state.counters["faces_per_frame"] = state.iterations() ? static_cast<double>(found) / static_cast<double>(state.iterations()) : 0;
}
BENCHMARK(BM_Lib1xLocateFaces)->Args({352, 288, 0})->Args({352, 288, 1})->Args({704, 576, 0})->Args({704, 576, 1})->Unit(benchmark::kMillisecond);

} // namespace

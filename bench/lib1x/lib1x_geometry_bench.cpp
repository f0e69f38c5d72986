// The 1.x gray motion detector and polygon inside test against outside peers doing the same work,
// alternating call by call (paired_bench.h; "vs_peer" above 1: ours is faster).
//   Detect on a 704x576 or 1920x1080 gray frame (half the pixels changed beyond the level, frames
//   40 ms apart so a reference is renewed every 13th frame)  vs  OpenCV absdiff against the same
//   reference, threshold at 2 x level + 1 to a 255/0 map (the same |d| / 2 > level rule), and
//   countNonZero, with the reference copied on the same frames.
//   CPolygon::Contains of 1000 points on a 10- or 100-point outline  vs  Boost.Geometry within on
//   the same integer outline and points.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "bench/paired_bench.h"
#include "legacy/lib1x/detectors/motion/GrayMotionDetector.h"
#include "legacy/lib1x/geometry/Polygon.h"

namespace {

void BM_Lib1xGrayMotion(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const uint8_t level = 10;
  std::vector<uint8_t> reference(static_cast<size_t>(w) * h, 100), frame(reference.size()), motion(reference.size());
  std::mt19937 rng(27);
  for (uint8_t& p : frame)
    p = static_cast<uint8_t>(rng() % 2 ? 100 : 100 + 22 + rng() % 100);
  NBase::CGrayMotionDetector detector;
  detector.Configure(static_cast<unsigned>(w), static_cast<unsigned>(h), 1.0, level);
  const NBase::TKWSampleArray ref{w, reference.data(), w, h}, in{w, frame.data(), w, h}, out{w, motion.data(), w, h};
  detector.Detect(out, ref, 0);
  detector.Detect(out, ref, 500);
  uint64_t t = 500;
  int ourCount = 0;

  cv::Mat cvRef(h, w, CV_8UC1, reference.data()), cvFrame(h, w, CV_8UC1, frame.data()), held = cvRef.clone(), diff, map;
  int peerCalls = 0, peerCount = 0;
  kwbench::Paired(
      state, [&] { t += 40; ourCount += detector.Detect(out, in, t); },
      [&] {
        cv::absdiff(cvFrame, held, diff);
        cv::threshold(diff, map, 2 * level + 1, 255, cv::THRESH_BINARY);
        peerCount += cv::countNonZero(map);
        if (++peerCalls % 13 == 0)
          cvFrame.copyTo(held);
      });
  benchmark::DoNotOptimize(ourCount);
  benchmark::DoNotOptimize(peerCount);
  state.counters["ours_Mpixel_s"] = static_cast<double>(w) * h / (state.counters["ours_ms"] * 1e3);
  state.counters["peer_Mpixel_s"] = static_cast<double>(w) * h / (state.counters["peer_ms"] * 1e3);
}
BENCHMARK(BM_Lib1xGrayMotion)->Args({704, 576})->Args({1920, 1080})->UseManualTime();

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<int>;

void BM_Lib1xPolygonContains(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 rng(141);
  std::vector<double> angles(static_cast<size_t>(n));
  for (double& a : angles)
    a = std::uniform_real_distribution<double>(0, 2 * M_PI)(rng);
  std::sort(angles.begin(), angles.end());
  NBase::TKWPointList outline;
  bg::model::polygon<BPoint> peer;
  for (double a : angles) {
    const double r = std::uniform_real_distribution<double>(100, 300)(rng);
    const NBase::TKWPoint p(static_cast<int>(400 + r * std::cos(a)), static_cast<int>(400 + r * std::sin(a)));
    outline.push_back(p);
    bg::append(peer.outer(), BPoint(p.x, p.y));
  }
  bg::correct(peer);
  const NBase::CPolygon polygon(outline);
  std::vector<NBase::TKWPoint> queries(1000);
  for (auto& q : queries)
    q = {static_cast<int>(rng() % 800), static_cast<int>(rng() % 800)};
  int ours = 0, theirs = 0;
  kwbench::Paired(
      state,
      [&] {
        for (const auto& q : queries)
          ours += polygon.Contains(q);
      },
      [&] {
        for (const auto& q : queries)
          theirs += bg::within(BPoint(q.x, q.y), peer);
      });
  benchmark::DoNotOptimize(ours);
  benchmark::DoNotOptimize(theirs);
}
BENCHMARK(BM_Lib1xPolygonContains)->Arg(10)->Arg(100)->UseManualTime();

} // namespace

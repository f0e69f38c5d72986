// The whole 2.x figure tracker, from the UYVY frame through the image cache to Track, against
// OpenCV doing the same job the usual way: MOG2 background subtraction (history 500,
// varThreshold 16, no shadows), 8-connected components of its mask (cv::connectedComponentsWithStats,
// components under a size floor dropped) and greedy nearest-centroid association to numbered
// tracks (a gate of a tenth of the width; a track is reported after 5 matched frames and
// dropped after 15 missed ones). Both start from the same UYVY frames (OpenCV converts with
// cv::cvtColor to gray, ours fills its cache's three planes), both learn the same 14 s of empty
// scene first, single-threaded (cv::setNumThreads(1)).
//
// Paired call by call (paired_bench.h; one frame of the moving scene per call, "vs_peer" above 1:
// ours is faster) at 320 x 240, 640 x 480 and 1280 x 960. Each size first runs the whole clip
// once per side and reports, against the clip's true boxes, both sides' recall after the first
// report, first-report delay (frames after the shape appears), identity switches and median box
// overlap (IoU): "ours_*" and "peer_*".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include "bench/paired_bench.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/image/ImageCache.h"
#include "legacy/lib2x/tracker/FigureTracker.h"
#include "legacy/lib2x/tracker/SyntheticClip_test.h"

namespace {

using ynq::test::CSyntheticClip;
using ynq::test::TClipBox;
using ynq::test::TClipShape;

constexpr int kSizes[][2] = {{320, 240}, {640, 480}, {1280, 960}};
constexpr int kShapeFrames = 80;

// Three walkers, two of them crossing, scaled with the frame.
CSyntheticClip MakeClip(int w, int h) {
  CSyntheticClip clip(w, h, 5);
  clip.SetNoise(4);
  const double k = w / 320.0;
  auto shape = [&](int id, double x, double y, int sw, int sh, double vx, double vy, uint8_t luma) {
    TClipShape s;
    s.id = id, s.x = x * k, s.y = y * k, s.width = int(sw * k), s.height = int(sh * k);
    s.vx = vx * k, s.vy = vy * k, s.y_value = luma, s.last_frame = kShapeFrames;
    clip.AddShape(s);
  };
  shape(1, 30, 60, 16, 40, 3, 0, 210);
  shape(2, 270, 64, 16, 40, -3, 0, 30);
  shape(3, 150, 20, 20, 30, 0, 2, 220);
  return clip;
}

struct TReported {
  int64_t id;
  TClipBox box;
};

// How one side followed the clip's shapes (as the tracker's clip tests measure it).
struct TScore {
  std::map<int, int> seen, found, first, switches, appeared;
  std::map<int, int64_t> last;
  std::vector<double> ious;
  void Frame(int frame, const std::vector<TClipBox>& truths, const std::vector<TReported>& reported) {
    for (const TClipBox& t : truths) {
      if (!appeared.count(t.id))
        appeared[t.id] = frame;
      double best = 0;
      int64_t bestId = 0;
      for (const TReported& r : reported)
        if (const double iou = ynq::test::BoxIoU(t, r.box); iou > best)
          best = iou, bestId = r.id;
      if (!first.count(t.id) && best > 0)
        first[t.id] = frame;
      if (!first.count(t.id))
        continue;
      ++seen[t.id];
      if (best > 0) {
        ++found[t.id];
        ious.push_back(best);
        if (last.count(t.id) && last[t.id] != bestId)
          ++switches[t.id];
        last[t.id] = bestId;
      }
    }
  }
  void Report(benchmark::State& state, const char* side) const {
    double recall = 0, delay = 0, sw = 0;
    for (const auto& [id, n] : appeared) {
      recall += seen.count(id) ? double(found.at(id)) / seen.at(id) : 0;
      delay += first.count(id) ? first.at(id) - n : kShapeFrames;
      sw += switches.count(id) ? switches.at(id) : 0;
    }
    const double shapes = std::max<double>(1, double(appeared.size()));
    std::vector<double> sorted = ious;
    std::sort(sorted.begin(), sorted.end());
    state.counters[std::string(side) + "_recall"] = recall / shapes;
    state.counters[std::string(side) + "_delay_frames"] = delay / shapes;
    state.counters[std::string(side) + "_id_switches"] = sw;
    state.counters[std::string(side) + "_median_iou"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
};

// Ours: the frame into the controlled image cache, its three full-size planes into Track.
class COurs {
public:
  COurs(int w, int h) : tracker_(nullptr) {
    cache_.Setup(w, h, 2, 1);
    tracker_.Configure(w, h, ynq::CRefData(), ynq::tracker::CFigureTracker::kOutdoor, 0);
  }
  void Step(const ynq::TCImageView<ynq::TTUYVY>& frame, int64_t time) {
    cache_.UpdateSource(time, frame, frame, ynq::TCImageView<ynq::TTGray>());
    const ynq::TCImageView<ynq::TTGray> y = cache_.MakeOwned(0, 0), u = cache_.MakeOwned(0, 1), v = cache_.MakeOwned(0, 2);
    tracker_.Track(y, u, v, time);
  }
  std::vector<TReported> Reported() {
    std::vector<TReported> out;
    for (auto& [id, f] : tracker_.GetFigures())
      if (f.tracked_ && !f.hidden_)
        out.push_back({id, {0, f.outline_.left, f.outline_.top, f.outline_.right + 1, f.outline_.bottom + 1}});
    return out;
  }

private:
  ynq::CControlledImageCache cache_;
  ynq::tracker::CFigureTracker tracker_;
};

// The peer: MOG2, connected components, nearest-centroid tracks.
class CPeer {
public:
  CPeer(int w, int h)
      : w_(w), h_(h), mog2_(cv::createBackgroundSubtractorMOG2(500, 16, false)), min_area_(w * h / 1500),
        gate2_(double(w / 10) * (w / 10)) {}
  void Step(const ynq::TCImageView<ynq::TTUYVY>& frame) {
    const cv::Mat uyvy(h_, w_, CV_8UC2, const_cast<ynq::TTUYVY*>(frame.ptr), size_t(frame.stride) * sizeof(ynq::TTUYVY));
    cv::cvtColor(uyvy, gray_, cv::COLOR_YUV2GRAY_UYVY);
    mog2_->apply(gray_, mask_);
    const int n = cv::connectedComponentsWithStats(mask_, labels_, stats_, centroids_, 8, CV_32S);
    struct TBlob {
      double cx, cy;
      TClipBox box;
      bool used = false;
    };
    std::vector<TBlob> blobs;
    for (int i = 1; i < n; ++i) {
      if (stats_.at<int>(i, cv::CC_STAT_AREA) < min_area_)
        continue;
      const int l = stats_.at<int>(i, cv::CC_STAT_LEFT), t = stats_.at<int>(i, cv::CC_STAT_TOP);
      blobs.push_back({centroids_.at<double>(i, 0), centroids_.at<double>(i, 1),
                       {0, l, t, l + stats_.at<int>(i, cv::CC_STAT_WIDTH), t + stats_.at<int>(i, cv::CC_STAT_HEIGHT)}});
    }
    // Greedy: the closest track-blob pairs first, each side used once.
    struct TPair {
      double d2;
      size_t track, blob;
    };
    std::vector<TPair> pairs;
    for (size_t t = 0; t < tracks_.size(); ++t)
      for (size_t b = 0; b < blobs.size(); ++b) {
        const double dx = tracks_[t].cx - blobs[b].cx, dy = tracks_[t].cy - blobs[b].cy;
        if (dx * dx + dy * dy <= gate2_)
          pairs.push_back({dx * dx + dy * dy, t, b});
      }
    std::sort(pairs.begin(), pairs.end(), [](const TPair& a, const TPair& b) { return a.d2 < b.d2; });
    std::vector<bool> matched(tracks_.size(), false);
    for (const TPair& p : pairs) {
      if (matched[p.track] || blobs[p.blob].used)
        continue;
      matched[p.track] = blobs[p.blob].used = true;
      TTrack& t = tracks_[p.track];
      t.cx = blobs[p.blob].cx, t.cy = blobs[p.blob].cy, t.box = blobs[p.blob].box;
      ++t.hits;
      t.missed = 0;
    }
    for (size_t t = 0; t < tracks_.size(); ++t)
      if (!matched[t])
        ++tracks_[t].missed;
    tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(), [](const TTrack& t) { return t.missed > 15; }),
                  tracks_.end());
    for (const TBlob& b : blobs)
      if (!b.used)
        tracks_.push_back({++next_id_, b.cx, b.cy, b.box, 1, 0});
  }
  std::vector<TReported> Reported() const {
    std::vector<TReported> out;
    for (const TTrack& t : tracks_)
      if (t.hits >= 5 && t.missed == 0)
        out.push_back({t.id, t.box});
    return out;
  }

private:
  struct TTrack {
    int64_t id;
    double cx, cy;
    TClipBox box;
    int hits, missed;
  };
  int w_, h_;
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog2_;
  cv::Mat gray_, mask_, labels_, stats_, centroids_;
  int min_area_;
  double gate2_;
  std::vector<TTrack> tracks_;
  int64_t next_id_ = 0;
};

void BM_FigureTracker_vs_MOG2Components(benchmark::State& state) {
  cv::setNumThreads(1);
  const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
  const CSyntheticClip clip = MakeClip(w, h);
  // The empty scene of the reset once, then the moving scene's frames.
  const ynq::test::TClipFrame empty = clip.Frame(0);
  std::vector<ynq::test::TClipFrame> moving;
  for (int f = 0; f < kShapeFrames; ++f) {
    moving.push_back(clip.Frame(CSyntheticClip::ClipIndex(f)));
    for (ynq::TCImageView<ynq::TTGray>& plane : moving.back().planes)
      plane = ynq::TCImageView<ynq::TTGray>(); // only the UYVY frame is fed
  }
  COurs ours(w, h);
  CPeer peer(w, h);
  for (int i = 0; i < ynq::test::kClipResetFrames; ++i) {
    ours.Step(empty.uyvy, clip.TimeOf(i));
    peer.Step(empty.uyvy);
  }
  // The whole moving scene once on each side, scored against the true boxes.
  TScore ourScore, peerScore;
  for (int f = 0; f < kShapeFrames; ++f) {
    ours.Step(moving[size_t(f)].uyvy, moving[size_t(f)].time_ms);
    ourScore.Frame(f, moving[size_t(f)].boxes, ours.Reported());
    peer.Step(moving[size_t(f)].uyvy);
    peerScore.Frame(f, moving[size_t(f)].boxes, peer.Reported());
  }
  // Then timed frame by frame: the scene over again, its time going on, on both sides' state.
  const int64_t resume = moving.back().time_ms;
  int ourCalls = 0, peerCalls = 0;
  kwbench::Paired(
      state,
      [&] {
        ++ourCalls;
        ours.Step(moving[size_t(ourCalls % kShapeFrames)].uyvy, resume + int64_t(ourCalls) * ynq::test::kClipFrameMs);
      },
      [&] { peer.Step(moving[size_t(++peerCalls % kShapeFrames)].uyvy); });
  ourScore.Report(state, "ours");
  peerScore.Report(state, "peer");
  state.counters["width"] = w;
}

} // namespace

BENCHMARK(BM_FigureTracker_vs_MOG2Components)->ArgName("size")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

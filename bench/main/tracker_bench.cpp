// Tracker hot paths: the contrast stage per frame (compiled routines, and the run-time-size
// routine of camera sizes outside their lists, against the all-run-time-size version, and
// libswscale's area downscale of the same plane as the outside yardstick for the block means),
// the figure-history pools a tracker fills at construction (against calloc of the same bytes),
// colour naming of 1,000 samples (against libswscale's YUV to RGB of as many pixels), and the
// whole tracking step, the merge and the region fills. No outside code does the step's work:
// its anchor is memcpy of the planes it reads (the merge's a plain pairwise pass over the same
// boxes, the fills' memcpy of the same block records). The whole tracker runs beside OpenCV's
// MOG2 pipeline (at the end), on exact vectors and on an encoder's own.
// Equal peers only where the work is the same: libswscale's area downscale gives the same
// block means, calloc the same bytes; OpenCV's MOG2 runs another algorithm on the same frames,
// so that comparison is side by side, not a like-for-like ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <cstring>
#include <random>
#include <vector>

#include "main/lib/tracker/color_chooser.h"
#include "main/lib/tracker/encoded_clip/encoded_clip.h"
#include "main/lib/tracker/figure_history.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_rpc_functions.h"
#include "main/lib/tracker/tracker_test_support.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace kwlib;

struct ContrastInput {
    std::vector<uint8_t> plane;
    CGrayPlane source;
    std::vector<CBlockMotion> motions;
    CContrastMotion motion;
    TCImageX<unsigned char, int> contrastImage, brightnessImage;

    ContrastInput(int B, int W, int H)
        : plane(std::size_t(B) * W * B * H), source{plane.data(), B * W, B * H, B * W}, motions(std::size_t(W) * H),
          contrastImage(W, H), brightnessImage(W, H) {
        std::mt19937 rng(3);
        for (auto& p : plane) p = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 100 + rng() % 4);
        for (auto& m : motions) m.accumulatedX = static_cast<int16_t>(rng() % 64 - 32), m.accumulatedY = static_cast<int16_t>(rng() % 64 - 32);
        motion = {motions.data(), uint32_t(W), uint32_t(H), 1};
    }
};

void ContrastArgs(benchmark::internal::Benchmark* b) {
    b->Args({4, 120, 67})->Args({4, 40, 30})->Args({3, 240, 135})->Args({5, 256, 192});
}

// Grids of common camera sizes that have no compiled routine (960 x 540, 704 x 576, 720 x 576,
// 800 x 600 at B = 4): the same block code with its sizes at run time.
void ContrastCameraArgs(benchmark::internal::Benchmark* b) {
    b->Args({4, 60, 33})->Args({4, 44, 36})->Args({4, 45, 36})->Args({4, 50, 37});
}

void BM_CalcContrastFixed(benchmark::State& state) {
    ContrastInput in(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    for (auto _ : state) {
        CalcContrast(in.source, in.contrastImage, in.brightnessImage, in.motion);
        benchmark::DoNotOptimize(in.contrastImage.GetReadPtr());
    }
}
BENCHMARK(BM_CalcContrastFixed)->Apply(ContrastArgs)->Unit(benchmark::kMicrosecond);

// The same entry on the camera grids: the run-time-size routine of the block size.
void BM_CalcContrastRunTimeSize(benchmark::State& state) { BM_CalcContrastFixed(state); }
BENCHMARK(BM_CalcContrastRunTimeSize)->Apply(ContrastCameraArgs)->Unit(benchmark::kMicrosecond);

void BM_CalcContrastAnySize(benchmark::State& state) {
    ContrastInput in(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    for (auto _ : state) {
        CalcContrastAnySize(uint32_t(state.range(0)), in.source, in.contrastImage, in.brightnessImage, in.motion);
        benchmark::DoNotOptimize(in.contrastImage.GetReadPtr());
    }
}
BENCHMARK(BM_CalcContrastAnySize)->Apply(ContrastArgs)->Apply(ContrastCameraArgs)->Unit(benchmark::kMicrosecond);

// Block means only: libswscale's area filter from B W x B H down to W x H.
void BM_SwsAreaDownscale(benchmark::State& state) {
    const int B = int(state.range(0)), W = int(state.range(1)), H = int(state.range(2));
    ContrastInput in(B, W, H);
    SwsContext* sws = sws_getContext(B * W, B * H, AV_PIX_FMT_GRAY8, W, H, AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out(std::size_t(W) * H);
    const uint8_t* src[1] = {in.plane.data()};
    const int srcStride[1] = {B * W};
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {W};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, B * H, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
}
BENCHMARK(BM_SwsAreaDownscale)->Apply(ContrastArgs)->Apply(ContrastCameraArgs)->Unit(benchmark::kMicrosecond);

// The pools a tracker tops up at construction: 2000 short and 50 long rings.
void BM_FigureHistoryPools(benchmark::State& state) {
    for (auto _ : state) {
        CFigureHistoryPools::TopUp();
        benchmark::DoNotOptimize(CFigureHistoryPools::ShortCount());
        state.PauseTiming();
        CFigureHistoryPools::Release();
        state.ResumeTiming();
    }
    const double bytes = (2000.0 * CFigureHistoryRing::kShort + 50.0 * CFigureHistoryRing::kLong) * sizeof(CFigureHistoryItem);
    state.counters["MB"] = bytes / 1e6;
    state.counters["itemBytes"] = sizeof(CFigureHistoryItem);
}
BENCHMARK(BM_FigureHistoryPools)->Unit(benchmark::kMillisecond);

// The same bytes in as many zeroed blocks, straight from the C library.
void BM_CallocSameBytes(benchmark::State& state) {
    std::vector<void*> blocks(2050);
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) blocks[i] = std::calloc(CFigureHistoryRing::kShort, sizeof(CFigureHistoryItem));
        for (int i = 0; i < 50; ++i) blocks[2000 + i] = std::calloc(CFigureHistoryRing::kLong, sizeof(CFigureHistoryItem));
        benchmark::DoNotOptimize(blocks.data());
        state.PauseTiming();
        for (void* p : blocks) std::free(p);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CallocSameBytes)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> RandomSamples() {
    std::vector<uint8_t> s(3000);
    std::mt19937 rng(9);
    for (auto& v : s) v = static_cast<uint8_t>(rng());
    return s;
}

void BM_ColourNaming1000(benchmark::State& state) {
    const auto s = RandomSamples();
    for (auto _ : state) {
        uint32_t histogram[kColorCount] = {};
        for (int i = 0; i < 1000; ++i) {
            float h, sat, l;
            YCbCrToHsl(s[3 * i], s[3 * i + 1], s[3 * i + 2], h, sat, l);
            ++histogram[ChooseColor(h, sat, l)->index];
        }
        benchmark::DoNotOptimize(histogram);
    }
}
BENCHMARK(BM_ColourNaming1000)->Unit(benchmark::kMicrosecond);

// libswscale: 1,000 pixels (40 x 25) of planar 4:4:4 YUV to packed RGB.
void BM_SwsYuvToRgb1000(benchmark::State& state) {
    const auto s = RandomSamples();
    SwsContext* sws = sws_getContext(40, 25, AV_PIX_FMT_YUVJ444P, 40, 25, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    std::vector<uint8_t> rgb(3000);
    const uint8_t* src[3] = {s.data(), s.data() + 1000, s.data() + 2000};
    const int srcStride[3] = {40, 40, 40};
    uint8_t* dst[1] = {rgb.data()};
    const int dstStride[1] = {120};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, 25, dst, dstStride);
        benchmark::DoNotOptimize(rgb.data());
    }
    sws_freeContext(sws);
}
BENCHMARK(BM_SwsYuvToRgb1000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// A stream of `count` textured squares moving in all directions on a width x height frame;
// squares leaving the frame come back at the other side.
struct StepInput {
    test::CSyntheticStream stream;
    CTracker tracker{nullptr, nullptr, true};
    int32_t width, height;

    StepInput(int32_t w, int32_t h, int count) : stream(w, h, -1, 2), width(w), height(h) {
        test::EnsureTrackerComponents();
        const int side = count > 0 ? static_cast<int>(std::ceil(std::sqrt(double(count)))) : 1;
        const int spacing = std::min(w, h) / side;
        // At least 3 x 3 blocks: smaller squares have no seed block.
        const int size = std::max(48, spacing * 2 / 3 / 16 * 16);
        for (int i = 0; i < count; ++i) {
            const double angle = i * 2.399;  // golden angle: every direction once
            stream.objects.push_back({double(i % side) * w / side, double(i / side) * h / side, 4 * std::sin(angle),
                                      4 * std::cos(angle), size, uint32_t(i + 1)});
        }
        tracker.SetImages(&stream);
        for (int k = 0; k < 12; ++k) Step(true);
    }
    void Frame() {
        for (auto& o : stream.objects) {
            o.x = o.x < -o.size ? width : o.x > width ? -o.size : o.x;
            o.y = o.y < -o.size ? height : o.y > height ? -o.size : o.y;
        }
        tracker.QueueWork(stream.Next(), stream.Time(), 1);
    }
    // 3 or 4 frames per step, as at 25 fps.
    void Step(bool withFrames) {
        static int phase = 0;
        if (withFrames)
            for (int k = 0; k < (phase++ % 7 == 0 ? 4 : 3); ++k) Frame();
        tracker.StartCycle();
        tracker.TrackingStep();
    }
};

void StepArgs(benchmark::internal::Benchmark* b) {
    for (int count : {0, 20, 100, 400}) b->Args({1920, 1080, count})->Args({3840, 2160, count});
}

// Wall time (Time) and the step thread's processor time (CPU) per step.
void BM_TrackingStep(benchmark::State& state) {
    StepInput in(int32_t(state.range(0)), int32_t(state.range(1)), int(state.range(2)));
    double figures = 0, tracked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        static int phase = 0;
        for (int k = 0; k < (phase++ % 7 == 0 ? 4 : 3); ++k) in.Frame();
        state.ResumeTiming();
        in.tracker.StartCycle();
        in.tracker.TrackingStep();
        figures += double(in.tracker.Figures().size());
        for (const CTrackedFigure* f : in.tracker.Figures()) tracked += f->tracked;
    }
    state.counters["figures"] = benchmark::Counter(figures, benchmark::Counter::kAvgIterations);
    state.counters["tracked"] = benchmark::Counter(tracked, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TrackingStep)->Apply(StepArgs)->Unit(benchmark::kMillisecond);

// The anchor: one copy of the planes a step reads (frame luma and chroma, contrast source).
void BM_TrackingStepPlaneCopy(benchmark::State& state) {
    const std::size_t w = std::size_t(state.range(0)), h = std::size_t(state.range(1));
    const std::size_t bytes = w * h + w * h / 2 + (w / 4) * (h / 4);
    std::vector<uint8_t> src(bytes, 7), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_TrackingStepPlaneCopy)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

// Figures of 1 to 2 blocks over a 40 x 30 grid, neighbours moving in opposite directions, so
// that every pair is compared and none merges.
struct MergeInput {
    CTracker tracker{nullptr, nullptr, true};
    explicit MergeInput(int count) {
        test::EnsureTrackerComponents();
        tracker.ResizeBlockGrid(40, 30);
        for (int i = 0; i < count && i < 1200; ++i) {
            const int x = (i * 2) % 40 + (i / 20) % 2, y = (i * 2) / 40 % 30;
            auto* f = new CTrackedFigure(&tracker, tracker.Block(x, y));
            tracker.InsertFigure(f);
            const int sign = (x + y) % 2 ? 1 : -1;
            f->mean1 = {12 * sign, 0}, f->mean2 = {4 * sign, 0}, f->mean3 = {4 * sign, 0};
            f->classBits = 7;
        }
    }
    ~MergeInput() { tracker.ClearFigures(); }
};

void BM_Merge(benchmark::State& state) {
    MergeInput in(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(in.tracker.Merge());
    state.counters["figures"] = double(in.tracker.Figures().size());
}
BENCHMARK(BM_Merge)->Arg(175)->Arg(500)->Unit(benchmark::kMicrosecond);

// The anchor: one gap test of every pair of the same boxes.
void BM_MergePlainPairs(benchmark::State& state) {
    MergeInput in(int(state.range(0)));
    std::vector<const CTrackedFigure*> list(in.tracker.Figures().begin(), in.tracker.Figures().end());
    for (auto _ : state) {
        int64_t near = 0;
        for (const CTrackedFigure* a : list)
            for (const CTrackedFigure* b : list) {
                const CFigureCellIndex &p = *a->blocks, &q = *b->blocks;
                near += SquaredBoxGap(p.minX, p.minY, p.maxX, p.maxY, q.minX, q.minY, q.maxX, q.maxY) <= 1;
            }
        benchmark::DoNotOptimize(near);
    }
}
BENCHMARK(BM_MergePlainPairs)->Arg(175)->Arg(500)->Unit(benchmark::kMicrosecond);

// A figure seeded on a grid whose blocks all move alike: the seed fill takes the whole grid
// (1080p: 8,040 blocks), then the figure ends and frees them.
void BM_SeedFillWholeGrid(benchmark::State& state) {
    test::EnsureTrackerComponents();
    CTracker tracker(nullptr, nullptr, true);
    const int32_t W = int32_t(state.range(0)), H = int32_t(state.range(1));
    tracker.ResizeBlockGrid(W, H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            CTrackerBlock* b = tracker.Block(x, y);
            b->velocity = {12, 0, 90};
            b->displacement6 = b->displacement11 = {4, 0, 90};
            b->motionClass = 7;
            b->contrast = 10;
        }
    int64_t blocks = 0;
    for (auto _ : state) {
        auto* f = new CTrackedFigure(&tracker, tracker.Block(W / 2, H / 2));
        tracker.InsertFigure(f);
        blocks += f->Count();
        f->EndOrKeep(false, false);
    }
    state.counters["blocks"] = benchmark::Counter(double(blocks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SeedFillWholeGrid)->Args({40, 30})->Args({120, 67})->Unit(benchmark::kMicrosecond);

// The anchor: one copy of the same block records.
void BM_SeedFillBlockCopy(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0) * state.range(1));
    std::vector<CTrackerBlock> src(n), dst(n);
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(dst.data()), src.data(), n * sizeof(CTrackerBlock));
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_SeedFillBlockCopy)->Args({40, 30})->Args({120, 67})->Unit(benchmark::kMicrosecond);

}  // namespace

// The whole tracker (frames through the image cache, AddFrame and Process) against OpenCV's
// MOG2 background subtraction with connected components and a nearest-centroid association,
// on the same synthetic stream, each on one thread.
//
// The stream (25 fps, 10 s) starts on an empty scene, and three textured squares enter it
// from outside, as people and cars enter a camera's view, each along a lane of its own so
// that no two meet: one along the bottom from the left (3 px per frame at 640 x 480), one up
// the right side from below (2 px), one diagonally down and left from the top (1.5 px on each
// axis). Lanes are fractions of the frame; sizes and speeds grow with the frame width (three
// times at 1080p). The squares' texture is strong and their macroblocks carry the exact motion
// vector; the background is plain, with zero vectors.
//
// Both pipelines are scored alike on every frame on which an object lies wholly inside the
// picture; each reports what a reader of its output has at that frame (ours: the state of its
// latest step, at most 3 frames old, its confirmed figures seen in that step). An object is
// found when a reported box has its centre on it (each box once, the nearest centre first; the
// tests' scoring, test::CClipScore). Counters: "found%", the share of those (object, frame) pairs found; "delayS", the mean time
// from an object's first whole frame to its first finding (objects never found count until
// the stream's end); "after%", the share found from each object's first finding on; and
// "idSwitches", the changes of an object's matched id.
//
// Ours reports a figure once it is confirmed: its box centre has moved 1.5 box widths (at
// least 12, at most 25 blocks) along one axis from where the figure was first seen, and the
// box's shifts net of its size changes add up to as many half blocks (a box that advances by
// growing on one side and shrinking on the other, as a slow figure's does, adds nothing).
// MOG2 reports a component from its first frame. "delayS" is that cost, "after%" what follows.
namespace pipelines {

using namespace kwlib;
using test::CSyntheticObject;

constexpr int kFrames = 250;

struct CRecorded {
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> luma, info;
    std::vector<std::vector<test::CClipBox>> truth;
    std::vector<CTimestampSet> times;
};

const CRecorded& Recorded(int32_t width, int32_t height) {
    static std::map<std::pair<int32_t, int32_t>, CRecorded> streams;
    CRecorded& r = streams[{width, height}];
    if (!r.luma.empty()) return r;
    const double s = width / 640.0;
    const int32_t big = int32_t(96 * s), small = int32_t(80 * s);
    test::CSyntheticStream stream(width, height, 0, 2);
    stream.objects = {{-double(big), 0.72 * height, 3 * s, 0, big, 11},
                      {0.80 * width, double(height), 0, -2 * s, big, 23},
                      {0.55 * width, -double(small), -1.5 * s, 1.5 * s, small, 31}};
    r.width = width, r.height = height;
    for (int i = 0; i < kFrames; ++i) {
        r.info.push_back(stream.Next());
        const CGrayPlane y = stream.GetPlane(0, 0);
        r.luma.emplace_back(y.first, y.first + std::size_t(width) * height);
        std::vector<test::CClipBox>& boxes = r.truth.emplace_back();
        for (const CSyntheticObject& o : stream.objects) boxes.push_back({o.x, o.y, o.x + o.size, o.y + o.size});
        r.times.push_back(stream.GetInfo());
    }
    return r;
}

using CQuality = test::CClipScore;
using CReports = std::vector<test::CClipScore::CReport>;

void Report(benchmark::State& state, const CQuality& quality) {
    state.counters["found%"] = 100 * quality.Recall();
    state.counters["delayS"] = quality.MeanDelayFrames() / 25.0;
    state.counters["after%"] = 100 * quality.RecallAfterFirst();
    state.counters["idSwitches"] = quality.IdSwitches();
}

// Ours: one run over the stream; `quality` null while timed.
void RunTracker(const CRecorded& r, CQuality* quality) {
    CImageDataCache cache;
    std::vector<uint8_t> chroma(std::size_t(r.width) * r.height / 2, 128);
    auto show = [&](int i) {
        CImageDataFrame frame;
        frame.frameId = i;
        frame.luma = const_cast<uint8_t*>(r.luma[std::size_t(i)].data());
        frame.chroma = chroma.data();
        frame.width = r.width, frame.height = r.height;
        frame.lumaPitch = r.width, frame.chromaPitch = r.width;
        frame.timestamps = r.times[std::size_t(i)];
        cache.SetFrame(frame);
    };
    show(0);
    CTracker tracker(&cache, nullptr, true);
    tracker.SetConfiguration(CTrackerConfiguration{});
    CReports boxes;
    for (int i = 1; i < kFrames; ++i) {
        show(i);
        const std::vector<uint8_t>& info = r.info[std::size_t(i)];
        const uint64_t steps = tracker.GetStepCount();
        tracker.AddFrame(info.data(), info.size(), r.times[std::size_t(i)].time0, 3);
        tracker.Process();
        if (!quality) continue;
        if (tracker.GetStepCount() != steps) boxes = test::ConfirmedReports(*tracker.GetState());
        quality->Evaluate(i, r.width, r.height, r.truth[std::size_t(i)], boxes);
    }
}

// The peer: MOG2 (no shadow detection), the foreground's 8-connected components of at least
// `minArea` pixels, each joined to the nearest track of the last frames within `reach`.
// `onFrame(i, boxes)` gets each frame's boxes with their track ids.
template <class Luma, class OnFrame>
void Mog2Track(int32_t width, int32_t height, int frames, Luma&& luma, double minArea, double reach, OnFrame&& onFrame) {
    cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2(500, 16, false);
    cv::Mat foreground, labels, stats, centroids;
    struct CTrack {
        int64_t id;
        double x, y;
        int lastFrame;
    };
    std::vector<CTrack> tracks;
    int64_t nextId = 0;
    for (int i = 0; i < frames; ++i) {
        const cv::Mat frame(height, width, CV_8UC1, const_cast<uint8_t*>(luma(i)));
        mog->apply(frame, foreground);
        const int n = cv::connectedComponentsWithStats(foreground, labels, stats, centroids, 8, CV_32S);
        CReports boxes;
        for (int c = 1; c < n; ++c) {
            if (stats.at<int>(c, cv::CC_STAT_AREA) < minArea) continue;
            const double cx = centroids.at<double>(c, 0), cy = centroids.at<double>(c, 1);
            CTrack* nearest = nullptr;
            double best = reach * reach;
            for (CTrack& t : tracks) {
                const double d = (t.x - cx) * (t.x - cx) + (t.y - cy) * (t.y - cy);
                if (t.lastFrame < i && d < best) nearest = &t, best = d;
            }
            if (!nearest) {
                tracks.push_back({nextId++, cx, cy, i});
                nearest = &tracks.back();
            }
            nearest->x = cx, nearest->y = cy, nearest->lastFrame = i;
            const double x = stats.at<int>(c, cv::CC_STAT_LEFT), y = stats.at<int>(c, cv::CC_STAT_TOP);
            boxes.push_back({{x, y, x + stats.at<int>(c, cv::CC_STAT_WIDTH), y + stats.at<int>(c, cv::CC_STAT_HEIGHT)},
                             nearest->id});
        }
        std::erase_if(tracks, [&](const CTrack& t) { return i - t.lastFrame > 5; });
        onFrame(i, boxes);
    }
}

void RunMog2(const CRecorded& r, CQuality* quality) {
    const double minArea = (80.0 * r.width / 640) * (80.0 * r.width / 640) / 4;
    Mog2Track(
        r.width, r.height, kFrames, [&](int i) { return r.luma[std::size_t(i)].data(); }, minArea, 96.0 * r.width / 640,
        [&](int i, const CReports& boxes) {
            if (quality && i > 0) quality->Evaluate(i, r.width, r.height, r.truth[std::size_t(i)], boxes);
        });
}

void StreamArgs(benchmark::internal::Benchmark* b) { b->Args({640, 480})->Args({1920, 1080}); }

template <void (*Run)(const CRecorded&, CQuality*)>
void BM_Pipeline(benchmark::State& state) {
    test::EnsureTrackerComponents();
    cv::setNumThreads(1);
    const CRecorded& r = Recorded(int32_t(state.range(0)), int32_t(state.range(1)));
    CQuality quality;
    Run(r, &quality);
    for (auto _ : state) Run(r, nullptr);
    state.counters["fps"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
    Report(state, quality);
}

void BM_TrackerWhole(benchmark::State& state) { BM_Pipeline<RunTracker>(state); }
BENCHMARK(BM_TrackerWhole)->Apply(StreamArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvMog2Components(benchmark::State& state) { BM_Pipeline<RunMog2>(state); }
BENCHMARK(BM_OpenCvMog2Components)->Apply(StreamArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace pipelines

// The whole tracker on an encoder's own vectors: the synthetic clips of the tracker's tests,
// textured and noisy, encoded by libx264 (no B pictures, one reference, an intra picture every
// 2 s, as a camera streams) and decoded by libavcodec with its motion vectors exported. Ours
// takes each decoded picture and the H264Info made from its vectors; beside it the same tracker
// on the clip's exact vectors (what the other tracker benchmarks feed), and OpenCV's MOG2
// pipeline above on the same decoded pictures. All three are scored alike by the tests'
// scoring (test::CClipScore): on every frame on which an object lies wholly inside the picture,
// it is found when a reported box (ours: a confirmed figure of the latest step) has its centre
// on it, the nearest first, each box once.
// Counters: "recall%", the share of (object, frame) pairs found; "after%", the same from each
// object's first finding on; "delayS", the mean time from an object's first whole frame to its
// first finding; "IoU", the mean box overlap (intersection over union) of the found pairs;
// "idSwitches", the changes of an object's matched id; "stray%", the share of reported boxes
// on no object; "fps", frames processed a second (the clip is made before timing).
//
// "lanes": 640 x 480, 6 s, two objects on their own lanes (the test's clip). "crossing":
// 1280 x 480, 10 s, two 80 px squares on neighbouring rows passing each other head on (half
// their height overlapping), after both are confirmed. "walkers" and "small walkers": 704 x 576,
// 6.4 s, five people walking up and down across the middle in columns of their own, 48 x 96 and
// 22 x 44 pixels (the small ones inside two block columns, which the tracker never seeds a
// figure from), at 2.5 px per frame.
namespace encoded {

using namespace kwlib;

const test::CEncodedClip& Clip(int which) {
    static std::map<int, test::CEncodedClip> clips;
    auto it = clips.find(which);
    if (it != clips.end()) return it->second;
    test::CClipSettings s;
    if (which == 0) {
        s.objects = {{20, 300, 4, 0, 96, 96, 11}, {520, 40, -3, 1.5, 80, 112, 23}};
    } else if (which == 1) {
        s.width = 1280, s.frames = 250;
        s.objects = {{10, 150, 4, 0, 80, 80, 11}, {1200, 190, -4, 0, 80, 80, 23}};
    } else {
        const int32_t w = which == 2 ? 48 : 22, h = 2 * w;
        s.width = 704, s.height = 576, s.frames = 160;
        for (int k = 0; k < 5; ++k) {
            const bool down = k % 2 == 0;
            s.objects.push_back({66.0 + 128 * k, down ? 60.0 : 470.0 - h, 0, down ? 2.5 : -2.5, w, h, uint32_t(3 + k)});
        }
    }
    return clips.emplace(which, test::EncodeClip(s)).first->second;
}

const char* const kClipNames[] = {"lanes", "crossing", "walkers", "small walkers"};

void ClipArgs(benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(1)->Arg(2)->Arg(3); }

void Report(benchmark::State& state, const test::CEncodedClip& clip, const test::CClipScore& score) {
    state.SetLabel(kClipNames[state.range(0)]);
    state.counters["recall%"] = 100 * score.Recall();
    state.counters["after%"] = 100 * score.RecallAfterFirst();
    state.counters["delayS"] = score.MeanDelayFrames() / 25.0;
    state.counters["IoU"] = score.MeanOverlap();
    state.counters["idSwitches"] = score.IdSwitches();
    state.counters["stray%"] = score.reports ? 100.0 * score.strayReports / score.reports : 0;
    state.counters["fps"] =
        benchmark::Counter(double(clip.frames.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

template <bool kExact>
void BM_TrackerOnClip(benchmark::State& state) {
    test::EnsureTrackerComponents();
    const test::CEncodedClip& clip = Clip(int(state.range(0)));
    test::CClipScore score;
    test::TrackClip(clip, &score, kExact);
    for (auto _ : state) test::TrackClip(clip, nullptr, kExact);
    Report(state, clip, score);
}

void BM_TrackerEncoderVectors(benchmark::State& state) { BM_TrackerOnClip<false>(state); }
BENCHMARK(BM_TrackerEncoderVectors)->Apply(ClipArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrackerExactVectors(benchmark::State& state) { BM_TrackerOnClip<true>(state); }
BENCHMARK(BM_TrackerExactVectors)->Apply(ClipArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer on the decoded pictures; minimum area and reach as for the other streams, from the
// smallest object (80 px), and for the walkers from theirs (a quarter of its area, twice its width).
void RunMog2OnClip(const test::CEncodedClip& clip, int which, test::CClipScore* score) {
    const double width = which == 2 ? 48 : which == 3 ? 22 : 80;
    const double minArea = which >= 2 ? width * 2 * width / 4 : 80.0 * 80.0 / 4, reach = which >= 2 ? 2 * width : 96.0;
    pipelines::Mog2Track(
        clip.width, clip.height, int(clip.frames.size()), [&](int i) { return clip.frames[std::size_t(i)].luma.data(); },
        minArea, reach, [&](int i, const pipelines::CReports& boxes) {
            if (score && i > 0) score->Evaluate(i, clip.width, clip.height, clip.frames[std::size_t(i)].truth, boxes);
        });
}

void BM_OpenCvMog2OnClip(benchmark::State& state) {
    cv::setNumThreads(1);
    const int which = int(state.range(0));
    const test::CEncodedClip& clip = Clip(which);
    test::CClipScore score;
    RunMog2OnClip(clip, which, &score);
    for (auto _ : state) RunMog2OnClip(clip, which, nullptr);
    Report(state, clip, score);
}
BENCHMARK(BM_OpenCvMog2OnClip)->Apply(ClipArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace encoded

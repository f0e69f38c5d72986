// The whole alarm manager as a host feeds it a 704x576 camera stream at 25 fps: per frame its
// tracker cycle (the frame's motion record to the real tracker, the tracker's step at its own
// 7 per second, then the tracker-based detectors) and its detectors' cycle, with 16 configured
// detectors of eight classes (tripwires, stop lines, traffic lines, entry, dwell, forbidden,
// lane and emergency-lane zones) over six textured squares crossing the picture.
//
// Reported: frames per second on one core (the mean frame), and the shares of the tracker (the
// same tracker over the same frames and records, without a manager), of the detectors (the
// manager with its 16 detectors against the same manager with none) and of the rest (tasks,
// buffers, flushes and caches: the manager with none against the tracker alone). The three run
// alternately frame by frame over the same precomputed frames.
// Peer: no outside code does this work; the anchor is memcpy of the planes each frame hands in
// (luma and chroma, the bytes the manager's caches take).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "main/lib/alarm_mgr/alarm_mgr.h"
#include "main/lib/alarm_mgr/alarm_mgr_win.h"
#include "main/lib/alarm_mgr/testing/line_crossing_detector.h"
#include "main/lib/tracker/tracker_test_support.h"

namespace {

using namespace kwlib;

constexpr int32_t kWidth = 704, kHeight = 576;
constexpr int kClipFrames = 250;  // 10 s, played in a loop with the times going on

struct CStreamFrame {
    std::vector<uint8_t> luma, chroma, info;
};

std::vector<CStreamFrame> MakeClip() {
    test::CSyntheticStream stream(kWidth, kHeight, -1, 2);
    for (int i = 0; i < 6; ++i)
        stream.objects.push_back({i % 2 ? 620.0 : 20.0, 20.0 + i * 90, i % 2 ? -2.5 : 2.5, 0, 64, uint32_t(11 + i)});
    std::vector<CStreamFrame> clip;
    for (int f = 0; f < kClipFrames; ++f) {
        CStreamFrame frame;
        frame.info = stream.Next();
        const CGrayPlane luma = stream.GetPlane(0, 0), chroma = stream.GetPlane(0, 3);
        frame.luma.assign(luma.first, luma.first + std::size_t(luma.pitch) * luma.rows);
        frame.chroma.assign(chroma.first, chroma.first + std::size_t(chroma.pitch) * chroma.rows);
        clip.push_back(std::move(frame));
    }
    return clip;
}

CImageDataFrame View(CStreamFrame& f, int64_t t, int32_t id) {
    CImageDataFrame v;
    v.frameId = id;
    v.luma = f.luma.data();
    v.chroma = f.chroma.data();
    v.width = kWidth, v.height = kHeight;
    v.lumaPitch = kWidth, v.chromaPitch = kWidth;
    v.timestamps = {t, t, t};
    return v;
}

CData& Entry(CData& list, const char* className) {
    CData& e = *list.AddData();
    e.Add(tk::DetectorID, new CGuid(CGuid::Create()));
    e.Add(tk::DetectorClass, className);
    e.Add(tk::IsConfigured, true);
    return *e.AddData(tk::Config);
}

CData SixteenDetectors() {
    CData request;
    CData& list = *request.AddData(tk::Config)->AddData(tk::Detectors);
    auto line = [](CData& config, int32_t x) {
        CData& l = *config.AddData(tk::Lines)->AddData();
        l.Add(tk::X0, x);
        l.Add(tk::Y0, 0);
        l.Add(tk::X1, x);
        l.Add(tk::Y1, 16384);
    };
    auto zone = [](CData& config, int16_t x0, int16_t x1) {
        config.AddData(tk::Masks)->Add(Token{0}, new CInt16Array{x0, 0, x1, 0, x1, 13000, x0, 13000});
        config.Add(tk::ViolationTimeMs, int64_t{1000});
    };
    for (int i = 0; i < 4; ++i) line(Entry(list, "AlarmDetectorTripwire"), 3000 + i * 3000);
    for (int i = 0; i < 2; ++i) line(Entry(list, "AlarmDetectorStop"), 4500 + i * 6000);
    for (int i = 0; i < 2; ++i) line(Entry(list, "AlarmDetectorTrafficLine"), 6000 + i * 4000);
    for (int i = 0; i < 3; ++i) zone(Entry(list, "AlarmDetectorEntry"), int16_t(1000 + i * 5000), int16_t(5000 + i * 5000));
    for (int i = 0; i < 2; ++i) zone(Entry(list, "AlarmDetectorIntelligentMotion"), int16_t(i * 8000), int16_t(8000 + i * 8000));
    for (const char* name : {"AlarmDetectorForbiddenZone", "AlarmDetectorLane", "AlarmDetectorEmergencyLane"})
        zone(Entry(list, name), 4000, 12000);
    return request;
}

void BM_ManagerOverA704x576Stream(benchmark::State& state) {
    test::AlarmMgrComponents();
    std::vector<CStreamFrame> clip = MakeClip();
    CVirtualFrameContext blank;
    CAlarmMgr full, bare;
    full.ConfigureVirtual(SixteenDetectors(), blank.Frame());
    bare.ConfigureVirtual(CData(), blank.Frame());
    CData list;
    full.GetDetectors(list);
    for (int i = 0; i < list.Count(); ++i)
        if (list.GetDataAt(i)->GetString(tk::State, "") == "dsNotConfigured") {
            state.SkipWithError("a detector is not configured");
            return;
        }
    if (full.DetectorCount() != 16) {
        state.SkipWithError("not 16 detectors");
        return;
    }
    CImageDataCache cache;
    CTracker alone(&cache, nullptr, true);
    alone.SetConfiguration(CTrackerConfiguration{});

    int64_t time = 1'000'000;
    std::size_t next = 0;
    int turn = 0;
    double tFull = 0, tBare = 0, tAlone = 0, tPeer = 0;
    std::vector<uint8_t> copyLuma(clip[0].luma.size()), copyChroma(clip[0].chroma.size());
    using Clock = std::chrono::steady_clock;
    auto timed = [](auto&& f) {
        const auto t0 = Clock::now();
        f();
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    for (auto _ : state) {
        CStreamFrame& f = clip[next++ % clip.size()];
        time += 40;
        const CImageDataFrame frame = View(f, time, static_cast<int32_t>(next));
        auto runManager = [&](CAlarmMgr& mgr) {
            bool ran = false;
            mgr.DoTracker(ran, f.info.data(), f.info.size(), frame, 3);
            mgr.DoDetectors(ran, frame);
        };
        auto runFull = [&] { runManager(full); };
        auto runBare = [&] { runManager(bare); };
        auto runAlone = [&] {
            cache.SetFrame(frame);
            alone.AddFrame(f.info.data(), f.info.size(), time, 3);
            alone.Process();
        };
        auto runPeer = [&] {
            std::memcpy(copyLuma.data(), f.luma.data(), f.luma.size());
            std::memcpy(copyChroma.data(), f.chroma.data(), f.chroma.size());
        };
        double a = 0, b = 0, c = 0, d = 0;
        // Each frame in another order, so that no one always runs on the others' warm caches.
        switch (turn++ % 4) {
            case 0: a = timed(runFull), b = timed(runBare), c = timed(runAlone), d = timed(runPeer); break;
            case 1: b = timed(runBare), c = timed(runAlone), d = timed(runPeer), a = timed(runFull); break;
            case 2: c = timed(runAlone), d = timed(runPeer), a = timed(runFull), b = timed(runBare); break;
            default: d = timed(runPeer), a = timed(runFull), b = timed(runBare), c = timed(runAlone); break;
        }
        tFull += a, tBare += b, tAlone += c, tPeer += d;
        state.SetIterationTime(a);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["fps_one_core"] = tFull > 0 ? n / tFull : 0;
    state.counters["ours_ms"] = tFull / n * 1e3;
    state.counters["tracker_share"] = tAlone / tFull;
    state.counters["detectors_share"] = (tFull - tBare) / tFull;
    state.counters["buffers_tasks_share"] = (tBare - tAlone) / tFull;
    state.counters["peer_memcpy_ms"] = tPeer / n * 1e3;
    state.counters["vs_peer"] = tFull > 0 ? tPeer / tFull : 0;
}
// 1,000 frames: 40 s of stream, about 285 tracker steps.
BENCHMARK(BM_ManagerOverA704x576Stream)->Unit(benchmark::kMillisecond)->Iterations(1000)->UseManualTime();

}  // namespace

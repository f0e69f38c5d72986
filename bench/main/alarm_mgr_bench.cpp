// Virtual mode of the alarm manager: one frame's metadata with 50, 200 or 1,000 tracked figures
// through kwlib_alarmmgr_virtualDoDetectors into a manager with 16 enabled tracker-based line
// detectors (the tests' line-crossing analytics); the figures move every frame, so every run
// decodes a new tracker state and every detector walks every figure.
// Peer (there is no outside implementation of this work): the floor of the same work written
// plainly over the same bytes: the serial form read into a tree (the library's reader, as the
// host hands bytes in), each figure's box centre taken out, and the 16 lines' side tests on each
// figure against its previous side. Ours also builds the tracker state and histories, the
// detectors' per-figure maps, the events' trees and both flushes.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "bench/paired_bench.h"
#include "main/lib/alarm_mgr/alarm_mgr_api.h"
#include "main/lib/alarm_mgr/alarm_mgr_win.h"
#include "main/lib/alarm_mgr/testing/line_crossing_detector.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/kwmem.h"

namespace {

using namespace kwlib;

constexpr int kDetectors = 16;
constexpr int kFrames = 64;

int32_t LineX(int d) { return 1000 + d * 900; }

// Frame f's metadata: n figures on a grid, each 40 virtual units further right per frame.
CData Metadata(int n, int f) {
    CData record;
    record.Add(tk::Class, "Tracker");
    record.Add(tk::DetectorID, new CGuid(TrackerDetectorId()));
    CData& data = *record.AddData(tk::Data);
    data.Add(tk::Version, kTrackerMetadataVersion);
    CData& figures = *data.AddData(tk::Figures);
    for (int i = 0; i < n; ++i) {
        CData& fig = *figures.AddData();
        fig.Add(tk::Id, int64_t{i + 1});
        fig.Add(tk::Tracked, true);
        fig.Add(tk::Type, "Normal");
        fig.AddData(tk::ObjectColors)->Add(7);
        const int32_t x = (i % 40) * 400 + f * 40, y = (i / 40) * 300;
        CData& box = *fig.AddData(tk::BoundingBox);
        box.Add(tk::X1, x);
        box.Add(tk::Y1, y);
        box.Add(tk::X2, x + 256);
        box.Add(tk::Y2, y + 256);
        fig.Add(tk::Angle, int16_t{90});
        CData& point = *fig.AddData(tk::Point);
        point.Add(tk::X, (x + 128) / 16);
        point.Add(tk::Y, (y + 128) / 16);
    }
    CData metadata;
    metadata.AddData(tk::MotionInfo)->AddData(Token{0}, std::move(record));
    return metadata;
}

KWLibAlarmMgr* ManagerWithLines() {
    test::AlarmMgrComponents();
    KWLibAlarmMgr* handle = kwlib_alarmmgr_create();
    test::RegisterLineCrossingClass(*handle, "AlarmDetectorTripwire", kDetectors);
    CData request;
    CData& list = *request.AddData(tk::Config)->AddData(tk::Detectors);
    for (int d = 0; d < kDetectors; ++d) {
        CData& entry = *list.AddData();
        entry.Add(tk::DetectorID, new CGuid(CGuid::Create()));
        entry.Add(tk::DetectorClass, "AlarmDetectorTripwire");
        entry.Add(tk::IsConfigured, true);
        CData& line = *entry.AddData(tk::Config)->AddData(tk::Lines)->AddData();
        line.Add(tk::X0, LineX(d));
        line.Add(tk::X1, LineX(d));
        line.Add(tk::Y1, 16384);
    }
    CKWMem in(0), out(0);
    in.WriteCData(request);
    kwlib_alarmmgr_configureVirtual(handle, &out, &in);
    return handle;
}

void BM_VirtualRun(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<CKWMem> frames;
    for (int f = 0; f < kFrames; ++f) {
        frames.emplace_back(0);
        frames.back().WriteCData(Metadata(n, f));
    }
    KWLibAlarmMgr* handle = ManagerWithLines();
    int64_t time = kFileTimeEpochOffsetMs + 1'000'000;
    std::size_t f = 0, events = 0;
    kwlib_alarmmgr_subscribeEvent(handle, &events, [](void* c, const KWLibAlarmData*) { ++*static_cast<std::size_t*>(c); });

    std::map<int64_t, int> sides;  // the peer's previous side per figure and line
    std::size_t g = 0;
    auto ours = [&] {
        time += 40;
        kwlib_alarmmgr_virtualDoDetectors(handle, &frames[f++ % kFrames], time);
    };
    auto peer = [&] {
        const CKWMem& m = frames[g++ % kFrames];
        CData tree;
        CDataSerialRead(tree, m.GetPtr(0), static_cast<unsigned>(m.GetSize()), 0);
        const CData& figures = *tree.GetData(tk::MotionInfo)->GetDataAt(0)->GetData(tk::Data)->GetData(tk::Figures);
        int crossings = 0;
        for (int i = 0; i < figures.Count(); ++i) {
            const CData& fig = *figures.GetDataAt(i);
            const CData& box = *fig.GetData(tk::BoundingBox);
            const int64_t id = fig.At(fig.Find(tk::Id)).value.GetInt64();
            const int32_t cx = (box.GetInt(tk::X1, 0) + box.GetInt(tk::X2, 0)) / 2;
            for (int d = 0; d < kDetectors; ++d) {
                const int side = cx > LineX(d) ? 1 : -1;
                int& last = sides[id * kDetectors + d];
                if (last != 0 && last != side) ++crossings;
                last = side;
            }
        }
        benchmark::DoNotOptimize(crossings);
    };
    kwbench::Paired(state, ours, peer);
    state.counters["figures"] = n;
    kwlib_alarmmgr_destroy(handle);
}
BENCHMARK(BM_VirtualRun)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(400);

}  // namespace

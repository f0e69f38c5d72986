// The analytics of one frame: a tracker record of 50 to 500 figures (as the support library's
// tracker writes it) read from its bytes into a data tree and built into a motion info with one
// figure object per tracked figure, through the registry and the shared loaders; beside the
// support library reading the same bytes into its own tree and taking out the same figure fields.
// Ours is the second-generation tracker's motion info, which also reads the splits, working area
// and status.
// Why the peer does our work: both start from the record's bytes and end with every figure's ID,
// tracked flag, type, box and colour codes in hand; ours also looks up the keys the figure loader
// reads that this tracker does not send (state, confidence, direction, trail, times), as it must.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "sdk/visual/analytics/KWFigure.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/analytics/KWMotionInfoRegistry.h"
#include "sdk/visual/analytics/KWQuillonTracker.h"

namespace {

using namespace kw;
using namespace kw::visual;

// A record as the tracker writes one cycle: header, then every tracked figure.
std::vector<uint8_t> TrackerRecord(int32_t AFigures) {
    using namespace kwlib;
    CData record;
    record.Add(tk::Class, "Tracker");
    CData& data = *record.AddData(tk::Data);
    data.Add(tk::Version, int32_t{0x20000});
    data.AddTime(tk::TimestampMs, 1'700'000'000'000);
    data.Add(tk::Status, "Working");
    CData& figures = *data.AddData(tk::Figures);
    for (int32_t i = 0; i < AFigures; ++i) {
        CData& fig = *figures.AddData();
        fig.Add(tk::Id, int64_t{1000 + i});
        fig.Add(tk::Tracked, true);
        fig.Add(tk::Type, i % 3 ? "Human" : "Vehicle");
        CData& colours = *fig.AddData(tk::ObjectColors);
        colours.Add(int32_t{7});
        colours.Add(int32_t{2});
        CData& box = *fig.AddData(tk::BoundingBox);
        const int32_t x = (i * 307) % 15000, y = (i * 211) % 11000;
        box.Add(tk::X1, x);
        box.Add(tk::Y1, y);
        box.Add(tk::X2, x + 900);
        box.Add(tk::Y2, y + 1400);
        fig.Add(tk::Angle, int16_t{90});
        CData& point = *fig.AddData(tk::Point);
        point.Add(tk::X, x + 450);
        point.Add(tk::Y, y + 700);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(CDataSerialSize(record)));
    CDataSerialWrite(record, reinterpret_cast<char*>(bytes.data()));
    return bytes;
}

void RegisterBenchFamily() { InitMotionInfoClassLists(); }

void BM_AnalyticsTrackerFrame(benchmark::State& state) {
    RegisterBenchFamily();
    const std::vector<uint8_t> bytes = TrackerRecord(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        const IKWDataPtr item = CreateKWDataFromBytes(bytes);
        const visual::IKWMotionInfoPtr info = visual::CreateMotionInfo(item, nullptr);
        const IPtr<IKWQuillonTrackerInfo> tracker = info ? info.Query<IKWQuillonTrackerInfo>() : nullptr;
        if (!tracker || tracker->GetFigureCount() != state.range(0))
            return state.SkipWithError("figures missing");
        benchmark::DoNotOptimize(info.Get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnalyticsTrackerFrame)->Arg(50)->Arg(100)->Arg(500);

// The frame's own case: the tree is already read (the media pipeline reads records), the motion
// info is built from it on first use.
void BM_AnalyticsTrackerFrame_FromTree(benchmark::State& state) {
    RegisterBenchFamily();
    const IKWDataPtr item = CreateKWDataFromBytes(TrackerRecord(static_cast<int32_t>(state.range(0))));
    for (auto _ : state) {
        const visual::IKWMotionInfoPtr info = visual::CreateMotionInfo(item, nullptr);
        if (!info) return state.SkipWithError("no motion info");
        benchmark::DoNotOptimize(info.Get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnalyticsTrackerFrame_FromTree)->Arg(50)->Arg(100)->Arg(200)->Arg(300)->Arg(500);

struct TPeerFields {
    int64_t Id;
    bool Tracked;
    std::string Type;
    int32_t X1, Y1, X2, Y2;
    std::vector<int32_t> Colours;
};

std::vector<TPeerFields> PeerFields(const kwlib::CData& ARecord) {
    using namespace kwlib;
    std::vector<TPeerFields> out;
    const CData& figures = *ARecord.GetData(tk::Data)->GetData(tk::Figures);
    out.reserve(static_cast<size_t>(figures.Count()));
    for (int i = 0; i < figures.Count(); ++i) {
        const CData& fig = *figures.At(i).value.GetData();
        TPeerFields f{};
        const int id = fig.Find(tk::Id);
        f.Id = id >= 0 ? fig.At(id).value.GetInt64() : -1;
        const int tracked = fig.Find(tk::Tracked);
        f.Tracked = tracked >= 0 && fig.At(tracked).value.GetBool();
        f.Type = fig.GetString(tk::Type, "");
        const CData& box = *fig.GetData(tk::BoundingBox);
        f.X1 = box.GetInt(tk::X1, 0), f.Y1 = box.GetInt(tk::Y1, 0), f.X2 = box.GetInt(tk::X2, 0), f.Y2 = box.GetInt(tk::Y2, 0);
        const CData& colours = *fig.GetData(tk::ObjectColors);
        for (int c = 0; c < colours.Count(); ++c) f.Colours.push_back(colours.At(c).value.GetInt32());
        out.push_back(std::move(f));
    }
    return out;
}

// The peer: the support library's tree reader, and the same fields taken out of it.
void BM_AnalyticsTrackerFrame_SupportLibraryPeer(benchmark::State& state) {
    const std::vector<uint8_t> bytes = TrackerRecord(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        kwlib::CData record;
        kwlib::CDataSerialRead(record, reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()), 0);
        const std::vector<TPeerFields> out = PeerFields(record);
        if (out.size() != size_t(state.range(0))) return state.SkipWithError("figures missing");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnalyticsTrackerFrame_SupportLibraryPeer)->Arg(50)->Arg(100)->Arg(500);

// The peer of the frame's case: the same fields out of the library's tree already read.
void BM_AnalyticsTrackerFrame_FromTree_SupportLibraryPeer(benchmark::State& state) {
    const std::vector<uint8_t> bytes = TrackerRecord(static_cast<int32_t>(state.range(0)));
    kwlib::CData record;
    kwlib::CDataSerialRead(record, reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()), 0);
    for (auto _ : state) {
        const std::vector<TPeerFields> out = PeerFields(record);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnalyticsTrackerFrame_FromTree_SupportLibraryPeer)->Arg(50)->Arg(100)->Arg(500);

}  // namespace

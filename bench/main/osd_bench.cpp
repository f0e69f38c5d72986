// Draw script and OSD hot paths: analytics threads append commands to shared layers under each
// layer's mutex, and once per frame the owner flushes the whole OSD tree into the metadata.
// No outside code does this work: the figures stand alone, without a ratio.
#include <benchmark/benchmark.h>

#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/osd.h"
#include "main/lib/imgproc/image_cache.h"

namespace {

using namespace kwlib;

// One frame's worth of typical commands (a tracker figure: box, label, trail).
void DrawFigure(IDrawScriptLayer& layer, int i) {
    layer.DrawRect({i, i, 40, 80}, uint8_t{3});
    layer.DrawText({i, i - 10}, "figure 12", uint8_t{1}, uint8_t{0}, 10);
    layer.DrawLine({i, i}, {i + 5, i + 7}, uint32_t{0xFF00FF00});
}

void BM_DrawScriptCommands(benchmark::State& state) {
    static CDrawScriptLayer* layer = nullptr;
    if (state.thread_index() == 0) layer = new CDrawScriptLayer(640);
    int i = 0;
    for (auto _ : state) {
        DrawFigure(*layer, i++ & 255);
        if ((i & 1023) == 0 && state.thread_index() == 0) layer->NewFrame();
    }
    state.SetItemsProcessed(state.iterations() * 3);
    if (state.thread_index() == 0) {
        delete layer;
        layer = nullptr;
    }
}
BENCHMARK(BM_DrawScriptCommands)->Threads(1)->Threads(8)->UseRealTime();

// A tree of 50 nodes (10 components with 4 sub-nodes each), each with a text line and a few
// drawings, flushed once per frame; the counter reports the serial-form size.
void BM_OsdFlush(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    COsdTree tree;
    std::vector<COsdNodePtr> nodes;
    for (int c = 0; c < 10; ++c) {
        COsdNodePtr component = tree.GetNode("component " + std::to_string(c));
        nodes.push_back(component);
        for (int s = 0; s < 4; ++s) nodes.push_back(GetOrCreateOsdChild(component.get(), "sub " + std::to_string(s)));
    }
    int64_t frame = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            nodes[n]->text.SetLine("objects: 3");
            DrawFigure(nodes[n]->layer, static_cast<int>(n));
        }
        CData out;
        tree.Flush(out, CTimestampSet{frame, frame, frame}, mode);
        frame += 40;
        bytes = static_cast<std::size_t>(CDataSerialSize(out));
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["serial_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OsdFlush)->Arg(COsdTree::kFull)->Arg(COsdTree::kCompact);

// The chroma planes of a 1080p frame, built once per frame.
void BM_ImageCacheChroma(benchmark::State& state) {
    const int32_t w = 1920, h = 1080;
    std::vector<uint8_t> luma(static_cast<std::size_t>(w) * h, 100), chroma(static_cast<std::size_t>(w) * h / 2, 128);
    CImageDataFrame frame;
    frame.luma = luma.data();
    frame.chroma = chroma.data();
    frame.width = w;
    frame.height = h;
    CImageDataCache cache;
    for (auto _ : state) {
        cache.SetFrame(frame);
        benchmark::DoNotOptimize(cache.GetPlaneImage(0, 1).ptr);
        benchmark::DoNotOptimize(cache.GetPlaneImage(0, 2).ptr);
        benchmark::DoNotOptimize(cache.GetMeanIntensity());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(luma.size() + chroma.size()));
}
BENCHMARK(BM_ImageCacheChroma);

}  // namespace

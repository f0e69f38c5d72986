// The plate reader's whole frame: CLPReader::ProcessImage on 1920 x 1080 and 704 x 576 frames
// that hold one plate, with the reader's own profiler split per stage (milliseconds per frame).
//
// The model is the shipped one (main/lib/lpr/model/lpr.lprdat; kw_lpr_model_bench measures its
// reading and sets it against the tests' small model). No outside
// program does this work (find text lines with cascades of nets and read them), so there is no
// peer to run beside it; the figures are per frame.
//
// Scenes: "moving" alternates the plate between two places 32 pixels apart (the changed blocks
// are the plate's), "static" gives the same frame again (only the last frame's text lines are
// searched again), "all changed" alternates the frame with a copy 20 levels brighter (every block
// changes, as on a first frame or a camera's exposure jump).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "main/lib/base/cdata/HAData.h"
#include "main/lib/lpr/lpreader.h"
#include "main/lib/lpr/testing/lpr_test_plates.h"

namespace {

using namespace kwlib;

void BM_LPReaderProcessImage(benchmark::State& state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    const int scene = static_cast<int>(state.range(2));
    HAData model;
    CLPReader reader;  // the detector's default sizes: 16 to 128, levels 1 to 3
    if (!model.ReadFile(KW_SOURCE_ROOT "/main/lib/lpr/model/lpr.lprdat") || !reader.Init(model.GetRoot())) {
        state.SkipWithError("model");
        return;
    }
    CMipMapper pyramid;
    reader.SetMipMapper(&pyramid);
    CLPImage a, b;
    const double left = 200, baseline = h / 2.0;
    lprtest::DrawScene(a, "HK 4725", left, baseline, 40, w, h);
    if (scene == 0) lprtest::DrawScene(b, "HK 4725", left + 32, baseline, 40, w, h);
    else b.CopyFrom(a.Width(), a.Height(), a.Stride(), a.Data());
    if (scene == 2)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) b.At(x, y) = static_cast<uint8_t>(std::min(255, b.At(x, y) + 20));
    pyramid.SetImage(&a);
    reader.ProcessImage();  // the first frame: every block changed
    reader.Clear();
    uint64_t frames = 0, read = 0;
    for (auto _ : state) {
        pyramid.SetImage(frames++ & 1 ? &b : &a);
        reader.ProcessImage();
        for (const PlateCandidate& p : reader.Plates()) read += std::string(p.text) == "HK4725";
        benchmark::DoNotOptimize(reader.Plates().data());
    }
    // Per-stage split from the reader's profiler: milliseconds per frame.
    for (uint32_t i = 0; i < reader.GetRecordCount(); ++i) {
        std::string name;
        uint32_t total, average, runs, last;
        reader.GetRecord(i, name, total, average, runs, last);
        if (name.rfind("CLPReader::", 0) == 0) name = name.substr(11);
        state.counters[name + "_ms"] = frames ? static_cast<double>(total) / static_cast<double>(frames) : 0;
    }
    // Frames whose plates include the drawn one read right (the tests' small OCR does not read
    // every placement).
    state.counters["plates_read"] = frames ? static_cast<double>(read) / static_cast<double>(frames) : 0;
    static const char* const kScenes[] = {"moving", "static", "all changed"};
    state.SetLabel(kScenes[scene]);
}


BENCHMARK(BM_LPReaderProcessImage)
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2}})
    ->ArgsProduct({{704}, {576}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

// The plate reader's whole frame: CLPReader::ProcessImage on 1920 x 1080 and 704 x 576 frames
// that hold one plate, with the reader's own profiler split per stage (milliseconds per frame).
//
// The model is the tests' synthetic one: a top filter, line nets, a middle net and an OCR, each
// with one hidden layer, trained on drawn plates and street scenes (the remaining top-filter
// nets accept), so the work per frame is that of a reader trained for such scenes. No outside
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

#include "main/lib/lpr/lpreader.h"
#include "main/lib/lpr/testing/lpr_test_plates.h"

namespace {

using namespace kwlib;

void BM_LPReaderProcessImage(benchmark::State& state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)), h = static_cast<uint32_t>(state.range(1));
    const int scene = static_cast<int>(state.range(2));
    lprtest::ModelWriter model;
    lprtest::AddPlateReaderModel(model);
    CLPReader reader;  // the detector's default sizes: 16 to 128, levels 1 to 3
    if (!reader.Init(model.Tree().GetRoot())) {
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

size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Reading quality on held-out frames of 1280 x 720 (another seed than the OCR's training
// windows): 200 frames with one plate 120-200 px wide at a random place and angle up to 4
// degrees over clutter, blurred and noisy, then 100 frames of clutter alone. Counters: whole
// plates and characters read right (edit distance to the drawn text), plate frames that report
// any plate, frames without a plate that report one, and the reader's milliseconds per frame
// (its own profiler: ProcessImage and its OCR stage; drawing the scenes is not counted).
void BM_LPReaderHeldOutFrames(benchmark::State& state) {
    lprtest::ModelWriter model;
    lprtest::AddPlateReaderModel(model);
    CLPReader reader;
    reader.SetCharSizes(16, 64);
    if (!reader.Init(model.Tree().GetRoot())) {
        state.SkipWithError("model");
        return;
    }
    CMipMapper pyramid;
    reader.SetMipMapper(&pyramid);
    for (auto _ : state) {
        reader.Clear();
        std::mt19937 rng(2026);
        CLPImage picture;
        int whole = 0, falseFrames = 0, found = 0;
        size_t characters = 0, charactersRight = 0;
        for (int i = 0; i < 300; ++i) {
            lprtest::SceneOptions options;
            options.plate = i < 200;
            const lprtest::DrawnPlate drawn = lprtest::DrawRandomScene(picture, rng, options);
            pyramid.SetImage(&picture);
            reader.ProcessImage();
            if (!options.plate) {
                falseFrames += !reader.Plates().empty();
                continue;
            }
            std::string truth = drawn.text;
            std::erase(truth, ' ');
            size_t best = truth.size();
            for (const PlateCandidate& p : reader.Plates()) best = std::min(best, EditDistance(p.text, truth));
            found += !reader.Plates().empty();
            characters += truth.size();
            charactersRight += truth.size() - best;
            whole += best == 0;
        }
        state.counters["whole_pct"] = 100.0 * whole / 200;
        state.counters["chars_pct"] = 100.0 * static_cast<double>(charactersRight) / static_cast<double>(characters);
        state.counters["false_frames"] = falseFrames;
        state.counters["found_pct"] = 100.0 * found / 200;
        state.counters["process_ms"] = reader.GetTotalTime("CLPReader::ProcessImage") / 300.0;
        state.counters["ocr_ms"] = reader.GetTotalTime("CLPReader::RunOCROnLSP") / 300.0;
    }
}

BENCHMARK(BM_LPReaderHeldOutFrames)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK(BM_LPReaderProcessImage)
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2}})
    ->ArgsProduct({{704}, {576}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

// The plate reader with its shipped model (main/lib/lpr/model/lpr.lprdat), measured on frames
// whose fonts and layouts the trainer never saw (plate_scenes' held-out sets):
//   - BM_LPRShippedModelHeldOut: 1,000 frames of 1280 x 720 with one plate each and 200 frames
//     of clutter alone; whole plates read, characters read (by edit distance to the drawn text),
//     clutter frames that report a plate; the same per font and per layout, printed as a table.
//   - BM_LPRShippedModelApproaching: twenty sequences of 30 frames (100 ms apart) of a plate
//     growing from the smallest to the largest character height, then 7 s without it, through
//     the plate tracker: plate events (first reports) with the right text, and any other.
//   - BM_LPRShippedModelSpeed: one 1920 x 1080 frame with a moving plate, the shipped model
//     against the tests' small model (the reader's cost before the shipped model), alternated
//     call by call. No outside program does this work (find text lines with cascades of nets and
//     read them), so the only fair comparison is the same reader with its earlier model.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/paired_bench.h"
#include "main/lib/base/cdata/HAData.h"
#include "main/lib/lpr/lpmodelfile.h"
#include "main/lib/lpr/lpreader.h"
#include "main/lib/lpr/lptracker.h"
#include "main/lib/lpr/testing/lpr_test_plates.h"
#include "main/lib/lpr/trainer/plate_scenes.h"

namespace {

using namespace kwlib;

// KW_LPR_MODEL names another model to measure (a retrained one before it is committed).
const std::string kShippedModel = ChooseLPRModelFile(std::getenv(kLPRModelVariable), KW_SOURCE_ROOT "/main/lib/lpr/model/lpr.lprdat");

// A reader of the shipped model over the reader's default character heights (16 to 128).
struct ShippedReader {
    HAData model;
    CLPReader reader;
    CMipMapper pyramid;
    bool ready = false;
    ShippedReader() {
        ready = model.ReadFile(kShippedModel.c_str()) && reader.Init(model.GetRoot());
        reader.SetMipMapper(&pyramid);
    }
};

struct Tally {
    int frames = 0, whole = 0;
    size_t chars = 0, charsRight = 0;
    void Add(size_t length, size_t distance) {
        ++frames;
        whole += distance == 0;
        chars += length;
        charsRight += length - std::min(length, distance);
    }
    double WholePct() const { return frames ? 100.0 * whole / frames : 0; }
    double CharsPct() const { return chars ? 100.0 * static_cast<double>(charsRight) / static_cast<double>(chars) : 0; }
};

void BM_LPRShippedModelHeldOut(benchmark::State& state) {
    ShippedReader r;
    if (!r.ready) {
        state.SkipWithError("the shipped model does not load");
        return;
    }
    const std::string missing = lprtrain::MissingFontFiles();
    if (!missing.empty()) {
        state.SkipWithError(("font files missing: " + missing).c_str());
        return;
    }
    for (auto _ : state) {
        Tally all;
        std::map<std::string, Tally> byFont, byLayout, byLook;
        int clutterWithPlate = 0, found = 0;
        const auto& layouts = lprtrain::HeldOutLayouts();
        for (int i = 0; i < 1200; ++i) {
            std::mt19937 rng(900001u + static_cast<uint32_t>(i));
            lprtrain::SceneOptions o = lprtrain::RandomSceneOptions(rng, true, 18, 90, 1280, 720);
            const std::string layout = layouts[static_cast<size_t>(i) % layouts.size()];
            o.text = lprtrain::TextOfLayout(layout, rng);
            o.font = &lprtrain::HeldOutFonts()[static_cast<size_t>(i / 3) % lprtrain::HeldOutFonts().size()];
            o.plate = i < 1000;
            CLPImage frame;
            lprtrain::DrawScene(frame, rng, o);
            r.pyramid.SetImage(&frame);
            r.reader.ProcessImage();
            if (!o.plate) {
                clutterWithPlate += !r.reader.Plates().empty();
                continue;
            }
            const std::string truth = lprtrain::PlateCharacters(o.text);
            size_t best = truth.size();
            for (const PlateCandidate& p : r.reader.Plates()) best = std::min(best, lprtrain::EditDistance(p.text, truth));
            all.Add(truth.size(), best);
            byFont[o.font->name].Add(truth.size(), best);
            byLayout[layout].Add(truth.size(), best);
            // Also by polarity and character height: what limits the figures.
            const char* band = o.cap < 32 ? "height 18-31" : o.cap < 64 ? "height 32-63" : "height 64-90";
            byLook[std::string(o.darkOnLight ? "dark on light, " : "light on dark, ") + band].Add(truth.size(), best);
            found += !r.reader.Plates().empty();
        }
        state.counters["whole_pct"] = all.WholePct();
        state.counters["chars_pct"] = all.CharsPct();
        state.counters["clutter_false_pct"] = 100.0 * clutterWithPlate / 200;
        state.counters["found_pct"] = 100.0 * found / 1000;
        std::printf("\nheld-out frames: %d plates, 200 clutter frames (%d with a plate)\n", all.frames, clutterWithPlate);
        std::printf("%-32s %7s %8s %8s\n", "font / layout", "frames", "whole %", "chars %");
        for (const auto* table : {&byFont, &byLayout, &byLook})
            for (const auto& [name, t] : *table)
                std::printf("%-32s %7d %8.1f %8.1f\n", name.c_str(), t.frames, t.WholePct(), t.CharsPct());
        std::printf("%-32s %7d %8.1f %8.1f\n\n", "all", all.frames, all.WholePct(), all.CharsPct());
    }
}

BENCHMARK(BM_LPRShippedModelHeldOut)->Unit(benchmark::kSecond)->Iterations(1);

void BM_LPRShippedModelApproaching(benchmark::State& state) {
    ShippedReader r;
    if (!r.ready) {
        state.SkipWithError("the shipped model does not load");
        return;
    }
    for (auto _ : state) {
        int right = 0, exactlyOne = 0, otherEvents = 0;
        for (int s = 0; s < 20; ++s) {
            std::mt19937 pick(700001u + static_cast<uint32_t>(s));
            lprtrain::SceneOptions o = lprtrain::RandomSceneOptions(pick, true, 18, 18, 1280, 720);
            const auto& layouts = lprtrain::HeldOutLayouts();
            o.text = lprtrain::TextOfLayout(layouts[static_cast<size_t>(s) % layouts.size()], pick);
            o.font = &lprtrain::HeldOutFonts()[static_cast<size_t>(s) % lprtrain::HeldOutFonts().size()];
            const std::string truth = lprtrain::PlateCharacters(o.text);
            CLPTracker tracker;
            tracker.SetEventResend(false, 1000, 5);
            int good = 0, bad = 0;
            for (int f = 0; f < 100; ++f) {
                const int64_t now = 1000000 + 100 * f;
                // Growing from the reader's smallest to its largest character height, moving
                // down the frame as a car does towards a camera above the road.
                o.plate = f < 30;
                o.cap = 17 * std::pow(120.0 / 17, std::min(f, 29) / 29.0);
                o.centreX = 640 + 3.0 * f;
                o.centreY = 200 + 12.0 * std::min(f, 29);
                std::mt19937 rng(800001u + static_cast<uint32_t>(s));  // the same street and pose every frame
                CLPImage frame;
                lprtrain::DrawScene(frame, rng, o);
                r.pyramid.SetImage(&frame);
                r.reader.ProcessImage();
                tracker.TrackPlates(now, r.reader.Plates());
                for (const CLPTrackEvent& e : tracker.Events())
                    if (e.kind == CLPTrackEvent::kPlate) (e.text == truth ? good : bad) += 1;
            }
            right += good >= 1;
            exactlyOne += good == 1 && bad == 0;
            otherEvents += bad;
        }
        state.counters["sequences_read"] = right;
        state.counters["sequences_exactly_one"] = exactlyOne;
        state.counters["other_events"] = otherEvents;
    }
}

BENCHMARK(BM_LPRShippedModelApproaching)->Unit(benchmark::kSecond)->Iterations(1);

void BM_LPRShippedModelSpeed(benchmark::State& state) {
    ShippedReader shipped;
    lprtest::ModelWriter small;
    lprtest::AddPlateReaderModel(small);
    CLPReader earlier;
    CMipMapper earlierPyramid;
    if (!shipped.ready || !earlier.Init(small.Tree().GetRoot())) {
        state.SkipWithError("model");
        return;
    }
    earlier.SetMipMapper(&earlierPyramid);
    // The frame of the reader's speed benchmark: one plate moving 32 pixels between frames.
    CLPImage a, b;
    lprtest::DrawScene(a, "HK 4725", 200, 540, 40, 1920, 1080);
    lprtest::DrawScene(b, "HK 4725", 232, 540, 40, 1920, 1080);
    uint64_t n = 0, m = 0;
    auto ours = [&] {
        shipped.pyramid.SetImage(n++ & 1 ? &b : &a);
        shipped.reader.ProcessImage();
    };
    auto before = [&] {
        earlierPyramid.SetImage(m++ & 1 ? &b : &a);
        earlier.ProcessImage();
    };
    kwbench::Paired(state, ours, before);
}

BENCHMARK(BM_LPRShippedModelSpeed)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

}  // namespace

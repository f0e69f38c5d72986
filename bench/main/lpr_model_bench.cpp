// The plate reader with its shipped model (main/lib/lpr/model/lpr.lprdat), measured on frames
// whose fonts and layouts the trainer never saw (plate_scenes' held-out sets):
//   - BM_LPRShippedModelHeldOut: 1,000 frames of 1280 x 720 with one plate each and 200 frames
//     of clutter alone; whole plates read, characters read (by edit distance to the drawn text),
//     clutter frames that report a plate; the same per font and per layout, printed as a table.
//   - BM_LPRShippedModelMisses: for the plate frames that report no plate, the first stage of
//     the reader that kept nothing on the plate; and where the lines it finds lie.
//   - BM_LPRShippedModelApproaching: twenty sequences of 30 frames (100 ms apart) of a plate
//     growing from the smallest to the largest character height, then 7 s without it, through
//     the plate tracker: plate events (first reports) with the right text, and any other; the
//     same for the approach events (what the detector sends for approaching plates); per
//     sequence, what the tracker made of the reads, printed as a table.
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
#include "main/lib/lpr/testing/lpr_lost_stage.h"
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

// Held-out frame i of the 1,200 (plates in the first 1,000, clutter alone after): 1280 x 720, one
// of the held-out fonts and layouts.
lprtrain::ScenePlate HeldOutFrame(int i, CLPImage& frame, lprtrain::SceneOptions& o, std::string& layout) {
    const auto& layouts = lprtrain::HeldOutLayouts();
    std::mt19937 rng(900001u + static_cast<uint32_t>(i));
    o = lprtrain::RandomSceneOptions(rng, true, 18, 90, 1280, 720);
    layout = layouts[static_cast<size_t>(i) % layouts.size()];
    o.text = lprtrain::TextOfLayout(layout, rng);
    o.font = &lprtrain::HeldOutFonts()[static_cast<size_t>(i / 3) % lprtrain::HeldOutFonts().size()];
    o.plate = i < 1000;
    return lprtrain::DrawScene(frame, rng, o);
}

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
        for (int i = 0; i < 1200; ++i) {
            lprtrain::SceneOptions o;
            std::string layout;
            CLPImage frame;
            HeldOutFrame(i, frame, o, layout);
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

// Where the plates of the held-out frames that report none are lost: the first stage of the
// reader with nothing left on the plate (a top-filter run on it, a character line found on it,
// a window there the middle net passes, a character read there, a line group of four or more).
void BM_LPRShippedModelMisses(benchmark::State& state) {
    ShippedReader r;
    if (!r.ready || !lprtrain::MissingFontFiles().empty()) {
        state.SkipWithError("the shipped model or its fonts are missing");
        return;
    }
    for (auto _ : state) {
        std::map<std::string, int> lost;
        std::vector<float> heights, lifts;
        int missed = 0;
        for (int i = 0; i < 1000; ++i) {
            lprtrain::SceneOptions o;
            std::string layout;
            CLPImage frame;
            const lprtrain::ScenePlate p = HeldOutFrame(i, frame, o, layout);
            r.pyramid.SetImage(&frame);
            r.reader.ProcessImage();
            if (p.centres.empty()) continue;
            const float cap = static_cast<float>(p.cap);
            // Where the line finder puts the lines it finds on the characters, against the
            // drawn character line: the OCR's training windows are placed so.
            for (const LineSearchPos& q : r.reader.LineSearchPositions()) {
                const float cx = (q.x0 + q.x1) / 2, top = (q.top0 + q.top1) / 2;
                if (!q.valid || cx < p.centres.front() || cx > p.centres.back() || std::fabs(top - p.TopAt(cx)) > 0.5f * cap)
                    continue;
                heights.push_back((q.bottom0 - q.top0) / cap);
                lifts.push_back((top - p.TopAt(cx)) / cap);
            }
            if (!r.reader.Plates().empty()) continue;
            ++missed;
            const std::string stage =
                lprtest::LostStage(r.reader, p.centres.front() - 0.5f * cap, p.centres.back() + 0.5f * cap, cap,
                                   [&](float x) { return p.TopAt(x); });
            ++lost[stage + (o.cap < 32 ? ", height 18-31" : o.cap < 64 ? ", height 32-63" : ", height 64-90")];
            ++lost[stage];
            ++lost[stage + (o.darkOnLight ? ", dark on light" : ", light on dark")];
            ++lost[stage + ", " + o.font->name];
        }
        std::printf("\nheld-out plate frames reporting no plate: %d of 1000; first stage with nothing on the plate:\n", missed);
        for (const auto& [stage, n] : lost) std::printf("%-40s %5d\n", stage.c_str(), n);
        auto quartiles = [](const char* what, std::vector<float>& v) {
            if (v.empty()) return;
            std::sort(v.begin(), v.end());
            std::printf("%s (of the character height), quartiles: %.3f %.3f %.3f\n", what, v[v.size() / 4], v[v.size() / 2],
                        v[3 * v.size() / 4]);
        };
        quartiles("lines found on the characters: height", heights);
        quartiles("lines found on the characters: top below the drawn top", lifts);
        state.counters["missed"] = missed;
    }
}

BENCHMARK(BM_LPRShippedModelMisses)->Unit(benchmark::kSecond)->Iterations(1);

void BM_LPRShippedModelApproaching(benchmark::State& state) {
    ShippedReader r;
    if (!r.ready) {
        state.SkipWithError("the shipped model does not load");
        return;
    }
    for (auto _ : state) {
        int right = 0, exactlyOne = 0, otherEvents = 0, approachExactlyOne = 0;
        std::printf(
            "\napproaching sequences: frames with a read (right whole), tracks, reads kept by place,"
            " approach events, plate events (frame: text)\n");
        for (int s = 0; s < 20; ++s) {
            std::mt19937 pick(700001u + static_cast<uint32_t>(s));
            lprtrain::SceneOptions o = lprtrain::RandomSceneOptions(pick, true, 18, 18, 1280, 720);
            const auto& layouts = lprtrain::HeldOutLayouts();
            o.text = lprtrain::TextOfLayout(layouts[static_cast<size_t>(s) % layouts.size()], pick);
            o.font = &lprtrain::HeldOutFonts()[static_cast<size_t>(s) % lprtrain::HeldOutFonts().size()];
            const std::string truth = lprtrain::PlateCharacters(o.text);
            CLPTracker tracker;
            tracker.SetEventResend(false, 1000, 5);
            int good = 0, bad = 0, approachGood = 0, approachBad = 0, readFrames = 0, readRight = 0, tracks = 0,
                byPlace = 0;
            std::string events;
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
                const std::vector<PlateCandidate>& plates = r.reader.Plates();
                readFrames += !plates.empty();
                readRight +=
                    std::any_of(plates.begin(), plates.end(), [&](const PlateCandidate& p) { return p.text == truth; });
                // Reads whose text matches no live track but that continue one where its plate is.
                for (const PlateCandidate& p : plates) {
                    const CLPTrackRead read(p, now);
                    bool text = false, place = false;
                    for (const CLPTrack& t : tracker.Tracks()) {
                        const float score = t.GetSimilarity(read);
                        text = text || score >= 1;
                        place = place || score == CLPTrack::kContinueScore;
                    }
                    byPlace += place && !text;
                }
                tracker.TrackPlates(now, plates);
                for (const CLPTrackEvent& e : tracker.Events()) {
                    tracks += e.kind == CLPTrackEvent::kNew;
                    if (e.kind == CLPTrackEvent::kApproach && e.decided)
                        (e.text == truth ? approachGood : approachBad) += 1;
                    if (e.kind != CLPTrackEvent::kPlate) continue;
                    (e.text == truth ? good : bad) += 1;
                    events += " " + std::to_string(f) + ": " + e.text + (e.text == truth ? "" : " (wrong)");
                }
            }
            right += good >= 1;
            exactlyOne += good == 1 && bad == 0;
            otherEvents += bad;
            approachExactlyOne += approachGood == 1 && approachBad == 0;
            std::printf("%2d %-8s %2d (%2d) %2d %2d %d %s\n", s, truth.c_str(), readFrames, readRight, tracks, byPlace,
                        approachGood + approachBad, events.c_str());
        }
        state.counters["sequences_read"] = right;
        state.counters["sequences_exactly_one"] = exactlyOne;
        state.counters["other_events"] = otherEvents;
        state.counters["approach_exactly_one"] = approachExactlyOne;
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

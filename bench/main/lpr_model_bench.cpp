// The plate reader with its shipped model (main/lib/lpr/model/lpr.lprdat), measured on frames
// whose fonts and layouts the trainer never saw (plate_scenes' held-out sets):
//   - BM_LPRShippedModelHeldOut: 1,000 frames of 1280 x 720 with one plate each and 200 frames
//     of clutter alone; whole plates read, characters read (by edit distance to the drawn text),
//     clutter frames that report a plate; the same per font and per layout, printed as a table.
//   - BM_LPRShippedModelMisses: for the plate frames that report no plate, the first stage of
//     the reader that kept nothing on the plate; and where the lines it finds lie.
//   - BM_LPRShippedModelMisreads: the plate frames that report a plate but none whole, by what
//     the closest read got wrong (characters, or its length: extra or missing characters at an
//     end or inside), and where the line group's characters lie against the drawn ones
//     (per frame too when the environment variable KW_LPR_MISREADS is set).
//   - BM_LPRShippedModelApproaching: twenty sequences of 30 frames (100 ms apart) of a plate
//     growing from the smallest to the largest character height, then 7 s without it, and the
//     same twenty backwards (moving away), through the plate tracker: plate events (first
//     reports) with the right text, and any other; how many carry the plate's direction; the
//     events a direction filter raises (approach or away events) of the plate's way and of the
//     other; per sequence, what the tracker made of the reads, printed as a table.
//   - BM_LPRShippedModelSpeed/plain and /street: 1920 x 1080 frames with a moving plate, on a
//     plain scene and in a street's clutter, the shipped model against the tests' small model
//     (the reader's cost before the shipped model), alternated call by call. No outside program does this work (find text lines with cascades of nets and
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
    CLPImage frame;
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

// Draws held-out frame i into the reader's frame and reads it.
lprtrain::ScenePlate ReadHeldOutFrame(ShippedReader& r, int i, lprtrain::SceneOptions& o, std::string& layout) {
    const lprtrain::ScenePlate p = HeldOutFrame(i, r.frame, o, layout);
    r.pyramid.SetImage(&r.frame);
    r.reader.ProcessImage();
    return p;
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
            ReadHeldOutFrame(r, i, o, layout);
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
            const lprtrain::ScenePlate p = ReadHeldOutFrame(r, i, o, layout);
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

// What a read got wrong against the truth, from the edit operations that align them (a
// substitution preferred where the alignment is open): "wrong characters" when the lengths
// agree and only characters differ; else the kinds of its extra and missing characters, at an
// end or inside ("extra at an end", "missing inside", ...; "mixed" for more than one kind).
std::string MisreadKind(const std::string& read, const std::string& truth) {
    const size_t n = read.size(), m = truth.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (read[i - 1] != truth[j - 1])});
    std::string ops;  // from the end: M match, S substitution, I extra in the read, D missing from it
    for (size_t i = n, j = m; i || j;) {
        if (i && j && d[i][j] == d[i - 1][j - 1] + (read[i - 1] != truth[j - 1]))
            ops += read[i - 1] == truth[j - 1] ? 'M' : 'S', --i, --j;
        else if (i && d[i][j] == d[i - 1][j] + 1)
            ops += 'I', --i;
        else
            ops += 'D', --j;
    }
    std::reverse(ops.begin(), ops.end());
    const size_t first = ops.find_first_of("MS"), last = ops.find_last_of("MS");
    std::map<std::string, int> kinds;
    for (size_t k = 0; k < ops.size(); ++k) {
        if (ops[k] != 'I' && ops[k] != 'D') continue;
        const bool end = first == std::string::npos || k < first || k > last;
        kinds[std::string(ops[k] == 'I' ? "extra" : "missing") + (end ? " at an end" : " inside")] += 1;
    }
    if (kinds.empty()) return "wrong characters";
    if (kinds.size() > 1) return "mixed";
    return kinds.begin()->first + (kinds.begin()->second > 1 ? " (2 or more)" : "");
}

// The reads of the held-out plate frames that report a plate but none whole. Beside the kinds,
// the members of the closest read's line group against the drawn characters: a member more
// than 0.3 character heights from every drawn centre is stray (beyond an end of the plate, or
// inside it); for strays beyond an end and for the plate's own end characters, the gap to the
// next member (in units of the group's median gap), the height and the centre's height against
// the group's median (in heights), and the character read.
void BM_LPRShippedModelMisreads(benchmark::State& state) {
    ShippedReader r;
    if (!r.ready || !lprtrain::MissingFontFiles().empty()) {
        state.SkipWithError("the shipped model or its fonts are missing");
        return;
    }
    const char* verbose = std::getenv("KW_LPR_MISREADS");
    for (auto _ : state) {
        std::map<std::string, int> kinds, members, pairs;
        int misread = 0;
        std::printf("\nmisread held-out plates (truth, closest read, kind; members: x gap-ratio height dy code)\n");
        for (int i = 0; i < 1000; ++i) {
            lprtrain::SceneOptions o;
            std::string layout;
            const lprtrain::ScenePlate p = ReadHeldOutFrame(r, i, o, layout);
            const std::string truth = lprtrain::PlateCharacters(o.text);
            const std::vector<PlateCandidate>& plates = r.reader.Plates();
            if (plates.empty() || p.centres.empty()) continue;
            // Neighbouring members of the plate's groups, by the drawn characters they lie on
            // (one, or two beside each other): their distance in heights of the group.
            for (const LineGroup& g : r.reader.LineGroups()) {
                if (g.count < 4) continue;
                const std::vector<CharCandidate>& chars = r.reader.Chars();
                auto drawn = [&](const CharCandidate& c) {
                    int best = -1;
                    for (size_t k = 0; k < p.centres.size(); ++k)
                        if (std::fabs(p.centres[k] - c.meanX) < 0.3f * static_cast<float>(p.cap) &&
                            std::fabs(c.meanTop - p.TopAt(c.meanX)) < 0.3f * static_cast<float>(p.cap))
                            best = static_cast<int>(k);
                    return best;
                };
                for (uint32_t k = 1; k < g.count; ++k) {
                    const CharCandidate &a = chars[g.members[k - 1]], &b = chars[g.members[k]];
                    const int da = drawn(a), db = drawn(b);
                    if (da < 0 || db < 0 || db - da > 1) continue;
                    const int bin = std::min(20, static_cast<int>((b.meanX - a.meanX) / g.height / 0.05f));
                    char key[64];
                    std::snprintf(key, sizeof key, "%s, %.2f-%.2f", da == db ? "one drawn" : "two drawn", bin * 0.05,
                                  bin * 0.05 + 0.05);
                    ++pairs[key];
                }
            }
            const PlateCandidate* closest = &plates[0];
            for (const PlateCandidate& c : plates)
                if (lprtrain::EditDistance(c.text, truth) < lprtrain::EditDistance(closest->text, truth)) closest = &c;
            if (closest->text == truth) continue;
            ++misread;
            const std::string kind = MisreadKind(closest->text, truth);
            ++kinds[kind];
            ++kinds[kind + ", " + layout];
            const LineGroup* group = nullptr;
            for (const LineGroup& g : r.reader.LineGroups())
                if (g.count >= 4 && std::string(g.text) == closest->text && g.x == closest->x && g.y == closest->y)
                    group = &g;
            std::string line = truth + " " + closest->text + " (" + kind + "):";
            if (group) {
                const std::vector<CharCandidate>& chars = r.reader.Chars();
                const float cap = static_cast<float>(p.cap);
                std::vector<float> gaps, heights;
                for (uint32_t k = 0; k < group->count; ++k) {
                    const CharCandidate& c = chars[group->members[k]];
                    heights.push_back(c.meanHeight);
                    if (k) gaps.push_back(c.meanX - chars[group->members[k - 1]].meanX);
                }
                auto median = [](std::vector<float> v) {
                    std::sort(v.begin(), v.end());
                    return v.empty() ? 0.0f : v[v.size() / 2];
                };
                const float gap = median(gaps), height = median(heights);
                // The drawn characters no member lies on: what the reader did there.
                for (float x : p.centres) {
                    bool member = false, window = false, read = false, grouped = false;
                    for (uint32_t k = 0; k < group->count; ++k)
                        member = member || std::fabs(chars[group->members[k]].meanX - x) < 0.3f * cap;
                    if (member) continue;
                    for (const MiddleNetHit& h : r.reader.MiddleNetHits())
                        window =
                            window || (std::fabs(h.x - x) < 0.3f * cap && std::fabs(h.top - p.TopAt(x)) < 0.3f * cap);
                    for (size_t e = 0; e < chars.size(); ++e) {
                        const CharCandidate& c = chars[e];
                        if (std::fabs(c.x - x) >= 0.3f * cap || std::fabs(c.top - p.TopAt(x)) >= 0.3f * cap) continue;
                        read = true;
                        for (const LineGroup& g : r.reader.LineGroups())
                            for (uint32_t k = 0; k < g.count; ++k) grouped = grouped || g.members[k] == e;
                    }
                    const bool end = x == p.centres.front() || x == p.centres.back();
                    ++members[std::string("drawn character left out") + (end ? " at an end: " : " inside: ") +
                              (!window   ? "no window passed there"
                               : !read   ? "windows passed, none read"
                               : grouped ? "read, in another group"
                                         : "read, not grouped")];
                }
                for (uint32_t k = 0; k < group->count; ++k) {
                    const CharCandidate& c = chars[group->members[k]];
                    float near = 1e9f;
                    for (float x : p.centres) near = std::min(near, std::fabs(x - c.meanX));
                    const bool stray = near > 0.3f * cap;
                    const char* where = !stray                        ? "on"
                                        : c.meanX < p.centres.front() ? "left"
                                        : c.meanX > p.centres.back()  ? "right"
                                                                      : "inside";
                    const bool end = k == 0 || k + 1 == group->count;
                    const CharCandidate& next = chars[group->members[k == 0 ? 1 : k - 1]];
                    const float gapRatio = gap > 0 ? std::fabs(c.meanX - next.meanX) / gap : 0;
                    const float dy = ((c.meanTop + c.meanHeight / 2) - (next.meanTop + next.meanHeight / 2)) / height;
                    char buf[96];
                    std::snprintf(buf, sizeof buf, " %s:%.2f/%.2f/%.2f/%c", where, gapRatio, c.meanHeight / height, dy,
                                  c.code);
                    line += buf;
                    if (stray || end) {
                        const std::string what = std::string(stray ? "stray " : "end member ") + where;
                        ++members[what];
                        // Gap, height and baseline bands, to see what tells strays from ends.
                        const char* g = gapRatio < 1.3f   ? "gap < 1.3"
                                        : gapRatio < 1.8f ? "gap 1.3-1.8"
                                        : gapRatio < 2.5f ? "gap 1.8-2.5"
                                                          : "gap >= 2.5";
                        const float hr = c.meanHeight / height;
                        const char* h = hr < 0.85f   ? "height < 0.85"
                                        : hr > 1.15f ? "height > 1.15"
                                                     : "height 0.85-1.15";
                        const char* y = std::fabs(dy) > 0.15f ? "centre off > 0.15" : "centre within 0.15";
                        ++members[what + ", " + g];
                        ++members[what + ", " + h];
                        ++members[what + ", " + y];
                        if (c.code == '1' || c.code == 'I') ++members[what + ", read 1 or I"];
                        ++members[what + (c.score < 0.5f    ? ", score < 0.5"
                                          : c.score < 0.8f  ? ", score 0.5-0.8"
                                          : c.score < 0.9f  ? ", score 0.8-0.9"
                                          : c.score < 0.95f ? ", score 0.9-0.95"
                                                            : ", score >= 0.95")];
                    }
                }
            }
            if (verbose) std::printf("%s\n", line.c_str());
        }
        std::printf("misread plates: %d; by kind:\n", misread);
        for (const auto& [k, v] : kinds) std::printf("  %-44s %5d\n", k.c_str(), v);
        std::printf("their groups' members:\n");
        for (const auto& [k, v] : members) std::printf("  %-52s %5d\n", k.c_str(), v);
        std::printf("neighbouring members of the plates' groups, by their distance in heights:\n");
        for (const auto& [k, v] : pairs) std::printf("  %-52s %5d\n", k.c_str(), v);
        state.counters["misread"] = misread;
    }
}

BENCHMARK(BM_LPRShippedModelMisreads)->Unit(benchmark::kSecond)->Iterations(1);

// What the tracker made of one sequence.
struct SequenceResult {
    int good = 0, bad = 0, readFrames = 0, readRight = 0, tracks = 0, byPlace = 0;
    // The events a direction filter raises (decided approach or away events): of the plate's own
    // way with the right text and with another, and of the other way.
    int ownGood = 0, ownBad = 0, otherWay = 0;
    int rightWay = 0, wrongWay = 0;  // plate events whose direction is the plate's, or another
    std::string events;
};

// Sequence s: 30 frames (100 ms apart) of a plate growing from the reader's smallest to its
// largest character height while it moves down the frame, as a car does towards a camera above
// the road, or the same frames backwards (moving away); then 7 s without it.
SequenceResult RunSequence(ShippedReader& r, int s, bool receding) {
    std::mt19937 pick(700001u + static_cast<uint32_t>(s));
    lprtrain::SceneOptions o = lprtrain::RandomSceneOptions(pick, true, 18, 18, 1280, 720);
    const auto& layouts = lprtrain::HeldOutLayouts();
    o.text = lprtrain::TextOfLayout(layouts[static_cast<size_t>(s) % layouts.size()], pick);
    o.font = &lprtrain::HeldOutFonts()[static_cast<size_t>(s) % lprtrain::HeldOutFonts().size()];
    const std::string truth = lprtrain::PlateCharacters(o.text);
    CLPTracker tracker;
    tracker.SetEventResend(false, 1000, 5);
    SequenceResult q;
    for (int f = 0; f < 100; ++f) {
        const int64_t now = 1000000 + 100 * f;
        const int step = receding ? 29 - std::min(f, 29) : std::min(f, 29);
        o.plate = f < 30;
        o.cap = 17 * std::pow(120.0 / 17, step / 29.0);
        o.centreX = 640 + 3.0 * step;
        o.centreY = 200 + 12.0 * step;
        std::mt19937 rng(800001u + static_cast<uint32_t>(s));  // the same street and pose every frame
        CLPImage frame;
        lprtrain::DrawScene(frame, rng, o);
        r.pyramid.SetImage(&frame);
        r.reader.ProcessImage();
        const std::vector<PlateCandidate>& plates = r.reader.Plates();
        q.readFrames += !plates.empty();
        q.readRight += std::any_of(plates.begin(), plates.end(), [&](const PlateCandidate& p) { return p.text == truth; });
        // Reads whose text matches no live track but that continue one where its plate is.
        for (const PlateCandidate& p : plates) {
            const CLPTrackRead read(p, now);
            bool text = false, place = false;
            for (const CLPTrack& t : tracker.Tracks()) {
                const float score = t.GetSimilarity(read);
                text = text || score >= 1;
                place = place || score == CLPTrack::kContinueScore;
            }
            q.byPlace += place && !text;
        }
        tracker.TrackPlates(now, plates);
        for (const CLPTrackEvent& e : tracker.Events()) {
            q.tracks += e.kind == CLPTrackEvent::kNew;
            const uint32_t own = receding ? CLPTrackEvent::kAway : CLPTrackEvent::kApproach;
            const uint32_t other = receding ? CLPTrackEvent::kApproach : CLPTrackEvent::kAway;
            if (e.kind == own && e.decided) (e.text == truth ? q.ownGood : q.ownBad) += 1;
            if (e.kind == other && e.decided) ++q.otherWay;
            if (e.kind != CLPTrackEvent::kPlate) continue;
            (e.text == truth ? q.good : q.bad) += 1;
            const bool approach = e.approach && !e.away, away = e.away && !e.approach;
            (receding ? away : approach) ? ++q.rightWay : ++q.wrongWay;
            q.events += " " + std::to_string(f) + ": " + e.text + (e.text == truth ? "" : " (wrong)") +
                        (approach ? " approach" : away ? " away" : " undefined");
        }
    }
    return q;
}

void BM_LPRShippedModelApproaching(benchmark::State& state) {
    ShippedReader r;
    if (!r.ready) {
        state.SkipWithError("the shipped model does not load");
        return;
    }
    for (auto _ : state) {
        for (const bool receding : {false, true}) {
            int right = 0, exactlyOne = 0, otherEvents = 0, wayExactlyOne = 0, directionRight = 0, otherWay = 0;
            std::printf(
                "\n%s sequences: frames with a read (right whole), tracks, reads kept by place, events of its"
                " way, of the other way, plate events (frame: text, direction)\n",
                receding ? "receding" : "approaching");
            for (int s = 0; s < 20; ++s) {
                const SequenceResult q = RunSequence(r, s, receding);
                right += q.good >= 1;
                exactlyOne += q.good == 1 && q.bad == 0;
                otherEvents += q.bad;
                wayExactlyOne += q.ownGood == 1 && q.ownBad == 0;
                directionRight += q.rightWay >= 1 && q.wrongWay == 0;
                otherWay += q.otherWay > 0;
                std::printf("%2d %2d (%2d) %2d %2d %d %d %s\n", s, q.readFrames, q.readRight, q.tracks, q.byPlace,
                            q.ownGood + q.ownBad, q.otherWay, q.events.c_str());
            }
            const std::string way = receding ? "receding_" : "";
            state.counters[way + "sequences_read"] = right;
            state.counters[way + "sequences_exactly_one"] = exactlyOne;
            state.counters[way + "other_events"] = otherEvents;
            state.counters[way + "direction_right"] = directionRight;
            state.counters[way + "own_way_exactly_one"] = wayExactlyOne;
            state.counters[way + "other_way_raised"] = otherWay;
        }
    }
}

BENCHMARK(BM_LPRShippedModelApproaching)->Unit(benchmark::kSecond)->Iterations(1);

// Two 1920 x 1080 frames of one plate that moved 32 pixels between them. The plain scene: a
// white plate on a soft gradient. The street: a held-out plate among the clutter a road camera
// sees (edges, boxes, bars, short strings of characters, texture, JPEG), drawn the same in both.
void SpeedFrames(bool street, CLPImage& a, CLPImage& b) {
    if (!street) {
        lprtest::DrawScene(a, "HK 4725", 200, 540, 40, 1920, 1080);
        lprtest::DrawScene(b, "HK 4725", 232, 540, 40, 1920, 1080);
        return;
    }
    for (int k = 0; k < 2; ++k) {
        std::mt19937 rng(4242);
        lprtrain::SceneOptions o = lprtrain::RandomSceneOptions(rng, true, 40, 40, 1920, 1080);
        o.text = "KFM 2941";
        o.font = &lprtrain::HeldOutFonts()[0];
        o.centreX = 900 + 32 * k;
        o.centreY = 620;
        lprtrain::DrawScene(k ? b : a, rng, o);
    }
}

void BM_LPRShippedModelSpeed(benchmark::State& state, bool street) {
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
    CLPImage a, b;
    SpeedFrames(street, a, b);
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
    // What the shipped model reads on the frame, to see that a faster reader still reads it.
    std::string texts;
    for (const PlateCandidate& p : shipped.reader.Plates()) texts += std::string(texts.empty() ? "" : " ") + p.text;
    state.SetLabel(texts.empty() ? "no plate" : texts);
}

BENCHMARK_CAPTURE(BM_LPRShippedModelSpeed, plain, false)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);
BENCHMARK_CAPTURE(BM_LPRShippedModelSpeed, street, true)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

}  // namespace

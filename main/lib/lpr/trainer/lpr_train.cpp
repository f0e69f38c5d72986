// kw-lpr-train: trains every net the plate reader loads on drawn street frames and writes the
// model file (one HAData tree: "LPRparams", the nets under "nets", "OCRthresholds").
//
//   kw-lpr-train --out lpr.lprdat [--seed 1] [--threads 6] [--scale 1] [--variety [--variety-share S]]
//                [--lookalikes S] [--char-epochs N] [--beyond-ends N]
//   kw-lpr-train --round-weights old.lprdat --out lpr.lprdat
//
// The frames come from the training fonts and layouts of plate_scenes (never the held-out ones).
// Each net learns from what the reader's own stages cut for it: the top filter from the block
// windows of a reader whose nets all accept, the character-line nets from that reader's strip
// features at its line-search positions, the middle net and the character cascade from windows
// sampled along the plates' character lines as the OCR samples them. The same seed gives the
// same file whatever the number of threads (each frame has its own seed and the windows are
// gathered in frame order; the nets that learn side by side each have their own seeded
// generator). --scale multiplies the number of frames (0.1 for a quick look).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "main/lib/lpr/lpreader.h"
#include "main/lib/lpr/mipmapper.h"
#include "main/lib/lpr/ocrcascade.h"
#include "main/lib/lpr/testing/lpr_test_models.h"
#include "main/lib/lpr/testing/lpr_test_plates.h"
#include "main/lib/lpr/trainer/plate_scenes.h"

namespace {

using namespace kwlib;
using lprtest::HiddenLayerNet;
using lprtest::Sample;
using lprtest::TrainingWindow;
using lprtrain::ScenePlate;
using lprtrain::SceneOptions;

constexpr const char* kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The character net (net c of the cascade's single characters) and the small net that the
// cascade asks first: on the held-out fonts and layouts, 256 and 32 hidden units (20 epochs) named
// 85 % of the character windows first where 96 and 24 named 79 % (192 and 32: 84 %). The reader
// computes net c only for the characters the small net leaves: a frame then cost it 1.17 times
// what it costs with the tests' small model (the nets before: 0.93).
constexpr std::size_t kCharHidden = 256, kSmallHidden = 32;
// More epochs leave the nets where they are: at 30 and 40 (the rate falling to a tenth over
// them alike) the averaged net named 91.3 % of its own windows against 91.0 %, and the file
// read 79.7 % and 79.5 % of the held-out plates whole against 80.1 % at 20 (from 24,000 frames).
constexpr int kCharEpochs = 20;
// The character net is the average of this many, each trained from its own draws (its logits
// averaged, as one net of their hidden units together). A single draw's reading spreads by some
// six points of held-out plates read whole; the average of three such draws read 74.4 % where
// they read 72.7 %, 66.3 % and 66.7 %, and 53.4 % of another generator's plates where they read
// 46.2 %, 40.4 % and 45.3 % (four: 75.2 % held out, at the marks of the model before). Each net
// costs the reader's cascade its hidden layer again. At the shipped marks more draws read no
// more: five read 80.1 % of the held-out plates whole and six 79.9 %, as four do (80.1 %); the
// same width in narrower nets read less (six of 192 units 77.9 %, eight of 128 73.8 %).
constexpr int kCharNets = 4;
// Each character net has a second hidden layer of this many units over its first. With 128 the
// averaged net named 93.6 % of the held-out character windows where one layer named 91.2 % (64:
// 92.8 %), and the file read 86.7 % of the held-out plates whole where it read 81.0 % (64: 83.8 %)
// and 68.2 % of another generator's where it read 61.1 % (64: 67.5 %). The reader's cascade
// computes both layers once a window: its frame took 1.45 times as long (64: 1.27), and the
// training 80 minutes against 51.
constexpr std::size_t kCharSecond = 128;
// The frames whose character lines the OCR's nets learn from: 24,000 named 86.6 % of the
// held-out character windows first where 16,000 named 85.7 % (each with its windows redrawn
// every epoch, as below). From 36,000 the averaged character net named 91.2 % of them right
// where from 24,000 it named 90.4 %, and the file read 81.0 % of the held-out plates whole where
// it read 80.1 %, for half as much training time again. From 48,000 it named 91.6 %, but the
// file read 80.5 % of them whole and more of another generator's clutter as plates.
constexpr int kOcrFrames = 36000;
// The middle net's pass mark: the windows along a line it passes are the ones the cascade reads.
// It learns centred characters against windows from 0.2 heights off them and, at the reader's
// default of 0.5, it left out characters of the held-out fonts that the cascade reads: from 0.08
// (behind a character net averaged from five) the reader read 80.8 % of the held-out plates whole
// where it read 76.3 % (0.3: 79.2 %, 0.15: 80.4 %, 0.04: 80.7 %), and 60.7 % of another
// generator's plates where it read 53.1 %, with no more clutter frames reporting a plate. The
// cascade then reads more windows a line.
constexpr double kMiddleMark = 0.08;
// The cascade keeps a character's second choice (which the letter/digit check may take instead)
// only when its score is within 1 - this of the first's: at 0.9 within 0.1. Kept whatever its
// score (0), second choices turned right look-alikes into their wrong twin; measured on the
// model of four two-layer nets: 87.3 % of the held-out plates whole against 86.7 % (0.3: 86.7 %,
// 0.6: 86.9 %, 0.8: 87.0 %, 0.95: 87.2 %), 68.8 % of another generator's against 68.2 % (0.3:
// 68.2 %, 0.6: 68.4 %, 0.8: 68.3 %, 0.95: 68.6 %; none kept: 61.7 %), no more clutter frames.
constexpr double kSecondaryStrengthMark = 0.9;
// How far off a character's centre (in heights) a window is "none" to the character nets: from
// 0.45 they read 69.0 % of the held-out plates whole where from 0.3 they read 64.6 %.
constexpr float kNoneOffset = 0.45f;
// How far off its centre (in heights) a window still shows its character to the character nets:
// learnt to 0.15 (and over the glyph's outer columns, GlyphInputs) they read 72.7 % of the
// held-out plates whole where to 0.1 they read 69.0 %.
constexpr float kCharOffset = 0.15f;

struct Settings {
    std::string out = "lpr.lprdat";
    uint32_t seed = 1;
    unsigned threads = 6;
    double scale = 1;
    int draw = 0;  // --draw N: only writes N training frames as BMP files beside --out
    // --variety: the OCR's frames drawn in several ways (SceneOptions::drawingVariety) and
    // --lookalikes S: that share of their characters replaced by a look-alike of its kind. The
    // line nets' and the top filter's frames are drawn as before either way.
    bool variety = false;
    double varietyShare = 1;  // --variety-share S: only that share of those frames drawn so
    double lookAlikes = 0;
    int charEpochs = kCharEpochs;  // --char-epochs N: the character nets' epochs
    // --beyond-ends N: one in N of the windows past a plate's outer characters (its rim, edge and
    // what lies beside it) is "none" to the character nets, as one in six of those between them.
    unsigned beyondEnds = 6;
    std::string roundWeights;  // --round-weights MODEL: only rounds that model's weights (RoundNets)
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The weights of every net to multiples of 256 (lprtest::RoundDenseWeights): the reader sums such
// weights at twice the speed.
std::size_t RoundNets(HAData& model) {
    CData& root = model.Tree();
    const int at = root.Find("nets");
    CData* nets = at >= 0 ? root.At(at).value.GetData() : nullptr;
    return nets ? lprtest::RoundDenseWeights(*nets) : 0;
}

// Runs make(i, out) for i in [0, count) on `threads` threads; the windows are joined in i's order.
std::vector<TrainingWindow> Gather(unsigned threads, int count,
                                   const std::function<void(int, std::vector<TrainingWindow>&)>& make) {
    std::vector<std::vector<TrainingWindow>> parts(static_cast<std::size_t>(count));
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(1u, threads); ++t)
        workers.emplace_back([&] {
            for (int i; (i = next++) < count;) make(i, parts[static_cast<std::size_t>(i)]);
        });
    for (std::thread& w : workers) w.join();
    std::vector<TrainingWindow> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

uint32_t FrameSeed(uint32_t seed, uint32_t stream, int index) {
    return seed * 1000003u + stream * 7919u * 7919u + static_cast<uint32_t>(index);
}

// A frame fitted around one plate of the training set, or a larger frame for a scanning reader.
ScenePlate TrainingFrame(std::mt19937& rng, CLPImage& frame, double minCap, double maxCap, bool fitted,
                         bool heldOut = false, bool glyphJitter = false, const Settings* varied = nullptr) {
    // The plate's characters are drawn evenly from their kind (TextOfLayout). Drawing a quarter of
    // them from the look-alikes (0 O D Q, 1 I, 2 Z, 5 S, 6 G, 8 B) named more held-out character
    // windows (94.3 % against 93.6 %), but the file read fewer held-out plates whole (83.9 % against
    // 86.7 %) and fewer of another generator's (61.1 % against 68.2 %); half of them: 80.8 % and
    // 60.8 %. A shadow's edge across the characters of one plate in two, rather than anywhere
    // over one in three: 86.4 % and 66.6 % (its depth down to 0.3 of the light: 86.2 % and 62.1 %),
    // and the shadowed zero of the approaching `0541BG` still read as a 9.
    SceneOptions o = lprtrain::RandomSceneOptions(rng, heldOut, minCap, maxCap, 0, 0);
    const double plateWidth = o.cap * (0.62 * static_cast<double>(o.text.size()) + 1.4);
    if (fitted) {
        o.width = static_cast<uint32_t>(plateWidth * 1.35 + 2 * o.cap);
        o.height = static_cast<uint32_t>(o.cap * 3.4 + plateWidth * 0.15 + 8);
    } else {
        o.width = std::clamp<uint32_t>(static_cast<uint32_t>(plateWidth * 1.8), 480, 1280);
        o.height = std::clamp<uint32_t>(static_cast<uint32_t>(std::max(o.cap * 5.5, plateWidth * 0.3 + o.cap * 3)), 300, 720);
    }
    o.plate = !fitted ? rng() % 5 != 4 : true;
    o.glyphJitter = glyphJitter && !heldOut;
    if (varied && !heldOut) {
        o.drawingVariety = varied->variety &&
                           (varied->varietyShare >= 1 || std::uniform_real_distribution<double>(0, 1)(rng) < varied->varietyShare);
        if (varied->lookAlikes > 0) o.text = lprtrain::WithLookAlikes(o.text, rng, varied->lookAlikes);
    }
    return lprtrain::DrawScene(frame, rng, o);
}

// ---- the OCR's windows: characters, and the windows between and beside them ----

// A reader of the trained top filter and line nets (the middle net accepts, the cascade is left
// out): the character lines it finds are those the shipped reader's OCR cuts its windows along.
struct LineFinder {
    lprtest::ModelWriter model;
    CLPReader reader;
    CMipMapper pyramid;
    explicit LineFinder(const lprtest::NetTable& nets) {
        SetLinePassMarks(lprtest::Params(model), kFinderTopMark);
        lprtest::AddReaderNets(model, nets);
        reader.SetCharSizes(16, 128);
        reader.Init(model.Tree().GetRoot());
        reader.SetMipMapper(&pyramid);
    }
    // The line nets are far less sure of fonts they never saw than of their own: at marks of 0.2
    // and 0.4 the finder lost the lines of most held-out plates that went unread. It cuts the
    // OCR's windows at a lower top mark than the model ships, so that the clutter lines that
    // lets through are among what the OCR learns to refuse; the shipped marks, chosen on
    // held-out frames, keep clutter frames with a plate to 1 in 100 (a top mark of 0.1 let 3
    // in 200 through). The shipped bottom mark is lower than the finder's: behind the middle
    // net's low mark and the averaged character net, a bottom mark of 0.15 read 95.4 % of the
    // held-out characters where 0.25 read 94.7 % (80.9 % of the plates whole against 80.8 %),
    // and no clutter frame reported a plate at either.
    static constexpr double kFinderTopMark = 0.1, kShippedTopMark = 0.15, kBottomMark = 0.25, kShippedBottomMark = 0.15;
    static void SetLinePassMarks(CData& p, double topMark, double bottomMark = kBottomMark) {
        for (const char* key : {"thr_LSTop6a", "thr_LSTop6b"}) p.Add(p.KeyForName(key), topMark);
        for (const char* key : {"thr_LSBottom6a", "thr_LSBottom6b"}) p.Add(p.KeyForName(key), bottomMark);
    }
};

// The character lines the finder placed on a frame: on the plate (its top and height within a
// third of a character of the drawn ones) and well away from it.
struct FoundLines {
    std::vector<LineSearchPos> onPlate, elsewhere;
    std::vector<float> closeness;  // of each line on the plate: how far its top and height are off
    // The line on the plate nearest the drawn one. The finder places several on most plates, some
    // a third of a character off: windows cut along one of them at random taught the OCR's nets
    // to name fewer characters (the cascade 82 % of the held-out windows first, against 85.5 %).
    const LineSearchPos& Closest() const {
        return onPlate[std::min_element(closeness.begin(), closeness.end()) - closeness.begin()];
    }
};

FoundLines FindLines(LineFinder& finder, const CLPImage& frame, const ScenePlate& p) {
    CLPImage source;
    source.Attach(frame.Width(), frame.Height(), frame.Stride(), const_cast<uint8_t*>(frame.Data()));
    finder.pyramid.SetImage(&source);
    finder.reader.ProcessImage();
    FoundLines found;
    const float cap = static_cast<float>(p.cap);
    for (const LineSearchPos& q : finder.reader.LineSearchPositions()) {
        if (!q.valid || !(q.x1 > q.x0) || !(q.bottom0 - q.top0 >= 4)) continue;
        const float cx = (q.x0 + q.x1) / 2, top = (q.top0 + q.top1) / 2, h = q.bottom0 - q.top0;
        if (p.centres.empty()) {
            found.elsewhere.push_back(q);
            continue;
        }
        const bool along = cx > p.centres.front() - 0.5f * cap && cx < p.centres.back() + 0.5f * cap;
        const float dy = std::fabs(top - p.TopAt(cx)), dh = std::fabs(h - cap);
        if (along && dy < 0.35f * cap && dh < 0.35f * cap) {
            found.onPlate.push_back(q);
            found.closeness.push_back(dy + dh);
        }
        else if (!along && (cx < p.centres.front() - 2 * cap || cx > p.centres.back() + 2 * cap))
            found.elsewhere.push_back(q);
        else if (dy > 0.6f * cap || dh > 0.6f * cap)
            found.elsewhere.push_back(q);
    }
    return found;
}

// The windows along a found line from x0 to x1, on its top line and at its height.
void AppendFoundLineWindows(const CLPImage& frame, const LineSearchPos& q, float x0, float x1,
                            const std::vector<float>& centres, const std::string& codes, std::vector<TrainingWindow>& out) {
    const float slope = (q.top1 - q.top0) / (q.x1 - q.x0);
    auto y = [&](float x) { return q.top0 + (x - q.x0) * slope; };
    lprtest::AppendLineWindows(frame, x0, y(x0), x1, y(x1), q.bottom0 - q.top0, centres, codes, kAlphabet, out);
}

// Clutter lines the finder took for character lines: what the OCR and the middle net must refuse.
void AppendClutterLines(const CLPImage& frame, std::vector<LineSearchPos>& lines, std::size_t most, std::mt19937& rng,
                        std::vector<TrainingWindow>& out) {
    std::shuffle(lines.begin(), lines.end(), rng);
    for (std::size_t k = 0; k < lines.size() && k < most; ++k) {
        const LineSearchPos& q = lines[k];
        const float h = q.bottom0 - q.top0;
        AppendFoundLineWindows(frame, q, q.x0 - 1.5f * h, q.x1 + 1.5f * h, {}, "", out);
    }
}

// `heldOut`: frames of the held-out fonts and layouts, only to report how the nets do on them.
// The characters are cut along the line the finder placed on the plate nearest the drawn one,
// where it found one: its lines are some 4 % taller than the characters, spread by 7.5 %, and
// the OCR is to read them as they are; elsewhere along the drawn line, as far off as the finder's.
// `fresh`: 400 further frames of the training fonts and layouts, never trained on, to tell how
// much of what the nets read there they learnt by heart.
enum class OcrSet { training, fresh, heldOut };
std::vector<TrainingWindow> CollectOcrWindows(const Settings& st, const lprtest::NetTable& finderNets,
                                              OcrSet set = OcrSet::training) {
    const bool heldOut = set == OcrSet::heldOut;
    const int frames = set != OcrSet::training ? 400 : static_cast<int>(kOcrFrames * st.scale);
    std::atomic<int> withLine{0};
    std::vector<TrainingWindow> all = Gather(st.threads, frames, [&](int i, std::vector<TrainingWindow>& out) {
        std::mt19937 rng(FrameSeed(st.seed, heldOut ? 9 : set == OcrSet::fresh ? 15 : 1, i));
        std::normal_distribution<double> jitter(0, 1);
        CLPImage frame;
        // Strokes and widths varied beyond the fonts' own: the character nets learn shapes
        // rather than a few dozen fonts.
        const ScenePlate p = TrainingFrame(rng, frame, 16, 128, true, heldOut, true, &st);
        if (p.centres.empty()) return;
        const std::string codes = lprtrain::PlateCharacters(p.text);
        const float cap = static_cast<float>(p.cap);
        LineFinder finder(finderNets);
        FoundLines found = FindLines(finder, frame, p);
        // From beyond the plate's rim on one side to beyond it on the other: the rim, the
        // separators and the gaps are what the middle net and the "none" of the OCR learn to refuse.
        const float x0 = p.centres.front() - 1.6f * cap, x1 = p.centres.back() + 1.6f * cap;
        if (!found.onPlate.empty()) {
            ++withLine;
            AppendFoundLineWindows(frame, found.Closest(), x0, x1, p.centres, codes, out);
        } else {
            const float h = cap * static_cast<float>(1.04 + 0.075 * jitter(rng));
            const float lift = static_cast<float>(0.05 * cap * jitter(rng));
            lprtest::AppendLineWindows(frame, x0, p.TopAt(x0) + lift, x1, p.TopAt(x1) + lift, h, p.centres, codes, kAlphabet, out);
        }
        AppendClutterLines(frame, found.elsewhere, 2, rng, out);
        // Clutter along lines that are no plate's.
        for (int k = 0; k < 3; ++k) {
            const float wh = static_cast<float>(std::uniform_real_distribution<double>(12, std::max(13.0, p.cap * 1.2))(rng));
            const float x = static_cast<float>(rng() % std::max(1u, frame.Width())), y = static_cast<float>(rng() % std::max(1u, frame.Height()));
            if (y + wh >= frame.Height() || x + 3 * wh >= frame.Width()) continue;
            if (y + wh > p.tops.front() - 0.3f * cap && y < p.bottoms.front() + 0.3f * cap) continue;
            lprtest::AppendLineWindows(frame, x, y, x + 3 * wh, y, wh, {}, "", kAlphabet, out);
        }
    });
    std::printf("%s frames: %d, %d with a character line found on the plate\n",
                heldOut ? "held-out OCR" : set == OcrSet::fresh ? "fresh OCR" : "OCR", frames,
                withLine.load());
    return all;
}

// The lines the finder places on the clutter of street frames (one in five without a plate).
std::vector<TrainingWindow> CollectClutterWindows(const Settings& st, const lprtest::NetTable& finderNets) {
    const int frames = static_cast<int>(3000 * st.scale);
    return Gather(st.threads, frames, [&](int i, std::vector<TrainingWindow>& out) {
        std::mt19937 rng(FrameSeed(st.seed, 5, i));
        CLPImage frame;
        const ScenePlate p = TrainingFrame(rng, frame, 16, 100, false);
        LineFinder finder(finderNets);
        FoundLines found = FindLines(finder, frame, p);
        AppendClutterLines(frame, found.elsewhere, 6, rng, out);
    });
}

// ---- the reading nets: trained on centred inputs ----

// A dot product in eight running sums, which the compiler keeps in vector registers (one sum
// waits on every addition: the character net trained three times slower so). The order of the
// additions is fixed: the same nets whatever the number of threads.
float Dot(const float* w, const float* x, std::size_t n) {
    float acc[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t l = 0; l < 8; ++l) acc[l] += w[i + l] * x[i + l];
    float v = 0;
    for (; i < n; ++i) v += w[i] * x[i];
    return v + ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

// HiddenLayerNet::Logits over those dot products.
void FastLogits(const HiddenLayerNet& net, const float* x, float* hidden, float* logits) {
    const std::size_t h = net.Hidden();
    for (std::size_t j = 0; j < h; ++j)
        hidden[j] = 1.0f / (1.0f + std::exp(-(net.hiddenBias[j] + Dot(net.hiddenWeights.data() + j * net.inputs, x, net.inputs))));
    for (std::size_t k = 0; k < net.outputBias.size(); ++k) logits[k] = net.outputBias[k] + Dot(net.outputWeights.data() + k * h, hidden, h);
}

// How a character window is redrawn each epoch before the net reads it: scaled about the
// glyph's centre (row 10, column 9) by up to `scale` (its width up to `aspect` more), moved by
// up to `shift` pixels each way, slanted by up to `slant` (columns per row), and its strokes
// made bolder or thinner by blending up to `stroke` of its 3 x 3 maximum or minimum.
struct Variation {
    float scale = 0, aspect = 0, shift = 0, slant = 0, stroke = 0;
    float share = 0;  // of the windows varied in an epoch (the last epoch reads them as cut)
};

// The character nets learnt the very windows cut from their frames by heart: over 20 epochs of
// the same windows, the character net named 90 % of them right but 77 % of fresh windows of its
// own fonts (a quarter of the frames). Redrawn each epoch by about what the finder's lines
// spread (a few per cent of the height, half a pixel) and a little bolder or thinner, it named
// 79 % of the fresh ones and more of the held-out fonts' (83 % against 81 %); redrawn more
// (8-12 %, a pixel, half their strokes) it named fewer. A shadow's edge across a fifth of the
// redrawn windows (0.45-0.8 of the contrast kept on one side of a line through the glyph) read
// 86.6 % of the held-out plates whole and 67.2 % of another generator's, and left the shadowed
// zero of the approaching `0541BG` a 9.
constexpr Variation kCharVariation{0.06f, 0.05f, 0.6f, 0.05f, 0.3f, 0.8f};

// The net's inputs (byte / 255) of a window redrawn by `v`.
void VariedInputs(const uint8_t* bytes, const std::vector<uint16_t>& picked, const Variation& v, std::mt19937& rng,
                  float* x) {
    std::uniform_real_distribution<float> u(-1, 1);
    const float s = 1 + v.scale * u(rng), sx = s * (1 + v.aspect * u(rng)), dx = v.shift * u(rng), dy = v.shift * u(rng),
                k = v.slant * u(rng), b = v.stroke * u(rng);
    float img[360];
    if (b != 0) {
        // Bolder or thinner whatever the polarity: toward the neighbourhood's maximum or minimum.
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 18; ++c) {
                uint8_t lo = 255, hi = 0;
                for (int rr = std::max(0, r - 1); rr <= std::min(19, r + 1); ++rr)
                    for (int cc = std::max(0, c - 1); cc <= std::min(17, c + 1); ++cc)
                        lo = std::min(lo, bytes[rr * 18 + cc]), hi = std::max(hi, bytes[rr * 18 + cc]);
                const float p = bytes[r * 18 + c];
                img[r * 18 + c] = b > 0 ? p + b * (hi - p) : p - b * (lo - p);
            }
    } else {
        for (int i = 0; i < 360; ++i) img[i] = bytes[i];
    }
    for (std::size_t i = 0; i < picked.size(); ++i) {
        const float r = static_cast<float>(picked[i] / 18), c = static_cast<float>(picked[i] % 18);
        const float sy = 10 + (r - 10) / s + dy, sxp = std::clamp(9 + (c - 9) / sx + k * (r - 10) + dx, 0.0f, 17.0f);
        const float syc = std::clamp(sy, 0.0f, 19.0f);
        const int c0 = std::min(16, static_cast<int>(sxp)), r0 = std::min(18, static_cast<int>(syc));
        const float fx = sxp - static_cast<float>(c0), fy = syc - static_cast<float>(r0);
        const float* q = img + r0 * 18 + c0;
        x[i] = ((q[0] * (1 - fx) + q[1] * fx) * (1 - fy) + (q[18] * (1 - fx) + q[19] * fx) * fy) / 255.0f;
    }
}

// The first layer of a reading net over the picked bytes, its weights drawn from `rng` (wider
// than TrainHiddenLayerNet's), its biases 0.
HiddenLayerNet StartReadingNet(const std::string& labels, const std::vector<uint16_t>& picked, std::size_t hidden,
                               std::mt19937& rng) {
    HiddenLayerNet net;
    net.labels = labels;
    net.picked = picked;
    net.inputs = static_cast<uint32_t>(picked.size());
    const float spread = 2.0f / std::sqrt(static_cast<float>(net.inputs));
    std::uniform_real_distribution<float> start(-spread, spread);
    net.hiddenWeights.resize(hidden * net.inputs);
    for (float& w : net.hiddenWeights) w = start(rng);
    net.hiddenBias.assign(hidden, 0.0f);
    return net;
}

// The epochs of a reading net: in a shuffled order each sample's inputs (redrawn by `vary` in
// its share of them, but in the last epoch), centred on 0, go to learn(x, label, rate), the
// rate falling from 0.1 to a tenth of it over the epochs.
template <class Learn>
void ReadingEpochs(const HiddenLayerNet& first, const std::vector<Sample>& samples, int epochs, const Variation& vary,
                   std::mt19937& rng, Learn learn) {
    const float rate0 = 0.1f;
    std::vector<std::size_t> order(samples.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<float> x(first.inputs);
    for (int epoch = 0; epoch < epochs; ++epoch) {
        const float rate = rate0 * std::pow(0.1f, static_cast<float>(epoch) / static_cast<float>(std::max(1, epochs - 1)));
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t idx : order) {
            const Sample& s = samples[idx];
            if (vary.share > 0 && epoch + 1 < epochs && std::uniform_real_distribution<float>(0, 1)(rng) < vary.share)
                VariedInputs(s.window->bytes.data(), first.picked, vary, rng, x.data());
            else
                first.Inputs(s.window->bytes.data(), x.data());
            for (float& v : x) v -= 0.5f;
            learn(x.data(), s.label, rate);
        }
    }
}

// The first layer, trained on centred inputs, made to read bytes / 255 as every net of the model
// does: the centring folded into its biases.
void FoldCentring(HiddenLayerNet& net) {
    for (std::size_t j = 0; j < net.Hidden(); ++j) {
        float sum = 0;
        for (uint32_t i = 0; i < net.inputs; ++i) sum += net.hiddenWeights[j * net.inputs + i];
        net.hiddenBias[j] -= 0.5f * sum;
    }
}

// As TrainHiddenLayerNet (a softmax against "none" whose logit is 0, one layer of logistic
// units), but over the picked window bytes, centred on 0 (byte / 255 - 0.5, folded into the
// hidden biases at the end, so the net reads bytes as every net of the model does), with wider
// starting weights and a rate that falls to a tenth over the epochs. Uncentred inputs left the
// character net short of what it can learn (a few points on its own fonts, more on others).
HiddenLayerNet TrainReadingNet(const std::vector<Sample>& samples, const std::string& labels,
                               const std::vector<uint16_t>& picked, std::size_t hidden, std::mt19937& rng, int epochs,
                               const Variation& vary = {}) {
    const std::size_t classes = labels.size();
    HiddenLayerNet net = StartReadingNet(labels, picked, hidden, rng);
    std::uniform_real_distribution<float> outStart(-0.3f, 0.3f);
    net.outputWeights.resize(classes * hidden);
    for (float& w : net.outputWeights) w = outStart(rng);
    net.outputBias.assign(classes, -1.0f);
    std::vector<float> h(hidden), z(classes), dh(hidden);
    ReadingEpochs(net, samples, epochs, vary, rng, [&](const float* x, int label, float rate) {
        FastLogits(net, x, h.data(), z.data());
        lprtest::LearnFromLogits(net, x, label, rate, h.data(), z.data(), dh.data());
    });
    FoldCentring(net);
    return net;
}

// The character nets read the glyph and what lies just beside it: rows 2-18 and columns 2-15 of
// the window (the glyph fills rows 3-17 around column 9, a W or an M as wide). Left out, the
// outer columns (mostly the neighbours) cost the net a fifth of its products and no reading: on
// held-out fonts it read 84 % of the windows without columns 0-2 and 15-17 against 82 % with
// them; columns 2 and 15 back (with characters learnt to 0.15 heights off, below), the reader
// read 72.7 % of the held-out plates whole where it read 69.0 % without them.
std::vector<uint16_t> GlyphInputs() {
    const int r0 = 2, r1 = 19, c0 = 2, c1 = 16;
    std::vector<uint16_t> picked;
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) picked.push_back(static_cast<uint16_t>(r * 18 + c));
    return picked;
}

// A net of two hidden layers of logistic units: `first`'s hidden layer over the picked bytes,
// then `top`'s over the first (its inputs) and one logit per label (against "none" at 0).
struct DeepNet {
    HiddenLayerNet first;  // its hidden layer only; its outputs are unused
    HiddenLayerNet top;
    // The logits of one window's first-layer inputs x (centred or not, as first's biases are).
    void Logits(const float* x, float* h1, float* h2, float* z) const {
        FastLogits(first, x, h1, z);
        FastLogits(top, h1, h2, z);
    }
};

// As TrainReadingNet, with a second hidden layer of `second` units between the first and the
// outputs.
DeepNet TrainDeepReadingNet(const std::vector<Sample>& samples, const std::string& labels,
                            const std::vector<uint16_t>& picked, std::size_t hidden, std::size_t second,
                            std::mt19937& rng, int epochs, const Variation& vary) {
    const std::size_t classes = labels.size();
    DeepNet net;
    HiddenLayerNet &f = net.first, &t = net.top;
    f = StartReadingNet(labels, picked, hidden, rng);
    t.labels = labels;
    t.inputs = static_cast<uint32_t>(hidden);
    const float spread = 2.0f / std::sqrt(static_cast<float>(hidden));
    std::uniform_real_distribution<float> start(-spread, spread), outStart(-0.3f, 0.3f);
    t.hiddenWeights.resize(second * hidden);
    for (float& w : t.hiddenWeights) w = start(rng);
    t.hiddenBias.assign(second, 0.0f);
    t.outputWeights.resize(classes * second);
    for (float& w : t.outputWeights) w = outStart(rng);
    t.outputBias.assign(classes, -1.0f);
    std::vector<float> h1(hidden), h2(second), z(classes), d1(hidden), d2(second);
    ReadingEpochs(f, samples, epochs, vary, rng, [&](const float* x, int label, float rate) {
        net.Logits(x, h1.data(), h2.data(), z.data());
        // Softmax against "none", back through both layers (each layer's gradient taken before
        // its weights move).
        float top = 0;
        for (std::size_t k = 0; k < classes; ++k) top = std::max(top, z[k]);
        float sum = std::exp(-top);
        for (std::size_t k = 0; k < classes; ++k) sum += std::exp(z[k] - top);
        std::fill(d2.begin(), d2.end(), 0.0f);
        for (std::size_t k = 0; k < classes; ++k) {
            const float g = std::exp(z[k] - top) / sum - (label == static_cast<int>(k) ? 1.0f : 0.0f);
            if (std::fabs(g) < 1e-4f) continue;
            float* w = t.outputWeights.data() + k * second;
            for (std::size_t m = 0; m < second; ++m) d2[m] += g * w[m], w[m] -= rate * g * h2[m];
            t.outputBias[k] -= rate * g;
        }
        std::fill(d1.begin(), d1.end(), 0.0f);
        for (std::size_t m = 0; m < second; ++m) {
            const float g = d2[m] * h2[m] * (1 - h2[m]);
            if (std::fabs(g) < 1e-6f) continue;
            float* w = t.hiddenWeights.data() + m * hidden;
            for (std::size_t j = 0; j < hidden; ++j) d1[j] += g * w[j], w[j] -= rate * g * h1[j];
            t.hiddenBias[m] -= rate * g;
        }
        for (std::size_t j = 0; j < hidden; ++j) {
            const float g = d1[j] * h1[j] * (1 - h1[j]) * rate;
            if (std::fabs(g) < 1e-6f) continue;
            float* w = f.hiddenWeights.data() + j * f.inputs;
            for (uint32_t i = 0; i < f.inputs; ++i) w[i] -= g * x[i];
            f.hiddenBias[j] -= g;
        }
    });
    FoldCentring(f);
    return net;
}

// The mean of the nets' logits of one window's bytes.
void DeepLogits(const std::vector<DeepNet>& nets, const uint8_t* bytes, float* z) {
    const HiddenLayerNet& f = nets.front().first;
    std::vector<float> x(f.inputs), h1(f.Hidden()), h2(nets.front().top.Hidden()), one(f.labels.size());
    std::fill(z, z + f.labels.size(), 0.0f);
    f.Inputs(bytes, x.data());
    for (const DeepNet& n : nets) {
        n.Logits(x.data(), h1.data(), h2.data(), one.data());
        for (std::size_t k = 0; k < one.size(); ++k) z[k] += one[k] / static_cast<float>(nets.size());
    }
}

// The output of `label` of the nets' mean as a net of the model, its logit scaled by `scale`:
// every net's first layer over the inputs, then every net's second layer (each unit over its
// own net's first), then the output over all second layers, with I = `slots`.
lprtest::Words DeepNetWords(const std::vector<DeepNet>& nets, char label, uint32_t slots, float scale) {
    const std::size_t k = nets.front().first.labels.find(label);
    if (k == std::string::npos) return lprtest::RejectNet(slots);
    std::vector<lprtest::Neuron> neurons;
    for (const DeepNet& n : nets) {
        std::vector<lprtest::Neuron> layer = lprtest::HiddenNeurons(n.first);
        neurons.insert(neurons.end(), layer.begin(), layer.end());
    }
    const float share = scale / static_cast<float>(nets.size());
    lprtest::Neuron out;
    out.dense.push_back({static_cast<int32_t>(slots + neurons.size()), {}});
    float bias = 0;
    int32_t firstAt = static_cast<int32_t>(slots);
    for (const DeepNet& n : nets) {
        const HiddenLayerNet& t = n.top;
        for (std::size_t m = 0; m < t.Hidden(); ++m) {
            lprtest::Neuron u;
            u.bias = lprtest::Fixed24(t.hiddenBias[m]);
            u.dense.push_back({firstAt, {}});
            for (std::size_t j = 0; j < t.inputs; ++j)
                u.dense.back().weights.push_back(lprtest::Fixed24(t.hiddenWeights[m * t.inputs + j] / 256.0));
            neurons.push_back(std::move(u));
            out.dense.back().weights.push_back(lprtest::Fixed24(share * t.outputWeights[k * t.Hidden() + m] / 256.0));
        }
        firstAt += static_cast<int32_t>(t.inputs);
        bias += share * t.outputBias[k];
    }
    out.bias = lprtest::Fixed24(bias);
    neurons.push_back(std::move(out));
    return lprtest::NetWords(slots, 1, neurons);
}

// The share of character windows (centred within a tenth of a height) `logits` names right.
double ReadingAccuracy(std::size_t labels, const std::function<void(const uint8_t*, float*)>& logits,
                       const std::vector<TrainingWindow>& windows) {
    std::size_t right = 0, count = 0;
    std::vector<float> z(labels);
    for (const TrainingWindow& w : windows) {
        if (w.offset > 0.1f) continue;
        logits(w.bytes.data(), z.data());
        ++count;
        right += static_cast<int>(std::max_element(z.begin(), z.end()) - z.begin()) == w.label && *std::max_element(z.begin(), z.end()) > 0;
    }
    return count ? static_cast<double>(right) / static_cast<double>(count) : 0.0;
}

double ReadingAccuracy(const HiddenLayerNet& net, const std::vector<TrainingWindow>& windows) {
    std::vector<float> x(369), h(net.Hidden());
    return ReadingAccuracy(
        net.labels.size(),
        [&](const uint8_t* bytes, float* z) {
            net.Inputs(bytes, x.data());
            net.Logits(x.data(), h.data(), z);
        },
        windows);
}

double ReadingAccuracy(const std::vector<DeepNet>& nets, const std::vector<TrainingWindow>& windows) {
    return ReadingAccuracy(
        nets.front().first.labels.size(), [&](const uint8_t* bytes, float* z) { DeepLogits(nets, bytes, z); }, windows);
}

// ---- the top filter's and the line finder's input, from a scanning reader ----

struct ScanningReader {
    lprtest::ModelWriter model;
    CLPReader reader;
    CMipMapper pyramid;
    ScanningReader() {
        lprtest::AddReaderNets(model);
        lprtest::Params(model);
        reader.SetCharSizes(16, 128);
        reader.Init(model.Tree().GetRoot());
        reader.SetMipMapper(&pyramid);
    }
};

// A training frame of stream `stream` read by a scanning reader (nets that accept everything);
// the pyramid keeps the frame, which the caller holds.
ScenePlate ScanFrame(const Settings& st, uint32_t stream, int i, ScanningReader& scan, CLPImage& frame,
                     std::mt19937& rng, double maxCap = 100, bool heldOut = false) {
    rng.seed(FrameSeed(st.seed, stream, i));
    const ScenePlate p = TrainingFrame(rng, frame, 16, maxCap, false, heldOut);
    scan.pyramid.SetImage(&frame);
    scan.reader.ProcessImage();
    return p;
}

// The line nets read the whole strip window: 16 rows of 6 features.
std::vector<uint16_t> StripInputs() {
    std::vector<uint16_t> all(96);
    for (uint16_t k = 0; k < 96; ++k) all[k] = k;
    return all;
}

// The share of strip windows the line net labels right (a line where its output passes 0.5).
double LineAccuracy(const HiddenLayerNet& net, const std::vector<Sample>& samples) {
    std::size_t right = 0;
    std::vector<float> x(96), h(net.Hidden()), z(1);
    for (const Sample& s : samples) {
        net.Inputs(s.window->bytes.data(), x.data());
        net.Logits(x.data(), h.data(), z.data());
        right += (z[0] > 0) == (s.label == 0);
    }
    return samples.empty() ? 0.0 : static_cast<double>(right) / static_cast<double>(samples.size());
}

// The strip windows of 1,800 training frames; `heldOut`: of 600 frames of the held-out fonts and
// layouts, each window's offset the index of its frame (to count the plates the net finds).
std::vector<TrainingWindow> CollectLineWindows(const Settings& st, bool bottom, bool heldOut = false) {
    const int frames = heldOut ? 600 : static_cast<int>(1800 * st.scale);
    return Gather(st.threads, frames, [&](int i, std::vector<TrainingWindow>& out) {
        ScanningReader scan;
        CLPImage frame;
        std::mt19937 rng;
        const ScenePlate p = ScanFrame(st, heldOut ? (bottom ? 13 : 14) : bottom ? 3 : 2, i, scan, frame, rng, 128, heldOut);
        const std::size_t first = out.size();
        const float cap = static_cast<float>(p.cap);
        // The drawn line at the strip's column: a strip beside the characters is neither.
        lprtest::AppendCharLineWindows(scan.reader, [&](float cx) {
            if (p.centres.empty()) return -std::numeric_limits<float>::infinity();
            if (cx < p.centres.front() - 0.8f * cap || cx > p.centres.back() + 0.8f * cap)
                return cx > p.centres.front() - 3 * cap && cx < p.centres.back() + 3 * cap
                           ? std::numeric_limits<float>::quiet_NaN()
                           : -std::numeric_limits<float>::infinity();
            const float top = p.TopAt(cx);
            return bottom ? top + cap : top;
        }, rng, out);
        if (heldOut)
            for (std::size_t k = first; k < out.size(); ++k) out[k].offset = static_cast<float>(i);
    });
}

// How the line net carries to the held-out fonts and layouts: the share of their plates with
// a window on the line it passes, and of the other windows it passes, at the reader's marks.
void ReportLineRecall(const HiddenLayerNet& net, const std::vector<TrainingWindow>& windows, const char* what,
                      std::initializer_list<double> marks) {
    std::vector<float> x(96), h(net.Hidden()), z(1), others, best;
    for (const TrainingWindow& t : windows) {
        net.Inputs(t.bytes.data(), x.data());
        net.Logits(x.data(), h.data(), z.data());
        const float out = 1 / (1 + std::exp(-z[0]));
        const std::size_t frame = static_cast<std::size_t>(t.offset);
        if (t.label < 0) {
            others.push_back(out);
            continue;
        }
        if (best.size() <= frame) best.resize(frame + 1, -1);
        best[frame] = std::max(best[frame], out);
    }
    const auto plates = static_cast<double>(std::count_if(best.begin(), best.end(), [](float b) { return b >= 0; }));
    for (double mark : marks) {
        const auto m = static_cast<float>(mark);
        const auto found = static_cast<double>(std::count_if(best.begin(), best.end(), [&](float b) { return b >= m; }));
        const auto passed = static_cast<double>(std::count_if(others.begin(), others.end(), [&](float o) { return o >= m; }));
        std::printf("%s line net on held-out frames, mark %.2f: %.4f of %.0f plates found, %.5f of other windows passed\n", what,
                    mark, plates > 0 ? found / plates : 0.0, plates, others.empty() ? 0.0 : passed / static_cast<double>(others.size()));
    }
}

// `keepNone`: one in that many of the blocks that are no text is kept.
std::vector<TrainingWindow> CollectTopFilterWindows(const Settings& st, uint32_t stream, int frameCount, uint32_t keepNone) {
    const int frames = static_cast<int>(frameCount * st.scale);
    return Gather(st.threads, frames, [&](int i, std::vector<TrainingWindow>& out) {
        ScanningReader scan;
        CLPImage frame;
        std::mt19937 rng;
        const ScenePlate p = ScanFrame(st, stream, i, scan, frame, rng);
        const float cap = static_cast<float>(p.cap);
        // A block on the characters, on the level searched for their height, is text; one well
        // away from the plate is not.
        lprtest::AppendTopFilterWindows(scan.reader, scan.pyramid, [&](float X, float Y, uint32_t level) {
            if (p.centres.empty()) return -1;
            const bool textLevel = cap >= static_cast<float>(8u << level) && cap < static_cast<float>(16u << level);
            const float v = Y - p.TopAt(X);
            const bool near = X > p.centres.front() - 1.5f * cap && X < p.centres.back() + 1.5f * cap &&
                              v > -1.0f * cap && v < 2.0f * cap;
            const bool inside = X > p.centres.front() - 0.5f * cap && X < p.centres.back() + 0.5f * cap &&
                                v > 0.1f * cap && v < 0.9f * cap;
            return inside && textLevel ? 0 : near ? -2 : -1;
        }, rng, out, keepNone);
    });
}

// ---- the cascade's coarse groups: one output per group over the character net's hidden layer ----

// Logistic outputs over the hidden activations, one per group (its characters against every
// other window), trained by plain gradient descent; the hidden layer stays the character net's.
HiddenLayerNet TrainGroupHeads(const HiddenLayerNet& characters, const std::vector<Sample>& samples,
                               const std::vector<std::string>& groups, std::mt19937& rng) {
    HiddenLayerNet heads = characters;
    const std::size_t hidden = characters.Hidden(), n = groups.size();
    heads.labels.clear();
    for (std::size_t g = 0; g < n; ++g) heads.labels += static_cast<char>('a' + g);  // 27 labels: 'a' onwards
    heads.outputWeights.assign(n * hidden, 0.0f);
    heads.outputBias.assign(n, 0.0f);
    const std::string alphabet = kAlphabet;
    // The hidden activations of every sample, once.
    std::vector<float> acts(samples.size() * hidden), x(369), z(characters.labels.size());
    for (std::size_t s = 0; s < samples.size(); ++s) {
        characters.Inputs(samples[s].window->bytes.data(), x.data());
        characters.Logits(x.data(), acts.data() + s * hidden, z.data());
    }
    std::vector<std::size_t> order(samples.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    float rate = 0.05f;
    for (int epoch = 0; epoch < 8; ++epoch, rate *= 0.8f) {
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t s : order) {
            const float* a = acts.data() + s * hidden;
            const int label = samples[s].label;
            const char c = label >= 0 ? alphabet[static_cast<std::size_t>(label)] : 0;
            for (std::size_t g = 0; g < n; ++g) {
                float* w = heads.outputWeights.data() + g * hidden;
                float v = heads.outputBias[g];
                for (std::size_t j = 0; j < hidden; ++j) v += w[j] * a[j];
                const float y = c && groups[g].find(c) != std::string::npos ? 1.0f : 0.0f;
                // Misses cost more than false passes: a group that rejects its character loses it.
                const float weight = y > 0 ? 3.0f : 1.0f;
                const float grad = (1 / (1 + std::exp(-v)) - y) * weight * rate;
                for (std::size_t j = 0; j < hidden; ++j) w[j] -= grad * a[j];
                heads.outputBias[g] -= grad;
            }
        }
    }
    return heads;
}

// The threshold under which at most `missShare` of the group's own characters fall (at most 0.5).
double GroupThreshold(const HiddenLayerNet& heads, std::size_t g, const std::string& chars,
                      const std::vector<Sample>& samples, double missShare) {
    const std::string alphabet = kAlphabet;
    std::vector<float> h(heads.Hidden()), z(heads.labels.size()), x(369), outs;
    for (const Sample& s : samples) {
        if (s.label < 0 || chars.find(alphabet[static_cast<std::size_t>(s.label)]) == std::string::npos) continue;
        heads.Inputs(s.window->bytes.data(), x.data());
        heads.Logits(x.data(), h.data(), z.data());
        outs.push_back(1 / (1 + std::exp(-z[g])));
    }
    if (outs.empty()) return 0.5;
    std::sort(outs.begin(), outs.end());
    const double at = outs[static_cast<std::size_t>(missShare * static_cast<double>(outs.size()))];
    // The net's output has steps of 1/256: a little below the cut point.
    return std::clamp(at - 1.0 / 256, 1.0 / 256, 0.5);
}

int Run(const Settings& st) {
    const std::string missing = lprtrain::MissingFontFiles();
    if (!missing.empty()) {
        std::fprintf(stderr, "kw-lpr-train: font files missing (scripts/install-deps installs them): %s\n", missing.c_str());
        return 2;
    }
    if (st.draw > 0) {
        for (int i = 0; i < st.draw; ++i) {
            std::mt19937 rng(FrameSeed(st.seed, 2, i));
            CLPImage frame;
            // With options for the OCR's frames, drawn as those are (the glyphs jittered and
            // varied so); else as the line nets' frames are.
            const bool ocr = st.variety || st.lookAlikes > 0;
            const ScenePlate p = TrainingFrame(rng, frame, 16, 100, false, false, ocr, ocr ? &st : nullptr);
            const std::string path = st.out + "." + std::to_string(i) + ".bmp";
            frame.SaveBmp(path.c_str());
            std::printf("%s: \"%s\" cap %.1f\n", path.c_str(), p.text.c_str(), p.cap);
        }
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    std::mt19937 rng(st.seed);
    double accuracy = 0;

    std::vector<HiddenLayerNet> lines;
    for (bool bottom : {false, true}) {
        const std::vector<TrainingWindow> w = CollectLineWindows(st, bottom);
        std::vector<Sample> s;
        for (const TrainingWindow& t : w) s.push_back({&t, t.label});
        // On centred inputs, as the reading nets: the nets learn more of what marks a line.
        const HiddenLayerNet net = TrainReadingNet(s, bottom ? "B" : "T", StripInputs(), 8, rng, 12);
        lines.push_back(net);
        std::printf("%s line net: %zu windows, %.4f right (%.0f s)\n", bottom ? "bottom" : "top", s.size(), LineAccuracy(net, s),
                    Seconds(start));
        ReportLineRecall(net, CollectLineWindows(st, bottom, true), bottom ? "bottom" : "top",
                         {bottom ? LineFinder::kBottomMark : LineFinder::kShippedTopMark, bottom ? 0.15 : LineFinder::kFinderTopMark});
    }
    // Trained once, then again with the clutter blocks of other frames that the first one took
    // for text (the reader passes far more: what the net gives above 0.008, its logit shifted so;
    // all those as counterexamples would outweigh the text).
    const float shift = std::log(0.9f / 0.1f) - std::log(0.008f / 0.992f);
    const std::vector<TrainingWindow> tf = CollectTopFilterWindows(st, 4, 900, 12);
    std::vector<Sample> tfs;
    for (const TrainingWindow& t : tf) tfs.push_back({&t, t.label});
    const HiddenLayerNet firstFilter = lprtest::TrainHiddenLayerNet(tfs, "F", 297, 8, rng, &accuracy, 12);
    std::printf("top filter, first: %zu windows, %.4f right (%.0f s)\n", tfs.size(), accuracy, Seconds(start));
    const std::vector<TrainingWindow> clutterBlocks = CollectTopFilterWindows(st, 6, 600, 1);
    std::size_t hard = 0;
    {
        std::vector<float> x(297), h(firstFilter.Hidden()), z(1);
        for (const TrainingWindow& t : clutterBlocks) {
            if (t.label >= 0) continue;
            firstFilter.Inputs(t.bytes.data(), x.data());
            firstFilter.Logits(x.data(), h.data(), z.data());
            if (z[0] > 0) tfs.push_back({&t, -1}), ++hard;
        }
    }
    const HiddenLayerNet topFilter = lprtest::TrainHiddenLayerNet(tfs, "F", 297, 8, rng, &accuracy, 12);
    std::printf("top filter: %zu windows, %zu of them clutter the first took for text, %.4f right (%.0f s)\n", tfs.size(), hard,
                accuracy, Seconds(start));

    using lprtest::Maker;
    lprtest::ModelWriter model;
    const Maker text = [&](uint32_t in) { return lprtest::HiddenLayerNetWords(topFilter, 'F', in, shift); };
    const Maker top = [&](uint32_t in) { return lprtest::HiddenLayerNetWords(lines[0], 'T', in); };
    const Maker bottomNet = [&](uint32_t in) { return lprtest::HiddenLayerNetWords(lines[1], 'B', in); };
    // The character cascade and the middle net learn from the windows along the lines the
    // trained finder places.
    const lprtest::NetTable finderNets = {{"cm3tfa.net", text},      {"LSTop6a.net", top},        {"LSTop6b.net", top},
                                          {"LSBottom6a.net", bottomNet}, {"LSBottom6b.net", bottomNet}};
    std::vector<TrainingWindow> ocr = CollectOcrWindows(st, finderNets);
    const std::vector<TrainingWindow> clutter = CollectClutterWindows(st, finderNets);
    ocr.insert(ocr.end(), clutter.begin(), clutter.end());
    std::printf("OCR windows: %zu, %zu of them on clutter lines (%.0f s)\n", ocr.size(), clutter.size(), Seconds(start));
    std::vector<Sample> chars, centred;
    for (const TrainingWindow& w : ocr) {
        // Windows beside the characters are many and alike; those on clutter lines are what
        // the nets must learn to refuse: kept more often. The character nets refuse a window
        // only from kNoneOffset of a height off a character's centre: a wide letter fills a
        // window a third of a height off it, and "none" there cost the nets more of the
        // characters than it spared the reader (its line groups take two readings closer than
        // 0.45 heights as one).
        const bool clutterLine = w.label < 0;
        if (w.offset <= kCharOffset) chars.push_back({&w, w.label});
        else if (w.offset >= kNoneOffset && rng() % (clutterLine ? 2 : w.beyondEnds ? st.beyondEnds : 6) == 0)
            chars.push_back({&w, -1});
        if (w.offset <= 0.08f) centred.push_back({&w, 0});
        else if (w.offset >= 0.2f && rng() % (clutterLine ? 2 : 4) == 0) centred.push_back({&w, -1});
    }
    const std::vector<TrainingWindow> unseen = CollectOcrWindows(st, finderNets, OcrSet::heldOut);
    const std::vector<TrainingWindow> fresh = CollectOcrWindows(st, finderNets, OcrSet::fresh);
    // Trained on a fifth of the frames, a net of 48 hidden units read 75 % of the held-out fonts'
    // character windows, of 96 units 82 %, and of 96 over the glyph's columns alone 84 %.
    const std::vector<uint16_t> glyph = GlyphInputs();
    // The nets learn from the same windows, each with its own seeded generator: trained side by
    // side, they give the same nets whatever the number of threads.
    const auto& groups = lprtest::CascadeGroups();
    std::vector<std::string> coarse;
    for (const auto& [name, members] : groups)
        if (members.size() > 1) coarse.push_back(members);
    HiddenLayerNet middle, small, heads;
    std::vector<DeepNet> drawn;
    double middleAccuracy = 0;
    {
        std::mt19937 middleRng(FrameSeed(st.seed, 11, 0)), smallRng(FrameSeed(st.seed, 12, 0));
        std::thread middleJob([&] { middle = lprtest::TrainHiddenLayerNet(centred, "M", 369, 12, middleRng, &middleAccuracy, 10); });
        // The coarse groups decide on a smaller net of their own, so that a window costs the large
        // character net only for the characters that survive them.
        std::thread smallJob([&] {
            small = TrainReadingNet(chars, kAlphabet, glyph, kSmallHidden, smallRng, 10, kCharVariation);
            heads = TrainGroupHeads(small, chars, coarse, smallRng);
        });
        drawn.resize(kCharNets);
        std::vector<std::thread> charJobs;
        auto train = [&](int k, std::mt19937& charRng) {
            drawn[static_cast<std::size_t>(k)] = TrainDeepReadingNet(chars, kAlphabet, glyph, kCharHidden, kCharSecond,
                                                                     charRng, st.charEpochs, kCharVariation);
        };
        for (int k = 1; k < kCharNets; ++k)
            charJobs.emplace_back([&, k] {
                std::mt19937 charRng(FrameSeed(st.seed, 20 + static_cast<uint32_t>(k), 0));
                train(k, charRng);
            });
        train(0, rng);
        for (std::thread& j : charJobs) j.join();
        middleJob.join();
        smallJob.join();
        for (std::size_t k = 0; k < drawn.size(); ++k)
            std::printf("character net %zu of %d: %.4f right, on held-out fonts and layouts: %.4f right\n", k + 1,
                        kCharNets, ReadingAccuracy({drawn[k]}, ocr), ReadingAccuracy({drawn[k]}, unseen));
    }
    std::printf("character net: %zu windows, %.4f right (%.0f s)\n", chars.size(), ReadingAccuracy(drawn, ocr),
                Seconds(start));
    std::printf("character net on fresh frames of its fonts: %.4f right, on held-out fonts and layouts: %.4f right\n",
                ReadingAccuracy(drawn, fresh), ReadingAccuracy(drawn, unseen));
    std::printf("middle net: %zu windows, %.4f right\n", centred.size(), middleAccuracy);

    // The cascade scores a character by its net's output, in steps of 1/256: at the trained
    // scale a sure reading and a fairly sure one both read 255/256 and the tie goes to the
    // character first in the alphabet (11 % of held-out characters). Scaled down, the scores
    // keep their order; 0.5, the pass mark, still means the character beats "none".
    constexpr float kReadingScale = 0.4f;
    std::printf("group heads: %zu over a net of %zu hidden units, %.4f right, held-out %.4f (%.0f s)\n", coarse.size(),
                small.Hidden(), ReadingAccuracy(small, ocr), ReadingAccuracy(small, unseen), Seconds(start));

    // The model: the trained nets where the reader loads them; the cascades' further nets pass
    // what the trained one before them passed.
    const Maker centredNet = [&](uint32_t in) { return lprtest::HiddenLayerNetWords(middle, 'M', in); };
    // The parameters and thresholds first, then the cascade's nets, the reader's nets last: a file
    // cut anywhere loses one of those, which the reader refuses, rather than a threshold it would
    // replace by its default.
    CData& p = lprtest::Params(model);
    LineFinder::SetLinePassMarks(p, LineFinder::kShippedTopMark, LineFinder::kShippedBottomMark);
    p.Add(p.KeyForName("thr_LPRmsa"), kMiddleMark);
    p.Add(p.KeyForName("LPRsecondarystrengththr"), kSecondaryStrengthMark);
    for (std::size_t i = 0; i < coarse.size(); ++i)
        model.SetThreshold(std::to_string(i) + "a", GroupThreshold(heads, i, coarse[i], chars, 0.004));
    // A single character's group asks the small net first: the large one runs only where the
    // small one does not rule the character out.
    const std::string alphabet = kAlphabet;
    for (std::size_t i = coarse.size(); i < groups.size(); ++i) {
        const std::string& members = groups[i].second;
        model.SetThreshold(std::to_string(i) + "a", GroupThreshold(small, alphabet.find(members[0]), members, chars, 0.005));
    }
    // The coarse groups come first in the cascade's table: group i's net a is head i.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& [name, members] = groups[i];
        const bool single = members.size() == 1;
        uint32_t inputs = 369;
        for (char net : {'a', 'b', 'c'}) {
            lprtest::Words words;
            if (single && net == 'a') words = lprtest::HiddenLayerNetWords(small, members[0], inputs);
            else if (single && net == 'c')
                words = DeepNetWords(drawn, members[0], inputs, kReadingScale);
            else if (!single && net == 'a') words = lprtest::HiddenLayerNetWords(heads, static_cast<char>('a' + i), inputs);
            else words = lprtest::AcceptNet(inputs);
            model.AddNet("OCR" + name + net + ".net", words);
            inputs += static_cast<uint32_t>(words[0]);
        }
    }
    // The reader's own nets last: Init refuses a model that lacks one.
    lprtest::AddReaderNets(model, {{"cm3tfa.net", text},
                                   {"LSTop6a.net", top},
                                   {"LSTop6b.net", top},
                                   {"LSBottom6a.net", bottomNet},
                                   {"LSBottom6b.net", bottomNet},
                                   {"LPRms10a.net", centredNet}});
    RoundNets(model.Tree());
    if (!model.Tree().WriteFile(st.out.c_str())) {
        std::fprintf(stderr, "kw-lpr-train: cannot write %s\n", st.out.c_str());
        return 1;
    }
    {
        // The written cascade, in the reader's own arithmetic, on the windows of the held-out
        // fonts and layouts: its best character, and whether the right one is among its best two.
        HAData written;
        COcrCascade cascade;
        std::size_t count = 0, best = 0, among = 0, passed = 0;
        if (written.ReadFile(st.out.c_str())) {
            cascade.Init(written.GetRoot());
            for (const TrainingWindow& w : unseen) {
                if (w.offset > 0.1f || w.label < 0) continue;
                CLPImage window;
                window.Attach(18, 20, 18, const_cast<uint8_t*>(w.bytes.data()));
                cascade.Classify(window, w.bytes.data() + 360);
                char b = 0, s2 = 0;
                float bs = 0, ss = 0;
                cascade.GetBestTwo(b, bs, s2, ss);
                ++count;
                passed += cascade.Score(static_cast<unsigned char>(kAlphabet[w.label])) > 0;
                best += b == kAlphabet[w.label];
                among += b == kAlphabet[w.label] || s2 == kAlphabet[w.label];
            }
        }
        auto share = [&](std::size_t n) { return count ? static_cast<double>(n) / static_cast<double>(count) : 0.0; };
        std::printf("cascade on held-out windows: %zu, right one passes %.4f, best right %.4f, among the best two %.4f\n",
                    count, share(passed), share(best), share(among));
    }
    std::printf("wrote %s (%.0f s in all)\n", st.out.c_str(), Seconds(start));
    return 0;
}

// --round-weights: a model written before the trainer rounded its weights, rounded and written
// to --out.
int RoundModel(const Settings& st) {
    HAData model;
    if (!model.ReadFile(st.roundWeights.c_str())) {
        std::fprintf(stderr, "kw-lpr-train: cannot read %s\n", st.roundWeights.c_str());
        return 1;
    }
    const std::size_t changed = RoundNets(model);
    if (!model.WriteFile(st.out.c_str())) {
        std::fprintf(stderr, "kw-lpr-train: cannot write %s\n", st.out.c_str());
        return 1;
    }
    std::printf("wrote %s (%zu weights rounded)\n", st.out.c_str(), changed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Settings st;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--out" && v) st.out = v, ++i;
        else if (a == "--seed" && v) st.seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10)), ++i;
        else if (a == "--threads" && v) st.threads = static_cast<unsigned>(std::clamp(std::atoi(v), 1, 64)), ++i;
        else if (a == "--draw" && v) st.draw = std::atoi(v), ++i;
        else if (a == "--scale" && v) st.scale = std::clamp(std::atof(v), 0.01, 100.0), ++i;
        else if (a == "--variety") st.variety = true;
        else if (a == "--variety-share" && v) st.varietyShare = std::clamp(std::atof(v), 0.0, 1.0), ++i;
        else if (a == "--lookalikes" && v) st.lookAlikes = std::clamp(std::atof(v), 0.0, 1.0), ++i;
        else if (a == "--char-epochs" && v) st.charEpochs = std::clamp(std::atoi(v), 1, 200), ++i;
        else if (a == "--beyond-ends" && v) st.beyondEnds = static_cast<unsigned>(std::clamp(std::atoi(v), 1, 100)), ++i;
        else if (a == "--round-weights" && v)
            st.roundWeights = v, ++i;
        else {
            std::fprintf(stderr,
                         "usage: %s [--out FILE] [--seed N] [--threads N] [--scale F] [--variety] [--variety-share S] "
                         "[--lookalikes S] [--char-epochs N] [--beyond-ends N] [--draw N] [--round-weights MODEL]\n",
                         argv[0]);
            return 2;
        }
    }
    return st.roundWeights.empty() ? Run(st) : RoundModel(st);
}

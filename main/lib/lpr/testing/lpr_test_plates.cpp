/*
 * Draws plates and street scenes with Cairo, cuts labelled windows from them with the reader's own
 * classes, and trains small nets of one hidden layer on those windows. A trained net is turned
 * into fixed-point words, one accept-or-reject net per label, and written into a model tree beside
 * nets that accept everything. The shared nets are loaded from text files, or trained when loading
 * fails, and then kept for the life of the process. Scenes and training draw from seeded
 * generators, so the order of the random draws decides what a seed yields.
 */
#include "main/lib/lpr/testing/lpr_test_plates.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "main/lib/lpr/lpreader.h"
#include "main/lib/lpr/lpsampler.h"
#include "main/lib/lpr/mipmapper.h"
#include "main/lib/lpr/ocrcascade.h"

namespace kwlib::lprtest {

namespace {

// A monospaced face: characters advance the pen equally, which makes a plate's width follow from
// its number of characters.
constexpr const char* kFace = "DejaVu Sans Mono";
constexpr double kNarrow = 0.78;

// A Cairo context on an A8 surface of the image's size, with the font at the size whose capital
// letters are capHeight pixels high.
struct Ink {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    Ink(uint32_t width, uint32_t height, double capHeight) {
        // Cairo gets a surface of at least one pixel each way, even for an empty image.
        surface = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(std::max(width, 1u)),
                                             static_cast<int>(std::max(height, 1u)));
        cr = cairo_create(surface);
        cairo_select_font_face(cr, kFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 100);
        cairo_text_extents_t e;
        cairo_text_extents(cr, "H", &e);
        // The bearing is measured at size 100 and is negative because the letter rises above the
        // baseline. A bearing of -73 and a capHeight of 20 give size 100 x 20 / 73 = 27.4.
        const double size = 100 * capHeight / -e.y_bearing;
        // Narrowed like a plate's lettering, so that a plate of seven is about five heights wide.
        cairo_matrix_t m;
        cairo_matrix_init_scale(&m, size * kNarrow, size);
        cairo_set_font_matrix(cr, &m);
    }
    ~Ink() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // The destructor releases both handles, so a copy would release them twice.
    Ink(const Ink&) = delete;
    Ink& operator=(const Ink&) = delete;
};

}  // namespace

// Fills the half-open box from x0, y0 up to but not including x1, y1. The corners are clipped to
// the image first, so a box partly outside is cut and one wholly outside, or with its corners
// swapped, draws nothing.
void FillRect(CLPImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min<int32_t>(x1, static_cast<int32_t>(image.Width()));
    y1 = std::min<int32_t>(y1, static_cast<int32_t>(image.Height()));
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) image.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) = value;
}

// Measuring needs no pixels, so a 1 x 1 surface does. The result is the pen's advance, not the
// width of the ink, and so matches the way DrawText moves from character to character.
double TextWidth(const std::string& text, double capHeight) {
    Ink ink(1, 1, capHeight);
    cairo_text_extents_t e;
    cairo_text_extents(ink.cr, text.c_str(), &e);
    return e.x_advance;
}

// Draws character by character to learn where the ink of each lies. A space moves the pen but gets
// no centre, so the result pairs with the text without its spaces; callers that label windows by
// it must drop the spaces too.
std::vector<float> DrawText(CLPImage& image, const std::string& text, double x, double baseline, double capHeight,
                            uint8_t inkValue) {
    Ink ink(image.Width(), image.Height(), capHeight);
    std::vector<float> centres;
    double pen = x;
    for (char c : text) {
        const char s[2] = {c, 0};
        cairo_text_extents_t e;
        cairo_text_extents(ink.cr, s, &e);
        if (c != ' ') {
            cairo_move_to(ink.cr, pen, baseline);
            cairo_show_text(ink.cr, s);
            // Pixel i spans i .. i + 1, so the ink's middle lies half a pixel left in pixel indexes.
            centres.push_back(static_cast<float>(pen + e.x_bearing + e.width / 2 - 0.5));
        }
        pen += e.x_advance;
    }
    // Cairo may still hold back drawing until the flush, so the pixels are read only after it.
    cairo_surface_flush(ink.surface);
    const uint8_t* a = cairo_image_surface_get_data(ink.surface);
    const int stride = cairo_image_surface_get_stride(ink.surface);
    for (uint32_t y = 0; y < image.Height(); ++y)
        for (uint32_t xx = 0; xx < image.Width(); ++xx) {
            const uint32_t alpha = a[y * static_cast<uint32_t>(stride) + xx];
            uint8_t& p = image.At(xx, y);
            // Blends by coverage, with 127 added to round the division. Paper 200 under ink 20 at
            // alpha 128 gives (200 x 127 + 20 x 128 + 127) / 255 = 110.
            p = static_cast<uint8_t>((p * (255 - alpha) + inkValue * alpha + 127) / 255);
        }
    return centres;
}

// Turns a net input or weight into units of 2^-24, so 0.5 becomes 8388608. The clamp comes before
// the cast because converting a double beyond the int32 range is undefined; values from about 128
// up are held at the limit.
int32_t Fixed24(double v) {
    return static_cast<int32_t>(std::clamp(std::round(v * (1 << 24)), -2147483647.0, 2147483647.0));
}

// Weights are stored row by row: hidden neuron j owns `inputs` floats from j * inputs, output k
// owns Hidden() floats from k * Hidden(). The caller provides room for all hidden activations and
// all outputs. The logits are left without a softmax or sigmoid, since training and testing treat
// them differently from a finished net.
void HiddenLayerNet::Logits(const float* x, float* hidden, float* logits) const {
    const std::size_t h = Hidden();
    for (std::size_t j = 0; j < h; ++j) {
        const float* w = hiddenWeights.data() + j * inputs;
        float v = hiddenBias[j];
        for (uint32_t i = 0; i < inputs; ++i) v += w[i] * x[i];
        hidden[j] = 1.0f / (1.0f + std::exp(-v));
    }
    for (std::size_t k = 0; k < outputBias.size(); ++k) {
        const float* w = outputWeights.data() + k * h;
        float v = outputBias[k];
        for (std::size_t j = 0; j < h; ++j) v += w[j] * hidden[j];
        logits[k] = v;
    }
}

// With a `picked` list, input i is taken from byte picked[i]; an empty list means the bytes in
// order. The 0 to 1 scale has to match the one used in training.
void HiddenLayerNet::Inputs(const uint8_t* bytes, float* x) const {
    for (uint32_t i = 0; i < inputs; ++i) x[i] = bytes[picked.empty() ? i : picked[i]] / 255.0f;
}

std::vector<Neuron> HiddenNeurons(const HiddenLayerNet& net) {
    std::vector<Neuron> neurons;
    // A byte v counts v / 256 and a weight w / 65536 (sum / 2^24): the trained weight of v / 255
    // is w x 2^24 / 255. A hidden activation a (0 .. 255) stands for a / 256.
    for (std::size_t j = 0; j < net.Hidden(); ++j) {
        Neuron n;
        n.bias = Fixed24(net.hiddenBias[j]);
        // A run of consecutive picked bytes is one dense segment.
        for (uint32_t i = 0; i < net.inputs; ++i) {
            const int32_t at = net.picked.empty() ? static_cast<int32_t>(i) : net.picked[i];
            // A new segment starts when the byte does not follow the last one: picked bytes 4, 5,
            // 9 give a segment at 4 with two weights and one at 9 with a single weight.
            if (n.dense.empty() || n.dense.back().start + static_cast<int32_t>(n.dense.back().weights.size()) != at)
                n.dense.push_back({at, {}});
            n.dense.back().weights.push_back(Fixed24(net.hiddenWeights[j * net.inputs + i] / 255.0));
        }
        neurons.push_back(std::move(n));
    }
    return neurons;
}

// Cuts a single label out of a net with many: all hidden neurons are kept, and one output neuron
// for the label follows them. A label that the net does not know gives a net that always rejects.
// `slots` may exceed the net's own inputs, as it does for later nets of a chain; the extra slots
// are then not read by the hidden neurons.
Words HiddenLayerNetWords(const HiddenLayerNet& net, char label, uint32_t slots, float logitShift) {
    const std::size_t k = net.labels.find(label);
    if (k == std::string::npos || net.outputBias.size() <= k) return RejectNet(slots);
    const std::size_t h = net.Hidden();
    std::vector<Neuron> neurons = HiddenNeurons(net);
    Neuron out;
    out.bias = Fixed24(net.outputBias[k] + logitShift);
    // The activations of a net's own neurons follow its value slots, so the output reads from slot
    // `slots` on. With 369 slots and 24 hidden neurons it reads 369 to 392 and the net has 25
    // neurons.
    Neuron::Dense d{static_cast<int32_t>(slots), {}};
    // Activations count in 256ths here, where bytes counted in 255ths: an output weight of 2
    // becomes 2 / 256 x 2^24 = 131072.
    for (std::size_t j = 0; j < h; ++j) d.weights.push_back(Fixed24(net.outputWeights[k * h + j] / 256.0));
    out.dense.push_back(std::move(d));
    neurons.push_back(std::move(out));
    return NetWords(slots, 1, neurons);
}

// Slides an 18 x 20 window along one text line and adds one training window per strip column. The
// line is first resampled into a strip in which the height h takes 14 rows, so characters of
// different sizes look alike to the nets.
void AppendLineWindows(const CLPImage& frame, float xa, float ya, float xb, float yb, float h,
                       const std::vector<float>& centres, const std::string& codes, const std::string& alphabet,
                       std::vector<TrainingWindow>& out) {
    if (h < 4 || xb <= xa) return;
    CMipMapper pyramid;
    CLPImage source;
    source.Attach(frame.Width(), frame.Height(), frame.Stride(), const_cast<uint8_t*>(frame.Data()));
    pyramid.SetImage(&source);
    CLPSampler sampler;
    sampler.SetMipMapper(&pyramid);
    // Length of the line in strip pixels, rounded: 200 frame pixels at a height of 28 give f =
    // 100. The strip is 19 wider because windows start at columns 0 to f + 1 and the last one
    // still needs 18 columns.
    const uint32_t f = static_cast<uint32_t>((xb - xa) * 14 / h + 0.5f);
    CLPImage strip;
    strip.Create(f + 19, 20);
    auto fixed = [](float v) { return static_cast<int32_t>(v * 65536); };
    // Points are in 16.16 fixed point. The line's start goes to column 9, the middle of the first
    // window, with its top on row 3 and its bottom on row 17, three rows from either edge of the
    // strip.
    sampler.SetTransformFromPoints({fixed(xa), fixed(ya)}, {fixed(xa), fixed(ya + h)}, {9 << 16, 3 << 16}, {9 << 16, 17 << 16});
    // The line's rise per pixel, in the same fixed point; a level line passes 0.
    sampler.Scale(fixed((yb - ya) / (xb - xa)), 0);
    sampler.Sample(strip);
    for (uint32_t c = 0; c <= f + 1; ++c) {
        // Frame column under the middle of window c: xa for c = 0 and xb for c = f.
        const float x = xa + (xb - xa) * static_cast<float>(c) / static_cast<float>(f);
        int label = -1;
        // With no centres given, the distance stays at 1e9 and the label at -1, which makes the
        // window a counterexample. That is how lines over clutter are labelled.
        float nearest = 1e9f;
        for (std::size_t i = 0; i < centres.size() && i < codes.size(); ++i) {
            // The distance is measured in line heights, so one limit on the offset holds for small
            // and large characters.
            const float d = std::fabs(centres[i] - x) / h;
            if (d < nearest) nearest = d, label = static_cast<int>(alphabet.find(codes[i]));
        }
        TrainingWindow s{{}, nearest, label};
        s.beyondEnds = !centres.empty() && (x < *std::min_element(centres.begin(), centres.end()) ||
                                            x > *std::max_element(centres.begin(), centres.end()));
        CLPImage window;
        window.Attach(18, 20, strip.Stride(), strip.Data() + c);
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t xx = 0; xx < 18; ++xx) s.bytes[y * 18 + xx] = window.At(xx, y);
        // The nine statistics go right behind the 360 pixels. Nets of 360 inputs leave them out,
        // nets of 369 read both.
        COcrCascade::BlockStats(window, s.bytes.data() + 360);
        out.push_back(s);
    }
}

// Cuts 16-row windows out of the reader's own line-search strips, labelled by where the true line
// crosses them. lineAt answers with the line's height at a column, with infinity where there is no
// line, or with NaN where a strip would teach something doubtful and is left out.
void AppendCharLineWindows(CLPReader& reader, const std::function<float(float cx)>& lineAt,
                           std::mt19937& rng, std::vector<TrainingWindow>& out) {
    for (const LineSearchPos& p : reader.LineSearchPositions()) {
        CLPReader::CharLineStrip g;
        if (!reader.SampleCharLineFeatures(p, g)) continue;
        const float y = lineAt(g.cx);
        if (std::isnan(y)) continue;
        // Turns the line's frame height into a strip row: with top 100, bottom 140 and 41 rows, a
        // line at 120 falls on row 20. No line becomes a row so far off that no window comes near
        // it.
        const float target = std::isinf(y) ? -1e9f : (y - g.top) * static_cast<float>(g.rows - 1) / (g.bottom - g.top);
        const CLPImage& f = reader.CharLineFeatures();
        for (uint32_t k = 0; k + 16 <= g.rows; ++k) {
            // A window has found the line when its row 8 lies on it. For row 20 the window at k =
            // 12 is a hit, k = 11 and 13 are too close to call and dropped, and the ones farther
            // off are kept one time in four, since they far outnumber the hits.
            const float d = std::fabs(static_cast<float>(k + 8) - target);
            if (d > 0.6f && d < 1.6f) continue;
            if (d >= 1.6f && rng() % 4) continue;
            TrainingWindow w{{}, d, d <= 0.6f ? 0 : -1};
            for (uint32_t r = 0; r < 16; ++r)
                for (uint32_t c = 0; c < 6; ++c) w.bytes[r * 6 + c] = f.At(c, k + r);
            out.push_back(w);
        }
    }
}

// Visits the blocks of each search level and keeps the windows that pass a contrast test, so the
// net trains on inputs it would meet in the reader. labelAt gives 0 or more for a class, -1 for no
// text and anything lower to drop the block. Blocks without text are thinned to about one in
// keepNone.
void AppendTopFilterWindows(CLPReader& reader, CMipMapper& pyramid,
                            const std::function<int(float x, float y, uint32_t level)>& labelAt, std::mt19937& rng,
                            std::vector<TrainingWindow>& out, uint32_t keepNone) {
    uint32_t minLevel = 0, maxLevel = 0;
    reader.GetSearchLevels(minLevel, maxLevel);
    for (uint32_t level = minLevel; level <= maxLevel; ++level) {
        const CLPImage* image = pyramid.GetHalfLevel(static_cast<int32_t>(level));
        // A level is used only when the one two steps coarser exists as well.
        if (!image || !pyramid.GetHalfLevel(static_cast<int32_t>(level + 2))) continue;
        const float scale = static_cast<float>(1u << level);
        for (int32_t by = 2; 4 * by + 10 <= static_cast<int32_t>(image->Height()); ++by)
            for (int32_t bx = 3; 4 * bx + 11 <= static_cast<int32_t>(image->Width()); bx += 2) {
                // Middle of the 4 x 4 block in frame pixels: block 3 on level 1 gives (4 x 3 + 2)
                // x 2 = 28.
                const float X = (4.0f * static_cast<float>(bx) + 2) * scale, Y = (4.0f * static_cast<float>(by) + 2) * scale;
                const int label = labelAt(X, Y, level);
                if (label < -1) continue;
                // The generator is asked only for blocks labelled -1. Raising 0 to 1 avoids a
                // division by zero, and both values keep all such blocks.
                if (label < 0 && rng() % std::max(1u, keepNone)) continue;
                // This call cuts the block that the sample bytes and the window below are read
                // from, so it has to come before both.
                reader.Createcm3Image12x4AVG3AtBlockCenter(static_cast<int32_t>(level), bx, by);
                const uint8_t* t = reader.TopFilterSampleBytes();
                // Within a triple the difference is taken modulo 256, so a small negative one
                // passes as well: 10 - 12 becomes 254. Between the triples' first samples it is
                // the plain distance that counts.
                const bool contrast = static_cast<uint8_t>(t[1] - t[2]) > 14 || static_cast<uint8_t>(t[4] - t[5]) > 14 ||
                                      static_cast<uint8_t>(t[7] - t[8]) > 14 || std::abs(t[0] - t[3]) > 14 ||
                                      std::abs(t[3] - t[6]) > 14;
                if (!contrast) continue;
                TrainingWindow w{{}, 0, label};
                const CLPImage& win = reader.TopFilterWindow();
                // 16 rows of 18 pixels fill bytes 0 to 287 and the nine samples follow, which
                // makes the 297 inputs of the top filter's first net.
                for (uint32_t r = 0; r < 16; ++r)
                    for (uint32_t c = 0; c < 18; ++c) w.bytes[r * 18 + c] = win.At(c, r);
                std::copy(t, t + 9, w.bytes.begin() + 288);
                out.push_back(w);
            }
    }
}

namespace {

// Collects the windows for the character and middle nets from 150 clean plates and 720 scenes. The
// label is the index in kPlateCharacters of the nearest character, however far away it is; the
// callers decide by the offset which windows count as that character.
std::vector<TrainingWindow> CollectTrainingWindows(uint32_t seed) {
    std::mt19937 rng(seed);
    const std::string alphabet = kPlateCharacters;
    std::vector<TrainingWindow> samples;
    std::uniform_real_distribution<double> unit(0, 1);
    // Windows as the reader's OCR samples them: a plate drawn into a frame at some character
    // height, its pyramid, and the sampler mapping the top line to row 3 and the bottom line to
    // row 17 of a strip, 14 strip pixels to a height. The line is placed with the small errors
    // of a line finder.
    std::normal_distribution<double> jitter(0, 1);
    // The windows of one line from xa, ya (its top there) to xb, yb, h high, sampled as the
    // reader's OCR samples them, each labelled by the nearest character centre of `text`.
    auto addLine = [&](const CLPImage& frame, float xa, float ya, float xb, float yb, float h,
                       const std::vector<float>& centres, const std::string& text) {
        std::string codes = text;
        // DrawText returns no centre for a space, so the spaces go to keep codes and centres in
        // step.
        std::erase(codes, ' ');
        AppendLineWindows(frame, xa, ya, xb, yb, h, centres, codes, alphabet, samples);
    };
    for (int plate = 0; plate < 150; ++plate) {
        std::string text;
        const int n = 4 + static_cast<int>(rng() % 3);
        for (int i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
        // The position runs from 1 to the last character, so the space falls between two
        // characters and never at an end.
        if (rng() % 2) text.insert(1 + rng() % (text.size() - 1), " ");
        const double cap = 16 + unit(rng) * 44;
        const double width = TextWidth(text, cap);
        // The margin of 1.5 heights leaves room for the read line, which starts one height before
        // the text.
        const double left = 1.5 * cap + unit(rng) * 4;
        const double baseline = 1.6 * cap + unit(rng) * 4;
        CLPImage frame;
        frame.Create(static_cast<uint32_t>(left + width + 1.5 * cap), static_cast<uint32_t>(baseline + 1.2 * cap));
        frame.Fill(static_cast<uint8_t>(70 + rng() % 80));
        const double margin = (0.2 + 0.4 * unit(rng)) * cap;
        FillRect(frame, static_cast<int32_t>(left - margin), static_cast<int32_t>(baseline - 1.4 * cap),
                 static_cast<int32_t>(left + width + margin), static_cast<int32_t>(baseline + 0.4 * cap),
                 static_cast<uint8_t>(205 + rng() % 40));
        const std::vector<float> centres = DrawText(frame, text, left, baseline, cap, static_cast<uint8_t>(10 + rng() % 50));
        // Height and top each get an error with a deviation of 4 percent of the character height,
        // about 1.6 pixels at a height of 40.
        const float h = static_cast<float>(cap * (1 + 0.04 * jitter(rng)));
        const float ya = static_cast<float>(baseline - cap + 0.04 * cap * jitter(rng));
        const float xa = static_cast<float>(left - cap), xb = static_cast<float>(left + width + 0.5 * cap);
        addLine(frame, xa, ya, xb, ya, h, centres, text);
    }
    // Plates as a street camera sees them (turned, blurred, noisy, over clutter, the held-out
    // scenes' kind but from another seed), read along the line through the characters' tops as
    // the line finder places it; and windows of the clutter around them, which name nothing.
    std::mt19937 sceneRng(seed + 1000);
    SceneOptions options;
    options.width = 480, options.height = 300;
    options.minPlateWidth = 110, options.maxPlateWidth = 220;
    for (int scene = 0; scene < 720; ++scene) {
        CLPImage frame;
        const DrawnPlate drawn = DrawRandomScene(frame, sceneRng, options);
        const float slope = static_cast<float>(std::tan(drawn.angle));
        // A turned character covers more along a vertical frame column than its own height: cap /
        // cos(angle). The windows are measured along such columns, so this height is used and not
        // drawn.cap.
        const float cap = static_cast<float>(drawn.cap / std::cos(drawn.angle));
        const float h = cap * static_cast<float>(1 + 0.04 * jitter(rng));
        const float lift = static_cast<float>(0.04 * cap * jitter(rng));
        const float x0 = drawn.centres.front() - cap, x1 = drawn.centres.back() + 0.5f * cap;
        // A straight line through the top of the first character, moved by the same `lift` at both
        // ends so that its slope stays true.
        auto topAt = [&](float x) { return drawn.tops.front() + (x - drawn.centres.front()) * slope + lift; };
        addLine(frame, x0, topAt(x0), x1, topAt(x1), h, drawn.centres, drawn.text);
        // Up to 24 level lines of clutter per scene, each two heights long; without centres their
        // windows are all labelled -1.
        for (int k = 0; k < 24; ++k) {
            const float wh = static_cast<float>(16 + unit(rng) * 40);
            // The range leaves 20 pixels at both sides, so the whole line lies inside the frame.
            const float x = static_cast<float>(20 + unit(rng) * (options.width - 40 - 2 * wh));
            const float y = static_cast<float>(10 + unit(rng) * (options.height - 20 - wh));
            // Away from the plate: its neighbourhood is the plate's own counterexamples.
            if (std::fabs(x + wh - drawn.left) < drawn.cap * 4 && std::fabs(y - drawn.baseline) < drawn.cap * 2) continue;
            addLine(frame, x, y, x + 2 * wh, y, wh, {}, "");
        }
    }

    return samples;
}

}  // namespace

// One training step on one window. h, z and dh are the caller's scratch space (hidden, outputs,
// hidden floats) and are overwritten, so the same buffers serve a whole training run.
void LearnWindow(HiddenLayerNet& net, const float* x, int label, float rate, float* h, float* z, float* dh) {
    net.Logits(x, h, z);
    LearnFromLogits(net, x, label, rate, h, z, dh);
}

// One step of gradient descent on a softmax over the labels and an unwritten extra class, "none",
// whose logit is fixed at 0. A label of -1 matches no output, so all of them are pushed down. The
// activations and logits must come from the net as it is now, before this step changes it.
void LearnFromLogits(HiddenLayerNet& net, const float* x, int label, float rate, const float* h, const float* z, float* dh) {
    const std::size_t classes = net.labels.size(), hidden = net.Hidden();
    // Starting from 0 takes in the logit of "none". With the largest logit subtracted, no exponent
    // is above 0 and exp cannot overflow.
    float top = 0;
    for (std::size_t k = 0; k < classes; ++k) top = std::max(top, z[k]);
    float sum = std::exp(-top);  // "none"
    for (std::size_t k = 0; k < classes; ++k) sum += std::exp(z[k] - top);
    std::fill(dh, dh + hidden, 0.0f);
    for (std::size_t k = 0; k < classes; ++k) {
        // Probability minus target: with one class at logit 0 the probability is 1/2, so the
        // gradient is -0.5 for its own label and 0.5 for "none".
        const float g = std::exp(z[k] - top) / sum - (label == static_cast<int>(k) ? 1.0f : 0.0f);
        // Outputs that are already right to within 0.0001 are skipped, which saves much of the
        // work once the net has learnt.
        if (std::fabs(g) < 1e-4f) continue;
        float* w = net.outputWeights.data() + k * hidden;
        // The error is passed back through the weight as it was for the forward pass, so dh is
        // summed before the weight changes.
        for (std::size_t j = 0; j < hidden; ++j) dh[j] += g * w[j], w[j] -= rate * g * h[j];
        net.outputBias[k] -= rate * g;
    }
    for (std::size_t j = 0; j < hidden; ++j) {
        // h (1 - h) is the slope of the sigmoid; a neuron driven close to 0 or 1 hardly moves.
        const float g = dh[j] * h[j] * (1 - h[j]) * rate;
        if (std::fabs(g) < 1e-6f) continue;
        float* w = net.hiddenWeights.data() + j * net.inputs;
        for (uint32_t i = 0; i < net.inputs; ++i) w[i] -= g * x[i];
        net.hiddenBias[j] -= g;
    }
}

// Trains with one sample per step, in a new order each epoch. The same samples, generator state
// and sizes repeat the same draws. `picked` stays empty, so the net reads the first `inputs` bytes
// of a window in order.
HiddenLayerNet TrainHiddenLayerNet(const std::vector<Sample>& samples, const std::string& labels, uint32_t inputs,
                                   std::size_t hidden, std::mt19937& rng, double* accuracy, int epochs) {
    const std::size_t classes = labels.size();
    HiddenLayerNet net;
    net.labels = labels;
    net.inputs = inputs;
    std::uniform_real_distribution<float> small(-0.08f, 0.08f);
    net.hiddenWeights.resize(hidden * inputs);
    // Random small weights make the hidden neurons differ; with equal ones they would all learn
    // the same thing.
    for (float& w : net.hiddenWeights) w = small(rng);
    net.hiddenBias.assign(hidden, 0.0f);
    net.outputWeights.resize(classes * hidden);
    for (float& w : net.outputWeights) w = 4 * small(rng);
    // Outputs start below the 0 of "none", so an untrained net leans to naming nothing.
    net.outputBias.assign(classes, -1.0f);
    std::vector<std::size_t> order(samples.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<float> x(inputs), h(hidden), z(classes), dh(hidden);
    auto load = [&](const Sample& s) {
        for (uint32_t i = 0; i < inputs; ++i) x[i] = s.window->bytes[i] / 255.0f;
    };
    float rate = 0.1f;
    // The rate falls by 15 percent an epoch: from 0.1 to about 0.02 after ten.
    for (int epoch = 0; epoch < epochs; ++epoch, rate *= 0.85f) {
        // Only the index list is shuffled; the samples stay where they are.
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t idx : order) {
            const Sample& s = samples[idx];
            load(s);
            LearnWindow(net, x.data(), s.label, rate, h.data(), z.data(), dh.data());
        }
    }
    if (accuracy) {
        // The share of right answers on the training samples themselves, not on unseen ones.
        std::size_t right = 0;
        for (const Sample& s : samples) {
            load(s);
            net.Logits(x.data(), h.data(), z.data());
            int best = -1;
            // 0 is the logit of "none", so a label wins only with a positive logit and otherwise
            // -1 stands.
            float bestZ = 0;
            for (std::size_t k = 0; k < classes; ++k)
                if (z[k] > bestZ) bestZ = z[k], best = static_cast<int>(k);
            right += best == s.label;
        }
        *accuracy = samples.empty() ? 0 : static_cast<double>(right) / static_cast<double>(samples.size());
    }
    return net;
}


HiddenLayerNet TrainCharacterNet(uint32_t seed, double* accuracy) {
    // The samples below point into this vector, so it must stay alive and unchanged until training
    // is over.
    const std::vector<TrainingWindow> windows = CollectTrainingWindows(seed);
    std::mt19937 rng(seed);
    // The characters, and windows clearly off them (a third of those) as "none"; the windows in
    // between are the middle net's to refuse.
    std::vector<Sample> samples;
    for (const TrainingWindow& w : windows) {
        // An offset is in character heights: 0.1 at a height of 30 is 3 pixels. Windows between
        // 0.1 and 0.3 are used for neither side.
        if (w.offset <= 0.1f) samples.push_back({&w, w.label});
        else if (w.offset >= 0.3f && rng() % 3 == 0) samples.push_back({&w, -1});
    }
    // 360 inputs are the pixels alone, without the nine block statistics, and 24 hidden neurons
    // serve all characters together.
    return TrainHiddenLayerNet(samples, kPlateCharacters, 360, 24, rng, accuracy);
}

HiddenLayerNet TrainMiddleNet(uint32_t seed, double* accuracy) {
    const std::vector<TrainingWindow> windows = CollectTrainingWindows(seed);
    std::mt19937 rng(seed + 1);
    // Centred within 0.08 heights against windows 0.2 heights or more off any character (half
    // of those): one window a character then reaches the OCR, not two that read it twice.
    std::vector<Sample> samples;
    // The only label is 0, "centred on some character"; which character it is plays no part here.
    for (const TrainingWindow& w : windows) {
        if (w.offset <= 0.08f) samples.push_back({&w, 0});
        else if (w.offset >= 0.2f && rng() % 2 == 0) samples.push_back({&w, -1});
    }
    return TrainHiddenLayerNet(samples, "M", 369, 12, rng, accuracy);
}

// Writes the reader's four chains of nets. A name missing from the table gets a net that accepts
// everything, so a test names only the nets it cares about. A name given with an empty maker ends
// its chain there, and the nets after it are not written.
void AddReaderNets(ModelWriter& model, const NetTable& nets) {
    auto chain = [&](std::initializer_list<const char*> names, uint32_t inputs) {
        for (const char* name : names) {
            const auto it = nets.find(name);
            const Maker make = it == nets.end() ? Maker([](uint32_t in) { return AcceptNet(in); }) : it->second;
            if (!make) return;
            const Words words = make(inputs);
            model.AddNet(name, words);
            // The next net also sees the neurons of this one: behind a one-neuron net on 96 inputs
            // the next is built for 97.
            inputs += static_cast<uint32_t>(words[0]);
        }
    };
    // 297 is 18 x 16 pixels and 9 samples, 369 is 18 x 20 pixels and 9 statistics, and 96 is a
    // strip piece of 16 rows by 6 columns.
    chain({"cm3tfa.net", "cm3tfb.net", "cm3tfc.net", "cm3tfd.net", "cm3tfe.net"}, 297);
    chain({"LPRms10a.net", "LPRms10b.net", "LPRms10c.net", "LPRms10d.net"}, 369);
    chain({"LSTop6a.net", "LSTop6b.net"}, 96);
    chain({"LSBottom6a.net", "LSBottom6b.net"}, 96);
}

// Finds the node or creates it, so repeated calls add to the same parameters.
CData& Params(ModelWriter& model) {
    CData& root = model.Root();
    const int at = root.Find("LPRparams");
    if (at >= 0) return *root.At(at).value.GetData();
    return *root.AddData(root.KeyForName("LPRparams"));
}

namespace {

// A reader of accepting nets at the benchmark's character sizes, whose stages cut the inputs
// of the nets to train from training scenes.
struct ScanningReader {
    ModelWriter model;
    CLPReader reader;
    CMipMapper pyramid;
    ScanningReader() {
        AddReaderNets(model);
        // Called only for its effect: the tree has an LPRparams node by the time Init gets it.
        Params(model);
        reader.SetCharSizes(16, 64);
        reader.Init(model.Tree().GetRoot());
        reader.SetMipMapper(&pyramid);
    }
    // 300 scenes of 640 x 400 (one in four without a plate), each read by the reader; `visit`
    // gets the drawn plate, the scene's options, the tangent of the plate's angle and its
    // characters' upright height.
    void Scan(std::mt19937& sceneRng,
              const std::function<void(const DrawnPlate&, const SceneOptions&, float slope, float cap)>& visit) {
        SceneOptions options;
        options.width = 640, options.height = 400;
        options.minPlateWidth = 110, options.maxPlateWidth = 220;
        for (int scene = 0; scene < 300; ++scene) {
            // The frame lives for one round, and the pyramid is given its address. Whatever
            // `visit` wants from the reader or the pyramid, it has to copy before it returns.
            CLPImage frame;
            options.plate = scene % 4 != 3;
            const DrawnPlate drawn = DrawRandomScene(frame, sceneRng, options);
            pyramid.SetImage(&frame);
            reader.ProcessImage();
            visit(drawn, options, static_cast<float>(std::tan(drawn.angle)), static_cast<float>(drawn.cap / std::cos(drawn.angle)));
        }
    }
};


}  // namespace

// The top and the bottom net share this code and the same scenes; they differ in the line asked
// for, the label and the seed that picks the counterexamples. Since the nets in the reader accept
// everything, the search positions come out plentiful, on clutter as well as on text.
HiddenLayerNet TrainLineNet(uint32_t seed, bool bottom, double* accuracy) {
    // The line finder's input as the reader makes it: street scenes (another seed than the
    // held-out ones), the reader's own line-search positions and its strip features of each.
    ScanningReader scan;
    CLPReader& reader = scan.reader;
    std::mt19937 sceneRng(seed + 2000), rng(seed + (bottom ? 3 : 2));
    std::vector<TrainingWindow> windows;
    scan.Scan(sceneRng, [&](const DrawnPlate& drawn, const SceneOptions& options, float slope, float cap) {
        // The drawn line at the strip's column: a strip beside the characters is neither.
        AppendCharLineWindows(reader, [&](float cx) {
            // Without a plate there are no centres to look at, so this test must come first; all
            // strips of such a scene count as having no line.
            if (!options.plate) return -std::numeric_limits<float>::infinity();
            if (cx < drawn.centres.front() - 0.8f * cap || cx > drawn.centres.back() + 0.8f * cap)
                return cx > drawn.centres.front() - 3 * cap && cx < drawn.centres.back() + 3 * cap
                           ? std::numeric_limits<float>::quiet_NaN()
                           : -std::numeric_limits<float>::infinity();
            // The line's height at this column, following the plate's tilt from the first
            // character; the bottom line lies one upright character height lower.
            const float top = drawn.tops.front() + (cx - drawn.centres.front()) * slope;
            return bottom ? top + cap : top;
        }, rng, windows);
    });
    std::vector<Sample> samples;
    for (const TrainingWindow& w : windows) samples.push_back({&w, w.label});
    return TrainHiddenLayerNet(samples, bottom ? "B" : "T", 96, 8, rng, accuracy);
}

HiddenLayerNet TrainTopLineNet(uint32_t seed, double* accuracy) { return TrainLineNet(seed, false, accuracy); }
HiddenLayerNet TrainBottomLineNet(uint32_t seed, double* accuracy) { return TrainLineNet(seed, true, accuracy); }

HiddenLayerNet TrainTopFilterNet(uint32_t seed, double* accuracy) {
    // The top filter's input as the reader makes it (the 18 x 16 window and the nine block
    // samples of every examined block that passes the contrast test) on street scenes of
    // another seed than the held-out ones. A block on the characters, on the level searched for
    // their height, is text; one well away from the plate is not.
    ScanningReader scan;
    CLPReader& reader = scan.reader;
    CMipMapper& pyramid = scan.pyramid;
    std::mt19937 sceneRng(seed + 4000), rng(seed + 4);
    std::vector<TrainingWindow> windows;
    scan.Scan(sceneRng, [&](const DrawnPlate& drawn, const SceneOptions& options, float slope, float cap) {
        AppendTopFilterWindows(reader, pyramid, [&](float X, float Y, uint32_t level) {
            // Scenes without a plate have empty centres and tops, so they are answered before
            // either is touched.
            if (!options.plate) return -1;
            // Each level answers for one octave of heights: level 1 takes 16 up to but not
            // including 32 pixels, level 2 takes 32 up to 64.
            const bool textLevel = cap >= static_cast<float>(8u << level) && cap < static_cast<float>(16u << level);
            // Distance below the line of the tops, following the tilt: 0 at the top of a
            // character, cap at its bottom.
            const float v = Y - (drawn.tops.front() + (X - drawn.centres.front()) * slope);
            const bool near = X > drawn.centres.front() - 1.5f * cap && X < drawn.centres.back() + 1.5f * cap &&
                              v > -1.0f * cap && v < 2.0f * cap;
            const bool inside = X > drawn.centres.front() - 0.5f * cap && X < drawn.centres.back() + 0.5f * cap &&
                                v > 0.1f * cap && v < 0.9f * cap;
            // A block on the characters but on the wrong level is also `near`, so it is dropped
            // and not taught as clutter. Only blocks clear of the plate become counterexamples.
            return inside && textLevel ? 0 : near ? -2 : -1;
        }, rng, windows);
    });
    std::vector<Sample> samples;
    for (const TrainingWindow& w : windows) samples.push_back({&w, w.label});
    return TrainHiddenLayerNet(samples, "F", 297, 8, rng, accuracy);
}

// Plain text: the accuracy, the sizes, one line per hidden neuron (bias, then weights) and one per
// label (character, bias, weights). Nine significant digits bring a float back exactly.
bool SaveHiddenLayerNet(const std::string& path, const HiddenLayerNet& net, double accuracy) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "accuracy %.9g\ninputs %u hidden %zu\n", accuracy, net.inputs, net.Hidden());
    for (std::size_t j = 0; j < net.Hidden(); ++j) {
        std::fprintf(f, "%.9g", static_cast<double>(net.hiddenBias[j]));
        for (uint32_t i = 0; i < net.inputs; ++i) std::fprintf(f, " %.9g", static_cast<double>(net.hiddenWeights[j * net.inputs + i]));
        std::fprintf(f, "\n");
    }
    for (std::size_t k = 0; k < net.labels.size() && k < net.outputBias.size(); ++k) {
        std::fprintf(f, "%c %.9g", net.labels[k], static_cast<double>(net.outputBias[k]));
        for (std::size_t j = 0; j < net.Hidden(); ++j) std::fprintf(f, " %.9g", static_cast<double>(net.outputWeights[k * net.Hidden() + j]));
        std::fprintf(f, "\n");
    }
    // Buffered output can still fail when it is written out, so the result of closing decides
    // whether the file counts as saved.
    return std::fclose(f) == 0;
}

// Reads what SaveHiddenLayerNet writes. On failure the net comes back empty, so a half-read one is
// not used by mistake; `accuracy` may have been set all the same.
bool LoadHiddenLayerNet(const std::string& path, HiddenLayerNet& net, double& accuracy) {
    net = HiddenLayerNet{};
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    std::size_t hidden = 0;
    uint32_t inputs = 0;
    // The sizes are limited before anything is allocated from them: at most 256 hidden neurons and
    // the 369 bytes of a window.
    bool ok = std::fscanf(f, "accuracy %lf inputs %u hidden %zu", &accuracy, &inputs, &hidden) == 3 && hidden > 0 &&
              hidden <= 256 && inputs > 0 && inputs <= 369;
    if (ok) {
        net.inputs = inputs;
        net.hiddenBias.resize(hidden);
        net.hiddenWeights.resize(hidden * inputs);
    }
    for (std::size_t j = 0; ok && j < hidden; ++j) {
        ok = std::fscanf(f, "%f", &net.hiddenBias[j]) == 1;
        for (uint32_t i = 0; ok && i < inputs; ++i) ok = std::fscanf(f, "%f", &net.hiddenWeights[j * inputs + i]) == 1;
    }
    // The blank before %c skips the line end, so the next label is read and not a newline. The
    // loop ends normally when no label is left, while a label with too few numbers makes the load
    // fail.
    for (char c; ok && std::fscanf(f, " %c", &c) == 1;) {
        float bias = 0;
        ok = std::fscanf(f, "%f", &bias) == 1;
        net.labels += c;
        net.outputBias.push_back(bias);
        for (std::size_t j = 0; ok && j < hidden; ++j) {
            float w = 0;
            ok = std::fscanf(f, "%f", &w) == 1;
            net.outputWeights.push_back(w);
        }
    }
    std::fclose(f);
    ok = ok && !net.labels.empty();
    if (!ok) net = HiddenLayerNet{};
    return ok;
}

std::string CommittedNetPath(const char* file) {
#ifdef KW_SOURCE_ROOT
    // The macro has to be a string literal, since it is joined to the path at compile time.
    return std::string(KW_SOURCE_ROOT "/main/lib/lpr/testing/") + file;
#else
    (void)file;
    return {};
#endif
}

namespace {

// The name is both the file to load and the key of the cache. The first request for it loads or
// trains the net; later ones return the stored one. References stay valid as more nets are added,
// because a std::map does not move its elements.
const HiddenLayerNet& SharedNet(const char* file, HiddenLayerNet (*train)(uint32_t, double*), double* accuracy) {
    static std::map<std::string, std::pair<HiddenLayerNet, double>> nets;
    auto it = nets.find(file);
    if (it == nets.end()) {
        HiddenLayerNet net;
        double a = 0;
        // A file that is missing or does not parse leads to training with seed 7, which makes the
        // first use slow but gives a net all the same.
        if (!LoadHiddenLayerNet(CommittedNetPath(file), net, a)) net = train(7, &a);
        it = nets.emplace(file, std::make_pair(std::move(net), a)).first;
    }
    if (accuracy) *accuracy = it->second.second;
    return it->second.first;
}

}  // namespace

const HiddenLayerNet& SharedCharacterNet(double* accuracy) { return SharedNet("character-net.txt", TrainCharacterNet, accuracy); }

const HiddenLayerNet& SharedTopLineNet(double* accuracy) { return SharedNet("top-line-net.txt", TrainTopLineNet, accuracy); }

const HiddenLayerNet& SharedBottomLineNet(double* accuracy) { return SharedNet("bottom-line-net.txt", TrainBottomLineNet, accuracy); }

const HiddenLayerNet& SharedTopFilterNet(double* accuracy) { return SharedNet("top-filter-net.txt", TrainTopFilterNet, accuracy); }

const HiddenLayerNet& SharedMiddleNet(double* accuracy) { return SharedNet("middle-net.txt", TrainMiddleNet, accuracy); }

// Puts the trained nets in place and leaves the rest of the chains to accepting nets. The makers
// hold references, which is sound because the shared nets live as long as the process.
void AddPlateReaderModel(ModelWriter& model) {
    const HiddenLayerNet& topLine = SharedTopLineNet();
    const HiddenLayerNet& bottomLine = SharedBottomLineNet();
    const Maker top = [&topLine](uint32_t in) { return HiddenLayerNetWords(topLine, 'T', in); };
    const Maker bottom = [&bottomLine](uint32_t in) { return HiddenLayerNetWords(bottomLine, 'B', in); };
    const HiddenLayerNet& middle = SharedMiddleNet();
    const Maker centred = [&middle](uint32_t in) { return HiddenLayerNetWords(middle, 'M', in); };
    // The top filter's first net accepts at 0.9: its output is shifted so that 0.9 stands for the
    // trained 0.008, which lets through all but a few blocks of text and drops most of the
    // clutter (higher ones cut plates into runs too short for the line search).
    const HiddenLayerNet& topFilter = SharedTopFilterNet();
    // Moves the logit of 0.008 (-4.82) to that of 0.9 (2.20), a shift of about 7.02.
    const float shift = std::log(0.9f / 0.1f) - std::log(0.008f / 0.992f);
    const Maker text = [&topFilter, shift](uint32_t in) { return HiddenLayerNetWords(topFilter, 'F', in, shift); };
    // The second line net repeats the first and reads the same 96 leading slots. It is built for
    // 105 inputs, since the first one adds 8 hidden neurons and an output.
    AddReaderNets(model, {{"cm3tfa.net", text},
                          {"LSTop6a.net", top},
                          {"LSTop6b.net", top},
                          {"LSBottom6a.net", bottom},
                          {"LSBottom6b.net", bottom},
                          {"LPRms10a.net", centred}});
    CData& p = Params(model);
    // 0.5 is a logit of 0, the point where the trained line label and "none" are equally likely.
    for (const char* key : {"thr_LSTop6a", "thr_LSTop6b", "thr_LSBottom6a", "thr_LSBottom6b"}) p.Add(p.KeyForName(key), 0.5);
    const HiddenLayerNet& characters = SharedCharacterNet();
    model.AddCascade([&](const std::string& group, char net) -> ModelWriter::NetMaker {
        if (net == 'd') return {};
        // Only the groups of a single character, "CA" to "CZ" and "C0" to "C9", decide by the
        // trained net. The groups that hold several characters accept everything, so a window
        // reaches all the single ones.
        if (net == 'c' && group.size() == 2 && group[0] == 'C') {
            const char c = group[1];
            return [&characters, c](uint32_t in) { return HiddenLayerNetWords(characters, c, in); };
        }
        return [](uint32_t in) { return AcceptNet(in); };
    });
    // A digit is read only where its net is sure (0.98): at the plain 0.5 a letter's digit
    // look-alike is kept as the letter's second choice, and the letter/digit check then turns a
    // plate's two letters into digits after the digits beside them.
    for (char d = '0'; d <= '9'; ++d) model.SetGroupThreshold(std::string("C") + d, 'c', 0.98);
}
// A level plate on a plain background, the same on each call because the generator's seed is
// fixed. The gray rises from 70 by less than 60 across the width, with up to 4 levels of noise.
DrawnPlate DrawScene(CLPImage& frame, const std::string& text, double left, double baseline, double cap,
                     uint32_t width, uint32_t height) {
    frame.Create(width, height);
    std::mt19937 rng(11);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) frame.At(x, y) = static_cast<uint8_t>(70 + x * 60 / width + rng() % 5);
    const double w = TextWidth(text, cap);
    FillRect(frame, static_cast<int32_t>(left - 0.3 * cap), static_cast<int32_t>(baseline - 1.4 * cap),
             static_cast<int32_t>(left + w + 0.3 * cap), static_cast<int32_t>(baseline + 0.4 * cap), 232);
    // `tops` stays empty and the angle 0: code that needs the tops has to work with scenes from
    // DrawRandomScene.
    DrawnPlate d{text, left, baseline, cap, {}, {}, 0};
    d.centres = DrawText(frame, text, left, baseline, cap, 24);
    return d;
}

std::string RandomPlateText(std::mt19937& rng) {
    static const std::string letters = "ACEFHKLMNPRTUVWXY", digits = "234579";
    auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
    // Braces evaluate their items from left to right, so the two letters come from the generator
    // in a fixed order.
    std::string text{pick(letters), pick(letters), ' '};
    const int n = 3 + static_cast<int>(rng() % 2);
    for (int i = 0; i < n; ++i) text += pick(digits);
    return text;
}

// Builds a scene in layers: a gray slope, clutter, the plate, then noise over everything. All
// choices come from the caller's generator, so one draw more or less changes the rest of this
// scene and the scenes after it.
DrawnPlate DrawRandomScene(CLPImage& frame, std::mt19937& rng, const SceneOptions& o) {
    std::uniform_real_distribution<double> unit(0, 1);
    auto uniform = [&](double a, double b) { return a + (b - a) * unit(rng); };
    frame.Create(o.width, o.height);
    const double gx = uniform(-60, 60), gy = uniform(-40, 40), base = uniform(70, 150);
    for (uint32_t y = 0; y < o.height; ++y)
        for (uint32_t x = 0; x < o.width; ++x)
            frame.At(x, y) = static_cast<uint8_t>(std::clamp(base + gx * x / o.width + gy * y / o.height, 0.0, 255.0));
    // Clutter: boxes of any gray, thin bars and stripes, the edges a street scene has.
    for (int i = 0; i < 40; ++i) {
        const int32_t w = static_cast<int32_t>(uniform(4, 160)), h = static_cast<int32_t>(uniform(4, 120));
        const int32_t x = static_cast<int32_t>(uniform(-20, o.width)), y = static_cast<int32_t>(uniform(-20, o.height));
        FillRect(frame, x, y, x + w, y + h, static_cast<uint8_t>(uniform(0, 255)));
    }
    for (int i = 0; i < 6; ++i) {  // railings: regular thin stripes
        const int32_t x = static_cast<int32_t>(uniform(0, o.width)), y = static_cast<int32_t>(uniform(0, o.height));
        const int32_t pitch = static_cast<int32_t>(uniform(4, 14));
        const uint8_t v = static_cast<uint8_t>(uniform(0, 255));
        // Stripe and gap share the pitch: a pitch of 9 gives stripes 4 wide and gaps of 5.
        for (int k = 0; k < 12; ++k) FillRect(frame, x + k * pitch, y, x + k * pitch + pitch / 2, y + 40, v);
    }

    // What a scene without a plate returns: no text, no centres and no tops. Callers have to look
    // at `o.plate` before they take the first centre.
    DrawnPlate drawn{"", 0, 0, 0, {}, {}, 0};
    if (o.plate) {
        const std::string text = RandomPlateText(rng);
        const double plateWidth = uniform(o.minPlateWidth, o.maxPlateWidth);
        // The text's width in character heights, plus 0.3 of margin on each side. Text 5 heights
        // wide makes 5.6, so a plate 168 pixels wide gets characters 30 high.
        const double widthPerCap = TextWidth(text, 40) / 40 + 0.6;
        const double cap = plateWidth / widthPerCap;
        const double plateHeight = 1.8 * cap;
        // The plate drawn upright into its own picture, then turned into the frame.
        CLPImage patch;
        // Two pixels more each way leave a border of one around the paper.
        const uint32_t pw = static_cast<uint32_t>(std::ceil(plateWidth)) + 2, ph = static_cast<uint32_t>(std::ceil(plateHeight)) + 2;
        patch.Create(pw, ph);
        patch.Fill(0);
        const uint8_t paper = static_cast<uint8_t>(uniform(200, 245)), ink = static_cast<uint8_t>(uniform(10, 60));
        FillRect(patch, 1, 1, static_cast<int32_t>(pw) - 1, static_cast<int32_t>(ph) - 1, paper);
        // The baseline lies 1.4 heights below the paper's upper edge, so capitals begin 0.4
        // heights below it. The tops worked out further down rest on the same numbers.
        const std::vector<float> centres = DrawText(patch, text, 1 + 0.3 * cap, 1 + 1.4 * cap, cap, ink);
        const double angle = uniform(-o.maxAngleDegrees, o.maxAngleDegrees) * M_PI / 180;
        // Half the plate's width and 10 pixels more: the reach of the square around the centre
        // that the turned plate is drawn in.
        const double margin = plateWidth / 2 + 10;
        const double cx = uniform(margin, o.width - margin), cy = uniform(margin * 0.5 + 20, o.height - margin * 0.5 - 20);
        const double c = std::cos(angle), s = std::sin(angle);
        const int32_t reach = static_cast<int32_t>(margin);
        const int32_t blur = static_cast<int32_t>(rng() % 2);
        CLPImage turned;
        // The square is composed apart from the frame, so the blur below reads only unblurred
        // pixels.
        turned.Create(static_cast<uint32_t>(2 * reach + 1), static_cast<uint32_t>(2 * reach + 1));
        for (int32_t dy = -reach; dy <= reach; ++dy)
            for (int32_t dx = -reach; dx <= reach; ++dx) {
                // A negative coordinate turns into a huge unsigned one, so the test against the
                // width or height catches both sides.
                const uint32_t fx = static_cast<uint32_t>(std::lround(cx) + dx), fy = static_cast<uint32_t>(std::lround(cy) + dy);
                uint8_t& out = turned.At(static_cast<uint32_t>(dx + reach), static_cast<uint32_t>(dy + reach));
                out = fx < o.width && fy < o.height ? frame.At(fx, fy) : 0;
                const double rx = std::lround(cx) + dx - cx, ry = std::lround(cy) + dy - cy;
                // Goes backwards, from the frame pixel to its place in the upright patch, so the
                // turned plate has no holes. The offset is taken from the exact centre, not the
                // rounded one, which keeps the plate's position to a fraction of a pixel.
                const double u = c * rx + s * ry + pw / 2.0 - 0.5, v = -s * rx + c * ry + ph / 2.0 - 0.5;
                // Leaves the background where the patch has no paper and keeps the neighbours at
                // u0 + 1 and v0 + 1 inside: in a patch 100 wide u goes up to 98.5, so the last
                // column read is 99.
                if (u < 0.5 || v < 0.5 || u > pw - 1.5 || v > ph - 1.5) continue;
                const int32_t u0 = static_cast<int32_t>(u), v0 = static_cast<int32_t>(v);
                const double fu = u - u0, fv = v - v0;
                auto at = [&](int32_t a, int32_t b) { return patch.At(static_cast<uint32_t>(a), static_cast<uint32_t>(b)); };
                // Mixes the four surrounding pixels by distance: a quarter of the way from 40 to
                // 80 gives 50.
                const double val = (1 - fv) * ((1 - fu) * at(u0, v0) + fu * at(u0 + 1, v0)) +
                                   fv * ((1 - fu) * at(u0, v0 + 1) + fu * at(u0 + 1, v0 + 1));
                out = static_cast<uint8_t>(std::lround(val));
            }
        for (int32_t dy = -reach; dy <= reach; ++dy)
            for (int32_t dx = -reach; dx <= reach; ++dx) {
                const uint32_t fx = static_cast<uint32_t>(std::lround(cx) + dx), fy = static_cast<uint32_t>(std::lround(cy) + dy);
                if (fx >= o.width || fy >= o.height) continue;
                int32_t sum = 0, n = 0;
                for (int32_t by = -blur; by <= blur; ++by)
                    for (int32_t bx = -blur; bx <= blur; ++bx) {
                        const int32_t tx = dx + reach + bx, ty = dy + reach + by;
                        // At the edge of the square the mean is taken over fewer pixels; n counts
                        // them and is at least 1, because the middle one is always inside.
                        if (tx < 0 || ty < 0 || tx > 2 * reach || ty > 2 * reach) continue;
                        sum += turned.At(static_cast<uint32_t>(tx), static_cast<uint32_t>(ty));
                        ++n;
                    }
                // With blur 0 this copies the pixel back; with blur 1 it is the rounded mean of up
                // to nine.
                frame.At(fx, fy) = static_cast<uint8_t>((sum + n / 2) / n);
            }
        // Here `left` and `baseline` hold the middle of the plate, not its text's left end and
        // baseline as in DrawScene.
        drawn = DrawnPlate{text, cx, cy, cap, {}, {}, angle};
        // The characters' ink centres and capital tops, from the patch into the frame.
        for (float u : centres) {
            // Offsets from the patch's middle, undoing the shift of the mapping above. dv is that
            // of the capitals' top edge, 1 + 0.4 cap, taken half a pixel up to turn an edge into a
            // pixel index.
            const double du = u - pw / 2.0 + 0.5, dv = 1 + 0.4 * cap - 0.5 - ph / 2.0 + 0.5;
            drawn.centres.push_back(static_cast<float>(cx + c * du - s * dv));
            drawn.tops.push_back(static_cast<float>(cy + s * du + c * dv));
        }
    }
    // The noise is as strong throughout one scene, with a deviation between 1 and 5 levels drawn
    // once. It comes last so that it covers plate and background alike and is not smoothed by the
    // blur.
    std::normal_distribution<double> noise(0, uniform(1, 5));
    for (uint32_t y = 0; y < o.height; ++y)
        for (uint32_t x = 0; x < o.width; ++x)
            frame.At(x, y) = static_cast<uint8_t>(std::clamp(frame.At(x, y) + noise(rng), 0.0, 255.0));
    return drawn;
}

}  // namespace kwlib::lprtest

// fontconfig keeps blocks of its configuration parse for the life of the process; the leak
// check would report them at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

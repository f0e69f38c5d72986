#include "main/lib/lpr/testing/lpr_test_plates.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "main/lib/lpr/lpsampler.h"
#include "main/lib/lpr/mipmapper.h"

namespace kwlib::lprtest {

namespace {

constexpr const char* kFace = "DejaVu Sans Mono";
constexpr double kNarrow = 0.78;

// A Cairo context on an A8 surface of the image's size, with the font at the size whose capital
// letters are capHeight pixels high.
struct Ink {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    Ink(uint32_t width, uint32_t height, double capHeight) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(std::max(width, 1u)),
                                             static_cast<int>(std::max(height, 1u)));
        cr = cairo_create(surface);
        cairo_select_font_face(cr, kFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 100);
        cairo_text_extents_t e;
        cairo_text_extents(cr, "H", &e);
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
    Ink(const Ink&) = delete;
    Ink& operator=(const Ink&) = delete;
};

}  // namespace

void FillRect(CLPImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min<int32_t>(x1, static_cast<int32_t>(image.Width()));
    y1 = std::min<int32_t>(y1, static_cast<int32_t>(image.Height()));
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) image.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) = value;
}

double TextWidth(const std::string& text, double capHeight) {
    Ink ink(1, 1, capHeight);
    cairo_text_extents_t e;
    cairo_text_extents(ink.cr, text.c_str(), &e);
    return e.x_advance;
}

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
    cairo_surface_flush(ink.surface);
    const uint8_t* a = cairo_image_surface_get_data(ink.surface);
    const int stride = cairo_image_surface_get_stride(ink.surface);
    for (uint32_t y = 0; y < image.Height(); ++y)
        for (uint32_t xx = 0; xx < image.Width(); ++xx) {
            const uint32_t alpha = a[y * static_cast<uint32_t>(stride) + xx];
            uint8_t& p = image.At(xx, y);
            p = static_cast<uint8_t>((p * (255 - alpha) + inkValue * alpha + 127) / 255);
        }
    return centres;
}

namespace {

int32_t Fixed24(double v) {
    return static_cast<int32_t>(std::clamp(std::round(v * (1 << 24)), -2147483647.0, 2147483647.0));
}

}  // namespace

void CharacterNet::Logits(const float* x, float* hidden, float* logits) const {
    const std::size_t h = Hidden();
    for (std::size_t j = 0; j < h; ++j) {
        const float* w = hiddenWeights.data() + j * 360;
        float v = hiddenBias[j];
        for (int i = 0; i < 360; ++i) v += w[i] * x[i];
        hidden[j] = 1.0f / (1.0f + std::exp(-v));
    }
    for (std::size_t k = 0; k < outputBias.size(); ++k) {
        const float* w = outputWeights.data() + k * h;
        float v = outputBias[k];
        for (std::size_t j = 0; j < h; ++j) v += w[j] * hidden[j];
        logits[k] = v;
    }
}

Words CharacterNetWords(const CharacterNet& net, char character, uint32_t inputs) {
    const std::size_t k = std::string(kPlateCharacters).find(character);
    if (k == std::string::npos || net.outputBias.size() <= k) return RejectNet(inputs);
    const std::size_t h = net.Hidden();
    std::vector<Neuron> neurons;
    // A pixel byte v counts v / 256 and a weight w / 65536 (sum / 2^24): the trained weight of
    // v / 255 is w x 2^24 / 255. A hidden activation a (0 .. 255) stands for a / 256.
    for (std::size_t j = 0; j < h; ++j) {
        Neuron n;
        n.bias = Fixed24(net.hiddenBias[j]);
        Neuron::Dense d{0, {}};
        for (int i = 0; i < 360; ++i) d.weights.push_back(Fixed24(net.hiddenWeights[j * 360 + static_cast<std::size_t>(i)] / 255.0));
        n.dense.push_back(std::move(d));
        neurons.push_back(std::move(n));
    }
    Neuron out;
    out.bias = Fixed24(net.outputBias[k]);
    Neuron::Dense d{static_cast<int32_t>(inputs), {}};
    for (std::size_t j = 0; j < h; ++j) d.weights.push_back(Fixed24(net.outputWeights[k * h + j] / 256.0));
    out.dense.push_back(std::move(d));
    neurons.push_back(std::move(out));
    return NetWords(inputs, 1, neurons);
}

Words LineEdgeNet(uint32_t inputs, bool bottom) {
    // z = (busy rows below the line - busy rows above it - 700) / 300, busyness f1 + f2 + f3.
    const int32_t w = (1 << 24) / 300;
    Neuron n;
    n.bias = -700 * w;
    Neuron::Dense d{0, Words(96, 0)};
    for (int row = 0; row < 16; ++row)
        for (int f = 1; f <= 3; ++f) d.weights[static_cast<std::size_t>(row * 6 + f)] = ((row >= 8) != bottom) ? w : -w;
    n.dense.push_back(d);
    return NetWords(inputs, 1, {n});
}

CharacterNet TrainCharacterNet(uint32_t seed, double* accuracy) {
    std::mt19937 rng(seed);
    const std::string alphabet = kPlateCharacters;
    struct Sample {
        std::vector<float> x;  // 360 pixels / 255
        int label;             // index into the alphabet, -1 for none
    };
    std::vector<Sample> samples;
    std::uniform_real_distribution<double> unit(0, 1);
    // Windows as the reader's OCR samples them: a plate drawn into a frame at some character
    // height, its pyramid, and the sampler mapping the top line to row 3 and the bottom line to
    // row 17 of a strip, 14 strip pixels to a height. The line is placed with the small errors
    // of a line finder.
    std::normal_distribution<double> jitter(0, 1);
    // The windows of one line from xa, ya (its top there) to xb, yb, h high, sampled as the
    // reader's OCR samples them, each labelled by the nearest character centre of `text`.
    auto addLine = [&](CLPImage& frame, float xa, float ya, float xb, float yb, float h,
                       const std::vector<float>& centres, const std::string& text) {
        std::vector<char> codes;
        for (char c : text)
            if (c != ' ') codes.push_back(c);
        CMipMapper pyramid;
        pyramid.SetImage(&frame);
        CLPSampler sampler;
        sampler.SetMipMapper(&pyramid);
        const uint32_t f = static_cast<uint32_t>((xb - xa) * 14 / h + 0.5f);
        CLPImage strip;
        strip.Create(f + 19, 20);
        auto fixed = [](float v) { return static_cast<int32_t>(v * 65536); };
        sampler.SetTransformFromPoints({fixed(xa), fixed(ya)}, {fixed(xa), fixed(ya + h)}, {9 << 16, 3 << 16}, {9 << 16, 17 << 16});
        sampler.Scale(fixed((yb - ya) / (xb - xa)), 0);
        sampler.Sample(strip);
        for (uint32_t c = 0; c <= f + 1; ++c) {
            const float x = xa + (xb - xa) * static_cast<float>(c) / static_cast<float>(f);
            int label = -1;
            float nearest = 1e9f;
            for (std::size_t i = 0; i < centres.size() && i < codes.size(); ++i) {
                const float d = std::fabs(centres[i] - x) / h;
                if (d < nearest) nearest = d, label = static_cast<int>(alphabet.find(codes[i]));
            }
            if (nearest > 0.1f && nearest < 0.3f) continue;  // neither the character nor clearly off it
            if (nearest >= 0.3f) {
                label = -1;
                if (rng() % 3) continue;  // fewer counterexamples than windows
            }
            Sample s{std::vector<float>(360), label};
            for (uint32_t y = 0; y < 20; ++y)
                for (uint32_t xx = 0; xx < 18; ++xx) s.x[y * 18 + xx] = strip.At(c + xx, y) / 255.0f;
            samples.push_back(std::move(s));
        }
    };
    for (int plate = 0; plate < 150; ++plate) {
        std::string text;
        const int n = 4 + static_cast<int>(rng() % 3);
        for (int i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
        if (rng() % 2) text.insert(1 + rng() % (text.size() - 1), " ");
        const double cap = 16 + unit(rng) * 44;
        const double width = TextWidth(text, cap);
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
    for (int scene = 0; scene < 240; ++scene) {
        CLPImage frame;
        const DrawnPlate drawn = DrawRandomScene(frame, sceneRng, options);
        const float slope = static_cast<float>(std::tan(drawn.angle));
        const float cap = static_cast<float>(drawn.cap / std::cos(drawn.angle));
        const float h = cap * static_cast<float>(1 + 0.04 * jitter(rng));
        const float lift = static_cast<float>(0.04 * cap * jitter(rng));
        const float x0 = drawn.centres.front() - cap, x1 = drawn.centres.back() + 0.5f * cap;
        auto topAt = [&](float x) { return drawn.tops.front() + (x - drawn.centres.front()) * slope + lift; };
        addLine(frame, x0, topAt(x0), x1, topAt(x1), h, drawn.centres, drawn.text);
        for (int k = 0; k < 24; ++k) {
            const float wh = static_cast<float>(16 + unit(rng) * 40);
            const float x = static_cast<float>(20 + unit(rng) * (options.width - 40 - 2 * wh));
            const float y = static_cast<float>(10 + unit(rng) * (options.height - 20 - wh));
            // Away from the plate: its neighbourhood is the plate's own counterexamples.
            if (std::fabs(x + wh - drawn.left) < drawn.cap * 4 && std::fabs(y - drawn.baseline) < drawn.cap * 2) continue;
            addLine(frame, x, y, x + 2 * wh, y, wh, {}, "");
        }
    }

    // Softmax over the characters and "none" (whose logit is held at 0), plain stochastic
    // gradient descent on the cross-entropy, through one hidden layer of logistic units.
    const std::size_t classes = alphabet.size(), hidden = kHiddenUnits;
    CharacterNet net;
    std::uniform_real_distribution<float> small(-0.08f, 0.08f);
    net.hiddenWeights.resize(hidden * 360);
    for (float& w : net.hiddenWeights) w = small(rng);
    net.hiddenBias.assign(hidden, 0.0f);
    net.outputWeights.resize(classes * hidden);
    for (float& w : net.outputWeights) w = 4 * small(rng);
    net.outputBias.assign(classes, -1.0f);
    std::vector<std::size_t> order(samples.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<float> h(hidden), z(classes), dh(hidden);
    float rate = 0.1f;
    for (int epoch = 0; epoch < 14; ++epoch, rate *= 0.85f) {
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t idx : order) {
            const Sample& s = samples[idx];
            const float* x = s.x.data();
            net.Logits(x, h.data(), z.data());
            float top = 0;
            for (float v : z) top = std::max(top, v);
            float sum = std::exp(-top);  // "none"
            for (std::size_t k = 0; k < classes; ++k) sum += std::exp(z[k] - top);
            std::fill(dh.begin(), dh.end(), 0.0f);
            for (std::size_t k = 0; k < classes; ++k) {
                const float g = std::exp(z[k] - top) / sum - (s.label == static_cast<int>(k) ? 1.0f : 0.0f);
                if (std::fabs(g) < 1e-4f) continue;
                float* w = net.outputWeights.data() + k * hidden;
                for (std::size_t j = 0; j < hidden; ++j) dh[j] += g * w[j], w[j] -= rate * g * h[j];
                net.outputBias[k] -= rate * g;
            }
            for (std::size_t j = 0; j < hidden; ++j) {
                const float g = dh[j] * h[j] * (1 - h[j]) * rate;
                if (std::fabs(g) < 1e-6f) continue;
                float* w = net.hiddenWeights.data() + j * 360;
                for (int i = 0; i < 360; ++i) w[i] -= g * x[i];
                net.hiddenBias[j] -= g;
            }
        }
    }
    if (accuracy) {
        std::size_t right = 0;
        for (const Sample& s : samples) {
            net.Logits(s.x.data(), h.data(), z.data());
            int best = -1;
            float bestZ = 0;
            for (std::size_t k = 0; k < classes; ++k)
                if (z[k] > bestZ) bestZ = z[k], best = static_cast<int>(k);
            right += best == s.label;
        }
        *accuracy = samples.empty() ? 0 : static_cast<double>(right) / static_cast<double>(samples.size());
    }
    return net;
}

void AddReaderNets(ModelWriter& model, const NetTable& nets) {
    auto chain = [&](std::initializer_list<const char*> names, uint32_t inputs) {
        for (const char* name : names) {
            const auto it = nets.find(name);
            const Maker make = it == nets.end() ? Maker([](uint32_t in) { return AcceptNet(in); }) : it->second;
            if (!make) return;
            const Words words = make(inputs);
            model.AddNet(name, words);
            inputs += static_cast<uint32_t>(words[0]);
        }
    };
    chain({"cm3tfa.net", "cm3tfb.net", "cm3tfc.net", "cm3tfd.net", "cm3tfe.net"}, 297);
    chain({"LPRms10a.net", "LPRms10b.net", "LPRms10c.net", "LPRms10d.net"}, 369);
    chain({"LSTop6a.net", "LSTop6b.net"}, 96);
    chain({"LSBottom6a.net", "LSBottom6b.net"}, 96);
}

CData& Params(ModelWriter& model) {
    CData& root = model.Root();
    const int at = root.Find("LPRparams");
    if (at >= 0) return *root.At(at).value.GetData();
    return *root.AddData(root.KeyForName("LPRparams"));
}

bool SaveCharacterNet(const std::string& path, const CharacterNet& net, double accuracy) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "accuracy %.9g\nhidden %zu\n", accuracy, net.Hidden());
    for (std::size_t j = 0; j < net.Hidden(); ++j) {
        std::fprintf(f, "%.9g", static_cast<double>(net.hiddenBias[j]));
        for (int i = 0; i < 360; ++i) std::fprintf(f, " %.9g", static_cast<double>(net.hiddenWeights[j * 360 + static_cast<std::size_t>(i)]));
        std::fprintf(f, "\n");
    }
    const std::string alphabet = kPlateCharacters;
    for (std::size_t k = 0; k < alphabet.size() && k < net.outputBias.size(); ++k) {
        std::fprintf(f, "%c %.9g", alphabet[k], static_cast<double>(net.outputBias[k]));
        for (std::size_t j = 0; j < net.Hidden(); ++j) std::fprintf(f, " %.9g", static_cast<double>(net.outputWeights[k * net.Hidden() + j]));
        std::fprintf(f, "\n");
    }
    return std::fclose(f) == 0;
}

bool LoadCharacterNet(const std::string& path, CharacterNet& net, double& accuracy) {
    net = CharacterNet{};
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    std::size_t hidden = 0;
    bool ok = std::fscanf(f, "accuracy %lf hidden %zu", &accuracy, &hidden) == 2 && hidden > 0 && hidden <= 256;
    if (ok) {
        net.hiddenBias.resize(hidden);
        net.hiddenWeights.resize(hidden * 360);
    }
    for (std::size_t j = 0; ok && j < hidden; ++j) {
        ok = std::fscanf(f, "%f", &net.hiddenBias[j]) == 1;
        for (int i = 0; ok && i < 360; ++i) ok = std::fscanf(f, "%f", &net.hiddenWeights[j * 360 + static_cast<std::size_t>(i)]) == 1;
    }
    const std::string alphabet = kPlateCharacters;
    for (std::size_t k = 0; ok && k < alphabet.size(); ++k) {
        char c = 0;
        float bias = 0;
        ok = std::fscanf(f, " %c %f", &c, &bias) == 2 && c == alphabet[k];
        net.outputBias.push_back(bias);
        for (std::size_t j = 0; ok && j < hidden; ++j) {
            float w = 0;
            ok = std::fscanf(f, "%f", &w) == 1;
            net.outputWeights.push_back(w);
        }
    }
    std::fclose(f);
    if (!ok) net = CharacterNet{};
    return ok;
}

std::string CommittedCharacterNetPath() {
#ifdef KW_SOURCE_ROOT
    return KW_SOURCE_ROOT "/main/lib/lpr/testing/character-net.txt";
#else
    return {};
#endif
}

const CharacterNet& SharedCharacterNet(double* accuracy) {
    static double trainedAccuracy = 0;
    static const CharacterNet net = [] {
        CharacterNet loaded;
        if (LoadCharacterNet(CommittedCharacterNetPath(), loaded, trainedAccuracy)) return loaded;
        return TrainCharacterNet(7, &trainedAccuracy);
    }();
    if (accuracy) *accuracy = trainedAccuracy;
    return net;
}

void AddPlateReaderModel(ModelWriter& model) {
    const Maker top = [](uint32_t in) { return LineEdgeNet(in, false); };
    const Maker bottom = [](uint32_t in) { return LineEdgeNet(in, true); };
    AddReaderNets(model, {{"LSTop6a.net", top}, {"LSTop6b.net", top}, {"LSBottom6a.net", bottom}, {"LSBottom6b.net", bottom}});
    CData& p = Params(model);
    // The hand-made edge nets answer the lines of turned, blurred plates below 0.5: 0.4 finds
    // many more of them (the OCR, trained on clutter as counterexamples, reads nothing in the
    // clutter lines let through); lower ones find more still, but give one plate several lines
    // whose groups are reported as plates of their own, and cost twice the time.
    for (const char* key : {"thr_LSTop6a", "thr_LSTop6b", "thr_LSBottom6a", "thr_LSBottom6b"}) p.Add(p.KeyForName(key), 0.4);
    const CharacterNet& characters = SharedCharacterNet();
    model.AddCascade([&](const std::string& group, char net) -> ModelWriter::NetMaker {
        if (net == 'd') return {};
        if (net == 'c' && group.size() == 2 && group[0] == 'C') {
            const char c = group[1];
            return [&characters, c](uint32_t in) { return CharacterNetWords(characters, c, in); };
        }
        return [](uint32_t in) { return AcceptNet(in); };
    });
}

DrawnPlate DrawScene(CLPImage& frame, const std::string& text, double left, double baseline, double cap,
                     uint32_t width, uint32_t height) {
    frame.Create(width, height);
    std::mt19937 rng(11);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) frame.At(x, y) = static_cast<uint8_t>(70 + x * 60 / width + rng() % 5);
    const double w = TextWidth(text, cap);
    FillRect(frame, static_cast<int32_t>(left - 0.3 * cap), static_cast<int32_t>(baseline - 1.4 * cap),
             static_cast<int32_t>(left + w + 0.3 * cap), static_cast<int32_t>(baseline + 0.4 * cap), 232);
    DrawnPlate d{text, left, baseline, cap, {}, {}, 0};
    d.centres = DrawText(frame, text, left, baseline, cap, 24);
    return d;
}

std::string RandomPlateText(std::mt19937& rng) {
    static const std::string letters = "ACEFHKLMNPRTUVWXY", digits = "234579";
    auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
    std::string text{pick(letters), pick(letters), ' '};
    const int n = 3 + static_cast<int>(rng() % 2);
    for (int i = 0; i < n; ++i) text += pick(digits);
    return text;
}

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
        for (int k = 0; k < 12; ++k) FillRect(frame, x + k * pitch, y, x + k * pitch + pitch / 2, y + 40, v);
    }

    DrawnPlate drawn{"", 0, 0, 0, {}, {}, 0};
    if (o.plate) {
        const std::string text = RandomPlateText(rng);
        const double plateWidth = uniform(o.minPlateWidth, o.maxPlateWidth);
        const double widthPerCap = TextWidth(text, 40) / 40 + 0.6;
        const double cap = plateWidth / widthPerCap;
        const double plateHeight = 1.8 * cap;
        // The plate drawn upright into its own picture, then turned into the frame.
        CLPImage patch;
        const uint32_t pw = static_cast<uint32_t>(std::ceil(plateWidth)) + 2, ph = static_cast<uint32_t>(std::ceil(plateHeight)) + 2;
        patch.Create(pw, ph);
        patch.Fill(0);
        const uint8_t paper = static_cast<uint8_t>(uniform(200, 245)), ink = static_cast<uint8_t>(uniform(10, 60));
        FillRect(patch, 1, 1, static_cast<int32_t>(pw) - 1, static_cast<int32_t>(ph) - 1, paper);
        const std::vector<float> centres = DrawText(patch, text, 1 + 0.3 * cap, 1 + 1.4 * cap, cap, ink);
        const double angle = uniform(-o.maxAngleDegrees, o.maxAngleDegrees) * M_PI / 180;
        const double margin = plateWidth / 2 + 10;
        const double cx = uniform(margin, o.width - margin), cy = uniform(margin * 0.5 + 20, o.height - margin * 0.5 - 20);
        const double c = std::cos(angle), s = std::sin(angle);
        const int32_t reach = static_cast<int32_t>(margin);
        const int32_t blur = static_cast<int32_t>(rng() % 2);
        CLPImage turned;
        turned.Create(static_cast<uint32_t>(2 * reach + 1), static_cast<uint32_t>(2 * reach + 1));
        for (int32_t dy = -reach; dy <= reach; ++dy)
            for (int32_t dx = -reach; dx <= reach; ++dx) {
                const uint32_t fx = static_cast<uint32_t>(std::lround(cx) + dx), fy = static_cast<uint32_t>(std::lround(cy) + dy);
                uint8_t& out = turned.At(static_cast<uint32_t>(dx + reach), static_cast<uint32_t>(dy + reach));
                out = fx < o.width && fy < o.height ? frame.At(fx, fy) : 0;
                const double rx = std::lround(cx) + dx - cx, ry = std::lround(cy) + dy - cy;
                const double u = c * rx + s * ry + pw / 2.0 - 0.5, v = -s * rx + c * ry + ph / 2.0 - 0.5;
                if (u < 0.5 || v < 0.5 || u > pw - 1.5 || v > ph - 1.5) continue;
                const int32_t u0 = static_cast<int32_t>(u), v0 = static_cast<int32_t>(v);
                const double fu = u - u0, fv = v - v0;
                auto at = [&](int32_t a, int32_t b) { return patch.At(static_cast<uint32_t>(a), static_cast<uint32_t>(b)); };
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
                        if (tx < 0 || ty < 0 || tx > 2 * reach || ty > 2 * reach) continue;
                        sum += turned.At(static_cast<uint32_t>(tx), static_cast<uint32_t>(ty));
                        ++n;
                    }
                frame.At(fx, fy) = static_cast<uint8_t>((sum + n / 2) / n);
            }
        drawn = DrawnPlate{text, cx, cy, cap, {}, {}, angle};
        // The characters' ink centres and capital tops, from the patch into the frame.
        for (float u : centres) {
            const double du = u - pw / 2.0 + 0.5, dv = 1 + 0.4 * cap - 0.5 - ph / 2.0 + 0.5;
            drawn.centres.push_back(static_cast<float>(cx + c * du - s * dv));
            drawn.tops.push_back(static_cast<float>(cy + s * du + c * dv));
        }
    }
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

// Synthetic plates for the plate reader's tests: text drawn with Cairo (DejaVu Sans Mono Bold
// through fontconfig) into 8-bit images, and the reader's nets trained here on what its stages
// cut from drawn plates and street scenes: the top filter on block windows, the line finder on
// strip features, the middle net and the OCR on the windows the reader's OCR sees (characters
// 14 pixels high between rows 3 and 17 of an 18 x 20 window, centred on column 9), with
// neighbours, plate edges, gaps and clutter as counterexamples. Part of the tests and of the
// trainer of the shipped model (kw-lpr-train builds on its training loop), never of the library.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "main/lib/lpr/lpimage.h"
#include "main/lib/lpr/testing/lpr_test_models.h"

namespace kwlib {
class CLPReader;
class CMipMapper;
}  // namespace kwlib

namespace kwlib::lprtest {

// Fills the rectangle [x0, x1) x [y0, y1), cut to the image.
void FillRect(CLPImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value);

// Draws `text` with its first glyph's advance box starting at x and the baseline at y, capital
// letters `capHeight` pixels high, in `ink` over what the image holds. Returns the centre x of
// each character's ink (spaces give none), in pixel coordinates (pixel i spans i .. i + 1).
std::vector<float> DrawText(CLPImage& image, const std::string& text, double x, double baseline, double capHeight,
                            uint8_t ink);
// Width of the text's advances at that cap height.
double TextWidth(const std::string& text, double capHeight);

// The characters the trained OCR knows, those of the tests' plates (look-alikes such as 0 O Q D,
// 8 B 6, 1 I, 5 S, 2 Z are left out; the cascade's nets for them reject).
inline constexpr const char* kPlateCharacters = "234579ACEFHKLMNPRTUVWXY";

// A net of one hidden layer of logistic units over `inputs` window bytes (each / 255: the 360
// pixels row by row, then for the middle net the 9 block statistics) and one output per label,
// trained as a softmax against "none" (whose logit is held at 0), so that an output is above 0
// exactly when its label beats "none". The OCR's net has a label per character of
// kPlateCharacters; the middle net one, "M" (the window is centred on a character); the line
// nets "T" and "B"; the top filter "F".
struct HiddenLayerNet {
    std::string labels;
    uint32_t inputs = 360;
    std::vector<float> hiddenWeights;  // a row of `inputs` per hidden unit
    std::vector<float> hiddenBias;
    std::vector<float> outputWeights;  // a row of Hidden() per label
    std::vector<float> outputBias;     // one per label
    // The window bytes the inputs are, in order; empty: the first `inputs` bytes.
    std::vector<uint16_t> picked;
    std::size_t Hidden() const { return hiddenBias.size(); }
    // The logits of one window's bytes / 255, in the order of `labels`.
    void Logits(const float* x, float* hidden, float* logits) const;
    // The net's inputs (byte / 255) of a window's bytes.
    void Inputs(const uint8_t* bytes, float* x) const;
};

// One window of a net's input as the reader's stages cut it (the OCR's 360 pixels and 9 block
// statistics, or a shorter input in its first bytes), how far its centre lies from the nearest
// character's (in character heights; very far for none), a label, and whether it lies beyond
// the outer characters of its line (past a plate's ends: its rim, edge and what is beside it).
struct TrainingWindow {
    std::array<uint8_t, 369> bytes;
    float offset;
    int label;
    bool beyondEnds = false;
};
// A window and its output index (-1 for none).
struct Sample {
    const TrainingWindow* window;
    int label;
};
// Softmax over the labels and "none" (whose logit is held at 0), plain stochastic gradient
// descent on the cross-entropy through one hidden layer of logistic units, seeded by `rng`.
HiddenLayerNet TrainHiddenLayerNet(const std::vector<Sample>& samples, const std::string& labels, uint32_t inputs,
                                   std::size_t hidden, std::mt19937& rng, double* accuracy, int epochs = 14);
// One step of that descent on one window's inputs x (label -1: none), with scratch of the hidden
// count (h, dh) and the label count (z).
void LearnWindow(HiddenLayerNet& net, const float* x, int label, float rate, float* h, float* z, float* dh);
// That step after the net's hidden activations h and logits z of x are computed (the trainer
// computes them its own faster way).
void LearnFromLogits(HiddenLayerNet& net, const float* x, int label, float rate, const float* h, const float* z, float* dh);

// The OCR's windows along one line from (xa, ya) to (xb, yb) (its top there), h high, as the
// reader's OCR samples them (14 strip pixels to a height, the top on row 3, the bottom on row
// 17), each labelled by the nearest of `centres` (codes[i] its character, an index of `alphabet`).
void AppendLineWindows(const CLPImage& frame, float xa, float ya, float xb, float yb, float h,
                       const std::vector<float>& centres, const std::string& codes, const std::string& alphabet,
                       std::vector<TrainingWindow>& out);
// The character-line finder's windows (16 rows of 6 strip features) at the reader's line-search
// positions of its last frame: lineAt(cx) gives the y of the line the net is to find at a
// strip's column, -infinity where there is none, NaN to leave the strip out.
void AppendCharLineWindows(CLPReader& reader, const std::function<float(float cx)>& lineAt, std::mt19937& rng,
                           std::vector<TrainingWindow>& out);
// The top filter's windows at every examined block of the reader's last frame that passes the
// contrast test: labelAt(x, y, level) of the block's centre in frame pixels gives 0 (text), -1
// (none, one in `keepNone` kept) or -2 (left out).
void AppendTopFilterWindows(CLPReader& reader, CMipMapper& pyramid,
                            const std::function<int(float x, float y, uint32_t level)>& labelAt, std::mt19937& rng,
                            std::vector<TrainingWindow>& out, uint32_t keepNone = 12);

// Trained on windows of random plate strips (seeded), as the reader's OCR cuts them; `accuracy`
// gets the share of training windows classified right (the best output above 0, or none).
HiddenLayerNet TrainCharacterNet(uint32_t seed, double* accuracy = nullptr);
HiddenLayerNet TrainMiddleNet(uint32_t seed, double* accuracy = nullptr);
// The character-line finder's top and bottom nets ("T", "B") over the 6 x 16 row features of a
// strip: the line lies on row 8 of the view.
HiddenLayerNet TrainTopLineNet(uint32_t seed, double* accuracy = nullptr);
HiddenLayerNet TrainBottomLineNet(uint32_t seed, double* accuracy = nullptr);
// The top filter's first net ("F") over the 18 x 16 window and the nine block samples: the block
// lies in the middle of characters of the height searched on its level.
HiddenLayerNet TrainTopFilterNet(uint32_t seed, double* accuracy = nullptr);

// The net as text: the training accuracy, the input and hidden counts, the hidden units (bias
// and weights a line), then a line a label (the label, its bias and its hidden weights). Load
// gives false for a missing or malformed file.
bool SaveHiddenLayerNet(const std::string& path, const HiddenLayerNet& net, double accuracy);
bool LoadHiddenLayerNet(const std::string& path, HiddenLayerNet& net, double& accuracy);
// The committed nets trained with seed 7 (remade by the reader's tests with KW_LPR_RETRAIN=1),
// "character-net.txt", "middle-net.txt",
// "top-line-net.txt", "bottom-line-net.txt" and "top-filter-net.txt"; empty where the source tree is not known.
std::string CommittedNetPath(const char* file);

// The output of `label` as a net of the model: the hidden layer over slots 0 .. inputs - 1 (or
// the picked ones, a dense segment per run of consecutive slots), then the label's output over
// the hidden units, with I = `slots` (the net's pool offset). A label the net lacks gives a net
// that rejects. `logitShift` is added to the output's bias.
Words HiddenLayerNetWords(const HiddenLayerNet& net, char label, uint32_t slots, float logitShift = 0);
// The net's hidden layer as model neurons (the first records of HiddenLayerNetWords).
std::vector<Neuron> HiddenNeurons(const HiddenLayerNet& net);
// A trained weight as the model's fixed point: v x 2^24, rounded and kept in 32 bits.
int32_t Fixed24(double v);

// ---- Reader models and scenes ----

using Maker = std::function<Words(uint32_t inputs)>;
// The reader's nets by file name; every net not named accepts, a null maker leaves it out.
using NetTable = std::map<std::string, Maker>;
// The reader's four net groups under "nets", each net built with its pool offset as I.
void AddReaderNets(ModelWriter& model, const NetTable& nets = {});
// The model root's "LPRparams", made when missing.
CData& Params(ModelWriter& model);
// The nets of seed 7, read from the committed files (trained once per process when they cannot
// be read); `accuracy` as the training's.
const HiddenLayerNet& SharedCharacterNet(double* accuracy = nullptr);
const HiddenLayerNet& SharedMiddleNet(double* accuracy = nullptr);
const HiddenLayerNet& SharedTopLineNet(double* accuracy = nullptr);
const HiddenLayerNet& SharedBottomLineNet(double* accuracy = nullptr);
const HiddenLayerNet& SharedTopFilterNet(double* accuracy = nullptr);
// A model whose line-finder nets respond to character edges and whose OCR names characters with
// the trained character net; the top-filter and middle nets accept what passes their contrast
// tests.
void AddPlateReaderModel(ModelWriter& model);

struct DrawnPlate {
    std::string text;
    double left, baseline, cap;
    std::vector<float> centres;  // of the characters' ink
    // Random scenes only: where each character's capital top lies in the frame (x of its ink's
    // centre, y of the top), and the plate's angle in radians.
    std::vector<float> tops;
    double angle = 0;
};
// A scene (a soft gradient with a little noise) and a white plate with dark text.
DrawnPlate DrawScene(CLPImage& frame, const std::string& text, double left, double baseline, double cap,
                     uint32_t width = 640, uint32_t height = 360);

// A held-out plate text of the one format the tests use: two letters, a space and three or four
// digits, all from kPlateCharacters.
std::string RandomPlateText(std::mt19937& rng);

struct SceneOptions {
    uint32_t width = 1280, height = 720;
    double minPlateWidth = 120, maxPlateWidth = 200;
    double maxAngleDegrees = 4;
    bool plate = true;  // false: the clutter alone
};
// A cluttered scene (gradient, boxes, bars, edges, noise) with, when asked, one white plate of
// random text, width, place and small angle, a little blur, and noise over it all. `drawn.cap`
// is the characters' height, `drawn.left`/`baseline` the plate's centre.
DrawnPlate DrawRandomScene(CLPImage& frame, std::mt19937& rng, const SceneOptions& options = {});

}  // namespace kwlib::lprtest

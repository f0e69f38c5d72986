// COcrCascade: reads one character. Given an 18 x 20 gray window centred on a character and nine
// brightness statistics of it, it scores every letter and digit with a fixed hierarchy of 63
// groups of nets: coarse groups separate sets of look-alike characters, finer groups split them
// and one group per character confirms it. Each group is a cascade of up to four nets that must
// all accept; a group runs only while one of its characters is still in the running.
//
// Model data (children and items of the model root): under "nets" the net nodes "OCR<group>a.net"
// to "OCR<group>c.net" (required), "OCR<group>d.net" (optional) and the int8 array
// "OCR<group>cstradj" (100 little-endian floats, optional; a shorter item is refused); under
// "OCRthresholds" the doubles "<i>a" to "<i>d" of the group at table index i (0.5 when absent).
// A group with a missing or invalid net a, b or c is left out; later groups keep their order and
// the threshold indexes count only the groups added. One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/lib/lpr/lpimage.h"
#include "main/lib/lpr/neuralnet.h"

namespace kwlib {

struct HADataNode;

struct COcrGroup {
    std::string name;
    char characters[40] = {};
    std::unique_ptr<CNeuralNet> nets[4];  // a, b, c, d (d may be none)
    float thresholds[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    std::unique_ptr<CNetValuePool> pool;  // 369 input slots, then the nets' neurons
    int32_t evaluations[4] = {};
    int32_t passes[4] = {};
    std::vector<float> adjustment;  // empty or 100 entries
    // Per net: the shared hidden layer it starts with (-1 for none), its neurons and words.
    int32_t layer[4] = {-1, -1, -1, -1};
    uint32_t layerNeurons[4] = {};
    std::size_t layerWords[4] = {};
    uint32_t layerRead[4] = {};  // the first neuron of the layer that the rest of the net reads
    // Per net: whether what it computes past its shared layer (all of it, without one) reads the
    // window's input slots.
    bool readsInputs[4] = {true, true, true, true};
};

class COcrCascade {
public:
    static constexpr uint32_t kWidth = 18;
    static constexpr uint32_t kHeight = 20;
    static constexpr uint32_t kInputs = kWidth * kHeight + 9;

    COcrCascade() = default;
    COcrCascade(const COcrCascade&) = delete;
    COcrCascade& operator=(const COcrCascade&) = delete;

    // Loads every group of the table from the model root, then the thresholds.
    void Init(HADataNode* root);
    // Nets of the last Init that the model holds but that are broken (their group is left out
    // as when they are missing; a host may refuse such a model, where a missing group is the
    // model's choice).
    uint32_t BrokenNets() const noexcept { return brokenNets_; }
    // False, with the table unchanged, when net a, b or c is missing or invalid.
    bool AddGroup(const char* name, const char* characters, HADataNode* root);
    // Loads the child `key` of the root's "nets" into the net; false when either is missing.
    static bool LoadModelNet(CNeuralNet& net, const char* key, HADataNode* root);

    // characterImage is 18 x 20 (another size scores nothing); statisticBytes points to 9 bytes.
    void Classify(const CLPImage& characterImage, const uint8_t* statisticBytes);
    void Evaluate();
    // A window to classify: 18 x 20 pixels, rows `stride` bytes apart, and its nine statistics.
    struct Window {
        const uint8_t* pixels;
        uint32_t stride;
        uint8_t stats[9];
    };
    // Computes the shared hidden layers of several windows together, each weight loaded once
    // for a few windows instead of once for each; ClassifyPrepared(i) then scores window i as
    // Classify would (at the mark scale of this call: the windows may be scored here). The
    // pixels are read here only.
    void PrepareWindows(const Window* windows, uint32_t count);
    // Scores window `index` of the last PrepareWindows (nothing past them).
    void ClassifyPrepared(uint32_t index);
    // Best and second-best of '0'-'9', 'A'-'Z' by score (above 0; the earlier wins a tie).
    bool GetBestTwo(char& best, float& bestScore, char& second, float& secondScore) const;
    // The nine statistics of the work image into BlockStatsBytes.
    void ComputeBlockStats();
    // For the blocks of rows 6-9 at columns 3-6, 7-10 and 11-14: mean, bright mean, dark mean
    // (of the pixels above and below the mean's integer part; the mean when there are none).
    static void BlockStats(const CLPImage& image, uint8_t out[9]);
    static void BlockStats(const CLPImage& image, float out[9]);

    // Every net's mark times this (1 at first): below 1, the cascade also names characters it
    // is less sure of.
    void SetMarkScale(float scale) noexcept { markScale_ = scale; }
    float MarkScale() const noexcept { return markScale_; }

    float Score(unsigned char c) const noexcept { return scores_[c]; }
    const std::vector<std::unique_ptr<COcrGroup>>& Groups() const noexcept { return groups_; }
    CLPImage& WorkImage() noexcept { return work_; }
    const uint8_t* BlockStatsBytes() const noexcept { return blockStats_; }
    int32_t GlyphTopRow() const noexcept { return glyphTop_; }
    int32_t GlyphBottomRow() const noexcept { return glyphBottom_; }

private:
    uint32_t brokenNets_ = 0;
    float markScale_ = 1.0f;
    std::array<float, 256> scores_{};
    std::array<int32_t, kInputs> inputs_{};  // the window's pixels, then its block statistics
    CLPImage work_;
    uint8_t blockStats_[9] = {};
    const CLPImage* image_ = nullptr;
    const uint8_t* stats_ = nullptr;
    int32_t glyphTop_ = 0;
    int32_t glyphBottom_ = 0;
    std::vector<std::unique_ptr<COcrGroup>> groups_;
    // The nets that start with one hidden layer, one per layer; and per layer, this window's
    // activations once a net has computed them (else null).
    std::vector<const CNeuralNet*> layerOwners_;
    std::vector<const int32_t*> layerValues_;
    // Per layer: its neurons, and whether PrepareWindows computes it (some nets reuse it, and
    // none reads more neurons of it).
    std::vector<uint32_t> layerCounts_;
    std::vector<bool> layerBatched_;
    // The windows of the last PrepareWindows: their inputs, and per layer their activations
    // (empty where the layer could not be computed so; Propagate computes it then).
    uint32_t preparedCount_ = 0;
    std::vector<int32_t> preparedInputs_;
    std::vector<const int32_t*> preparedSets_;
    std::vector<std::vector<int32_t>> preparedLayers_;
    std::vector<int16_t> layerScratch_;
    // Whether the last PrepareWindows scored its windows too (every layer computed there), and
    // their shared layers' activations and scores then.
    bool scoredAhead_ = false;
    std::vector<const int32_t*> preparedValues_;
    std::vector<std::array<float, 256>> preparedScores_;
    void FindSharedLayers();
    // The groups over one window's inputs, the shared layers of layerValues_ as given.
    void Score(const int32_t* inputs);
    // One group over a window's inputs and shared layers (a layer's activations are set there
    // when a net computes it), reading and writing the window's scores.
    void ScoreGroup(COcrGroup& g, const int32_t* inputs, const int32_t** layerValues, std::array<float, 256>& scores);
};

}  // namespace kwlib

#include "main/lib/lpr/ocrcascade.h"

#include <algorithm>
#include <cstring>

#include "main/lib/base/cdata/HAData.h"

namespace kwlib {

namespace {

struct GroupDef {
    const char* name;
    const char* characters;
};

constexpr GroupDef kGroups[] = {
    {"L0_B0", "A4"},    {"L0_B1", "KXVY"},     {"L0_B2", "I1T"},  {"L0_B3", "Z27LEF"},   {"L0_B4", "G6B8S5PRDOC93JU0Q"},
    {"L0_B5", "MWHN"},  {"L1_B0", "KX"},       {"L1_B1", "VY"},   {"L1_B2", "I1"},       {"L1_B3", "Z27"},
    {"L1_B4", "LEF"},   {"L1_B5", "G6B8S5PR"}, {"L1_B6", "DOC0Q"}, {"L1_B7", "93JU"},    {"L1_B8", "MW"},
    {"L1_B9", "HN"},    {"L2_B0", "Z2"},       {"L2_B1", "EF"},   {"L2_B2", "G6B8"},     {"L2_B3", "S5"},
    {"L2_B4", "PR"},    {"L2_B5", "DO0Q"},     {"L2_B6", "93"},   {"L2_B7", "JU"},       {"L3_B0", "G6"},
    {"L3_B1", "B8"},    {"L3_B2", "O0Q"},
};

constexpr char kNetLetters[4] = {'a', 'b', 'c', 'd'};

}  // namespace

bool COcrCascade::LoadModelNet(CNeuralNet& net, const char* key, HADataNode* root) {
    if (!root || !root->owner) return false;
    HADataNode* nets = nullptr;
    HADataNode* child = nullptr;
    if (!root->owner->GetChild(root, "nets", &nets) || !root->owner->GetChild(nets, key, &child)) return false;
    net.Load(*child->tree);
    return true;
}

void COcrCascade::Init(HADataNode* root) {
    work_.Create(kWidth, kHeight);
    work_.Fill(0);
    glyphTop_ = 3 * 65536;
    glyphBottom_ = 17 * 65536;
    groups_.clear();
    brokenNets_ = 0;
    for (const GroupDef& g : kGroups) AddGroup(g.name, g.characters, root);
    char name[3] = {'C', 0, 0};
    for (char c = 'A'; c <= 'Z'; ++c) name[1] = c, AddGroup(name, name + 1, root);
    for (char c = '0'; c <= '9'; ++c) name[1] = c, AddGroup(name, name + 1, root);

    FindSharedLayers();
    HADataNode* thresholds = nullptr;
    const bool haveThresholds = root && root->owner && root->owner->GetChild(root, "OCRthresholds", &thresholds);
    for (std::size_t i = 0; i < groups_.size(); ++i)
        for (int n = 0; n < 4; ++n) {
            float value = 0.5f;
            if (haveThresholds) {
                const std::string key = std::to_string(i) + kNetLetters[n];
                const int at = thresholds->tree->Find(key);
                if (at >= 0 && thresholds->tree->At(at).value.GetType() == CData::dtDouble)
                    value = static_cast<float>(thresholds->tree->At(at).value.GetDouble());
            }
            groups_[i]->thresholds[n] = value;
        }
}

// The model's groups reuse two stacks of hidden layers (the small net's and the character
// net's) in most of their nets; each is computed once a window instead of once a net.
void COcrCascade::FindSharedLayers() {
    layerOwners_.clear();
    layerCounts_.clear();
    layerBatched_.clear();
    preparedCount_ = 0;
    for (const auto& g : groups_)
        for (int n = 0; n < 4; ++n) {
            const CNeuralNet* net = g->nets[n].get();
            g->layer[n] = -1;
            if (!net) continue;
            std::size_t words = 0;
            const uint32_t count = net->LeadingLayerNeurons(kInputs, words);
            // A layer of a few neurons costs less to compute than to look up.
            if (count < 4) continue;
            std::size_t k = 0;
            while (k < layerOwners_.size() && !net->SameLeadingNeurons(*layerOwners_[k], count, words)) ++k;
            if (k == layerOwners_.size()) {
                layerOwners_.push_back(net);
                layerCounts_.push_back(count);
                layerBatched_.push_back(true);
            }
            if (count > layerCounts_[k]) layerBatched_[k] = false;
            g->layer[n] = static_cast<int32_t>(k);
            g->layerNeurons[n] = count;
            g->layerWords[n] = words;
        }
    // A layer that only one net starts with is computed as before.
    std::vector<int> users(layerOwners_.size());
    for (const auto& g : groups_)
        for (int n = 0; n < 4; ++n)
            if (g->layer[n] >= 0) ++users[static_cast<std::size_t>(g->layer[n])];
    for (const auto& g : groups_)
        for (int n = 0; n < 4; ++n) {
            if (g->layer[n] >= 0 && users[static_cast<std::size_t>(g->layer[n])] < 2) g->layer[n] = -1;
            if (!g->nets[n]) continue;
            const CNeuralNet& net = *g->nets[n];
            uint32_t lowest = net.LowestSlotRead(g->layer[n] < 0 ? 0 : g->layerNeurons[n]);
            g->readsInputs[n] = lowest < kInputs;
            // The activations copied into the pool are those the net's own neurons past the layer
            // read, and the later nets of the group, which read the pool after it.
            for (int m = n + 1; m < 4; ++m)
                if (g->nets[m]) lowest = std::min(lowest, g->nets[m]->LowestSlotRead(0));
            g->layerRead[n] = lowest > net.Inputs() ? lowest - net.Inputs() : 0;
        }
    for (std::size_t k = 0; k < users.size(); ++k)
        if (users[k] < 2) layerBatched_[k] = false;
    layerValues_.assign(layerOwners_.size(), nullptr);
    preparedLayers_.assign(layerOwners_.size(), {});
}

bool COcrCascade::AddGroup(const char* name, const char* characters, HADataNode* root) {
    auto group = std::make_unique<COcrGroup>();
    group->name = name;
    std::strncpy(group->characters, characters, sizeof group->characters - 1);
    group->pool = std::make_unique<CNetValuePool>();
    group->pool->Reserve(kInputs);
    for (int n = 0; n < 4; ++n) {
        auto net = std::make_unique<CNeuralNet>();
        net->BindPool(group->pool.get());
        const std::string key = std::string("OCR") + name + kNetLetters[n] + ".net";
        const bool found = LoadModelNet(*net, key.c_str(), root);
        const bool loaded = found && net->IsValid();
        brokenNets_ += found && !loaded;
        // A missing or broken net a, b or c leaves the group out; a missing d leaves only d out.
        if (!loaded && n < 3) return false;
        if (loaded) group->nets[n] = std::move(net);
    }
    for (auto& net : group->nets)
        if (net) net->Prepare();
    for (int n = 0; n < 3; ++n)
        if (!group->nets[n]->IsReady()) return false;
    if (group->nets[3] && !group->nets[3]->IsReady()) group->nets[3].reset();

    HADataNode* nets = nullptr;
    root->owner->GetChild(root, "nets", &nets);
    const int at = nets->tree->Find(std::string("OCR") + name + "cstradj");
    if (at >= 0) {
        const CInt8Array* bytes = nets->tree->At(at).value.GetInt8Array();
        // 100 floats are read: an item shorter than that would be read past its end.
        if (bytes && bytes->size() >= 400) {
            group->adjustment.resize(100);
            std::memcpy(group->adjustment.data(), bytes->data(), 400);
        }
    }
    groups_.push_back(std::move(group));
    return true;
}

void COcrCascade::Classify(const CLPImage& characterImage, const uint8_t* statisticBytes) {
    image_ = &characterImage;
    stats_ = statisticBytes;
    Evaluate();
}

namespace {

// Every group's nets read the same inputs: widened once, copied into each group's pool.
void WidenInputs(const uint8_t* pixels, std::size_t stride, const uint8_t* stats, int32_t* inputs) {
    for (uint32_t y = 0; y < COcrCascade::kHeight; ++y) {
        const uint8_t* row = pixels + std::size_t{y} * stride;
        for (uint32_t x = 0; x < COcrCascade::kWidth; ++x) inputs[y * COcrCascade::kWidth + x] = row[x];
    }
    for (uint32_t k = 0; k < 9; ++k) inputs[COcrCascade::kWidth * COcrCascade::kHeight + k] = stats[k];
}

}  // namespace

void COcrCascade::Evaluate() {
    scores_.fill(0.0f);
    if (!image_ || !stats_ || !image_->Data() || image_->Width() != kWidth || image_->Height() != kHeight) return;
    WidenInputs(image_->Data(), image_->Stride(), stats_, inputs_.data());
    std::fill(layerValues_.begin(), layerValues_.end(), nullptr);
    Score(inputs_.data());
}

void COcrCascade::PrepareWindows(const Window* windows, uint32_t count) {
    preparedCount_ = 0;
    preparedInputs_.resize(std::size_t{count} * kInputs);
    preparedSets_.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t* inputs = preparedInputs_.data() + std::size_t{i} * kInputs;
        WidenInputs(windows[i].pixels, windows[i].stride, windows[i].stats, inputs);
        preparedSets_[i] = inputs;
    }
    // A layer is computed for every window, also where the groups would not have come to it
    // (a few windows in a hundred): the same activations, at a fraction of the memory traffic.
    for (std::size_t k = 0; k < layerOwners_.size(); ++k) {
        std::vector<int32_t>& layer = preparedLayers_[k];
        layer.resize(std::size_t{count} * layerCounts_[k]);
        if (count == 0 || !layerBatched_[k] ||
            !layerOwners_[k]->PropagateLeadingLayer(preparedSets_.data(), kInputs, count, layerCounts_[k], layer.data(),
                                                    layerScratch_))
            layer.clear();
    }
    preparedCount_ = count;
    // With every layer computed here, the windows are scored group by group: a group's nets and
    // pool stay in the caches over all the windows, where window by window every group's weights
    // were loaded again for each. Each group still sees the windows in order, and a window's
    // scores reach the later groups as they would: the same reads.
    scoredAhead_ = count > 0 && std::none_of(preparedLayers_.begin(), preparedLayers_.end(),
                                             [](const std::vector<int32_t>& l) { return l.empty(); });
    if (!scoredAhead_) return;
    const std::size_t layers = layerOwners_.size();
    preparedValues_.resize(std::size_t{count} * layers);
    for (uint32_t i = 0; i < count; ++i)
        for (std::size_t k = 0; k < layers; ++k)
            preparedValues_[i * layers + k] = preparedLayers_[k].data() + std::size_t{i} * layerCounts_[k];
    preparedScores_.resize(count);
    for (auto& s : preparedScores_) s.fill(0.0f);
    for (const auto& g : groups_)
        for (uint32_t i = 0; i < count; ++i)
            ScoreGroup(*g, preparedInputs_.data() + std::size_t{i} * kInputs, preparedValues_.data() + i * layers,
                       preparedScores_[i]);
}

void COcrCascade::ClassifyPrepared(uint32_t index) {
    scores_.fill(0.0f);
    if (index >= preparedCount_) return;
    if (scoredAhead_) {
        scores_ = preparedScores_[index];
        return;
    }
    for (std::size_t k = 0; k < layerOwners_.size(); ++k) {
        const std::vector<int32_t>& layer = preparedLayers_[k];
        layerValues_[k] = layer.empty() ? nullptr : layer.data() + std::size_t{index} * layerCounts_[k];
    }
    Score(preparedInputs_.data() + std::size_t{index} * kInputs);
}

void COcrCascade::Score(const int32_t* inputs) {
    for (const auto& g : groups_) ScoreGroup(*g, inputs, layerValues_.data(), scores_);
}

void COcrCascade::ScoreGroup(COcrGroup& g, const int32_t* inputs, const int32_t** layerValues,
                             std::array<float, 256>& scores) {
    // The group's pool gets the window's inputs only when one of its nets reads them: most reuse
    // both layers and read only their activations past them.
    bool inputsSet = false;
    auto propagate = [&](int n) {
        CNeuralNet& net = *g.nets[n];
        const int32_t layer = g.layer[n];
        const int32_t** values = layer < 0 ? nullptr : &layerValues[static_cast<std::size_t>(layer)];
        if (!inputsSet && ((values && !*values) || g.readsInputs[n])) {
            g.pool->SetValues(0, inputs, kInputs);
            inputsSet = true;
        }
        if (!values) return net.Propagate();
        if (*values) return net.PropagateReusing(*values, g.layerNeurons[n], g.layerWords[n], g.layerRead[n]);
        net.Propagate();
        *values = net.Activations();
    };
    bool running = false;
    for (const char* c = g.characters; *c && !running; ++c) running = scores[static_cast<unsigned char>(*c)] >= 0;
    if (!running) return;
    float o = -1.0f;
    bool passedC = false;
    for (int n = 0; n < 3; ++n) {
        CNeuralNet& net = *g.nets[n];
        ++g.evaluations[n];
        propagate(n);
        const float v = net.Output() / 65536.0f;
        if (v < g.thresholds[n] * markScale_) {
            o = -1.0f;
            break;
        }
        ++g.passes[n];
        o = v;
        passedC = n == 2;
        if (n == 2 && !g.adjustment.empty()) {
            const std::vector<float>& t = g.adjustment;
            const float scaled = v * 100.0f;
            const int k = static_cast<int>(scaled);
            if (k > 98)
                o = 1.0f;
            else if (k <= 0)
                o = 0.0f;
            else
                o = t[k - 1] + (scaled - static_cast<float>(k)) * (t[k] - t[k - 1]);
        }
    }
    if (passedC && g.nets[3]) {
        CNeuralNet& d = *g.nets[3];
        ++g.evaluations[3];
        propagate(3);
        if (d.Output() / 65536.0f < g.thresholds[3] * markScale_)
            o = -1.0f;
        else
            ++g.passes[3];
    }
    for (const char* c = g.characters; *c; ++c) scores[static_cast<unsigned char>(*c)] = o;
}

bool COcrCascade::GetBestTwo(char& best, float& bestScore, char& second, float& secondScore) const {
    best = second = 0;
    bestScore = secondScore = 0.0f;
    auto consider = [&](char c) {
        const float s = scores_[static_cast<unsigned char>(c)];
        if (s > secondScore) {
            second = c;
            secondScore = s;
            if (secondScore > bestScore) {
                std::swap(best, second);
                std::swap(bestScore, secondScore);
            }
        }
    };
    for (char c = '0'; c <= '9'; ++c) consider(c);
    for (char c = 'A'; c <= 'Z'; ++c) consider(c);
    return best != 0;
}

void COcrCascade::BlockStats(const CLPImage& image, float out[9]) {
    std::fill(out, out + 9, 0.0f);
    if (!image.Data() || image.Width() < 15 || image.Height() < 10) return;
    for (int b = 0; b < 3; ++b) {
        const uint32_t x0 = 3 + 4 * static_cast<uint32_t>(b);
        uint32_t px[16];
        uint32_t sum = 0;
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) sum += px[4 * y + x] = image.At(x0 + x, 6 + y);
        const float mean = static_cast<float>(sum) * 0.0625f;
        const auto m = static_cast<uint32_t>(mean);
        // Without branches: a window's pixels fall either side of its mean at random, and this
        // runs for every window the line walk samples.
        uint32_t brightSum = 0, brightN = 0, darkSum = 0, darkN = 0;
        for (const uint32_t p : px) {
            const uint32_t bright = p > m, dark = p < m;
            brightSum += bright * p, brightN += bright;
            darkSum += dark * p, darkN += dark;
        }
        out[3 * b] = mean;
        out[3 * b + 1] = brightN ? static_cast<float>(brightSum) / static_cast<float>(brightN) : mean;
        out[3 * b + 2] = darkN ? static_cast<float>(darkSum) / static_cast<float>(darkN) : mean;
    }
}

void COcrCascade::BlockStats(const CLPImage& image, uint8_t out[9]) {
    float values[9];
    BlockStats(image, values);
    for (int k = 0; k < 9; ++k) out[k] = static_cast<uint8_t>(values[k]);
}

void COcrCascade::ComputeBlockStats() { BlockStats(work_, blockStats_); }

}  // namespace kwlib

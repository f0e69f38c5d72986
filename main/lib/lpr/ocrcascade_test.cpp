#include "main/lib/lpr/ocrcascade.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "main/lib/base/cdata/HAData.h"
#include "main/lib/lpr/lpr_test_files.h"
#include "main/lib/lpr/testing/lpr_test_models.h"

namespace kwlib {
namespace {

using lprtest::AcceptNet;
using lprtest::CascadeGroups;
using lprtest::IdentityNet;
using lprtest::ModelWriter;
using lprtest::RejectNet;
using lprtest::Words;
using NetMaker = ModelWriter::NetMaker;

// Every group accepts unless `override` names a different net for "<group><letter>";
// an empty maker there leaves that net out.
void AddNets(ModelWriter& model, const std::map<std::string, NetMaker>& override = {}) {
    model.AddCascade([&](const std::string& group, char net) -> NetMaker {
        const auto it = override.find(group + net);
        if (it != override.end()) return it->second;
        if (net == 'd') return {};
        return [](uint32_t inputs) { return AcceptNet(inputs); };
    });
}

// Every group accepts, but each character's own net c is the one `netC` makes for it.
void AddCharacterNets(ModelWriter& model, const std::function<NetMaker(char)>& netC) {
    model.AddCascade([&](const std::string& group, char net) -> NetMaker {
        if (net == 'd') return {};
        if (net == 'c' && group.size() == 2 && group[0] == 'C') return netC(group[1]);
        return [](uint32_t inputs) { return AcceptNet(inputs); };
    });
}

// A cascade read from a written model file, as the reader gets it.
struct Loaded {
    lprtest::ScratchDir dir;
    HAData tree;
    COcrCascade cascade;
    CLPImage window;
    uint8_t stats[9] = {};
    explicit Loaded(ModelWriter& model) {
        EXPECT_TRUE(model.RoundTrip(dir.File("lpr.lprdat"), tree));
        cascade.Init(tree.GetRoot());
        window.Create(18, 20);
        window.Fill(128);
    }
    void Classify() { cascade.Classify(window, stats); }
    const COcrGroup* Group(const std::string& name) const {
        for (const auto& g : cascade.Groups())
            if (g->name == name) return g.get();
        return nullptr;
    }
};

TEST(COcrCascade, AcceptingModelScoresEveryCharacterAndBreaksTiesInReadingOrder) {
    ModelWriter model;
    AddNets(model);
    Loaded l(model);
    ASSERT_EQ(l.cascade.Groups().size(), 63u);
    for (std::size_t i = 0; i < CascadeGroups().size(); ++i) {
        EXPECT_EQ(l.cascade.Groups()[i]->name, CascadeGroups()[i].first);
        EXPECT_STREQ(l.cascade.Groups()[i]->characters, CascadeGroups()[i].second.c_str());
    }
    EXPECT_EQ(l.cascade.GlyphTopRow(), 196608);
    EXPECT_EQ(l.cascade.GlyphBottomRow(), 1114112);
    l.Classify();
    for (const char* c = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"; *c; ++c) EXPECT_FLOAT_EQ(l.cascade.Score(*c), 255 / 256.0f);
    EXPECT_EQ(l.cascade.Score('a'), 0.0f);  // no group holds it
    char best, second;
    float bestScore, secondScore;
    ASSERT_TRUE(l.cascade.GetBestTwo(best, bestScore, second, secondScore));
    EXPECT_EQ(best, '0');
    EXPECT_EQ(second, '1');
    for (const auto& g : l.cascade.Groups()) {
        EXPECT_EQ(g->evaluations[0], 1) << g->name;
        EXPECT_EQ(g->evaluations[3], 0) << g->name;  // no net d
        EXPECT_FLOAT_EQ(g->thresholds[2], 0.5f);     // no "OCRthresholds"
    }
}

// Every group's net c starts with one hidden layer, computed once a window, and its output also
// reads a pixel itself: each group's pool must get the pixels its nets read past the shared
// layer, the window's and not the one's before.
TEST(COcrCascade, SharedLayersLeaveNoPixelOfTheWindowBefore) {
    ModelWriter model;
    model.AddCascade([](const std::string&, char net) -> NetMaker {
        if (net == 'd') return {};
        if (net != 'c') return [](uint32_t inputs) { return AcceptNet(inputs); };
        return [](uint32_t inputs) {
            const int32_t kW = 1 << 16;  // one input level adds 1/256 to the net input
            std::vector<lprtest::Neuron> neurons(4, lprtest::Neuron{0, {{0, Words(360, kW / 4)}}, {}});
            neurons.push_back({1 << 24, {{static_cast<int32_t>(inputs), {0, 0, 0, 0}}}, {{{5, kW}}}});
            return lprtest::NetWords(inputs, 1, neurons);
        };
    });
    Loaded earlier(model), fresh(model);
    earlier.window.At(5, 0) = 200;
    earlier.Classify();
    for (Loaded* l : {&earlier, &fresh}) {
        l->window.At(5, 0) = 30;
        l->Classify();
    }
    // Every group's net c gives 256 / (1 + e^-(1 + 30 / 256)) / 256: index 13117 of the table.
    CNeuralNet unit;
    unit.SetSigmaGain(65536);
    const float expected = static_cast<float>(unit.SigmaTable()[13117]) / 256.0f;
    for (const char* c = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"; *c; ++c) {
        EXPECT_EQ(fresh.cascade.Score(*c), expected) << *c;
        EXPECT_EQ(earlier.cascade.Score(*c), expected) << *c;
    }
}

// Every group's net c starts with the same two hidden layers, the second over the first, and has
// an output of its own: the cascade computes both layers once a window, and each score is the
// one its net gives alone.
TEST(COcrCascade, SharedSecondLayerScoresAsEachNetAlone) {
    const int32_t kW = 1 << 16;
    auto netC = [&](char c) {
        return [=](uint32_t inputs) {
            std::vector<lprtest::Neuron> neurons;
            for (int32_t j = 0; j < 4; ++j)
                neurons.push_back({-kW * 64 * j, {{0, Words(360, kW / 200 * (j + 1))}}, {}});
            const int32_t first = static_cast<int32_t>(inputs);
            for (int32_t m = 0; m < 3; ++m)
                neurons.push_back(
                    {-kW * 300, {{first, {kW / 8 * (m + 1), -kW / 8 * m, kW / 4, kW / 8 * (3 - m)}}}, {}});
            neurons.push_back({-kW * 20 * (c % 7), {{first + 4, {kW / 8 * (c % 5), kW / 4, -kW / 8 * (c % 3)}}}, {}});
            return lprtest::NetWords(inputs, 1, neurons);
        };
    };
    ModelWriter model;
    AddCharacterNets(model, [&](char c) -> NetMaker { return netC(c); });
    Loaded l(model);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 18; ++x) l.window.At(x, y) = static_cast<uint8_t>((x * 37 + y * 11) % 256);
    l.Classify();
    std::vector<uint8_t> pixels(369);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 18; ++x) pixels[y * 18 + x] = l.window.At(x, y);
    std::set<float> scores;
    for (const char* c = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"; *c; ++c) {
        const COcrGroup* g = l.Group(std::string("C") + *c);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->layerNeurons[2], 7u) << *c;
        // Alone over the window, the statistics and nets a and b (one accepting neuron each).
        CNeuralNet alone;
        alone.Load(lprtest::NetNode(netC(*c)(371)));
        alone.Prepare();
        std::vector<uint8_t> bytes(371, 255);
        std::copy(pixels.begin(), pixels.end(), bytes.begin());
        alone.Run(bytes.data());
        const float expected = static_cast<float>(alone.Output()) / 65536.0f;
        scores.insert(expected);
        if (expected >= 0.5f)
            EXPECT_EQ(l.cascade.Score(*c), expected) << *c;
        else
            EXPECT_EQ(l.cascade.Score(*c), -1.0f) << *c;
    }
    EXPECT_GT(scores.size(), 3u);  // the outputs differ
}

// Windows whose shared layers are computed together score as each classified alone: two hidden
// layers, an output that also reads a pixel and the statistics, more windows than one pass
// takes; the groups count the same evaluations, and a window past the prepared ones scores none.
TEST(COcrCascade, PreparedWindowsScoreAsEachClassifiedAlone) {
    const int32_t kW = 1 << 16;
    auto netC = [&](char c) {
        return [=](uint32_t inputs) {
            std::vector<lprtest::Neuron> neurons;
            for (int32_t j = 0; j < 6; ++j)
                neurons.push_back({-kW * 64 * j, {{0, Words(369, kW / 300 * (j + 1) * (j % 2 ? 1 : -1))}}, {}});
            const int32_t first = static_cast<int32_t>(inputs);
            for (int32_t m = 0; m < 3; ++m)
                neurons.push_back(
                    {-kW * 200,
                     {{first, {kW / 8 * (m + 1), -kW / 8 * m, kW / 4, kW / 8 * (3 - m), kW / 16, -kW / 16}}},
                     {}});
            neurons.push_back({-kW * 20 * (c % 7),
                               {{first + 6, {kW / 8 * (c % 5), kW / 4, -kW / 8 * (c % 3)}}},
                               {{{5 + c % 11, kW / 64}, {361, -kW / 32}}}});
            return lprtest::NetWords(inputs, 1, neurons);
        };
    };
    ModelWriter model;
    AddCharacterNets(model, [&](char c) -> NetMaker { return netC(c); });
    Loaded alone(model), together(model);
    constexpr uint32_t kWindows = 11;
    std::vector<uint8_t> strip(40 * 20);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 40; ++x) strip[y * 40 + x] = static_cast<uint8_t>((x * x * 37 + y * 11 + x * y) % 256);
    std::vector<COcrCascade::Window> windows(kWindows);
    for (uint32_t i = 0; i < kWindows; ++i) {
        windows[i].pixels = strip.data() + 2 * i;
        windows[i].stride = 40;
        for (uint32_t k = 0; k < 9; ++k) windows[i].stats[k] = static_cast<uint8_t>(40 * k + 17 * i);
    }
    together.cascade.PrepareWindows(windows.data(), kWindows);
    std::set<float> scores;
    for (uint32_t i = 0; i < kWindows; ++i) {
        SCOPED_TRACE(i);
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 18; ++x) alone.window.At(x, y) = windows[i].pixels[y * 40 + x];
        std::memcpy(alone.stats, windows[i].stats, 9);
        alone.Classify();
        together.cascade.ClassifyPrepared(i);
        for (const char* c = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"; *c; ++c) {
            EXPECT_EQ(together.cascade.Score(*c), alone.cascade.Score(*c)) << *c;
            scores.insert(alone.cascade.Score(*c));
        }
    }
    EXPECT_GT(scores.size(), 10u);  // the windows and characters score apart
    for (std::size_t g = 0; g < alone.cascade.Groups().size(); ++g)
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(together.cascade.Groups()[g]->evaluations[n], alone.cascade.Groups()[g]->evaluations[n]);
    together.cascade.ClassifyPrepared(kWindows);
    EXPECT_EQ(together.cascade.Score('0'), 0.0f);
}

TEST(COcrCascade, ARejectingCoarseGroupPrunesItsCharacters) {
    ModelWriter model;
    AddNets(model, {{"L0_B0a", [](uint32_t in) { return RejectNet(in); }},
                    {"CBd", [](uint32_t in) { return RejectNet(in); }},
                    {"C7c", [](uint32_t in) { return IdentityNet(in, 0); }}});
    Loaded l(model);
    l.window.At(0, 0) = 200;  // C7's net c sees pixel (0, 0)
    l.Classify();
    EXPECT_EQ(l.cascade.Score('A'), -1.0f);
    EXPECT_EQ(l.cascade.Score('4'), -1.0f);
    EXPECT_EQ(l.Group("CA")->evaluations[0], 0);  // never evaluated
    EXPECT_EQ(l.Group("C4")->evaluations[0], 0);
    EXPECT_EQ(l.Group("L0_B0")->passes[0], 0);
    EXPECT_EQ(l.cascade.Score('B'), -1.0f);  // net d rejected after c passed
    EXPECT_EQ(l.Group("CB")->evaluations[3], 1);
    EXPECT_EQ(l.Group("CB")->passes[2], 1);
    // A group without net d: the value of net c is the score.
    EXPECT_FLOAT_EQ(l.cascade.Score('7'), l.cascade.Groups()[0]->nets[0]->SigmaTable()[12000 + 2250] / 256.0f);

    l.window.At(0, 0) = 100;  // C7's net c now below 0.5: rejected
    l.Classify();
    EXPECT_EQ(l.cascade.Score('7'), -1.0f);
    char best, second;
    float bestScore, secondScore;
    ASSERT_TRUE(l.cascade.GetBestTwo(best, bestScore, second, secondScore));
    EXPECT_EQ(best, '0');
}

TEST(COcrCascade, AdjustmentTableMapsNetCsValue) {
    std::vector<float> table(100);
    for (int i = 0; i < 100; ++i) table[i] = 0.2f + i * 0.005f;
    CInt8Array bytes(400);
    std::memcpy(bytes.data(), table.data(), 400);
    ModelWriter model;
    AddNets(model, {{"CAc", [](uint32_t in) { return IdentityNet(in, 0); }},
                    {"CBc", [](uint32_t in) { return RejectNet(in); }},
                    {"CCc", [](uint32_t in) { return IdentityNet(in, 0); }}});
    model.AddNetsItem("OCRCAcstradj", bytes);
    model.AddNetsItem("OCRCBcstradj", bytes);
    model.AddNetsItem("OCRCDcstradj", bytes);  // CD accepts with 255/256: above 0.98
    model.AddNetsItem("OCRCCcstradj", CInt8Array(bytes.begin(), bytes.begin() + 396));  // short: refused
    model.SetThreshold("28c", 0.0);  // CB's net c: output 0 passes
    model.SetThreshold("29c", 0.0);
    Loaded l(model);
    ASSERT_EQ(l.Group("CA")->adjustment.size(), 100u);
    EXPECT_TRUE(l.Group("CC")->adjustment.empty());
    EXPECT_FLOAT_EQ(l.Group("CB")->thresholds[2], 0.0f);
    struct Case {
        uint8_t pixel;
        float want;
    };
    auto between = [&](uint8_t pixel) {
        const float v = l.cascade.Groups()[0]->nets[0]->SigmaTable()[12000 + (pixel - 128) * 1000 / 32] / 256.0f;
        const int k = static_cast<int>(v * 100.0f);
        return table[k - 1] + (v * 100.0f - k) * (table[k] - table[k - 1]);
    };
    const Case cases[] = {
        {128, table[49]},     // exactly 0.5: k = 50, T[49]
        {187, between(187)},  // 0.73: between T[72] and T[73]
        {255, between(255)},  // 251 / 256 = 0.98: k = 98 is still interpolated
    };
    for (const Case& c : cases) {
        l.window.At(0, 0) = c.pixel;
        l.Classify();
        EXPECT_FLOAT_EQ(l.cascade.Score('A'), c.want) << int(c.pixel);
        if (c.pixel == 128) {
            EXPECT_FLOAT_EQ(l.cascade.Score('C'), 0.5f);  // no table: the raw value
        }
    }
    EXPECT_EQ(l.cascade.Score('B'), 0.0f);  // output 0 maps to 0
    EXPECT_EQ(l.cascade.Score('D'), 1.0f);  // above 0.98 maps to 1
}

TEST(COcrCascade, MissingNetsDropTheirGroupAndShiftTheThresholdIndexes) {
    ModelWriter model;
    AddNets(model, {{"L1_B3b", {}}});
    model.SetThreshold("9a", 0.999);   // with L1_B3 absent, index 9 is L1_B4 "LEF"
    model.SetThreshold("0a", 0.99);    // L0_B0 still passes 255/256
    model.SetThreshold("1b", 0.9999);  // L0_B1 rejects at net b
    Loaded l(model);
    ASSERT_EQ(l.cascade.Groups().size(), 62u);
    EXPECT_EQ(l.Group("L1_B3"), nullptr);
    EXPECT_EQ(l.cascade.Groups()[9]->name, "L1_B4");
    l.Classify();
    for (char c : std::string("LEF")) EXPECT_EQ(l.cascade.Score(c), -1.0f) << c;
    for (char c : std::string("Z27A4")) EXPECT_GT(l.cascade.Score(c), 0.99f) << c;
    for (char c : std::string("KXVY")) EXPECT_EQ(l.cascade.Score(c), -1.0f) << c;
    EXPECT_EQ(l.Group("L0_B1")->passes[0], 1);
    EXPECT_EQ(l.Group("L0_B1")->passes[1], 0);
}

// Accepting nets output 255/256: a mark above that passes only when the scale lowers it, for
// net a as for net d.
TEST(COcrCascade, TheMarkScaleLowersEveryNetsMark) {
    ModelWriter model;
    AddNets(model, {{"C7d", [](uint32_t inputs) { return AcceptNet(inputs); }}});
    model.SetGroupThreshold("CL", 'a', 1.2);
    model.SetGroupThreshold("C7", 'd', 1.2);
    Loaded l(model);
    EXPECT_EQ(l.cascade.MarkScale(), 1.0f);
    struct Case {
        float scale;
        bool passes;
    };
    for (const Case c : {Case{1.0f, false}, Case{0.8f, true}, Case{0.6f, true}, Case{1.0f, false}}) {
        SCOPED_TRACE(c.scale);
        l.cascade.SetMarkScale(c.scale);
        l.Classify();
        for (char ch : std::string("L7")) EXPECT_EQ(l.cascade.Score(ch) > 0, c.passes) << ch;
        EXPECT_GT(l.cascade.Score('Z'), 0.99f);
    }
}

TEST(COcrCascade, BrokenModelsLoadNothingTheyCannotRead) {
    ModelWriter model;
    AddNets(model, {{"CAa", [](uint32_t in) { return AcceptNet(in + 1); }},          // I not the pool offset
                    {"CBb", [](uint32_t) { return Words{1, 2}; }},                   // header cut
                    {"CCd", [](uint32_t in) { return lprtest::NetWords(in, 1, {lprtest::Neuron{0, {}, {{{99999, 1}}}}}); }}});
    Loaded l(model);
    EXPECT_EQ(l.Group("CA"), nullptr);
    EXPECT_EQ(l.Group("CB"), nullptr);
    ASSERT_NE(l.Group("CC"), nullptr);
    EXPECT_EQ(l.Group("CC")->nets[3], nullptr);  // a broken net d is left out alone
    EXPECT_EQ(l.cascade.BrokenNets(), 3u);  // the reader refuses such a model
    l.Classify();
    EXPECT_GT(l.cascade.Score('C'), 0.99f);
    EXPECT_EQ(l.cascade.Score('A'), 0.99609375f);  // from L0_B0: its own group is absent

    // No model at all, or no "nets": an empty cascade that reports nothing.
    HAData empty;
    COcrCascade none;
    none.Init(empty.GetRoot());
    EXPECT_TRUE(none.Groups().empty());
    EXPECT_EQ(none.BrokenNets(), 0u);  // missing nets are no broken ones
    none.Classify(l.window, l.stats);
    char best, second;
    float bs, ss;
    EXPECT_FALSE(none.GetBestTwo(best, bs, second, ss));
    EXPECT_EQ(best, 0);
    EXPECT_EQ(bs, 0.0f);
    COcrCascade nothing;
    nothing.Init(nullptr);
    EXPECT_TRUE(nothing.Groups().empty());
    // A window of another size scores nothing instead of filling the wrong slots.
    CLPImage wide;
    wide.Create(20, 20);
    l.cascade.Classify(wide, l.stats);
    EXPECT_EQ(l.cascade.Score('0'), 0.0f);
}

TEST(COcrCascade, BlockStatistics) {
    COcrCascade cascade;
    cascade.Init(nullptr);
    CLPImage& w = cascade.WorkImage();
    ASSERT_EQ(w.Width(), 18u);
    // Block 0 (columns 3-6): half 10, half 30; block 1 flat 77; block 2 one bright pixel.
    for (uint32_t y = 6; y < 10; ++y)
        for (uint32_t x = 3; x < 15; ++x) w.At(x, y) = x < 7 ? (x < 5 ? 10 : 30) : x < 11 ? 77 : 0;
    w.At(14, 9) = 160;
    cascade.ComputeBlockStats();
    const uint8_t* s = cascade.BlockStatsBytes();
    EXPECT_EQ((std::vector<int>(s, s + 9)), (std::vector<int>{20, 30, 10, 77, 77, 77, 10, 160, 0}));
}

}  // namespace
}  // namespace kwlib

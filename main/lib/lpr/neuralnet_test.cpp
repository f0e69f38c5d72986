#include "main/lib/lpr/neuralnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/lpr/testing/lpr_test_models.h"

namespace kwlib {
namespace {

using lprtest::Bytes;
using lprtest::Neuron;
using lprtest::NetWords;
using lprtest::Words;

using lprtest::NetNode;

TEST(CNeuralNet, SigmaTableFollowsTheLogisticCurve) {
    CNeuralNet net;
    net.SetSigmaGain(65536);
    const std::vector<int32_t>& t = net.SigmaTable();
    ASSERT_EQ(t.size(), 24000u);
    // Values of 256 / (1 + e^-x) at x = -12, -6, -1, -0.5, 0, 0.5, 1, 6, 11.999, truncated.
    EXPECT_EQ((std::vector<int32_t>{t[0], t[6000], t[11000], t[11500], t[12000], t[12500], t[13000], t[18000], t[23999]}),
              (std::vector<int32_t>{0, 0, 68, 96, 128, 159, 187, 255, 255}));
    const std::vector<int32_t> gainOne = t;
    net.SetSigmaGain(131072);  // twice as steep
    EXPECT_EQ(net.SigmaTable()[12500], gainOne[13000]);
    EXPECT_EQ(net.SigmaTable()[11000], 30);
    EXPECT_EQ(net.Sigma(0.0f), 32768);
}

// Two nets in one pool: a reads the inputs (a dense and a sparse segment), b reads a's neuron
// and an input.
TEST(CNeuralNet, SharedPoolNetsComputeTheirNeuronsInOrder) {
    constexpr int32_t kW = 1 << 16;  // one input level adds 1/256 to the net input
    const Words a = NetWords(4, 1, {Neuron{0, {{0, {kW * 250, kW * 250}}}, {{{3, -kW * 250}}}},
                                    Neuron{-(1 << 24), {}, {{{4, kW}}}}});
    const Words b = NetWords(6, 1, {Neuron{0, {{5, {kW}}}, {}}});  // weight 1/256 a level: 1.0
    CNetValuePool pool;
    pool.Reserve(4);
    CNeuralNet netA, netB;
    netA.BindPool(&pool);
    netB.BindPool(&pool);
    netA.Load(NetNode(a));
    netB.Load(NetNode(b));
    ASSERT_TRUE(netA.IsValid());
    ASSERT_TRUE(netB.IsValid());
    EXPECT_EQ(netA.PoolOffset(), 4u);
    EXPECT_EQ(netB.PoolOffset(), 6u);  // a's offset plus its two neurons
    netA.Prepare();
    EXPECT_EQ(pool.Size(), 7u);  // the first preparation made room for both nets
    netB.Prepare();
    const uint8_t in[4] = {1, 2, 0, 1};
    pool.SetBytes(0, in, 4);
    netA.Propagate();
    netB.Propagate();
    // Neuron 0: (1 + 2 - 1) x 250 / 256 = 1.953 -> index 13953 -> 256 / (1 + e^-1.953), 224.
    // Neuron 1: -1 + 224 / 256 = -0.125 -> 11875 -> 120. Net b: 120 / 256 = 0.469 -> 12468.
    const int32_t* v = pool.At(0);
    EXPECT_EQ(v[4], netA.SigmaTable()[13953]);
    EXPECT_EQ(v[4], 224);
    EXPECT_EQ(v[5], netA.SigmaTable()[11875]);
    EXPECT_EQ(v[6], netB.SigmaTable()[12468]);
    EXPECT_EQ(netA.Output(), v[5] << 8);  // a's one output is its last neuron
    EXPECT_EQ(netA.Outputs(), 1u);
}

// A net of the words, prepared in a pool of its own, its first four inputs set.
std::unique_ptr<CNeuralNet> PreparedNet(const Words& words) {
    auto n = std::make_unique<CNeuralNet>();
    n->Load(NetNode(words));
    n->Prepare();
    const int32_t in[4] = {90, 17, 250, 33};
    std::copy(in, in + 4, n->Values());
    return n;
}

// Nets that start with one hidden layer over the inputs: the second reuses the first's
// activations and computes only its own output, as a full evaluation would.
TEST(CNeuralNet, ReusedHiddenLayerGivesTheFullEvaluation) {
    constexpr int32_t kW = 1 << 16;
    auto net = [&](int32_t firstWeight, int32_t outA, int32_t outB) {
        return NetWords(4, 1, {Neuron{kW * 10, {{0, {firstWeight, -kW * 90, kW * 40}}}, {}},
                               Neuron{-kW * 100, {}, {{{3, kW * 150}, {1, kW * 30}}}},
                               Neuron{0, {{4, {outA, outB}}}, {}}});
    };
    const Words x = net(kW * 200, kW, -kW), y = net(kW * 200, -kW, 2 * kW), z = net(kW * 201, kW, -kW);
    auto netX = PreparedNet(x), netY = PreparedNet(y), netY2 = PreparedNet(y), netZ = PreparedNet(z);
    std::size_t words = 0, wordsY = 0, wordsZ = 0;
    ASSERT_EQ(netX->LeadingInputNeurons(4, words), 2u);  // the output reads neurons, not inputs
    ASSERT_EQ(netY->LeadingInputNeurons(4, wordsY), 2u);
    EXPECT_EQ(netZ->LeadingInputNeurons(4, wordsZ), 2u);
    EXPECT_EQ(words, wordsY);
    EXPECT_EQ(netX->LeadingInputNeurons(3, wordsY), 1u);  // neuron 1 reads slot 3 too
    EXPECT_TRUE(netY->SameLeadingNeurons(*netX, 2, words));
    EXPECT_FALSE(netZ->SameLeadingNeurons(*netX, 2, words));
    netX->Propagate();
    netY->Propagate();
    netY2->PropagateReusing(netX->Activations(), 2, words);
    EXPECT_EQ(netY2->Output(), netY->Output());
    EXPECT_EQ(netY2->Activations()[1], netX->Activations()[1]);
    EXPECT_NE(netY->Output(), netX->Output());
}

// Nets that start with two hidden layers, the second over the first: a net reuses both as its
// full evaluation would give them. Records that read neurons name slots from the net's offset,
// so nets at other offsets share only the layer over the inputs.
TEST(CNeuralNet, ReusedSecondLayerGivesTheFullEvaluation) {
    constexpr int32_t kW = 1 << 16;
    auto net = [&](uint32_t inputs, int32_t secondWeight, int32_t out) {
        return NetWords(
            inputs, 1,
            {Neuron{kW * 10, {{0, {kW * 200, -kW * 90, kW * 40}}}, {}},
             Neuron{-kW * 100, {}, {{{3, kW * 150}, {1, kW * 30}}}},
             Neuron{-kW * 100, {{4, {secondWeight, kW / 8}}}, {}}, Neuron{0, {{4, {out, kW / 4, kW / 4}}}, {}}});
    };
    auto x = PreparedNet(net(4, kW / 4, kW)), y = PreparedNet(net(4, kW / 4, -kW * 3 / 4)),
         y2 = PreparedNet(net(4, kW / 4, -kW * 3 / 4)), z = PreparedNet(net(4, kW / 2, kW)),
         w = PreparedNet(net(5, kW / 4, kW));
    std::size_t words = 0, two = 0, other = 0;
    EXPECT_EQ(x->LeadingInputNeurons(4, two), 2u);
    ASSERT_EQ(x->LeadingLayerNeurons(4, words), 3u);  // the output is no layer
    EXPECT_EQ(y->LeadingLayerNeurons(4, other), 3u);
    EXPECT_EQ(other, words);
    EXPECT_TRUE(y->SameLeadingNeurons(*x, 3, words));
    EXPECT_FALSE(z->SameLeadingNeurons(*x, 3, words));
    EXPECT_TRUE(z->SameLeadingNeurons(*x, 2, two));
    // At offset 5 the third neuron reads input 4 and neuron 0.
    EXPECT_EQ(w->LeadingLayerNeurons(4, other), 2u);
    EXPECT_FALSE(w->SameLeadingNeurons(*x, 3, words));
    EXPECT_TRUE(w->SameLeadingNeurons(*x, 2, two));
    x->Propagate();
    y->Propagate();
    y2->PropagateReusing(x->Activations(), 3, words);
    EXPECT_EQ(y2->Output(), y->Output());
    EXPECT_GT(x->Output(), 32768);  // x's output above 0.5, y's below
    EXPECT_LT(y->Output(), 32768);
    EXPECT_GT(x->Activations()[2], 64);  // the second layer is not saturated
    EXPECT_LT(x->Activations()[2], 192);
}

// The 16-bit multiply-adds against the 32-bit products: weights whose halves sit at the 16-bit
// bounds, runs of 1, 16, 17 and 33 slots (whole blocks and rests), scattered pairs, neurons
// reading earlier ones and a later one (its value of the pass before), values at the 16-bit
// bounds (the one overflowing multiply-add: both halves and both values -32768) and values that
// need 32 bits, which must take the 32-bit pass. A table of distinct entries makes each
// activation show its index.
TEST(CNeuralNet, SixteenBitSumsEqualThePlainOnes) {
    constexpr uint32_t kIn = 40;
    const int32_t min32 = INT32_MIN, max32 = INT32_MAX;
    const Words edges = {max32,      min32,      0x7FFF, 0x8000,     0xFFFF,     0x10000,     -1,         -0x8000,
                         -0x8001,    static_cast<int32_t>(0x80008000u), 0x7FFF7FFF, 0x00018000, -0x7FFF8000, 1,
                         0x12345678, -0x789ABCDE};
    Words wrap(16, min32);  // high halves -32768, low halves 0
    Words mixed(33);
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<int32_t>(0x9E3779B9u * (i + 1));
    const Words seventeen(mixed.begin(), mixed.begin() + 17);
    const Words net = NetWords(kIn, 2,
                               {Neuron{0, {{0, {min32}}}, {}},
                                Neuron{12345, {{3, edges}}, {}},
                                Neuron{-7, {{20, wrap}}, {}},
                                Neuron{1 << 20, {{2, seventeen}, {5, mixed}}, {{{39, 0x40000}, {0, -0x7FFFFFFF}}}},
                                Neuron{0, {{kIn, {0x01000000, -0x00FF0000, 0x7FFF}}, {kIn + 5, {0x10001}}}, {{{kIn + 1, 3}}}},
                                Neuron{-(1 << 28), {}, {{{7, 0x33333333}}, {{kIn + 4, -0x10000}}}},
                                Neuron{99, {}, {}},
                                // Low halves that matter: over bytes the sum stays inside the table.
                                Neuron{0, {{8, {0x7FFF, 0x8000, 0xFFFF, -0x8001, 0x8001, -0xFFFF, -0x8000, 0x7FFE, 0xC000,
                                                -0xC000, 0x4000, 0x10000, -0x10000, 1, -1, 0x8000}}},
                                       {}}});
    Words distinct(CNeuralNet::kSigmaEntries);
    for (uint32_t k = 0; k < CNeuralNet::kSigmaEntries; ++k) distinct[k] = static_cast<int32_t>(k) - 12000;
    Words wide = distinct;
    wide[23999] = 40000;  // an activation that does not fit 16 bits: no net of this table narrows

    std::vector<int32_t> bytes(kIn), bounds(kIn);
    for (uint32_t i = 0; i < kIn; ++i) {
        bytes[i] = static_cast<int32_t>((i * 97 + 13) % 256);
        bounds[i] = i % 3 == 0 ? 32767 : -32768;
    }
    std::fill(bounds.begin() + 20, bounds.begin() + 36, -32768);
    struct Case {
        const char* name;
        std::vector<int32_t> inputs;
        int32_t slot, value;  // one input set apart
        const Words* table;
        bool narrow;
    } cases[] = {
        {"bytes", bytes, 0, bytes[0], &distinct, true},
        {"16-bit bounds", bounds, 0, bounds[0], &distinct, true},
        {"32768", bytes, 11, 32768, &distinct, false},
        {"-32769", bounds, 39, -32769, &distinct, false},
        {"int32 min", bytes, 0, min32, &distinct, false},
        {"wide table", bounds, 0, bounds[0], &wide, false},
        {"computed table", bounds, 0, bounds[0], nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNeuralNet fast, plain;
        fast.Load(NetNode(net, nullptr, c.table));
        plain.Load(NetNode(net, nullptr, c.table));
        plain.UsePlainSums(true);
        for (CNeuralNet* n : {&fast, &plain}) {
            ASSERT_TRUE(n->IsValid());
            n->Prepare();
            std::copy(c.inputs.begin(), c.inputs.end(), n->Values());
            n->Values()[c.slot] = c.value;
        }
        // Twice: the second pass reads the later neuron's value of the first.
        for (int pass = 0; pass < 2; ++pass) {
            fast.Propagate();
            plain.Propagate();
            EXPECT_EQ(fast.LastPassNarrow(), c.narrow);
            EXPECT_FALSE(plain.LastPassNarrow());
            EXPECT_EQ(std::vector<int32_t>(fast.Activations(), fast.Activations() + 8),
                      std::vector<int32_t>(plain.Activations(), plain.Activations() + 8));
        }
        if (&c == &cases[0]) {
            EXPECT_LT(std::abs(fast.Activations()[7]), 11999) << "the last neuron's index is clamped";
        }
        // From the first neuron that reads neurons on, with the ones before given.
        std::size_t words = 0;
        ASSERT_EQ(fast.LeadingInputNeurons(kIn, words), 4u);
        const int32_t given[4] = {-11000, 11999, 5, 0};
        fast.PropagateReusing(given, 4, words);
        plain.PropagateReusing(given, 4, words);
        EXPECT_EQ(std::vector<int32_t>(fast.Activations(), fast.Activations() + 8),
                  std::vector<int32_t>(plain.Activations(), plain.Activations() + 8));
    }
}

// Weights kept as their 256ths against the 32-bit products: the bounds of that form (-2^23, the
// one overflowing multiply-add with values of -32768, 2^23 - 256), runs of 1, 17 and 33 slots,
// scattered pairs, neurons reading earlier ones and a later one; and the weights just outside it
// (one not a multiple of 256, one of 2^23), which keep the other forms.
TEST(CNeuralNet, WeightsOfWhole256thsEqualThePlainSums) {
    constexpr uint32_t kIn = 40;
    const Words wrap(16, -0x800000);
    Words mixed(33);
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<int32_t>(0x9E3779B9u * (i + 1)) >> 9 & ~0xFF;
    const Words edges = {0x7FFF00, -0x800000, 0x100, -0x100, 0, 0x123400, -0x7FFF00, 0x8000, -0x8000, 0x10000};
    const auto netWith = [&](int32_t odd) {
        return NetWords(
            kIn, 2,
            {Neuron{0, {{0, {-0x800000}}}, {}}, Neuron{12345, {{3, edges}}, {}}, Neuron{-7, {{20, wrap}}, {}},
             Neuron{1 << 20, {{2, Words(mixed.begin(), mixed.begin() + 17)}, {5, mixed}}, {{{39, 0x40001}}}},
             Neuron{0, {{kIn, {0x010000, -0x00FF00, odd}}, {kIn + 5, {0x10100}}}, {{{kIn + 1, 3}}}},
             Neuron{99, {}, {}}});
    };
    struct Case {
        const char* name;
        int32_t odd;
        bool sixteen, byteHigh;
    } cases[] = {
        {"256ths", 0x7F00, true, false},
        {"one weight not a multiple of 256", 0x7F01, false, false},  // 0x7FFF00 needs a high half of 128
        {"one weight of 2^23", 0x800000, false, false},
    };
    Words distinct(CNeuralNet::kSigmaEntries);
    for (uint32_t k = 0; k < CNeuralNet::kSigmaEntries; ++k) distinct[k] = static_cast<int32_t>(k) - 12000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool bounds : {false, true}) {
            SCOPED_TRACE(bounds ? "values at the 16-bit bounds" : "bytes");
            CNeuralNet fast, plain;
            for (CNeuralNet* n : {&fast, &plain}) {
                n->Load(NetNode(netWith(c.odd), nullptr, &distinct));
                ASSERT_TRUE(n->IsValid());
                n->Prepare();
                for (uint32_t i = 0; i < kIn; ++i)
                    n->Values()[i] = bounds ? (i >= 20 && i < 36 ? -32768
                                               : i % 3           ? -32768
                                                                 : 32767)
                                            : static_cast<int32_t>((i * 97 + 13) % 256);
            }
            plain.UsePlainSums(true);
            EXPECT_EQ(fast.SixteenBitWeights(), c.sixteen);
            EXPECT_EQ(fast.ByteHighWeights(), c.byteHigh);
            for (int pass = 0; pass < 2; ++pass) {
                fast.Propagate();
                plain.Propagate();
                EXPECT_TRUE(fast.LastPassNarrow());
                EXPECT_EQ(std::vector<int32_t>(fast.Activations(), fast.Activations() + 6),
                          std::vector<int32_t>(plain.Activations(), plain.Activations() + 6));
            }
        }
    }
}

// Dense weights to the nearest multiple of 256, halves up, cut at the int32 range; biases and
// scattered pairs as they were.
TEST(CNeuralNet, RoundDenseWeightsToWhole256ths) {
    Words net = NetWords(4, 1,
                         {Neuron{77, {{0, {127, 128, -128, -129, 0x12345680, INT32_MAX, INT32_MIN, 256}}}, {{{1, 5}}}},
                          Neuron{-3, {{2, {383}}}, {}}});
    const Words before = net;
    EXPECT_EQ(lprtest::RoundDenseWeights(net), 7u);
    const Words expected =
        NetWords(4, 1,
                 {Neuron{77, {{0, {0, 256, 0, -256, 0x12345700, INT32_MAX & ~0xFF, INT32_MIN, 256}}}, {{{1, 5}}}},
                  Neuron{-3, {{2, {256}}}, {}}});
    EXPECT_EQ(net, expected);
    EXPECT_EQ(lprtest::RoundDenseWeights(net), 0u) << "rounded once is rounded";
    EXPECT_NE(net, before);
}

// Weights of any size (shift 0), or below 2^(31 - shift): `count` new ones a call; with
// `whole256ths` multiples of 256 (shift 8: down to -2^23, whose 256th is -32768).
struct WeightDraw {
    uint32_t seed;
    int shift;
    bool whole256ths = false;
    Words operator()(std::size_t count) {
        Words w(count);
        for (int32_t& x : w) {
            x = static_cast<int32_t>(seed++ * 0x9E3779B9u) >> shift;
            if (whole256ths) x &= ~0xFF;
        }
        return w;
    }
};

// The three forms the 16-bit pass keeps weights in, by the weights drawn.
struct WeightsCase {
    const char* name;
    int shift;
    bool whole256ths;
};
constexpr WeightsCase kWeightForms[] = {
    {"any size", 0, false}, {"below 2^22", 9, false}, {"multiples of 256 below 2^23", 8, true}};

// Neurons that read the same runs of 12 slots (the rows of a picked window) sum over one packed
// copy of them: a group whose runs include a neuron computed before it, one reading its own last
// neuron's slot (the value of the pass before), one cut where a neuron would read an earlier one
// of its group, and passes that start inside a group, all against the 32-bit products.
TEST(CNeuralNet, PackedRunsEqualThePlainSums) {
    // Weights of any size, below 2^23 (their high halves kept as bytes) and their 256ths.
    for (const WeightsCase& form : kWeightForms) {
        SCOPED_TRACE(form.name);
        constexpr int32_t kIn = 72;
        WeightDraw weights{1, form.shift, form.whole256ths};
        std::vector<Neuron> neurons;
        for (int j = 0; j < 6; ++j) {
            Neuron n{j << 20, {}, {}};
            for (int32_t start : {3, 21, 39, 57}) n.dense.push_back({start, weights(12)});
            n.dense.push_back({69, weights(3)});
            if (j == 2) n.sparse = {{{5, 0x30000}, {70, -0x20000}}};
            neurons.push_back(n);
        }
        for (int j = 6; j < 20; ++j) {
            Neuron n{-(j << 18), {{0, weights(12)}, {18, weights(12)}}, {}};
            if (j < 12)
                n.dense.insert(n.dense.end(), {{kIn + 1, weights(1)}, {kIn + 11, weights(1)}});
            else
                n.dense.push_back({kIn + 13, weights(2)});
            neurons.push_back(n);
        }
        neurons.push_back(Neuron{0, {{kIn, weights(20)}}, {}});
        const Words net = NetWords(kIn, 1, neurons);
        // The words of the first `count` neurons' records.
        auto wordsOf = [&](uint32_t count) {
            std::size_t words = 0;
            for (uint32_t j = 0; j < count; ++j) {
                words += 2;
                for (const Neuron::Dense& d : neurons[j].dense) words += 2 + d.weights.size();
                for (const auto& pairs : neurons[j].sparse) words += 1 + 2 * pairs.size();
            }
            return words;
        };
        Words distinct(CNeuralNet::kSigmaEntries);
        for (uint32_t k = 0; k < CNeuralNet::kSigmaEntries; ++k) distinct[k] = static_cast<int32_t>(k) - 12000;
        CNeuralNet fast, plain;
        fast.Load(NetNode(net, nullptr, &distinct));
        plain.Load(NetNode(net, nullptr, &distinct));
        plain.UsePlainSums(true);
        for (CNeuralNet* n : {&fast, &plain}) {
            ASSERT_TRUE(n->IsValid());
            n->Prepare();
            for (int32_t i = 0; i < kIn; ++i)
                n->Values()[i] = i % 5 == 0 ? (i % 2 ? 32767 : -32768) : (i * 97 + 13) % 256;
        }
        const auto same = [&] {
            EXPECT_TRUE(fast.LastPassNarrow());
            EXPECT_EQ(std::vector<int32_t>(fast.Activations(), fast.Activations() + 21),
                      std::vector<int32_t>(plain.Activations(), plain.Activations() + 21));
        };
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            fast.Propagate();
            plain.Propagate();
            same();
        }
        EXPECT_EQ(fast.ByteHighWeights(), form.shift > 0 && !form.whole256ths);
        EXPECT_EQ(fast.SixteenBitWeights(), form.whole256ths);
        const int32_t given[15] = {-11000, 11999, 5, 0, -3, 700, 42, -42, 9000, 1, 2, 3, 4, 5, -6};
        for (uint32_t first : {3u, 8u, 13u, 15u}) {
            SCOPED_TRACE(first);
            fast.PropagateReusing(given, first, wordsOf(first));
            plain.PropagateReusing(given, first, wordsOf(first));
            same();
        }
    }
}

// A net whose neurons read no slot gives its biases' activations on every pass, also once the
// inputs, the gain or the way of summing changed.
TEST(CNeuralNet, NetThatReadsNothingGivesItsBiasesActivations) {
    const Words net = NetWords(3, 1, {Neuron{5 << 16, {}, {}}, Neuron{-(3 << 16), {}, {}}, Neuron{1 << 14, {}, {}}});
    CNeuralNet n;
    n.Load(NetNode(net));
    ASSERT_TRUE(n.IsValid());
    n.Prepare();
    const auto expected = [&](int32_t bias) {
        return n.SigmaTable()[static_cast<std::size_t>((((bias >> 8) * 1000) >> 16) + 12000)];
    };
    const auto activations = [&] { return std::vector<int32_t>(n.Activations(), n.Activations() + 3); };
    std::set<int32_t> firsts;
    for (int gain : {65536, 3 * 65536}) {
        SCOPED_TRACE(gain);
        n.SetSigmaGain(gain);
        for (int pass = 0; pass < 3; ++pass) {
            n.Values()[0] = pass * 100;
            n.Values()[5] = -7;  // the output's slot, left over
            n.Propagate();
            EXPECT_EQ(activations(),
                      (std::vector<int32_t>{expected(5 << 16), expected(-(3 << 16)), expected(1 << 14)}));
            EXPECT_TRUE(n.LastPassNarrow());
        }
        firsts.insert(n.Activations()[0]);
    }
    EXPECT_EQ(firsts.size(), 2u) << "the gain changes the activation";
    n.UsePlainSums(true);
    n.Propagate();
    EXPECT_FALSE(n.LastPassNarrow());
    EXPECT_EQ(n.Activations()[0], expected(5 << 16));
}

// A hidden layer over the inputs for many sets at once (the cascade's windows): a packed group
// of neurons over rows of 12 slots, neurons over that group and a run of inputs, weights of any
// size and below 2^23, up to 19 sets (two whole tiles and a rest), against Propagate over each
// set alone; where it must refuse, it writes nothing.
TEST(CNeuralNet, LeadingLayerOfManySetsEqualsPropagate) {
    constexpr int32_t kIn = 80, kSlots = 75;  // slots from 75 on are another net's, never read
    for (const WeightsCase& form : kWeightForms) {
        SCOPED_TRACE(form.name);
        WeightDraw weights{7, form.shift, form.whole256ths};
        std::vector<Neuron> neurons;
        for (int j = 0; j < 9; ++j) {
            Neuron n{j << 19, {}, {}};
            for (int32_t start : {2, 20, 38, 56}) n.dense.push_back({start, weights(12)});
            neurons.push_back(n);
        }
        for (int j = 9; j < 14; ++j) neurons.push_back(Neuron{-(j << 17), {{kIn, weights(9)}, {60, weights(15)}}, {}});
        neurons.push_back(Neuron{0, {{kIn + 9, weights(5)}}, {{{kIn + 10, 0x20000}}}});  // pairs: past the layer
        neurons.push_back(Neuron{0, {{kIn + 9, weights(6)}}, {}});
        const Words net = NetWords(kIn, 1, neurons);
        Words distinct(CNeuralNet::kSigmaEntries);
        for (uint32_t k = 0; k < CNeuralNet::kSigmaEntries; ++k) distinct[k] = static_cast<int32_t>(k) - 12000;
        CNeuralNet fast, plain;
        for (CNeuralNet* n : {&fast, &plain}) {
            n->Load(NetNode(net, nullptr, &distinct));
            ASSERT_TRUE(n->IsValid());
            n->Prepare();
        }
        plain.UsePlainSums(true);
        EXPECT_EQ(fast.SixteenBitWeights(), form.whole256ths);
        std::size_t words = 0;
        ASSERT_EQ(fast.LeadingLayerNeurons(kSlots, words), 15u);
        constexpr uint32_t kSets = 19, kCount = 14;
        std::size_t layerWords = 0;
        for (uint32_t j = 0; j < kCount; ++j) {
            layerWords += 2;
            for (const Neuron::Dense& d : neurons[j].dense) layerWords += 2 + d.weights.size();
        }
        std::vector<int32_t> values(kSets * kIn, -1);
        std::vector<const int32_t*> sets;
        for (uint32_t i = 0; i < kSets; ++i) {
            for (int32_t k = 0; k < kSlots; ++k)
                values[i * kIn + k] = (k * 97 + static_cast<int32_t>(i) * 31) % 7 == 0 ? (k % 2 ? 32767 : -32768)
                                                                                       : (k * 89 + 13 * i) % 256;
            sets.push_back(values.data() + i * kIn);
        }
        std::vector<int16_t> scratch;
        for (const uint32_t count : {1u, 8u, kSets}) {
            SCOPED_TRACE(count);
            std::vector<int32_t> layer(count * kCount, 0);
            ASSERT_TRUE(fast.PropagateLeadingLayer(sets.data(), kSlots, count, kCount, layer.data(), scratch));
            for (uint32_t i = 0; i < count; ++i) {
                std::copy(sets[i], sets[i] + kIn, plain.Values());
                plain.Propagate();
                EXPECT_EQ(std::vector<int32_t>(layer.begin() + i * kCount, layer.begin() + (i + 1) * kCount),
                          std::vector<int32_t>(plain.Activations(), plain.Activations() + kCount))
                    << "set " << i;
            }
        }
        std::vector<int32_t> untouched(2 * 16, 5);
        const auto refused = [&](const int32_t* const* from, uint32_t slots, uint32_t count) {
            return !fast.PropagateLeadingLayer(from, slots, 2, count, untouched.data(), scratch) &&
                   untouched == std::vector<int32_t>(2 * 16, 5);
        };
        EXPECT_TRUE(refused(sets.data(), kSlots, 15)) << "a neuron reading pairs";
        EXPECT_TRUE(refused(sets.data(), 70, kCount)) << "a slot read beyond the given ones";
        EXPECT_TRUE(refused(sets.data(), kIn + 1, kCount)) << "more slots than the inputs";
        values[kIn + 4] = 32768;
        EXPECT_TRUE(refused(sets.data(), kSlots, kCount)) << "a value beyond 16 bits";
        values[kIn + 4] = 0;
        fast.UsePlainSums(true);
        EXPECT_TRUE(refused(sets.data(), kSlots, kCount)) << "plain sums asked for";
        fast.UsePlainSums(false);
        // Copying only the activations the later neurons read gives the same outputs.
        CNeuralNet whole, part;
        for (CNeuralNet* n : {&whole, &part}) {
            n->Load(NetNode(net, nullptr, &distinct));
            n->Prepare();
            std::copy(sets[3], sets[3] + kIn, n->Values());
        }
        std::vector<int32_t> layer(kCount);
        ASSERT_TRUE(fast.PropagateLeadingLayer(sets.data() + 3, kSlots, 1, kCount, layer.data(), scratch));
        const uint32_t from = whole.LowestSlotRead(kCount) - kIn;
        EXPECT_EQ(from, 9u);
        whole.PropagateReusing(layer.data(), kCount, layerWords);
        part.PropagateReusing(layer.data(), kCount, layerWords, from);
        EXPECT_EQ(part.Activations()[kCount], whole.Activations()[kCount]);
        EXPECT_EQ(part.Activations()[kCount + 1], whole.Activations()[kCount + 1]);
        EXPECT_EQ(part.Activations()[from], layer[from]);
        EXPECT_EQ(part.Activations()[0], 0) << "before `from` nothing is copied";
    }
}

// A net of one-slot runs would take a block of sixteen for each: it keeps the 32-bit pass.
// An image into the pool row by row: bytes above 127 stay positive, rows of sixteen and more
// (whole blocks and a rest) over a wider stride, the last row cut at the array's end.
TEST(CNetValuePool, SetImageWidensRowByRowUpToTheEnd) {
    constexpr uint32_t kWidth = 18, kHeight = 3, kStride = 21, kSlots = 50;
    std::vector<uint8_t> image(kStride * kHeight);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(255 - 7 * i);
    CNetValuePool pool;
    pool.Reserve(kSlots);
    pool.SetImage(image.data(), kWidth, kHeight, kStride);
    const int32_t* v = pool.At(0);
    for (uint32_t s = 0; s < kSlots; ++s) ASSERT_EQ(v[s], image[s / kWidth * kStride + s % kWidth]) << s;
}

// Four neurons that read the same blocks are summed together: a neuron whose pair reads the one
// before it in such a four, fours that start after and at a neuron reading its own slot (the
// value of the pass before: it must be summed alone, and the three after it read its new value),
// against the 32-bit products. Rows of 16 slots: packing them would save no block.
TEST(CNeuralNet, NeuronsSummedFourAtATimeEqualThePlainSums) {
    constexpr int32_t kIn = 16;
    Words w(kIn);
    std::vector<Neuron> neurons;
    for (int32_t j = 0; j < 5; ++j) {
        for (int32_t i = 0; i < kIn; ++i) w[i] = static_cast<int32_t>(0x9E3779B9u * (7 * j + i + 1)) >> 14;
        neurons.push_back(Neuron{j << 20, {{0, w}}, {}});
    }
    neurons[2].sparse.push_back({{kIn + 1, 1 << 16}});
    for (int32_t j = 5; j < 10; ++j) {
        for (int32_t i = 0; i < kIn; ++i) w[i] = static_cast<int32_t>(0x85EBCA6Bu * (5 * j + i + 1)) >> 14;
        neurons.push_back(Neuron{-(j << 20), {{0, w}, {kIn + 5, {(j - 4) << 16}}}, {}});
    }
    neurons.push_back(Neuron{
        0,
        {{kIn, {1 << 16, -(1 << 16), 3 << 15, 1 << 17, -(1 << 15), 1 << 16, -(1 << 16), 1 << 17, 1 << 15, -(1 << 17)}}},
        {}});
    const Words net = NetWords(kIn, 1, neurons);
    CNeuralNet fast, plain;
    for (CNeuralNet* n : {&fast, &plain}) {
        n->Load(NetNode(net));
        ASSERT_TRUE(n->IsValid());
        n->Prepare();
        for (int32_t i = 0; i < kIn; ++i) n->Values()[i] = (i * 53 + 7) % 256;
    }
    plain.UsePlainSums(true);
    for (int pass = 0; pass < 2; ++pass) {
        fast.Propagate();
        plain.Propagate();
        EXPECT_TRUE(fast.LastPassNarrow());
        EXPECT_TRUE(fast.ByteHighWeights());
        EXPECT_EQ(std::vector<int32_t>(fast.Activations(), fast.Activations() + 11),
                  std::vector<int32_t>(plain.Activations(), plain.Activations() + 11));
    }
    EXPECT_GT(std::set<int32_t>(plain.Activations(), plain.Activations() + 10).size(), 6u) << "the neurons differ";
}

// A net slid down the rows of an image in one call against the same net filled and run window
// by window: one hidden layer over the window (whole rows, parts of rows, a packed group of four
// over row pieces), an output over it; and nets that must take the window-by-window path (a
// scattered pair, a neuron reading a later one, an input slot past the window), in the 16-bit
// and the 32-bit sums.
TEST(CNeuralNet, RunOverRowsEqualsOneWindowAtATime) {
    constexpr uint32_t kWidth = 6, kHeight = 4, kWindow = kWidth * kHeight, kCount = 21;
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    auto weights = [&](std::size_t n) {
        Words w(n);
        for (int32_t& x : w) x = static_cast<int32_t>(next() % (1u << 17)) - (1 << 16);  // high halves matter
        return w;
    };
    const Neuron::Dense rowPieces[] = {{0, {}}, {6, {}}, {12, {}}, {18, {}}};
    auto grouped = [&] {
        Neuron n{static_cast<int32_t>(next() % (1u << 24)) - (1 << 23), {}, {}};
        for (const Neuron::Dense& d : rowPieces) n.dense.push_back({d.start, weights(4)});
        return n;
    };
    std::vector<Neuron> hidden = {Neuron{1 << 22, {{0, weights(kWindow)}}, {}},
                                  Neuron{-(1 << 21), {{5, weights(13)}}, {}},
                                  grouped(),
                                  grouped(),
                                  grouped(),
                                  grouped()};
    const auto withOutput = [&](std::vector<Neuron> layer, uint32_t inputs, const Neuron& output) {
        layer.push_back(output);
        return NetWords(inputs, 1, layer);
    };
    const Neuron output{-(1 << 23), {{kWindow, weights(6)}}, {}};
    std::vector<Neuron> withPair = hidden, withLater = hidden, pastWindow = hidden;
    withPair[1].sparse.push_back({{3, 1 << 16}});
    withLater[0].dense.push_back({kWindow + 3, {1 << 16}});
    pastWindow[1].dense.push_back({kWindow + 2, {1 << 17}});
    struct Case {
        const char* name;
        Words net;
        uint32_t inputs;
    } cases[] = {
        {"one hidden layer", withOutput(hidden, kWindow, output), kWindow},
        {"more input slots than the window", withOutput(hidden, kWindow + 4, {0, {{kWindow + 4, weights(6)}}, {}}),
         kWindow + 4},
        {"a scattered pair", withOutput(withPair, kWindow, output), kWindow},
        {"a neuron reading a later one", withOutput(withLater, kWindow, output), kWindow},
        {"an input slot past the window", withOutput(pastWindow, kWindow + 4, {0, {{kWindow + 4, weights(6)}}, {}}),
         kWindow + 4},
        {"weights of whole 256ths", withOutput(hidden, kWindow, output), kWindow},
    };
    lprtest::RoundDenseWeights(std::end(cases)[-1].net);
    std::vector<uint8_t> image((kCount + kHeight - 1) * kWidth);
    for (uint8_t& b : image) b = static_cast<uint8_t>(next() >> 24);
    for (const Case& c : cases) {
        for (const bool plain : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (plain ? ", 32-bit sums" : ""));
            CNeuralNet slid, stepped;
            for (CNeuralNet* n : {&slid, &stepped}) {
                n->Load(NetNode(c.net));
                ASSERT_TRUE(n->IsValid());
                n->UsePlainSums(plain);
                n->Prepare();
                // The slots past the window hold what the caller put there, for both.
                for (uint32_t k = kWindow; k < c.inputs; ++k) n->Values()[k] = static_cast<int32_t>(40 + k);
            }
            std::vector<int32_t> expected(kCount), got(kCount, -1);
            for (uint32_t i = 0; i < kCount; ++i) {
                std::copy(image.begin() + i * kWidth, image.begin() + i * kWidth + kWindow, stepped.Values());
                stepped.Propagate();
                expected[i] = stepped.Output();
            }
            slid.RunOverRows(image.data(), kWidth, kHeight, kCount, got.data());
            EXPECT_EQ(got, expected);
            if (&c == std::end(cases) - 1) {
                EXPECT_TRUE(slid.SixteenBitWeights());
            }
            EXPECT_GT(std::set<int32_t>(expected.begin(), expected.end()).size(), 5u) << "the windows differ";
        }
    }
    // A window wider than the input slots gives 0s; no window writes nothing.
    CNeuralNet net;
    net.Load(NetNode(cases[0].net));
    net.Prepare();
    std::vector<int32_t> out(3, -1);
    net.RunOverRows(image.data(), kWidth, kHeight + 1, 3, out.data());
    EXPECT_EQ(out, std::vector<int32_t>(3, 0));
    out.assign(3, -1);
    net.RunOverRows(image.data(), kWidth, kHeight, 0, out.data());
    EXPECT_EQ(out, std::vector<int32_t>(3, -1));
}

TEST(CNeuralNet, ManyShortRunsKeepThePlainSums) {
    std::vector<Neuron::Dense> runs;
    for (int32_t i = 0; i < 40; ++i) runs.push_back({i, {(i + 1) << 16}});
    CNeuralNet net;
    net.Load(NetNode(NetWords(40, 1, {Neuron{0, runs, {}}})));
    net.Prepare();
    std::vector<uint8_t> bytes(40, 3);
    net.Run(bytes.data());
    EXPECT_FALSE(net.LastPassNarrow());
    EXPECT_EQ(net.Activations()[0], net.SigmaTable()[12000 + ((3 * 820 * 1000) >> 8)]);  // 3 x 820 / 256
}

TEST(CNeuralNet, IndexesClampAndStrongInputsDoNotWrap) {
    CNeuralNet up, down, mid;
    up.Load(NetNode(lprtest::AcceptNet(2)));
    down.Load(NetNode(lprtest::RejectNet(2)));
    mid.Load(NetNode(lprtest::IdentityNet(2, 0)));
    for (CNeuralNet* n : {&up, &down, &mid}) n->Prepare();
    const uint8_t bytes[2] = {128, 0};
    up.Run(bytes);
    down.Run(bytes);
    mid.Run(bytes);
    // A net input of 64: the index product passes 32 bits, and still reads the top of the table.
    EXPECT_EQ(up.Output(), 255 << 8);
    EXPECT_EQ(down.Output(), 0);
    EXPECT_EQ(mid.Output(), 32768);  // activation 128: 0.5
    int32_t outs[3] = {7, 7, 7};
    mid.GetOutputs(outs, 3);
    EXPECT_EQ((std::vector<int32_t>(outs, outs + 3)), (std::vector<int32_t>{-1, -1, -1}));
}

TEST(CNeuralNet, GainAndTableItemsOfTheNode) {
    const int32_t gain = 131072;
    CNeuralNet steep;
    steep.Load(NetNode(lprtest::AcceptNet(1), &gain));
    EXPECT_EQ(steep.SigmaGain(), gain);
    EXPECT_EQ(steep.SigmaTable()[12500], 187);
    Words table(24000);
    for (int k = 0; k < 24000; ++k) table[k] = k % 200;
    CNeuralNet own;
    own.Load(NetNode(lprtest::IdentityNet(1, 0), &gain, &table));
    ASSERT_TRUE(own.IsValid());
    EXPECT_EQ(own.SigmaTable()[12345], 145);  // taken as given, not computed from the gain
    own.Prepare();
    const uint8_t v = 128;
    own.Run(&v);
    EXPECT_EQ(own.Output(), (12000 % 200) << 8);
    // Nets of one gain share their table; a table of a net's own changes no other net's.
    CNeuralNet plain;
    plain.Load(NetNode(lprtest::AcceptNet(1)));
    EXPECT_EQ(plain.SigmaTable()[12500], 159);
    EXPECT_EQ(plain.SigmaTable()[12345], 149);
    steep.SetSigmaGain(65536);
    EXPECT_EQ(&steep.SigmaTable(), &plain.SigmaTable());
    EXPECT_EQ(own.SigmaTable()[12345], 145);
}

TEST(CNeuralNet, RunVariantsFillTheLastThreeSlots) {
    CNeuralNet net;
    net.Load(NetNode(lprtest::AcceptNet(6)));
    net.Prepare();
    const uint8_t bytes[3] = {10, 20, 30};
    net.RunWithMeans(bytes);
    EXPECT_EQ((std::vector<int32_t>(net.Values(), net.Values() + 6)), (std::vector<int32_t>{10, 20, 30, 20, 10, 30}));
    net.RunWithExtras(bytes, -1, 5, 9);
    EXPECT_EQ((std::vector<int32_t>(net.Values() + 3, net.Values() + 6)), (std::vector<int32_t>{-1, 5, 9}));
    CNeuralNet three;
    three.Load(NetNode(lprtest::AcceptNet(3)));
    three.Prepare();
    three.RunWithMeans(bytes);
    EXPECT_EQ((std::vector<int32_t>(three.Values(), three.Values() + 3)), (std::vector<int32_t>{0, 0, 0}));
}

TEST(CNeuralNet, WindowStatsReadTheirRegions) {
    struct Case {
        int32_t code;
        int centre[4], side[2], left[2], right[2], width;  // rows, columns inclusive
    };
    const Case cases[] = {
        {1012, {4, 6, 3, 6}, {2, 4}, {2, 3}, {6, 7}, 10},      {1610, {5, 9, 6, 9}, {2, 6}, {2, 6}, {9, 13}, 16},
        {1618, {5, 9, 6, 9}, {3, 5}, {3, 6}, {9, 12}, 16},     {2012, {5, 9, 6, 13}, {2, 9}, {2, 8}, {11, 17}, 20},
        {2024, {8, 13, 6, 13}, {4, 7}, {4, 7}, {12, 15}, 20},  {3220, {10, 19, 11, 20}, {2, 10}, {5, 11}, {20, 26}, 32},
    };
    for (const Case& c : cases) {
        // Rising values: the maximum sits at the region's last pixel, a minimum at its first;
        // falling values the other way round, so both ends of every range are checked.
        for (bool rising : {true, false}) {
            std::vector<uint8_t> px(24 * 32);
            auto value = [&](int r, int col) { return rising ? 8 * r + col : 255 - (8 * r + col); };
            for (int r = 0; r < 24; ++r)
                for (int col = 0; col < c.width; ++col) px[r * c.width + col] = static_cast<uint8_t>(value(r, col));
            uint8_t left, right, centre;
            CNeuralNet::WindowStats(px.data(), c.code, left, right, centre);
            const int r0 = rising ? c.side[0] : c.side[1];
            EXPECT_EQ(centre, value(rising ? c.centre[1] : c.centre[0], rising ? c.centre[3] : c.centre[2])) << c.code;
            EXPECT_EQ(left, value(r0, rising ? c.left[0] : c.left[1])) << c.code;
            EXPECT_EQ(right, value(r0, rising ? c.right[0] : c.right[1])) << c.code;
        }
    }
    uint8_t l = 1, r = 1, m = 1;
    CNeuralNet::WindowStats(nullptr, 1234, l, r, m);
    EXPECT_EQ(l | r | m, 0);
}

TEST(CNeuralNet, SummarizeInterpolatesBetweenOutputLevels) {
    CNeuralNet net;
    net.Load(NetNode(NetWords(1, 3, {Neuron{}, Neuron{}, Neuron{}})));
    net.Prepare();
    CData levels;
    levels.Add(levels.KeyForName("a"), int32_t{20000});
    levels.Add(levels.KeyForName("b"), int32_t{40000});
    net.SetOutputLevels(levels);  // 0, 20000, 40000, 65535
    struct Case {
        int32_t out[3];
        int32_t interpolated, confidence;
    };
    const Case cases[] = {
        {{6400, 20000, 10000}, 33333, 14960},  // peak in the middle, right neighbour larger
        {{30000, 1000, 500}, 1138, 22971},     // peak first
    };
    for (const Case& c : cases) {
        std::copy(c.out, c.out + 3, net.Values() + 1);
        net.Summarize();
        EXPECT_EQ(net.Confidence(), c.confidence);
        EXPECT_EQ(net.Output(), c.interpolated);
        int32_t outs[4];
        net.GetOutputs(outs, 4);
        EXPECT_EQ((std::vector<int32_t>(outs, outs + 4)), (std::vector<int32_t>{c.out[0] << 8, c.out[1] << 8, c.out[2] << 8, -1}));
    }
    // Levels that do not fit the outputs: nothing is read past them.
    CData one;
    one.Add(one.KeyForName("a"), int32_t{5});
    net.SetOutputLevels(one);
    EXPECT_EQ(net.Output(), 0);
    EXPECT_EQ(net.Confidence(), 0);
}

TEST(CNeuralNet, InvalidNetDataIsNeverEvaluated) {
    const Words good = NetWords(2, 1, {Neuron{0, {{0, {1, 1}}}, {{{1, 1}}}}});
    struct Case {
        const char* what;
        CData node;
        bool sharedPool = false;
    };
    Words shortTable(23999, 0);
    Words longTable(24001, 0);
    std::vector<Case> cases;
    cases.push_back({"no netdata", CData()});
    CData wrongType;
    wrongType.Add(wrongType.KeyForName("netdata"), int32_t{3});
    cases.push_back({"netdata not an array", std::move(wrongType)});
    cases.push_back({"header cut", NetNode(Words{1, 2})});
    cases.push_back({"record cut", NetNode(Words(good.begin(), good.end() - 1))});
    cases.push_back({"segments past the data", NetNode(Words{1, 2, 1, 0, 5, 1, 0, 1})});
    cases.push_back({"dense slots past the neurons", NetNode(NetWords(2, 1, {Neuron{0, {{1, {1, 1, 1}}}, {}}}))});
    cases.push_back({"sparse slot past the neurons", NetNode(NetWords(2, 1, {Neuron{0, {}, {{{3, 1}}}}}))});
    cases.push_back({"negative slot", NetNode(NetWords(2, 1, {Neuron{0, {}, {{{-1, 1}}}}}))});
    cases.push_back({"negative dense start", NetNode(NetWords(2, 1, {Neuron{0, {{-2, {1, 1}}}, {}}}))});
    cases.push_back({"no outputs", NetNode(NetWords(2, 0, {Neuron{}}))});
    cases.push_back({"more outputs than neurons", NetNode(NetWords(2, 2, {Neuron{}}))});
    cases.push_back({"negative count", NetNode(Words{-1, 2, 1})});
    cases.push_back({"huge counts", NetNode(Words{0x7FFFFFFF, 0x7FFFFFFF, 1})});
    cases.push_back({"short sigma table", NetNode(good, nullptr, &shortTable)});
    cases.push_back({"long sigma table", NetNode(good, nullptr, &longTable)});
    cases.push_back({"I other than the pool offset", NetNode(NetWords(3, 1, {Neuron{}})), true});
    cases.push_back({"a claim of 2M neurons without their records", NetNode(Words{1 << 21, 2, 1}), true});
    for (Case& c : cases) {
        CNetValuePool pool;
        pool.Reserve(2);
        CNeuralNet net;
        if (c.sharedPool) net.BindPool(&pool);
        net.Load(c.node);
        EXPECT_FALSE(net.IsValid()) << c.what;
        EXPECT_EQ(pool.Reserved(), 2u) << c.what;  // nothing reserved for a broken net
        net.Prepare();
        EXPECT_FALSE(net.IsReady()) << c.what;
        const uint8_t bytes[4] = {1, 2, 3, 4};
        net.Run(bytes);
        net.RunWithMeans(bytes);
        EXPECT_EQ(net.Output(), 0) << c.what;
        int32_t outs[2];
        net.GetOutputs(outs, 2);
        EXPECT_EQ(outs[0], -1) << c.what;
    }
    // A net loaded into a pool whose array already exists has no room there.
    CNetValuePool pool;
    pool.Reserve(2);
    CNeuralNet first, late;
    first.BindPool(&pool);
    late.BindPool(&pool);
    first.Load(NetNode(good));
    first.Prepare();
    ASSERT_TRUE(first.IsReady());
    late.Load(NetNode(NetWords(3, 1, {Neuron{}})));
    late.Prepare();
    EXPECT_FALSE(late.IsReady());
    // The good one evaluates: 1 + 2 + 2 on slots 0, 1 and 1 (tiny weights: activation 128).
    const uint8_t in[2] = {1, 2};
    pool.SetBytes(0, in, 2);
    first.Propagate();
    EXPECT_EQ(*pool.At(2), 128);
}

}  // namespace
}  // namespace kwlib

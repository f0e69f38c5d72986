/*
 * Builds nets as flat lists of 32-bit words and stores them, as little-endian bytes, in the tree
 * that the reader loads its model from. Small hand-made nets with known answers stand in for
 * trained ones, and ModelWriter puts nets and thresholds under their names. Nets of one cascade
 * group are chained: each is built for the inputs of the one before plus that net's neurons, so
 * they have to be made in order. A separate pass walks finished nets and rounds their dense
 * weights in place.
 */
#include "main/lib/lpr/testing/lpr_test_models.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "main/lib/lpr/neuralnet.h"

namespace kwlib::lprtest {

// The sign of a segment's count tells its kind: positive for dense, negative for pairs. One neuron
// with bias 5 and the weights 7, 8 from slot 3 gives 1, I, O, 5, 1, 2, 3, 7, 8.
Words NetWords(uint32_t inputs, uint32_t outputs, const std::vector<Neuron>& neurons) {
    Words w = {static_cast<int32_t>(neurons.size()), static_cast<int32_t>(inputs), static_cast<int32_t>(outputs)};
    for (const Neuron& n : neurons) {
        w.push_back(n.bias);
        w.push_back(static_cast<int32_t>(n.dense.size() + n.sparse.size()));
        for (const Neuron::Dense& d : n.dense) {
            w.push_back(static_cast<int32_t>(d.weights.size()));
            w.push_back(d.start);
            w.insert(w.end(), d.weights.begin(), d.weights.end());
        }
        for (const auto& s : n.sparse) {
            w.push_back(-static_cast<int32_t>(s.size()));
            for (const auto& [slot, weight] : s) w.push_back(slot), w.push_back(weight);
        }
    }
    return w;
}

CInt8Array Bytes(const Words& words) {
    CInt8Array out;
    for (int32_t v : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<int8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return out;
}

CData NetNode(const Words& words, const int32_t* gain, const Words* table) {
    CData node;
    node.Add(node.KeyForName("netdata"), new CInt8Array(Bytes(words)));
    if (gain) node.Add(node.KeyForName("Sigma gain"), *gain);
    if (table) node.Add(node.KeyForName("Sigma table"), new CInt8Array(Bytes(*table)));
    return node;
}

// With no segments the sum is the bias alone: 2^30 / 2^24 = 64, far into the flat end of the
// sigmoid whatever the inputs are.
Words AcceptNet(uint32_t inputs) { return NetWords(inputs, 1, {Neuron{kAlways, {}, {}}}); }
Words RejectNet(uint32_t inputs) { return NetWords(inputs, 1, {Neuron{-kAlways, {}, {}}}); }

Words IdentityNet(uint32_t inputs, uint32_t slot) {
    // (v - 128) x 2^19 / 2^24 = (v - 128) / 32.
    return NetWords(inputs, 1, {Neuron{-128 * (1 << 19), {}, {{{static_cast<int32_t>(slot), 1 << 19}}}}});
}

// With minContrast 20, the levels 100 and 80 sum to exactly 0 and are accepted; 100 and 81 give
// -1/16 and are refused.
Words ContrastNet(uint32_t inputs, uint32_t bright, uint32_t dark, int32_t minContrast) {
    // (bright - dark - minContrast) / 16: 0 gives activation 128 (0.5), one level less 127.
    const int32_t w = 1 << 20;
    return NetWords(inputs, 1,
                    {Neuron{-minContrast * w, {}, {{{static_cast<int32_t>(bright), w}, {static_cast<int32_t>(dark), -w}}}}});
}

ModelWriter::ModelWriter() = default;

// Creates the node on first use, so nets and raw items can be added in any order.
CData& ModelWriter::Nets() {
    CData& root = tree_.Tree();
    const int at = root.Find("nets");
    if (at >= 0 && root.At(at).value.GetData()) return *root.At(at).value.GetData();
    return *root.AddData(root.KeyForName("nets"));
}

void ModelWriter::AddNet(const std::string& name, const Words& words, const int32_t* gain, const Words* sigmaTable) {
    CData& nets = Nets();
    // A net of a name already written is replaced: the reader would load the first of two.
    CData* node = nets.SetData(nets.KeyForName(name));
    node->Add(node->KeyForName("netdata"), new CInt8Array(Bytes(words)));
    if (gain) node->Add(node->KeyForName("Sigma gain"), *gain);
    if (sigmaTable) node->Add(node->KeyForName("Sigma table"), new CInt8Array(Bytes(*sigmaTable)));
}

void ModelWriter::AddNetsItem(const std::string& name, const CInt8Array& bytes) {
    CData& nets = Nets();
    nets.Add(nets.KeyForName(name), new CInt8Array(bytes));
}

void ModelWriter::SetThreshold(const std::string& key, double value) {
    CData& root = tree_.Tree();
    const int at = root.Find("OCRthresholds");
    CData* t = at >= 0 && root.At(at).value.GetData() ? root.At(at).value.GetData()
                                                      : root.AddData(root.KeyForName("OCRthresholds"));
    // The old value is removed first, so a key set twice holds just the later one.
    if (const int old = t->Find(key); old >= 0) t->RemoveAt(old);
    t->Add(t->KeyForName(key), value);
}

// The key is the group's index in CascadeGroups() followed by the net letter. "C0" comes after 27
// "L" groups and 26 letters, so its net c has the key "53c".
void ModelWriter::SetGroupThreshold(const std::string& group, char net, double value) {
    const auto& groups = CascadeGroups();
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups[i].first == group) return SetThreshold(std::to_string(i) + net, value);
    throw std::invalid_argument("no cascade group " + group);
}

void ModelWriter::AddCascade(const std::function<NetMaker(const std::string& group, char net)>& make) {
    for (const auto& [group, chars] : CascadeGroups()) {
        // 369 is the 18 x 20 window's 360 bytes plus 9 block statistics. After a one-neuron net a,
        // net b is built for 370 inputs; a net left out adds none.
        uint32_t inputs = 369;
        for (char net : {'a', 'b', 'c', 'd'}) {
            const NetMaker maker = make(group, net);
            if (!maker) continue;
            const Words words = maker(inputs);
            AddNet("OCR" + group + net + ".net", words);
            inputs += static_cast<uint32_t>(words[0]);
        }
    }
}

bool ModelWriter::RoundTrip(const std::string& path, HAData& out) {
    return tree_.WriteFile(path.c_str()) && out.ReadFile(path.c_str());
}

// The order is part of the contract: SetGroupThreshold turns a group's position into its key, so
// moving or inserting an entry renames the thresholds behind it.
const std::vector<std::pair<std::string, std::string>>& CascadeGroups() {
    static const std::vector<std::pair<std::string, std::string>> groups = [] {
        std::vector<std::pair<std::string, std::string>> g = {
            {"L0_B0", "A4"},    {"L0_B1", "KXVY"},     {"L0_B2", "I1T"},  {"L0_B3", "Z27LEF"},
            {"L0_B4", "G6B8S5PRDOC93JU0Q"}, {"L0_B5", "MWHN"}, {"L1_B0", "KX"}, {"L1_B1", "VY"},
            {"L1_B2", "I1"},    {"L1_B3", "Z27"},      {"L1_B4", "LEF"},  {"L1_B5", "G6B8S5PR"},
            {"L1_B6", "DOC0Q"}, {"L1_B7", "93JU"},     {"L1_B8", "MW"},   {"L1_B9", "HN"},
            {"L2_B0", "Z2"},    {"L2_B1", "EF"},       {"L2_B2", "G6B8"}, {"L2_B3", "S5"},
            {"L2_B4", "PR"},    {"L2_B5", "DO0Q"},     {"L2_B6", "93"},   {"L2_B7", "JU"},
            {"L3_B0", "G6"},    {"L3_B1", "B8"},       {"L3_B2", "O0Q"},
        };
        for (char c = 'A'; c <= 'Z'; ++c) g.push_back({std::string("C") + c, std::string(1, c)});
        for (char c = '0'; c <= '9'; ++c) g.push_back({std::string("C") + c, std::string(1, c)});
        return g;
    }();
    return groups;
}

namespace {

// The sum is taken in 64 bits so that adding 128 cannot overflow. 127 gives 0, 128 gives 256 and
// -128 gives 0; values near the top are held at the largest multiple of 256 that fits.
int32_t RoundTo256(int32_t w) {
    const int64_t r = ((int64_t{w} + 128) >> 8) * 256;
    return static_cast<int32_t>(std::min<int64_t>(r, INT32_MAX & ~0xFF));
}

}  // namespace

// Walks the records as NetWords lays them out, with p as the read position. The bounds against
// `end` stop the walk on a list cut short, and fewer than three words count as no neurons.
std::size_t RoundDenseWeights(Words& w) {
    std::size_t changed = 0;
    const std::size_t end = w.size();
    std::size_t p = 3;
    for (int64_t j = 0, n = end >= 3 ? w[0] : 0; j < n && p + 2 <= end; ++j) {
        const int32_t segments = w[p + 1];
        p += 2;
        for (int32_t s = 0; s < segments && p < end; ++s) {
            const int32_t k = w[p++];
            if (k > 0) {
                // p stands on the segment's start slot, which must stay as it is, so the weights
                // begin one word later.
                for (std::size_t q = p + 1; q < std::min(end, p + 1 + static_cast<std::size_t>(k)); ++q) {
                    const int32_t r = RoundTo256(w[q]);
                    changed += r != w[q];
                    w[q] = r;
                }
                p += 1 + static_cast<std::size_t>(k);
            } else {
                // Skips slot and weight of each pair; the count is negated in 64 bits because the
                // smallest int32 has no positive counterpart.
                p += 2 * static_cast<std::size_t>(-int64_t{k});
            }
        }
    }
    return changed;
}

std::size_t RoundDenseWeights(CData& nets) {
    std::size_t changed = 0;
    for (int i = 0; i < nets.Count(); ++i) {
        CData* net = nets.At(i).value.GetData();
        const int at = net ? net->Find("netdata") : -1;
        const CInt8Array* bytes = at >= 0 ? net->At(at).value.GetInt8Array() : nullptr;
        if (!bytes || bytes->size() % 4 != 0) continue;  // not whole words: not a net of ours to touch
        Words w = NetDataWords(*bytes);
        const std::size_t n = RoundDenseWeights(w);
        if (n == 0) continue;
        changed += n;
        // The key is copied before the removal, since the entry it is read from is gone
        // afterwards. Nets without a changed weight keep their old item.
        const Token key = net->At(at).key;
        net->RemoveAt(at);
        net->Add(key, new CInt8Array(Bytes(w)));
    }
    return changed;
}

}  // namespace kwlib::lprtest

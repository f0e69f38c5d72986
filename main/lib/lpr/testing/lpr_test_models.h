// Test models for the plate reader: nets written as "netdata" words and model trees in the model
// file's form (an HAData tree with the nets under "nets"), so that the stages can be tested
// without the product's trained model. Part of the tests only, never of the library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "main/lib/base/cdata/HAData.h"

namespace kwlib::lprtest {

using Words = std::vector<int32_t>;

// One neuron record: bias, then segments, each dense {start, weights} or sparse {(slot, weight)}.
struct Neuron {
    int32_t bias = 0;
    struct Dense {
        int32_t start;
        Words weights;
    };
    std::vector<Dense> dense;
    std::vector<std::vector<std::pair<int32_t, int32_t>>> sparse;
};

// Header N, I, O and the records (dense segments first, then sparse ones).
Words NetWords(uint32_t inputs, uint32_t outputs, const std::vector<Neuron>& neurons);
// Little-endian bytes of the words, as the model file holds them.
CInt8Array Bytes(const Words& words);

// A net node as the model tree holds it: "netdata", and a gain or a table of its own when given.
CData NetNode(const Words& words, const int32_t* gain = nullptr, const Words* table = nullptr);

// Sums of these stand for the net input s / 2^24; a weight of 2^16 per input level is 1/256.
inline constexpr int32_t kAlways = 1 << 30;

// One neuron over `inputs` value slots that always accepts (activation 255) or rejects (0).
Words AcceptNet(uint32_t inputs);
Words RejectNet(uint32_t inputs);
// Activation rising with values[slot]: net input (v - 128) / 32, so 128 gives exactly 0.5.
Words IdentityNet(uint32_t inputs, uint32_t slot);
// Accepts (output at least 0.5) exactly when values[bright] - values[dark] >= minContrast.
Words ContrastNet(uint32_t inputs, uint32_t bright, uint32_t dark, int32_t minContrast);

class ModelWriter {
public:
    ModelWriter();
    // A net node "name" under "nets" (replacing one of that name); a gain or a table of its own
    // when given.
    void AddNet(const std::string& name, const Words& words, const int32_t* gain = nullptr,
                const Words* sigmaTable = nullptr);
    // A raw byte item under "nets" (the cascade's adjustment tables).
    void AddNetsItem(const std::string& name, const CInt8Array& bytes);
    // Sets (or replaces) the cascade threshold "<index><net>".
    void SetThreshold(const std::string& key, double value);
    // The same for a group by its name, at its index in the whole table (CascadeGroups, as
    // when every group's nets are there); std::invalid_argument for a name not in it.
    void SetGroupThreshold(const std::string& group, char net, double value);
    // Nets a to d (d optional) of every cascade group, in table order, each net built with its
    // I (369 plus the neurons of the group's nets before it). `make` gets the group name and the
    // net letter and returns a net-builder of one argument, the net's I; an empty function
    // leaves that net out.
    using NetMaker = std::function<Words(uint32_t inputs)>;
    void AddCascade(const std::function<NetMaker(const std::string& group, char net)>& make);

    CData& Root() { return tree_.Tree(); }
    HAData& Tree() { return tree_; }
    // Writes the model file and reads it back into `out`, as the reader gets it.
    bool RoundTrip(const std::string& path, HAData& out);

private:
    CData& Nets();
    HAData tree_;
};

// The cascade's groups in table order: name and characters.
const std::vector<std::pair<std::string, std::string>>& CascadeGroups();

// Rounds every weight of the dense segments of a net's words to the nearest multiple of 256
// (halves up) within the int32 range: a net whose weights are all so, each below 2^23, sums 16
// of them in one 16-bit multiply-add. The 256ths of a level are far below what the trained
// weights resolve. Biases and scattered pairs stay. Returns the weights changed.
std::size_t RoundDenseWeights(Words& net);
// The same for every net under `nets` (each a node with "netdata").
std::size_t RoundDenseWeights(CData& nets);

}  // namespace kwlib::lprtest

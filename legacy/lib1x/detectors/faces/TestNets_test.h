#pragma once
// Writes face networks in their ".net" form for the tests: layer sizes, then per neuron its bias and
// runs of weights over the previous layer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"

namespace kwtest {

struct TRun {
  int32_t start;
  std::vector<int32_t> weights; // 16.16
};

struct TNeuron {
  int32_t bias; // 24 fractional bits
  std::vector<TRun> runs;
};

struct TNetSpec {
  int32_t slope = 65536;
  std::vector<int32_t> sizes;
  std::vector<std::vector<TNeuron>> layers; // layers 1 .. L-1

  std::vector<int32_t> Words() const {
    std::vector<int32_t> w{slope, static_cast<int32_t>(sizes.size())};
    w.insert(w.end(), sizes.begin(), sizes.end());
    for (const auto& layer : layers)
      for (const TNeuron& n : layer) {
        w.push_back(n.bias);
        w.push_back(static_cast<int32_t>(n.runs.size()));
        for (const TRun& r : n.runs) {
          w.push_back(static_cast<int32_t>(r.weights.size()));
          w.push_back(r.start);
          w.insert(w.end(), r.weights.begin(), r.weights.end());
        }
      }
    return w;
  }

  std::vector<uint8_t> Blob() const { return Bytes(Words()); }

  static std::vector<uint8_t> Bytes(const std::vector<int32_t>& words) {
    std::vector<uint8_t> b(words.size() * 4);
    if (!b.empty()) std::memcpy(b.data(), words.data(), b.size());
    return b;
  }

  // A ".net" tree holding the blob as "netdata".
  static void ToTree(NBase::CKWData& tree, const std::vector<uint8_t>& blob) {
    tree.AddRawData("netdata", NBase::TKWDataRawData{nullptr, static_cast<int>(blob.size()), blob.data()});
  }
};

// The header of a network window: its size and reference points in window pixels.
struct TWindowSpec {
  int resx = 10, resy = 10;
  int tr0x = 5, tr0y = 8, tr1x = 9, tr1y = 8;
  int normalization = 1;
};

// A window of the locator's network data: "<name>.net" with the blob and "<name>.pas" with the
// header (and the positioning parameters when given).
inline void AddWindow(NBase::CKWData& data, const std::string& name, const TNetSpec& net, const TWindowSpec& w = {},
                      const NBase::CKWData* pcparams = nullptr) {
  NBase::CKWData netTree, pas, header;
  if (pcparams) pas.AddKWData("pcparams", pcparams);
  TNetSpec::ToTree(netTree, net.Blob());
  header.AddInteger("resx", w.resx);
  header.AddInteger("resy", w.resy);
  header.AddInteger("tr0_x", w.tr0x);
  header.AddInteger("tr0_y", w.tr0y);
  header.AddInteger("tr1_x", w.tr1x);
  header.AddInteger("tr1_y", w.tr1y);
  header.AddInteger("normalization", w.normalization);
  pas.AddKWData("dbheader", &header);
  data.AddKWData((name + ".net").c_str(), &netTree);
  data.AddKWData((name + ".pas").c_str(), &pas);
}

// The locator's parameters: pyramid levels start .. end, filter steps, positioning cycles per stage
// and the motion filter, thresholds at 0.9 (filter and verifier) unless given and 0.5 (gender).
inline NBase::CKWData LocatorParams(int start, int end, bool motion = false, int stepX = 1, int stepY = 1, int cycles = 0,
                                    int32_t filterTreshold = 58982, int32_t verifyTreshold = 58982) {
  NBase::CKWData p;
  p.AddInteger("PosCycle0", cycles);
  p.AddInteger("PosCycle1", cycles);
  p.AddInteger("PosCycle2", cycles);
  p.AddInteger("DecLevel_Start", start);
  p.AddInteger("DecLevel_End", end);
  p.AddInteger("FilterTreshold", filterTreshold);
  p.AddInteger("VerifyTreshold", verifyTreshold);
  p.AddInteger("GenderTreshold", 32768);
  p.AddInteger("FilterStep_x", stepX);
  p.AddInteger("FilterStep_y", stepY);
  p.AddBoolean("EnableMotionFilter", motion);
  p.AddInteger("MotionFilterTreshold", 15);
  return p;
}

// One output neuron reading all inputs with one weight and a bias: all-accept (large bias),
// all-reject (large negative bias) or zero-sum (everything 0, answering 0.5).
inline TNetSpec SingleNeuron(int inputs, int32_t bias, int32_t weight) {
  TNetSpec s;
  s.sizes = {inputs, 1};
  s.layers = {{TNeuron{bias, {TRun{0, std::vector<int32_t>(static_cast<size_t>(inputs), weight)}}}}};
  return s;
}

} // namespace kwtest

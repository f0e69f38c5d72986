#pragma once
// A small feed-forward network in integer fixed point: 8.8 values, 16.16 weights, a 24,000-entry
// logistic table. The weights travel as the raw item "netdata" of a ".net" tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace NBase {

class CKWData;

class CNeuralNet {
public:
  static constexpr int kTableSize = 24000;
  static constexpr int kMaxLayers = 4;
  // Bounds the value buffer a hostile layer size could ask for.
  static constexpr int kMaxNeurons = 1 << 20;

  CNeuralNet() = default;
  CNeuralNet(const CNeuralNet&) = delete;
  CNeuralNet& operator=(const CNeuralNet&) = delete;

  // Reads "netdata" from the tree. The earlier network is dropped first; an absent, empty or
  // malformed blob leaves the network empty and returns false, with the reason in LoadError().
  bool Load(const CKWData& netTree);
  // The same from the blob's bytes.
  bool LoadBlob(const void* data, size_t size);
  bool IsEmpty() const { return blob_.empty(); }
  const std::string& LoadError() const { return loadError_; }

  void BuildSigmoidTable(int32_t slope);
  const int32_t* SigmoidTable() const { return table_.data(); }
  int32_t Slope() const { return slope_; }
  float SlopeF() const { return slopeF_; }

  int LayerCount() const { return layerCount_; }
  // ENullPtr ("NeuralNet") for an empty network, ERange for a layer outside 0..L-1.
  int LayerSize(int layer) const;
  int32_t* Layer(int layer);
  int InputCount() const { return LayerSize(0); }
  int OutputCount() const { return LayerSize(layerCount_ - 1); }
  // Output values are 16.16 in [0, 1.0) after an evaluation.
  int32_t Output(int index = 0) const;

  // The forward pass over whatever layer 0 holds; ENullPtr for an empty network.
  void Evaluate();
  // Layer 0 from the first InputCount() - 3 window bytes and their mean, lower and upper means.
  // ERange when the window is shorter or the network has fewer than 4 inputs.
  void EvaluateWindow(const uint8_t* window, size_t size);

private:
  void Clear();
  bool Refuse(const char* reason);

  std::string loadError_;
  std::vector<int32_t> blob_;
  int32_t slope_ = 0;
  float slopeF_ = 0.0f;
  std::vector<int32_t> values_;
  int layerCount_ = 0;
  int layerSize_[kMaxLayers] = {};
  int layerStart_[kMaxLayers] = {};
  size_t recordsStart_ = 0; // first neuron record within the blob, in words
  std::vector<int32_t> table_ = std::vector<int32_t>(kTableSize, 0);
};

} // namespace NBase

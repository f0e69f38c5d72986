/*
 * Loads a network from a flat array of 32-bit words, checks it in full, then runs it in integer
 * arithmetic. Loading walks the whole blob before storing it, and the forward pass walks the same
 * records again unchecked, so a change of layout has to be made in both. One buffer holds the
 * values of all layers end to end: callers fill layer 0, directly or from a pixel window, and read
 * the last layer afterwards. A failed load leaves the network empty, and evaluating it then
 * throws.
 */
#include "legacy/lib1x/detectors/faces/NeuralNet.h"

#include <cmath>
#include <cstring>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"

namespace NBase {

// Leaves the slope, the activation table and loadError_ as they were; emptiness is judged by blob_
// alone.
void CNeuralNet::Clear() {
  blob_.clear();
  values_.clear();
  layerCount_ = 0;
  for (int k = 0; k < kMaxLayers; ++k) layerSize_[k] = layerStart_[k] = 0;
  recordsStart_ = 0;
}

bool CNeuralNet::Refuse(const char* reason) {
  Clear();
  loadError_ = reason;
  return false;
}

bool CNeuralNet::Load(const CKWData& netTree) {
  const TKWDataRawData raw = netTree.ReadRawData("netdata");
  return LoadBlob(raw.data, raw.data ? static_cast<size_t>(raw.size > 0 ? raw.size : 0) : 0);
}

// Word 0 is the slope, word 1 the layer count, then come the layer sizes and one record per neuron
// from layer 1 on: bias, run count, and for each run its length, first input and weights. Sizes 4
// and 1 with one full run take 2 + 2 + 2 + 2 + 4 = 12 words.
bool CNeuralNet::LoadBlob(const void* data, size_t size) {
  Clear();
  loadError_.clear();
  if (data == nullptr || size == 0) return Refuse("no netdata");
  if (size % 4 != 0) return Refuse("netdata is not a whole number of words");
  std::vector<int32_t> words(size / 4);
  // The blob is little-endian, as is every host this library runs on.
  std::memcpy(words.data(), data, size);
  const size_t count = words.size();
  if (count < 2) return Refuse("netdata too short for its header");
  const int32_t layers = words[1];
  if (layers < 2 || layers > kMaxLayers) return Refuse("layer count outside 2..4");
  if (count < 2 + static_cast<size_t>(layers)) return Refuse("netdata too short for its layer sizes");
  int64_t total = 0;
  int sizes[kMaxLayers] = {};
  for (int k = 0; k < layers; ++k) {
    const int32_t n = words[2 + k];
    if (n <= 0) return Refuse("layer size below 1");
    total += n;
    if (total > kMaxNeurons) return Refuse("too many neurons");
    sizes[k] = n;
  }
  // Walk every neuron record once so that the forward pass needs no checks.
  size_t at = 2 + static_cast<size_t>(layers);
  for (int k = 1; k < layers; ++k) {
    const int64_t previous = sizes[k - 1];
    for (int neuron = 0; neuron < sizes[k]; ++neuron) {
      // Each advance of at follows a check, so at never passes count and this unsigned subtraction
      // cannot wrap.
      if (count - at < 2) return Refuse("netdata ends inside a neuron record");
      const int32_t runs = words[at + 1];
      at += 2;
      if (runs < 0) return Refuse("negative run count");
      // A huge run count still ends soon, as each run uses up at least two words of the blob.
      for (int32_t r = 0; r < runs; ++r) {
        if (count - at < 2) return Refuse("netdata ends inside a run");
        const int64_t n = words[at];
        const int64_t s = words[at + 1];
        at += 2;
        // In 64 bits the sum of two large words cannot overflow; start 1 with length 4 over a
        // layer of 4 gives 5 and is refused.
        if (n < 0 || s < 0 || s + n > previous) return Refuse("run outside the previous layer");
        if (static_cast<int64_t>(count - at) < n) return Refuse("netdata ends inside a run's weights");
        at += static_cast<size_t>(n);
      }
    }
  }
  if (at != count) return Refuse("netdata longer than its neuron records");

  blob_ = std::move(words);
  BuildSigmoidTable(blob_[0]);
  values_.assign(static_cast<size_t>(total), 0);
  layerCount_ = layers;
  int start = 0;
  for (int k = 0; k < layers; ++k) {
    layerSize_[k] = sizes[k];
    layerStart_[k] = start;
    start += sizes[k];
  }
  recordsStart_ = 2 + static_cast<size_t>(layers);
  return true;
}

// Entry i + 12000 holds the logistic of i / 1000 in 16.16, so entry 12000 is 32768 whatever the
// slope. The casts to float fix the rounding at each step, and the test compares every entry
// exactly.
void CNeuralNet::BuildSigmoidTable(int32_t slope) {
  slope_ = slope;
  slopeF_ = static_cast<float>(slope * (1.0 / 65536));
  for (int i = -12000; i < 12000; ++i) {
    const float x = static_cast<float>(i / 1000.0);
    const float product = static_cast<float>(-static_cast<double>(slopeF_) * x);
    const float e = static_cast<float>(std::exp(static_cast<double>(product)));
    const float s = static_cast<float>(1.0 / (static_cast<double>(e) + 1.0));
    table_[i + 12000] = static_cast<int32_t>(std::trunc(s * 65536.0));
  }
}

int CNeuralNet::LayerSize(int layer) const {
  if (IsEmpty()) throw ENullPtr(TSourceLocation::At("NeuralNet", 40));
  if (layer < 0 || layer >= layerCount_) throw ERange(TSourceLocation::At("NeuralNet", 41));
  return layerSize_[layer];
}

// The call is there for its exceptions. The pointer leads into values_ and lasts until the next
// load.
int32_t* CNeuralNet::Layer(int layer) {
  LayerSize(layer);
  return values_.data() + layerStart_[layer];
}

int32_t CNeuralNet::Output(int index) const {
  const int last = layerCount_ - 1;
  if (index < 0 || index >= LayerSize(last)) throw ERange(TSourceLocation::At("NeuralNet", 42));
  return values_[static_cast<size_t>(layerStart_[last] + index)];
}

void CNeuralNet::Evaluate() {
  if (IsEmpty()) throw ENullPtr(TSourceLocation::At("NeuralNet", 50));
  const int32_t* record = blob_.data() + recordsStart_;
  for (int k = 1; k < layerCount_; ++k) {
    const int32_t* in = values_.data() + layerStart_[k - 1];
    int32_t* out = values_.data() + layerStart_[k];
    for (int neuron = 0; neuron < layerSize_[k]; ++neuron) {
      // Unsigned arithmetic: sums of hostile weights wrap as 32-bit words, without overflow.
      uint32_t sum = static_cast<uint32_t>(record[0]);
      const int32_t runs = record[1];
      record += 2;
      for (int32_t r = 0; r < runs; ++r) {
        const int32_t n = record[0];
        const int32_t* v = in + record[1];
        const int32_t* w = record + 2;
        for (int32_t j = 0; j < n; ++j) sum += static_cast<uint32_t>(v[j]) * static_cast<uint32_t>(w[j]);
        record += 2 + n;
      }
      // Value times weight has 24 fraction bits, and so has the bias. Input 256 (1.0) with weight
      // 65536 (1.0) sums to 2^24, which becomes 65536, then 1000, then index 13000, the entry for
      // 1.0. The multiplication by 1000 needs the 64 bits.
      const int64_t signedSum = static_cast<int32_t>(sum);
      int64_t index = (((signedSum >> 8) * 1000) >> 16) + 12000;
      if (index < 0) index = 0;
      if (index > kTableSize - 1) index = kTableSize - 1;
      out[neuron] = table_[static_cast<size_t>(index)] >> 8;
    }
  }
  int32_t* outputs = values_.data() + layerStart_[layerCount_ - 1];
  // Hidden layers stay 8.8 because the next layer reads them so; just the last is widened to
  // 16.16.
  for (int i = 0; i < layerSize_[layerCount_ - 1]; ++i) outputs[i] <<= 8;
}

void CNeuralNet::EvaluateWindow(const uint8_t* window, size_t size) {
  const int inputs = InputCount();
  if (inputs < 4) throw ERange(TSourceLocation::At("NeuralNet", 60));
  const int n = inputs - 3;
  if (window == nullptr || size < static_cast<size_t>(n)) throw ERange(TSourceLocation::At("NeuralNet", 61));
  int32_t* in = Layer(0);
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    in[i] = window[i];
    sum += window[i];
  }
  const int32_t mean = static_cast<int32_t>(sum / n);
  int64_t lowSum = 0, lowCount = 0, highSum = 0, highCount = 0;
  for (int i = 0; i < n; ++i) {
    if (in[i] < mean) {
      lowSum += in[i];
      ++lowCount;
    } else if (in[i] > mean) {
      highSum += in[i];
      ++highCount;
    }
  }
  in[n] = mean;
  // Pixels equal to the mean join neither group, and the mean is rounded down, so one group can be
  // empty alone: pixels 1 and 2 give mean 1, no lower pixels and upper 2.
  in[n + 1] = lowCount ? static_cast<int32_t>(lowSum / lowCount) : mean;
  in[n + 2] = highCount ? static_cast<int32_t>(highSum / highCount) : mean;
  Evaluate();
}

} // namespace NBase

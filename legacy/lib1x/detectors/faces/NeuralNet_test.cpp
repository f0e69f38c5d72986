// The networks against their arithmetic done in Python (net_reference.py): the activation table
// entry for entry and a float evaluation of random nets; hostile blobs are refused at load.
#include "legacy/lib1x/detectors/faces/NeuralNet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/faces/TestNets_test.h"

namespace {

using NBase::CNeuralNet;
using kwtest::SingleNeuron;
using kwtest::TNetSpec;
using kwtest::TNeuron;
using kwtest::TRun;

// The process id keeps test processes running side by side from overwriting each other's files.
std::string Temp(const std::string& name) {
  return ::testing::TempDir() + "lib1x-net-" + std::to_string(::getpid()) + "-" + name;
}

// Writes the bare elements without a header. The temporary stream closes at the end of the
// statement, so the file is complete before the script is started on it.
template <class T>
void Write(const std::string& path, const std::vector<T>& v) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

// Deletes the file after reading. A file that is missing gives an empty vector, which the callers'
// size assertions turn into a failure.
template <class T>
std::vector<T> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<T> v(bytes.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  std::remove(path.c_str());
  return v;
}

std::string Script() { return "python3 " KW_SOURCE_ROOT "/legacy/lib1x/detectors/faces/net_reference.py "; }

// Goes through a tree, so Load is exercised as well as LoadBlob. A failed load is reported but
// does not stop the test, since a function returning a value cannot use the ASSERT macros.
CNeuralNet& Loaded(CNeuralNet& net, const TNetSpec& spec) {
  NBase::CKWData tree;
  TNetSpec::ToTree(tree, spec.Blob());
  EXPECT_TRUE(net.Load(tree)) << net.LoadError();
  return net;
}

TEST(NeuralNet, SigmoidTableEqualsPythonForSeveralSlopes) {
  // In 16.16 these are 1.0, 1.5, the smallest positive step (a nearly flat curve), -1.0 (a falling
  // curve) and 10.0.
  for (int32_t slope : {65536, 3 * 65536 / 2, 1, -65536, 10 * 65536}) {
    CNeuralNet net;
    net.BuildSigmoidTable(slope);
    const std::string out = Temp("sigmoid");
    ASSERT_EQ(std::system((Script() + "sigmoid " + std::to_string(slope) + " " + out).c_str()), 0);
    const std::vector<int32_t> expected = Read<int32_t>(out);
    ASSERT_EQ(expected.size(), static_cast<size_t>(CNeuralNet::kTableSize));
    const std::vector<int32_t> ours(net.SigmoidTable(), net.SigmoidTable() + CNeuralNet::kTableSize);
    EXPECT_EQ(ours, expected) << "slope " << slope;
  }
}

// Random sparse nets of 2, 3 and 4 layers, with gaps between runs, against a float evaluation.
TEST(NeuralNet, EvaluateAgreesWithFloatEvaluationWithin1Of128) {
  // The fixed seed repeats the same nets from run to run, so a failing trial number can be looked
  // up again.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 12; ++trial) {
    TNetSpec spec;
    spec.slope = std::uniform_int_distribution<int32_t>(32768, 4 * 65536)(rng);
    const int layers = 2 + trial % 3;
    spec.sizes.push_back(std::uniform_int_distribution<int>(4, 403)(rng));
    for (int k = 1; k < layers; ++k) spec.sizes.push_back(std::uniform_int_distribution<int>(1, 12)(rng));
    for (int k = 1; k < layers; ++k) {
      const int previous = spec.sizes[k - 1];
      // In the first layer the worst case is 403 inputs just under 1.0 times weights of about
      // 0.025, roughly 10, plus a bias of up to 1.0: about 11, below the table's end at 12.
      const int scale = k == 1 ? 65536 / 40 : 65536 * 2; // keep sums inside the table's range
      std::vector<TNeuron> layer;
      for (int i = 0; i < spec.sizes[k]; ++i) {
        TNeuron n{std::uniform_int_distribution<int32_t>(-(1 << 24), 1 << 24)(rng), {}};
        // Starting at a random input leaves leading inputs unused. With 10 inputs, a start at 3, a
        // length of 4 and a gap of 2 put the next run at 9, where it can only have length 1; a gap
        // of 0 makes two runs touch.
        int at = std::uniform_int_distribution<int>(0, previous - 1)(rng);
        while (at < previous) {
          const int len = std::uniform_int_distribution<int>(1, previous - at)(rng);
          TRun run{at, {}};
          for (int j = 0; j < len; ++j) run.weights.push_back(std::uniform_int_distribution<int32_t>(-scale, scale)(rng));
          n.runs.push_back(run);
          at += len + std::uniform_int_distribution<int>(0, 5)(rng);
        }
        layer.push_back(n);
      }
      spec.layers.push_back(layer);
    }
    CNeuralNet net;
    Loaded(net, spec);
    std::vector<int32_t> inputs(static_cast<size_t>(spec.sizes[0]));
    // Layer 0 is filled directly with values in the byte range, so here the last three inputs are
    // random too and not window statistics.
    for (auto& v : inputs) v = std::uniform_int_distribution<int32_t>(0, 255)(rng);
    std::copy(inputs.begin(), inputs.end(), net.Layer(0));
    net.Evaluate();

    const std::string netPath = Temp("net"), inPath = Temp("in"), outPath = Temp("out");
    Write(netPath, spec.Blob());
    Write(inPath, inputs);
    ASSERT_EQ(std::system((Script() + "evaluate " + netPath + " " + inPath + " " + outPath).c_str()), 0);
    std::remove(netPath.c_str());
    std::remove(inPath.c_str());
    const std::vector<double> expected = Read<double>(outPath);
    ASSERT_EQ(expected.size(), static_cast<size_t>(net.OutputCount()));
    // The tolerance of 1/128 is two steps of an 8.8 value, which leaves room for the bits cut off
    // after each layer.
    for (int i = 0; i < net.OutputCount(); ++i)
      EXPECT_NEAR(net.Output(i) / 65536.0, expected[static_cast<size_t>(i)], 1.0 / 128) << "trial " << trial;
  }
}

// One neuron sees 400 window bytes plus the three statistics, hence 403 inputs. A bias of 1 << 30
// stands for 64.0, far past the table's end at 12, so the index clamps. As the low byte must be
// zero, the range 0 to 100 admits only 0, and 65000 to 65535 only 65024 and 65280.
TEST(NeuralNet, HandBuiltNetsAnswerAsBuilt) {
  struct Case {
    const char* name;
    int32_t bias, weight;
    int32_t low, high; // output range, 16.16
  } cases[] = {
      {"zero sum", 0, 0, 32768, 32768},
      {"all accept", 1 << 30, 0, 65000, 65535},
      {"all reject", -(1 << 30), 0, 0, 100},
      // Extreme sums clamp the table index, also where the products wrap.
      {"wrapping sum", INT32_MAX, INT32_MAX, 0, 65535},
  };
  std::vector<uint8_t> window(400, 0);
  // The product wraps at 256, and as 37 is odd the first 256 entries take every byte value once.
  for (size_t i = 0; i < window.size(); ++i) window[i] = static_cast<uint8_t>(i * 37);
  for (const Case& c : cases) {
    CNeuralNet net;
    Loaded(net, SingleNeuron(403, c.bias, c.weight));
    net.EvaluateWindow(window.data(), window.size());
    EXPECT_GE(net.Output(), c.low) << c.name;
    EXPECT_LE(net.Output(), c.high) << c.name;
    EXPECT_EQ(net.Output() & 0xff, 0) << c.name; // an 8.8 value shifted into 16.16
  }
}

TEST(NeuralNet, IndexClampsAtBothEndsOfTheTable) {
  // One input of 256 (1.0) through a weight w gives a sum of w << 8, past +-12 for |w| >= 2^16 * 13.
  for (int32_t bias : {INT32_MIN, INT32_MAX}) {
    // Weight 0 leaves the bias as the whole sum. INT32_MIN gives index -116000 and INT32_MAX
    // 139999 before clamping, so the first and last entries are expected, cut to 8.8 and widened
    // again as Evaluate does.
    CNeuralNet net;
    Loaded(net, SingleNeuron(1, bias, 0));
    net.Layer(0)[0] = 0;
    net.Evaluate();
    EXPECT_EQ(net.Output(), (net.SigmoidTable()[bias < 0 ? 0 : 23999] >> 8) << 8);
  }
}

TEST(NeuralNet, WindowStatisticsFeedTheLastThreeInputs) {
  // A net whose three outputs copy the statistics inputs one-to-one would need identity activations;
  // instead read layer 0 after the pass.
  CNeuralNet net;
  // Eight inputs are five window bytes and the three statistics.
  Loaded(net, SingleNeuron(8, 0, 0));
  const uint8_t mixed[5] = {10, 20, 30, 40, 200}; // mean 60, lower 25, upper 200
  net.EvaluateWindow(mixed, 5);
  // This pointer is used again after the second window, which works because evaluation does not
  // resize the value buffer.
  const int32_t* in = net.Layer(0);
  EXPECT_EQ((std::vector<int32_t>(in, in + 8)), (std::vector<int32_t>{10, 20, 30, 40, 200, 60, 25, 200}));
  const uint8_t flat[5] = {77, 77, 77, 77, 77};
  net.EvaluateWindow(flat, 5);
  EXPECT_EQ((std::vector<int32_t>(in + 5, in + 8)), (std::vector<int32_t>{77, 77, 77}));
  // Five bytes are needed, so four must throw.
  EXPECT_THROW(net.EvaluateWindow(flat, 4), NBase::ERange);
}

TEST(NeuralNet, MalformedBlobsAreRefusedAndLeaveTheNetEmpty) {
  const std::vector<int32_t> good = SingleNeuron(4, 0, 1).Words(); // slope 2 4 1 | 0 1 | 4 0 w w w w
  // Changes one word in a copy, so each case breaks a single rule. Index 1 is the layer count, 2
  // and 3 the sizes, 5 the run count, 6 the run's length and 7 its start; with(7, 1) makes the run
  // end at 5 in a layer of 4.
  auto with = [&](size_t at, int32_t v) {
    auto w = good;
    w[at] = v;
    return w;
  };
  auto shorter = good;
  shorter.pop_back();
  auto longer = good;
  longer.push_back(0);
  struct Case {
    const char* name;
    std::vector<int32_t> words;
  } cases[] = {
      {"one layer", with(1, 1)},
      {"five layers", with(1, 5)},
      {"negative layer count", with(1, -3)},
      {"empty input layer", with(2, 0)},
      {"negative layer size", with(3, -1)},
      {"huge layer", with(2, INT32_MAX)},
      {"run past the previous layer", with(7, 1)},
      {"negative run start", with(7, -1)},
      {"run longer than the layer", with(6, 5)},
      {"negative run length", with(6, -1)},
      {"negative run count", with(5, -1)},
      {"huge run count", with(5, INT32_MAX)},
      {"short blob", shorter},
      {"trailing words", longer},
      {"header only", {65536}},
  };
  for (const Case& c : cases) {
    CNeuralNet net;
    Loaded(net, SingleNeuron(4, 0, 1)); // a good net first: a bad load must not keep it
    // The byte buffer is a temporary that lives until the end of this statement, long enough for
    // LoadBlob, which copies the words.
    EXPECT_FALSE(net.LoadBlob(TNetSpec::Bytes(c.words).data(), c.words.size() * 4)) << c.name;
    EXPECT_FALSE(net.LoadError().empty()) << c.name;
    EXPECT_TRUE(net.IsEmpty()) << c.name;
    EXPECT_THROW(net.Evaluate(), NBase::ENullPtr) << c.name;
  }
  const auto bytes = TNetSpec::Bytes(good);
  CNeuralNet net;
  EXPECT_FALSE(net.LoadBlob(bytes.data(), bytes.size() - 1)); // not whole words
  // The same object loads a good blob right after a refusal, so a failed load does not block later
  // ones.
  EXPECT_TRUE(net.LoadBlob(bytes.data(), bytes.size())) << net.LoadError();
}

TEST(NeuralNet, TreeWithoutNetdataDropsTheEarlierNet) {
  CNeuralNet net;
  Loaded(net, SingleNeuron(4, 0, 1));
  NBase::CKWData empty;
  EXPECT_FALSE(net.Load(empty));
  EXPECT_TRUE(net.IsEmpty());
  EXPECT_THROW(net.Evaluate(), NBase::ENullPtr);
  // With no layers the last layer's index is -1, yet the emptiness check comes before the range
  // check, so the error is ENullPtr and not ERange.
  EXPECT_THROW(net.Output(), NBase::ENullPtr);
}

} // namespace

// The 2.x property tree's stream against the current library's data tree (CData), and the 2.x
// checked reader's geometric growth against growth by 4 records.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/paired_bench.h"
#include "legacy/lib2x/base/KWData.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "main/lib/base/cdata/cdata_serial.h"

namespace {

constexpr int kItems = 100000;

// 10^5 items under 8 names: ints, doubles, short texts, Booleans and every 50th a nested tree of
// four items (the nested trees' items included in the count).
ynq::CRefData MakeTree() {
  ynq::CTokenContainer& t = ynq::CTokenContainer::Instance();
  const int keys[] = {t.FindOrAddToken("Width"), t.FindOrAddToken("Height"), t.FindOrAddToken("Name"),
                      t.FindOrAddToken("Weight"), t.FindOrAddToken("Grid"), t.FindOrAddToken("Header"),
                      t.FindOrAddToken("MotionInfo"), t.FindOrAddToken("Visibility")};
  ynq::CRefData tree;
  int made = 0;
  for (int i = 0; made < kItems; ++i) {
    const int key = keys[i % 8];
    switch (i % 50 == 49 ? 4 : i % 4) {
    case 0:
      tree->AddInt(key, i);
      break;
    case 1:
      tree->AddDouble(key, i * 0.5);
      break;
    case 2:
      tree->AddString(key, "camera entrance");
      break;
    case 3:
      tree->AddBool(key, i & 1);
      break;
    default: {
      ynq::CRefData nested;
      nested->AddInt(keys[0], 640);
      nested->AddInt(keys[1], 480);
      nested->AddString(keys[2], "area");
      tree->AddRefData(key, nested);
      made += 3;
    }
    }
    ++made;
  }
  return tree;
}

std::vector<unsigned char> Bytes(const ynq::CRefData& tree) {
  const ynq::CKWMem block = tree->ToKWMem();
  return std::vector<unsigned char>(block.GetPtr(), block.GetPtr() + block.GetSize());
}

// Both write the same stream of the same tree into a new buffer of its exact size (checked once).
void BM_Lib2xTreeWrite_vs_CData(benchmark::State& state) {
  const ynq::CRefData tree = MakeTree();
  const std::vector<unsigned char> stream = Bytes(tree);
  kwlib::CData data;
  kwlib::CDataSerialRead(data, reinterpret_cast<const char*>(stream.data()), static_cast<unsigned>(stream.size()), 0);
  std::vector<char> check(static_cast<size_t>(kwlib::CDataSerialSize(data)));
  kwlib::CDataSerialWrite(data, check.data());
  if (check.size() != stream.size() || std::memcmp(check.data(), stream.data(), stream.size()) != 0)
    state.SkipWithError("the two trees write different streams");
  kwbench::Paired(
      state,
      [&] {
        const ynq::CKWMem block = tree->ToKWMem();
        benchmark::DoNotOptimize(block.GetPtr());
      },
      [&] {
        std::vector<char> out(static_cast<size_t>(kwlib::CDataSerialSize(data)));
        benchmark::DoNotOptimize(kwlib::CDataSerialWrite(data, out.data()));
      });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_Lib2xTreeWrite_vs_CData)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both read the same stream into a tree that already exists (names found in their tables).
void BM_Lib2xTreeRead_vs_CData(benchmark::State& state) {
  const std::vector<unsigned char> stream = Bytes(MakeTree());
  ynq::CRefData tree;
  kwlib::CData data;
  kwbench::Paired(
      state, [&] { benchmark::DoNotOptimize(tree->LoadFromBuffer(stream.data(), static_cast<int64_t>(stream.size()))); },
      [&] {
        kwlib::CDataSerialRead(data, reinterpret_cast<const char*>(stream.data()), static_cast<unsigned>(stream.size()), 0);
        benchmark::DoNotOptimize(data.Count());
      });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_Lib2xTreeRead_vs_CData)->UseManualTime()->Unit(benchmark::kMillisecond);

// The checked reader over a stream of 10^5 top-level items: the list growing geometrically
// (ours) against growing by 4 records a step (the peer: the same reader, the same stream).
void BM_Lib2xKWDataRead_GeometricGrowth_vs_By4(benchmark::State& state) {
  ynq::CTokenContainer& t = ynq::CTokenContainer::Instance();
  ynq::CRefData tree;
  for (int i = 0; i < kItems; ++i)
    tree->AddInt(t.FindOrAddToken(i & 1 ? "Width" : "Height"), i);
  const std::vector<unsigned char> stream = Bytes(tree);
  ynq::CKWData list;
  kwbench::Paired(
      state,
      [&] {
        ynq::CKWData::SetGrowthStep(0);
        benchmark::DoNotOptimize(list.LoadFromBuffRef(static_cast<int>(stream.size()), stream.data()));
      },
      [&] {
        ynq::CKWData::SetGrowthStep(4);
        benchmark::DoNotOptimize(list.LoadFromBuffRef(static_cast<int>(stream.size()), stream.data()));
      });
  ynq::CKWData::SetGrowthStep(0);
  if (list.GetCount() != kItems)
    state.SkipWithError("the stream did not read whole");
}
BENCHMARK(BM_Lib2xKWDataRead_GeometricGrowth_vs_By4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

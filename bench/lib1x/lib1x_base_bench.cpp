// The 1.x library's block pools and logger against the C library doing the same work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "legacy/lib1x/base/Runtime.h"

namespace {

struct Node16 {
  char bytes[16];
};
using NodePool = NBase::CSSPool<Node16>;

// One element at a time, as the library's lists take their nodes. Peer: malloc/free of the same
// 16 bytes.
void BM_Lib1xPoolSingle(benchmark::State& state) {
  for (auto _ : state) {
    Node16* p = NodePool::Allocate(1);
    benchmark::DoNotOptimize(p);
    NodePool::Free(p, 1);
  }
}
BENCHMARK(BM_Lib1xPoolSingle)->Threads(1)->Threads(8);

void BM_Lib1xPoolSingle_Malloc(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(sizeof(Node16));
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_Lib1xPoolSingle_Malloc)->Threads(1)->Threads(8);

// Runs of eight adjacent elements. Peer: malloc/free of the same 8 x 16 bytes.
void BM_Lib1xPoolMulti(benchmark::State& state) {
  for (auto _ : state) {
    Node16* p = NodePool::Allocate(8);
    benchmark::DoNotOptimize(p);
    NodePool::Free(p, 8);
  }
}
BENCHMARK(BM_Lib1xPoolMulti);

void BM_Lib1xPoolMulti_Malloc(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(8 * sizeof(Node16));
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_Lib1xPoolMulti_Malloc);

// Standard output goes to /dev/null while a logging case runs (the report is printed afterwards).
int savedStdout = -1;
void QuietStdout(const benchmark::State&) {
  std::fflush(stdout);
  savedStdout = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  NBase::CreateLogger();
}
void RestoreStdout(const benchmark::State&) {
  NBase::DeleteLogger();
  std::fflush(stdout);
  dup2(savedStdout, 1);
  close(savedStdout);
}

// A line through the logger: numbered, stamped, kept in the history and the ring, written and
// flushed. Peer: fprintf of the same finished line plus fflush, which is the write the logger does.
void BM_Lib1xLoggerLine(benchmark::State& state) {
  for (auto _ : state)
    NBase::LogF("Conversion!\n");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lib1xLoggerLine)->Setup(QuietStdout)->Teardown(RestoreStdout)->Threads(1)->Threads(8)->UseRealTime();

void BM_Lib1xLoggerLine_Fprintf(benchmark::State& state) {
  int line = 0;
  for (auto _ : state) {
    std::fprintf(stdout, "[%d]: %s%s\n", ++line, "[0 00:01:05.250] {1876} ", "Conversion!\n");
    std::fflush(stdout);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lib1xLoggerLine_Fprintf)->Setup(QuietStdout)->Teardown(RestoreStdout)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

#include "common/KWData.h"
#include "legacy/lib1x/base/DataTree.h"

namespace {

// A settings tree of 10,000 items (integers, strings and small nested trees) in the form both
// trees read: the foundation writes it, each tree loads the same bytes.
const std::vector<uint8_t>& TenThousandItems() {
  static const std::vector<uint8_t> bytes = [] {
    kw::IKWDataPtr tree = kw::CreateKWData();
    for (int i = 0; i < 10000; ++i) {
      const std::string name = "Item_" + std::to_string(i);
      switch (i % 3) {
      case 0:
        tree->WriteInteger(name, i);
        break;
      case 1:
        tree->WriteString(name, "value " + std::to_string(i));
        break;
      default:
        tree->WriteKWData(name)->WriteInteger("X", i);
        break;
      }
    }
    return tree->SaveToBytes();
  }();
  return bytes;
}

void BM_Lib1xTreeLoad(benchmark::State& state) {
  const auto& bytes = TenThousandItems();
  for (auto _ : state) {
    NBase::CKWData tree;
    benchmark::DoNotOptimize(tree.LoadFromBuffer(static_cast<int>(bytes.size()), bytes.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Lib1xTreeLoad);

// Peer: the foundation's tree loading the same bytes.
void BM_Lib1xTreeLoad_Foundation(benchmark::State& state) {
  const auto& bytes = TenThousandItems();
  for (auto _ : state) {
    kw::IKWDataPtr tree = kw::CreateKWData();
    tree->LoadFromBytes(bytes);
    benchmark::DoNotOptimize(tree->GetCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Lib1xTreeLoad_Foundation);

// 100 lookups by name (case and underscores differing) spread over the tree.
void BM_Lib1xTreeLookup(benchmark::State& state) {
  const auto& bytes = TenThousandItems();
  NBase::CKWData tree;
  tree.LoadFromBuffer(static_cast<int>(bytes.size()), bytes.data());
  for (auto _ : state)
    for (int i = 0; i < 10000; i += 100)
      benchmark::DoNotOptimize(tree.IndexOf(("ITEM" + std::to_string(i)).c_str()));
}
BENCHMARK(BM_Lib1xTreeLookup);

// Peer: the foundation's lookups of the same names as they are written.
void BM_Lib1xTreeLookup_Foundation(benchmark::State& state) {
  kw::IKWDataPtr tree = kw::CreateKWData();
  tree->LoadFromBytes(TenThousandItems());
  for (auto _ : state)
    for (int i = 0; i < 10000; i += 100)
      benchmark::DoNotOptimize(tree->GetValueByName("Item_" + std::to_string(i)));
}
BENCHMARK(BM_Lib1xTreeLookup_Foundation);

} // namespace

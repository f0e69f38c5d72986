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

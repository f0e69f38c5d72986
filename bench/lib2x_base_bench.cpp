// The 2.x library's formatting through its string pools against the C library doing the same
// work: the same format and argument, the whole text into a string object each call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "legacy/lib2x/base/Str.h"

namespace {

void BM_Lib2xStrFormat(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    ynq::CStr s = ynq::CStr::Format("%s", text.c_str());
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_Lib2xStrFormat)->Arg(20)->Arg(1023)->Arg(5000);

// Peer: std::snprintf into a std::string with the same first guess of 1024 bytes, formatting
// again at the exact size when the text is longer (measuring first with a null buffer is much
// slower in glibc, so the peer does not).
void BM_Lib2xStrFormat_Snprintf(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    std::string s(1024, '\0');
    int n = std::snprintf(s.data(), s.size(), "%s", text.c_str());
    if (n >= 1024) {
      s.resize(static_cast<size_t>(n));
      std::snprintf(s.data(), s.size() + 1, "%s", text.c_str());
    }
    s.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_Lib2xStrFormat_Snprintf)->Arg(20)->Arg(1023)->Arg(5000);

} // namespace

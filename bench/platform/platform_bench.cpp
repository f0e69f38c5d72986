// No outside peer: the figures stand alone, without a ratio.
#include <benchmark/benchmark.h>

#include "platform/Format.h"

// A typical debug line: a text, a number and a code in eight hexadecimal digits.
static void BM_FormatDebugLine(benchmark::State& state) {
    const std::string name = "TKWConnectionManager";
    for (auto _ : state) {
        benchmark::DoNotOptimize(kw::Format("%s: connection %d closed (error %.8x)", {name, 1234, 0x1000D}));
    }
}
BENCHMARK(BM_FormatDebugLine);

static void BM_FormatFloat(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kw::Format("%.2f fps, %.0n bytes", {25.04, 1234567.0}));
}
BENCHMARK(BM_FormatFloat);

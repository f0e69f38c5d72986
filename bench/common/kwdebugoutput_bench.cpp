// Debug output: one line to the debugger channel and to the rotating debug file. No outside
// peer does the same work: the figures stand alone, without a ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/KWDebugOutput.h"
#include "platform/WinDebug.h"

// One debug line with the debugger channel going nowhere: stamp, thread name and assembly.
static void BM_DebugPrintToChannel(benchmark::State& state) {
    auto previous = kw::SetDebugOutputSink([](const std::string& line) { benchmark::DoNotOptimize(line.data()); });
    for (auto _ : state) kw::DebugPrint("TKWChannel.SendRequest: request 1234 sent");
    kw::SetDebugOutputSink(previous);
}
BENCHMARK(BM_DebugPrintToChannel);

// The same line into the debug file as well, rotating every 1 MB through the ten names.
static void BM_DebugPrintToFile(benchmark::State& state) {
    auto previous = kw::SetDebugOutputSink(nullptr);
    auto dir = std::filesystem::temp_directory_path() / ("kwbench-debug-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> names;
    for (int i = 0; i < kw::kDebugFileCount; ++i)
        names.push_back((dir / ("Debug" + std::to_string(i) + ".log")).string());
    kw::SetDebugFileNames(names);
    kw::SetDebugFileSizeLimit(1'000'000);
    kw::SetDebugFileIndex(0);
    kw::OpenDebugFile();
    for (auto _ : state) kw::DebugPrint("TKWChannel.SendRequest: request 1234 sent");
    kw::CloseDebugFile();
    kw::SetDebugFileSizeLimit(kw::kDefaultDebugFileSizeLimit);
    kw::SetDebugFileNames({});
    std::filesystem::remove_all(dir);
    kw::SetDebugOutputSink(previous);
    state.SetBytesProcessed(state.iterations() * 80);
}
BENCHMARK(BM_DebugPrintToFile);

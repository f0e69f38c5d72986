// Debug output and the inflating of compressed answers; no outside peer does the same work
// (the inflating is zlib itself): the figures stand alone, without a ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/KWCompression.h"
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
    for (int i = 0; i < kw::kDebugFileCount; ++i) names.push_back((dir / ("Debug" + std::to_string(i) + ".log")).string());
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

// Inflating a compressed answer of the given size in its 32 KiB steps.
static void BM_InflateResponse(benchmark::State& state) {
    std::string plain;
    for (int i = 0; plain.size() < static_cast<size_t>(state.range(0)); ++i)
        plain += "{\"Camera\":" + std::to_string(i) + ",\"Name\":\"Entrance " + std::to_string(i % 97) + "\"}";
    uLongf size = compressBound(plain.size());
    std::vector<uint8_t> packed(size);
    compress(packed.data(), &size, reinterpret_cast<const Bytef*>(plain.data()), plain.size());
    packed.resize(size);
    for (auto _ : state) benchmark::DoNotOptimize(kw::InflateZLibStream(packed.data(), packed.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_InflateResponse)->Arg(64 << 10)->Arg(4 << 20);

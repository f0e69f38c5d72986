// Data tree hot paths: every tree that crosses the exported interface is written and read in
// the serial form, and configuration readers look keys up by token.
// No outside code reads or writes this serial form: the figures stand alone, without a ratio.
#include <benchmark/benchmark.h>

#include <vector>

#include "main/lib/base/cdata/cdata_serial.h"

namespace {

using namespace kwlib;

// 1,000 items of the usual mix: numbers, strings, custom names and small nested records.
CData ThousandItems() {
    CData d;
    for (int i = 0; i < 1000; ++i) {
        switch (i % 5) {
            case 0: d.Add(tk::Width, i); break;
            case 1: d.Add(tk::Name, "camera name " + std::to_string(i)); break;
            case 2: d.Add(tk::Factor, i * 0.5); break;
            case 3: d.Add("Custom" + std::to_string(i), std::string("value")); break;
            default: {
                CData* n = d.AddData(tk::Config);
                n->Add(tk::X, i);
                n->Add(tk::Y, -i);
                break;
            }
        }
    }
    return d;
}

void BM_CDataSerialWrite(benchmark::State& state) {
    const CData d = ThousandItems();
    std::vector<char> out;
    for (auto _ : state) {
        out.resize(static_cast<std::size_t>(CDataSerialSize(d)));
        benchmark::DoNotOptimize(CDataSerialWrite(d, out.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_CDataSerialWrite);

void BM_CDataSerialRead(benchmark::State& state) {
    const CData d = ThousandItems();
    std::vector<char> bytes(static_cast<std::size_t>(CDataSerialSize(d)));
    CDataSerialWrite(d, bytes.data());
    CData target;
    for (auto _ : state) {
        CDataSerialRead(target, bytes.data(), static_cast<unsigned>(bytes.size()), 0);
        benchmark::DoNotOptimize(target.Count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_CDataSerialRead);

// A token near the end of a 1,000-item tree; argument 1 builds the key index first.
void BM_CDataFindToken(benchmark::State& state) {
    CData d = ThousandItems();
    d.Add(tk::ZoomSpeed, 1);
    if (state.range(0)) d.BuildKeyIndex();
    for (auto _ : state) benchmark::DoNotOptimize(d.Find(tk::ZoomSpeed));
}
BENCHMARK(BM_CDataFindToken)->Arg(0)->Arg(1);

void BM_CDataFindName(benchmark::State& state) {
    CData d = ThousandItems();
    d.Add(tk::ZoomSpeed, 1);
    d.BuildKeyIndex();
    for (auto _ : state) benchmark::DoNotOptimize(d.Find("ZoomSpeed"));
}
BENCHMARK(BM_CDataFindName);

}  // namespace

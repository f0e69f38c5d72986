// Data tree parse and write, against a plain memcpy-style writer of the same bytes.
// No equal peer: memcpy and the flat writer move the same bytes without building or walking a
// tree; their figures are the floor of a parse and a write, not like-for-like ratios.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/KWData.h"
#include "bench/paired_bench.h"
#include "platform/Classes.h"

namespace {

// A typical request of about 2 KB: scalars, names, GUIDs, a nested argument tree with strings.
kw::IKWDataPtr RequestTree() {
    kw::IKWDataPtr tree = kw::CreateKWData();
    tree->WriteGUID("ComponentID", kw::TGUID::Parse("{9382B5E9-7672-4720-A4C9-27ECE8992E27}"));
    tree->WriteString("ProcName", "GetCameraSettings");
    tree->WriteInteger("Timeout", 300000);
    kw::IKWDataPtr data = tree->WriteKWData("Data");
    for (int i = 0; i < 24; ++i) {
        kw::IKWDataPtr camera = data->AddKWData();
        camera->WriteGUID("CameraID", kw::TGUID::NewGuid());
        camera->WriteString("DisplayName", "Entrance camera " + std::to_string(i));
        camera->WriteInteger("Index", i);
        camera->WriteBoolean("Enabled", i % 2 == 0);
    }
    return tree;
}

// About 1 MB: 256 raw items of 4 KB with a few small items each.
kw::IKWDataPtr BigTree() {
    kw::IKWDataPtr tree = kw::CreateKWData();
    std::vector<uint8_t> block(4096, 0x5A);
    for (int i = 0; i < 256; ++i) {
        kw::IKWDataPtr frame = tree->AddKWData();
        frame->WriteUTCTime("Time", 13300000000000LL + i);
        frame->WriteInteger("Number", i);
        frame->WriteRawData("Frame", block);
    }
    return tree;
}

// 5,000 small items: the scalars and short strings of a large settings or device list, in
// records of five.
kw::IKWDataPtr SmallItemsTree() {
    kw::IKWDataPtr tree = kw::CreateKWData();
    for (int i = 0; i < 1000; ++i) {
        kw::IKWDataPtr item = tree->AddKWData();
        item->WriteInteger("Index", i);
        item->WriteString("Name", "device " + std::to_string(i));
        item->WriteBoolean("Enabled", i % 3 != 0);
        item->WriteInteger("Port", 8000 + i);
        item->WriteString("Address", "10.0.0." + std::to_string(i % 250));
    }
    return tree;
}

// 1,000 records keyed by their GUIDs (38-byte names), as a device or camera list is kept: the
// long-name path of the same records.
kw::IKWDataPtr GuidKeyedTree() {
    kw::IKWDataPtr tree = kw::CreateKWData();
    for (int i = 0; i < 1000; ++i) {
        kw::IKWDataPtr item = tree->WriteKWData(kw::TGUID::NewGuid());
        item->WriteInteger("Index", i);
        item->WriteString("Name", "device " + std::to_string(i));
        item->WriteGUID("ParentID", kw::TGUID::NewGuid());
    }
    return tree;
}

void Parse(benchmark::State& state, kw::IKWDataPtr (*make)()) {
    std::vector<uint8_t> bytes = make()->SaveToBytes();
    kw::IKWDataPtr tree = kw::CreateKWData();
    for (auto _ : state) {
        tree->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        benchmark::DoNotOptimize(tree->GetCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));  // trees
}

void Write(benchmark::State& state, kw::IKWDataPtr (*make)()) {
    kw::IKWDataPtr tree = make();
    size_t size = 0;
    for (auto _ : state) {
        std::vector<uint8_t> bytes = tree->SaveToBytes();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Writing into a memory stream, as the channel does for every message it sends.
void WriteStream(benchmark::State& state, kw::IKWDataPtr (*make)()) {
    kw::IKWDataPtr tree = make();
    const int64_t size = tree->GetSize();
    for (auto _ : state) {
        kw::TMemoryStream stream;
        tree->SaveToStream(stream);
        benchmark::DoNotOptimize(stream.Memory());
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The baseline: the same stream laid out by a writer that only copies pre-flattened records.
struct TFlatItem {
    char Letter;
    std::string Name;
    std::vector<uint8_t> Payload;
};

std::vector<TFlatItem> Flatten(const std::vector<uint8_t>& bytes) {
    // Walks the top level only: nested trees stay one opaque payload each, as a plain writer would
    // keep them.
    std::vector<TFlatItem> items;
    size_t pos = 0;
    while (bytes[pos] != 0) {
        TFlatItem item;
        item.Letter = static_cast<char>(bytes[pos]);
        size_t n = bytes[pos + 1];
        item.Name.assign(reinterpret_cast<const char*>(&bytes[pos + 2]), n);
        int32_t size;
        std::memcpy(&size, &bytes[pos + 2 + n], 4);
        item.Payload.assign(bytes.begin() + static_cast<long>(pos + 6 + n), bytes.begin() + static_cast<long>(pos + 6 + n + size));
        items.push_back(std::move(item));
        pos += 6 + n + static_cast<size_t>(size);
    }
    return items;
}

// The records one after the other, and the terminator, into ASize bytes.
std::vector<uint8_t> WriteFlat(const std::vector<TFlatItem>& AItems, size_t ASize) {
    std::vector<uint8_t> out(ASize);
    uint8_t* p = out.data();
    for (const TFlatItem& item : AItems) {
        *p++ = static_cast<uint8_t>(item.Letter);
        *p++ = static_cast<uint8_t>(item.Name.size());
        std::memcpy(p, item.Name.data(), item.Name.size());
        p += item.Name.size();
        int32_t size = static_cast<int32_t>(item.Payload.size());
        std::memcpy(p, &size, 4);
        p += 4;
        std::memcpy(p, item.Payload.data(), item.Payload.size());
        p += item.Payload.size();
    }
    *p = 0;
    return out;
}

void MemcpyBaseline(benchmark::State& state, kw::IKWDataPtr (*make)()) {
    std::vector<uint8_t> reference = make()->SaveToBytes();
    std::vector<TFlatItem> items = Flatten(reference);
    for (auto _ : state) {
        std::vector<uint8_t> out = WriteFlat(items, reference.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reference.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Ours against the plain copy, alternating call by call: parsing against a memcpy of the same bytes,
// writing against the flat-record writer above.
void ParseVsMemcpy(benchmark::State& state, kw::IKWDataPtr (*make)()) {
    std::vector<uint8_t> bytes = make()->SaveToBytes();
    std::vector<uint8_t> copy(bytes.size());
    kw::IKWDataPtr tree = kw::CreateKWData();
    kwbench::Paired(
        state,
        [&] {
            tree->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            benchmark::DoNotOptimize(tree->GetCount());
        },
        [&] {
            std::memcpy(copy.data(), bytes.data(), bytes.size());
            benchmark::DoNotOptimize(copy.data());
        });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void WriteVsFlatWriter(benchmark::State& state, kw::IKWDataPtr (*make)()) {
    kw::IKWDataPtr tree = make();
    std::vector<uint8_t> reference = tree->SaveToBytes();
    std::vector<TFlatItem> items = Flatten(reference);
    kwbench::Paired(
        state,
        [&] {
            std::vector<uint8_t> bytes = tree->SaveToBytes();
            benchmark::DoNotOptimize(bytes.data());
        },
        [&] {
            std::vector<uint8_t> out = WriteFlat(items, reference.size());
            benchmark::DoNotOptimize(out.data());
        });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reference.size()));
}

}  // namespace

BENCHMARK_CAPTURE(ParseVsMemcpy, Request2KB, &RequestTree)->UseManualTime();
BENCHMARK_CAPTURE(WriteVsFlatWriter, Request2KB, &RequestTree)->UseManualTime();
BENCHMARK_CAPTURE(ParseVsMemcpy, RawItems1MB, &BigTree)->UseManualTime();
BENCHMARK_CAPTURE(WriteVsFlatWriter, RawItems1MB, &BigTree)->UseManualTime();
BENCHMARK_CAPTURE(ParseVsMemcpy, SmallItems5000, &SmallItemsTree)->UseManualTime();
BENCHMARK_CAPTURE(WriteVsFlatWriter, SmallItems5000, &SmallItemsTree)->UseManualTime();
BENCHMARK_CAPTURE(Parse, SmallItems5000, &SmallItemsTree);
BENCHMARK_CAPTURE(Write, SmallItems5000, &SmallItemsTree);
BENCHMARK_CAPTURE(Parse, Request2KB, &RequestTree);
BENCHMARK_CAPTURE(Write, Request2KB, &RequestTree);
BENCHMARK_CAPTURE(WriteStream, Request2KB, &RequestTree);
BENCHMARK_CAPTURE(MemcpyBaseline, Request2KB, &RequestTree);
BENCHMARK_CAPTURE(Parse, RawItems1MB, &BigTree);
BENCHMARK_CAPTURE(Write, RawItems1MB, &BigTree);
BENCHMARK_CAPTURE(WriteStream, RawItems1MB, &BigTree);
BENCHMARK_CAPTURE(MemcpyBaseline, RawItems1MB, &BigTree);

namespace {
// Into a tree fresh from the pool each time, as the channel reads every message it receives.
void ParseNew(benchmark::State& state, kw::IKWDataPtr (*make)()) {
    std::vector<uint8_t> bytes = make()->SaveToBytes();
    for (auto _ : state) {
        kw::IKWDataPtr tree = kw::CreateKWData();
        tree->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        benchmark::DoNotOptimize(tree->GetCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
}  // namespace
BENCHMARK_CAPTURE(ParseNew, SmallItems5000, &SmallItemsTree);
BENCHMARK_CAPTURE(Parse, GuidKeyed1000, &GuidKeyedTree);
BENCHMARK_CAPTURE(ParseNew, GuidKeyed1000, &GuidKeyedTree);
BENCHMARK_CAPTURE(Write, GuidKeyed1000, &GuidKeyedTree);

namespace {
// A parse followed by what a receiver does with the message: every item of every level visited
// through the interface: a parse's whole cost to a reader that uses every item.
int64_t VisitAll(const kw::IKWDataPtr& ATree) {
    int64_t seen = 0;
    const int32_t n = ATree->GetCount();
    for (int32_t i = 0; i < n; ++i) {
        const kw::TKWDataValue* value = ATree->GetValueByIndex(i);
        seen += value->DataType + static_cast<int64_t>(ATree->GetThisKWData()->NameView(i).size());
        if (value->DataType == kw::dtKWData) seen += VisitAll(ATree->ReadKWData(i));
    }
    return seen;
}

void ParseAndVisit(benchmark::State& state, kw::IKWDataPtr (*make)()) {
    std::vector<uint8_t> bytes = make()->SaveToBytes();
    kw::IKWDataPtr tree = kw::CreateKWData();
    for (auto _ : state) {
        tree->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        benchmark::DoNotOptimize(VisitAll(tree));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void ParseNewAndVisit(benchmark::State& state, kw::IKWDataPtr (*make)()) {
    std::vector<uint8_t> bytes = make()->SaveToBytes();
    for (auto _ : state) {
        kw::IKWDataPtr tree = kw::CreateKWData();
        tree->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        benchmark::DoNotOptimize(VisitAll(tree));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The floor of any parse: a walk over the same bytes that checks each record's sizes and takes
// its type from the letter table, building nothing.
size_t WalkLevel(const uint8_t* AData, size_t APos, size_t AEnd, uint64_t& ATypes) {
    static const auto kTypes = [] {
        std::array<uint8_t, 256> types{};
        types.fill(kw::dtUnknown);
        for (int t = 0; t < kw::dtUnknown; ++t)
            types[static_cast<uint8_t>(kw::GetKWDataTypeLetter(static_cast<kw::TKWDataType>(t)))] = static_cast<uint8_t>(t);
        return types;
    }();
    static constexpr uint8_t kFixed[16] = {1, 1, 2, 4, 8, 8, 8, 8, 0, 0, 16, 0, 0, 0, 0, 0};
    for (size_t pos = APos;;) {
        if (pos >= AEnd) throw std::runtime_error("truncated");
        const uint8_t letter = AData[pos++];
        if (letter == 0) return pos;
        pos += 1 + AData[pos];
        int32_t size;
        std::memcpy(&size, AData + pos, 4);
        pos += 4;
        if (size < 0 || static_cast<size_t>(size) > AEnd - pos) throw std::runtime_error("bad size");
        const uint8_t type = kTypes[letter];
        if (type == kw::dtKWData) {
            if (WalkLevel(AData, pos, pos + static_cast<size_t>(size), ATypes) != pos + static_cast<size_t>(size))
                throw std::runtime_error("bad tree");
        } else if (kFixed[type] && kFixed[type] != size) {
            throw std::runtime_error("bad value");
        }
        ATypes += type;
        pos += static_cast<size_t>(size);
    }
}

void WalkFloor(benchmark::State& state, kw::IKWDataPtr (*make)()) {
    std::vector<uint8_t> bytes = make()->SaveToBytes();
    uint64_t types = 0;
    for (auto _ : state) {
        WalkLevel(bytes.data(), 0, bytes.size(), types);
        benchmark::DoNotOptimize(types);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
}  // namespace
BENCHMARK_CAPTURE(ParseAndVisit, SmallItems5000, &SmallItemsTree);
BENCHMARK_CAPTURE(ParseNewAndVisit, SmallItems5000, &SmallItemsTree);
BENCHMARK_CAPTURE(ParseAndVisit, Request2KB, &RequestTree);
BENCHMARK_CAPTURE(WalkFloor, SmallItems5000, &SmallItemsTree);

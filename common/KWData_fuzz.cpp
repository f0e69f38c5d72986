// libFuzzer target over the tree reader: the plain stream, the stream with packed subtrees and the
// file form. A tree that loads must save to exactly GetSize bytes and load again to the same bytes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/KWData.h"
#include "platform/WinDebug.h"

namespace {

void CheckRoundTrip(const kw::IKWDataPtr& tree) {
    std::vector<uint8_t> bytes = tree->SaveToBytes();
    if (static_cast<int64_t>(bytes.size()) != tree->GetSize()) std::abort();
    kw::IKWDataPtr again = kw::CreateKWDataFromBytes(bytes);
    if (again->SaveToBytes() != bytes) std::abort();
}

// A tree that still holds packed subtrees saves their bytes as they came, and a full read of those
// bytes may store them in their usual form (an ignored raw-data options tree, for one): so the
// first full read may change bytes, and from then on they must stay as they are.
void CheckRoundTripWithPackedSubtrees(const kw::IKWDataPtr& tree) {
    std::vector<uint8_t> bytes = tree->SaveToBytes();
    if (static_cast<int64_t>(bytes.size()) != tree->GetSize()) std::abort();
    CheckRoundTrip(kw::CreateKWDataFromBytes(bytes));
}

// Reads every item once, so that packed subtrees are parsed too.
void Touch(const kw::IKWDataPtr& tree, int depth) {
    if (depth > kw::KWDataMaxNesting) return;
    for (int32_t i = 0; i < tree->GetCount(); ++i)
        if (tree->GetDataTypeByIndex(i) == kw::dtKWData) Touch(tree->ReadKWData(i), depth + 1);
}

const std::string& FilePath() {
    static const std::string path = "/tmp/kwdata_fuzz_" + std::to_string(::getpid()) + ".kwd";
    static const bool removedAtExit = std::atexit([] { std::remove(path.c_str()); }) == 0;
    (void)removedAtExit;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        kw::SetDebugOutputSink(nullptr);
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    kw::IKWDataPtr tree = kw::CreateKWData();
    try {
        switch (mode) {
            case 0: tree->LoadFromBuffer(data, static_cast<int64_t>(size)); break;
            case 1: {
                kw::TMemoryStream stream(std::vector<uint8_t>(data, data + size));
                tree->LoadFromStream(stream, true, 0, {"?", "Data"});
                CheckRoundTripWithPackedSubtrees(tree);
                Touch(tree, 0);
                break;
            }
            default: {
                FILE* f = std::fopen(FilePath().c_str(), "wb");
                if (!f) return 0;
                std::fwrite(data, 1, size, f);
                std::fclose(f);
                tree->LoadFromFile(FilePath());
                break;
            }
        }
        CheckRoundTrip(tree);
    } catch (const kw::EKWDataException&) {
        // A packed subtree parsed on first use may fail; a failed top-level load leaves the tree empty.
        if (mode != 1 && tree->GetCount() != 0) std::abort();
    }
    return 0;
}

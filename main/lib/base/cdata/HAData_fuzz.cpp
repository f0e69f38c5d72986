// libFuzzer target: the compact file reader over arbitrary bytes, then a write of what it read,
// which must read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "main/lib/base/cdata/HAData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwlib;
    HAData h;
    h.ReadBuffer(reinterpret_cast<const char*>(data), static_cast<int>(size));
    HADataNode* child = nullptr;
    for (unsigned i = 0; i < 4; ++i) {
        h.GetTypeAt(h.GetRoot(), i);
        h.GetChildAt(h.GetRoot(), i, &child);
    }
    char* bytes = nullptr;
    int n = 0;
    h.WriteBuffer(&bytes, &n);
    std::unique_ptr<char[]> first(bytes);
    HAData again;
    again.ReadBuffer(first.get(), n);
    char* bytes2 = nullptr;
    int n2 = 0;
    again.WriteBuffer(&bytes2, &n2);
    std::unique_ptr<char[]> second(bytes2);
    if (n != n2 || std::vector<char>(first.get(), first.get() + n) != std::vector<char>(second.get(), second.get() + n2))
        std::abort();
    return 0;
}

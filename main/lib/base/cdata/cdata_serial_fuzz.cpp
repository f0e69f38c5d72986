// libFuzzer target: the serial reader over arbitrary bytes, then a write of what it read, which
// must read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "main/lib/base/cdata/cdata_serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwlib;
    const uint16_t mask = size && (data[size - 1] & 1) ? CData::dtString : 0;
    CData tree;
    CDataSerialRead(tree, reinterpret_cast<const char*>(data), static_cast<unsigned>(size), mask);
    std::vector<char> out(static_cast<std::size_t>(CDataSerialSize(tree)));
    if (CDataSerialWrite(tree, out.data()) != out.data() + out.size()) std::abort();
    CData again;
    CDataSerialRead(again, out.data(), static_cast<unsigned>(out.size()), 0);
    std::vector<char> twice(static_cast<std::size_t>(CDataSerialSize(again)));
    CDataSerialWrite(again, twice.data());
    if (twice != out) std::abort();
    return 0;
}

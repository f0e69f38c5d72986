// Masks drawn from polygon trees a peer sends: any bytes become a tree (the serial form) and a
// mask of a size the input chooses; every run stays inside the mask.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/exception.h"
#include "main/lib/imgproc/mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kwlib;
    if (size < 2) return 0;
    const int32_t width = 1 + data[0] % 160, rows = 1 + data[1] % 120;
    CData tree;
    CDataSerialRead(tree, reinterpret_cast<const char*>(data + 2), static_cast<unsigned>(size - 2), 0);
    try {
        CMask mask(width, rows, tree);
        for (int32_t row = 0; row < mask.GetRowCount(); ++row)
            for (const auto& run : mask.GetRow(row))
                if (run.start < 0 || run.end > width || run.start > run.end) std::abort();
    } catch (const CException&) {
    }
    return 0;
}

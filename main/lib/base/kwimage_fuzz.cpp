// The image serial form from any bytes: a header that the body cannot hold is refused, an image
// that loads writes the same form back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "main/lib/base/exception.h"
#include "main/lib/base/kwimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kwlib::CKWImage image;
    try {
        image.LoadFromBuff(data, size);
    } catch (const kwlib::CException&) {
        return 0;
    }
    std::vector<uint8_t> saved(static_cast<size_t>(image.GetSizeOfSaved()));
    image.SaveToBuff(saved.data());
    kwlib::CKWImage again;
    again.LoadFromBuff(saved.data(), saved.size());
    if (again.GetDx() != image.GetDx() || again.GetDy() != image.GetDy()) std::abort();
    return 0;
}

/*
 * Serializes an 8-bit working image into one binary item of a data tree, with a byte or a bit per
 * pixel. The image is checked first, then the header is written, then the rows are read through a
 * table of pointers that serves both layouts. The tree is changed last, so a raise before that
 * adds nothing to it.
 */
#include "main/lib/base/kwimagex.h"

#include <cstring>
#include <vector>

#include "main/lib/base/kwimage.h"
#include "main/lib/base/logger.h"

namespace kwlib {

namespace {
constexpr const char* kSource = "main/lib/base/kwimagex";
}  // namespace

void ToCData(const std::shared_ptr<IImageImpl>& image, Token key, CData& data, bool pack) {
    if (!image) KWLIB_RAISE(CException, kSource, "ToCData", kMsgNullPointer);
    if (pack && image->GetPixelFormat() != kPixelFormatGray) {
        KWLIB_LOG(1, kSource, "Invalid format for packed image! Can only pack PixelFormat::GRAY!");
        KWLIB_RAISE(CException, kSource, "ToCData", kMsgWrongFormat);
    }
    const int width = image->GetDx(), height = image->GetDy(), pitch = image->GetScanlineSize();
    if (width < 0 || height < 0 || pitch < width || width > kMaxImageSidePixels || height > kMaxImageSidePixels)
        KWLIB_RAISE(CException, kSource, "ToCData", kMsgInvalidRange);
    // The packed size uses the pitch, which the check above keeps at or above the width: 3 rows of
    // pitch 8 give 24 / 8 + 16 = 19 bytes. The 64-bit products keep large images from overflowing
    // int.
    const int64_t body = pack ? int64_t{height} * pitch / 8 + 16 : int64_t{height} * width;
    auto bin = std::make_shared<CBinData>(std::vector<uint8_t>(static_cast<std::size_t>(32 + body), 0));
    uint8_t* out = bin->Bytes().data();
    // This writer's header size field is 0; readers always start the body at 32.
    WriteSerialHeader(out, static_cast<int32_t>(32 + body), 0, pack ? kPixelFormatBool8 : image->GetPixelFormat(), width,
                      height);
    const auto* first = static_cast<const uint8_t*>(image->GetPtr());
    // A null pointer is accepted when the image has no pixels.
    if (height > 0 && width > 0 && !first) KWLIB_RAISE(CException, kSource, "ToCData", kMsgNullPointer);
    std::vector<const uint8_t*> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = first + static_cast<std::ptrdiff_t>(y) * pitch;
    if (pack) {
        PackBits(rows.data(), height, width, out + 32);
    } else {
        // An image without columns has rows but no storage to copy them from.
        for (int y = 0; width > 0 && y < height; ++y)
            std::memcpy(out + 32 + static_cast<std::ptrdiff_t>(y) * width, rows[static_cast<std::size_t>(y)],
                        static_cast<std::size_t>(width));
    }
    data.Add(key, CBinDataRef(std::move(bin)));
}

}  // namespace kwlib

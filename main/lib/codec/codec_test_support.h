// Helpers shared by the codec's tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "main/lib/base/cdata/cdata.h"

namespace kwlib::test {

// A coder configuration of integer items.
inline CData CodecConfig(std::initializer_list<std::pair<Token, int>> ints) {
    CData c;
    for (auto& [k, v] : ints) c.Add(k, static_cast<int32_t>(v));
    return c;
}

// Plain libjpeg's JPEG of w x h pixels of 3 components each, rows packed, in `colourSpace`.
inline std::vector<uint8_t> LibjpegCompress(const std::vector<uint8_t>& rows, int w, int h, J_COLOR_SPACE colourSpace,
                                            int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = colourSpace;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows.data() + static_cast<std::size_t>(c.next_scanline) * w * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

}  // namespace kwlib::test

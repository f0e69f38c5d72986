// Conversions into TTYUV420Block.
#pragma once

#include "main/lib/base/image_convert/image_convert_common.h"

namespace kwlib::convert {

// Y8: luminance copied per quarter, chroma the rounded mean of each 2 x 2 group.
inline void YUVToBlock420Scalar(const TCImageView<TTYUV>& s, const TCImageView<TTYUV420Block>& d) {
    for (int by = 0; by < d.dy; ++by)
        for (int bx = 0; bx < d.dx; ++bx) {
            TTYUV420Block& block = d.At(bx, by);
            uint8_t* b = reinterpret_cast<uint8_t*>(&block);
            for (int r = 0; r < 16; ++r) {
                const TTYUV* row = s.Row(by * 16 + r) + bx * 16;
                for (int x = 0; x < 16; ++x) b[BlockY(x, r)] = row[x].y;
            }
            for (int cy = 0; cy < 8; ++cy) {
                const TTYUV* upper = s.Row(by * 16 + 2 * cy) + bx * 16;
                const TTYUV* lower = upper + s.stride;
                for (int cx = 0; cx < 8; ++cx) {
                    const TTYUV &a = upper[2 * cx], &b1 = upper[2 * cx + 1], &c = lower[2 * cx], &e = lower[2 * cx + 1];
                    block.u[cy * 8 + cx] = static_cast<uint8_t>((a.u + b1.u + c.u + e.u + 2) >> 2);
                    block.v[cy * 8 + cx] = static_cast<uint8_t>((a.v + b1.v + c.v + e.v + 2) >> 2);
                }
            }
        }
}

inline void YUVToBlock420(const TCImageView<TTYUV>& s, const TCImageView<TTYUV420Block>& d) {
#if KWLIB_CONVERT_SSE2
    sse2::YUVToBlock420(s, d);
#else
    YUVToBlock420Scalar(s, d);
#endif
}

// P8: luminance copied; each 4:2:0 chroma value is the rounded mean of the 4:2:2 samples of
// the two rows it covers.
inline void YUYVToBlock420(const TCImageView<TTYUYV>& s, const TCImageView<TTYUV420Block>& d) {
    for (int by = 0; by < d.dy; ++by)
        for (int bx = 0; bx < d.dx; ++bx) {
            TTYUV420Block& block = d.At(bx, by);
            uint8_t* b = reinterpret_cast<uint8_t*>(&block);
            for (int r = 0; r < 16; ++r) {
                const TTYUYV* row = s.Row(by * 16 + r) + bx * 8;
                for (int j = 0; j < 8; ++j) {
                    b[BlockY(2 * j, r)] = row[j].y0;
                    b[BlockY(2 * j + 1, r)] = row[j].y1;
                }
            }
            for (int cy = 0; cy < 8; ++cy) {
                const TTYUYV* upper = s.Row(by * 16 + 2 * cy) + bx * 8;
                const TTYUYV* lower = upper + s.stride;
                for (int cx = 0; cx < 8; ++cx) {
                    block.u[cy * 8 + cx] = static_cast<uint8_t>((upper[cx].u + lower[cx].u + 1) >> 1);
                    block.v[cy * 8 + cx] = static_cast<uint8_t>((upper[cx].v + lower[cx].v + 1) >> 1);
                }
            }
        }
}

}  // namespace kwlib::convert

// Conversions into TTYUV420Block.
#pragma once

#include "main/lib/base/image_convert/image_convert_common.h"
#include "main/lib/base/image_convert/image_convert_packed422_avx2.h"
#include "main/lib/base/image_convert/image_convert_packed422_avx512.h"
#include "main/lib/base/image_convert/image_convert_toyuv_impl.h"

namespace kwlib::convert {

// Y8: luminance copied per quarter, chroma the rounded mean of each 2 x 2 group.
inline void YUVToBlock420Scalar(const TCImageView<TTYUV>& s, const TCImageView<TTYUV420Block>& d) {
    // The destination's block counts drive the loops, so the source must hold at least 16 * d.dx
    // by 16 * d.dy pixels; nothing here checks that.
    for (int by = 0; by < d.dy; ++by)
        for (int bx = 0; bx < d.dx; ++bx) {
            TTYUV420Block& block = d.At(bx, by);
            uint8_t* b = reinterpret_cast<uint8_t*>(&block);
            for (int r = 0; r < 16; ++r) {
                const TTYUV* row = s.Row(by * 16 + r) + bx * 16;
                // Stored luminance is not in plain row order, so each pixel goes through BlockY,
                // which gives its byte offset from the start of the block.
                for (int x = 0; x < 16; ++x) b[BlockY(x, r)] = row[x].y;
            }
            for (int cy = 0; cy < 8; ++cy) {
                const TTYUV* upper = s.Row(by * 16 + 2 * cy) + bx * 16;
                // The pointer is typed, so the stride counts pixels, not bytes.
                const TTYUV* lower = upper + s.stride;
                for (int cx = 0; cx < 8; ++cx) {
                    const TTYUV &a = upper[2 * cx], &b1 = upper[2 * cx + 1], &c = lower[2 * cx], &e = lower[2 * cx + 1];
                    // Adding 2 before the shift rounds halves up: 1, 1, 2, 2 sum to 6, and (6 + 2)
                    // >> 2 = 2. Four values of 255 give 1022 >> 2 = 255, so the cast never loses
                    // bits.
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
inline void YUYVToBlock420Scalar(const TCImageView<TTYUYV>& s, const TCImageView<TTYUV420Block>& d) {
    for (int by = 0; by < d.dy; ++by)
        for (int bx = 0; bx < d.dx; ++bx) {
            TTYUV420Block& block = d.At(bx, by);
            uint8_t* b = reinterpret_cast<uint8_t*>(&block);
            for (int r = 0; r < 16; ++r) {
                // One sample covers two pixels, so a 16-pixel block spans 8 samples and the column
                // offset is bx * 8.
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
                    // The source chroma is already halved horizontally, so just the two rows are
                    // averaged: 10 and 13 give (23 + 1) >> 1 = 12.
                    block.u[cy * 8 + cx] = static_cast<uint8_t>((upper[cx].u + lower[cx].u + 1) >> 1);
                    block.v[cy * 8 + cx] = static_cast<uint8_t>((upper[cx].v + lower[cx].v + 1) >> 1);
                }
            }
        }
}

inline void YUYVToBlock420(const TCImageView<TTYUYV>& s, const TCImageView<TTYUV420Block>& d) {
#if defined(__x86_64__)
    // Decided at run time; when it declines, control falls through to the body chosen at compile
    // time.
    if (Avx2Allowed()) return avx2::YUYVToBlock420(s, d);
#endif
#if KWLIB_CONVERT_SSE2
    sse2::YUYVToBlock420(s, d);
#else
    YUYVToBlock420Scalar(s, d);
#endif
}

// UYVY to macroblocks in one pass, with what going through YUV gives: the interpolated chroma
// (Q3) of the 2 x 2 pixels of a group summed and rounded (Y8).
inline void UYVYToBlock420(const TCImageView<TTUYVY>& s, const TCImageView<TTYUV420Block>& d) {
#if defined(__x86_64__)
    // The order is a preference: with the AVX2 test first, a machine that allows both would never
    // reach the AVX-512 path.
    if (Avx512Allowed()) return avx512::UYVYToBlock420(s, d);
    if (Avx2Allowed()) return avx2::UYVYToBlock420(s, d);
#endif
#if KWLIB_CONVERT_SSE2
    sse2::UYVYToBlock420(s, d);
#else
    for (int by = 0; by < d.dy; ++by) {
        for (int r = 0; r < 16; ++r)
            for (int bx = 0; bx < d.dx; ++bx) {
                uint8_t* b = reinterpret_cast<uint8_t*>(&d.At(bx, by));
                const TTUYVY* row = s.Row(by * 16 + r) + bx * 8;
                for (int j = 0; j < 8; ++j) b[BlockY(2 * j, r)] = row[j].y0, b[BlockY(2 * j + 1, r)] = row[j].y1;
            }
        // Sample k's chroma at `at` summed over its two pixels.
        auto sum = [&](const uint8_t* row, int at, int k) {
            // Left unset on purpose, as Packed422Chroma fills both: the chroma of the sample's
            // left and right pixel.
            int even, odd;
            Packed422Chroma<true>(row, at, k, s.dx, even, odd);
            return even + odd;
        };
        for (int cy = 0; cy < 8; ++cy) {
            // These point to the start of the row, unlike the luminance pointer above, because the
            // chroma lookup takes a row-wide sample index.
            const auto* upper = reinterpret_cast<const uint8_t*>(s.Row(16 * by + 2 * cy));
            const auto* lower = reinterpret_cast<const uint8_t*>(s.Row(16 * by + 2 * cy + 1));
            for (int bx = 0; bx < d.dx; ++bx) {
                TTYUV420Block& block = d.At(bx, by);
                for (int c = 0; c < 8; ++c) {
                    // Block 2, column 3 is sample 19 of the row.
                    const int k = 8 * bx + c;
                    // Offset 0 is U and 2 is V in the U Y0 V Y1 order. Both row sums stay
                    // unrounded until here: 10 + 11 and 10 + 10 give (41 + 2) >> 2 = 10, whereas
                    // rounding each row first would give 11.
                    block.u[cy * 8 + c] = static_cast<uint8_t>((sum(upper, 0, k) + sum(lower, 0, k) + 2) >> 2);
                    block.v[cy * 8 + c] = static_cast<uint8_t>((sum(upper, 2, k) + sum(lower, 2, k) + 2) >> 2);
                }
            }
        }
    }
#endif
}

}  // namespace kwlib::convert

// Conversions into TTYUV420Block.
#pragma once

#include <vector>

#include "main/lib/base/image_convert/image_convert_common.h"
#include "main/lib/base/image_convert/image_convert_packed422_avx2.h"
#include "main/lib/base/image_convert/image_convert_packed422_avx512.h"
#include "main/lib/base/image_convert/image_convert_toyuv_impl.h"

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
inline void YUYVToBlock420Scalar(const TCImageView<TTYUYV>& s, const TCImageView<TTYUV420Block>& d) {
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

inline void YUYVToBlock420(const TCImageView<TTYUYV>& s, const TCImageView<TTYUV420Block>& d) {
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
    if (ConvertCpuLimit() >= TConvertCpu::AVX512 && avx512::Available()) return avx512::UYVYToBlock420(s, d);
    if (ConvertCpuLimit() >= TConvertCpu::AVX2 && avx2::Available()) return avx2::UYVYToBlock420(s, d);
#endif
    const int n = 8 * d.dx;  // samples used of each row
    std::vector<uint16_t> sums(4 * static_cast<std::size_t>(n) + 8);
    uint16_t* const su[2] = {sums.data(), sums.data() + n};
    uint16_t* const sv[2] = {sums.data() + 2 * n, sums.data() + 3 * n};
    // Sample k's chroma summed over its two pixels, one sample at a time.
    auto edge = [&](const uint8_t* row, int half, int k) {
        int even, odd;
        Packed422Chroma<true>(row, 0, k, s.dx, even, odd);
        su[half][k] = static_cast<uint16_t>(even + odd);
        Packed422Chroma<true>(row, 2, k, s.dx, even, odd);
        sv[half][k] = static_cast<uint16_t>(even + odd);
    };
    for (int by = 0; by < d.dy; ++by) {
#if !KWLIB_CONVERT_SSE2
        for (int r = 0; r < 16; ++r)
            for (int bx = 0; bx < d.dx; ++bx) {
                uint8_t* b = reinterpret_cast<uint8_t*>(&d.At(bx, by));
                const TTUYVY* row = s.Row(by * 16 + r) + bx * 8;
                for (int j = 0; j < 8; ++j) b[BlockY(2 * j, r)] = row[j].y0, b[BlockY(2 * j + 1, r)] = row[j].y1;
            }
#endif
        for (int cy = 0; cy < 8; ++cy) {
            const uint8_t* rows[2];
            for (int half = 0; half < 2; ++half) {
                const uint8_t* in = rows[half] = reinterpret_cast<const uint8_t*>(s.Row(16 * by + 2 * cy + half));
                int from = 0;
#if KWLIB_CONVERT_SSE2
                for (int k = 0; k < std::min(8, n); ++k) edge(in, half, k);
                from = std::max(std::min(8, n), sse2::Packed422RowChromaSums<true, true>(in, su[half], sv[half], s.dx, n));
#endif
                for (int k = from; k < n; ++k) edge(in, half, k);
            }
            for (int bx = 0; bx < d.dx; ++bx) {
                TTYUV420Block& block = d.At(bx, by);
#if KWLIB_CONVERT_SSE2
                // Both rows' luminance while they are in cache, and the chroma means 8 at a time.
                const int q = (cy >> 2) * 2, at = (2 * cy & 7) * 8;
                if (bx + 4 < d.dx) sse2::PrefetchFirstWrites(d.At(bx + 4, by), cy);
                for (int half = 0; half < 2; ++half) {
                    const __m128i luma = sse2::Packed422Luma<true>(rows[half] + 32 * bx);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(block.y[q] + at + 8 * half), luma);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(block.y[q + 1] + at + 8 * half), _mm_unpackhi_epi64(luma, luma));
                }
                auto means = [&](uint16_t* const sum[2]) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum[0] + 8 * bx));
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum[1] + 8 * bx));
                    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(2)), 2);
                };
                const __m128i uv = _mm_packus_epi16(means(su), means(sv));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(block.u + cy * 8), uv);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(block.v + cy * 8), _mm_unpackhi_epi64(uv, uv));
#else
                for (int c = 0; c < 8; ++c) {
                    const int k = 8 * bx + c;
                    block.u[cy * 8 + c] = static_cast<uint8_t>((su[0][k] + su[1][k] + 2) >> 2);
                    block.v[cy * 8 + c] = static_cast<uint8_t>((sv[0][k] + sv[1][k] + 2) >> 2);
                }
#endif
            }
        }
    }
}

}  // namespace kwlib::convert

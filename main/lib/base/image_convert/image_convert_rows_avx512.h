// AVX-512 form of the YUV row to RGB, chosen at run time (image_convert_avx512.h): the SSE2
// row's steps in each 128-bit lane. Every step is lane-local and per pixel, so four registers
// of contiguous samples split into planes and packed back in the same order give each pixel its
// own result; 64 pixels a step.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "main/lib/base/image_convert/image_convert_avx512.h"

namespace kwlib::convert::avx512 {

namespace rows {

#define KWLIB_AVX512_FN __attribute__((target("avx512f,avx512bw"), always_inline)) inline

using W = uint16_t __attribute__((vector_size(64)));
using D = uint32_t __attribute__((vector_size(64)));

// Bytes 0, 1 and 2 of 32 four-byte samples (two registers) as words.
KWLIB_AVX512_FN void Split(const uint8_t* in, W& c0, W& c1, W& c2) {
    const D a = D(_mm512_loadu_si512(in)), b = D(_mm512_loadu_si512(in + 64));
    c0 = W(_mm512_packs_epi32(__m512i(a & 0xFF), __m512i(b & 0xFF)));
    c1 = W(_mm512_packs_epi32(__m512i((a >> 8) & 0xFF), __m512i((b >> 8) & 0xFF)));
    c2 = W(_mm512_packs_epi32(__m512i((a >> 16) & 0xFF), __m512i((b >> 16) & 0xFF)));
}

// Three byte planes as four-byte samples with byte 3 zero, the inverse of two Splits' order.
KWLIB_AVX512_FN void Store(uint8_t* out, __m512i p0, __m512i p1, __m512i p2) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lo = _mm512_unpacklo_epi8(p0, p1), hi = _mm512_unpackhi_epi8(p0, p1);
    const __m512i lo2 = _mm512_unpacklo_epi8(p2, zero), hi2 = _mm512_unpackhi_epi8(p2, zero);
    _mm512_storeu_si512(out, _mm512_unpacklo_epi16(lo, lo2));
    _mm512_storeu_si512(out + 64, _mm512_unpackhi_epi16(lo, lo2));
    _mm512_storeu_si512(out + 128, _mm512_unpacklo_epi16(hi, hi2));
    _mm512_storeu_si512(out + 192, _mm512_unpackhi_epi16(hi, hi2));
}

// sse2::BGRTerms on 32 words.
KWLIB_AVX512_FN void BGR(W y, W u, W v, __m512i& b, __m512i& g, __m512i& r) {
    r = __m512i(y + v + ((v * 103 + 128) >> 8) - 180);
    b = __m512i(y + u + ((u * 198) >> 8) - 227);
    g = __m512i(y - v + ((34688 - u * 88 + v * 73) >> 8));
}

}  // namespace rows

// Whole steps of 64 pixels of a YUV row to RGB; returns how many pixels were done.
__attribute__((target("avx512f,avx512bw"))) inline int YUVRowToRGB(const uint8_t* in, uint8_t* out, int n) {
    using namespace rows;
    int x = 0;
    for (; x + 64 <= n; x += 64, in += 256, out += 256) {
        W ya, ua, va, yb, ub, vb;
        Split(in, ya, ua, va);
        Split(in + 128, yb, ub, vb);
        __m512i b0, g0, r0, b1, g1, r1;
        BGR(ya, ua, va, b0, g0, r0);
        BGR(yb, ub, vb, b1, g1, r1);
        Store(out, _mm512_packus_epi16(b0, b1), _mm512_packus_epi16(g0, g1), _mm512_packus_epi16(r0, r1));
    }
    return x;
}

#undef KWLIB_AVX512_FN

}  // namespace kwlib::convert::avx512

#endif

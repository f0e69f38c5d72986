// AVX-512 forms of the 4:2:2 source kernels and of the YUV row to RGB, chosen at run time
// (image_convert_avx512.h). For the 4:2:2 sources a register holds 16 samples of one row as they
// lie in memory, and the samples' neighbours come from loads one sample to either side: U and V
// are then filtered together as the two words of a sample, with no shuffle. The YUV row to RGB
// runs the SSE2 row's steps in each 128-bit lane: every step is lane-local and per pixel, so
// four registers of contiguous samples split into planes and packed back in the same order give
// each pixel its own result. Bit-identical to the scalar kernels.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "main/lib/base/image_convert/image_convert_avx512.h"
#include "main/lib/base/image_convert/image_convert_sse2.h"
#include "main/lib/base/kwimage_impl.h"

namespace kwlib::convert::avx512 {

namespace p422 {

#define KWLIB_AVX512_FN __attribute__((target("avx512f,avx512bw"), always_inline)) inline

using W = uint16_t __attribute__((vector_size(64)));
using D = uint32_t __attribute__((vector_size(64)));

// The first `count` of 16 lanes.
KWLIB_AVX512_FN __mmask16 FirstLanes(int count) {
    return count >= 16 ? static_cast<__mmask16>(0xFFFF) : count <= 0 ? 0 : static_cast<__mmask16>((1u << count) - 1);
}

// Samples k..k+15 of a row of n 4:2:2 samples and each one's left and right neighbour; a sample
// at either end of the row is its own neighbour there. Lanes past the row's end are zero, and
// nothing outside the row is read.
struct TSamples {
    __m512i x, left, right;
};
KWLIB_AVX512_FN TSamples LoadSamples(const uint8_t* row, int k, int n) {
    const uint8_t* p = row + 4 * k;
    const __m512i x = _mm512_maskz_loadu_epi32(FirstLanes(n - k), p);
    // Lane i's left neighbour is sample k + i - 1: in the row for i <= n - k, and lane 0 has none
    // at the row's start.
    const __mmask16 left = static_cast<__mmask16>(FirstLanes(n - k + 1) & (k == 0 ? 0xFFFE : 0xFFFF));
    return {x, _mm512_mask_loadu_epi32(x, left, p - 4),
            _mm512_mask_loadu_epi32(x, FirstLanes(n - k - 1), p + 4)};
}

// Samples k..k+15 of a row of n 4:2:2 samples and their right neighbours, as LoadSamples gives
// them, without the left ones.
struct TAlong {
    __m512i x, right;
};
KWLIB_AVX512_FN TAlong LoadAlong(const uint8_t* row, int k, int n) {
    const uint8_t* p = row + 4 * k;
    const __m512i x = _mm512_maskz_loadu_epi32(FirstLanes(n - k), p);
    return {x, _mm512_mask_loadu_epi32(x, FirstLanes(n - k - 1), p + 4)};
}
// Lane 15: the chroma words of UYVY sample 0 of `x`, the odd value before a row's first sample.
KWLIB_AVX512_FN __m512i StartOdd(__m512i x) {
    return _mm512_maskz_permutexvar_epi32(0xFFFF, _mm512_setzero_si512(), __m512i(W(x) & 0xFF));  // lane 0 everywhere
}

// Each UYVY sample's chroma summed over its two pixels as the chained interpolation leaves it
// (see sse2::Packed422RowToYUV), U and V as the sample's two words: the even pixel (odd value of
// the sample before + 3 own + 2) >> 2, the odd one (3 own + next + 2) >> 2. A multiply-add by
// the bytes 3, 0 takes 3 times each word's chroma byte.
KWLIB_AVX512_FN W SampleSums(const TSamples& s) {
    const __m512i three = _mm512_set1_epi16(3);
    const W own = W(_mm512_maddubs_epi16(s.x, three)) + 2;
    const W oddBefore = (W(_mm512_maddubs_epi16(s.left, three)) + (W(s.x) & 0xFF) + 2) >> 2;
    return ((oddBefore + own) >> 2) + ((own + (W(s.right) & 0xFF)) >> 2);
}

// SampleSums of samples k..k+15 from the row's samples and their right neighbours alone, with
// `odd` the odd pixels' values of samples k-16..k-1 (lane 15: the sample before k): those are the
// chained even pixels' left terms, so each is computed once. Leaves the odd values of k..k+15 in
// `odd` for the next step along the row.
KWLIB_AVX512_FN W SampleSumsAlong(__m512i x, __m512i right, __m512i& odd) {
    const W own = W(_mm512_maddubs_epi16(x, _mm512_set1_epi16(3))) + 2;
    const W here = (own + (W(right) & 0xFF)) >> 2;
    const W oddBefore = W(_mm512_maskz_alignr_epi32(0xFFFF, __m512i(here), odd, 15));
    odd = __m512i(here);
    return ((oddBefore + own) >> 2) + here;
}

// The U and V words of 4:2:2 samples (kUVFirst: U Y0 V Y1, else Y0 U Y1 V).
template <bool kUVFirst>
KWLIB_AVX512_FN W Chroma(__m512i x) {
    return kUVFirst ? W(x) & 0xFF : W(x) >> 8;
}

// _mm512_shuffle_i64x2 without the undefined register GCC 12 warns about.
template <int kImm>
KWLIB_AVX512_FN __m512i ShuffleLanes(__m512i a, __m512i b) {
    return _mm512_maskz_shuffle_i64x2(0xFF, a, b, kImm);
}

// Four registers' 128-bit lanes transposed: register j takes lane j of each.
KWLIB_AVX512_FN void TransposeLanes(__m512i (&r)[4]) {
    const __m512i t0 = ShuffleLanes<0x44>(r[0], r[1]), t1 = ShuffleLanes<0xEE>(r[0], r[1]);
    const __m512i t2 = ShuffleLanes<0x44>(r[2], r[3]), t3 = ShuffleLanes<0xEE>(r[2], r[3]);
    r[0] = ShuffleLanes<0x88>(t0, t2), r[1] = ShuffleLanes<0xDD>(t0, t2);
    r[2] = ShuffleLanes<0x88>(t1, t3), r[3] = ShuffleLanes<0xDD>(t1, t3);
}

KWLIB_AVX512_FN void StoreLine(uint8_t* p, __m512i v, bool stream) {
    if (stream) _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
    else _mm512_storeu_si512(p, v);
}

}  // namespace p422

// UYVY to macroblocks, as going through YUV gives (see UYVYToBlock420), two macroblocks a step,
// each written whole in 64-byte lines (past the caches where the blocks are line-aligned): a
// register holds 16 samples of one source row, so a row pair gives 16 luminance bytes of each
// quarter it crosses and a chroma row of both blocks. The source holds at least 8 samples per
// macroblock of a row.
__attribute__((target("avx512f,avx512bw"))) inline void UYVYToBlock420(const TCImageView<TTUYVY>& s,
                                                                       const TCImageView<TTYUV420Block>& d) {
    using namespace p422;
    const int n = s.dx;
    const bool stream = reinterpret_cast<uintptr_t>(d.ptr) % 64 == 0;
    // Bytes U U U U of a row pair's lane, then its second row pair's, then V V V V of both.
    const __m512i split = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    // From the split chroma of row pairs (0, 1) and (2, 3) (or 4 to 7): their U rows of both
    // blocks, 8 bytes a row, first block first; the same for V.
    const __m512i rowsU = _mm512_setr_epi32(0, 4, 1, 5, 16, 20, 17, 21, 8, 12, 9, 13, 24, 28, 25, 29);
    const __m512i rowsV = _mm512_add_epi32(rowsU, _mm512_set1_epi32(2));
    for (int by = 0; by < d.dy; ++by) {
        // Per source row of the block row, the odd pixels' values of the last step's samples. A
        // row's first sample is its own left neighbour: its chained even value takes the
        // sample's own chroma as the odd value before it.
        __m512i odd[16];
        for (int r = 0; r < 16; ++r)
            odd[r] = StartOdd(_mm512_maskz_loadu_epi32(FirstLanes(n), reinterpret_cast<const uint8_t*>(s.Row(16 * by + r))));
        for (int bx = 0; bx < d.dx; bx += 2) {
            const int k = 8 * bx;
            const bool both = bx + 1 < d.dx;
            TTYUV420Block* blocks = &d.At(bx, by);
            __m512i luma[4], chroma[4];
            W upper = {};
            // Unrolled, so that the arrays stay in registers.
#pragma GCC unroll 8
            for (int cy = 0; cy < 8; ++cy) {
                const auto* a = reinterpret_cast<const uint8_t*>(s.Row(16 * by + 2 * cy));
                const auto* b = reinterpret_cast<const uint8_t*>(s.Row(16 * by + 2 * cy + 1));
                // The source rows are mostly not in a near cache: asking for them ahead keeps the
                // loads from stalling (fetching past a row's end is harmless).
                _mm_prefetch(reinterpret_cast<const char*>(a + 4 * k + 512), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(b + 4 * k + 512), _MM_HINT_T0);
                const TAlong sa = LoadAlong(a, k, n), sb = LoadAlong(b, k, n);
                const W group = (SampleSumsAlong(sa.x, sa.right, odd[2 * cy]) + SampleSumsAlong(sb.x, sb.right, odd[2 * cy + 1]) + 2) >> 2;
                // Lane i: pixels 8 i .. 8 i + 7 of both rows, which lie together in one quarter.
                luma[cy & 3] = _mm512_packus_epi16(__m512i(W(sa.x) >> 8), __m512i(W(sb.x) >> 8));
                if (cy & 1) chroma[cy >> 1] = _mm512_shuffle_epi8(_mm512_packus_epi16(__m512i(upper), __m512i(group)), split);
                else upper = group;
                if ((cy & 3) == 3) {
                    TransposeLanes(luma);
                    const int q = (cy >> 2) * 2;
                    StoreLine(blocks[0].y[q], luma[0], stream), StoreLine(blocks[0].y[q + 1], luma[1], stream);
                    if (both) StoreLine(blocks[1].y[q], luma[2], stream), StoreLine(blocks[1].y[q + 1], luma[3], stream);
                }
            }
            const __m512i u0 = _mm512_permutex2var_epi32(chroma[0], rowsU, chroma[1]);
            const __m512i u1 = _mm512_permutex2var_epi32(chroma[2], rowsU, chroma[3]);
            const __m512i v0 = _mm512_permutex2var_epi32(chroma[0], rowsV, chroma[1]);
            const __m512i v1 = _mm512_permutex2var_epi32(chroma[2], rowsV, chroma[3]);
            StoreLine(blocks[0].u, ShuffleLanes<0x44>(u0, u1), stream);
            StoreLine(blocks[0].v, ShuffleLanes<0x44>(v0, v1), stream);
            if (both) {
                StoreLine(blocks[1].u, ShuffleLanes<0xEE>(u0, u1), stream);
                StoreLine(blocks[1].v, ShuffleLanes<0xEE>(v0, v1), stream);
            }
        }
    }
    if (stream) _mm_sfence();
}

// UYVY to YUYV as going through YUV gives: each sample's chroma the rounded mean of its two
// pixels' interpolated values, 16 samples a step.
__attribute__((target("avx512f,avx512bw"))) inline void UYVYToYUYV(const TCImageView<TTUYVY>& s, const TCImageView<TTYUYV>& d) {
    using namespace p422;
    const int n = s.dx;
    for (int y = 0; y < d.dy; ++y) {
        const auto* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        auto* out = reinterpret_cast<uint8_t*>(d.Row(y));
        for (int k = 0; k < n; k += 16) {
            const TSamples t = LoadSamples(in, k, n);
            const W sums = SampleSums(t);
            // U Y0 V Y1 to Y0 U Y1 V: the luminance down a byte, the chroma up.
            _mm512_mask_storeu_epi32(out + 4 * k, FirstLanes(n - k), __m512i((W(t.x) >> 8) | (((sums + 1) >> 1) << 8)));
        }
    }
}

// 4:2:2 rows to YUV (kUVFirst: UYVY, else YUYV; kChained: the even pixel from the odd value of
// the sample before, as for UYVY), 16 samples a step; the row ends as the scalar kernel has them.
template <bool kUVFirst, bool kChained, class S>
__attribute__((target("avx512f,avx512bw"))) inline void Packed422ToYUV(const TCImageView<S>& s, const TCImageView<TTYUV>& d) {
    using namespace p422;
    const int n = s.dx;
    // From the samples' (even, odd) pixels' words to their qwords in pixel order.
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    for (int y = 0; y < d.dy; ++y) {
        const auto* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        auto* out = reinterpret_cast<uint8_t*>(d.Row(y));
        for (int k = 0; k < n; k += 16) {
            const TSamples t = LoadSamples(in, k, n);
            const W c = Chroma<kUVFirst>(t.x), left = Chroma<kUVFirst>(t.left), own = c * 3 + 2;
            const W even = kChained ? (((left * 3 + c + 2) >> 2) + own) >> 2 : (left + own) >> 2;
            const W odd = (own + Chroma<kUVFirst>(t.right)) >> 2;
            const W luma = kUVFirst ? W(t.x) >> 8 : W(t.x) & 0xFF;  // Y0, Y1
            // Y U V 0 of each pixel: luminance and U in the low word, V in the high one.
            const __m512i e = _mm512_mask_blend_epi16(0xAAAAAAAA, __m512i(luma | (even << 8)), __m512i(even));
            const __m512i o = _mm512_mask_blend_epi16(0xAAAAAAAA, __m512i(D(luma) >> 16 | D(odd << 8)),
                                                      __m512i(odd));
            const __m512i lo = _mm512_maskz_unpacklo_epi32(0xFFFF, e, o), hi = _mm512_maskz_unpackhi_epi32(0xFFFF, e, o);
            _mm512_mask_storeu_epi32(out + 8 * k, FirstLanes(2 * (n - k)), _mm512_permutex2var_epi64(lo, first, hi));
            _mm512_mask_storeu_epi32(out + 8 * k + 64, FirstLanes(2 * (n - k) - 16), _mm512_permutex2var_epi64(lo, second, hi));
        }
    }
}

namespace rows {

using p422::W;
using p422::D;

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
    W wb, wg, wr;
    sse2::BGRTerms<W>(y, u, v, wb, wg, wr);
    b = __m512i(wb), g = __m512i(wg), r = __m512i(wr);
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

// AVX2 forms of the 4:2:2 source and target kernels, chosen at run time (image_convert_avx2.h).
// UYVY to macroblocks holds 8 samples of one row in a register and loads their neighbours one
// sample to either side. Bit-identical to the scalar kernels. (Macroblocks to 4:2:2 have no
// AVX2 form: two blocks a register need two lane-crossing permutes a target row, which cost
// more than the wider registers save, most on CPUs that split 256-bit work in halves.)
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstring>

#include "main/lib/base/image_convert/image_convert_avx2.h"
#include "main/lib/base/image_convert/image_convert_sse2.h"
#include "main/lib/base/kwimage_impl.h"

namespace kwlib::convert::avx2 {

// Apart from the names of the macroblock-to-RGB body, which carry another target.
namespace p422 {

#define KWLIB_AVX2_FN __attribute__((target("avx2"), always_inline)) inline

KWLIB_AVX2_FN __m256i Words(int k) { return _mm256_set1_epi16(static_cast<short>(k)); }

// 16 bytes of each of two rows, the first in the low lane.
KWLIB_AVX2_FN __m256i LoadTwo(const uint8_t* a, const uint8_t* b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

// (3 a + b + 2) >> 2.
KWLIB_AVX2_FN __m256i Blend31(__m256i a, __m256i b) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(a, a), a), _mm256_add_epi16(b, Words(2))), 2);
}

using W16 = uint16_t __attribute__((vector_size(32)));

KWLIB_AVX2_FN __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Samples k..k+7 of a row of n 4:2:2 samples and each one's left and right neighbour; a sample
// at either end of the row is its own neighbour there. Nothing outside the row is read.
struct TSamples {
    __m256i x, left, right;
};
template <bool kEdge>
KWLIB_AVX2_FN TSamples LoadSamples(const uint8_t* row, int k, int n) {
    const uint8_t* p = row + 4 * k;
    if (!kEdge) return {Load32(p), Load32(p - 4), Load32(p + 4)};  // 0 < k, k + 9 <= n
    alignas(32) uint8_t near[40];  // samples k - 1 .. k + 8, the row's end ones repeated
    for (int j = -1; j <= 8; ++j) std::memcpy(near + 4 * (j + 1), row + 4 * std::clamp(k + j, 0, n - 1), 4);
    return {Load32(near + 4), Load32(near), Load32(near + 8)};
}

// Each UYVY sample's chroma summed over its two pixels as the chained interpolation leaves it
// (see sse2::Packed422RowToYUV), U and V as the sample's two words: the even pixel (odd value of
// the sample before + 3 own + 2) >> 2, the odd one (3 own + next + 2) >> 2. A multiply-add by
// the bytes 3, 0 takes 3 times each word's chroma byte.
KWLIB_AVX2_FN W16 SampleSums(const TSamples& s) {
    const __m256i three = Words(3);
    const W16 own = W16(_mm256_maddubs_epi16(s.x, three)) + 2;
    const W16 oddBefore = (W16(_mm256_maddubs_epi16(s.left, three)) + (W16(s.x) & 0xFF) + 2) >> 2;
    return ((oddBefore + own) >> 2) + ((own + (W16(s.right) & 0xFF)) >> 2);
}

KWLIB_AVX2_FN void Store32(uint8_t* p, __m256i v, bool stream) {
    if (stream) _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The macroblock of samples k..k+7 of the 16 source rows from `top` on; kEdge: at either end
// of the rows (k = 0 or k + 9 > n).
template <bool kEdge, bool kStream>
KWLIB_AVX2_FN void UYVYBlock(const uint8_t* top, std::ptrdiff_t pitch, int k, int n, TTYUV420Block& block) {
    constexpr bool stream = kStream;
    // Bytes U U U U of a lane's first row pair, then of its second, then V V V V of both.
    const __m256i split = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    // Then the U rows of both row pairs in the low lane, the V rows in the high one.
    const __m256i rows = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i luma[4], chroma[2];
    W16 upper = {};
    // Unrolled, so that the arrays stay in registers.
#pragma GCC unroll 8
    for (int cy = 0; cy < 8; ++cy) {
        const uint8_t* a = top + 2 * cy * pitch;
        const uint8_t* b = a + pitch;
        // The source rows are mostly not in a near cache: asking for them ahead keeps the loads
        // from stalling (fetching past a row's end is harmless).
        _mm_prefetch(reinterpret_cast<const char*>(a + 4 * k + 512), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(b + 4 * k + 512), _MM_HINT_T0);
        const TSamples sa = LoadSamples<kEdge>(a, k, n), sb = LoadSamples<kEdge>(b, k, n);
        const W16 group = (SampleSums(sa) + SampleSums(sb) + 2) >> 2;
        // Low lane: pixels 0-7 of both rows (one quarter), high lane: pixels 8-15.
        luma[cy & 3] = _mm256_packus_epi16(__m256i(W16(sa.x) >> 8), __m256i(W16(sb.x) >> 8));
        if ((cy & 1) == 0) {
            upper = group;
            continue;
        }
        chroma[(cy >> 1) & 1] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(_mm256_packus_epi16(__m256i(upper), __m256i(group)), split), rows);
        if ((cy & 3) != 3) continue;
        // Luminance lines in two stores one after the other, which streaming needs to combine.
        const int q = (cy >> 2) * 2, half = 32 * (cy >> 2);
        for (int h = 0; h < 2; ++h)
            Store32(block.y[q] + 32 * h, _mm256_permute2x128_si256(luma[2 * h], luma[2 * h + 1], 0x20), stream);
        for (int h = 0; h < 2; ++h)
            Store32(block.y[q + 1] + 32 * h, _mm256_permute2x128_si256(luma[2 * h], luma[2 * h + 1], 0x31), stream);
        Store32(block.u + half, _mm256_permute2x128_si256(chroma[0], chroma[1], 0x20), stream);
        Store32(block.v + half, _mm256_permute2x128_si256(chroma[0], chroma[1], 0x31), stream);
    }
}

}  // namespace p422

// UYVY to macroblocks, as going through YUV gives (see UYVYToBlock420), a macroblock at a time,
// each written in whole lines (past the caches where the blocks are aligned): a register holds
// 8 samples of one source row as they lie in memory, and their neighbours come from loads one
// sample to either side, so U and V are filtered together as a sample's two words. The source
// holds at least 8 samples per macroblock of a row.
__attribute__((target("avx2,prfchw"))) inline void UYVYToBlock420(const TCImageView<TTUYVY>& s, const TCImageView<TTYUV420Block>& d) {
    using namespace p422;
    const int n = s.dx;
    const bool stream = reinterpret_cast<uintptr_t>(d.ptr) % 32 == 0;
    const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(s.stride) * 4;
    for (int by = 0; by < d.dy; ++by) {
        const auto* top = reinterpret_cast<const uint8_t*>(s.Row(16 * by));
        for (int bx = 0; bx < d.dx; ++bx) {
            const int k = 8 * bx;
            TTYUV420Block& block = d.At(bx, by);
            if (k == 0 || k + 9 > n) UYVYBlock<true, false>(top, pitch, k, n, block);
            else if (stream) UYVYBlock<false, true>(top, pitch, k, n, block);
            else UYVYBlock<false, false>(top, pitch, k, n, block);
        }
    }
    if (stream) _mm_sfence();
}

namespace p422 {

// One macroblock of YUYV rows from `top` (samples k ... k + 7 of 16 rows, pitch bytes apart): the
// luminance copied, each chroma value the rounded mean of two rows' (as sse2::YUYVToBlock420),
// written in whole lines of 32 bytes.
template <bool kStream>
KWLIB_AVX2_FN void YUYVBlock(const uint8_t* top, std::ptrdiff_t pitch, int k, TTYUV420Block& block) {
    // Per lane (4 samples): the 8 luminance bytes, then the 4 U and the 4 V.
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 5, 9, 13, 3, 7, 11, 15,
                                           0, 2, 4, 6, 8, 10, 12, 14, 1, 5, 9, 13, 3, 7, 11, 15);
    // The chroma dwords of both lanes first: U of samples 0-7, then V of samples 0-7.
    const __m256i chromaFirst = _mm256_setr_epi32(2, 6, 3, 7, 0, 1, 4, 5);
    const uint8_t* p = top + 4 * static_cast<std::ptrdiff_t>(k);
    __m128i chroma[4];
    for (int g = 0; g < 4; ++g) {  // rows 4 g ... 4 g + 3
        __m256i rows[4];
        for (int r = 0; r < 4; ++r) rows[r] = Load32(p + (4 * g + r) * pitch);
        for (int pair = 0; pair < 2; ++pair)
            chroma[(2 * g + pair) & 3] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                _mm256_shuffle_epi8(_mm256_avg_epu8(rows[2 * pair], rows[2 * pair + 1]), split), chromaFirst));
        for (int r = 0; r < 4; ++r) rows[r] = _mm256_shuffle_epi8(rows[r], split);
        // Rows 0 and 1, 2 and 3: the left quarter's 8 pixels in the low lane, the right's in the high.
        const __m256i a = _mm256_unpacklo_epi64(rows[0], rows[1]), b = _mm256_unpacklo_epi64(rows[2], rows[3]);
        const int q = (g >> 1) * 2, at = (g & 1) * 32;
        Store32(block.y[q] + at, _mm256_permute2x128_si256(a, b, 0x20), kStream);
        Store32(block.y[q + 1] + at, _mm256_permute2x128_si256(a, b, 0x31), kStream);
        if ((g & 1) == 0) continue;
        // Chroma rows 4 (g / 2) ... + 3: U lines then V lines.
        const int c = (g >> 1) * 32;
        const __m256i u = _mm256_set_m128i(_mm_unpacklo_epi64(chroma[2], chroma[3]), _mm_unpacklo_epi64(chroma[0], chroma[1]));
        const __m256i v = _mm256_set_m128i(_mm_unpackhi_epi64(chroma[2], chroma[3]), _mm_unpackhi_epi64(chroma[0], chroma[1]));
        Store32(block.u + c, u, kStream);
        Store32(block.v + c, v, kStream);
    }
}

}  // namespace p422

// YUYV to macroblocks as sse2::YUYVToBlock420 gives them, a macroblock at a time, each written
// in whole lines (past the caches where the blocks are aligned). The source holds at least 8
// samples per macroblock of a row.
__attribute__((target("avx2"))) inline void YUYVToBlock420(const TCImageView<TTYUYV>& s, const TCImageView<TTYUV420Block>& d) {
    using namespace p422;
    const bool stream = reinterpret_cast<uintptr_t>(d.ptr) % 32 == 0;
    const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(s.stride) * 4;
    for (int by = 0; by < d.dy; ++by) {
        const auto* top = reinterpret_cast<const uint8_t*>(s.Row(16 * by));
        for (int bx = 0; bx < d.dx; ++bx) {
            if (stream) YUYVBlock<true>(top, pitch, 8 * bx, d.At(bx, by));
            else YUYVBlock<false>(top, pitch, 8 * bx, d.At(bx, by));
        }
    }
    if (stream) _mm_sfence();
}

// UYVY to YUYV as going through YUV gives: each sample's chroma the rounded mean of its two
// pixels' interpolated values, 8 samples a step.
__attribute__((target("avx2"))) inline void UYVYToYUYV(const TCImageView<TTUYVY>& s, const TCImageView<TTYUYV>& d) {
    using namespace p422;
    const int n = s.dx;
    for (int y = 0; y < d.dy; ++y) {
        const auto* in = reinterpret_cast<const uint8_t*>(s.Row(y));
        auto* out = reinterpret_cast<uint8_t*>(d.Row(y));
        for (int k = 0; k < n; k += 8) {
            const TSamples t = k > 0 && k + 9 <= n ? LoadSamples<false>(in, k, n) : LoadSamples<true>(in, k, n);
            // U Y0 V Y1 to Y0 U Y1 V: the luminance down a byte, the chroma up.
            const __m256i yuyv = __m256i((W16(t.x) >> 8) | (((SampleSums(t) + 1) >> 1) << 8));
            if (k + 8 <= n) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k), yuyv);
            } else {
                alignas(32) uint8_t last[32];
                _mm256_store_si256(reinterpret_cast<__m256i*>(last), yuyv);
                std::memcpy(out + 4 * k, last, 4 * static_cast<std::size_t>(n - k));
            }
        }
    }
}

namespace p422 {

// Byte `at` of the 4-byte samples of a and b as words, a's in the first half of each lane.
KWLIB_AVX2_FN __m256i ByteWords(__m256i a, __m256i b, int at) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    return _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(a, 8 * at), low), _mm256_and_si256(_mm256_srli_epi32(b, 8 * at), low));
}

// The 4:2:2 words of 16 samples at p (kUVFirst: U Y0 V Y1), samples 0-7 in the low lane and
// 8-15 in the high one.
template <bool kUVFirst>
KWLIB_AVX2_FN void Split16(const uint8_t* p, __m256i& y0, __m256i& y1, __m256i& u, __m256i& v) {
    const __m256i a = LoadTwo(p, p + 32), b = LoadTwo(p + 16, p + 48);
    y0 = ByteWords(a, b, kUVFirst ? 1 : 0), u = ByteWords(a, b, kUVFirst ? 0 : 1);
    y1 = ByteWords(a, b, kUVFirst ? 3 : 2), v = ByteWords(a, b, kUVFirst ? 2 : 3);
}

// 8 + 8 words per lane to 16 bytes in pixel order.
KWLIB_AVX2_FN __m256i Pixels(__m256i even, __m256i odd) {
    return _mm256_unpacklo_epi8(_mm256_packus_epi16(even, even), _mm256_packus_epi16(odd, odd));
}

}  // namespace p422

// Samples [1, n - 1) of a 4:2:2 row into YUV, 16 at a time, as sse2::Packed422RowToYUV computes
// them. Returns the first sample left to the caller.
template <bool kUVFirst, bool kChained>
__attribute__((target("avx2"))) inline int Packed422RowToYUV(const uint8_t* in, uint8_t* out, int n) {
    using namespace p422;
    int k = 1;
    for (; k + 17 <= n; k += 16) {
        __m256i y0, y1, u, v, py0, py1, pu, pv, ny0, ny1, nu, nv;
        Split16<kUVFirst>(in + 4 * k, y0, y1, u, v);
        Split16<kUVFirst>(in + 4 * k - 4, py0, py1, pu, pv);
        Split16<kUVFirst>(in + 4 * k + 4, ny0, ny1, nu, nv);
        const __m256i oddU = Blend31(u, nu), oddV = Blend31(v, nv);
        const __m256i evenU = kChained ? Blend31(u, Blend31(pu, u)) : Blend31(u, pu);
        const __m256i evenV = kChained ? Blend31(v, Blend31(pv, v)) : Blend31(v, pv);
        const __m256i luma = Pixels(y0, y1), cu = Pixels(evenU, oddU), cv = Pixels(evenV, oddV);
        // Each lane's 16 pixels as 64 bytes: Y U V 0.
        const __m256i zero = _mm256_setzero_si256();
        const __m256i lo = _mm256_unpacklo_epi8(luma, cu), hi = _mm256_unpackhi_epi8(luma, cu);
        const __m256i lo2 = _mm256_unpacklo_epi8(cv, zero), hi2 = _mm256_unpackhi_epi8(cv, zero);
        const __m256i r0 = _mm256_unpacklo_epi16(lo, lo2), r1 = _mm256_unpackhi_epi16(lo, lo2);
        const __m256i r2 = _mm256_unpacklo_epi16(hi, hi2), r3 = _mm256_unpackhi_epi16(hi, hi2);
        auto* o = reinterpret_cast<__m256i*>(out + 8 * k);
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(r0, r1, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(r2, r3, 0x20));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(r0, r1, 0x31));
        _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(r2, r3, 0x31));
    }
    return k;
}

#undef KWLIB_AVX2_FN

}  // namespace kwlib::convert::avx2

#endif

// SSE2 forms of the hottest kernels: RGB <-> YUV rows, the macroblock to RGB writer, the
// macroblock image to YUV and YUV to macroblocks. Every result is bit-identical to the scalar kernels; the colour
// formulas are rewritten so that all intermediates fit 16-bit lanes:
//   (256 Y + 359 V - 45952) >> 8        = Y + V - 180 + ((103 V + 128) >> 8)
//   (256 Y + 454 U - 58112) >> 8        = Y + U - 227 + ((198 U) >> 8)
//   (256 Y - 88 U - 183 V + 34688) >> 8 = Y - V + ((34688 - 88 U + 73 V) >> 8)
// (256 k + t) >> 8 = k + (t >> 8) for whole k; the inner terms lie in 0..65535, so unsigned
// 16-bit wrap-around and logical shifts give them exactly, and packus clamps to 0..255. The
// multiplier rounds two of the products itself: (198 U) >> 8 = mulhi(U, 198 * 256), and
// (103 V + 128) >> 8 = avg(mulhi(V, 103 * 512), 0), since (floor(x) + 1) >> 1 = floor((x + 1) / 2).
// SSE2 is part of x86-64 itself; the AVX2 and AVX-512 forms of the macroblock to RGB image
// are chosen at run time.
#pragma once

#if defined(__x86_64__) && defined(__SSE2__)
#define KWLIB_CONVERT_SSE2 1

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "main/lib/base/image_convert.h"
#include "main/lib/base/image_convert/image_convert_avx2.h"
#include "main/lib/base/image_convert/image_convert_avx512.h"
#include "main/lib/base/kwimage_impl.h"

namespace kwlib::convert::sse2 {

// The arithmetic on unsigned 16-bit lanes (GCC vector extensions: wrap-around +, -, low-half
// *, logical >>).
template <class W>
[[gnu::always_inline]] inline void BGRTerms(const W& y, const W& u, const W& v, W& b, W& g, W& r) {
    r = y + v + ((v * 103 + 128) >> 8) - 180;
    b = y + u + ((u * 198) >> 8) - 227;
    g = y - v + ((34688 - u * 88 + v * 73) >> 8);
}
template <class W>
[[gnu::always_inline]] inline void UpsampleTerms(const W& p, const W& p1, W& odd, W& even) {
    odd = (3 * p + p1 + 8) >> 4;
    even = (p + 3 * p1 + 8) >> 4;
}
using U16x8 = uint16_t __attribute__((vector_size(16)));

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i K(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline __m128i Mul(__m128i a, int k) { return _mm_mullo_epi16(a, K(k)); }

// Bytes 0, 1 and 2 of 8 four-byte samples as 16-bit lanes.
inline void Split8(const uint8_t* in, __m128i& c0, __m128i& c1, __m128i& c2) {
    const __m128i m = _mm_set1_epi32(0xFF);
    const __m128i a = Load(in), b = Load(in + 16);
    c0 = _mm_packs_epi32(_mm_and_si128(a, m), _mm_and_si128(b, m));
    c1 = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8), m), _mm_and_si128(_mm_srli_epi32(b, 8), m));
    c2 = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 16), m), _mm_and_si128(_mm_srli_epi32(b, 16), m));
}

// Three byte planes of 16 pixels as 16 four-byte samples with byte 3 zero.
inline void Store16(uint8_t* out, __m128i p0, __m128i p1, __m128i p2) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(p0, p1), hi = _mm_unpackhi_epi8(p0, p1);
    const __m128i lo2 = _mm_unpacklo_epi8(p2, zero), hi2 = _mm_unpackhi_epi8(p2, zero);
    Store(out, _mm_unpacklo_epi16(lo, lo2));
    Store(out + 16, _mm_unpackhi_epi16(lo, lo2));
    Store(out + 32, _mm_unpacklo_epi16(hi, hi2));
    Store(out + 48, _mm_unpackhi_epi16(hi, hi2));
}

// The factors 73 and 88 are hidden from the optimiser, which would split the products into
// shifts and adds (more instructions than the one multiply each).
[[gnu::always_inline]] inline __m128i Opaque(__m128i v) {
    asm("" : "+x"(v));
    return v;
}
// 8 pixels' B, G, R words from Y, U, V words; R is clamped to 0..255 already.
inline void BGRFromYUV(__m128i y, __m128i u, __m128i v, __m128i& b, __m128i& g, __m128i& r) {
    // R + 180 >= 0: the unsigned saturation clamps R below, a minimum above.
    const __m128i rv = _mm_avg_epu16(_mm_mulhi_epu16(v, K(103 * 512)), _mm_setzero_si128());
    r = _mm_min_epi16(_mm_subs_epu16(_mm_add_epi16(_mm_add_epi16(y, v), rv), K(180)), K(255));
    b = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(y, u), _mm_mulhi_epu16(u, K(198 * 256))), K(227));
    const __m128i inner =
        _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(v, Opaque(K(73))), K(34688)), _mm_mullo_epi16(u, Opaque(K(88))));
    g = _mm_add_epi16(_mm_sub_epi16(y, v), _mm_srli_epi16(inner, 8));
}

inline void YUVFromRGB(__m128i r, __m128i g, __m128i b, __m128i& y, __m128i& u, __m128i& v) {
    // 77 R + 150 G + 29 B <= 65280: exact as unsigned 16 bits; the U and V sums lie in +-32640.
    y = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(Mul(r, 77), Mul(g, 150)), Mul(b, 29)), 8);
    u = _mm_add_epi16(_mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(_mm_slli_epi16(b, 7), Mul(r, 43)), Mul(g, 85)), 8), K(128));
    v = _mm_add_epi16(_mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(_mm_slli_epi16(r, 7), Mul(g, 107)), Mul(b, 21)), 8), K(128));
}

// Whole groups of 16 pixels of a row of 4-byte samples, bytes 0..2 mapped by `f` (16-bit
// lanes in, 16-bit lanes out); returns how many pixels were done.
template <class F>
inline int MapRow(const uint8_t* in, uint8_t* out, int n, F f) {
    int x = 0;
    for (; x + 16 <= n; x += 16, in += 64, out += 64) {
        __m128i a0, a1, a2, b0, b1, b2, p0, p1, p2, q0, q1, q2;
        Split8(in, a0, a1, a2);
        Split8(in + 32, b0, b1, b2);
        f(a0, a1, a2, p0, p1, p2);
        f(b0, b1, b2, q0, q1, q2);
        Store16(out, _mm_packus_epi16(p0, q0), _mm_packus_epi16(p1, q1), _mm_packus_epi16(p2, q2));
    }
    return x;
}

inline int YUVRowToRGB(const uint8_t* in, uint8_t* out, int n) {
    return MapRow(in, out, n, [](__m128i y, __m128i u, __m128i v, __m128i& b, __m128i& g, __m128i& r) {
        BGRFromYUV(y, u, v, b, g, r);
    });
}

inline int RGBRowToYUV(const uint8_t* in, uint8_t* out, int n) {
    return MapRow(in, out, n, [](__m128i b, __m128i g, __m128i r, __m128i& y, __m128i& u, __m128i& v) {
        YUVFromRGB(r, g, b, y, u, v);
    });
}

// 3 A + B of 8 chroma bytes: the vertical 3:1 blend towards the pixel's own group row A.
inline __m128i Blend31(const uint8_t* a, const uint8_t* b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i va = _mm_unpacklo_epi8(Load8(a), zero), vb = _mm_unpacklo_epi8(Load8(b), zero);
    return _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(va, va), va), vb);
}

// From blended groups P(k) and P(k+1): the bytes (3 P(k) + P(k+1) + 8) >> 4 (pixel 2k + 1)
// and (P(k) + 3 P(k+1) + 8) >> 4 (pixel 2k + 2), interleaved.
inline __m128i Upsample(__m128i p, __m128i p1) {
    U16x8 odd, even;
    UpsampleTerms<U16x8>(U16x8(p), U16x8(p1), odd, even);
    return _mm_unpacklo_epi8(_mm_packus_epi16(__m128i(odd), __m128i(odd)), _mm_packus_epi16(__m128i(even), __m128i(even)));
}

inline __m128i BlockLumaRow(const TTYUV420Block& block, int r) {
    const int q = (r >> 3) * 2, at = (r & 7) * 8;
    return _mm_unpacklo_epi64(Load8(block.y[q] + at), Load8(block.y[q + 1] + at));
}

// One macroblock, smoothed on its own, to RGB two rows at a time, as 16 x 16 pixels at `out`
// (rows `pitch` bytes apart). Pair 0 is rows 0 and 15, whose chroma is the group value as it
// is; pair n > 0 rows 2n - 1 and 2n, which read the same group rows n - 1 and n. A row's even
// and odd pixels lie in separate registers (word k: pixels 2k and 2k + 1) up to the final
// interleave, so that chroma group k serves both of its pixels without a shuffle.
namespace blockrgb {

// One chroma group row as words, twice, and 16 times its outer groups (0 and 7), which go into
// their lanes from general registers (one insert instead of a mask and a merge).
struct TGroups {
    __m128i w, w2;
    int first, last;
};
[[gnu::always_inline]] inline TGroups Groups(const uint8_t* row) {
    const __m128i w = _mm_unpacklo_epi8(Load8(row), _mm_setzero_si128());
    return {w, _mm_add_epi16(w, w), 16 * row[0], 16 * row[7]};
}

// The chroma of one row's even and odd pixels from its blended groups p = 3 own + other + 2:
// pixel 2k + 1 is (3 p(k) + p(k + 1)) >> 4, pixel 2k (3 p(k) + p(k - 1)) >> 4 (the two +2
// make the rounding 8); the outer columns take 16 own with nothing beside, their own value.
[[gnu::always_inline]] inline void SmoothRow(__m128i p, const TGroups& own, __m128i& even, __m128i& odd) {
    const __m128i t = _mm_add_epi16(_mm_add_epi16(p, p), p);
    const __m128i te = _mm_insert_epi16(t, own.first, 0), to = _mm_insert_epi16(t, own.last, 7);
    even = _mm_srli_epi16(_mm_add_epi16(te, _mm_slli_si128(p, 2)), 4);  // zero left of the block
    odd = _mm_srli_epi16(_mm_add_epi16(to, _mm_srli_si128(p, 2)), 4);   // and right of it
}

// Both rows of the pair over group rows a and b of one plane.
[[gnu::always_inline]] inline void PairChroma(const TGroups& a, const TGroups& b, __m128i (&row0)[2], __m128i (&row1)[2]) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(a.w, b.w), _mm_set1_epi16(2));
    SmoothRow(_mm_add_epi16(sum, a.w2), a, row0[0], row0[1]);
    SmoothRow(_mm_add_epi16(sum, b.w2), b, row1[0], row1[1]);
}
// Pair 0: the group values as they are.
[[gnu::always_inline]] inline void GroupChroma(const TGroups& g, __m128i (&row)[2]) { row[0] = row[1] = g.w; }

// 16 pixels of one row from its Y bytes and the U, V words of its even and odd pixels to 64
// bytes at out.
template <bool kStreamed>
[[gnu::always_inline]] inline void RowToRGB(uint8_t* out, __m128i luma, const __m128i (&u)[2], const __m128i (&v)[2]) {
    __m128i be, ge, re, bo, go, ro;
    BGRFromYUV(_mm_and_si128(luma, _mm_set1_epi16(0xFF)), u[0], v[0], be, ge, re);
    BGRFromYUV(_mm_srli_epi16(luma, 8), u[1], v[1], bo, go, ro);
    // B and G bytes (even pixels 0-7, odd pixels 8-15) to B G words, with the R words to samples.
    const __m128i b8 = _mm_packus_epi16(be, bo), g8 = _mm_packus_epi16(ge, go);
    const __m128i bgEven = _mm_unpacklo_epi8(b8, g8), bgOdd = _mm_unpackhi_epi8(b8, g8);
    const __m128i even0 = _mm_unpacklo_epi16(bgEven, re), even1 = _mm_unpackhi_epi16(bgEven, re);
    const __m128i odd0 = _mm_unpacklo_epi16(bgOdd, ro), odd1 = _mm_unpackhi_epi16(bgOdd, ro);
    const __m128i px[4] = {_mm_unpacklo_epi32(even0, odd0), _mm_unpackhi_epi32(even0, odd0), _mm_unpacklo_epi32(even1, odd1),
                           _mm_unpackhi_epi32(even1, odd1)};
    for (int i = 0; i < 4; ++i) {
        if constexpr (kStreamed) _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16 * i), px[i]);
        else Store(out + 16 * i, px[i]);
    }
}

template <bool kStreamed>
[[gnu::always_inline]] inline void BlockToRGB(uint8_t* out, std::ptrdiff_t pitch, const TTYUV420Block& block) {
    TGroups u = Groups(block.u), v = Groups(block.v);
    __m128i u0[2], v0[2], u1[2], v1[2];
    GroupChroma(u, u0), GroupChroma(v, v0);
    GroupChroma(Groups(block.u + 56), u1), GroupChroma(Groups(block.v + 56), v1);
    RowToRGB<kStreamed>(out, BlockLumaRow(block, 0), u0, v0);
    RowToRGB<kStreamed>(out + 15 * pitch, BlockLumaRow(block, 15), u1, v1);
#pragma GCC unroll 7
    for (int n = 1; n < 8; ++n) {
        const TGroups nu = Groups(block.u + 8 * n), nv = Groups(block.v + 8 * n);
        PairChroma(u, nu, u0, u1);
        PairChroma(v, nv, v0, v1);
        // Rows 2n - 1 and 2n: one load per quarter half for both, but across the quarters.
        __m128i luma0, luma1;
        if (n == 4) {
            luma0 = BlockLumaRow(block, 7), luma1 = BlockLumaRow(block, 8);
        } else {
            const int q = (n >> 2) * 2, at = (2 * n - 1) % 8 * 8;
            const __m128i left = Load(block.y[q] + at), right = Load(block.y[q + 1] + at);
            luma0 = _mm_unpacklo_epi64(left, right), luma1 = _mm_unpackhi_epi64(left, right);
        }
        RowToRGB<kStreamed>(out + (2 * n - 1) * pitch, luma0, u0, v0);
        RowToRGB<kStreamed>(out + 2 * n * pitch, luma1, u1, v1);
        u = nu, v = nv;
    }
}

}  // namespace blockrgb

// One macroblock into at most width x height RGB pixels.
inline void BlockToRGB(TTRGB* out, int pitch, int width, int height, const TTYUV420Block& block) {
    if (width >= 16 && height >= 16)
        return blockrgb::BlockToRGB<false>(reinterpret_cast<uint8_t*>(out), std::ptrdiff_t{pitch} * 4, block);
    alignas(16) uint8_t area[16 * 64];
    blockrgb::BlockToRGB<false>(area, 64, block);
    for (int r = 0; r < height; ++r)
        std::memcpy(out + static_cast<std::ptrdiff_t>(r) * pitch, area + 64 * r, static_cast<std::size_t>(width) * 4);
}

// M2 a macroblock at a time; with every row aligned to whole cache lines past the caches (a
// whole image is more than they hold), each 64-byte block row a whole line of four stores.
inline void Block420ToRGB(const TCImageView<TTYUV420Block>& s, const TCImageView<TTRGB>& d) {
    if (Avx512Allowed()) return avx512::Block420ToRGB(s, d);
    if (Avx2Allowed()) return avx2::Block420ToRGB(s, d);
    const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(d.stride) * 4;
    const bool streamed = reinterpret_cast<uintptr_t>(d.ptr) % 64 == 0 && d.stride % 16 == 0;
    for (int by = 0; by < s.dy; ++by) {
        const TTYUV420Block* blocks = s.Row(by);
        uint8_t* top = reinterpret_cast<uint8_t*>(d.Row(16 * by));
        for (int bx = 0; bx < s.dx; ++bx, top += 64) {
            if (streamed) blockrgb::BlockToRGB<true>(top, pitch, blocks[bx]);
            else blockrgb::BlockToRGB<false>(top, pitch, blocks[bx]);
        }
    }
    if (streamed) _mm_sfence();
}

// A YUV row into 4:2:2 samples (kUVFirst: U Y0 V Y1, else Y0 U Y1 V), 8 samples at a time:
// the luminance of pixels 2j and 2j + 1 and their rounded chroma means. Returns the samples done.
template <bool kUVFirst>
inline int YUVRowToPacked422(const uint8_t* in, uint8_t* out, int samples) {
    const __m128i low = _mm_set1_epi32(0xFFFF);
    auto evenWords = [&](__m128i a, __m128i b) { return _mm_packs_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low)); };
    auto oddWords = [&](__m128i a, __m128i b) { return _mm_packs_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16)); };
    int j = 0;
    for (; j + 8 <= samples; j += 8, in += 64, out += 32) {
        __m128i ya, ua, va, yb, ub, vb;
        Split8(in, ya, ua, va);
        Split8(in + 32, yb, ub, vb);
        const __m128i ye = evenWords(ya, yb), yo = oddWords(ya, yb);
        const __m128i u = _mm_avg_epu16(evenWords(ua, ub), oddWords(ua, ub));
        const __m128i v = _mm_avg_epu16(evenWords(va, vb), oddWords(va, vb));
        const __m128i e8 = _mm_packus_epi16(ye, ye), o8 = _mm_packus_epi16(yo, yo);
        const __m128i u8 = _mm_packus_epi16(u, u), v8 = _mm_packus_epi16(v, v);
        const __m128i first = kUVFirst ? _mm_unpacklo_epi8(u8, e8) : _mm_unpacklo_epi8(e8, u8);
        const __m128i second = kUVFirst ? _mm_unpacklo_epi8(v8, o8) : _mm_unpacklo_epi8(o8, v8);
        Store(out, _mm_unpacklo_epi16(first, second));
        Store(out + 16, _mm_unpackhi_epi16(first, second));
    }
    return j;
}

// Asks for the `count` macroblocks that a writer stepping `count` blocks at a time reaches four
// steps after `here`. The blocks arrive in order but the writers touch each one's luminance and
// chroma lines out of order and stall on every first touch when the hardware prefetcher has
// not run ahead (it stops at page ends, and a core shares few miss buffers between its loads
// and its line stores): without this a writer waits on its source whatever its vector width,
// most on a CPU with a long memory latency. Prefetching past the last block is harmless.
inline void PrefetchBlocks(const TTYUV420Block* here, int count) {
    const char* ahead = reinterpret_cast<const char*>(here + 4 * count);
    for (int line = 0; line < count * static_cast<int>(sizeof(TTYUV420Block)) / 64; ++line)
        _mm_prefetch(ahead + 64 * line, _MM_HINT_T0);
}

// One macroblock as 16 rows of 8 4:2:2 samples (kUVFirst: U Y0 V Y1, else Y0 U Y1 V), with the
// scalar writer's chroma: group row r / 2 on every row, the row pairs (1, 2), (3, 4), (5, 6)
// blended 3:1 towards their own group row and the lower row from the upper's blended value.
template <bool kUVFirst>
inline void BlockToPacked422(uint8_t* out, std::ptrdiff_t pitchBytes, const TTYUV420Block& block) {
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    // U and V of group row g as the words u0..u7 and v0..v7.
    auto group = [&](int g, __m128i& u, __m128i& v) {
        u = _mm_unpacklo_epi8(Load8(block.u + 8 * g), zero);
        v = _mm_unpacklo_epi8(Load8(block.v + 8 * g), zero);
    };
    auto blend = [&](__m128i a3, __m128i b) {  // (3 a + b + 2) >> 2
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a3, a3), a3), _mm_add_epi16(b, two)), 2);
    };
    auto store = [&](int r, __m128i u, __m128i v) {
        const __m128i luma = BlockLumaRow(block, r);
        const __m128i uv = _mm_unpacklo_epi8(_mm_packus_epi16(u, u), _mm_packus_epi16(v, v));
        uint8_t* row = out + r * pitchBytes;
        if constexpr (kUVFirst) {
            Store(row, _mm_unpacklo_epi8(uv, luma));
            Store(row + 16, _mm_unpackhi_epi8(uv, luma));
        } else {
            Store(row, _mm_unpacklo_epi8(luma, uv));
            Store(row + 16, _mm_unpackhi_epi8(luma, uv));
        }
    };
    __m128i u0, v0, u1, v1;
    group(0, u0, v0);
    store(0, u0, v0);
    for (int g = 0; g < 3; ++g) {
        group(g + 1, u1, v1);
        const __m128i bu = blend(u0, u1), bv = blend(v0, v1);
        store(2 * g + 1, bu, bv);
        store(2 * g + 2, blend(u1, bu), blend(v1, bv));
        u0 = u1, v0 = v1;
    }
    store(7, u0, v0);
    for (int r = 8; r < 16; ++r) {
        group(r >> 1, u1, v1);
        store(r, u1, v1);
    }
}

// The 4:2:2 source rows: luminance words of 8 samples (kUVFirst: U Y0 V Y1), and their U and V.
template <bool kUVFirst>
inline void SplitPacked422(const uint8_t* in, __m128i& y0, __m128i& y1, __m128i& u, __m128i& v) {
    const __m128i a = Load(in), b = Load(in + 16), low = _mm_set1_epi32(0xFF);
    auto byteOf = [&](int at) {
        return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8 * at), low), _mm_and_si128(_mm_srli_epi32(b, 8 * at), low));
    };
    y0 = byteOf(kUVFirst ? 1 : 0), u = byteOf(kUVFirst ? 0 : 1), y1 = byteOf(kUVFirst ? 3 : 2), v = byteOf(kUVFirst ? 2 : 3);
}

// Samples [1, n - 1) of a 4:2:2 row into YUV, 8 at a time, as the scalar kernel computes them:
// the odd pixel (3 own + next + 2) >> 2, the even one (previous + 3 own + 2) >> 2, where the
// chained form takes as previous the odd value of the sample before. Returns the first sample
// left to the caller.
template <bool kUVFirst, bool kChained>
inline int Packed422RowToYUV(const uint8_t* in, uint8_t* out, int n) {
    const __m128i two = _mm_set1_epi16(2);
    auto blend = [&](__m128i a3, __m128i b) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(a3, a3), a3), _mm_add_epi16(b, two)), 2);
    };
    auto pixels = [](__m128i even, __m128i odd) {  // 8 + 8 words to 16 bytes in pixel order
        return _mm_unpacklo_epi8(_mm_packus_epi16(even, even), _mm_packus_epi16(odd, odd));
    };
    int k = 1;
    for (; k + 9 <= n; k += 8) {
        __m128i y0, y1, u, v, py0, py1, pu, pv, ny0, ny1, nu, nv;
        SplitPacked422<kUVFirst>(in + 4 * k, y0, y1, u, v);
        SplitPacked422<kUVFirst>(in + 4 * k - 4, py0, py1, pu, pv);
        SplitPacked422<kUVFirst>(in + 4 * k + 4, ny0, ny1, nu, nv);
        const __m128i oddU = blend(u, nu), oddV = blend(v, nv);
        __m128i evenU, evenV;
        if constexpr (kChained) {
            evenU = blend(u, blend(pu, u)), evenV = blend(v, blend(pv, v));
        } else {
            evenU = blend(u, pu), evenV = blend(v, pv);
        }
        const __m128i luma = _mm_unpacklo_epi8(_mm_packus_epi16(y0, y0), _mm_packus_epi16(y1, y1));
        Store16(out + 8 * k, luma, pixels(evenU, oddU), pixels(evenV, oddV));
    }
    return k;
}

// UYVY to macroblocks, as going through YUV gives (see UYVYToBlock420), a macroblock at a time:
// a register holds 4 samples of one source row as they lie in memory, and their neighbours come
// from loads one sample to either side, so U and V are filtered together as a sample's two words.
// The source holds at least 8 samples per macroblock of a row.
inline void UYVYToBlock420(const TCImageView<TTUYVY>& s, const TCImageView<TTYUV420Block>& d) {
    using W = U16x8;
    const int n = s.dx;
    const std::ptrdiff_t pitch = static_cast<std::ptrdiff_t>(s.stride) * 4;
    // Each sample's chroma summed over its two pixels (see avx2::p422::SampleSums).
    auto sums = [](__m128i x, __m128i left, __m128i right) {
        const W c = W(x) & 0xFF, own = c * 3 + 2;
        const W oddBefore = ((W(left) & 0xFF) * 3 + c + 2) >> 2;
        return ((oddBefore + own) >> 2) + ((own + (W(right) & 0xFF)) >> 2);
    };
    for (int by = 0; by < d.dy; ++by)
        for (int bx = 0; bx < d.dx; ++bx) {
            const int k = 8 * bx;
            const bool edge = k == 0 || k + 9 > n;
            TTYUV420Block& block = d.At(bx, by);
            const auto* top = reinterpret_cast<const uint8_t*>(s.Row(16 * by));
            for (int cy = 0; cy < 8; ++cy) {
                __m128i luma[2], group[2];
                for (int r = 0; r < 2; ++r) {
                    const uint8_t* row = top + (2 * cy + r) * pitch;
                    _mm_prefetch(reinterpret_cast<const char*>(row + 4 * k + 512), _MM_HINT_T0);
                    // Samples k - 1 .. k + 8; at the row's ends copied with the end ones repeated.
                    alignas(16) uint8_t near[40];
                    const uint8_t* p = row + 4 * k - 4;
                    if (edge) {
                        for (int j = -1; j <= 8; ++j) std::memcpy(near + 4 * (j + 1), row + 4 * std::clamp(k + j, 0, n - 1), 4);
                        p = near;
                    }
                    const __m128i x0 = Load(p + 4), x1 = Load(p + 20);
                    const W s0 = sums(x0, Load(p), Load(p + 8)), s1 = sums(x1, Load(p + 16), Load(p + 24));
                    group[0] = r == 0 ? __m128i(s0) : _mm_add_epi16(group[0], __m128i(s0));
                    group[1] = r == 0 ? __m128i(s1) : _mm_add_epi16(group[1], __m128i(s1));
                    luma[r] = _mm_packus_epi16(_mm_srli_epi16(x0, 8), _mm_srli_epi16(x1, 8));
                }
                const int q = (cy >> 2) * 2, at = (2 * cy & 7) * 8;
                Store(block.y[q] + at, _mm_unpacklo_epi64(luma[0], luma[1]));
                Store(block.y[q + 1] + at, _mm_unpackhi_epi64(luma[0], luma[1]));
                // (sums + 2) >> 2 as U V U V ... bytes, then U0..U7 V0..V7.
                const __m128i two = _mm_set1_epi16(2);
                const __m128i uv = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(group[0], two), 2),
                                                    _mm_srli_epi16(_mm_add_epi16(group[1], two), 2));
                const __m128i low = _mm_set1_epi16(0xFF);
                const __m128i planes = _mm_packus_epi16(_mm_and_si128(uv, low), _mm_srli_epi16(uv, 8));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(block.u + 8 * cy), planes);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(block.v + 8 * cy), _mm_unpackhi_epi64(planes, planes));
            }
        }
}

// Luminance of 8 4:2:2 samples as 16 bytes.
template <bool kUVFirst>
inline __m128i Packed422Luma(const uint8_t* in) {
    const __m128i a = Load(in), b = Load(in + 16);
    if constexpr (kUVFirst) return _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    const __m128i low = _mm_set1_epi16(0xFF);
    return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
}

// The 16 luminance rows of the macroblocks of 4:2:2 block row `by` (samples 8 bx ... in rows
// 16 by ...) into their quarters.
template <bool kUVFirst, class S>
inline void Packed422LumaToBlocks(const TCImageView<S>& s, const TCImageView<TTYUV420Block>& d, int by) {
    for (int r = 0; r < 16; ++r) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(s.Row(16 * by + r));
        const int q = (r >> 3) * 2, at = (r & 7) * 8;
        for (int bx = 0; bx < d.dx; ++bx) {
            TTYUV420Block& block = d.At(bx, by);
            const __m128i luma = Packed422Luma<kUVFirst>(row + 32 * bx);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(block.y[q] + at), luma);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(block.y[q + 1] + at), _mm_unpackhi_epi64(luma, luma));
        }
    }
}

// P8: luminance copied, each chroma value the rounded mean of the two rows' samples.
inline void YUYVToBlock420(const TCImageView<TTYUYV>& s, const TCImageView<TTYUV420Block>& d) {
    const __m128i low = _mm_set1_epi32(0xFF);
    for (int by = 0; by < d.dy; ++by) {
        Packed422LumaToBlocks<false>(s, d, by);
        for (int cy = 0; cy < 8; ++cy) {
            const uint8_t* upper = reinterpret_cast<const uint8_t*>(s.Row(16 * by + 2 * cy));
            const uint8_t* lower = reinterpret_cast<const uint8_t*>(s.Row(16 * by + 2 * cy + 1));
            for (int bx = 0; bx < d.dx; ++bx) {
                TTYUV420Block& block = d.At(bx, by);
                const __m128i a = _mm_avg_epu8(Load(upper + 32 * bx), Load(lower + 32 * bx));
                const __m128i b = _mm_avg_epu8(Load(upper + 32 * bx + 16), Load(lower + 32 * bx + 16));
                auto byteOf = [&](int at) {
                    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(a, 8 * at), low), _mm_and_si128(_mm_srli_epi32(b, 8 * at), low));
                };
                const __m128i uv = _mm_packus_epi16(byteOf(1), byteOf(3));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(block.u + cy * 8), uv);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(block.v + cy * 8), _mm_unpackhi_epi64(uv, uv));
            }
        }
    }
}

// M3 row by row: replicated chroma smoothed across macroblock borders and interleaved with
// the luminance in one pass, instead of expanding every block and smoothing afterwards. Rows
// [first, end) of the picture (all of them by default) go to the rows of `d` from its first.
inline void Block420ToYUV(const TCImageView<TTYUV420Block>& s, const TCImageView<TTYUV>& d, int first = 0, int end = -1) {
    const int bw = s.dx, width = 16 * bw, height = 16 * s.dy, groups = 8 * bw;
    if (end < 0 || end > height) end = height;
    if (bw <= 0 || height <= 0 || first >= end) return;
    // Blended groups (one spare for the last group's right neighbour) and the chroma rows.
    std::vector<uint16_t> blendU(static_cast<std::size_t>(groups) + 8), blendV(blendU.size());
    std::vector<uint8_t> rowU(static_cast<std::size_t>(width) + 32), rowV(rowU.size());
    for (int py = first; py < end; ++py) {
        const int gy = py >> 1, cy = (gy & 7) * 8;
        const TTYUV420Block* own = s.Row(py >> 4);
        if (py == 0 || py == height - 1) {
            for (int bx = 0; bx < bw; ++bx) {
                const __m128i u = Load8(own[bx].u + cy), v = Load8(own[bx].v + cy);
                Store(rowU.data() + 16 * bx, _mm_unpacklo_epi8(u, u));
                Store(rowV.data() + 16 * bx, _mm_unpacklo_epi8(v, v));
            }
        } else {
            const int gv = (py & 1) ? gy + 1 : gy - 1, cv = (gv & 7) * 8;
            const TTYUV420Block* other = s.Row(gv >> 3);
            for (int bx = 0; bx < bw; ++bx) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(blendU.data() + 8 * bx), Blend31(own[bx].u + cy, other[bx].u + cv));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(blendV.data() + 8 * bx), Blend31(own[bx].v + cy, other[bx].v + cv));
            }
            for (int k = 0; k < groups; k += 8) {
                auto at = [k](const std::vector<uint16_t>& p, int i) {
                    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.data() + k + i));
                };
                Store(rowU.data() + 2 * k + 1, Upsample(at(blendU, 0), at(blendU, 1)));
                Store(rowV.data() + 2 * k + 1, Upsample(at(blendV, 0), at(blendV, 1)));
            }
            rowU[0] = own[0].u[cy];
            rowV[0] = own[0].v[cy];
            rowU[width - 1] = own[bw - 1].u[cy + 7];
            rowV[width - 1] = own[bw - 1].v[cy + 7];
        }
        uint8_t* out = reinterpret_cast<uint8_t*>(d.Row(py - first));
        for (int bx = 0; bx < bw; ++bx)
            Store16(out + 64 * bx, BlockLumaRow(own[bx], py & 15), Load(rowU.data() + 16 * bx), Load(rowV.data() + 16 * bx));
    }
}

// Y8 two rows at a time: the luminance bytes of both rows go to their quarters, the four
// samples of each 2 x 2 group are summed as 16-bit words and rounded.
inline void YUVToBlock420(const TCImageView<TTYUV>& s, const TCImageView<TTYUV420Block>& d) {
    const __m128i low = _mm_set1_epi32(0xFF), third = _mm_set1_epi32(0xFF0000), two = _mm_set1_epi16(2);
    // 16 samples of one row at p to their 16 Y bytes.
    auto luma = [&](const uint8_t* p) {
        const __m128i a = _mm_packs_epi32(_mm_and_si128(Load(p), low), _mm_and_si128(Load(p + 16), low));
        const __m128i b = _mm_packs_epi32(_mm_and_si128(Load(p + 32), low), _mm_and_si128(Load(p + 48), low));
        return _mm_packus_epi16(a, b);
    };
    // U and V of 4 samples as the words u0 v0 u1 v1 ... (the fourth byte of a sample is left out).
    auto chromaOf = [&](const uint8_t* p) {
        const __m128i x = Load(p);
        return _mm_or_si128(_mm_and_si128(_mm_srli_epi32(x, 8), low), _mm_and_si128(x, third));
    };
    auto sum4 = [&](const uint8_t* upper, const uint8_t* lower) { return _mm_add_epi16(chromaOf(upper), chromaOf(lower)); };
    // The rounded means of 4 groups from the column sums of 8 pixels.
    auto groups = [&](__m128i p03, __m128i p47) {
        const __m128 a = _mm_castsi128_ps(p03), b = _mm_castsi128_ps(p47);
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(even, odd), two), 2);
    };
    // Row pair by row pair across each macroblock row, so that the source is read in address order.
    for (int by = 0; by < d.dy; ++by)
        for (int cy = 0; cy < 8; ++cy)
            for (int bx = 0; bx < d.dx; ++bx) {
                TTYUV420Block& block = d.At(bx, by);
                const uint8_t* upper = reinterpret_cast<const uint8_t*>(s.Row(by * 16 + 2 * cy) + bx * 16);
                const uint8_t* lower = reinterpret_cast<const uint8_t*>(s.Row(by * 16 + 2 * cy + 1) + bx * 16);
                const int q = (cy >> 2) * 2, at = (2 * cy & 7) * 8;
                const __m128i yu = luma(upper), yl = luma(lower);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(block.y[q] + at), yu);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(block.y[q] + at + 8), yl);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(block.y[q + 1] + at), _mm_unpackhi_epi64(yu, yu));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(block.y[q + 1] + at + 8), _mm_unpackhi_epi64(yl, yl));
                const __m128i g0 = groups(sum4(upper, lower), sum4(upper + 16, lower + 16));
                const __m128i g1 = groups(sum4(upper + 32, lower + 32), sum4(upper + 48, lower + 48));
                // Words u v per group: U the low, V the high word of each 32-bit lane.
                const __m128i u = _mm_packs_epi32(_mm_and_si128(g0, low), _mm_and_si128(g1, low));
                const __m128i v = _mm_packs_epi32(_mm_srli_epi32(g0, 16), _mm_srli_epi32(g1, 16));
                const __m128i uv = _mm_packus_epi16(u, v);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(block.u + cy * 8), uv);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(block.v + cy * 8), _mm_unpackhi_epi64(uv, uv));
            }
}

}  // namespace kwlib::convert::sse2

#endif

// AVX-512 form of the macroblock image to RGB, chosen at run time. Bit-identical to the scalar
// kernel; the work is laid out differently from the SSE2 and AVX2 forms:
// - Two rows of one macroblock go into one register: rows 0 and 15 together (their chroma is
//   the group value as it is), then the row pairs (2g + 1, 2g + 2), which read the same two
//   chroma group rows g and g + 1: one 16-byte load per plane, broadcast to every lane, serves
//   both rows.
// - Every inner chroma value is (9 own(k) + 3 own(k') + 3 other(k) + other(k') + 8) >> 4, the
//   block's 9:3:3:1 smoothing written out; an in-lane byte shuffle pairs the neighbours and one
//   multiply-add per pair of terms applies the weights, which are constants per position. The
//   block's outer columns weigh their own group value 8 + 8 and so keep it.
// - Word w of a register holds row (w >> 2) & 1, pixel 4 (w >> 3) + (w & 3) of the pair, so
//   that the final in-lane word interleave of BG with R yields each row's 16 pixels in order.
// The colour terms are those of the SSE2 header with the products rounded by the multiplier
// itself: (103 V + 128) >> 8 = mulhrs(V, 103 * 128), (198 U) >> 8 = mulhi(U, 198 * 256).
#pragma once

#if defined(__x86_64__)
#define KWLIB_CONVERT_AVX512 1

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "main/lib/base/kwimage_impl.h"

namespace kwlib::convert::avx512 {

#define KWLIB_AVX512_FN __attribute__((target("avx512f,avx512bw,prfchw"), always_inline)) inline

// Row and pixel of word w of a row-pair register.
constexpr int PairRow(int w) { return (w >> 2) & 1; }
constexpr int PairPixel(int w) { return 4 * (w >> 3) + (w & 3); }

// One 64-byte constant: a byte shuffle or the multiply-add weights for every word of a pair.
struct alignas(64) TPairTable {
    int8_t b[64];
};
enum class TPairTableKind { Luma, GroupValue, OwnPair, OtherPair, OwnWeights, OtherWeights };

// Source bytes: luminance lanes 0-1 hold 8 pixels of row 0 then of row 1 of the left half, lanes
// 2-3 the same of the right half; chroma lanes hold 8 groups of row 0's own group row, then 8
// of row 1's own (the other's for row 0). -128 (top bit set) gives a zero byte.
constexpr TPairTable MakePairTable(TPairTableKind kind) {
    TPairTable table{};
    for (int w = 0; w < 32; ++w) {
        const int row = PairRow(w), px = PairPixel(w), k = (px - 1) >> 1;
        const int own = 8 * row, other = 8 * (1 - row);
        const bool edge = px == 0 || px == 15, odd = (px & 1) != 0;
        int lo = 0, hi = 0;
        switch (kind) {
            case TPairTableKind::Luma: lo = 8 * row + (px & 7), hi = -128; break;
            case TPairTableKind::GroupValue: lo = own + (px >> 1), hi = -128; break;
            case TPairTableKind::OwnPair:
                if (edge) lo = hi = own + (px >> 1);
                else lo = own + k, hi = own + k + 1;
                break;
            case TPairTableKind::OtherPair:
                if (!edge) lo = other + k, hi = other + k + 1;
                break;
            case TPairTableKind::OwnWeights:
                if (edge) lo = hi = 8;
                else lo = odd ? 9 : 3, hi = odd ? 3 : 9;
                break;
            case TPairTableKind::OtherWeights:
                if (!edge) lo = odd ? 3 : 1, hi = odd ? 1 : 3;
                break;
        }
        table.b[(w >> 3) * 16 + 2 * (w & 7)] = static_cast<int8_t>(lo);
        table.b[(w >> 3) * 16 + 2 * (w & 7) + 1] = static_cast<int8_t>(hi);
    }
    return table;
}
inline constexpr TPairTable kLumaShuffle = MakePairTable(TPairTableKind::Luma);
inline constexpr TPairTable kGroupValueShuffle = MakePairTable(TPairTableKind::GroupValue);
inline constexpr TPairTable kOwnShuffle = MakePairTable(TPairTableKind::OwnPair);
inline constexpr TPairTable kOtherShuffle = MakePairTable(TPairTableKind::OtherPair);
inline constexpr TPairTable kOwnWeights = MakePairTable(TPairTableKind::OwnWeights);
inline constexpr TPairTable kOtherWeights = MakePairTable(TPairTableKind::OtherWeights);

using U16x32 = uint16_t __attribute__((vector_size(64)));

KWLIB_AVX512_FN __m512i Table(const TPairTable& table) { return _mm512_load_si512(static_cast<const void*>(table.b)); }
KWLIB_AVX512_FN __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
KWLIB_AVX512_FN __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
KWLIB_AVX512_FN __m128i Join8(const uint8_t* lo, const uint8_t* hi) { return _mm_unpacklo_epi64(Load8(lo), Load8(hi)); }
KWLIB_AVX512_FN __m512i Broadcast(__m128i v) { return _mm512_maskz_broadcast_i32x4(0xFFFF, v); }

// The constants of one pair kind, kept in registers across a macroblock row.
struct TPairConstants {
    __m512i luma, own, other, ownWeights, otherWeights, interleave;
    __m512i times73, times88;  // hidden from the optimiser, which would split the products into shifts
};

KWLIB_AVX512_FN __m512i Opaque(__m512i v) {
    asm("" : "+v"(v));
    return v;
}

// Rows r0 and r1 (< 16) of a macroblock's luminance in the row-pair word order.
template <int r0, int r1>
KWLIB_AVX512_FN __m512i PairLuma(const TTYUV420Block& block, __m512i shuffle) {
    constexpr int q0 = (r0 >> 3) * 2, q1 = (r1 >> 3) * 2, at0 = (r0 & 7) * 8, at1 = (r1 & 7) * 8;
    __m128i left, right;
    if constexpr (q0 == q1 && at1 == at0 + 8) {
        left = Load16(block.y[q0] + at0), right = Load16(block.y[q0 + 1] + at0);
    } else {
        left = Join8(block.y[q0] + at0, block.y[q1] + at1), right = Join8(block.y[q0 + 1] + at0, block.y[q1 + 1] + at1);
    }
    return _mm512_shuffle_epi8(_mm512_mask_broadcast_i32x4(Broadcast(left), 0xFF00, right), shuffle);
}

// Chroma of the rows of pair n of one plane as words: pair 0 is rows 0 and 15 (group rows 0
// and 7 as they are), pair n > 0 rows 2n - 1 and 2n, smoothed over group rows n - 1 and n.
template <int n>
KWLIB_AVX512_FN __m512i PairChroma(const uint8_t* plane, const TPairConstants& c) {
    if constexpr (n == 0) return _mm512_shuffle_epi8(Broadcast(Join8(plane, plane + 56)), c.own);
    const __m512i groups = Broadcast(Load16(plane + 8 * (n - 1)));
    const __m512i own = _mm512_maddubs_epi16(_mm512_shuffle_epi8(groups, c.own), c.ownWeights);
    const __m512i other = _mm512_maddubs_epi16(_mm512_shuffle_epi8(groups, c.other), c.otherWeights);
    // (s + 8) >> 4 = mulhrs(s, 16 * 128) for 0 <= s < 32768.
    return _mm512_mulhrs_epi16(_mm512_add_epi16(own, other), _mm512_set1_epi16(16 * 128));
}

// Rows of pair n of one macroblock to RGB at row0 and row1 (16 pixels each).
template <int n>
KWLIB_AVX512_FN void PairToRGB(uint8_t* row0, uint8_t* row1, const TTYUV420Block& block, const TPairConstants& c) {
    constexpr int r0 = n == 0 ? 0 : 2 * n - 1, r1 = n == 0 ? 15 : 2 * n;
    const U16x32 y = U16x32(PairLuma<r0, r1>(block, c.luma));
    const __m512i u = PairChroma<n>(block.u, c), v = PairChroma<n>(block.v, c);
    const U16x32 uw = U16x32(u), vw = U16x32(v);
    const U16x32 r = y + vw + U16x32(_mm512_mulhrs_epi16(v, _mm512_set1_epi16(103 * 128)));  // R + 180, >= 0
    const U16x32 b = y + uw + U16x32(_mm512_mulhi_epu16(u, _mm512_set1_epi16(static_cast<short>(198 * 256)))) - 227;
    const U16x32 g = y - vw + ((34688 + U16x32(_mm512_mullo_epi16(v, c.times73)) - U16x32(_mm512_mullo_epi16(u, c.times88))) >> 8);
    // Signed saturation clamps to 0..255: B and G bytes interleaved in each lane, R as words.
    const __m512i bg = _mm512_shuffle_epi8(_mm512_packus_epi16(__m512i(b), __m512i(g)), c.interleave);
    const __m512i rw = _mm512_min_epu16(_mm512_subs_epu16(__m512i(r), _mm512_set1_epi16(180)), _mm512_set1_epi16(255));
    _mm512_storeu_si512(row0, _mm512_unpacklo_epi16(bg, rw));
    _mm512_storeu_si512(row1, _mm512_unpackhi_epi16(bg, rw));
}

// How far ahead of the stores the target rows are fetched, in bytes.
inline constexpr int kPrefetchAhead = 384;

// All macroblocks of a macroblock row, pair by pair, so that two target rows are written in
// address order at a time.
template <int n>
KWLIB_AVX512_FN void PairsToRGB(const TTYUV420Block* blocks, int count, const TCImageView<TTRGB>& d, int top) {
    constexpr int r0 = n == 0 ? 0 : 2 * n - 1, r1 = n == 0 ? 15 : 2 * n;
    const TPairConstants c{Table(kLumaShuffle), Table(n == 0 ? kGroupValueShuffle : kOwnShuffle), Table(kOtherShuffle),
                           Table(kOwnWeights), Table(kOtherWeights),
                           Broadcast(_mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15)),
                           Opaque(_mm512_set1_epi16(73)), Opaque(_mm512_set1_epi16(88))};
    uint8_t* row0 = reinterpret_cast<uint8_t*>(d.Row(top + r0));
    uint8_t* row1 = reinterpret_cast<uint8_t*>(d.Row(top + r1));
    for (int bx = 0; bx < count; ++bx) {
        // The target rows are mostly not in a near cache: asking for them ahead keeps the
        // stores from stalling (prefetching past the row's end is harmless).
        _mm_prefetch(reinterpret_cast<const char*>(row0 + 64 * bx + kPrefetchAhead), _MM_HINT_ET0);
        _mm_prefetch(reinterpret_cast<const char*>(row1 + 64 * bx + kPrefetchAhead), _MM_HINT_ET0);
        PairToRGB<n>(row0 + 64 * bx, row1 + 64 * bx, blocks[bx], c);
    }
}

template <std::size_t... n>
__attribute__((target("avx512f,avx512bw,prfchw"))) inline void AllPairsToRGB(const TTYUV420Block* blocks, int count,
                                                                     const TCImageView<TTRGB>& d, int top,
                                                                     std::index_sequence<n...>) {
    (PairsToRGB<static_cast<int>(n)>(blocks, count, d, top), ...);
}

// M2; the target has exactly 16 x 16 pixels per macroblock of the source.
__attribute__((target("avx512f,avx512bw,prfchw"))) inline void Block420ToRGB(const TCImageView<TTYUV420Block>& s,
                                                                     const TCImageView<TTRGB>& d) {
    for (int by = 0; by < s.dy; ++by) AllPairsToRGB(s.Row(by), s.dx, d, 16 * by, std::make_index_sequence<8>());
}

inline bool Available() {
    static const bool available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return available;
}

#undef KWLIB_AVX512_FN

}  // namespace kwlib::convert::avx512

#endif

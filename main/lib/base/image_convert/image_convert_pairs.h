// Macroblock image to RGB, two rows of a block at a time: the layout and constants shared by
// the AVX2 and AVX-512 forms (chosen at run time). Bit-identical to the scalar kernel:
// - A row pair is 32 words in four 128-bit lanes: one AVX-512 register, or two AVX2 registers
//   (the block's left and right 8 columns). Pair 0 is rows 0 and 15 (their chroma is the group
//   value as it is), pair n > 0 rows 2n - 1 and 2n, which read the same two chroma group rows
//   n - 1 and n: one 16-byte load per plane, broadcast to every lane, serves both rows.
// - Every inner chroma value is (9 own(k) + 3 own(k') + 3 other(k) + other(k') + 8) >> 4, the
//   block's 9:3:3:1 smoothing written out; an in-lane byte shuffle pairs the neighbours and one
//   multiply-add per pair of terms applies the weights, which are constants per position. The
//   block's outer columns weigh their own group value 8 + 8 and so keep it.
// - Word w of a pair holds row (w >> 2) & 1, pixel 4 (w >> 3) + (w & 3), so that the final
//   in-lane word interleave of BG with R yields each row's pixels in order.
// The colour terms are those of the SSE2 header with the products rounded by the multiplier
// itself: (103 V + 128) >> 8 = mulhrs(V, 103 * 128), (198 U) >> 8 = mulhi(U, 198 * 256).
//
// A template cannot carry a target attribute per instruction set (GCC and clang both refuse
// to inline the intrinsics into an untargeted body), so the body is
// image_convert_pairs_body.h, included once per instruction set.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "main/lib/base/kwimage_impl.h"

namespace kwlib::convert::pairs {

// Row and pixel of word w of a row pair.
constexpr int PairRow(int w) { return (w >> 2) & 1; }
constexpr int PairPixel(int w) { return 4 * (w >> 3) + (w & 3); }

// One 64-byte constant: a byte shuffle or the multiply-add weights for every word of a pair
// (an AVX2 register takes its half).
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
struct TPairTables {
    TPairTable luma, groupValue, own, other, ownWeights, otherWeights;
};
inline constexpr TPairTables kPairTables = {
    MakePairTable(TPairTableKind::Luma),     MakePairTable(TPairTableKind::GroupValue),
    MakePairTable(TPairTableKind::OwnPair),  MakePairTable(TPairTableKind::OtherPair),
    MakePairTable(TPairTableKind::OwnWeights), MakePairTable(TPairTableKind::OtherWeights)};

// How far ahead of the stores the target rows are fetched, in bytes.
inline constexpr int kPrefetchAhead = 384;

[[gnu::always_inline]] inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
[[gnu::always_inline]] inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
[[gnu::always_inline]] inline __m128i Join8(const uint8_t* lo, const uint8_t* hi) { return _mm_unpacklo_epi64(Load8(lo), Load8(hi)); }

}  // namespace kwlib::convert::pairs

#endif

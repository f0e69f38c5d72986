/*
 * Turns 64 coefficients into samples in place, by a row pass whose 32-bit sums drop 11 bits and a
 * column pass in saturating 16-bit arithmetic that drops 6 more. The steps are written three ways:
 * plain integers, one row per 128-bit register, and four rows per 512-bit register, the last two
 * sharing one column pass. One set of constants feeds all three, but a changed step has to be
 * repeated in each form. Rows must come first, because their tables already hold scale factors
 * that the column pass leaves out. idct8x8 picks its form anew at each call.
 */
#include "main/lib/codec/idct.h"

// Every block of every legacy frame passes through here; even unoptimised builds keep it fast.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2")
#endif

#include <immintrin.h>

#include <algorithm>

#include "main/lib/base/image_convert.h"

namespace kwlib {

namespace {

// c1..c7 of each row group (index 0 unused); rows 0/4, 1/7, 2/6, 3/5.
constexpr int16_t kRowCos[4][8] = {
    {0, 22725, 21407, 19266, 16384, 12873, 8867, 4520},
    {0, 31521, 29692, 26722, 22725, 17855, 12299, 6270},
    {0, 29692, 27969, 25172, 21407, 16819, 11585, 5906},
    {0, 26722, 25172, 22654, 19266, 15137, 10426, 5315},
};
// A row's group follows the cosine that the column pass factors out of it: row 7 enters as x1 +
// tan(pi/16) * x7, so it needs row 1's scale, and likewise 6 goes with 2 and 5 with 3. Group g is
// group 0 times sqrt(2) * cos(g * pi / 16), as in 16384 * 1.38704 = 22725 for c4 of group 1. For
// row 4 that factor is 1, hence group 0.
constexpr int kRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};
// Row 0's constant is the column pass's final rounding; the others correct the bias.
constexpr int32_t kRowRound[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Tangents of pi/16, pi/8 and 3 pi/16 in units of 1/65536, to suit MulHi. The third, 43790, does
// not fit in int16_t, so 65536 is taken off it and the column pass adds the operand back once. kC4
// is cos(pi/4) in units of 1/32768, so MulHi gives half the product.
constexpr int16_t kT1 = 13036, kT2 = 27146, kT3 = -21746, kC4 = 23170;

inline int16_t Sat(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
// The shift rounds towards minus infinity, as _mm_mulhi_epi16 does: MulHi(kT1, -1) is -1, not 0.
inline int16_t MulHi(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }
inline int16_t Add(int16_t a, int16_t b) { return Sat(int32_t{a} + b); }
inline int16_t Sub(int16_t a, int16_t b) { return Sat(int32_t{a} - b); }
// Products and sums wrap in 32 bits as the multiply-add instructions do.
inline uint32_t P(int16_t c, int16_t x) { return static_cast<uint32_t>(int32_t{c} * x); }

// The even coefficients give a and the odd ones b; a + b makes outputs 0 to 3 and a - b the
// mirrored outputs 7 to 4. All eight sums are formed before the first store, since x is both input
// and output. With x[0] = 8 alone in row 0, a is 131072, the rounding makes it 196608, and the
// shift leaves 96: 64 for the coefficient and 32, half a unit of the column pass's shift by 6.
void RowScalar(int16_t* x, int row) {
    const int16_t* c = kRowCos[kRowGroup[row]];
    const uint32_t a0 = P(c[4], x[0]) + P(c[2], x[2]) + P(c[4], x[4]) + P(c[6], x[6]);
    const uint32_t a1 = P(c[4], x[0]) + P(c[6], x[2]) - P(c[4], x[4]) - P(c[2], x[6]);
    const uint32_t a2 = P(c[4], x[0]) - P(c[6], x[2]) - P(c[4], x[4]) + P(c[2], x[6]);
    const uint32_t a3 = P(c[4], x[0]) - P(c[2], x[2]) + P(c[4], x[4]) - P(c[6], x[6]);
    const uint32_t b0 = P(c[1], x[1]) + P(c[3], x[3]) + P(c[5], x[5]) + P(c[7], x[7]);
    const uint32_t b1 = P(c[3], x[1]) - P(c[7], x[3]) - P(c[1], x[5]) - P(c[5], x[7]);
    const uint32_t b2 = P(c[5], x[1]) - P(c[1], x[3]) + P(c[7], x[5]) + P(c[3], x[7]);
    const uint32_t b3 = P(c[7], x[1]) - P(c[5], x[3]) + P(c[3], x[5]) - P(c[1], x[7]);
    const uint32_t a[4] = {a0, a1, a2, a3}, b[4] = {b0, b1, b2, b3};
    const uint32_t r = static_cast<uint32_t>(kRowRound[row]);
    for (int k = 0; k < 4; ++k) {
        // The sum becomes signed only after wrapping, so the shift carries the sign down.
        // Full-range coefficients can pass 32 bits here, and the vector forms wrap in the same
        // way.
        x[k] = Sat(static_cast<int32_t>(a[k] + b[k] + r) >> 11);
        x[7 - k] = Sat(static_cast<int32_t>(a[k] - b[k] + r) >> 11);
    }
}

// The order of the saturating additions is part of the result: 30000 + 10000 - 10000 gives 22767
// from left to right, but 30000 if the last two are taken first. Each step has its counterpart in
// ColumnsSSE2, and the two must change together.
void ColumnScalar(int16_t* b, int col) {
    int16_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = b[8 * r + col];
    const int16_t tp17 = Add(x[1], MulHi(kT1, x[7]));
    const int16_t tm17 = Sub(MulHi(kT1, x[1]), x[7]);
    const int16_t tp35 = Add(Add(MulHi(kT3, x[5]), x[3]), x[5]);
    const int16_t tm35 = Sub(Add(MulHi(kT3, x[3]), x[3]), x[5]);
    const int16_t b0 = Add(tp17, tp35), b3 = Sub(tm17, tm35);
    const int16_t t1 = Sub(tp17, tp35), t2 = Add(tm17, tm35);
    int16_t b1 = MulHi(Add(t1, t2), kC4);
    // Doubling after the truncation leaves an even number: 100 becomes 35, then 70, where the
    // exact product is 70.7. A more precise product would change decoded samples.
    b1 = Add(b1, b1);
    int16_t b2 = MulHi(Sub(t1, t2), kC4);
    b2 = Add(b2, b2);
    const int16_t tm26 = Sub(MulHi(kT2, x[2]), x[6]);
    const int16_t tp26 = Add(MulHi(kT2, x[6]), x[2]);
    const int16_t tp04 = Add(x[0], x[4]), tm04 = Sub(x[0], x[4]);
    const int16_t a0 = Add(tp04, tp26), a3 = Sub(tp04, tp26);
    const int16_t a1 = Add(tm04, tm26), a2 = Sub(tm04, tm26);
    // Saturating before the shift bounds the samples, since 32767 >> 6 is 511 and -32768 >> 6 is
    // -512. No rounding is added here because it came in with row 0.
    const int16_t y[8] = {
        static_cast<int16_t>(Add(a0, b0) >> 6), static_cast<int16_t>(Add(a1, b1) >> 6),
        static_cast<int16_t>(Add(a2, b2) >> 6), static_cast<int16_t>(Add(a3, b3) >> 6),
        static_cast<int16_t>(Sub(a3, b3) >> 6), static_cast<int16_t>(Sub(a2, b2) >> 6),
        static_cast<int16_t>(Sub(a1, b1) >> 6), static_cast<int16_t>(Sub(a0, b0) >> 6),
    };
    for (int r = 0; r < 8; ++r) b[8 * r + col] = y[r];
}

// Multiply-add tables per row group: pairs (x0, x2), (x4, x6), (x1, x3), (x5, x7) against
// the four outputs' coefficients.
struct RowTables {
    // Aligned because Load uses the aligned instruction, which faults on other addresses; the
    // blocks themselves are loaded unaligned.
    alignas(16) int16_t e02[8], e46[8], o13[8], o57[8];
};

// Each two neighbours form one 32-bit lane of the multiply-add, and lane k belongs to output k:
// lane 2 of e02 is {c4, -c6}, the x0 and x2 terms of a2 in RowScalar.
constexpr RowTables MakeRowTables(const int16_t* c) {
    return RowTables{
        {c[4], c[2], c[4], c[6], c[4], static_cast<int16_t>(-c[6]), c[4], static_cast<int16_t>(-c[2])},
        {c[4], c[6], static_cast<int16_t>(-c[4]), static_cast<int16_t>(-c[2]), static_cast<int16_t>(-c[4]), c[2],
         c[4], static_cast<int16_t>(-c[6])},
        {c[1], c[3], c[3], static_cast<int16_t>(-c[7]), c[5], static_cast<int16_t>(-c[1]), c[7],
         static_cast<int16_t>(-c[5])},
        {c[5], c[7], static_cast<int16_t>(-c[1]), static_cast<int16_t>(-c[5]), c[7], c[3], c[3],
         static_cast<int16_t>(-c[1])},
    };
}

constexpr RowTables kRowTables[4] = {MakeRowTables(kRowCos[0]), MakeRowTables(kRowCos[1]),
                                     MakeRowTables(kRowCos[2]), MakeRowTables(kRowCos[3])};

inline __m128i Load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i RowSSE2(__m128i x, int row) {
    const RowTables& t = kRowTables[kRowGroup[row]];
    // Words x0 x2 x1 x3 | x4 x6 x5 x7, then each 32-bit pair broadcast.
    const __m128i s = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i x02 = _mm_shuffle_epi32(s, 0x00), x13 = _mm_shuffle_epi32(s, 0x55);
    const __m128i x46 = _mm_shuffle_epi32(s, 0xAA), x57 = _mm_shuffle_epi32(s, 0xFF);
    const __m128i a = _mm_add_epi32(_mm_madd_epi16(x02, Load(t.e02)), _mm_madd_epi16(x46, Load(t.e46)));
    const __m128i b = _mm_add_epi32(_mm_madd_epi16(x13, Load(t.o13)), _mm_madd_epi16(x57, Load(t.o57)));
    const __m128i r = _mm_set1_epi32(kRowRound[row]);
    const __m128i sum = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, b), r), 11);
    const __m128i dif = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(a, b), r), 11);
    // dif holds outputs 7, 6, 5, 4, so it is reversed before it goes behind sum. The pack
    // saturates to 16 bits as Sat does.
    return _mm_packs_epi32(sum, _mm_shuffle_epi32(dif, _MM_SHUFFLE(0, 1, 2, 3)));
}

// Column pass on all eight columns at once, one row per register; writes the samples.
__attribute__((always_inline)) inline void ColumnsSSE2(const __m128i* x, __m128i* rows) {
    // Mulhi, adds and subs stand for MulHi, Add and Sub of ColumnScalar, in the same order.
    const __m128i t1c = _mm_set1_epi16(kT1), t2c = _mm_set1_epi16(kT2), t3c = _mm_set1_epi16(kT3),
                  c4c = _mm_set1_epi16(kC4);
    const __m128i tp17 = _mm_adds_epi16(x[1], _mm_mulhi_epi16(t1c, x[7]));
    const __m128i tm17 = _mm_subs_epi16(_mm_mulhi_epi16(t1c, x[1]), x[7]);
    const __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(t3c, x[5]), x[3]), x[5]);
    const __m128i tm35 = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(t3c, x[3]), x[3]), x[5]);
    const __m128i b0 = _mm_adds_epi16(tp17, tp35), b3 = _mm_subs_epi16(tm17, tm35);
    const __m128i t1 = _mm_subs_epi16(tp17, tp35), t2 = _mm_adds_epi16(tm17, tm35);
    __m128i b1 = _mm_mulhi_epi16(_mm_adds_epi16(t1, t2), c4c);
    b1 = _mm_adds_epi16(b1, b1);
    __m128i b2 = _mm_mulhi_epi16(_mm_subs_epi16(t1, t2), c4c);
    b2 = _mm_adds_epi16(b2, b2);
    const __m128i tm26 = _mm_subs_epi16(_mm_mulhi_epi16(t2c, x[2]), x[6]);
    const __m128i tp26 = _mm_adds_epi16(_mm_mulhi_epi16(t2c, x[6]), x[2]);
    const __m128i tp04 = _mm_adds_epi16(x[0], x[4]), tm04 = _mm_subs_epi16(x[0], x[4]);
    const __m128i a0 = _mm_adds_epi16(tp04, tp26), a3 = _mm_subs_epi16(tp04, tp26);
    const __m128i a1 = _mm_adds_epi16(tm04, tm26), a2 = _mm_subs_epi16(tm04, tm26);
    _mm_storeu_si128(rows + 0, _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6));
    _mm_storeu_si128(rows + 1, _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6));
    _mm_storeu_si128(rows + 2, _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6));
    _mm_storeu_si128(rows + 3, _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6));
    _mm_storeu_si128(rows + 4, _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6));
    _mm_storeu_si128(rows + 5, _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6));
    _mm_storeu_si128(rows + 6, _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6));
    _mm_storeu_si128(rows + 7, _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6));
}

// The row pass four rows to a register: each 128-bit lane runs RowSSE2 with its row's tables.
struct RowTables512 {
    alignas(64) int16_t e02[2][32], e46[2][32], o13[2][32], o57[2][32];
    alignas(64) int32_t round[2][16];
};

// Lays the per-group tables out by row, one 128-bit lane each. Row 6, for example, goes to half 1
// from index 16 with group 2's coefficients, and its rounding constant fills round[1][8] to
// round[1][11].
constexpr RowTables512 MakeRowTables512() {
    RowTables512 t{};
    for (int row = 0; row < 8; ++row) {
        const RowTables& r = kRowTables[kRowGroup[row]];
        const int half = row / 4, at = 8 * (row % 4);
        for (int i = 0; i < 8; ++i) {
            t.e02[half][at + i] = r.e02[i];
            t.e46[half][at + i] = r.e46[i];
            t.o13[half][at + i] = r.o13[i];
            t.o57[half][at + i] = r.o57[i];
        }
        for (int i = 0; i < 4; ++i) t.round[half][4 * (row % 4) + i] = kRowRound[row];
    }
    return t;
}
constexpr RowTables512 kRowTables512 = MakeRowTables512();

#define KWLIB_IDCT_AVX512 __attribute__((target("avx512f,avx512bw")))

// half must match the rows in x: 0 for rows 0 to 3, 1 for rows 4 to 7. The shuffles, multiply-adds
// and pack all work inside 128-bit lanes, so rows do not mix.
KWLIB_IDCT_AVX512 inline __m512i Rows512(__m512i x, int half) {
    // Zero-masked forms with every lane set: the plain ones trip a false uninitialised-value
    // warning in this compiler's headers.
    constexpr __mmask16 kAll = 0xFFFF;
    const RowTables512& t = kRowTables512;
    const __m512i s = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m512i x02 = _mm512_maskz_shuffle_epi32(kAll, s, _MM_PERM_AAAA), x13 = _mm512_maskz_shuffle_epi32(kAll, s, _MM_PERM_BBBB);
    const __m512i x46 = _mm512_maskz_shuffle_epi32(kAll, s, _MM_PERM_CCCC), x57 = _mm512_maskz_shuffle_epi32(kAll, s, _MM_PERM_DDDD);
    const __m512i a = _mm512_add_epi32(_mm512_madd_epi16(x02, _mm512_load_si512(t.e02[half])),
                                       _mm512_madd_epi16(x46, _mm512_load_si512(t.e46[half])));
    const __m512i b = _mm512_add_epi32(_mm512_madd_epi16(x13, _mm512_load_si512(t.o13[half])),
                                       _mm512_madd_epi16(x57, _mm512_load_si512(t.o57[half])));
    const __m512i r = _mm512_load_si512(t.round[half]);
    const __m512i sum = _mm512_maskz_srai_epi32(kAll, _mm512_add_epi32(_mm512_add_epi32(a, b), r), 11);
    const __m512i dif = _mm512_maskz_srai_epi32(kAll, _mm512_add_epi32(_mm512_sub_epi32(a, b), r), 11);
    return _mm512_packs_epi32(sum, _mm512_maskz_shuffle_epi32(kAll, dif, _MM_PERM_ABCD));
}

}  // namespace

void idct8x8_scalar(int16_t* block) {
    for (int r = 0; r < 8; ++r) RowScalar(block + 8 * r, r);
    for (int c = 0; c < 8; ++c) ColumnScalar(block, c);
}

void idct8x8_mmx(int16_t* block) {
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    __m128i x[8];
    for (int r = 0; r < 8; ++r) x[r] = RowSSE2(_mm_loadu_si128(rows + r), r);
    ColumnsSSE2(x, rows);
}

KWLIB_IDCT_AVX512 void idct8x8_avx512(int16_t* block) {
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    // The row results go back to the block and are read again one row to a register, which lets
    // the column pass be the very one that idct8x8_mmx uses.
    _mm512_storeu_si512(block, Rows512(_mm512_loadu_si512(block), 0));
    _mm512_storeu_si512(block + 32, Rows512(_mm512_loadu_si512(block + 32), 1));
    __m128i x[8];
    for (int r = 0; r < 8; ++r) x[r] = _mm_loadu_si128(rows + r);
    ColumnsSSE2(x, rows);
}

#undef KWLIB_IDCT_AVX512

// There is no form between the two, so a limit below AVX-512 gives the SSE2 one. A caller that
// keeps the pointer keeps its form even if the limit changes later.
TIdct8x8 ChosenIdct8x8() { return Avx512Allowed() ? idct8x8_avx512 : idct8x8_mmx; }

void idct8x8(int16_t* block) { ChosenIdct8x8()(block); }

}  // namespace kwlib

/*
 * Transforms 8 x 8 blocks of 16-bit values to frequency coefficients and back, with scalar, SSE2
 * and AVX2 forms of the same fixed-point steps. Forward runs a column pass and then a row pass,
 * inverse the rows first and then the columns; the row weights carry the cosine factors that the
 * column passes leave out, so the two passes have to change together. The weight tables are built
 * on first use and serve both directions. A process-wide switch can select an older forward
 * transform that rounds differently. The pair functions also dequantize, taking two adjacent
 * blocks per call.
 */
#include "legacy/lib1x/codec/blockimage/BlockTransform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "legacy/lib1x/codec/blockimage/QuantTables.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace NCompress {
namespace {

// 16-bit arithmetic of the SIMD kernels: saturating sums, plain shifts, the high half of products.
inline int16_t Sat(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
inline int16_t Add(int16_t a, int16_t b) { return Sat(int32_t{a} + b); }
inline int16_t Sub(int16_t a, int16_t b) { return Sat(int32_t{a} - b); }
// Shifts as unsigned so that lost high bits wrap instead of saturating, as _mm_slli_epi16 does:
// Shl(4095, 3) is 32760, but Shl(4096, 3) is -32768.
inline int16_t Shl(int16_t a, int n) { return static_cast<int16_t>(static_cast<uint16_t>(a) << n); }
inline int16_t MulHi(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t{a} * k) >> 16); }
// Forces the lowest bit to 1, so 0 becomes 1 and 6 becomes 7. This is part of the exact
// arithmetic: the vector versions set the same bit at the same steps.
inline int16_t Or1(int16_t a) { return static_cast<int16_t>(a | 1); }

// As MulHi factors, kT1 and kT2 are tan(pi/16) and tan(pi/8) times 65536. tan(3 pi/16) would be
// 43790, too large for int16_t, so kT3 holds 43790 - 65536 and its users add the operand back. kC4
// is cos(pi/4) times 32768, hence MulHi yields half the product and the column passes make up the
// factor of two.
constexpr int16_t kT1 = 13036, kT2 = 27146, kT3 = -21746, kC4 = 23170;

// The inverse row pass's rounding of the row of each vertical frequency.
constexpr int32_t kRowRounding[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Row v's value after the inverse row pass of a block whose only non-zero coefficient is F(0,0):
// the row is constant.
inline int16_t DcOnlyRow(int32_t dc, int v) { return Sat(((v == 0 ? dc * 16384 : 0) + kRowRounding[v]) >> 11); }

// The shared column pass of the forward paths on column `col` of `b`.
void ForwardColumn(int16_t* b, int col) {
  int16_t x[8];
  for (int i = 0; i < 8; ++i)
    x[i] = b[8 * i + col];
  // The three extra bits keep precision for the later products. They fit while a pair's sum stays
  // within 4095 in size; two samples of 255 give 510 * 8 = 4080.
  int16_t s07 = Shl(Add(x[0], x[7]), 3), s16 = Shl(Add(x[1], x[6]), 3);
  int16_t s25 = Shl(Add(x[2], x[5]), 3), s34 = Shl(Add(x[3], x[4]), 3);
  int16_t d07 = Shl(Sub(x[0], x[7]), 3), d34 = Shl(Sub(x[3], x[4]), 3);
  // One bit more than the other differences: these two go through kC4, whose MulHi halves them, so
  // p and q come out on the scale of d07 and d34.
  int16_t d16 = Shl(Sub(x[1], x[6]), 4), d25 = Shl(Sub(x[2], x[5]), 4);
  int16_t a = Sub(s16, s25), bb = Add(s16, s25), c = Sub(s07, s34), e = Add(s07, s34);
  int16_t y[8];
  y[0] = Add(e, bb);
  y[4] = Sub(e, bb);
  y[2] = Or1(Add(MulHi(a, kT2), c));
  y[6] = Or1(Sub(MulHi(c, kT2), a));
  int16_t p = Or1(MulHi(Add(d16, d25), kC4)), q = MulHi(Sub(d16, d25), kC4);
  int16_t t1 = Add(d34, q), t2 = Sub(d34, q), u1 = Sub(d07, p), u2 = Add(d07, p);
  // The odd outputs use tangents instead of sine and cosine pairs, so y[1] and y[7] still lack a
  // factor cos(pi/16), and y[3] and y[5] a factor cos(3 pi/16). The row weights, or the scaling in
  // ForwardTransformMMX, supply it.
  y[1] = Or1(Add(MulHi(t1, kT1), u2));
  y[7] = Sub(MulHi(u2, kT1), t1);
  y[3] = Sub(u1, Add(MulHi(t2, kT3), t2));
  y[5] = Add(Add(MulHi(u1, kT3), u1), t2);
  for (int i = 0; i < 8; ++i)
    b[8 * i + col] = y[i];
}

// Row weights W(k, j) of the row of vertical frequency v, shared by both directions.
struct TRowWeights {
  // Scaled by 2^15, with the column pass's missing cosine multiplied in. The largest is 32768 *
  // cos(pi/16)^2 = 31521, so every weight fits the 16-bit words that TPairWeights packs.
  int32_t w[8][8][8]; // [v][k][j]
  TRowWeights() {
    // mv[v] selects the factor cos(mv[v] * pi / 16) that the column pass omits at vertical
    // frequency v. Rows v and 8 - v share one: rows 3 and 5 both use 3.
    static const int mv[8] = {4, 1, 2, 3, 4, 3, 2, 1};
    for (int v = 0; v < 8; ++v) {
      int32_t K[8] = {};
      for (int m = 1; m < 8; ++m)
        K[m] = static_cast<int32_t>(std::lround(16384.0 * std::sqrt(2.0) * std::cos(m * M_PI / 16) * std::sqrt(2.0) *
                                                std::cos(mv[v] * M_PI / 16)));
      for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) {
          // The constant basis function takes cos(pi/4) in place of cos(0), the usual 1/sqrt(2) of
          // frequency zero; for v = 0 the weight is 16384.
          if (k == 0) {
            w[v][k][j] = K[4];
            continue;
          }
          // Folds the angle (2j + 1)k * pi/16 onto the table: for k = 7, j = 1 it is 21, mirrored
          // to 11, and the weight is -K[5]. Taking both signs from one rounded entry keeps exact
          // the symmetries that the folded row passes rely on.
          int a = ((2 * j + 1) * k) % 32;
          if (a > 16)
            a = 32 - a;
          w[v][k][j] = a < 8 ? K[a] : -K[16 - a];
        }
    }
  }
};

// Built at the first call, which C++ makes thread-safe, so it can also be used from other static
// initialisers.
const TRowWeights& Weights() {
  static const TRowWeights weights;
  return weights;
}

// Works through a copy, since writing in place would overwrite values still to be read. The
// arithmetic right shift is applied on the way: 6400 with a shift of 4 is stored as 400.
void Transpose(int16_t* b, int shift) {
  int16_t t[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      t[8 * c + r] = static_cast<int16_t>(b[8 * r + c] >> shift);
  std::copy(t, t + 64, b);
}

void InverseColumn(int16_t* b, int col);

// Constant-initialised, so the load-time constructor below can set it early and no later dynamic
// initialiser resets it.
std::atomic<bool> initialized{false};
std::atomic<bool> olderForward{false};

// Runs when the binary or shared library holding this code is loaded, so the flag is set without
// an explicit call.
__attribute__((constructor)) void LoadBlockCodec() { InitBlockCodec(); }
__attribute__((destructor)) void UnloadBlockCodec() { DoneBlockCodec(); }

} // namespace

// Columns first, then each row v with the weights of its vertical frequency. A flat block of 100
// has 6400 throughout row 0 after the columns, then S = 12800, and 4 * 12800 * 16384 >> 20 = 800
// as F(0,0).
void ForwardTransformPlain(int16_t* b) {
  for (int col = 0; col < 8; ++col)
    ForwardColumn(b, col);
  const auto& W = Weights().w;
  for (int v = 0; v < 8; ++v) {
    int16_t* x = b + 8 * v;
    int16_t S[4], D[4];
    for (int j = 0; j < 4; ++j) {
      // W(v, k, 7 - j) equals W(v, k, j) for even k and its negative for odd k. So the sums serve
      // the even outputs and the differences the odd ones, with four products instead of eight.
      S[j] = Add(x[j], x[7 - j]);
      D[j] = Sub(x[j], x[7 - j]);
    }
    int16_t out[8];
    for (int k = 0; k < 8; ++k) {
      const int16_t* in = (k & 1) ? D : S;
      int32_t sum = 1 << 19;
      for (int j = 0; j < 4; ++j)
        sum += int32_t{in[j]} * W[v][k][j];
      out[k] = Sat(sum >> 20);
    }
    std::copy(out, out + 8, x);
  }
}

// Uses the integer column pass in both directions and applies the missing cosines at the end in
// floating point. The results are not bit-identical with ForwardTransformPlain: for a flat block
// the forced low bits leave F(3,0) at -2 here and at 0 there, so switching transforms changes the
// coefficients.
void ForwardTransformMMX(int16_t* b) {
  static const double s[8] = {std::cos(4 * M_PI / 16), std::cos(1 * M_PI / 16), std::cos(2 * M_PI / 16),
                              std::cos(3 * M_PI / 16), std::cos(4 * M_PI / 16), std::cos(3 * M_PI / 16),
                              std::cos(2 * M_PI / 16), std::cos(1 * M_PI / 16)};
  for (int col = 0; col < 8; ++col)
    ForwardColumn(b, col);
  // Scales down by 16 before the second pass, whose shift by 3 could otherwise wrap: 6400 + 6400 =
  // 12800 is already above 4095.
  Transpose(b, 4);
  for (int col = 0; col < 8; ++col)
    ForwardColumn(b, col);
  Transpose(b, 0);
  // A flat block of 100 arrives here as 25600, and cos(pi/4)^2 * 0.0625 brings it to 800. trunc
  // drops the fraction towards zero for both signs, where the plain path rounds to nearest.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      b[8 * r + c] = static_cast<int16_t>(std::trunc(b[8 * r + c] * s[r] * s[c] * 0.0625));
}

void InverseTransformPlain(int16_t* b) {
  const int32_t* rounding = kRowRounding;
  const auto& W = Weights().w;
  for (int v = 0; v < 8; ++v) {
    int16_t* F = b + 8 * v;
    // A row of zeros gives r_v >> 11 everywhere.
    if (std::all_of(F, F + 8, [](int16_t f) { return f == 0; })) {
      // A zero row cannot simply stay zero: its rounding survives the shift as 32 in row 0 and as
      // 1 in rows 1 and 2, and the column pass takes those values in.
      std::fill(F, F + 8, static_cast<int16_t>(rounding[v] >> 11));
      continue;
    }
    int16_t out[8];
    for (int j = 0; j < 8; ++j) {
      // Wraps as the 32-bit lanes of the vector code do: hostile coefficients overflow the sum.
      uint32_t sum = static_cast<uint32_t>(rounding[v]);
      for (int k = 0; k < 8; ++k)
        sum += static_cast<uint32_t>(int64_t{F[k]} * W[v][k][j]);
      out[j] = Sat(static_cast<int32_t>(sum) >> 11);
    }
    std::copy(out, out + 8, F);
  }
  for (int col = 0; col < 8; ++col)
    InverseColumn(b, col);
}

// Takes F(0,0) already dequantized, ignores what b held and fills all 64 places. For dc = 800, row
// 0 becomes (800 * 16384 + 65536) >> 11 = 6432, and the column pass turns that into 100
// everywhere.
void InverseTransformDcOnly(int16_t dc, int16_t* b) {
  // The column pass of one column then holds for all eight.
  for (int v = 0; v < 8; ++v)
    b[8 * v] = DcOnlyRow(dc, v);
  InverseColumn(b, 0);
  for (int v = 0; v < 8; ++v)
    std::fill(b + 8 * v + 1, b + 8 * v + 8, b[8 * v]);
}

namespace {
void InverseColumn(int16_t* b, int col) {
  {
    int16_t X[8];
    for (int i = 0; i < 8; ++i)
      X[i] = b[8 * i + col];
    int16_t tp17 = Add(X[1], MulHi(X[7], kT1)), tm17 = Sub(MulHi(X[1], kT1), X[7]);
    int16_t tp35 = Add(Add(MulHi(X[5], kT3), X[3]), X[5]), tm35 = Sub(Add(MulHi(X[3], kT3), X[3]), X[5]);
    int16_t b0 = Add(tp17, tp35), b3 = Sub(tm17, tm35);
    int16_t m1 = MulHi(Add(Sub(tp17, tp35), Add(tm17, tm35)), kC4);
    int16_t m2 = MulHi(Sub(Sub(tp17, tp35), Add(tm17, tm35)), kC4);
    int16_t b1 = Add(m1, m1), b2 = Add(m2, m2);
    int16_t tp26 = Add(X[2], MulHi(X[6], kT2)), tm26 = Sub(MulHi(X[2], kT2), X[6]);
    int16_t tp04 = Add(X[0], X[4]), tm04 = Sub(X[0], X[4]);
    int16_t a0 = Add(tp04, tp26), a3 = Sub(tp04, tp26), a1 = Add(tm04, tm26), a2 = Sub(tm04, tm26);
    int16_t o[8] = {Add(a0, b0), Add(a1, b1), Add(a2, b2), Add(a3, b3), Sub(a3, b3), Sub(a2, b2), Sub(a1, b1), Sub(a0, b0)};
    // No rounding term is added here: row 0 already carries 65536 >> 11 = 32, half of the 64
    // divided out, and through X[0] it reaches every output.
    for (int i = 0; i < 8; ++i)
      b[8 * i + col] = static_cast<int16_t>(o[i] >> 6);
  }
}
} // namespace

#if defined(__SSE2__)
namespace {

// The same arithmetic eight lanes at a time: the column passes take the rows as vectors (a lane
// per column); the row passes work on the transposed block (a lane per row), where each row's
// weights are a vector of their own and _mm_madd_epi16 forms the 32-bit sums of two terms.
inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// lo and hi take the interleaved low and high halves of x's and y's Bits-wide elements within
// each 128-bit half, as the unpacklo and unpackhi instructions of that width do (for any vector
// width: the shuffles compile to exactly those instructions); K numbers the vector's elements.
template <int Bits, class V, int... K>
[[gnu::always_inline]] inline void Interleave(V& lo, V& hi, const V& x, const V& y, std::integer_sequence<int, K...>) {
  using E = std::conditional_t<Bits == 16, int16_t, std::conditional_t<Bits == 32, int32_t, int64_t>>;
  typedef E W __attribute__((vector_size(sizeof(V))));
  constexpr int n = sizeof...(K), perHalf = 128 / Bits;
  // Element k of the result: from x at even places of its half, from y (numbered from n) at odd.
  constexpr auto index = [](int k, bool high) {
    const int j = k % perHalf;
    // With Bits = 16 in a 128-bit vector, k = 3 gives 8 + 0 + 1 = 9 for lo, that is y's element 1,
    // and 13 for hi. The term k - j keeps each 128-bit half to itself: in 256 bits, k = 10 picks
    // x's element 9 for lo.
    return (j % 2 ? n : 0) + k - j + j / 2 + (high ? perHalf / 2 : 0);
  };
  const W& wx = reinterpret_cast<const W&>(x);
  const W& wy = reinterpret_cast<const W&>(y);
  // lo is stored before hi is formed from the references x and y, so lo must not be one of the
  // inputs.
  lo = reinterpret_cast<V>(__builtin_shufflevector(wx, wy, index(K, false)...));
  hi = reinterpret_cast<V>(__builtin_shufflevector(wx, wy, index(K, true)...));
}
template <int Bits, class V>
[[gnu::always_inline]] inline void Interleave(V& lo, V& hi, const V& x, const V& y) {
  Interleave<Bits>(lo, hi, x, y, std::make_integer_sequence<int, int(sizeof(V)) * 8 / Bits>{});
}

// The 8 x 8 transpose of the 16-bit rows r, within each 128-bit half: one block in __m128i, two
// side by side in __m256i.
template <class V>
[[gnu::always_inline]] inline void Transpose8(V (&r)[8]) {
  // Interleaves three times with doubling width: after the 16-bit round a0 alternates rows 0 and
  // 1, after the 32-bit round b0 holds columns 0 and 1 of rows 0 to 3, and the 64-bit round adds
  // rows 4 to 7 from b4. The locals hold everything needed before r is overwritten.
  V a0, a1, a2, a3, a4, a5, a6, a7, b0, b1, b2, b3, b4, b5, b6, b7;
  Interleave<16>(a0, a1, r[0], r[1]), Interleave<16>(a2, a3, r[2], r[3]);
  Interleave<16>(a4, a5, r[4], r[5]), Interleave<16>(a6, a7, r[6], r[7]);
  Interleave<32>(b0, b1, a0, a2), Interleave<32>(b2, b3, a1, a3);
  Interleave<32>(b4, b5, a4, a6), Interleave<32>(b6, b7, a5, a7);
  Interleave<64>(r[0], r[1], b0, b4), Interleave<64>(r[2], r[3], b1, b5);
  Interleave<64>(r[4], r[5], b2, b6), Interleave<64>(r[6], r[7], b3, b7);
}

inline __m128i K16(int16_t k) { return _mm_set1_epi16(k); }
inline __m128i Or1(__m128i a) { return _mm_or_si128(a, K16(1)); }

// Has to stay step for step the arithmetic of ForwardColumn, saturation and forced low bits
// included, or scalar and vector results drift apart. Names differ: tp and tm are the scalar t1
// and t2, while t1, t2 and t3 here are the tangent constants.
void ForwardColumns(__m128i (&x)[8]) {
  const __m128i s07 = _mm_slli_epi16(_mm_adds_epi16(x[0], x[7]), 3), s16 = _mm_slli_epi16(_mm_adds_epi16(x[1], x[6]), 3);
  const __m128i s25 = _mm_slli_epi16(_mm_adds_epi16(x[2], x[5]), 3), s34 = _mm_slli_epi16(_mm_adds_epi16(x[3], x[4]), 3);
  const __m128i d07 = _mm_slli_epi16(_mm_subs_epi16(x[0], x[7]), 3), d34 = _mm_slli_epi16(_mm_subs_epi16(x[3], x[4]), 3);
  const __m128i d16 = _mm_slli_epi16(_mm_subs_epi16(x[1], x[6]), 4), d25 = _mm_slli_epi16(_mm_subs_epi16(x[2], x[5]), 4);
  const __m128i a = _mm_subs_epi16(s16, s25), bb = _mm_adds_epi16(s16, s25);
  const __m128i c = _mm_subs_epi16(s07, s34), e = _mm_adds_epi16(s07, s34);
  const __m128i t2 = K16(kT2), t1 = K16(kT1), t3 = K16(kT3), c4 = K16(kC4);
  x[0] = _mm_adds_epi16(e, bb);
  x[4] = _mm_subs_epi16(e, bb);
  x[2] = Or1(_mm_adds_epi16(_mm_mulhi_epi16(a, t2), c));
  x[6] = Or1(_mm_subs_epi16(_mm_mulhi_epi16(c, t2), a));
  const __m128i p = Or1(_mm_mulhi_epi16(_mm_adds_epi16(d16, d25), c4)), q = _mm_mulhi_epi16(_mm_subs_epi16(d16, d25), c4);
  const __m128i tp = _mm_adds_epi16(d34, q), tm = _mm_subs_epi16(d34, q), u1 = _mm_subs_epi16(d07, p), u2 = _mm_adds_epi16(d07, p);
  x[1] = Or1(_mm_adds_epi16(_mm_mulhi_epi16(tp, t1), u2));
  x[7] = _mm_subs_epi16(_mm_mulhi_epi16(u2, t1), tp);
  x[3] = _mm_subs_epi16(u1, _mm_adds_epi16(_mm_mulhi_epi16(tm, t3), tm));
  x[5] = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(u1, t3), u1), tm);
}

void InverseColumns(__m128i (&X)[8]) {
  const __m128i t1 = K16(kT1), t2 = K16(kT2), t3 = K16(kT3), c4 = K16(kC4);
  auto mh = [](__m128i a, __m128i k) { return _mm_mulhi_epi16(a, k); };
  const __m128i tp17 = _mm_adds_epi16(X[1], mh(X[7], t1)), tm17 = _mm_subs_epi16(mh(X[1], t1), X[7]);
  const __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(mh(X[5], t3), X[3]), X[5]);
  const __m128i tm35 = _mm_subs_epi16(_mm_adds_epi16(mh(X[3], t3), X[3]), X[5]);
  const __m128i b0 = _mm_adds_epi16(tp17, tp35), b3 = _mm_subs_epi16(tm17, tm35);
  const __m128i m1 = mh(_mm_adds_epi16(_mm_subs_epi16(tp17, tp35), _mm_adds_epi16(tm17, tm35)), c4);
  const __m128i m2 = mh(_mm_subs_epi16(_mm_subs_epi16(tp17, tp35), _mm_adds_epi16(tm17, tm35)), c4);
  const __m128i b1 = _mm_adds_epi16(m1, m1), b2 = _mm_adds_epi16(m2, m2);
  const __m128i tp26 = _mm_adds_epi16(X[2], mh(X[6], t2)), tm26 = _mm_subs_epi16(mh(X[2], t2), X[6]);
  const __m128i tp04 = _mm_adds_epi16(X[0], X[4]), tm04 = _mm_subs_epi16(X[0], X[4]);
  const __m128i a0 = _mm_adds_epi16(tp04, tp26), a3 = _mm_subs_epi16(tp04, tp26);
  const __m128i a1 = _mm_adds_epi16(tm04, tm26), a2 = _mm_subs_epi16(tm04, tm26);
  X[0] = _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6), X[7] = _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6);
  X[1] = _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6), X[6] = _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6);
  X[2] = _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6), X[5] = _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6);
  X[3] = _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6), X[4] = _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6);
}

// The row weights as madd operands: for a pair of inputs (m, m') the words W(v, m) and W(v, m') of
// rows v = 0..3 (lo) and 4..7 (hi). The inverse pairs the coefficients by parity: since
// W(v, k, 7 - j) = (-1)^k W(v, k, j) and, for even k, W(v, k, 3 - j) = (-1)^(k/2) W(v, k, j) exactly
// (the weights are one table of rounded cosines, signed by the cosine's identities), the sums of the
// even coefficients (0, 4 and 2, 6) and of the odd ones (1, 3 and 5, 7) serve two outputs each with
// a sign. The 32-bit lanes wrap alike in every order, so the sums, and the bytes, are the full
// product's.
struct TPairWeights {
  __m128i forward[8][2][2];  // [k][pair of j: 0-1, 2-3][rows lo, hi]
  __m128i even04[2][2];      // [j = 0, 1][rows lo, hi]: coefficients 0 and 4
  __m128i even26[2][2];      // [j = 0, 1]: coefficients 2 and 6
  __m128i odd[4][2][2];      // [j = 0..3][pair 1-3, 5-7][rows lo, hi]
  TPairWeights() {
    const auto& W = Weights().w;
    // Interleaves the weights as unpacklo and unpackhi interleave the inputs, a0 b0 a1 b1 and so
    // on, so that _mm_madd_epi16 forms input a * weight a + input b * weight b in the 32-bit lane
    // of each row.
    auto pairOf = [](const int32_t (&a)[8], const int32_t (&b)[8], int half) {
      alignas(16) int16_t w[8];
      for (int i = 0; i < 4; ++i)
        w[2 * i] = static_cast<int16_t>(a[4 * half + i]), w[2 * i + 1] = static_cast<int16_t>(b[4 * half + i]);
      return _mm_load_si128(reinterpret_cast<const __m128i*>(w));
    };
    // o plays two parts: the output frequency k for the forward weights and the output position j
    // for the inverse ones. The limits of 2 and 4 on positions suffice because the remaining
    // outputs follow by symmetry.
    for (int o = 0; o < 8; ++o)
      for (int half = 0; half < 2; ++half) {
        int32_t f[4][8], g[8][8];
        for (int v = 0; v < 8; ++v) {
          for (int j = 0; j < 4; ++j)
            f[j][v] = W[v][o][j];
          for (int k = 0; k < 8; ++k)
            g[k][v] = W[v][k][o];
        }
        for (int m = 0; m < 2; ++m)
          forward[o][m][half] = pairOf(f[2 * m], f[2 * m + 1], half);
        if (o < 2) {
          even04[o][half] = pairOf(g[0], g[4], half);
          even26[o][half] = pairOf(g[2], g[6], half);
        }
        if (o < 4) {
          odd[o][0][half] = pairOf(g[1], g[3], half);
          odd[o][1][half] = pairOf(g[5], g[7], half);
        }
      }
  }
};

const TPairWeights& PairWeights() {
  static const TPairWeights weights;
  return weights;
}

// Inputs a, b (a lane per row) interleaved for madd: rows 0..3 and 4..7.
struct TPair {
  __m128i lo, hi;
};
inline TPair Interleave(__m128i a, __m128i b) { return {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)}; }

} // namespace

// Runs the column pass with rows as vectors, transposes so that the row pass has a lane per row,
// and transposes back. The second transpose is needed because out[k] holds F(v, k) in lane v. The
// saturating pack does the work of Sat in the plain version.
void ForwardTransformSSE2(int16_t* b) {
  __m128i x[8];
  for (int i = 0; i < 8; ++i)
    x[i] = Load(b + 8 * i);
  ForwardColumns(x);
  Transpose8(x); // x[j]: column j of every row
  const TPair S01 = Interleave(_mm_adds_epi16(x[0], x[7]), _mm_adds_epi16(x[1], x[6]));
  const TPair S23 = Interleave(_mm_adds_epi16(x[2], x[5]), _mm_adds_epi16(x[3], x[4]));
  const TPair D01 = Interleave(_mm_subs_epi16(x[0], x[7]), _mm_subs_epi16(x[1], x[6]));
  const TPair D23 = Interleave(_mm_subs_epi16(x[2], x[5]), _mm_subs_epi16(x[3], x[4]));
  const auto& W = PairWeights().forward;
  const __m128i round = _mm_set1_epi32(1 << 19);
  __m128i out[8];
  for (int k = 0; k < 8; ++k) {
    const TPair& p0 = (k & 1) ? D01 : S01;
    const TPair& p1 = (k & 1) ? D23 : S23;
    const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p0.lo, W[k][0][0]), _mm_madd_epi16(p1.lo, W[k][1][0])), round);
    const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p0.hi, W[k][0][1]), _mm_madd_epi16(p1.hi, W[k][1][1])), round);
    out[k] = _mm_packs_epi32(_mm_srai_epi32(lo, 20), _mm_srai_epi32(hi, 20));
  }
  Transpose8(out);
  for (int i = 0; i < 8; ++i)
    Store(b + 8 * i, out[i]);
}

void InverseTransform(int16_t* b) {
  __m128i F[8];
  for (int i = 0; i < 8; ++i)
    F[i] = Load(b + 8 * i);
  // A block of F(0,0) alone (common in flat parts of a picture) has constant rows after the row
  // pass: the column pass of those constants is the whole result.
  __m128i ac = _mm_slli_si128(_mm_srli_si128(F[0], 2), 2); // lanes 1..7 of row 0
  for (int i = 1; i < 8; ++i)
    ac = _mm_or_si128(ac, F[i]);
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, _mm_setzero_si128())) == 0xFFFF) {
    // Narrowing to int16_t restores the sign: the 32-bit read has lane 1, here zero, above the
    // coefficient, so -5 would come out as 65531.
    const int32_t dc = static_cast<int16_t>(_mm_cvtsi128_si32(F[0]));
    __m128i X[8];
    for (int v = 0; v < 8; ++v)
      X[v] = _mm_set1_epi16(DcOnlyRow(dc, v));
    InverseColumns(X);
    for (int i = 0; i < 8; ++i)
      Store(b + 8 * i, X[i]);
    return;
  }
  Transpose8(F); // F[k]: coefficient k of every row
  const TPair p04 = Interleave(F[0], F[4]), p26 = Interleave(F[2], F[6]);
  const TPair p13 = Interleave(F[1], F[3]), p57 = Interleave(F[5], F[7]);
  const auto& W = PairWeights();
  // In the transposed block a lane is a row, so the per-row rounding constants line up as one
  // vector for rows 0 to 3 and one for rows 4 to 7.
  const __m128i roundLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRowRounding));
  const __m128i roundHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRowRounding + 4));
  // Even sums of outputs 0..3 (rounding included), then odd sums; output j is even + odd and
  // output 7 - j even - odd.
  __m128i evenLo[4], evenHi[4];
  for (int j = 0; j < 2; ++j) {
    // The rounding belongs in this part, which is added in both outputs; in the part of
    // coefficients 2 and 6 the subtraction below would flip its sign.
    const __m128i aLo = _mm_add_epi32(_mm_madd_epi16(p04.lo, W.even04[j][0]), roundLo);
    const __m128i aHi = _mm_add_epi32(_mm_madd_epi16(p04.hi, W.even04[j][1]), roundHi);
    const __m128i cLo = _mm_madd_epi16(p26.lo, W.even26[j][0]), cHi = _mm_madd_epi16(p26.hi, W.even26[j][1]);
    evenLo[j] = _mm_add_epi32(aLo, cLo), evenHi[j] = _mm_add_epi32(aHi, cHi);
    // Output 3 - j reuses the products: its weights for coefficients 0 and 4 are the same as
    // output j's, those for 2 and 6 are negated.
    evenLo[3 - j] = _mm_sub_epi32(aLo, cLo), evenHi[3 - j] = _mm_sub_epi32(aHi, cHi);
  }
  __m128i out[8];
  for (int j = 0; j < 4; ++j) {
    const __m128i oLo = _mm_add_epi32(_mm_madd_epi16(p13.lo, W.odd[j][0][0]), _mm_madd_epi16(p57.lo, W.odd[j][1][0]));
    const __m128i oHi = _mm_add_epi32(_mm_madd_epi16(p13.hi, W.odd[j][0][1]), _mm_madd_epi16(p57.hi, W.odd[j][1][1]));
    out[j] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(evenLo[j], oLo), 11), _mm_srai_epi32(_mm_add_epi32(evenHi[j], oHi), 11));
    out[7 - j] =
        _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(evenLo[j], oLo), 11), _mm_srai_epi32(_mm_sub_epi32(evenHi[j], oHi), 11));
  }
  Transpose8(out);
  InverseColumns(out);
  for (int i = 0; i < 8; ++i)
    Store(b + 8 * i, out[i]);
}

// Two blocks at once in 256-bit vectors, one block in each 128-bit half: every step above works
// within a half (the unpacks too), so each half does exactly the one-block arithmetic.
namespace {

// Lets the compiler use AVX2 in the marked functions while the rest keeps the build's baseline.
// Enter them only after checking gAvx2, or a processor without AVX2 meets an illegal instruction.
#define KW_AVX2 __attribute__((target("avx2")))

KW_AVX2 inline __m256i Load2(const int16_t* a, const int16_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(a)), Load(b), 1);
}
KW_AVX2 inline void Store2(int16_t* a, int16_t* b, __m256i v) {
  Store(a, _mm256_castsi256_si128(v));
  Store(b, _mm256_extracti128_si256(v, 1));
}
KW_AVX2 inline __m256i Both(__m128i v) { return _mm256_broadcastsi128_si256(v); }

KW_AVX2 inline __m256i mh(__m256i a, __m256i k) { return _mm256_mulhi_epi16(a, k); }
KW_AVX2 inline __m256i add(__m256i a, __m256i b) { return _mm256_adds_epi16(a, b); }
KW_AVX2 inline __m256i sub(__m256i a, __m256i b) { return _mm256_subs_epi16(a, b); }
KW_AVX2 inline __m256i madd(__m256i a, const __m128i& w) { return _mm256_madd_epi16(a, Both(w)); }

KW_AVX2 inline void InverseColumns(__m256i (&X)[8]) {
  const __m256i t1 = _mm256_set1_epi16(kT1), t2 = _mm256_set1_epi16(kT2), t3 = _mm256_set1_epi16(kT3),
                c4 = _mm256_set1_epi16(kC4);
  const __m256i tp17 = add(X[1], mh(X[7], t1)), tm17 = sub(mh(X[1], t1), X[7]);
  const __m256i tp35 = add(add(mh(X[5], t3), X[3]), X[5]), tm35 = sub(add(mh(X[3], t3), X[3]), X[5]);
  const __m256i b0 = add(tp17, tp35), b3 = sub(tm17, tm35);
  const __m256i m1 = mh(add(sub(tp17, tp35), add(tm17, tm35)), c4);
  const __m256i m2 = mh(sub(sub(tp17, tp35), add(tm17, tm35)), c4);
  const __m256i b1 = add(m1, m1), b2 = add(m2, m2);
  const __m256i tp26 = add(X[2], mh(X[6], t2)), tm26 = sub(mh(X[2], t2), X[6]);
  const __m256i tp04 = add(X[0], X[4]), tm04 = sub(X[0], X[4]);
  const __m256i a0 = add(tp04, tp26), a3 = sub(tp04, tp26), a1 = add(tm04, tm26), a2 = sub(tm04, tm26);
  X[0] = _mm256_srai_epi16(add(a0, b0), 6), X[7] = _mm256_srai_epi16(sub(a0, b0), 6);
  X[1] = _mm256_srai_epi16(add(a1, b1), 6), X[6] = _mm256_srai_epi16(sub(a1, b1), 6);
  X[2] = _mm256_srai_epi16(add(a2, b2), 6), X[5] = _mm256_srai_epi16(sub(a2, b2), 6);
  X[3] = _mm256_srai_epi16(add(a3, b3), 6), X[4] = _mm256_srai_epi16(sub(a3, b3), 6);
}

// As in the 128-bit version, tp and tm stand for ForwardColumn's t1 and t2. A different rounding
// or order here would make a block's coefficients depend on whether it was taken in a pair or
// alone.
KW_AVX2 inline void ForwardColumns(__m256i (&x)[8]) {
  const __m256i s07 = _mm256_slli_epi16(add(x[0], x[7]), 3), s16 = _mm256_slli_epi16(add(x[1], x[6]), 3);
  const __m256i s25 = _mm256_slli_epi16(add(x[2], x[5]), 3), s34 = _mm256_slli_epi16(add(x[3], x[4]), 3);
  const __m256i d07 = _mm256_slli_epi16(sub(x[0], x[7]), 3), d34 = _mm256_slli_epi16(sub(x[3], x[4]), 3);
  const __m256i d16 = _mm256_slli_epi16(sub(x[1], x[6]), 4), d25 = _mm256_slli_epi16(sub(x[2], x[5]), 4);
  const __m256i a = sub(s16, s25), bb = add(s16, s25), c = sub(s07, s34), e = add(s07, s34);
  const __m256i t1 = _mm256_set1_epi16(kT1), t2 = _mm256_set1_epi16(kT2), t3 = _mm256_set1_epi16(kT3),
                c4 = _mm256_set1_epi16(kC4), one = _mm256_set1_epi16(1);
  x[0] = add(e, bb);
  x[4] = sub(e, bb);
  x[2] = _mm256_or_si256(add(mh(a, t2), c), one);
  x[6] = _mm256_or_si256(sub(mh(c, t2), a), one);
  const __m256i p = _mm256_or_si256(mh(add(d16, d25), c4), one), q = mh(sub(d16, d25), c4);
  const __m256i tp = add(d34, q), tm = sub(d34, q), u1 = sub(d07, p), u2 = add(d07, p);
  x[1] = _mm256_or_si256(add(mh(tp, t1), u2), one);
  x[7] = sub(mh(u2, t1), tp);
  x[3] = sub(u1, add(mh(tm, t3), tm));
  x[5] = add(add(mh(u1, t3), u1), tm);
}

// Expects the second block directly after the first, at b + 64, and writes both back in place.
KW_AVX2 void ForwardTransformPairAvx2(int16_t* b) {
  __m256i x[8];
  for (int i = 0; i < 8; ++i)
    x[i] = Load2(b + 8 * i, b + 64 + 8 * i);
  ForwardColumns(x);
  Transpose8(x);
  const __m256i s01lo = _mm256_unpacklo_epi16(add(x[0], x[7]), add(x[1], x[6])),
                s01hi = _mm256_unpackhi_epi16(add(x[0], x[7]), add(x[1], x[6]));
  const __m256i s23lo = _mm256_unpacklo_epi16(add(x[2], x[5]), add(x[3], x[4])),
                s23hi = _mm256_unpackhi_epi16(add(x[2], x[5]), add(x[3], x[4]));
  const __m256i d01lo = _mm256_unpacklo_epi16(sub(x[0], x[7]), sub(x[1], x[6])),
                d01hi = _mm256_unpackhi_epi16(sub(x[0], x[7]), sub(x[1], x[6]));
  const __m256i d23lo = _mm256_unpacklo_epi16(sub(x[2], x[5]), sub(x[3], x[4])),
                d23hi = _mm256_unpackhi_epi16(sub(x[2], x[5]), sub(x[3], x[4]));
  const auto& W = PairWeights().forward;
  const __m256i round = _mm256_set1_epi32(1 << 19);
  __m256i out[8];
  for (int k = 0; k < 8; ++k) {
    const bool odd = k & 1;
    const __m256i lo = _mm256_add_epi32(
        _mm256_add_epi32(madd(odd ? d01lo : s01lo, W[k][0][0]), madd(odd ? d23lo : s23lo, W[k][1][0])), round);
    const __m256i hi = _mm256_add_epi32(
        _mm256_add_epi32(madd(odd ? d01hi : s01hi, W[k][0][1]), madd(odd ? d23hi : s23hi, W[k][1][1])), round);
    out[k] = _mm256_packs_epi32(_mm256_srai_epi32(lo, 20), _mm256_srai_epi32(hi, 20));
  }
  Transpose8(out);
  for (int i = 0; i < 8; ++i)
    Store2(b + 8 * i, b + 64 + 8 * i, out[i]);
}

// DequantizeBlock's arithmetic, 16 values at a time.
KW_AVX2 inline __m256i Dequantize(__m256i x, __m256i q) {
  // The wanted value is bits 6 to 21 of x * q + 32, assembled from 16-bit halves; lo is the low
  // half, whose addition may wrap.
  const __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(x, q), _mm256_set1_epi16(32));
  // lo is below 32 exactly when adding 32 wrapped it. The compare then gives -1, and subtracting
  // that carries 1 into hi. For x = 1260 and q = 52 the product 65520 leads to lo = 16, hi = 1 and
  // the result 0 | 1024, which is 65552 >> 6.
  const __m256i carry = _mm256_cmpeq_epi16(_mm256_srli_epi16(lo, 5), _mm256_setzero_si256());
  const __m256i hi = _mm256_sub_epi16(_mm256_mulhi_epi16(x, q), carry);
  // hi's upper bits are shifted out, so a result beyond 16 bits wraps rather than saturates.
  return _mm256_or_si256(_mm256_srli_epi16(lo, 6), _mm256_slli_epi16(hi, 10));
}

// in holds two consecutive blocks, and the 64 steps apply to both. The coefficients are all loaded
// before the first store to out.
KW_AVX2 void DequantizeInverseTransformPairAvx2(const int16_t* in, const int16_t* steps, int16_t* out) {
  __m256i F[8];
  for (int i = 0; i < 8; ++i)
    F[i] = Dequantize(Load2(in + 8 * i, in + 64 + 8 * i), Both(Load(steps + 8 * i)));
  // Both blocks F(0,0) alone: their cheap path.
  __m256i ac = _mm256_and_si256(F[0], _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1));
  for (int i = 1; i < 8; ++i)
    ac = _mm256_or_si256(ac, F[i]);
  // If just one block has other coefficients, both take the full route, which gives the DC-only
  // block the same values.
  if (_mm256_testz_si256(ac, ac)) {
    const int32_t dc0 = static_cast<int16_t>(_mm256_extract_epi16(F[0], 0));
    const int32_t dc1 = static_cast<int16_t>(_mm256_extract_epi16(F[0], 8));
    __m256i X[8];
    for (int v = 0; v < 8; ++v)
      X[v] = _mm256_setr_m128i(_mm_set1_epi16(DcOnlyRow(dc0, v)), _mm_set1_epi16(DcOnlyRow(dc1, v)));
    InverseColumns(X);
    for (int i = 0; i < 8; ++i)
      Store2(out + 8 * i, out + 64 + 8 * i, X[i]);
    return;
  }
  Transpose8(F);
  const __m256i p04lo = _mm256_unpacklo_epi16(F[0], F[4]), p04hi = _mm256_unpackhi_epi16(F[0], F[4]);
  const __m256i p26lo = _mm256_unpacklo_epi16(F[2], F[6]), p26hi = _mm256_unpackhi_epi16(F[2], F[6]);
  const __m256i p13lo = _mm256_unpacklo_epi16(F[1], F[3]), p13hi = _mm256_unpackhi_epi16(F[1], F[3]);
  const __m256i p57lo = _mm256_unpacklo_epi16(F[5], F[7]), p57hi = _mm256_unpackhi_epi16(F[5], F[7]);
  const auto& W = PairWeights();
  const __m256i roundLo = Both(Load(reinterpret_cast<const int16_t*>(kRowRounding)));
  const __m256i roundHi = Both(Load(reinterpret_cast<const int16_t*>(kRowRounding + 4)));
  __m256i evenLo[4], evenHi[4];
  for (int j = 0; j < 2; ++j) {
    const __m256i aLo = _mm256_add_epi32(madd(p04lo, W.even04[j][0]), roundLo);
    const __m256i aHi = _mm256_add_epi32(madd(p04hi, W.even04[j][1]), roundHi);
    const __m256i cLo = madd(p26lo, W.even26[j][0]), cHi = madd(p26hi, W.even26[j][1]);
    evenLo[j] = _mm256_add_epi32(aLo, cLo), evenHi[j] = _mm256_add_epi32(aHi, cHi);
    evenLo[3 - j] = _mm256_sub_epi32(aLo, cLo), evenHi[3 - j] = _mm256_sub_epi32(aHi, cHi);
  }
  __m256i X[8];
  for (int j = 0; j < 4; ++j) {
    const __m256i oLo = _mm256_add_epi32(madd(p13lo, W.odd[j][0][0]), madd(p57lo, W.odd[j][1][0]));
    const __m256i oHi = _mm256_add_epi32(madd(p13hi, W.odd[j][0][1]), madd(p57hi, W.odd[j][1][1]));
    X[j] = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(evenLo[j], oLo), 11),
                              _mm256_srai_epi32(_mm256_add_epi32(evenHi[j], oHi), 11));
    X[7 - j] = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_sub_epi32(evenLo[j], oLo), 11),
                                  _mm256_srai_epi32(_mm256_sub_epi32(evenHi[j], oHi), 11));
  }
  Transpose8(X);
  InverseColumns(X);
  for (int i = 0; i < 8; ++i)
    Store2(out + 8 * i, out + 64 + 8 * i, X[i]);
}

#undef KW_AVX2

// Until this initialiser has run the flag reads false, so a transform called from an earlier
// static initialiser takes one block at a time, with the same results.
const bool gAvx2 = [] {
  __builtin_cpu_init(); // this runs among the static initialisers
  return __builtin_cpu_supports("avx2") != 0;
}();

} // namespace

void ForwardTransformBlocks(int16_t* blocks, int count) {
  // Read once, so a concurrent UseOlderForwardTransform cannot mix two transforms within one call.
  const TBlockTransform forward = ForwardTransform();
  int b = 0;
  // The pair code implements the SSE2 arithmetic, so the older transform has to bypass it. With
  // count = 5, two pairs are taken here and the last block by the loop below; count = 0 does
  // nothing.
  if (gAvx2 && forward == ForwardTransformSSE2)
    for (; b + 2 <= count; b += 2)
      ForwardTransformPairAvx2(blocks + 64 * b);
  for (; b < count; ++b)
    forward(blocks + 64 * b);
}

void DequantizeInverseTransformPair(const int16_t* in, const int16_t* steps, int16_t* out) {
  if (gAvx2)
    return DequantizeInverseTransformPairAvx2(in, steps, out);
  for (int b = 0; b < 2; ++b) {
    DequantizeBlock(in + 64 * b, steps, out + 64 * b);
    InverseTransform(out + 64 * b);
  }
}
#else
// Without SSE2 the same names forward to the portable code, so ForwardTransform() and callers need
// no condition of their own.
void ForwardTransformSSE2(int16_t* b) { ForwardTransformPlain(b); }
void InverseTransform(int16_t* b) { InverseTransformPlain(b); }
void ForwardTransformBlocks(int16_t* blocks, int count) {
  const TBlockTransform forward = ForwardTransform();
  for (int b = 0; b < count; ++b)
    forward(blocks + 64 * b);
}
void DequantizeInverseTransformPair(const int16_t* in, const int16_t* steps, int16_t* out) {
  for (int b = 0; b < 2; ++b) {
    DequantizeBlock(in + 64 * b, steps, out + 64 * b);
    InverseTransform(out + 64 * b);
  }
}
#endif

// Uses the plain routines whatever the processor, so the choice by gAvx2 does not touch it.
void DequantizeInverseTransformPairPlain(const int16_t* in, const int16_t* steps, int16_t* out) {
  for (int b = 0; b < 2; ++b) {
    DequantizeBlockPlain(in + 64 * b, steps, out + 64 * b);
    InverseTransformPlain(out + 64 * b);
  }
}

// Relaxed order suffices: the flag publishes no other data, and the weight tables guard their own
// construction.
TBlockTransform ForwardTransform() {
  return olderForward.load(std::memory_order_relaxed) ? ForwardTransformMMX : ForwardTransformSSE2;
}
TBlockTransform InverseTransformSlot() { return InverseTransform; }

// Returns the previous setting, so a caller can restore it afterwards. The switch is shared by all
// threads, but a function pointer already obtained keeps its transform.
bool UseOlderForwardTransform(bool older) { return olderForward.exchange(older); }

// No processor query: the portable paths run everywhere, so start-up always succeeds.
bool InitBlockCodec() {
  // Repeated calls are harmless. The transforms above do not read this flag and run whether or not
  // it is set.
  initialized.store(true, std::memory_order_release);
  return true;
}

bool DoneBlockCodec() {
  // Clears the flag and frees nothing; the weight tables stay in place, so the transforms still
  // work afterwards.
  initialized.store(false, std::memory_order_release);
  return true;
}

// The acquire pairs with the release stores above, so a thread that sees true also sees what the
// storing thread wrote before.
bool IsBlockCodecInitialized() { return initialized.load(std::memory_order_acquire); }

} // namespace NCompress

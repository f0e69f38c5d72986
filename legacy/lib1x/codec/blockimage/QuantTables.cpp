/*
 * Turns a JPEG-style quality into the step tables the decoder multiplies by and the reciprocal
 * tables the encoder multiplies by, then applies them to blocks of 64 coefficients. A quality is
 * clamped, bracketed by two stored tables, interpolated into steps times 64 and, for the encoder,
 * inverted. Quantised blocks are reordered from natural order into DC and three layers, and each
 * band is appended through its own cursor. The stored tables are built on first use and shared
 * read-only afterwards. Where a vector path and a plain path exist, both must give the same
 * values, since the results are stream data.
 */
#include "legacy/lib1x/codec/blockimage/QuantTables.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>

namespace NCompress {

// Must stay ascending and run from 1 to 99, the limits Pick clamps to: its search has no other
// bound.
const int kQualityPoints[kQualityPointCount] = {1, 10, 20, 30, 40, 50, 60, 70, 75, 80, 85, 90, 95, 99};

// Layer 2 completes the top left 2x2 corner, layer 3 the 4x4 corner and layer 4 the rest of the
// block. With index 0 for DC, every index from 0 to 63 occurs exactly once, which Inverse depends
// on. The arrays are constexpr because the shuffle masks are computed from them at compile time.
constexpr uint8_t kLayer2Order[3] = {8, 9, 1};
constexpr uint8_t kLayer3Order[12] = {2, 10, 18, 17, 16, 24, 25, 26, 27, 19, 11, 3};
constexpr uint8_t kLayer4Order[48] = {4,  12, 20, 28, 36, 35, 34, 33, 32, 40, 41, 42, 43, 44, 45, 37,
                                  29, 21, 13, 5,  6,  14, 22, 30, 38, 46, 54, 53, 52, 51, 50, 49,
                                  48, 56, 57, 58, 59, 60, 61, 62, 63, 55, 47, 39, 31, 23, 15, 7};

namespace {

const int16_t kBaseLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int16_t kBaseChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Zigzag position k holds the natural index kZigzag[k].
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The four sets, made once from the example tables with the IJG quality scaling.
struct TQualityTables {
  // The first index follows the order of TQuantSet: 0 and 1 are luminance and chrominance in
  // zigzag order, 2 and 3 the same in natural order.
  int16_t sets[4][kQualityPointCount][64];
  TQualityTables() {
    for (int k = 0; k < kQualityPointCount; ++k) {
      int q = kQualityPoints[k];
      // Percentage applied to the base steps: quality 10 gives 500, 50 gives 100 and 75 gives 50,
      // so a base step of 16 becomes (16 * 50 + 50) / 100 = 8 at quality 75. The clamp matters at
      // both ends: at 99 the same step would come out as 0, at 1 as 800.
      int factor = q < 50 ? 5000 / q : 200 - 2 * q;
      for (int i = 0; i < 64; ++i) {
        sets[2][k][i] = static_cast<int16_t>(std::clamp((kBaseLuma[i] * factor + 50) / 100, 1, 255));
        sets[3][k][i] = static_cast<int16_t>(std::clamp((kBaseChroma[i] * factor + 50) / 100, 1, 255));
      }
      // Has to follow the loop above, as it only reorders the natural tables just filled for this
      // k.
      for (int z = 0; z < 64; ++z) {
        sets[0][k][z] = sets[2][k][kZigzag[z]];
        sets[1][k][z] = sets[3][k][kZigzag[z]];
      }
    }
  }
};

// A function-local static is built on the first call, under the language's thread-safe
// initialisation, so callers running before main also get complete tables. Pointers into it stay
// valid until static destruction.
const TQualityTables& Tables() {
  static const TQualityTables tables;
  return tables;
}

// Returns the weight of the lower table; the higher one gets the rest. Quality 72 lies between 70
// and 75, so the weight is (75 - 72) / (75 - 70) = 0.6. Exactly on a point above 1 the weight is 0
// and `high` alone counts.
float Pick(int set, int quality, const int16_t** low, const int16_t** high) {
  int q = std::clamp(quality, 1, 99);
  const auto& t = Tables().sets[set];
  // Quality 1 has no point below it, so both pointers name the first table.
  if (q == 1) {
    *low = *high = t[0];
    return 1.0f;
  }
  // Starting at 1 keeps k - 1 a valid index.
  int k = 1;
  while (kQualityPoints[k] < q)
    ++k;
  *low = t[k - 1];
  *high = t[k];
  return static_cast<float>(kQualityPoints[k] - q) / static_cast<float>(kQualityPoints[k] - kQualityPoints[k - 1]);
}

void MakeFromSet(int set, int quality, int16_t* out, int roundingMode) {
  const int16_t* low;
  const int16_t* high;
  float w = Pick(set, quality, &low, &high);
  InterpolateQuantTable(low, high, w, roundingMode, out);
}

} // namespace

const int16_t* BaseLumaTable() { return kBaseLuma; }
const int16_t* BaseChromaTable() { return kBaseChroma; }
// These accessors do not check k; it must be within 0..13.
const int16_t* LumaTableZigzag(int k) { return Tables().sets[0][k]; }
const int16_t* ChromaTableZigzag(int k) { return Tables().sets[1][k]; }
const int16_t* LumaTable(int k) { return Tables().sets[2][k]; }
const int16_t* ChromaTable(int k) { return Tables().sets[3][k]; }

float PickLumaTablesZigzag(int quality, const int16_t** low, const int16_t** high) { return Pick(0, quality, low, high); }
float PickChromaTablesZigzag(int quality, const int16_t** low, const int16_t** high) { return Pick(1, quality, low, high); }
float PickLumaTables(int quality, const int16_t** low, const int16_t** high) { return Pick(2, quality, low, high); }
float PickChromaTables(int quality, const int16_t** low, const int16_t** high) { return Pick(3, quality, low, high); }

void InterpolateQuantTable(const int16_t* low, const int16_t* high, float weight, int roundingMode, int16_t* out) {
  double w = weight;
  for (int i = 0; i < 64; ++i) {
    double m = w * low[i] + (1.0 - w) * high[i];
    // With steps 10 and 8 at weight 0.6, m is 9.2: modes below 2 give trunc(9.7 * 64) = 620, the
    // others trunc(588.8 + 0.5) = 589. The largest stored step, 255, gives at most 16352, which
    // fits 16 bits.
    double t = roundingMode < 2 ? (m + 0.5) * 64.0 : m * 64.0 + 0.5;
    out[i] = static_cast<int16_t>(static_cast<int>(t));
  }
}

// 2097088 is 32767 * 64, so a step of one (64) maps to 32767, the largest 16-bit value, and the
// result is close to 32768 / step: step 16 (1024) gives 2048. Each entry is read before it is
// written, which is what allows in-place use.
void ReciprocalQuantTable(const int16_t* in, int16_t* out) {
  for (int i = 0; i < 64; ++i) {
    // A step below one (only a hand-made table) keeps the largest reciprocal.
    int t = std::max<int>(in[i], 64);
    out[i] = static_cast<int16_t>(static_cast<int>(2097088.0 / t + 0.5));
  }
}

void ScaleQuantTable(int quality, const int16_t* base, int16_t* out) {
  int q = std::clamp(quality, 1, 99);
  float s = q <= 50 ? 50.0f / static_cast<float>(q) : static_cast<float>(100 - q) / 50.0f;
  for (int i = 0; i < 64; ++i) {
    // Unlike the stored tables, the step is not rounded to a whole number first: base 11 at
    // quality 75 gives 11 * 64 * 0.5 = 352, a step of 5.5, where the stored table has 6.
    double v = static_cast<double>(base[i]) * 64.0 * s + 0.5;
    // Limited before narrowing: base 16 at quality 1 is 51200, which does not fit 16 bits.
    out[i] = static_cast<int16_t>(std::clamp(static_cast<long long>(v), 64LL, 16320LL));
  }
}

void MakeDecoderQuantTable(TQuantSet set, int quality, int16_t* out, int roundingMode) {
  // The enum value is used directly as the set index, so the order of TQuantSet and of the stored
  // sets must change together.
  MakeFromSet(static_cast<int>(set), quality, out, roundingMode);
}

void MakeEncoderLumaQuantTable(int quality, int16_t* out, int roundingMode) {
  // Set 2 is in natural order, matching the coefficients that the quantiser multiplies before any
  // reordering.
  MakeFromSet(2, quality, out, roundingMode);
  ReciprocalQuantTable(out, out);
}

void MakeEncoderChromaQuantTable(int quality, int16_t* out, int roundingMode) {
  MakeFromSet(3, quality, out, roundingMode);
  ReciprocalQuantTable(out, out);
}

void SetQuantTables(int16_t* luminance, int16_t* chrominance, int quality, int roundingMode) {
  MakeEncoderLumaQuantTable(quality, luminance, roundingMode);
  MakeEncoderChromaQuantTable(quality, chrominance, roundingMode);
}

namespace {

// With reciprocal 16384 (step 2), 1 gives 32768 >> 15 = 1 and -1 gives 0. The sum fits 32 bits for
// any two 16-bit inputs.
void QuantizePlain(const int16_t* block, const int16_t* r, int16_t* q) {
  for (int i = 0; i < 64; ++i)
    q[i] = static_cast<int16_t>((static_cast<int32_t>(block[i]) * r[i] + 16384) >> 15);
}

// out[i] = in[from[i]] for the 64 values of a block; with SSSE3 each row of eight outputs is
// gathered with one byte shuffle per input row it takes values from. The tables are made at compile
// time, so the shuffles of each row are unrolled with their masks as constants.
struct TPermutation {
  std::array<uint8_t, 64> from{};
  bool used[8][8] = {};        // [output row][input row]
  int8_t mask[8][8][16] = {};  // the shuffle bringing that input row's values to their lanes
  constexpr explicit TPermutation(const std::array<uint8_t, 64>& map) : from(map) {
    for (int r = 0; r < 8; ++r)
      for (int in = 0; in < 8; ++in)
        for (int l = 0; l < 8; ++l) {
          const int f = from[size_t(8 * r + l)];
          const bool here = f / 8 == in;
          // Each 16-bit value moves as two bytes. A mask byte of -1 makes the shuffle write zero,
          // so the partial results of several input rows can be merged with OR. In band order
          // output 1 comes from index 8, so mask[0][1] has bytes 0 and 1 at positions 2 and 3.
          mask[r][in][2 * l] = here ? static_cast<int8_t>(2 * (f % 8)) : -1;
          mask[r][in][2 * l + 1] = here ? static_cast<int8_t>(2 * (f % 8) + 1) : -1;
          used[r][in] = used[r][in] || here;
        }
  }
  // `in` and `out` must not overlap: entries are still read after others have been written.
  void Plain(const int16_t* in, int16_t* out) const {
    for (int i = 0; i < 64; ++i)
      out[i] = in[from[size_t(i)]];
  }
};

// Entry 0 keeps its initial zero, which is the DC index; the layers start at 1, 4 and 16.
constexpr std::array<uint8_t, 64> BandOrder() {
  std::array<uint8_t, 64> order{};
  for (int i = 0; i < 3; ++i)
    order[size_t(1 + i)] = kLayer2Order[i];
  for (int i = 0; i < 12; ++i)
    order[size_t(4 + i)] = kLayer3Order[i];
  for (int i = 0; i < 48; ++i)
    order[size_t(16 + i)] = kLayer4Order[i];
  return order;
}
// Band position 1 holds index 8, so inverse[8] is 1. The input must be a permutation, or some
// entries would keep their initial 0.
constexpr std::array<uint8_t, 64> Inverse(const std::array<uint8_t, 64>& order) {
  std::array<uint8_t, 64> inverse{};
  for (int k = 0; k < 64; ++k)
    inverse[order[size_t(k)]] = static_cast<uint8_t>(k);
  return inverse;
}
constexpr TPermutation kToBands{BandOrder()}, kFromBands{Inverse(BandOrder())};

#if defined(__x86_64__)
// Needs a processor with SSSE3, so callers test gSsse3 first. Input rows that contribute nothing
// are skipped: the first band row draws on rows 0 to 2 only.
template <const TPermutation& P>
__attribute__((target("ssse3"))) inline void ShuffledRows(const __m128i (&v)[8], __m128i (&out)[8]) {
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    __m128i o = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int in = 0; in < 8; ++in)
      if (P.used[r][in])
        o = _mm_or_si128(o, _mm_shuffle_epi8(v[in], _mm_loadu_si128(reinterpret_cast<const __m128i*>(P.mask[r][in]))));
    out[r] = o;
  }
}

template <const TPermutation& P> __attribute__((target("ssse3"))) void Shuffled(const int16_t* in, int16_t* out) {
  __m128i v[8], o[8];
  for (int i = 0; i < 8; ++i)
    v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * i));
  ShuffledRows<P>(v, o);
  for (int r = 0; r < 8; ++r)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r), o[r]);
}
#endif

#if defined(__x86_64__)
bool HasSsse3() {
  __builtin_cpu_init(); // chosen before main
  return __builtin_cpu_supports("ssse3");
}
// Reads as false until its initialiser has run, so an earlier call from another static initialiser
// takes the plain path.
const bool gSsse3 = HasSsse3();

// One block straight into the bands: pmulhrsw is exactly (x r + 16384) >> 15 kept to 16 bits, and
// the rows in band order go to the cursors from the registers.
__attribute__((target("ssse3"))) void QuantizeBlockSsse3(const int16_t* block, const int16_t* r, TBandCursors& c) {
  __m128i q[8], bands[8];
  for (int i = 0; i < 8; ++i)
    q[i] = _mm_mulhrs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 8 * i)));
  ShuffledRows<kToBands>(q, bands);
  // The first band row mixes three bands: DC, three layer 2 values and the first four of layer 3.
  // It goes through memory so that exactly three values are written to layer 2.
  alignas(16) int16_t first[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(first), bands[0]);
  *c.dc++ = first[0];
  std::copy(first + 1, first + 4, c.layer2);
  c.layer2 += 3;
  // The shift brings lanes 4 to 7 down, and the half-width store writes just those four; the next
  // row supplies the other eight of layer 3.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(c.layer3), _mm_srli_si128(bands[0], 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(c.layer3 + 4), bands[1]);
  c.layer3 += 12;
  // Rows 2 to 7 are entirely layer 4, 48 values. The stores are unaligned because nothing requires
  // the caller's buffers to be aligned.
  for (int i = 2; i < 8; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c.layer4 + 8 * (i - 2)), bands[i]);
  c.layer4 += 48;
}
#endif

template <const TPermutation& P> void Permute(const int16_t* in, int16_t* out) {
#if defined(__x86_64__)
  if (gSsse3)
    return Shuffled<P>(in, out);
#endif
  P.Plain(in, out);
}

} // namespace

void ToBandOrder(const int16_t* coefficients, int16_t* bands) { Permute<kToBands>(coefficients, bands); }
void FromBandOrder(const int16_t* bands, int16_t* coefficients) { Permute<kFromBands>(bands, coefficients); }

// Example: level 3 with step 589 (9.2 * 64) gives (1767 + 32) >> 6 = 28.
void DequantizeBlockPlain(const int16_t* in, const int16_t* steps, int16_t* out) {
  for (int i = 0; i < 64; ++i)
    out[i] = static_cast<int16_t>((int32_t{in[i]} * steps[i] + 32) >> 6);
}

void DequantizeBlock(const int16_t* in, const int16_t* steps, int16_t* out) {
#if defined(__SSE2__)
  // Bits 6..21 of the 32-bit product plus 32, from its two 16-bit halves: the low half's bits
  // from 6 up, and the high half (with the carry of the +32) above them.
  const __m128i half = _mm_set1_epi16(32), zero = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + i));
    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(x, q), half);
    // After adding 32, the low half is below 32 only if it wrapped. For 4 * 16380 = 65520 it
    // becomes 16, the high half goes from 0 to 1, and the result is 0 | 1 << 10 = 1024, equal to
    // 65552 >> 6.
    const __m128i carry = _mm_cmpeq_epi16(_mm_srli_epi16(lo, 5), zero); // -1 where the low half wrapped
    const __m128i hi = _mm_sub_epi16(_mm_mulhi_epi16(x, q), carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_srli_epi16(lo, 6), _mm_slli_epi16(hi, 10)));
  }
#else
  DequantizeBlockPlain(in, steps, out);
#endif
}

void QuantizeMacroblock(const int16_t blocks[6][64], const int16_t* lumaR, const int16_t* chromaR, TBandCursors& cursors) {
#if defined(__x86_64__)
  if (gSsse3) {
    for (int b = 0; b < 6; ++b)
      QuantizeBlockSsse3(blocks[b], b < 4 ? lumaR : chromaR, cursors);
    return;
  }
#endif
  // Same output as the vector path, one block at a time, so each band holds block 0's values first
  // and block 5's last. The caller must provide room for 6, 18, 72 and 288 values.
  for (int b = 0; b < 6; ++b) {
    int16_t q[64], bands[64];
    QuantizePlain(blocks[b], b < 4 ? lumaR : chromaR, q);
    ToBandOrder(q, bands);
    *cursors.dc++ = bands[0];
    std::copy(bands + 1, bands + 4, cursors.layer2);
    std::copy(bands + 4, bands + 16, cursors.layer3);
    std::copy(bands + 16, bands + 64, cursors.layer4);
    cursors.layer2 += 3, cursors.layer3 += 12, cursors.layer4 += 48;
  }
}

} // namespace NCompress

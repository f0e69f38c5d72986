/*
 * Supplies the coefficient orders and dequantisation tables of the legacy codec, and the final
 * shift of samples to bytes. Tables come from two base tables, either scaled directly for a
 * quality or blended from byte tables stored at fixed qualities. The stored sets are built once,
 * on first use. Results are 16-bit with 64 standing for a factor of 1, which the shift by 6 in
 * placement takes back out.
 */
#include "main/lib/codec/oldmjpeg_tables.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>

namespace kwlib {

// Maps ring position to natural position. The first 1, 4 and 16 entries cover the 1x1, 2x2 and 4x4
// low-frequency corners, so a scaled-down decode can stop at a ring's end.
const uint8_t kOldMJPEGRingOrder[64] = {
    0,  8,  9,  1,  2,  10, 18, 17, 16, 24, 25, 26, 27, 19, 11, 3,  4,  12, 20, 28, 36, 35,
    34, 33, 32, 40, 41, 42, 43, 44, 45, 37, 29, 21, 13, 5,  6,  14, 22, 30, 38, 46, 54, 53,
    52, 51, 50, 49, 48, 56, 57, 58, 59, 60, 61, 62, 63, 55, 47, 39, 31, 23, 15, 7,
};

const uint8_t kAnnexKLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
const uint8_t kAnnexKChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};
const uint8_t kZigZagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Must stay strictly ascending from 1 to 99: the pair search relies on it to end and to divide by
// a nonzero gap.
const int kStoredQualities[kStoredQualityCount] = {1, 10, 20, 30, 40, 50, 60, 70, 75, 80, 85, 90, 95, 99};

namespace {

using Table = std::array<uint8_t, 64>;
using Set = std::array<Table, kStoredQualityCount>;

// The common quality rule: F = 5000 / Q below 50, else 200 - 2Q; (base F + 50) / 100 in 1..255.
Set MakeSet(const uint8_t* base, bool zigzag) {
    Set set{};
    for (int t = 0; t < kStoredQualityCount; ++t) {
        const int q = kStoredQualities[t];
        // For base 16, quality 75 gives F = 50 and 850 / 100 = 8; quality 1 gives 8000, limited to
        // 255; quality 99 gives 0, raised to 1.
        const int f = q < 50 ? 5000 / q : 200 - 2 * q;
        for (int i = 0; i < 64; ++i) {
            const int from = zigzag ? kZigZagToNatural[i] : i;
            set[t][i] = static_cast<uint8_t>(std::clamp((base[from] * f + 50) / 100, 1, 255));
        }
    }
    return set;
}

const Set& SetOf(QuantSet which) {
    static const Set a = MakeSet(kAnnexKLuminance, true), b = MakeSet(kAnnexKChrominance, true),
                     c = MakeSet(kAnnexKLuminance, false), d = MakeSet(kAnnexKChrominance, false);
    switch (which) {
        case QuantSet::A: return a;
        case QuantSet::B: return b;
        case QuantSet::C: return c;
        default: return d;
    }
}

}  // namespace

// `index` must be 0 to 13. The pointer stays valid, as the sets are static.
const uint8_t* StoredQuantTable(QuantSet set, int index) { return SetOf(set)[static_cast<size_t>(index)].data(); }

void MakeStandardQuantTable(int16_t table[64], int quality, bool chrominance) {
    const uint8_t* base = chrominance ? kAnnexKChrominance : kAnnexKLuminance;
    const long double q = quality;
    const long double s = quality <= 1 ? 50.0L : quality <= 50 ? 50.0L / q : quality <= 98 ? (100.0L - q) / 50.0L : 0.02L;
    for (int i = 0; i < 64; ++i) {
        const long double v = base[i] * 64.0L * s + 0.5L;
        // A product that does not fit 16 bits comes out as the lower limit, as encoders have it.
        int t = v >= 32768.0L ? 64 : static_cast<int>(v);
        t = std::clamp(t, 64, 16320);
        table[i] = static_cast<int16_t>(t);
    }
}

// `x` is the weight of the lower table. Quality 77 lies between 75 and 80, so x = 3 / 5 = 0.6; an
// exact match such as 80 gives 0 and uses the upper table alone.
void SelectQuantTablePair(int q, int& lower, int& upper, long double& x) {
    if (q <= 1) {
        lower = upper = 0;
        x = 1.0L;
        return;
    }
    if (q >= 99) {
        lower = 12;
        upper = 13;
        x = 0.0L;
        return;
    }
    // Index of the first stored quality at or above q.
    int u = 1;
    while (kStoredQualities[u] < q) ++u;
    lower = u - 1;
    upper = u;
    x = static_cast<long double>(kStoredQualities[u] - q) / (kStoredQualities[u] - kStoredQualities[u - 1]);
}

void InterpolateQuantTable(int16_t table[64], QuantSet set, int quality, int version) {
    int lower = 0, upper = 0;
    long double x = 0;
    SelectQuantTablePair(quality, lower, upper, x);
    const uint8_t* lo = StoredQuantTable(set, lower);
    const uint8_t* up = StoredQuantTable(set, upper);
    for (int i = 0; i < 64; ++i) {
        const long double b = x * lo[i] + (1.0L - x) * up[i];
        // The versions round differently: b = 8 gives 544 up to version 1, where the half is
        // scaled too, and 512 after it.
        const long double v = version <= 1 ? (b + 0.5L) * 64.0L : b * 64.0L + 0.5L;
        table[i] = static_cast<int16_t>(static_cast<int>(v));
    }
}

void LevelShiftMacroblock(uint8_t out[384], const int16_t samples[384]) {
    // A saturating add keeps every 16-bit sample's order, and the saturating pack limits to 0..255.
    const __m128i bias = _mm_set1_epi16(128);
    for (int i = 0; i < 384; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i + 8));
        // 32767 + 128 stays at 32767 and packs to 255; a wrapping add would turn it negative and
        // give 0.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(_mm_adds_epi16(a, bias), _mm_adds_epi16(b, bias)));
    }
}

}  // namespace kwlib

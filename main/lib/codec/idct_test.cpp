/*
 * Checks the transform from three sides: fixed blocks whose samples are known in advance, random
 * picture blocks against a floating-point transform, and random coefficients on which all forms
 * must give identical bytes. The first two go through idct8x8 and so test whichever form is
 * chosen; the last takes the scalar result as the reference for the SSE2 form and for idct8x8
 * under each CPU limit. The transforms work in place, so each form needs its own copy of the
 * input.
 */
#include "main/lib/codec/idct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "main/lib/base/image_convert.h"

namespace kwlib {
namespace {

using Block = int16_t[64];

struct DcCase {
    int16_t dc;
    int16_t expected;
};

TEST(Idct8x8, DcOnlyBlocksGiveTheirLevelEverywhere) {
    // A lone DC spreads as dc / 8. In the last two cases the row pass saturates to 16 bits, and
    // the final shift by 6 leaves the ends of the sample range.
    const DcCase cases[] = {{0, 0}, {8, 1}, {512, 64}, {-1024, -128}, {1016, 127}, {32767, 511}, {-32768, -512}};
    for (const DcCase& c : cases) {
        alignas(16) Block b = {};
        b[0] = c.dc;
        idct8x8(b);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], c.expected) << "dc " << c.dc << " at " << i;
    }
}

TEST(Idct8x8, RowRoundingConstantsShowInASmallDc) {
    alignas(16) Block b = {};
    // 4 is worth exactly half a sample, so the small biases decide. Row 0 becomes (65536 + 65536)
    // >> 11 = 64, and the rounding constants alone put 1 into rows 1 and 2. The column pass then
    // reaches 66 for row 0 but 63 for rows 3 and 4, and 63 >> 6 is 0.
    b[0] = 4;
    idct8x8(b);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(b[8 * r + c], (r == 3 || r == 4) ? 0 : 1) << r << "," << c;
}

TEST(Idct8x8, LowestFrequenciesRunAlongRowsAndColumns) {
    // 100 / 8 * sqrt(2) * cos((2c + 1) * pi / 16) is 17.3 at c = 0 and 3.4 at c = 3, then mirrors
    // with the sign turned.
    const int16_t expected[8] = {17, 15, 10, 3, -3, -10, -15, -17};
    alignas(16) Block h = {}, v = {};
    h[1] = 100;
    v[8] = 100;
    idct8x8(h);
    idct8x8(v);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(h[8 * r + c], expected[c]);
            EXPECT_EQ(v[8 * r + c], expected[r]);
        }
}

// The exact orthonormal transform, rounded.
void ExactIdct(const int16_t* in, double* out) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    s += (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * in[8 * v + u] *
                         std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            out[8 * y + x] = 0.25 * s;
        }
}

TEST(Idct8x8, StaysWithinOneOfTheExactTransformOfSampleBlocks) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-128, 127);
    for (int n = 0; n < 300; ++n) {
        double samples[64];
        for (double& s : samples) s = sample(rng);
        // Forward DCT of the samples, rounded to integer coefficients.
        alignas(16) Block coef;
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                double s = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        s += samples[8 * y + x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                coef[8 * v + u] = int16_t(std::lround(0.25 * (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * s));
            }
        double exact[64];
        // Must run before idct8x8, which overwrites coef. Both start from the rounded
        // coefficients, so the forward transform's rounding does not count as error.
        ExactIdct(coef, exact);
        idct8x8(coef);
        for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(coef[i] - std::lround(exact[i])), 1) << "block " << n << " at " << i;
    }
}

// 10^6 random blocks in four kinds, one per test so they run in parallel: full-range values
// drive every saturation point, the others are the usual picture content.
class Idct8x8Forms : public ::testing::TestWithParam<int> {};

TEST_P(Idct8x8Forms, VectorisedAndScalarFormsAgreeBitForBit) {
    const int kind = GetParam();
    const TConvertCpu limit = ConvertCpuLimit();
    constexpr TConvertCpu kLimits[3] = {TConvertCpu::SSE2, TConvertCpu::AVX2, TConvertCpu::AVX512};
    // A xorshift state of 0 would stay 0, so it starts from a nonzero value; adding the kind gives
    // each test its own sequence.
    uint64_t state = 0x9E3779B97F4A7C15ull + uint64_t(kind);
    for (int n = 0; n < 250000; ++n) {
        alignas(16) Block a;
        for (int i = 0; i < 64; i += 4) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            for (int k = 0; k < 4; ++k) {
                const int16_t v = int16_t(state >> (16 * k));
                // i is the first index of a group of four, so kind 1 fills rows 0 and 1 only. Kind
                // 2 shrinks the values row by row: 599 in row 0 would be 599 >> 7 = 4 in row 7.
                a[i + k] = kind == 0 ? v
                         : kind == 1 ? int16_t(i < 16 ? v % 600 : 0)
                         : kind == 2 ? int16_t((v % 600) >> (i / 8))
                                     : int16_t(v % 4096);
            }
        }
        alignas(16) Block b;
        std::memcpy(b, a, sizeof a);
        alignas(16) Block c[3];
        for (int k = 0; k < 3; ++k) std::memcpy(c[k], a, sizeof a);
        idct8x8_mmx(a);
        idct8x8_scalar(b);
        if (std::memcmp(a, b, sizeof a) != 0) FAIL() << "block " << n;
        // The dispatching form under each CPU limit.
        for (int k = 0; k < 3; ++k) {
            SetConvertCpuLimit(kLimits[k]);
            idct8x8(c[k]);
            if (std::memcmp(c[k], b, sizeof b) != 0) FAIL() << "block " << n << " limit " << k;
        }
    }
    SetConvertCpuLimit(limit);
}

// Any value other than 0, 1 and 2 is filled as kind 3, so a new kind needs its own branch above.
INSTANTIATE_TEST_SUITE_P(Kinds, Idct8x8Forms, ::testing::Values(0, 1, 2, 3));

}  // namespace
}  // namespace kwlib

// The exported inverse DCT against a separate integer model and against the exact transform.
#include "main/target/windll/kit/idct_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace {

using Block = std::array<int16_t, 64>;

// The integer steps written as one function per output over named inputs, with the Q10 table
// rebuilt from its rows of four distinct values.
struct Model {
    static int32_t Scale(int r, int c) {
        static const int32_t kRow[4][4] = {
            {1024, 1138, 1730, 1609}, {1138, 1264, 1922, 1788}, {1730, 1922, 2923, 2718}, {1609, 1788, 2718, 2528}};
        auto fold = [](int i) { return i == 4 ? 0 : i < 4 ? i : 8 - i; };  // 4 ~ 0, 5 ~ 3, 6 ~ 2, 7 ~ 1
        return kRow[fold(r)][fold(c)];
    }
    static std::array<int32_t, 8> OneD(const std::array<int32_t, 8>& x) {
        const int32_t a = x[1] + x[7], b = x[1] - x[7], c = a + x[3], d = a - x[3], e = b + x[5], f = b - x[5];
        const int32_t g = (d >> 3) - (d >> 7), i = (f >> 3) - (f >> 7);
        const int32_t m = (d - g) - (i + ((i - (f >> 11)) >> 1));
        const int32_t o = (g + ((g - (d >> 11)) >> 1)) + (f - i);
        const int32_t p = (c >> 9) - c, q = (e >> 9) - e;
        const int32_t t = ((p >> 2) - p) + (e >> 1), w = ((q >> 2) - q) - (c >> 1);
        const int32_t v = x[2] + (x[2] >> 5), z = x[6] + (x[6] >> 5);
        const int32_t bigB = (v - (v >> 2)) + ((x[6] >> 4) + (z >> 2));
        const int32_t bigC = ((v >> 2) + (x[2] >> 4)) - (z - (z >> 2));
        const int32_t e0 = x[0] + x[4] + bigB, e3 = x[0] + x[4] - bigB, e1 = x[0] - x[4] + bigC, e2 = x[0] - x[4] - bigC;
        return {e0 + t, e1 + o, e2 + m, e3 + w, e3 - w, e2 - m, e1 - o, e0 - t};
    }
    static Block Run(const Block& in) {
        int32_t s[8][8];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) s[r][c] = in[8 * r + c] * Scale(r, c);
        s[0][0] += 4096;
        int32_t mid[8][8];  // mid[c][r]: the transposed rows
        for (int r = 0; r < 8; ++r) {
            const auto o = OneD({s[r][0], s[r][1], s[r][2], s[r][3], s[r][4], s[r][5], s[r][6], s[r][7]});
            for (int k = 0; k < 8; ++k) mid[k][r] = o[k];
        }
        Block out;
        for (int r = 0; r < 8; ++r) {
            const auto o = OneD({mid[r][0], mid[r][1], mid[r][2], mid[r][3], mid[r][4], mid[r][5], mid[r][6], mid[r][7]});
            for (int k = 0; k < 8; ++k) out[8 * k + r] = static_cast<int16_t>(o[k] >> 13);
        }
        return out;
    }
};

// The JPEG inverse DCT in double precision; row v, column u of the coefficients.
std::array<double, 64> Exact(const Block& in) {
    static const auto basis = [] {  // basis[x][u]: C(u) cos((2x + 1) u pi / 16) / 2
        std::array<std::array<double, 8>, 8> b{};
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u) b[x][u] = (u ? 1 : M_SQRT1_2) * std::cos((2 * x + 1) * u * M_PI / 16) / 2;
        return b;
    }();
    double rows[8][8];  // rows[v][x]: each coefficient row transformed
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int u = 0; u < 8; ++u) sum += basis[x][u] * in[8 * v + u];
            rows[v][x] = sum;
        }
    std::array<double, 64> out{};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v) sum += basis[y][v] * rows[v][x];
            out[8 * y + x] = sum;
        }
    return out;
}

// The largest distance of the transform's outputs from the exact ones; `atOne` counts the
// outputs 1.0 or more away.
double WorstError(const Block& in, int* atOne = nullptr) {
    Block ours = in;
    idct8x8_mmx(ours.data());
    const std::array<double, 64> exact = Exact(in);
    double worst = 0;
    for (int i = 0; i < 64; ++i) {
        const double e = std::abs(ours[i] - exact[i]);
        worst = std::max(worst, e);
        if (atOne && e >= 1.0) ++*atOne;
    }
    return worst;
}

TEST(Idct8x8, DcAndZeroBlocks) {
    Block dc{};
    dc[0] = 8;
    idct8x8_mmx(dc.data());
    EXPECT_TRUE(std::all_of(dc.begin(), dc.end(), [](int16_t v) { return v == 1; }));
    Block zero{};
    idct8x8_mmx(zero.data());
    EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](int16_t v) { return v == 0; }));
}

TEST(Idct8x8, RandomBlocksEqualTheIntegerModel) {
    std::mt19937 random(20261219);
    std::uniform_int_distribution<int> full(-1024, 1023);
    std::uniform_int_distribution<int> sparse(0, 5);
    for (int n = 0; n < 100000; ++n) {
        Block in;
        // Half the blocks full-range, half mostly zero like quantised JPEG data.
        for (int16_t& v : in) v = static_cast<int16_t>(n % 2 || sparse(random) == 0 ? full(random) : 0);
        Block ours = in;
        idct8x8_mmx(ours.data());
        ASSERT_EQ(ours, Model::Run(in)) << "block " << n;
    }
}

// The accuracy the header states: sparse blocks like quantised picture data within one unit;
// full-range blocks within 1.25 (1.22 at worst over 100,000), rarely 1.0 or more; a block sought
// out for its error past 1.5 and still within the 2.3 the steps can reach at most.
TEST(Idct8x8, AccuracyAgainstTheExactTransform) {
    std::mt19937 random(20261227);
    std::uniform_int_distribution<int> full(-1024, 1023), small(-64, 63), sparse(0, 5);
    double worstSparse = 0, worstFull = 0;
    int atOne = 0;
    constexpr int kBlocks = 20000;
    for (int n = 0; n < kBlocks; ++n) {
        Block quantised, wide;
        for (int i = 0; i < 64; ++i) {
            quantised[i] = static_cast<int16_t>(i == 0 ? full(random) : sparse(random) == 0 ? small(random) : 0);
            wide[i] = static_cast<int16_t>(full(random));
        }
        worstSparse = std::max(worstSparse, WorstError(quantised));
        worstFull = std::max(worstFull, WorstError(wide, &atOne));
    }
    EXPECT_LT(worstSparse, 1.0);
    EXPECT_LE(worstFull, 1.25);
    EXPECT_GT(worstFull, 1.0);  // one unit is not the limit of full-range blocks
    EXPECT_LT(atOne, kBlocks * 64 / 10000) << "outputs at 1.0 or more";
    const Block sought = {-758, 927,  871,  -194, 861,  926,  -21,  -527, 931,  -771, -1010, 1006, 898,  -936, 452,  688,
                          634,  1018, 906,  877,  -784, 824,  257,  -971, 819,  -597, -834,  489,  550,  -913, 1019, 891,
                          -285, 841,  720,  67,   -879, 826,  6,    -987, -661, -944, 35,    -918, 737,  -216, 445,  48,
                          908,  240,  698,  -721, 127,  728,  918,  444,  713,  -983, -923,  582,  942,  -901, -302, 840};
    const double soughtError = WorstError(sought);
    EXPECT_GT(soughtError, 1.5);
    EXPECT_LE(soughtError, 2.3);
}

}  // namespace

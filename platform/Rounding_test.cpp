/*
 * Checks the rounding and division helpers at their edges: halves, values out of range, NaN,
 * negative operands, a zero divisor and the minimum divided by -1.
 */
#include "platform/Rounding.h"

#include <cfenv>

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(Rounding, HalvesGoToTheEvenIntegerWhateverTheFloatingPointMode) {
    struct Case {
        double In;
        int64_t Out;
    };
    // For -2.5 the floor is -3, which is odd, so the half moves up to -2; for 2.5 the floor 2 is
    // even and stays.
    const Case cases[] = {{0.5, 0},   {1.5, 2},   {2.5, 2},     {-0.5, 0},  {-1.5, -2}, {-2.5, -2},
                          {2.4999, 2}, {2.5001, 3}, {-2.5001, -3}, {7.0, 7},  {1e20, INT64_MAX},
                          {-1e20, INT64_MIN}};
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        for (const Case& c : cases) EXPECT_EQ(RoundHalfEven(c.In), c.Out) << c.In << " mode " << mode;
    }
    // The mode is thread-wide state and would otherwise leak into later tests.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
    EXPECT_EQ(RoundHalfEven32(3e9), INT32_MAX);
    EXPECT_EQ(RoundHalfEven32(-3e9), INT32_MIN);
    EXPECT_EQ(RoundHalfEven32(-3.5), -4);
}

TEST(Rounding, TruncAndDivModCutTowardZero) {
    EXPECT_EQ(Trunc32(-2.9), -2);
    EXPECT_EQ(Trunc32(2.9), 2);
    EXPECT_EQ(Trunc32(1e12), INT32_MAX);
    EXPECT_EQ(DelphiDiv(-7, 2), -3);
    EXPECT_EQ(DelphiMod(-7, 2), -1);
    EXPECT_EQ(DelphiMod(7, -2), 1);
    EXPECT_EQ(DelphiMod(-3, 2), -1);
    EXPECT_EQ(DelphiDiv(5, 0), 0);
    // The true quotient, 2147483648, does not fit 32 bits and wraps back to the minimum.
    EXPECT_EQ(DelphiDiv(INT32_MIN, -1), INT32_MIN);
    EXPECT_EQ(DelphiMod(INT32_MIN, -1), 0);
    EXPECT_EQ(DelphiDiv<int64_t>(-9, 4), -2);
}

}  // namespace
}  // namespace kw

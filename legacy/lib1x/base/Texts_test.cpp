/*
 * Compares the integer texts with std::to_string, the GUID and hexadecimal texts with written-out
 * results, and both line fits with points whose answers are known. Output variables of the fits
 * are preset to marker values, so a refused fit also shows which outputs it left alone. The random
 * part uses a fixed seed and repeats the same values on each run.
 */
#include "legacy/lib1x/base/Texts.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace NBase {
namespace {

TEST(Lib1xTexts, IntegerTextsEqualTheStandardLibrarys) {
  // Covers zero, both ends of the range and the step from one digit to two, where choosing the
  // first power of ten could go wrong.
  for (int64_t v : {int64_t{0}, int64_t{-1234}, int64_t{1000000000000000000}, std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max(), int64_t{9}, int64_t{10}, int64_t{-10}})
    EXPECT_EQ(Int64ToString(v), std::to_string(v));
  for (int32_t v : {0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 1000000000})
    EXPECT_EQ(IntToString(v), std::to_string(v));
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    // Shifting right by 0 to 62 bits keeps the sign and varies the length, so short numbers are
    // tested as well as long ones.
    const auto v = static_cast<int64_t>(random()) >> (random() % 63);
    ASSERT_EQ(Int64ToString(v), std::to_string(v));
  }
}

TEST(Lib1xTexts, GuidAndHexTexts) {
  uint8_t bytes[16];
  // Each byte holds its own index, so the expected text shows directly where each one went.
  for (int i = 0; i < 16; ++i)
    bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(GuidToString(bytes), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  // BytesToHex writes eight characters and no terminator; the ninth, zeroed here, ends the string
  // for the comparison.
  char hex[9] = {};
  const uint8_t number[4] = {0xEF, 0xBE, 0xAD, 0xDE};
  BytesToHex(hex, number, 4);
  EXPECT_STREQ(hex, "DEADBEEF");
  uint8_t other[16];
  std::copy(bytes, bytes + 16, other);
  EXPECT_FALSE(IsGuidDifferent(bytes, other));
  // A difference in the last byte alone proves that the comparison runs to the end.
  other[15] ^= 1;
  EXPECT_TRUE(IsGuidDifferent(bytes, other));
}

// The fits read only the members x and y, so any struct that has them serves as a point.
struct IntPoint {
  int x, y;
};
struct DoublePoint {
  double x, y;
};

TEST(Lib1xLineFit, FixedPointFitsAndItsRefusals) {
  struct Case {
    std::vector<IntPoint> points;
    bool result;
    int64_t slope, intercept, residual; // expected outputs (initial 77s where untouched)
  };
  const Case cases[] = {
      {{{0, 0}, {1, 2}, {2, 4}}, true, 2048, 0, 0},
      {{{0, 5}, {3, 5}, {9, 5}}, true, 0, 5120, 0},    // horizontal: no variance left
      {{{4, 1}, {4, 2}, {4, 3}}, false, 77, 77, 77},   // equal x: outputs untouched
      {{{3, 3}}, false, 0, 0, 77},                     // one point: slope and intercept 0
      {{{0, 0}, {1, 1}, {2, 0}, {3, 1}}, true, 204, 205, 820}, // 0.2, 0.2 and 1 - r^2 = 0.8, truncated
  };
  for (const Case& c : cases) {
    int64_t slope = 77, intercept = 77, residual = 77;
    EXPECT_EQ(GetLinearRegression(slope, intercept, residual, c.points), c.result);
    EXPECT_EQ(slope, c.slope);
    EXPECT_EQ(intercept, c.intercept);
    EXPECT_EQ(residual, c.residual);
  }
  // Coordinates at the 32-bit limits do not overflow the sums.
  std::vector<IntPoint> wide = {{std::numeric_limits<int>::min(), 0}, {std::numeric_limits<int>::max(), 1}};
  int64_t slope = 0, intercept = 0, residual = 0;
  EXPECT_TRUE(GetLinearRegression(slope, intercept, residual, wide));
  EXPECT_EQ(slope, 0); // 2^-32, below the fixed point's step
  // The slope was cut to 0, so the residual is 1024 - 0, the value for no fit, although two points
  // always lie on a line.
  EXPECT_EQ(residual, 1024);
}

TEST(Lib1xLineFit, DoubleFitAgreesWithTheExactLine) {
  // Points on y = 2.5 x + 1, so the residual must vanish but for rounding.
  std::vector<DoublePoint> points = {{0, 1}, {1, 3.5}, {2, 6}, {3, 8.5}};
  double slope = 0, intercept = 0, residual = 9;
  ASSERT_TRUE(GetLinearRegressionD(slope, intercept, residual, points));
  EXPECT_DOUBLE_EQ(slope, 2.5);
  EXPECT_DOUBLE_EQ(intercept, 1);
  EXPECT_NEAR(residual, 0, 1e-12);
  // Equal x make sxx 0, and the fit returns before it writes; slope keeps its 9.
  std::vector<DoublePoint> vertical = {{1, 0}, {1, 5}};
  slope = intercept = residual = 9;
  EXPECT_FALSE(GetLinearRegressionD(slope, intercept, residual, vertical));
  EXPECT_EQ(slope, 9);
  // A sub-range of the list: first to last - 1.
  EXPECT_TRUE(GetLinearRegressionD(slope, intercept, residual, points.begin() + 1, points.end()));
  EXPECT_DOUBLE_EQ(slope, 2.5);
}

} // namespace
} // namespace NBase

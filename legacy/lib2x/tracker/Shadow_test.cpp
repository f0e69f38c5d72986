/*
 * Checks the classification with given counts and its log lines, then the pixel counting on small
 * planes whose columns each hold one difference from the background.
 */
#include "legacy/lib2x/tracker/Shadow.h"

#include <gtest/gtest.h>

#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq {
namespace {

TEST(Lib2xShadow, VerdictsAndTheirLines) {
  struct Case {
    TShadowCounts counts;
    int verdict;
    const char* text;
  } cases[] = {
      {{10, 0, 10}, kShadowShadow, "Shadow  dark: 100.000 %  light:0.000 %"},
      {{0, 10, 10}, kShadowReflection, "Reflection  dark: 0.000 %  light:100.000 %"},
      {{9, 1, 10}, kShadowObject, "Object  dark: 90.000 %  light:10.000 %"},
      {{0, 0, 0}, kShadowObject, "Object  all pix = 0"},
  };
  for (const Case& c : cases) {
    test::CLineCollector log;
    // Starts at a value outside the enum, so a verdict that was not written would show.
    int verdict = -1;
    ClassifyShadow(c.counts, verdict, log);
    EXPECT_EQ(verdict, c.verdict) << c.text;
    EXPECT_EQ(log.Joined(), c.text);
  }
  int verdict = -1;
  // With logging disabled the verdict must still be set, and no line may be produced.
  test::CLineCollector off(false);
  ClassifyShadow({5, 0, 5}, verdict, off);
  EXPECT_EQ(verdict, kShadowShadow);
  EXPECT_TRUE(off.lines.empty());
  EXPECT_STREQ(ShadowClassName(3), "BeamReflection");
}

using test::Plane;

// Differences of 1 to 5 levels are not counted, darker ones and those above 5 are; pixels of
// other labels and outside the box (cut to the image) are not.
TEST(Lib2xShadow, CountsTheFiguresPixelsOnly) {
  TCImageView<TTGray> image = Plane(10, 4, 100), background = Plane(10, 4, 100), labels = Plane(10, 4, 7);
  // Against a background of 100 the first six columns differ by -1, 1, 5, 6, 100 and -100; the
  // rest are equal to it.
  const int values[10] = {99, 101, 105, 106, 200, 0, 100, 100, 100, 100};
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 4; ++y)
      image.At(x, y).y = uint8_t(values[x]);
  labels.At(0, 0).y = 8;
  TShadowCounts counts;
  // The box is cut to columns 0 to 5 and rows 0 to 3. Column 0 gives 3 dark pixels, one being
  // relabelled, and column 5 gives 4; columns 3 and 4 give 8 light ones.
  CountShadowPixels({-3, 0, 6, 99}, counts, image, background, labels, 7);
  EXPECT_EQ(counts.dark, 3 + 4);
  EXPECT_EQ(counts.light, 4 + 4);
  EXPECT_EQ(counts.total, 15);

  TShadowCounts faint;
  // Only columns 1 and 2, with differences of 1 and 5, so nothing is counted and the verdict comes
  // from the zero total.
  CountShadowPixels({1, 0, 3, 4}, faint, image, background, labels, 7);
  int verdict = -1;
  test::CLineCollector log;
  ClassifyShadow(faint, verdict, log);
  EXPECT_EQ(verdict, kShadowObject);
  EXPECT_EQ(log.Joined(), "Object  all pix = 0");
}

} // namespace
} // namespace ynq

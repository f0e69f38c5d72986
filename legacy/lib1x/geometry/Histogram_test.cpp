/*
 * Checks histogram sizes, refusals, equalisation, white point and drawing on small inputs with
 * results known in advance. Refused calls are compared by message and location, and the target is
 * read afterwards to show that it did not change.
 */
#include "legacy/lib1x/geometry/Histogram.h"

#include <gtest/gtest.h>

#include <vector>

#include "legacy/lib1x/base/Runtime.h"

namespace NBase {
namespace {

// Turns a thrown ERange into its message, file and line; no throw gives an empty string, so a
// missing refusal fails the comparison.
template <class F>
std::string Refusal(F&& call) {
  try {
    call();
  } catch (const ERange& e) {
    return e.GetMessage() + "@" + e.Location().file + ":" + std::to_string(e.Location().line);
  }
  return "";
}

TEST(Lib1xHistogram, SizesTotalsAndTheirRefusals) {
  CHistogram h;
  EXPECT_EQ(h.GetSize(), 256);
  h[5] = 7;
  h.total = 7;
  h.SetSize(256); // same size: kept, zeroed, total left
  EXPECT_EQ(h[5], 0);
  EXPECT_EQ(h.total, 7);
  EXPECT_EQ(Refusal([&] { h.SetSize(0); }), "Histogram size cannot be zero, or less@Histogram:77");
  EXPECT_EQ(h.GetSize(), 256);

  CHistogram small;
  small.SetSize(128);
  small[1] = 3;
  EXPECT_EQ(Refusal([&] { small += h; }), "not equal-size histograms@Histogram:1274");
  EXPECT_EQ(small[1], 3);

  CHistogram copy;
  copy = small;
  copy.total = 3;
  // Adding to itself reads and writes the same entries: 3 + 3 = 6.
  copy += copy;
  EXPECT_EQ(copy.GetSize(), 128);
  EXPECT_EQ(copy[1], 6);
  EXPECT_EQ(copy.total, 6);
  copy.Clear();
  EXPECT_EQ(copy.total, 0);
  EXPECT_EQ(CHistogramData::GetMaxCount(small), 3);
}

TEST(Lib1xHistogram, EqualisationIdentityAndWhitePoint) {
  CHistogram h;
  h[10] = 100;
  CIntensityDiagram lut;
  // Below level 10 nothing is counted yet, so e = 0; from 10 on e = 256 * 100 / 100 = 256, which
  // is clamped to 255.
  MakeEqualizeLUT(100, h, lut);
  EXPECT_EQ(h.total, 100); // computed and kept
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(lut[i], i < 10 ? 0 : 255) << i;

  // Strength 0 is the identity for any histogram with counts; so is SetIdentity.
  CHistogram spread;
  for (int i = 0; i < 256; ++i)
    spread[i] = (i * 37) % 11;
  MakeEqualizeLUT(0, spread, lut);
  CIntensityDiagram identity;
  CIntensityDiagram::SetIdentity(identity);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(lut[i], i);
    EXPECT_EQ(identity[i], i);
  }
  // Half strength of a two-level picture: halfway between identity and the equalised levels.
  CHistogram two;
  two[0] = 50;
  two[255] = 50;
  MakeEqualizeLUT(50, two, lut);
  EXPECT_EQ(lut[0], 0 + (128 - 0) * 512 / 1024);
  EXPECT_EQ(lut[255], 255);

  CHistogram empty;
  // lut still holds the previous result, so the zeros show that it was reset.
  MakeEqualizeLUT(100, empty, lut);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(lut[i], 0);

  CHistogram white;
  white[200] = 50;
  EXPECT_EQ(GetHistogramWhitePoint(white, 10), 199);
  EXPECT_EQ(GetHistogramWhitePoint(white, 0), 255);
  white[255] = 20;
  EXPECT_EQ(GetHistogramWhitePoint(white, 10), 254);
  // Only 70 counts exist, so the search runs past level 0 and is clamped there.
  EXPECT_EQ(GetHistogramWhitePoint(white, 1000), 0);
}

TEST(Lib1xHistogram, DrawsBarsAndNothingForAllZero) {
  std::vector<uint8_t> pixels(4 * 100, 9);
  const TKWPlane8 plane{4, pixels.data(), 4, 100};
  CHistogram h;
  h[1] = 50;
  h[2] = 100;
  // The table has 256 entries and the plane 4 columns, so just the first 4 are drawn.
  DrawHistogram(plane, h, 200);
  for (int r = 0; r < 100; ++r) {
    EXPECT_EQ(pixels[r * 4 + 0], 9) << r;
    EXPECT_EQ(pixels[r * 4 + 1], r >= 50 ? 200 : 9) << r;
    EXPECT_EQ(pixels[r * 4 + 2], 200) << r;
    EXPECT_EQ(pixels[r * 4 + 3], 9) << r;
  }
  CHistogram zero;
  std::vector<uint8_t> untouched(4 * 100, 9);
  DrawHistogram({4, untouched.data(), 4, 100}, zero, 200);
  EXPECT_EQ(untouched, std::vector<uint8_t>(4 * 100, 9));
}

} // namespace
} // namespace NBase

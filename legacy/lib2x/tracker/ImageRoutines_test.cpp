#include "legacy/lib2x/tracker/ImageRoutines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/lib2x/tracker/FrameTimer.h"

namespace ynq {
namespace {

TCImageView<TTGray> Gray(int w, int h, uint8_t (*value)(int x, int y)) {
  TCImageView<TTGray> image;
  image.Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.At(x, y).y = value(x, y);
  return image;
}

bool Is(const TTEdge& e, int b0, int b1, int b2, int b3) { return e.b == b0 && e.g == b1 && e.r == b2 && e.x == b3; }

std::string Describe(const TTEdge& e) {
  return std::to_string(e.b) + "," + std::to_string(e.g) + "," + std::to_string(e.r) + "," + std::to_string(e.x);
}

TEST(Lib2xImageRoutines, EdgeImagesOfAFlatPictureAndOfAStep) {
  const TCImageView<TTGray> flat = Gray(16, 12, [](int, int) -> uint8_t { return 77; });
  TCImageView<TTEdge> first, second;
  MakeEdgeImage(first, flat, true);
  MakeEdgeImageSum(second, flat);
  ASSERT_EQ(first.dx, 16);
  ASSERT_EQ(second.dy, 12);
  for (const TCImageView<TTEdge>* e : {&first, &second})
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool frame = x < 2 || y < 2 || x >= 14 || y >= 10;
        EXPECT_TRUE(frame ? Is(e->At(x, y), 0, 128, 128, 0) : Is(e->At(x, y), 100, 128, 128, 0)) << x << "," << y << " "
                                                                                                  << Describe(e->At(x, y));
      }
  // A vertical step from 0 to 255 between columns 7 and 8: gx = 4 x 255 at both columns.
  const TCImageView<TTGray> step = Gray(16, 12, [](int x, int) -> uint8_t { return x >= 8 ? 255 : 0; });
  MakeEdgeImage(first, step, false);
  MakeEdgeImageSum(second, step);
  for (int x : {7, 8}) {
    EXPECT_TRUE(Is(first.At(x, 5), 228, 255, 128, 128)) << Describe(first.At(x, 5));
    EXPECT_TRUE(Is(second.At(x, 5), 227, 255, 128, 255)) << Describe(second.At(x, 5));
  }
  // The mirrored step: negative gradients keep their rounding (arithmetic shift, truncation).
  const TCImageView<TTGray> down = Gray(16, 12, [](int x, int) -> uint8_t { return x >= 8 ? 0 : 255; });
  MakeEdgeImage(first, down, false);
  MakeEdgeImageSum(second, down);
  // t = (-1020 + 4) >> 3 = -127, m = 127; t = -1018 / 4 = -254 (toward 0), saturated at 0, m = 254.
  EXPECT_TRUE(Is(first.At(8, 5), 227, 1, 128, 127)) << Describe(first.At(8, 5));
  EXPECT_TRUE(Is(second.At(8, 5), 227, 0, 128, 254)) << Describe(second.At(8, 5));
  // A ramp of 3 a column: gx = 4 x 6 = 24; t = (24 + 4) >> 3 = 3, u = 0, m = (0 + 3 + 3) / 2 = 3.
  const TCImageView<TTGray> ramp = Gray(16, 12, [](int x, int) -> uint8_t { return static_cast<uint8_t>(3 * x); });
  MakeEdgeImage(first, ramp, false);
  EXPECT_TRUE(Is(first.At(5, 5), 103, 131, 128, 3)) << Describe(first.At(5, 5));
}

TEST(Lib2xImageRoutines, BordersBitMasksAndRuns) {
  TCImageView<TTGray> image = Gray(8, 6, [](int, int) -> uint8_t { return 9; });
  ClearImageBorder(image, 2);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(image.At(x, y).y, (x >= 2 && x < 6 && y >= 2 && y < 4) ? 9 : 0) << x << "," << y;

  // A 40 x 3 mask of ones: the border cleared, the padding of the last word kept.
  std::vector<uint32_t> mask((40 * 3 + 31) / 32 + 1, ~0u);
  ClearBitMaskBorder(mask.data(), 40, 3);
  auto bit = [&](int i) { return (mask[static_cast<size_t>(i / 32)] >> (31 - i % 32)) & 1u; };
  for (int x = 0; x < 40; ++x)
    EXPECT_EQ(bit(x) + bit(80 + x), 0u);
  EXPECT_EQ(bit(40), 0u);
  EXPECT_EQ(bit(79), 0u);
  EXPECT_EQ(bit(41), 1u);

  // One line: a lone bit goes, a run of three keeps its middle, the ends always go.
  std::vector<uint32_t> line = {0, 0};
  auto set = [&](int i) { line[static_cast<size_t>(i / 32)] |= 1u << (31 - i % 32); };
  auto get = [&](int i) { return (line[static_cast<size_t>(i / 32)] >> (31 - i % 32)) & 1u; };
  for (int i : {0, 1, 5, 30, 31, 32, 50})
    set(i);
  line[1] |= 0x3Fu; // padding past 58 bits
  ErodeBitMaskRow(58, line.data());
  for (int i = 0; i < 58; ++i)
    EXPECT_EQ(get(i), i == 31 ? 1u : 0u) << i; // 30-31-32 across a word keeps 31
  EXPECT_EQ(line[1] & 0x3Fu, 0x3Fu);

  // Dilation by 2 bridges a gap of 4 only through the grown runs; the ends of the line stay.
  std::vector<uint8_t> row = {0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0};
  DilateRun(row.data(), 12, 1, 2);
  EXPECT_EQ(row, (std::vector<uint8_t>{0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0}));
  // A run at the line's start grows nothing before it (nothing written outside the line).
  std::vector<uint8_t> guarded = {7, 255, 0, 0, 0, 0, 0};
  DilateRun(guarded.data() + 1, 6, 1, 2);
  EXPECT_EQ(guarded, (std::vector<uint8_t>{7, 255, 255, 255, 0, 0, 0}));
  std::vector<uint8_t> holes = {255, 255, 255, 0, 255, 255, 255, 255, 255, 255};
  ErodeRun(holes.data(), 10, 1, 1);
  EXPECT_EQ(holes, (std::vector<uint8_t>{255, 255, 0, 0, 0, 255, 255, 255, 255, 255}));

  // A square of 255 grown by 1 in both directions, then eroded back inside a 2-pixel frame.
  TCImageView<TTGray> blob = Gray(12, 12, [](int x, int y) -> uint8_t { return x >= 5 && x < 7 && y >= 5 && y < 7 ? 255 : 0; });
  SeparableFilter(blob, 1);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(blob.At(x, y).y, x >= 4 && x < 8 && y >= 4 && y < 8 ? 255 : 0) << x << "," << y;
  ErodeInside(blob);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(blob.At(x, y).y, 0) << x << "," << y;
}

TEST(Lib2xImageRoutines, SensitivityScaleAndFrameTimer) {
  const std::pair<float, float> table[] = {{0, 18}, {25, 12}, {50, 6}, {75, 4.5f}, {100, 3}, {-50, 30}, {150, 0}};
  for (const auto& [s, expected] : table)
    EXPECT_FLOAT_EQ(ScaleBySensitivity(18, 6, 3, s), expected) << s;
  CFrameTimer timer;
  const int states[] = {1, 0, 2, 0};
  const int64_t deltas[] = {0, 40, 0, 30};
  const int64_t times[] = {1000, 1040, 1020, 1050};
  for (int i = 0; i < 4; ++i) {
    timer.Update(times[i]);
    EXPECT_EQ(timer.state, states[i]) << i;
    EXPECT_EQ(timer.delta, deltas[i]) << i;
  }
  const CKWData point = PointToKWData(TCPoint<int32_t>{3, -4});
  ASSERT_EQ(point.GetCount(), 2);
  EXPECT_STREQ(point.GetNameAt(0), "X");
  EXPECT_EQ(point.GetIntAt(1, 0), -4);
}

} // namespace
} // namespace ynq

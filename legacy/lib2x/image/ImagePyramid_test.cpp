/*
 * Checks how the pyramid produces its levels and how ResampleGray treats each kind of factor,
 * comparing pixels with block means computed by a slow, plain loop. Seeded noise fills the source
 * planes, so a wrong offset or a wrong source level shows up as differing bytes, and a failure
 * repeats on the next run. Guard failures are read back from captured stdout, which ties these
 * tests to the logged text.
 */
#include "legacy/lib2x/image/ImagePyramid.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "legacy/lib2x/image/ScaleDown.h"

namespace ynq {
namespace {

TCImageView<TTGray> Noise(int dx, int dy, unsigned seed) {
  TCImageView<TTGray> image;
  image.Create(dx, dy);
  std::mt19937 noise(seed);
  for (int y = 0; y < dy; ++y)
    for (int x = 0; x < dx; ++x)
      image.At(x, y).y = static_cast<uint8_t>(noise());
  return image;
}

// The rounded k x k means of the source, computed plainly.
std::vector<uint8_t> Means(const TCImageView<TTGray>& source, int k) {
  std::vector<uint8_t> out;
  for (int y = 0; y < source.dy / k; ++y)
    for (int x = 0; x < source.dx / k; ++x) {
      int sum = 0;
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i)
          sum += source.At(x * k + i, y * k + j).y;
      // Adding half the area rounds halves up: for k = 2 a sum of 6 gives (6 + 2) / 4 = 2, while a
      // sum of 5 gives 7 / 4 = 1.
      out.push_back(static_cast<uint8_t>((sum + k * k / 2) / (k * k)));
    }
  return out;
}

std::vector<uint8_t> Pixels(const TCImageView<TTGray>& image) {
  std::vector<uint8_t> out;
  for (int y = 0; y < image.dy; ++y)
    for (int x = 0; x < image.dx; ++x)
      out.push_back(image.At(x, y).y);
  return out;
}

// Collects what the call prints to stdout. Googletest allows one stdout capture at a time, so the
// call must not start another.
std::string Logged(const std::function<void()>& call) {
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}

TEST(Lib2xImagePyramid, LevelsAreMadeOnceFromTheNearestFinerValidLevel) {
  CImagePyramid pyramid;
  pyramid.Init(640, 480, 4, {{320, 240}, {640, 480}});
  EXPECT_EQ(pyramid.FindLevel(160, 120), 2);
  EXPECT_EQ(pyramid.FindLevel(100, 100), -1);
  // The distances are 80 + 60 = 140 to 320 x 240 and 240 + 180 = 420 to 640 x 480.
  EXPECT_EQ(pyramid.MatchResolution(400, 300), (TCSize{320, 240}));
  const TCImageView<TTGray> base = Noise(640, 480, 1);
  ASSERT_TRUE(pyramid.Feed(base));
  const TCImageView<TTGray> level3 = pyramid.Make(3);
  EXPECT_EQ(level3.dx, 80);
  // The source level matters because rounding twice can differ from rounding once: 2 x 2 blocks
  // with sums 2, 2, 0, 0 give means 1, 1, 0, 0 and then 1, but the direct 4 x 4 mean is (4 + 8) /
  // 16 = 0.
  EXPECT_EQ(Pixels(level3), Means(base, 8));
  const TCImageView<TTGray> level2 = pyramid.Make(2);
  EXPECT_EQ(Pixels(level2), Means(base, 4)); // from level 0, not from level 3
  EXPECT_EQ(pyramid.Make(3).ptr, level3.ptr); // made once this frame
  EXPECT_EQ(pyramid.Make(0).ptr, base.ptr);   // the fed image itself
  pyramid.InvalidateAll();
  EXPECT_FALSE(pyramid.IsValid(3));
  EXPECT_EQ(level3.dx, 80); // views handed out keep their pixels
  EXPECT_EQ(Pixels(level3), Means(base, 8));

  CImagePyramid odd;
  odd.Init(641, 481, 3);
  // Odd base sizes round down with the shift: 641 >> 1 = 320 and 481 >> 1 = 240.
  EXPECT_EQ(odd.FindLevel(320, 240), 1);
  EXPECT_EQ(odd.FindLevel(160, 120), 2);
}

TEST(Lib2xImagePyramid, WithoutAFinerLevelOrAMatchingSizeNothingWrongIsMade) {
  CImagePyramid pyramid;
  pyramid.Init(640, 480, 4);
  // This size is level 2 (640 >> 2, 480 >> 2), so level 1 has no finer valid level to be made
  // from.
  ASSERT_TRUE(pyramid.Feed(Noise(160, 120, 2)));
  TCImageView<TTGray> level1;
  std::string log = Logged([&] { level1 = pyramid.Make(1); });
  // The expected text includes the place given to LogFailedGuard, so changing that place at the
  // guard means changing it here.
  EXPECT_NE(log.find("image_pyramid:113 [ ynq::CImagePyramid::Make ] -> EXCEPTION! Guard condition should be false: true"),
            std::string::npos)
      << log;
  EXPECT_EQ(level1.dx, 320);
  EXPECT_EQ(level1.dy, 240);
  EXPECT_FALSE(pyramid.IsValid(1));
  EXPECT_EQ(Pixels(level1), std::vector<uint8_t>(320 * 240, 0));
  // A size that is no level's, and levels past the pyramid, leave it unchanged.
  EXPECT_FALSE(pyramid.Feed(Noise(100, 100, 3)));
  EXPECT_EQ(pyramid.Make(4).ptr, nullptr);
  EXPECT_EQ(pyramid.Make(-1).ptr, nullptr);
  EXPECT_TRUE(pyramid.IsValid(2));
  CImagePyramid none;
  log = Logged([&] { none.InvalidateAll(); });
  EXPECT_NE(log.find("image_pyramid:36 [ ynq::CImagePyramid::InvalidateAll ] -> EXCEPTION! Guard condition should be false: ! is_initialized_"),
            std::string::npos)
      << log;
  log = Logged([&] { EXPECT_EQ(none.MatchResolution(5, 6), (TCSize{5, 6})); });
  EXPECT_NE(log.find("resolutions_.Size() <= 0"), std::string::npos) << log;
}

TEST(Lib2xResampleGray, EachFactorsRule) {
  const TCImageView<TTGray> source = Noise(12, 8, 4);
  // Reduced sizes are truncated: -3 gives 8 / 3 = 2 rows, and -16 gives an empty target, which
  // still counts as success.
  struct Case {
    int factor, dx, dy;
  } cases[] = {{1, 12, 8}, {0, 12, 8}, {-1, 12, 8}, {-2, 6, 4}, {-4, 3, 2}, {-3, 4, 2}, {2, 24, 16}, {-16, 0, 0}};
  for (const Case& c : cases) {
    TCImageView<TTGray> target;
    ASSERT_TRUE(ResampleGray(c.factor, target, source, true)) << c.factor;
    ASSERT_EQ(target.dx, c.dx) << c.factor;
    ASSERT_EQ(target.dy, c.dy) << c.factor;
    for (int y = 0; y < c.dy; ++y)
      for (int x = 0; x < c.dx; ++x) {
        const int k = c.factor < 0 ? -c.factor : c.factor;
        int want;
        if (c.factor >= -1 && c.factor <= 1)
          want = source.At(x, y).y;
        else if (c.factor > 1)
          want = source.At(x / k, y / k).y;
        else if (c.factor == -3)
          want = source.At(3 * x, 3 * y).y;
        else
          want = Means(source, k)[static_cast<size_t>(y * c.dx + x)];
        ASSERT_EQ(target.At(x, y).y, want) << c.factor << " at " << x << "," << y;
      }
  }
  TCImageView<TTGray> small = Noise(5, 4, 5);
  EXPECT_FALSE(ResampleGray(-2, small, Noise(12, 10, 6), false)); // 6 x 5 needed
  // A third of 12 x 8 is 4 x 2 and would fit into the 5 x 4 target, so the refusal comes from the
  // factor alone.
  EXPECT_FALSE(ScaleDownGray(small, source, 3));
}

} // namespace
} // namespace ynq

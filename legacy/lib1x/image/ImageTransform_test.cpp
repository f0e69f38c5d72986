// The sampling transform against a plain double-precision bilinear sampling of the same pyramid
// level, the lazily computed pyramid against full 2 x 2 means, level selection and the statistics.
#include "legacy/lib1x/image/ImageTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using NBase::CKWImage;
using NBase::CKWImageTransform;
using TPoint = CKWImageTransform::TPoint;

constexpr int32_t kOne = 65536;

// Gray texture: smooth gradients plus noise, so interpolation errors show.
void Texture(CKWImage& image, int w, int h, unsigned seed = 3) {
  image.CreateBySizeInPixels(1, w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      *image.GetPtrAs(x, y) = static_cast<uint8_t>(std::clamp(
          static_cast<int>(128 + 80 * std::sin(x * 0.11) * std::cos(y * 0.07)) + static_cast<int>(rng() % 21) - 10, 0, 250));
}

uint8_t At(const CKWImage& image, int x, int y) { return *image.GetPtrAs(x, y); }

TEST(ImageTransform, LevelsComputedOnDemandEqualTruncated2x2Means) {
  CKWImage source;
  Texture(source, 100, 70);
  CKWImageTransform::CMipMapper mip;
  EXPECT_EQ(mip.GetLevel(1), nullptr);
  mip.SetImage(&source);
  EXPECT_EQ(mip.GetLevel(0), &source);
  const CKWImage* l2 = mip.GetLevel(2);
  ASSERT_NE(l2, nullptr);
  const CKWImage* l1 = mip.Level(0);
  ASSERT_EQ(l1->Impl()->GetDxInPixels(), 50);
  ASSERT_EQ(l2->Impl()->GetDxInPixels(), 25);
  ASSERT_EQ(l2->Impl()->GetDyInPixels(), 17);
  auto check = [](const CKWImage& parent, const CKWImage& level) {
    for (int y = 0; y < level.Impl()->GetDyInPixels(); ++y)
      for (int x = 0; x < level.Impl()->GetDxInPixels(); ++x)
        ASSERT_EQ(At(level, x, y), (At(parent, 2 * x, 2 * y) + At(parent, 2 * x + 1, 2 * y) + At(parent, 2 * x, 2 * y + 1) +
                                    At(parent, 2 * x + 1, 2 * y + 1)) >> 2)
            << x << "," << y;
  };
  check(source, *l1);
  check(*l1, *l2);

  // A second frame of the same size keeps the level objects; a region of level 2 recomputes its
  // blocks, and those of level 1 beneath it, from the new frame.
  CKWImage next;
  Texture(next, 100, 70, 99);
  mip.SetImage(&next);
  ASSERT_EQ(mip.LevelCount(), 2);
  EXPECT_EQ(mip.Level(1), l2);
  EXPECT_FALSE(mip.Level(1)->IsComputed(0, 0));
  mip.Level(1)->EnsureRegion(TPoint{0, 0}, TPoint{5 * kOne, 5 * kOne});
  EXPECT_TRUE(mip.Level(1)->IsComputed(0, 0));
  EXPECT_FALSE(mip.Level(1)->IsComputed(1, 0));
  EXPECT_TRUE(mip.Level(0)->IsComputed(1, 1));
  EXPECT_FALSE(mip.Level(0)->IsComputed(2, 0));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int v1 = (At(next, 2 * x, 2 * y) + At(next, 2 * x + 1, 2 * y) + At(next, 2 * x, 2 * y + 1) + At(next, 2 * x + 1, 2 * y + 1)) >> 2;
      ASSERT_EQ(At(*mip.Level(0), x, y), v1);
    }
  // Another size drops the levels.
  CKWImage other;
  Texture(other, 64, 64);
  mip.SetImage(&other);
  EXPECT_EQ(mip.LevelCount(), 0);
}

// Rotated and scaled windows sampled with Sample() against double-precision bilinear sampling of the
// level it chose, within the 8-bit weights' rounding.
TEST(ImageTransform, SampleMatchesBilinearOfTheChosenLevel) {
  CKWImage source;
  Texture(source, 352, 288);
  struct Case {
    double scale, angle;
    int level;
  } cases[] = {{1.0, 0.0, 0}, {1.7, 0.3, 0}, {3.0, -0.5, 1}, {5.5, 2.0, 2}, {0.6, 1.0, 0}};
  for (const Case& c : cases) {
    CKWImageTransform t;
    t.SetSource(&source);
    const int32_t a = static_cast<int32_t>(c.scale * std::cos(c.angle) * kOne), b = static_cast<int32_t>(c.scale * std::sin(c.angle) * kOne);
    t.SetMatrix(a, b, -b, a);
    t.SetAnchors(TPoint{176 * kOne + 1234, 144 * kOne + 4321}, TPoint{10 * kOne, 10 * kOne});
    CKWImage target;
    target.CreateBySizeInPixels(1, 20, 20);
    int32_t coefficient = 0;
    EXPECT_FALSE(t.Sample(target, 2 * kOne, coefficient)) << c.scale;
    const CKWImage& level = *t.MipMapper().GetLevel(c.level);
    const double f = 1.0 / (1 << c.level);
    const int32_t ma = a >> c.level, mb = b >> c.level;
    EXPECT_EQ(coefficient, std::max(std::abs(ma), std::abs(mb))) << c.scale;
    for (int j = 0; j < 20; ++j)
      for (int i = 0; i < 20; ++i) {
        const double x = (176 + 1234.0 / kOne) * f + (ma * (i - 10.0) - mb * (j - 10.0)) / kOne;
        const double y = (144 + 4321.0 / kOne) * f + (mb * (i - 10.0) + ma * (j - 10.0)) / kOne;
        const int X = static_cast<int>(std::floor(x)), Y = static_cast<int>(std::floor(y));
        const double fx = x - X, fy = y - Y;
        const double v = At(level, X, Y) * (1 - fx) * (1 - fy) + At(level, X + 1, Y) * fx * (1 - fy) +
                         At(level, X, Y + 1) * (1 - fx) * fy + At(level, X + 1, Y + 1) * fx * fy;
        ASSERT_NEAR(At(target, i, j), v, 2.0) << c.scale << " at " << i << "," << j;
      }
  }
}

TEST(ImageTransform, IdentityCopiesTheSourceAndFillsItsLastRowAndColumn) {
  CKWImage source;
  Texture(source, 40, 30);
  CKWImageTransform t;
  t.SetSource(&source);
  CKWImage target;
  target.CreateBySizeInPixels(1, 40, 30);
  t.Transform(target);
  for (int y = 0; y < 29; ++y)
    for (int x = 0; x < 39; ++x) ASSERT_EQ(At(target, x, y), At(source, x, y) == 255 ? 254 : At(source, x, y));
  // Filled from neighbours: no outside marker is left.
  for (int x = 0; x < 40; ++x) EXPECT_NE(At(target, x, 29), 255);
  for (int y = 0; y < 30; ++y) EXPECT_NE(At(target, 39, y), 255);
}

TEST(ImageTransform, LevelSelectionByTheLargestAbsoluteCoefficient) {
  CKWImage big, tiny;
  Texture(big, 128, 128);
  Texture(tiny, 4, 4);
  struct Case {
    const CKWImage* source;
    int32_t m[4];
    int32_t limit;
    int32_t coefficient; // after selection
    int width;           // of the chosen level
  } cases[] = {
      {&big, {2 * kOne, 0, 0, 2 * kOne}, 2 * kOne, 2 * kOne, 128},       // exactly at the limit: no halving
      {&big, {2 * kOne + 1, 0, 0, 2 * kOne}, 2 * kOne, kOne, 64},        // just above: one
      {&big, {-2 * kOne, 0, 0, -3 * kOne}, 2 * kOne, 3 * kOne / 2, 64},  // half a turn: absolute values
      {&big, {0, 9 * kOne, -9 * kOne, 0}, 4 * kOne, 9 * kOne / 4, 32},
      {&tiny, {100 * kOne, 0, 0, 100 * kOne}, 2 * kOne, 50 * kOne, 2}, // stops at the 2 x 2 level
  };
  for (const Case& c : cases) {
    CKWImageTransform::CMipMapper mip;
    mip.SetImage(c.source);
    int32_t m[4] = {c.m[0], c.m[1], c.m[2], c.m[3]};
    TPoint anchor{8 * kOne, 8 * kOne};
    int32_t coefficient = 0;
    const CKWImage* level = mip.SelectLevel(m, anchor, TPoint{0, 0}, TPoint{4 * kOne, 4 * kOne}, c.limit, coefficient);
    EXPECT_EQ(coefficient, c.coefficient) << c.m[0];
    EXPECT_EQ(level->Impl()->GetDxInPixels(), c.width) << c.m[0];
  }
}

TEST(ImageTransform, BlendMovesSmoothlyBetweenLevels) {
  // A flat source gives the same patch at every level and every blend weight.
  CKWImage flat;
  flat.CreateBySizeInPixels(1, 200, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) *flat.GetPtrAs(x, y) = 90;
  for (double scale : {0.8, 1.0, 1.5, 2.0, 2.7, 3.9, 6.0}) {
    CKWImageTransform t;
    t.SetSource(&flat);
    t.SetMatrix(static_cast<int32_t>(scale * kOne), 0, 0, static_cast<int32_t>(scale * kOne));
    t.SetAnchors(TPoint{100 * kOne, 100 * kOne}, TPoint{10 * kOne, 10 * kOne});
    CKWImage target;
    target.CreateBySizeInPixels(1, 20, 20);
    t.SetNormalization(1);
    t.Transform(target);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) ASSERT_EQ(At(target, x, y), 90) << scale;
    EXPECT_FLOAT_EQ(t.Mean(), 90.0f);
    EXPECT_FLOAT_EQ(t.LowerMean(), 90.0f);
    EXPECT_FLOAT_EQ(t.UpperMean(), 90.0f);
  }
}

TEST(ImageTransform, MinMaxModeShowsMinimaAboveAndMaximaBelow) {
  // Left half 40, right half 200: minima and maxima of 4 x 4 cells of the 4x finer sampling.
  CKWImage source;
  source.CreateBySizeInPixels(1, 80, 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) *source.GetPtrAs(x, y) = x < 40 ? 40 : 200;
  CKWImageTransform t;
  t.SetSource(&source);
  t.SetAnchors(TPoint{40 * kOne, 40 * kOne}, TPoint{10 * kOne, 10 * kOne});
  t.SetNormalization(2);
  CKWImage target;
  target.CreateBySizeInPixels(1, 20, 20);
  t.Transform(target);
  for (int r = 0; r < 10; ++r) {
    EXPECT_EQ(At(target, 2, r), 40);
    EXPECT_EQ(At(target, 2, r + 10), 40);
    EXPECT_EQ(At(target, 17, r), 200);
    EXPECT_EQ(At(target, 17, r + 10), 200);
    // The cell over image x 39 .. 39.75 reads 40 at 39 and (40 x 64 + 200 x 192) / 256 at 39.75.
    EXPECT_EQ(At(target, 9, r), 40);
    EXPECT_EQ(At(target, 9, r + 10), 160);
  }
  EXPECT_EQ(t.Matrix()[0], kOne); // the caller's matrix comes back
  EXPECT_GT(t.UpperMean(), t.Mean());
  EXPECT_LT(t.LowerMean(), t.Mean());
}

TEST(ImageTransform, PointsScaleAndRotation) {
  CKWImageTransform t;
  // tr0 (5, 5) -> (100, 50), tr1 (15, 5) -> (100, 70): a quarter turn at scale 2.
  t.SetFromPoints(TPoint{5 * kOne, 5 * kOne}, TPoint{100 * kOne, 50 * kOne}, TPoint{100 * kOne, 70 * kOne},
                  TPoint{15 * kOne, 5 * kOne});
  const TPoint p = t.MapPoint(TPoint{15 * kOne, 5 * kOne});
  EXPECT_EQ(p.x, 100 * kOne);
  EXPECT_EQ(p.y, 70 * kOne);
  const TPoint q = t.MapPoint(TPoint{5 * kOne, 6 * kOne});
  EXPECT_EQ(q.x, 98 * kOne);
  EXPECT_EQ(q.y, 50 * kOne);
  t.Scale(kOne / 2);
  EXPECT_EQ(t.Matrix()[1], kOne);
  t.Rotate(static_cast<int32_t>(3.14159265 * kOne)); // half a turn
  EXPECT_NEAR(t.Matrix()[1], -kOne, 2);
  EXPECT_NEAR(t.Matrix()[2], kOne, 2);
  EXPECT_THROW(t.SetFromPoints(TPoint{}, TPoint{}, TPoint{}, TPoint{}), NBase::ERange);
}

TEST(ImageTransform, EmptyImagesAndTinyOrFarWindowsAreSafe) {
  CKWImageTransform t;
  CKWImage target, empty;
  EXPECT_THROW(t.Transform(target), NBase::ENullPtr);
  target.CreateBySizeInPixels(1, 8, 8);
  EXPECT_THROW(t.Transform(target), NBase::ENullPtr); // no source
  t.SetSource(&empty);
  EXPECT_THROW(t.Transform(target), NBase::ENullPtr);
  for (int size : {1, 2, 3}) {
    CKWImage source;
    Texture(source, size, size);
    t.SetSource(&source);
    for (int32_t scale : {kOne, 1000 * kOne, -kOne}) {
      t.SetMatrix(scale, 0, 0, scale);
      t.SetAnchors(TPoint{0, 0}, TPoint{4 * kOne, 4 * kOne});
      for (int mode : {0, 1, 2}) {
        t.SetNormalization(mode);
        t.Transform(target);
      }
    }
  }
  // A window far outside the image: every sample outside, filled with the start value.
  CKWImage source;
  Texture(source, 50, 50);
  t.SetSource(&source);
  t.SetMatrix(kOne, 0, 0, kOne);
  t.SetAnchors(TPoint{INT32_MAX - 10 * kOne, -INT32_MAX + 10 * kOne}, TPoint{0, 0});
  int32_t c = 0;
  EXPECT_TRUE(t.Sample(target, 2 * kOne, c));
  EXPECT_EQ(At(target, 3, 3), 1);
}

} // namespace

#include "legacy/lib2x/tracker/MotionScene.h"

#include <gtest/gtest.h>

#include "legacy/lib2x/tracker/TrackerTesting_test.h"

#include <string>

#include "legacy/lib2x/base/Exception.h"

namespace ynq {
namespace {

using test::Plane;

void Block(TCImageView<TTGray>& image, int x0, int y0, int w, int h, uint8_t value = 255) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      image.At(x, y).y = value;
}

std::string What(const std::function<void()>& f) {
  try {
    f();
  } catch (const CException& e) {
    return e.what();
  }
  return "";
}

TEST(Lib2xMotionScene, ThresholdingAtHalfSizeAndItsErrors) {
  TCImageView<TTGray> in = Plane(8, 6, 0), out;
  in.At(5, 3).y = 20; // one pixel of the 2 x 2 block (4..5, 2..3) at the threshold
  ThresholdScaled(in, out, 2, 20);
  ASSERT_EQ(out.dx, 4);
  ASSERT_EQ(out.dy, 3);
  EXPECT_EQ(out.At(2, 1).y, 255);
  EXPECT_EQ(out.At(1, 1).y, 0);
  ThresholdScaled(in, out, 1, 21);
  EXPECT_EQ(out.At(5, 3).y, 0);
  EXPECT_EQ(What([&] { ThresholdScaled(TCImageView<TTGray>(), out, 2, 1); }),
            "Exception [main/lib/tracker/scene:85] - Invalid range");
  EXPECT_EQ(What([&] { ThresholdScaled(in, out, 4, 1); }),
            "Exception [main/lib/tracker/scene:99] - not implemented with this scaledown parameter");
  EXPECT_EQ(What([&] { ThresholdScaled(in, out, 3, 1); }),
            "Exception [main/lib/tracker/scene:107] - not implemented with this scaledown parameter");
}

// Rectangles have boundary walks of 2 (w - 1) + 2 (h - 1) moves: 8 points are too few, 14
// keep every 3rd point, 16 every 7th.
TEST(Lib2xMotionScene, ContourLengthsDecideThePointStep) {
  struct Case {
    int w, h;
    int points; // -1: dropped
  } cases[] = {{3, 3, -1}, {5, 4, 5}, {5, 5, 3}};
  for (const Case& c : cases) {
    TCImageView<TTGray> image = Plane(20, 20, 0);
    Block(image, 5, 5, c.w, c.h);
    TContourList list;
    TraceRegions(list, image, 7, 10, INT_MAX);
    if (c.points < 0) {
      EXPECT_TRUE(list.polygons.empty()) << c.w << "x" << c.h;
      continue;
    }
    ASSERT_EQ(list.polygons.size(), 1u) << c.w << "x" << c.h;
    EXPECT_EQ(list.polygons.front().Count(), c.points);
    EXPECT_EQ(image.At(5, 5).y, 2); // the boundary is marked visited
    EXPECT_EQ(image.At(5 + c.w - 1, 5 + c.h - 1).y, 2);
  }
  // A contour reaching the maximum length is dropped.
  TCImageView<TTGray> image = Plane(40, 40, 0);
  Block(image, 5, 5, 20, 20);
  TContourList list;
  TraceRegions(list, image, 7, 10, 30);
  EXPECT_TRUE(list.polygons.empty());
}

TEST(Lib2xMotionScene, RegionsNestedBlobsAndTheFiftyLargest) {
  CMotionScene scene;
  scene.Init(400, 300, CRefData());
  scene.threshold = 30;
  TCImageView<TTGray> difference = Plane(400, 300, 0);
  // A ring with a blob in its hole, and a region running off the image's edge.
  Block(difference, 20, 20, 100, 100, 90);
  Block(difference, 40, 40, 60, 60, 0);
  Block(difference, 60, 60, 20, 20, 90);
  Block(difference, 300, 100, 100, 50, 90);
  scene.ProcessDifference(difference);
  ASSERT_EQ(scene.polygons.size(), 2u);
  const CPolygon& ring = scene.polygons.front();
  EXPECT_NEAR(ring.left, 20, 2);
  EXPECT_NEAR(ring.right, 120, 3);
  const CPolygon& edge = scene.polygons.back();
  EXPECT_LE(edge.right, 398); // traced inside the cleared borders
  EXPECT_NEAR(scene.fillRatio, (100.0 * 100 - 60 * 60 + 20 * 20 + 100 * 50) / (400 * 300), 0.002);

  // 60 regions: the 10 smallest go.
  TCImageView<TTGray> many = Plane(640, 480, 0);
  for (int i = 0; i < 60; ++i) {
    const int size = i < 10 ? 10 : 16;
    Block(many, 20 + (i % 10) * 60, 20 + (i / 10) * 70, size, size, 99);
  }
  CMotionScene crowd;
  crowd.Init(640, 480, CRefData());
  crowd.threshold = 30;
  crowd.ProcessDifference(many);
  ASSERT_EQ(crowd.polygons.size(), 50u);
  for (const CPolygon& p : crowd.polygons)
    EXPECT_GE(p.top, 90);
}

} // namespace
} // namespace ynq

/*
 * Checks the ground mapping against linear calibrators whose results can be worked out by hand:
 * world x is (X - 1000) / 200 and world y is Y / 100. The fixture sets calibrators and area but
 * leaves the flag down, so tests that map raise it themselves. Outputs start from odd values such
 * as -7 where a test must show that a refused call writes nothing.
 */
#include "legacy/lib1x/geometry/GroundCalibrator.h"
#include "legacy/lib1x/geometry/LinearCalibrator_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace NBase {
namespace {

using CLinear = kwtest::CLinearCalibrator;

class Lib1xGroundCalibrator : public ::testing::Test {
protected:
  Lib1xGroundCalibrator() {
    calibrator.SetCalibrators(std::make_shared<CLinear>(true, 1000, 200), std::make_shared<CLinear>(false, 0, 100));
    calibrator.SetArea(CPolygon({{2000, 2000}, {12000, 2000}, {12000, 10000}, {2000, 10000}}));
  }
  CGroundCalibrator calibrator;
};

TEST_F(Lib1xGroundCalibrator, AnswersFalseAndWritesNothingUntilCalibrated) {
  TKWPointF world(-7, -7);
  TKWPoint image(-7, -7);
  double d = -7;
  EXPECT_FALSE(calibrator.IsCalibrated());
  EXPECT_FALSE(calibrator.ImageToWorld(world, {5000, 5000}));
  EXPECT_FALSE(calibrator.PixelToWorld(world, {100, 100}, 640));
  EXPECT_FALSE(calibrator.GetDistance2(d, {5000, 5000}, {6000, 6000}));
  EXPECT_FALSE(calibrator.WorldToImage(image, {20, 50}));
  EXPECT_FALSE(calibrator.WorldToImageAtHeight(image, 20, 50, 1.7));
  EXPECT_EQ(world, TKWPointF(-7, -7));
  EXPECT_EQ(image, TKWPoint(-7, -7));
  EXPECT_EQ(d, -7);
  // The area test does not look at the flag.
  EXPECT_TRUE(calibrator.IsInCalibratedArea({5000, 5000}, true));
}

TEST_F(Lib1xGroundCalibrator, MapsImageToWorldAndBack) {
  calibrator.SetCalibrated(true);
  TKWPointF w;
  EXPECT_TRUE(calibrator.ImageToWorld(w, {5000, 6000}));
  EXPECT_EQ(w, TKWPointF(20, 60));
  EXPECT_FALSE(calibrator.ImageToWorld(w, {500, 6000})); // outside the area, but written
  EXPECT_EQ(w, TKWPointF(-2.5, 60));
  EXPECT_TRUE(calibrator.PixelToWorld(w, {200, 200}, 640)); // virtual (5120, 5120)
  EXPECT_EQ(w, TKWPointF(20.6, 51.2));

  // World values go back through the iso-lines and are rounded, so the integer point must return
  // exactly; (2001, 9999) lies one unit inside a corner of the area.
  for (TKWPoint p : {TKWPoint(5000, 6000), TKWPoint(2001, 9999), TKWPoint(11873, 2222)}) {
    TKWPoint back;
    ASSERT_TRUE(calibrator.ImageToWorld(w, p));
    ASSERT_TRUE(calibrator.WorldToImage(back, w));
    EXPECT_EQ(back, p);
  }
  double d2 = 0;
  EXPECT_TRUE(calibrator.GetDistance2(d2, {5000, 6000}, {5600, 6400})); // 3 m and 4 m
  EXPECT_DOUBLE_EQ(d2, 25);
  EXPECT_FALSE(calibrator.GetDistance2(d2, {5000, 6000}, {500, 6000}));
  // 20 pixels in a frame 640 wide are 512 virtual units, 5.12 m along y.
  EXPECT_TRUE(calibrator.GetPixelDistance2(640, d2, {200, 200}, {200, 220}));
  EXPECT_NEAR(d2, 5.12 * 5.12, 1e-9);

  TKWPoint q1, q2;
  // The angle is only close to a quarter turn; rounding to whole image points absorbs the
  // difference.
  ASSERT_TRUE(calibrator.GetRotatedImagePoints(q1, q2, {5000, 5000}, {5200, 5000}, 3.14159265358979 / 2));
  EXPECT_EQ(q1, TKWPoint(5000, 5100)); // one metre along x turned to one along y
  EXPECT_EQ(q2, TKWPoint(5000, 4900));
}

TEST_F(Lib1xGroundCalibrator, ParallelIsoLinesLeaveTheOutputUntouched) {
  // Both calibrators measure along x, so the lines for 1 m stand at x = 100 and x = 150 and never
  // cross.
  calibrator.SetCalibrators(std::make_shared<CLinear>(true, 0, 100), std::make_shared<CLinear>(true, 50, 100));
  calibrator.SetCalibrated(true);
  TKWPoint out(-3, -3);
  TKWPointF outF(-3, -3);
  EXPECT_FALSE(calibrator.WorldToImage(out, {1, 1}));
  EXPECT_FALSE(calibrator.WorldToImageF(outF, {1, 1}));
  EXPECT_EQ(out, TKWPoint(-3, -3));
  EXPECT_EQ(outF, TKWPointF(-3, -3));
}

TEST_F(Lib1xGroundCalibrator, GridFillsCellByCellThenServesTheMapping) {
  calibrator.SetGrid(16, 12);
  calibrator.SetCalibrated(true);
  TKWPointF direct;
  ASSERT_TRUE(calibrator.ImageToWorld(direct, {5000, 6000}));
  EXPECT_EQ(direct, TKWPointF(20, 60)); // not complete yet: the direct mapping
  for (int cy = 0; cy < 12; ++cy)
    for (int cx = 0; cx < 16; ++cx) {
      // The cell's own point is the one the grid judges it by, so grid and polygon must agree. The
      // calls with exact false fill all 192 cells, which the mapping below needs.
      const TKWPoint v = GetVirtualPointByPixel({cx, cy}, 16);
      EXPECT_EQ(calibrator.IsInCalibratedArea(v, false), calibrator.IsInCalibratedArea(v, true)) << cx << "," << cy;
    }
  EXPECT_FALSE(calibrator.IsInCalibratedArea({-2000, 5000}, false)); // outside the grid
  // Every cell computed: the grid's values, sixteenths of a metre of the cell's own point.
  TKWPointF w;
  EXPECT_TRUE(calibrator.ImageToWorld(w, {5000, 6000}));
  const TKWPoint cell = GetVirtualPointByPixel(GetPixelPointByVirtual({5000, 6000}, 16), 16);
  EXPECT_EQ(cell, TKWPoint(5120, 6144));
  // x is 20.6 * 16 = 329.6, stored as 330, so 20.625 m; y is 983 sixteenths, 61.4375 m.
  EXPECT_EQ(w, TKWPointF(static_cast<int>((5120 - 1000) / 200.0 * 16 + 0.5) / 16.0, static_cast<int>(61.44 * 16 + 0.5) / 16.0));
  EXPECT_NE(w, direct);
  EXPECT_FALSE(calibrator.ImageToWorld(w, {16384, 100})); // a cell outside the area
}

TEST_F(Lib1xGroundCalibrator, GridCellsMayBeComputedFromSeveralThreads) {
  calibrator.SetGrid(40, 30);
  calibrator.SetCalibrated(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 40 * 30; ++i) {
        // 7 shares no factor with 1200, so each thread visits every cell once, and the offset
        // makes the threads start apart: thread 1 begins at cell 301, then takes 308.
        const int cell = (i * 7 + t * 301) % (40 * 30);
        const TKWPoint v = GetVirtualPointByPixel({cell % 40, cell / 40}, 40);
        EXPECT_EQ(calibrator.IsInCalibratedArea(v, false), calibrator.IsInCalibratedArea(v, true));
        TKWPointF w;
        calibrator.ImageToWorld(w, v);
      }
    });
  for (auto& thread : threads)
    thread.join();
  TKWPointF w;
  EXPECT_TRUE(calibrator.ImageToWorld(w, GetVirtualPointByPixel({20, 15}, 40)));
  const TKWPointF direct = calibrator.DirectWorld(GetVirtualPointByPixel({20, 15}, 40));
  // The direct x is 35.96 m and the grid's is 575 / 16 = 35.9375 m, so equality here shows that
  // the grid answered.
  EXPECT_EQ(w, TKWPointF(static_cast<int>(direct.x * 16 + 0.5) / 16.0, static_cast<int>(direct.y * 16 + 0.5) / 16.0)); // complete
}

TEST_F(Lib1xGroundCalibrator, HeightModelLiftsTheGroundPoint) {
  calibrator.SetCalibrated(true);
  TKWPoint out;
  // Without a height model the ground point itself.
  ASSERT_TRUE(calibrator.WorldToImageAtHeight(out, 20, 60, 1.7));
  EXPECT_EQ(out, TKWPoint(5000, 6000));

  // Vertical references straight up, the second reference horizontal, heights measured on the
  // line x = 8000 with one metre per 1000 units above y = 9000.
  CGroundCalibrator::THeightModel model;
  model.height = std::make_shared<CLinear>(false, 9000, -1000);
  // The reference H is the line x = 8000; the height line for 1.7 m is y = 9000 - 1700 = 7300,
  // which gives the expected y, while x stays that of the ground point.
  model.reference.SetThroughPoints(8000, 0, 8000, 1);
  model.d1 = {0, -1};
  model.d2 = {1, 0};
  calibrator.SetHeightModel(model);
  ASSERT_TRUE(calibrator.WorldToImageAtHeight(out, 20, 60, 1.7));
  EXPECT_EQ(out, TKWPoint(5000, 7300));

  // A second reference parallel to H: no p2, the output stays.
  model.d2 = {0, 1};
  calibrator.SetHeightModel(model);
  out = {-1, -1};
  EXPECT_FALSE(calibrator.WorldToImageAtHeight(out, 20, 60, 1.7));
  EXPECT_EQ(out, TKWPoint(-1, -1));

  // skip switches lifting off even though the height calibrator is still set, so the ground point
  // comes back.
  model.skip = true;
  calibrator.SetHeightModel(model);
  ASSERT_TRUE(calibrator.WorldToImageAtHeight(out, 20, 60, 1.7));
  EXPECT_EQ(out, TKWPoint(5000, 6000));
}

} // namespace
} // namespace NBase

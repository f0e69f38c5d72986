/*
 * Checks the calibrator against two references. CCalibrator3D is configured from four ground
 * corners and two poles projected by the pinhole formula in Camera, so its answers can be compared
 * with known metres. The line and pixel helpers of CCalibrator2D run on the flat-ground
 * calibrator, whose linear scale makes the expected values easy to work out by hand.
 */
#include "legacy/lib2x/calib/Calibrator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/CameraCalibration_test.h"
#include "legacy/lib2x/calib/FlatGround_test.h"

namespace ynq {
namespace {

using test::Camera;
using test::CameraConfiguration;

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

TEST(CCalibrator3D, MapsTheCameraGroundBothWays) {
  CCalibrator3D c;
  ASSERT_TRUE(c.Configure(CameraConfiguration()));
  ASSERT_TRUE(c.IsConfigured());
  EXPECT_TRUE(c.HasHorizon());  // a tilted camera sees the horizon
  // All three points lie inside the calibrated rectangle, X from -3.5 to 3.5 and Y from 15 to 32.
  // Ground coordinates start at its corner, so (-1, 20) should read back as (2.5, 5).
  for (const auto& [x, y] : {std::pair{-1.0, 20.0}, std::pair{-2.0, 18.0}, std::pair{2.5, 30.0}}) {
    const TVirtPoint v = Camera(x, y);
    TGroundPoint g;
    ASSERT_TRUE(c.ImageToWorld(g, v)) << x << "," << y;
    EXPECT_NEAR(g.x, x + 3.5, 0.05);
    EXPECT_NEAR(g.y, y - 15, 0.1);
    TCPoint<int32_t> g16;
    ASSERT_TRUE(c.ImageToWorld16(g16, v));
    EXPECT_NEAR(g16.x, (x + 3.5) * 16, 1.5);
    EXPECT_NEAR(g16.y, (y - 15) * 16, 2);
    TVirtPoint back;
    ASSERT_TRUE(c.WorldToImage(back, g));
    EXPECT_NEAR(back.x, v.x, 2);
    EXPECT_NEAR(back.y, v.y, 2);
    EXPECT_TRUE(c.IsInValidArea(v));
    // The ground point lifted by 2 m lands where the camera sees it, and the height reads back.
    const TVirtPoint lifted = c.FromMeterToVirt(g, 2), truth = Camera(x, y, 2);
    // The allowed error grows with the pole's length in the image: 1.5 percent of it, plus 4 units
    // for rounding.
    const double slack = 0.015 * std::hypot(truth.x - v.x, truth.y - v.y) + 4;
    EXPECT_NEAR(lifted.x, truth.x, slack);
    EXPECT_NEAR(lifted.y, truth.y, slack);
    EXPECT_NEAR(c.GetHeight(truth, v), 2.0, 0.1);
  }
  // Two pixels 1 m apart across, on a 704-pixel frame.
  const TVirtPoint a = Camera(-0.5, 20), b = Camera(0.5, 20);
  // Starts at a value no squared distance can have, so an unwritten result would show.
  float d2 = -1;
  // With kVirtualUnits as the width, PixelToVirtual returns these coordinates unchanged, so
  // virtual points can be passed as pixels.
  EXPECT_TRUE(c.GetPixelDistance2(d2, kVirtualUnits, a, b));
  EXPECT_NEAR(d2, 1.0, 0.05);
  // Above the horizon nothing maps.
  CLine2D horizon;
  ASSERT_TRUE(c.GetHorizon(horizon));
  // Image y grows downwards, so subtracting 2000 moves the point above the horizon.
  const TVirtPoint sky{8192, static_cast<int32_t>(horizon.GetY(8192)) - 2000};
  TGroundPoint g;
  EXPECT_FALSE(c.ImageToWorld(g, sky));
  EXPECT_FALSE(c.IsInValidArea(sky));
  EXPECT_FALSE(c.GetPixelDistance2(d2, kVirtualUnits, a, sky));
  // d2 still held about 1 from the earlier call, so 0 proves that the failing call wrote it.
  EXPECT_EQ(d2, 0);
}

TEST(CCalibrator3D, ConfigurationRoundTripsAndLookupTablesAgree) {
  CCalibrator3D c;
  ASSERT_TRUE(c.Configure(CameraConfiguration()));
  const TVirtPoint v = Camera(1, 25);
  TCPoint<int32_t> direct;
  ASSERT_TRUE(c.ImageToWorld16(direct, v));
  EXPECT_TRUE(c.GetInfo()->GetBool(Token("Success"), false));

  CCalibrator3D copy;
  // The exported tree has to carry the whole calibration without loss, as the copy must give
  // exactly the same sixteenths.
  ASSERT_TRUE(copy.Configure(c.GetConfig()));
  TCPoint<int32_t> again;
  ASSERT_TRUE(copy.ImageToWorld16(again, v));
  EXPECT_EQ(again, direct);

  copy.RequestLookupTables();
  EXPECT_TRUE(copy.LookupTablesRequested());
  copy.BuildLookupTables(25);
  EXPECT_TRUE(copy.LookupTablesBuilt());
  TCPoint<int32_t> table;
  ASSERT_TRUE(copy.ImageToWorld16(table, v));
  // The table may differ from the direct conversion by one step, a sixteenth of a metre or 6.25
  // cm.
  EXPECT_NEAR(table.x, direct.x, 1);
  EXPECT_NEAR(table.y, direct.y, 1);
}

TEST(CCalibrator3D, NotConfiguredAnswersNothing) {
  // Text under two keys that normally hold numbers, with the other corners and distances absent.
  CRefData wrongTypes;
  wrongTypes->AddString(Token("X0Virtual"), "left");
  wrongTypes->AddString(Token("Distance01"), "far");
  for (const CRefData& tree : {CRefData(), wrongTypes}) {
    CCalibrator3D c;
    EXPECT_FALSE(c.Configure(tree));
    EXPECT_FALSE(c.IsConfigured());
    // The sevens are markers that make a write to an output visible; v is compared with them after
    // the failed call.
    TGroundPoint g{7, 7};
    TCPoint<int32_t> g16{7, 7};
    TVirtPoint v{7, 7};
    EXPECT_FALSE(c.ImageToWorld(g, {8000, 12000}));
    EXPECT_FALSE(c.ImageToWorld16(g16, {8000, 12000}));
    EXPECT_FALSE(c.WorldToImage(v, {1, 1}));
    EXPECT_EQ(v, (TVirtPoint{7, 7}));
    EXPECT_FALSE(c.IsInValidArea({8000, 12000}));
    EXPECT_FALSE(c.HasHorizon());
    EXPECT_EQ(c.GetHeight({8000, 9000}, {8000, 12000}), 0);
    c.BuildLookupTables(25);
    EXPECT_FALSE(c.LookupTablesBuilt());
    // The default is true here, so a missing Success entry would fail the check; the configured
    // case above uses false for the same reason.
    EXPECT_FALSE(c.GetInfo()->GetBool(Token("Success"), true));
  }
  // A calibrator that was configured and is given an unusable tree stops answering.
  CCalibrator3D c;
  ASSERT_TRUE(c.Configure(CameraConfiguration()));
  EXPECT_FALSE(c.Configure(wrongTypes));
  TGroundPoint g;
  // This point lies inside the rectangle of the first configuration, so an answer could only come
  // from the calibration that was replaced.
  EXPECT_FALSE(c.ImageToWorld(g, Camera(0, 20)));
}

TEST(CCalibrator2D, LineThroughFollowsTheHorizon) {
  const test::CFlatGroundCalibrator flat;
  const test::CFlatGroundCalibrator tilted(1024, 2000.f);
  // y falls by one unit for each unit of x, so 10000 - 8000 = 2000 at the crossing.
  const CLine2D slanted(0, 10000, 4000, 6000, 1e-6f);  // meets the horizon y = 2000 at x = 8000
  struct Case {
    const CCalibrator2D* calibrator;
    CLine2D line;
    TGroundPoint through;
    TGroundPoint expectedOther;  // a second point of the answer
  };
  // The first case keeps the slope of -1: from (1000, 1000) it reaches (2000, 0). The last line is
  // level like the horizon and never meets it, so the answer is the level line y = 9000.
  const Case cases[] = {
      {&flat, slanted, {1000, 1000}, {2000, 0}},                               // parallel to the line
      {&tilted, slanted, {1000, 9000}, {8000, 2000}},                          // through the crossing
      {&tilted, CLine2D(0, 500, 1, 500, 1e-6f), {300, 9000}, {5000, 9000}},    // parallel to the horizon
  };
  for (const Case& c : cases) {
    CLine2D out;
    c.calibrator->GetLineThrough(c.line, c.through, out);
    // Two distinct points fix a line whatever the scale of its coefficients; the limit on the
    // squared distance means within 0.1 unit.
    EXPECT_LT(out.SquaredDistanceTo(c.through.x, c.through.y), 1e-2f);
    EXPECT_LT(out.SquaredDistanceTo(c.expectedOther.x, c.expectedOther.y), 1e-2f);
  }
}

TEST(CCalibrator2D, PixelsBecomeVirtualUnitsWithRounding) {
  EXPECT_EQ(PixelToVirtual(0, 704), 0);
  EXPECT_EQ(PixelToVirtual(704, 704), kVirtualUnits);
  EXPECT_EQ(PixelToVirtual(1, 704), 23);    // (16384 + 352) / 704
  EXPECT_EQ(PixelToVirtual(100, 0), 0);     // no frame: no division
  test::CFlatGroundCalibrator flat(1024);
  TGroundPoint g;
  ASSERT_TRUE(flat.PixelToWorld(g, {352, 176}, 704));
  // Pixel 352 of 704 is 8192 virtual units, and 8192 / 1024 units a metre gives 8 m; 176 gives
  // 4096 units and 4 m.
  EXPECT_FLOAT_EQ(g.x, 8.f);
  EXPECT_FLOAT_EQ(g.y, 4.f);
}

} // namespace
} // namespace ynq

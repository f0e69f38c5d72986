/*
 * Checks the distance settings, the gap score and the fusion test against numbers worked out by
 * hand, and a larger table of polygon pairs against a Python script. The ground cases use a flat
 * calibrator, where pixel gaps convert to metres by a fixed factor.
 */
#include "legacy/lib2x/tracker/Proximity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/FlatGround_test.h"
#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq::tracker {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

using test::Poly;

// The corners are the outline points themselves, so Rect(0, 0, 10, 10) and Rect(20, 0, 30, 10) lie
// exactly 10 pixels apart.
CPolygon Rect(int l, int t, int r, int b) { return Poly({{l, t}, {r, t}, {r, b}, {l, b}}); }

TEST(Lib2xProximity, SettingsFromTheModeConfiguration) {
  CFigureProximity s;
  s.Configure(nullptr, 640, 480, CRefData());
  // A quarter of 640 is 160: 30 % of it is 48, and 1 % rounds to 2, squared 4.
  EXPECT_EQ(s.maxFollowingDistance, 48);
  EXPECT_EQ(s.fusionDistanceSquared, 4);
  EXPECT_EQ(s.fusionGroundLimit, -1);
  EXPECT_FLOAT_EQ(s.hysteresis, 1.5f);
  EXPECT_EQ(s.maxFollowingDistanceHysteresisSquared, 48 * 48 * 150 * 150 / 10000);

  // The same object is configured again, so the new values must replace the old: 0.5 m gives 0.25
  // x 16 = 4, 10 % of 80 is 8, and hysteresis 0 gives a factor of 1.
  CRefData tree;
  tree->AddDouble(Token("FusionDistanceMeter"), 0.5);
  tree->AddInt(Token("FollowingHysteresisToCollusion"), 0);
  tree->AddInt(Token("MaxFollowingDistance"), 10);
  s.Configure(nullptr, 320, 240, tree);
  EXPECT_EQ(s.fusionGroundLimit, 4);
  EXPECT_EQ(s.maxFollowingDistance, 8);
  EXPECT_FLOAT_EQ(s.hysteresisSquared, 1.f);
}

TEST(Lib2xProximity, OverlapScoresAndTheNearFlag) {
  bool near = false;
  // One rectangle lies wholly inside the other, which must count as intersecting; the shared
  // centroid (20, 20) then gives the lowest score.
  EXPECT_EQ(PolygonGap(near, 100, Rect(0, 0, 40, 40), Rect(10, 10, 30, 30)), INT32_MIN);
  EXPECT_TRUE(near);
  // Centroids (20, 20) and (30, 20): c = 100.
  EXPECT_EQ(PolygonGap(near, 100, Rect(0, 0, 40, 40), Rect(10, 0, 50, 40)), -21474836);
  // Apart by 10 pixels: distance 100, not below the limit 100.
  EXPECT_EQ(PolygonGap(near, 100, Rect(0, 0, 10, 10), Rect(20, 0, 30, 10)), 100);
  EXPECT_FALSE(near);
  // 101 is the smallest limit at which a squared distance of 100 is near.
  EXPECT_EQ(PolygonGap(near, 101, Rect(0, 0, 10, 10), Rect(20, 0, 30, 10)), 100);
  EXPECT_TRUE(near);
  // Far boxes (centres 5 and 105, half widths 5): their gap 90 squared x 256, and never near.
  EXPECT_EQ(PolygonGap(near, 10, Rect(0, 0, 10, 10), Rect(100, 0, 110, 10)), 8100 * 256);
  EXPECT_FALSE(near);
}

// Gap scores of a table of polygon pairs against an outside computation.
TEST(Lib2xProximity, GapScoresAgreeWithAnOutsideComputation) {
  // The table mixes nested, overlapping and separate shapes. The thin rectangle at (200, 200) has
  // a squared box gap above 5000 to each of the others, so it takes the x 256 path at every limit
  // below.
  const std::vector<CPolygon> polygons = {
      Rect(0, 0, 40, 40),
      Rect(10, 10, 30, 30),
      Rect(50, 5, 70, 35),
      Poly({{45, 45}, {80, 50}, {60, 90}}),
      Poly({{100, 0}, {130, 10}, {120, 40}, {95, 30}}),
      Poly({{38, 20}, {60, 18}, {58, 40}}),
      Rect(200, 200, 203, 260),
      Poly({{20, 20}, {21, 20}, {20, 21}}),
  };
  std::string cases;
  for (int limit : {0, 25, 400, 5000})
    for (size_t i = 0; i < polygons.size(); ++i)
      for (size_t j = 0; j < polygons.size(); ++j) {
        // Each pair is still tried in both orders.
        if (i == j)
          continue;
        auto points = [](const CPolygon& p) {
          std::string s;
          for (const auto& q : p.Points())
            s += " " + std::to_string(q.x) + " " + std::to_string(q.y);
          return s;
        };
        bool near = false;
        const int32_t score = PolygonGap(near, limit, polygons[i], polygons[j]);
        // One line a case: the limit, the points of both polygons, then the score and the near
        // flag as 0 or 1.
        cases += "gap " + std::to_string(limit) + " :" + points(polygons[i]) + " :" + points(polygons[j]) + " = " +
                 std::to_string(score) + " " + (near ? "1" : "0") + "\n";
      }
  const std::string path = test::TempPath("gaps");
  test::WriteFile(path, cases.data(), cases.size());
  std::string output;
  // EXPECT rather than ASSERT, so the temporary file is still removed after a failure.
  EXPECT_TRUE(test::RunPythonCheck("figure_measures.py", path, output)) << output;
  EXPECT_EQ(output, "ok\n");
  std::remove(path.c_str());
}

// On the ground: 1024 virtual units a metre, so at 320 pixels a metre is 20 pixels.
TEST(Lib2xProximity, FusionOnTheGroundAndInTheImage) {
  const test::CFlatGroundCalibrator calibrator(1024);
  CRefData tree;
  tree->AddDouble(Token("FusionDistanceMeter"), 1.0);
  CFigureProximity ground;
  ground.Configure(&calibrator, 320, 240, tree);
  ASSERT_EQ(ground.fusionGroundLimit, 16);
  // The gap of 15 pixels is 0.75 m, or 9 units against the limit of 16; the 25 pixels of the next
  // pair give 25 units.
  EXPECT_TRUE(IsFusionClose(Rect(0, 0, 20, 20), Rect(35, 0, 55, 20), ground));  // 0.75 m
  EXPECT_FALSE(IsFusionClose(Rect(0, 0, 20, 20), Rect(45, 0, 65, 20), ground)); // 1.25 m
  int32_t squared = 0;
  EXPECT_TRUE(OutlineGroundDistance(Rect(0, 0, 20, 20), ground, squared, Rect(60, 0, 80, 20)));
  // The distance is reported even though it is beyond the fusion limit: 40 pixels are 2 m, and 4 x
  // 16 = 64.
  EXPECT_EQ(squared, 64); // 2 m
  const test::CFlatGroundCalibrator unconfigured(1024, std::nullopt, false);
  ground.Configure(&unconfigured, 320, 240, tree);
  // One pixel apart would be close if it could be measured, so a missing ground position has to
  // yield false.
  EXPECT_FALSE(IsFusionClose(Rect(0, 0, 20, 20), Rect(21, 0, 41, 20), ground));
  EXPECT_FALSE(OutlineGroundDistance(Rect(0, 0, 20, 20), ground, squared, Rect(60, 0, 80, 20)));

  CFigureProximity image;
  image.Configure(nullptr, 320, 240, CRefData()); // fusion distance 1 pixel: squared 1
  // Touching edges have distance 0, below 1. Two pixels apart give 4, which already fails at the
  // boxes.
  EXPECT_TRUE(IsFusionClose(Rect(0, 0, 20, 20), Rect(20, 0, 40, 20), image));
  EXPECT_FALSE(IsFusionClose(Rect(0, 0, 20, 20), Rect(22, 0, 42, 20), image));

  TCPoint<float> v{3, 4};
  // Length 5 scaled to 10 doubles both parts; the second call asks for at least 11 and clears the
  // vector.
  RescaleVector(v, 10, 1);
  EXPECT_FLOAT_EQ(v.x, 6);
  EXPECT_FLOAT_EQ(v.y, 8);
  RescaleVector(v, 10, 11);
  EXPECT_EQ(v, (TCPoint<float>{0, 0}));
}

} // namespace
} // namespace ynq::tracker

#include "legacy/lib2x/tracker/NightCarRecogniser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/FlatGround_test.h"
#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Traffic runs down the image: the across direction is horizontal. 1024 virtual units a metre:
// 20 pixels a metre at 320.
CRefData Highway() {
  CRefData highway, line;
  line->AddInt(Token("X0"), 8192);
  line->AddInt(Token("Y0"), 2000);
  line->AddInt(Token("X1"), 8192);
  line->AddInt(Token("Y1"), 11000);
  highway->AddRefData(Token("DirectionLineVirtual"), line);
  return highway;
}

// A dark road with a little noise and lamps (centre x, y; 4 x 3 pixels at 250).
TCImageView<TTGray> Night(const std::vector<std::pair<int, int>>& lamps) {
  TCImageView<TTGray> frame = test::Plane(320, 240, 20);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      frame.At(x, y).y = uint8_t(20 + (x * 7 + y * 13) % 9);
  for (auto [cx, cy] : lamps)
    for (int y = cy - 1; y <= cy + 1; ++y)
      for (int x = cx - 2; x < cx + 2; ++x)
        frame.At(x, y).y = 250;
  return frame;
}

TEST(Lib2xNightCarRecogniser, OneRectanglePerCarAndNoneForASingleLamp) {
  const test::CFlatGroundCalibrator ground(1024);
  CNightCarRecogniser night;
  ASSERT_TRUE(night.Configure(CRefData(), Highway(), 320, 240, &ground));
  EXPECT_EQ(night.AreaThreshold(), 169);
  // Two cars side by side (lamps 1.7 m apart, 3 m between the cars) and a single lamp.
  night.Process(Night({{60, 100}, {94, 100}, {154, 100}, {188, 100}, {250, 200}}));
  ASSERT_EQ(night.Lights().size(), 5u);
  ASSERT_EQ(night.Cars().size(), 2u);
  std::vector<int> lefts;
  for (const CPolygon& car : night.Cars()) {
    lefts.push_back(car.left);
    EXPECT_EQ(car.Count(), 4);
    EXPECT_EQ(car.top, 99);
    EXPECT_EQ(car.bottom, 103);
  }
  std::sort(lefts.begin(), lefts.end());
  EXPECT_EQ(lefts, (std::vector<int>{58, 152}));
}

TEST(Lib2xNightCarRecogniser, LampShapesSizesAndTheLampLimit) {
  const test::CFlatGroundCalibrator ground(1024);
  CNightCarRecogniser night;
  ASSERT_TRUE(night.Configure(CRefData(), Highway(), 320, 240, &ground));
  TCImageView<TTGray> frame = test::Plane(320, 240, 10);
  auto blob = [&](int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        frame.At(x, y).y = 255;
  };
  blob(10, 10, 12, 3);  // both sides below 13: a lamp
  blob(40, 10, 13, 3);  // 13 x 3: rejected
  blob(70, 10, 14, 10); // ratio 1.4: a lamp
  blob(100, 10, 13, 13); // 169 pixels: a candidate
  blob(130, 10, 17, 10); // 170 pixels: too large
  night.Process(frame);
  EXPECT_EQ(night.Lights().size(), 3u);
  EXPECT_EQ(night.Rejected().size(), 1u);

  // 210 small lamps: only the first 200 take part; the pair made of the 201st and 202nd is
  // not paired.
  std::vector<std::pair<int, int>> many;
  for (int i = 0; i < 200; ++i)
    many.push_back({6 + (i % 20) * 15, 6 + (i / 20) * 12});
  many.push_back({100, 200});
  many.push_back({134, 200});
  night.Process(Night(many));
  EXPECT_EQ(night.Lights().size(), 202u);
  for (const CPolygon& car : night.Cars())
    EXPECT_LT(car.top, 190);
}

TEST(Lib2xNightCarRecogniser, UpperLampsOfAWideVehicleAreDropped) {
  const test::CFlatGroundCalibrator ground(1024);
  CNightCarRecogniser night;
  ASSERT_TRUE(night.Configure(CRefData(), Highway(), 320, 240, &ground));
  // Lower lamps 2.2 m apart; upper ones 2.15 m apart, 2 m above; a car 1.7 m wide elsewhere.
  night.Process(Night({{100, 150}, {144, 150}, {101, 110}, {144, 110}, {220, 60}, {254, 60}}));
  EXPECT_EQ(night.Cars().size(), 2u);
  ASSERT_EQ(night.Removed().size(), 1u);
  EXPECT_EQ(night.Removed().front().top, 109);
}

TEST(Lib2xNightCarRecogniser, NoCalibrationNoRecognition) {
  CNightCarRecogniser night;
  EXPECT_FALSE(night.Configure(CRefData(), Highway(), 320, 240, nullptr));
  const test::CFlatGroundCalibrator unconfigured(1024, std::nullopt, false);
  EXPECT_FALSE(night.Configure(CRefData(), Highway(), 320, 240, &unconfigured));
  night.Process(Night({{60, 100}, {94, 100}}));
  EXPECT_TRUE(night.Cars().empty());
  EXPECT_TRUE(night.Lights().empty());
}

} // namespace
} // namespace ynq

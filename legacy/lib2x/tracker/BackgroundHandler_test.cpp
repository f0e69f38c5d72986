/*
 * Runs CBackgroundHandler through Configure and Process with configurations that Mode() builds in
 * memory. The tests check which mode and variance threshold a type name and sensitivity lead to,
 * that the chosen model's primitives reach the caller, and that night mode turns two bright spots
 * into one vehicle. Each test configures a handler of its own, so no background carries over from
 * one case to the next.
 */
#include "legacy/lib2x/tracker/BackgroundHandler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/FlatGround_test.h"
#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// Sensitivity is added only when given, so a case can also check what happens without the key.
CRefData Mode(const char* type, std::optional<double> sensitivity = {}) {
  CRefData mode;
  mode->AddString(Token("DefaultBackgroundType"), type);
  if (sensitivity)
    mode->AddDouble(Token("Sensitivity"), *sensitivity);
  CRefData running;
  CVarBackground::GetDefaultConfiguration(running);
  mode->AddRefData(Token("RunningVarBackground"), running);
  return mode;
}

TEST(Lib2xBackgroundHandler, ModesAndTheRunningVarianceThreshold) {
  struct Case {
    const char* type;
    std::optional<double> sensitivity;
    // Without a sensitivity the threshold is 20; from 0 to 99 it falls from 33 to 0, with 60.5
    // giving 13. The lower-case name ends in mode 0, so names are matched by case.
    int mode, threshold;
  } cases[] = {{"RunningVarBackground", {}, 1, 20},          {"runningvarbackground", 99.0, 0, 0},
               {"NightModeThresholdingBackground", 0.0, 2, 33}, {"SimpleBackground", 60.5, 0, 13},
               {"", {}, 0, 20}};
  for (const Case& c : cases) {
    CBackgroundHandler h;
    h.Configure(Mode(c.type, c.sensitivity), CRefData(), CRefData(), 160, 120, nullptr);
    EXPECT_EQ(h.Mode(), c.mode) << c.type;
    EXPECT_EQ(h.RunningVarThreshold(), c.threshold) << c.type;
    // The threshold has to arrive in the running-variance model's own configuration too, even when
    // another mode is selected.
    float threshold = 0;
    h.RunningVar().AppliedConfiguration()->GetFloat(Token("Threshold"), threshold, 0);
    EXPECT_EQ(threshold, float(c.threshold));
  }
}

// Each model's primitives of a moving shape come through the filter; in night mode (here
// without a calibrator) nothing comes and the fill ratio is 0.
TEST(Lib2xBackgroundHandler, TheSelectedModelsPrimitivesPassTheFilter) {
  for (const char* type : {"RunningVarBackground", "SimpleBackground", "NightModeThresholdingBackground"}) {
    test::TScene scene(320, 240, 21);
    scene.shapes = {{40, 60, 40, 50, 3, 0, 70}};
    CBackgroundHandler h;
    h.Configure(Mode(type), CRefData(), CRefData(), 320, 240, nullptr);
    int64_t time = 50000;
    // The 162 frames end at n = 11, so a shape that starts at 40 and moves 3 pixels a frame is
    // expected near 40 + 33 = 73.
    for (int n = -150; n < 12; ++n, time += 40)
      h.Process(scene.Frame(n, nullptr), time);
    const bool night = std::string(type) == "NightModeThresholdingBackground";
    EXPECT_EQ(h.Primitives().size(), night ? 0u : 1u) << type;
    if (!night) {
      EXPECT_NEAR(h.Primitives().front().left, 40 + 3 * 11, 8) << type;
      EXPECT_GT(h.GetFilledAreaRatio(), 0.f) << type;
    } else {
      EXPECT_EQ(h.GetFilledAreaRatio(), 0.f);
    }
  }
}

// At night the recogniser's vehicle rectangles are the primitives.
TEST(Lib2xBackgroundHandler, NightModeGivesTheVehicles) {
  const test::CFlatGroundCalibrator ground(1024); // 20 pixels a metre at 320
  CRefData highway, line;
  for (auto [key, value] : {std::pair{"X0", 8192}, {"Y0", 2000}, {"X1", 8192}, {"Y1", 11000}})
    line->AddInt(Token(key), value);
  highway->AddRefData(Token("DirectionLineVirtual"), line);
  CBackgroundHandler h;
  h.Configure(Mode("NightModeThresholdingBackground"), highway, CRefData(), 320, 240, &ground);
  ASSERT_EQ(h.Mode(), 2);
  TCImageView<TTGray> frame = test::Plane(320, 240, 15);
  // Two spots, each 4 pixels wide and 3 high. Their centres are 34 pixels, or 1.7 m, apart, and
  // the single rectangle must begin at the left spot's edge, 100 - 2 = 98.
  for (int cx : {100, 134})
    for (int y = 119; y <= 121; ++y)
      for (int x = cx - 2; x < cx + 2; ++x)
        frame.At(x, y).y = 255;
  h.Process(frame, 1000);
  ASSERT_EQ(h.Primitives().size(), 1u);
  EXPECT_EQ(h.Primitives().front().left, 98);
  EXPECT_EQ(h.GetFilledAreaRatio(), 0.f);
}

} // namespace
} // namespace ynq

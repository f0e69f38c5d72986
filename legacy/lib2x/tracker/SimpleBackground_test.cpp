/*
 * Checks the frame-differencing motion detector and the background model built on it. The detector
 * gets flat grey planes at chosen times, so that its references, its grey threshold and its error
 * texts can be checked one by one; the order of calls matters, since one detector carries its
 * references through the whole test. The model is checked for the settings it writes back, then on
 * a generated scene whose still frames come first, so that the background is learned before the
 * shapes move.
 */
#include "legacy/lib2x/tracker/SimpleBackground.h"

#include <gtest/gtest.h>

#include <string>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/image/ScaleDown.h"
#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

using test::Plane;

TEST(Lib2xOldMotionDetector, ReferencesThresholdAndErrors) {
  COldMotionDetector d;
  d.Init(8, 4, 1.0);
  TCImageView<TTGray> motion = Plane(8, 4, 9);
  EXPECT_EQ(d.Process(Plane(8, 4, 100), 1000, motion), 0);
  EXPECT_EQ(d.Process(Plane(8, 4, 130), 1400, motion), 0); // under 500 ms: still one reference
  EXPECT_EQ(d.references_, 1);
  EXPECT_EQ(motion.At(0, 0).y, 0);
  // At 1500 the first reference is exactly 500 ms old, which is enough for a second one to be
  // kept.
  d.Process(Plane(8, 4, 100), 1500, motion);
  EXPECT_EQ(d.references_, 2);
  TCImageView<TTGray> frame = Plane(8, 4, 100);
  frame.At(1, 1).y = 111; // d = 5: no motion
  frame.At(2, 1).y = 112; // d = 6: motion
  EXPECT_EQ(d.Process(frame, 1600, motion), 255); // one pixel is above the area limit, 1 % of 32 (0)
  EXPECT_EQ(motion.At(1, 1).y, 0);
  EXPECT_EQ(motion.At(2, 1).y, 255);

  // Returns an empty string when nothing is thrown, so a missing error shows up as a failed
  // comparison.
  auto what = [&](const TCImageView<TTGray>& f, TCImageView<TTGray>& m) {
    try {
      d.Process(f, 2000, m);
    } catch (const CException& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  TCImageView<TTGray> small = Plane(4, 4, 0), none;
  EXPECT_EQ(what(none, motion), "Exception [main/lib/tracker/old_motion_detector:181] - Error by initializing motion "
                                "detector (Illegal frame dimension)");
  EXPECT_EQ(what(Plane(8, 4, 0), small),
            "Exception [main/lib/tracker/old_motion_detector:185] - Motion detector: frame and motioninfo not equal size");
  // The two images agree with each other but not with the 8 by 4 given to Init, so the equal-size
  // check lets them through to this one.
  EXPECT_EQ(what(small, small), "Exception [main/lib/tracker/old_motion_detector:189] - Motion detector: wrong picture size");
}

TEST(Lib2xSimpleBackground, ConfigurationWritesItsValuesBack) {
  CSimpleBackground b;
  CRefData config;
  config->AddInt(Token("BackgroundSensitivity"), 60);
  b.Configure(config, 320, 240);
  // Sensitivity 60 gives 13 and the default 39 below gives 20: more sensitivity means a lower
  // threshold.
  EXPECT_EQ(b.Threshold(), 13);
  // The fallback 0 differs from the expected value, so a key that was not written back fails here.
  EXPECT_EQ(b.AppliedConfiguration()->GetInt(Token("Threshold"), 0), -1);
  EXPECT_EQ(b.AppliedConfiguration()->GetInt(Token("SlowingTime"), 0), 2500);
  CSimpleBackground d;
  d.Configure(CRefData(), 320, 240);
  EXPECT_EQ(d.Threshold(), 20);
  EXPECT_EQ(d.AppliedConfiguration()->GetInt(Token("BackgroundSensitivity"), 0), 39);
  CRefData fixed;
  fixed->AddInt(Token("Threshold"), 7);
  d.Configure(fixed, 320, 240);
  EXPECT_EQ(d.Threshold(), 7);
}

// A textured scene with noise: after the background has learned the still scene, each moving
// shape gives a primitive and a still scene none.
TEST(Lib2xSimpleBackground, MovingShapesGivePrimitivesAndAStillSceneNone) {
  const int dx = 320, dy = 240;
  test::TScene scene(dx, dy, 11);
  scene.shapes = {{30, 40, 40, 50, 3, 0, 70}, {220, 150, 36, 30, -3, 0, -60}};
  CSimpleBackground b;
  b.Configure(CRefData(), dx, dy);
  int64_t time = 100000;
  TCImageView<TTGray> quarter;
  quarter.Create(dx / 4, dy / 4);
  for (int n = -150; n < 20; ++n, time += 40) {
    const TCImageView<TTGray> frame = scene.Frame(n, nullptr);
    ScaleDownGray(quarter, frame, 4);
    b.Process(quarter, frame, time);
    // The first 130 frames, 5.2 s at 40 ms, are left for learning.
    if (n >= -20 && n < 0) {
      EXPECT_TRUE(b.Polygons().empty()) << "still frame " << n;
    }
    if (n >= 10) {
      ASSERT_EQ(b.Polygons().size(), 2u) << "frame " << n;
      for (const test::TScene::TShape& sh : scene.shapes) {
        const int l = sh.x + sh.vx * n;
        // The tolerance of 8 pixels is two pixels of the quarter-size image.
        const bool found = std::any_of(b.Polygons().begin(), b.Polygons().end(), [&](const CPolygon& p) {
          return std::abs(p.left - l) <= 8 && std::abs(p.top - sh.y) <= 8 && std::abs(p.right - (l + sh.w)) <= 8 &&
                 std::abs(p.bottom - (sh.y + sh.h)) <= 8;
        });
        EXPECT_TRUE(found) << "shape at " << l << " frame " << n;
      }
    }
  }
  EXPECT_GT(b.FillRatio(), 0.f);
}

} // namespace
} // namespace ynq

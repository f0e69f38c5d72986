#include "legacy/lib2x/vca/StolenObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "legacy/lib2x/base/Clock.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/geometry/Polygon.h"
#include "legacy/lib2x/vca/ShelfScene_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

constexpr int kW = 160, kH = 120;

CRefData Config(const CRefData& masks, double sensitivity = 50) {
  CRefData config;
  config->AddRefData(Token("Masks"), masks);
  config->AddDouble(Token("Sensitivity"), sensitivity);
  return config;
}

struct Events : CVCAStolenObject::IEvents {
  void OnInit(int64_t time) override { inits.push_back(time); }
  void OnNormal(int64_t time) override { normals.push_back(time); }
  std::vector<int64_t> inits, normals;
};

// The box (x 60..99, y 44..77) with a few pixels of shelf around it.
CRefData BoxMasks() { return ShelfRectMasks(56, 40, 104, 82); }

TEST(Lib2xStolenObject, DirectionBoundsFromTheSensitivity) {
  // trunc(1024 cos^2) of 70, 50 and 30 degrees (Python: math.cos(math.radians(a)) ** 2 * 1024
  // gives 119.785, 423.092 and 768.0000000000001).
  const struct {
    float sensitivity;
    int lower, upper;
  } cases[] = {{0, -119, 119}, {50, -423, 423}, {100, -768, 768}};
  for (const auto& c : cases) {
    CVCAStolenObject object;
    ASSERT_TRUE(object.Configure(Config(BoxMasks(), c.sensitivity), kW, kH, 0));
    EXPECT_EQ(object.LowerBound(), c.lower) << c.sensitivity;
    EXPECT_EQ(object.UpperBound(), c.upper) << c.sensitivity;
  }
}

TEST(Lib2xStolenObject, GradientDirectionComparison) {
  // Scaling: (-100, 0) becomes (-24, 0) with the squared length 625 kept, not recomputed (576).
  int64_t n = 0, d = 0;
  CompareGradientDirections(n, d, -100, 0, 1, 0);
  EXPECT_EQ(d, 625);
  EXPECT_EQ(n, 576);
  CompareGradientDirections(n, d, 100, 100, 3, 0); // (100, 100) -> (25, 25) -> (6, 6), 20000 -> 1250 -> 78
  EXPECT_EQ(d, 78 * 9);
  EXPECT_EQ(n, -(18 * 18));
  // At sensitivity 50 gradients 50 to 130 degrees apart differ; near-parallel and
  // near-opposite ones are alike; a zero gradient always differs.
  const struct {
    int ax, ay, bx, by;
    bool differ;
  } cases[] = {
      {40, 0, 80, 0, false},  {40, 0, -40, 0, false}, {40, 0, 40, 30, false}, {40, 0, 40, 40, false},
      {40, 0, 25, 40, true},  {40, 0, 0, 40, true},   {40, 0, -25, 40, true}, {40, 0, -40, 30, false},
      {0, 0, 40, 0, true},    {0, 0, 0, 0, true},     {-90, 60, -90, 66, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GradientsDiffer(c.ax, c.ay, c.bx, c.by, -423, 423), c.differ)
        << c.ax << "," << c.ay << " / " << c.bx << "," << c.by;
}

TEST(Lib2xStolenObject, MaskRectangleOfAtLeast200Pixels) {
  // 16384 virtual units span 16384 pixels here, so the corners are exact.
  const int w = 16384;
  CVCAStolenObject narrow, enough;
  EXPECT_FALSE(narrow.Configure(Config(ShelfRectMasks(100, 100, 110, 119, w)), w, 200, 0));
  EXPECT_EQ(narrow.Reason(), "InsufficientMask");
  EXPECT_EQ(narrow.State(), CVCAStolenObject::kNotConfigured);
  EXPECT_EQ(narrow.Area().x1 - narrow.Area().x0, 10);
  EXPECT_EQ(narrow.Area().y1 - narrow.Area().y0, 19);
  EXPECT_TRUE(enough.Configure(Config(ShelfRectMasks(100, 100, 110, 120, w)), w, 200, 0));
  EXPECT_EQ(enough.Area().y1 - enough.Area().y0, 20);
  CVCAStolenObject outside;
  EXPECT_FALSE(outside.Configure(Config(ShelfRectMasks(20, 20, 25, 25)), kW, kH, 0));
  // Unconfigured, frames and aux data are refused without harm.
  CRefData details;
  CShelfScene scene;
  EXPECT_EQ(outside.Process(details, scene.Gray(true, 0), 40), 0.0f);
  EXPECT_FALSE(outside.SetAuxData(CRefData()));
  EXPECT_EQ(outside.GetAuxData()->Count(), 0);
}

TEST(Lib2xStolenObject, LearnsForMoreThanTenSecondsThenWorks) {
  Events events;
  CVCAStolenObject object;
  object.SetEvents(&events);
  ASSERT_TRUE(object.Configure(Config(BoxMasks()), kW, kH, 500));
  EXPECT_EQ(events.inits, std::vector<int64_t>{500});
  CShelfScene scene;
  int auxFlags = 0;
  for (int64_t t : {0, 5000, 10000, 10001, 10200, 10400}) {
    CRefData details;
    const float percent = object.Process(details, scene.Gray(true, 0), t);
    auxFlags += object.AuxChanged() ? 1 : 0;
    EXPECT_EQ(object.State(), t <= 10000 ? CVCAStolenObject::kConfiguring : CVCAStolenObject::kWorking) << t;
    EXPECT_EQ(object.AuxChanged(), t == 10001) << t;
    if (t <= 10001) {
      EXPECT_EQ(percent, 0.0f);
    }
    ASSERT_EQ(details->Count(), 2);
    EXPECT_EQ(details->GetItemName(0), "DetectPercent");
    EXPECT_EQ(details->GetItemName(1), "Masks");
  }
  EXPECT_EQ(auxFlags, 1);
  EXPECT_EQ(events.normals, std::vector<int64_t>{10001});
  EXPECT_GE(object.HighThreshold(), 10);
  EXPECT_GE(object.LowThreshold(), 5);
  // A new configuration learns again.
  ASSERT_TRUE(object.Configure(Config(BoxMasks()), kW, kH, 20000));
  EXPECT_EQ(object.State(), CVCAStolenObject::kConfiguring);
}

// 25 frames a second: ten seconds of learning with the box, `still` seconds more with it, then
// `gone` seconds of the scene the clip shows; the largest DetectPercent of each part.
struct Clip {
  float whileThere = 0, afterwards = 0;
};
Clip PlayClip(CVCAStolenObject& object, int stillS, int goneS, bool removeBox, int lightRampPerS) {
  CShelfScene scene;
  Clip clip;
  int64_t t = 0;
  for (int i = 0; i < 25 * (10 + stillS + goneS); ++i, t += 40) {
    const bool later = i >= 25 * (10 + stillS);
    const int light = static_cast<int>(lightRampPerS * t / 1000);
    CRefData details;
    const float p = object.Process(details, scene.Gray(!(later && removeBox), light), t);
    EXPECT_FALSE(std::isnan(p));
    float& worst = later ? clip.afterwards : clip.whileThere;
    worst = std::max(worst, p);
  }
  return clip;
}

// After ten seconds of learning and four with the box: taking it away leaves most of the
// reference's strong edges missing; noise and a lighting ramp (one grey level a second, 50 by
// the end) leave them in place.
TEST(Lib2xStolenObject, ARemovedBoxLeavesMostReferenceEdgesMissingAndAControlClipNone) {
  const struct {
    const char* clip;
    int laterS;
    bool removeBox;
    int rampPerS;
    float lowest, highest;
  } clips[] = {{"box taken away", 10, true, 0, 65.0f, 100.0f}, {"lighting ramp", 36, false, 1, 0.0f, 20.0f}};
  for (const auto& c : clips) {
    SCOPED_TRACE(c.clip);
    CVCAStolenObject object;
    ASSERT_TRUE(object.Configure(Config(BoxMasks()), kW, kH, 0));
    const Clip clip = PlayClip(object, 4, c.laterS, c.removeBox, c.rampPerS);
    EXPECT_LT(clip.whileThere, 10.0f);
    EXPECT_GE(clip.afterwards, c.lowest);
    EXPECT_LE(clip.afterwards, c.highest);
  }
}

TEST(Lib2xStolenObject, AFlatReferenceGivesZeroWithAReason) {
  CVCAStolenObject object;
  ASSERT_TRUE(object.Configure(Config(BoxMasks()), kW, kH, 0));
  TCImageView<TTGray> wall;
  wall.Create(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      wall.At(x, y).y = 120;
  float p = -1;
  for (int64_t t = 0; t <= 12000; t += 200) {
    CRefData details;
    p = object.Process(details, wall, t);
    ASSERT_FALSE(std::isnan(p)) << t;
  }
  EXPECT_EQ(object.State(), CVCAStolenObject::kWorking);
  EXPECT_EQ(p, 0.0f);
  EXPECT_EQ(object.Reason(), "No strong edge in the reference.");
}

TEST(Lib2xStolenObject, ARestoredReferenceSkipsLearningButNotItsTime) {
  CShelfScene scene;
  CVCAStolenObject learner;
  ASSERT_TRUE(learner.Configure(Config(BoxMasks()), kW, kH, 0));
  std::vector<TCImageView<TTGray>> frames;
  for (int i = 0; i < 8; ++i)
    frames.push_back(scene.Gray(i < 4, 0));
  CRefData details;
  for (int64_t t = 0; t <= 10040; t += 40) {
    learner.Process(details, frames[t / 40 % 2], t);
    // Half learned, there is no reference to hand out (it would stop the learning it came from).
    if (t == 5000) {
      EXPECT_FALSE(learner.GetAuxData()->HasKey(Token("Bck")));
    }
  }
  ASSERT_EQ(learner.State(), CVCAStolenObject::kWorking);
  const CRefData aux = learner.GetAuxData();

  Events events;
  CVCAStolenObject restored;
  restored.SetEvents(&events);
  ASSERT_TRUE(restored.Configure(Config(BoxMasks()), kW, kH, 0));
  CRefData wrong;
  wrong->AddInt(Token("Bck"), 3);
  EXPECT_FALSE(restored.SetAuxData(wrong));
  EXPECT_FALSE(restored.SetAuxData(CRefData()));
  EXPECT_EQ(restored.Reason(), "No Bck field in aux data.");
  ASSERT_TRUE(restored.SetAuxData(aux));
  EXPECT_TRUE(events.normals.empty()); // still configuring
  bool flagged = false;
  for (int64_t t = 0; t <= 10040; t += 40) {
    restored.Process(details, frames[(t / 40 + 1) % 2 + 4], t); // other frames: the box is gone
    flagged = flagged || restored.AuxChanged();
  }
  EXPECT_EQ(restored.State(), CVCAStolenObject::kWorking);
  EXPECT_FALSE(flagged);
  EXPECT_EQ(restored.HighThreshold(), learner.HighThreshold());
  EXPECT_EQ(restored.LowThreshold(), learner.LowThreshold());
  CVCAStolenObject twin;
  ASSERT_TRUE(twin.Configure(Config(BoxMasks()), kW, kH, 0));
  // Restored while working, the reference is taken over at once.
  for (int64_t t = 0; t <= 10040; t += 40)
    twin.Process(details, frames[t / 40 % 2 + 4], t);
  ASSERT_TRUE(twin.SetAuxData(aux));
  EXPECT_EQ(twin.HighThreshold(), learner.HighThreshold());
}

TEST(Lib2xStolenObject, FramesThatDoNotHoldTheAreaAreNotLookedAt) {
  CVCAStolenObject object;
  ASSERT_TRUE(object.Configure(Config(BoxMasks()), kW, kH, 0));
  TCImageView<TTGray> small;
  small.Create(80, 60);
  CRefData details;
  EXPECT_EQ(object.Process(details, small, 40), 0.0f);
  EXPECT_EQ(object.Process(details, TCImageView<TTGray>{}, 80), 0.0f);
  // Times from the ends of the range: learning ends, nothing overflows.
  CVCAStolenObject extreme;
  ASSERT_TRUE(extreme.Configure(Config(BoxMasks()), kW, kH, INT64_MIN));
  CShelfScene scene;
  for (int64_t t : {INT64_MIN, INT64_MAX, INT64_MIN, int64_t{0}})
    EXPECT_EQ(extreme.Process(details, scene.Gray(true, 0), t), 0.0f);
  EXPECT_EQ(extreme.State(), CVCAStolenObject::kWorking);
  ynq::CManualClock clock;
  clock.step = 3;
  ynq::CScopedClock scope(clock);
  EXPECT_EQ(object.Run(0), 3); // an empty interval of the library's clock
}

} // namespace
} // namespace ynq

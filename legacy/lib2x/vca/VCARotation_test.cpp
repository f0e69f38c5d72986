#include "legacy/lib2x/vca/VCARotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/vca/Scenes_test.h"

namespace {

using namespace ynq;
using lib2xscenes::Render;
using lib2xscenes::TNoise;

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

CRefData Lines(std::initializer_list<CVCARotation::TLine> lines) {
  CRefData config, list;
  for (const CVCARotation::TLine& l : lines) {
    CRefData line;
    line->AddInt(Token("X0"), l.x0);
    line->AddInt(Token("Y0"), l.y0);
    line->AddInt(Token("X1"), l.x1);
    line->AddInt(Token("Y1"), l.y1);
    list->AppendRefData(line);
  }
  config->AddRefData(Token("Lines"), list);
  return config;
}

std::vector<bool> Bools(const CRefData& list) {
  std::vector<bool> out;
  for (int i = 0; list && i < list->Count(); ++i)
    out.push_back(list->At(i).type == rdtBool && list->At(i).value[0] != 0);
  return out;
}

TEST(Lib2xVCARotation, LinesSteppedAndCheckedAtTheWorkingWidth) {
  CVCARotation rotation;
  ASSERT_TRUE(rotation.Configure(Lines({{0, 1000, 16384, 1000}}), 320, 240, 0));
  ASSERT_EQ(rotation.TranslatedLines().size(), 1u);
  const CVCARotation::TTransLine& t = rotation.TranslatedLines()[0];
  EXPECT_EQ(t.n, 320);
  EXPECT_EQ(t.start_y, 20 * 65536); // (320 * 1000 + 8192) / 16384
  EXPECT_EQ(t.step_x, 65536);
  EXPECT_EQ(t.normal_x, 0);
  EXPECT_EQ(t.normal_y, -65536);
  EXPECT_EQ(rotation.SearchRange(), 5);
  EXPECT_EQ(rotation.HipassLimit(), 3);
  EXPECT_EQ(Bools(rotation.Information()->GetRefData(Token("LineStatus"))), std::vector<bool>{true});

  // 256 virtual units or less, or far off the picture: not configured, and the status says
  // which line.
  EXPECT_FALSE(rotation.Configure(Lines({{0, 1000, 16384, 1000}, {100, 100, 300, 100}, {0, 0, 0, 2147483647}}), 320, 240, 0));
  EXPECT_EQ(Bools(rotation.Information()->GetRefData(Token("LineStatus"))), (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(rotation.GetReason().empty());
  EXPECT_EQ(rotation.GetConfig()->Count(), 0);
}

TEST(Lib2xVCARotation, LineShareOfOffsets) {
  struct TCase {
    const char* name;
    std::vector<int32_t> offsets;
    int32_t share;
  };
  const int32_t none = 10; // range 5: 2R is "not found"
  std::vector<int32_t> steady(100, 2), gaps(100, 2), step(100, 0), nothing(100, none);
  for (int i = 0; i < 100; i += 10)
    gaps[static_cast<size_t>(i)] = none;
  for (int i = 50; i < 100; ++i)
    step[static_cast<size_t>(i)] = 4;
  const TCase cases[] = {
      {"steady", steady, 65536},
      // 90 % found at a constant distance.
      {"every tenth missing", gaps, 90 * 65536 / 100},
      // A jump of 4 over the limit 3: the samples whose window of -8..7 straddles it are bad,
      // 43 to 57.
      {"a jump", step, 85 * 65536 / 100},
      {"nothing found", nothing, 0},
      // Fewer samples than the mirror is wide: no read past them.
      {"three samples", {1, 1, 1}, 65536},
      {"one sample", {-2}, 65536},
      {"one missing sample", {none}, 0},
      {"no samples", {}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CVCARotation::LineShare(c.offsets, 5, 3), c.share);
  }
}

TEST(Lib2xVCARotation, FindsItsBarsAndLosesThemWhenTheSceneMoves) {
  // Lines along the top edges of the bars at rows 40, 112 and 176, one drawn right to left.
  const int w = 320, h = 240;
  const auto v = [&](int pixel) { return (pixel * 16384 + w / 2) / w; };
  CVCARotation rotation;
  ASSERT_TRUE(rotation.Configure(Lines({{v(10), v(40), v(300), v(40)}, {v(300), v(112), v(20), v(112)}, {v(30), v(176), v(250), v(176)}}),
                                 w, h, 0));
  TNoise noise;
  TCImageView<TTGray> scene, moved, copy;
  Render(scene, w, h, noise, 6, 0, true, false);
  Render(moved, w, h, noise, 6, 25, true, false);
  copy.Create(w, h);
  for (int y = 0; y < h; ++y)
    std::memcpy(copy.Row(y), scene.Row(y), w);
  float share = 0;
  CRefData details;
  for (int64_t t = 0; t <= 20000; t += 200) {
    details = CRefData();
    share = rotation.Process(details, scene, t);
    if (t <= 5000) {
      ASSERT_EQ(share, 100.0f) << t;
    }
  }
  EXPECT_GT(share, 95.0f);
  EXPECT_EQ(Bools(details->GetRefData(Token("IsGood"))), (std::vector<bool>{true, true, true}));
  EXPECT_NEAR(details->GetDouble(Token("DetectPercent"), -1), 100.0 - share, 1e-3);
  // The equalisation worked on a copy: the caller's frame is as it was.
  for (int y = 0; y < h; ++y)
    ASSERT_EQ(std::memcmp(copy.Row(y), scene.Row(y), w), 0) << y;
  // Turned: 25 pixels down, no edge within the search range of any line.
  for (int64_t t = 20200; t <= 80000; t += 200) {
    details = CRefData();
    share = rotation.Process(details, moved, t);
  }
  EXPECT_LT(share, 20.0f);
  EXPECT_EQ(Bools(details->GetRefData(Token("IsGood"))), (std::vector<bool>{false, false, false}));
}

TEST(Lib2xVCARotation, NoLinesAndHostileSettings) {
  TNoise noise;
  TCImageView<TTGray> scene;
  Render(scene, 40, 30, noise, 30, 0, true, true);
  CVCARotation rotation;
  CRefData config = Lines({});
  // Settings no caller would give: they must bound the search, not break it.
  config->AddDouble(Token("VirtualEdgeSearchRange"), 1e30);
  config->AddDouble(Token("VirtualEdgeHipassLimit"), -5);
  config->AddDouble(Token("DirectionTresh"), std::nan(""));
  config->AddInt(Token("EdgeMagnitudeTresh"), 2147483647);
  config->AddDouble(Token("MinRatioOfLine"), -1e30);
  ASSERT_TRUE(rotation.Configure(config, 40, 30, 0));
  CRefData details;
  for (int64_t t = 0; t <= 6000; t += 1000) {
    details = CRefData();
    EXPECT_EQ(rotation.Process(details, scene, t), 100.0f);
  }
  EXPECT_EQ(details->GetDouble(Token("DetectPercent"), -1), 0.0);
  // The same settings over lines of a few samples (a 300-unit line at width 40 is one pixel).
  CRefData short_ = Lines({{0, 8000, 300, 8000}, {16000, 0, 16384, 16384}});
  for (int i = 1; i < config->Count(); ++i) {
    CRefDataItem copy = config->At(i);
    short_->AppendItem(copy);
  }
  ASSERT_TRUE(rotation.Configure(short_, 40, 30, 0));
  for (int64_t t = 0; t <= 6000; t += 1000) {
    details = CRefData();
    const float share = rotation.Process(details, scene, t);
    EXPECT_TRUE(std::isfinite(share));
  }
  EXPECT_EQ(Bools(details->GetRefData(Token("IsGood"))).size(), 2u);
}

} // namespace

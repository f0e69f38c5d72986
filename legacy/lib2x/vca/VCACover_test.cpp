#include "legacy/lib2x/vca/VCACover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/vca/Scenes_test.h"

namespace {

using namespace ynq;
using lib2xscenes::Render;
using lib2xscenes::TNoise;

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

TEST(Lib2xVCACover, WarmUpWindowAndTheShareOfEdges) {
  CVCACover cover;
  CRefData config;
  config->AddInt(Token("Threshold"), 3);
  ASSERT_TRUE(cover.Configure(config, 320, 240, 0));
  EXPECT_GT(cover.MaskArea(), 319 * 239 - 1);
  // Only a settings update applies "Threshold".
  EXPECT_EQ(cover.EdgeThreshold(), 20);
  TNoise noise;
  TCImageView<TTGray> textured, flat;
  Render(textured, 320, 240, noise, 3, 0, false, true);
  Render(flat, 320, 240, noise, 0, 0, false, false);
  const TCImageView<TTGray> copy = [&] {
    TCImageView<TTGray> c;
    c.Create(320, 240);
    for (int y = 0; y < 240; ++y)
      std::memcpy(c.Row(y), textured.Row(y), 320);
    return c;
  }();
  float last = 0;
  for (int64_t t = 0; t <= 6000; t += 100) {
    CRefData details;
    last = cover.Process(details, textured, t);
    // Working only after more than 3000 ms since the first frame.
    if (t <= 3000) {
      EXPECT_EQ(last, 100.0f) << t;
    }
    EXPECT_TRUE(details->HasKey(Token("Masks")));
  }
  // Records 100 ms apart over a 3000 ms window: a record goes only once it lies more than
  // 3000 ms back.
  EXPECT_EQ(cover.WindowRecords(), 31);
  EXPECT_GT(last, 10.0f);
  EXPECT_LT(last, 100.0f);
  for (int y = 0; y < 240; ++y)
    ASSERT_EQ(std::memcmp(copy.Row(y), textured.Row(y), 320), 0) << "the caller's frame was changed";
  // Covered: the background goes flat and the share falls to nothing once the window has only
  // flat frames.
  for (int64_t t = 6100; t <= 14000; t += 100) {
    CRefData details;
    last = cover.Process(details, flat, t);
  }
  EXPECT_EQ(last, 0.0f);

  CRefData settings;
  settings->AddInt(Token("Threshold"), 5);
  EXPECT_TRUE(cover.UpdateSettings(settings));
  EXPECT_EQ(cover.EdgeThreshold(), 5);
  EXPECT_EQ(cover.WindowRecords(), 0);
}

TEST(Lib2xVCACover, HostileWindowsAndFrames) {
  TNoise noise;
  TCImageView<TTGray> frame, small;
  Render(frame, 80, 60, noise, 20, 0, true, true);
  Render(small, 40, 30, noise, 20, 0, true, true);
  for (int64_t window : {int64_t{-5}, int64_t{0}, int64_t{1}, int64_t{1} << 40}) {
    SCOPED_TRACE(window);
    CVCACover cover;
    CRefData config;
    config->AddInt64(Token("AvgTimeWindowMs"), window);
    ASSERT_TRUE(cover.Configure(config, 80, 60, 0));
    // Frames of one time and frames going back: a span of no time must not be divided by.
    for (int64_t t : {0, 0, 4000, 4000, 3000, 9000, 9000}) {
      CRefData details;
      const float share = cover.Process(details, frame, t);
      EXPECT_TRUE(std::isfinite(share));
      EXPECT_GE(share, 0.0f);
      EXPECT_LE(share, 100.0f);
    }
    CRefData details;
    // A frame not of the working size is not judged.
    EXPECT_EQ(cover.Process(details, small, 10000), 100.0f);
    EXPECT_EQ(cover.Process(details, TCImageView<TTGray>{}, 10000), 100.0f);
  }
  CVCACover unconfigured;
  CRefData details;
  EXPECT_EQ(unconfigured.Process(details, frame, 0), 100.0f);
}

} // namespace

// The cover detector on rendered 352x288 YUV scenes at 40 ms a frame: a textured view turned flat
// grey is covered within 2 s; lighting 30 % up and down is not; the caller's frame is left as it was.
#include "legacy/lib1x/detectors/cover/CoverDetector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "legacy/lib1x/base/Runtime.h"

namespace {

using namespace NBase;

constexpr int W = 352, H = 288;

// A textured scene (bars, blocks, a gradient) at a brightness factor, or flat grey; +-2 noise.
void Render(CKWImage& image, double brightness, bool flat, uint32_t seed, bool noise = true) {
  image.CreateBySizeInSamples(pfYUV, W, H);
  uint32_t state = seed;
  for (int y = 0; y < H; ++y) {
    auto* row = reinterpret_cast<TTYUV*>(image.GetPtrAs(0, y));
    for (int x = 0; x < W; ++x) {
      state = state * 1664525u + 1013904223u;
      int v = 128;
      if (!flat)
        v = 40 + ((x / 12 + y / 16) % 2) * 90 + (x * 60) / W + ((x / 40) % 3 == 0 && (y / 30) % 2 ? 50 : 0);
      v = static_cast<int>(v * brightness) + (noise ? static_cast<int>((state >> 24) % 5) - 2 : 0);
      row[x] = TTYUV{static_cast<uint8_t>(std::clamp(v, 0, 255)), 120, 135, 0};
    }
  }
}

std::vector<uint8_t> Bytes(const CKWImage& image) {
  const uint8_t* p = image.GetPtrAs(0, 0);
  return {p, p + static_cast<size_t>(image.Impl()->GetScanlineSize()) * H};
}

TEST(Lib1xCoverDetector, FlatGreyIsCoveredWithinTwoSecondsAndLightingIsNot) {
  CKWImage frame;
  for (bool control : {false, true}) {
    CoverDetector d;
    CoverDetector::TConfigureResult configured;
    Render(frame, 1.0, false, 1);
    d.Configure(configured, CKWData(), frame);
    ASSERT_TRUE(configured.configured && configured.tested);
    EXPECT_GT(configured.detect.matchedEdges, 761);
    int coveredAt = -1;
    for (int n = 1; n < 160; ++n) {
      // From frame 50: flat grey, or the lighting ramped 30 % up, then 30 % down.
      const double light = !control || n < 50 ? 1.0 : n < 100 ? 1.0 + 0.3 * (n - 50) / 50 : 1.3 - 0.6 * (n - 100) / 60;
      Render(frame, light, !control && n >= 50, static_cast<uint32_t>(n));
      const std::vector<uint8_t> before = Bytes(frame);
      CoverDetector::TDetectResult r;
      const bool covered = d.Detect(r, frame);
      ASSERT_EQ(Bytes(frame), before) << n; // equalised on a private copy
      EXPECT_EQ(covered, r.detected);
      EXPECT_EQ(covered, 100100.0 * 76 / 10000 > r.matchedEdges) << n;
      if (covered && coveredAt < 0)
        coveredAt = n;
      if (coveredAt >= 0 && n > coveredAt + 5)
        break;
      if (n < 50) {
        EXPECT_FALSE(covered) << n;
      }
    }
    if (control) {
      EXPECT_EQ(coveredAt, -1);
    } else {
      ASSERT_GE(coveredAt, 50);
      EXPECT_LE(40 * (coveredAt - 50), 2000);
    }
  }
}

TEST(Lib1xCoverDetector, UniformFramesZeroShareAndUnconfigured) {
  CKWImage flat, scene, empty;
  Render(flat, 1.0, true, 3, false); // uniform: no edges at all
  Render(scene, 1.0, false, 4);
  CoverDetector d;
  CoverDetector::TDetectResult r;
  EXPECT_FALSE(d.Detect(r, scene)); // not configured
  CoverDetector::TConfigureResult c;
  d.Configure(c, CKWData(), flat); // a covered configuring frame leaves it unconfigured
  EXPECT_FALSE(c.configured);
  EXPECT_TRUE(c.tested);
  EXPECT_TRUE(c.detect.detected);
  EXPECT_FALSE(d.IsConfigured());
  EXPECT_FALSE(d.Detect(r, flat));

  CKWData never;
  never.AddInteger("edge_above_treshold_d4_", 0);
  never.AddBoolean("is_diag_", true);
  d.Configure(c, never, flat);
  EXPECT_TRUE(c.configured);
  EXPECT_FALSE(d.Detect(r, flat));
  EXPECT_EQ(r.matchedEdges, 0);
  EXPECT_EQ(d.Diagnostics().ImageNames(), (std::vector<std::string>{"converted yuv input", "yuv equalized", "gray motion_blur equalized", "edged", "detect image"}));
  CKWData out;
  d.GetConfig(out);
  EXPECT_EQ(out.ReadInteger("edge_above_treshold_d4_", -1), 0);
  EXPECT_EQ(out.ReadInteger("edge_treshold_", -1), 20);
  EXPECT_TRUE(out.ReadBoolean("is_diag_", false));
  EXPECT_THROW(d.Detect(r, empty), ENullPtr);
}

} // namespace

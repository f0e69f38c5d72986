// The disappear detector on rendered 352x288 YUV scenes at 40 ms a frame: a framed picture taken
// off the wall is reported once the disappearance outlasted the suppression time, never before, and
// not at all while it stays; the configuring phase, a restored baseline and hostile baselines.
#include "legacy/lib1x/detectors/disappear/DisappearDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/common/AreaMask.h"

namespace {

using namespace NBase;

constexpr int W = 352, H = 288;

// A plain wall with a soft ramp and +-2 noise; with the picture, a 100 x 80 frame of strong edges
// (a dark border and a checked inside) at (120, 90).
void Render(CKWImage& image, bool picture, uint32_t seed, int width = W, int height = H) {
  // An image of the right size is drawn over again, so a test can pass one frame object through
  // its whole loop.
  if (!image.IsAssigned() || image.Impl()->GetDxInSamples() != width || image.Impl()->GetDyInSamples() != height)
    image.CreateBySizeInSamples(pfYUV, width, height);
  uint32_t state = seed;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<TTYUV*>(image.GetPtrAs(0, y));
    for (int x = 0; x < width; ++x) {
      // The ramp runs from 120 to 131 over 352 columns, in steps of one that leave no strong edge
      // of their own.
      int v = 120 + x / 30;
      if (picture && x >= 120 && x < 220 && y >= 90 && y < 170) {
        // The border is 6 pixels thick; inside it, 11-pixel cells alternate between 220 and 70.
        const bool border = x < 126 || x >= 214 || y < 96 || y >= 164;
        v = border ? 30 : ((x / 11 + y / 11) % 2 ? 220 : 70);
      }
      // A linear congruential generator that wraps at 32 bits makes the noise repeatable for a
      // seed. The noise is taken from the top byte because the low bits of such a generator have
      // short periods.
      state = state * 1664525u + 1013904223u;
      v += static_cast<int>((state >> 24) % 5) - 2;
      row[x] = TTYUV{static_cast<uint8_t>(std::clamp(v, 0, 255)), 128, 128, 0};
    }
  }
}

// A watched rectangle around the picture, pixels of the 352-wide frame.
CKWData AroundThePicture() {
  CKWData areas, area, point;
  for (const TKWPoint p : {TKWPoint{100, 70}, TKWPoint{240, 70}, TKWPoint{240, 190}, TKWPoint{100, 190}}) {
    // Area points are in virtual units with 16384 across the frame width. Both axes are divided by
    // W, not y by H, so that units stay square: pixel 100 becomes 4654.
    PointToKWData(point, TKWPoint{p.x * 16384 / W, p.y * 16384 / W});
    area.AppendKWData(&point);
  }
  areas.AppendKWData(&area);
  CKWData config;
  config.AddKWData("Areas", &areas);
  return config;
}

// Configures and runs the configuring frames from t = 0; the time of the next frame.
int64_t Learn(DisappearDetector& d, CKWImage& frame, const CKWData& config) {
  // Drives the detector with the picture in place. When the 30th frame, at t = 1160, completes the
  // phase, the returned time is 1200. The cap of 60 frames ends the loop if the detector does not
  // settle, and the check after it then fails.
  DisappearDetector::TStateResult r;
  Render(frame, true, 1);
  EXPECT_TRUE(d.Configure(r, config, frame));
  int64_t t = 0;
  for (int n = 1; n <= 60 && !d.IsWorking(); ++n, t += 40) {
    Render(frame, true, static_cast<uint32_t>(n));
    d.ConfigureStep(r, frame, t);
    if (n < DisappearDetector::kConfiguringFrames) {
      EXPECT_EQ(r.state, 1) << n;
    }
  }
  EXPECT_TRUE(d.IsWorking());
  return t;
}

TEST(Lib1xDisappearDetector, RemovedPictureIsReportedAfterTheSuppressionTimeAndAStayingOneNever) {
  for (bool removed : {true, false}) {
    SCOPED_TRACE(removed ? "removed" : "control");
    DisappearDetector d;
    CKWImage frame;
    int64_t t = Learn(d, frame, AroundThePicture());
    // Two seconds of normal detection come first, so the picture is removed from a detector
    // already in steady use.
    const int64_t removedAt = t + 2000;
    int64_t reportedAt = -1, rawSince = -1;
    for (; t < removedAt + 9000; t += 40) {
      // The time serves as the noise seed, so successive frames differ even when the scene does
      // not.
      Render(frame, !removed || t < removedAt, static_cast<uint32_t>(t));
      DisappearDetector::TDetectResult r;
      const bool reported = d.Detect(r, frame, t);
      EXPECT_EQ(reported, r.detected);
      EXPECT_EQ(r.areas.GetCount(), 1);
      if (r.percent > 30 && rawSince < 0)
        rawSince = t;
      if (reported && reportedAt < 0)
        reportedAt = t;
    }
    if (removed) {
      ASSERT_GT(reportedAt, 0);
      // The lower bound is the default suppression time. The upper one leaves 3 seconds for the
      // current blur to lose the picture's edges.
      EXPECT_GT(reportedAt - removedAt, 5000);
      EXPECT_LE(reportedAt - removedAt, 8000);
    } else {
      EXPECT_EQ(reportedAt, -1);
    }
  }
}

TEST(Lib1xDisappearDetector, AOneFrameReturnRestartsTheSuppressionTime) {
  // The current blur follows each frame at once, so one frame with the picture back ends the
  // disappearance and its suppression time starts again.
  CKWData config = AroundThePicture();
  config.AddInteger("curr_blur_factor_f15_", 32767);
  DisappearDetector d;
  CKWImage frame;
  int64_t t = Learn(d, frame, config);
  // 3000 is a multiple of the 40 ms step, so the loop lands exactly on backAt and one frame shows
  // the picture again.
  const int64_t removedAt = t, backAt = t + 3000;
  int64_t reportedAt = -1;
  for (; t < removedAt + 12000 && reportedAt < 0; t += 40) {
    Render(frame, t == backAt, static_cast<uint32_t>(t));
    DisappearDetector::TDetectResult r;
    if (d.Detect(r, frame, t))
      reportedAt = t;
  }
  ASSERT_GT(reportedAt, 0);
  // The new run can start at backAt + 40 at the earliest. Had the timer not restarted, the report
  // would have come near removedAt + 5040, which is backAt + 2040, and failed here.
  EXPECT_GT(reportedAt, backAt + 40 + 5000);
  EXPECT_LE(reportedAt, backAt + 40 + 5000 + 200);
}

TEST(Lib1xDisappearDetector, RestoredBaselineSkipsTheCaptureAndHostileOnesFail) {
  DisappearDetector d;
  CKWImage frame;
  // The empty configuration watches the whole frame, so the saved baseline measures W x H and the
  // replacements below can be sized against that.
  Learn(d, frame, CKWData());
  CKWData saved;
  d.GetConfig(saved);
  ASSERT_GE(saved.IndexOf("orig_edge_img_"), 0);
  EXPECT_EQ(saved.ReadInteger("pixel_dx_", 0), W);

  DisappearDetector restored;
  DisappearDetector::TStateResult r;
  Render(frame, false, 5); // the picture is gone before the restart: the baseline still has it
  // The restored detector works exactly at frame 30 although the picture is missing, because a
  // restored baseline is not tried against the scene.
  ASSERT_TRUE(restored.Configure(r, saved, frame));
  for (int n = 1; n <= DisappearDetector::kConfiguringFrames; ++n)
    EXPECT_EQ(restored.ConfigureStep(r, frame, n * 40), n == DisappearDetector::kConfiguringFrames) << n;
  // The level is worked out again from the restored edges, so equality shows that the image
  // survived saving and loading.
  EXPECT_EQ(restored.BaselineHighLevel(), d.BaselineHighLevel());

  // Baselines that are not an image, not gray or of another size: a failed Configure, nothing read.
  const TKWDataRawData good = saved.ReadRawData("orig_edge_img_");
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(good.data), static_cast<const uint8_t*>(good.data) + good.size);
  // Builds a copy of the saved configuration in which just the baseline bytes are exchanged, so a
  // failure can be put down to them.
  auto with = [&](const std::vector<uint8_t>& b) {
    CKWData config = saved;
    config.Delete("orig_edge_img_");
    TKWDataRawData raw;
    raw.size = static_cast<int>(b.size());
    raw.data = b.data();
    config.AddRawData("orig_edge_img_", raw);
    return config;
  };
  CKWImage other;
  // A readable gray image one column too narrow passes the format check and has to be caught by
  // the size comparison.
  other.CreateBySizeInSamples(pfGray, W - 1, H);
  CKWMem otherBytes;
  other.SaveToKWMem(otherBytes);
  CKWImage yuv;
  // The right size but more than one byte a pixel, so the format check must refuse it.
  yuv.CreateBySizeInSamples(pfYUV, W, H);
  CKWMem yuvBytes;
  yuv.SaveToKWMem(yuvBytes);
  auto bytesOf = [](const CKWMem& m) { return std::vector<uint8_t>(m.GetPtr(0), m.GetPtr(0) + m.Size()); };
  std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
  std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 32);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // Baselines that fail while being read or checked for format give an empty reason; the size
    // mismatch is found later and has a text.
    const char* reason;
  } cases[] = {
      {"truncated", truncated, ""}, {"header only", header, ""}, {"empty", {}, ""},
      {"random", std::vector<uint8_t>(64, 0x5a), ""}, {"yuv", bytesOf(yuvBytes), ""},
      {"other size", bytesOf(otherBytes), "Wrong image sizes"},
  };
  for (const Case& c : cases) {
    DisappearDetector bad;
    EXPECT_FALSE(bad.Configure(r, with(c.bytes), frame)) << c.name;
    EXPECT_EQ(r.state, 0) << c.name;
    EXPECT_EQ(r.reason, c.reason) << c.name;
  }
  CKWData notRaw = saved;
  notRaw.Delete("orig_edge_img_");
  // The key exists but holds an integer, so Configure takes the restore path and fails there
  // instead of learning a new baseline.
  notRaw.AddInteger("orig_edge_img_", 7);
  DisappearDetector bad;
  EXPECT_FALSE(bad.Configure(r, notRaw, frame));
}

TEST(Lib1xDisappearDetector, MaskSizesStatesAndErrors) {
  // Rectangular areas of a few pixels; the mask's bounding rectangle decides (at least 100 pixels).
  CKWImage frame;
  Render(frame, true, 1);
  bool seen9x11 = false, seen10x10 = false;
  for (int a = 6; a < 14; ++a)
    for (int b = 6; b < 14; ++b) {
      // The conversion to virtual units truncates, so the painted rectangle need not measure a x
      // b. The expected result is therefore taken from the mask's own bounding rectangle.
      const int32_t x0 = 100 * 16384 / W, y0 = 100 * 16384 / W, x1 = (100 + a) * 16384 / W, y1 = (100 + b) * 16384 / W;
      CKWData areas, area, point;
      for (const TKWPoint p : {TKWPoint{x0, y0}, TKWPoint{x1, y0}, TKWPoint{x1, y1}, TKWPoint{x0, y1}}) {
        PointToKWData(point, p);
        area.AppendKWData(&point);
      }
      areas.AppendKWData(&area);
      CAreaMask mask;
      mask.BuildFromVirtualAreas(H, W, areas);
      const TMaskRect rect = mask.GetBoundingRect();
      const int rw = rect.right - rect.left, rh = rect.bottom - rect.top;
      CKWData config;
      config.AddKWData("Areas", &areas);
      DisappearDetector d;
      DisappearDetector::TStateResult r;
      EXPECT_EQ(d.Configure(r, config, frame), rw * rh >= 100) << rw << "x" << rh;
      EXPECT_EQ(r.reason, rw * rh >= 100 ? "" : "Mask too small") << rw << "x" << rh;
      seen9x11 = seen9x11 || (rw == 9 && rh == 11);
      seen10x10 = seen10x10 || (rw == 10 && rh == 10);
    }
  // Makes sure the sweep met both sides of the limit, 99 and 100 pixels; otherwise the loop could
  // pass without testing it.
  EXPECT_TRUE(seen9x11 && seen10x10);
  CKWData outside, area, point;
  // A single point far outside the frame leaves the mask without a sample, which is a different
  // failure from a mask that is too small.
  PointToKWData(point, TKWPoint{-5000, -5000});
  area.AppendKWData(&point);
  outside.AppendKWData(&area);
  CKWData config;
  config.AddKWData("Areas", &outside);
  {
    DisappearDetector d;
    DisappearDetector::TStateResult r;
    EXPECT_FALSE(d.Configure(r, config, frame));
    EXPECT_EQ(r.reason, "Insufficient mask");
  }
  CKWImage small;
  Render(small, true, 1, W / 2, H / 2);
  DisappearDetector d;
  DisappearDetector::TStateResult r;
  DisappearDetector::TDetectResult dr;
  EXPECT_THROW(d.Detect(dr, frame, 0), EException);
  // The reason is filled in before the exception leaves Detect, so it can be read after the catch.
  EXPECT_EQ(dr.reason, "Detector is not configured");
  EXPECT_FALSE(d.ConfigureStep(r, frame, 0));
  EXPECT_EQ(r.reason, "Detector not in configured state");
  ASSERT_TRUE(d.Configure(r, CKWData(), frame));
  // The wrong size makes Detect throw but leaves the state alone; the ConfigureStep after it
  // answers the same frame by falling back to state 0.
  EXPECT_THROW(d.Detect(dr, small, 0), EFormat);
  EXPECT_FALSE(d.ConfigureStep(r, small, 0));
  EXPECT_EQ(r.reason, "Wrong image sizes");
  EXPECT_EQ(r.state, 0);

  CKWData fast;
  // 40000 is above the 32767 limit. Configure accepts it, because the factor is first used when a
  // frame is blurred, so the error appears in ConfigureStep.
  fast.AddInteger("curr_blur_factor_f15_", 40000);
  ASSERT_TRUE(d.Configure(r, fast, frame));
  EXPECT_THROW(d.ConfigureStep(r, frame, 0), ERange);

  CKWImage none;
  // An image without content throws inside Configure's try block and comes back as an ordinary
  // failure.
  EXPECT_FALSE(d.Configure(r, CKWData(), none));
  EXPECT_EQ(r.state, 0);
}

TEST(Lib1xDisappearDetector, DecisionOnTheEdgeCounts) {
  struct Case {
    int64_t j, i, k, l;
    bool result;
    int32_t percent;
  } cases[] = {
      {10, 4, 10, 10, true, 36},     // 400 / 11
      {10, 3, 10, 10, false, 27},    // 300 is not above 300
      {100, 31, 100, 100, true, 31}, // J >= 30: I x 100 / J
      {10, 0, 100, 100, true, 0},    // the strong edges overlap too little: 2000 < 190 x 30
      {0, 0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that Decide writes the percentage on each path, including the early
    // return for a small overlap.
    int32_t percent = -1;
    EXPECT_EQ(DisappearDetector::Decide(c.j, c.i, c.k, c.l, 30, percent), c.result) << c.j << " " << c.i;
    EXPECT_EQ(percent, c.percent) << c.j << " " << c.i;
  }
}

} // namespace

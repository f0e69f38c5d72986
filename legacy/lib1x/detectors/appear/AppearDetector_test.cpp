// The appear detector on rendered 352x288 YUV scenes: after the learning phase a box put down and
// left is detected within two edge refreshes, while a figure walking through is not; the derived
// thresholds, the learning time and the blob list's grouping.
#include "legacy/lib1x/detectors/appear/AppearDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "legacy/lib1x/base/Runtime.h"

namespace {

using namespace NBase;

constexpr int W = 352, H = 288;

// A wall of soft stripes with +-2 noise; a 60 x 60 checked box at (150, 120) when placed; a dark
// 24 x 60 figure at figureX.
void Render(CKWImage& image, bool box, int figureX, uint32_t seed) {
  if (!image.IsAssigned())
    image.CreateBySizeInSamples(pfYUV, W, H);
  uint32_t state = seed;
  for (int y = 0; y < H; ++y) {
    auto* row = reinterpret_cast<TTYUV*>(image.GetPtrAs(0, y));
    for (int x = 0; x < W; ++x) {
      int v = 100 + (x / 20 % 2) * 20;
      if (box && x >= 150 && x < 210 && y >= 120 && y < 180)
        v = (x / 10 + y / 10) % 2 ? 230 : 40;
      if (x >= figureX && x < figureX + 24 && y >= 100 && y < 160)
        v = 25;
      state = state * 1664525u + 1013904223u;
      v += static_cast<int>((state >> 24) % 5) - 2;
      row[x] = TTYUV{static_cast<uint8_t>(std::clamp(v, 0, 255)), 128, 128, 0};
    }
  }
}

CKWData Config(int area, int sensitivity, int time, int imageWidth) {
  CKWData c;
  c.AddInteger("Area", area);
  c.AddInteger("Sensitivity", sensitivity);
  c.AddInteger("Time", time);
  c.AddInteger("Image_width", imageWidth);
  return c;
}

// Learns from t = 0 at `step` ms a frame (new noise each frame, or one still frame); the time of
// the first working frame.
int64_t Learn(AppearDetector& d, CKWImage& frame, const CKWData& config, int64_t step, bool still = false) {
  int64_t t = 0;
  for (; d.State() != AppearDetector::kWorking && t < 60000; t += step) {
    if (!still || t == 0)
      Render(frame, false, -100, static_cast<uint32_t>(t));
    EXPECT_TRUE(d.ConfigureStep(config, frame, t));
  }
  return t;
}

TEST(Lib1xAppearDetector, BoxLeftBehindIsDetectedAndAPassingFigureIsNot) {
  for (bool box : {true, false}) {
    SCOPED_TRACE(box ? "box" : "figure");
    AppearDetector d;
    int64_t now = 0;
    d.SetClock([&] { return now; });
    CKWImage frame;
    const int64_t step = 200;
    int64_t t = Learn(d, frame, Config(10, 50, 1, W), step);
    ASSERT_EQ(d.State(), AppearDetector::kWorking);
    const int64_t placedAt = t + 2000;
    int64_t detectedAt = -1;
    for (; t < placedAt + 2 * AppearDetector::kEdgeInterval + 1000; t += step) {
      now = t;
      const int figureX = box ? -100 : static_cast<int>((t - placedAt) / step) * 6;
      Render(frame, box && t >= placedAt, t >= placedAt ? figureX : -100, static_cast<uint32_t>(t));
      CKWData result;
      const bool detected = d.Detect(result, frame, t);
      const CKWData& items = result.ReadKWData("Area");
      bool any = false;
      for (int i = 0; i < items.GetCount(); ++i) {
        const CKWData& item = items.GetKWDataAt(i);
        any = any || item.ReadBoolean("Detected", false);
        if (box && item.ReadBoolean("Detected", false)) {
          // Around the box, in virtual units of the 352-wide frame.
          EXPECT_LE(item.ReadInteger("x1", 0), 150 * 16384 / W + 200);
          EXPECT_GE(item.ReadInteger("x2", 0), 209 * 16384 / W - 200);
          EXPECT_GE(item.ReadInteger("Time", -1), 0);
        }
      }
      EXPECT_EQ(any, detected);
      EXPECT_EQ(result.ReadKWData("Areas").GetCount(), 1);
      if (detected && detectedAt < 0)
        detectedAt = t;
    }
    if (box) {
      ASSERT_GT(detectedAt, placedAt);
      EXPECT_LE(detectedAt - placedAt, 2 * AppearDetector::kEdgeInterval + 1000);
    } else {
      EXPECT_EQ(detectedAt, -1);
    }
  }
}

TEST(Lib1xAppearDetector, DerivedValuesAndLearningTime) {
  struct Case {
    int area, sensitivity, time, width;
    int32_t pixel, motion, minimum;
    int64_t background, edges;
  } cases[] = {
      {10, 100, 1, 352, 0, 0, 1239, 1000, 10000},
      {10, 0, 3, 352, 30, 60, 1239, 3000, 30000},
      {20, 50, 0, 352, 15, 30, 4956, 1000, 10000},  // "Time" 0 counts as 1
      {10, 50, 1, 704, 15, 30, 1239, 1000, 10000},  // in pixels of the 352-wide frame it sees
      {10, 50, 1, 0, 15, 30, 1239, 1000, 10000},
      {1 << 20, 50, 1, 1 << 20, 15, 30, INT32_MAX, 1000, 10000},
  };
  CKWImage frame;
  for (const Case& c : cases) {
    AppearDetector d;
    const int64_t t = Learn(d, frame, Config(c.area, c.sensitivity, c.time, c.width), 40, true);
    EXPECT_EQ(d.PixelThreshold(), c.pixel);
    EXPECT_EQ(d.MotionThreshold(), c.motion);
    EXPECT_EQ(d.MinimumArea(), c.minimum);
    EXPECT_EQ(d.BackgroundInterval(), c.background);
    EXPECT_EQ(d.EdgeInterval(), c.edges);
    // Four edge refreshes, each after more than 10000 ms: a little after 40 s.
    EXPECT_GT(t, 40000);
    EXPECT_LT(t, 41000);
  }
  AppearDetector d;
  CKWData result;
  EXPECT_FALSE(d.Detect(result, frame, 0));
  EXPECT_EQ(result.GetCount(), 0);
  // An area outside the frame leaves nothing to watch.
  CKWData config = Config(10, 50, 1, W), areas, area, point;
  point.AddInteger("x", -9000);
  point.AddInteger("y", -9000);
  area.AppendKWData(&point);
  areas.AppendKWData(&area);
  config.AddKWData("Areas", &areas);
  EXPECT_FALSE(d.ConfigureStep(config, frame, 0));
  EXPECT_EQ(d.State(), AppearDetector::kNotConfigured);
  CKWImage empty;
  EXPECT_FALSE(d.ConfigureStep(Config(10, 50, 1, W), empty, 0));
  ASSERT_TRUE(d.ConfigureStep(Config(10, 50, 1, W), frame, 0));
  ASSERT_TRUE(d.ConfigureStep(Config(10, 50, 1, W), frame, 1100));
  CKWImage small;
  small.CreateBySizeInSamples(pfYUV, W / 2, H / 2);
  EXPECT_THROW(d.ConfigureStep(CKWData(), small, 2200), ERange); // at the background update
  CKWData saved;
  d.GetConfig(saved);
  EXPECT_EQ(saved.ReadKWData("Areas").GetCount(), 1); // the whole frame
  d.Reset();
  EXPECT_EQ(d.State(), AppearDetector::kNotConfigured);
}

TEST(Lib1xAppearDetector, BlobListGroupsNearPointsAndDropsUntouchedBlobs) {
  CBlobList list;
  list.BeginFrame();
  list.AddPoint(100, 100, 7);
  ASSERT_EQ(list.Blobs().size(), 1u);
  EXPECT_EQ(list.Blobs()[0].ExtentArea(), 16);
  EXPECT_EQ(list.Blobs()[0].created, 7);
  // Near: within the join distance (15) of the extent on one axis, or diagonally by distance.
  struct Case {
    int x, y;
    bool joins;
  } cases[] = {{101, 101, true}, {100, 116, true}, {100, 117, false}, {116, 100, true}, {117, 100, false},
               {111, 111, true}, {113, 113, false}};
  for (const Case& c : cases) {
    TBlob blob = list.Blobs()[0];
    EXPECT_EQ(blob.IsNear(c.x, c.y), c.joins) << c.x << "," << c.y;
  }
  list.AddPoint(110, 100, 8);
  ASSERT_EQ(list.Blobs().size(), 1u);
  const TBlob& b = list.Blobs()[0];
  EXPECT_EQ(b.left, 100);
  EXPECT_EQ(b.right, 110);
  EXPECT_EQ(b.centerX, 105);
  EXPECT_EQ(b.extentWidth, 9); // 4 + 5 / 2, then widened to reach both extremes
  list.AddPoint(200, 200, 9);
  EXPECT_EQ(list.Blobs().size(), 2u);
  list.EndFrame();
  EXPECT_EQ(list.Blobs().size(), 2u);
  list.BeginFrame();
  list.AddPoint(201, 201, 10);
  list.EndFrame();
  ASSERT_EQ(list.Blobs().size(), 1u); // the first blob got no point
  EXPECT_EQ(list.Blobs()[0].created, 9);
}

} // namespace

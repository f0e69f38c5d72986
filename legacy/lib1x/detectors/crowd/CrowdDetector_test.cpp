// The crowd detector on rendered 352x288 gray scenes at 40 ms a frame: a dense crowd of small
// flickering movers over most of the frame against a control of movers below the primitive area;
// the whole-frame area it reports, the configuring phase, and its failures.
#include "legacy/lib1x/detectors/crowd/CrowdDetector.h"

#include <gtest/gtest.h>

#include <cstring>

#include "legacy/lib1x/base/Runtime.h"

namespace {

using namespace NBase;

constexpr int W = 352, H = 288;

class Scene {
public:
  explicit Scene(uint32_t seed) : state_(seed) {}
  // Texture with +-2 noise; crowd: 2x2 movers of random brightness filling rows below `crowdRows`;
  // sparse: 3x3 movers 20 px apart jumping a few pixels (each region far below 101 pixels).
  void Render(CKWImage& image, int n, int crowdRows, bool sparse) {
    if (!image.IsAssigned())
      image.CreateBySizeInSamples(pfGray, W, H);
    uint8_t* rows[H];
    for (int y = 0; y < H; ++y)
      rows[y] = image.GetPtrAs(0, y);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        rows[y][x] = static_cast<uint8_t>(70 + (x * 5 + y * 3) % 50 + static_cast<int>(Next() % 5) - 2);
    for (int y = 0; y + 1 < crowdRows; y += 2)
      for (int x = 0; x + 1 < W; x += 2) {
        const uint8_t v = static_cast<uint8_t>(Next() % 256);
        rows[y][x] = rows[y][x + 1] = rows[y + 1][x] = rows[y + 1][x + 1] = v;
      }
    if (sparse)
      for (int cy = 10; cy + 12 < H; cy += 20)
        for (int cx = 10; cx + 12 < W; cx += 20) {
          const int ox = (n * 3 + cx) % 5, oy = (n * 2 + cy) % 5;
          for (int k = 0; k < 9; ++k)
            rows[cy + oy + k / 3][cx + ox + k % 3] = 250;
        }
  }

private:
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  uint32_t state_;
};

TEST(Lib1xCrowdDetector, ReportsTheWholeFrameWithoutAreas) {
  Scene scene(1);
  CKWImage frame;
  scene.Render(frame, 0, 0, false);
  CrowdDetector d;
  CKWData none;
  EXPECT_EQ(d.Configure(none, frame, 0), 0);
  EXPECT_EQ(d.State(), CrowdDetector::kWorking);
  EXPECT_EQ(d.MaskPixels(), W * H);
  EXPECT_EQ(d.PrimitiveArea(), 101);
  CKWData config;
  d.GetConfig(config);
  EXPECT_DOUBLE_EQ(config.ReadDouble("min_area_percent_", 0), 50.000000001);
  EXPECT_EQ(config.ReadInteger("time_window_ms_", 0), 10000);
  const CKWData& areas = config.ReadKWData("Areas");
  ASSERT_EQ(areas.GetCount(), 1);
  const CKWData& area = areas.GetKWDataAt(0);
  ASSERT_EQ(area.GetCount(), 4);
  const int want[4][2] = {{0, 0}, {16384, 0}, {16384, 13405}, {0, 13405}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(area.GetKWDataAt(i).ReadInteger("x", -1), want[i][0]);
    EXPECT_EQ(area.GetKWDataAt(i).ReadInteger("y", -1), want[i][1]);
  }
}

TEST(Lib1xCrowdDetector, SignalsOnceTheTenSecondAveragePassesHalfAndNotForSmallMovers) {
  for (bool control : {false, true}) {
    Scene scene(control ? 3 : 2);
    CKWImage frame;
    CrowdDetector d;
    scene.Render(frame, 0, 0, false);
    d.Configure(CKWData(), frame, 0);
    // Configuring: 3 s of quiet history.
    int n = 1;
    for (; d.State() != CrowdDetector::kReady && n < 200; ++n) {
      scene.Render(frame, n, 0, false);
      EXPECT_EQ(d.ConfigureStep(frame, 40 * n), 0);
    }
    ASSERT_EQ(d.State(), CrowdDetector::kReady);
    EXPECT_GE(40 * n, 3000);
    // From 4 s on, movers over about 70 % of the frame (or the sparse control) for 14 s.
    const int start = 100;
    int first = -1;
    for (; n < start + 350; ++n) {
      const bool crowd = n >= start && !control;
      scene.Render(frame, n, crowd ? 202 : 0, control && n >= start);
      const int got = d.Detect(frame, 40 * n);
      EXPECT_EQ(got, static_cast<double>(d.Average()) * 100 > W * H * 50.000000001 ? 1 : 0) << n;
      EXPECT_EQ(d.DetectResult().detectPercent, got * 100);
      if (got && first < 0)
        first = n;
    }
    if (control) {
      EXPECT_EQ(first, -1);
      continue;
    }
    // The movers need more than half of the 10 s window: not before about 7 s.
    ASSERT_GT(first, 0);
    EXPECT_GT(40 * (first - start), 6000);
    EXPECT_LT(40 * (first - start), 10000);
  }
}

TEST(Lib1xCrowdDetector, ConfiguringPhaseAndFailures) {
  Scene scene(4);
  CKWImage frame, small;
  scene.Render(frame, 0, 0, false);
  small.CreateBySizeInSamples(pfGray, W / 2, H);
  std::memset(small.GetPtrAs(0, 0), 0, static_cast<size_t>(small.Impl()->GetScanlineSize()) * H);
  CrowdDetector d;
  auto message = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const EException& e) {
      return e.GetMessage() + "@" + std::to_string(e.Location().line);
    }
    return "";
  };
  EXPECT_EQ(message([&] { d.Detect(frame, 0); }), "Detector is not configured@222");
  CKWImage none;
  none.CreateBySizeInSamples(pfGray, 0, H);
  EXPECT_THROW(d.Configure(CKWData(), none, 0), EFormat);
  EXPECT_EQ(d.State(), CrowdDetector::kNotConfigured);
  EXPECT_EQ(message([&] { d.ConfigureStep(frame, 0); }), "Detector is NotConfigured state@181");
  d.Configure(CKWData(), frame, 0);
  EXPECT_EQ(d.Detect(frame, 40), 0); // one reference only: never a crowd
  EXPECT_THROW(d.Detect(small, 80), EFormat);
  EXPECT_EQ(d.State(), CrowdDetector::kWorking);
  // A crowd during configuring keeps it working, however long.
  for (int n = 2; n < 150; ++n) {
    scene.Render(frame, n, n > 15 ? H : 0, false);
    d.ConfigureStep(frame, 40 * n);
  }
  EXPECT_EQ(d.State(), CrowdDetector::kWorking);
  EXPECT_EQ(d.StepResult().event, 1);
  EXPECT_EQ(message([&] { d.ConfigureStep(small, 9000); }), "Wrong image sizes@198");
  EXPECT_EQ(d.State(), CrowdDetector::kNotConfigured);
}

} // namespace

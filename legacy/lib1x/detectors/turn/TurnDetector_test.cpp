// The turn detector on rendered YUV scenes at 40 ms a frame: reference lines on the top edges of
// bright bars match until the scene shifts; lighting changes and a figure crossing a line do not
// turn the view; the geometric test, the per-width search sizes and the profile cleaning.
#include "legacy/lib1x/detectors/turn/TurnDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "legacy/lib1x/base/Runtime.h"

namespace {

using namespace NBase;

struct TScene {
  int width = 352, height = 288;
  int shift = 0;          // the whole scene moved right and down, pixels
  double light = 1.0;     // brightness factor
  unsigned bars = 0xF;    // which of the four bars are drawn
  int figureX = -1000;    // a dark 16 x 40 figure's left edge, standing on the first bar's top edge
};

// Four bright bars on a dark ramp with +-2 noise; their top edges are at y = 60, 110, 160, 210
// (scaled to the height), x from 60 to 290 (scaled to the width).
void Render(CKWImage& image, const TScene& s, uint32_t seed) {
  if (!image.IsAssigned() || image.Impl()->GetDxInSamples() != s.width || image.Impl()->GetDyInSamples() != s.height)
    image.CreateBySizeInSamples(pfYUV, s.width, s.height);
  uint32_t state = seed;
  std::vector<int> shade(static_cast<size_t>(s.width));
  for (int y = 0; y < s.height; ++y) {
    auto* row = reinterpret_cast<TTYUV*>(image.GetPtrAs(0, y));
    const int sy = (y - s.shift) * 288 / s.height;
    bool bar = false;
    for (int b = 0; b < 4; ++b)
      bar = bar || ((s.bars >> b & 1) && sy >= 60 + 50 * b && sy < 85 + 50 * b);
    const bool figureRow = y * 288 / s.height >= 40 && y * 288 / s.height < 80;
    for (int x = 0; x < s.width; ++x) {
      const int sx = (x - s.shift) * 352 / s.width;
      int v = bar && sx >= 60 && sx < 290 ? 190 : 50 + sx / 16;
      if (figureRow && x >= s.figureX && x < s.figureX + 16)
        v = 20;
      state = state * 1664525u + 1013904223u;
      v = static_cast<int>(v * s.light) + static_cast<int>((state >> 24) % 5) - 2;
      row[x] = TTYUV{static_cast<uint8_t>(std::clamp(v, 0, 255)), 128, 128, 0};
    }
  }
}

int32_t V(int pixel, int width = 352) { return (pixel * 16384 + width / 2) / width; }

// One line along the top edge of each listed bar, x 80 to 270 of the 352-wide scene.
CKWData LinesConfig(const std::vector<int>& bars) {
  std::vector<TVirtualLine> lines;
  for (int b : bars)
    lines.push_back({V(80), V(60 + 50 * b), V(270), V(60 + 50 * b)});
  CKWData tree, config;
  SaveVirtualLines(lines, tree);
  config.AddKWData("lines_", &tree);
  return config;
}

std::vector<uint8_t> Bytes(const CKWImage& image) {
  const uint8_t* p = image.GetPtrAs(0, 0);
  return {p, p + static_cast<size_t>(image.Impl()->GetScanlineSize()) * image.Impl()->GetDyInSamples()};
}

TEST(Lib1xTurnDetector, ShiftedSceneTurnsWithinTwoSecondsAndControlsDoNot) {
  enum Change { kShift, kLightUpDown, kFigure };
  for (Change change : {kShift, kLightUpDown, kFigure}) {
    for (int width : {352, 704}) {
      if (width == 704 && change != kShift)
        continue; // the controls at one size: the search sizes per width are checked apart
      SCOPED_TRACE(testing::Message() << "change " << change << " width " << width);
      TScene scene;
      scene.width = width;
      scene.height = width * 288 / 352;
      CKWImage frame;
      Render(frame, scene, 1);
      TurnDetector d;
      TurnDetector::TConfigureResult configured;
      d.Configure(configured, LinesConfig({0, 1, 2, 3}), frame);
      ASSERT_TRUE(configured.configured && configured.tested);
      EXPECT_EQ(configured.good, std::vector<bool>(4, true));
      int turnedAt = -1;
      for (int n = 1; n <= 100; ++n) {
        if (n >= 25) {
          if (change == kShift)
            scene.shift = 40 * width / 352;
          else if (change == kLightUpDown)
            scene.light = n < 50 ? 1.0 + 0.3 * (n - 25) / 25 : std::max(0.7, 1.3 - 0.6 * (n - 50) / 40);
          else
            scene.figureX = (n - 25) * 4 * width / 352;
        }
        Render(frame, scene, static_cast<uint32_t>(n));
        const std::vector<uint8_t> before = Bytes(frame);
        TurnDetector::TDetectResult r;
        const bool turned = d.Detect(r, frame, n * 40);
        ASSERT_EQ(Bytes(frame), before); // equalised on a private copy
        EXPECT_EQ(r.turned, turned);
        EXPECT_EQ(r.good.size(), 4u);
        if (turned && turnedAt < 0)
          turnedAt = n;
      }
      if (change == kShift) {
        ASSERT_GT(turnedAt, 25);
        EXPECT_LE((turnedAt - 25) * 40, 2000);
      } else {
        EXPECT_EQ(turnedAt, -1);
      }
    }
  }
}

TEST(Lib1xTurnDetector, MatchingShareDecidesTurned) {
  // Lines on all listed bars; later only the kept bars remain in the scene.
  struct Case {
    std::vector<int> lines;
    unsigned kept;
    bool turned;
  } cases[] = {
      {{0, 1, 2}, 0x1, false}, // one of three: 65536 is not below 3 x 20000
      {{0, 1, 2}, 0x0, true},
      {{0, 1, 2, 3}, 0x3, false},
      {{0, 1, 2, 3}, 0x1, true}, // one of four: 65536 < 80000
  };
  for (const Case& c : cases) {
    TScene scene;
    CKWImage frame;
    Render(frame, scene, 1);
    TurnDetector d;
    TurnDetector::TConfigureResult configured;
    d.Configure(configured, LinesConfig(c.lines), frame);
    ASSERT_TRUE(configured.configured);
    scene.bars = c.kept;
    TurnDetector::TDetectResult r;
    for (int n = 1; n <= 60; ++n) {
      Render(frame, scene, static_cast<uint32_t>(n));
      d.Detect(r, frame, n * 40);
    }
    EXPECT_EQ(r.turned, c.turned) << c.lines.size() << " lines, kept " << c.kept;
    EXPECT_EQ(r.matchedEdges, __builtin_popcount(c.kept & ((1u << c.lines.size()) - 1)));
  }
}

TEST(Lib1xTurnDetector, GeometricTestOfTheLines) {
  // On a 352 x 288 frame the virtual height is 13405; a line is tested on the frame only when it
  // passes the geometric test (longer than 256 on one axis, inside the frame).
  struct Case {
    TVirtualLine line;
    bool tested;
  } cases[] = {
      {{1000, 1000, 1256, 1000}, false}, {{1000, 1000, 1257, 1000}, true}, {{1000, 1000, 1000, 1257}, true},
      {{1000, 1000, 16384, 1000}, false}, {{1000, 1000, 16383, 1000}, true}, {{-1, 1000, 2000, 1000}, false},
      {{1000, 13404, 2000, 13404}, true}, {{1000, 13405, 2000, 13405}, false}, {{1000, -1, 2000, 500}, false},
  };
  TScene scene;
  CKWImage frame;
  Render(frame, scene, 1);
  for (const Case& c : cases) {
    CKWData tree, config;
    SaveVirtualLines({c.line}, tree);
    config.AddKWData("lines_", &tree);
    TurnDetector d;
    TurnDetector::TConfigureResult r;
    d.Configure(r, config, frame);
    EXPECT_EQ(r.tested, c.tested) << c.line.startX << "," << c.line.startY << " " << c.line.endX << "," << c.line.endY;
    ASSERT_EQ(r.good.size(), 1u);
    if (!c.tested) {
      EXPECT_FALSE(r.good[0]);
    }
    EXPECT_FALSE(r.configured); // none lies on an edge
  }
  TurnDetector d;
  TurnDetector::TConfigureResult r;
  d.Configure(r, CKWData(), frame);
  EXPECT_FALSE(r.configured || r.tested);
  TurnDetector::TDetectResult detect;
  EXPECT_FALSE(d.Detect(detect, frame, 0));
  EXPECT_TRUE(detect.good.empty());

  // One of two lines off the edges: tested, not configured, only that flag false.
  d.Configure(r, [] {
    CKWData config = LinesConfig({0});
    CKWData lines;
    SaveVirtualLines({{V(80), V(60), V(270), V(60)}, {V(80), V(100), V(270), V(100)}}, lines);
    config.Delete("lines_");
    config.AddKWData("lines_", &lines);
    return config;
  }(), frame);
  EXPECT_TRUE(r.tested);
  EXPECT_FALSE(r.configured);
  EXPECT_EQ(r.good, (std::vector<bool>{true, false}));
}

TEST(Lib1xTurnDetector, SearchSizesPerWidthAndDirectionBound) {
  struct Case {
    int width, range, hipass;
  } cases[] = {{352, 5, 3}, {704, 10, 5}, {176, 3, 2}};
  for (const Case& c : cases) {
    TurnDetector d;
    d.ReadConfig(CKWData());
    CKWImage frame;
    frame.CreateBySizeInSamples(pfYUV, c.width, 64);
    d.UpdateSampledLines(frame);
    EXPECT_EQ(d.SearchRange(), c.range) << c.width;
    EXPECT_EQ(d.HipassLimit(), c.hipass) << c.width;
  }
  TurnDetector d;
  d.ReadConfig(CKWData());
  EXPECT_EQ(d.DirectionBound(TurnDetector::SampleLine({0, 0, 4000, 0}, 352)), 13689);
  EXPECT_EQ(d.DirectionBound(TurnDetector::SampleLine({0, 4000, 0, 0}, 352)), 13689);
  EXPECT_EQ(d.DirectionBound(TurnDetector::SampleLine({0, 0, 4000, 4000}, 352)), 27378);

  const TSampledLine s = TurnDetector::SampleLine({0, 0, V(100), V(50)}, 352);
  EXPECT_EQ(s.count, 100); // the end point is not sampled
  EXPECT_EQ(s.stepX, 65536);
  EXPECT_EQ(s.stepY, 32768);
  EXPECT_EQ(s.normalX, s.stepY);
  EXPECT_EQ(s.normalY, -s.stepX);
  // Both ends on one pixel of a narrow frame: no samples, no division by zero, never a match.
  EXPECT_EQ(TurnDetector::SampleLine({1000, 1000, 1300, 1000}, 10).count, 0);
  EXPECT_FALSE(d.MatchProfile({}, "line_a( 0 )"));
}

TEST(Lib1xTurnDetector, CleanProfileInterpolatesInvalidRuns) {
  TurnDetector d;
  d.ReadConfig(CKWData());
  CKWImage frame;
  frame.CreateBySizeInSamples(pfYUV, 352, 16);
  d.UpdateSampledLines(frame);
  const int32_t n = 2 * d.SearchRange(); // "not found"
  struct Case {
    std::vector<int32_t> p, q;
  } cases[] = {
      {{2, n, 4}, {2, 2, 3}},
      {{n, n, 1, n, n, n, -3, n}, {1, 1, 1, 1, 0, -1, -2, -3}},
      {{n, n, n}, {n, n, n}},
      {{4, 4, 4, 4}, {4, 4, 4, 4}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> q(c.p.size());
    d.CleanProfile(c.p, q.data());
    EXPECT_EQ(q, c.q);
  }
  // No edge anywhere: every point is bad.
  EXPECT_FALSE(d.MatchProfile(std::vector<int32_t>(40, n), "line_a( 0 )"));
  EXPECT_TRUE(d.MatchProfile(std::vector<int32_t>(40, 1), "line_a( 0 )"));
}

TEST(Lib1xTurnDetector, ConfigRoundTripsAndBadFramesRaise) {
  TScene scene;
  CKWImage frame;
  Render(frame, scene, 1);
  TurnDetector d;
  TurnDetector::TConfigureResult r;
  CKWData config = LinesConfig({0, 1});
  config.AddInteger("edge_magnitude_tresh_", 5);
  d.Configure(r, config, frame);
  ASSERT_TRUE(r.configured);
  CKWData saved;
  d.GetConfig(saved);
  EXPECT_EQ(saved.ReadInteger("edge_magnitude_tresh_", 0), 5);
  EXPECT_EQ(saved.ReadInteger("min_edge_match_ratio_f16_", 0), 20000);
  EXPECT_TRUE(saved.ReadBoolean("configured_", false));
  TurnDetector again;
  TurnDetector::TConfigureResult r2;
  again.Configure(r2, saved, frame);
  EXPECT_TRUE(r2.configured);
  CKWData saved2;
  again.GetConfig(saved2);
  EXPECT_EQ(saved2.GetChecksum(), saved.GetChecksum());

  CKWImage empty;
  TurnDetector::TDetectResult dr;
  EXPECT_THROW(d.Detect(dr, empty, 0), ENullPtr);
  EXPECT_THROW(again.Configure(r2, saved, empty), ENullPtr);
}

} // namespace

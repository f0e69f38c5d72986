/*
 * Checks the background model at three levels: the kernels on a few hand-computed samples, the
 * contour tracing on bits set by hand, and whole synthetic frames sent through Process. Tests with
 * frames first send a still one, which only seeds the model, and look for shapes in later ones.
 * The last test writes inputs and results to a file and has a Python script recompute them.
 */
#include "legacy/lib2x/tracker/VarBackground.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

std::vector<CPolygon::TPoint> PointsOf(const CPolygon& p) { return p.Points(); }

CRefData Defaults() {
  CRefData tree;
  CVarBackground::GetDefaultConfiguration(tree);
  return tree;
}

// A model of the size whose foreground bits the test sets by hand.
struct Traced {
  // Only Configure runs, never Process, so the hand-set bits reach the tracing without masks,
  // border clearing or erosion. Regions must therefore keep off the border themselves.
  explicit Traced(int dx = 64, int dy = 32, int maxPoints = 99) {
    CRefData tree = Defaults();
    tree->SetInt(Token("MaxNumberOfPointsInPrimitives"), maxPoints);
    model.Configure(dx, dy, tree);
  }
  void Fill(int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        model.ForegroundBits().Set(x, y);
  }
  CVarBackground model;
};

TEST(Lib2xVarBackground, ContourTracesOfKnownRegions) {
  {
    Traced t;
    t.Fill(10, 10, 1, 1);
    t.model.CalculatePrimitives();
    EXPECT_TRUE(t.model.Primitives().empty());
    ASSERT_EQ(t.model.SmallPolygons().size(), 1u);
    // The walker goes from (9, 10) over (10, 9) to (11, 10), where the squared distance reaches 4
    // and a new point begins, then over (10, 11) back to the start. Two points are too few for a
    // primitive.
    EXPECT_EQ(PointsOf(t.model.SmallPolygons().front()), (std::vector<CPolygon::TPoint>{{9, 10}, {11, 10}}));
    EXPECT_EQ(t.model.ForegroundFraction(), 0.f);
  }
  {
    Traced t;
    t.Fill(8, 8, 3, 3);
    t.model.CalculatePrimitives();
    ASSERT_EQ(t.model.Primitives().size(), 1u);
    const CPolygon& p = t.model.Primitives().front();
    // The points lie on the background ring around the block, not on the block. From (7, 8) the
    // walker passes (8, 7) at squared distance 2 and stops at (9, 7) with 5.
    EXPECT_EQ(PointsOf(p), (std::vector<CPolygon::TPoint>{{7, 8}, {9, 7}, {11, 8}, {11, 10}, {9, 11}, {7, 10}}));
    EXPECT_EQ(p.left, 7);
    // The right bound is exclusive: the largest x is 11.
    EXPECT_EQ(p.right, 12);
    EXPECT_FLOAT_EQ(t.model.ForegroundFraction(), float(p.area) / (64 * 32));
  }
  {
    // Two blocks touching only at a corner are one region; a block starting on the first
    // column of a word is found there.
    Traced t;
    t.Fill(10, 5, 4, 4);
    t.Fill(14, 9, 4, 4);
    t.Fill(32, 20, 5, 5);
    t.model.CalculatePrimitives();
    ASSERT_EQ(t.model.Primitives().size(), 2u);
    EXPECT_EQ(t.model.Primitives().front().left, 9);
    // The second block ends at column 17, its contour runs on 18, and the exclusive bound is 19.
    EXPECT_EQ(t.model.Primitives().front().right, 19);
    // The contour starts on column 31, the last bit of the word before the block's own.
    EXPECT_EQ(t.model.Primitives().back().left, 31);
  }
  {
    // A hole of several pixels below the first row of its region is a polygon of its own; a
    // one-pixel hole is a small trace.
    Traced t;
    t.Fill(5, 3, 30, 20);
    for (int y = 10; y < 14; ++y)
      for (int x = 12; x < 18; ++x)
        t.model.ForegroundBits().Reset(x, y);
    // Here the walker is enclosed on four sides, turns on the spot until it faces north again and
    // closes with a single point.
    t.model.ForegroundBits().Reset(25, 18);
    t.model.CalculatePrimitives();
    ASSERT_EQ(t.model.Primitives().size(), 2u);
    // The outer contour begins on row 3 and the hole is met on row 10, so the hole comes last. Its
    // contour runs on the hole's own pixels, columns 12 to 17.
    const CPolygon& hole = t.model.Primitives().back();
    EXPECT_GE(hole.left, 11);
    EXPECT_LE(hole.right, 19);
    EXPECT_EQ(t.model.SmallPolygons().size(), 1u);
  }
}

TEST(Lib2xVarBackground, LongTracesAreResampledAndPolygonsReused) {
  CPolygon p;
  for (int i = 0; i < 150; ++i)
    p.AddPoint(i, 2 * i);
  const int64_t serial = p.serial;
  ResamplePolygon(p, 99);
  // The step is 150 * 64 / 99 = 96 after rounding down, and 9600 / 96 gives 100 points, one more
  // than asked for.
  ASSERT_EQ(p.Count(), 100);
  EXPECT_EQ(p[1], (CPolygon::TPoint{1, 2}));  // 96 / 64
  EXPECT_EQ(p[2], (CPolygon::TPoint{3, 6}));  // 192 / 64
  // 99 * 96 / 64 = 148.5, cut to index 148.
  EXPECT_EQ(p[99], (CPolygon::TPoint{148, 296}));
  EXPECT_NE(p.serial, serial);

  Traced t(128, 64, 20);
  t.Fill(10, 10, 60, 40);
  t.model.CalculatePrimitives();
  ASSERT_EQ(t.model.Primitives().size(), 1u);
  EXPECT_LE(t.model.Primitives().front().Count(), 21);
  const CPolygon* first = &t.model.Primitives().front();
  t.model.CalculatePrimitives();
  // The pool is refilled from the back, so the former first polygon is again the first one taken.
  EXPECT_EQ(&t.model.Primitives().front(), first); // taken back from the pool, not allocated
  t.model.ForegroundBits().ClearAll();
  t.model.CalculatePrimitives();
  EXPECT_TRUE(t.model.Primitives().empty());
  EXPECT_EQ(t.model.ForegroundFraction(), 0.f);
}

TEST(Lib2xVarBackground, ConfigurationInFixedPoint) {
  CVarBackground model;
  model.Configure(320, 240, Defaults());
  // 12 * 12 * 32768.
  EXPECT_EQ(model.threshold_sq_, 4718592u);
  EXPECT_EQ(model.slow_mean_weight_, 0);
  EXPECT_EQ(model.filter_weight_, 1311);
  // 5 levels at 128 a level, the scale of the fast filter.
  EXPECT_EQ(model.filter_threshold_, 640);
  EXPECT_EQ(model.var_factor_, 241591904u); // 1.8 as a 32-bit float, times 2^27
  EXPECT_EQ(model.point_distance_sq_, 4);
  EXPECT_EQ(model.Slices(), 6);
  // Without the slice count (a missing key reads 0) the banded maximum still has one slice.
  CVarBackground bare;
  bare.Configure(320, 240, CRefData());
  EXPECT_EQ(bare.max_radius_, 2);
  EXPECT_EQ(bare.Slices(), 1);
  // The odd fallback of -5 would show up if the corrected count had not been written back to the
  // tree.
  EXPECT_EQ(bare.AppliedConfiguration()->GetInt(Token("MaxBufferCountForVarFiltering"), -5), 1);
  CRefData negative = Defaults();
  negative->SetInt(Token("MaxBufferCountForVarFiltering"), -3);
  bare.Configure(320, 240, negative);
  EXPECT_EQ(bare.Slices(), 1);
  // A value of another type takes the fallback.
  CRefData wrong = Defaults();
  // The key is read as a double, so this integer is passed over and the threshold stays at 12.
  wrong->SetInt(Token("Threshold"), 30);
  bare.Configure(320, 240, wrong);
  EXPECT_EQ(bare.threshold_sq_, 4718592u);
}

TEST(Lib2xVarBackground, KernelsKnownAnswers) {
  int16_t f = 100 << 7;
  const uint8_t p = 140;
  UpdateFastFilter(&f, &p, 1, 1311);
  EXPECT_EQ(f, 13004); // 4 % of the way from 12800 to 17920
  uint32_t m = 100u << 23;
  const int16_t close = 100 << 7;
  const uint8_t q = 104;
  // The filter is 13312 - 12800 = 512 away from the sample, below 640, so the normal weight
  // applies.
  UpdateTwoWeightMean(&m, &close, &q, 1, 24266565, 0, 640);
  EXPECT_EQ(m, (100u << 23) + uint32_t(11848 * 32)); // k = weight >> 11, step (104 - 100) * 8
  uint32_t frozen = 100u << 23;
  const int16_t far = 120 << 7;
  // Now the filter is 15360 - 13312 = 2048 away, so the slow weight of 0 applies and the mean must
  // not move at all.
  UpdateTwoWeightMean(&frozen, &far, &q, 1, 24266565, 0, 640);
  EXPECT_EQ(frozen, 100u << 23);
  uint32_t v = 0;
  const uint32_t mean = 100u << 23;
  const uint8_t r = 110;
  UpdateVariance(&v, &mean, &r, 1, 9019431);
  // A deviation of 10 levels, squared and weighted by 0.0042, is 0.42, or 13762 at 2^15.
  EXPECT_EQ(v, uint32_t((100ull * 9019431) >> 16));
  // The statistical test: 12 levels off is not enough, 13 is (variance 0).
  uint32_t bits = 0;
  const uint8_t row[3] = {112, 113, 87};
  const uint32_t means[3] = {100u << 23, 100u << 23, 100u << 23}, vars[3] = {0, 0, 0};
  StatisticalBck32(&bits, row, means, vars, 3, 4718592, 241591910);
  // The middle and right pixels are 13 levels above and below the mean. They set the second and
  // third bits from the top, which also checks the bit order.
  EXPECT_EQ(bits, 0x60000000u);
  // A large variance keeps a far pixel background: 20 levels against 1.8 x 300.
  const uint32_t big[3] = {300u << 15, 300u << 15, 300u << 15};
  const uint8_t twenty[3] = {120, 120, 120};
  // The left side is 640 * 1280 = 819200 and the right side 921 * 1200 = 1105200, so the second
  // condition fails although 20 levels pass the first.
  StatisticalBck32(&bits, twenty, means, big, 3, 4718592, 241591910);
  EXPECT_EQ(bits, 0u);

  const uint32_t line[10] = {1, 5, 2, 0, 0, 0, 9, 0, 0, 3};
  uint32_t out[10];
  MaxInRadiusLine(out, line, 10, 1, 1);
  // At index 3 the 5 leaves the window and the rescan finds 2; at index 5 the 9 enters. The last
  // two outputs share the maximum of the last three samples.
  EXPECT_EQ(std::vector<uint32_t>(out, out + 10), (std::vector<uint32_t>{5, 5, 5, 2, 0, 9, 9, 9, 3, 3}));
}

TEST(Lib2xVarBackground, LearnsAStillSceneAndMarksMovingShapes) {
  for (auto [dx, dy] : {std::pair{320, 240}, {640, 480}, {176, 144}}) {
    test::TScene scene(dx, dy, 7);
    // Shapes and speeds grow with the frame: the factor is 2, 4 and 1 for the three sizes.
    const int s = dx / 160;
    scene.shapes = {{20 * s, 30 * s, 30 * s, 40 * s, 2 * s, 0, 60},
                    {dx - 60 * s, 20 * s, 24 * s, 24 * s, -1 * s, 1 * s, -50},
                    {60 * s, dy - 30 * s, 40 * s, 20 * s, -1 * s, 0, 45}};
    CVarBackground model;
    model.Configure(dx, dy, Defaults());
    int64_t time = 1000;
    const int learning = 250;
    for (int n = -learning; n < 0; ++n, time += 40) {
      model.Process(scene.Frame(n, nullptr), time);
      // The first 200 still frames are left for learning; after that noise alone must not produce
      // a polygon.
      if (n > -50) {
        EXPECT_TRUE(model.Primitives().empty()) << dx << ": a still scene, frame " << n;
      }
    }
    TCImageView<TTGray> fg;
    for (int n = 0; n < 12; ++n, time += 40) {
      std::vector<uint8_t> owner;
      model.Process(scene.Frame(n, &owner), time);
      if (n < 6)
        continue;
      model.CalculateForeground(fg);
      std::vector<int> marked(scene.shapes.size() + 1), total(scene.shapes.size() + 1);
      for (int y = 0; y < dy; ++y)
        for (int x = 0; x < dx; ++x) {
          // Owner 0 is the background and i is shape i, which is why the counters have one more
          // entry than there are shapes.
          const int o = owner[size_t(y * dx + x)];
          ++total[size_t(o)];
          marked[size_t(o)] += fg.At(x, y).y;
        }
      // Full coverage cannot be asked for, since erosion takes a pixel off both ends of a run: at
      // the smallest size that is 2 of 24 columns of the narrowest shape.
      for (size_t i = 1; i < total.size(); ++i)
        EXPECT_GE(marked[i], 0.8 * total[i]) << dx << " shape " << i << " frame " << n;
      EXPECT_LE(marked[0], 0.005 * total[0]) << dx << " frame " << n;
      // The list of boxes is built only when the assertion fails.
      ASSERT_EQ(model.Primitives().size(), scene.shapes.size()) << dx << " frame " << n << " " << [&] {
        std::string boxes;
        for (const CPolygon& p : model.Primitives())
          boxes += " " + std::to_string(p.left) + "," + std::to_string(p.top) + "-" + std::to_string(p.right) + "," +
                   std::to_string(p.bottom);
        return boxes;
      }();
      for (const test::TScene::TShape& sh : scene.shapes) {
        const int l = sh.x + sh.vx * n, t = sh.y + sh.vy * n;
        const bool found = std::any_of(model.Primitives().begin(), model.Primitives().end(), [&](const CPolygon& p) {
          // Sideways, erosion pulls the shape in by a pixel and the contour runs a pixel outside,
          // so the two cancel out. The tolerance of 4 is left for noise and for the trail of a
          // moving shape.
          return std::abs(p.left - l) <= 4 && std::abs(p.top - t) <= 4 && std::abs(p.right - (l + sh.w)) <= 4 &&
                 std::abs(p.bottom - (t + sh.h)) <= 4;
        });
        EXPECT_TRUE(found) << dx << " shape at " << l << "," << t << " frame " << n;
      }
    }
  }
}

TEST(Lib2xVarBackground, InitialisationFramesTimesAndMasks) {
  test::TScene scene(96, 64, 3);
  scene.shapes = {{60, 20, 12, 12, 0, 0, 80}};
  CVarBackground model;
  CRefData tree = Defaults();
  model.Configure(96, 64, tree);
  model.Process(scene.Frame(-1, nullptr), 0); // time 0: the model stays uninitialised
  EXPECT_FALSE(model.Initialised());
  model.Process(scene.Frame(-1, nullptr), 1000);
  EXPECT_TRUE(model.Initialised());
  // The seeding frame returns before any tracing.
  EXPECT_TRUE(model.Primitives().empty());
  model.Process(scene.Frame(0, nullptr), 1040);
  ASSERT_EQ(model.Primitives().size(), 1u);
  // The same time stamp again: no model update, the foreground still computed.
  const std::vector<uint32_t> mean = model.Mean();
  // No time has passed since the last update, less than the period of 1, so the mean has to stay
  // bit for bit the same.
  model.Process(scene.Frame(0, nullptr), 1040);
  EXPECT_EQ(model.Mean(), mean);
  EXPECT_EQ(model.Primitives().size(), 1u);
  // Another size initialises again and keeps the primitives of the last frame.
  test::TScene other(128, 64, 4);
  // The new size makes ProcessPlanes configure the model again and seed it, and that path does not
  // touch the polygon lists.
  model.Process(other.Frame(-1, nullptr), 1080);
  EXPECT_EQ(model.Dx(), 128);
  EXPECT_EQ(model.Primitives().size(), 1u);

  // A mask polygon over the left half: the shape on the right is no foreground.
  CRefData masked = Defaults();
  CRefData list;
  TCArray<short, 1> square;
  square.SetSize(8);
  const short v[8] = {0, 0, 8192, 0, 8192, 8192, 0, 8192}; // virtual units: x and y 0..48
  for (int i = 0; i < 8; ++i)
    square[i] = v[i];
  list->AddShortArray(kKeyUnnamed, square);
  masked->AddRefData(Token("Masks"), list);
  CVarBackground left;
  left.Configure(96, 64, masked);
  left.Process(scene.Frame(-1, nullptr), 1000);
  left.Process(scene.Frame(0, nullptr), 1040);
  EXPECT_TRUE(left.Primitives().empty());
  // At x = 10 the shape covers columns 10 to 21 and rows 20 to 31, well inside the mask, whereas
  // at 60 it lay wholly outside.
  scene.shapes[0].x = 10;
  left.Process(scene.Frame(0, nullptr), 1080);
  EXPECT_EQ(left.Primitives().size(), 1u);
}

TEST(Lib2xVarBackground, ForegroundAndBackgroundImages) {
  test::TScene scene(64, 32, 5);
  scene.shapes = {{20, 10, 10, 10, 0, 0, 70}};
  CVarBackground model;
  model.Configure(64, 32, Defaults());
  model.Process(scene.Frame(-1, nullptr), 1000);
  model.Process(scene.Frame(0, nullptr), 1040);
  TCImageView<TTGray> fg, bg;
  model.CalculateForeground(fg);
  model.GetBackgroundImage(bg);
  ASSERT_EQ(fg.dx, 64);
  EXPECT_EQ(fg.At(25, 15).y, 1);
  EXPECT_EQ(fg.At(5, 5).y, 0);
  // This pixel lies under the shape. At 4 % a step the fast filter is still far from it, so the
  // slow weight of 0 applies and the mean keeps the value seeded from the still frame.
  EXPECT_NEAR(bg.At(25, 15).y, scene.texture[15 * 64 + 25], 12);
  // Padded rows are not written.
  TCImageView<TTGray> wide, padded;
  wide.Create(96, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 96; ++x)
      wide.At(x, y).y = 7;
  // The view has the model's size but the row distance of the wider image, so the call must give
  // up instead of making a new image, and the 7s stay.
  padded.MapRect(wide, 0, 0, 64, 32);
  model.CalculateForeground(padded);
  EXPECT_EQ(padded.At(25, 15).y, 7);
}

// The fixed-point steps (fast filter, two-weight mean, variance, its maximum, the statistical
// test, border and erosion) recomputed by an outside script on frames with noise and shapes:
// every foreground bit, mean and variance agree.
TEST(Lib2xVarBackground, FixedPointStepsAgreeWithAnOutsideComputation) {
  // Radius 0 tests against the raw variance, radius 2 against its neighbourhood maximum, so both
  // paths are compared.
  for (int radius : {0, 2}) {
    const int dx = 64, dy = 24, frames = 9;
    test::TScene scene(dx, dy, 9 + radius);
    scene.shapes = {{10, 5, 12, 10, 3, 1, 60}, {50, 8, 8, 8, -2, 0, -45}};
    CRefData config = Defaults();
    config->SetInt(Token("MaxRadius"), radius);
    // With one slice the band is the whole frame, so the maximum is fresh in every tested frame.
    config->SetInt(Token("MaxBufferCountForVarFiltering"), 1);
    // A slow weight above 0 makes both branches of the mean step change the mean.
    config->SetDouble(Token("SlowRunningMeanWeight"), 0.002);
    // With this period the model updates at 1080, 1160, 1240 and 1320; the frames between are
    // tested against an unchanged model.
    config->SetInt64(Token("UpdateFreqMsec"), 50);
    CVarBackground model;
    model.Configure(dx, dy, config);
    std::vector<uint8_t> bytes;
    auto put = [&](const void* p, size_t n) {
      bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    // The script gets the parameters already in fixed point, so it checks the steps and not the
    // conversion. The file holds these twelve 32-bit numbers, then a 64-bit time and the gray rows
    // for each frame, then the results.
    const int32_t head[12] = {dx, dy, radius, frames, int32_t(model.threshold_sq_), int32_t(model.var_factor_),
                              model.mean_weight_, model.slow_mean_weight_, model.var_weight_, model.filter_weight_,
                              model.filter_threshold_, int32_t(model.update_period_)};
    put(head, sizeof head);
    std::vector<uint8_t> answers;
    TCImageView<TTGray> fg;
    for (int n = 0; n < frames; ++n) {
      // Frames 40 ms apart, one 20 ms later (no update), shapes from the fourth frame on.
      const int64_t time = 1000 + 40 * n + (n == 5 ? -20 : 0);
      // The first three frames show the still scene, and frame 3 is the shapes' frame 0.
      const TCImageView<TTGray> frame = scene.Frame(n - 3 < 0 ? -1 : n - 3, nullptr);
      put(&time, sizeof time);
      for (int y = 0; y < dy; ++y)
        put(frame.Row(y), size_t(dx));
      model.Process(frame, time);
      model.CalculateForeground(fg);
      for (int y = 0; y < dy; ++y)
        for (int x = 0; x < dx; ++x)
          answers.push_back(fg.At(x, y).y);
    }
    // Keeps the comparison from passing on empty foreground. After erosion the shapes are 10 x 10
    // and 6 x 8 pixels, 148 a frame over six frames.
    EXPECT_GT(std::count(answers.begin(), answers.end(), 1), 400) << "the shapes must show";
    put(answers.data(), answers.size());
    // Mean and variance are written once, as they stand after the last frame, so an error in an
    // earlier update would carry through to them.
    put(model.Mean().data(), model.Mean().size() * 4);
    put(model.Variance().data(), model.Variance().size() * 4);
    const std::string path = test::TempPath("var_background");
    test::WriteFile(path, bytes.data(), bytes.size());
    std::string output;
    EXPECT_TRUE(test::RunPythonCheck("var_background.py", path, output)) << output;
    EXPECT_EQ(output, "ok\n") << "radius " << radius;
    std::remove(path.c_str());
  }
}

} // namespace
} // namespace ynq

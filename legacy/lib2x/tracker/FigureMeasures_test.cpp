/*
 * Checks the three outline measures in two ways. The first test writes a grid of cases to a file
 * and lets a Python script compute the same geometry; the second pins down one small triangle by
 * hand, together with the results for an unconfigured calibrator and an empty outline.
 */
#include "legacy/lib2x/tracker/FigureMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "legacy/lib2x/calib/FlatGround_test.h"
#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq {
namespace {

using test::Poly;

// Width, height and area of real outlines through flat grounds with and without a horizon, at
// two frame widths, against an outside computation of the same geometry.
TEST(Lib2xFigureMeasures, FlatGroundMeasuresAgreeWithAnOutsideComputation) {
  // An upright rectangle, a slanted quadrilateral, a six-point outline and a triangle that reaches
  // column 319, the last one of a 320 wide frame.
  const std::vector<CPolygon> outlines = {
      Poly({{100, 80}, {140, 80}, {140, 200}, {100, 200}}),
      Poly({{10, 10}, {60, 30}, {45, 90}, {5, 70}}),
      Poly({{200, 150}, {230, 120}, {260, 150}, {250, 230}, {215, 231}, {205, 190}}),
      Poly({{0, 0}, {319, 0}, {319, 239}}),
  };
  std::string cases;
  char line[512];
  // Two scales, two widths, with and without a horizon, four outlines and three measures make 2 *
  // 2 * 2 * 4 * 3 = 96 lines.
  for (float scale : {1024.f, 300.f})
    for (int width : {320, 640})
      for (std::optional<float> horizon : {std::optional<float>(), std::optional<float>(-500.f)}) {
        const test::CFlatGroundCalibrator calibrator(scale, horizon);
        for (const CPolygon& outline : outlines) {
          std::string points;
          for (const auto& p : outline.Points())
            points += " " + std::to_string(p.x) + " " + std::to_string(p.y);
          CLine2D l1, l2;
          TCPoint<int32_t> q;
          const float values[3] = {MeasureFigureWidth(outline, calibrator, width, l1, q),
                                   MeasureFigureHeight(outline, calibrator, width, l1, l2),
                                   MeasureFigureArea(outline, calibrator, width)};
          const char* kinds[3] = {"width", "height", "area"};
          for (int k = 0; k < 3; ++k) {
            // Nine significant digits are enough to restore a float exactly, so the text adds no
            // error of its own. A missing horizon is written as "-".
            std::snprintf(line, sizeof line, "%s %g %d %s :%s = %.9g\n", kinds[k], double(scale), width,
                          horizon ? std::to_string(*horizon).c_str() : "-", points.c_str(), double(values[k]));
            cases += line;
          }
        }
      }
  const std::string path = test::TempPath("measures");
  test::WriteFile(path, cases.data(), cases.size());
  std::string output;
  EXPECT_TRUE(test::RunPythonCheck("figure_measures.py", path, output)) << output;
  EXPECT_EQ(output, "ok\n");
  std::remove(path.c_str());
}

// With a horizon the width is taken parallel to it: Q lies on the parallel through the point
// farther from the horizon, straight across from the other extreme point.
TEST(Lib2xFigureMeasures, WidthLinesAndTheFallbacksWithoutCalibration) {
  const test::CFlatGroundCalibrator calibrator(1024, -100.f);
  const CPolygon slanted = Poly({{10, 10}, {20, 40}, {30, 20}});
  CLine2D parallel, footVertical;
  TCPoint<int32_t> q;
  // Virtual units at 320: x 10 -> 512, 20 -> 1024, 30 -> 1536; y 10 -> 512, 20 -> 1024, 40 -> 2048.
  EXPECT_FLOAT_EQ(MeasureFigureWidth(slanted, calibrator, 320, parallel, q), 1.f);
  // F is (1536, 1024) and K is (512, 512). The parallel through F is y = 1024, straight below K at
  // x = 512, so the width is 1024 units, or 1 metre at scale 1024.
  EXPECT_EQ(q, (TCPoint<int32_t>{512, 1024}));
  EXPECT_FLOAT_EQ(parallel.GetY(0), 1024.f);
  // The foot is (1024, 2048) and the top lies on y = 512: 1536 units upwards give 1.5 metres.
  EXPECT_FLOAT_EQ(MeasureFigureHeight(slanted, calibrator, 320, parallel, footVertical), 1.5f);

  // The third argument makes the calibrator unconfigured: width and area then give NaN, height
  // gives 0.
  const test::CFlatGroundCalibrator unconfigured(1024, -100.f, false);
  EXPECT_TRUE(std::isnan(MeasureFigureWidth(slanted, unconfigured, 320, parallel, q)));
  EXPECT_EQ(MeasureFigureHeight(slanted, unconfigured, 320, parallel, footVertical), 0.f);
  EXPECT_TRUE(std::isnan(MeasureFigureArea(slanted, unconfigured, 320)));
  const CPolygon empty;
  EXPECT_TRUE(std::isnan(MeasureFigureWidth(empty, calibrator, 320, parallel, q)));
  EXPECT_EQ(MeasureFigureHeight(empty, calibrator, 320, parallel, footVertical), 0.f);
  EXPECT_TRUE(std::isnan(MeasureFigureArea(empty, calibrator, 320)));
}

} // namespace
} // namespace ynq

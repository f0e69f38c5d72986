#include "legacy/lib2x/tracker/Categorisation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/Synchron.h"
#include "legacy/lib2x/calib/FlatGround_test.h"
#include "legacy/lib2x/tracker/Figure.h"
#include "legacy/lib2x/tracker/TimerMap.h"
#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq::tracker {
namespace {

TEST(Lib2xCategorisation, SizesGiveTheirCategories) {
  // 3 x 3 m is a vehicle at fill 0.5 but a human at 0.3, while 5 x 3 m stays a vehicle even at 0.1
  // because it is wider than 4 m. The zero width checks that nothing is divided by it.
  struct Case {
    float w, h, fill;
    int type;
  } cases[] = {
      {0.6f, 1.8f, 0.5f, kTypeHuman},  {0.5f, 1.8f, 0.5f, kTypeHuman},   {3, 3, 0.3f, kTypeHuman},
      {3, 3, 0.5f, kTypeVehicle},      {5, 3, 0.1f, kTypeVehicle},       {0.4f, 0.3f, 1, kTypeSmallObject},
      {20, 0.3f, 1, kTypeOther},       {0, 1.8f, 1, kTypeOther},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CCategorisation::CategoriseSize(c.w, c.h, c.fill), c.type) << c.w << " x " << c.h;
  // 1.8 / 0.5 = 3.6 lies on the falling side of the ratio trapezoid, hence 0.914; 1.8 / 0.6 = 3 is
  // still on its flat top.
  EXPECT_NEAR(CCategorisation::Degrees(0.5f, 1.8f).human, 0.914f, 0.001f);
  EXPECT_EQ(CCategorisation::Degrees(0.6f, 1.8f).human, 1.f);
}

// Degrees and categories of a grid of sizes, against an outside computation of the trapezoids.
TEST(Lib2xCategorisation, MembershipsAgreeWithAnOutsideComputation) {
  // The file gets 162 lines, each with the inputs and the results. Nine significant digits bring a
  // float back exactly, so the script starts from the same values.
  const std::string path = test::TempPath("categories");
  std::string cases;
  char line[256];
  for (float w : {0.05f, 0.2f, 0.45f, 0.8f, 1.2f, 1.7f, 2.5f, 6.f, 12.f})
    for (float h : {-0.5f, 0.3f, 0.9f, 1.5f, 2.0f, 2.6f, 3.5f, 50.f, 83.f})
      for (float fill : {0.2f, 0.7f}) {
        const CCategorisation::TDegrees d = CCategorisation::Degrees(w, h);
        std::snprintf(line, sizeof line, "category %.9g %.9g %.9g = %.9g %.9g %.9g %.9g %d\n", double(w), double(h),
                      double(fill), double(d.human), double(d.vehicle), double(d.small), double(d.other),
                      CCategorisation::CategoriseSize(w, h, fill));
        cases += line;
      }
  test::WriteFile(path, cases.data(), cases.size());
  std::string output;
  EXPECT_TRUE(test::RunPythonCheck("figure_measures.py", path, output)) << output;
  EXPECT_EQ(output, "ok\n");
  std::remove(path.c_str());
}

// Figures are found by a linear search, and the second map is a separate container, so a test can
// place an ID in either, in both or in neither.
class CSource : public CCategorisationSource {
public:
  const CMutex& Mutex() const override { return mutex; }
  bool CategorisationEnabled() const override { return enabled; }
  const CCalibrator2D* Calibrator() const override { return calibrator; }
  const CMetadataFigure* FindFigure(int64_t id) const override {
    for (const CFigure& f : figures)
      if (f.id_ == id)
        return &f;
    return nullptr;
  }
  // The interface makes this method const, hence the cast before Get; Get raises for an ID it does
  // not hold, which the test for ID 98 relies on.
  bool InSecondMap(int64_t id) const override { return const_cast<TimerMap<int>&>(second).Get(id) >= 0; }

  CMutex mutex{CMutex::kRecursive};
  bool enabled = true;
  const CCalibrator2D* calibrator = nullptr;
  std::vector<CFigure> figures;
  TimerMap<int> second{4000};
};

// Categories of the tracker's figures from their calibrated sizes and how well the outline fills
// its box; nothing without calibration or with categorisation off.
TEST(Lib2xCategorisation, TrackerFiguresAndTheFallbacks) {
  const test::CFlatGroundCalibrator calibrator(1024, -2000.f), unconfigured(1024, -2000.f, false);
  CSource source;
  source.calibrator = &calibrator;
  CPolygon box, corner;
  box.SetRect(0, 0, 60, 60);
  // An L of two arms, 60 x 10 and 10 x 50, so its area is 1100 and it fills only 0.30 of its box,
  // below the limit of 0.4.
  for (auto [x, y] : {std::pair{0, 0}, {60, 0}, {60, 10}, {10, 10}, {10, 60}, {0, 60}})
    corner.AddPoint(x, y);
  for (CPolygon* p : {&box, &corner}) {
    p->UpdateGeometry();
    source.figures.emplace_back(320, CFigure::NewFigureId(), p, 0);
    // The sizes are set directly and are equal for both figures, so only the fill can make their
    // categories differ.
    source.figures.back().width_m_ = 3;
    source.figures.back().height_m_ = 3;
  }
  const int64_t full = source.figures[0].id_, thin = source.figures[1].id_;
  EXPECT_EQ(CCategorisation::Categorise(source, full), kTypeVehicle);
  EXPECT_EQ(CCategorisation::Categorise(source, thin), kTypeHuman); // an L of 1100 in a box of 61 x 61
  // 99 is in the second map only and gives no category; 98 is in neither map and has to throw.
  source.second.Insert(99, 1);
  EXPECT_EQ(CCategorisation::Categorise(source, 99), kTypeNone);
  EXPECT_THROW(CCategorisation::Categorise(source, 98), CException);
  source.calibrator = &unconfigured;
  EXPECT_EQ(CCategorisation::Categorise(source, full), kTypeNone);
  source.calibrator = nullptr;
  EXPECT_EQ(CCategorisation::Categorise(source, full), kTypeNone);
  // The working calibrator is put back first, so that the flag alone accounts for the missing
  // category.
  source.calibrator = &calibrator;
  source.enabled = false;
  EXPECT_EQ(CCategorisation::Categorise(source, full), kTypeNone);
}

} // namespace
} // namespace ynq::tracker

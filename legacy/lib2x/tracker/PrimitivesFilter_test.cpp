#include "legacy/lib2x/tracker/PrimitivesFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/FlatGround_test.h"
#include "legacy/lib2x/osd/Osd.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

CPolygon Rect(int l, int t, int r, int b) {
  CPolygon p;
  p.SetRect(l, t, r - 1, b - 1); // the box of a rectangle's points is one past its corners
  p.UpdateGeometry();
  return p;
}

TEST(Lib2xPrimitivesFilter, VerdictsAndHulls) {
  const test::CFlatGroundCalibrator ground(1024); // 40 pixels a metre at 640
  CPrimitivesFilter f;
  f.Configure(&ground, CRefData(), 640);
  EXPECT_EQ(f.max_width_, 640);
  EXPECT_EQ(f.min_width_, 0);
  CPolygonList in;
  in.push_back(Rect(0, 0, 3, 1));      // 3 x 1: too few pixels
  in.push_back(Rect(10, 10, 12, 12));  // 2 x 2 passes the pixel test, but is 5 cm wide
  in.push_back(Rect(100, 100, 140, 160));
  CPolygon concave;
  for (auto [x, y] : {std::pair{200, 200}, {260, 200}, {230, 230}, {260, 260}, {200, 260}})
    concave.AddPoint(x, y);
  concave.UpdateGeometry();
  in.push_back(concave);
  f.Run(in);
  auto verdict = [&](int i) { return f.verdict_.at(std::next(in.begin(), i)->serial); };
  EXPECT_EQ(verdict(0), kTooFewPixels);
  EXPECT_EQ(verdict(1), kGroundNarrow);
  EXPECT_EQ(verdict(2), kKept);
  EXPECT_EQ(verdict(3), kKept);
  ASSERT_EQ(f.output_.size(), 2u);
  EXPECT_EQ(f.output_.back().Count(), 4); // the hull drops the notch
  EXPECT_EQ(f.source_of_.at(f.output_.back().serial), &in.back());
  EXPECT_EQ(f.index_of_.at(f.output_.back().serial), 1);

  // Without hulls the kept primitives are copies with their serials; widths in percent.
  CRefData config;
  config->AddBool(Token("UseConvexHulls"), false);
  config->AddDouble(Token("MaxWidthOfPrimitivePercent"), 5.0);  // 32 pixels
  config->AddDouble(Token("MinWidthOfPrimitivePercent"), 1.0);  // 6 pixels
  f.Configure(nullptr, config, 640);
  f.Run(in);
  EXPECT_EQ(verdict(1), kTooNarrow);
  EXPECT_EQ(verdict(2), kTooWide);
  EXPECT_EQ(f.output_.size(), 0u);
}

TEST(Lib2xPrimitivesFilter, ThinsOutToFiftyTheSmallestFirst) {
  CPrimitivesFilter f;
  f.Configure(nullptr, CRefData(), 640);
  CPolygonList in;
  for (int i = 0; i < 60; ++i) {
    const int size = i % 5 == 0 ? 4 : 8; // 12 of 16 pixels, 48 of 64
    in.push_back(Rect(i * 10, 0, i * 10 + size, size));
  }
  CreateLibraryOsdTree();
  LibraryOsdTree()->SetEnabled(true);
  f.Run(in);
  ASSERT_EQ(f.output_.size(), 50u);
  int thinned = 0;
  for (const CPolygon& p : in)
    thinned += f.verdict_.count(p.serial) && f.verdict_.at(p.serial) == kThinnedOut;
  // The hulls are new polygons: their verdicts are under their own serials.
  for (const auto& [serial, v] : f.verdict_)
    thinned += v == kThinnedOut && std::none_of(in.begin(), in.end(), [&](const CPolygon& p) { return p.serial == serial; });
  EXPECT_EQ(thinned, 10);
  // The first pass (10) deletes none; the second (20) the first 10 small ones in list order.
  std::vector<int> smallLeft;
  for (const CPolygon& p : f.output_)
    if ((p.right - p.left) * (p.bottom - p.top) <= 20)
      smallLeft.push_back(p.left);
  EXPECT_EQ(smallLeft, (std::vector<int>{500, 550}));
  const std::string text = LibraryOsdTree()->GetNode("PrmsFilter")->text.Joined();
  EXPECT_NE(text.find(" 60 input polygons  ==> 50 polygons\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Performance delete: 10 (min_area = 40)\n"), std::string::npos) << text;
  DestroyLibraryOsdTree();
}

} // namespace
} // namespace ynq

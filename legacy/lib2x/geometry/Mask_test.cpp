#include "legacy/lib2x/geometry/Mask.h"

#include <gtest/gtest.h>

namespace ynq {
namespace {

TEST(Lib2xMask, FromZonesFullFrameAndBadSizes) {
  CMask mask;
  // No zones: the whole frame.
  MaskFromRefData(mask, CRefData(), 32, 24);
  EXPECT_EQ(mask.GetWidth(), 32);
  EXPECT_EQ(mask.GetRowCount(), 24);
  EXPECT_GT(mask.GetArea(), 0);
  const int32_t full = mask.GetArea();

  // One zone, the left half in virtual units: about half the frame, nothing right of it.
  CPolygonList zones;
  CPolygon& half = zones.emplace_back();
  half.SetRect(0, 0, 16, 23);
  CRefData tree;
  WritePolygonList(tree, zones, 32);
  MaskFromRefData(mask, tree, 32, 24);
  EXPECT_GT(mask.GetArea(), full / 3);
  EXPECT_LT(mask.GetArea(), full * 2 / 3);
  for (int32_t row = 0; row < mask.GetRowCount(); ++row)
    for (const kwlib::CRun& run : mask.GetRow(row))
      EXPECT_LE(run.end, 17);

  // Points outside the frame are clamped into it.
  CPolygonList wide;
  wide.emplace_back().SetRect(-100, -100, 1000, 1000);
  CMask::Create(24, mask, 32, wide);
  EXPECT_EQ(mask.GetArea(), full);
  CMask::Create(24, mask, 32, CPolygonList{});
  EXPECT_EQ(mask.GetArea(), 0);

  for (auto [dx, dy] : {std::pair{0, 24}, std::pair{32, 0}, std::pair{-5, -5}}) {
    MaskFromRefData(mask, tree, dx, dy);
    EXPECT_EQ(mask.GetArea(), 0);
    EXPECT_EQ(mask.GetRowCount(), 0);
  }
}

} // namespace
} // namespace ynq

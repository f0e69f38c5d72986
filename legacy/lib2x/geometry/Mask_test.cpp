#include "legacy/lib2x/geometry/Mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/lib2x/base/Exception.h"

namespace ynq {
namespace {

// The covered pixels, one flag per pixel, read from the runs alone.
std::vector<bool> Pixels(const kwlib::CMask& mask) {
  std::vector<bool> covered(static_cast<std::size_t>(mask.GetWidth()) * static_cast<std::size_t>(mask.GetRowCount()));
  for (int32_t row = 0; row < mask.GetRowCount(); ++row)
    for (const kwlib::CRun& run : mask.GetRow(row))
      for (int32_t x = run.start; x < run.end; ++x) {
        EXPECT_GE(x, 0);
        EXPECT_LT(x, mask.GetWidth());
        covered[static_cast<std::size_t>(row * mask.GetWidth() + x)] = true;
      }
  return covered;
}

TEST(Lib2xMask, FromZonesFullFrameAndBadSizes) {
  CMask mask;
  // No zones: the whole frame.
  MaskFromRefData(mask, CRefData(), 32, 24);
  EXPECT_EQ(mask.GetWidth(), 32);
  EXPECT_EQ(mask.GetRowCount(), 24);
  // Every pixel, the last column and row included.
  EXPECT_EQ(mask.GetArea(), 32 * 24);
  EXPECT_EQ(Pixels(mask), std::vector<bool>(32 * 24, true));
  const kwlib::CMaskBox box = mask.GetBoundingBox();
  EXPECT_EQ(box.x1, 32);
  EXPECT_EQ(box.y1, 24);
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
  EXPECT_GE(mask.GetArea(), full - 32 - 24 + 1);
  CMask::Create(24, mask, 32, CPolygonList{});
  EXPECT_EQ(mask.GetArea(), 0);

  for (auto [dx, dy] : {std::pair{0, 24}, std::pair{32, 0}, std::pair{-5, -5}}) {
    MaskFromRefData(mask, tree, dx, dy);
    EXPECT_EQ(mask.GetArea(), 0);
    EXPECT_EQ(mask.GetRowCount(), 0);
  }
}

TEST(Lib2xMask, InvertIsTheComplementAndRefusesAnEmptyMask) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> polygons; // x, y pairs in pixels
  };
  const Case cases[] = {
      {"rectangle inside", {{4, 3, 20, 3, 20, 15, 4, 15}}},
      {"touching both row ends", {{-5, 2, 40, 2, 40, 9, -5, 9}}},
      {"two apart on one row", {{1, 1, 6, 1, 6, 20, 1, 20}, {12, 4, 30, 4, 30, 12, 12, 12}}},
      {"triangle", {{16, 0, 31, 23, 0, 23}}},
  };
  constexpr int kW = 32, kH = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPolygonList list;
    for (const auto& xy : c.polygons) {
      CPolygon& polygon = list.emplace_back();
      for (std::size_t i = 0; i + 1 < xy.size(); i += 2)
        polygon.AddPoint(xy[i], xy[i + 1]);
    }
    CMask source;
    CMask::Create(kH, source, kW, list);
    const std::vector<bool> in = Pixels(source);
    CMask inverse;
    inverse.Invert(source);
    EXPECT_EQ(inverse.GetWidth(), kW);
    EXPECT_EQ(inverse.GetRowCount(), kH);
    const std::vector<bool> out = Pixels(inverse);
    for (std::size_t i = 0; i < in.size(); ++i)
      ASSERT_NE(in[i], out[i]) << "pixel " << i % kW << "," << i / kW;
    EXPECT_EQ(inverse.GetArea(), kW * kH - source.GetArea());

    // In place, twice: back to the source's pixels.
    inverse.Invert();
    EXPECT_EQ(Pixels(inverse), in);
  }

  // Nothing to invert: a mask of no rows, one without polygons, and the zone a host configures
  // that rasterises to nothing (two points).
  CPolygonList line;
  line.emplace_back().AddPoint(3, 3);
  line.back().AddPoint(20, 10);
  CMask noRows, noPolygons, noPixels;
  CMask::Create(0, noRows, kW, line);
  CMask::Create(kH, noPolygons, kW, CPolygonList{});
  CMask::Create(kH, noPixels, kW, line);
  for (CMask* empty : {&noRows, &noPolygons, &noPixels}) {
    CMask target;
    try {
      target.Invert(*empty);
      ADD_FAILURE() << "no exception";
    } catch (const CException& e) {
      EXPECT_NE(std::string(e.what()).find("CMask::Invert: input mask is empty"), std::string::npos) << e.what();
    }
    EXPECT_THROW(empty->Invert(), CException);
  }
}

} // namespace
} // namespace ynq

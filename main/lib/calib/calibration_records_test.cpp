/*
 * Checks how the calibration records map to data trees and back. The tests look at the key names
 * and their order, at the defaults, at what a partial tree leaves alone, and at lists and nested
 * records that are written and read again. Several assertions reach entries by index, so adding or
 * moving an item in a record shifts them.
 */
#include "main/lib/calib/calibration_records.h"

#include <gtest/gtest.h>

#include <string>

namespace kwlib {
namespace {

// Lists the names in tree order, so a comparison fails on a changed order as well as on a missing
// or extra key.
std::vector<std::string> Keys(const CData& tree) {
    std::vector<std::string> keys;
    for (int i = 0; i < tree.Count(); ++i) keys.push_back(std::string(CTokenContainer::Instance().GetName(tree.At(i).key)));
    return keys;
}

TEST(CCalibrator3DConfig, DefaultTreeAndPartialReads) {
    CCalibrator3DConfig config;
    const CData tree = config.ToCData();
    EXPECT_EQ(Keys(tree), (std::vector<std::string>{"X0Virtual", "Y0Virtual", "X1Virtual", "Y1Virtual", "X2Virtual", "Y2Virtual", "X3Virtual",
                                                    "Y3Virtual", "Distance01", "Distance03", "Highs", "HighInMeter"}));
    // The first eight entries alternate X and Y from P0 to P3, so the index in the tree is the
    // index here.
    const int32_t corners[] = {563, 8755, 8090, 9421, 10342, 4864, 5734, 4659};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(tree.At(i).value.GetInt32(), corners[i]) << i;
    EXPECT_EQ(tree.GetDouble(tk::Distance01, 0), 7.0);
    EXPECT_EQ(tree.GetDouble(tk::Distance03, 0), 17.0);
    EXPECT_EQ(tree.GetDouble(tk::HighInMeter, 0), 2.0);
    // Index 10 is Highs, after eight coordinates and two lengths. An empty list is still written,
    // as a tree without entries.
    ASSERT_NE(tree.At(10).value.GetData(), nullptr);
    EXPECT_EQ(tree.At(10).value.GetData()->Count(), 0);
    EXPECT_EQ(config.ToCDataWithOptions().Find(tk::FixPointHelper), -1);

    // A tree with a single key changes that item only; the corners and lengths keep the values
    // they had.
    CData only;
    only.Add(tk::HighInMeter, 1.8);
    config.FromCData(only);
    EXPECT_EQ(config.HighInMeter.value, 1.8);
    EXPECT_EQ(config.x2, 10342);
    EXPECT_EQ(config.distance03, 17.0);
    config.Y1Virtual.value = 9000;
    EXPECT_EQ(config.y1, 9000);  // the references follow the items
}

TEST(CCalibrator3DConfig, HighsListIsRebuiltToTheTreesLength) {
    CCalibrator3DConfig config;
    config.Highs.Add().X0Virtual.value = 11;
    config.Highs.Add().X0Virtual.value = 22;
    CData tree;
    CData* highs = tree.AddData(tk::Highs);
    // The elements carry Y1Virtual alone. An X0Virtual of 0 after the read therefore shows that
    // the earlier 11 and 22 were not reused.
    for (int i = 0; i < 3; ++i) highs->AddData()->Add(tk::Y1Virtual, 100 + i);
    config.FromCData(tree);
    ASSERT_EQ(config.Highs.Count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(config.Highs[i].X0Virtual.value, 0) << i;  // new default elements
        EXPECT_EQ(config.Highs[i].Y1Virtual.value, int(100 + i)) << i;
    }
}

TEST(CCalibrator3DConfig, StoredFixPointTableTravelsWithTheConfiguration) {
    CCalibratorFixPointHelperConfig table;
    table.Dx.value = 2;
    table.Dy.value = 1;
    table.Calc.value = std::make_shared<CBinData>(std::vector<uint8_t>{1, 2});
    // Two cells with two 32-bit coordinates each take 2 * 2 * 4 = 16 bytes, against one status
    // byte per cell in Calc.
    table.Coords.value = std::make_shared<CBinData>(std::vector<uint8_t>(16, 7));
    CCalibrator3DConfig config;
    *config.FixPointHelper.value = table.ToCData();
    const CData tree = config.ToCData();
    // With a table stored, its entry takes index 10 and Highs moves on to 11.
    ASSERT_EQ(tree.At(10).key, tk::FixPointHelper);
    EXPECT_EQ(Keys(*tree.At(10).value.GetData()), (std::vector<std::string>{"Dx", "Dy", "Calc", "Coords"}));

    CCalibrator3DConfig back;
    back.FromCData(tree);
    // The configuration holds the table as a plain tree, so a second record is needed to read its
    // fields.
    CCalibratorFixPointHelperConfig read;
    read.FromCData(*back.FixPointHelper.value);
    EXPECT_EQ(read.Dx.value, 2);
    ASSERT_NE(read.Coords.value, nullptr);
    EXPECT_EQ(read.Coords.value->Size(), 16u);
}

TEST(CCalibrator3DInfo, TreeLayout) {
    CCalibrator3DInfo info;
    info.Success.value = true;
    // The two additions go to different planes and to lists at different depths, so a mix-up of
    // the planes would show below.
    info.Grid.Plane1.XLines.Add().X1Virtual.value = 5;
    info.Grid.Plane0.AdditionalPoints.Points.Add().Y.value = 9;
    const CData tree = info.ToCData();
    EXPECT_EQ(Keys(tree), (std::vector<std::string>{"Success", "ValidAreas", "Horizon", "Grid"}));
    EXPECT_EQ(Keys(*tree.At(2).value.GetData()), (std::vector<std::string>{"XVirtual", "YVirtual", "DirectionXVirtual", "DirectionYVirtual"}));
    const CData& grid = *tree.At(3).value.GetData();
    EXPECT_EQ(Keys(grid), (std::vector<std::string>{"Plane0", "Plane1", "DistanceXMeter", "DistanceYMeter"}));
    const CData& plane0 = *grid.At(0).value.GetData();
    EXPECT_EQ(Keys(plane0), (std::vector<std::string>{"XLines", "YLines", "AdditionalPoints"}));
    // From the plane, entry 2 is AdditionalPoints, and its entry 0 is the Points list, whose
    // elements are trees.
    const CData& points = *plane0.At(2).value.GetData()->At(0).value.GetData();
    ASSERT_EQ(points.Count(), 1);
    // The fallback -1 differs from both the default 0 and the stored 9, so a missing key cannot
    // pass.
    EXPECT_EQ(points.GetDataAt(0)->GetInt(tk::Y, -1), 9);
    CCalibrator3DInfo back;
    back.FromCData(tree);
    EXPECT_TRUE(back.Success.value);
    ASSERT_EQ(back.Grid.Plane1.XLines.Count(), 1u);
    EXPECT_EQ(back.Grid.Plane1.XLines[0].X1Virtual.value, 5);
}

}  // namespace
}  // namespace kwlib

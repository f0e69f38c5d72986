/*
 * Checks the geometric records by building trees by hand, reading them into a record, and
 * comparing its members or the printed form of the tree it writes back. The last test covers the
 * names of the tracker's figure types and the warning logged for an unknown one.
 */
#include "main/lib/vca/vca_configuration.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/tracker/tracker_parameters.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

// The arguments go x0, x1, y0, y1, both x values first, not corner by corner.
CData Corners(int x0, int x1, int y0, int y1) {
    CData tree;
    tree.Add(tk::X0, static_cast<int32_t>(x0));
    tree.Add(tk::X1, static_cast<int32_t>(x1));
    tree.Add(tk::Y0, static_cast<int32_t>(y0));
    tree.Add(tk::Y1, static_cast<int32_t>(y1));
    return tree;
}

TEST(CRectConfiguration, ReadPutsCornersInOrderAndDerivesSizeAndCentre) {
    struct Case {
        int x0, x1, y0, y1;
        int ex0, ex1, ey0, ey1, width, height, cx, cy;
    };
    // In the first case 300 and 100 swap to 100 and 300, giving width 200 and centre (100 + 300) /
    // 2 = 200. In the last, the width 4294967295 does not fit 32 bits and becomes -1, while the
    // centre is -1 / 2 = 0.
    for (const Case& c : {
             Case{300, 100, 50, 10, 100, 300, 10, 50, 200, 40, 200, 30},
             // Centres truncate toward zero: -3 / 2 is -1.
             Case{-5, 2, -1, -2, -5, 2, -2, -1, 7, 1, -1, -1},
             // Corners at the ends of the 32-bit range neither overflow nor wrap the centre.
             Case{INT32_MAX, INT32_MIN, 0, 0, INT32_MIN, INT32_MAX, 0, 0, -1, 0, 0, 0},
         }) {
        CRectConfiguration r;
        r.FromCData(Corners(c.x0, c.x1, c.y0, c.y1));
        EXPECT_EQ(r.X0.value, c.ex0);
        EXPECT_EQ(r.X1.value, c.ex1);
        EXPECT_EQ(r.Y0.value, c.ey0);
        EXPECT_EQ(r.Y1.value, c.ey1);
        EXPECT_EQ(r.width, c.width) << c.x0;
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.centerX, c.cx) << c.x0;
        EXPECT_EQ(r.centerY, c.cy);
    }
}

// Nested in another record, the rectangle still normalises (the item side reads through the
// record's own FromCData).
TEST(CRectConfiguration, NormalisesWhenNested) {
    struct Holder : CDataFairy<Holder> {
        CRectConfiguration Rect{*this, tk::First};
    } h;
    CData tree;
    tree.AddData(tk::First, Corners(9, 1, 0, 4));
    h.FromCData(tree);
    // The corners 9 and 1 come out as 1 and 9. The derived size and centre are not items, so they
    // do not appear in the tree and the centre is checked on the object.
    EXPECT_EQ(test::Show(h.ToCData()), "{First:{X0:1,X1:9,Y0:0,Y1:4}}");
    EXPECT_EQ(h.Rect.centerX, 5);
}

TEST(CMultiLineConfiguration, WritesTheCrossedLinesAlways) {
    CMultiLineConfiguration m;
    CData tree;
    CData* lines = tree.AddData(tk::Lines);
    // Token{0} adds the lines without names, as list elements; line i runs from X0 = i to X1 = i +
    // 10.
    for (int i = 0; i < 3; ++i) lines->AddData(Token{0}, Corners(i, i + 10, 0, 100));
    tree.Add(tk::SequenceNumber, static_cast<int32_t>(4));
    m.FromCData(tree);
    // Stops the test here if lines are missing, since the code below indexes up to Lines[2].
    ASSERT_EQ(m.Lines.Count(), 3u);
    EXPECT_EQ(test::Show(m.ToCData()),
              "{Lines:{{X0:0,X1:10,Y0:0,Y1:100},{X0:1,X1:11,Y0:0,Y1:100},{X0:2,X1:12,Y0:0,Y1:100}},"
              "SequenceNumber:4,IndexesOfCrossedLines:{}}");
    // The flags are set on the objects after reading; marking the first and third line must give
    // the positions 0 and 2.
    m.Lines[0].crossed = true;
    m.Lines[2].crossed = true;
    const CData written = m.ToCData();
    EXPECT_EQ(test::Show(*written.GetData(tk::IndexesOfCrossedLines)), "{0,2}");
    // The crossed list is output only: reading the written tree back keeps the line set.
    CMultiLineConfiguration again;
    again.FromCData(written);
    EXPECT_EQ(again.Lines.Count(), 3u);
    EXPECT_FALSE(again.Lines[0].crossed);
}

TEST(CLineWithIDConfiguration, CarriesAnEightBitIdentity) {
    CLineWithIDConfiguration l;
    CData tree = Corners(1, 2, 3, 4);
    // The identity goes in as a 32-bit integer and comes out marked i8, so the item's own type
    // decides how it is written, and the sign survives.
    tree.Add(tk::ID, static_cast<int32_t>(-7));
    l.FromCData(tree);
    EXPECT_EQ(test::Show(l.ToCData()), "{X0:1,X1:2,Y0:3,Y1:4,ID:i8:-7}");
}

// Figure types travel by name; a value outside 0..3 is "Unknown" with one warning.
TEST(FigureTypeNames, OutOfRangeIsUnknownWithOneWarning) {
    test::CCapturingLogger& log = test::FreshLog();
    const char* names[] = {"Unknown", "Small", "Normal", "Large"};
    for (int t = 0; t < 4; ++t)
        EXPECT_STREQ(CTrackerParameters::FigureTypeName(static_cast<CTrackerParameters::EFigureType>(t)), names[t]);
    // The four valid values, 0 with its name "Unknown" included, must log nothing, so the single
    // warning found below can only come from the value 7.
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_STREQ(CTrackerParameters::FigureTypeName(static_cast<CTrackerParameters::EFigureType>(7)), "Unknown");
    const auto lines = log.With("Figure type error: Unknown type!");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].source, "main/lib/tracker/tracker_parameters");
    // Source and line number are compared exactly, so changing what the warning reports as its
    // origin fails here.
    EXPECT_EQ(lines[0].line, 105);
}

}  // namespace
}  // namespace kwlib

/*
 * Checks the text helpers with tables of inputs and expected results, and the mask palette field
 * by field. The loops over the tables print the input with a failure, so the failing row can be
 * found.
 */
#include "sdk/visual/overlay/KWDisplayText.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(KWDisplayText, ElapsedTimes) {
    constexpr int64_t k1h2m3s4ms = 3600000 + 2 * 60000 + 3000 + 4;
    struct Case {
        int64_t Time;
        bool Hour, MSec;
        int32_t Digits;
        const char* Text;
    };
    // The later rows fix the edges: 25 hours wrap to 01, nine digits are held to three, and 75500
    // ms is 1 minute 15.5 seconds with or without a sign. INT64_MIN has no positive int64_t
    // counterpart, so its row guards the unsigned negation.
    const Case cases[] = {
        {k1h2m3s4ms, true, true, 3, "01:02:03.004"},
        {k1h2m3s4ms, true, true, 1, "01:02:03.0"},
        {k1h2m3s4ms, false, true, 3, "02:03.004"},
        {k1h2m3s4ms + 40, true, true, 2, "01:02:03.04"},
        {25 * 3600000LL, true, false, 3, "01:00:00"},
        {75500, false, true, 3, "01:15.500"},
        {0, true, true, 3, "00:00:00.000"},
        {999, false, true, 9, "00:00.999"},
        {-75500, false, true, 3, "-01:15.500"},
        {INT64_MIN, true, true, 3, "-07:12:55.808"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnsiFormatElapsedTime(c.Time, c.Hour, c.MSec, c.Digits), c.Text) << c.Time;
        EXPECT_EQ(FormatElapsedTime(c.Time, c.Hour, c.MSec, c.Digits), c.Text) << c.Time;
    }
}

TEST(KWDisplayText, SplitKeepsEmptyPiecesAndNeverSplitsAtTheFirstCharacter) {
    struct Case {
        const char* Text;
        std::vector<std::string> Pieces;
    };
    const Case cases[] = {
        {"a,,b", {"a", "", "b"}}, {",a", {",a"}}, {"a,", {"a", ""}}, {"", {""}},
        {"abc", {"abc"}},         {",,", {",", ""}}, {"x,y,z", {"x", "y", "z"}},
    };
    for (const Case& c : cases) {
        TKWStringList list;
        // An entry put in beforehand shows that the split appends to the list and does not clear
        // it.
        list.Add("before");
        SepareAnsiString(c.Text, ',', list);
        std::vector<std::string> expected{"before"};
        expected.insert(expected.end(), c.Pieces.begin(), c.Pieces.end());
        EXPECT_EQ(list.GetItems(), expected) << c.Text;
    }
}

TEST(KWDisplayText, BoolPaletteShowsAMaskAsItsOwnValues) {
    const TKWBoolPalette p = CreateBoolPalette();
    EXPECT_EQ(p.palVersion, 0x300);
    EXPECT_EQ(p.palNumEntries, 2);
    EXPECT_EQ(p.palPalEntry[0], (TKWPaletteEntry{0, 0, 0, 0}));
    EXPECT_EQ(p.palPalEntry[1], (TKWPaletteEntry{1, 0, 0, 0}));
}

}  // namespace
}  // namespace kw

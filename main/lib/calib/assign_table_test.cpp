/*
 * Checks the lookups of two interpolating tables, from key to value and back, on tables small
 * enough to work out by hand. Make passes the entries to Add in the order given, and that order
 * matters: it decides which segment answers. The general table comes first, with what survives
 * Clear, then the monotone table with its clamped ends, FindMonotonSegment against a plain scan,
 * and last the exact text of Print.
 */
#include "main/lib/calib/assign_table.h"

#include <gtest/gtest.h>

namespace kwlib {
namespace {

template <class Table>
Table Make(std::initializer_list<std::pair<float, float>> entries) {
    Table t;
    for (const auto& [key, value] : entries) t.Add(key, value);
    return t;
}

TEST(CAssignTable, GeneralTableLookups) {
    const CAssignTable t = Make<CAssignTable>({{0, 0}, {100, 10}});
    struct Case {
        float key, value;
    } values[] = {{50, 5}, {100, 10}, {0, 0}, {150, 0}, {-1, 0}, {25, 2.5f}};
    // Key 25 lies a quarter of the way from 0 to 100 and gives 2.5. Keys outside the range, 150
    // and -1, give 0 and not the value of the nearer end.
    for (const Case& c : values) EXPECT_FLOAT_EQ(t.GetValue(c.key), c.value) << c.key;
    EXPECT_FLOAT_EQ(t.GetKey(5), 50);
    EXPECT_FLOAT_EQ(t.GetKey(20), 100);  // no segment: the key of the nearest value
    EXPECT_FLOAT_EQ(t.GetKey(-3), 0);

    // Entries in any order: the first bracketing segment answers.
    const CAssignTable zigzag = Make<CAssignTable>({{0, 0}, {10, 10}, {5, 20}});
    // Key 7 lies in both segments. The first, (0,0) to (10,10), gives 7; the second, (10,10) to
    // (5,20), would give 16. Value 15 is bracketed by the second alone, halfway along it, hence
    // key 7.5.
    EXPECT_FLOAT_EQ(zigzag.GetValue(7), 7);
    EXPECT_FLOAT_EQ(zigzag.GetKey(15), 7.5f);
    EXPECT_EQ(CAssignTable().GetValue(3), 0);
    EXPECT_EQ(CAssignTable().GetKey(3), 0);
    EXPECT_EQ(Make<CAssignTable>({{4, 9}}).GetValue(-100), 9);
    EXPECT_EQ(t.Interpolate(3, 1, 3, 7, 3), 0);  // no run

    // Clear keeps the old range: until entries widen it, the end test uses it.
    CAssignTable cleared = t;
    cleared.Clear();
    cleared.Add(20, 1);
    cleared.Add(40, 3);
    EXPECT_EQ(cleared.MinKey(), 0);
    EXPECT_EQ(cleared.MaxKey(), 100);
    EXPECT_FLOAT_EQ(cleared.GetValue(30), 2);
    EXPECT_EQ(cleared.Size(), 2u);
    EXPECT_EQ(cleared.At(1), (std::pair<float, float>{40, 3}));
}

TEST(CMonotonAssignTable, ClampedBisectionBothWays) {
    const CMonotonAssignTable up = Make<CMonotonAssignTable>({{0, 0}, {100, 10}});
    EXPECT_FLOAT_EQ(up.GetValue(150), 10);
    EXPECT_FLOAT_EQ(up.GetValue(-5), 0);
    EXPECT_FLOAT_EQ(up.GetValue(30), 3);
    EXPECT_FLOAT_EQ(up.GetKey(20), 100);
    EXPECT_FLOAT_EQ(up.GetKey(-1), 0);
    EXPECT_FLOAT_EQ(up.GetKey(4), 40);

    const CMonotonAssignTable down = Make<CMonotonAssignTable>({{10, 0}, {8, 1}, {6, 2}, {4, 3}});
    // Keys may also fall: 7 is halfway between 8 and 6, so the value is halfway between 1 and 2.
    // Key 11 comes before the first entry and takes its value, 0.
    EXPECT_FLOAT_EQ(down.GetValue(7), 1.5f);
    EXPECT_FLOAT_EQ(down.GetValue(11), 0);
    EXPECT_FLOAT_EQ(down.GetValue(3), 3);
    EXPECT_FLOAT_EQ(down.GetKey(2.5f), 5);

    // Duplicate keys: the first of them answers.
    const CMonotonAssignTable duplicates = Make<CMonotonAssignTable>({{0, 0}, {5, 1}, {5, 2}, {10, 3}});
    EXPECT_FLOAT_EQ(duplicates.GetValue(5), 1);
    EXPECT_EQ(CMonotonAssignTable().GetKey(1), 0);

    // Bisection against a linear search over long sequences in both directions.
    std::vector<float> increasing, decreasing;
    for (int i = 0; i < 1000; ++i) {
        increasing.push_back(float(i / 3));  // with runs of equal elements
        decreasing.push_back(float(-i / 3));
    }
    for (float x = -400; x < 400; x += 0.5f) {
        // An index of -1 stands when no element qualifies. For x = 0 the rising sequence has
        // nothing smaller and gives -1, while the falling one starts 0, 0, 0, -1 and gives 2.
        int lastSmaller = -1, lastNotSmaller = -1;
        for (int i = 0; i < 1000; ++i) {
            if (increasing[std::size_t(i)] < x) lastSmaller = i;
            if (decreasing[std::size_t(i)] >= x) lastNotSmaller = i;
        }
        EXPECT_EQ(FindMonotonSegment(increasing, x), lastSmaller) << x;
        EXPECT_EQ(FindMonotonSegment(decreasing, x), lastNotSmaller) << x;
    }
    EXPECT_EQ(FindMonotonSegment({}, 1), -1);
}

TEST(CAssignTable, PrintFormat) {
    const CAssignTable t = Make<CAssignTable>({{0, 0}, {100, 10}});
    testing::internal::CaptureStdout();
    t.Print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Print: 0.000 - 100.000: size:2\n\t0.000\t0.000\n\t100.000\t10.000\n");
}

}  // namespace
}  // namespace kwlib

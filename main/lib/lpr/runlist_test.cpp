/*
 * Checks the run list against hand-worked results and, for insertions in random order, against a
 * plain set of pixels. Load and Pixels turn written-out runs into a list and runs into pixels, and
 * Normalised checks the order and spacing that the list has to keep after an insertion. Some steps
 * go on with the list the step before left, so the order of the calls is part of the expected
 * values.
 */
#include "main/lib/lpr/runlist.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "main/lib/lpr/lpimage.h"

namespace kwlib {
namespace {

using Runs = std::vector<LPRun>;

void Load(CRunList& list, const Runs& runs) {
    list.Clear();
    for (const LPRun& r : runs) list.AddRun(r.x, r.row, r.length);
}

// Every pixel of a run list, to compare against a plain set of pixels.
std::set<std::pair<uint32_t, uint32_t>> Pixels(const Runs& runs) {
    std::set<std::pair<uint32_t, uint32_t>> out;
    for (const LPRun& r : runs)
        for (uint32_t x = r.x; x < r.x + r.length; ++x) out.insert({r.row, x});
    return out;
}

bool Normalised(const Runs& runs) {
    for (std::size_t i = 1; i < runs.size(); ++i) {
        const LPRun &a = runs[i - 1], &b = runs[i];
        // The >= refuses touching runs as well as overlapping ones: {0, 2, 9} and {9, 2, 3} must
        // have become one run.
        if (a.row > b.row || (a.row == b.row && a.x + a.length >= b.x)) return false;
    }
    for (const LPRun& r : runs)
        if (r.length == 0) return false;
    return true;
}

TEST(CRunList, AddRunMergesOverlappingAndTouchingRuns) {
    struct Case {
        Runs before;
        LPRun add;
        Runs after;
    };
    // The first case widens 0..5 by 3..7 to 0..7. In the second, 6..20 overlaps 0..7 and touches
    // 20..25, so three runs become one.
    const Case cases[] = {
        {{{0, 5, 5}, {20, 5, 5}}, {3, 5, 4}, {{0, 5, 7}, {20, 5, 5}}},
        {{{0, 5, 7}, {20, 5, 5}}, {6, 5, 14}, {{0, 5, 25}}},
        {{{0, 2, 10}}, {10, 2, 3}, {{0, 2, 13}}},
        {{{0, 2, 9}}, {10, 2, 3}, {{0, 2, 9}, {10, 2, 3}}},
        {{{5, 1, 2}, {0, 3, 1}}, {0, 2, 1}, {{5, 1, 2}, {0, 2, 1}, {0, 3, 1}}},  // a row in between
        {{{10, 0, 5}}, {2, 0, 3}, {{2, 0, 3}, {10, 0, 5}}},                       // in front, apart
        {{{10, 0, 5}, {30, 0, 2}}, {12, 0, 2}, {{10, 0, 5}, {30, 0, 2}}},         // inside a run
        {{{10, 0, 5}, {20, 0, 5}, {40, 0, 1}}, {5, 0, 15}, {{5, 0, 20}, {40, 0, 1}}},
    };
    for (const Case& c : cases) {
        CRunList list;
        for (const LPRun& r : c.before) list.AddRun(r.x, r.row, r.length);
        list.AddRun(c.add.x, c.add.row, c.add.length);
        EXPECT_EQ(list.Runs(), c.after);
    }
}

TEST(CRunList, RandomInsertionsGiveTheUnionOfTheirPixels) {
    std::mt19937 rng(5);  // 32-bit results
    CRunList list;
    Runs added;
    for (int i = 0; i < 2000; ++i) {
        const LPRun r{uint32_t(rng() % 60), uint32_t(rng() % 8), uint32_t(1 + rng() % 6)};
        list.AddRun(r.x, r.row, r.length);
        added.push_back(r);
        // Order and spacing are checked after each insertion, since a later merge could hide a
        // break in between; the pixels are compared once at the end.
        ASSERT_TRUE(Normalised(list.Runs()));
    }
    EXPECT_EQ(Pixels(list.Runs()), Pixels(added));
}

TEST(CRunList, DilationsAndShifts) {
    CRunList list;
    Load(list, {{0, 0, 3}, {8, 0, 1}});
    list.DilateHorizontal(10);
    EXPECT_EQ(list.Runs(), (Runs{{0, 0, 4}, {7, 0, 3}}));
    Load(list, {{4, 1, 1}, {6, 1, 1}});
    list.DilateHorizontal(10);
    EXPECT_EQ(list.Runs(), (Runs{{3, 1, 5}}));

    Load(list, {{2, 0, 3}});
    list.DilateVertical(3);
    EXPECT_EQ(list.Runs(), (Runs{{2, 0, 3}, {2, 1, 3}}));
    Load(list, {{2, 2, 3}});
    list.DilateVertical(3);
    EXPECT_EQ(list.Runs(), (Runs{{2, 1, 3}, {2, 2, 3}}));
    // Row 1 reaches rows 0 to 2 and row 2 reaches 1 to 3, so rows 1 and 2 hold both runs, kept
    // apart as 0..2 and 5..7.
    Load(list, {{0, 1, 2}, {5, 2, 2}});
    list.DilateVertical(4);
    EXPECT_EQ(list.Runs(), (Runs{{0, 0, 2}, {0, 1, 2}, {5, 1, 2}, {0, 2, 2}, {5, 2, 2}, {5, 3, 2}}));
    list.DilateVertical(0);
    EXPECT_TRUE(list.Empty());

    Load(list, {{0, 0, 2}, {1, 1, 3}, {9, 3, 1}});
    // Row 1 joins 0..2 from above with its own 1..4 to 0..4; row 3 would also reach row 4, which
    // lies outside.
    list.SpreadDown(4);
    EXPECT_EQ(list.Runs(), (Runs{{0, 0, 2}, {0, 1, 4}, {1, 2, 3}, {9, 3, 1}}));

    Load(list, {{1, 0, 1}, {2, 1, 1}, {3, 4, 1}});
    list.ShiftUp();
    EXPECT_EQ(list.Runs(), (Runs{{2, 0, 1}, {3, 3, 1}}));
    // Works on the result of ShiftUp: the run in row 3 would move to row 4 and goes.
    list.ShiftDown(4);
    EXPECT_EQ(list.Runs(), (Runs{{2, 1, 1}}));
    list.ShiftDown(0);
    EXPECT_TRUE(list.Empty());
}

TEST(CRunList, ThresholdRowsCopyAndCursor) {
    CLPImage image;
    ASSERT_TRUE(image.Create(5, 2, 8));
    // 99 and 100 lie on either side of the threshold: 100 belongs to a run, 99 splits row 1.
    const uint8_t rows[2][5] = {{10, 200, 200, 10, 200}, {100, 99, 100, 100, 100}};
    for (int y = 0; y < 2; ++y) std::copy(rows[y], rows[y] + 5, image.Row(y));
    CRunList list;
    list.FromThreshold(image, 100);
    EXPECT_EQ(list.Runs(), (Runs{{1, 0, 2}, {4, 0, 1}, {0, 1, 1}, {2, 1, 3}}));
    list.FillRows(6, 2);
    EXPECT_EQ(list.Runs(), (Runs{{0, 0, 6}, {0, 1, 6}}));

    CRunList copy;
    uint32_t x = 77, row = 88, length = 99;
    list.ResetCursor();
    ASSERT_TRUE(list.GetNextRun(x, row, length));  // a cursor in the middle: the copy resets it
    copy.CopyFrom(list);
    EXPECT_EQ(copy.Runs(), list.Runs());
    // Set again because the successful read above overwrote them; only then can 77 and 88 show
    // that x and row stay untouched at the end.
    x = 77, row = 88, length = 99;
    EXPECT_FALSE(list.GetNextRun(x, row, length));  // the copy left the source's cursor at the end
    EXPECT_EQ((std::vector<uint32_t>{x, row, length}), (std::vector<uint32_t>{77, 88, 0}));
    copy.ResetCursor();
    EXPECT_TRUE(copy.GetNextRun(x, row, length));
    EXPECT_EQ((std::vector<uint32_t>{x, row, length}), (std::vector<uint32_t>{0, 0, 6}));

    CRunList empty;
    empty.ResetCursor();
    EXPECT_FALSE(empty.GetNextRun(x, row, length));
}

}  // namespace
}  // namespace kwlib

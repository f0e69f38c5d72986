/*
 * Runs PickDominantBin over a table of counts, covering shares, exclusions, ties, empty input and
 * totals beyond 32 bits.
 */
#include "main/lib/calib/dominant_bin.h"

#include <gtest/gtest.h>

namespace kwlib {
namespace {

TEST(PickDominantBin, LargestBinThatHoldsItsShare) {
    struct Case {
        const char* what;
        int64_t total;
        int32_t excluded1, excluded2;
        // In the case with total 1000, bin 0 needs 250 and has 249, while bin 9 needs about 30 and
        // has 31, so the smaller bin wins.
        int64_t counts[kDominantBinCount];
        int32_t index;
    } cases[] = {
        {"bin 7 needs 30, bin 3 needs 25", 100, -1, -1, {0, 0, 0, 25, 0, 0, 0, 29, 0, 0, 0}, 3},
        {"the same with bin 3 excluded", 100, 3, -1, {0, 0, 0, 25, 0, 0, 0, 29, 0, 0, 0}, -1},
        {"30 is short of 100 x 0.3f", 100, -1, -1, {0, 0, 0, 0, 0, 0, 0, 30, 0, 0, 0}, -1},
        {"31 holds the share", 100, -1, -1, {0, 0, 0, 0, 0, 0, 0, 31, 0, 0, 0}, 7},
        {"the first of equal bins", 100, -1, -1, {0, 0, 40, 0, 40, 0, 0, 0, 0, 0, 40}, 2},
        {"the second exclusion", 100, -1, 2, {0, 0, 40, 0, 40, 0, 0, 0, 0, 0, 40}, 4},
        {"a larger bin without its share is passed over", 1000, -1, -1, {249, 0, 0, 0, 0, 0, 0, 0, 0, 31, 0}, 9},
        {"empty counts", 0, -1, -1, {}, -1},
        {"beyond 32 bits", int64_t(1) << 40, -1, -1, {0, int64_t(1) << 38, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a call that leaves index unwritten fails, also
        // where -1 is due.
        int32_t index = 99;
        EXPECT_EQ(PickDominantBin(c.total, index, c.excluded1, c.excluded2, c.counts), c.index) << c.what;
        EXPECT_EQ(index, c.index) << c.what;
    }
}

}  // namespace
}  // namespace kwlib

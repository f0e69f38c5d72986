#include "main/lib/lpr/lpmotionfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "main/lib/lpr/mipmapper.h"

namespace kwlib {
namespace {

using Runs = std::vector<LPRun>;

struct Level {
    CLPImage frame;
    CMipMapper pyramid;
    explicit Level(uint32_t size, uint8_t value = 100) {
        frame.Create(size, size);
        frame.Fill(value);
        pyramid.SetImage(&frame);
    }
    void Next() { pyramid.SetImage(&frame); }
};

TEST(CLPMotionFilter, FirstUpdateReportsTheAreaThenOnlyChanges) {
    Level l(10);
    CRunList area;
    area.AddRun(1, 1, 8);
    area.AddRun(0, 5, 10);
    CLPMotionFilter filter;
    filter.Update(l.pyramid, 0, 12, area);
    EXPECT_EQ(filter.ChangedRuns().Runs(), area.Runs());
    EXPECT_EQ(filter.Reference().At(3, 1), 100);
    EXPECT_EQ(filter.Reference().At(3, 2), 0);  // outside the area: never written

    l.Next();
    filter.Update(l.pyramid, 0, 12, area);
    EXPECT_TRUE(filter.ChangedRuns().Empty());  // nothing changed

    l.frame.At(5, 5) = 200;
    l.frame.At(4, 4) = 77;  // outside the area: not looked at
    l.Next();
    filter.Update(l.pyramid, 0, 12, area);
    EXPECT_EQ(filter.ChangedRuns().Runs(), (Runs{{4, 4, 3}, {4, 5, 3}, {4, 6, 3}}));
    EXPECT_EQ(filter.Reference().At(5, 5), 200);
    EXPECT_EQ(filter.Reference().At(4, 4), 77);  // the widened runs are refreshed
    EXPECT_EQ(filter.Reference().At(3, 5), 100);

    CRunList empty;
    l.frame.Fill(0);
    l.Next();
    filter.Update(l.pyramid, 0, 12, empty);
    EXPECT_TRUE(filter.ChangedRuns().Empty());
    EXPECT_EQ(filter.Reference().At(5, 5), 200);
}

TEST(CLPMotionFilter, ThresholdWindowAndLargeJumps) {
    struct Case {
        uint8_t ref, cur;
        bool changed;
    };
    const Case cases[] = {
        {100, 112, false},  // ref - cur = -12
        {100, 113, true},
        {112, 100, true},   // ref - cur = 12
        {111, 100, false},
        {250, 5, true},     // a jump of 245 levels is a change
        {5, 250, true},
    };
    for (const Case& c : cases) {
        Level l(8, c.ref);
        CRunList area;
        area.FillRows(8, 8);
        CLPMotionFilter filter;
        filter.Update(l.pyramid, 0, 12, area);
        l.frame.At(3, 3) = c.cur;
        l.Next();
        filter.Update(l.pyramid, 0, 12, area);
        EXPECT_EQ(!filter.ChangedRuns().Empty(), c.changed) << int(c.ref) << " -> " << int(c.cur);
    }
}

// Rows compared 32 pixels at a time against pixel by pixel: a row unchanged, one changed all
// along, one of differences at the threshold's bounds and of large jumps, one of noise; area runs
// that start inside a block of 32 and reach past the row; thresholds at both ends.
TEST(CLPMotionFilter, ThirtyTwoAtATimeEqualsPixelByPixel) {
    constexpr uint32_t kWidth = 100, kRows = 5;
    for (const int t : {0, 1, 12, 254, 255}) {
        SCOPED_TRACE(t);
        const int bounds[] = {-t - 1, -t, t - 1, t, 245, -245, 0};
        Level before(kWidth), after(kWidth);
        before.frame.Create(kWidth, kRows);
        after.frame.Create(kWidth, kRows);
        uint32_t seed = 7;
        for (uint32_t y = 0; y < kRows; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int ref = y == 2 ? 128 : static_cast<int>(seed >> 24);
                int cur = ref;
                if (y == 1) cur = 255 - ref;
                if (y == 2) cur = ref - bounds[(x / 3) % 7];
                if (y == 3) cur = static_cast<int>((seed >> 8) & 255);
                before.frame.At(x, y) = static_cast<uint8_t>(ref);
                after.frame.At(x, y) = static_cast<uint8_t>(std::clamp(cur, 0, 255));
            }
        before.Next();
        after.Next();
        CRunList area;
        for (uint32_t y = 0; y < kRows; ++y) area.AddRun(y == 4 ? 3 : 0, y, kWidth);
        area.AddRun(40, 4, 1000);
        CLPMotionFilter fast, plain;
        plain.UsePlainCompare(true);
        for (CLPMotionFilter* f : {&fast, &plain}) {
            f->Update(before.pyramid, 0, static_cast<uint8_t>(t), area);
            f->Update(after.pyramid, 0, static_cast<uint8_t>(t), area);
        }
        EXPECT_EQ(fast.ChangedRuns().Runs(), plain.ChangedRuns().Runs());
        if (t <= 12) {
            EXPECT_FALSE(plain.ChangedRuns().Empty());
        }
        for (uint32_t y = 0; y < kRows; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) ASSERT_EQ(fast.Reference().At(x, y), plain.Reference().At(x, y));
    }
}

TEST(CLPMotionFilter, ANewLevelSizeReportsTheAreaAgainAndRunsOutsideAreIgnored) {
    Level l(16);
    CRunList area;
    area.FillRows(8, 8);
    CLPMotionFilter filter;
    filter.Update(l.pyramid, 1, 12, area);  // level 1: 8 x 8
    l.Next();
    filter.Update(l.pyramid, 1, 12, area);
    EXPECT_TRUE(filter.ChangedRuns().Empty());
    Level bigger(20);
    filter.Update(bigger.pyramid, 1, 12, area);
    EXPECT_EQ(filter.ChangedRuns().Runs(), area.Runs());
    // Area runs past the level (rows and columns) are read as far as the level goes. Columns 8
    // and 9 were outside the first area: their reference is still 0 like the new frame.
    CRunList wide;
    wide.AddRun(5, 2, 1000);
    wide.AddRun(0, 50, 4);
    bigger.frame.Fill(0);
    bigger.Next();
    filter.Update(bigger.pyramid, 1, 12, wide);
    EXPECT_EQ(filter.ChangedRuns().Runs(), (Runs{{4, 1, 5}, {4, 2, 5}, {4, 3, 5}}));
}

}  // namespace
}  // namespace kwlib

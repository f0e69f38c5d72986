#include "main/lib/lpr/lpmotionfilter.h"

#include <gtest/gtest.h>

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

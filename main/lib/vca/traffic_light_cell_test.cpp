// Lamp cells: the split into a dark and a bright class, switch times with the minimum dark gap,
// a new level joining a class, the window's bound, and which sample a balanced window drops.
#include "main/lib/vca/traffic_light_cell.h"

#include <gtest/gtest.h>

namespace kwlib {
namespace {

TEST(CLightCell, SplitsIntoDarkAndBrightOnTheSecondLevel) {
    CLightCell c(0, 0);
    for (int64_t t = 0; t < 5; ++t) c.AddSample(30, t * 40);
    EXPECT_FALSE(c.split);
    EXPECT_EQ(c.contrast, 0);
    c.AddSample(200, 200);
    EXPECT_TRUE(c.split);
    EXPECT_EQ(c.threshold, 200u);
    EXPECT_EQ(c.darkMean, 30);
    EXPECT_EQ(c.brightMean, 200);
    EXPECT_EQ(c.contrast, 170);
    EXPECT_TRUE(c.lit);
    EXPECT_EQ(c.switchTimes.size(), 1u);
    // A new level nearer the bright mean (|120 - 30| = 90 is not below |120 - 200| = 80) joins the
    // bright class and lowers the threshold.
    c.AddSample(120, 240);
    EXPECT_EQ(c.threshold, 120u);
    EXPECT_EQ(c.brightMean, 160);
    EXPECT_TRUE(c.lit);
}

TEST(CLightCell, SwitchTimesHonourTheMinimumDarkGap) {
    // 400 ms lit, 400 ms dark, one sample each 100 ms.
    for (const int64_t minimumDark : {0, 3000}) {
        CLightCell c(0, 0);
        c.minimumDark = minimumDark;
        for (int64_t t = 0; t < 8000; t += 100) c.AddSample((t / 400) % 2 ? 30 : 200, t);
        // The clip ends 300 ms into a dark gap that began at 7600.
        EXPECT_EQ(*c.switchTimes.rbegin(), 7600);
        EXPECT_FALSE(c.lit);
        EXPECT_EQ(c.duration, 300);
        if (minimumDark == 0) {
            // Every change from the split at 400 on, each period measured over its samples.
            EXPECT_EQ(c.switchTimes.size(), 19u);
            EXPECT_EQ(*c.switchTimes.begin(), 400);
            EXPECT_EQ(c.previousDuration, 300);
        } else {
            // Each dark gap was dropped again when the lamp lit: one lit period from the start.
            EXPECT_EQ(c.switchTimes.size(), 1u);
            EXPECT_EQ(c.previousDuration, 7500);
        }
    }
}

TEST(CLightCell, WindowIsBoundedAndForgetsOldSwitches) {
    CLightCell c(0, 0, 400);
    for (int64_t t = 0; t < 1000; ++t) c.AddSample(t < 100 ? 30 : t < 200 ? 200 : (t % 2 ? 60 : 61), t);
    EXPECT_EQ(c.sampleCount, 399u);
    EXPECT_EQ(c.samples.size(), 399u);
    EXPECT_EQ(c.samples.front().time, 601);
    for (int64_t s : c.switchTimes) EXPECT_GE(s, 601);
    EXPECT_EQ(c.counts[30] + c.counts[200], 0u);
    EXPECT_EQ(c.minLevel, 60);
    EXPECT_EQ(c.maxLevel, 61);
}

TEST(CLightCell, BalancedWindowThinsTheLargerClass) {
    struct Case {
        uint32_t dark, bright;
        bool lit;
        uint8_t dropped;
    };
    for (const Case& k : {Case{100, 300, true, 200}, Case{100, 300, false, 30}, Case{80, 320, false, 200},
                          Case{320, 80, true, 30}}) {
        CLightCell c(0, 0, 1000);
        for (uint32_t i = 0; i < k.dark; ++i) c.AddSample(30, i);
        for (uint32_t i = 0; i < k.bright; ++i) c.AddSample(200, k.dark + i);
        c.balancedWindow = true;
        c.lit = k.lit;
        const uint32_t darkBefore = c.counts[30], brightBefore = c.counts[200];
        c.RemoveOldestSample();
        EXPECT_EQ(c.counts[30], k.dropped == 30 ? darkBefore - 1 : darkBefore) << k.dark << "/" << k.bright << " " << k.lit;
        EXPECT_EQ(c.counts[200], k.dropped == 200 ? brightBefore - 1 : brightBefore) << k.dark << "/" << k.bright;
        EXPECT_EQ(c.sampleCount, k.dark + k.bright - 1);
        EXPECT_EQ(c.darkCount + c.brightCount, k.dark + k.bright - 1);
    }
}

}  // namespace
}  // namespace kwlib

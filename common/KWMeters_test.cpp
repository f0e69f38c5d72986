#include "common/KWMeters.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/WinClock.h"

namespace kw {
namespace {

class KWMeters : public ::testing::Test {
protected:
    TManualClock FClock{5000000};
    TScopedClock FScope{FClock};
};

TEST_F(KWMeters, SpeedMeterReadsTheRateOnceTheStartingSampleHasLeft) {
    TKWSpeedMeter m(1000);
    EXPECT_LT(m.Add(100), 1.0);  // the window still reaches back ten minutes
    for (int i = 0; i < 30; ++i) {
        FClock.Advance(100);
        m.Add(100);
    }
    EXPECT_NEAR(m.GetValue(), 1000.0, 1.0);
    // A trial sample changes the answer but is not kept.
    FClock.Advance(100);
    EXPECT_NEAR(m.Test(1100), 1900.0 * 1000 / 900, 0.01);
    EXPECT_NEAR(m.Add(100), 1000.0, 1.0);
    EXPECT_FALSE(TKWSpeedMeter(1000).IsValid());
    EXPECT_TRUE(m.IsValid());
}

TEST_F(KWMeters, SpeedMeterKeepsTwoSamplesOfOneMillisecondApart) {
    TKWSpeedMeter m(1000);
    m.Add(0);
    FClock.Advance(1000);
    m.Add(0);
    // Same tick: the second sample moves one millisecond on, so the window is never empty.
    EXPECT_DOUBLE_EQ(m.Add(50), 1000.0 * 50 / 1);
}

TEST_F(KWMeters, MovingAverageExpiresOldSamples) {
    TKWMovingAverageMeter m(1000);
    m.Add(1.5);
    FClock.Advance(10);
    m.Add(1.5);
    EXPECT_DOUBLE_EQ(m.GetAverage(), 1.5);
    EXPECT_DOUBLE_EQ(m.GetMax(), 1.5);
    m.Add(-2.0);
    EXPECT_DOUBLE_EQ(m.GetMin(), -2.0);
    FClock.Advance(1001);
    EXPECT_EQ(m.GetAverage(), 0.0);
    EXPECT_EQ(m.GetMax(), 0.0);
    m.Add(std::numeric_limits<double>::quiet_NaN());  // stored as 0, no undefined conversion
    EXPECT_EQ(m.GetAverage(), 0.0);
}

TEST_F(KWMeters, AverageSpeedMeterReportsNothingUntilAWholeIntervalWasSeen) {
    FClock.SetTick(1024 * 1000);  // on a bucket boundary
    IPtr<TKWAverageSpeedMeter> m = Create<TKWAverageSpeedMeter>(1000u);
    for (int i = 0; i < 31; ++i) {
        m->Add(64);
        EXPECT_EQ(m->GetAverageSpeedInSec(), 0.0);
        FClock.Advance(32);
    }
    EXPECT_TRUE(m->IsInitializing());
    FClock.Advance(32 * 2);
    m->Add(64);  // the first bucket is now older than the interval
    EXPECT_FALSE(m->IsInitializing());
    EXPECT_DOUBLE_EQ(m->GetAverageSpeedInSec(), 64.0 * 30);  // two buckets left the window
    EXPECT_LE(m->GetCount(), 1000 / 32 + 1);
    m->Reset();
    EXPECT_TRUE(m->IsInitializing());
    EXPECT_EQ(m->GetCount(), 0);
}

TEST_F(KWMeters, TickCount64CrossesTheWrapOfTheSystemTick) {
    FClock.SetTick(0xFFFFFF00u);
    TKWTickCount64::InitTickCount64();
    EXPECT_EQ(GetKWTickCount64(), 0xFFFFFF00u);
    FClock.Advance(0x200);
    EXPECT_EQ(GetKWTickCount64(), 0x100000100ull);
    FClock.Advance(0x100000000ull - 0x100);  // one more wrap, seen once
    EXPECT_EQ(GetKWTickCount64(), 0x200000000ull);
    EXPECT_EQ(GetKWTickCount64(), 0x200000000ull);
}

}  // namespace
}  // namespace kw

#include "common/KWMeters.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <random>
#include <vector>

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

// The meter as it was defined before it kept a running sum: the window re-added on every sample.
class TReferenceSpeedMeter {
public:
    explicit TReferenceSpeedMeter(uint32_t AInterval) : FInterval(AInterval) { Reset(); }
    double Add(double AValue) {
        uint32_t t = GetTickCount();
        if (FSamples.back().Tick == t) ++t;
        while (FSamples.size() >= 2 && t - FSamples.front().Tick >= FInterval) FSamples.pop_front();
        FSamples.push_back({t, AValue});
        uint32_t elapsed = t - FSamples.front().Tick;
        if (elapsed < 1) elapsed = 1;
        double sum = 0;
        for (size_t i = 1; i < FSamples.size(); ++i) sum += FSamples[i].Value;
        return FLastRate = 1000.0 * sum / elapsed;
    }
    double Test(double AValue) {
        const double rate = Add(AValue);
        FSamples.pop_back();
        return rate;
    }
    void Reset() { FSamples.assign(1, {GetTickCount() - 600000, 0}); }
    double FLastRate = 0;

private:
    struct TSample {
        uint32_t Tick;
        double Value;
    };
    uint32_t FInterval;
    std::deque<TSample> FSamples;
};

TEST_F(KWMeters, SpeedMeterGivesTheRatesOfTheWindowAddedUpSampleBySample) {
    // Each case: the steps between samples (ms) and the amounts, drawn from a seed; every few
    // samples a trial (Test) or a reset. Results must be equal to the bit.
    struct TCase {
        const char* Name;
        uint32_t Interval;
        uint32_t MaxStep;      // 0: every sample in the same millisecond
        double MaxAmount;
        bool Fractions, Negatives, Huge;
        uint64_t StartTick;
    };
    const TCase cases[] = {
        {"datagrams at 25 fps", 3000, 40, 200000, false, false, false, 5000000},
        {"bursts in one millisecond", 1000, 0, 1500, false, false, false, 5000000},
        {"gaps longer than the window", 500, 1500, 64, false, false, false, 5000000},
        {"across the wrap of the tick", 3000, 50, 100000, false, false, false, 0xFFFFF000u},
        {"fractional amounts", 2000, 30, 10, true, false, false, 5000000},
        {"negative amounts", 2000, 30, 1000, false, true, false, 5000000},
        {"amounts beyond 2^32", 10000, 20, 0, false, false, true, 5000000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FClock.SetTick(c.StartTick);
        std::mt19937_64 random(c.Interval ^ c.MaxStep);
        TKWSpeedMeter meter(c.Interval);
        TReferenceSpeedMeter reference(c.Interval);
        for (int i = 0; i < 5000; ++i) {
            if (c.MaxStep > 0) FClock.Advance(random() % (c.MaxStep + 1));
            double amount = static_cast<double>(random() % (static_cast<uint64_t>(c.MaxAmount) + 1));
            if (c.Fractions) amount += static_cast<double>(random() % 1000) / 997.0;
            if (c.Negatives && random() % 4 == 0) amount = -amount;
            if (c.Huge) amount = i % 7 == 0 ? 9.0e15 + static_cast<double>(random() % 1000) : 4294967296.0 + i;
            const int action = static_cast<int>(random() % 50);
            if (action == 0) {
                ASSERT_EQ(meter.Test(amount), reference.Test(amount)) << "sample " << i;
            } else if (action == 1) {
                meter.Reset();
                reference.Reset();
            } else {
                ASSERT_EQ(meter.Add(amount), reference.Add(amount)) << "sample " << i;
            }
            ASSERT_EQ(meter.GetValue(), reference.FLastRate);
        }
    }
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

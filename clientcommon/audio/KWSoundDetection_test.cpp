/*
 * Checks the RMS value, the curved peaks and the percentage over a table of small blocks,
 * including full scale, silence, no data and half a sample.
 */
#include "clientcommon/audio/KWSoundDetection.h"

#include <gtest/gtest.h>

using namespace kw;

namespace {

// Writes the low byte first, the order the detector reads: -4 is 0xFFFC and becomes FC FF.
std::vector<uint8_t> S16(std::initializer_list<int> ASamples) {
    std::vector<uint8_t> r;
    for (int s : ASamples) {
        r.push_back(uint8_t(uint16_t(s)));
        r.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return r;
}

TEST(KWSoundDetectionTest, RMSAndCurvedPeaks) {
    struct {
        const char* Name;
        std::vector<uint8_t> Block;
        int32_t RMS;
        int16_t Min, Max;
        int32_t Percent;
    } cases[] = {
        {"full-scale negative", S16({-32768, -32768, -32768}), 32768, -32768, 0, 100},
        // (3277 / 32768)^0.7 * 32768 = 6538.9
        {"largest sample 3277", S16({3277, 0, 0, 0}), 1638, 0, 6538, 19},  // RMS 1638.5: half to even
        {"both signs", S16({3, -4}), 4, -59, 48, 0},
        {"silence", S16({0, 0, 0}), 0, 0, 0, 0},
        {"empty", {}, 0, 0, 0, 0},
        {"odd byte ignored", {0x10}, 0, 0, 0, 0},
    };
    // Both overloads must agree on the RMS value. For 3 and -4 it is sqrt(25 / 2) = 3.54, rounded
    // to 4, while peaks of -59 and 48 stay below one percent.
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKWAudioPeakValue p;
        p.MinValue = 1;  // stale values must not survive
        EXPECT_EQ(TKWSoundDetection::CalculateRMSValue(c.Block, p), c.RMS);
        EXPECT_EQ(p.MinValue, c.Min);
        EXPECT_EQ(p.MaxValue, c.Max);
        EXPECT_EQ(p.PeakValueInPercent(), c.Percent);
        EXPECT_EQ(TKWSoundDetection::CalculateRMSValue(c.Block), c.RMS);
    }
}

}  // namespace

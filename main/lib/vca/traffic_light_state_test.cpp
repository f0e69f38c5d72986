// The phase tracker: lit sums to phases, dark gaps dated back or ignored, the history's cap,
// learning and unlearning, the median contrast and phases looked up before the first entry.
#include "main/lib/vca/traffic_light_state.h"

#include <gtest/gtest.h>

#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

CTimestampSet At(int64_t t) { return {t, t, t}; }

std::vector<std::pair<int64_t, int32_t>> Entries(const PhaseHistory& h) {
    std::vector<std::pair<int64_t, int32_t>> out;
    for (const auto& [t, e] : h) out.push_back({t, e.phase});
    return out;
}

TEST(CLightStateTracker, LitSumsToPhases) {
    test::CCapturingLogger& log = test::FreshLog();
    for (const auto& [sum, phase] : std::vector<std::pair<int32_t, int32_t>>{
             {1, 8}, {8, 8}, {16, 8}, {2, 2}, {3, 4}, {4, 1}, {32, 1}, {5, 0}, {0, 0}, {64, 0}})
        EXPECT_EQ(CLightStateTracker::MainPhaseOf(sum), phase) << sum;
    EXPECT_EQ(log.With("Invalid LightComponentType").size(), 1u);
    for (const auto& [sum, phase] : std::vector<std::pair<int32_t, int32_t>>{{64, 16}, {128, 32}, {256, 64}, {2, 128}, {0, 0}, {8, 0}})
        EXPECT_EQ(CLightStateTracker::AdditionalPhaseOf(sum), phase) << sum;
}

TEST(CLightStateTracker, DarkGapsAreIgnoredOrDatedBack) {
    CLightStateTracker s;
    s.UpdateMainPhase(1, At(100));  // red
    s.UpdateMainPhase(0, At(200));
    s.UpdateMainPhase(1, At(300));
    EXPECT_EQ(Entries(s.GetMainHistory()), (std::vector<std::pair<int64_t, int32_t>>{{100, 8}}));
    EXPECT_EQ(s.GetMainPhase(), 8);
    s.UpdateMainPhase(0, At(400));
    s.UpdateMainPhase(4, At(500));  // green after a gap: dated back to 400
    s.UpdateMainPhase(2, At(600));  // orange straight after: its own time
    EXPECT_EQ(Entries(s.GetMainHistory()), (std::vector<std::pair<int64_t, int32_t>>{{100, 8}, {400, 1}, {600, 2}}));
    EXPECT_EQ(PhaseAt(s.GetMainHistory(), 99), 0);
    EXPECT_EQ(PhaseAt(s.GetMainHistory(), 450), 1);
    EXPECT_EQ(PhaseAt(s.GetMainHistory(), 10000), 2);
    EXPECT_EQ(PhaseAt(PhaseHistory{}, 5), 0);
    // At most 11 entries; an update finding 11 first drops the oldest.
    for (int64_t k = 0; k < 20; ++k) s.UpdateMainPhase(k % 2 ? 1 : 2, At(1000 + k * 100));
    EXPECT_EQ(s.GetMainHistory().size(), 11u);
    s.UpdateMainPhase(s.GetMainPhase() == 8 ? 1 : 2, At(9000));  // no change: records nothing
    EXPECT_EQ(s.GetMainHistory().size(), 10u);
    // Unlearning empties both histories and keeps the phases.
    s.SetLearnt(true, At(9100));
    s.UpdateAdditionalPhase(64, At(9200));
    s.SetLearnt(false, At(9300));
    EXPECT_TRUE(s.GetMainHistory().empty());
    EXPECT_TRUE(s.GetAdditionalHistory().empty());
    EXPECT_EQ(s.GetAdditionalPhase(), 16);
}

TEST(CLightStateTracker, MedianContrast) {
    std::array<uint32_t, 256> h{};
    EXPECT_EQ(MedianLevel(h, 0), 0);
    EXPECT_EQ(MedianLevel(h, 1), 255);
    h[40] = 10;
    EXPECT_EQ(MedianLevel(h, 10 * 50 / 100), 40);
    h[10] = 3;
    EXPECT_EQ(MedianLevel(h, 3), 10);
    EXPECT_EQ(MedianLevel(h, 4), 40);
    EXPECT_EQ(MedianLevel(h, 14), 255);
}

}  // namespace
}  // namespace kwlib

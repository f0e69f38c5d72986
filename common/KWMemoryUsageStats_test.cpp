/*
 * Checks the report text against fixed inputs and, separately, the default readers against the
 * running process. The fixture installs a made-up map and allocator state and captures the debug
 * output, so the expected strings can be worked out by hand. Its destructor puts the global hooks
 * back, since they outlive each test.
 */
#include "common/KWMemoryUsageStats.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/WinDebug.h"

namespace kw {
namespace {

class MemoryUsageStats : public ::testing::Test {
protected:
    MemoryUsageStats() {
        // The sink captures this and appends to lines, so it must be replaced before the fixture
        // is gone.
        old = SetDebugOutputSink([this](const std::string& l) { lines.push_back(l); });
        SetMemoryMapFunc([](TMemoryMapCounts& m) {
            m.Allocated = 1000;
            m.Reserved = 16;
            m.SysAllocated = 8;
            m.SysReserved = 3;
            m.Free = 64000;
        });
        SetMemoryManagerStateFunc([](TMemoryManagerState& s) {
            s = TMemoryManagerState();
            // The counts 100 and 99 sit on either side of the listing limit, and index 54 is the
            // last of the 55 classes, so the loop has to reach the end of the array.
            s.SmallBlockTypeStates[0] = {16, 12, 100, 65536};
            s.SmallBlockTypeStates[1] = {32, 28, 99, 65536};
            s.SmallBlockTypeStates[54] = {2608, 2604, 1000, 3000000};
            s.AllocatedMediumBlockCount = 10;
            s.TotalAllocatedMediumBlockSize = 200000;
            s.ReservedMediumBlockAddressSpace = 1048576;
            s.AllocatedLargeBlockCount = 2;
            s.TotalAllocatedLargeBlockSize = 5000000;
            s.ReservedLargeBlockAddressSpace = 5242880;
        });
    }
    ~MemoryUsageStats() override {
        SetMemoryMapFunc(nullptr);
        SetMemoryManagerStateFunc(nullptr);
        TKWMemoryUsageStatistics::FGetMemoryManagerUsageSummaryFunc = nullptr;
        SetDebugOutputSink(old);
    }
    // The search includes the "; " that stands directly before the message in a captured line, so
    // a match means that the message starts with the given text.
    bool Logged(const std::string& start) {
        for (const auto& l : lines)
            if (l.find("; " + start) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
    TDebugOutputSink old;
};

TEST_F(MemoryUsageStats, MapTextWithoutSummaryProvider) {
    // Starts from nonzero values so that the zero checked below proves the record was cleared
    // although no provider is installed.
    TKWMemoryUsageSummary summary{1, 2};
    EXPECT_FALSE(TKWMemoryUsageStatistics::GetMemoryManagerUsageSummary(summary));
    EXPECT_EQ(summary.AllocatedBytes, 0u);
    EXPECT_EQ(TKWMemoryUsageStatistics::GetAsString(false),
              "Allocated: 1000 (63 MB), Reserved: 16 (1 MB), System: 8 (1 MB), SysReserved: 3 (0 MB), Free: 64000 (4,000 MB)");
    EXPECT_TRUE(Logged("GetMemoryMap: "));
    EXPECT_FALSE(Logged("GetMemoryManagerState: "));
    EXPECT_FALSE(Logged("GetMemoryManagerUsageSummary: "));
}

TEST_F(MemoryUsageStats, SummaryAndStateText) {
    TKWMemoryUsageStatistics::FGetMemoryManagerUsageSummaryFunc = [](TKWMemoryUsageSummary& s) {
        s.AllocatedBytes = 3u << 20;
        // Half a megabyte, which the report rounds up to 1 MB.
        s.OverheadBytes = 1u << 19;
    };
    std::string text = TKWMemoryUsageStatistics::GetAsString(true);
    // The small bytes are 100 x 16 + 99 x 32 + 1000 x 2608 = 2612768. With 200000 medium and
    // 5000000 large bytes that makes the total of 7,812,768. The 32-byte class has no line of its
    // own but is part of these sums.
    EXPECT_EQ(text,
              "FastMM-Allocated: 3 MB, FastMM-Reserved: 1 MB, "
              "Allocated: 1000 (63 MB), Reserved: 16 (1 MB), System: 8 (1 MB), SysReserved: 3 (0 MB), Free: 64000 (4,000 MB)\r\n"
              "Total: 1,211 blocks, 7,812,768 allocated, 9,422,528 reserved\r\n"
              "Large: 2 blocks, 5000000 allocated, 5242880 reserved\r\n"
              "Medium: 10 blocks, 200000 allocated, 1048576 reserved\r\n"
              "Small: 1199 blocks, 2612768 allocated, 3131072 reserved\r\n"
              "      16(12): 100 blocks, 1600(1200) allocated, 65536 reserved\r\n"
              "      2608(2604): 1000 blocks, 2608000(2604000) allocated, 3000000 reserved\r\n");
    EXPECT_TRUE(Logged("GetMemoryManagerState: "));
    EXPECT_TRUE(Logged("GetMemoryManagerUsageSummary: "));
}

// Does not use the fixture, so the default readers run. Their numbers differ from run to run, so
// mostly bounds and the presence of the state part are checked.
TEST(MemoryUsageStatsDefaults, ThisProcessIsDescribed) {
    TMemoryMapCounts map;
    GetMemoryMap(map);
    EXPECT_GT(map.Allocated + map.SysAllocated, 0u);
    EXPECT_GT(map.Free, 0u);
    TMemoryManagerState state;
    GetMemoryManagerState(state);
    EXPECT_EQ(state.SmallBlockTypeStates[0].InternalBlockSize, 16u);
    EXPECT_NE(TKWMemoryUsageStatistics::GetAsString(true).find("\r\nTotal: "), std::string::npos);
}

}  // namespace
}  // namespace kw

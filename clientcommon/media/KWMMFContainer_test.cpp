// The memory-mapped block store: appended blocks read back, also across the view granularity,
// and a section that could not be made refuses every map quietly.
#include "clientcommon/media/KWMMFContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "common/KWTestDebugLines.h"

namespace kw {
namespace {

// Counts up from AFirst and wraps after 255, so blocks with different first bytes differ at every
// position.
std::vector<uint8_t> Bytes(size_t ACount, uint8_t AFirst) {
    std::vector<uint8_t> b(ACount);
    std::iota(b.begin(), b.end(), AFirst);
    return b;
}

TEST(MMFContainer, BlocksAppendAndReadBack) {
    IKWMMFContainerPtr c(Create<TKWMMFContainer>(1u << 20));
    const auto a = Bytes(1000, 1), b = Bytes(1000, 77);
    // Starting at 99 shows that the 0 expected for the first block was really written by
    // AddContent.
    uint32_t pa = 99, pb = 99;
    ASSERT_TRUE(c->AddContent(a.data(), 1000, pa));
    ASSERT_TRUE(c->AddContent(b.data(), 1000, pb));
    EXPECT_EQ(pa, 0u);
    EXPECT_EQ(pb, 1000u);
    EXPECT_EQ(c->GetAvailableBytes(), (1 << 20) - 2000);
    std::vector<uint8_t> out(1000);
    ASSERT_TRUE(c->GetContent(1000, 1000, out.data()));
    EXPECT_EQ(out, b);

    // A block that starts just below a view boundary and runs over it.
    const int64_t g = TKWMMFContainer::AllocationGranularity();
    // With 4096-byte pages the block covers 4086 to 4185: 10 bytes before the boundary and 90
    // after it. MapRead then maps 4186 bytes from offset 0 and answers the address 4086 bytes in.
    c->SetWriteOffset(g - 10);
    const auto across = Bytes(100, 5);
    uint32_t pc = 0;
    ASSERT_TRUE(c->AddContent(across.data(), 100, pc));
    EXPECT_EQ(pc, uint32_t(g - 10));
    const void* view = nullptr;
    ASSERT_TRUE(c->MapRead(pc, 100, view));
    EXPECT_EQ(0, std::memcmp(view, across.data(), 100));
    EXPECT_TRUE(c->UnMap(view));
    EXPECT_TRUE(c->UnMap(nullptr));
}

TEST(MMFContainer, FullOrMissingSectionsRefuse) {
    TKWTestDebugLines lines;
    IKWMMFContainerPtr none(Create<TKWMMFContainer>(0));
    EXPECT_EQ(lines.Count("MMFContainer create failed with size: 0"), 1);
    uint32_t p = 0;
    const uint8_t byte = 1;
    const void* view = nullptr;
    EXPECT_FALSE(none->AddContent(&byte, 1, p));
    EXPECT_FALSE(none->MapRead(0, 1, view));
    EXPECT_FALSE(none->GetContent(0, 1, &p));
    // Without a section the map calls return before MapView, so nothing is logged beyond the one
    // line from the constructor.
    EXPECT_EQ(lines.Count("TKWMMFContainer."), 0);

    IKWMMFContainerPtr small(Create<TKWMMFContainer>(1500));
    const auto a = Bytes(1000, 0);
    ASSERT_TRUE(small->AddContent(a.data(), 1000, p));
    // The first block ends at 1000, and 1000 + 1000 exceeds 1500. The offset must stay at 1000
    // afterwards, since a refused write reserves nothing.
    EXPECT_FALSE(small->AddContent(a.data(), 1000, p));  // would run past the section
    EXPECT_EQ(lines.Count("TKWMMFContainer.MapWrite() ERROR."), 1);
    EXPECT_EQ(small->GetWriteOffset(), 1000);
}

TEST(MMFContainer, WritersOnManyThreadsGetDistinctBlocks) {
    // Exactly 131072 bytes, the sum of all the blocks, so every append succeeds only if the
    // reservations leave no gaps.
    IKWMMFContainerPtr c(Create<TKWMMFContainer>(8 * 64 * 256));
    std::vector<std::vector<uint32_t>> positions(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const auto block = Bytes(256, uint8_t(t));
            for (int i = 0; i < 64; ++i) {
                uint32_t p = 0;
                // Each thread appends only to its own inner vector and the outer one is never
                // resized, so no lock is needed. A failed append shows up later as a count below
                // 64.
                if (c->AddContent(block.data(), 256, p)) positions[t].push_back(p);
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
        ASSERT_EQ(positions[t].size(), 64u);
        std::vector<uint8_t> out(256);
        for (uint32_t p : positions[t]) {
            ASSERT_TRUE(c->GetContent(p, 256, out.data()));
            // The pattern starts at the thread's number, so if two threads had been given the same
            // range, at least one of them would read back foreign bytes.
            ASSERT_EQ(out, Bytes(256, uint8_t(t)));
        }
    }
}

}  // namespace
}  // namespace kw

/*
 * Checks the direction tables, the ring phases, the appearance window and the information block
 * view against fixed expected values. The angle table is compared as a whole by hash and sum, then
 * sampled through Direction. For the view, InfoBlock builds a valid block, and the refusal cases
 * mostly start from it and spoil one property at a time.
 */
#include "main/lib/tracker/tracker_data.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <vector>

namespace kwlib {
namespace {

TEST(Direction, TableMatchesIndependentlyGeneratedAngles) {
    // FNV-1a over the 2601 little-endian 16-bit entries and their sum, from a Python table of
    // int(degrees(atan2(a, b))) with 8192 at the centre.
    uint64_t h = 0xcbf29ce484222325ull;
    int64_t sum = 0;
    for (int i = 0; i < 51 * 51; ++i) {
        const uint16_t v = static_cast<uint16_t>(DirectionTable()[i]);
        // Hashes the low byte first whatever the host byte order; the unsigned copy keeps the
        // shift of negative angles well defined.
        for (uint8_t byte : {uint8_t(v & 0xFF), uint8_t(v >> 8)}) h = (h ^ byte) * 0x100000001b3ull;
        sum += DirectionTable()[i];
    }
    EXPECT_EQ(h, 0x3f6a2e8cb00c80c4ull);
    EXPECT_EQ(sum, 12692);

    // (-26, 1) is halved to (-13, 0) by the scaling, so the small component vanishes and the
    // result is exactly -90. (5, 10) is 26.57 degrees, truncated to 26.
    struct Case {
        int32_t x, y;
        int16_t direction;
    } cases[] = {{1, 0, 90},      {0, -1, 180},   {-25, -25, -135}, {5, 10, 26},   {0, 0, kNoDirection},
                 {-1, 0, -90},    {1000, 0, 90},  {0, 24, 0},       {-26, 1, -90}, {INT32_MIN, INT32_MIN, -135},
                 {INT32_MAX, 0, 90}};
    for (const Case& c : cases) EXPECT_EQ(Direction(c.x, c.y), c.direction) << c.x << "," << c.y;
}

TEST(Direction, DifferenceFoldsAndFailsWithoutDirection) {
    // -90 and 91 are 181 degrees apart, which folds to 179; -179 and 180 are 359 apart, which
    // folds to 1.
    struct Case {
        int32_t a, b, difference;
    } cases[] = {{170, -170, 20}, {0, 180, 180}, {-179, 180, 1}, {90, 90, 0}, {-90, 91, 179},
                 {kNoDirection, 0, -1}, {0, kNoDirection, -1}, {kNoDirection, kNoDirection, -1}};
    for (const Case& c : cases) EXPECT_EQ(DirectionDifference(c.a, c.b), c.difference) << c.a << "," << c.b;
    EXPECT_TRUE(DirectionsWithin(170, -170, 20));
    EXPECT_FALSE(DirectionsWithin(170, -170, 19));
    EXPECT_FALSE(DirectionsWithin(kNoDirection, kNoDirection, 180));
}

TEST(CPhaseCounters, FollowTheStepCounter) {
    CPhaseCounters p;
    p.Recompute(0);
    EXPECT_EQ((std::array{p.a, p.b, p.c}), (std::array{2, 7, 1}));
    // At 11 all three slots wrap: 13, 18 and 12 modulo 12 give 1, 6 and 0.
    p.Recompute(11);
    EXPECT_EQ((std::array{p.a, p.b, p.c}), (std::array{1, 6, 0}));
}

TEST(CAppearanceWindow, KeepsTheLastTenIntervals) {
    CAppearanceWindow w(1000);
    EXPECT_EQ(w.Average(4000), 3000);  // no interval yet: the time since the start
    int64_t t = 1000;
    // Adds intervals of 100 to 1200; the eleventh and twelfth push out 100 and 200, leaving a sum
    // of 7500.
    for (int i = 1; i <= 12; ++i) w.Add(t += 100 * i);
    EXPECT_EQ(w.Count(), 10);
    EXPECT_EQ(w.Sum(), 100 * (3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12));
    EXPECT_EQ(w.Average(t + 1100), (7500 + 1100) / 11);
    // Intervals are taken on the low 32 bits of the times.
    CAppearanceWindow wrap(0xFFFFFFF0ll);
    // The low halves are 0x10 and 0xFFFFFFF0, and their unsigned difference is 0x20 despite the
    // wrap.
    wrap.Add(0x100000010ll);
    EXPECT_EQ(wrap.Sum(), 0x20);
}

// A block with two elements: element 1 of 8 bytes, element 2 of `entries` 4-byte motion entries.
std::vector<uint8_t> InfoBlock(uint32_t entries, uint32_t count = 2) {
    std::vector<uint8_t> b(76 + 8 + 4 * entries);
    auto put = [&](std::size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put(0, count);
    put(4, 76), put(8, 8), put(12, 1);
    // The second descriptor starts at byte 4 + 24 = 28; its element follows the 76 header bytes
    // and the 8 bytes of element 1.
    put(28, 84), put(32, 4), put(36, entries);
    for (uint32_t e = 0; e < entries; ++e) {
        const int16_t xy[2] = {static_cast<int16_t>(e), static_cast<int16_t>(-int(e))};
        std::memcpy(&b[84 + 4 * e], xy, 4);
    }
    return b;
}

TEST(CH264InfoView, ReadsWellFormedBlocksAndRefusesOthers) {
    auto good = InfoBlock(6);
    CH264InfoView view;
    ASSERT_TRUE(view.Parse(good.data(), good.size()));
    EXPECT_EQ(view.MotionEntries(), 6u);
    // Element 2 ends at 84 + 24 = 108, the whole block, so adding the header size is capped at
    // 108.
    EXPECT_EQ(view.CopyLength(), good.size());
    int16_t x, y;
    view.MotionVector(5, x, y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, -5);
    view.MotionVector(6, x, y);  // beyond the element
    EXPECT_EQ(x, 0);

    struct Case {
        const char* name;
        std::vector<uint8_t> block;
    };
    std::vector<Case> bad = {{"short header", std::vector<uint8_t>(75)}, {"three elements", InfoBlock(6, 3)},
                             {"one element", InfoBlock(6, 1)}};
    auto truncated = InfoBlock(6);
    // The last motion entry now ends one byte past the 107 that remain.
    truncated.resize(truncated.size() - 1);
    bad.push_back({"element past the end", truncated});
    auto wraps = InfoBlock(6);
    const uint32_t offset = 0xFFFFFFF0u, stride = 0x10;  // wraps to 0 in 32 bits
    std::memcpy(&wraps[28], &offset, 4);
    std::memcpy(&wraps[32], &stride, 4);
    std::memcpy(&wraps[36], &stride, 4);
    bad.push_back({"offset + stride x count past 2^32", wraps});
    auto narrow = InfoBlock(6);
    const uint32_t two = 2;
    // Six entries of 2 bytes end at 96 and still fit, so only the minimum stride can refuse this
    // block.
    std::memcpy(&narrow[32], &two, 4);
    bad.push_back({"entries narrower than a vector", narrow});
    for (const Case& c : bad) {
        EXPECT_FALSE(view.Parse(c.block.data(), c.block.size())) << c.name;
        // The same view held six entries before, so this also shows that a failed Parse drops the
        // earlier contents.
        EXPECT_EQ(view.MotionEntries(), 0u) << c.name;
    }
}

}  // namespace
}  // namespace kwlib

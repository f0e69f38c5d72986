#include "main/lib/lpr/lpreader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "main/lib/lpr/lptracker.h"

namespace kwlib {
namespace {

struct Range {
    uint32_t minSize, maxSize, minLevel, maxLevel;
    friend bool operator==(const Range&, const Range&) = default;
};

Range RangeOf(const CLPReader& reader) {
    Range r{};
    reader.GetCharSizes(r.minSize, r.maxSize);
    reader.GetSearchLevels(r.minLevel, r.maxLevel);
    return r;
}

TEST(CLPReader, NewReaderSearches16To128OnLevels1To3) {
    CLPReader reader;
    EXPECT_EQ(RangeOf(reader), (Range{16, 128, 1, 3}));
    EXPECT_TRUE(reader.SettingsChanged());
    EXPECT_STREQ(*reader.CurrentScope(), "CLPReader::SetCharSizes");

    reader.ClearSettingsChanged();
    reader.SetCharSizes(16, 128);  // the stored values: nothing changes
    EXPECT_FALSE(reader.SettingsChanged());
}

TEST(CLPReader, CharSizesGiveLevels) {
    struct Case {
        uint32_t minSize, maxSize;
        Range expected;
    };
    const Case cases[] = {
        {32, 128, {32, 128, 2, 3}}, {8, 256, {8, 256, 0, 4}},   {20, 500, {20, 256, 1, 4}},
        {20, 300, {20, 256, 1, 4}}, {40, 30, {40, 40, 2, 2}},   {100, 50, {100, 100, 3, 3}},
        {15, 16, {15, 16, 0, 0}},   {0, 0, {0, 0, 0, 0}},       {16, 17, {16, 17, 1, 1}},
        // Sizes beyond the last level's range stay on the last level instead of a level 5.
        {256, 256, {256, 256, 4, 4}}, {4000000000u, 4000000000u, {4000000000u, 4000000000u, 4, 4}},
    };
    for (const Case& c : cases) {
        CLPReader reader;
        reader.ClearSettingsChanged();
        reader.SetCharSizes(c.minSize, c.maxSize);
        EXPECT_EQ(RangeOf(reader), c.expected) << c.minSize << "," << c.maxSize;
        EXPECT_TRUE(reader.SettingsChanged());
    }
}

TEST(CLPReader, SearchLevelsGiveSizes) {
    struct Case {
        uint32_t minLevel, maxLevel;
        Range expected;
    };
    const Case cases[] = {{2, 9, {32, 256, 2, 4}}, {3, 1, {64, 128, 3, 3}}, {0, 0, {8, 16, 0, 0}},
                          {7, 8, {128, 256, 4, 4}}};
    for (const Case& c : cases) {
        CLPReader reader;
        reader.SetSearchLevels(c.minLevel, c.maxLevel);
        EXPECT_EQ(RangeOf(reader), c.expected) << c.minLevel << "," << c.maxLevel;
        EXPECT_STREQ(*reader.CurrentScope(), "CLPReader::SetSearchLevels");
    }
}

TEST(CLPTracker, EventResendRoundTrip) {
    CLPTracker tracker;
    bool enabled = true;
    int64_t delay = 0;
    uint32_t maxCount = 0;
    tracker.GetEventResend(enabled, delay, maxCount);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(delay, 1000);
    EXPECT_EQ(maxCount, 5u);
    EXPECT_STREQ(*tracker.CurrentScope(), "CLPTracker::CLPTracker()");

    tracker.SetEventResend(true, 600000, 100);
    tracker.GetEventResend(enabled, delay, maxCount);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(delay, 600000);
    EXPECT_EQ(maxCount, 100u);
}

}  // namespace
}  // namespace kwlib

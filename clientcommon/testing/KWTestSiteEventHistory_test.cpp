/*
 * Checks that the simulated event history depends on nothing but its description and options, and
 * that its range and count queries agree with each other. Both tests take their options from one
 * helper with a fixed end time, so the compared times and counts don't move with the clock.
 */
#include "clientcommon/testing/KWTestSiteEventHistory.h"

#include <gtest/gtest.h>

using namespace kw;
using kw::testing::TKWTestSiteDescription;
using kw::testing::TKWTestSiteEventHistory;

namespace {

// Two days up to a fixed end, so a history starts 172,800,000 ms before it; only the rate differs
// between the tests.
TKWTestSiteEventHistory::TOptions Options(int32_t AEventsPerHour) {
    TKWTestSiteEventHistory::TOptions options;
    options.Days = 2;
    options.EventsPerHour = AEventsPerHour;
    options.End = 13'400'000'000'000;
    return options;
}

TEST(TKWTestSiteEventHistory, SameDescriptionGivesTheSameHistory) {
    TKWTestSiteDescription description = TKWTestSiteDescription::Default();
    // A partition and an action output are not detectors: the count of five below must not include
    // them. Their IDs are random, so both histories have to be built from this one description
    // object.
    description.AlarmObjects.push_back({{TGUID::NewGuid(), "Area"}, "Partition"});
    description.AlarmObjects.push_back({{TGUID::NewGuid(), "Siren on"}, "ActionOutput"});
    const TKWTestSiteEventHistory a(description, Options(30)), b(description, Options(30));

    // The input detector of the demo site plus one per camera, each on its recording server.
    ASSERT_EQ(a.Detectors().size(), 5u);
    EXPECT_EQ(a.Detectors()[0].Name, "Door forced");
    EXPECT_EQ(a.Detectors()[3].SourceName, "Yard");
    EXPECT_EQ(a.Detectors()[3].Server, 1u);
    EXPECT_EQ(a.Detectors()[3].ID, b.Detectors()[3].ID);
    EXPECT_EQ(a.StartTime(), Options(0).End - 2 * 24 * 3600 * 1000);

    ASSERT_EQ(a.EventCount(), b.EventCount());
    // Roughly the asked rate: 5 detectors x 48 hours x 30.
    EXPECT_NEAR(double(a.EventCount()), 5 * 48 * 30, 5 * 48 * 30 * 0.1);
    for (const auto& detector : a.Detectors()) {
        const auto x = a.Events(detector.ID, a.StartTime(), a.EndTime());
        const auto y = b.Events(detector.ID, b.StartTime(), b.EndTime());
        // The sizes must match before y is indexed with x's positions.
        ASSERT_EQ(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(x[i].Time, y[i].Time);
            ASSERT_EQ(a.EventID(x[i]), b.EventID(y[i]));
            if (i > 0) {
                // Strictly rising: no two events of a detector share a time, so a time picks
                // exactly one event.
                ASSERT_LT(x[i - 1].Time, x[i].Time);
            }
        }
        EXPECT_EQ(a.Record(x.front())->ReadGUID("EventID"), b.EventID(y.front()));
    }

    // Another site has another history.
    description.SiteID = TGUID::NewGuid();
    description.AlarmObjects[0].ID = TGUID::NewGuid();
    const TKWTestSiteEventHistory c(description, Options(30));
    EXPECT_NE(a.Events(a.Detectors()[0].ID, a.StartTime(), a.EndTime()).front().Time,
              c.Events(c.Detectors()[0].ID, c.StartTime(), c.EndTime()).front().Time);
}

TEST(TKWTestSiteEventHistory, RangesAndCountsFromATime) {
    const TKWTestSiteEventHistory history(TKWTestSiteDescription::Default(), Options(60));
    const TGUID id = history.Detectors()[1].ID;
    const auto all = history.Events(id, history.StartTime(), history.EndTime());
    // Keeps the indexes up to 15 used below valid; about 48 x 60 = 2,880 events are expected.
    ASSERT_GT(all.size(), 20u);
    const TUTCTime at = all[10].Time;
    // [start, end): the event at the start is in, the one at the end is out.
    const auto range = history.Events(id, at, all[15].Time);
    // Events 10 to 14.
    ASSERT_EQ(range.size(), 5u);
    EXPECT_EQ(range.front().Time, at);
    EXPECT_TRUE(history.Events(id, at, at).empty());
    EXPECT_TRUE(history.Events(TGUID::NewGuid(), history.StartTime(), history.EndTime()).empty());

    const auto forward = history.EventsFrom(id, at, 3, false);
    ASSERT_EQ(forward.size(), 3u);
    EXPECT_EQ(forward[0].Time, at);
    EXPECT_EQ(forward[2].Time, all[12].Time);
    // Backwards also starts with the event at the given time and then goes to older ones: 10, 9,
    // 8.
    const auto backward = history.EventsFrom(id, at, 3, true);
    ASSERT_EQ(backward.size(), 3u);
    EXPECT_EQ(backward[0].Time, at);
    EXPECT_EQ(backward[2].Time, all[8].Time);
    // Near the ends of the history fewer events than asked come back, without an error.
    EXPECT_EQ(history.EventsFrom(id, history.StartTime(), 5, true).size(), 0u);
    EXPECT_EQ(history.EventsFrom(id, all[1].Time, 5, true).size(), 2u);
    EXPECT_EQ(history.EventsFrom(id, all.back().Time, 5, false).size(), 1u);
}

}  // namespace

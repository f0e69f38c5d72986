#include "tools/test-site/KWTestSiteEventHistory.h"

#include <gtest/gtest.h>

using namespace kw;
using kw::testing::TKWTestSiteDescription;
using kw::testing::TKWTestSiteEventHistory;

namespace {

TKWTestSiteEventHistory::TOptions Options(int32_t AEventsPerHour) {
    TKWTestSiteEventHistory::TOptions options;
    options.Days = 2;
    options.EventsPerHour = AEventsPerHour;
    options.End = 13'400'000'000'000;
    return options;
}

TEST(TKWTestSiteEventHistory, SameDescriptionGivesTheSameHistory) {
    TKWTestSiteDescription description = TKWTestSiteDescription::Default();
    description.AlarmObjects.push_back({{TGUID::NewGuid(), "Area"}, "Partition"});
    description.AlarmObjects.push_back({{TGUID::NewGuid(), "Siren on"}, "ActionOutput"});
    const TKWTestSiteEventHistory a(description, Options(30)), b(description, Options(30));

    // The input detector of the demo site plus one per camera, each on its recording server,
    // then the three analytics detectors of each H.264 camera and the plate camera's plate reader
    // (the other cameras' analytics are their motion detectors).
    ASSERT_EQ(a.Detectors().size(), 13u);
    EXPECT_EQ(a.Detectors()[6].Name, "Entrance line");
    EXPECT_EQ(a.Detectors()[11].SourceName, "Lobby");
    EXPECT_EQ(a.Detectors()[12].Name, "Barrier plates");
    EXPECT_EQ(a.Detectors()[12].ClassName, "AlarmDetectorANPR");
    EXPECT_EQ(a.Detectors()[12].Server, 1u);
    EXPECT_EQ(a.Detectors()[0].Name, "Door forced");
    EXPECT_EQ(a.Detectors()[3].SourceName, "Yard");
    EXPECT_EQ(a.Detectors()[3].Server, 1u);
    EXPECT_EQ(a.Detectors()[3].ID, b.Detectors()[3].ID);
    EXPECT_EQ(a.StartTime(), Options(0).End - 2 * 24 * 3600 * 1000);

    ASSERT_EQ(a.EventCount(), b.EventCount());
    // Roughly the asked rate: 6 detectors x 48 hours x 30.
    EXPECT_NEAR(double(a.EventCount()), 6 * 48 * 30, 6 * 48 * 30 * 0.1);
    for (const auto& detector : a.Detectors()) {
        const auto x = a.Events(detector.ID, a.StartTime(), a.EndTime());
        const auto y = b.Events(detector.ID, b.StartTime(), b.EndTime());
        ASSERT_EQ(x.size(), y.size());
        // The analytics' detectors have only the events the running site raises.
        if (&detector - a.Detectors().data() >= 6) {
            EXPECT_TRUE(x.empty()) << detector.Name;
            continue;
        }
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(x[i].Time, y[i].Time);
            ASSERT_EQ(a.EventID(x[i]), b.EventID(y[i]));
            if (i > 0) {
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
    ASSERT_GT(all.size(), 20u);
    const TUTCTime at = all[10].Time;
    // [start, end): the event at the start is in, the one at the end is out.
    const auto range = history.Events(id, at, all[15].Time);
    ASSERT_EQ(range.size(), 5u);
    EXPECT_EQ(range.front().Time, at);
    EXPECT_TRUE(history.Events(id, at, at).empty());
    EXPECT_TRUE(history.Events(TGUID::NewGuid(), history.StartTime(), history.EndTime()).empty());

    const auto forward = history.EventsFrom(id, at, 3, false);
    ASSERT_EQ(forward.size(), 3u);
    EXPECT_EQ(forward[0].Time, at);
    EXPECT_EQ(forward[2].Time, all[12].Time);
    const auto backward = history.EventsFrom(id, at, 3, true);
    ASSERT_EQ(backward.size(), 3u);
    EXPECT_EQ(backward[0].Time, at);
    EXPECT_EQ(backward[2].Time, all[8].Time);
    EXPECT_EQ(history.EventsFrom(id, history.StartTime(), 5, true).size(), 0u);
    EXPECT_EQ(history.EventsFrom(id, all[1].Time, 5, true).size(), 2u);
    EXPECT_EQ(history.EventsFrom(id, all.back().Time, 5, false).size(), 1u);
}

// What the running site raises enters the history among the detector's generated events, in time
// order, and reads back with its code, state, text and event information.
TEST(TKWTestSiteEventHistory, AddedEventsReadBackInTimeOrderWithTheirTexts) {
    TKWTestSiteEventHistory history(TKWTestSiteDescription::Default(), Options(60));
    const auto& motion = history.Detectors()[4];  // "Gate motion"
    const auto& line = history.Detectors()[6];    // "Entrance line"
    ASSERT_EQ(motion.Name, "Gate motion");
    ASSERT_EQ(line.Name, "Entrance line");
    const size_t before = history.EventCount();
    const auto generated = history.Events(motion.ID, history.StartTime(), history.EndTime());
    ASSERT_GT(generated.size(), 10u);

    IKWDataPtr info = CreateKWData();
    info->WriteInteger("ID", 42);
    const TUTCTime end = history.EndTime();
    // Out of order on purpose, and one inside the generated range.
    ASSERT_TRUE(history.Add(line.ID, {end + 5000, 100, false, "Entrance line: line clear", nullptr, "desRestored", 0}));
    ASSERT_TRUE(history.Add(line.ID, {end + 1000, 100, true, "Entrance line: line crossed", info, "desSignal", 0}));
    ASSERT_TRUE(history.Add(motion.ID, {generated[3].Time + 1, 100, true, "Gate motion: motion detected", nullptr, "desSignal", 0}));
    EXPECT_FALSE(history.Add(TGUID::NewGuid(), {end, 100, true, "nobody", nullptr, "desSignal", 0}));
    EXPECT_EQ(history.EventCount(), before + 3);

    const auto events = history.Events(line.ID, end, end + 10000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Time, end + 1000);
    EXPECT_EQ(events[1].Time, end + 5000);
    EXPECT_NE(history.EventID(events[0]), history.EventID(events[1]));
    struct TExpected {
        const char* Text;
        const char* EventType;
        const char* DetectorState;
        bool Info;
    };
    const TExpected expected[] = {{"Entrance line: line crossed", "etAlarm", "dsSignal", true},
                                  {"Entrance line: line clear", "etSignal", "dsNormal", false}};
    for (size_t i = 0; i < 2; ++i) {
        const IKWDataPtr record = history.Record(events[i]);
        EXPECT_EQ(record->ReadInteger("EventCode"), 100);
        EXPECT_EQ(record->ReadText("MessageText"), expected[i].Text);
        EXPECT_EQ(record->ReadString("EventType"), expected[i].EventType);
        EXPECT_EQ(record->ReadString("DetectorState"), expected[i].DetectorState);
        EXPECT_EQ(record->ReadUTCTime("EventTime", 0), events[i].Time);
        EXPECT_EQ(record->ReadGUID("SourceID", TGUID{}), line.SourceID);
        EXPECT_EQ(record->Exists("EventInfo"), expected[i].Info);
    }
    EXPECT_EQ(history.Record(events[0])->ReadKWData("EventInfo")->ReadInteger("ID"), 42);

    // Among the generated events: in its place, with its own identity; the generated ones keep theirs.
    const auto around = history.EventsFrom(motion.ID, generated[3].Time, 3, false);
    ASSERT_EQ(around.size(), 3u);
    EXPECT_EQ(around[0].Time, generated[3].Time);
    EXPECT_EQ(around[1].Time, generated[3].Time + 1);
    EXPECT_EQ(around[2].Time, generated[4].Time);
    EXPECT_EQ(history.EventID(around[2]), history.EventID(generated[4]));
    EXPECT_EQ(history.Record(around[1])->ReadText("MessageText"), "Gate motion: motion detected");
    EXPECT_FALSE(history.Record(around[2])->Exists("MessageText"));
    EXPECT_EQ(history.Record(around[2])->ReadInteger("EventCode"), generated[4].EventCode);
}

}  // namespace

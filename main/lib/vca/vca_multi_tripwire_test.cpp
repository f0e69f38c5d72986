// The multi-tripwire detector over scripted figures and over the real tracker: group directions
// and order, a series crossed in order signals once with its crossings, the wrong way, a figure
// too large for the group, falling back, the release and a second run.
#include "main/lib/vca/vca_multi_tripwire.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/tracker_detector_rig.h"

namespace kwlib {
namespace {

using Rig = test::TTrackerDetectorRig<CVCAMultiTripwire>;

struct Group {
    int32_t sequence;
    std::vector<std::array<int32_t, 4>> lines;  // virtual units
};

CData GroupsConfig(const std::vector<Group>& groups) {
    CData config;
    CData& list = *config.AddData(tk::LineGroups);
    for (const Group& g : groups) {
        CData& group = *list.AddData();
        group.Add(tk::SequenceNumber, g.sequence);
        CData& lines = *group.AddData(tk::Lines);
        for (const auto& l : g.lines) {
            CData& line = *lines.AddData();
            line.Add(tk::X0, l[0]);
            line.Add(tk::Y0, l[1]);
            line.Add(tk::X1, l[2]);
            line.Add(tk::Y1, l[3]);
        }
    }
    return config;
}

// A horizontal line from tracker x 400 to 600 at tracker height `y` (virtual = tracker * 16).
std::array<int32_t, 4> Horizontal(int32_t y) { return {400 * 16, y * 16, 600 * 16, y * 16}; }

// Figure 1, a `size`-wide box centred at `x`, walks through the heights one item per 100 ms.
int64_t Walk(Rig& rig, const std::vector<int32_t>& ys, int64_t t = 1000, int32_t size = 20, int32_t x = 500) {
    for (int32_t y : ys) {
        rig.script.See(1, {x - size / 2, y - 10, x + size / 2, y + 10}, std::pair{x, y});
        rig.Step(t);
        t += 100;
    }
    return t;
}
std::vector<int32_t> Heights(int32_t from, int32_t to, int32_t step = 20) {
    std::vector<int32_t> ys;
    for (int32_t y = from; step > 0 ? y <= to : y >= to; y += step) ys.push_back(y);
    return ys;
}

TEST(CVCAMultiTripwire, GroupOrderAndDirections) {
    struct Case {
        const char* name;
        std::vector<Group> groups;
        std::vector<std::size_t> order;
        std::vector<uint32_t> codes;
    };
    const auto vertical = std::array<int32_t, 4>{8000, 0, 8000, 4000};
    for (const Case& c : {
             // Group 2 above group 1, both drawn left to right: upward crossings (bit 2) lead on.
             Case{"upward", {{1, {Horizontal(600)}}, {2, {Horizontal(400)}}}, {0, 1}, {2, 2}},
             Case{"drawn right to left", {{1, {{9600, 9600, 6400, 9600}}}, {2, {{9600, 6400, 6400, 6400}}}}, {0, 1}, {1, 1}},
             Case{"listed out of order", {{2, {Horizontal(400)}}, {1, {Horizontal(600)}}}, {1, 0}, {1, 1}},
             Case{"crosswise", {{1, {Horizontal(600)}}, {2, {vertical}}}, {0, 1}, {3, 3}},
             Case{"same sequence number", {{1, {Horizontal(600)}}, {1, {Horizontal(400)}}, {2, {Horizontal(200)}}},
                  {0, 2}, {2, 2, 2}},
             // A group without lines has no direction, nor has its neighbour toward it.
             Case{"no lines", {{1, {Horizontal(600)}}, {2, {}}, {3, {Horizontal(200)}}}, {0, 1, 2}, {0, 0, 0}},
         }) {
        Rig rig("AlarmDetectorMultiTripwire");
        ASSERT_TRUE(Succeeded(rig.Configure(GroupsConfig(c.groups)))) << c.name;
        EXPECT_EQ(rig.Analytic().GroupOrder(), c.order) << c.name;
        EXPECT_EQ(rig.Analytic().GroupCodes(), c.codes) << c.name;
    }
    for (const std::vector<Group>& groups : {std::vector<Group>{}, std::vector<Group>{{1, {Horizontal(600)}}}}) {
        Rig rig("AlarmDetectorWrongTurn");
        const CommandResult r = rig.Configure(GroupsConfig(groups));
        EXPECT_EQ(r.exception.message, "There must be at least two tripwire configured!");
        EXPECT_FALSE(rig.Analytic().IsConfigured());
    }
}

TEST(CVCAMultiTripwire, SeriesCrossedInOrderSignalsOnce) {
    const CData config = GroupsConfig({{1, {Horizontal(600)}}, {2, {Horizontal(400)}}});
    struct Case {
        const char* name;
        std::vector<int32_t> ys;
        int32_t size;
        std::vector<std::string> events;
    };
    for (const Case& c : {
             // Up across 600 at 1500 and 400 at 2500 (the item on the line is past it); released
             // once its box is clear of the last line.
             Case{"upward", Heights(700, 300, -20), 20, {"detSignal@2500", "detRestore@2500"}},
             Case{"downward", Heights(300, 700), 20, {}},
             // Wider than the lines: it never passes a group.
             Case{"too wide", Heights(700, 300, -20), 240, {}},
         }) {
        Rig rig("AlarmDetectorMultiTripwire");
        ASSERT_TRUE(Succeeded(rig.Configure(config)));
        Walk(rig, c.ys, 1000, c.size);
        EXPECT_EQ(test::TriggerTexts(rig.receiver), c.events) << c.name;
        if (c.events.empty()) {
            EXPECT_EQ(rig.Analytic().SeriesStates().at(1).nextGroup, 0u) << c.name;
            continue;
        }
        const auto* d = dynamic_cast<const CVCAMultiTripwireEventDescriptor*>(rig.receiver.trackerEvents[0]->GetDescriptor().get());
        ASSERT_NE(d, nullptr);
        const auto utc = [](int64_t t) { return "t:" + std::to_string(ToUtcItem(t)); };
        EXPECT_EQ(test::Show(d->ToCData()), "{ID:1L,EventTriggerTime:" + utc(2500) + ",FigureAppearanceTimestamp:" +
                                                utc(1000) + ",Lines:{{SequenceNumber:1,Timestamp:" + utc(1500) +
                                                "},{SequenceNumber:2,Timestamp:" + utc(2500) + "}}}");
    }
}

TEST(CVCAMultiTripwire, CrossingBackStartsOver) {
    Rig rig("AlarmDetectorMultiTripwire");
    ASSERT_TRUE(Succeeded(rig.Configure(GroupsConfig({{1, {Horizontal(600)}}, {2, {Horizontal(400)}}, {3, {Horizontal(200)}}}))));
    int64_t t = Walk(rig, Heights(700, 300, -20));
    EXPECT_EQ(rig.Analytic().SeriesStates().at(1).crossings.size(), 2u);
    t = Walk(rig, Heights(320, 500), t);
    EXPECT_EQ(rig.Analytic().SeriesStates().at(1).nextGroup, 0u);
    EXPECT_TRUE(rig.Analytic().SeriesStates().at(1).crossings.empty());
    // Group 1 lies behind it now: going up over 2 and 3 is not the series.
    Walk(rig, Heights(480, 100, -20), t);
    EXPECT_TRUE(test::TriggerTexts(rig.receiver).empty());
}

TEST(CVCAMultiTripwire, ReleasedOnceClearOfTheLastGroupThenRunsAgain) {
    Rig rig("AlarmDetectorMultiTripwire");
    ASSERT_TRUE(Succeeded(rig.Configure(GroupsConfig({{1, {Horizontal(600)}}, {2, {Horizontal(400)}}}))));
    int64_t t = Walk(rig, Heights(700, 390, -20));
    EXPECT_EQ(rig.receiver.EventTexts(), (std::vector<std::string>{"detSignal:100:dsSignal"}));
    // Its box (390 +- 10) still meets the line: held.
    t = Walk(rig, {392}, t);
    EXPECT_EQ(rig.receiver.events.size(), 1u);
    t = Walk(rig, {370}, t);
    EXPECT_EQ(rig.receiver.EventTexts(), (std::vector<std::string>{"detSignal:100:dsSignal", "detRestore:100:dsNormal"}));
    EXPECT_FALSE(rig.Analytic().SeriesStates().contains(1));
    // Round the lines' right end, back below them and up through the whole series again.
    t = Walk(rig, Heights(370, 700), t, 20, 700);
    Walk(rig, Heights(700, 300, -20), t);
    EXPECT_EQ(rig.receiver.EventTexts(), (std::vector<std::string>{"detSignal:100:dsSignal", "detRestore:100:dsNormal",
                                                                   "detSignal:100:dsSignal", "detRestore:100:dsNormal"}));
}

// The real tracker: a square drives up across two lines (300 and 200 px) and signals once; one
// driving down across them raises nothing. The tracker finds no shadow over this plain clip, so
// the class runs on the figure's centre here.
TEST(CVCAMultiTripwire, RealTrackerFigureCrossingTwoTripwires) {
    const auto line = [](int32_t y) { return std::array<int32_t, 4>{5120, y * 16384 / 640, 11264, y * 16384 / 640}; };
    const CData config = GroupsConfig({{1, {line(300)}}, {2, {line(200)}}});
    CAlarmDetectorKind centreOnly = *FindAlarmDetectorKind("AlarmDetectorMultiTripwire");
    centreOnly.shadowFilter = false;
    for (const double vy : {-4.0, 4.0}) {
        test::CTrackedClip clip;
        clip.stream.objects = {{296, vy < 0 ? 380.0 : 60.0, 0, vy, 48, 5}};
        Rig rig(centreOnly, clip.tracker);
        ASSERT_TRUE(Succeeded(rig.Configure(config)));
        for (int i = 0; i < 75; ++i) {
            clip.Frame();
            rig.Run();
        }
        ASSERT_EQ(clip.Tracked().size(), 1u) << vy;
        if (vy > 0) {
            EXPECT_TRUE(rig.receiver.events.empty());
            continue;
        }
        // Signalled, and released once clear of the upper line.
        ASSERT_EQ(rig.receiver.EventTexts(), (std::vector<std::string>{"detSignal:100:dsSignal", "detRestore:100:dsNormal"}));
        const auto* d = dynamic_cast<const CVCAMultiTripwireEventDescriptor*>(rig.receiver.trackerEvents[0]->GetDescriptor().get());
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->Lines.Count(), 2u);
        // About 25 frames (1000 ms) between the two crossings at 4 px a frame.
        const int64_t between = d->Lines[1].Timestamp.value - d->Lines[0].Timestamp.value;
        EXPECT_GE(between, 700);
        EXPECT_LE(between, 1300);
    }
}

}  // namespace
}  // namespace kwlib

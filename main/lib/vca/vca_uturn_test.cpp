// The U-turn detector over scripted figures and over the real tracker: reference directions from
// the line, crossing then turning back signals once, the configured crossing direction, missing
// non-shadow centres, turn states across a reconfiguration, restores.
#include "main/lib/vca/vca_uturn.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/tracker_detector_rig.h"

namespace kwlib {
namespace {

using Rig = test::TTrackerDetectorRig<CVCAUTurn>;

// Left to right at tracker y = 500 (virtual 8000): A is moving right, B moving left.
CData HorizontalLine(const char* direction = "Both") { return test::LinesConfig({{0, 8000, 16384, 8000}}, direction); }

struct Move {
    int32_t dx, dy, steps;
};

// Figure 1, a 20 x 20 box centred at (500, 440), follows the moves one item per 100 ms from
// `t`, its non-shadow centre its centre unless `noShadowCentre`; returns the next time.
int64_t Walk(Rig& rig, const std::vector<Move>& moves, int64_t t = 1000, bool noShadowCentre = false,
             int32_t x = 500, int32_t y = 440) {
    const auto see = [&] {
        const CFigureBox box{x - 10, y - 10, x + 10, y + 10};
        if (noShadowCentre)
            rig.script.See(1, box);
        else
            rig.script.See(1, box, std::pair{x, y});
        rig.Step(t);
        t += 100;
    };
    see();
    for (const Move& m : moves)
        for (int s = 0; s < m.steps; ++s) x += m.dx, y += m.dy, see();
    return t;
}

TEST(CVCAUTurn, ReferenceDirectionsFromTheLine) {
    struct Case {
        std::array<int32_t, 4> line;
        int16_t a, b;
    };
    for (const Case& c : {Case{{0, 8000, 16384, 8000}, 248, 68}, Case{{0, 0, 0, 16384}, 158, -22},
                          Case{{16384, 0, 0, 0}, 68, 248}, Case{{500, 500, 500, 500}, 8350, 8170},
                          Case{{0, 0, 1000, -1000}, 293, 113}}) {
        Rig rig("AlarmDetectorUTurn");
        ASSERT_TRUE(Succeeded(rig.Configure(test::LinesConfig({c.line}))));
        EXPECT_EQ(rig.Analytic().ReferenceA(), c.a) << c.line[2];
        EXPECT_EQ(rig.Analytic().ReferenceB(), c.b) << c.line[2];
    }
    EXPECT_TRUE(TurnDirectionMatches(68 + 45, 68));
    EXPECT_FALSE(TurnDirectionMatches(68 + 46, 68));
    // Still negative after adding 360 once: never within the tolerance.
    EXPECT_FALSE(TurnDirectionMatches(-180, 248));
    EXPECT_TRUE(TurnDirectionMatches(-90, 248));  // -338 + 360 = 22
}

TEST(CVCAUTurn, OneLineExactly) {
    for (const CData& config : {test::LinesConfig({}), test::LinesConfig({{0, 0, 100, 0}, {0, 100, 100, 100}})}) {
        Rig rig("AlarmDetectorUTurn");
        const CommandResult r = rig.Configure(config);
        EXPECT_EQ(r.code, kApiOwnException);
        EXPECT_EQ(r.exception.message, "There must be one tripwire configured!");
        EXPECT_FALSE(rig.Analytic().IsConfigured());
    }
}

TEST(CVCAUTurn, CrossingThenTurningBackSignalsOnce) {
    // Down across the line (a left-to-right crossing of a left-to-right line), then the way
    // being followed decides.
    struct Case {
        const char* name;
        CData config;
        std::vector<Move> moves;
        bool noShadowCentre;
        std::vector<std::string> events;
    };
    const Move down{0, 20, 6}, left{-20, 0, 20}, right{20, 0, 20};
    for (const Case& c : {
             // The step 500 -> 520 at 1400 crosses (a point on the line is on its left-hand side);
             // the direction is measured from there, and the first second-long window from it
             // already runs left.
             Case{"turns back", HorizontalLine(), {down, left}, false, {"detSignal@1400"}},
             Case{"crossing direction wanted", HorizontalLine("LeftToRight"), {down, left}, false, {"detSignal@1400"}},
             Case{"goes on", HorizontalLine(), {down, right}, false, {}},
             Case{"crossing the other way", HorizontalLine("RightToLeft"), {down, left}, false, {}},
             Case{"never crosses", HorizontalLine(), {left}, false, {}},
             Case{"no non-shadow centre", HorizontalLine(), {down, left}, true, {}},
             Case{"zero-length line", test::LinesConfig({{8000, 8000, 8000, 8000}}), {down, left}, false, {}},
         }) {
        Rig rig("AlarmDetectorUTurn");
        ASSERT_TRUE(Succeeded(rig.Configure(c.config))) << c.name;
        Walk(rig, c.moves, 1000, c.noShadowCentre);
        EXPECT_EQ(test::TriggerTexts(rig.receiver), c.events) << c.name;
    }
}

TEST(CVCAUTurn, StatusLineFlagAndRestore) {
    Rig rig("AlarmDetectorUTurn");
    ASSERT_TRUE(Succeeded(rig.Configure(HorizontalLine())));
    int64_t t = Walk(rig, {{0, 20, 6}});
    EXPECT_EQ(rig.Analytic().TurnStates().at(1).stage, CVCAUTurn::kCrossedAfterA);
    // The crossed flag stays until the configuration is read again.
    CData status = rig.Step(t);
    EXPECT_EQ(test::Show(*status.GetData(tk::IndexesOfCrossedLines)), "{0}");
    // A reconfiguration forgets the figure states but keeps the turn states.
    ASSERT_TRUE(Succeeded(rig.Configure(HorizontalLine())));
    EXPECT_EQ(rig.Analytic().TurnStates().at(1).stage, CVCAUTurn::kCrossedAfterA);
    t = Walk(rig, {{-20, 0, 20}}, t + 100, false, 500, 560);
    ASSERT_EQ(rig.receiver.trackerEvents.size(), 1u);
    status = rig.Step(t);
    EXPECT_EQ(test::Show(*status.GetData(tk::Figures)), "{{Id:1L,ObjectType:\"Normal\",AlarmPercent:100d}}");
    // Gone: restored and forgotten (the tracker's removal is closed at one step, restored at the next).
    rig.script.Remove(1);
    rig.Step(t + 100);
    rig.Step(t + 200);
    EXPECT_EQ(rig.receiver.trackerEvents.size(), 2u);
    EXPECT_EQ(rig.receiver.EventTexts().back(), "detRestore:100:dsNormal");
    EXPECT_TRUE(rig.Analytic().TurnStates().empty());
}

// The real tracker: a square comes down across a line at 240 px, then turns and drives left.
// One signal; the same square driving on to the right after the crossing raises nothing. The
// tracker finds no shadow over this plain clip and so gives no non-shadow centres: the class runs
// here on the figure's centre.
TEST(CVCAUTurn, RealTrackerFigureTurningBack) {
    const CData config = test::LinesConfig({{0, 6144, 16384, 6144}});
    CAlarmDetectorKind centreOnly = *FindAlarmDetectorKind("AlarmDetectorUTurn");
    centreOnly.shadowFilter = false;
    for (const double turnVx : {-4.0, 4.0}) {
        test::CTrackedClip clip;
        clip.stream.objects = {{300, 90, 0, 4, 64, 7}};
        Rig rig(centreOnly, clip.tracker);
        ASSERT_TRUE(Succeeded(rig.Configure(config)));
        for (int i = 0; i < 110; ++i) {
            if (i == 50) clip.stream.objects[0].vx = turnVx, clip.stream.objects[0].vy = 0;
            clip.Frame();
            rig.Run();
        }
        ASSERT_EQ(clip.Tracked().size(), 1u) << turnVx;
        if (turnVx > 0) {
            EXPECT_TRUE(rig.receiver.events.empty()) << turnVx;
            continue;
        }
        EXPECT_EQ(rig.receiver.EventTexts(), (std::vector<std::string>{"detSignal:100:dsSignal"}));
    }
}

}  // namespace
}  // namespace kwlib

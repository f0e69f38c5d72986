// The tripwire detector over scripted figures: box mode signals on the crossing, point mode once
// the point is beyond its radius, with the crossing's time; restores, the filter's wait, and the
// shadow-filter mode's missing centres.
#include "main/lib/vca/vca_tripwire.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/tracker_detector_rig.h"

namespace kwlib {
namespace {

using Rig = test::TTrackerDetectorRig<CVCATripwire>;

// A line from top to bottom at tracker x = 500 (virtual 8000).
constexpr int32_t kLineX = 500;
CData VerticalLine(const char* direction = "Both") { return test::LinesConfig({{8000, 0, 8000, 16384}}, direction); }

// Steps figure 1 through boxes of `size` whose left edges are `x0s`, one item each 100 ms
// from t = 1000; the status of each step.
std::vector<CData> Walk(Rig& rig, const std::vector<int32_t>& x0s, int32_t size = 40, int64_t t0 = 1000) {
    std::vector<CData> statuses;
    for (std::size_t i = 0; i < x0s.size(); ++i) {
        rig.script.See(1, {x0s[i], 100, x0s[i] + size, 100 + size});
        statuses.push_back(rig.Step(t0 + int64_t(i) * 100));
    }
    return statuses;
}

TEST(CVCATripwire, BoxModeSignalsWhenTheWholeBoxHasCrossedInTheConfiguredDirection) {
    // Moving right across a top-to-bottom line is a right-to-left crossing (the line's right-hand
    // side is x < 500). The right corners cross at item 4 (480 -> 500), the left ones at item 5.
    const std::vector<int32_t> path{400, 420, 440, 460, 480, 500, 520, 540};
    struct Case {
        const char* direction;
        std::vector<std::string> events;
    };
    for (const Case& c : {Case{"Both", {"detSignal@1500"}}, Case{"RightToLeft", {"detSignal@1500"}},
                          Case{"LeftToRight", {}}}) {
        Rig rig("AlarmDetectorTripwire");
        ASSERT_TRUE(Succeeded(rig.Configure(VerticalLine(c.direction))));
        const std::vector<CData> statuses = Walk(rig, path);
        EXPECT_EQ(test::TriggerTexts(rig.receiver), c.events) << c.direction;
        if (c.events.empty()) {
            EXPECT_FALSE(rig.Analytic().BoxPaths().at(1).triggered);
            continue;
        }
        // The crossing step reports the line and the figure at 100 %; the one before at 0 %.
        EXPECT_EQ(test::Show(*statuses[5].GetData(tk::IndexesOfCrossedLines)), "{0}");
        EXPECT_EQ(test::Show(*statuses[4].GetData(tk::IndexesOfCrossedLines)), "{}");
        EXPECT_EQ(test::Show(*statuses[5].GetData(tk::Figures)), "{{Id:1L,ObjectType:\"Normal\",AlarmPercent:100d}}");
        EXPECT_EQ(test::Show(*statuses[4].GetData(tk::Figures)), "{{Id:1L,ObjectType:\"Normal\",AlarmPercent:0d}}");
        // The first step has one item and no path yet.
        EXPECT_EQ(test::Show(*statuses[0].GetData(tk::Figures)), "{{Id:1L,ObjectType:\"Normal\",AlarmPercent:0d}}");
        const auto& descriptor = *rig.receiver.trackerEvents[0]->GetDescriptor();
        EXPECT_EQ(descriptor.ID.value, 1);
        EXPECT_EQ(FromUtcItem(descriptor.FigureAppearanceTimestamp.value), 1000);
        // Box mode keeps the signal until the figure is closed, then restores it.
        rig.script.Remove(1);
        rig.Step(2000);
        rig.Step(2100);
        EXPECT_EQ(test::TriggerTexts(rig.receiver), (std::vector<std::string>{"detSignal@1500", "detRestore@1500"}));
    }
}

TEST(CVCATripwire, BoxStraddlingTheLineDoesNotSignal) {
    Rig rig("AlarmDetectorTripwire");
    ASSERT_TRUE(Succeeded(rig.Configure(VerticalLine())));
    Walk(rig, {440, 460, 480, 480, 480, 470, 480, 490});
    EXPECT_TRUE(test::TriggerTexts(rig.receiver).empty());
}

TEST(CVCATripwire, RadiusOfPointModeFromTheEnclosingBox) {
    struct Case {
        int32_t w, h, radius;
    };
    for (const Case& c : {Case{8, 40, 5}, Case{20, 40, 10}, Case{60, 80, 15}, Case{0, 0, 5}}) {
        CFigureHistory history(false);
        history.AddItem({0, 0, 0}, {0, 0, c.w, c.h}, {0, 0, c.w, c.h}, 0, false, 0, 0);
        EXPECT_EQ(CrossingRadius(history, 0), c.radius) << c.w << "x" << c.h;
    }
    // The largest box that encloses it decides, each found within 499 ms before the last one found.
    CFigureHistory history(false);
    const auto add = [&](int64_t t, CFigureBox b) { history.AddItem({t, t, t}, b, b, 0, false, 0, 0); };
    add(-300, {0, 0, 100, 100});  // 600 ms before the box of 300 ms: too old
    add(300, {0, 0, 24, 30});     // encloses, 300 ms before
    add(400, {5, 5, 10, 10});     // does not enclose
    add(600, {2, 2, 12, 12});
    EXPECT_EQ(CrossingRadius(history, 3), 12);
}

TEST(CVCATripwire, PointModeWaitsUntilThePointLeavesTheRadiusAndReportsTheCrossing) {
    // Boxes of 20: radius 10; the centre is x0 + 10.
    Rig rig("AlarmDetectorTrafficLine");
    ASSERT_TRUE(Succeeded(rig.Configure(VerticalLine())));
    // Centres 480, 490, 500 (crossing at item 2, t = 1200), then 505 ... within the radius.
    Walk(rig, {470, 480, 490, 495, 500, 500}, 20);
    EXPECT_TRUE(test::TriggerTexts(rig.receiver).empty());
    // Beyond 10 units: the signal names the crossing's time; the next step finds the box clear
    // of the line and restores.
    rig.script.See(1, {501, 100, 521, 120});  // centre 511
    rig.Step(1600);
    EXPECT_EQ(test::TriggerTexts(rig.receiver), (std::vector<std::string>{"detSignal@1200"}));
    rig.script.See(1, {511, 100, 531, 120});
    rig.Step(1700);
    EXPECT_EQ(test::TriggerTexts(rig.receiver), (std::vector<std::string>{"detSignal@1200", "detRestore@1200"}));
}

TEST(CVCATripwire, CrossingBackInsideTheRadiusForgetsTheCrossing) {
    Rig rig("AlarmDetectorTrafficLine");
    ASSERT_TRUE(Succeeded(rig.Configure(VerticalLine())));
    // Across at item 2, back at item 4 (centre 500 -> 495), then far away on the side it came from.
    Walk(rig, {470, 480, 490, 495, 485, 460, 430, 400}, 20);
    EXPECT_TRUE(test::TriggerTexts(rig.receiver).empty());
}

TEST(CVCATripwire, AFigureTheFilterRefusesSignalsOnceAcceptedWithTheCrossingTime) {
    Rig rig("AlarmDetectorTripwire");
    CData config = VerticalLine();
    config.AddData(tk::ObjectColors)->Add(12);
    ASSERT_TRUE(Succeeded(rig.Configure(config)));
    rig.script.See(1, {400, 100, 440, 140}).colours = {7};
    Walk(rig, {400, 420, 440, 460, 480, 500, 520});
    EXPECT_TRUE(test::TriggerTexts(rig.receiver).empty());
    EXPECT_EQ(rig.Analytic().FigureStates().at(1)->state, CFigureProcessState::kWaitingForFilter);
    rig.script.See(1, {540, 100, 580, 140}).colours = {7, 12};
    rig.Step(1700);
    EXPECT_EQ(test::TriggerTexts(rig.receiver), (std::vector<std::string>{"detSignal@1500"}));
}

TEST(CVCATripwire, ShadowModeItemsWithoutACentreDoNotCountTheCrossingAgain) {
    static const CAlarmDetectorKind kShadow{"Tripwire", "", DetectorBaseType::dbtTracker, 0, 0, 0.0, false, true};
    Rig rig(kShadow);
    ASSERT_TRUE(Succeeded(rig.Configure(VerticalLine())));
    const auto see = [&](int64_t t, std::optional<int32_t> x) {
        if (x) rig.script.See(1, {*x - 10, 100, *x + 10, 120}, std::make_pair(*x, 110));
        else rig.script.See(1, {480, 100, 500, 120});
        rig.Step(t);
    };
    see(1000, 480), see(1100, 490), see(1200, 500);  // across at 1200
    see(1300, std::nullopt);                           // the same step again: no second crossing
    see(1400, 505), see(1500, 520);
    EXPECT_EQ(test::TriggerTexts(rig.receiver), (std::vector<std::string>{"detSignal@1200"}));
}

TEST(CVCATripwire, ZeroLengthLineIsAPoint) {
    EXPECT_EQ(SquaredDistanceToLines(3, 4, {CSegment(0, 0, 0, 0)}), 25);
    EXPECT_EQ(SquaredDistanceToLines(5, 10, {CSegment(0, 0, 10, 0), CSegment(5, 12, 5, 12)}), 4);
    // Beyond a segment's ends the nearer end counts.
    EXPECT_EQ(SquaredDistanceToLines(13, 4, {CSegment(0, 0, 10, 0)}), 25);
    Rig rig("AlarmDetectorTrafficLine");
    ASSERT_TRUE(Succeeded(rig.Configure(test::LinesConfig({{8000, 1760, 8000, 1760}}))));
    Walk(rig, {470, 480, 490, 500, 510, 520, 540}, 20);
    EXPECT_TRUE(test::TriggerTexts(rig.receiver).empty());
}

}  // namespace
}  // namespace kwlib

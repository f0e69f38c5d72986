// The direction detector: its angles against known answers, and figures moving with and against
// the watched direction, scripted and through the real tracker.
#include "main/lib/vca/vca_direction.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/tracker_detector_rig.h"

namespace kwlib {
namespace {

using Rig = test::TTrackerDetectorRig<CVCADirection>;

std::vector<int64_t> Triggers(const Rig& rig) {
    std::vector<int64_t> t;
    for (const auto& e : rig.receiver.trackerEvents)
        if (e->DetectorEventType.Value() == DetectorEventType::detSignal)
            t.push_back(FromUtcItem(e->GetDescriptor()->EventTriggerTime.value));
    return t;
}

TEST(CVCADirection, AnglesReferencesAndDifferences) {
    // The whole table against Python's math.atan2 (sum and position-weighted sum of
    // int(degrees(atan2(x, y))) over -25..25, 8192 at the centre).
    int64_t sum = 0, weighted = 0;
    for (int32_t x = -25; x <= 25; ++x)
        for (int32_t y = -25; y <= 25; ++y) {
            const int64_t v = DirectionTableAt(x, y);
            sum += v;
            weighted += ((x + 25) * 51 + (y + 25) + 1) * v;
        }
    EXPECT_EQ(sum, 12692);
    EXPECT_EQ(weighted, 167816692);
    struct Ref {
        double deg;
        int32_t reference;
    };
    for (const Ref& r : {Ref{0, 90}, Ref{90, 180}, Ref{180, -90}, Ref{270, 0}, Ref{-300, 150}, Ref{89.9, 179}})
        EXPECT_EQ(ReferenceAngle(r.deg), r.reference) << r.deg;
    EXPECT_EQ(Direction(25, -20), 129);  // looked up as (12, -10)
    EXPECT_EQ(AngularDifference(129, 90), 39);
    EXPECT_EQ(Direction(20, -25), 140);  // (10, -12)
    EXPECT_EQ(AngularDifference(140, 90), 50);
    EXPECT_EQ(AngularDifference(-170, 170), 20);
    EXPECT_EQ(AngularDifference(kNoDirection, 90), kNoDirection);
}

TEST(CVCADirection, ViolationTimeIsAtLeastTwoSecondsAndLocationsComeBack) {
    for (const auto& [given, taken] : {std::pair<int64_t, int64_t>{500, 2000}, {5000, 5000}}) {
        Rig rig("AlarmDetectorDirection");
        CData config;
        config.Add(tk::ViolationTimeMs, given);
        config.Add(tk::LocationX, 1234);
        config.Add(tk::LocationY, -7);
        ASSERT_TRUE(Succeeded(rig.Configure(config)));
        const CData status = rig.Step(1000);
        EXPECT_EQ(rig.Analytic().ViolationMs(), taken);
        EXPECT_EQ(status.GetInt(tk::LocationX, 0), 1234);
        EXPECT_EQ(status.GetInt(tk::LocationY, 0), -7);
    }
}

TEST(CVCADirection, SignalsAfterTheViolationTimeOfMatchingWindowsOnly) {
    // 100 ms per item, 3 units right per item unless reversed; "AlarmDirectionDeg" 0 watches +x.
    struct Case {
        const char* name;
        int32_t step;
        int stopAt;  // items from here on stand still
        std::vector<int64_t> triggers;
    };
    for (const Case& c : {Case{"right", 3, 1000, {3000}}, Case{"left", -3, 1000, {}}, Case{"standing", 0, 0, {}}}) {
        Rig rig("AlarmDetectorDirection");
        ASSERT_TRUE(Succeeded(rig.Configure(CData())));
        int32_t x = 400;
        for (int i = 0; i < 30; ++i) {
            if (i < c.stopAt) x += c.step;
            rig.script.See(1, {x, 300, x + 20, 320});
            rig.Step(1000 + i * 100);
        }
        // The first window spans 1000..3000; it alone reaches the 2000 ms: the trigger is its end.
        EXPECT_EQ(Triggers(rig), c.triggers) << c.name;
    }
    // With masks, a figure never inside has no status entry.
    Rig rig("AlarmDetectorDirection");
    CData config;
    config.AddData(tk::Masks)->Add(Token{0}, new CInt16Array{0, 0, 1000, 0, 1000, 1000, 0, 1000});
    ASSERT_TRUE(Succeeded(rig.Configure(config)));
    rig.script.See(1, {400, 300, 420, 320});
    EXPECT_EQ(test::Show(*rig.Step(1000).GetData(tk::Figures)), "{}");
}

// The real tracker over a clip: watching for leftward movement ("AlarmDirectionDeg" 180), a
// square moving left signals two seconds of track after it is followed; one moving right does not.
TEST(CVCADirection, RealTrackerFigureMovingAgainstTheAllowedWay) {
    CData config;
    config.Add(tk::AlarmDirectionDeg, 180.0);
    for (const double vx : {-4.0, 4.0}) {
        test::CTrackedClip clip;
        clip.stream.objects = {{vx < 0 ? 500.0 : 40.0, 200, vx, 0, 96, 11}};
        Rig rig("AlarmDetectorDirection", clip.tracker);
        ASSERT_TRUE(Succeeded(rig.Configure(config)));
        int64_t firstTracked = -1;
        for (int i = 0; i < 110; ++i) {
            clip.Frame();
            if (firstTracked < 0 && !clip.Tracked().empty()) firstTracked = clip.stream.Time();
            rig.Run();
        }
        ASSERT_EQ(clip.Tracked().size(), 1u) << vx;
        const std::vector<int64_t> t = Triggers(rig);
        if (vx > 0) {
            EXPECT_TRUE(rig.receiver.events.empty()) << vx;
            continue;
        }
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(rig.receiver.trackerEvents[0]->GetDescriptor()->ID.value, clip.Tracked()[0]->id);
        // The violation is confirmed by the first window of two seconds of the figure's stamps
        // (its history starts before the tracker reports it as tracked), within a tracker step.
        const int64_t appeared = FromUtcItem(rig.receiver.trackerEvents[0]->GetDescriptor()->FigureAppearanceTimestamp.value);
        EXPECT_GE(t[0] - appeared, 2000);
        EXPECT_LE(t[0] - appeared, 2000 + 160);
        EXPECT_LE(t[0], firstTracked + 2000);
    }
}

}  // namespace
}  // namespace kwlib

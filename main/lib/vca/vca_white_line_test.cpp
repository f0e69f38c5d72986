// The white-line detector over scripted figures: a crossing counts only after an approach from
// beyond the figure's radius, and signals once the point is beyond it again.
#include "main/lib/vca/vca_white_line.h"

#include <gtest/gtest.h>

#include "main/lib/vca/testing/tracker_detector_rig.h"
#include "main/lib/vca/vca_tripwire.h"

namespace kwlib {
namespace {

using Rig = test::TTrackerDetectorRig<CVCAWhiteLine>;

TEST(CVCAWhiteLine, RadiusIsHalfTheSmallerSideWithin10To30) {
    struct Case {
        int32_t w, h, radius;
    };
    for (const Case& c : {Case{16, 50, 10}, Case{50, 70, 25}, Case{80, 90, 30}}) {
        CFigureHistory history(false);
        history.AddItem({0, 0, 0}, {0, 0, c.w, c.h}, {0, 0, c.w, c.h}, 0, false, 0, 0);
        EXPECT_EQ(CrossingRadius(history, 0, 10, 30), c.radius) << c.w << "x" << c.h;
    }
}

// Figure 1's point (its non-shadow centre, the box 20 around it) at each (x, y), one item each
// 100 ms from t = 1000, over a top-to-bottom line at x = 500.
std::vector<std::string> Drive(const std::vector<std::pair<int32_t, int32_t>>& points) {
    Rig rig("AlarmDetectorWhiteLineViolation");
    EXPECT_TRUE(Succeeded(rig.Configure(test::LinesConfig({{8000, 0, 8000, 16384}}))));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto [x, y] = points[i];
        rig.script.See(1, {x - 10, y - 10, x + 10, y + 10}, std::make_pair(x, y));
        rig.Step(1000 + int64_t(i) * 100);
    }
    return test::TriggerTexts(rig.receiver);
}

TEST(CVCAWhiteLine, ACrossingCountsAfterAnApproachFromBeyondTheRadius) {
    // From 60 units away: across at item 5 (t = 1500), beyond 10 units at item 7.
    EXPECT_EQ(Drive({{440, 300}, {450, 300}, {460, 300}, {475, 300}, {490, 300}, {502, 300}, {508, 300}, {515, 300},
                     {530, 300}}),
              (std::vector<std::string>{"detSignal@1500", "detRestore@1500"}));
    // Along the line within 10 units, then across and away: not counted.
    EXPECT_TRUE(Drive({{495, 100}, {494, 140}, {496, 180}, {495, 220}, {497, 260}, {503, 300}, {515, 300}, {540, 300},
                       {580, 300}})
                    .empty());
}

TEST(CVCAWhiteLine, ResetOfAFigureWithoutAnEntryLogsAtLevel4) {
    test::CCapturingLogger& log = test::AlarmMgrComponents();
    Rig rig("AlarmDetectorWhiteLineViolation");
    ASSERT_TRUE(Succeeded(rig.Configure(test::LinesConfig({{0, 0, 100, 100}}))));
    log.Clear();
    rig.Analytic().ResetBoxPath(5);
    const auto lines = log.With("Reset path not found.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_EQ(lines[0].source, kWhiteLineSource);
    EXPECT_EQ(lines[0].line, 171);
    EXPECT_EQ(log.With("Boxpath not found").size(), 1u);
}

}  // namespace
}  // namespace kwlib

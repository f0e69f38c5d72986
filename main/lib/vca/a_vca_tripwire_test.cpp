// The tripwire base: lines into tracker units, the crossing test, box and single-point paths.
#include "main/lib/vca/a_vca_tripwire.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/tracker_detector_rig.h"
#include "main/lib/vca/vca_tripwire.h"

namespace kwlib {
namespace {

TEST(AVCATripwire, LinesMapIntoTrackerUnitsOfTheWidthScale) {
    CLineConfiguration line;
    line.X1.value = 16384, line.Y1.value = 8192;
    EXPECT_EQ(LineToTracker(line, 16384), CSegment(0, 0, 1024, 512));
    line.X0.value = 8, line.Y0.value = -8;
    const CSegment s = LineToTracker(line, 16384);
    EXPECT_EQ(s.x0, 1);  // (8 * 1024 + 8192) / 16384
    EXPECT_EQ(s.y0, 0);  // -8192 + 8192 = 0: truncation toward zero
    // Far outside the frame the products do not wrap.
    line.X0.value = INT32_MAX;
    EXPECT_EQ(LineToTracker(line, 16384).x0, static_cast<int32_t>((int64_t{1024} * INT32_MAX + 8192) / 16384));
}

TEST(AVCATripwire, CrossingSidesAndTouches) {
    // A line from top to bottom at x = 10: its right-hand side (y downward) is x < 10.
    const CSegment line(10, 0, 10, 100);
    struct Case {
        int32_t px, py, cx, cy;
        uint32_t direction;
    };
    const Case cases[] = {
        {5, 50, 15, 50, 2},   // from the right-hand side
        {15, 50, 5, 50, 1},   // from the left-hand side
        {5, 50, 10, 50, 2},   // onto the line from the right-hand side counts
        {10, 50, 15, 50, 0},  // on the line is the left-hand side already
        {15, 50, 10, 50, 0},  // touching from the left-hand side is no crossing
        {10, 50, 5, 50, 1},   // and going back from the line is one
        {5, 150, 15, 150, 0}, // past the segment's end
        {5, 50, 5, 60, 0},    // along one side
    };
    for (const Case& c : cases)
        EXPECT_EQ(StepCrossing(c.px, c.py, c.cx, c.cy, line), c.direction) << c.px << "," << c.py << " -> " << c.cx;
    // A zero-length line is never crossed.
    EXPECT_EQ(StepCrossing(5, 10, 15, 10, CSegment(10, 10, 10, 10)), 0u);
}

TEST(AVCATripwire, PathPointsAndReset) {
    CBoxPath path;
    path.AddPoint(3, 4);
    ASSERT_EQ(path.points.size(), 1u);
    EXPECT_TRUE(path.points[0].valid);
    EXPECT_EQ(path.points[0].prevX, 3);  // the first point is its own previous one
    path.AddPoint(5, 6);
    EXPECT_EQ(path.points[0].prevX, 3);
    EXPECT_EQ(path.points[0].curY, 6);
    CBoxPath box;
    box.AddBox(1, 2, 3, 4);
    ASSERT_EQ(box.points.size(), 4u);
    EXPECT_EQ(box.points[1].curX, 3);
    EXPECT_EQ(box.points[2].curY, 4);
    box.points[0].directions = 3;
    box.crossedLines = {0, 2};
    box.triggered = true;
    box.Reset();
    EXPECT_EQ(box.points[0].directions, 0u);
    EXPECT_TRUE(box.crossedLines.empty());
    EXPECT_FALSE(box.triggered);
    EXPECT_EQ(box.points[3].curX, 3);  // positions stay
}

TEST(AVCATripwire, ResetOfAnUnknownPathLogsAndAStateIsNeededToConfigure) {
    test::CCapturingLogger& log = test::AlarmMgrComponents();
    // Without a tracker state there is no width scale to map the lines with.
    test::CRecordingReceiver receiver;
    CImageDataCache cache;
    CVCATripwire lonely(nullptr, &cache, nullptr, false, false);
    const CommandResult r = lonely.SetConfiguration(test::LinesConfig({{0, 0, 100, 100}}));
    EXPECT_EQ(r.code, kApiOwnException);
    EXPECT_EQ(r.exception.message, "The tracker has not published any state yet!");
    EXPECT_FALSE(lonely.IsConfigured());

    test::TTrackerDetectorRig<CVCATripwire> rig("AlarmDetectorTripwire");
    ASSERT_TRUE(Succeeded(rig.Configure(test::LinesConfig({{0, 0, 100, 100}}))));
    log.Clear();
    rig.Analytic().ResetBoxPath(77);
    const auto lines = log.With("Boxpath not found");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].source, kTripwireSource);
    EXPECT_EQ(lines[0].line, 40);
}

}  // namespace
}  // namespace kwlib

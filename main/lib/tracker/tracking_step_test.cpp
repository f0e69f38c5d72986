#include "main/lib/tracker/tracking_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "main/lib/base/event_server.h"
#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_test_support.h"

namespace kwlib {
namespace {

using test::CStreamDriver;
using test::CSyntheticObject;
using test::CSyntheticStream;

std::size_t TrackedCount(const CTracker& tracker) {
    std::size_t n = 0;
    for (const CTrackedFigure* f : tracker.Figures()) n += f->tracked;
    return n;
}

int32_t CircularDifference(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return static_cast<int32_t>(std::lround(std::min(d, 360.0 - d)));
}

// The tracked figure whose newest history box is nearest to the square.
const CTrackedFigure* FigureAt(const CTracker& tracker, const CSyntheticObject& o) {
    const CTrackedFigure* best = nullptr;
    double bestDistance = 1e18;
    for (const CTrackedFigure* f : tracker.Figures()) {
        if (!f->tracked) continue;
        const CFigureHistoryItem item = f->history->GetLastItem();
        const double dx = (item.x0 + item.x1 + 1) * 8.0 - (o.x + o.size / 2.0);
        const double dy = (item.y0 + item.y1 + 1) * 8.0 - (o.y + o.size / 2.0);
        if (dx * dx + dy * dy < bestDistance) best = f, bestDistance = dx * dx + dy * dy;
    }
    return best;
}

// Two textured squares at 4 px/frame on a 640 x 480 stream at 25 fps: after 3 s exactly two
// tracked figures, whose boxes follow the squares within a block and point their way. Over a
// plain background: a textured one that the squares uncover keeps their ancestry for a few
// steps, and the box trails by up to two blocks.
TEST(TrackingStep, TwoMovingSquaresBecomeTwoTrackedFigures) {
    test::EnsureTrackerComponents();
    CSyntheticStream stream(640, 480, -1, 2);
    stream.objects = {{40, 60, 4, 0, 96, 11}, {500, 300, 0, -4, 96, 23}};
    CTracker tracker(nullptr, nullptr, true);
    CStreamDriver driver(tracker, stream);
    driver.Frames(75);
    EXPECT_EQ(tracker.GetContrastMultiplier(), 1u);
    ASSERT_EQ(TrackedCount(tracker), 2u);
    const double expected[2] = {90, 180};
    for (int k = 0; k < 2; ++k) {
        const CSyntheticObject& o = stream.objects[k];
        const CTrackedFigure* f = FigureAt(tracker, o);
        ASSERT_NE(f, nullptr);
        const CFigureHistoryItem item = f->history->GetLastItem();
        EXPECT_LE(std::abs(item.x0 * 16 - o.x), 16) << k;
        EXPECT_LE(std::abs((item.x1 + 1) * 16 - (o.x + o.size)), 16) << k;
        EXPECT_LE(std::abs(item.y0 * 16 - o.y), 16) << k;
        EXPECT_LE(std::abs((item.y1 + 1) * 16 - (o.y + o.size)), 16) << k;
        ASSERT_NE(item.direction, kNoDirection);
        EXPECT_LE(CircularDifference(item.direction, expected[k]), 10) << k << " " << item.direction;
    }
}

}  // namespace
}  // namespace kwlib

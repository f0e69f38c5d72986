/*
 * Tests the replacement of the calibration in force, first by outcome and then under concurrent
 * readers. Configuration projects a known ground rectangle through the model camera, so the
 * expected ground positions are known in advance. The first test compares the calibrator's address
 * before and after refused configurations; the second keeps three threads reading while
 * calibrations are swapped in.
 */
#include "main/lib/calib/calibration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "main/lib/base/base_test_support.h"
#include "main/lib/calib/calib_test_support.h"

namespace kwlib {
namespace {

using test::Camera;
using test::Rounded;

// The camera's 8 x `depth` m ground rectangle from (-4, 15) with 2 m poles at P0 and P2.
CData Configuration(double depth) {
    // The corners go round the rectangle: near left, near right, far right, far left. With a depth
    // of 20 the far side lies at y = 35.
    const CPoint p[4] = {Rounded(Camera(-4, 15)), Rounded(Camera(4, 15)), Rounded(Camera(4, 15 + depth)), Rounded(Camera(-4, 15 + depth))};
    CData tree;
    const Token keys[4][2] = {{tk::X0Virtual, tk::Y0Virtual}, {tk::X1Virtual, tk::Y1Virtual}, {tk::X2Virtual, tk::Y2Virtual}, {tk::X3Virtual, tk::Y3Virtual}};
    for (int i = 0; i < 4; ++i) {
        tree.Add(keys[i][0], p[i].x);
        tree.Add(keys[i][1], p[i].y);
    }
    tree.Add(tk::Distance01, 8.0);
    tree.Add(tk::Distance03, depth);
    CData* highs = tree.AddData(tk::Highs);
    // Only the top ends are given, first the pole at P0 and then the one at P2; the base ends are
    // left out of the tree.
    for (const CPointF& top : {Camera(-4, 15, 2), Camera(4, 15 + depth, 2)}) {
        CData* h = highs->AddData();
        h->Add(tk::X1Virtual, Rounded(top).x);
        h->Add(tk::Y1Virtual, Rounded(top).y);
    }
    tree.Add(tk::HighInMeter, 2.0);
    return tree;
}

TEST(CCalibration, RefusedOrMalformedConfigurationsKeepTheCalibrationInForce) {
    test::EnsureLinesRecorded();
    test::Recorded().Clear();
    CCalibration calibration;
    {
        // A new component already holds a calibrator, just not a configured one, so the pointer
        // can be used at once.
        CAutoLock lock(calibration.Lock());
        EXPECT_FALSE(calibration.Calibrator()->IsConfigured());
    }
    ASSERT_TRUE(calibration.Calibrate(Configuration(20)));
    CCalibrator3D* good = calibration.Calibrator();
    EXPECT_TRUE(good->IsConfigured());
    // Only the first and last lines are compared, so others may come between. The seconds are cut
    // to whole ones: anything under 1000 ms reads 0s.
    ASSERT_GE(test::Recorded().lines.size(), 2u);
    EXPECT_EQ(test::Recorded().lines.front(), (std::pair<int, std::string>{4, "[CALIB] Calibrating camera..."}));
    EXPECT_EQ(test::Recorded().lines.back(), (std::pair<int, std::string>{4, "[CALIB] Calibration finished! (0s)"}));

    // Reference points all zero: refused, the good calibration stays in force.
    CData zero;
    // Only P0 and P3 are named; P1 and P2 keep the record's defaults.
    zero.Add(tk::X0Virtual, 0);
    zero.Add(tk::Y0Virtual, 0);
    zero.Add(tk::X3Virtual, 0);
    zero.Add(tk::Y3Virtual, 0);
    EXPECT_FALSE(calibration.Calibrate(zero));
    EXPECT_EQ(calibration.Calibrator(), good);
    // Corners on one line, and no height segments: refused the same way.
    CData collinear = Configuration(20);
    const Token keys[8] = {tk::X0Virtual, tk::Y0Virtual, tk::X1Virtual, tk::Y1Virtual, tk::X2Virtual, tk::Y2Virtual, tk::X3Virtual, tk::Y3Virtual};
    // Since i / 2 is the same for a corner's X and Y, the corners become (1000, 1000), (2000,
    // 2000) and so on up to (4000, 4000), all on the diagonal.
    for (int i = 0; i < 8; ++i) collinear.At(collinear.Find(keys[i])).value.AssignInt32(1000 + 1000 * (i / 2));
    EXPECT_FALSE(calibration.Calibrate(collinear));
    CData noHeights = Configuration(20);
    noHeights.RemoveAt(noHeights.Find(tk::Highs));
    EXPECT_FALSE(calibration.Calibrate(noHeights));
    EXPECT_EQ(calibration.Calibrator(), good);
    // A Highs list holding something other than trees cannot be read: the exception goes to the
    // caller and nothing changes.
    CData malformed = Configuration(20);
    malformed.SetData(tk::Highs)->Add(tk::X, 5);
    EXPECT_THROW(calibration.Calibrate(malformed), CDataException);
    EXPECT_EQ(calibration.Calibrator(), good);
    test::Recorded().Clear();
}

TEST(CCalibration, ReadersNeverSeeAHalfBuiltCalibrator) {
    CCalibration calibration;
    ASSERT_TRUE(calibration.Calibrate(Configuration(20)));
    // The point 10 m forward on the centre line reads y = 10 in both calibrations.
    const CPoint probe = Rounded(Camera(0, 25));
    // Both depths share the near edge at y = 15, so the probe at 25 is 10 m from it whichever
    // calibration is in force.
    const int p[2] = {probe.x, probe.y};
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Taken anew on each pass, so that Calibrate can get the lock between two reads.
                // The pointer is used only within that pass.
                CAutoLock lock(calibration.Lock());
                CCalibrator3D* c = calibration.Calibrator();
                // The start value is far from 10, so a coordinate left unwritten counts as bad.
                float g[2] = {-100, -100};
                if (!c->IsConfigured() || !c->VirtualToGround(g, p) || std::abs(g[1] - 10) > 0.3f) ++bad;
                ++reads;
            }
        });
    // Starts with depth 25 against the 20 installed above and then alternates, so each round
    // really changes the calibration.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(calibration.Calibrate(Configuration(i % 2 ? 20 : 25)));
    stop = true;
    for (std::thread& t : readers) t.join();
    // Without at least one read, a bad count of 0 would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace kwlib

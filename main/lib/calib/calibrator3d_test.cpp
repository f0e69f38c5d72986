/*
 * Checks the calibrator against a synthetic camera whose projection gives the true image
 * positions, so measured metres and lifted points can be compared with known values.
 * CameraConfiguration turns an Options record into a configuration tree, and a test changes single
 * options to reach a special case. The tests cover measuring, the information record with its
 * grid, and refused, repeated or degenerate configurations. The last of them reads a shared log
 * recorder, which it clears between cases so that a message found belongs to the calibrator just
 * configured.
 */
#include "main/lib/calib/calibrator3d.h"

#include <gtest/gtest.h>

#include <cmath>

#include "main/lib/base/base_test_support.h"
#include "main/lib/calib/calib_test_support.h"

namespace kwlib {
namespace {

using test::Camera;
using test::Rounded;

// A 7 x 17 m ground rectangle from (-3.5, 15) with two 2 m poles at P0 and P2, as the camera
// sees them. Ground coordinates then are (X + 3.5, Y - 15).
struct Options {
    // Sent as Distance01. The default agrees with the camera, 3.5 - (-3.5) = 7; another value
    // stretches the ground scale without moving the corners in the image.
    double d01 = 7;
    double highInMeter = 2;
    bool ownTops = false;  // tops given in virtual units instead of the poles'
    // Both tops are read only when ownTops is set.
    CPoint top0{};
    CPoint top1{};
};

CPoint CornerP0() { return Rounded(Camera(-3.5, 15)); }
CPoint CornerP2() { return Rounded(Camera(3.5, 32)); }

// The corners run near left, near right, far right, far left. Side P0 to P3 spans 32 - 15 = 17 m,
// which is the fixed Distance03.
CData CameraConfiguration(const Options& o = {}) {
    const CPoint p[4] = {Rounded(Camera(-3.5, 15)), Rounded(Camera(3.5, 15)), Rounded(Camera(3.5, 32)), Rounded(Camera(-3.5, 32))};
    CData tree;
    const Token keys[4][2] = {{tk::X0Virtual, tk::Y0Virtual}, {tk::X1Virtual, tk::Y1Virtual}, {tk::X2Virtual, tk::Y2Virtual}, {tk::X3Virtual, tk::Y3Virtual}};
    for (int i = 0; i < 4; ++i) {
        tree.Add(keys[i][0], p[i].x);
        tree.Add(keys[i][1], p[i].y);
    }
    tree.Add(tk::Distance01, o.d01);
    tree.Add(tk::Distance03, 17.0);
    CData* highs = tree.AddData(tk::Highs);
    const CPoint tops[2] = {o.ownTops ? o.top0 : Rounded(Camera(-3.5, 15, 2)), o.ownTops ? o.top1 : Rounded(Camera(3.5, 32, 2))};
    for (const CPoint& top : tops) {
        CData* h = highs->AddData();
        // The foot stays at 0, 0 because the segments stand at P0 and P2; only the tops carry
        // information, in that order.
        h->Add(tk::X0Virtual, 0);
        h->Add(tk::Y0Virtual, 0);
        h->Add(tk::X1Virtual, top.x);
        h->Add(tk::Y1Virtual, top.y);
    }
    tree.Add(tk::HighInMeter, o.highInMeter);
    return tree;
}

// The text must match the whole line, including the two spaces in the "same config" message, and
// the line must have level 4.
bool Logged(const std::string& text) {
    for (const auto& [level, line] : test::Recorded().lines)
        if (level == 4 && line == text) return true;
    return false;
}

TEST(CCalibrator3D, SyntheticCameraHeightsWidthsAndLiftedPoints) {
    CCalibrator3D c;
    c.Configure(CameraConfiguration());
    ASSERT_TRUE(c.IsConfigured());
    ASSERT_TRUE(c.HeightCalibrated());
    // Upright objects of 1.8 m and 1 m at several places on the ground, boxes in virtual units.
    for (const auto& [x, y] : {std::pair{0.0, 25.0}, std::pair{-2.0, 18.0}, std::pair{2.5, 30.0}}) {
        for (double height : {1.8, 1.0}) {
            const CPoint foot = Rounded(Camera(x, y)), head = Rounded(Camera(x, y, height));
            // The foot is the middle of the bottom edge and the head sets the top. The tolerance
            // used below is 0.104 m for the 1.8 m object and 0.08 m for the 1 m one.
            const int box[4] = {foot.x - 150, head.y, foot.x + 150, foot.y};
            EXPECT_NEAR(c.MeasureBoxHeight(box, kVirtualUnits), height, 0.03 * height + 0.05) << x << "," << y;
        }
        const CPoint left = Rounded(Camera(x - 0.5, y)), right = Rounded(Camera(x + 0.5, y));
        const int box[4] = {left.x, left.y - 300, right.x, right.y};
        EXPECT_NEAR(c.MeasureBoxWidth(box, kVirtualUnits), 1.0, 0.05) << x << "," << y;
        // The ground point lifted by 2 m lands where the camera sees it.
        const float gx = float(x + 3.5), gy = float(y - 15), z = 2;
        int lifted[2] = {0, 0};
        c.GroundToVirtual3D(lifted, &gx, &gy, &z);
        const CPointF truth = Camera(x, y, 2), ground = Camera(x, y);
        // The allowed error is 1.5 % of the lift's length in the image plus 4 units: a lift seen
        // 400 units long may be off by 10.
        const double slack = 0.015 * std::hypot(truth.x - ground.x, truth.y - ground.y) + 4;
        EXPECT_NEAR(lifted[0], truth.x, slack) << x << "," << y;
        EXPECT_NEAR(lifted[1], truth.y, slack) << x << "," << y;
    }
    // Left equals right here, so the width must be exactly 0, not merely near it.
    const int flat[4] = {5000, 9000, 5000, 9000};
    EXPECT_EQ(c.MeasureBoxWidth(flat, kVirtualUnits), 0);
}

TEST(CCalibrator3D, InformationGridAndConfiguration) {
    CCalibrator3D c;
    CData before;
    c.GetInfo(before);
    EXPECT_EQ(before.Count(), 0);  // not configured: nothing written
    c.Configure(CameraConfiguration());
    ASSERT_TRUE(c.IsConfigured());
    CData info;
    c.GetInfo(info);
    // Read by position: Success has to be the first item of the record.
    EXPECT_TRUE(info.At(0).value.GetBool());
    const CData* areas = info.GetDataAt(info.FindData(tk::ValidAreas));
    ASSERT_NE(areas, nullptr);
    EXPECT_EQ(areas->Count(), 1);
    const CData* grid = info.GetDataAt(info.FindData(tk::Grid));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetDouble(tk::DistanceXMeter, 0), 1.0);
    const CData* plane0 = grid->GetDataAt(grid->FindData(tk::Plane0));
    // Lines stand at both ends of a side, so 7 m at a 1 m step gives 8 and 17 m gives 18.
    EXPECT_EQ(plane0->GetDataAt(plane0->FindData(tk::XLines))->Count(), 8);
    EXPECT_EQ(plane0->GetDataAt(plane0->FindData(tk::YLines))->Count(), 18);
    // The ground corner (0, 0) is P0 itself.
    const CData* corners = plane0->GetDataAt(plane0->FindData(tk::AdditionalPoints));
    const CData* points = corners->GetDataAt(corners->FindData(tk::Points));
    const CPoint p0 = Rounded(Camera(-3.5, 15));
    EXPECT_NEAR(points->GetDataAt(0)->GetInt(tk::X, 0), p0.x, 3);
    EXPECT_NEAR(points->GetDataAt(0)->GetInt(tk::Y, 0), p0.y, 3);

    CCalibrator3D wide;
    wide.Configure(CameraConfiguration({.d01 = 300}));
    CData wideInfo;
    wide.GetInfo(wideInfo);
    const CData* wideGrid = wideInfo.GetDataAt(wideInfo.FindData(tk::Grid));
    // A 300 m side gets a 4 m step instead of 1 m, which leaves 300 / 4 + 1 = 76 lines.
    EXPECT_EQ(wideGrid->GetDouble(tk::DistanceXMeter, 0), 4.0);
    const CData* widePlane = wideGrid->GetDataAt(wideGrid->FindData(tk::Plane0));
    EXPECT_EQ(widePlane->GetDataAt(widePlane->FindData(tk::XLines))->Count(), 76);

    // The configuration comes back with its Highs and without a stored table.
    const CData config = c.GetConfiguration();
    EXPECT_EQ(config.Find(tk::FixPointHelper), -1);
    EXPECT_EQ(config.GetDataAt(config.FindData(tk::Highs))->Count(), 2);
}

TEST(CCalibrator3D, RefusedAndRepeatedConfigurations) {
    test::EnsureLinesRecorded();
    test::Recorded().Clear();
    CCalibrator3D empty;
    empty.Configure(CData());
    EXPECT_FALSE(empty.IsConfigured());
    EXPECT_TRUE(Logged("CCalibrator3D: Cannot read calib segments"));
    EXPECT_TRUE(Logged("Calibrator3D has been not configured."));

    test::Recorded().Clear();
    CCalibrator3D c;
    c.Configure(CameraConfiguration());
    ASSERT_TRUE(c.IsConfigured());
    EXPECT_FALSE(Logged("Calibrator3D:  the same config as the previous"));
    // The second call has to be recognised as a repeat and still leave the calibrator configured.
    c.Configure(CameraConfiguration());
    EXPECT_TRUE(Logged("Calibrator3D:  the same config as the previous"));
    EXPECT_TRUE(c.IsConfigured());

    // A height that is not a number never configures.
    CCalibrator3D refused;
    refused.Configure(CameraConfiguration({.highInMeter = std::nan("")}));
    EXPECT_FALSE(refused.IsConfigured());

    // Both segments on the line through P0 and P2: the second moves 2 units aside.
    test::Recorded().Clear();
    const CPoint p0 = CornerP0(), p2 = CornerP2(), d{p2.x - p0.x, p2.y - p0.y};
    CCalibrator3D cheat;
    // The first segment runs from P0 to P2 and the second from P2 on by the same vector d, so all
    // four ends share one line.
    cheat.Configure(CameraConfiguration({.ownTops = true, .top0 = p2, .top1 = {p2.x + d.x, p2.y + d.y}}));
    EXPECT_TRUE(Logged("CCalibrator3D: Two segment are in one line: cheating is necessary."));

    // Segments without image height: no height information, the ground part still serves.
    CCalibrator3D ground;
    // Each top equals its own foot, so both segments have length zero.
    ground.Configure(CameraConfiguration({.ownTops = true, .top0 = p0, .top1 = p2}));
    ASSERT_TRUE(ground.IsConfigured());
    const float gx = 3, gy = 5, z = 2, zero = 0;
    int lifted[2] = {0, 0}, onGround[2] = {0, 0};
    ground.GroundToVirtual3D(lifted, &gx, &gy, &z);
    ground.GroundToVirtual3D(onGround, &gx, &gy, &zero);
    EXPECT_EQ(lifted[0], onGround[0]);
    EXPECT_EQ(lifted[1], onGround[1]);
    // Rules out that the two results agree only because both kept their initial 0.
    EXPECT_NE(onGround[0], 0);
    test::Recorded().Clear();
}

}  // namespace
}  // namespace kwlib

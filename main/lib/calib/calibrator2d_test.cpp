#include "main/lib/calib/calibrator2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/lib/base/base_test_support.h"
#include "main/lib/calib/calib_test_support.h"

namespace kwlib {
namespace {

using test::Camera;
using test::Rounded;

constexpr float kStep = 88.7f;


CData Corners(const CPoint (&p)[4], double d01, double d03) {
    CData tree;
    const Token keys[4][2] = {{tk::X0Virtual, tk::Y0Virtual}, {tk::X1Virtual, tk::Y1Virtual}, {tk::X2Virtual, tk::Y2Virtual}, {tk::X3Virtual, tk::Y3Virtual}};
    for (int i = 0; i < 4; ++i) {
        tree.Add(keys[i][0], p[i].x);
        tree.Add(keys[i][1], p[i].y);
    }
    tree.Add(tk::Distance01, d01);
    tree.Add(tk::Distance03, d03);
    return tree;
}

// The ground rectangle X in [-4, 4], Y in [15, 40] seen by the camera.
CData CameraRectangle() {
    const CPoint p[4] = {Rounded(Camera(-4, 15)), Rounded(Camera(4, 15)), Rounded(Camera(4, 40)), Rounded(Camera(-4, 40))};
    return Corners(p, 8, 25);
}

TEST(CCalibrator2D, DefaultConfigurationAndRefusedOnes) {
    test::EnsureLinesRecorded();
    test::Recorded().Clear();
    CCalibrator2D c;
    EXPECT_FALSE(c.IsConfigured());
    c.Configure(CData(), kStep);  // the record's defaults
    ASSERT_TRUE(c.IsConfigured());
    EXPECT_TRUE(c.HorizonKnown());
    EXPECT_EQ(c.XCalibrator().Corners().p1, (CPointF{563, 8755}));  // P0 is lower: the origin
    bool logged = false;
    for (const auto& [level, text] : test::Recorded().lines)
        logged = logged || (level == 4 && text == "CCalibrator2D " + std::to_string(c.XCalibrator().Table().Size()) + " " +
                                                      std::to_string(c.YCalibrator().Table().Size()) + " ok.");
    EXPECT_TRUE(logged);

    // P0 nearer the top edge than P2: P2 is the origin.
    const CPoint flipped[4] = {{10342, 4864}, {5734, 4659}, {563, 8755}, {8090, 9421}};
    c.Configure(Corners(flipped, 17, 7), kStep);
    ASSERT_TRUE(c.IsConfigured());
    EXPECT_EQ(c.XCalibrator().Corners().p1, (CPointF{563, 8755}));

    struct Case {
        const char* what;
        CData tree;
    } cases[] = {
        {"P0 and P3 at zero", Corners({{0, 0}, {8090, 9421}, {10342, 4864}, {0, 0}}, 7, 17)},
        {"a length of 5e-7", Corners({{563, 8755}, {8090, 9421}, {10342, 4864}, {5734, 4659}}, 5e-7, 17)},
        {"a length that is not a number", Corners({{563, 8755}, {8090, 9421}, {10342, 4864}, {5734, 4659}}, 7, std::nan(""))},
        {"an infinite length", Corners({{563, 8755}, {8090, 9421}, {10342, 4864}, {5734, 4659}}, INFINITY, 17)},
    };
    for (const Case& k : cases) {
        CCalibrator2D fresh;
        fresh.Configure(k.tree, kStep);
        EXPECT_FALSE(fresh.IsConfigured()) << k.what;
        float out[2] = {-1, -1};
        const int p[2] = {5000, 8000};
        EXPECT_FALSE(fresh.VirtualToGround(out, p)) << k.what;
        EXPECT_EQ(out[0], -1) << k.what;
    }
    test::Recorded().Clear();
}

TEST(CCalibrator2D, ImageRectangleHasNoHorizonAndExactMetres) {
    CCalibrator2D c;
    c.Configure(Corners({{2000, 12000}, {12000, 12000}, {12000, 2000}, {2000, 2000}}, 10, 10), kStep);
    ASSERT_TRUE(c.IsConfigured());
    EXPECT_FALSE(c.HorizonKnown());
    EXPECT_EQ(c.ValidArea().Count(), 4);
    EXPECT_EQ(c.ValidArea().Area(), 16384 * 16384);
    const int a[2] = {5000, 8000}, b[2] = {6000, 8000};
    int d16 = 0;
    EXPECT_TRUE(c.GroundDistance2x16(&d16, a, b));
    EXPECT_EQ(d16, 16);  // 1 m: 16 x 16 >> 4
    float g[2];
    EXPECT_TRUE(c.VirtualToGround(g, a));
    EXPECT_NEAR(g[0], 3, 1e-3);
    EXPECT_NEAR(g[1], 4, 1e-3);
    int back[2];
    c.GroundToVirtual(back, g);
    EXPECT_NEAR(back[0], 5000, 1);
    EXPECT_NEAR(back[1], 8000, 1);
    int plus[2], minus[2];
    const float quarter = float(M_PI / 2);
    c.RotateOnGround(plus, minus, a, b, &quarter);
    EXPECT_NEAR(plus[0], 5000, 2);  // 1 m along x turned to 1 m along y: image y goes up
    EXPECT_NEAR(plus[1], 7000, 2);
    EXPECT_NEAR(minus[1], 9000, 2);
    // Pixels of a 640-wide frame: (320, 240) is the virtual point (8192, 6144).
    const int pixel[2] = {320, 240}, virtualPoint[2] = {8192, 6144};
    float viaPixel[2], direct[2];
    c.PixelToGround(viaPixel, pixel, 640);
    c.VirtualToGround(direct, virtualPoint);
    EXPECT_EQ(viaPixel[0], direct[0]);
    EXPECT_EQ(viaPixel[1], direct[1]);
}

TEST(CCalibrator2D, SyntheticCameraGroundPositionsWithAndWithoutTheTable) {
    CCalibrator2D c;
    c.Configure(CameraRectangle(), kStep);
    ASSERT_TRUE(c.IsConfigured());
    ASSERT_TRUE(c.HorizonKnown());
    // The horizon of the camera is the image row 8192 - 12000 tan(20 degrees).
    EXPECT_NEAR(c.Horizon().GetY(8192), 8192 - 12000 * std::tan(20 * M_PI / 180), 40);
    // Above the horizon nothing is valid.
    const int sky[2] = {8192, 1000};
    EXPECT_FALSE(c.IsInValidArea(sky));

    // Within 2 % of the distance from the corner, and the table's 1/16 m steps.
    auto check = [&](const char* path, double slack) {
        int tested = 0;
        for (double y = 10; y <= 60; y += 2.5)
            for (double x = -6; x <= 6; x += 1.5) {
                const CPoint image = Rounded(Camera(x, y));
                const int p[2] = {image.x, image.y};
                if (!c.IsInValidArea(p)) continue;
                float g[2];
                if (!c.VirtualToGround(g, p)) continue;
                ++tested;
                // Positions from the corner P0 = (-4, 15), along P0-P1 and P0-P3.
                const double tolerance = 0.02 * std::hypot(x + 4, y - 15) + slack;
                EXPECT_NEAR(g[0], x + 4, tolerance) << path << " " << x << "," << y;
                EXPECT_NEAR(g[1], y - 15, tolerance) << path << " " << x << "," << y;
            }
        EXPECT_GT(tested, 50) << path;
    };
    check("direct", 0.05);

    // Distances between two ground points 5 m apart.
    const CPoint a = Rounded(Camera(-2, 30)), b = Rounded(Camera(3, 30));
    const int pa[2] = {a.x, a.y}, pb[2] = {b.x, b.y};
    float d2 = 0;
    EXPECT_TRUE(c.GroundDistance2(&d2, pa, pb));
    EXPECT_NEAR(std::sqrt(d2), 5, 0.1);

    CCalibratorFixPointHelper& table = c.FixPointHelper();
    EXPECT_FALSE(table.IsComplete());
    table.Step(-1);
    ASSERT_TRUE(table.IsComplete());
    c.SetUseFixPointTable(true);
    check("table", 0.15);
    // The lowest rows are not in the 64 x 48 table: converted directly.
    const CPoint low = Rounded(Camera(0, 12));
    ASSERT_GE(low.y, 12032);
    const int pl[2] = {low.x, low.y};
    float g[2];
    int unused[2];
    EXPECT_FALSE(table.Lookup(unused, pl));
    EXPECT_TRUE(c.VirtualToGround(g, pl));
    EXPECT_NEAR(g[1], -3, 0.1);

    // The table travels with the configuration and is used at once by the next calibrator.
    CData stored = CameraRectangle();
    CData* helper = stored.AddData(tk::FixPointHelper);
    table.WriteTo(*helper);
    CCalibrator2D next;
    next.Configure(stored, kStep);
    EXPECT_TRUE(next.UsesFixPointTable());
    EXPECT_TRUE(next.FixPointHelper().IsComplete());
}

TEST(CCalibratorFixPointHelper, CellsStepsAndRefusedTables) {
    CCalibrator2D c;
    c.Configure(Corners({{2000, 12000}, {12000, 12000}, {12000, 2000}, {2000, 2000}}, 10, 10), kStep);
    CCalibratorFixPointHelper helper;
    helper.Prepare(&c, 20, 64, 48);
    EXPECT_EQ(helper.CellX(1), 256);
    EXPECT_EQ(helper.CellX(63), 16128);
    EXPECT_EQ(helper.CellX(47), 12032);
    helper.Step(0);
    const int origin[2] = {0, 0}, secondRow[2] = {256, 256};
    EXPECT_FALSE(helper.IsComputedAt(origin));
    helper.Step(1);
    EXPECT_TRUE(helper.IsComputedAt(origin));  // at least the first row
    helper.Step(-1);
    ASSERT_TRUE(helper.IsComplete());
    EXPECT_TRUE(helper.IsComputedAt(secondRow));
    // At a cell's own point the lookup is that cell's value: (4096, 8192) is 2.096 m, 3.808 m.
    const int cell[2] = {4096, 8192};
    int out[2];
    ASSERT_TRUE(helper.Lookup(out, cell));
    EXPECT_EQ(out[0], RoundToInt(2.096 * 16));
    EXPECT_EQ(out[1], RoundToInt(3.808 * 16));
    const int low[2] = {4096, 12032};
    EXPECT_FALSE(helper.Lookup(out, low));

    // A stored table whose buffers do not match its size is refused.
    CData bad;
    CCalibratorFixPointHelperConfig config;
    config.Dx.value = 64;
    config.Dy.value = 48;
    config.Calc.value = std::make_shared<CBinData>(std::vector<uint8_t>(10, 1));
    bad.Append(config.ToCData());
    CCalibratorFixPointHelper loaded;
    EXPECT_FALSE(loaded.Load(bad));
    EXPECT_FALSE(loaded.IsComplete());
    EXPECT_FALSE(loaded.Lookup(out, cell));
    loaded.Step(-1);  // no table: nothing to do, and no endless loop
    CCalibratorFixPointHelper empty;
    empty.Update();
    EXPECT_FALSE(empty.IsComplete());
}

}  // namespace
}  // namespace kwlib

#include "main/lib/calib/calibrator1d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "main/lib/base/base_test_support.h"
#include "main/lib/calib/calib_test_support.h"

namespace kwlib {
namespace {

using test::Camera;
using test::Rounded;

constexpr float kStep = 88.7f;


C1DCalibrator ConfigureFromGround(double x0, double x1, double nearY, double farY) {
    const CPoint p1 = Rounded(Camera(x0, nearY)), p2 = Rounded(Camera(x1, nearY));
    const CPoint p3 = Rounded(Camera(x0, farY)), p4 = Rounded(Camera(x1, farY));
    C1DCalibrator c;
    const CSegment area(0, 0, 16384, 16384);
    c.Configure(p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, p4.x, p4.y, float(farY - nearY), &area, kStep);
    return c;
}

TEST(C1DCalibrator, RectangleGivesALinearTableOverTheWholeArea) {
    C1DCalibrator c;
    const CSegment area(0, 0, 16384, 16384);
    c.Configure(1000, 10000, 9000, 10000, 1000, 2000, 9000, 2000, 20, &area, kStep);
    ASSERT_TRUE(c.IsConfigured());
    EXPECT_TRUE(c.RailsParallel());
    EXPECT_TRUE(c.CrossParallel());
    for (int32_t y = 200; y < 16300; y += 97) {
        // Exact inside the drawn rectangle; the outward steps add float rounding.
        const float expected = 20.0f * float(10000 - y) / 8000;
        const double tolerance = y >= 2000 && y <= 10000 ? 1e-3 : 2e-3 * std::abs(expected) + 1e-3;
        EXPECT_NEAR(c.MeterAt({5000, y}), expected, tolerance) << y;
        EXPECT_NEAR(c.MeterAt({300, y}), expected, tolerance) << y;  // beyond the rails, along the iso-line
    }
    CPoint projected{-1, -1};
    EXPECT_NEAR(c.MeterAt(projected, {1234, 6000}), 10, 2e-3);
    EXPECT_EQ(projected, (CPoint{5000, 6000}));
    float lo, hi;
    CPointF loPoint, hiPoint;
    c.GetRange(lo, loPoint, hi, hiPoint);
    EXPECT_LT(lo, -7);  // the near side reaches the bottom of the area
    EXPECT_GT(hi, 24);
    EXPECT_NEAR(c.MeterAt(Rounded(loPoint)), lo, 0.01);
    CLine2D iso;
    CPointF onAxis;
    c.IsoLineAt(iso, onAxis, 5);
    EXPECT_NEAR(onAxis.x, 5000, 1e-2);
    EXPECT_NEAR(onAxis.y, 8000, 0.5);
    EXPECT_NEAR(iso.GetDistanceSquared(100, 8000), 0, 0.5);
}

TEST(C1DCalibrator, PerspectiveGroundDistancesFromASyntheticCamera) {
    const C1DCalibrator c = ConfigureFromGround(-4, 4, 15, 40);
    ASSERT_TRUE(c.IsConfigured());
    EXPECT_FALSE(c.RailsParallel());
    // Inside the drawn quadrilateral and out to the extended ends: true metres within 2 %.
    for (double y = 9; y <= 120; y *= 1.07) {
        for (double x : {-3.0, 0.0, 2.5}) {
            const CPointF image = Camera(x, y);
            const float m = c.MeterAt(Rounded(image));
            EXPECT_NEAR(m, y - 15, 0.02 * std::abs(y - 15) + 0.05) << x << "," << y;
            // The iso-line of that value passes through the point.
            CLine2D iso;
            CPointF onAxis;
            c.IsoLineAt(iso, onAxis, m);
            EXPECT_LT(std::sqrt(iso.GetDistanceSquared(image.x, image.y)), 3) << x << "," << y;
        }
    }
    // The ends of the table clamp what lies beyond them.
    float lo, hi;
    CPointF loPoint, hiPoint;
    c.GetRange(lo, loPoint, hi, hiPoint);
    EXPECT_LT(lo, -5);
    EXPECT_EQ(c.MeterAt({8192, 60000}), lo);
}

TEST(C1DCalibrator, RefusedConfigurationsAreLogged) {
    test::EnsureLinesRecorded();
    struct Case {
        const char* what;
        int32_t corners[8];
        float meter;
        const char* message;
    } cases[] = {
        {"no length", {0, 100, 100, 100, 0, 0, 100, 0}, 0, "C1DCalibrator: meter = 0. Cannot configure."},
        {"a length below 1e-6", {0, 100, 100, 100, 0, 0, 100, 0}, 1e-7f, "C1DCalibrator: meter = 0. Cannot configure."},
        {"corners on one line", {0, 0, 100, 100, 200, 200, 300, 300}, 5, "C1DCalibrator: Cannot configure, maybe wrong parameters."},
        {"shorter than the step", {0, 50, 100, 50, 0, 0, 100, 0}, 5, "C1DCalibrator: Cannot configure, maybe wrong parameters."},
    };
    const CSegment area(0, 0, 16384, 16384);
    for (const Case& c : cases) {
        test::Recorded().Clear();
        C1DCalibrator calibrator;
        const int32_t* p = c.corners;
        calibrator.Configure(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], c.meter, &area, kStep);
        EXPECT_FALSE(calibrator.IsConfigured()) << c.what;
        EXPECT_EQ(calibrator.MeterAt({50, 50}), 0) << c.what;
        ASSERT_EQ(test::Recorded().lines.size(), 1u) << c.what;
        EXPECT_EQ(test::Recorded().lines[0], (std::pair<int, std::string>{1, c.message})) << c.what;
    }
    // A step of 0 would never end the subdivision: refused the same way.
    test::Recorded().Clear();
    C1DCalibrator calibrator;
    calibrator.Configure(1000, 10000, 9000, 10000, 1000, 2000, 9000, 2000, 20, &area, 0);
    EXPECT_FALSE(calibrator.IsConfigured());

    // Parallel rails, converging iso-lines: a point on the parallel to the axis through their
    // meeting point (33000, 10000) has an iso-line that never meets the axis.
    calibrator.Configure(1000, 10000, 9000, 10000, 1000, 2000, 9000, 4000, 20, &area, kStep);
    ASSERT_TRUE(calibrator.IsConfigured());
    test::Recorded().Clear();
    EXPECT_EQ(calibrator.MeterAt({33000, 5000}), 0);
    EXPECT_EQ(test::Recorded().lines, (std::vector<std::pair<int, std::string>>{{1, "C1DCalibrator::Error. You shouldn't read this message"}}));
    test::Recorded().Clear();
}

TEST(C1DCalibrator, RandomTrapezoidsHitTheirEndValues) {
    std::mt19937 rng(41);
    std::uniform_int_distribution<int32_t> jitter(-1500, 1500), tilt(-300, 300);
    const CSegment area(0, 0, 16384, 16384);
    for (int i = 0; i < 30; ++i) {
        // A near line low in the image, a shorter far line above it, both tilted a little.
        const int32_t x1 = 3000 + jitter(rng), y1 = 12000 + tilt(rng), x2 = 13000 + jitter(rng), y2 = 12000 + tilt(rng);
        const int32_t x3 = 6000 + jitter(rng), y3 = 6000 + tilt(rng), x4 = 10000 + jitter(rng), y4 = 6000 + tilt(rng);
        C1DCalibrator c;
        c.Configure(x1, y1, x2, y2, x3, y3, x4, y4, 10, &area, kStep);
        ASSERT_TRUE(c.IsConfigured()) << i;
        for (const float t : {0.2f, 0.5f, 0.8f}) {
            const CPoint onNear{int32_t(std::lround(x1 + t * (x2 - x1))), int32_t(std::lround(y1 + t * (y2 - y1)))};
            const CPoint onFar{int32_t(std::lround(x3 + t * (x4 - x3))), int32_t(std::lround(y3 + t * (y4 - y3)))};
            EXPECT_NEAR(c.MeterAt(onNear), 0, 0.02) << i;
            EXPECT_NEAR(c.MeterAt(onFar), 10, 0.02) << i;
        }
        // Beyond the far line the values grow, before the near line they are negative.
        EXPECT_GT(c.MeterAt({(x3 + x4) / 2, std::min(y3, y4) - 1000}), 10) << i;
        EXPECT_LT(c.MeterAt({(x1 + x2) / 2, std::max(y1, y2) + 1000}), 0) << i;
        for (std::size_t k = 1; k < c.Table().Size(); ++k) EXPECT_LE(c.Table().At(int(k) - 1).first, c.Table().At(int(k)).first) << i;
    }
}

}  // namespace
}  // namespace kwlib

#include "main/target/windll/imgproc_api.h"

#include <utility>
#include <vector>

#include "main/target/windll/export_test_support.h"

namespace kwlib {
namespace {

TEST(Coordinates, KnownValuesAndSizeZero) {
    struct Case {
        int32_t (*convert)(int32_t, int32_t);
        int32_t value, size, expected;
    } cases[] = {
        {&kwlib_getPixelXByVirtualX, 8192, 641, 321},
        {&kwlib_getPixelXByVirtualX, 16384, 641, 641},
        {&kwlib_getPixelXByVirtualX, -1, 100, 0},
        {&kwlib_getPixelYByVirtualY, 8192, 481, 241},
        {&kwlib_getVirtualXByPixelX, 320, 640, 8192},
        {&kwlib_getVirtualXByPixelX, 639, 640, 16358},
        {&kwlib_getVirtualYByPixelY, 240, 480, 8192},
        {&kwlib_getVirtualYByPixelY, -3, 480, -101},  // truncation toward zero: (-49152 + 240) / 480
        // Large sizes: the products do not overflow.
        {&kwlib_getPixelXByVirtualX, 16384, 1000000, 1000000},
        {&kwlib_getVirtualXByPixelX, 1000000, 1000000, 16384},
        // No size: 0 rather than a division by it.
        {&kwlib_getVirtualXByPixelX, 5, 0, 0},
        {&kwlib_getVirtualYByPixelY, 5, 0, 0},
        {&kwlib_getPixelXByVirtualX, 8192, 0, 0},
        {&kwlib_getVirtualXByPixelX, 5, -4, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.convert(c.value, c.size), c.expected) << c.value << " " << c.size;
}

class ScaleDown : public test::ExportTest {};

TEST_F(ScaleDown, FactorsByPixelsAndBySamples) {
    struct Pixel1 {
        int32_t target, dx, dy, expected;
    } byPixels[] = {
        {320, 1280, 720, 4}, {300, 400, 300, 2},  // a tie keeps the smaller picture
        {500, 641, 480, 1},  {0, 640, 480, 0},   {320, -640, 480, 0}, {320, 640, 0, 0},
        {700, 640, 480, 1},  {320, 720, 1280, 4},  // portrait: the height is the longer side
        {100, 1920, 1080, 8},  // 1080 / 8 is odd: halving stops at 240 x 135
    };
    for (const Pixel1& c : byPixels)
        EXPECT_EQ(kwlib_getScaleDownByPixel1(c.target, c.dx, c.dy), c.expected) << c.target << " " << c.dx << "x" << c.dy;

    struct Pixel3 {
        int32_t target, format, dx, dy, expected;
    } bySamples[] = {
        {320, 8, 1280, 1024, 4},  // 80 x 64 samples, target 20
        {320, 8, 1280, 720, 1},   // 45 sample rows are odd
        {320, 4, 641, 480, 0},    // not whole samples
        {320, 1, 1280, 720, 4},  {320, 9, 1280, 720, 0},  // format 9 has no samples
    };
    for (const Pixel3& c : bySamples)
        EXPECT_EQ(kwlib_getScaleDownByPixel3(c.target, c.format, c.dx, c.dy), c.expected) << c.format;
    EXPECT_TRUE(Callbacks().empty());
    for (int32_t format : {10, -1}) {
        ClearReports();
        EXPECT_EQ(kwlib_getScaleDownByPixel3(320, format, 1280, 720), 0);
        ExpectOneCapture("kwlib_getScaleDownByPixel3", "Invalid range");
    }
}

class TriangulationExports : public test::ExportTest {};

// Values linear in x and y are reproduced exactly inside the points' hull, whatever the triangles.
TEST_F(TriangulationExports, InterpolatesLinearValuesAndWritesZerosOutside) {
    kwlib_triangulation t = kwlib_triangulation_create();
    ASSERT_NE(t, nullptr);
    kwlib_triangulation_init(t, -1, -1, 101, 101, 5);  // a 100 x 100 work area grown by one pixel
    auto values = [](int32_t x, int32_t y) {
        return std::vector<float>{float(x), float(y), float(x + y), float(2 * x), 7.0f};
    };
    const std::pair<int32_t, int32_t> points[] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {50, 50}, {20, 70}};
    for (auto [x, y] : points) kwlib_triangulation_addPoint(t, x, y, values(x, y).data(), 5);
    kwlib_triangulation_addPoint(t, 500, 500, values(500, 500).data(), 5);  // outside: not added
    kwlib_triangulation_finalize(t);
    for (auto [x, y] : std::vector<std::pair<int32_t, int32_t>>{{30, 60}, {99, 1}, {50, 50}, {10, 90}}) {
        float out[5] = {9, 9, 9, 9, 9};
        kwlib_triangulation_estimate(t, out, 5, x, y);
        const std::vector<float> expected = values(x, y);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i], expected[static_cast<size_t>(i)], 1e-3) << x << "," << y << " #" << i;
    }
    // Outside every triangle: the nearest valued point, here the finalised corner (101, 101).
    float outside[5] = {9, 9, 9, 9, 9};
    kwlib_triangulation_estimate(t, outside, 5, 5000, 5000);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(outside[i], values(101, 101)[static_cast<size_t>(i)], 1e-3) << i;
    float fewer[2] = {9, 9};
    kwlib_triangulation_estimate(t, fewer, 2, 30, 60);  // the first values only
    EXPECT_NEAR(fewer[0], 30, 1e-3);
    EXPECT_NEAR(fewer[1], 60, 1e-3);
    EXPECT_TRUE(Callbacks().empty());
    kwlib_triangulation_destroy(t);
    kwlib_triangulation_destroy(nullptr);

    // One point: every triangle has a corner without values and nothing can be extrapolated,
    // so the estimate is empty and five zeros are written.
    kwlib_triangulation lone = kwlib_triangulation_create();
    kwlib_triangulation_init(lone, 0, 0, 100, 100, 5);
    kwlib_triangulation_addPoint(lone, 50, 50, values(50, 50).data(), 5);
    kwlib_triangulation_finalize(lone);
    float zeros[5] = {9, 9, 9, 9, 9};
    kwlib_triangulation_estimate(lone, zeros, 5, 40, 40);
    for (float v : zeros) EXPECT_EQ(v, 0.0f);
    kwlib_triangulation_destroy(lone);
}

TEST_F(TriangulationExports, BadHandlesAndBuffersAreReportedAndWriteNothing) {
    float out[3] = {9, 9, 9};
    kwlib_triangulation_estimate(nullptr, out, 3, 1, 1);
    ExpectOneCapture("kwlib_triangulation_estimate", "Using null-pointer");
    EXPECT_EQ(out[0], 9.0f);
    ClearReports();
    kwlib_triangulation t = kwlib_triangulation_create();
    kwlib_triangulation_init(t, 0, 0, 10, 10, 3);
    kwlib_triangulation_addPoint(t, 1, 1, nullptr, 3);
    ExpectOneCapture("kwlib_triangulation_addPoint", "Invalid range");
    ClearReports();
    kwlib_triangulation_estimate(t, out, -1, 1, 1);
    ExpectOneCapture("kwlib_triangulation_estimate", "Invalid range");
    EXPECT_EQ(out[0], 9.0f);
    kwlib_triangulation_destroy(t);
}

}  // namespace
}  // namespace kwlib

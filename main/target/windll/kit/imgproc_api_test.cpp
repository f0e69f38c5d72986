#include "main/target/windll/kit/imgproc_api.h"

#include "main/target/windll/image/kit_test_support.h"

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

class ScaleDown : public test::KitTest {};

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

}  // namespace
}  // namespace kwlib

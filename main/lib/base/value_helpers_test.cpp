#include "main/lib/base/value_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "main/lib/base/cdata/guid.h"

namespace kwlib {
namespace {

TEST(CFloatRect, DataTreeAndCentre) {
    const CFloatRect r{1, 2, 4, 7};
    const CData d = r.ToCData();
    ASSERT_EQ(d.Count(), 4);
    const Token keys[] = {tk::X0, tk::Y0, tk::X1, tk::Y1};
    const double values[] = {1.0, 2.0, 4.0, 7.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.At(i).key, keys[i]);
        EXPECT_EQ(d.At(i).value.GetType(), CData::dtDouble);
        EXPECT_EQ(d.At(i).value.GetDouble(), values[i]);
    }
    EXPECT_EQ(r.GetCenter(), (TCPoint<float>{2.5f, 4.5f}));
    // The sum is formed wider than float: no overflow to infinity.
    EXPECT_EQ((CFloatRect{3e38f, 0, 3e38f, 0}.GetCenter().x), 3e38f);
}

TEST(CAffineSampler, MapsBothWays) {
    constexpr int32_t one = CAffineSampler::kOne;
    CAffineSampler s;
    s.SetOrigins({0, 0}, {10 * one, 20 * one});
    TCPoint<int32_t> out;
    s.MapToImage(out, {1 * one, 2 * one});
    EXPECT_EQ(out, (TCPoint<int32_t>{11 * one, 22 * one}));
    s.MapFromImage(out, {11 * one, 22 * one});
    EXPECT_EQ(out, (TCPoint<int32_t>{1 * one, 2 * one}));

    // Toward minus infinity: -65537 * 0.5 is -32768.5, so -32769.
    CAffineSampler half;
    half.SetAxes({32768, 0}, {0, 0});
    half.MapToImage(out, {-65537, 0});
    EXPECT_EQ(out.x, -32769);
    // The whole sum truncates: 5 + (-3 / 2) = 3.5 gives 3.
    CAffineSampler two;
    two.SetAxes({2 * one, 0}, {0, 2 * one});
    two.SetOrigins({5, 0}, {0, 0});
    two.MapFromImage(out, {-3, 0});
    EXPECT_EQ(out.x, 3);
    // A singular matrix maps to the local origin.
    half.SetOrigins({7, 8}, {0, 0});
    half.MapFromImage(out, {100, 100});
    EXPECT_EQ(out, (TCPoint<int32_t>{7, 8}));

    TCPoint<int32_t> local{-1, -1}, image{-1, -1};
    two.GetOrigins(nullptr, &image);
    EXPECT_EQ(image, (TCPoint<int32_t>{0, 0}));
    two.GetOrigins(&local, nullptr);
    EXPECT_EQ(local, (TCPoint<int32_t>{5, 0}));
    TCPoint<int32_t> ax, ay;
    CAffineSampler().GetAxes(ax, ay);
    EXPECT_EQ(ax, (TCPoint<int32_t>{one, 0}));
    EXPECT_EQ(ay, (TCPoint<int32_t>{0, one}));
}

// Local -> image -> local over samplers of several shapes: the trip back may only lose the
// rounding of the fixed-point steps (a few raw units), never a sign, an axis or an origin.
TEST(CAffineSampler, RoundTripsOverAxesAndOrigins) {
    constexpr int32_t one = CAffineSampler::kOne;
    struct Case {
        const char* name;
        TCPoint<int32_t> axisX, axisY, localOrigin, imageOrigin;
        TCPoint<int32_t> local, image;  // `image` is what `local` maps to
    };
    const Case cases[] = {
        {"identity shifted", {one, 0}, {0, one}, {0, 0}, {10 * one, 20 * one}, {one, 2 * one}, {11 * one, 22 * one}},
        {"scaled by 2 and 0.5", {2 * one, 0}, {0, one / 2}, {0, 0}, {0, 0}, {3 * one, 4 * one}, {6 * one, 2 * one}},
        {"quarter turn", {0, one}, {-one, 0}, {0, 0}, {100 * one, 0}, {one, 2 * one}, {98 * one, one}},
        {"both origins, negative local", {one, 0}, {0, one}, {5 * one, 5 * one}, {50 * one, 60 * one},
         {-5 * one, 0}, {40 * one, 55 * one}},
        {"shear", {one, 0}, {one / 4, one}, {0, 0}, {0, 0}, {0, 8 * one}, {2 * one, 8 * one}},
        {"mirrored y", {one, 0}, {0, -one}, {0, 0}, {0, 480 * one}, {20 * one, 8 * one}, {20 * one, 472 * one}},
    };
    for (const Case& c : cases) {
        CAffineSampler s;
        s.SetAxes(c.axisX, c.axisY);
        s.SetOrigins(c.localOrigin, c.imageOrigin);
        TCPoint<int32_t> image, back;
        s.MapToImage(image, c.local);
        EXPECT_EQ(image, c.image) << c.name;
        s.MapFromImage(back, image);
        EXPECT_EQ(back, c.local) << c.name;
        // Off-grid points: the trip back loses at most the rounding.
        for (const TCPoint<int32_t> p : {TCPoint<int32_t>{12345, -67890}, TCPoint<int32_t>{-3 * one + 7, 5 * one + 1}}) {
            s.MapToImage(image, p);
            s.MapFromImage(back, image);
            EXPECT_LE(std::abs(back.x - p.x), 8) << c.name;
            EXPECT_LE(std::abs(back.y - p.y), 8) << c.name;
        }
    }
}

TEST(CGuid, AssignOneByte) {
    CGuid g = CGuid::Create();
    g = uint8_t{0};
    EXPECT_TRUE(g.IsZero());
    g = uint8_t{0xAB};
    for (std::size_t i = 0; i < CGuid::kSize; ++i) EXPECT_EQ(g.Bytes()[i], 0xAB);
}

}  // namespace
}  // namespace kwlib

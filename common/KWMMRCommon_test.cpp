#include "common/KWMMRCommon.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(KWMMRDefaultOutputs, ColorLookups) {
    struct Case {
        uint32_t color;
        const char* name;
        const char16_t* display;
    } cases[] = {
        {0x000000, "BLACK", u"Black"},  // a tree without "Color" reads 0
        {0x0000FF, "RED", u"Red"},      // red lives in the low byte
        {0xFF0000, "BLUE", u"Blue"},
        {0x004B96, "BROWN", u"Brown"},
        {0x00A5FF, "ORANGE", u"Orange"},
    };
    for (const auto& c : cases) {
        TKWVehicleColorData d;
        ASSERT_TRUE(TKWMMRDefaultOutputs::GetColorByColor(c.color, d)) << c.name;
        EXPECT_EQ(d.Name, c.name);
        EXPECT_EQ(d.DisplayName, c.display);
    }
    TKWVehicleColorData none;
    EXPECT_FALSE(TKWMMRDefaultOutputs::GetColorByColor(0x123456, none));
    EXPECT_EQ(TKWMMRDefaultOutputs::Colors().size(), 10u);
}

TEST(KWMMRDefaultOutputs, CategoryLookupsIgnoreCase) {
    TKWVehicleCategoryData d;
    ASSERT_TRUE(TKWMMRDefaultOutputs::GetCategoryByName("car", d));
    EXPECT_EQ(d.Name, "CAR");
    EXPECT_EQ(d.DisplayName, u"Car");
    ASSERT_TRUE(TKWMMRDefaultOutputs::GetCategoryByName("Hvt", d));
    EXPECT_EQ(d.DisplayName, u"Heavy Truck");
    TKWVehicleCategoryData unknown;
    EXPECT_FALSE(TKWMMRDefaultOutputs::GetCategoryByName("TRAM", unknown));
    EXPECT_TRUE(unknown.DisplayName.empty());

    TKWMMRDefaultOutputs::Done();
    EXPECT_FALSE(TKWMMRDefaultOutputs::GetCategoryByName("CAR", d));
    TKWMMRDefaultOutputs::Init();
    EXPECT_TRUE(TKWMMRDefaultOutputs::GetCategoryByName("CAR", d));
}

}  // namespace
}  // namespace kw

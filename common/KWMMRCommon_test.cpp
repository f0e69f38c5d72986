#include "common/KWMMRCommon.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(KWMMRData, ReadsFieldsWithDefaults) {
    IKWDataPtr full = CreateKWData();
    full->WriteString("View", "vtRear");
    full->WriteInteger("ViewConfidence", 90);
    full->WriteString("Category", "CAR");
    full->WriteInteger("CategoryConfidence", 80);
    full->WriteString("Make", "Skoda");
    full->WriteInteger("MakeConfidence", 70);
    full->WriteString("Model", "Octavia");
    full->WriteInteger("ModelConfidence", 60);
    full->WriteInteger("Color", 0x0000FF);
    full->WriteInteger("ColorConfidence", 50);
    // As it arrives from the server: through the binary stream.
    IKWDataPtr tree = CreateKWDataFromBytes(full->SaveToBytes());

    int32_t conf = -1;
    std::string text;
    EXPECT_EQ(TKWMMRData::ReadView(*tree, conf), TKWMMRData::vtRear);
    EXPECT_EQ(conf, 90);
    TKWMMRData::ReadCategory(*tree, conf, text);
    EXPECT_EQ(text, "CAR");
    EXPECT_EQ(conf, 80);
    TKWMMRData::ReadMake(*tree, conf, text);
    EXPECT_EQ(text, "Skoda");
    EXPECT_EQ(conf, 70);
    TKWMMRData::ReadModel(*tree, conf, text);
    EXPECT_EQ(text, "Octavia");
    EXPECT_EQ(conf, 60);
    EXPECT_EQ(TKWMMRData::ReadColor(*tree, conf), 0x0000FFu);
    EXPECT_EQ(conf, 50);

    IKWDataPtr empty = CreateKWData();
    empty->WriteString("View", "vtSideways");  // unknown member name
    EXPECT_EQ(TKWMMRData::ReadView(*empty, conf), TKWMMRData::vtNone);
    EXPECT_EQ(conf, 0);
    TKWMMRData::ReadModel(*empty, conf, text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(conf, 0);
    // No "Color" reads 0, which the defaults call black.
    TKWVehicleColorData color;
    ASSERT_TRUE(TKWMMRDefaultOutputs::GetColorByColor(TKWMMRData::ReadColor(*empty, conf), color));
    EXPECT_EQ(color.Name, "BLACK");
}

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

#include "common/KWLocale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/KWData.h"

namespace kw {
namespace {

TEST(Locale, DateFormatsFollowTheLocaleOrder) {
    struct Case {
        const char* shortDate;
        char separator;
        const char* three;
        const char* two;
    };
    const Case cases[] = {
        {"M/d/yyyy", '/', R"(mm"/"dd"/"yy)", R"(mm"/"dd)"},
        {"dd.MM.yyyy", '.', R"(dd"/"mm"/"yy)", R"(dd"."mm".")"},
        {"yyyy-MM-dd", '-', R"(yy"/"mm"/"dd)", R"(mm"-"dd)"},
        {"", '/', R"(mm"/"dd"/"yy)", R"(mm"/"dd)"},
    };
    for (const Case& c : cases) {
        TKWLocaleDateInfo info;
        info.ShortDateFormat = c.shortDate;
        info.DateSeparator = c.separator;
        info.LongDayNames[0] = "Sunday";
        InitDateFormatStrings(info);
        TKWDateFormatStrings d = DateFormatStrings();
        EXPECT_EQ(d.DateFormat, c.three) << c.shortDate;
        EXPECT_EQ(d.DayMonthFormat, c.two) << c.shortDate;
        EXPECT_EQ(d.LongDayNames[0], "Sunday");
    }
    InitDateFormatStrings();
}

TEST(Locale, MeasurementUnits) {
    InitMeasurementUnitLocalization(true);
    TKWMeasurementUnits u = MeasurementUnits();
    EXPECT_EQ(u.System, msImperial);
    EXPECT_EQ(u.MeterText, "yd");
    EXPECT_EQ(u.KmphText, "mph");
    EXPECT_DOUBLE_EQ(u.Factors[0], 0.9144);
    EXPECT_DOUBLE_EQ(u.Factors[1], 1.609344);
    InitMeasurementUnitLocalization(false);
    u = MeasurementUnits();
    EXPECT_EQ(u.MeterText, "m");
    EXPECT_EQ(u.KmText, "km");
    EXPECT_DOUBLE_EQ(u.Factors[1], 1.0);
}

TEST(Locale, LocaleTree) {
    TSysLocale locale;
    locale.DefaultLCID = 0x0411;
    locale.PriLangID = 0x11;
    locale.SubLangID = 0x01;
    locale.FarEast = true;
    IKWDataPtr tree = SysLocaleToKWData(locale);
    EXPECT_EQ(tree->GetNames(), (std::vector<std::string>{"DefaultLCID", "PriLangID", "SubLangID", "FarEast", "MiddleEast"}));
    EXPECT_EQ(tree->ReadInteger("DefaultLCID"), 0x0411);
    EXPECT_TRUE(tree->ReadBoolean("FarEast"));
    EXPECT_FALSE(tree->ReadBoolean("MiddleEast"));
}

}  // namespace
}  // namespace kw

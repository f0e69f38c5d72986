/*
 * Checks the rule parser against a table of texts and expected records, then the zone-file reader
 * and the installed record. The second test needs a time-zone database and skips itself without
 * one. It also changes the process-wide record, so it puts the system's back at its end.
 */
#include "platform/WinTimeZone.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kw {
namespace {

// One rule text and the record it must give. When parses is false the other values are not looked
// at; when daylightMonth is 0 the weeks, hours and daylightBias are not compared.
struct RuleCase {
    const char* rule;
    bool parses;
    int32_t bias;
    int daylightMonth;  // 0: no daylight saving
    int daylightWeek, daylightHour, standardMonth, standardWeek, standardHour;
    int32_t daylightBias;
};

TEST(WinTimeZone, RuleStringsGiveTheirRecords) {
    const RuleCase cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", true, -60, 3, 5, 2, 10, 5, 3, -60},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", true, -600, 10, 1, 2, 4, 1, 3, -60},
        {"EST5EDT", true, 300, 3, 2, 2, 11, 1, 2, -60},  // the default rules
        {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", true, -630, 10, 1, 2, 4, 1, 2, -30},
        {"<+0330>-3:30", true, -210, 0, 0, 0, 0, 0, 0, 0},
        {"UTC0", true, 0, 0, 0, 0, 0, 0, 0, 0},
        {"XXX3YYY,J60,J300", true, 180, 0, 0, 0, 0, 0, 0, 0},                 // day-of-year rules
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", true, 120, 0, 0, 0, 0, 0, 0, 0},  // time before midnight
        {"12", false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"CET-1CEST,M13.5.0,M10.5.0", false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"CET-1CEST,M3.5.0", false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"<CET", false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"XXX-24YYY-23,M3.5.0,M10.5.0", true, -1440, 3, 5, 2, 10, 5, 2, 60},  // offsets of up to a day
        {"AET-81EDT,M1.1.0,M1.1.0/3", false, 0, 0, 0, 0, 0, 0, 0, 0},       // more than a day
        {"XXX-24YYY-25,M3.5.0,M10.5.0", false, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.rule);
        TIME_ZONE_INFORMATION tzi;
        // A wrong parse result ends the whole test, as the fields below would then mean nothing.
        ASSERT_EQ(TimeZoneInformationFromRule(c.rule, tzi), c.parses);
        if (!c.parses) continue;
        EXPECT_EQ(tzi.Bias, c.bias);
        EXPECT_EQ(tzi.DaylightDate.wMonth, c.daylightMonth);
        // Compared before the skip below, so a zone without daylight saving must have month 0 in
        // both dates.
        EXPECT_EQ(tzi.StandardDate.wMonth, c.standardMonth);
        if (c.daylightMonth == 0) continue;
        EXPECT_EQ(tzi.DaylightDate.wDay, c.daylightWeek);
        EXPECT_EQ(tzi.DaylightDate.wHour, c.daylightHour);
        // The weekday is fixed at 0, Sunday, because the daylight rules in the table that get this
        // far end in ".0".
        EXPECT_EQ(tzi.DaylightDate.wDayOfWeek, 0);
        EXPECT_EQ(tzi.StandardDate.wDay, c.standardWeek);
        EXPECT_EQ(tzi.StandardDate.wHour, c.standardHour);
        EXPECT_EQ(tzi.StandardDate.wYear, 0);
        EXPECT_EQ(tzi.DaylightBias, c.daylightBias);
        EXPECT_EQ(tzi.StandardBias, 0);
    }
}

TEST(WinTimeZone, ZoneFilesAndInstalledRecords) {
    const std::string berlin = "/usr/share/zoneinfo/Europe/Berlin";
    if (!std::filesystem::exists(berlin)) GTEST_SKIP() << "no time-zone database";
    TIME_ZONE_INFORMATION tzi;
    ASSERT_TRUE(TimeZoneInformationFromFile(berlin, tzi));
    EXPECT_EQ(tzi.StandardName, "CET");
    EXPECT_EQ(tzi.DaylightName, "CEST");
    EXPECT_EQ(tzi.DaylightDate.wMonth, 3);
    EXPECT_FALSE(TimeZoneInformationFromFile("/nonexistent", tzi));
    // An ordinary text file lacks the "TZif" signature, and a missing one cannot be opened; both
    // give false.
    EXPECT_FALSE(TimeZoneInformationFromFile("/etc/hostname", tzi));

    TIME_ZONE_INFORMATION mine;
    mine.Bias = 123;
    SetTimeZoneInformation(mine);
    TIME_ZONE_INFORMATION got;
    // The record has only its bias set, so StandardDate.wMonth is 0 and the answer is "unknown",
    // whatever zone the machine is in.
    EXPECT_EQ(GetTimeZoneInformation(got), TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(got.Bias, 123);
    SetTimeZoneInformation(std::nullopt);
}

}  // namespace
}  // namespace kw

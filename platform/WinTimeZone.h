#pragma once
// Stand-in for the system's time-zone description (GetTimeZoneInformation): one rule record with
// the bias in minutes and the standard and daylight change dates in the relative form (month,
// week 1..5 where 5 is the last, weekday, time of day).
//
// The record is derived from the system's time-zone database: the rule string that ends every
// compiled zone file (of $TZ, else /etc/localtime), or a rule string given in $TZ itself. Tests
// install a record of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/WinClock.h"

namespace kw {

struct TIME_ZONE_INFORMATION {
    int32_t Bias = 0;  // minutes; UTC = local time + bias
    std::string StandardName;
    SYSTEMTIME StandardDate;  // the change to standard time; wMonth 0 = no daylight saving
    int32_t StandardBias = 0;
    std::string DaylightName;
    SYSTEMTIME DaylightDate;  // the change to daylight time
    int32_t DaylightBias = 0;
};

constexpr uint32_t TIME_ZONE_ID_UNKNOWN = 0;
constexpr uint32_t TIME_ZONE_ID_STANDARD = 1;
constexpr uint32_t TIME_ZONE_ID_DAYLIGHT = 2;
constexpr uint32_t TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

// The record in force for this process: the installed one, else the one read from the system.
// Returns TIME_ZONE_ID_UNKNOWN when the zone has no daylight saving, else TIME_ZONE_ID_STANDARD
// (which half of the year it is now is not worked out here).
uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION& tzi);

// Installs a record in place of the system's (nullopt restores the system's).
void SetTimeZoneInformation(std::optional<TIME_ZONE_INFORMATION> tzi);

// The record of a rule string such as "CET-1CEST,M3.5.0,M10.5.0/3". Rules that the record cannot
// hold (day-of-year forms, times outside the day) give a zone without daylight saving.
// False when the text is no rule string.
bool TimeZoneInformationFromRule(std::string_view rule, TIME_ZONE_INFORMATION& tzi);
// The record of a compiled zone file (its closing rule string). False when unreadable.
bool TimeZoneInformationFromFile(const std::string& path, TIME_ZONE_INFORMATION& tzi);
// The record the system gives: $TZ (a zone name, a file or a rule string), else /etc/localtime,
// else UTC.
TIME_ZONE_INFORMATION SystemTimeZoneInformation();

}  // namespace kw

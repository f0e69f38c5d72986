#pragma once
// The runtime's date-time value and its routines: encoding, decoding, local "now" and
// FormatDateTime.
//
// A TDateTime counts days since 1899-12-30 00:00; the fraction is the time of day. Before that
// day the value is negative and the time is still the absolute fraction: -1.25 is 1899-12-29 06:00.
// Every decode works on the value rounded to whole milliseconds, so 23:59:59.9995 reads as
// 00:00:00.000 of the next day, never as second 60 or millisecond 1000.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Format.h"

namespace kw {

using TDateTime = double;

// 1970-01-01 00:00 as a TDateTime.
constexpr TDateTime UnixDateDelta = 25569.0;
constexpr int64_t MSecsPerDay = 86400000;

bool IsLeapYear(unsigned year);
// Days of the month (28 to 31); 0 for a month outside 1..12.
unsigned DaysInMonth(unsigned year, unsigned month);
unsigned DaysInMonth(TDateTime value);

// Year 1..9999, month 1..12, day 1..DaysInMonth; the Encode forms raise EConvertError
// ("Invalid argument to date encode" / "Invalid argument to time encode").
bool TryEncodeDate(unsigned year, unsigned month, unsigned day, TDateTime& date);
TDateTime EncodeDate(unsigned year, unsigned month, unsigned day);
// Hour 0..23, minute and second 0..59, millisecond 0..999.
bool TryEncodeTime(unsigned hour, unsigned min, unsigned sec, unsigned msec, TDateTime& time);
TDateTime EncodeTime(unsigned hour, unsigned min, unsigned sec, unsigned msec);
// Date and time together, keeping the runtime's rule for days before 1899-12-30 (the time is
// subtracted there).
TDateTime EncodeDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned min, unsigned sec,
                         unsigned msec);

// A value outside 0001-01-01 .. 9999-12-31 (or not finite) decodes as all zeros, as the runtime
// decodes dates before year 1.
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec);
void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour, uint16_t& min,
                    uint16_t& sec, uint16_t& msec);
// 1 for Sunday .. 7 for Saturday; 0 for a value that does not decode.
unsigned DayOfWeek(TDateTime value);

// The local date and time of the system clock, to the millisecond; Date() is its day alone.
TDateTime Now();
TDateTime Date();

// Whole milliseconds between two values (never negative), exact for any two decodable values.
int64_t MilliSecondsBetween(TDateTime now, TDateTime then);
TDateTime IncMilliSecond(TDateTime value, int64_t milliseconds = 1);

// Milliseconds since 1970-01-01 00:00 of the same clock (no time-zone conversion).
int64_t DateTimeToUnixMs(TDateTime value);
TDateTime UnixMsToDateTime(int64_t unixMs);

// The runtime's date-time patterns: y yy yyyy, m mm mmm mmmm (after h or hh, m means minutes),
// d dd ddd dddd ddddd dddddd, h hh, n nn, s ss, z zzz, t tt, am/pm, a/p, ampm, c, "/" and ":"
// (the settings' separators), '...' and "..." literal text; anything else is copied. An empty
// pattern means "c".
std::string FormatDateTime(std::string_view pattern, TDateTime value);
std::string FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& settings);

}  // namespace kw

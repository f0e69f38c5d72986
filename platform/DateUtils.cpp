/*
 * Converts between TDateTime values, calendar fields, milliseconds and text. A value is first
 * rounded to whole milliseconds and split into a day number and a time of day; decoding and
 * millisecond arithmetic both start from that pair. Arithmetic runs on a linear millisecond count,
 * because TDateTime itself does not run evenly through the days before 1899-12-30. FormatDateTime
 * decodes the value once and then walks the pattern, appending to a single buffer, with nested
 * settings formats handled by recursion. Invalid fields and values that are not finite or are too
 * large raise EConvertError.
 */
#include "platform/DateUtils.h"

#include <time.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace kw {

namespace {

// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr int64_t DateDelta = 693594;
// Day number of 9999-12-31.
constexpr int64_t MaxDay = DateDelta + 2958465;
// Beyond this many days the value in milliseconds would not fit in 64 bits.
constexpr double MaxAbsDays = 1.0e11;

// The runtime's time stamp: day number since 0001-01-01 (counting from 1) and milliseconds of the day.
struct TTimeStamp {
    int64_t Date;
    // Stays in 0..MSecsPerDay - 1, also for days before 1899-12-30; the sign of a TDateTime lives
    // in Date alone.
    int64_t Time;
};

// Example: -1.25 is -108000000 ms, which divides to day -1 with 21600000 ms left, or 06:00 on
// 1899-12-29. -0.5 divides to day 0, so it reads as noon on 1899-12-30, just as 0.5 does.
TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    // This must precede llround, whose result is unspecified for NaN or for a product beyond 64
    // bits. At the limit the product is 8.64e18, still below the 9.22e18 that int64_t holds.
    if (!std::isfinite(value) || std::fabs(value) > MaxAbsDays) throw EConvertError("Invalid date-time value");
    // The one place where a value is rounded, with halves going away from zero. Since day and time
    // are both taken from the rounded count, a carry past midnight reaches the date as well.
    const int64_t ms = std::llround(value * static_cast<double>(MSecsPerDay));
    // Division truncates towards zero and the time is the absolute remainder: the day before
    // 1899-12-30 has negative values whose fraction is still the time of day.
    return {DateDelta + ms / MSecsPerDay, std::llabs(ms) % MSecsPerDay};
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
    int64_t ms = (ts.Date - DateDelta) * MSecsPerDay;
    // Puts the time back on the side the day lies on. Day -1 with 06:00 gives -86400000 -
    // 21600000, which is -1.25; adding would give -0.75, a time on 1899-12-30.
    ms = ms >= 0 ? ms + ts.Time : ms - ts.Time;
    return static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

// A count that grows steadily with real time, so differences and sums are right on both sides of
// 1899-12-30. -1.25 and 0.0 lie 64800000 ms (18 hours) apart here, not 1.25 days.
int64_t DateTimeToMSecs(TDateTime value) {
    const TTimeStamp ts = DateTimeToTimeStamp(value);
    return ts.Date * MSecsPerDay + ts.Time;
}

TDateTime MSecsToDateTime(int64_t ms) {
    int64_t date = ms / MSecsPerDay;
    int64_t time = ms % MSecsPerDay;
    // Division truncates towards zero, so a negative remainder borrows a day to bring the time
    // back into range: -1 ms becomes day -1 with 86399999 ms.
    if (time < 0) {
        time += MSecsPerDay;
        --date;
    }
    return TimeStampToDateTime({date, time});
}

// The zero defaults are what callers see for a date that cannot be decoded.
struct TDecoded {
    uint16_t Year = 0, Month = 0, Day = 0, DayOfWeek = 0;
    uint16_t Hour = 0, Min = 0, Sec = 0, MSec = 0;
};

TDecoded Decode(TDateTime value) {
    const TTimeStamp ts = DateTimeToTimeStamp(value);
    TDecoded r;
    r.Hour = static_cast<uint16_t>(ts.Time / 3600000);
    r.Min = static_cast<uint16_t>(ts.Time / 60000 % 60);
    r.Sec = static_cast<uint16_t>(ts.Time / 1000 % 60);
    r.MSec = static_cast<uint16_t>(ts.Time % 1000);
    // The time of day needs no calendar and is already filled in; a day out of range returns here
    // with year, month, day and weekday at zero.
    if (ts.Date < 1 || ts.Date > MaxDay) return r;
    int64_t t = ts.Date - 1;
    // Days in 1, 4, 100 and 400 years: 365, 1461, 36524 and 146097. The century loses a leap day
    // and the 400-year cycle regains one.
    constexpr int64_t D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
    int64_t year = 1 + t / D400 * 400;
    t %= D400;
    int64_t i = t / D100, d = t % D100;
    // The last day of a 400-year cycle divides to a fifth century, because the fourth is one day
    // longer than D100. It is put back as day 36524 of the fourth century, so it stays December 31
    // instead of opening a new year.
    if (i == 4) {
        --i;
        d += D100;
    }
    year += i * 100;
    // No correction is needed here: d is at most 36524, which is less than 25 * 1461, so the
    // quotient stops at 24.
    year += d / D4 * 4;
    d %= D4;
    i = d / D1;
    d %= D1;
    // Same case for the leap year that closes a four-year group: day 1460 divides to 4 and becomes
    // day 365 (from zero) of the fourth year.
    if (i == 4) {
        --i;
        d += D1;
    }
    year += i;
    unsigned month = 1;
    // d counts from zero and is below the length of the year, so the walk ends by December.
    while (d >= DaysInMonth(static_cast<unsigned>(year), month)) {
        d -= DaysInMonth(static_cast<unsigned>(year), month);
        ++month;
    }
    r.Year = static_cast<uint16_t>(year);
    r.Month = static_cast<uint16_t>(month);
    r.Day = static_cast<uint16_t>(d + 1);
    // Day 1, 0001-01-01, is a Monday and gives 2; multiples of 7 are Sundays and give 1.
    r.DayOfWeek = static_cast<uint16_t>(ts.Date % 7 + 1);
    return r;
}

}  // namespace

bool IsLeapYear(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned DaysInMonth(unsigned year, unsigned month) {
    static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Guards the table index, and also gives 0 for the month 0 of a value that did not decode.
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

unsigned DaysInMonth(TDateTime value) {
    const TDecoded d = Decode(value);
    return DaysInMonth(d.Year, d.Month);
}

bool TryEncodeDate(unsigned year, unsigned month, unsigned day, TDateTime& date) {
    // The month is checked before the day, so DaysInMonth gets a valid month. On failure date
    // keeps its old value.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    int64_t days = day;
    for (unsigned m = 1; m < month; ++m) days += DaysInMonth(year, m);
    const int64_t y = year - 1;
    // Days of the full years before, plus leap days, plus the day within the year, moved to the
    // 1899-12-30 origin. For 1970-01-01, y is 1969: 718685 + 492 - 19 + 4 + 1 - 693594 = 25569.
    date = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + days - DateDelta);
    return true;
}

TDateTime EncodeDate(unsigned year, unsigned month, unsigned day) {
    TDateTime d;
    if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
    return d;
}

bool TryEncodeTime(unsigned hour, unsigned min, unsigned sec, unsigned msec, TDateTime& time) {
    if (hour >= 24 || min >= 60 || sec >= 60 || msec >= 1000) return false;
    // The range checks above keep the sum at 86399999 or less, so the unsigned arithmetic cannot
    // overflow and the result stays below 1.
    time = static_cast<double>(hour * 3600000u + min * 60000u + sec * 1000u + msec) / static_cast<double>(MSecsPerDay);
    return true;
}

TDateTime EncodeTime(unsigned hour, unsigned min, unsigned sec, unsigned msec) {
    TDateTime t;
    if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError("Invalid argument to time encode");
    return t;
}

TDateTime EncodeDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned min, unsigned sec,
                         unsigned msec) {
    const TDateTime date = EncodeDate(year, month, day);
    const TDateTime time = EncodeTime(hour, min, sec, msec);
    // 1899-12-29 06:00 is -1 - 0.25 = -1.25. Day 0 itself takes the adding branch.
    return date >= 0 ? date + time : date - time;
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
    // Date and time readers share Decode, so a value that rounds up to midnight shows the next day
    // here and 00:00 in DecodeTime.
    const TDecoded d = Decode(value);
    year = d.Year;
    month = d.Month;
    day = d.Day;
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec, uint16_t& msec) {
    const TDecoded d = Decode(value);
    hour = d.Hour;
    min = d.Min;
    sec = d.Sec;
    msec = d.MSec;
}

void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour, uint16_t& min,
                    uint16_t& sec, uint16_t& msec) {
    const TDecoded d = Decode(value);
    year = d.Year;
    month = d.Month;
    day = d.Day;
    hour = d.Hour;
    min = d.Min;
    sec = d.Sec;
    msec = d.MSec;
}

unsigned DayOfWeek(TDateTime value) { return Decode(value).DayOfWeek; }

TDateTime Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Seconds and milliseconds come from the same clock reading, so they cannot disagree. tm
    // counts years from 1900 and months from 0, hence the additions in the call below.
    std::tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    // A leap second (60) reads as the last second of its minute.
    return EncodeDateTime(static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                          static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                          static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec > 59 ? 59 : local.tm_sec),
                          static_cast<unsigned>(ts.tv_nsec / 1000000));
}

// Truncation towards zero finds the day for negative values too, as their time is subtracted:
// -1.25 gives -1.
TDateTime Date() { return std::trunc(Now()); }

int64_t MilliSecondsBetween(TDateTime now, TDateTime then) {
    return std::llabs(DateTimeToMSecs(now) - DateTimeToMSecs(then));
}

TDateTime IncMilliSecond(TDateTime value, int64_t milliseconds) {
    // Adding a fraction to the value directly would go wrong around day 0: one millisecond before
    // 0.0 would be a tiny negative number, which decodes as 00:00:00.001 of the same day. The
    // linear count gives 1899-12-29 23:59:59.999.
    return MSecsToDateTime(DateTimeToMSecs(value) + milliseconds);
}

int64_t DateTimeToUnixMs(TDateTime value) {
    // The two deltas add up to 719163, the day number of 1970-01-01 on the scale of
    // DateTimeToMSecs.
    return DateTimeToMSecs(value) - (DateDelta + static_cast<int64_t>(UnixDateDelta)) * MSecsPerDay;
}

TDateTime UnixMsToDateTime(int64_t unixMs) {
    return MSecsToDateTime(unixMs + (DateDelta + static_cast<int64_t>(UnixDateDelta)) * MSecsPerDay);
}

// ---------------------------------------------------------------------------------------------
// FormatDateTime

namespace {

// Formats one decoded value. Nested formats append to the same buffer, but each Append call has
// its own lastToken and use12Hour, so an hour or am/pm marker in one pattern does not affect the
// pattern that contains it.
class TDateTimeFormatter {
public:
    TDateTimeFormatter(TDateTime value, const TFormatSettings& fs) : FD(Decode(value)), FSettings(fs) {}

    void Append(std::string_view format) {
        // Nested patterns (ddddd, c, t inside the settings' own formats) go two levels deep at most,
        // so settings that name themselves cannot recurse for ever.
        if (FLevel >= 2) return;
        ++FLevel;
        char lastToken = ' ';
        bool use12Hour = false;
        size_t i = 0;
        while (i < format.size()) {
            const char starter = format[i++];
            char token = Upper(starter);
            // Separators and quoted text leave lastToken alone, so the m in h:m still follows an
            // hour. Any other letter token in between makes m the month again.
            if (token >= 'A' && token <= 'Z') {
                if (token == 'M' && lastToken == 'H') token = 'N';
                lastToken = token;
            }
            switch (token) {
                case 'Y': {
                    const size_t count = CountRun(format, i, starter);
                    // A single y also gives two digits.
                    if (count <= 2) AppendNumber(FD.Year % 100, 2);
                    else AppendNumber(FD.Year, 4);
                    break;
                }
                case 'M': {
                    const size_t count = CountRun(format, i, starter);
                    if (count <= 2) AppendNumber(FD.Month, count);
                    else if (count == 3) FOut += MonthName(FSettings.ShortMonthNames);
                    else FOut += MonthName(FSettings.LongMonthNames);
                    break;
                }
                case 'D': {
                    const size_t count = CountRun(format, i, starter);
                    if (count <= 2) AppendNumber(FD.Day, count);
                    else if (count == 3) FOut += DayName(FSettings.ShortDayNames);
                    else if (count == 4) FOut += DayName(FSettings.LongDayNames);
                    else if (count == 5) Append(FSettings.ShortDateFormat);
                    else Append(FSettings.LongDateFormat);
                    break;
                }
                case 'H': {
                    const size_t count = CountRun(format, i, starter);
                    // The hour is written before its marker is reached, so the search has to look
                    // ahead. CountRun has already moved i past the run; otherwise the second h of
                    // hh would end the search at once.
                    if (HasAmPmAhead(format, i)) use12Hour = true;
                    unsigned h = FD.Hour;
                    // Hour 0 shows as 12, 12 stays 12 and 13 becomes 1.
                    if (use12Hour) h = h == 0 ? 12 : h > 12 ? h - 12 : h;
                    AppendNumber(h, count > 2 ? 2 : count);
                    break;
                }
                case 'N':
                case 'S':
                case 'Z': {
                    const size_t count = CountRun(format, i, starter);
                    const unsigned value = token == 'N' ? FD.Min : token == 'S' ? FD.Sec : FD.MSec;
                    const size_t widest = token == 'Z' ? 3 : 2;
                    // The run length sets the minimum width, up to the widest form: 7 ms is 7 for
                    // z and 007 for zzz, and a longer run pads no further.
                    AppendNumber(value, count > widest ? widest : count);
                    break;
                }
                case 'T': {
                    const size_t count = CountRun(format, i, starter);
                    Append(count == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat);
                    break;
                }
                case 'A': {
                    // i already stands after the a, so the text is taken from one back. For the
                    // same reason each branch advances by one less than the length of its marker.
                    // aaaa must be tested before aaa, which is its prefix.
                    const std::string_view rest = format.substr(i - 1);
                    const bool pm = FD.Hour >= 12;
                    if (StartsWithText(rest, "am/pm")) {
                        // The letters keep the pattern's own case.
                        FOut.append(rest.substr(pm ? 3 : 0, 2));
                        i += 4;
                        use12Hour = true;
                    } else if (StartsWithText(rest, "a/p")) {
                        FOut.append(rest.substr(pm ? 2 : 0, 1));
                        i += 2;
                        use12Hour = true;
                    } else if (StartsWithText(rest, "ampm")) {
                        FOut += pm ? FSettings.TimePMString : FSettings.TimeAMString;
                        i += 3;
                        use12Hour = true;
                    } else if (StartsWithText(rest, "aaaa")) {
                        FOut += DayName(FSettings.LongDayNames);
                        i += 3;
                    } else if (StartsWithText(rest, "aaa")) {
                        FOut += DayName(FSettings.ShortDayNames);
                        i += 2;
                    } else {
                        FOut += starter;
                    }
                    break;
                }
                case 'C': {
                    // Called to skip repeated letters; the count does not matter, so cc prints
                    // once.
                    CountRun(format, i, starter);
                    Append(FSettings.ShortDateFormat);
                    // Milliseconds do not count here: half a second past midnight shows the date
                    // alone.
                    if (FD.Hour != 0 || FD.Min != 0 || FD.Sec != 0) {
                        FOut += ' ';
                        Append(FSettings.LongTimeFormat);
                    }
                    break;
                }
                case '/':
                    if (FSettings.DateSeparator != '\0') FOut += FSettings.DateSeparator;
                    break;
                case ':':
                    if (FSettings.TimeSeparator != '\0') FOut += FSettings.TimeSeparator;
                    break;
                case '\'':
                case '"': {
                    // The literal ends at the same kind of quote that opened it, so the other kind
                    // can appear inside. Without a closing quote, the rest of the pattern is
                    // literal.
                    const size_t end = format.find(starter, i);
                    const size_t stop = end == std::string_view::npos ? format.size() : end;
                    FOut.append(format.substr(i, stop - i));
                    i = end == std::string_view::npos ? stop : stop + 1;
                    break;
                }
                default:
                    FOut += starter;
                    break;
            }
        }
        --FLevel;
    }

    // Moves the buffer out, so it is meant to be called once, after Append.
    std::string Result() { return std::move(FOut); }

private:
    // Handles ASCII letters without consulting the locale; bytes of other characters pass through
    // unchanged.
    static char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

    // Counts the starter and its repeats (the starter itself was already consumed).
    static size_t CountRun(std::string_view format, size_t& i, char starter) {
        size_t count = 1;
        while (i < format.size() && format[i] == starter) {
            ++i;
            ++count;
        }
        return count;
    }

    static bool StartsWithText(std::string_view s, std::string_view prefix) {
        if (s.size() < prefix.size()) return false;
        for (size_t k = 0; k < prefix.size(); ++k)
            if (Upper(s[k]) != Upper(prefix[k])) return false;
        return true;
    }

    // An hour shows in 12-hour form when an am/pm marker follows it before the next hour and
    // outside quoted text.
    static bool HasAmPmAhead(std::string_view format, size_t i) {
        bool quoted = false;
        for (; i < format.size(); ++i) {
            const char c = format[i];
            if (c == '\'' || c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == 'a' || c == 'A')) {
                const std::string_view rest = format.substr(i);
                return StartsWithText(rest, "am/pm") || StartsWithText(rest, "a/p") || StartsWithText(rest, "ampm");
            } else if (!quoted && (c == 'h' || c == 'H')) {
                return false;
            }
        }
        return false;
    }

    void AppendNumber(unsigned value, size_t digits) {
        std::string s = std::to_string(value);
        // Pads but never cuts: month 12 for a single m is still written as 12.
        if (s.size() < digits) FOut.append(digits - s.size(), '0');
        FOut += s;
    }

    // Names of a value that does not decode are empty.
    std::string MonthName(const std::string (&names)[12]) const {
        return FD.Month >= 1 && FD.Month <= 12 ? names[FD.Month - 1] : std::string();
    }
    std::string DayName(const std::string (&names)[7]) const {
        return FD.DayOfWeek >= 1 && FD.DayOfWeek <= 7 ? names[FD.DayOfWeek - 1] : std::string();
    }

    TDecoded FD;
    // Held by reference, so the settings must outlive the formatter; FormatDateTime keeps both
    // within one call.
    const TFormatSettings& FSettings;
    std::string FOut;
    int FLevel = 0;
};

}  // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime value, const TFormatSettings& settings) {
    TDateTimeFormatter f(value, settings);
    f.Append(pattern.empty() ? std::string_view("c") : pattern);
    return f.Result();
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
    return FormatDateTime(pattern, value, FormatSettings());
}

}  // namespace kw

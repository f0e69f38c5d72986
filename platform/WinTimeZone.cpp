/*
 * Reads time-zone rule text into a TIME_ZONE_INFORMATION record and keeps an optional installed
 * record that overrides the system's. The small parsers take a view by reference and drop what
 * they consumed from its front, so the rule parser calls them in the order of the text. Zone files
 * end in the same parser. A record is written out only on full success, so the system lookup can
 * preset UTC and ignore failures.
 */
#include "platform/WinTimeZone.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace kw {

namespace {

std::mutex gLock;
std::optional<TIME_ZONE_INFORMATION> gInstalled;

// A zone name: letters, or any text in angle brackets ("<+03>").
bool ParseName(std::string_view& s, std::string& name) {
    if (!s.empty() && s.front() == '<') {
        size_t end = s.find('>');
        if (end == std::string_view::npos) return false;
        name = std::string(s.substr(1, end - 1));
        s.remove_prefix(end + 1);
        return !name.empty();
    }
    size_t n = 0;
    while (n < s.size() && std::isalpha(static_cast<unsigned char>(s[n]))) ++n;
    if (n < 3) return false;
    name = std::string(s.substr(0, n));
    s.remove_prefix(n);
    return true;
}

// Reads up to maxDigits digits and leaves any further ones in the view; false when there is none.
// The limit, at most 3 in the calls here, also keeps value from overflowing.
bool ParseNumber(std::string_view& s, int& value, int maxDigits) {
    int n = 0;
    value = 0;
    while (n < maxDigits && n < static_cast<int>(s.size()) && std::isdigit(static_cast<unsigned char>(s[n])))
        value = value * 10 + (s[n++] - '0');
    s.remove_prefix(static_cast<size_t>(n));
    return n > 0;
}

// [+-]hh[:mm[:ss]] in seconds.
bool ParseClock(std::string_view& s, int& seconds) {
    int sign = 1;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        sign = s.front() == '-' ? -1 : 1;
        s.remove_prefix(1);
    }
    int h = 0, m = 0, sec = 0;
    if (!ParseNumber(s, h, 3)) return false;
    if (!s.empty() && s.front() == ':') {
        s.remove_prefix(1);
        if (!ParseNumber(s, m, 2)) return false;
        if (!s.empty() && s.front() == ':') {
            s.remove_prefix(1);
            if (!ParseNumber(s, sec, 2)) return false;
        }
    }
    // The sign covers the whole clock: "-3:30" is -(10800 + 1800) = -12600 seconds.
    seconds = sign * (h * 3600 + m * 60 + sec);
    return true;
}

// "Mm.w.d[/time]" into a relative rule date; false for the forms the record cannot hold.
bool ParseRuleDate(std::string_view& s, SYSTEMTIME& date, bool& representable) {
    int month = 0, week = 0, day = 0;
    int seconds = 2 * 3600;
    if (!s.empty() && s.front() == 'M') {
        s.remove_prefix(1);
        if (!ParseNumber(s, month, 2) || s.empty() || s.front() != '.') return false;
        s.remove_prefix(1);
        if (!ParseNumber(s, week, 1) || s.empty() || s.front() != '.') return false;
        s.remove_prefix(1);
        if (!ParseNumber(s, day, 1)) return false;
        if (month < 1 || month > 12 || week < 1 || week > 5 || day > 6) return false;
    } else {
        // "Jn" and "n": a day of the year, which the record has no form for.
        if (!s.empty() && s.front() == 'J') s.remove_prefix(1);
        int n = 0;
        if (!ParseNumber(s, n, 3)) return false;
        // Parsing goes on, so malformed text still fails while a well-formed rule only loses its
        // daylight saving. The flag is only ever cleared here; the caller sets it once for both
        // dates.
        representable = false;
    }
    if (!s.empty() && s.front() == '/') {
        s.remove_prefix(1);
        if (!ParseClock(s, seconds)) return false;
    }
    // The record holds a time within the day only.
    if (seconds < 0 || seconds >= 24 * 3600) representable = false;
    date = SYSTEMTIME{};
    date.wMonth = static_cast<uint16_t>(month);
    // In a relative date wDay holds the week of the month, not a day.
    date.wDay = static_cast<uint16_t>(week);
    date.wDayOfWeek = static_cast<uint16_t>(day);
    if (representable) {
        date.wHour = static_cast<uint16_t>(seconds / 3600);
        date.wMinute = static_cast<uint16_t>(seconds / 60 % 60);
        date.wSecond = static_cast<uint16_t>(seconds % 60);
    }
    return true;
}

// A zone's offset from UTC: at most 24 hours either way (only transition times may go further).
bool IsZoneOffset(int seconds) { return seconds >= -24 * 3600 && seconds <= 24 * 3600; }

}  // namespace

bool TimeZoneInformationFromRule(std::string_view rule, TIME_ZONE_INFORMATION& tzi) {
    TIME_ZONE_INFORMATION r;
    std::string_view s = rule;
    int stdOffset = 0;
    if (!ParseName(s, r.StandardName) || !ParseClock(s, stdOffset) || !IsZoneOffset(stdOffset)) return false;
    // Rule offsets count positive west of Greenwich, as Bias does, so the sign carries over:
    // "CET-1" gives -3600 / 60 = -60.
    r.Bias = stdOffset / 60;
    if (s.empty()) {
        tzi = r;
        return true;
    }
    if (!ParseName(s, r.DaylightName)) return false;
    // Without its own offset, daylight time is one hour ahead: "EST5EDT" gives 18000 - 3600 =
    // 14400 seconds. The range check below covers this value too.
    int dstOffset = stdOffset - 3600;
    if (!s.empty() && s.front() != ',' && !ParseClock(s, dstOffset)) return false;
    if (!IsZoneOffset(dstOffset)) return false;
    std::string_view rules = s.empty() ? std::string_view(",M3.2.0,M11.1.0") : s;
    bool representable = true;
    SYSTEMTIME toDaylight, toStandard;
    // An empty rest was replaced by the default dates above, so front() has a character to read.
    if (rules.front() != ',') return false;
    rules.remove_prefix(1);
    if (!ParseRuleDate(rules, toDaylight, representable) || rules.empty() || rules.front() != ',') return false;
    rules.remove_prefix(1);
    if (!ParseRuleDate(rules, toStandard, representable) || !rules.empty()) return false;
    // One date that cannot be held drops both, leaving wMonth 0 in each; DaylightName stays
    // filled.
    if (representable) {
        r.DaylightDate = toDaylight;
        r.StandardDate = toStandard;
        // Relative to Bias: "LHST-10:30LHDT-11" gives -660 - (-630) = -30.
        r.DaylightBias = dstOffset / 60 - r.Bias;
    }
    tzi = r;
    return true;
}

bool TimeZoneInformationFromFile(const std::string& path, TIME_ZONE_INFORMATION& tzi) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Compiled zone files are a few kilobytes; anything far larger is not one.
    std::string data;
    data.resize(1 << 20);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(in.gcount()));
    if (data.size() < 44 || data.compare(0, 4, "TZif") != 0 || data.back() != '\n') return false;
    // The last byte is the newline that closes the rule, so the search starts one before it to
    // find the newline that opens it. The substring below drops both.
    size_t start = data.rfind('\n', data.size() - 2);
    if (start == std::string::npos) return false;
    return TimeZoneInformationFromRule(std::string_view(data).substr(start + 1, data.size() - start - 2), tzi);
}

TIME_ZONE_INFORMATION SystemTimeZoneInformation() {
    TIME_ZONE_INFORMATION tzi;
    tzi.StandardName = "UTC";
    const char* env = std::getenv("TZ");
    if (env) {
        std::string tz = env;
        if (!tz.empty() && tz.front() == ':') tz.erase(0, 1);
        if (tz.empty()) return tzi;
        std::string path = tz.front() == '/' ? tz : "/usr/share/zoneinfo/" + tz;
        // The file is tried before the rule parser, so a name found in the database wins even if
        // it also reads as a rule.
        if (tz.find("..") == std::string::npos && TimeZoneInformationFromFile(path, tzi)) return tzi;
        if (TimeZoneInformationFromRule(tz, tzi)) return tzi;
        // A TZ that is set but unusable means UTC; /etc/localtime is not consulted.
        return tzi;
    }
    TimeZoneInformationFromFile("/etc/localtime", tzi);
    return tzi;
}

void SetTimeZoneInformation(std::optional<TIME_ZONE_INFORMATION> tzi) {
    std::lock_guard<std::mutex> guard(gLock);
    gInstalled = std::move(tzi);
}

uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION& tzi) {
    std::optional<TIME_ZONE_INFORMATION> installed;
    {
        // Only the copy is made under the lock; the system lookup, which may read a file, runs
        // after its release and is repeated on each call.
        std::lock_guard<std::mutex> guard(gLock);
        installed = gInstalled;
    }
    tzi = installed ? *installed : SystemTimeZoneInformation();
    return tzi.StandardDate.wMonth == 0 ? TIME_ZONE_ID_UNKNOWN : TIME_ZONE_ID_STANDARD;
}

}  // namespace kw

#include "common/KWUTCTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kw {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Days from 1601-01-01 to 1899-12-30, the date-time epoch.
constexpr int64_t kDateTimeEpochDays = 109205;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 134774;

std::string Text(const char* fmt, long long value) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

int64_t DaysFrom1601(int year, unsigned month, unsigned day) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}}.time_since_epoch().count() +
           kUnixEpochDays;
}

unsigned DaysInMonth(int year, unsigned month) {
    using namespace std::chrono;
    return static_cast<unsigned>((std::chrono::year{year} / std::chrono::month{month} / last).day());
}

// Date-times count whole days from the epoch and the time as the fraction; before the epoch the
// fraction still counts forward from the day's midnight (-1.25 is 1899-12-29 06:00).
double DateTimeFromMs(int64_t ms) {
    int64_t rel = ms - kDateTimeEpochDays * kMsPerDay;
    int64_t days = rel / kMsPerDay;
    int64_t msOfDay = rel % kMsPerDay;
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --days;
    }
    double frac = static_cast<double>(msOfDay) / kMsPerDay;
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

bool MsFromDateTime(double dt, int64_t& ms) {
    // About years -9999..9999 either side of the epoch: far beyond what the tables hold.
    if (!std::isfinite(dt) || std::fabs(dt) > 4.0e6) return false;
    double days = std::trunc(dt);
    double frac = std::fabs(dt - days);
    int64_t msOfDay = std::llround(frac * kMsPerDay);
    ms = (kDateTimeEpochDays + static_cast<int64_t>(days)) * kMsPerDay + msOfDay;
    return true;
}

// The local milliseconds of a local FILETIME (no rounding: FILETIMEs the table makes are whole ms).
int64_t FileTimeMs(const FILETIME& ft) { return static_cast<int64_t>(ft.AsUInt64() / 10000); }

bool RuleEncodes(const SYSTEMTIME& r) {
    return r.wYear == 0 && r.wMonth >= 1 && r.wMonth <= 12 && r.wDayOfWeek <= 6 && r.wDay >= 1 && r.wDay <= 5 &&
           r.wHour < 24 && r.wMinute < 60 && r.wSecond < 60 && r.wMilliseconds < 1000;
}

// The monotonic clock's state.
std::mutex gMonotonicLock;
TUTCTime gMonotonicLast = 0;
uint64_t gMonotonicTickBase = GetTickCount64();

}  // namespace

std::atomic<TGetUTCTimeFunc> GGetUTCTime{&GetSystemTimeAsUTCTime};

TUTCTime FileTimeToUTCTime(uint64_t AFileTime) {
    return static_cast<TUTCTime>(AFileTime / 10000 + (AFileTime % 10000 >= 5000 ? 1 : 0));
}

TUTCTime GetSystemTimeAsUTCTime() { return FileTimeToUTCTime(GetSystemTimeAsFileTime64()); }

TUTCTime GetMonotonicUTCTime() {
    std::lock_guard<std::mutex> guard(gMonotonicLock);
    TUTCTime now = GetSystemTimeAsUTCTime();
    uint64_t tick = GetTickCount64();
    int64_t diff = gMonotonicLast - now;
    TUTCTime result;
    if (diff <= 0 || diff > 900000) {
        result = now;
        gMonotonicTickBase = tick;
    } else {
        result = gMonotonicLast;
        if (diff < 120000) {
            int64_t e = 3 * static_cast<int64_t>(tick - gMonotonicTickBase);
            if (e > 3) {
                result += e / 4;
                gMonotonicTickBase += static_cast<uint64_t>((e & ~int64_t(3)) / 3);
            }
        } else {
            int64_t e = static_cast<int64_t>(tick - gMonotonicTickBase);
            if (e > 1) {
                result += e / 2;
                gMonotonicTickBase += static_cast<uint64_t>(e & ~int64_t(1));
            }
        }
    }
    gMonotonicLast = result;
    return result;
}

void UseMonotonicUTCTime(bool AValue) {
    GGetUTCTime.store(AValue ? &GetMonotonicUTCTime : &GetSystemTimeAsUTCTime, std::memory_order_relaxed);
}

TTimeZoneUTCBias::TTimeZoneUTCBias(const TIME_ZONE_INFORMATION& ATimeZone, int AYear) { Build(ATimeZone, AYear); }

void TTimeZoneUTCBias::Reset(const TIME_ZONE_INFORMATION& ATimeZone, int AYear) {
    std::lock_guard<std::mutex> guard(FLock);
    Build(ATimeZone, AYear);
}

bool TTimeZoneUTCBias::UsesDaylightSaving() {
    std::lock_guard<std::mutex> guard(FLock);
    return FTimeZone.StandardDate.wMonth != 0;
}

void TTimeZoneUTCBias::Build(const TIME_ZONE_INFORMATION& ATimeZone, int AYear) {
    FTimeZone = ATimeZone;
    FUTCBias = int64_t(FTimeZone.Bias) * 60000;
    FUTCStandardBias = (int64_t(FTimeZone.Bias) + FTimeZone.StandardBias) * 60000;
    FUTCDayLightBias = (int64_t(FTimeZone.Bias) + FTimeZone.DaylightBias) * 60000;
    FUTCTime = {};
    FLocalTime = {};
    FLocalFileTime = {};
    if (!RuleEncodes(FTimeZone.StandardDate) || !RuleEncodes(FTimeZone.DaylightDate) || AYear < 1900 || AYear > 2100) {
        FTimeZone.StandardDate.wMonth = 0;
        return;
    }
    FFutureYear = FPastYear = AYear;
    TChange toDaylight = ToDaylight(AYear), toStandard = ToStandard(AYear);
    if (toDaylight.UTC < toStandard.UTC) {
        Append({toDaylight, toStandard}, true);  // northern rule
    } else {
        Append({toDaylight}, true);  // southern rule: daylight time runs across the new year
        Append({toStandard}, false);
    }
    // Reaching the limits here is no error: lookups beyond them fail later.
    if (AYear < 2100) ExpandForward();
    if (AYear > 1900) ExpandBackward();
}

TTimeZoneUTCBias::TChange TTimeZoneUTCBias::ChangeOf(const SYSTEMTIME& ARule, int AYear, int64_t ABiasBefore) const {
    int64_t first = DaysFrom1601(AYear, ARule.wMonth, 1);
    int weekdayOfFirst = static_cast<int>((first + 1) % 7);  // 1601-01-01 was a Monday
    int offset = 7 * (ARule.wDay - 1) + ((ARule.wDayOfWeek - weekdayOfFirst) % 7 + 7) % 7;
    int length = static_cast<int>(DaysInMonth(AYear, ARule.wMonth));
    while (offset >= length) offset -= 7;  // week 5: the last such weekday
    int64_t local = (first + offset) * kMsPerDay + ARule.wHour * 3600000LL + ARule.wMinute * 60000LL +
                    ARule.wSecond * 1000LL + ARule.wMilliseconds;
    return TChange{local + ABiasBefore, local};
}

TTimeZoneUTCBias::TChange TTimeZoneUTCBias::ToDaylight(int AYear) const {
    return ChangeOf(FTimeZone.DaylightDate, AYear, FUTCStandardBias);
}

TTimeZoneUTCBias::TChange TTimeZoneUTCBias::ToStandard(int AYear) const {
    return ChangeOf(FTimeZone.StandardDate, AYear, FUTCDayLightBias);
}

void TTimeZoneUTCBias::Append(std::vector<TChange> AChanges, bool AFuture) {
    for (const TChange& c : AChanges) {
        (AFuture ? FUTCTime.Future : FUTCTime.Past).push_back(c.UTC);
        (AFuture ? FLocalTime.Future : FLocalTime.Past).push_back(DateTimeFromMs(c.LocalMs));
        (AFuture ? FLocalFileTime.Future : FLocalFileTime.Past).push_back(c.LocalMs * 10000);
    }
}

void TTimeZoneUTCBias::ExpandForward() {
    int year = FFutureYear + 1;
    if (year > 2100) throw EUTCTimeInvalidYear(Text("Invalid year %lld", year));
    TChange a = ToDaylight(year), b = ToStandard(year);
    if (b.UTC < a.UTC) std::swap(a, b);
    Append({a, b}, true);
    FFutureYear = year;
}

void TTimeZoneUTCBias::ExpandBackward() {
    int year = FPastYear - 1;
    if (year < 1900) throw EUTCTimeInvalidYear(Text("Invalid year %lld", year));
    TChange a = ToDaylight(year), b = ToStandard(year);
    if (b.UTC > a.UTC) std::swap(a, b);
    Append({a, b}, false);
    FPastYear = year;
}

template <class T>
int64_t TTimeZoneUTCBias::Lookup(TSeries<T> TTimeZoneUTCBias::*ASeries, T AValue) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FTimeZone.StandardDate.wMonth == 0) return FUTCBias;
    const TSeries<T>& s = this->*ASeries;
    size_t i;
    if (AValue < s.Future[0]) {
        for (i = 0;; ++i) {
            if (i == s.Past.size()) ExpandBackward();
            if (AValue >= s.Past[i]) break;
        }
    } else {
        for (i = 1;; ++i) {
            if (i == s.Future.size()) ExpandForward();
            if (AValue < s.Future[i]) break;
        }
    }
    return i % 2 == 1 ? FUTCDayLightBias : FUTCStandardBias;
}

int64_t TTimeZoneUTCBias::GetTimeZoneUTCBias(TUTCTime AUTCTime) { return Lookup(&TTimeZoneUTCBias::FUTCTime, AUTCTime); }

int64_t TTimeZoneUTCBias::GetTimeZoneUTCBias(double ALocalDateTime) {
    return Lookup(&TTimeZoneUTCBias::FLocalTime, ALocalDateTime);
}

int64_t TTimeZoneUTCBias::GetTimeZoneUTCBias(const FILETIME& ALocalFileTime) {
    return Lookup(&TTimeZoneUTCBias::FLocalFileTime, static_cast<int64_t>(ALocalFileTime.AsUInt64()));
}

namespace {

int CurrentYear() {
    SYSTEMTIME st;
    GetSystemTime(st);
    return st.wYear;
}

TIME_ZONE_INFORMATION CurrentTimeZone() {
    TIME_ZONE_INFORMATION tzi;
    GetTimeZoneInformation(tzi);
    return tzi;
}

}  // namespace

TTimeZoneUTCBias& TimeZoneUTCBias() {
    static TTimeZoneUTCBias table(CurrentTimeZone(), CurrentYear());
    return table;
}

void ReloadTimeZoneUTCBias() { TimeZoneUTCBias().Reset(CurrentTimeZone(), CurrentYear()); }

FILETIME UTCTimeToLocalFileTime(TUTCTime AUTCTime) {
    try {
        int64_t bias = TimeZoneUTCBias().GetTimeZoneUTCBias(AUTCTime);
        int64_t local;
        if (__builtin_sub_overflow(AUTCTime, bias, &local) || local < 0 || local > kMaxUTCTime / 10000)
            throw EUTCTimeException("out of range");
        return FILETIME::FromUInt64(static_cast<uint64_t>(local) * 10000);
    } catch (...) {
        throw EUTCTimeInvalidUTCTime(Text("Invalid UTCTime %lld", AUTCTime));
    }
}

TUTCTime LocalFileTimeToUTCTime(const FILETIME& ALocalFileTime) {
    try {
        if (ALocalFileTime.AsUInt64() > uint64_t(kMaxUTCTime)) throw EUTCTimeException("out of range");
        return FileTimeToUTCTime(ALocalFileTime) + TimeZoneUTCBias().GetTimeZoneUTCBias(ALocalFileTime);
    } catch (...) {
        throw EUTCTimeInvalidFileTime(Text("Invalid FileTime %lld", static_cast<long long>(ALocalFileTime.AsUInt64())));
    }
}

double UTCTimeToDateTime(TUTCTime AUTCTime) { return DateTimeFromMs(FileTimeMs(UTCTimeToLocalFileTime(AUTCTime))); }

TUTCTime LocalDateTimeToUTCTime(double ADateTime) {
    int64_t ms;
    if (!MsFromDateTime(ADateTime, ms) || ms < 0) throw EUTCTimeException("Invalid date-time value");
    return LocalFileTimeToUTCTime(FILETIME::FromUInt64(static_cast<uint64_t>(ms) * 10000));
}

std::string UTCTimeToString(TUTCTime AUTCTime) {
    if (AUTCTime == kMinUTCTime) return "(MIN)";
    if (AUTCTime == kMaxUTCTime) return "(MAX)";
    if (AUTCTime == 0) return "(0)";
    try {
        SYSTEMTIME st;
        if (!FileTimeToSystemTime(UTCTimeToLocalFileTime(AUTCTime), st)) throw EUTCTimeException("out of range");
        char text[48];
        std::snprintf(text, sizeof text, "%04u.%02u.%02u. %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond, st.wMilliseconds);
        return text;
    } catch (...) {
        return Text("Invalid UTCTime: %lld", AUTCTime);
    }
}

std::string UTCTimeToLocalText(TUTCTime AUTCTime) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(UTCTimeToLocalFileTime(AUTCTime), st))
        throw EUTCTimeInvalidUTCTime(Text("Invalid UTCTime %lld", AUTCTime));
    std::tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_wday = st.wDayOfWeek;
    char text[128];
    size_t n = std::strftime(text, sizeof text, "%x %X", &tm);
    return std::string(text, n);
}

int64_t UTCMilliSecondsBetween(TUTCTime A, TUTCTime B) {
    uint64_t d = A > B ? uint64_t(A) - uint64_t(B) : uint64_t(B) - uint64_t(A);
    return d > uint64_t(kMaxUTCTime) ? kMaxUTCTime : static_cast<int64_t>(d);
}

}  // namespace kw

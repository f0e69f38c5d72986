#include "platform/WinClock.h"

#include <time.h>

namespace kw {

namespace {

class TSystemClock : public IClockSource {
public:
    uint64_t TickCount64() override {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    }
    uint64_t SystemTimeAsFileTime() override {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return kFileTimeUnixEpoch + uint64_t(ts.tv_sec) * 10000000 + uint64_t(ts.tv_nsec) / 100;
    }
};

// Made once and never destroyed: threads that outlive main may read the clock while the process
// ends, after the destructors of globals have run.
TSystemClock& SystemClock() {
    static TSystemClock* const clock = new TSystemClock;
    return *clock;
}
// Null: the system clock.
std::atomic<IClockSource*> gClock{nullptr};

// Days from 1601-01-01 to the first day of a civil date (proleptic Gregorian).
int64_t DaysFrom1601(int64_t y, unsigned m, unsigned d) {
    // Days since 1970-01-01 (Howard Hinnant's algorithm), then shifted to 1601.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + 134774;
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

}  // namespace

IClockSource* SetClockSource(IClockSource* source) {
    IClockSource* previous = gClock.exchange(source == &SystemClock() ? nullptr : source);
    return previous ? previous : &SystemClock();
}
IClockSource& ClockSource() {
    IClockSource* clock = gClock.load();
    return clock ? *clock : SystemClock();
}

uint64_t GetTickCount64() { return ClockSource().TickCount64(); }
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }
uint64_t GetSystemTimeAsFileTime64() { return ClockSource().SystemTimeAsFileTime(); }
void GetSystemTimeAsFileTime(FILETIME& ft) { ft = FILETIME::FromUInt64(GetSystemTimeAsFileTime64()); }

void GetSystemTime(SYSTEMTIME& st) {
    FILETIME ft;
    GetSystemTimeAsFileTime(ft);
    FileTimeToSystemTime(ft, st);
}

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st) {
    uint64_t v = ft.AsUInt64();
    if (v >= 0x8000000000000000ull) return false;
    uint64_t ms = v / 10000;
    int64_t days = static_cast<int64_t>(ms / 86400000);
    uint64_t msOfDay = ms % 86400000;
    // Civil date from days since 1970 (inverse of DaysFrom1601).
    int64_t z = days - 134774 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    if (y > 30827) return false;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    st.wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
    st.wHour = static_cast<uint16_t>(msOfDay / 3600000);
    st.wMinute = static_cast<uint16_t>(msOfDay / 60000 % 60);
    st.wSecond = static_cast<uint16_t>(msOfDay / 1000 % 60);
    st.wMilliseconds = static_cast<uint16_t>(msOfDay % 1000);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft) {
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999)
        return false;
    int64_t days = DaysFrom1601(st.wYear, st.wMonth, st.wDay);
    uint64_t ms = uint64_t(days) * 86400000 + uint64_t(st.wHour) * 3600000 + uint64_t(st.wMinute) * 60000 +
                  uint64_t(st.wSecond) * 1000 + st.wMilliseconds;
    ft = FILETIME::FromUInt64(ms * 10000);
    return true;
}

}  // namespace kw

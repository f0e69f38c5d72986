#include "platform/WinClock.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(WinClock, SystemTimeConversions) {
    struct Case { uint64_t fileTime; uint16_t y, mo, dow, d, h, mi, s, ms; };
    const Case cases[] = {
        {0, 1601, 1, 1, 1, 0, 0, 0, 0},                                  // Monday
        {kFileTimeUnixEpoch, 1970, 1, 4, 1, 0, 0, 0, 0},                 // Thursday
        {kFileTimeUnixEpoch + 951782400ull * 10000000, 2000, 2, 2, 29, 0, 0, 0, 0},  // leap day, Tuesday
        {kFileTimeUnixEpoch + (1425168000000ull + 86399999) * 10000, 2015, 3, 0, 1, 23, 59, 59, 999},
    };
    for (const Case& c : cases) {
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(FILETIME::FromUInt64(c.fileTime), st));
        EXPECT_EQ(st.wYear, c.y);
        EXPECT_EQ(st.wMonth, c.mo);
        EXPECT_EQ(st.wDayOfWeek, c.dow);
        EXPECT_EQ(st.wDay, c.d);
        EXPECT_EQ(st.wHour, c.h);
        EXPECT_EQ(st.wMinute, c.mi);
        EXPECT_EQ(st.wSecond, c.s);
        EXPECT_EQ(st.wMilliseconds, c.ms);
        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(st, back));
        EXPECT_EQ(back.AsUInt64(), c.fileTime / 10000 * 10000);
    }
    SYSTEMTIME bad{2001, 2, 0, 29, 0, 0, 0, 0};
    FILETIME ft;
    EXPECT_FALSE(SystemTimeToFileTime(bad, ft));
    bad = SYSTEMTIME{1600, 12, 0, 31, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(bad, ft));
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(FILETIME::FromUInt64(0x8000000000000000ull), st));
}

TEST(WinClock, ManualClockDrivesEveryRoutine) {
    TManualClock clock(0xFFFFFFF0ull, kFileTimeUnixEpoch);
    TScopedClock scope(clock);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    clock.Advance(0x20);
    EXPECT_EQ(GetTickCount(), 0x10u);  // the 32-bit count wraps, the 64-bit one does not
    EXPECT_EQ(GetTickCount64(), 0x100000010ull);
    SYSTEMTIME st;
    GetSystemTime(st);
    EXPECT_EQ(st.wYear, 1970);
    EXPECT_EQ(st.wMilliseconds, 32);
}

TEST(WinClock, SystemClockIsMonotonicAndCurrent) {
    uint64_t a = GetTickCount64();
    uint64_t b = GetTickCount64();
    EXPECT_LE(a, b);
    SYSTEMTIME st;
    GetSystemTime(st);
    EXPECT_GE(st.wYear, 2024);
}

}  // namespace
}  // namespace kw

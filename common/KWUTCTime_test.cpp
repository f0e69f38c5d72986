#include "common/KWUTCTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace kw {
namespace {

TIME_ZONE_INFORMATION Rule(int32_t bias, SYSTEMTIME toStandard, SYSTEMTIME toDaylight) {
    TIME_ZONE_INFORMATION tzi;
    tzi.Bias = bias;
    tzi.StandardDate = toStandard;
    tzi.DaylightDate = toDaylight;
    tzi.DaylightBias = -60;
    return tzi;
}
SYSTEMTIME RuleDate(uint16_t month, uint16_t week, uint16_t hour) {
    SYSTEMTIME st;
    st.wMonth = month;
    st.wDay = week;
    st.wDayOfWeek = 0;  // Sunday
    st.wHour = hour;
    return st;
}
// Central Europe: last Sunday of March 02:00 to last Sunday of October 03:00.
const TIME_ZONE_INFORMATION kNorthern = Rule(-60, RuleDate(10, 5, 3), RuleDate(3, 5, 2));
// Eastern Australia: first Sunday of October 02:00 to first Sunday of April 03:00.
const TIME_ZONE_INFORMATION kSouthern = Rule(-600, RuleDate(4, 1, 3), RuleDate(10, 1, 2));

TUTCTime At(int y, int mo, int d, int h, int mi = 0, int s = 0, int ms = 0) {
    SYSTEMTIME st;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(mo);
    st.wDay = static_cast<uint16_t>(d);
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(mi);
    st.wSecond = static_cast<uint16_t>(s);
    st.wMilliseconds = static_cast<uint16_t>(ms);
    FILETIME ft;
    EXPECT_TRUE(SystemTimeToFileTime(st, ft));
    return FileTimeToUTCTime(ft);
}

constexpr int64_t kHour = 3600000;

TEST(UTCTime, FileTimeRoundsToTheNearestMillisecond) {
    EXPECT_EQ(FileTimeToUTCTime(14999), 1);
    EXPECT_EQ(FileTimeToUTCTime(15000), 2);
    EXPECT_EQ(FileTimeToUTCTime(4999), 0);
    EXPECT_EQ(FileTimeToUTCTime(FILETIME::FromUInt64(UINT64_MAX)), 1844674407370955);
    EXPECT_EQ(MilliSecondOfUTCTime(At(2024, 1, 2, 3, 4, 5, 678)), 678);
    EXPECT_EQ(UTCMilliSecondsBetween(1000, 250), 750);
    EXPECT_EQ(UTCMilliSecondsBetween(250, 1000), 750);
    EXPECT_EQ(UTCMilliSecondsBetween(kMinUTCTime, kMaxUTCTime), kMaxUTCTime);
    EXPECT_EQ(UTCSecondsBetween(0, 2999), 2);
    EXPECT_EQ(IncUTCTimeMilliSeconds(10, -3), 7);
}

struct BiasCase {
    const char* what;
    TUTCTime utc;
    int64_t bias;
};

TEST(UTCTime, BiasOnBothSidesOfEachChange) {
    TTimeZoneUTCBias north(kNorthern, 2024), south(kSouthern, 2024);
    const BiasCase northern[] = {
        {"before spring", At(2024, 3, 31, 0), -1 * kHour},  // the change is at 01:00 UTC
        {"after spring", At(2024, 3, 31, 2), -2 * kHour},
        {"before autumn", At(2024, 10, 27, 0), -2 * kHour},
        {"after autumn", At(2024, 10, 27, 2), -1 * kHour},
        {"winter", At(2024, 1, 15, 12), -1 * kHour},
        {"later years", At(2031, 7, 1, 0), -2 * kHour},
        {"earlier years", At(2003, 12, 1, 0), -1 * kHour},
        {"earlier summer", At(2003, 8, 1, 0), -2 * kHour},
    };
    for (const BiasCase& c : northern) EXPECT_EQ(north.GetTimeZoneUTCBias(c.utc), c.bias) << c.what;
    const BiasCase southern[] = {
        {"before spring", At(2024, 10, 5, 15), -10 * kHour},  // the change is at 16:00 UTC
        {"after spring", At(2024, 10, 5, 17), -11 * kHour},
        {"across the new year", At(2025, 1, 1, 0), -11 * kHour},
        {"before autumn", At(2024, 4, 6, 15), -11 * kHour},
        {"after autumn", At(2024, 4, 6, 17), -10 * kHour},
        {"previous summer", At(2023, 1, 1, 0), -11 * kHour},
        {"previous winter", At(2022, 7, 1, 0), -10 * kHour},
        {"summer years on", At(2040, 12, 25, 0), -11 * kHour},
    };
    for (const BiasCase& c : southern) EXPECT_EQ(south.GetTimeZoneUTCBias(c.utc), c.bias) << c.what;

    // By local time: 02:30 on the autumn day is read as daylight time up to the change.
    FILETIME beforeLocal = FILETIME::FromUInt64(uint64_t(At(2024, 10, 27, 2, 30)) * 10000);
    EXPECT_EQ(north.GetTimeZoneUTCBias(beforeLocal), -2 * kHour);
    FILETIME afterLocal = FILETIME::FromUInt64(uint64_t(At(2024, 10, 27, 3, 30)) * 10000);
    EXPECT_EQ(north.GetTimeZoneUTCBias(afterLocal), -1 * kHour);
    EXPECT_EQ(north.GetTimeZoneUTCBias(45474.5), -2 * kHour);  // 2024-07-01 12:00 local
}

TEST(UTCTime, RecordsWithoutUsableRulesGiveThePlainBias) {
    TIME_ZONE_INFORMATION absolute = kNorthern;
    absolute.DaylightDate.wYear = 2024;  // the absolute form is not followed
    TIME_ZONE_INFORMATION badTime = kNorthern;
    badTime.StandardDate.wHour = 24;
    for (const TIME_ZONE_INFORMATION& tzi : {absolute, badTime}) {
        TTimeZoneUTCBias table(tzi, 2024);
        EXPECT_FALSE(table.UsesDaylightSaving());
        EXPECT_EQ(table.GetTimeZoneUTCBias(At(2024, 7, 1, 0)), -kHour);
        EXPECT_EQ(table.GetTimeZoneUTCBias(At(2150, 7, 1, 0)), -kHour);
    }
}

// The bias the C library gives for the same zone.
int64_t LibCBias(TUTCTime utc) {
    time_t t = static_cast<time_t>((utc - 11644473600000LL) / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return -int64_t(tm.tm_gmtoff) * 1000;
}

TEST(UTCTime, DerivedRecordsAgreeWithTheCLibrary) {
    struct Zone {
        const char* name;
        int fromYear;
    } zones[] = {{"Europe/Berlin", 1997}, {"Australia/Sydney", 2009}, {"America/New_York", 2008}};
    const char* oldTZ = std::getenv("TZ");
    std::string saved = oldTZ ? oldTZ : "";
    for (const Zone& z : zones) {
        std::string path = std::string("/usr/share/zoneinfo/") + z.name;
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "no time-zone database";
        TIME_ZONE_INFORMATION tzi;
        ASSERT_TRUE(TimeZoneInformationFromFile(path, tzi)) << z.name;
        TTimeZoneUTCBias table(tzi, 2024);
        setenv("TZ", z.name, 1);
        tzset();
        int mismatches = 0;
        for (TUTCTime t = At(z.fromYear, 1, 1, 0); t < At(2037, 1, 1, 0) && mismatches < 5; t += 3 * kHour + 7 * 60000)
            if (table.GetTimeZoneUTCBias(t) != LibCBias(t)) {
                ++mismatches;
                ADD_FAILURE() << z.name << " at " << t;
            }
    }
    if (oldTZ)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

class ProcessZone : public ::testing::Test {
protected:
    void Use(const TIME_ZONE_INFORMATION& tzi) {
        SetTimeZoneInformation(tzi);
        ReloadTimeZoneUTCBias();
    }
    void TearDown() override {
        SetTimeZoneInformation(std::nullopt);
        ReloadTimeZoneUTCBias();
    }
};

TEST_F(ProcessZone, TextForms) {
    Use(kNorthern);
    EXPECT_EQ(UTCTimeToString(kMinUTCTime), "(MIN)");
    EXPECT_EQ(UTCTimeToString(kMaxUTCTime), "(MAX)");
    EXPECT_EQ(UTCTimeToString(0), "(0)");
    EXPECT_EQ(UTCTimeToString(At(2024, 7, 1, 10, 0, 0, 123)), "2024.07.01. 12:00:00.123");
    EXPECT_EQ(UTCTimeToString(At(2024, 12, 31, 23, 59, 59, 999)), "2025.01.01. 00:59:59.999");
    TUTCTime y2150 = At(2150, 6, 1, 0);
    EXPECT_EQ(UTCTimeToString(y2150), "Invalid UTCTime: " + std::to_string(y2150));
    EXPECT_EQ(UTCTimeToString(-5), "Invalid UTCTime: -5");
    EXPECT_FALSE(UTCTimeToLocalText(At(2024, 7, 1, 10)).empty());
}

TEST_F(ProcessZone, ConversionsFollowTheRuleInForceAndFailOutsideTheTable) {
    Use(kNorthern);
    TUTCTime summer = At(2024, 7, 1, 10);
    FILETIME local = UTCTimeToLocalFileTime(summer);
    EXPECT_EQ(FileTimeToUTCTime(local), summer + 2 * kHour);
    EXPECT_EQ(LocalFileTimeToUTCTime(local), summer);
    EXPECT_DOUBLE_EQ(UTCTimeToDateTime(summer), 45474.5);
    EXPECT_EQ(LocalDateTimeToUTCTime(45474.5), summer);
    EXPECT_EQ(LocalDateTimeToUTCTime(UTCTimeToDateTime(At(2024, 1, 10, 10))), At(2024, 1, 10, 10));

    TUTCTime y2150 = At(2150, 6, 1, 0);
    try {
        UTCTimeToLocalFileTime(y2150);
        ADD_FAILURE() << "no error";
    } catch (const EUTCTimeInvalidUTCTime& e) {
        EXPECT_EQ(e.Message(), "Invalid UTCTime " + std::to_string(y2150));
    }
    FILETIME ft2150 = FILETIME::FromUInt64(uint64_t(y2150) * 10000);
    try {
        LocalFileTimeToUTCTime(ft2150);
        ADD_FAILURE() << "no error";
    } catch (const EUTCTimeInvalidFileTime& e) {
        EXPECT_EQ(e.Message(), "Invalid FileTime " + std::to_string(ft2150.AsUInt64()));
    }
    EXPECT_THROW(UTCTimeToLocalFileTime(At(1850, 1, 1, 0)), EUTCTimeInvalidUTCTime);
    EXPECT_THROW(UTCTimeToLocalFileTime(kMaxUTCTime), EUTCTimeInvalidUTCTime);
    EXPECT_THROW(LocalFileTimeToUTCTime(FILETIME::FromUInt64(UINT64_MAX)), EUTCTimeInvalidFileTime);
    EXPECT_THROW(LocalDateTimeToUTCTime(std::nan("")), EUTCTimeException);
    // The table still works after refusing.
    EXPECT_EQ(LocalFileTimeToUTCTime(local), summer);
}

class MonotonicClock : public ::testing::Test {
protected:
    MonotonicClock() : scoped(clock) {
        // Each test starts an hour after the last one's clock, so the clock's process-wide state
        // from earlier tests is behind it and the first read follows the system time.
        static int runs = 0;
        clock.SetFileTime((uint64_t(At(2024, 5, 1, 12)) + uint64_t(runs++) * 3600000) * 10000);
        UseMonotonicUTCTime(true);
        start = GetUTCTime();  // syncs with the injected clock
    }
    ~MonotonicClock() override { UseMonotonicUTCTime(false); }
    void StepSystemTime(int64_t ms) { clock.SetFileTime(uint64_t(int64_t(clock.SystemTimeAsFileTime()) + ms * 10000)); }
    TUTCTime SystemNow() { return GetSystemTimeAsUTCTime(); }

    TManualClock clock;
    TScopedClock scoped;
    TUTCTime start = 0;
};

TEST_F(MonotonicClock, HoldsThenRunsAtThreeQuartersUntilCaughtUp) {
    EXPECT_EQ(start, SystemNow());
    StepSystemTime(-60000);
    EXPECT_EQ(GetUTCTime(), start);  // holds
    StepSystemTime(-100);            // a further small step back: still held
    EXPECT_EQ(GetUTCTime(), start);
    TUTCTime last = start;
    int seconds = 0;
    while (GetUTCTime() != SystemNow()) {
        clock.Advance(1000);
        ++seconds;
        TUTCTime now = GetUTCTime();
        if (now != SystemNow()) {
            EXPECT_EQ(now - last, 750) << seconds;
        }
        EXPECT_GE(now, last);
        last = now;
        ASSERT_LT(seconds, 1000);
    }
    // 60.1 s behind, closing by 250 ms a second: the system time passes the held value after 238 s.
    EXPECT_EQ(seconds, 238);
    clock.Advance(10);
    EXPECT_EQ(GetUTCTime(), SystemNow());
}

TEST_F(MonotonicClock, RunsAtHalfSpeedForLargerStepsAndFollowsBigOnes) {
    StepSystemTime(-5 * 60000);
    EXPECT_EQ(GetUTCTime(), start);
    clock.Advance(1000);
    EXPECT_EQ(GetUTCTime(), start + 500);
    clock.Advance(1);  // a single tick is kept for later
    EXPECT_EQ(GetUTCTime(), start + 500);
    clock.Advance(1);
    EXPECT_EQ(GetUTCTime(), start + 501);

    StepSystemTime(-20 * 60000);  // a real clock change: followed at once
    EXPECT_EQ(GetUTCTime(), SystemNow());
    StepSystemTime(+3 * 3600000);  // forward: always followed
    EXPECT_EQ(GetUTCTime(), SystemNow());
    UseMonotonicUTCTime(false);
    StepSystemTime(-1000);
    EXPECT_EQ(GetUTCTime(), SystemNow());
}

}  // namespace
}  // namespace kw

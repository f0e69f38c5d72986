/*
 * Compares encoding, decoding, formatting and millisecond arithmetic with known dates and texts,
 * and concentrates on the places where carries and signs matter: midnight, leap days, the limits
 * of the calendar and the days before 1899-12-30. The formatting cases share a fixture that runs
 * tables of pattern and expected text against one value. Apart from the test of Now, the cases use
 * fixed inputs and do not depend on the clock.
 */
#include "platform/DateUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace kw {
namespace {

// The sample value has a different number in each field, and several below 10, so a mixed-up token
// or missing padding changes the text.
class FormatDateTimeTest : public ::testing::Test {
protected:
    // Thursday, leap day 2024, in the afternoon, with milliseconds below 10.
    const TDateTime FLeapDay = EncodeDateTime(2024, 2, 29, 13, 5, 9, 7);

    // Runs each pattern on the same value and names the pattern in the failure message, since the
    // cases share one assertion.
    void ExpectPatterns(const std::vector<std::pair<const char*, const char*>>& cases, TDateTime value,
                        const TFormatSettings& fs = FormatSettings()) {
        for (const auto& [pattern, expected] : cases)
            EXPECT_EQ(FormatDateTime(pattern, value, fs), expected) << "pattern: " << pattern;
    }
};

TEST_F(FormatDateTimeTest, PatternsOfTheDebugAndFileNames) {
    ExpectPatterns({
        {"mm.dd hh:nn:ss.zzz", "02.29 13:05:09.007"},
        {"yyyy.mm.dd. hh:nn:ss.zzz", "2024.02.29. 13:05:09.007"},
        {"yymmdd_hh-nn-ss", "240229_13-05-09"},
        {"mm-dd_hh-nn-ss.zzz", "02-29_13-05-09.007"},
        {"yyyy-mm-dd", "2024-02-29"},
        {"hh:nn:ss.zzz", "13:05:09.007"},
    }, FLeapDay);
}

TEST_F(FormatDateTimeTest, EveryToken) {
    // The bars are copied through as ordinary characters and separate runs of the same letter, so
    // each run length is tested on its own.
    ExpectPatterns({
        {"y|yy|yyy|yyyy", "24|24|2024|2024"},
        {"m|mm|mmm|mmmm", "2|02|Feb|February"},
        {"d|dd|ddd|dddd", "29|29|Thu|Thursday"},
        {"ddddd", "2/29/2024"},
        {"dddddd", "Thursday, February 29, 2024"},
        {"h:m", "13:5"},       // m after h is minutes
        {"hh 'x' mm", "13 x 05"},
        {"mm:ss", "02:09"},    // m not after h is the month
        {"n|nn|s|ss", "5|05|9|09"},
        {"z|zz|zzz", "7|07|007"},
        {"h:nn am/pm", "1:05 pm"},
        {"h:nn AM/PM", "1:05 PM"},
        {"h a/p", "1 p"},
        {"hh ampm", "01 PM"},
        {"h 'am/pm'", "13 am/pm"},  // quoted text does not switch to the 12-hour clock
        {"t|tt", "1:05 PM|1:05:09 PM"},
        {"c", "2/29/2024 1:05:09 PM"},
        {"", "2/29/2024 1:05:09 PM"},
        {"aaa aaaa", "Thu Thursday"},
        {"'yyyy' \"mm\"", "yyyy mm"},
        {"'unterminated", "unterminated"},
        {"x#[]!", "x#[]!"},
        {"yyyy/mm/dd hh:nn", "2024/02/29 13:05"},
    }, FLeapDay);
}

TEST_F(FormatDateTimeTest, TwelveHourClockAndMidnight) {
    ExpectPatterns({{"h:nn am/pm", "12:30 am"}, {"c", "2/29/2024 12:30:00 AM"}}, EncodeDateTime(2024, 2, 29, 0, 30, 0, 0));
    // Noon is the boundary where the hour stays 12 but the marker turns to pm.
    ExpectPatterns({{"h:nn am/pm", "12:00 pm"}}, EncodeDateTime(2024, 2, 29, 12, 0, 0, 0));
    // With the time at exactly midnight, c leaves out both the space and the time.
    ExpectPatterns({{"c", "2/29/2024"}}, EncodeDate(2024, 2, 29));
}

TEST_F(FormatDateTimeTest, SettingsSeparatorsNamesAndSelfReferringFormats) {
    TFormatSettings fs;
    fs.DateSeparator = '-';
    fs.TimeSeparator = '.';
    // The names are indexed from 0, so 1 is February.
    fs.ShortMonthNames[1] = "Feb.";
    ExpectPatterns({{"yyyy/mm/dd hh:nn", "2024-02-29 13.05"}, {"mmm", "Feb."}}, FLeapDay, fs);
    // A settings format that names itself stops after two levels instead of recursing.
    fs.ShortDateFormat = "ddddd|";
    // The first ddddd opens ShortDateFormat at the second level; the ddddd inside it is refused
    // and adds nothing, which leaves the bar.
    EXPECT_EQ(FormatDateTime("ddddd", FLeapDay, fs), "|");
}

TEST_F(FormatDateTimeTest, MillisecondsRoundIntoTheNextDayNotToSecondSixty) {
    // Half a millisecond rounds up, and the carry runs through the day, the month and the year.
    const TDateTime almost = EncodeDate(2024, 12, 31) + 86399999.5 / 86400000.0;  // 23:59:59.9995
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", almost), "2025-01-01 00:00:00.000");
    const TDateTime below = EncodeDate(2024, 12, 31) + 86399999.4 / 86400000.0;
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", below), "2024-12-31 23:59:59.999");
    uint16_t h, n, s, ms;
    DecodeTime(almost, h, n, s, ms);
    // The fields are unsigned, so the packed sum is 0 just when each of them is 0.
    EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 0);
}

TEST_F(FormatDateTimeTest, DaysBeforeTheEpochUseTheAbsoluteFraction) {
    ExpectPatterns({{"yyyy-mm-dd hh:nn:ss.zzz", "1899-12-30 00:00:00.000"}}, 0.0);
    ExpectPatterns({{"yyyy-mm-dd hh:nn:ss.zzz", "1899-12-29 06:00:00.000"}}, -1.25);
    // -0.5 truncates to day 0 and its fraction is read without the sign, so this is noon of the
    // epoch day, not of the day before.
    ExpectPatterns({{"yyyy-mm-dd hh:nn", "1899-12-30 12:00"}}, -0.5);
    // The first day that decodes, day number 1; one day less falls out of range in the next check.
    ExpectPatterns({{"yyyy-mm-dd ddd", "0001-01-01 Mon"}}, EncodeDate(1, 1, 1));
    // Before year 1 nothing decodes: zeros and empty names, as the runtime decodes it.
    ExpectPatterns({{"yyyy-mm-dd mmm ddd|", "0000-00-00  |"}}, EncodeDate(1, 1, 1) - 1);
}

TEST(DateUtils, EncodeKnownDays) {
    // 1900 has no February 29, so March 1 is 2 + 31 + 28 = 61.
    struct Case { unsigned y, m, d; double value; };
    const Case cases[] = {
        {1899, 12, 30, 0},     {1899, 12, 29, -1},    {1900, 1, 1, 2},         {1970, 1, 1, 25569},
        {2000, 1, 1, 36526},   {2024, 2, 29, 45351},  {1, 1, 1, -693593},      {9999, 12, 31, 2958465},
        {1900, 3, 1, 61},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
        uint16_t y, m, d;
        DecodeDate(c.value, y, m, d);
        // Packing the three fields into one number lets a single comparison check the whole date.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.value;
    }
    // The two sides of the epoch: the time is subtracted from day -1 but added to day 0.
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    EXPECT_EQ(EncodeDateTime(1899, 12, 30, 18, 0, 0, 0), 0.75);
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 2, 29)), 5u);  // Thursday
    EXPECT_EQ(DayOfWeek(0.0), 7u);                      // 1899-12-30 was a Saturday
}

TEST(DateUtils, InvalidDatesAndTimesAreRefused) {
    struct Date { unsigned y, m, d; };
    // Each entry breaks one bound. 1900 and 2100 divide by 4 but are not leap years, so their
    // February 29 must be refused.
    const Date dates[] = {{0, 1, 1}, {10000, 1, 1}, {2023, 2, 29}, {1900, 2, 29}, {2100, 2, 29},
                          {2023, 13, 1}, {2023, 0, 1}, {2023, 4, 31}, {2023, 1, 0}};
    for (const Date& c : dates) {
        // 123 is a marker: it must still be there afterwards, which shows that a refused date does
        // not touch the output.
        TDateTime v = 123;
        EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, v)) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(v, 123);
    }
    struct Time { unsigned h, n, s, ms; };
    const Time times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}};
    for (const Time& c : times) {
        TDateTime v;
        EXPECT_FALSE(TryEncodeTime(c.h, c.n, c.s, c.ms, v)) << c.h << ":" << c.n << ":" << c.s << "." << c.ms;
    }
    try {
        EncodeDate(2023, 2, 29);
        // Reached when nothing was thrown. The explicit try block is there to check the message,
        // which EXPECT_THROW cannot do.
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
    // The date is valid here, so the exception has to come from the hour.
    EXPECT_THROW(EncodeDateTime(2023, 2, 28, 25, 0, 0, 0), EConvertError);
    // Values that are no date at all raise instead of decoding garbage.
    for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1e300}) {
        // 1e300 is finite and is caught by the limit on the number of days; the other three fail
        // the finiteness test.
        uint16_t y, m, d;
        EXPECT_THROW(DecodeDate(bad, y, m, d), EConvertError) << bad;
        EXPECT_THROW(FormatDateTime("yyyy", bad), EConvertError) << bad;
        EXPECT_THROW(MilliSecondsBetween(bad, 0), EConvertError) << bad;
    }
}

TEST(DateUtils, LeapYearsAndMonthLengths) {
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2023));
    EXPECT_EQ(DaysInMonth(2024, 2), 29u);
    EXPECT_EQ(DaysInMonth(2100, 2), 28u);
    EXPECT_EQ(DaysInMonth(2023, 12), 31u);
    EXPECT_EQ(DaysInMonth(2023, 13), 0u);
    EXPECT_EQ(DaysInMonth(EncodeDate(2024, 2, 10)), 29u);
}

TEST(DateUtils, EveryDayRoundTripsThroughDecodeAndEncode) {
    // Steps that visit every day of the month and every year offset of the 400-year cycle.
    for (int day = -693593; day <= 2958465; day += 97) {
        for (double frac : {0.0, EncodeTime(23, 59, 59, 0), EncodeTime(0, 0, 0, 1)}) {
            // Builds the value by the same rule as EncodeDateTime, with the fraction subtracted
            // before day 0.
            const TDateTime value = day >= 0 ? day + frac : day - frac;
            uint16_t y, m, d, h, n, s, ms;
            DecodeDateTime(value, y, m, d, h, n, s, ms);
            // Exact equality of doubles is justified because both sides combine the same whole day
            // and the same encoded time in one operation.
            ASSERT_EQ(EncodeDateTime(y, m, d, h, n, s, ms), value) << day;
        }
    }
    // Every leap day of four centuries.
    for (unsigned y = 1896; y <= 2304; y += 4) {
        TDateTime v;
        // Within this range 1900, 2100, 2200 and 2300 must fail, while 2000 must succeed.
        EXPECT_EQ(TryEncodeDate(y, 2, 29, v), IsLeapYear(y)) << y;
    }
}

TEST(DateUtils, MillisecondArithmeticIsExactAcrossTheEpoch) {
    const TDateTime t0 = EncodeDateTime(2024, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(MilliSecondsBetween(t0, IncMilliSecond(t0, 1)), 1);
    EXPECT_EQ(MilliSecondsBetween(IncMilliSecond(t0, 86400000 * 3LL + 5), t0), 86400000 * 3LL + 5);
    // From 06:00 on 1899-12-29 to midnight is 18 hours, although the values differ by 1.25.
    EXPECT_EQ(MilliSecondsBetween(-1.25, 0.0), 18 * 3600000LL);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", IncMilliSecond(0.0, -1)), "1899-12-29 23:59:59.999");
    // One day back from 0.25 is -1.25, not -0.75; coming forward again must restore the value
    // exactly.
    EXPECT_EQ(IncMilliSecond(IncMilliSecond(0.25, -86400000), 86400000), 0.25);
    // 06:00 plus six hours is noon. Before the epoch a later time on the same day is a smaller
    // number, so -1.25 becomes -1.5.
    EXPECT_EQ(IncMilliSecond(-1.25, 6 * 3600000LL), -1.5);

    EXPECT_EQ(DateTimeToUnixMs(EncodeDate(1970, 1, 1)), 0);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", UnixMsToDateTime(1709211909007)), "2024-02-29 13:05:09.007");
    EXPECT_EQ(DateTimeToUnixMs(UnixMsToDateTime(1709211909007)), 1709211909007);
    // One millisecond before 1970 checks that negative counts survive the round trip.
    EXPECT_EQ(DateTimeToUnixMs(UnixMsToDateTime(-1)), -1);
}

TEST(DateUtils, NowIsTheLocalClock) {
    const std::time_t before = std::time(nullptr);
    const TDateTime now = Now();
    std::tm local{};
    ::localtime_r(&before, &local);
    // DateTimeToUnixMs does not convert time zones, so the offset from UTC is added here to turn
    // the system time into the same local count.
    const int64_t localMs = (static_cast<int64_t>(before) + local.tm_gmtoff) * 1000;
    // time() drops the fraction of a second and the two clock readings are not simultaneous, so a
    // few seconds of difference are allowed.
    EXPECT_LT(std::llabs(DateTimeToUnixMs(now) - localMs), 5000);
    const TDateTime today = Date();
    EXPECT_EQ(today, std::trunc(today));
    // Date() reads the clock again. If midnight passes between the calls, today lies just after
    // now, which is why the absolute difference is compared.
    EXPECT_LE(std::fabs(now - today), 1.0 + 1e-6);
}

}  // namespace
}  // namespace kw

#include "main/lib/base/utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

namespace kwlib {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Utils, Hex) {
    const uint8_t bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 2), "0aff");
    EXPECT_EQ(BytesToHex(nullptr, 0), "");
    EXPECT_EQ(HexToBytes("0aFF"), (std::vector<uint8_t>{0x0A, 0xFF}));
    for (const char* bad : {"abc", "0g", "P0", "0a f"}) EXPECT_TRUE(HexToBytes(bad).empty()) << bad;
    EXPECT_TRUE(HexToBytes("").empty());
}

TEST(Utils, Base64ToBytesIsLenient) {
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"TWFu", "Man"}, {"TW E=", "Ma"}, {"TQ", "M"},         {"T", ""},
        {"TWFu!TWFu", "Man"}, {"TWFuTWE", "ManMa"}, {" T W\nF u\t", "Man"}, {"=TWFu", ""},
        {"Zm9vYmFy", "foobar"},
    };
    for (const auto& c : cases) EXPECT_EQ(Base64ToBytes(c.text), Bytes(c.bytes)) << c.text;
}

TEST(Utils, UrlDecode) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%20b%2", "a b%2"}, {"%zz", "%zz"}, {"a+b", "a+b"}, {"%3a%3A", "::"}, {"%", "%"},
        {"%%41", "%A"},       {"%4", "%4"},   {"", ""},       {"%4g1", "%4g1"},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
    EXPECT_EQ(UrlDecode("%00x"), std::string("\0x", 2));
}

TEST(Utils, TrimIndentAndAffixes) {
    std::string s = " \t\r\n\v\fab c \n";
    TrimLeft(s);
    EXPECT_EQ(s, "ab c \n");
    Trim(s);
    EXPECT_EQ(s, "ab c");
    std::string blank = " \t ";
    Trim(blank);
    EXPECT_EQ(blank, "");

    EXPECT_EQ(Indent(2), "        ");
    EXPECT_EQ(Indent(0), "");
    EXPECT_EQ(Indent(-3), "");

    EXPECT_TRUE(StartsWith("abc", ""));
    EXPECT_TRUE(StartsWith("abc", "ab"));
    EXPECT_FALSE(StartsWith("ab", "abc"));
    EXPECT_TRUE(EndsWith("abc", ""));
    EXPECT_TRUE(EndsWith("abc", "bc"));
    EXPECT_FALSE(EndsWith("c", "bc"));
}

TEST(Utils, Split) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Split("a,b", ','), (V{"a", "b"}));
    EXPECT_EQ(Split("a,,b", ','), (V{"a", "", "b"}));
    EXPECT_EQ(Split("a,b,", ','), (V{"a", "b"}));
    EXPECT_EQ(Split(",", ','), (V{""}));
    EXPECT_EQ(Split(",,", ','), (V{"", ""}));
    EXPECT_EQ(Split("", ','), V{});
    EXPECT_EQ(Split("abc", ':'), (V{"abc"}));
}

TEST(Utils, DigitTests) {
    const struct {
        const char* text;
        bool digits, integer, afterFirst;
    } cases[] = {
        {"", true, false, false},    {"5", true, false, false},    {"-5", false, true, true},
        {"42", true, true, true},    {"+5", false, false, true},   {"4.2", false, false, false},
        {"x12", false, false, true}, {"-", false, false, false},   {"--5", false, false, false},
        {"-x", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDigits(c.text), c.digits) << c.text;
        EXPECT_EQ(IsInteger(c.text), c.integer) << c.text;
        EXPECT_EQ(IsDigitsAfterFirst(c.text), c.afterFirst) << c.text;
    }
}

TEST(Utils, CamelCaseToWords) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"BuiltIn", "Built in"}, {"ABC", "ABC"}, {"a", "a"}, {"", ""},
                 {"maxValue2X", "max value 2X"}, {"lowerCaseWord", "lower case word"}};
    for (const auto& c : cases) EXPECT_EQ(CamelCaseToWords(c.in), c.out) << c.in;
    EXPECT_EQ(CamelCaseToWords(nullptr), "");
}

TEST(Utils, FormatBytes) {
    const struct {
        uint64_t count;
        double value;
        const char* binary;
        const char* decimal;
    } cases[] = {
        {0, 0, "B", "B"},
        {1000, 1000, "B", "B"},
        {1001, 1.001, "KiB", "kB"},
        {1500000, 1.5, "MiB", "MB"},
        {1000000, 1000, "KiB", "kB"},
        {UINT64_MAX, 18.446744073709553, "EiB", "EB"},
    };
    for (const auto& c : cases) {
        const ByteCount b = FormatBytesBinary(c.count);
        const ByteCount d = FormatBytesDecimal(c.count);
        EXPECT_DOUBLE_EQ(b.value, c.value) << c.count;
        EXPECT_DOUBLE_EQ(d.value, c.value) << c.count;
        EXPECT_STREQ(b.unit, c.binary) << c.count;
        EXPECT_STREQ(d.unit, c.decimal) << c.count;
    }
}

TEST(Utils, UtcTimeTexts) {
    EXPECT_EQ(UtcTimeToText(uint64_t{1425211200000}), "2015-03-01T12:00:00Z");
    EXPECT_EQ(UtcTimeToText(int64_t{1425211200999}, ""), "2015-03-01T12:00:00Z");
    EXPECT_EQ(UtcTimeToText(int64_t{1425211200000}, "%d.%m.%Y %H"), "01.03.2015 12");
    EXPECT_EQ(UtcTimeToText(int64_t{0}, ""), "1970-01-01T00:00:00Z");
    EXPECT_EQ(UtcTimeToTextMs(1425211200045, true), "2015-03-01T12:00:00.045Z");
    EXPECT_EQ(UtcTimeToTextMs(1425211200045, false), "2015-03-01T12:00:00.045");

    // Concurrent calls each get their own fields.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            const uint64_t ms = 1425211200000ULL + static_cast<uint64_t>(t) * 86400000ULL;
            const std::string expected = "2015-03-0" + std::to_string(1 + t) + "T12:00:00Z";
            for (int i = 0; i < 2000; ++i)
                if (UtcTimeToText(ms) != expected) ++wrong;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Utils, ParseDuration) {
    const struct {
        const char* text;
        uint64_t ms;
    } cases[] = {
        {"P1D", 86400000},         {"PT1H30M", 5400000},     {"P1M", 2592000000ULL},   {"PT0.5S", 500},
        {"P2Y", 63072000000ULL},   {"P1W", 0},               {"PT", 0},                {"P", 0},
        {"X1D", 0},                {"PT0.3S", 300},          {"PT2.3S", 2300},         {"PT0.0015S", 1},
        {"P1DT1M", 86460000},      {"PT1.5M", 90000},        {"P1D2", 86400000},       {"PX", 0},
        {"P1D 2H", 86400000},      {"P1W2D", 2 * 86400000},  {"PT0.1H", 360000},       {"P0.5Y", 15768000000ULL},
        {"PT1.2.3S", 1200},        {"PTT1S", 1000},          {"P.5D", 43200000},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.text), c.ms) << c.text;
    // Hostile sizes saturate instead of wrapping.
    EXPECT_EQ(ParseDuration("P99999999999999999999999999Y"), UINT64_MAX);
    EXPECT_EQ(ParseDuration("PT0." + std::string(5000, '9') + "S"), 999u);
}

TEST(Utils, IsPosixTimezoneRaises) {
    try {
        isPosixTimezone("CET-1CEST");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported method 'isPosixTimezone' call!");
    }
}

TEST(Utils, Environment) {
    const struct {
        const char* value;
        bool asBool;
        int asInt;
    } cases[] = {{"TRUE", true, 0},  {"3", true, 3},   {"yes", false, 0}, {"0", false, 0},
                 {"-1", false, -1}, {" 12ab", true, 12}, {"True", true, 0}};
    for (const auto& c : cases) {
        SetEnv("KW_UTILS_TEST_VAR", c.value);
        EXPECT_TRUE(HasEnv("KW_UTILS_TEST_VAR"));
        EXPECT_EQ(GetEnv(std::string("KW_UTILS_TEST_VAR")), c.value);
        EXPECT_EQ(GetEnvBool("KW_UTILS_TEST_VAR"), c.asBool) << c.value;
        EXPECT_EQ(GetEnvInt(std::string("KW_UTILS_TEST_VAR")), c.asInt) << c.value;
    }
    {
        // The variable keeps its value after the caller's strings are gone.
        std::string name = "KW_UTILS_TEST_VAR";
        std::string value = "kept";
        SetEnv(name, value);
        value.assign(100, 'x');
        name.assign(100, 'y');
    }
    EXPECT_EQ(GetEnv("KW_UTILS_TEST_VAR"), "kept");
    SetEnv("KW_UTILS_TEST_VAR", "");
    EXPECT_FALSE(HasEnv("KW_UTILS_TEST_VAR"));
    EXPECT_EQ(GetEnv("KW_UTILS_TEST_VAR"), "");
    EXPECT_FALSE(GetEnvBool("KW_UTILS_TEST_VAR"));
    EXPECT_EQ(GetEnvInt("KW_UTILS_TEST_VAR"), 0);
}

TEST(Utils, RandomInt) {
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int v = RandomInt(10, 5);
        ASSERT_GE(v, 10);
        ASSERT_LE(v, 14);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(RandomInt(7, 0), 7);
    for (int i = 0; i < 100; ++i) {
        const int v = RandomInt(-3, 1);
        ASSERT_EQ(v, -3);
    }
}

TEST(Utils, Rotate90AndSleep) {
    EXPECT_EQ(Rotate90({3, 5}, true), (Point{-5, 3}));
    EXPECT_EQ(Rotate90({3, 5}, false), (Point{5, -3}));
    EXPECT_EQ(SleepMs(1), 0);
    EXPECT_EQ(SleepTimespec({0, 1000000}), 0);
}

TEST(Utils, NewGuidText) {
    const std::string a = NewGuidText();
    const std::string b = NewGuidText();
    ASSERT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    for (int dash : {8, 13, 18, 23}) EXPECT_EQ(a[dash], '-');
}

TEST(Utils, NextTypeIdIsUniqueAcrossThreads) {
    std::vector<std::vector<int>> ids(8);
    std::vector<std::thread> threads;
    for (auto& list : ids)
        threads.emplace_back([&list] {
            for (int i = 0; i < 1000; ++i) list.push_back(NextTypeId());
        });
    for (auto& t : threads) t.join();
    std::set<int> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 8000u);
    EXPECT_GT(*all.begin(), 0);
}

TEST(Utils, GetTimeOfDay) {
    TimeOfDay now{};
    EXPECT_EQ(GetTimeOfDay(&now, nullptr), 0);
    EXPECT_GE(now.microseconds, 0);
    EXPECT_LT(now.microseconds, 1000000);
    EXPECT_NEAR(static_cast<double>(now.seconds), static_cast<double>(std::time(nullptr)), 2.0);
}

}  // namespace
}  // namespace kwlib

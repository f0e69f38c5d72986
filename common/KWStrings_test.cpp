/*
 * Checks the string helpers with small tables of inputs and expected results, mostly at the edges:
 * empty text, delimiters at the ends, text without a delimiter and text that is no number.
 */
#include "common/KWStrings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/SysUtils.h"

namespace kw {
namespace {

TEST(Strings, SplitString) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"a::b", {"a", "", "b"}}, {":", {"", ""}}, {"", {}}, {"abc", {"abc"}}, {"a:b:", {"a", "b", ""}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SplitString(text, ':'), expected) << text;
}

TEST(Strings, SplitPathFirst) {
    std::string path = "a/b/c", first;
    SplitPathFirst(path, first);
    EXPECT_EQ(first, "a");
    EXPECT_EQ(path, "b/c");
    path = "single";
    SplitPathFirst(path, first);
    EXPECT_EQ(first, "single");
    EXPECT_EQ(path, "");
}

TEST(Strings, TextLineCount) {
    const std::pair<const char*, int> cases[] = {
        {"", 1}, {"a", 1}, {"a\r\nb", 2}, {"a\r\nb\r\n", 2}, {"\r\n", 1}, {"a\nb", 1}, {"\r\n\r\n", 2},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(GetTextLineCount(text), count) << text;
}

TEST(Strings, NumbersAndAddresses) {
    EXPECT_EQ(IntToAnsiStr(-42), "-42");
    EXPECT_EQ(AnsiStrToInt("17"), 17);
    EXPECT_THROW(AnsiStrToInt("x"), EConvertError);
    EXPECT_EQ(IPToAnsiString(::inet_addr("192.168.1.20")), "192.168.1.20");
    // C3 A4 is one character in UTF-8; both bytes must come back unchanged, since the functions
    // copy bytes and decode nothing.
    EXPECT_EQ(UTF8BytesToString(StringToUTF8Bytes("\xC3\xA4x")), "\xC3\xA4x");
    EXPECT_EQ(GetRandomBytes(33).size(), 33u);
    // Drawn indexes stay below the count and reach each value; an empty range gives 0.
    EXPECT_EQ(RandomIndex(0), 0u);
    std::set<size_t> drawn;
    // An even draw misses one given value of three 200 times in a row with a chance of (2/3)^200,
    // so the result does not depend on the seed in practice.
    for (int i = 0; i < 200; ++i) drawn.insert(RandomIndex(3));
    EXPECT_EQ(drawn, (std::set<size_t>{0, 1, 2}));
    // Only the addresses of the two variables are used, so they need no values.
    int o1, o2;
    EXPECT_TRUE(IsEqualMethod({&o1, &o2}, {&o1, &o2}));
    EXPECT_FALSE(IsEqualMethod({&o1, &o2}, {&o1, &o1}));
}

}  // namespace
}  // namespace kw

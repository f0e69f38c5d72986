#include "platform/SysUtils.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(SysUtils, StrToIntAcceptsDecimalAndHexAndRejectsTheRest) {
    struct Case { const char* text; bool ok; int32_t value; };
    const Case cases[] = {
        {"0", true, 0},          {"-17", true, -17},          {"+5", true, 5},
        {"$FF", true, 255},      {"0x10", true, 16},          {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"", false, 0},             {" 1", false, 0},
        {"1 ", false, 0},        {"12a", false, 0},           {"$", false, 0},
        {"-", false, 0},         {"$100000000", false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        EXPECT_EQ(StrToIntDef(c.text, 77), c.ok ? c.value : 77) << c.text;
    }
    EXPECT_THROW(StrToInt("x"), EConvertError);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
}

TEST(SysUtils, TrimAndCaseHelpers) {
    EXPECT_EQ(Trim("  \t a b \r\n"), "a b");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
    EXPECT_TRUE(SameText("Abc", "aBC"));
    EXPECT_FALSE(SameText("Abc", "Abd"));
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    EXPECT_EQ(UpperCase("a\xC3\xA9z"), "A\xC3\xA9Z");
    EXPECT_EQ(IntToHex(0x1000D, 8), "0001000D");
}

TEST(SysUtils, ExceptionClassNames) {
    EConvertError e("bad");
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    EXPECT_EQ(ExceptionClassName(e), "EConvertError");
    EXPECT_EQ(ExceptionClassName(std::runtime_error("x")), "std::runtime_error");
}

}  // namespace
}  // namespace kw

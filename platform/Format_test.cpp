#include "platform/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kw {
namespace {

struct FormatCase {
    const char* pattern;
    TVarRecList args;
    const char* expected;
};

void ExpectCases(const std::vector<FormatCase>& cases, const TFormatSettings& fs = FormatSettings()) {
    for (const FormatCase& c : cases) {
        try {
            EXPECT_EQ(Format(c.pattern, c.args, fs), c.expected) << "pattern: " << c.pattern;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "pattern: " << c.pattern << " raised " << e.what();
        }
    }
}

TEST(Format, IntegerTypes) {
    ExpectCases({
        {"%.8x", {0x1000D}, "0001000D"},
        {"%d", {42}, "42"},
        {"%d", {-42}, "-42"},
        {"%5d", {42}, "   42"},
        {"%-5d|", {42}, "42   |"},
        {"%.4d", {5}, "0005"},
        {"%.4d", {-5}, "-0005"},
        {"%6.4d", {-5}, " -0005"},
        {"%.0d", {0}, "0"},
        {"%.2d", {12345}, "12345"},
        {"%d", {int64_t{INT64_MIN}}, "-9223372036854775808"},
        {"%d", {4000000000u}, "4000000000"},
        {"%d", {std::numeric_limits<uint64_t>::max()}, "-1"},
        {"%u", {-1}, "4294967295"},
        {"%u", {int64_t{-1}}, "18446744073709551615"},
        {"%x", {-1}, "FFFFFFFF"},
        {"%x", {int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
        {"%x", {0xabc}, "ABC"},
        {"%X", {255}, "FF"},
        {"%.4x", {0x1000D}, "1000D"},
        {"%x", {std::numeric_limits<uint64_t>::max()}, "FFFFFFFFFFFFFFFF"},
        {"%d", {TVarRec::Variant(7)}, "7"},
        {"%d", {short{-3}}, "-3"},
        {"%d", {static_cast<unsigned char>(200)}, "200"},
    });
}

TEST(Format, StringsCharactersAndSpecifiers) {
    ExpectCases({
        {"[%8s]", {"abc"}, "[     abc]"},
        {"[%-8s]", {"abc"}, "[abc     ]"},
        {"%.2s", {"abcdef"}, "ab"},
        {"[%5.2s]", {"abcdef"}, "[   ab]"},
        {"[%2s]", {"abcdef"}, "[abcdef]"},
        // Width and precision count characters, not bytes.
        {"[%.2s]", {"\xC3\xA9\xC3\xA8z"}, "[\xC3\xA9\xC3\xA8]"},
        {"[%3s]", {"\xC3\xA9"}, "[  \xC3\xA9]"},
        {"%s", {std::u16string(u"Gr\u00FC\u00DFe \U0001F600")}, "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80"},
        {"%s", {TVarRec::WideString(u"w")}, "w"},
        {"%s", {TVarRec::ShortString("short")}, "short"},
        {"%s", {TVarRec::PChar("pc")}, "pc"},
        {"%s%s", {'a', u'\u20AC'}, "a\xE2\x82\xAC"},
        {"%s", {std::string()}, ""},
        {"%s", {static_cast<const char*>(nullptr)}, ""},
        {"%s|%s|%s", {TVarRec::Variant(12), TVarRec::Variant(true), TVarRec::Variant(0.5)}, "12|True|0.5"},
        {"%c%c", {'x', u'\u00E9'}, "x\xC3\xA9"},
        {"%*d", {5, 42}, "   42"},
        {"%-*d|", {4, 7}, "7   |"},
        {"%.*f", {1, 2.25}, "2.3"},
        {"%*.*s|", {4, 2, "abcdef"}, "  ab|"},
        {"%*d", {-3, 9}, "9"},
        {"%1:s %0:s", {"a", "b"}, "b a"},
        {"%1:s %s", {"a", "b", "c"}, "b c"},
        {"%0:s%0:s", {"ab"}, "abab"},
        {"%0:-4s|", {"a"}, "a   |"},
        {"%*:s", {1, "x"}, "x"},
        {"%%", {}, "%"},
        {"100%% of %d%%", {5}, "100% of 5%"},
        {"no specifiers", {1, 2}, "no specifiers"},
        {"%d", {1, "extra"}, "1"},
        {"", {}, ""},
    });
}

TEST(Format, FloatTypes) {
    ExpectCases({
        {"%f", {3.14159}, "3.14"},
        {"%f", {2.5}, "2.50"},
        {"%.0f", {2.5}, "3"},
        {"%.0f", {-2.5}, "-3"},
        {"%.2f", {0.125}, "0.13"},
        {"%.2f", {-0.001}, "0.00"},
        {"%.3f", {1234567.0}, "1234567.000"},
        {"%.1f", {0.05}, "0.1"},
        {"%.0f", {0.4}, "0"},
        {"%8.3f|", {-1.5}, "  -1.500|"},
        {"%.20f", {0.5}, "0.500000000000000000"},
        {"%f", {1.0f}, "1.00"},
        {"%e", {1000.0}, "1.00000000000000E+003"},
        {"%e", {-1.5e-10}, "-1.50000000000000E-010"},
        {"%.3e", {12345.0}, "1.23E+004"},
        {"%.1e", {9.96}, "1E+001"},
        {"%e", {0.0}, "0.00000000000000E+000"},
        {"%e", {1e300}, "1.00000000000000E+300"},
        {"%g", {0.1}, "0.1"},
        {"%g", {1.0 / 3.0}, "0.333333333333333"},
        {"%g", {123456.0}, "123456"},
        {"%g", {0.0001}, "0.0001"},
        {"%g", {0.00001234}, "1.234E-005"},
        {"%g", {-2.0}, "-2"},
        {"%g", {0.0}, "0"},
        {"%.3g", {1234.0}, "1.23E003"},
        {"%g", {100.0L}, "100"},
        {"%.0n", {1234567.0}, "1,234,567"},
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%n", {-1234.5}, "-1,234.50"},
        {"%n", {123.0}, "123.00"},
        {"%.0n", {999.5}, "1,000"},
        {"%n", {0.5}, "0.50"},
        {"%m", {1234.5}, "$1,234.50"},
        {"%m", {-1234.5}, "($1,234.50)"},
        {"%.0m", {2.0}, "$2"},
        {"%m", {TVarRec::Currency(12345678)}, "$1,234.57"},
        {"%.4m", {TVarRec::Currency(-12345678)}, "($1,234.5678)"},
        {"%f", {TVarRec::Currency(-15000)}, "-1.50"},
        {"%.4f", {TVarRec::Currency(INT64_MIN)}, "-922337203685477.5808"},
        {"%e", {TVarRec::Currency(10000)}, "1.00000000000000E+000"},
        {"%g", {TVarRec::Currency(5)}, "0.0005"},
        {"%f", {TVarRec::Variant(0.25)}, "0.25"},
        {"%f|%e|%g", {NAN, -INFINITY, INFINITY}, "NAN|-INF|INF"},
    });
}

TEST(Format, PointersUseSixteenUpperCaseDigits) {
    const void* p = reinterpret_cast<const void*>(uintptr_t{0xABCDEF12});
    ExpectCases({
        {"%p", {p}, "00000000ABCDEF12"},
        {"%p", {nullptr}, "0000000000000000"},
        {"%p", {TVarRec::Object(p)}, "00000000ABCDEF12"},
        {"[%18p]", {TVarRec::Interface(p)}, "[  00000000ABCDEF12]"},
    });
}

TEST(Format, SettingsChangeSeparatorsAndCurrency) {
    TFormatSettings fs;
    fs.DecimalSeparator = ',';
    fs.ThousandSeparator = '.';
    fs.CurrencyString = "\xE2\x82\xAC";  // the euro sign, three bytes but one character
    fs.CurrencyFormat = 3;
    fs.NegCurrFormat = 8;
    ExpectCases({
        {"%n", {1234567.5}, "1.234.567,50"},
        {"%f", {0.5}, "0,50"},
        {"%e", {1.5}, "1,50000000000000E+000"},
        {"%m", {1234.5}, "1.234,50 \xE2\x82\xAC"},
        {"%m", {-1234.5}, "-1.234,50 \xE2\x82\xAC"},
        {"[%12m]", {1.0}, "[      1,00 \xE2\x82\xAC]"},
    }, fs);
}

TEST(Format, AllSixteenNegativeCurrencyForms) {
    const char* expected[16] = {"($1.00)", "-$1.00", "$-1.00", "$1.00-", "(1.00$)", "-1.00$", "1.00-$", "1.00$-",
                                "-1.00 $", "-$ 1.00", "1.00 $-", "$ 1.00-", "$ -1.00", "1.00- $", "($ 1.00)", "(1.00 $)"};
    TFormatSettings fs;
    for (uint8_t f = 0; f < 16; ++f) {
        fs.NegCurrFormat = f;
        EXPECT_EQ(Format("%m", {-1.0}, fs), expected[f]) << "NegCurrFormat " << int(f);
    }
    const char* positive[4] = {"$1.00", "1.00$", "$ 1.00", "1.00 $"};
    for (uint8_t f = 0; f < 4; ++f) {
        fs.CurrencyFormat = f;
        EXPECT_EQ(Format("%m", {1.0}, fs), positive[f]) << "CurrencyFormat " << int(f);
    }
}

TEST(Format, BadPatternsAndArgumentsRaiseConvertErrors) {
    struct Bad {
        const char* pattern;
        TVarRecList args;
        bool missing;  // "No argument" rather than "invalid or incompatible"
    };
    const Bad cases[] = {
        {"%d", {"x"}, false},
        {"%s", {1}, false},
        {"%s", {true}, false},
        {"%d", {1.5}, false},
        {"%f", {1}, false},
        {"%x", {'a'}, false},
        {"%p", {1}, false},
        {"%p", {"text"}, false},
        {"%c", {"ab"}, false},
        {"%d", {TVarRec::Variant("12")}, false},
        {"%*d", {"x", 1}, false},
        {"%", {}, false},
        {"abc%", {1}, false},
        {"%z", {1}, false},
        {"%5", {1}, false},
        {"%.", {1}, false},
        {"%1:", {1}, false},
        {"%-", {1}, false},
        {"%999999999d", {1}, false},
        {"%.99999999999999999999d", {1}, false},
        {"%*d", {1000000000, 1}, false},
        {"%d", {}, true},
        {"%s %s", {"a"}, true},
        {"%*d", {}, true},
        {"%*d", {3}, true},
        {"%3:d", {1}, true},
    };
    for (const Bad& c : cases) {
        try {
            Format(c.pattern, c.args);
            ADD_FAILURE() << "no error for " << c.pattern;
        } catch (const EConvertError& e) {
            const std::string expected = c.missing ? "No argument for format '" + std::string(c.pattern) + "'"
                                                   : "Format '" + std::string(c.pattern) + "' invalid or incompatible with argument";
            EXPECT_EQ(e.Message(), expected);
        }
    }
}

TEST(Format, FloatToStrUsesTheShortestGeneralForm) {
    struct Case { long double value; const char* expected; };
    const Case cases[] = {
        {0.1, "0.1"},        {100, "100"},   {1e20, "1E20"},  {1e-5, "1E-5"},       {0.0001, "0.0001"},
        {1e15, "1E15"},      {123456789012345.0, "123456789012345"}, {-0.5, "-0.5"}, {0, "0"},
        {2.0 / 3.0, "0.666666666666667"}, {1.5e-300, "1.5E-300"},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.expected) << static_cast<double>(c.value);
    EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffNumber, 18, 1), "1,234.5");
    EXPECT_EQ(CurrToStrF(-5, TFloatFormat::ffFixed, 4), "-0.0005");
}

TEST(TVarRec, ConstructorsPickTheRuntimeKinds) {
    const void* p = &p;
    struct Case { TVarRec rec; TVarRecType type; };
    const Case cases[] = {
        {int8_t{1}, TVarRecType::vtInteger},       {int16_t{1}, TVarRecType::vtInteger},
        {1, TVarRecType::vtInteger},               {uint8_t{1}, TVarRecType::vtInteger},
        {uint16_t{1}, TVarRecType::vtInteger},     {uint32_t{1}, TVarRecType::vtInt64},
        {int64_t{1}, TVarRecType::vtInt64},        {1LL, TVarRecType::vtInt64},
        {uint64_t{1}, TVarRecType::vtInt64},       {1ULL, TVarRecType::vtInt64},
        {true, TVarRecType::vtBoolean},            {'c', TVarRecType::vtChar},
        {u'c', TVarRecType::vtWideChar},           {1.0f, TVarRecType::vtExtended},
        {1.0, TVarRecType::vtExtended},            {1.0L, TVarRecType::vtExtended},
        {"s", TVarRecType::vtAnsiString},          {std::string("s"), TVarRecType::vtAnsiString},
        {std::string_view("s"), TVarRecType::vtAnsiString}, {std::u16string(u"s"), TVarRecType::vtUnicodeString},
        {p, TVarRecType::vtPointer},               {nullptr, TVarRecType::vtPointer},
        {TVarRec::Currency(1), TVarRecType::vtCurrency},   {TVarRec::ShortString("s"), TVarRecType::vtString},
        {TVarRec::WideString(u"s"), TVarRecType::vtWideString}, {TVarRec::PChar("s"), TVarRecType::vtPChar},
        {TVarRec::PWideChar(u"s"), TVarRecType::vtPWideChar},   {TVarRec::Object(p), TVarRecType::vtObject},
        {TVarRec::Class(p), TVarRecType::vtClass},         {TVarRec::Interface(p), TVarRecType::vtInterface},
        {TVarRec::Variant(1), TVarRecType::vtVariant},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rec.VType(), c.type) << static_cast<int>(c.type);
    EXPECT_EQ(static_cast<int>(TVarRecType::vtUnicodeString), 17);
}

TEST(TVarRec, AccessorsKeepValuesAndOwnTheirTexts) {
    TVarRecList list;
    {
        std::string temporary = "owned text";
        list.push_back(temporary);
        list.push_back(TVarRec::Variant(temporary));
        temporary.assign(100, 'x');
    }
    TVarRecList copy = list;
    list.clear();
    EXPECT_EQ(copy[0].AsString(), "owned text");
    EXPECT_EQ(copy[1].AsString(), "owned text");
    EXPECT_EQ(copy[1].AsVariant().VType(), TVarRecType::vtAnsiString);

    EXPECT_EQ(TVarRec(uint64_t{0x8000000000000000}).AsInt64(), INT64_MIN);
    EXPECT_EQ(TVarRec(4000000000u).AsInt64(), 4000000000);
    EXPECT_EQ(TVarRec(int64_t{-7}).AsInteger(), -7);
    EXPECT_THROW(TVarRec(int64_t{1} << 40).AsInteger(), EConvertError);
    EXPECT_THROW(TVarRec("1").AsInteger(), EConvertError);
    EXPECT_THROW(TVarRec(1).AsString(), EConvertError);
    EXPECT_THROW(TVarRec::Variant(TVarRec(nullptr)), EConvertError);
    EXPECT_EQ(TVarRec::Currency(25000).AsExtended(), 2.5L);
    EXPECT_EQ(TVarRec::Currency(25000).AsCurrency(), 25000);
    EXPECT_EQ(TVarRec(1.25L).AsExtended(), 1.25L);
    EXPECT_TRUE(TVarRec(true).AsBoolean());
    EXPECT_EQ(TVarRec('\xE9').AsChar(), '\xE9');
    EXPECT_EQ(TVarRec(u'\xE9').AsWideChar(), u'\xE9');

    // UTF-16 both ways, with a surrogate pair and a lone surrogate (which becomes U+FFFD in UTF-8).
    EXPECT_EQ(TVarRec("\xF0\x9F\x98\x80").AsU16String(), u"\U0001F600");
    EXPECT_EQ(TVarRec(std::u16string(u"a\xD800" "b")).AsString(), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(TVarRec(u'\xD800').AsString(), "\xEF\xBF\xBD");

    // A short string keeps 255 bytes at most and never a partial sequence.
    std::string longText(254, 'a');
    longText += "\xC3\xA9zz";
    EXPECT_EQ(TVarRec::ShortString(longText).AsString(), std::string(254, 'a'));
    EXPECT_EQ(TVarRec::ShortString(std::string(300, 'b')).AsString().size(), 255u);
}

}  // namespace
}  // namespace kw

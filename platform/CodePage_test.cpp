/*
 * Tests the conversions against hand-written tables and against the C library's iconv as an
 * independent reference. The tables cover malformed input and characters that a code page lacks,
 * while the sweeps cover all 256 byte values and a wide sample of Unicode. The system code page is
 * process-wide state, so the test that changes it puts it back, and the choice made at start-up is
 * tested by running this same program again as a child with a prepared environment.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "platform/SysUtils.h"

namespace kw {
namespace {

// The C library's converter, as an outside reference; false when it refuses the input.
bool Iconv(const char* to, const char* from, const std::string& in, std::string& out) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four output bytes for each input byte, plus some slack, is more than the conversions in this
    // file need, so a failure points to the input and not to lack of room.
    std::string buffer(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buffer.data();
    size_t dstLeft = buffer.size();
    const size_t rc = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    ::iconv_close(cd);
    // iconv returns (size_t)-1 on an error; other values count irreversible conversions and are
    // accepted here.
    if (rc == static_cast<size_t>(-1)) return false;
    out.assign(buffer.data(), buffer.size() - dstLeft);
    return true;
}

// Lays the units out low byte first, which is what the name UTF-16LE tells iconv to expect: U+20AC
// becomes AC 20.
std::string AsBytes(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

TEST(CodePage, EveryByteRoundTripsThroughWindows1252AndMatchesTheCLibrary) {
    std::string all;
    // Appended one at a time because the first byte is NUL, which would end a C string literal.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (uint32_t cp : {CP_WINDOWS_1252, CP_ISO_8859_1}) {
        EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all, cp), cp), all) << cp;
        EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(all, cp), cp), all) << cp;
        // The way through UTF-16 and the direct way to UTF-8 must agree.
        EXPECT_EQ(Utf16ToUtf8(AnsiToUtf16(all, cp)), AnsiToUtf8(all, cp)) << cp;
    }
    const char* undefined = "\x81\x8D\x8F\x90\x9D";
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        std::string expected;
        // The view made from the literal ends before its terminator, so byte 0 is not found in it
        // and goes to the CP1252 branch.
        if (std::string_view(undefined).find(static_cast<char>(b)) != std::string_view::npos) {
            // The C library leaves these unassigned; we keep them as the C1 control of that number.
            ASSERT_TRUE(Iconv("UTF-8", "ISO-8859-1", byte, expected)) << b;
        } else {
            ASSERT_TRUE(Iconv("UTF-8", "CP1252", byte, expected)) << b;
        }
        // For byte 0x80, iconv's CP1252 answer is the euro sign's three UTF-8 bytes; for 0x81 the
        // Latin-1 branch supplies U+0081.
        EXPECT_EQ(AnsiToUtf8(byte, CP_WINDOWS_1252), expected) << b;
        std::string latin1;
        ASSERT_TRUE(Iconv("UTF-8", "ISO-8859-1", byte, latin1));
        EXPECT_EQ(AnsiToUtf8(byte, CP_ISO_8859_1), latin1) << b;
    }
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    struct Case { const char* utf8; uint32_t cp; const char* bytes; };
    const Case cases[] = {
        {"\xE2\x82\xAC\xC5\x92\xC5\xBE", CP_WINDOWS_1252, "\x80\x8C\x9E"},  // euro sign, OE ligature, z with caron
        {"\xC3\xA9t\xC3\xA9", CP_WINDOWS_1252, "\xE9t\xE9"},
        {"\xE2\x82\xAC", CP_ISO_8859_1, "?"},
        {"\xC4\x81", CP_WINDOWS_1252, "?"},          // a with macron
        {"\xF0\x9F\x98\x80", CP_WINDOWS_1252, "?"},  // one character above the BMP, one mark
        {"\xC2\x80", CP_WINDOWS_1252, "?"},          // U+0080: 0x80 is the euro sign here
        {"\xC2\x80", CP_ISO_8859_1, "\x80"},
        {"\xC2\x81", CP_WINDOWS_1252, "\x81"},
        {"a\xFF" "b", CP_WINDOWS_1252, "a?b"},        // invalid UTF-8 input
        {"plain", CP_WINDOWS_1252, "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8, c.cp), c.bytes) << c.utf8;
    // The lone surrogate first decodes to U+FFFD, which Windows-1252 lacks, and so ends up as '?'.
    EXPECT_EQ(Utf16ToAnsi(u"\u20AC\xD800x", CP_WINDOWS_1252), "\x80?x");
    EXPECT_EQ(AnsiToUtf16("\x80\x9F", CP_WINDOWS_1252), u"\u20AC\u0178");
}

TEST(CodePage, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
    // Each R in a row stands for one ill-formed subpart. E0 80 80 gives three, since 80 cannot
    // follow E0 and each 80 then fails by itself; E2 82 is a valid beginning cut short and gives
    // one.
    const char16_t R = 0xFFFD;
    struct Case { std::string utf8; std::u16string utf16; };
    const std::vector<Case> cases = {
        {"\x80", {R}},
        {"\xBF\x80", {R, R}},
        {"\xC0\x80", {R, R}},               // overlong NUL
        {"\xC1\xBF", {R, R}},
        {"\xE0\x80\x80", {R, R, R}},        // overlong three-byte form
        {"\xE0\x9F\xBF", {R, R, R}},
        {"\xED\xA0\x80", {R, R, R}},        // an encoded surrogate
        {"\xF0\x80\x80\x80", {R, R, R, R}},
        {"\xF4\x90\x80\x80", {R, R, R, R}}, // above U+10FFFF
        {"\xF5\x80", {R, R}},
        {"\xFF", {R}},
        {"\xE2\x82", {R}},                  // a truncated euro sign is one subpart
        {"\xE2\x82" "A", {R, u'A'}},
        {"\xF0\x9F\x98x", {R, u'x'}},
        {"\xC3", {R}},
        // The standard's own example of the recommended practice.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", {u'a', R, R, R, u'b', R, u'c', R, R, u'd'}},
        // Well-formed edges.
        {std::string("\0", 1), std::u16string(1, u'\0')},
        {"\xC2\x80", {0x80}},
        {"\xEF\xBF\xBF", {0xFFFF}},
        {"\xED\x9F\xBF", {0xD7FF}},
        {"\xF0\x90\x80\x80", {0xD800, 0xDC00}},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
        // Sanitizing must give the same text as decoding to UTF-16 and encoding back, so the
        // expected column serves both checks.
        EXPECT_EQ(SanitizeUtf8(c.utf8), Utf16ToUtf8(c.utf16)) << testing::PrintToString(c.utf8);
    }
}

TEST(CodePage, LoneSurrogatesBecomeReplacementsAndPairsJoin) {
    // U+FFFD in UTF-8.
    const std::string R = "\xEF\xBF\xBD";
    struct Case { std::u16string utf16; std::string utf8; };
    const std::vector<Case> cases = {
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xD800}, R},
        {{0xDC00}, R},
        {{0xDC00, 0xD800}, R + R},
        {{u'a', 0xD800, u'b'}, "a" + R + "b"},
        {{0xD800, 0xD800, 0xDC00}, R + "\xF0\x90\x80\x80"},
    };
    // In D800 D800 DC00 the first unit is alone and is replaced, while the second still pairs with
    // DC00 to make U+10000.
    for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
}

TEST(CodePage, WellFormedTextMatchesTheCLibraryBothWays) {
    std::u16string text;
    // Takes each code point below 0x800, then each 61st. The odd step keeps varying the low six
    // bits, so the final UTF-8 byte takes many values, without visiting over a million characters.
    for (char32_t cp = 1; cp <= 0x10FFFF; cp += cp < 0x800 ? 1 : 61) {
        // Surrogates are not characters by themselves, and iconv would refuse the whole text.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        if (cp >= 0x10000) {
            text += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            text += static_cast<char16_t>(cp);
        }
    }
    std::string reference;
    ASSERT_TRUE(Iconv("UTF-8", "UTF-16LE", AsBytes(text), reference));
    EXPECT_EQ(Utf16ToUtf8(text), reference);
    EXPECT_EQ(Utf8ToUtf16(reference), text);
    EXPECT_EQ(SanitizeUtf8(reference), reference);
}

TEST(CodePage, SystemCodePageDefaultsToWindows1252AndCanChange) {
    // The default can be checked just when the environment has not chosen a code page for this
    // run.
    if (std::getenv("KW_CODEPAGE") == nullptr) {
        EXPECT_EQ(GetSystemCodePage(), CP_WINDOWS_1252);
    }
    // Other tests in the process share this setting, hence the restore at the end.
    const uint32_t saved = GetSystemCodePage();
    SetSystemCodePage(CP_WINDOWS_1252);
    EXPECT_EQ(AnsiToUtf8("\x80"), "\xE2\x82\xAC");
    EXPECT_EQ(Utf8ToAnsi("\xE2\x82\xAC"), "\x80");
    SetSystemCodePage(CP_UTF8);
    EXPECT_EQ(AnsiToUtf8("\xC3\xA9"), "\xC3\xA9");
    // E9 opens a three-byte UTF-8 sequence, so alone it is malformed here, though it is a letter
    // in Windows-1252.
    EXPECT_EQ(AnsiToUtf8("\xE9"), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToAnsi(u"\u00E9"), "\xC3\xA9");
    SetSystemCodePage(CP_ISO_8859_1);
    EXPECT_EQ(AnsiToUtf16("\x80"), u"\u0080");
    EXPECT_THROW(SetSystemCodePage(437), EConvertError);
    // The text is plain ASCII on purpose: the code page must be checked before any shortcut is
    // taken.
    EXPECT_THROW(AnsiToUtf8("x", 1251), EConvertError);
    // The refused 437 above must not have replaced the previous choice.
    EXPECT_EQ(GetSystemCodePage(), CP_ISO_8859_1);
    SetSystemCodePage(saved);
}

// Checks only in a child process started by the test below, with KW_CODEPAGE set before start;
// in the normal run there is nothing to check.
TEST(CodePage, StartupChoiceInChild) {
    const char* expected = std::getenv("KW_CODEPAGE_EXPECTED");
    if (expected == nullptr) return;
    EXPECT_EQ(GetSystemCodePage(), static_cast<uint32_t>(std::atoi(expected)));
}

// The variable is read once per process, so each case needs a fresh one. 437 is a number but not a
// supported code page, and utf8 is not a number; both must end at 1252.
TEST(CodePage, EnvironmentChoosesTheCodePageAtStart) {
    struct Case { const char* env; const char* expected; };
    const Case cases[] = {{"KW_CODEPAGE=65001", "65001"}, {"KW_CODEPAGE=28591", "28591"},
                          {"KW_CODEPAGE=437", "1252"}, {"KW_CODEPAGE=utf8", "1252"}};
    for (const Case& c : cases) {
        const std::string expectedVar = std::string("KW_CODEPAGE_EXPECTED=") + c.expected;
        char filter[] = "--gtest_filter=CodePage.StartupChoiceInChild";
        // On Linux this link leads to the running executable, so the child is this same test
        // program.
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, filter, nullptr};
        // The child's whole environment is these two variables; a KW_CODEPAGE set for the parent
        // does not reach it.
        char* envp[] = {const_cast<char*>(c.env), const_cast<char*>(expectedVar.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, exe, nullptr, nullptr, argv, envp), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A gtest program exits with a nonzero status when a test fails, which carries the child's
        // result back here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.env;
    }
}

}  // namespace
}  // namespace kw

/*
 * Converts text by way of single code points: a decoder takes one from UTF-8, UTF-16 or an 8-bit
 * byte, and an encoder appends it in the target form. The public functions loop over these pairs,
 * with shortcuts for pure ASCII and for code page 65001. The overloads without a code page read a
 * process-wide atomic setting, which is filled from the environment on first use and can be
 * replaced later.
 */
#include "platform/CodePage.h"

#include <atomic>
#include <cstdlib>

#include "platform/SysUtils.h"

namespace kw {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` and advances past it. An ill-formed sequence yields U+FFFD and
// advances past its maximal subpart only: the byte that broke it starts the next sequence.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
    // The caller guarantees i < s.size(). At least one byte is consumed per call, so the loops
    // over this function end.
    const unsigned char b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;        // no overlongs
        else if (b == 0xED) hi = 0x9F;   // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;        // no overlongs
        else if (b == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
    } else {
        return kReplacement;  // a continuation byte, C0, C1 or F5..FF
    }
    for (size_t k = 0; k < need; ++k) {
        if (i >= s.size()) return kReplacement;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The offending byte is left unread. In E2 82 41 the first two bytes give one U+FFFD, and
        // the next call returns 'A'.
        if (c < lo || c > hi) return kReplacement;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
        cp = (cp << 6) | (c & 0x3F);
        ++i;
        // The narrowed range applies to the second byte; later ones may be anything in 80..BF.
        lo = 0x80;
        hi = 0xBF;
    }
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Above the BMP the offset from 0x10000 is split into two ten-bit halves: U+1F600 leaves 0xF600,
// whose halves 0x3D and 0x200 give D83D DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// Decodes one code point of UTF-16 at `i`; a lone surrogate yields U+FFFD.
char32_t DecodeUtf16(std::u16string_view s, size_t& i) {
    const char32_t c = s[i++];
    if (c < 0xD800 || c > 0xDFFF) return c;
    // A high surrogate without a low one after it consumes one unit, so the unit that follows is
    // decoded on its own.
    if (c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
        return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    return kReplacement;
}

// Windows-1252 from 0x80 to 0x9F; the unassigned bytes keep their C1 control.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Serves the two single-byte code pages; callers handle UTF-8 before they get here. Latin-1 bytes
// equal their code points.
char32_t ByteToCodePoint(unsigned char b, uint32_t codePage) {
    if (codePage == CP_WINDOWS_1252 && b >= 0x80 && b <= 0x9F) return kCp1252High[b - 0x80];
    return b;
}

char CodePointToByte(char32_t cp, uint32_t codePage) {
    if (cp < 0x80) return static_cast<char>(cp);
    if (codePage == CP_ISO_8859_1) return cp <= 0xFF ? static_cast<char>(cp) : '?';
    if (cp >= 0xA0 && cp <= 0xFF) return static_cast<char>(cp);
    // What is left for Windows-1252 must be found in the table. U+20AC is entry 0 and gives byte
    // 0x80; U+0081 is entry 1 and gives 0x81; U+0080 has no entry and becomes '?'.
    for (int k = 0; k < 32; ++k)
        if (kCp1252High[k] == cp) return static_cast<char>(0x80 + k);
    return '?';
}

void CheckCodePage(uint32_t codePage) {
    if (!IsSupportedCodePage(codePage)) throw EConvertError("Unsupported code page " + std::to_string(codePage));
}

uint32_t StartupCodePage() {
    const char* env = std::getenv("KW_CODEPAGE");
    int32_t cp = 0;
    // An unset variable, text that is not a number, and an unsupported number all fall through to
    // Windows-1252.
    if (env && TryStrToInt(env, cp) && cp > 0 && IsSupportedCodePage(static_cast<uint32_t>(cp)))
        return static_cast<uint32_t>(cp);
    return CP_WINDOWS_1252;
}

// Made on first use, so that conversions during other units' static start-up see it too.
std::atomic<uint32_t>& SystemCodePage() {
    static std::atomic<uint32_t> codePage{StartupCodePage()};
    return codePage;
}

bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // An upper bound: no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) AppendUtf16(out, DecodeUtf8(text, i));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // A starting size, as one UTF-16 unit can need up to three bytes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) AppendUtf8(out, DecodeUtf16(text, i));
    return out;
}

std::string SanitizeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) AppendUtf8(out, DecodeUtf8(text, i));
    return out;
}

bool IsSupportedCodePage(uint32_t codePage) {
    return codePage == CP_WINDOWS_1252 || codePage == CP_ISO_8859_1 || codePage == CP_UTF8;
}

// Relaxed order is enough, because the number stands alone and no other data is published through
// it.
uint32_t GetSystemCodePage() { return SystemCodePage().load(std::memory_order_relaxed); }

void SetSystemCodePage(uint32_t codePage) {
    // Checked before the store, so a refused code page leaves the current one in force.
    CheckCodePage(codePage);
    SystemCodePage().store(codePage, std::memory_order_relaxed);
}

std::string AnsiToUtf8(std::string_view bytes, uint32_t codePage) {
    // Comes before the ASCII shortcut, so an unsupported code page raises even for plain ASCII
    // text.
    CheckCodePage(codePage);
    // ASCII bytes mean the same in all supported code pages and need no conversion.
    if (IsAscii(bytes)) return std::string(bytes);
    if (codePage == CP_UTF8) return SanitizeUtf8(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (char c : bytes) AppendUtf8(out, ByteToCodePoint(static_cast<unsigned char>(c), codePage));
    return out;
}

std::string Utf8ToAnsi(std::string_view text, uint32_t codePage) {
    CheckCodePage(codePage);
    if (IsAscii(text)) return std::string(text);
    if (codePage == CP_UTF8) return SanitizeUtf8(text);
    std::string out;
    out.reserve(text.size());
    // One byte comes out per code point, not per input byte, so a four-byte character becomes a
    // single '?'.
    for (size_t i = 0; i < text.size();) out += CodePointToByte(DecodeUtf8(text, i), codePage);
    return out;
}

std::u16string AnsiToUtf16(std::string_view bytes, uint32_t codePage) {
    CheckCodePage(codePage);
    if (codePage == CP_UTF8) return Utf8ToUtf16(bytes);
    std::u16string out;
    out.reserve(bytes.size());
    // No surrogate pair can be needed here: both single-byte code pages map to code points below
    // 0x10000.
    for (char c : bytes) out += static_cast<char16_t>(ByteToCodePoint(static_cast<unsigned char>(c), codePage));
    return out;
}

std::string Utf16ToAnsi(std::u16string_view text, uint32_t codePage) {
    CheckCodePage(codePage);
    if (codePage == CP_UTF8) return Utf16ToUtf8(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) out += CodePointToByte(DecodeUtf16(text, i), codePage);
    return out;
}

std::string AnsiToUtf8(std::string_view bytes) { return AnsiToUtf8(bytes, GetSystemCodePage()); }
std::string Utf8ToAnsi(std::string_view text) { return Utf8ToAnsi(text, GetSystemCodePage()); }
std::u16string AnsiToUtf16(std::string_view bytes) { return AnsiToUtf16(bytes, GetSystemCodePage()); }
std::string Utf16ToAnsi(std::u16string_view text) { return Utf16ToAnsi(text, GetSystemCodePage()); }

}  // namespace kw

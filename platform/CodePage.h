#pragma once
// Text conversions at the edge: UTF-8 (our text) to and from UTF-16 (the peers' and the data
// tree's wide text) and the process's "system code page" for 8-bit text.
//
// Every conversion is total: invalid input becomes U+FFFD (in Unicode targets) or '?' (in 8-bit
// targets), never an error and never a read beyond the input.

#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

// Code pages the process can use for 8-bit text.
constexpr uint32_t CP_WINDOWS_1252 = 1252;
constexpr uint32_t CP_ISO_8859_1 = 28591;
constexpr uint32_t CP_UTF8 = 65001;

// Invalid sequences, overlong forms, encoded surrogates and values above U+10FFFF become one
// U+FFFD for each maximal ill-formed subpart (the Unicode standard's recommended practice).
std::u16string Utf8ToUtf16(std::string_view text);
// A surrogate that is not part of a pair becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// The same text as valid UTF-8: well-formed input is returned unchanged.
std::string SanitizeUtf8(std::string_view text);

// The system code page: Windows-1252 unless the environment variable KW_CODEPAGE named another
// supported one (1252, 28591 or 65001) when the process started.
uint32_t GetSystemCodePage();
// Raises EConvertError for a code page we cannot convert.
void SetSystemCodePage(uint32_t codePage);
bool IsSupportedCodePage(uint32_t codePage);

// 8-bit text in the system code page (or the one given). In Windows-1252 the five unassigned bytes
// 0x81, 0x8D, 0x8F, 0x90 and 0x9D stand for the C1 controls of the same number, so every byte
// string survives a round trip; characters the code page lacks become '?'.
std::string AnsiToUtf8(std::string_view bytes);
std::string AnsiToUtf8(std::string_view bytes, uint32_t codePage);
std::string Utf8ToAnsi(std::string_view text);
std::string Utf8ToAnsi(std::string_view text, uint32_t codePage);
std::u16string AnsiToUtf16(std::string_view bytes);
std::u16string AnsiToUtf16(std::string_view bytes, uint32_t codePage);
std::string Utf16ToAnsi(std::u16string_view text);
std::string Utf16ToAnsi(std::u16string_view text, uint32_t codePage);

}  // namespace kw

// Text encodings of the support library: Base64 (RFC 4648 standard alphabet) with optional
// line breaks, percent-encoding of everything outside the RFC 3986 unreserved set, XML escaping
// of the five predefined entities and ASCII lower-casing. The matching percent-decoder is
// UrlDecode (utils.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kwlib {

// A line holds |lineLength| / 4 quartets; when that is 0 there are no breaks, otherwise every
// line ends with "\n" (lineLength > 0) or "\r\n" (lineLength < 0), the last one included.
std::string Base64Encode(const void* data, std::size_t length, int32_t lineLength);
std::string Base64Encode(const std::string& text, int32_t lineLength);
std::string Base64Encode(const std::vector<uint8_t>& bytes, int32_t lineLength);

// The strict reader: the alphabet and "=" characters must form whole groups of four (else the
// result is empty); every other byte (line breaks, blanks) is skipped.
std::vector<uint8_t> Base64Decode(const void* data, std::size_t length);
std::vector<uint8_t> Base64Decode(const std::string& text);
std::vector<uint8_t> Base64Decode(const std::vector<uint8_t>& bytes);

// Bytes outside "A-Za-z0-9-_.~" become "%XX" (upper-case digits).
std::string UrlEncode(const std::string& text);
// " & ' < > become &quot; &amp; &apos; &lt; &gt;; nothing else changes.
std::string XmlEscape(const std::string& text);
// "A" to "Z" become lower case; every other byte stays.
void ToLowerInPlace(std::string& text);

}  // namespace kwlib

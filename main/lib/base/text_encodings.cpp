/*
 * Converts bytes and text to and from Base64, and escapes text for URLs and XML. The string and
 * vector overloads forward to the pointer versions, which do the work in groups of three bytes or
 * four characters. Apart from ToLowerInPlace, which edits its argument, the functions build a new
 * result and leave the input alone. They share no mutable state of their own.
 */
#include "main/lib/base/text_encodings.h"

#include <algorithm>
#include <cstdlib>

#include "main/lib/base/constant_tables.h"

namespace kwlib {

std::string Base64Encode(const void* data, std::size_t length, int32_t lineLength) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (length == 0) return std::string();
    // The size of lineLength sets the line width, rounded down to whole quartets, and its sign
    // picks the line end: -10 gives two quartets, or 8 characters, and then CR LF. Values from -3
    // to 3 give zero quartets, which means no line ends at all. Widening before llabs keeps the
    // smallest int32_t in range.
    const std::size_t quartetsPerLine = static_cast<std::size_t>(std::llabs(static_cast<long long>(lineLength)) / 4);
    const char* lineEnd = lineLength < 0 ? "\r\n" : "\n";
    const std::size_t lineEndSize = lineLength < 0 ? 2 : 1;
    const std::size_t quartets = (length + 2) / 3;

    std::string text;
    // An upper bound: 7 bytes at -10 make 3 quartets, so 12 + (3 / 2 + 1) * 2 = 16 characters.
    text.reserve(4 * quartets + (quartetsPerLine ? (quartets / quartetsPerLine + 1) * lineEndSize : 0));
    std::size_t onLine = 0;
    for (std::size_t i = 0; i < length; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, length - i);
        // Packs up to three bytes into 24 bits, with missing ones as zero. The two bytes 77 and 97
        // give the indices 19, 22 and 4, and the fourth character becomes padding.
        const uint32_t group = static_cast<uint32_t>(p[i]) << 16 | (n > 1 ? static_cast<uint32_t>(p[i + 1]) << 8 : 0) |
                               (n > 2 ? p[i + 2] : 0);
        text.push_back(kBase64Alphabet[group >> 18]);
        text.push_back(kBase64Alphabet[(group >> 12) & 63]);
        text.push_back(n > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=');
        text.push_back(n > 2 ? kBase64Alphabet[group & 63] : '=');
        if (quartetsPerLine && ++onLine == quartetsPerLine) {
            text.append(lineEnd, lineEndSize);
            onLine = 0;
        }
    }
    // Ends a partly filled last line. A full one was ended in the loop and left onLine at 0, so no
    // empty line follows.
    if (quartetsPerLine && onLine) text.append(lineEnd, lineEndSize);
    return text;
}

std::string Base64Encode(const std::string& text, int32_t lineLength) {
    return Base64Encode(text.data(), text.size(), lineLength);
}

std::string Base64Encode(const std::vector<uint8_t>& bytes, int32_t lineLength) {
    return Base64Encode(bytes.data(), bytes.size(), lineLength);
}

std::vector<uint8_t> Base64Decode(const void* data, std::size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    const uint8_t* table = Base64DecodeTable();
    std::size_t usable = 0;
    for (std::size_t i = 0; i < length; ++i)
        if (table[p[i]] != 255) ++usable;
    // Characters the table marks 255 are skipped and do not count. If the rest is no multiple of
    // four, the result is empty; nothing is decoded in part.
    if (usable == 0 || usable % 4 != 0) return {};

    std::vector<uint8_t> bytes;
    bytes.reserve(usable / 4 * 3);
    uint8_t v[4];
    bool pad[4];
    int count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t value = table[p[i]];
        if (value == 255) continue;
        v[count] = value;
        pad[count] = p[i] == '=';
        if (++count < 4) continue;
        count = 0;
        // Joins the four 6-bit values back into bytes: 19, 22 and 4 give 19 * 4 + 1 = 77, then 6 *
        // 16 + 1 = 97.
        bytes.push_back(static_cast<uint8_t>(v[0] * 4 + v[1] / 16));
        // Padding ends only its own quartet; the loop goes on, so quartets after it are decoded
        // too.
        if (pad[2] && pad[3]) continue;
        bytes.push_back(static_cast<uint8_t>((v[1] % 16) * 16 + v[2] / 4));
        if (pad[3]) continue;
        bytes.push_back(static_cast<uint8_t>((v[2] % 4) * 64 + v[3]));
    }
    return bytes;
}

std::vector<uint8_t> Base64Decode(const std::string& text) { return Base64Decode(text.data(), text.size()); }

std::vector<uint8_t> Base64Decode(const std::vector<uint8_t>& bytes) { return Base64Decode(bytes.data(), bytes.size()); }

// Also encodes separators such as '/' and '&', so pass it a single URL component and not a whole
// address. Multi-byte characters are encoded byte by byte.
std::string UrlEncode(const std::string& text) {
    static const char kUpperHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, a byte from 0x80 up would be negative and c >> 4 would index
        // before the digit table; unsigned, 0xE9 becomes %E9.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                                c == '_' || c == '.' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kUpperHex[c >> 4]);
            out.push_back(kUpperHex[c & 15]);
        }
    }
    return out;
}

// Reads the input once and writes elsewhere, so the '&' of an inserted entity is not escaped
// again. A second call would do that, turning "&lt;" into "&amp;lt;".
std::string XmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// Changes only ASCII letters, whatever the locale; the bytes of multi-byte UTF-8 characters stay
// as they are.
void ToLowerInPlace(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace kwlib

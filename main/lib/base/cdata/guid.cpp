#include "main/lib/base/cdata/guid.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "main/lib/base/cdata/token_container.h"

namespace kwlib {

namespace {

// Byte positions in the order the text shows them; -1 marks a dash.
constexpr int kTextOrder[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each byte takes one or two hex digits; the dashes must match. Stops at the first mismatch.
void ReadUnbraced(uint8_t* bytes, const char* p) noexcept {
    for (int slot : kTextOrder) {
        if (slot < 0) {
            if (*p != '-') return;
            ++p;
            continue;
        }
        int hi = HexValue(*p);
        if (hi < 0) return;
        ++p;
        int lo = HexValue(*p);
        if (lo < 0) {
            bytes[slot] = static_cast<uint8_t>(hi);
            continue;
        }
        ++p;
        bytes[slot] = static_cast<uint8_t>(hi * 16 + lo);
    }
}

}  // namespace

CGuid::CGuid(CGuid&& other) noexcept {
    std::memcpy(m_bytes, other.m_bytes, kSize);
    std::memset(other.m_bytes, 0, kSize);
}

CGuid& CGuid::operator=(CGuid&& other) noexcept {
    if (this != &other) {
        std::memcpy(m_bytes, other.m_bytes, kSize);
        std::memset(other.m_bytes, 0, kSize);
    }
    return *this;
}

CGuid::CGuid(const std::string& bracedText) noexcept : m_bytes{} {
    // Only a real opening brace is passed over: an unbraced text must not lose its first digit.
    const char* p = bracedText.c_str();
    if (*p == '{') ++p;
    ReadUnbraced(m_bytes, p);
}

void CGuid::Parse(const char* text) noexcept {
    std::memset(m_bytes, 0, kSize);
    if (text) ReadUnbraced(m_bytes, text);
}

CGuid& CGuid::Generate() noexcept {
    std::size_t got = 0;
    while (got < kSize) {
        ssize_t n = getrandom(m_bytes + got, kSize - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < kSize) {
        std::random_device rd;
        for (std::size_t i = got; i < kSize; ++i) m_bytes[i] = static_cast<uint8_t>(rd());
    }
    m_bytes[7] = static_cast<uint8_t>((m_bytes[7] & 0x0F) | 0x40);  // version 4 (Data3 high nibble)
    m_bytes[8] = static_cast<uint8_t>((m_bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return *this;
}

CGuid CGuid::Create() noexcept {
    CGuid g;
    g.Generate();
    return g;
}

std::string CGuid::ToString() const {
    char text[39];
    const uint8_t* b = m_bytes;
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

GUID CGuid::ToGUID() const noexcept {
    GUID g;
    g.Data1 = static_cast<uint32_t>(m_bytes[0]) | static_cast<uint32_t>(m_bytes[1]) << 8 |
              static_cast<uint32_t>(m_bytes[2]) << 16 | static_cast<uint32_t>(m_bytes[3]) << 24;
    g.Data2 = static_cast<uint16_t>(m_bytes[4] | m_bytes[5] << 8);
    g.Data3 = static_cast<uint16_t>(m_bytes[6] | m_bytes[7] << 8);
    std::memcpy(g.Data4, m_bytes + 8, 8);
    return g;
}

bool CGuid::IsZero() const noexcept {
    for (uint8_t b : m_bytes)
        if (b) return false;
    return true;
}

uint32_t CGuid::Hash() const noexcept { return StringHash(reinterpret_cast<const char*>(m_bytes), kSize); }

uint64_t CGuid::Hash64() const noexcept {
    const char* p = reinterpret_cast<const char*>(m_bytes);
    return static_cast<uint64_t>(StringHash(p, 8)) | static_cast<uint64_t>(StringHash(p + 8, 8)) << 32;
}

bool operator==(const CGuid& a, const CGuid& b) noexcept { return std::memcmp(a.m_bytes, b.m_bytes, CGuid::kSize) == 0; }

CMacAddress::CMacAddress(uint64_t value) noexcept {
    for (int i = 0; i < 6; ++i) m_bytes[i] = static_cast<uint8_t>(value >> (8 * (5 - i)));
}

uint64_t CMacAddress::ToUInt64() const noexcept {
    uint64_t v = 0;
    for (uint8_t b : m_bytes) v = v << 8 | b;
    return v;
}

std::string CMacAddress::ToString() const {
    char text[18];
    const uint8_t* b = m_bytes;
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}

std::string CMacAddress::ToShortString() const {
    char text[7];
    std::snprintf(text, sizeof text, "%02x%02x%02x", m_bytes[3], m_bytes[4], m_bytes[5]);
    return text;
}

bool operator==(const CMacAddress& a, const CMacAddress& b) noexcept { return std::memcmp(a.m_bytes, b.m_bytes, 6) == 0; }

}  // namespace kwlib

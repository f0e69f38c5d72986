#include "platform/Guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/SysUtils.h"

namespace kw {

std::array<uint8_t, 16> TGUID::ToBytes() const {
    std::array<uint8_t, 16> b{};
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(D1 >> (8 * i));
    b[4] = static_cast<uint8_t>(D2);
    b[5] = static_cast<uint8_t>(D2 >> 8);
    b[6] = static_cast<uint8_t>(D3);
    b[7] = static_cast<uint8_t>(D3 >> 8);
    std::memcpy(&b[8], D4.data(), 8);
    return b;
}

TGUID TGUID::FromBytes(const uint8_t* b) {
    TGUID g;
    g.D1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    g.D2 = static_cast<uint16_t>(b[4] | b[5] << 8);
    g.D3 = static_cast<uint16_t>(b[6] | b[7] << 8);
    std::memcpy(g.D4.data(), b + 8, 8);
    return g;
}

std::string TGUID::ToString() const {
    // Device lists format thousands of IDs, so this avoids the printf machinery.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(38, '-');
    char* p = text.data();
    auto put = [&p](uint32_t v, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *p++ = kHex[(v >> shift) & 0xF];
    };
    *p++ = '{';
    put(D1, 8);
    ++p;
    put(D2, 4);
    ++p;
    put(D3, 4);
    ++p;
    put(D4[0], 2);
    put(D4[1], 2);
    ++p;
    for (size_t i = 2; i < 8; ++i) put(D4[i], 2);
    *p = '}';
    return text;
}

bool TGUID::TryParse(std::string_view t, TGUID& guid) { return TryParseGuidText(t, guid); }

TGUID TGUID::Parse(std::string_view text) {
    TGUID g;
    if (!TryParse(text, g)) throw EConvertError("'" + std::string(text) + "' is not a valid GUID value");
    return g;
}

TGUID TGUID::NewGuid() {
    uint8_t b[16];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EOSError(std::string("getrandom failed: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    TGUID g = FromBytes(b);
    g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);              // version 4
    g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);              // RFC 4122 variant
    return g;
}

std::strong_ordering operator<=>(const TGUID& a, const TGUID& b) {
    if (auto c = a.D1 <=> b.D1; c != 0) return c;
    if (auto c = a.D2 <=> b.D2; c != 0) return c;
    if (auto c = a.D3 <=> b.D3; c != 0) return c;
    return a.D4 <=> b.D4;
}

}  // namespace kw

size_t std::hash<kw::TGUID>::operator()(const kw::TGUID& g) const noexcept {
    uint64_t lo = 0;
    std::memcpy(&lo, g.D4.data(), 8);
    uint64_t hi = uint64_t(g.D1) << 32 | uint64_t(g.D2) << 16 | g.D3;
    return static_cast<size_t>(hi * 0x9E3779B97F4A7C15ull ^ lo);
}

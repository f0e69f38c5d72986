#pragma once
// Stand-in for the Win32 GUID: the 16-byte record, its text form and random creation.

#include <array>
#if __cplusplus > 201703L
#include <compare>
#endif
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kw {

struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    std::array<uint8_t, 8> D4{};

    // The memory form: D1, D2, D3 little-endian, then D4 as it stands (16 bytes).
    std::array<uint8_t, 16> ToBytes() const;
    static TGUID FromBytes(const uint8_t* bytes16);

    // "{9382B5E9-7672-4720-A4C9-27ECE8992E27}", upper-case hex.
    std::string ToString() const;
    // Accepts the braced form in either case; false for anything else.
    static bool TryParse(std::string_view text, TGUID& guid);
    // As TryParse; raises EConvertError ("'%s' is not a valid GUID value").
    static TGUID Parse(std::string_view text);
    // A new random (version 4) GUID from the system's random source.
    static TGUID NewGuid();

    bool IsEmpty() const { return *this == TGUID{}; }

    // The literal form, for interface IDs: KW_GUID("{...}").
    static constexpr TGUID FromLiteral(const char (&text)[39]);

#if __cplusplus > 201703L
    friend bool operator==(const TGUID&, const TGUID&) = default;
    friend std::strong_ordering operator<=>(const TGUID& a, const TGUID& b);
#else
    // The public COM header is also read by C++17 clients.
    friend constexpr bool operator==(const TGUID& a, const TGUID& b) {
        bool same = a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3;
        for (size_t i = 0; i < 8; ++i) same = same && a.D4[i] == b.D4[i];
        return same;
    }
    friend constexpr bool operator!=(const TGUID& a, const TGUID& b) { return !(a == b); }
#endif
};

constexpr TGUID GUID_NULL{};

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in either case; usable at compile time.
constexpr bool TryParseGuidText(std::string_view t, TGUID& guid) {
    if (t.size() != 38 || t[0] != '{' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-' || t[37] != '}')
        return false;
    bool ok = true;
    auto read = [&](size_t pos, int digits) {
        uint32_t v = 0;
        for (int i = 0; i < digits; ++i) {
            char c = t[pos + static_cast<size_t>(i)];
            uint32_t h = c >= '0' && c <= '9'   ? uint32_t(c - '0')
                         : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
                                                : (ok = false, 0u);
            v = (v << 4) | h;
        }
        return v;
    };
    TGUID g;
    g.D1 = read(1, 8);
    g.D2 = static_cast<uint16_t>(read(10, 4));
    g.D3 = static_cast<uint16_t>(read(15, 4));
    g.D4[0] = static_cast<uint8_t>(read(20, 2));
    g.D4[1] = static_cast<uint8_t>(read(22, 2));
    for (size_t i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(read(25 + 2 * i, 2));
    if (!ok) return false;
    guid = g;
    return true;
}

constexpr TGUID TGUID::FromLiteral(const char (&text)[39]) {
    TGUID g;
    if (!TryParseGuidText(std::string_view(text, 38), g)) throw "invalid GUID literal";
    return g;
}

}  // namespace kw

#define KW_GUID(text) (::kw::TGUID::FromLiteral(text))

template <>
struct std::hash<kw::TGUID> {
    size_t operator()(const kw::TGUID& g) const noexcept;
};

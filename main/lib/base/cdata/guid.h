// CGuid: the library's 16-byte identifier in the layout of the Windows GUID structure (first
// three groups little-endian, the last eight bytes in text order); CMacAddress: a six-byte MAC
// address, byte 0 the most significant.
#pragma once

#include <cstdint>
#include <string>

namespace kwlib {

// The Windows structure, for callers that hand the value to such code.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

class CGuid {
public:
    static constexpr std::size_t kSize = 16;

    CGuid() noexcept : m_bytes{} {}
    CGuid(const CGuid&) noexcept = default;
    CGuid& operator=(const CGuid&) noexcept = default;
    // The source becomes the zero GUID.
    CGuid(CGuid&& other) noexcept;
    CGuid& operator=(CGuid&& other) noexcept;
    // Braced text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; the braces are optional. Reading
    // stops quietly at the first character that does not fit, leaving the rest zero.
    explicit CGuid(const std::string& bracedText) noexcept;
    // Every one of the 16 bytes becomes `value` (0 gives the zero GUID).
    CGuid& operator=(uint8_t value) noexcept {
        for (uint8_t& b : m_bytes) b = value;
        return *this;
    }

    // All bytes zero, then the unbraced text read as far as it fits.
    void Parse(const char* text) noexcept;
    // A new random GUID (version 4) in place; returns *this.
    CGuid& Generate() noexcept;
    static CGuid Create() noexcept;

    // "{%02X...}" upper case, 38 characters.
    std::string ToString() const;
    GUID ToGUID() const noexcept;
    const uint8_t* Bytes() const noexcept { return m_bytes; }
    uint8_t* Bytes() noexcept { return m_bytes; }
    bool IsZero() const noexcept;

    uint32_t Hash() const noexcept;
    uint64_t Hash64() const noexcept;

    friend bool operator==(const CGuid& a, const CGuid& b) noexcept;
    friend bool operator!=(const CGuid& a, const CGuid& b) noexcept { return !(a == b); }

private:
    uint8_t m_bytes[kSize];
};

class CMacAddress {
public:
    CMacAddress() noexcept : m_bytes{} {}
    // The low 48 bits, most significant first.
    explicit CMacAddress(uint64_t value) noexcept;

    uint64_t ToUInt64() const noexcept;
    // "00:11:22:33:44:55", lower case.
    std::string ToString() const;
    // Bytes 3 to 5 as six lower-case digits.
    std::string ToShortString() const;
    const uint8_t* Bytes() const noexcept { return m_bytes; }
    uint8_t* Bytes() noexcept { return m_bytes; }

    friend bool operator==(const CMacAddress& a, const CMacAddress& b) noexcept;

private:
    uint8_t m_bytes[6];
};

}  // namespace kwlib

template <>
struct std::hash<kwlib::CGuid> {
    std::size_t operator()(const kwlib::CGuid& g) const noexcept { return g.Hash(); }
};

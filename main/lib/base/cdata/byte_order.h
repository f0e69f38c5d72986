// Little-endian reads and writes of the data tree's byte forms, and the name framing rule they
// share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kwlib::byteorder {

inline uint16_t Le16(const unsigned char* p) noexcept { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const unsigned char* p) noexcept {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t Le64(const unsigned char* p) noexcept {
    return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

inline char* Put16(char* out, uint16_t v) noexcept {
    out[0] = static_cast<char>(v);
    out[1] = static_cast<char>(v >> 8);
    return out + 2;
}
inline char* Put32(char* out, uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out + 4;
}
inline char* Put64(char* out, uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out + 8;
}

// A name length is one byte: longer names are cut to 255 bytes, in sizing and writing alike.
inline std::size_t FramedNameLength(std::string_view name) noexcept { return std::min<std::size_t>(name.size(), 255); }

}  // namespace kwlib::byteorder

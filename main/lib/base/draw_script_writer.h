// Appends one draw-script command to a byte buffer: the buffer grows by the command's whole size
// first (so a failed allocation leaves the stream untouched), then the fields are stored
// little-endian. Coordinates and sizes are the low 16 bits of their 32-bit values, a colour is 4
// bytes and a palette code 1. Shared by every writer of the draw-script stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kwlib {

class CDrawCommand {
public:
    CDrawCommand(std::vector<uint8_t>& buffer, std::size_t size) : m_buffer(buffer), m_at(buffer.size()) {
        buffer.resize(m_at + size);
    }
    CDrawCommand& U8(uint8_t v) {
        m_buffer[m_at++] = v;
        return *this;
    }
    CDrawCommand& U16(uint32_t v) {
        U8(static_cast<uint8_t>(v));
        return U8(static_cast<uint8_t>(v >> 8));
    }
    CDrawCommand& I16(int32_t v) { return U16(static_cast<uint32_t>(v)); }
    CDrawCommand& U32(uint32_t v) {
        U16(v & 0xFFFFu);
        return U16(v >> 16);
    }
    CDrawCommand& Colour(uint8_t code) { return U8(code); }
    CDrawCommand& Colour(uint32_t colour) { return U32(colour); }
    template <class P>
    CDrawCommand& Point(const P& p) {
        return I16(p.x).I16(p.y);
    }
    CDrawCommand& Rect(int32_t left, int32_t top, int32_t width, int32_t height) {
        return I16(left).I16(top).I16(width).I16(height);
    }
    CDrawCommand& Bytes(const void* bytes, std::size_t n) {
        if (n) std::memcpy(&m_buffer[m_at], bytes, n);
        m_at += n;
        return *this;
    }

private:
    std::vector<uint8_t>& m_buffer;
    std::size_t m_at;
};

}  // namespace kwlib

// SHA-1 (FIPS 180-1): an incremental digest object and a one-call form.
//
// States: accumulating (after construction or Clear), computed (after the first successful
// GetDigest; further GetDigest calls give the same words) and corrupted (an append after the
// digest was computed, or a message longer than 2^64 - 1 bits): appends then do nothing and
// GetDigest returns false until Clear.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kwlib {

class SHA1 {
public:
    SHA1() { Clear(); }
    virtual ~SHA1() = default;

    void Clear();

    void Append(const char* data, std::size_t length) { Append(reinterpret_cast<const unsigned char*>(data), length); }
    void Append(const unsigned char* data, std::size_t length);
    void AppendByte(char byte) { AppendByte(static_cast<unsigned char>(byte)); }
    void AppendByte(unsigned char byte) { Append(&byte, 1); }

    // A zero-terminated string up to its terminator, or one byte.
    SHA1& operator<<(const char* text);
    SHA1& operator<<(const unsigned char* text) { return *this << reinterpret_cast<const char*>(text); }
    SHA1& operator<<(char byte) {
        AppendByte(byte);
        return *this;
    }
    SHA1& operator<<(unsigned char byte) {
        AppendByte(byte);
        return *this;
    }

    // False when corrupted; otherwise finishes the digest on the first call and copies H0 to
    // H4 into `out`.
    bool GetDigest(uint32_t out[5]);

private:
    void CompressBlock();
    void PadAndFinish();

    uint32_t h[5];
    uint32_t lengthLow;
    uint32_t lengthHigh;
    uint8_t block[64];
    int32_t blockIndex;
    bool computed;
    bool corrupted;
};

// H0 to H4 each with its bytes reversed: on a little-endian machine the twenty bytes of the
// array are the digest in standard order.
std::array<uint32_t, 5> Sha1Digest(const void* data, std::size_t length);

}  // namespace kwlib

#include "main/lib/base/utils/md5/sha1.h"

#include <algorithm>
#include <cstring>

namespace kwlib {

namespace {
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

void SHA1::Clear() {
    h[0] = 0x67452301;
    h[1] = 0xEFCDAB89;
    h[2] = 0x98BADCFE;
    h[3] = 0x10325476;
    h[4] = 0xC3D2E1F0;
    lengthLow = 0;
    lengthHigh = 0;
    std::memset(block, 0, sizeof block);
    blockIndex = 0;
    computed = false;
    corrupted = false;
}

void SHA1::Append(const unsigned char* data, std::size_t length) {
    if (length == 0) return;
    if (computed) corrupted = true;
    if (corrupted) return;
    // The bit length must stay below 2^64: a message that would pass it corrupts the object.
    const uint64_t bits = (static_cast<uint64_t>(lengthHigh) << 32) | lengthLow;
    if (length > (UINT64_MAX - bits) / 8) {
        corrupted = true;
        return;
    }
    const uint64_t newBits = bits + 8 * static_cast<uint64_t>(length);
    lengthLow = static_cast<uint32_t>(newBits);
    lengthHigh = static_cast<uint32_t>(newBits >> 32);

    while (length > 0) {
        const std::size_t take = std::min<std::size_t>(64 - static_cast<std::size_t>(blockIndex), length);
        std::memcpy(block + blockIndex, data, take);
        blockIndex += static_cast<int32_t>(take);
        data += take;
        length -= take;
        if (blockIndex == 64) CompressBlock();
    }
}

SHA1& SHA1::operator<<(const char* text) {
    if (text) Append(text, std::strlen(text));
    return *this;
}

bool SHA1::GetDigest(uint32_t out[5]) {
    if (corrupted) return false;
    if (!computed) {
        PadAndFinish();
        computed = true;
    }
    std::memcpy(out, h, sizeof h);
    return true;
}

void SHA1::CompressBlock() {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = static_cast<uint32_t>(block[4 * t]) << 24 | static_cast<uint32_t>(block[4 * t + 1]) << 16 |
               static_cast<uint32_t>(block[4 * t + 2]) << 8 | block[4 * t + 3];
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    auto round = [&](uint32_t f, uint32_t k, uint32_t wt) {
        const uint32_t temp = Rotl(a, 5) + f + e + wt + k;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    };
    for (int t = 0; t < 20; ++t) round((b & c) | (~b & d), 0x5A827999, w[t]);
    for (int t = 20; t < 40; ++t) round(b ^ c ^ d, 0x6ED9EBA1, w[t]);
    for (int t = 40; t < 60; ++t) round((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[t]);
    for (int t = 60; t < 80; ++t) round(b ^ c ^ d, 0xCA62C1D6, w[t]);

    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    blockIndex = 0;
}

void SHA1::PadAndFinish() {
    block[blockIndex++] = 0x80;
    if (blockIndex > 56) {
        std::memset(block + blockIndex, 0, 64 - static_cast<std::size_t>(blockIndex));
        CompressBlock();
    }
    std::memset(block + blockIndex, 0, 56 - static_cast<std::size_t>(blockIndex));
    for (int i = 0; i < 4; ++i) {
        block[56 + i] = static_cast<uint8_t>(lengthHigh >> (24 - 8 * i));
        block[60 + i] = static_cast<uint8_t>(lengthLow >> (24 - 8 * i));
    }
    CompressBlock();
}

std::array<uint32_t, 5> Sha1Digest(const void* data, std::size_t length) {
    SHA1 sha;
    sha.Append(static_cast<const unsigned char*>(data), length);
    uint32_t h[5] = {};
    sha.GetDigest(h);
    std::array<uint32_t, 5> words{};
    for (int i = 0; i < 5; ++i) words[i] = __builtin_bswap32(h[i]);
    return words;
}

}  // namespace kwlib

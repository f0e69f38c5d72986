/*
 * Computes SHA-1 over a message that may arrive in pieces. Appended bytes gather in a 64-byte
 * block that is compressed as soon as it fills; the first request for the digest pads the last
 * block, after which the chaining words hold the result. Two flags guard the order of calls: a
 * non-empty append after the digest marks the object corrupted, and it then refuses data and
 * digests until it is cleared. Sha1Digest runs the whole sequence for data held in one piece and
 * returns the words with their bytes reversed.
 */
#include "main/lib/base/utils/md5/sha1.h"

#include <algorithm>
#include <cstring>

namespace kwlib {

namespace {
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

// Besides the chaining words and the length, both flags are reset, which is what makes a finished
// or corrupted object usable again.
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
    // Must come before the test of `computed`, so that an empty append after the digest does no
    // harm.
    if (length == 0) return;
    // The padding is already mixed into the chaining words by then, so the message can't be
    // continued.
    if (computed) corrupted = true;
    if (corrupted) return;
    // The bit length must stay below 2^64: a message that would pass it corrupts the object.
    const uint64_t bits = (static_cast<uint64_t>(lengthHigh) << 32) | lengthLow;
    // Dividing the remaining room avoids the overflow that multiplying the length could cause.
    // With 2^64 - 16 bits counted, the room is 15 / 8 = 1, so one more byte is accepted and two
    // are not.
    if (length > (UINT64_MAX - bits) / 8) {
        corrupted = true;
        return;
    }
    const uint64_t newBits = bits + 8 * static_cast<uint64_t>(length);
    lengthLow = static_cast<uint32_t>(newBits);
    lengthHigh = static_cast<uint32_t>(newBits >> 32);

    while (length > 0) {
        // With 60 bytes in the block and 70 to add, the rounds take 4, 64 and 2 bytes.
        const std::size_t take = std::min<std::size_t>(64 - static_cast<std::size_t>(blockIndex), length);
        std::memcpy(block + blockIndex, data, take);
        blockIndex += static_cast<int32_t>(take);
        data += take;
        length -= take;
        // CompressBlock sets blockIndex back to 0, so the block is never left full. The next round
        // and PadAndFinish both count on a free byte.
        if (blockIndex == 64) CompressBlock();
    }
}

SHA1& SHA1::operator<<(const char* text) {
    // A null pointer counts as no text. Data with zero bytes inside needs Append with a length,
    // because strlen stops at the first one.
    if (text) Append(text, std::strlen(text));
    return *this;
}

bool SHA1::GetDigest(uint32_t out[5]) {
    if (corrupted) return false;
    // Padding changes the block and the chaining words, so it may happen only once; later calls
    // just copy the finished words. A corrupted object returns before `out` is written.
    if (!computed) {
        PadAndFinish();
        computed = true;
    }
    std::memcpy(out, h, sizeof h);
    return true;
}

// Needs a full block of 64 bytes and leaves an empty one. The words are read with the highest byte
// first, the opposite of MD5.
void SHA1::CompressBlock() {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t)
        w[t] = static_cast<uint32_t>(block[4 * t]) << 24 | static_cast<uint32_t>(block[4 * t + 1]) << 16 |
               static_cast<uint32_t>(block[4 * t + 2]) << 8 | block[4 * t + 3];

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // Fully unrolled rounds; the variables rotate their roles instead of being shifted, and the
    // message schedule is a ring of 16 words.
#define KW_SHA1_W(t) (w[(t) & 15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// Selects bit by bit: c where b is 1, d where b is 0.
#define KW_SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define KW_SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// The majority of the three bits: 1 where at least two of them are 1.
#define KW_SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// One round: e takes the new value and b is rotated in place, while a, c and d stay as they are.
// `wt` appears just once in the expansion, which matters because KW_SHA1_W writes to the ring.
#define KW_SHA1_R(a, b, c, d, e, f, k, wt) \
    e += Rotl(a, 5) + f(b, c, d) + (wt) + (k);  \
    b = Rotl(b, 30)
    // The next round names the variable just computed, e, as its first argument, and so on round
    // by round. After five rounds the names are back in their roles, and as 80 is a multiple of 5,
    // a to e match h[0] to h[4] at the end.
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F1, 0x5A827999, w[0]);
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F1, 0x5A827999, w[1]);
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F1, 0x5A827999, w[2]);
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F1, 0x5A827999, w[3]);
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F1, 0x5A827999, w[4]);
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F1, 0x5A827999, w[5]);
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F1, 0x5A827999, w[6]);
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F1, 0x5A827999, w[7]);
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F1, 0x5A827999, w[8]);
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F1, 0x5A827999, w[9]);
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F1, 0x5A827999, w[10]);
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F1, 0x5A827999, w[11]);
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F1, 0x5A827999, w[12]);
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F1, 0x5A827999, w[13]);
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F1, 0x5A827999, w[14]);
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F1, 0x5A827999, w[15]);
    // From here each word is made from those 3, 8, 14 and 16 places back; the last still sits in
    // the slot about to be overwritten. For t = 16 these are slots 13, 8, 2 and 0. The rounds must
    // therefore run in ascending order with none left out or repeated.
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F1, 0x5A827999, KW_SHA1_W(16));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F1, 0x5A827999, KW_SHA1_W(17));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F1, 0x5A827999, KW_SHA1_W(18));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F1, 0x5A827999, KW_SHA1_W(19));
    // Rounds 20 to 39 change to the plain exclusive or and a new constant; the schedule simply
    // runs on.
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(20));
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(21));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(22));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(23));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(24));
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(25));
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(26));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(27));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(28));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(29));
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(30));
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(31));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(32));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(33));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(34));
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(35));
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(36));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(37));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(38));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F2, 0x6ED9EBA1, KW_SHA1_W(39));
    // Rounds 40 to 59 use the majority function.
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(40));
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(41));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(42));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(43));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(44));
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(45));
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(46));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(47));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(48));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(49));
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(50));
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(51));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(52));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(53));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(54));
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(55));
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(56));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(57));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(58));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F3, 0x8F1BBCDC, KW_SHA1_W(59));
    // Rounds 60 to 79 return to the exclusive or, with a constant of their own.
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(60));
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(61));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(62));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(63));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(64));
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(65));
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(66));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(67));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(68));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(69));
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(70));
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(71));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(72));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(73));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(74));
    KW_SHA1_R(a, b, c, d, e, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(75));
    KW_SHA1_R(e, a, b, c, d, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(76));
    KW_SHA1_R(d, e, a, b, c, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(77));
    KW_SHA1_R(c, d, e, a, b, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(78));
    KW_SHA1_R(b, c, d, e, a, KW_SHA1_F2, 0xCA62C1D6, KW_SHA1_W(79));
#undef KW_SHA1_R
#undef KW_SHA1_F3
#undef KW_SHA1_F2
#undef KW_SHA1_F1
#undef KW_SHA1_W

    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    blockIndex = 0;
}

void SHA1::PadAndFinish() {
    // There is room for this byte because Append never leaves the block full.
    block[blockIndex++] = 0x80;
    // The last 8 bytes are reserved for the length. A tail of 55 bytes brings the index to 56 and
    // still fits; 56 bytes bring it to 57, so this block is filled with zeros and compressed, and
    // the length goes into another one.
    if (blockIndex > 56) {
        std::memset(block + blockIndex, 0, 64 - static_cast<std::size_t>(blockIndex));
        CompressBlock();
    }
    // After the extra block the index is 0 and 56 zeros are written; at index 56 none are.
    std::memset(block + blockIndex, 0, 56 - static_cast<std::size_t>(blockIndex));
    // The high word comes first and each word starts with its top byte: for "abc" the 24 bits end
    // up as 0x18 in block[63].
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
    // Reversing the bytes puts them in digest order in the memory of a little-endian machine:
    // 0xa9993e36 becomes 0x363e99a9, which is stored as a9 99 3e 36.
    for (int i = 0; i < 5; ++i) words[i] = __builtin_bswap32(h[i]);
    return words;
}

}  // namespace kwlib

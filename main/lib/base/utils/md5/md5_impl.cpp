/*
 * Computes MD5 along two routes that share one context, one compression step and one finish. The
 * piecewise route copies the input into the context's buffer and compresses whole blocks there;
 * the direct route compresses whole blocks where they lie in the input and copies just the tail.
 * Either way Md5Init comes first and Md5Finish last, which pads, writes the digest and frees the
 * buffer. The message length is derived from `total` plus `pending`, so each byte must be counted
 * in exactly one of them.
 */
#include "main/lib/base/utils/md5/md5_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/lib/base/utils.h"

namespace kwlib {

namespace {

constexpr const char* kSourceFile = "main/lib/base/utils/md5/md5_impl";
// A multiple of 64, so a full piece leaves nothing pending when the buffer was empty before it.
constexpr std::size_t kPieceSize = 1024;

// Reads byte by byte, so neither the alignment of the input nor the byte order of the machine
// matters: 78 56 34 12 gives 0x12345678.
inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// n must lie between 1 and 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Compresses `count` consecutive blocks starting at `data`.
void CompressBlocks(Md5Context* context, const uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Md5Compress(data + 64 * i, context);
    // Counts whole blocks only; the tail is added in Md5Finish and would be counted twice if it
    // were included here.
    context->total += 64 * static_cast<uint64_t>(count);
}

// Digests whole blocks straight from the input, keeps the tail in `context`'s buffer and
// finishes. The buffer must hold 64 bytes.
void DigestDirect(Md5Context* context, const uint8_t* p, std::size_t length, uint8_t* out) {
    // A length of 150 gives 2 blocks and a tail of 22 bytes, copied from offset 128.
    const std::size_t blocks = length / 64;
    CompressBlocks(context, p, blocks);
    const std::size_t tail = length - 64 * blocks;
    // Without a tail memcpy is skipped, so empty input may come with a null pointer.
    if (tail) std::memcpy(context->buffer, p + 64 * blocks, tail);
    context->pending = static_cast<uint32_t>(tail);
    Md5Finish(out, context);
}

}  // namespace

void Md5Init(Md5Context* context, uint8_t* buffer) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->buffer = buffer;
    context->pending = 0;
    context->total = 0;
}

void Md5ProcessBlocks(Md5Context* context) {
    // With 150 pending bytes, 2 blocks are digested and the last 22 bytes move to the front; with
    // fewer than 64 nothing changes.
    const std::size_t blocks = context->pending / 64;
    CompressBlocks(context, context->buffer, blocks);
    const std::size_t rest = context->pending - 64 * blocks;
    if (blocks && rest) std::memmove(context->buffer, context->buffer + 64 * blocks, rest);
    context->pending = static_cast<uint32_t>(rest);
}

// One step: a = b + Rotl(a + f(b, c, d) + x[k] + t, s), modulo 2^32. It expands to two statements,
// so it can't be the body of an unbraced if or loop.
#define KW_MD5_STEP(f, a, b, c, d, k, s, t) \
    a += f(b, c, d) + x[k] + (t);           \
    a = Rotl(a, s) + b

// Selects bit by bit: y where x is 1, z where x is 0.
#define KW_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same selection with z as the selector: x where z is 1, y where it is 0.
#define KW_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define KW_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define KW_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Changes only the state; counting the block in `total` is left to the caller.
void Md5Compress(const uint8_t* block, Md5Context* context) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32(block + 4 * i);
    uint32_t a = context->state[0], b = context->state[1], c = context->state[2], d = context->state[3];

    // The arguments rotate instead of the values being moved, so the names are back in their roles
    // after every four steps. This round takes the message words in order.
    KW_MD5_STEP(KW_MD5_F, a, b, c, d, 0, 7, 0xd76aa478);
    KW_MD5_STEP(KW_MD5_F, d, a, b, c, 1, 12, 0xe8c7b756);
    KW_MD5_STEP(KW_MD5_F, c, d, a, b, 2, 17, 0x242070db);
    KW_MD5_STEP(KW_MD5_F, b, c, d, a, 3, 22, 0xc1bdceee);
    KW_MD5_STEP(KW_MD5_F, a, b, c, d, 4, 7, 0xf57c0faf);
    KW_MD5_STEP(KW_MD5_F, d, a, b, c, 5, 12, 0x4787c62a);
    KW_MD5_STEP(KW_MD5_F, c, d, a, b, 6, 17, 0xa8304613);
    KW_MD5_STEP(KW_MD5_F, b, c, d, a, 7, 22, 0xfd469501);
    KW_MD5_STEP(KW_MD5_F, a, b, c, d, 8, 7, 0x698098d8);
    KW_MD5_STEP(KW_MD5_F, d, a, b, c, 9, 12, 0x8b44f7af);
    KW_MD5_STEP(KW_MD5_F, c, d, a, b, 10, 17, 0xffff5bb1);
    KW_MD5_STEP(KW_MD5_F, b, c, d, a, 11, 22, 0x895cd7be);
    KW_MD5_STEP(KW_MD5_F, a, b, c, d, 12, 7, 0x6b901122);
    KW_MD5_STEP(KW_MD5_F, d, a, b, c, 13, 12, 0xfd987193);
    KW_MD5_STEP(KW_MD5_F, c, d, a, b, 14, 17, 0xa679438e);
    KW_MD5_STEP(KW_MD5_F, b, c, d, a, 15, 22, 0x49b40821);

    // Step i of this round takes word (5i + 1) mod 16: 1, 6, 11, 0 and so on.
    KW_MD5_STEP(KW_MD5_G, a, b, c, d, 1, 5, 0xf61e2562);
    KW_MD5_STEP(KW_MD5_G, d, a, b, c, 6, 9, 0xc040b340);
    KW_MD5_STEP(KW_MD5_G, c, d, a, b, 11, 14, 0x265e5a51);
    KW_MD5_STEP(KW_MD5_G, b, c, d, a, 0, 20, 0xe9b6c7aa);
    KW_MD5_STEP(KW_MD5_G, a, b, c, d, 5, 5, 0xd62f105d);
    KW_MD5_STEP(KW_MD5_G, d, a, b, c, 10, 9, 0x02441453);
    KW_MD5_STEP(KW_MD5_G, c, d, a, b, 15, 14, 0xd8a1e681);
    KW_MD5_STEP(KW_MD5_G, b, c, d, a, 4, 20, 0xe7d3fbc8);
    KW_MD5_STEP(KW_MD5_G, a, b, c, d, 9, 5, 0x21e1cde6);
    KW_MD5_STEP(KW_MD5_G, d, a, b, c, 14, 9, 0xc33707d6);
    KW_MD5_STEP(KW_MD5_G, c, d, a, b, 3, 14, 0xf4d50d87);
    KW_MD5_STEP(KW_MD5_G, b, c, d, a, 8, 20, 0x455a14ed);
    KW_MD5_STEP(KW_MD5_G, a, b, c, d, 13, 5, 0xa9e3e905);
    KW_MD5_STEP(KW_MD5_G, d, a, b, c, 2, 9, 0xfcefa3f8);
    KW_MD5_STEP(KW_MD5_G, c, d, a, b, 7, 14, 0x676f02d9);
    KW_MD5_STEP(KW_MD5_G, b, c, d, a, 12, 20, 0x8d2a4c8a);

    // Here the word is (3i + 5) mod 16: 5, 8, 11, 14, 1 and so on.
    KW_MD5_STEP(KW_MD5_H, a, b, c, d, 5, 4, 0xfffa3942);
    KW_MD5_STEP(KW_MD5_H, d, a, b, c, 8, 11, 0x8771f681);
    KW_MD5_STEP(KW_MD5_H, c, d, a, b, 11, 16, 0x6d9d6122);
    KW_MD5_STEP(KW_MD5_H, b, c, d, a, 14, 23, 0xfde5380c);
    KW_MD5_STEP(KW_MD5_H, a, b, c, d, 1, 4, 0xa4beea44);
    KW_MD5_STEP(KW_MD5_H, d, a, b, c, 4, 11, 0x4bdecfa9);
    KW_MD5_STEP(KW_MD5_H, c, d, a, b, 7, 16, 0xf6bb4b60);
    KW_MD5_STEP(KW_MD5_H, b, c, d, a, 10, 23, 0xbebfbc70);
    KW_MD5_STEP(KW_MD5_H, a, b, c, d, 13, 4, 0x289b7ec6);
    KW_MD5_STEP(KW_MD5_H, d, a, b, c, 0, 11, 0xeaa127fa);
    KW_MD5_STEP(KW_MD5_H, c, d, a, b, 3, 16, 0xd4ef3085);
    KW_MD5_STEP(KW_MD5_H, b, c, d, a, 6, 23, 0x04881d05);
    KW_MD5_STEP(KW_MD5_H, a, b, c, d, 9, 4, 0xd9d4d039);
    KW_MD5_STEP(KW_MD5_H, d, a, b, c, 12, 11, 0xe6db99e5);
    KW_MD5_STEP(KW_MD5_H, c, d, a, b, 15, 16, 0x1fa27cf8);
    KW_MD5_STEP(KW_MD5_H, b, c, d, a, 2, 23, 0xc4ac5665);

    // Here the word is 7i mod 16: 0, 7, 14, 5 and so on.
    KW_MD5_STEP(KW_MD5_I, a, b, c, d, 0, 6, 0xf4292244);
    KW_MD5_STEP(KW_MD5_I, d, a, b, c, 7, 10, 0x432aff97);
    KW_MD5_STEP(KW_MD5_I, c, d, a, b, 14, 15, 0xab9423a7);
    KW_MD5_STEP(KW_MD5_I, b, c, d, a, 5, 21, 0xfc93a039);
    KW_MD5_STEP(KW_MD5_I, a, b, c, d, 12, 6, 0x655b59c3);
    KW_MD5_STEP(KW_MD5_I, d, a, b, c, 3, 10, 0x8f0ccc92);
    KW_MD5_STEP(KW_MD5_I, c, d, a, b, 10, 15, 0xffeff47d);
    KW_MD5_STEP(KW_MD5_I, b, c, d, a, 1, 21, 0x85845dd1);
    KW_MD5_STEP(KW_MD5_I, a, b, c, d, 8, 6, 0x6fa87e4f);
    KW_MD5_STEP(KW_MD5_I, d, a, b, c, 15, 10, 0xfe2ce6e0);
    KW_MD5_STEP(KW_MD5_I, c, d, a, b, 6, 15, 0xa3014314);
    KW_MD5_STEP(KW_MD5_I, b, c, d, a, 13, 21, 0x4e0811a1);
    KW_MD5_STEP(KW_MD5_I, a, b, c, d, 4, 6, 0xf7537e82);
    KW_MD5_STEP(KW_MD5_I, d, a, b, c, 11, 10, 0xbd3af235);
    KW_MD5_STEP(KW_MD5_I, c, d, a, b, 2, 15, 0x2ad7d2bb);
    KW_MD5_STEP(KW_MD5_I, b, c, d, a, 9, 21, 0xeb86d391);

    // The result is added to the previous state, not stored over it, and the sums are the start
    // for the next block.
    context->state[0] += a;
    context->state[1] += b;
    context->state[2] += c;
    context->state[3] += d;
}

#undef KW_MD5_STEP
#undef KW_MD5_F
#undef KW_MD5_G
#undef KW_MD5_H
#undef KW_MD5_I

void Md5Finish(uint8_t* out, Md5Context* context) {
    // A whole block still in the buffer means the blocks were not processed first. The check is
    // written out, so unlike assert it also holds in builds with NDEBUG.
    if (context->pending >= 64) {
        std::fprintf(stderr, "%s:%d: Assertion 'context->size < 64' failed.\n", kSourceFile, 179);
        std::abort();
    }
    // Taken before padding, as the length field covers the message alone.
    const uint64_t bits = (context->total + context->pending) * 8;
    uint8_t last[128] = {};
    if (context->pending) std::memcpy(last, context->buffer, context->pending);
    last[context->pending] = 0x80;
    // The 0x80 byte and the length need 9 bytes: 55 pending bytes just fit in one block, 56 need a
    // second.
    const std::size_t size = context->pending >= 56 ? 128 : 64;
    // Lowest byte first: for "abc" the 24 bits put 0x18 at index 56 and zeros after it.
    for (int i = 0; i < 8; ++i) last[size - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    Md5Compress(last, context);
    if (size == 128) Md5Compress(last + 64, context);
    for (int i = 0; i < 4; ++i) Store32(out + 4 * i, context->state[i]);
    delete[] context->buffer;
    context->buffer = nullptr;
}

void Md5Buffer(const void* data, std::size_t length, uint8_t* out) {
    const auto* p = static_cast<const uint8_t*>(data);
    Md5Context context;
    // Up to 63 bytes may be left over when a piece of 1024 is added behind them.
    Md5Init(&context, new uint8_t[kPieceSize + 64]);
    std::size_t offset = 0;
    while (length - offset > 0) {
        // For 1500 bytes the pieces are 1024 and 476; the second leaves 28 bytes pending for
        // Md5Finish. Empty input skips the loop and is padding only.
        const std::size_t piece = std::min(kPieceSize, length - offset);
        std::memcpy(context.buffer + context.pending, p + offset, piece);
        context.pending += static_cast<uint32_t>(piece);
        offset += piece;
        // Has to run before the next copy, or the pieces would pile up beyond the end of the
        // buffer.
        Md5ProcessBlocks(&context);
    }
    Md5Finish(out, &context);
}

void Md5Digest(const void* data, std::size_t length, uint8_t* out) {
    Md5Context context;
    // Only the tail is ever copied, so 64 bytes are enough for input of any length.
    Md5Init(&context, new uint8_t[64]);
    DigestDirect(&context, static_cast<const uint8_t*>(data), length, out);
}

std::string Md5Hex(const void* data, std::size_t length) {
    uint8_t digest[16];
    Md5Digest(data, length, digest);
    return BytesToHex(digest, sizeof digest);
}

}  // namespace kwlib

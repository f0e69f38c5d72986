// MD5 and SHA-1 against their standards' test suites and against OpenSSL.
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "main/lib/base/utils.h"
#include "main/lib/base/utils/md5/md5.h"
#include "main/lib/base/utils/md5/md5_impl.h"
#include "main/lib/base/utils/md5/sha1.h"

namespace kwlib {
namespace {

// EVP_Digest reports through `size` how many bytes it wrote, so the text length follows the
// algorithm: 32 digits for MD5, 40 for SHA-1.
std::string OpenSslHex(const EVP_MD* md, const void* data, std::size_t length) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EXPECT_EQ(EVP_Digest(data, length, out, &size, md, nullptr), 1);
    return BytesToHex(out, size);
}

// The MD5 digest through every call shape; they must all agree.
std::vector<std::string> AllMd5Shapes(const std::string& message) {
    // Md5Buffer is the one shape that goes through the piecewise route; the rest end in Md5Digest,
    // so a mismatch confined to the first entry points at the buffering and not at the
    // compression.
    std::vector<std::string> results;
    uint8_t out[16];
    Md5Buffer(message.data(), message.size(), out);
    results.push_back(CMD5::ToHex(out));
    Md5Digest(message.data(), message.size(), out);
    results.push_back(CMD5::ToHex(out));
    results.push_back(Md5Hex(message.data(), message.size()));
    CMD5::Digest(out, message.data(), message.size());
    results.push_back(CMD5::ToHex(out));
    CMD5::Digest(out, message);
    results.push_back(CMD5::ToHex(out));
    results.push_back(CMD5::HexDigest(message.data(), message.size()));
    results.push_back(CMD5::HexDigest(message));
    return results;
}

// The same size and seed give the same bytes in each run, so a failing length can be reproduced.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const uint64_t word = gen();
        // The last word is cut to what still fits: for size 13 the second round copies 5 bytes,
        // not 8.
        std::memcpy(&s[i], &word, std::min<std::size_t>(8, size - i));
    }
    return s;
}

// The messages are C strings and get their length from the terminating zero. The 62-character one
// leaves a tail too long to share its block with the length field, and the 80-character one is a
// whole block plus 16 bytes.
TEST(Md5, Rfc1321SuiteInEveryShape) {
    const struct {
        const char* message;
        const char* digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite)
        for (const std::string& got : AllMd5Shapes(c.message)) EXPECT_EQ(got, c.digest) << '"' << c.message << '"';
}

TEST(Md5, MatchesOpenSslForEveryLengthAndShape) {
    std::vector<std::size_t> sizes;
    // Up to 200 each tail length from 0 to 63 occurs behind zero, one and two whole blocks, which
    // includes the step from 55 to 56 where the padding starts to need a second block.
    for (std::size_t n = 0; n <= 200; ++n) sizes.push_back(n);
    // The sizes near 1024 sit on the piece border of Md5Buffer: 1025 needs a second piece of one
    // byte, 1087 a second piece one byte short of a block, and 1088 one that is exactly a block.
    for (std::size_t n : {1023u, 1024u, 1025u, 1087u, 1088u, 2048u, 4097u, 65536u, 1000003u}) sizes.push_back(n);
    for (std::size_t n : sizes) {
        std::string message = RandomBytes(n, static_cast<unsigned>(n));
        if (n > 10) message[n / 2] = '\0';  // zero bytes inside are digested too
        const std::string expected = OpenSslHex(EVP_md5(), message.data(), message.size());
        for (const std::string& got : AllMd5Shapes(message)) ASSERT_EQ(got, expected) << "length " << n;
    }
    // 10 MB through the two cores (piecewise and direct); the other shapes wrap the direct one.
    const std::string large = RandomBytes(10u * 1024 * 1024 + 13, 99);
    const std::string expected = OpenSslHex(EVP_md5(), large.data(), large.size());
    uint8_t out[16];
    // This takes 10240 full pieces and a last one of 13 bytes.
    Md5Buffer(large.data(), large.size(), out);
    EXPECT_EQ(CMD5::ToHex(out), expected);
    EXPECT_EQ(Md5Hex(large.data(), large.size()), expected);
}

TEST(Md5, LengthOf512MiBAndMoreIsEncodedWhole) {
    // Both sides start from the initial state and are told that 2^30 + 64 bytes went before the
    // tail: OpenSSL's 64-bit bit count is the reference for our length field.
    const std::string tail = RandomBytes(61, 7);
    // 2^29 bytes are 2^32 bits, the smallest length whose bit count no longer fits in 32 bits.
    // Each value is a multiple of 64, as `total` must be while the tail still waits in the buffer.
    for (uint64_t before : {uint64_t{1} << 29, uint64_t{1} << 30, (uint64_t{1} << 32) + 64, uint64_t{1} << 40}) {
        Md5Context ours;
        // Md5Finish releases the buffer with delete[], so each round needs a new one made with
        // new[].
        Md5Init(&ours, new uint8_t[64]);
        ours.total = before;
        // With 61 pending bytes the length field has to go into a second padding block.
        std::memcpy(ours.buffer, tail.data(), tail.size());
        ours.pending = static_cast<uint32_t>(tail.size());
        uint8_t digest[16];
        Md5Finish(digest, &ours);
        EXPECT_EQ(ours.buffer, nullptr);

        MD5_CTX reference;
        MD5_Init(&reference);
        // Nl and Nh are the low and high halves of the bit count. For 2^32 + 64 bytes they become
        // 512 and 8, and MD5_Update then adds the 488 bits of the tail.
        reference.Nl = static_cast<MD5_LONG>(before * 8);
        reference.Nh = static_cast<MD5_LONG>((before * 8) >> 32);
        MD5_Update(&reference, tail.data(), tail.size());
        uint8_t expected[16];
        MD5_Final(expected, &reference);
        EXPECT_EQ(CMD5::ToHex(digest), CMD5::ToHex(expected)) << before;
    }
}

TEST(Md5, HexTextRoundTrip) {
    std::mt19937 gen(3);
    for (int round = 0; round < 50; ++round) {
        uint8_t bytes[16], back[16];
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(gen());
        const std::string hex = CMD5::ToHex(bytes);
        ASSERT_EQ(hex.size(), 32u);
        CMD5::FromHex(back, hex);
        EXPECT_EQ(std::memcmp(bytes, back, 16), 0);
        std::string upper = hex;
        // std::toupper takes an int that must be representable as unsigned char, hence the inner
        // cast.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // FromHex stops after 16 pairs, so the appended text is never looked at.
        CMD5::FromHex(back, upper + "trailing text is ignored");
        EXPECT_EQ(std::memcmp(bytes, back, 16), 0);
    }
    uint8_t out[16];
    CMD5::FromHex(out, "0aFf1");  // missing bytes are zero, a lone last digit too
    const uint8_t expected[16] = {0x0a, 0xff};
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);
    // A bad pair costs only its own byte; decoding goes on, and the second pair still gives 0x10.
    CMD5::FromHex(out, "zz10");
    const uint8_t expectedBad[16] = {0x00, 0x10};
    EXPECT_EQ(std::memcmp(out, expectedBad, 16), 0);
}

TEST(Md5, UserDigestKnownAnswer) {
    // As `md5sum` gives for "admin:Vastrone Grit (k):admin".
    EXPECT_EQ(CMD5::HexDigest(std::string("admin:Vastrone Grit (k):admin")), "abdd0b40f3274adf2e65f2ee0837c548");
}

// Takes the object by non-const reference because asking for the digest pads and finishes it. The
// words are numbers, so each is unpacked from its top byte down: 0xa9993e36 becomes a9 99 3e 36.
// The word returned on failure can't be mistaken for a digest.
std::string Sha1Hex(SHA1& sha) {
    uint32_t h[5];
    if (!sha.GetDigest(h)) return "corrupted";
    uint8_t bytes[20];
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
    return BytesToHex(bytes, 20);
}

std::string Sha1FunctionHex(const std::string& message) {
    const std::array<uint32_t, 5> words = Sha1Digest(message.data(), message.size());
    return BytesToHex(words.data(), 20);  // memory order is the standard byte order
}

// The 56-character message pushes the length into a second block, and a million bytes are exactly
// 15625 blocks, so there the padding forms a block of its own.
TEST(Sha1, Fips180Vectors) {
    const struct {
        std::string message;
        const char* digest;
    } suite[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto& c : suite) {
        SHA1 whole;
        whole.Append(c.message.data(), c.message.size());
        EXPECT_EQ(Sha1Hex(whole), c.digest);
        EXPECT_EQ(Sha1FunctionHex(c.message), c.digest);
    }
    SHA1 streamed;
    streamed << "ab" << 'c';
    EXPECT_EQ(Sha1Hex(streamed), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, AnySplitMatchesOpenSsl) {
    std::mt19937 gen(11);
    // 55 is the longest message padded within one block and 56 the first that needs another; 119
    // and 120 repeat that border one block later.
    for (std::size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 4096u, 100003u}) {
        const std::string message = RandomBytes(n, static_cast<unsigned>(n) + 1);
        const std::string expected = OpenSslHex(EVP_sha1(), message.data(), message.size());
        EXPECT_EQ(Sha1FunctionHex(message), expected) << n;
        for (int round = 0; round < 5; ++round) {
            SHA1 sha;
            std::size_t at = 0;
            while (at < n) {
                // A piece has 0 to 129 bytes: an empty one leaves `at` where it is and the loop
                // draws again, while a long one can complete several blocks in one call.
                const std::size_t piece = std::min<std::size_t>(n - at, gen() % 130);
                // The way of appending is drawn anew for each piece, so all of them have to
                // continue the same partly filled block.
                switch (gen() % 3) {
                    case 0:
                        sha.Append(reinterpret_cast<const unsigned char*>(message.data() + at), piece);
                        break;
                    case 1:
                        sha.Append(message.data() + at, piece);
                        break;
                    default:
                        for (std::size_t i = 0; i < piece; ++i) sha.AppendByte(message[at + i]);
                }
                at += piece;
            }
            ASSERT_EQ(Sha1Hex(sha), expected) << n;
        }
    }
}

TEST(Sha1, AppendAfterDigestCorruptsUntilClear) {
    SHA1 sha;
    sha << "abc";
    EXPECT_EQ(Sha1Hex(sha), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Hex(sha), "a9993e364706816aba3e25717850c26c9cd0d89d");  // same words again
    sha.Append("", 0);                                                     // nothing appended
    EXPECT_EQ(Sha1Hex(sha), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Recognisable values show that a refused GetDigest leaves the caller's array alone.
    uint32_t untouched[5] = {1, 2, 3, 4, 5};
    sha << 'x';
    EXPECT_FALSE(sha.GetDigest(untouched));
    EXPECT_EQ(untouched[0], 1u);
    // More data does not repair the object; only the Clear below makes it usable again.
    sha << "more";
    EXPECT_EQ(Sha1Hex(sha), "corrupted");
    sha.Clear();
    sha << "abc";
    EXPECT_EQ(Sha1Hex(sha), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace kwlib

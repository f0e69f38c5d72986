// CMD5: the MD5 digest of bytes or of a string, and the 32-digit hexadecimal text of a digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kwlib {

class CMD5 {
public:
    virtual ~CMD5() = default;

    // Writes the 16-byte digest into out.
    static void Digest(uint8_t* out, const void* data, std::size_t length);
    static void Digest(uint8_t* out, const std::string& text);
    static std::string HexDigest(const void* data, std::size_t length);
    static std::string HexDigest(const std::string& text);
    // 32 lower-case hexadecimal digits.
    static std::string ToHex(const uint8_t* digest);
    // Byte i is the pair at characters 2i and 2i+1 (either case) while the text lasts; bytes the
    // text does not reach are zero, characters after the 32nd are ignored, and a pair that is
    // not two hexadecimal digits gives 0.
    static void FromHex(uint8_t* out, const std::string& text);
};

}  // namespace kwlib

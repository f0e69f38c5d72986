/*
 * Forwards the static calls of CMD5 to the functions of md5_impl.h and converts digests to and
 * from hexadecimal text, keeping no state between calls.
 */
#include "main/lib/base/utils/md5/md5.h"

#include <cstring>

#include "main/lib/base/utils.h"
#include "main/lib/base/utils/md5/md5_impl.h"

namespace kwlib {

void CMD5::Digest(uint8_t* out, const void* data, std::size_t length) { Md5Digest(data, length, out); }

void CMD5::Digest(uint8_t* out, const std::string& text) { Md5Digest(text.data(), text.size(), out); }

std::string CMD5::HexDigest(const void* data, std::size_t length) { return Md5Hex(data, length); }

std::string CMD5::HexDigest(const std::string& text) { return Md5Hex(text.data(), text.size()); }

std::string CMD5::ToHex(const uint8_t* digest) { return BytesToHex(digest, 16); }

void CMD5::FromHex(uint8_t* out, const std::string& text) {
    std::memset(out, 0, 16);
    // Both characters of a pair must exist: for "0aFf1", i = 2 would need index 5, so the loop
    // ends and byte 2 stays zero.
    for (std::size_t i = 0; i < 16 && 2 * i + 1 < text.size(); ++i) {
        const int high = HexDigitValue(text[2 * i]);
        const int low = HexDigitValue(text[2 * i + 1]);
        out[i] = high < 0 || low < 0 ? 0 : static_cast<uint8_t>(high * 16 + low);
    }
}

}  // namespace kwlib

#pragma once
// Helpers shared by the crypto tests: hex forms and the key pairs of a test suite.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto/KWCrypto.h"
#include "common/crypto/KWKeys.h"

namespace kw::testutil {

inline std::string ToHex(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

template <class Container>
std::string ToHex(const Container& c) {
    return ToHex(c.data(), c.size());
}

inline std::vector<uint8_t> FromHex(std::string_view hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

inline std::vector<uint8_t> Range(uint8_t first, size_t count) {
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t(first + i);
    return out;
}

// One 1024-bit and one 2048-bit pair per test suite: key generation is slow.
class TwoKeyPairsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (auto [bits, key] : {std::pair{1024, &pair1024}, std::pair{2048, &pair2048}}) {
            TKWRSA k = TKWRSA::MakeKey(bits);
            *key = new TKWCrypKey{k.GetPublicKey(), k.GetPrivateKey()};
        }
    }
    static void TearDownTestSuite() {
        delete pair1024;
        delete pair2048;
        pair1024 = pair2048 = nullptr;
    }
    static inline TKWCrypKey* pair1024 = nullptr;
    static inline TKWCrypKey* pair2048 = nullptr;
};

}  // namespace kw::testutil

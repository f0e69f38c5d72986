#pragma once
// Cipher work over OpenSSL's libcrypto: SHA-256, AES-256 in OFB mode, random bytes, and the
// password encryption the server speaks for plain-text passwords and tokens.
//
// Encrypted text = 8-byte salt || AES-256-OFB(text) with
//   key = SHA-256(secret || salt), IV = first 16 bytes of SHA-256(key || secret || salt),
// where the secret is the link's 20-byte password challenge. Every OpenSSL call is checked; a
// failure raises EOpenSSLException rather than producing a stale salt or garbage output.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/crypto/Sabrelock.h"

namespace kw {

KW_DECLARE_EXCEPTION(EOpenSSLException, ECryptException);

constexpr size_t kPasswordChallangeSize = 20;
constexpr size_t kPasswordSaltSize = 8;
constexpr size_t kAES256KeySize = 32;
constexpr size_t kAES256IVSize = 16;

using TSHA256Digest = std::array<uint8_t, 32>;
using TPasswordSalt = std::array<uint8_t, kPasswordSaltSize>;

struct TKeyAndIV {
    std::array<uint8_t, kAES256KeySize> Key{};
    std::array<uint8_t, kAES256IVSize> IV{};
};

TSHA256Digest SHA256(const void* data, size_t size);
// Bytes from OpenSSL's generator.
TBytes RandomBytes(size_t count);
// Frees what OpenSSL keeps for the calling thread (its generators, its error queue). A thread that
// reports its end to a waiting owner calls it first: left to the thread's own exit, the release
// can come after the process has begun to end and OpenSSL's global state is gone.
void ReleaseThreadCryptoState();
// Starts OpenSSL now, so that its own clean-up at exit is registered before the caller's exit
// handlers: those registered afterwards (the SDK's services, which log in and encrypt passwords)
// then run while OpenSSL is still whole.
void InitCryptoLibrary();

TKeyAndIV DeriveKeyAndIV(const void* secret, size_t secretLength, const TPasswordSalt& salt);
// Salt || ciphertext with a fresh random salt.
TBytes EncryptAES256OFB(const TBytes& plain, const void* secret, size_t secretLength);
// The same with a given salt (for known answers and reproducible tests).
TBytes EncryptAES256OFB(const TBytes& plain, const void* secret, size_t secretLength, const TPasswordSalt& salt);
// Deciphers salt || ciphertext; an input shorter than the salt raises EOpenSSLException.
TBytes DecryptAES256OFB(const TBytes& encrypted, const void* secret, size_t secretLength);

// The password challenge of a link: 20 random bytes.
TBytes CreatePasswordChallange();
// Empty text gives empty bytes; otherwise salt || AES-256-OFB of the UTF-8 text.
TBytes EncryptPassword(std::string_view passwordText, const TBytes& passwordChallange);
// Empty input gives an empty text. A wrong challenge gives wrong text, never an error.
std::string DecryptPassword(const TBytes& encryptedPassword, const TBytes& passwordChallange);

}  // namespace kw

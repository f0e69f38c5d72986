#pragma once
// Cipher, hash and RSA classes over LibTomCrypt: the SOBER-128 keystream, RIPEMD-160, MD5,
// SHA-1, HMAC-SHA1, RSA with OAEP key wrapping and PSS signatures, and the encryptor/decryptor
// pair that seals an envelope key under an RSA public key.
//
// RSA keys travel in the packet form of the older LibTomCrypt generation, which sealed files and
// the built-in key tables depend on:
//   98 00 00 00            packet header (version 0x0098, section 0, subsection 0)
//   type                   1 = public half, 0 = private half
//   N, e [, d]             each a 32-bit little-endian length and big-endian magnitude bytes
// A 1024-bit pair exports as 144 (public) / 276 (private) bytes, a 2048-bit pair as 272 / 532.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/crypto/Sabrelock.h"

namespace kw {

constexpr size_t kRMD160Size = 20;
constexpr size_t kSHA1Size = 20;
constexpr size_t kMD5Size = 16;
constexpr size_t kHMACSize = 20;

// SOBER-128 keystream; Read combines it with the buffer by exclusive or, so one call enciphers
// and the same call on a fresh stream with the same key deciphers.
class TKWSober128 {
public:
    explicit TKWSober128(const TBytes& key);
    // Keys with the first 20 bytes of the text (a 20-byte digest).
    explicit TKWSober128(std::string_view key);
    ~TKWSober128();
    TKWSober128(const TKWSober128&) = delete;
    TKWSober128& operator=(const TKWSober128&) = delete;

    // Re-keys the stream; the key length must be a non-zero multiple of 4 (ESoberException).
    void ChangeKey(const void* key, size_t keyLength);
    void Read(void* data, size_t size);

private:
    struct TState;
    std::unique_ptr<TState> FSoberState;
};

class TKWRMD160 {
public:
    // The 20-byte digest as an 8-bit string.
    static std::string Process(std::string_view data);
    static void Process(std::string_view data, uint8_t* hash);
    static void Process(const void* buffer, size_t count, uint8_t* hash);
};

TBytes HashMD5(const void* buffer, size_t count);
TBytes HashSHA1(const void* buffer, size_t count);

// HMAC with SHA-1, 20-byte tag.
class TKWHMAC {
public:
    static void Process(const void* key, size_t keyLength, uint8_t* hash, size_t count, const void* data);

    TKWHMAC(const void* key, size_t keyLength);
    explicit TKWHMAC(const TBytes& key);
    ~TKWHMAC();
    TKWHMAC(const TKWHMAC&) = delete;
    TKWHMAC& operator=(const TKWHMAC&) = delete;

    void Process(const TBytes& bytes);
    void Process(const void* data, size_t count);
    // Writes the 20-byte tag; the object is spent afterwards.
    void Done(uint8_t* hash);

private:
    struct TState;
    std::unique_ptr<TState> FHMACState;
};

// One RSA key (public or private). Every library failure raises ERSAException "Error with RSA".
class TKWRSA {
public:
    // Imports a key in the packet form above.
    explicit TKWRSA(const TBytes& key);
    // A copy of the process-wide 1024-bit key when true, else a new 1024-bit key.
    explicit TKWRSA(bool useGlobal);
    ~TKWRSA();
    TKWRSA(TKWRSA&&) noexcept;
    TKWRSA& operator=(TKWRSA&&) noexcept;
    TKWRSA(const TKWRSA&) = delete;
    TKWRSA& operator=(const TKWRSA&) = delete;

    // A new key of keyBits bits with the public exponent 65537 from the secure generator.
    static TKWRSA MakeKey(int keyBits);

    void ImportKey(const TBytes& key);
    void CreateKey(bool useGlobal);
    bool HasKey() const { return FHasKey; }
    bool IsPrivate() const;
    int KeyBits() const;

    TBytes GetPublicKey() const;
    TBytes GetPrivateKey() const;
    // OAEP (SHA-1, empty label) wrapping of a short secret; unwrapping needs the private half.
    TBytes EncrypKey(const TBytes& key) const;
    TBytes DecrypKey(const TBytes& cryptedKey) const;
    // PSS signature (SHA-1, salt length 1) over a message digest.
    TBytes SignHash(const TBytes& msg) const;
    bool VerifyHash(const TBytes& msg, const TBytes& signature) const;

    struct TKey;

private:
    friend class TKWGlobalRSA;
    TKWRSA();
    TBytes Export(bool withPrivate) const;

    std::unique_ptr<TKey> FRSAKey;
    bool FHasKey = false;
};

// Holds the process-wide 1024-bit key, made on first use.
class TKWGlobalRSA {
public:
    static TKWGlobalRSA& Instance();
    // A copy of the process-wide key.
    TKWRSA GetGlobalRSAKey();

private:
    TKWGlobalRSA() = default;
    std::mutex FLock;
    std::unique_ptr<TKWRSA> FGlobalRSAKey;
};

class TKWBaseCrypt {
public:
    virtual ~TKWBaseCrypt();
    TBytes CalcSign(const TBytes& msg) const;
    bool VerifySign(const TBytes& msg, const TBytes& signature) const;
    const TBytes& GetKey() const { return FKey; }

protected:
    TKWBaseCrypt() = default;
    void SetKey(TBytes key);

    std::unique_ptr<TKWSober128> FSober128;
    TBytes FKey;
    TBytes FCryptedKey;
    std::unique_ptr<TKWRSA> FRSAKey;
};

// Enciphers with a (usually random) envelope key and wraps that key under an RSA public half.
class TKWEncryptor : public TKWBaseCrypt {
public:
    // The first 20 bytes of the text (a 20-byte digest) are the key.
    explicit TKWEncryptor(std::string_view key);
    explicit TKWEncryptor(const TBytes& key);
    // A new random key of keyBits / 8 bytes.
    explicit TKWEncryptor(int keyBits);

    void SetRSAPublicKey(const TBytes& publicKey);
    const TBytes& GetCryptedKey() const { return FCryptedKey; }
    void ChangeKey(std::string_view key);
    void ChangeKey(const TBytes& key);
    void ChangeKey(int keyBits);
    void EncryptData(void* data, size_t size);

private:
    void Rewrap();
    bool FHasPublicKey = false;
};

// Unwraps an envelope key with an RSA private half and deciphers with it.
class TKWDecryptor : public TKWBaseCrypt {
public:
    // Holds a copy of the process-wide key.
    TKWDecryptor();
    explicit TKWDecryptor(const TBytes& privateKey);

    void SetCryptedKey(const TBytes& cryptedKey);
    TBytes GetRSAPublicKey() const;
    // Nothing happens before a wrapped key was set.
    void DecryptData(void* data, size_t size);

private:
    bool FHasCryptedKey = false;
};

}  // namespace kw

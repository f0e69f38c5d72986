#include "common/crypto/KWCryptoOpenSSL.h"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kw {

namespace {

void Check(int ok, const char* call) {
    if (ok != 1) throw EOpenSSLException(std::string("OpenSSL error in ") + call);
}

template <class T>
T* CheckedNew(T* p, const char* call) {
    if (p == nullptr) throw EOpenSSLException(std::string("OpenSSL error in ") + call);
    return p;
}

struct TMdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct TCipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// SHA-256 over a list of parts, in order.
TSHA256Digest SHA256Of(std::initializer_list<std::pair<const void*, size_t>> parts) {
    std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(CheckedNew(EVP_MD_CTX_new(), "EVP_MD_CTX_new"));
    Check(EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr), "EVP_DigestInit_ex");
    for (const auto& [data, size] : parts)
        if (size != 0) Check(EVP_DigestUpdate(ctx.get(), data, size), "EVP_DigestUpdate");
    TSHA256Digest out{};
    unsigned int len = 0;
    Check(EVP_DigestFinal_ex(ctx.get(), out.data(), &len), "EVP_DigestFinal_ex");
    if (len != out.size()) throw EOpenSSLException("OpenSSL error in EVP_DigestFinal_ex");
    return out;
}

// AES-256-OFB over the input; OFB is its own inverse and adds no padding.
void AES256OFB(const TKeyAndIV& k, const uint8_t* in, size_t size, uint8_t* out, bool encrypt) {
    static_assert(sizeof(TSHA256Digest) >= kAES256KeySize && sizeof(TSHA256Digest) >= kAES256IVSize);
    std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree> ctx(CheckedNew(EVP_CIPHER_CTX_new(), "EVP_CIPHER_CTX_new"));
    Check(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ofb(), nullptr, k.Key.data(), k.IV.data(), encrypt ? 1 : 0),
          "EVP_CipherInit_ex");
    size_t done = 0;
    // One update takes at most INT_MAX bytes.
    while (done < size) {
        int chunk = int(std::min<size_t>(size - done, 1u << 30));
        int produced = 0;
        Check(EVP_CipherUpdate(ctx.get(), out + done, &produced, in + done, chunk), "EVP_CipherUpdate");
        if (produced != chunk) throw EOpenSSLException("OpenSSL error in EVP_CipherUpdate");
        done += size_t(produced);
    }
    int tail = 0;
    Check(EVP_CipherFinal_ex(ctx.get(), out + done, &tail), "EVP_CipherFinal_ex");
    if (tail != 0) throw EOpenSSLException("OpenSSL error in EVP_CipherFinal_ex");
}

}  // namespace

TSHA256Digest SHA256(const void* data, size_t size) { return SHA256Of({{data, size}}); }

TBytes RandomBytes(size_t count) {
    TBytes out(count);
    if (count != 0) {
        if (count > size_t(INT32_MAX)) throw EOpenSSLException("OpenSSL error in RAND_bytes");
        Check(RAND_bytes(out.data(), int(count)), "RAND_bytes");
    }
    return out;
}

void ReleaseThreadCryptoState() { OPENSSL_thread_stop(); }

void InitCryptoLibrary() {
    // The generator too: its first use would otherwise set up more state at a later moment.
    Check(OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr), "OPENSSL_init_crypto");
    uint8_t warm = 0;
    Check(RAND_bytes(&warm, 1), "RAND_bytes");
}

TKeyAndIV DeriveKeyAndIV(const void* secret, size_t secretLength, const TPasswordSalt& salt) {
    TKeyAndIV r;
    TSHA256Digest key = SHA256Of({{secret, secretLength}, {salt.data(), salt.size()}});
    std::copy_n(key.begin(), r.Key.size(), r.Key.begin());
    TSHA256Digest iv = SHA256Of({{r.Key.data(), r.Key.size()}, {secret, secretLength}, {salt.data(), salt.size()}});
    std::copy_n(iv.begin(), r.IV.size(), r.IV.begin());
    OPENSSL_cleanse(key.data(), key.size());
    return r;
}

TBytes EncryptAES256OFB(const TBytes& plain, const void* secret, size_t secretLength) {
    TBytes salt = RandomBytes(kPasswordSaltSize);
    TPasswordSalt s;
    std::copy_n(salt.begin(), s.size(), s.begin());
    return EncryptAES256OFB(plain, secret, secretLength, s);
}

TBytes EncryptAES256OFB(const TBytes& plain, const void* secret, size_t secretLength, const TPasswordSalt& salt) {
    TKeyAndIV k = DeriveKeyAndIV(secret, secretLength, salt);
    TBytes out(kPasswordSaltSize + plain.size());
    std::copy(salt.begin(), salt.end(), out.begin());
    AES256OFB(k, plain.data(), plain.size(), out.data() + kPasswordSaltSize, true);
    OPENSSL_cleanse(&k, sizeof(k));
    return out;
}

TBytes DecryptAES256OFB(const TBytes& encrypted, const void* secret, size_t secretLength) {
    if (encrypted.size() < kPasswordSaltSize) throw EOpenSSLException("Encrypted text shorter than its salt");
    TPasswordSalt salt;
    std::copy_n(encrypted.begin(), salt.size(), salt.begin());
    TKeyAndIV k = DeriveKeyAndIV(secret, secretLength, salt);
    TBytes out(encrypted.size() - kPasswordSaltSize);
    AES256OFB(k, encrypted.data() + kPasswordSaltSize, out.size(), out.data(), false);
    OPENSSL_cleanse(&k, sizeof(k));
    return out;
}

TBytes CreatePasswordChallange() { return RandomBytes(kPasswordChallangeSize); }

TBytes EncryptPassword(std::string_view passwordText, const TBytes& passwordChallange) {
    if (passwordText.empty()) return {};
    TBytes plain(passwordText.begin(), passwordText.end());
    TBytes out = EncryptAES256OFB(plain, passwordChallange.data(), passwordChallange.size());
    OPENSSL_cleanse(plain.data(), plain.size());
    return out;
}

std::string DecryptPassword(const TBytes& encryptedPassword, const TBytes& passwordChallange) {
    if (encryptedPassword.empty()) return {};
    TBytes plain = DecryptAES256OFB(encryptedPassword, passwordChallange.data(), passwordChallange.size());
    std::string text(plain.begin(), plain.end());
    OPENSSL_cleanse(plain.data(), plain.size());
    return text;
}

}  // namespace kw

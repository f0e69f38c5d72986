#include "common/crypto/KWCrypto.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

#include "common/crypto/CryptoTestUtil.h"

namespace kw {
namespace {

using testutil::FromHex;
using testutil::ToHex;

TEST(KWCrypto, DigestKnownAnswers) {
    struct Case {
        const char* name;
        std::string data;
        const char* expected;
    } cases[] = {
        {"RMD160", "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"RMD160", "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        std::string got;
        if (name == "RMD160") got = ToHex(TKWRMD160::Process(c.data));
        if (name == "SHA1") got = ToHex(HashSHA1(c.data.data(), c.data.size()));
        if (name == "MD5") got = ToHex(HashMD5(c.data.data(), c.data.size()));
        EXPECT_EQ(got, c.expected) << c.name << "(\"" << c.data << "\")";
    }
}

// RFC 2202, test cases 1 and 2; the second also fed in pieces.
TEST(KWCrypto, HmacSha1Rfc2202) {
    uint8_t tag[kHMACSize];
    TBytes key1(20, 0x0b);
    std::string data1 = "Hi There";
    TKWHMAC::Process(key1.data(), key1.size(), tag, data1.size(), data1.data());
    EXPECT_EQ(ToHex(tag, sizeof tag), "b617318655057264e28bc0b6fb378c8ef146be00");

    TKWHMAC h(TBytes{'J', 'e', 'f', 'e'});
    h.Process(TBytes{'w', 'h', 'a', 't', ' ', 'd', 'o', ' ', 'y', 'a'});
    std::string rest = " want for nothing?";
    h.Process(rest.data(), rest.size());
    h.Done(tag);
    EXPECT_EQ(ToHex(tag, sizeof tag), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(KWCrypto, SoberStreamRoundTripAndKeyChecks) {
    TBytes key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 7);
    std::string plain(1000, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = char(i);

    std::string data = plain;
    TKWSober128 enc(key);
    enc.Read(data.data(), 3);  // a keystream split at odd places stays one stream
    enc.Read(data.data() + 3, data.size() - 3);
    EXPECT_NE(data, plain);
    TKWSober128 dec(key);
    dec.Read(data.data(), data.size());
    EXPECT_EQ(data, plain);

    // The 20-byte text form keys with the first 20 bytes only.
    std::string text = "0123456789abcdefghijEXTRA";
    std::string a(64, '\0'), b(64, '\0');
    TKWSober128(text).Read(a.data(), a.size());
    TKWSober128(TBytes(text.begin(), text.begin() + 20)).Read(b.data(), b.size());
    EXPECT_EQ(a, b);

    for (size_t bad : {0u, 3u, 21u}) {
        try {
            TKWSober128 s(TBytes(bad, 1));
            ADD_FAILURE() << bad;
        } catch (const ESoberException& e) {
            EXPECT_STREQ(e.what(), "Error with Sober");
        }
    }
    EXPECT_THROW(TKWSober128(std::string_view("short")), ESoberException);
}

// ---------------------------------------------------------------------------------------------
// RSA, checked against OpenSSL

struct TPkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using TPkey = std::unique_ptr<EVP_PKEY, TPkeyFree>;

uint32_t Le32(const TBytes& b, size_t pos) {
    return uint32_t(b[pos]) | uint32_t(b[pos + 1]) << 8 | uint32_t(b[pos + 2]) << 16 | uint32_t(b[pos + 3]) << 24;
}

// Reads the numbers of our key record with an independent parser.
std::vector<TBytes> RecordNumbers(const TBytes& rec) {
    std::vector<TBytes> nums;
    size_t pos = 5;
    while (pos < rec.size()) {
        uint32_t len = Le32(rec, pos);
        nums.emplace_back(rec.begin() + pos + 4, rec.begin() + pos + 4 + len);
        pos += 4 + len;
    }
    return nums;
}

void AppendNumber(TBytes& rec, const TBytes& n) {
    for (int i = 0; i < 4; ++i) rec.push_back(uint8_t(n.size() >> (8 * i)));
    rec.insert(rec.end(), n.begin(), n.end());
}

TPkey OpenSSLKey(const std::vector<TBytes>& nums) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    const char* names[] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D};
    std::vector<BIGNUM*> bns;
    for (size_t i = 0; i < nums.size(); ++i) {
        bns.push_back(BN_bin2bn(nums[i].data(), int(nums[i].size()), nullptr));
        OSSL_PARAM_BLD_push_BN(bld, names[i], bns.back());
    }
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &pkey, nums.size() > 2 ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    for (BIGNUM* bn : bns) BN_free(bn);
    return TPkey(pkey);
}

TBytes OpenSSLOaepEncrypt(EVP_PKEY* pkey, const TBytes& in) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1());
    size_t len = 0;
    EVP_PKEY_encrypt(ctx, nullptr, &len, in.data(), in.size());
    TBytes out(len);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size()), 1);
    out.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

bool OpenSSLPssVerify(EVP_PKEY* pkey, const TBytes& digest, const TBytes& sig) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
    EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 1);
    int rc = EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size());
    EVP_PKEY_CTX_free(ctx);
    return rc == 1;
}

class KWCryptoRSA : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key1024 = std::make_unique<TKWRSA>(TKWRSA::MakeKey(1024));
        key2048 = std::make_unique<TKWRSA>(TKWRSA::MakeKey(2048));
    }
    static void TearDownTestSuite() {
        key1024.reset();
        key2048.reset();
    }
    static std::unique_ptr<TKWRSA> key1024, key2048;
};
std::unique_ptr<TKWRSA> KWCryptoRSA::key1024, KWCryptoRSA::key2048;

TEST_F(KWCryptoRSA, ExportFormAndSizes) {
    struct Case {
        TKWRSA* key;
        size_t modulus, pub;
    } cases[] = {{key1024.get(), 128, 144}, {key2048.get(), 256, 272}};
    for (const auto& c : cases) {
        TBytes pub = c.key->GetPublicKey();
        TBytes priv = c.key->GetPrivateKey();
        EXPECT_EQ(pub.size(), c.pub);
        EXPECT_EQ(ToHex(TBytes(pub.begin(), pub.begin() + 5)), "9800000001");
        EXPECT_EQ(ToHex(TBytes(priv.begin(), priv.begin() + 5)), "9800000000");
        auto nums = RecordNumbers(priv);
        ASSERT_EQ(nums.size(), 3u);
        EXPECT_EQ(nums[0].size(), c.modulus);
        EXPECT_EQ(ToHex(nums[1]), "010001");
        // With a full-length private exponent (nearly always) the record has the stated size
        // (276 / 532 bytes); the form stays valid when it happens to be shorter.
        EXPECT_EQ(priv.size(), c.pub + 4 + nums[2].size());

        TKWRSA reimported(priv);
        EXPECT_TRUE(reimported.IsPrivate());
        EXPECT_EQ(reimported.GetPrivateKey(), priv);
        EXPECT_EQ(reimported.GetPublicKey(), pub);
        TKWRSA pubOnly(pub);
        EXPECT_FALSE(pubOnly.IsPrivate());
        EXPECT_THROW(pubOnly.GetPrivateKey(), ERSAException);
        EXPECT_EQ(pubOnly.KeyBits(), int(c.modulus * 8));
    }
}

TEST_F(KWCryptoRSA, OaepAndPssAgreeWithOpenSSL) {
    TBytes secret(32);
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = uint8_t(0xC0 + i);
    for (TKWRSA* key : {key1024.get(), key2048.get()}) {
        auto nums = RecordNumbers(key->GetPublicKey());
        TPkey pkey = OpenSSLKey(nums);
        ASSERT_TRUE(pkey);

        // OpenSSL wraps under our exported public half, our private half unwraps.
        TBytes wrapped = OpenSSLOaepEncrypt(pkey.get(), secret);
        EXPECT_EQ(wrapped.size(), nums[0].size());
        EXPECT_EQ(key->DecrypKey(wrapped), secret);
        // And our own wrapping round-trips, with a fresh result every time.
        TBytes ours = key->EncrypKey(secret);
        EXPECT_NE(ours, key->EncrypKey(secret));
        EXPECT_EQ(key->DecrypKey(ours), secret);

        TBytes digest = HashSHA1("message", 7);
        TBytes sig = key->SignHash(digest);
        EXPECT_TRUE(OpenSSLPssVerify(pkey.get(), digest, sig));
        EXPECT_TRUE(TKWRSA(key->GetPublicKey()).VerifyHash(digest, sig));
        sig[10] ^= 1;
        EXPECT_FALSE(key->VerifyHash(digest, sig));
        EXPECT_FALSE(key->VerifyHash(digest, {}));
    }
}

// A private record holds only N, e and d; a key made elsewhere must still work.
TEST(KWCryptoRSAImport, PrivateRecordFromOpenSSLKey) {
    EVP_PKEY* raw = EVP_RSA_gen(1024);
    ASSERT_NE(raw, nullptr);
    TPkey pkey(raw);
    std::vector<TBytes> nums;
    for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D}) {
        BIGNUM* bn = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(pkey.get(), name, &bn), 1);
        TBytes b(BN_num_bytes(bn));
        BN_bn2bin(bn, b.data());
        BN_free(bn);
        nums.push_back(b);
    }
    TBytes rec = {0x98, 0x00, 0x00, 0x00, 0x00};
    for (const auto& n : nums) AppendNumber(rec, n);

    TKWRSA key(rec);
    TBytes secret = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(key.DecrypKey(OpenSSLOaepEncrypt(pkey.get(), secret)), secret);
    EXPECT_EQ(key.GetPrivateKey(), rec);
}

TEST_F(KWCryptoRSA, MalformedRecordsAreRefused) {
    TBytes good = key1024->GetPublicKey();
    auto changed = [&](size_t pos, uint8_t value) {
        TBytes b = good;
        b[pos] = value;
        return b;
    };
    std::vector<TBytes> bad = {
        {},
        TBytes(good.begin(), good.begin() + 5),
        TBytes(good.begin(), good.end() - 1),  // truncated exponent
        changed(0, 0x99),                      // other packet version
        changed(2, 0x01),                      // other section
        changed(4, 0x02),                      // unknown key type
        changed(4, 0x00),                      // claims private, holds no d
        changed(5, 0xFF),                      // modulus length beyond the record
        changed(good.size() - 1, 0x00),        // even exponent
    };
    TBytes trailing = good;
    trailing.push_back(0);
    bad.push_back(trailing);
    for (size_t i = 0; i < bad.size(); ++i) {
        try {
            TKWRSA k(bad[i]);
            ADD_FAILURE() << "record " << i << " accepted";
        } catch (const ERSAException& e) {
            EXPECT_STREQ(e.what(), "Error with RSA") << i;
        }
    }
    // A private half whose d does not belong to N cannot be factored and is refused.
    TBytes priv = key1024->GetPrivateKey();
    priv[priv.size() - 1] ^= 0x02;
    EXPECT_THROW(TKWRSA{priv}, ERSAException);
}

TEST_F(KWCryptoRSA, EncryptorAndDecryptor) {
    TKWEncryptor enc(256);
    ASSERT_EQ(enc.GetKey().size(), 32u);
    EXPECT_TRUE(enc.GetCryptedKey().empty());
    enc.SetRSAPublicKey(key2048->GetPublicKey());
    EXPECT_EQ(enc.GetCryptedKey().size(), 256u);

    std::string plain = "the quick brown fox";
    std::string data = plain;
    enc.EncryptData(data.data(), data.size());

    TKWDecryptor dec(key2048->GetPrivateKey());
    std::string untouched = data;
    dec.DecryptData(untouched.data(), untouched.size());  // no wrapped key yet: nothing happens
    EXPECT_EQ(untouched, data);
    dec.SetCryptedKey(enc.GetCryptedKey());
    EXPECT_EQ(dec.GetKey(), enc.GetKey());
    dec.DecryptData(data.data(), data.size());
    EXPECT_EQ(data, plain);
    EXPECT_EQ(dec.GetRSAPublicKey(), key2048->GetPublicKey());

    // A new key is re-wrapped at once.
    TBytes before = enc.GetCryptedKey();
    enc.ChangeKey(256);
    EXPECT_NE(enc.GetCryptedKey(), before);
    TKWDecryptor dec2(key2048->GetPrivateKey());
    dec2.SetCryptedKey(enc.GetCryptedKey());
    EXPECT_EQ(dec2.GetKey(), enc.GetKey());

    // The other pair cannot unwrap, a public half cannot decrypt.
    TKWDecryptor wrongPair(key1024->GetPrivateKey());
    EXPECT_THROW(wrongPair.SetCryptedKey(enc.GetCryptedKey()), ERSAException);
    EXPECT_THROW(TKWDecryptor{key2048->GetPublicKey()}, ERSAException);

    // Signatures of the held key.
    TBytes digest = HashSHA1("x", 1);
    TBytes sig = dec.CalcSign(digest);
    EXPECT_TRUE(dec.VerifySign(digest, sig));
    EXPECT_TRUE(enc.VerifySign(digest, sig));
}

TEST(KWCryptoGlobalRSA, OneProcessWideKey) {
    TKWDecryptor a, b;
    EXPECT_EQ(a.GetRSAPublicKey(), b.GetRSAPublicKey());
    EXPECT_EQ(a.GetRSAPublicKey().size(), 144u);
    TKWEncryptor enc(256);
    enc.SetRSAPublicKey(a.GetRSAPublicKey());
    b.SetCryptedKey(enc.GetCryptedKey());
    EXPECT_EQ(b.GetKey(), enc.GetKey());
}

}  // namespace
}  // namespace kw

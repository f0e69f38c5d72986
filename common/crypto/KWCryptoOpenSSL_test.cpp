#include "common/crypto/KWCryptoOpenSSL.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/crypto/CryptoTestUtil.h"

namespace kw {
namespace {

using testutil::FromHex;
using testutil::Range;
using testutil::ToHex;

const TPasswordSalt kSalt = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};

// An exit handler registered after InitCryptoLibrary runs before OpenSSL's own clean-up, so it may
// still encrypt a password (a process of its own: OpenSSL must start inside the test).
TEST(KWCryptoOpenSSL, ExitHandlersRegisteredAfterTheStartStillEncrypt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InitCryptoLibrary();
            std::atexit([] {
                const TBytes challenge = CreatePasswordChallange();
                const std::string back = DecryptPassword(EncryptPassword("secret", challenge), challenge);
                std::_Exit(back == "secret" ? 7 : 8);
            });
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(KWCryptoOpenSSL, Sha256KnownAnswer) {
    EXPECT_EQ(ToHex(SHA256("abc", 3)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Vectors computed independently from the key/IV rule with the openssl command line tool.
TEST(KWCryptoOpenSSL, PasswordEncryptionKnownAnswers) {
    TBytes challenge = Range(0x00, 20);
    TKeyAndIV k = DeriveKeyAndIV(challenge.data(), challenge.size(), kSalt);
    EXPECT_EQ(ToHex(k.Key), "f3d868fbe4494605060e955df4095d9ffba44d506a39d3d634b979699aaa925b");
    EXPECT_EQ(ToHex(k.IV), "040d6fe5fdc960748750985d82af33f7");

    struct Case {
        TBytes challenge;
        const char* expected;
    } cases[] = {
        {challenge, "a0a1a2a3a4a5a6a77922a1ef70"},
        {{}, "a0a1a2a3a4a5a6a7fc589451f9"},
    };
    for (const auto& c : cases) {
        TBytes enc = EncryptAES256OFB(TBytes{'h', 'e', 'l', 'l', 'o'}, c.challenge.data(), c.challenge.size(), kSalt);
        EXPECT_EQ(ToHex(enc), c.expected);
        EXPECT_EQ(DecryptPassword(enc, c.challenge), "hello");
    }
}

TEST(KWCryptoOpenSSL, PasswordRoundTripsWithFreshSalt) {
    TBytes challenge = CreatePasswordChallange();
    ASSERT_EQ(challenge.size(), 20u);
    EXPECT_NE(challenge, CreatePasswordChallange());

    for (std::string text : std::vector<std::string>{"hello", "P\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC \xF0\x9F\x94\x91", std::string(5000, 'x')}) {
        TBytes a = EncryptPassword(text, challenge);
        TBytes b = EncryptPassword(text, challenge);
        EXPECT_EQ(a.size(), 8 + text.size());
        EXPECT_NE(a, b);  // new salt each time
        EXPECT_EQ(DecryptPassword(a, challenge), text);
        EXPECT_EQ(DecryptPassword(b, challenge), text);
    }
}

TEST(KWCryptoOpenSSL, EmptyAndWrongInputs) {
    TBytes challenge = Range(0x00, 20);
    EXPECT_TRUE(EncryptPassword("", challenge).empty());
    EXPECT_EQ(DecryptPassword({}, challenge), "");

    // A wrong challenge gives wrong text, not an error.
    TBytes enc = EncryptPassword("secret", challenge);
    TBytes other = Range(0x01, 20);
    std::string wrong;
    EXPECT_NO_THROW(wrong = DecryptPassword(enc, other));
    EXPECT_EQ(wrong.size(), 6u);
    EXPECT_NE(wrong, "secret");

    // Peers never send fewer bytes than the salt; such input is refused clearly.
    EXPECT_THROW(DecryptPassword(TBytes{1, 2, 3}, challenge), EOpenSSLException);
}

}  // namespace
}  // namespace kw

#include "common/crypto/KWEncryptedData.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/crypto/CryptoTestUtil.h"
#include "common/crypto/KWCrypto.h"

namespace kw {
namespace {

uint32_t Le32(const TBytes& b, size_t pos) {
    return uint32_t(b[pos]) | uint32_t(b[pos + 1]) << 8 | uint32_t(b[pos + 2]) << 16 | uint32_t(b[pos + 3]) << 24;
}
uint16_t Le16(const TBytes& b, size_t pos) { return uint16_t(b[pos] | b[pos + 1] << 8); }

using KWEnvelope = testutil::TwoKeyPairsTest;

// Reads an envelope field by field with the bare primitives, as the layout describes it.
TEST_F(KWEnvelope, LayoutFieldByField) {
    TBytes data = {0x42, 0x00, 0xFF};
    TBytes env = SealEncryptedData(data, *pair2048);
    ASSERT_EQ(env.size(), 4204 + data.size() + 256);
    EXPECT_EQ(std::memcmp(env.data(), "EKWD", 4), 0);
    EXPECT_EQ(Le32(env, 4), 1u);
    uint32_t L = Le32(env, 8);
    ASSERT_EQ(L, 256u);

    TKWRSA priv(pair2048->FPrivate);
    TBytes key = priv.DecrypKey(TBytes(env.begin() + 12, env.begin() + 12 + L));
    ASSERT_EQ(key.size(), 32u);
    size_t bodyStart = 12 + L, bodyEnd = env.size() - 24;
    TBytes body(env.begin() + bodyStart, env.begin() + bodyEnd);
    TKWSober128(key).Read(body.data(), body.size());

    uint16_t P = Le16(body, 0);
    EXPECT_GE(P, 64);
    EXPECT_LE(P, 2111);
    EXPECT_EQ(Le32(body, 2 + P), data.size());
    EXPECT_EQ(TBytes(body.begin() + 6 + P, body.begin() + 6 + P + 3), data);
    uint16_t R = Le16(body, 6 + P + 3);
    EXPECT_EQ(P + R, 4160);
    EXPECT_EQ(Le32(env, bodyEnd), 20u);
    uint8_t tag[20];
    TKWHMAC::Process(key.data(), key.size(), tag, body.size(), body.data());
    EXPECT_EQ(std::memcmp(tag, env.data() + bodyEnd + 4, 20), 0);
}

TEST_F(KWEnvelope, SizesRoundTripAndFreshSeals) {
    TBytes one = {0x00};  // the stream of an empty tree is one byte
    struct Case {
        TKWCrypKey* key;
        size_t L;
    } cases[] = {{pair1024, 128}, {pair2048, 256}};
    for (const auto& c : cases) {
        TBytes a = SealEncryptedData(one, *c.key);
        TBytes b = SealEncryptedData(one, *c.key);
        EXPECT_EQ(a.size(), 4205 + c.L);
        EXPECT_EQ(b.size(), 4205 + c.L);
        EXPECT_NE(TBytes(a.begin() + 12, a.end()), TBytes(b.begin() + 12, b.end()));
        EXPECT_EQ(OpenEncryptedData(a, *c.key), one);
        EXPECT_EQ(OpenEncryptedData(b, *c.key), one);
    }
    TBytes big(100000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 31);
    EXPECT_EQ(OpenEncryptedData(SealEncryptedData(big, *pair1024), *pair1024), big);
    EXPECT_EQ(OpenEncryptedData(SealEncryptedData({}, *pair1024), *pair1024), TBytes{});
}

// The connection-data tool writes pads of 0..7 bytes.
TEST_F(KWEnvelope, OpensAnyPadSizes) {
    TBytes data = {'c', 'o', 'n', 'n'};
    for (auto [p1, p2] : {std::pair{0, 0}, {0, 7}, {7, 0}, {3, 5}, {7, 7}}) {
        TBytes env = SealEncryptedData(data, *pair1024, uint16_t(p1), uint16_t(p2));
        EXPECT_EQ(env.size(), 44 + 128 + data.size() + p1 + p2);
        EXPECT_EQ(OpenEncryptedData(env, *pair1024), data) << p1 << "," << p2;
    }
}

TEST_F(KWEnvelope, AnyDamageOrWrongKeyFails) {
    TBytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    TBytes env = SealEncryptedData(data, *pair1024, 5, 6);
    size_t afterKey = 12 + 128;
    ASSERT_TRUE(OpenEncryptedData(env, *pair1024));

    // Every byte after the wrapped key (the envelope is small with short pads), and a few inside it.
    for (size_t pos = 0; pos < env.size(); ++pos) {
        if (pos >= 12 && pos < afterKey && pos % 16 != 0) continue;
        TBytes bad = env;
        bad[pos] ^= 0x01;
        EXPECT_FALSE(OpenEncryptedData(bad, *pair1024)) << "byte " << pos;
    }
    for (size_t len = 0; len < env.size(); len += (len < 16 ? 1 : 7)) {
        EXPECT_FALSE(OpenEncryptedData(env.data(), len, *pair1024)) << "length " << len;
    }
    EXPECT_FALSE(OpenEncryptedData(env, *pair2048));
    EXPECT_FALSE(OpenEncryptedData(env, TKWCrypKey{pair1024->FPublic, {}}));

    // Bytes after the tag belong to whatever follows in the stream.
    TBytes longer = env;
    longer.insert(longer.end(), {9, 9, 9});
    size_t consumed = 0;
    EXPECT_EQ(OpenEncryptedData(longer.data(), longer.size(), *pair1024, &consumed), data);
    EXPECT_EQ(consumed, env.size());
}

TEST_F(KWEnvelope, SealingNeedsAUsablePublicHalf) {
    for (const TKWCrypKey& key : {TKWCrypKey{}, TKWCrypKey{{0x98, 0, 0, 0, 1}, {}}}) {
        try {
            SealEncryptedData({1}, key);
            ADD_FAILURE();
        } catch (const ERSAException& e) {
            EXPECT_STREQ(e.what(), "Error with RSA");
        }
    }
}

}  // namespace
}  // namespace kw

#include "main/lib/base/cdata/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unordered_set>

namespace kwlib {
namespace {

std::vector<uint8_t> BytesOf(const CGuid& g) { return {g.Bytes(), g.Bytes() + 16}; }

TEST(CGuid, TextFormsAndLayout) {
    const std::vector<uint8_t> expected = {0xE9, 0xB5, 0x82, 0x93, 0x72, 0x76, 0x20, 0x47,
                                           0xA4, 0xC9, 0x27, 0xEC, 0xE8, 0x99, 0x2E, 0x27};
    const std::string text = "{9382B5E9-7672-4720-A4C9-27ECE8992E27}";
    struct Case {
        CGuid guid;
        const char* how;
    } cases[] = {
        {CGuid(text), "braced"},
        {CGuid("{9382b5e9-7672-4720-a4c9-27ece8992e27}"), "braced lower case"},
        {CGuid("9382B5E9-7672-4720-A4C9-27ECE8992E27"), "without braces"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BytesOf(c.guid), expected) << c.how;
        EXPECT_EQ(c.guid.ToString(), text) << c.how;
    }
    CGuid parsed;
    parsed.Parse("9382b5e9-7672-4720-A4C9-27ECE8992E27");
    EXPECT_EQ(BytesOf(parsed), expected);

    GUID w = cases[0].guid.ToGUID();
    EXPECT_EQ(w.Data1, 0x9382B5E9u);
    EXPECT_EQ(w.Data2, 0x7672);
    EXPECT_EQ(w.Data3, 0x4720);
    EXPECT_EQ(w.Data4[0], 0xA4);
    EXPECT_EQ(w.Data4[7], 0x27);
}

TEST(CGuid, ByteOrderOfTheText) {
    CGuid g;
    for (int i = 0; i < 16; ++i) g.Bytes()[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(g.ToString(), "{04030201-0605-0807-090A-0B0C0D0E0F10}");
    EXPECT_EQ(CGuid(g.ToString()), g);
}

TEST(CGuid, MalformedTextStopsQuietly) {
    EXPECT_TRUE(CGuid("").IsZero());
    EXPECT_TRUE(CGuid("{").IsZero());
    EXPECT_TRUE(CGuid("{zz").IsZero());
    // Reading stops at the first character that does not fit; earlier bytes keep their values.
    CGuid partial("{9382B5E9-76x2-4720-A4C9-27ECE8992E27}");
    EXPECT_EQ(partial.ToString(), "{9382B5E9-7600-0000-0000-000000000000}");
    CGuid noDash("{9382B5E9+7672-4720-A4C9-27ECE8992E27}");
    EXPECT_EQ(noDash.ToString(), "{9382B5E9-0000-0000-0000-000000000000}");
    CGuid p;
    p.Parse(nullptr);
    EXPECT_TRUE(p.IsZero());
}

TEST(CGuid, MoveZeroesSourceAndGenerateIsRandomV4) {
    CGuid a("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
    CGuid b(std::move(a));
    EXPECT_TRUE(a.IsZero());  // NOLINT(bugprone-use-after-move)
    EXPECT_FALSE(b.IsZero());
    CGuid c;
    c = std::move(b);
    EXPECT_TRUE(b.IsZero());  // NOLINT(bugprone-use-after-move)

    std::unordered_set<CGuid> seen;
    for (int i = 0; i < 100; ++i) {
        CGuid g = CGuid::Create();
        EXPECT_EQ(g.Bytes()[7] >> 4, 4);
        EXPECT_EQ(g.Bytes()[8] & 0xC0, 0x80);
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(CGuid, Hash64CombinesHalves) {
    CGuid g("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
    CGuid lowOnly = g;
    std::memset(lowOnly.Bytes() + 8, 0, 8);
    EXPECT_EQ(static_cast<uint32_t>(g.Hash64()), static_cast<uint32_t>(lowOnly.Hash64()));
    EXPECT_NE(g.Hash64() >> 32, lowOnly.Hash64() >> 32);
    EXPECT_NE(g.Hash(), lowOnly.Hash());
}

TEST(CMacAddress, NumberAndTextForms) {
    CMacAddress m(0x0011223344556677ull);
    const uint8_t expected[] = {0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    EXPECT_EQ(0, std::memcmp(m.Bytes(), expected, 6));
    EXPECT_EQ(m.ToString(), "22:33:44:55:66:77");
    EXPECT_EQ(m.ToShortString(), "556677");
    EXPECT_EQ(m.ToUInt64(), 0x223344556677ull);
    EXPECT_EQ(CMacAddress(0xABCDEF012345ull).ToString(), "ab:cd:ef:01:23:45");
    EXPECT_EQ(CMacAddress().ToString(), "00:00:00:00:00:00");
    EXPECT_TRUE(CMacAddress(m.ToUInt64()) == m);
}

}  // namespace
}  // namespace kwlib

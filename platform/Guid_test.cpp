#include "platform/Guid.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/SysUtils.h"

namespace kw {
namespace {

TEST(Guid, TextAndMemoryForms) {
    const TGUID g = TGUID::Parse("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
    const std::array<uint8_t, 16> expected{0xE9, 0xB5, 0x82, 0x93, 0x72, 0x76, 0x20, 0x47,
                                           0xA4, 0xC9, 0x27, 0xEC, 0xE8, 0x99, 0x2E, 0x27};
    EXPECT_EQ(g.ToBytes(), expected);
    EXPECT_EQ(TGUID::FromBytes(expected.data()), g);
    EXPECT_EQ(g.ToString(), "{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
    EXPECT_EQ(TGUID::Parse("{9382b5e9-7672-4720-a4c9-27ece8992e27}"), g);
    constexpr TGUID literal = KW_GUID("{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
    EXPECT_EQ(literal, g);
}

TEST(Guid, RejectsMalformedText) {
    const char* bad[] = {"", "{}", "9382B5E9-7672-4720-A4C9-27ECE8992E27",
                         "{9382B5E9-7672-4720-A4C9-27ECE8992E2}", "{9382B5E9-7672-4720-A4C9-27ECE8992E2G}",
                         "{9382B5E9+7672-4720-A4C9-27ECE8992E27}", "{9382B5E9-7672-4720-A4C9-27ECE8992E27"};
    for (const char* t : bad) {
        TGUID g;
        EXPECT_FALSE(TGUID::TryParse(t, g)) << t;
    }
    EXPECT_THROW(TGUID::Parse("nope"), EConvertError);
}

TEST(Guid, NewGuidsAreVersion4AndDistinct) {
    std::set<TGUID> seen;
    for (int i = 0; i < 1000; ++i) {
        TGUID g = TGUID::NewGuid();
        EXPECT_EQ(g.D3 >> 12, 4);
        EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_TRUE(GUID_NULL.IsEmpty());
}

}  // namespace
}  // namespace kw

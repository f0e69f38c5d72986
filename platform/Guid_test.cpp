#include "platform/Guid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <vector>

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

// The text form must stay exactly what printf gives: upper-case, zero-padded, braced.
TEST(Guid, TextMatchesPrintfForm) {
    auto printfForm = [](const TGUID& g) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2, g.D3, g.D4[0],
                      g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
        return std::string(buf);
    };
    std::vector<TGUID> cases{TGUID{},
                             TGUID{0xFFFFFFFFu, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                             TGUID{0x0000000Au, 0x00B0, 0x0C00, {0x01, 0x10, 0x00, 0x0F, 0xF0, 0x80, 0x7F, 0x09}}};
    std::mt19937 random(20261229);
    for (int i = 0; i < 500; ++i) {
        TGUID g;
        g.D1 = static_cast<uint32_t>(random());
        g.D2 = static_cast<uint16_t>(random());
        g.D3 = static_cast<uint16_t>(random());
        for (auto& b : g.D4) b = static_cast<uint8_t>(random());
        cases.push_back(g);
    }
    for (const TGUID& g : cases) {
        const std::string text = g.ToString();
        ASSERT_EQ(text, printfForm(g));
        EXPECT_EQ(TGUID::Parse(text), g);
    }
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

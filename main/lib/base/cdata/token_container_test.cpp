#include "main/lib/base/cdata/token_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "main/lib/base/cdata/guid.h"

namespace kwlib {
namespace {

const CTokenContainer& Dict() { return CTokenContainer::Instance(); }

TEST(TokenContainer, KnownTokens) {
    struct Case {
        const char* name;
        Token token;
    } cases[] = {
        {"Height", 274},  {"ID", 295},      {"Id", 296},           {"ZoomSpeed", 767}, {"", 0},
        {"Config", 72},   {"Class", 64},    {"Data", 84},          {"JPEGQuality", 352}, {"Name", 448},
        {"Options", 467}, {"Version", 721}, {"Width", 742},        {"X0Virtual", 747}, {"Y1Virtual", 759},
        {"EventResendEnabled", 174}, {"EventResendMaxcount", 176}, {"Pattern", 492}, {"Path", 493},
        {"UncompressedSize", 698}, {"Unavailable", 699}, {"StorageMount", 768}, {"Enum", 780},
        {"{9382B5E9-7672-4720-A4C9-27ECE8992E27}", 785},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Dict().FindToken(c.name), c.token) << c.name;
        EXPECT_EQ(Dict().GetName(c.token), c.name) << c.token;
    }
    EXPECT_EQ(tk::Height, 274);
    EXPECT_EQ(tk::ID, 295);
    EXPECT_EQ(tk::Id, 296);
    EXPECT_EQ(tk::Guid_9382B5E9_7672_4720_A4C9_27ECE8992E27, 785);
}

TEST(TokenContainer, MatchIsExactAndCaseSensitive) {
    for (const char* name : {"height", "HEIGHT", "Height ", "Heigh", "width"})
        EXPECT_EQ(Dict().FindToken(name), CTokenContainer::kNotFound) << name;
}

TEST(TokenContainer, TableIsCompleteDistinctAndHashed) {
    ASSERT_EQ(Dict().Count(), 788);
    std::set<std::string> names;
    for (Token t = 0; t < Dict().Count(); ++t) {
        names.insert(Dict().GetName(t));
        EXPECT_EQ(Dict().GetHash(t), StringHash(Dict().GetName(t))) << t;
        EXPECT_EQ(Dict().FindToken(Dict().GetName(t)), t);
    }
    EXPECT_EQ(names.size(), 788u);
    // Outside the table: empty name, no hash, no crash.
    EXPECT_EQ(Dict().GetName(788), "");
    EXPECT_EQ(Dict().GetName(-5), "");
}

TEST(TokenContainer, WellKnownGuidNamesParse) {
    CGuid g(Dict().GetName(785));
    const uint8_t expected[] = {0xE9, 0xB5, 0x82, 0x93, 0x72, 0x76, 0x20, 0x47,
                                0xA4, 0xC9, 0x27, 0xEC, 0xE8, 0x99, 0x2E, 0x27};
    EXPECT_EQ(0, std::memcmp(g.Bytes(), expected, 16));
    for (Token t = 781; t <= 787; ++t) EXPECT_EQ(CGuid(Dict().GetName(t)).ToString(), Dict().GetName(t));
}

TEST(StringHash, KnownAnswer) {
    // FNV-1a 32-bit reference values.
    EXPECT_EQ(StringHash(""), 0x811C9DC5u);
    EXPECT_EQ(StringHash("a"), 0xE40C292Cu);
    EXPECT_EQ(StringHash("foobar"), 0xBF9CF968u);
}

}  // namespace
}  // namespace kwlib

#include "common/KWEnumNames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace kw {
namespace {

using ::testing::ElementsAre;

enum class TSmallEnum : int8_t { seA, seB, seC };
enum TWideEnum : uint16_t { weA, weB };

}  // namespace
}  // namespace kw

KW_ENUM_TYPEINFO(kw::TSmallEnum, "seA", "seB", "seC");
KW_ENUM_TYPEINFO(kw::TWideEnum, "weA", "weB");

namespace kw {
namespace {

TEST(EnumNames, EnumerationsAndSets) {
    PTypeInfo small = TypeInfo<TSmallEnum>();
    TSmallEnum s = TSmallEnum::seC;
    TWideEnum w = static_cast<TWideEnum>(1000);
    EXPECT_EQ(EnumToInteger(small, s), 2);
    EXPECT_EQ(EnumToInteger(TypeInfo<TWideEnum>(), w), 1000);
    EXPECT_EQ(EnumToAnsiString(small, s), "seC");
    EXPECT_EQ(EnumToString(small, 1), "seB");
    EXPECT_EQ(EnumToString(small, 3), "");
    EXPECT_EQ(EnumToString(small, -1), "");
    EXPECT_FALSE(InEnumRange(TypeInfo<TWideEnum>(), w));
    EXPECT_TRUE(InEnumRange(small, s));
    EXPECT_THAT(GetSetAsStringDynArray(small, 0b101 | 0b1000), ElementsAre("seA", "seC"));
}

}  // namespace
}  // namespace kw

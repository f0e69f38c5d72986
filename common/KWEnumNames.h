#pragma once
// Names of enumeration members and of the members of set values, by a type description of the
// enumeration.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/TypInfo.h"

namespace kw {

// The ordinal of a value, read with the width of the enumeration's own ordinal type.
template <class E>
int32_t EnumToInteger(PTypeInfo, const E& AValue) {
    static_assert(std::is_enum_v<E> || std::is_integral_v<E>);
    return static_cast<int32_t>(AValue);
}
// 0 <= ordinal < number of members.
bool InEnumRange(PTypeInfo ATypeInfo, int32_t AOrdinal);
template <class E>
bool InEnumRange(PTypeInfo ATypeInfo, const E& AValue) {
    return InEnumRange(ATypeInfo, EnumToInteger(ATypeInfo, AValue));
}
// The member's name, empty when out of range.
std::string EnumToString(PTypeInfo ATypeInfo, int32_t AOrdinal);
std::string EnumToAnsiString(PTypeInfo ATypeInfo, int32_t AOrdinal);
template <class E>
std::string EnumToAnsiString(PTypeInfo ATypeInfo, const E& AValue) {
    return EnumToString(ATypeInfo, EnumToInteger(ATypeInfo, AValue));
}
// Names of the members present in a set value (bit n stands for ordinal n), in ordinal order.
std::vector<std::string> GetSetAsStringDynArray(PTypeInfo ATypeInfo, uint64_t ASet);

}  // namespace kw

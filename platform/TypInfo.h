#pragma once
// Enumeration type information: the names of an enumeration's members in ordinal order, as the
// runtime's type information gives them, so that enumerations can travel as their members' names.
//
//   enum TKWEventType { etAlarm, etInfo };
//   KW_ENUM_TYPEINFO(TKWEventType, "etAlarm", "etInfo");
//   TypeInfo<TKWEventType>()  // the type information

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace kw {

// Constant data with nothing to destroy: threads still running as the process ends may name an
// enumeration after the static objects have gone.
struct TTypeInfo {
    std::string_view Name;
    std::span<const std::string_view> Names;
};
static_assert(std::is_trivially_destructible_v<TTypeInfo>);
using PTypeInfo = const TTypeInfo*;

// The member's name; an empty text for an ordinal out of range.
std::string GetEnumName(PTypeInfo ATypeInfo, int32_t AOrdinal);
// The ordinal of a name, ignoring case (ASCII); -1 for an unknown name.
int32_t GetEnumValue(PTypeInfo ATypeInfo, std::string_view AName);

template <class E>
struct TEnumTypeInfo;  // specialised by KW_ENUM_TYPEINFO

template <class E>
PTypeInfo TypeInfo() {
    return &TEnumTypeInfo<E>::Info();
}

#define KW_ENUM_TYPEINFO(Enum, ...)                                     \
    template <>                                                         \
    struct kw::TEnumTypeInfo<Enum> {                                    \
        static const ::kw::TTypeInfo& Info() {                          \
            static constexpr ::std::string_view names[] = {__VA_ARGS__}; \
            static constexpr ::kw::TTypeInfo info{#Enum, names};        \
            return info;                                                \
        }                                                               \
    }

}  // namespace kw

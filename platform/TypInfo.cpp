#include "platform/TypInfo.h"

#include "platform/SysUtils.h"

namespace kw {

std::string GetEnumName(PTypeInfo ATypeInfo, int32_t AOrdinal) {
    if (!ATypeInfo || AOrdinal < 0 || static_cast<size_t>(AOrdinal) >= ATypeInfo->Names.size()) return {};
    return std::string(ATypeInfo->Names[static_cast<size_t>(AOrdinal)]);
}

int32_t GetEnumValue(PTypeInfo ATypeInfo, std::string_view AName) {
    if (!ATypeInfo) return -1;
    for (size_t i = 0; i < ATypeInfo->Names.size(); ++i)
        if (SameText(ATypeInfo->Names[i], AName)) return static_cast<int32_t>(i);
    return -1;
}

}  // namespace kw

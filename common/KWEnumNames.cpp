#include "common/KWEnumNames.h"

namespace kw {

bool InEnumRange(PTypeInfo ATypeInfo, int32_t AOrdinal) {
    return ATypeInfo && AOrdinal >= 0 && static_cast<size_t>(AOrdinal) < ATypeInfo->Names.size();
}

std::string EnumToString(PTypeInfo ATypeInfo, int32_t AOrdinal) {
    return InEnumRange(ATypeInfo, AOrdinal) ? GetEnumName(ATypeInfo, AOrdinal) : std::string();
}

std::string EnumToAnsiString(PTypeInfo ATypeInfo, int32_t AOrdinal) { return EnumToString(ATypeInfo, AOrdinal); }

std::vector<std::string> GetSetAsStringDynArray(PTypeInfo ATypeInfo, uint64_t ASet) {
    std::vector<std::string> out;
    for (int32_t ord = 0; ord < 64 && InEnumRange(ATypeInfo, ord); ++ord)
        if (ASet & (uint64_t{1} << ord)) out.push_back(EnumToString(ATypeInfo, ord));
    return out;
}

}  // namespace kw

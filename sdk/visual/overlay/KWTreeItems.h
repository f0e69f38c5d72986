#pragma once
// Reading a tree without changing it: the position of a named item of one type, and a nested
// tree only when the tree holds one (IKWData::ReadKWData by name adds a missing one).

#include <string_view>

#include "common/KWData.h"

namespace kw {

// The first item of that name when it has that type, else -1.
inline int32_t IndexOfItem(const IKWDataPtr& AData, std::string_view AName, TKWDataType AType) {
    if (!AData) return -1;
    const int32_t i = AData->IndexOf(AName);
    return i >= 0 && AData->GetDataTypeByIndex(i) == AType ? i : -1;
}

// The nested tree of that name; nil when there is none.
inline IKWDataPtr ExistingSubTree(const IKWDataPtr& AData, std::string_view AName) {
    const int32_t i = IndexOfItem(AData, AName, dtKWData);
    return i < 0 ? nullptr : AData->ReadKWData(i);
}

}  // namespace kw

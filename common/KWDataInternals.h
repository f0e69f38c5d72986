#pragma once
// The data tree's internals that its own units share (KWData.cpp and the stream writer): no other
// unit includes this header, so the quick-path table below is set up in those units alone.

#include <cstdint>
#include <vector>

#include "common/KWData.h"

namespace kw::datastream {

inline void Store(TKWDataItem& AItem, TKWDataType AType, TKWDataValue::TPayload APayload, uint8_t AExtra = 0) {
    AItem.Value.Payload = std::move(APayload);
    AItem.Value.DataType = AType;
    AItem.Value.Extra = AExtra;
}

// By type, one more than the payload alternative the writer's quick path takes (0: none): strings,
// texts, and the fixed-size values, which it copies from the start of the payload in one block
// whatever their type, where the variant keeps its alternatives there (as it does here). Before the
// table is set up (a write during start-up) it is all zero and every item takes the full path.
struct TQuickPayload {
    uint8_t Next[16] = {};
    TQuickPayload() {
        const TKWDataValue::TPayload payload(int64_t(0));
        const bool atStart =
            static_cast<const void*>(std::get_if<int64_t>(&payload)) == static_cast<const void*>(&payload);
        const uint8_t indexes[16] = {1,          2,           3,    4,    5,    6,    6,   5, kStringIndex,
                                     kTextIndex, kPlainIndex, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        for (int t = 0; t < 16; ++t)
            if (indexes[t] != 0xFF && (atStart || kFixedSizes[t] == 0)) Next[t] = static_cast<uint8_t>(indexes[t] + 1);
    }
};
inline const TQuickPayload kQuickPayload;

// The nested tree of an item; nil for other items. (This build has one implementation of the interface.)
inline TKWData* NestedTree(const TKWDataItem& AItem) {
    const IKWDataPtr* tree = std::get_if<kTreeIndex>(&AItem.Value.Payload);
    return tree ? static_cast<TKWData*>(tree->Get()) : nullptr;
}

inline void PrefetchLines(const void* AData, int ALines) {
    for (int line = 0; line < ALines; ++line) __builtin_prefetch(static_cast<const char*>(AData) + 64 * line);
}

// A walk over items is bound by fetching them: it fetches the items two ahead, and as nested trees
// lie apart from their parent's items, the record of the nested tree two items ahead and the first
// items of the next one. AListOf gives a tree's item list member.
template <class ListOf>
void PrefetchNested(const TKWDataItem* AItems, int32_t AIndex, int32_t ACount, ListOf&& AListOf) {
    if (AIndex + 2 < ACount) PrefetchLines(&AItems[AIndex + 2], 2);
    if (AIndex + 2 < ACount)
        if (const TKWData* tree = NestedTree(AItems[AIndex + 2])) {
            // The record's fields from the packed flag to the count lie around the list.
            const char* list = reinterpret_cast<const char*>(&AListOf(tree));
            __builtin_prefetch(list - 32);
            __builtin_prefetch(list + 16);
        }
    if (AIndex + 1 < ACount)
        if (const TKWData* tree = NestedTree(AItems[AIndex + 1]))
            if (const TKWDataItem* list = AListOf(tree)) PrefetchLines(list, 8);
}

// Writes the tree into ABuffer of ASize bytes (ASize from GetSize) and returns the length
// (KWDataWriter.cpp).
size_t WriteTreeTo(TKWData& ATree, uint8_t* ABuffer, size_t ASize,
                   std::vector<TKWData::TOutsidePart>* AOutside = nullptr, size_t AMinOutside = SIZE_MAX,
                   size_t AMaxOutside = 0);

}  // namespace kw::datastream

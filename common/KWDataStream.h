#pragma once
// The data tree's internals that its reader and writer share with it: the stream form
// (little-endian access, the type letters and fixed payload sizes, the errors a bad stream
// raises), the payload alternatives, the spares a tree keeps and the prefetching walk over items.
// Internal to common/ (KWData.cpp, KWDataReader.cpp, KWDataWriter.cpp).

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/KWData.h"
#include "common/KWDebugOutput.h"
#include "platform/CodePage.h"

namespace kw::datastream {

template <class T>
T Get(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void Put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

static_assert(std::endian::native == std::endian::little, "the stream is little-endian");

// Copies ACount (at most 32) bytes without a call: two overlapping blocks of the largest size that fits.
inline void CopyShort(uint8_t* ATo, const void* AFrom, size_t ACount) {
    const auto* from = static_cast<const uint8_t*>(AFrom);
    if (ACount >= 16) {
        std::memcpy(ATo, from, 16);
        std::memcpy(ATo + ACount - 16, from + ACount - 16, 16);
    } else if (ACount >= 8) {
        std::memcpy(ATo, from, 8);
        std::memcpy(ATo + ACount - 8, from + ACount - 8, 8);
    } else if (ACount >= 4) {
        std::memcpy(ATo, from, 4);
        std::memcpy(ATo + ACount - 4, from + ACount - 4, 4);
    } else if (ACount > 0) {
        ATo[0] = from[0];
        ATo[ACount / 2] = from[ACount / 2];
        ATo[ACount - 1] = from[ACount - 1];
    }
}

// A GUID's stream form is its memory form on this byte order: copied as it stands.
static_assert(sizeof(TGUID) == 16 && offsetof(TGUID, D2) == 4 && offsetof(TGUID, D3) == 6 && offsetof(TGUID, D4) == 8 &&
              std::is_trivially_copyable_v<TGUID>);
inline TGUID GetGUID(const uint8_t* p) {
    TGUID v;
    std::memcpy(static_cast<void*>(&v), p, sizeof v);
    return v;
}

inline constexpr const char* kTypeTexts[16] = {"Boolean", "Int8", "Int16", "Integer", "Int64",   "Double",   "DateTime", "UTCTime",
                                        "String",  "Text", "GUID",  "Array",   "VarArray", "RawData", "KWData",   "Unknown"};
inline constexpr char kLetters[16] = {'B', '1', '2', 'I', 'Q', 'F', 'D', 'T', 'S', 'W', 'G', '*', 'A', 'X', '@', 0};
// Fixed payload sizes; 0 for the variable ones.
inline constexpr uint8_t kFixedSizes[16] = {1, 1, 2, 4, 8, 8, 8, 8, 0, 0, 16, 0, 0, 0, 0, 0};

// The type of a stream letter; dtUnknown for any other.
struct TLetterTable {
    uint8_t Type[256];
    constexpr TLetterTable() : Type{} {
        for (int i = 0; i < 256; ++i) Type[i] = dtUnknown;
        for (int t = 0; t < 15; ++t) Type[static_cast<uint8_t>(kLetters[t])] = static_cast<uint8_t>(t);
    }
};
inline constexpr TLetterTable kLetterTable;

[[noreturn]] inline void RaiseData(std::string AMessage) { throw EKWDataException(std::move(AMessage)); }

inline const char* const kLoadError = "TKWData.LoadFromStream: Invalid stream format";
inline const char* const kMeasureError = "TKWData.TestLoadFromStreamAndGetSize: Invalid stream format";
inline const char* const kVarArrayError = "TVarRecDynArrayVariantType.LoadFromStream: Invalid stream format";
inline const char* const kBudgetError = "TKWData.LoadFromStream: Read budget exceeded";
// The item block a tree keeps when it is cleared (and taken back into its pool), at most.
inline constexpr int32_t cKeptItemCapacity = 32;

inline size_t PoolPayloadSize(uint16_t AVType) {
    switch (AVType) {
        case TKWVarArray::vtExtended: return 10;
        case TKWVarArray::vtString: return 256;
        case TKWVarArray::vtCurrency:
        case TKWVarArray::vtInt64: return 8;
        default: return 1;
    }
}

// A packed tree's bytes, unless it is being unpacked (under ALock).
template <class Lock>
void FreePackedBytes(std::atomic<bool>& APacked, const bool& APacking, TKWHeapMem& ABytes, Lock& ALock) {
    if (!APacked.load(std::memory_order_acquire)) return;
    std::lock_guard<Lock> guard(ALock);
    if (!APacking) {
        ABytes.FreeMem();
        APacked.store(false, std::memory_order_release);
    }
}

inline IKWHeapPtr HeapOf(const IKWInterfacePoolPtr& APool) {
    if (APool)
        if (IKWHeapPtr heap = APool->GetHeap()) return heap;
    return GetDefaultHeap();
}

[[noreturn]] inline void RaiseIndex(const char* ARoutine, int32_t AIndex) {
    RaiseData(std::string(ARoutine) + ": List index out of bounds (" + IntToStr(AIndex) + ")");
}

inline void ReportTypeMismatch(const char* ARoutine, TKWDataType AActual, TKWDataType AExpected) {
    std::string msg = std::string(ARoutine) + ": Invalid data type (" + GetKWDataTypeText(AActual) +
                      ", the expected type is " + GetKWDataTypeText(AExpected) + ")";
    if (GetExceptOnTypeDifference()) RaiseData(msg);
    DebugPrint(msg);
}

template <class T>
inline const T* As(const TKWDataValue& AValue) {
    return std::get_if<T>(&AValue.Payload);
}

inline void Store(TKWDataItem& AItem, TKWDataType AType, TKWDataValue::TPayload APayload, uint8_t AExtra = 0) {
    AItem.Value.Payload = std::move(APayload);
    AItem.Value.DataType = AType;
    AItem.Value.Extra = AExtra;
}

// Payload alternatives by index.
inline constexpr size_t kPlainIndex = 7;  // the last of those that own nothing (a GUID)
inline constexpr size_t kStringIndex = 8;
inline constexpr size_t kTextIndex = 9;
inline constexpr size_t kTreeIndex = 14;
static_assert(std::is_same_v<std::variant_alternative_t<kPlainIndex, TKWDataValue::TPayload>, TGUID>);
static_assert(std::is_same_v<std::variant_alternative_t<kStringIndex, TKWDataValue::TPayload>, std::string>);
static_assert(std::is_same_v<std::variant_alternative_t<kTextIndex, TKWDataValue::TPayload>, std::u16string>);
static_assert(std::is_same_v<std::variant_alternative_t<kTreeIndex, TKWDataValue::TPayload>, IKWDataPtr>);
static_assert([]<size_t... I>(std::index_sequence<I...>) {
    return (std::is_trivially_destructible_v<std::variant_alternative_t<I, TKWDataValue::TPayload>> && ...);
}(std::make_index_sequence<kPlainIndex + 1>()));
// By type, one more than the payload alternative the writer's quick path takes (0: none): strings,
// texts, and the fixed-size values, which it copies from the start of the payload in one block
// whatever their type, where the variant keeps its alternatives there (as it does here). Before the
// table is set up (a write during start-up) it is all zero and every item takes the full path.
struct TQuickPayload {
    uint8_t Next[16] = {};
    TQuickPayload() {
        const TKWDataValue::TPayload payload(int64_t(0));
        const bool atStart = static_cast<const void*>(std::get_if<int64_t>(&payload)) == static_cast<const void*>(&payload);
        const uint8_t indexes[16] = {1, 2, 3, 4, 5, 6, 6, 5, kStringIndex, kTextIndex, kPlainIndex, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        for (int t = 0; t < 16; ++t)
            if (indexes[t] != 0xFF && (atStart || kFixedSizes[t] == 0)) Next[t] = static_cast<uint8_t>(indexes[t] + 1);
    }
};
inline const TQuickPayload kQuickPayload;

// Spares a tree keeps for its next read: enough for a large list of records (a tree read again
// then takes none of its nested trees from the pool), and only short strings.
inline constexpr size_t kMaxSpareTrees = 1024;
inline constexpr size_t kMaxSpareStrings = 128;
inline constexpr size_t kMaxSpareStringCapacity = 64;
inline const size_t kShortStringCapacity = std::string().capacity();

// Whether AList takes one more spare (its room grows by doubling, and a failure to grow only
// means the spare is not kept).
template <class T>
bool SpareRoom(std::vector<T>& AList, size_t AMax) noexcept {
    if (AList.size() >= AMax) return false;
    if (AList.size() == AList.capacity()) {
        try {
            AList.reserve(std::min(AMax, std::max<size_t>(16, 2 * AList.capacity())));
        } catch (...) {
            return false;
        }
    }
    return true;
}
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
size_t WriteTreeTo(TKWData& ATree, uint8_t* ABuffer, size_t ASize, std::vector<TKWData::TOutsidePart>* AOutside = nullptr,
                   size_t AMinOutside = SIZE_MAX, size_t AMaxOutside = 0);

}  // namespace kw::datastream

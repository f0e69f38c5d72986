#pragma once
// The data tree's stream internals that its reader and writer share with it: short copies, the
// letter table, the errors a bad stream raises, the payloads of variant arrays, packed bytes, the
// typed access to item values and the spares a tree keeps. It builds on the items
// (common/KWDataItem.h: little-endian access, type letters, payload alternatives), not on the
// tree. Internal to common/ (KWData.cpp, KWDataReader.cpp, KWDataWriter.cpp).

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

#include "common/KWDataItem.h"
#include "common/KWDebugOutput.h"
#include "common/KWHeap.h"
#include "common/KWInterfacePool.h"
#include "common/KWMem.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace kw::datastream {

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

// The type of a stream letter; dtUnknown for any other.
struct TLetterTable {
    uint8_t Type[256];
    constexpr TLetterTable() : Type{} {
        for (int i = 0; i < 256; ++i) Type[i] = dtUnknown;
        for (int t = 0; t < 15; ++t) Type[static_cast<uint8_t>(kLetters[t])] = static_cast<uint8_t>(t);
    }
};
inline constexpr TLetterTable kLetterTable;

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

}  // namespace kw::datastream

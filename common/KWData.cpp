#include "common/KWData.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <type_traits>
#include <utility>

#include "common/KWSysUtils.h"
#include "platform/CodePage.h"
#include "platform/WinClock.h"

namespace kw {

namespace {

// ---------------------------------------------------------------------------------------------
// Little-endian access and the type table.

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
TGUID GetGUID(const uint8_t* p) {
    TGUID v;
    std::memcpy(static_cast<void*>(&v), p, sizeof v);
    return v;
}

constexpr const char* kTypeTexts[16] = {"Boolean", "Int8", "Int16", "Integer", "Int64",   "Double",   "DateTime", "UTCTime",
                                        "String",  "Text", "GUID",  "Array",   "VarArray", "RawData", "KWData",   "Unknown"};
constexpr char kLetters[16] = {'B', '1', '2', 'I', 'Q', 'F', 'D', 'T', 'S', 'W', 'G', '*', 'A', 'X', '@', 0};
// Fixed payload sizes; 0 for the variable ones.
constexpr uint8_t kFixedSizes[16] = {1, 1, 2, 4, 8, 8, 8, 8, 0, 0, 16, 0, 0, 0, 0, 0};

// The type of a stream letter; dtUnknown for any other.
struct TLetterTable {
    uint8_t Type[256];
    constexpr TLetterTable() : Type{} {
        for (int i = 0; i < 256; ++i) Type[i] = dtUnknown;
        for (int t = 0; t < 15; ++t) Type[static_cast<uint8_t>(kLetters[t])] = static_cast<uint8_t>(t);
    }
};
constexpr TLetterTable kLetterTable;

std::atomic<bool> GExceptOnTypeDifference{false};

[[noreturn]] void RaiseData(std::string AMessage) { throw EKWDataException(std::move(AMessage)); }

const char* const kLoadError = "TKWData.LoadFromStream: Invalid stream format";
const char* const kMeasureError = "TKWData.TestLoadFromStreamAndGetSize: Invalid stream format";
const char* const kVarArrayError = "TVarRecDynArrayVariantType.LoadFromStream: Invalid stream format";
const char* const kBudgetError = "TKWData.LoadFromStream: Read budget exceeded";
// The item block a tree keeps when it is cleared (and taken back into its pool), at most.
constexpr int32_t cKeptItemCapacity = 32;

std::atomic<int64_t> GReadMaxItems{TKWDataReadBudget{}.MaxItems};
std::atomic<int64_t> GReadMaxHeldBytes{TKWDataReadBudget{}.MaxHeldBytes};

}  // namespace

std::string GetKWDataTypeText(int32_t AType) { return AType >= 0 && AType < 16 ? kTypeTexts[AType] : ""; }
char GetKWDataTypeLetter(TKWDataType AType) { return AType < 16 ? kLetters[AType] : 0; }
bool GetExceptOnTypeDifference() { return GExceptOnTypeDifference.load(std::memory_order_relaxed); }
void SetExceptOnTypeDifference(bool AValue) { GExceptOnTypeDifference.store(AValue, std::memory_order_relaxed); }

std::string GUIDToName(const TGUID& AGUID) { return AGUID.ToString(); }
std::string GUIDToAnsiString(const TGUID& AGUID) { return AGUID.ToString(); }
TGUID AnsiStringToGUID(std::string_view AText) { return TGUID::Parse(AText); }

// ---------------------------------------------------------------------------------------------
// Variant arrays

namespace {
size_t PoolPayloadSize(uint16_t AVType) {
    switch (AVType) {
        case TKWVarArray::vtExtended: return 10;
        case TKWVarArray::vtString: return 256;
        case TKWVarArray::vtCurrency:
        case TKWVarArray::vtInt64: return 8;
        default: return 1;
    }
}
}  // namespace

void TKWVarArray::AddInteger(int32_t AValue) { Elements.push_back({vtInteger, vkValue, static_cast<uint32_t>(AValue)}); }
void TKWVarArray::AddBoolean(bool AValue) { Elements.push_back({vtBoolean, vkValue, AValue ? 1u : 0u}); }

void TKWVarArray::AddInt64(int64_t AValue) {
    Elements.push_back({vtInt64, vkPool, static_cast<uint32_t>(Pool.size())});
    Pool.resize(Pool.size() + 8);
    Put(Pool.data() + Pool.size() - 8, AValue);
}

void TKWVarArray::AddCurrency(int64_t AScaledValue) {
    Elements.push_back({vtCurrency, vkPool, static_cast<uint32_t>(Pool.size())});
    Pool.resize(Pool.size() + 8);
    Put(Pool.data() + Pool.size() - 8, AScaledValue);
}

void TKWVarArray::AddExtended(double AValue) {
    static_assert(LDBL_MANT_DIG == 64, "the pool holds 80-bit extended values");
    long double e = AValue;
    uint8_t bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &e, sizeof e);
    Elements.push_back({vtExtended, vkPool, static_cast<uint32_t>(Pool.size())});
    Pool.insert(Pool.end(), bytes, bytes + 10);
}

void TKWVarArray::AddAnsiString(std::string_view AText) {
    if (AText.empty()) {
        Elements.push_back({vtAnsiString, vkValue, 0});
        return;
    }
    Elements.push_back({vtAnsiString, vkString, static_cast<uint32_t>(Strings.size())});
    Strings.push_back(Utf8ToAnsi(AText));
}

void TKWVarArray::AddWideString(std::string_view AText) {
    if (AText.empty()) {
        Elements.push_back({vtWideString, vkValue, 0});
        return;
    }
    std::u16string w = Utf8ToUtf16(AText);
    Elements.push_back({vtWideString, vkString, static_cast<uint32_t>(Strings.size())});
    Strings.emplace_back(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

const uint8_t* TKWVarArray::PoolPayload(const TElement& AElement, size_t ASize) const {
    if (AElement.Kind != vkPool || AElement.Value > Pool.size() || Pool.size() - AElement.Value < ASize) return nullptr;
    return Pool.data() + AElement.Value;
}

int64_t TKWVarArray::AsInt64(int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) return 0;
    const TElement& e = Elements[static_cast<size_t>(AIndex)];
    if (e.Kind == vkValue) return e.VType == vtInteger ? int64_t{static_cast<int32_t>(e.Value)} : int64_t{e.Value};
    if (e.VType == vtInt64 || e.VType == vtCurrency)
        if (const uint8_t* p = PoolPayload(e, 8)) return Get<int64_t>(p);
    return 0;
}

double TKWVarArray::AsExtended(int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) return 0;
    const TElement& e = Elements[static_cast<size_t>(AIndex)];
    if (e.VType == vtExtended) {
        if (const uint8_t* p = PoolPayload(e, 10)) {
            long double v = 0;
            std::memcpy(&v, p, 10);
            return static_cast<double>(v);
        }
        return 0;
    }
    if (e.VType == vtCurrency) return static_cast<double>(AsInt64(AIndex)) / 10000.0;
    return static_cast<double>(AsInt64(AIndex));
}

std::string TKWVarArray::AsString(int32_t AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) return {};
    const TElement& e = Elements[static_cast<size_t>(AIndex)];
    switch (e.Kind) {
        case vkString: {
            if (e.Value >= Strings.size()) return {};
            const std::string& s = Strings[e.Value];
            if (e.VType == vtWideString || e.VType == vtUnicodeString) {
                std::u16string w(s.size() / 2, u'\0');
                std::memcpy(w.data(), s.data(), w.size() * 2);
                return Utf16ToUtf8(w);
            }
            return AnsiToUtf8(s);
        }
        case vkPool:
            if (e.VType == vtString)
                if (const uint8_t* p = PoolPayload(e, 256)) return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(p + 1), p[0]));
            return {};
        case vkValue:
            if (e.VType == vtChar) return AnsiToUtf8(std::string(1, static_cast<char>(e.Value & 0xFF)));
            if (e.VType == vtWideChar) return Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(e.Value & 0xFFFF)));
            return {};
        default: return {};
    }
}

int64_t TKWVarArray::StreamSize() const {
    int64_t size = 12 + static_cast<int64_t>(Pool.size()) + 8 * static_cast<int64_t>(Elements.size());
    for (const std::string& s : Strings) size += 4 + static_cast<int64_t>(s.size());
    return size;
}

bool operator==(const TKWVarArray& a, const TKWVarArray& b) {
    if (a.Pool != b.Pool || a.Strings != b.Strings || a.Elements.size() != b.Elements.size()) return false;
    for (size_t i = 0; i < a.Elements.size(); ++i) {
        const auto &x = a.Elements[i], &y = b.Elements[i];
        if (x.VType != y.VType || x.Kind != y.Kind || x.Value != y.Value) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Names

void TKWDataItemName::AssignFrom(const char* AData, size_t ALength, size_t AReadable) {
    if (ALength > InlineCapacity || AReadable < sizeof(FInline)) return Assign(std::string_view(AData, ALength));
    Release();
    FLength = static_cast<uint8_t>(ALength);
    std::memcpy(FInline, AData, sizeof(FInline));
    FInline[ALength] = 0;
}

void TKWDataItemName::Assign(std::string_view AName) {
    if (AName.size() > 255) RaiseData("TKWData: Name too long (" + IntToStr(static_cast<int64_t>(AName.size())) + ")");
    if (AName.size() <= InlineCapacity) {
        // Taken before the release: AName may be part of this name's own long text.
        char text[InlineCapacity + 1];
        if (!AName.empty()) std::memcpy(text, AName.data(), AName.size());
        Release();
        FLength = static_cast<uint8_t>(AName.size());
        std::memcpy(FInline, text, AName.size());
        FInline[AName.size()] = 0;
        return;
    }
    // The new block first: AName may be this name's own text.
    auto* text = static_cast<char*>(std::malloc(AName.size() + 1));
    if (!text) throw std::bad_alloc();
    std::memcpy(text, AName.data(), AName.size());
    text[AName.size()] = 0;
    Release();
    SetLong(text, AName.size(), true);
}

void TKWDataItemName::CopyFrom(const TKWDataItemName& AOther) {
    if (AOther.FLength <= InlineCapacity) {
        FLength = AOther.FLength;
        std::memcpy(FInline, AOther.FInline, sizeof(FInline));
        return;
    }
    FLength = 0;
    FInline[0] = 0;
    Assign(AOther.View());
}

void TKWDataItemName::ReleaseLong() {
    std::free(const_cast<char*>(LongText()));
    FLength = 0;
    FInline[0] = 0;
}

// ---------------------------------------------------------------------------------------------
// The tree: storage

void TKWData::TReentrantLock::lock() {
    std::thread::id me = std::this_thread::get_id();
    if (FOwner.load(std::memory_order_relaxed) == me) {
        ++FCounter;
        return;
    }
    FMutex.lock();
    FOwner.store(me, std::memory_order_relaxed);
    FCounter = 1;
}

void TKWData::TReentrantLock::unlock() {
    if (--FCounter == 0) {
        FOwner.store(std::thread::id(), std::memory_order_relaxed);
        FMutex.unlock();
    }
}

TKWData::TKWData(IKWInterfacePoolPtr APool) : TKWInterfacedPoolObject(std::move(APool)) {}

TKWData::~TKWData() {
    ClearItems(nullptr);
    FreeItems();
    FreeNameChunks(false);
    FByteStream.FreeMem();
}

namespace {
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
}  // namespace

void TKWData::Initialize() { FHomePool = InterfacePool().Get(); }

// Destroyed: an idle tree keeps its small item block only.
void TKWData::Finalize() {
    FreePackedBytes(FPacked, FPacking, FByteStream, FLock);
    ClearItems(nullptr);
    DropSpares();
    FSizeHint.store(0, std::memory_order_relaxed);
}

// Back to the pool: as Finalize, but the nested trees the tree alone held stay with it as spares
// for its next read when the pool has room for them (they count as its idle trees): a message
// read into a tree fresh from the pool then takes none of them from the pool's list.
void TKWData::FinalizeIdle(TKWInterfacePool& APool) {
    FreePackedBytes(FPacked, FPacking, FByteStream, FLock);
    ClearItems(this);
    const size_t spares = FSpareTrees.size();
    if (spares == 0 || !APool.ReserveIdle(static_cast<int32_t>(spares))) {
        DropSpares();
    } else {
        // An idle tree holds no pool reference, nor do the spares it keeps: it never keeps its
        // pool alive.
        for (IKWDataPtr& spare : FSpareTrees) static_cast<TKWData*>(spare.Get())->SetInterfacePool(nullptr);
        FDetachedSpares = static_cast<int32_t>(spares);
        if (FSpareStrings.capacity()) std::vector<std::string>().swap(FSpareStrings);
    }
    FSizeHint.store(0, std::memory_order_relaxed);
}

// While the tree is idle its detached spares are exactly those it keeps.
int32_t TKWData::IdleObjectsHeld() const { return FDetachedSpares; }

namespace {
IKWHeapPtr HeapOf(const IKWInterfacePoolPtr& APool) {
    if (APool)
        if (IKWHeapPtr heap = APool->GetHeap()) return heap;
    return GetDefaultHeap();
}

[[noreturn]] void RaiseIndex(const char* ARoutine, int32_t AIndex) {
    RaiseData(std::string(ARoutine) + ": List index out of bounds (" + IntToStr(AIndex) + ")");
}

void ReportTypeMismatch(const char* ARoutine, TKWDataType AActual, TKWDataType AExpected) {
    std::string msg = std::string(ARoutine) + ": Invalid data type (" + GetKWDataTypeText(AActual) +
                      ", the expected type is " + GetKWDataTypeText(AExpected) + ")";
    if (GetExceptOnTypeDifference()) RaiseData(msg);
    DebugPrint(msg);
}

template <class T>
const T* As(const TKWDataValue& AValue) {
    return std::get_if<T>(&AValue.Payload);
}

void Store(TKWDataItem& AItem, TKWDataType AType, TKWDataValue::TPayload APayload, uint8_t AExtra = 0) {
    AItem.Value.Payload = std::move(APayload);
    AItem.Value.DataType = AType;
    AItem.Value.Extra = AExtra;
}
}  // namespace

namespace {
// Payload alternatives by index.
constexpr size_t kPlainIndex = 7;  // the last of those that own nothing (a GUID)
constexpr size_t kStringIndex = 8;
constexpr size_t kTextIndex = 9;
constexpr size_t kTreeIndex = 14;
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
const TQuickPayload kQuickPayload;

// Spares a tree keeps for its next read: enough for a large list of records (a tree read again
// then takes none of its nested trees from the pool), and only short strings.
constexpr size_t kMaxSpareTrees = 1024;
constexpr size_t kMaxSpareStrings = 128;
constexpr size_t kMaxSpareStringCapacity = 64;
const size_t kShortStringCapacity = std::string().capacity();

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
TKWData* NestedTree(const TKWDataItem& AItem) {
    const IKWDataPtr* tree = std::get_if<kTreeIndex>(&AItem.Value.Payload);
    return tree ? static_cast<TKWData*>(tree->Get()) : nullptr;
}

void PrefetchLines(const void* AData, int ALines) {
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
}  // namespace

void TKWData::ClearItems(TKWData* AKeeper) {
    for (int32_t i = 0; i < FCount; ++i) {
        if (AKeeper) PrefetchNested(FList, i, FCount, [](const TKWData* ATree) -> TKWDataItem* const& { return ATree->FList; });
        TKWDataItem& item = FList[i];
        const size_t index = item.Value.Payload.index();
        // Items of an inline name and a plain value (up to a GUID) own nothing: their destructors
        // would do nothing, and are not run.
        if (item.Name.IsInline() && index <= kPlainIndex) continue;
        // The item's only other part is its name, which owns nothing: strings and trees are
        // ended as what they are, without a visit of the payload.
        if (item.Name.IsInline()) {
            if (index == kStringIndex) {
                // A moved-from string is still destroyed: the standard leaves its state open.
                std::string& text = *std::get_if<kStringIndex>(&item.Value.Payload);
                if (AKeeper && text.capacity() > kShortStringCapacity && text.capacity() <= kMaxSpareStringCapacity &&
                    SpareRoom(AKeeper->FSpareStrings, kMaxSpareStrings))
                    AKeeper->FSpareStrings.push_back(std::move(text));
                std::destroy_at(&text);
                continue;
            }
            if (index == kTreeIndex) {
                // A tree reference taken as a spare is left null, which owns nothing.
                IKWDataPtr& tree = *std::get_if<kTreeIndex>(&item.Value.Payload);
                if (!AKeeper || !AKeeper->KeepTree(tree)) std::destroy_at(&tree);
                continue;
            }
        }
        item.~TKWDataItem();
    }
    FCount = 0;
    FCapacity = 0;
    // A small block stays with the tree (and with it in its pool) for the next fill; larger ones
    // go back to the heap. So do the name chunks.
    if (FAllocated > cKeptItemCapacity) FreeItems();
    if (FNameChunks) FreeNameChunks(true);
}

bool TKWData::KeepTree(IKWDataPtr& ATree) {
    // This build has one implementation of the interface.
    auto* child = static_cast<TKWData*>(ATree.Get());
    if (!child || child == this || child->InterfacePool().Get() != FHomePool || child->RefCount() != 1 ||
        !SpareRoom(FSpareTrees, kMaxSpareTrees))
        return false;
    // Held here alone. Another thread may have let go of it just before: its release of the count
    // is made to happen before the reuse here. The thread sanitizer does not follow fences, so
    // under it the count is passed through once more in acquire-release order instead.
#if defined(__SANITIZE_THREAD__)
    child->_AddRef();
    if (child->_Release() != 1) return false;
#else
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    if (child->FPacked.load(std::memory_order_relaxed)) {
        child->FByteStream.FreeMem();
        child->FPacked.store(false, std::memory_order_relaxed);
    }
    child->ClearItems(this);
    if (child->FSpareTrees.capacity() || child->FSpareStrings.capacity()) child->DropSpares();
    child->FSizeHint.store(0, std::memory_order_relaxed);
    FSpareTrees.push_back(std::move(ATree));
    return true;
}

void TKWData::DropSpares() {
    // Those kept while idle go back to the pool too when the tree has one now.
    if (const IKWInterfacePoolPtr& pool = InterfacePool())
        for (int32_t i = 0; i < FDetachedSpares; ++i) static_cast<TKWData*>(FSpareTrees[static_cast<size_t>(i)].Get())->SetInterfacePool(pool);
    FDetachedSpares = 0;
    if (FSpareTrees.capacity()) std::vector<IKWDataPtr>().swap(FSpareTrees);
    if (FSpareStrings.capacity()) std::vector<std::string>().swap(FSpareStrings);
}

namespace {
// Name chunks: the first of a tree holds a typical level's long names; each next one twice the
// last, up to 64 KiB (or the name itself). A cleared tree keeps a first-sized one.
constexpr size_t kFirstNameChunk = 1024;
constexpr size_t kMaxNameChunk = 65536;
}  // namespace

char* TKWData::NameRoom(size_t ASize) {
    if (!FNameChunks || FNameChunks->Size - FNameUsed < ASize) {
        const size_t size = std::max(ASize, FNameChunks ? std::min(2 * FNameChunks->Size, kMaxNameChunk) : kFirstNameChunk);
        auto* chunk = static_cast<TNameChunk*>(std::malloc(sizeof(TNameChunk) + size));
        if (!chunk) throw std::bad_alloc();
        chunk->Next = FNameChunks;
        chunk->Size = size;
        FNameChunks = chunk;
        FNameUsed = 0;
    }
    char* room = reinterpret_cast<char*>(FNameChunks + 1) + FNameUsed;
    FNameUsed += ASize;
    return room;
}

void TKWData::SetChunkedName(TKWDataItemName& AItemName, const char* AName, size_t ALength) {
    if (ALength <= TKWDataItemName::InlineCapacity) return AItemName.Assign(std::string_view(AName, ALength));
    char* text = NameRoom(ALength + 1);
    std::memcpy(text, AName, ALength);
    text[ALength] = 0;
    AItemName.Release();
    AItemName.SetLong(text, ALength, false);
}

void TKWData::FreeNameChunks(bool AKeepSmall) {
    TNameChunk* chunk = FNameChunks;
    FNameUsed = 0;
    if (chunk && AKeepSmall && !chunk->Next && chunk->Size == kFirstNameChunk) return;
    while (chunk) {
        TNameChunk* next = chunk->Next;
        std::free(chunk);
        chunk = next;
    }
    FNameChunks = nullptr;
}

void TKWData::FreeItems() {
    if (FList) FHeap->FreeMem(FList);
    FList = nullptr;
    FAllocated = 0;
    FHeap = nullptr;
}

void TKWData::Clear() {
    FreePackedBytes(FPacked, FPacking, FByteStream, FLock);
    ClearItems();
}

void TKWData::SetCapacity(int32_t ANewCapacity) {
    if (ANewCapacity < FCount || ANewCapacity > KWDataMaxCount)
        RaiseData("TKWData.SetCapacity: List capacity out of bounds (" + IntToStr(ANewCapacity) + ")");
    if (ANewCapacity == FCapacity) return;
    // Within a kept block the capacity is only a number: the items stay where they are.
    if (ANewCapacity <= FAllocated && FAllocated <= cKeptItemCapacity) {
        FCapacity = ANewCapacity;
        return;
    }
    if (!FHeap) FHeap = HeapOf(InterfacePool());
    auto* list = static_cast<TKWDataItem*>(FHeap->AllocMem(static_cast<size_t>(ANewCapacity) * sizeof(TKWDataItem)));
    for (int32_t i = 0; i < FCount; ++i) {
        new (&list[i]) TKWDataItem(std::move(FList[i]));
        FList[i].~TKWDataItem();
    }
    if (FList) FHeap->FreeMem(FList);
    FList = list;
    FCapacity = ANewCapacity;
    FAllocated = ANewCapacity;
}

void TKWData::Grow() {
    if (FCount >= KWDataMaxCount) RaiseData("TKWData.SetCount: List count out of bounds (" + IntToStr(FCount + 1) + ")");
    int32_t delta = FCapacity > 64 ? FCapacity / 4 : FCapacity > 8 ? 16 : 4;
    const int32_t capacity = std::min(FCapacity + delta, KWDataMaxCount);
    // Within a kept block the capacity is only a number, and the whole block is used before a
    // larger one is taken.
    if (FCapacity < FAllocated) {
        FCapacity = std::min(capacity, FAllocated);
        return;
    }
    SetCapacity(capacity);
}

TKWDataItem& TKWData::NewItem() {
    if (FCount == FCapacity) Grow();
    TKWDataItem* item = new (&FList[FCount]) TKWDataItem;  // default-initialised: no zeroing of the whole record first
    ++FCount;
    return *item;
}

TKWDataItem& TKWData::Append(std::string_view AName) {
    if (AName.size() > 255) RaiseData("TKWData: Name too long (" + IntToStr(static_cast<int64_t>(AName.size())) + ")");
    TKWDataItem& item = NewItem();
    item.Name.Assign(AName);
    return item;
}

int32_t TKWData::Find(std::string_view AName) const {
    if (FCount == 0) return -1;
    if (FCount == 1) {
        std::string_view name = FList[0].Name.View();
        return name.size() == AName.size() && SameText(name, AName) ? 0 : -1;
    }
    const size_t n = AName.size();
    for (int32_t i = 0; i < FCount; ++i) {
        const TKWDataItemName& name = FList[i].Name;
        if (name.Length() == n && (n == 0 || std::memcmp(name.CStr(), AName.data(), n) == 0)) return i;
    }
    for (int32_t i = 0; i < FCount; ++i) {
        const TKWDataItemName& name = FList[i].Name;
        if (name.Length() == n && SameText(name.View(), AName)) return i;
    }
    return -1;
}

TKWDataItem& TKWData::ItemForWrite(std::string_view AName) {
    int32_t i = Find(AName);
    return i >= 0 ? FList[i] : Append(AName);
}

void TKWData::CheckIndex(int32_t AIndex, const char* ARoutine) const {
    if (AIndex < 0 || AIndex >= FCount) RaiseIndex(ARoutine, AIndex);
}

const TKWDataValue* TKWData::Typed(int32_t AIndex, TKWDataType AType, const char* ARoutine) {
    Need();
    CheckIndex(AIndex, ARoutine);
    const TKWDataValue& v = FList[AIndex].Value;
    if (v.DataType == AType) return &v;
    ReportTypeMismatch(ARoutine, v.DataType, AType);
    return nullptr;
}

IKWDataPtr TKWData::NewTree() {
    IKWDataPoolPtr pool = GetPool();
    return pool ? pool->GetKWData() : GetDefaultKWDataPool()->GetKWData();
}

IKWMemPtr TKWData::NewMem(int64_t ASize) { return KWMemPoolOf(InterfacePool())->GetKWMem(ASize); }

// ---------------------------------------------------------------------------------------------
// The tree: properties

TKWData* TKWData::GetThisKWData() { return this; }
IKWDataPoolPtr TKWData::GetPool() { return InterfacePool().Query<IKWDataPool>(); }

int32_t TKWData::GetCount() {
    Need();
    return FCount;
}

std::string TKWData::GetName(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.GetName");
    return std::string(FList[AIndex].Name.View());
}

std::string_view TKWData::NameView(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.NameView");
    return FList[AIndex].Name.View();
}

std::vector<std::string> TKWData::GetNames() {
    Need();
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(FCount));
    for (int32_t i = 0; i < FCount; ++i) names.emplace_back(FList[i].Name.View());
    return names;
}

const TKWDataValue* TKWData::GetValueByName(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? nullptr : &FList[i].Value;
}

const TKWDataValue* TKWData::GetValueByIndex(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.GetValueByIndex");
    return &FList[AIndex].Value;
}

TKWDataType TKWData::GetDataTypeByName(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    if (i < 0) RaiseData("TKWData.GetDataTypeByName: No value (" + std::string(AName) + ")");
    return FList[i].Value.DataType;
}

TKWDataType TKWData::GetDataTypeByIndex(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.GetDataTypeByIndex");
    return FList[AIndex].Value.DataType;
}

int64_t TKWData::GetRawDataSizeByName(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? 0 : GetRawDataSizeByIndex(i);
}

int64_t TKWData::GetRawDataSizeByIndex(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.GetRawDataSizeByIndex");
    const IKWMemPtr* mem = As<IKWMemPtr>(FList[AIndex].Value);
    return FList[AIndex].Value.DataType == dtRawData && mem && *mem ? (*mem)->GetSize() : 0;
}

TKWDataType TKWData::GetArrayDataTypeByName(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    if (i < 0) RaiseData("TKWData.GetArrayDataTypeByName: No value (" + std::string(AName) + ")");
    return GetArrayDataTypeByIndex(i);
}

TKWDataType TKWData::GetArrayDataTypeByIndex(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtArray, "TKWData.GetArrayDataTypeByIndex");
    return v ? static_cast<TKWDataType>(v->Extra) : dtUnknown;
}

// ---------------------------------------------------------------------------------------------
// Typed access of the fixed-size types

#define KW_FIXED_TYPE(Name, T, Stored, DT)                                                             \
    T TKWData::Read##Name(int32_t AIndex) {                                                            \
        const TKWDataValue* v = Typed(AIndex, DT, "TKWData.Read" #Name);                               \
        const Stored* p = v ? As<Stored>(*v) : nullptr;                                                \
        return p ? static_cast<T>(*p) : T{};                                                           \
    }                                                                                                  \
    T TKWData::Read##Name(std::string_view AName, T ADefault) {                                        \
        Need();                                                                                        \
        int32_t i = Find(AName);                                                                       \
        return i < 0 ? ADefault : Read##Name(i);                                                       \
    }                                                                                                  \
    void TKWData::Set##Name##ByIndex(int32_t AIndex, T AValue) {                                       \
        Need();                                                                                        \
        CheckIndex(AIndex, "TKWData.Set" #Name "ByIndex");                                             \
        Store(FList[AIndex], DT, static_cast<Stored>(AValue));                                         \
    }                                                                                                  \
    void TKWData::Add##Name(T AValue) {                                                                \
        Need();                                                                                        \
        Store(Append({}), DT, static_cast<Stored>(AValue));                                            \
    }                                                                                                  \
    void TKWData::Write##Name(std::string_view AName, T AValue) {                                      \
        Need();                                                                                        \
        Store(ItemForWrite(AName), DT, static_cast<Stored>(AValue));                                   \
    }

KW_FIXED_TYPE(Int8, int8_t, int8_t, dtInt8)
KW_FIXED_TYPE(Int16, int16_t, int16_t, dtInt16)
KW_FIXED_TYPE(Integer, int32_t, int32_t, dtInteger)
KW_FIXED_TYPE(Int64, int64_t, int64_t, dtInt64)
KW_FIXED_TYPE(Double, double, double, dtDouble)
KW_FIXED_TYPE(DateTime, double, double, dtDateTime)
KW_FIXED_TYPE(UTCTime, int64_t, int64_t, dtUTCTime)
#undef KW_FIXED_TYPE

bool TKWData::ReadBoolean(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtBoolean, "TKWData.ReadBoolean");
    const uint8_t* p = v ? As<uint8_t>(*v) : nullptr;
    return p && *p != 0;
}

bool TKWData::ReadBoolean(std::string_view AName, bool ADefault) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? ADefault : ReadBoolean(i);
}

void TKWData::SetBooleanByIndex(int32_t AIndex, bool AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetBooleanByIndex");
    Store(FList[AIndex], dtBoolean, static_cast<uint8_t>(AValue ? 0xFF : 0x00));
}

void TKWData::AddBoolean(bool AValue) {
    Need();
    Store(Append({}), dtBoolean, static_cast<uint8_t>(AValue ? 0xFF : 0x00));
}

void TKWData::WriteBoolean(std::string_view AName, bool AValue) {
    Need();
    Store(ItemForWrite(AName), dtBoolean, static_cast<uint8_t>(AValue ? 0xFF : 0x00));
}

int64_t TKWData::ReadUTCTimeOrNow(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    // The process clock: milliseconds since 1601-01-01 UTC.
    return i < 0 ? static_cast<int64_t>(GetSystemTimeAsFileTime64() / 10000) : ReadUTCTime(i);
}

TGUID TKWData::ReadGUID(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtGUID, "TKWData.ReadGUID");
    const TGUID* p = v ? As<TGUID>(*v) : nullptr;
    return p ? *p : TGUID{};
}

TGUID TKWData::ReadGUID(std::string_view AName) { return ReadGUID(AName, TGUID{}); }

TGUID TKWData::ReadGUID(std::string_view AName, const TGUID& ADefault) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? ADefault : ReadGUID(i);
}

void TKWData::SetGUIDByIndex(int32_t AIndex, const TGUID& AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetGUIDByIndex");
    Store(FList[AIndex], dtGUID, AValue);
}

void TKWData::AddGUID(const TGUID& AValue) {
    Need();
    Store(Append({}), dtGUID, AValue);
}

void TKWData::WriteGUID(std::string_view AName, const TGUID& AValue) {
    Need();
    Store(ItemForWrite(AName), dtGUID, AValue);
}

// Lists: one item per element / one element per item.
void TKWData::AddBooleans(const std::vector<bool>& AValues) {
    for (bool v : AValues) AddBoolean(v);
}
void TKWData::AddIntegers(const std::vector<int32_t>& AValues) {
    for (int32_t v : AValues) AddInteger(v);
}
void TKWData::AddInt64s(const std::vector<int64_t>& AValues) {
    for (int64_t v : AValues) AddInt64(v);
}
void TKWData::AddDoubles(const std::vector<double>& AValues) {
    for (double v : AValues) AddDouble(v);
}
void TKWData::AddUTCTimes(const std::vector<int64_t>& AValues) {
    for (int64_t v : AValues) AddUTCTime(v);
}
void TKWData::AddGUIDs(const std::vector<TGUID>& AValues) {
    for (const TGUID& v : AValues) AddGUID(v);
}

#define KW_PLURAL_READ(Name, Single, T)                                \
    std::vector<T> TKWData::Read##Name() {                             \
        Need();                                                        \
        std::vector<T> out;                                            \
        out.reserve(static_cast<size_t>(FCount));                      \
        for (int32_t i = 0; i < FCount; ++i) out.push_back(Single(i)); \
        return out;                                                    \
    }
KW_PLURAL_READ(Booleans, ReadBoolean, bool)
KW_PLURAL_READ(Integers, ReadInteger, int32_t)
KW_PLURAL_READ(Int64s, ReadInt64, int64_t)
KW_PLURAL_READ(Doubles, ReadDouble, double)
KW_PLURAL_READ(Strings, ReadString, std::string)
KW_PLURAL_READ(Texts, ReadText, std::string)
KW_PLURAL_READ(GUIDs, ReadGUID, TGUID)
KW_PLURAL_READ(KWDatas, ReadKWData, IKWDataPtr)
#undef KW_PLURAL_READ

// ---------------------------------------------------------------------------------------------
// Arrays

namespace {
template <class E>
TKWDataValue::TPayload ArrayPayload(std::vector<E> AValue) {
    return std::make_shared<const std::vector<E>>(std::move(AValue));
}
}  // namespace

std::vector<int8_t> TKWData::ReadInt8Array(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtArray, "TKWData.ReadInt8Array");
    if (!v) return {};
    if (auto* p = As<TKWDataValue::TInt8Array>(*v); p && *p) return **p;
    ReportTypeMismatch("TKWData.ReadInt8Array", dtArray, dtArray);
    return {};
}

std::vector<int16_t> TKWData::ReadInt16Array(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtArray, "TKWData.ReadInt16Array");
    if (!v) return {};
    if (auto* p = As<TKWDataValue::TInt16Array>(*v); p && *p) return **p;
    ReportTypeMismatch("TKWData.ReadInt16Array", dtArray, dtArray);
    return {};
}

std::vector<int8_t> TKWData::ReadInt8Array(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? std::vector<int8_t>{} : ReadInt8Array(i);
}

std::vector<int16_t> TKWData::ReadInt16Array(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? std::vector<int16_t>{} : ReadInt16Array(i);
}

void TKWData::SetInt8ArrayByIndex(int32_t AIndex, std::vector<int8_t> AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetInt8ArrayByIndex");
    Store(FList[AIndex], dtArray, ArrayPayload(std::move(AValue)), dtInt8);
}

void TKWData::SetInt16ArrayByIndex(int32_t AIndex, std::vector<int16_t> AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetInt16ArrayByIndex");
    Store(FList[AIndex], dtArray, ArrayPayload(std::move(AValue)), dtInt16);
}

void TKWData::AddInt8Array(std::vector<int8_t> AValue) {
    Need();
    Store(Append({}), dtArray, ArrayPayload(std::move(AValue)), dtInt8);
}

void TKWData::AddInt16Array(std::vector<int16_t> AValue) {
    Need();
    Store(Append({}), dtArray, ArrayPayload(std::move(AValue)), dtInt16);
}

void TKWData::WriteInt8Array(std::string_view AName, std::vector<int8_t> AValue) {
    Need();
    Store(ItemForWrite(AName), dtArray, ArrayPayload(std::move(AValue)), dtInt8);
}

void TKWData::WriteInt16Array(std::string_view AName, std::vector<int16_t> AValue) {
    Need();
    Store(ItemForWrite(AName), dtArray, ArrayPayload(std::move(AValue)), dtInt16);
}

// ---------------------------------------------------------------------------------------------
// Strings and texts: S items hold system code page bytes, W items UTF-16.

std::string TKWData::ReadString(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.ReadString");
    const TKWDataValue& v = FList[AIndex].Value;
    if (v.DataType == dtString)
        if (auto* p = As<std::string>(v)) return AnsiToUtf8(*p);
    if (v.DataType == dtText)
        if (auto* p = As<std::u16string>(v)) return AnsiToUtf8(Utf16ToAnsi(*p));
    ReportTypeMismatch("TKWData.ReadString", v.DataType, dtString);
    return {};
}

std::u16string TKWData::ReadTextUtf16(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.ReadText");
    const TKWDataValue& v = FList[AIndex].Value;
    if (v.DataType == dtText)
        if (auto* p = As<std::u16string>(v)) return *p;
    if (v.DataType == dtString)
        if (auto* p = As<std::string>(v)) return AnsiToUtf16(*p);
    ReportTypeMismatch("TKWData.ReadText", v.DataType, dtText);
    return {};
}

std::string TKWData::ReadText(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.ReadText");
    const TKWDataValue& v = FList[AIndex].Value;
    if (v.DataType == dtText)
        if (auto* p = As<std::u16string>(v)) return Utf16ToUtf8(*p);
    if (v.DataType == dtString)
        if (auto* p = As<std::string>(v)) return AnsiToUtf8(*p);
    ReportTypeMismatch("TKWData.ReadText", v.DataType, dtText);
    return {};
}

std::string TKWData::ReadString(std::string_view AName, std::string_view ADefault) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? std::string(ADefault) : ReadString(i);
}

std::string TKWData::ReadText(std::string_view AName, std::string_view ADefault) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? std::string(ADefault) : ReadText(i);
}

void TKWData::SetStringByIndex(int32_t AIndex, std::string_view AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetStringByIndex");
    Store(FList[AIndex], dtString, Utf8ToAnsi(AValue));
}

void TKWData::SetTextByIndex(int32_t AIndex, std::string_view AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetTextByIndex");
    Store(FList[AIndex], dtText, Utf8ToUtf16(AValue));
}

void TKWData::AddString(std::string_view AValue) {
    Need();
    Store(Append({}), dtString, Utf8ToAnsi(AValue));
}

void TKWData::AddStrings(const std::vector<std::string>& AValues) {
    for (const std::string& v : AValues) AddString(v);
}

void TKWData::AddStrings(const std::vector<std::u16string>& AValues) {
    Need();
    for (const std::u16string& v : AValues) Store(Append({}), dtString, Utf16ToAnsi(v));
}

void TKWData::AddText(std::string_view AValue) {
    Need();
    Store(Append({}), dtText, Utf8ToUtf16(AValue));
}

void TKWData::AddText(std::u16string_view AValue) {
    Need();
    Store(Append({}), dtText, std::u16string(AValue));
}

void TKWData::AddTexts(const std::vector<std::string>& AValues) {
    for (const std::string& v : AValues) AddText(std::string_view(v));
}

void TKWData::AddTexts(const std::vector<std::u16string>& AValues) {
    for (const std::u16string& v : AValues) AddText(std::u16string_view(v));
}

void TKWData::WriteString(std::string_view AName, std::string_view AValue) {
    Need();
    Store(ItemForWrite(AName), dtString, Utf8ToAnsi(AValue));
}

void TKWData::WriteText(std::string_view AName, std::string_view AValue) {
    Need();
    Store(ItemForWrite(AName), dtText, Utf8ToUtf16(AValue));
}

void TKWData::WriteText(std::string_view AName, std::u16string_view AValue) {
    Need();
    Store(ItemForWrite(AName), dtText, std::u16string(AValue));
}

// ---------------------------------------------------------------------------------------------
// Enumerations: stored as the member's name in an S item.

int32_t TKWData::ReadEnum(int32_t AIndex, PTypeInfo ATypeInfo) {
    Need();
    CheckIndex(AIndex, "TKWData.ReadEnum");
    const TKWDataValue& v = FList[AIndex].Value;
    if (v.DataType != dtString && v.DataType != dtText) {
        ReportTypeMismatch("TKWData.ReadEnum", v.DataType, dtString);
        return -1;
    }
    return GetEnumValue(ATypeInfo, ReadString(AIndex));
}

int32_t TKWData::ReadEnumDef(int32_t AIndex, PTypeInfo ATypeInfo, int32_t ADefault) {
    int32_t value = ReadEnum(AIndex, ATypeInfo);
    return value < 0 ? ADefault : value;
}

int32_t TKWData::ReadEnum(std::string_view AName, PTypeInfo ATypeInfo) { return ReadEnum(AName, ATypeInfo, -1); }

int32_t TKWData::ReadEnum(std::string_view AName, PTypeInfo ATypeInfo, int32_t ADefault) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? ADefault : ReadEnum(i, ATypeInfo);
}

int32_t TKWData::ReadEnumDef(std::string_view AName, PTypeInfo ATypeInfo, int32_t ADefault) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? ADefault : ReadEnumDef(i, ATypeInfo, ADefault);
}

void TKWData::SetEnumByIndex(int32_t AIndex, PTypeInfo ATypeInfo, int32_t AOrdinal) {
    Need();
    CheckIndex(AIndex, "TKWData.SetEnumByIndex");
    Store(FList[AIndex], dtString, GetEnumName(ATypeInfo, AOrdinal));
}

void TKWData::AddEnum(PTypeInfo ATypeInfo, int32_t AOrdinal) {
    Need();
    Store(Append({}), dtString, GetEnumName(ATypeInfo, AOrdinal));
}

void TKWData::WriteEnum(std::string_view AName, PTypeInfo ATypeInfo, int32_t AOrdinal) {
    Need();
    Store(ItemForWrite(AName), dtString, GetEnumName(ATypeInfo, AOrdinal));
}

// ---------------------------------------------------------------------------------------------
// Variant arrays

namespace {
TKWVarArrayPtr OrEmpty(TKWVarArrayPtr AValue) { return AValue ? std::move(AValue) : std::make_shared<const TKWVarArray>(); }
}  // namespace

TKWVarArrayPtr TKWData::ReadVarArray(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtVarArray, "TKWData.ReadVarArray");
    const TKWVarArrayPtr* p = v ? As<TKWVarArrayPtr>(*v) : nullptr;
    return OrEmpty(p ? *p : nullptr);
}

TKWVarArrayPtr TKWData::ReadVarArray(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? OrEmpty(nullptr) : ReadVarArray(i);
}

void TKWData::SetVarArrayByIndex(int32_t AIndex, TKWVarArrayPtr AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetVarArrayByIndex");
    Store(FList[AIndex], dtVarArray, OrEmpty(std::move(AValue)));
}

void TKWData::AddVarArray(TKWVarArrayPtr AValue) {
    Need();
    Store(Append({}), dtVarArray, OrEmpty(std::move(AValue)));
}

void TKWData::WriteVarArray(std::string_view AName, TKWVarArrayPtr AValue) {
    Need();
    Store(ItemForWrite(AName), dtVarArray, OrEmpty(std::move(AValue)));
}

// ---------------------------------------------------------------------------------------------
// Raw data: blocks are shared, never copied by the tree.

IKWMemPtr TKWData::ReadKWMem(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtRawData, "TKWData.ReadKWMem");
    const IKWMemPtr* p = v ? As<IKWMemPtr>(*v) : nullptr;
    return p && *p ? *p : NewMem(0);
}

int64_t TKWData::ReadRawData(int32_t AIndex, TStream& AStream) {
    const TKWDataValue* v = Typed(AIndex, dtRawData, "TKWData.ReadRawData");
    const IKWMemPtr* p = v ? As<IKWMemPtr>(*v) : nullptr;
    if (!p || !*p) return 0;
    int64_t n = (*p)->GetSize();
    AStream.WriteBuffer((*p)->GetPtr(), n);
    return n;
}

int64_t TKWData::ReadRawData(int32_t AIndex, void* ABuffer, int64_t ACount) {
    const TKWDataValue* v = Typed(AIndex, dtRawData, "TKWData.ReadRawData");
    const IKWMemPtr* p = v ? As<IKWMemPtr>(*v) : nullptr;
    if (!p || !*p || ACount <= 0) return 0;
    int64_t n = std::min(ACount, (*p)->GetSize());
    if (n > 0) std::memcpy(ABuffer, (*p)->GetPtr(), static_cast<size_t>(n));
    return n;
}

std::vector<uint8_t> TKWData::ReadRawData(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtRawData, "TKWData.ReadRawData");
    const IKWMemPtr* p = v ? As<IKWMemPtr>(*v) : nullptr;
    if (!p || !*p) return {};
    const uint8_t* bytes = (*p)->GetBytePtr();
    return std::vector<uint8_t>(bytes, bytes + (*p)->GetSize());
}

int64_t TKWData::ReadRawData(std::string_view AName, TStream& AStream) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? 0 : ReadRawData(i, AStream);
}

int64_t TKWData::ReadRawData(std::string_view AName, void* ABuffer, int64_t ACount) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? 0 : ReadRawData(i, ABuffer, ACount);
}

std::vector<uint8_t> TKWData::ReadRawData(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    return i < 0 ? std::vector<uint8_t>{} : ReadRawData(i);
}

IKWMemPtr TKWData::ReadKWMem(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    if (i >= 0) return ReadKWMem(i);
    IKWMemPtr mem = NewMem(0);
    Store(Append(AName), dtRawData, mem);
    return mem;
}

void TKWData::SetKWMemByIndex(int32_t AIndex, IKWMemPtr AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetKWMemByIndex");
    Store(FList[AIndex], dtRawData, AValue ? std::move(AValue) : NewMem(0));
}

void TKWData::AddKWMem(IKWMemPtr AMem) {
    Need();
    Store(Append({}), dtRawData, AMem ? std::move(AMem) : NewMem(0));
}

void TKWData::AddRawData(const void* ABuffer, int64_t ACount) {
    IKWMemPtr mem = NewMem(std::max<int64_t>(ACount, 0));
    if (ACount > 0) std::memcpy(mem->GetPtr(), ABuffer, static_cast<size_t>(ACount));
    AddKWMem(std::move(mem));
}

void TKWData::WriteRawData(std::string_view AName, const void* ABuffer, int64_t ACount) {
    IKWMemPtr mem = NewMem(std::max<int64_t>(ACount, 0));
    if (ACount > 0) std::memcpy(mem->GetPtr(), ABuffer, static_cast<size_t>(ACount));
    WriteKWMem(AName, std::move(mem));
}

void TKWData::WriteRawData(std::string_view AName, const std::vector<uint8_t>& ABytes) {
    WriteRawData(AName, ABytes.data(), static_cast<int64_t>(ABytes.size()));
}

void TKWData::WriteRawData(std::string_view AName, TStream& AStream) {
    WriteRawData(AName, AStream, AStream.GetSize() - AStream.GetPosition());
}

void TKWData::WriteRawData(std::string_view AName, TStream& AStream, int64_t ACount) {
    // Never more than the stream holds, whatever the caller asks for.
    int64_t count = std::clamp<int64_t>(ACount, 0, std::max<int64_t>(AStream.GetSize() - AStream.GetPosition(), 0));
    IKWMemPtr mem = NewMem(count);
    int64_t done = 0;
    while (done < count) {
        int64_t n = AStream.Read(mem->GetBytePtr() + done, count - done);
        if (n <= 0) break;
        done += n;
    }
    mem->SetSize(done);
    WriteKWMem(AName, std::move(mem));
}

void TKWData::WriteKWMem(std::string_view AName, IKWMemPtr AMem) {
    Need();
    if (!AMem) {
        Remove(AName);
        return;
    }
    Store(ItemForWrite(AName), dtRawData, std::move(AMem));
}

IKWMemPtr TKWData::WriteKWMem(std::string_view AName) {
    IKWMemPtr mem = NewMem(0);
    WriteKWMem(AName, mem);
    return mem;
}

// ---------------------------------------------------------------------------------------------
// Nested trees

IKWDataPtr TKWData::ReadKWData(int32_t AIndex) {
    const TKWDataValue* v = Typed(AIndex, dtKWData, "TKWData.ReadKWData");
    const IKWDataPtr* p = v ? As<IKWDataPtr>(*v) : nullptr;
    return p && *p ? *p : NewTree();
}

IKWDataPtr TKWData::ReadKWData(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    if (i >= 0) return ReadKWData(i);
    IKWDataPtr tree = NewTree();
    Store(Append(AName), dtKWData, tree);
    return tree;
}

IKWDataPtr TKWData::ReadKWData(const TGUID& AName) { return ReadKWData(GUIDToName(AName)); }

void TKWData::SetKWDataByIndex(int32_t AIndex, IKWDataPtr AValue) {
    Need();
    CheckIndex(AIndex, "TKWData.SetKWDataByIndex");
    Store(FList[AIndex], dtKWData, AValue ? std::move(AValue) : NewTree());
}

IKWDataPtr TKWData::AddKWData(IKWDataPtr AValue) {
    Need();
    if (!AValue) AValue = NewTree();
    Store(Append({}), dtKWData, AValue);
    return AValue;
}

IKWDataPtr TKWData::AddKWData() { return AddKWData(nullptr); }

void TKWData::AddKWDatas(const std::vector<IKWDataPtr>& AList) {
    for (const IKWDataPtr& tree : AList) AddKWData(tree);
}

void TKWData::WriteKWData(std::string_view AName, IKWDataPtr AValue) {
    Need();
    if (!AValue) {
        Remove(AName);
        return;
    }
    Store(ItemForWrite(AName), dtKWData, std::move(AValue));
}

IKWDataPtr TKWData::WriteKWData(std::string_view AName) {
    IKWDataPtr tree = NewTree();
    WriteKWData(AName, tree);
    return tree;
}

void TKWData::WriteKWData(const TGUID& AName, IKWDataPtr AValue) { WriteKWData(GUIDToName(AName), std::move(AValue)); }
IKWDataPtr TKWData::WriteKWData(const TGUID& AName) { return WriteKWData(GUIDToName(AName)); }

// ---------------------------------------------------------------------------------------------
// Search by value

namespace {
template <class T>
int32_t IndexOfValue(TKWDataItem* AList, int32_t ACount, TKWDataType AType, const T& AValue) {
    for (int32_t i = 0; i < ACount; ++i) {
        const TKWDataValue& v = AList[i].Value;
        if (v.DataType == AType)
            if (const T* p = As<T>(v); p && *p == AValue) return i;
    }
    return -1;
}
}  // namespace

int32_t TKWData::IndexOfGUID(const TGUID& AValue) {
    Need();
    return IndexOfValue(FList, FCount, dtGUID, AValue);
}
int32_t TKWData::IndexOfInt8(int8_t AValue) {
    Need();
    return IndexOfValue(FList, FCount, dtInt8, AValue);
}
int32_t TKWData::IndexOfInt16(int16_t AValue) {
    Need();
    return IndexOfValue(FList, FCount, dtInt16, AValue);
}
int32_t TKWData::IndexOfInteger(int32_t AValue) {
    Need();
    return IndexOfValue(FList, FCount, dtInteger, AValue);
}
int32_t TKWData::IndexOfInt64(int64_t AValue) {
    Need();
    return IndexOfValue(FList, FCount, dtInt64, AValue);
}

int32_t TKWData::IndexOfString(std::string_view AValue) {
    Need();
    std::string ansi = Utf8ToAnsi(AValue);
    std::u16string wide = AnsiToUtf16(ansi);
    for (int32_t i = 0; i < FCount; ++i) {
        const TKWDataValue& v = FList[i].Value;
        if (v.DataType == dtString)
            if (auto* p = As<std::string>(v); p && *p == ansi) return i;
        if (v.DataType == dtText)
            if (auto* p = As<std::u16string>(v); p && *p == wide) return i;
    }
    return -1;
}

int32_t TKWData::IndexOfText(std::string_view AValue) {
    Need();
    std::u16string wide = Utf8ToUtf16(AValue);
    std::string ansi = Utf16ToAnsi(wide);
    for (int32_t i = 0; i < FCount; ++i) {
        const TKWDataValue& v = FList[i].Value;
        if (v.DataType == dtText)
            if (auto* p = As<std::u16string>(v); p && *p == wide) return i;
        if (v.DataType == dtString)
            if (auto* p = As<std::string>(v); p && *p == ansi) return i;
    }
    return -1;
}

bool TKWData::GUIDExists(const TGUID& AValue) { return IndexOfGUID(AValue) >= 0; }
bool TKWData::Int8Exists(int8_t AValue) { return IndexOfInt8(AValue) >= 0; }
bool TKWData::Int16Exists(int16_t AValue) { return IndexOfInt16(AValue) >= 0; }
bool TKWData::IntegerExists(int32_t AValue) { return IndexOfInteger(AValue) >= 0; }
bool TKWData::Int64Exists(int64_t AValue) { return IndexOfInt64(AValue) >= 0; }
bool TKWData::StringExists(std::string_view AValue) { return IndexOfString(AValue) >= 0; }
bool TKWData::TextExists(std::string_view AValue) { return IndexOfText(AValue) >= 0; }

// ---------------------------------------------------------------------------------------------
// Structure

bool TKWData::ContainsTextItems() {
    Need();
    bool found = false;
    for (int32_t i = 0; i < FCount; ++i) {
        const TKWDataValue& v = FList[i].Value;
        if (v.DataType == dtText) {
            DebugPrint("KWData contains text item (" + std::string(FList[i].Name.View()) + ")");
            found = true;
        } else if (v.DataType == dtKWData) {
            if (auto* p = As<IKWDataPtr>(v); p && *p && (*p)->ContainsTextItems()) found = true;
        }
    }
    return found;
}

bool TKWData::Exists(std::string_view AName) { return IndexOf(AName) >= 0; }
bool TKWData::Exists(const TGUID& AName) { return IndexOf(AName) >= 0; }

int32_t TKWData::IndexOf(std::string_view AName) {
    Need();
    return Find(AName);
}

int32_t TKWData::IndexOf(const TGUID& AName) { return IndexOf(GUIDToName(AName)); }

void TKWData::Rename(int32_t AIndex, std::string_view ANewName) {
    Need();
    CheckIndex(AIndex, "TKWData.Rename");
    // Unnamed items may repeat; only a name proper must stay unique.
    if (!ANewName.empty()) {
        int32_t other = Find(ANewName);
        if (other >= 0 && other != AIndex)
            RaiseData("TKWData.Rename: An entry named " + std::string(ANewName) + " already exists");
    }
    FList[AIndex].Name.Assign(ANewName);
}

bool TKWData::Rename(std::string_view AOldName, std::string_view ANewName) {
    Need();
    if (AOldName == ANewName) return false;
    int32_t index = Find(AOldName);
    if (index < 0) return false;
    int32_t other = Find(ANewName);
    FList[index].Name.Assign(ANewName);
    if (other >= 0 && other != index) Delete(other);
    return true;
}

namespace {
TKWData& Impl(const IKWDataPtr& ATree) {
    TKWData* tree = ATree->GetThisKWData();
    if (!tree) RaiseData("TKWData: Not a data tree of this implementation");
    return *tree;
}
}  // namespace

void TKWData::Assign(const IKWDataPtr& ASource) {
    if (ASource && ASource->GetThisKWData() == this) return;  // assigning a tree to itself changes nothing
    Clear();
    if (!ASource) return;
    TKWData& source = Impl(ASource);
    source.Need();
    SetCapacity(source.FCount);
    for (int32_t i = 0; i < source.FCount; ++i) {
        const TKWDataItem& from = source.FList[i];
        TKWDataItem& to = NewItem();
        // Cleared above: its long names go into its own chunks.
        SetChunkedName(to.Name, from.Name.CStr(), from.Name.Length());
        if (from.Value.DataType == dtKWData) {
            IKWDataPtr copy = NewTree();
            if (auto* p = As<IKWDataPtr>(from.Value); p && *p) copy->Assign(*p);
            Store(to, dtKWData, copy);
        } else {
            to.Value = from.Value;
        }
    }
}

IKWDataPtr TKWData::Clone() {
    IKWDataPtr copy = NewTree();
    copy->Assign(IKWDataPtr(this));
    return copy;
}

void TKWData::AppendDataFrom(const IKWDataPtr& ASource) {
    if (!ASource) return;
    TKWData& source = Impl(ASource);
    source.Need();
    Need();
    // Walk a snapshot when the source is this tree, whose list the writes may move.
    IKWDataPtr snapshot = &source == this ? Clone() : ASource;
    TKWData& from = Impl(snapshot);
    for (int32_t i = 0; i < from.FCount; ++i) {
        const TKWDataItem& item = from.FList[i];
        std::string_view name = item.Name.View();
        if (item.Value.DataType == dtKWData) {
            IKWDataPtr copy = NewTree();
            if (auto* p = As<IKWDataPtr>(item.Value); p && *p) copy->Assign(*p);
            if (name.empty())
                AddKWData(copy);
            else
                WriteKWData(name, copy);
        } else {
            TKWDataItem& to = name.empty() ? Append({}) : ItemForWrite(name);
            to.Value = item.Value;
        }
    }
}

IKWDataPtr TKWData::ExtractData(std::string_view AName) { return ExtractData(std::vector<std::string>{std::string(AName)}); }

IKWDataPtr TKWData::ExtractData(const std::vector<std::string>& ANames) {
    Need();
    IKWDataPtr result = NewTree();
    TKWData& out = Impl(result);
    for (const std::string& name : ANames) {
        int32_t i = Find(name);
        if (i < 0) continue;
        TKWDataItem& to = out.Append(FList[i].Name.View());
        to.Value = FList[i].Value;
    }
    return result;
}

int32_t TKWData::Remove(std::string_view AName) {
    Need();
    int32_t i = Find(AName);
    if (i >= 0) Delete(i);
    return i;
}

int32_t TKWData::Remove(const TGUID& AName) { return Remove(GUIDToName(AName)); }

void TKWData::Delete(int32_t AIndex) {
    Need();
    CheckIndex(AIndex, "TKWData.Delete");
    // The released value may hold the last reference to something big: move it out first so that
    // the list is consistent whatever its release does.
    TKWDataValue released = std::move(FList[AIndex].Value);
    for (int32_t i = AIndex; i + 1 < FCount; ++i) FList[i] = std::move(FList[i + 1]);
    FList[FCount - 1].~TKWDataItem();
    --FCount;
}

void TKWData::Sort() {
    Need();
    std::sort(FList, FList + FCount,
              [](const TKWDataItem& a, const TKWDataItem& b) { return std::strcmp(a.Name.CStr(), b.Name.CStr()) < 0; });
}

bool TKWData::CompareGUIDList(const std::vector<TGUID>& AGUIDs) {
    Need();
    if (static_cast<size_t>(FCount) != AGUIDs.size()) return false;
    for (const TGUID& g : AGUIDs)
        if (IndexOfGUID(g) < 0) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The binary stream: reading

namespace {
bool PackedFilterMatch(const TKWPackedFilter& AFilter, int32_t ALevel, std::string_view AName) {
    if (ALevel < 0 || static_cast<size_t>(ALevel) >= AFilter.size()) return false;
    const std::string& entry = AFilter[static_cast<size_t>(ALevel)];
    if (entry == "?") return true;
    return entry.size() >= AName.size() && std::memcmp(entry.data(), AName.data(), AName.size()) == 0;
}

// Walks one tree in [APos, AEnd) and returns the position after its terminator.
size_t MeasureTree(const uint8_t* AData, size_t APos, size_t AEnd, int32_t ADepth) {
    if (ADepth > KWDataMaxNesting) RaiseData(kMeasureError);
    size_t pos = APos;
    for (;;) {
        if (pos >= AEnd) RaiseData(kMeasureError);
        uint8_t letter = AData[pos++];
        if (letter == 0) return pos;
        if (pos >= AEnd) RaiseData(kMeasureError);
        size_t nameLength = AData[pos++];
        if (nameLength > AEnd - pos) RaiseData(kMeasureError);
        pos += nameLength;
        if (AEnd - pos < 4) RaiseData(kMeasureError);
        int32_t size = Get<int32_t>(AData + pos);
        pos += 4;
        if (size < 0 || static_cast<size_t>(size) > AEnd - pos) RaiseData(kMeasureError);
        size_t stop = pos + static_cast<size_t>(size);
        if (letter == '@' && MeasureTree(AData, pos, stop, ADepth + 1) != stop) RaiseData(kMeasureError);
        pos = stop;
    }
}
}  // namespace

TKWDataReadBudget GetKWDataReadBudget() { return {GReadMaxItems.load(), GReadMaxHeldBytes.load()}; }

void SetKWDataReadBudget(const TKWDataReadBudget& ABudget) {
    GReadMaxItems = ABudget.MaxItems;
    GReadMaxHeldBytes = ABudget.MaxHeldBytes;
}

struct TKWDataReader {
    const uint8_t* Data;
    // What this read may still build (all levels together).
    int64_t ItemsLeft = GReadMaxItems.load(std::memory_order_relaxed);
    int64_t BytesLeft = GReadMaxHeldBytes.load(std::memory_order_relaxed);
    // Nested trees come from the top tree's pool, their blocks from its block pool: looked up once,
    // the block pool at the first block.
    IKWDataPoolPtr Pool;
    IKWMemPoolPtr MemPool;
    // The end of the whole buffer: names near the end of a nested tree may still be read past it.
    size_t BufferEnd = 0;
    // The top tree, whose spares serve every level, and whether its spare trees are of Pool.
    TKWData& Top;
    bool OwnPool;  // whether Pool is the top tree's own (else the default pool)
    bool SpareTrees;

    TKWDataReader(const uint8_t* AData, TKWData& ATop)
        : Data(AData), Pool(ATop.GetPool()), Top(ATop), OwnPool(Pool) {
        if (!Pool) Pool = GetDefaultKWDataPool();
        SpareTrees = ATop.InterfacePool().Get() == static_cast<IKWInterfacePool*>(Pool.Get());
    }

    IKWDataPtr NewTree() {
        std::vector<IKWDataPtr>& spares = Top.FSpareTrees;
        if (SpareTrees && !spares.empty()) {
            IKWDataPtr tree = std::move(spares.back());
            spares.pop_back();
            const size_t n = spares.size();
            // The spares the tree kept while idle (the lowest ones) gave up their pool reference.
            if (n < static_cast<size_t>(Top.FDetachedSpares)) {
                Top.FDetachedSpares = static_cast<int32_t>(n);
                static_cast<TKWData&>(*tree).SetInterfacePool(Top.InterfacePool());
                if (n >= 1) __builtin_prefetch(static_cast<TKWInterfacedPoolObject*>(static_cast<TKWData*>(spares[n - 1].Get())), 1);
            }
            // The next spare's record, which the next nested tree fills, is fetched ahead (not its
            // items: that takes a load of the record, which would wait here).
            if (n >= 1) __builtin_prefetch(&static_cast<TKWData*>(spares[n - 1].Get())->FList, 1);
            return tree;
        }
        return Pool->GetKWData();
    }

    // The name of an item just made in ATree (its name is empty and inline): a short one in one
    // fixed-size copy of the inline block, a long one into ATree's name chunks.
    static void SetName(TKWData& ATree, TKWDataItemName& AName, const char* AData, size_t ALength, size_t AReadable) {
        if (__builtin_expect(ALength > TKWDataItemName::InlineCapacity, 0)) return ATree.SetChunkedName(AName, AData, ALength);
        if (__builtin_expect(AReadable < sizeof(AName.FInline), 0)) return AName.Assign(std::string_view(AData, ALength));
        std::memcpy(AName.FInline, AData, sizeof(AName.FInline));
        AName.FLength = static_cast<uint8_t>(ALength);
        AName.FInline[ALength] = 0;
    }

    [[noreturn]] static void Fail() { RaiseData(kLoadError); }

    // Empties ATree for a read into it. Its item block stays whatever its size (a cleared tree
    // keeps only a small one): reading a large tree again then moves no items into ever larger
    // blocks, each fresh from the heap. A tree that goes back to its pool still frees it.
    static void ClearForRead(TKWData& ATree) {
        FreePackedBytes(ATree.FPacked, ATree.FPacking, ATree.FByteStream, ATree.FLock);
        const int32_t allocated = ATree.FAllocated;
        ATree.FAllocated = std::min(allocated, cKeptItemCapacity);  // ClearItems frees only a larger block
        ATree.ClearItems();
        ATree.FAllocated = allocated;
    }

    // What reading [APos, AEnd) unpacked would spend (as Spend counts it), found without building
    // anything; false for a stream that does not parse, on which the read itself then fails.
    static bool Cost(const uint8_t* AData, size_t APos, size_t AEnd, int32_t ADepth, int64_t& AItems, int64_t& ABytes) {
        if (ADepth > KWDataMaxNesting) return false;
        for (size_t pos = APos;;) {
            if (pos >= AEnd) return false;
            const uint8_t letter = AData[pos++];
            if (letter == 0) return true;
            if (pos >= AEnd) return false;
            const size_t nameLength = AData[pos++];
            if (nameLength > AEnd - pos || AEnd - pos - nameLength < 4) return false;
            pos += nameLength;
            const int32_t size = Get<int32_t>(AData + pos);
            pos += 4;
            if (size < 0 || static_cast<size_t>(size) > AEnd - pos) return false;
            const bool tree = kLetterTable.Type[letter] == dtKWData;
            AItems += 1;
            ABytes += static_cast<int64_t>(sizeof(TKWDataItem) + nameLength + (tree ? sizeof(TKWData) : static_cast<size_t>(size)));
            if (tree && !Cost(AData, pos, pos + static_cast<size_t>(size), ADepth + 1, AItems, ABytes)) return false;
            pos += static_cast<size_t>(size);
        }
    }

    // A stream that could spend more than is left is counted first and refused before anything is
    // built: a refused message then costs its own bytes, not the budget's worth of items. Smaller
    // streams cannot reach the budget (an item takes at least 6 stream bytes and costs at most its
    // record, a tree's record and its stream bytes), so they are not counted.
    void RefuseOverBudget(size_t APos, size_t AEnd) {
        const auto length = static_cast<int64_t>(AEnd - APos);
        const int64_t mostItems = length / 6;
        const int64_t mostBytes = mostItems * static_cast<int64_t>(sizeof(TKWDataItem) + sizeof(TKWData)) + length;
        if (mostItems <= ItemsLeft && mostBytes <= BytesLeft) return;
        int64_t items = 0, bytes = 0;
        if (Cost(Data, APos, AEnd, 0, items, bytes) && (items > ItemsLeft || bytes > BytesLeft)) RaiseData(kBudgetError);
    }

    void Spend(int64_t AItems, size_t ABytes) {
        ItemsLeft -= AItems;
        BytesLeft -= static_cast<int64_t>(std::min<size_t>(ABytes, INT64_MAX / 2));
        if ((ItemsLeft | BytesLeft) < 0) RaiseData(kBudgetError);
    }

    // Reads one tree from [APos, AEnd) into ATree (empty) and returns the position after its
    // terminator. Any error leaves ATree empty.
    size_t ReadTree(TKWData& ATree, size_t APos, size_t AEnd, int32_t ADepth, bool ALeavePacked, int32_t ALevel,
                    const TKWPackedFilter* AFilter) {
        if (ADepth == 0) BufferEnd = AEnd;
        if (ALeavePacked && AFilter && AFilter->size() == static_cast<size_t>(ALevel)) {
            size_t after = MeasureTree(Data, APos, AEnd, ADepth);
            Spend(0, after - APos);
            ATree.FByteStream = TKWHeapMem(HeapOf(ATree.InterfacePool()), after - APos);
            std::memcpy(ATree.FByteStream.FPtr, Data + APos, after - APos);
            ATree.FPacked.store(true, std::memory_order_release);
            return after;
        }
        // Packed parts spend less than their items would: only reads without them are counted first.
        if (ADepth == 0 && !(ALeavePacked && AFilter && !AFilter->empty())) RefuseOverBudget(APos, AEnd);
        try {
            const size_t after = ReadItems(ATree, APos, AEnd, ADepth, ALeavePacked, ALevel, AFilter);
            if (ADepth == 0) ATree.FSizeHint.store(static_cast<int64_t>(after - APos), std::memory_order_relaxed);
            return after;
        } catch (...) {
            ATree.ClearItems();
            throw;
        }
    }

    // The items of one level from APos on, counted by their sizes alone (up to the most a tree
    // holds); the walk stops at the terminator or at the first record that does not fit.
    static int32_t CountLevel(const uint8_t* AData, size_t APos, size_t AEnd) {
        int32_t count = 0;
        for (size_t pos = APos; pos < AEnd && AData[pos] != 0 && count < KWDataMaxCount; ++count) {
            if (AEnd - pos < 6) break;
            const size_t nameLength = AData[pos + 1];
            if (AEnd - pos - 2 < nameLength + 4) break;
            const int32_t size = Get<int32_t>(AData + pos + 2 + nameLength);
            if (size < 0 || static_cast<size_t>(size) > AEnd - pos - 6 - nameLength) break;
            pos += 6 + nameLength + static_cast<size_t>(size);
        }
        return count;
    }

    size_t ReadItems(TKWData& ATree, size_t APos, size_t AEnd, int32_t ADepth, bool ALeavePacked, int32_t ALevel,
                     const TKWPackedFilter* AFilter) {
        // Item stores may alias anything: what the loop reads of this reader is held apart.
        const uint8_t* const data = Data;
        const size_t readEnd = std::max(AEnd, BufferEnd);
        size_t pos = APos;
        for (;;) {
            if (pos >= AEnd) Fail();
            // A tree that outgrows its block gets one of the size of its level, counted once,
            // instead of growing a quarter at a time, each step a fresh block and a move of all.
            if (ATree.FCount == ATree.FCapacity && ATree.FCount == ATree.FAllocated && ATree.FCount < KWDataMaxCount &&
                data[pos] != 0)
                if (const int32_t rest = CountLevel(data, pos, AEnd))
                    ATree.SetCapacity(std::min(KWDataMaxCount, ATree.FCount + rest));
            uint8_t letter = data[pos++];
            if (letter == 0) return pos;
            if (pos >= AEnd) Fail();
            size_t nameLength = data[pos++];
            if (nameLength > AEnd - pos) Fail();
            std::string_view name(reinterpret_cast<const char*>(data + pos), nameLength);
            const size_t readable = readEnd - pos;  // from the name on
            pos += nameLength;
            if (AEnd - pos < 4) Fail();
            int32_t size = Get<int32_t>(data + pos);
            pos += 4;
            if (size < 0 || static_cast<size_t>(size) > AEnd - pos) Fail();
            const size_t start = pos, stop = pos + static_cast<size_t>(size);
            const uint8_t* p = data + start;

            // The item's record, its name and its payload copy (a nested tree's items are counted
            // as they are read; its own record here).
            const uint8_t letterType = kLetterTable.Type[letter];
            Spend(1, sizeof(TKWDataItem) + nameLength +
                         (letterType == dtKWData ? sizeof(TKWData) : static_cast<size_t>(size)));
            const TKWDataType type = static_cast<TKWDataType>(kLetterTable.Type[letter]);
            if (type != dtUnknown && kFixedSizes[type] != 0) {
                // The small items, each built with its value in place.
                if (static_cast<size_t>(size) != kFixedSizes[type]) Fail();
                TKWDataItem* fixed;
                switch (type) {
                    case dtBoolean: fixed = &ATree.EmplaceItem(type, 0, std::in_place_type<uint8_t>, p[0]); break;
                    case dtInt8: fixed = &ATree.EmplaceItem(type, 0, std::in_place_type<int8_t>, static_cast<int8_t>(p[0])); break;
                    case dtInt16: fixed = &ATree.EmplaceItem(type, 0, std::in_place_type<int16_t>, Get<int16_t>(p)); break;
                    case dtInteger: fixed = &ATree.EmplaceItem(type, 0, std::in_place_type<int32_t>, Get<int32_t>(p)); break;
                    case dtInt64:
                    case dtUTCTime: fixed = &ATree.EmplaceItem(type, 0, std::in_place_type<int64_t>, Get<int64_t>(p)); break;
                    case dtDouble:
                    case dtDateTime: fixed = &ATree.EmplaceItem(type, 0, std::in_place_type<double>, Get<double>(p)); break;
                    default: fixed = &ATree.EmplaceItem(type, 0, std::in_place_type<TGUID>, GetGUID(p)); break;
                }
                SetName(ATree, fixed->Name, name.data(), nameLength, readable);
                pos = stop;
                continue;
            }
            if (type == dtString) {
                // A longer string takes a spare buffer when there is one.
                const auto* text = reinterpret_cast<const char*>(p);
                TKWDataItem* item;
                if (static_cast<size_t>(size) > kShortStringCapacity && !Top.FSpareStrings.empty()) {
                    item = &ATree.EmplaceItem(type, 0, std::in_place_type<std::string>, std::move(Top.FSpareStrings.back()));
                    Top.FSpareStrings.pop_back();
                    if (!Top.FSpareStrings.empty()) __builtin_prefetch(Top.FSpareStrings.back().data(), 1);
                    std::get_if<kStringIndex>(&item->Value.Payload)->assign(text, static_cast<size_t>(size));
                } else {
                    item = &ATree.EmplaceItem(type, 0, std::in_place_type<std::string>, text, static_cast<size_t>(size));
                }
                SetName(ATree, item->Name, name.data(), nameLength, readable);
                pos = stop;
                continue;
            }
            if (type == dtKWData) {
                if (ADepth + 1 > KWDataMaxNesting) Fail();
                TKWDataItem& item = ATree.EmplaceItem(type, 0, std::in_place_type<IKWDataPtr>, NewTree());
                SetName(ATree, item.Name, name.data(), nameLength, readable);
                auto& nested = static_cast<TKWData&>(**std::get_if<kTreeIndex>(&item.Value.Payload));
                const bool match = ALeavePacked && AFilter && PackedFilterMatch(*AFilter, ALevel, name);
                // A tree that stays unpacked is read straight into the item: on an error the top
                // tree's clearing empties it with everything else.
                size_t after = match ? ReadTree(nested, start, stop, ADepth + 1, true, ALevel + 1, AFilter)
                                     : ReadItems(nested, start, stop, ADepth + 1, false, 0, nullptr);
                if (after != stop) Fail();
                pos = stop;
                continue;
            }
            TKWDataItem& item = ATree.NewItem();
            SetName(ATree, item.Name, name.data(), nameLength, readable);
            TKWDataValue& v = item.Value;
            v.DataType = type;
            switch (type) {
                case dtText: {
                    if (size & 1) Fail();
                    // Built in place; the bytes may lie at any address, so they are copied as bytes.
                    std::u16string& text = v.Payload.emplace<std::u16string>(static_cast<size_t>(size) / 2, u'\0');
                    if (size) std::memcpy(text.data(), p, static_cast<size_t>(size));
                    break;
                }
                case dtArray: {
                    if (size < 1) Fail();
                    const size_t count = static_cast<size_t>(size) - 1;
                    if (p[0] == '1') {
                        auto array = std::make_shared<std::vector<int8_t>>(count);
                        if (count) std::memcpy(array->data(), p + 1, count);
                        v.Payload = TKWDataValue::TInt8Array(std::move(array));
                        v.Extra = dtInt8;
                    } else if (p[0] == '2') {
                        if (count % 2) Fail();
                        auto array = std::make_shared<std::vector<int16_t>>(count / 2);
                        if (count) std::memcpy(array->data(), p + 1, count);
                        v.Payload = TKWDataValue::TInt16Array(std::move(array));
                        v.Extra = dtInt16;
                    } else {
                        // An element type this build does not know: kept as it came.
                        v.DataType = dtUnknown;
                        v.Extra = letter;
                        v.Payload = std::make_shared<const std::string>(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
                    }
                    break;
                }
                case dtVarArray: v.Payload = ReadVarArray(start, stop); break;
                case dtRawData: {
                    // The options tree is measured and skipped; its entries mean nothing here. It
                    // counts as a tree of this level: it holds no items that nest.
                    size_t dataStart = MeasureTree(Data, start, stop, ADepth);
                    if (!MemPool) {
                        if (OwnPool) MemPool = Pool->GetKWMemPool();
                        if (!MemPool) MemPool = KWMemPoolOf(Top.InterfacePool());
                    }
                    IKWMemPtr mem = MemPool->GetKWMem(static_cast<int64_t>(stop - dataStart));
                    if (stop > dataStart) std::memcpy(mem->GetPtr(), data + dataStart, stop - dataStart);
                    v.Payload = std::move(mem);
                    break;
                }
                default:
                    v.Extra = letter;
                    v.Payload = std::make_shared<const std::string>(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
                    break;
            }
            pos = stop;
        }
    }

    TKWVarArrayPtr ReadVarArray(size_t APos, size_t AEnd) {
        auto fail = [] { RaiseData(kVarArrayError); };
        auto result = std::make_shared<TKWVarArray>();
        size_t pos = APos;
        auto u32 = [&]() -> uint32_t {
            if (AEnd - pos < 4) fail();
            uint32_t v = Get<uint32_t>(Data + pos);
            pos += 4;
            return v;
        };
        uint32_t poolSize = u32();
        if (poolSize > AEnd - pos) fail();
        result->Pool.assign(Data + pos, Data + pos + poolSize);
        pos += poolSize;
        uint32_t stringCount = u32();
        // Each string takes at least its 4-byte length: a count the bytes cannot hold is refused
        // before anything is allocated for it.
        if (static_cast<uint64_t>(stringCount) * 4 > AEnd - pos) fail();
        result->Strings.reserve(stringCount);
        for (uint32_t i = 0; i < stringCount; ++i) {
            uint32_t length = u32();
            if (length > AEnd - pos) fail();
            result->Strings.emplace_back(reinterpret_cast<const char*>(Data + pos), length);
            pos += length;
        }
        uint32_t elementCount = u32();
        if (static_cast<uint64_t>(elementCount) * 8 > AEnd - pos) fail();
        result->Elements.resize(elementCount);
        for (uint32_t i = 0; i < elementCount; ++i) {
            TKWVarArray::TElement& e = result->Elements[i];
            e.VType = Get<uint16_t>(Data + pos);
            e.Kind = Get<uint16_t>(Data + pos + 2);
            e.Value = Get<uint32_t>(Data + pos + 4);
            pos += 8;
            if (e.Kind == TKWVarArray::vkPool) {
                size_t need = PoolPayloadSize(e.VType);
                if (e.Value > poolSize || poolSize - e.Value < need) fail();
            } else if (e.Kind == TKWVarArray::vkString) {
                if (e.Value >= stringCount) fail();
            } else if (e.Kind != TKWVarArray::vkValue) {
                e = TKWVarArray::TElement{};  // a kind this format does not have reads as empty
            }
        }
        if (pos != AEnd) Fail();
        return result;
    }
};

namespace {
// The bytes a stream holds from its position on: in place for memory streams, else read once.
struct TStreamBytes {
    const uint8_t* Data = nullptr;
    size_t Pos = 0;
    size_t End = 0;
    int64_t Base = 0;  // stream position of Data[0]
    std::vector<uint8_t> Copy;

    explicit TStreamBytes(TStream& AStream, const char* AError) {
        int64_t position = AStream.GetPosition();
        int64_t size = AStream.GetSize();
        if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&AStream)) {
            Data = memory->Memory();
            Pos = static_cast<size_t>(std::min(position, size));
            End = static_cast<size_t>(size);
            return;
        }
        Base = position;
        Copy.resize(static_cast<size_t>(std::max<int64_t>(size - position, 0)));
        if (AStream.Read(Copy.data(), static_cast<int64_t>(Copy.size())) != static_cast<int64_t>(Copy.size()))
            RaiseData(AError);
        Data = Copy.data();
        End = Copy.size();
    }
    void SeekAfter(TStream& AStream, size_t AAfter) const { AStream.SetPosition(Base + static_cast<int64_t>(AAfter)); }
};
}  // namespace

void TKWData::LoadFromStream(TStream& AStream) { LoadFromStream(AStream, false, 0, {}); }

void TKWData::LoadFromStream(TStream& AStream, bool ALeavePacked, int32_t AFilterLevel, const TKWPackedFilter& APackedFilter) {
    TKWDataReader::ClearForRead(*this);
    TStreamBytes bytes(AStream, kLoadError);
    TKWDataReader reader(bytes.Data, *this);
    size_t after = reader.ReadTree(*this, bytes.Pos, bytes.End, 0, ALeavePacked, AFilterLevel, &APackedFilter);
    bytes.SeekAfter(AStream, after);
}

void TKWData::LoadFromBuffer(const void* AData, int64_t ACount) {
    TKWDataReader::ClearForRead(*this);
    TKWDataReader reader(static_cast<const uint8_t*>(AData), *this);
    reader.ReadTree(*this, 0, static_cast<size_t>(std::max<int64_t>(ACount, 0)), 0, false, 0, nullptr);
}

void TKWData::LoadFromBuffer(const void* AData, int64_t ACount, bool ALeavePacked, const TKWPackedFilter& APackedFilter) {
    TKWDataReader::ClearForRead(*this);
    TKWDataReader reader(static_cast<const uint8_t*>(AData), *this);
    reader.ReadTree(*this, 0, static_cast<size_t>(std::max<int64_t>(ACount, 0)), 0, ALeavePacked, 0, &APackedFilter);
}

void TKWData::LoadFromString(std::string_view AText) { LoadFromBuffer(AText.data(), static_cast<int64_t>(AText.size())); }
void TKWData::LoadFromBytes(const std::vector<uint8_t>& ABytes) { LoadFromBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size())); }

void TKWData::LoadFromKWMem(const IKWMemPtr& AMem) {
    if (!AMem) {
        LoadFromBuffer(nullptr, 0);
        return;
    }
    IKWMemPtr keep = AMem;  // the block may be the only owner of its bytes
    LoadFromBuffer(keep->GetPtr(), keep->GetSize());
}

int64_t TKWData::TestLoadFromStreamAndGetSize(TStream& AStream) {
    TStreamBytes bytes(AStream, kMeasureError);
    size_t after = MeasureTree(bytes.Data, bytes.Pos, bytes.End, 0);
    bytes.SeekAfter(AStream, after);
    return static_cast<int64_t>(after - bytes.Pos);
}

void TKWData::Unpack() {
    std::lock_guard<TReentrantLock> guard(FLock);
    if (!FPacked.load(std::memory_order_relaxed) || FPacking) return;
    FPacking = true;
    TKWHeapMem bytes = FByteStream;  // the handle; this tree frees it below
    FByteStream = TKWHeapMem();
    FByteStream.FHeap = bytes.FHeap;
    try {
        TKWDataReader reader(static_cast<const uint8_t*>(bytes.FPtr), *this);
        reader.ReadTree(*this, 0, bytes.FSize, 0, false, 0, nullptr);
    } catch (...) {
        FPacked.store(false, std::memory_order_release);
        FPacking = false;
        bytes.FreeMem();
        throw;
    }
    FPacked.store(false, std::memory_order_release);
    FPacking = false;
    bytes.FreeMem();
}

bool TKWData::IsPacked() { return FPacked.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------------------------
// The binary stream: size and writing

namespace {
int64_t PayloadSize(const TKWDataValue& v) {
    switch (v.DataType) {
        case dtString:
            if (auto* p = As<std::string>(v)) return static_cast<int64_t>(p->size());
            return 0;
        case dtText:
            if (auto* p = As<std::u16string>(v)) return 2 * static_cast<int64_t>(p->size());
            return 0;
        case dtArray:
            if (auto* p = As<TKWDataValue::TInt8Array>(v); p && *p) return 1 + static_cast<int64_t>((*p)->size());
            if (auto* p = As<TKWDataValue::TInt16Array>(v); p && *p) return 1 + 2 * static_cast<int64_t>((*p)->size());
            return 1;
        case dtVarArray:
            if (auto* p = As<TKWVarArrayPtr>(v); p && *p) return (*p)->StreamSize();
            return 12;
        case dtRawData:
            if (auto* p = As<IKWMemPtr>(v); p && *p) return 1 + (*p)->GetSize();
            return 1;
        case dtKWData:
            if (auto* p = As<IKWDataPtr>(v); p && *p) return static_cast<TKWData&>(**p).GetSize();  // the one implementation
            return 1;
        case dtUnknown:
            if (auto* p = As<TKWDataValue::TUnknownBytes>(v); p && *p) return static_cast<int64_t>((*p)->size());
            return 0;
        default: return kFixedSizes[v.DataType];
    }
}
}  // namespace

int64_t TKWData::ItemsSize() const {
    int64_t size = 1;
    for (int32_t i = 0; i < FCount; ++i) {
        PrefetchNested(FList, i, FCount, [](const TKWData* ATree) -> TKWDataItem* const& { return ATree->FList; });
        const TKWDataValue& v = FList[i].Value;
        if (v.DataType == dtUnknown && v.Extra == 0) continue;
        size += 6 + static_cast<int64_t>(FList[i].Name.Length()) + PayloadSize(v);
    }
    return size;
}

int64_t TKWData::GetSize() {
    if (FPacked.load(std::memory_order_acquire)) {
        std::lock_guard<TReentrantLock> guard(FLock);
        if (FPacked.load(std::memory_order_relaxed)) return static_cast<int64_t>(FByteStream.FSize);
    }
    return ItemsSize();
}

namespace {
const char* const kChangedError = "TKWData.SaveToStream: The tree changed while it was written";
// Trees up to this length are written in one pass into a block of the thread's and copied out.
constexpr size_t kScratchSize = 16384;
struct TScratch {
    std::unique_ptr<uint8_t[]> Data;
    bool InUse = false;  // a write from within the taker of the bytes measures first
};
thread_local TScratch GScratch;
}  // namespace

// Writes into a buffer of the size GetSize gave and never past its end; or into a scratch block
// (MayCount), past whose end the rest of the tree is only measured.
struct TKWDataWriter {
    uint8_t* Data;
    size_t Capacity;
    size_t Pos = 0;
    // Raw payloads of at least MinOutside bytes are listed here instead of copied (up to MaxOutside).
    std::vector<TKWData::TOutsidePart>* Outside = nullptr;
    size_t MinOutside = SIZE_MAX;
    size_t MaxOutside = 0;
    bool MayCount = false;
    // Once the scratch block is full: nothing more is written, Counted adds up the length.
    bool Counting = false;
    size_t Counted = 0;

    size_t Length() const { return Counted + Pos; }
    bool Fits(size_t ACount) const { return Capacity - Pos >= ACount; }
    // ACount bytes that do not fit.
    [[gnu::cold, gnu::noinline]] void Spill(size_t ACount) {
        if (!MayCount) RaiseData(kChangedError);
        if (!Counting) {
            Counting = true;
            Counted = Pos;
            Pos = 0;
            Capacity = 0;
        }
        Counted += ACount;
    }
    void Bytes(const void* ABytes, size_t ACount) {
        if (!Fits(ACount)) return Spill(ACount);
        if (ACount) std::memcpy(Data + Pos, ABytes, ACount);
        Pos += ACount;
    }
    void Byte(uint8_t AValue) {
        if (!Fits(1)) return Spill(1);
        Data[Pos++] = AValue;
    }
    template <class T>
    void Value(T AValue) {
        Bytes(&AValue, sizeof AValue);
    }

    // A tree at Pos: in the quick pass while there is room, else (only measuring) item by item.
    void WriteTree(TKWData& ATree, int32_t ADepth = 0) {
        if (Counting) return WriteItems(ATree, ADepth, 0);
        if (uint8_t* after = WriteQuick(ATree, Data + Pos, Data + Capacity, ADepth)) Pos = static_cast<size_t>(after - Data);
    }

    // The items of ATree from AFrom on and its terminator, field by field. A tree nested deeper
    // than readers take is refused with the reader's own error, so that nothing is written that
    // cannot be read back.
    void WriteItems(TKWData& ATree, int32_t ADepth, int32_t AFrom) {
        if (AFrom == 0) {
            if (ADepth > KWDataMaxNesting) RaiseData(kLoadError);
            if (ATree.FPacked.load(std::memory_order_acquire)) {
                std::lock_guard<TKWData::TReentrantLock> guard(ATree.FLock);
                if (ATree.FPacked.load(std::memory_order_relaxed)) {
                    Bytes(ATree.FByteStream.FPtr, ATree.FByteStream.FSize);
                    return;
                }
            }
        }
        for (int32_t i = AFrom, n = ATree.FCount; i < n; ++i) WriteItem(ATree.FList[i], ADepth);
        Byte(0);
    }

    // Names the one-pass writer takes (the longest a GUID key or a typical long name needs).
    static constexpr size_t kQuickNameLength = 47;
    // Room for an item's letter, name length, longest quick name, size and largest fixed payload:
    // with that much left an item's head is written without a check per field.
    static constexpr size_t kItemRoom = 2 + kQuickNameLength + 1 + 4 + 16;

    // The letter and the name of AItem at p: the place after the name. With ARoomy (kItemRoom
    // bytes at p) an inline name goes in one fixed-size copy of the whole name record and what
    // lies past it is written over next; else exactly.
    [[gnu::always_inline]] static uint8_t* WriteHead(const TKWDataItem& AItem, uint8_t* p, bool ARoomy) {
        const size_t nameLength = AItem.Name.FLength;
        p[0] = static_cast<uint8_t>(kLetters[AItem.Value.DataType]);
        p[1] = static_cast<uint8_t>(nameLength);
        if (ARoomy && nameLength <= TKWDataItemName::InlineCapacity)
            std::memcpy(p + 2, AItem.Name.FInline, sizeof(TKWDataItemName));
        else
            std::memcpy(p + 2, AItem.Name.CStr(), nameLength);
        return p + 2 + nameLength;
    }

    // A fixed-size, string or text item (kQuickPayload) with an inline name at p: the place after
    // it. nullptr for other items and for items that do not fit before AEnd, with nothing counted
    // as written (only bytes before AEnd are).
    [[gnu::always_inline]] static uint8_t* WritePlainItem(const TKWDataItem& AItem, uint8_t* p, const uint8_t* AEnd) {
        const TKWDataValue& v = AItem.Value;
        if (v.Payload.index() + 1 != kQuickPayload.Next[v.DataType]) return nullptr;
        const size_t fixed = kFixedSizes[v.DataType];
        const size_t room = static_cast<size_t>(AEnd - p);
        if (__builtin_expect(room >= kItemRoom, 1)) {
            p = WriteHead(AItem, p, true);
            if (fixed) {
                // The largest value's block: what lies past the value is written over next.
                Put<int32_t>(p, static_cast<int32_t>(fixed));
                std::memcpy(p + 4, static_cast<const void*>(&v.Payload), 16);
                return p + 4 + fixed;
            }
            const auto [text, size] = TextPayload(v);
            if (size > INT32_MAX || size > room - 6 - AItem.Name.FLength) return nullptr;
            Put<int32_t>(p, static_cast<int32_t>(size));
            if (size <= 32)
                CopyShort(p + 4, text, size);
            else
                std::memcpy(p + 4, text, size);
            return p + 4 + size;
        }
        // Near the end: exactly what the item takes.
        const auto [payload, size] = fixed ? std::pair<const void*, size_t>(&v.Payload, fixed) : TextPayload(v);
        if (6 + AItem.Name.FLength + size > room) return nullptr;
        p = WriteHead(AItem, p, false);
        Put<int32_t>(p, static_cast<int32_t>(size));
        std::memcpy(p + 4, payload, size);
        return p + 4 + size;
    }
    // The bytes of a string or text item.
    [[gnu::always_inline]] static std::pair<const void*, size_t> TextPayload(const TKWDataValue& v) {
        if (const std::string* text = std::get_if<kStringIndex>(&v.Payload)) return {text->data(), text->size()};
        const std::u16string& text = *std::get_if<kTextIndex>(&v.Payload);
        return {text.data(), 2 * text.size()};
    }

    // ATree at p in one pass that keeps its place in registers and checks room once per item, for
    // fixed-size values, strings, texts, blocks and nested trees with inline names: the place
    // after it. Other items, and items that do not fit before AEnd, go field by field through
    // Pos; once the room has run out (the rest is only measured) the result is nullptr, with Pos
    // and Counted saying where the writer is.
    uint8_t* WriteQuick(TKWData& ATree, uint8_t* p, const uint8_t* AEnd, int32_t ADepth) {
        if (ADepth > KWDataMaxNesting || ATree.FPacked.load(std::memory_order_acquire)) {
            Pos = static_cast<size_t>(p - Data);
            WriteItems(ATree, ADepth, 0);
            return Counting ? nullptr : Data + Pos;
        }
        const TKWDataItem* items = ATree.FList;
        for (int32_t i = 0, n = ATree.FCount; i < n; ++i) {
            const TKWDataItem& item = items[i];
            const size_t nameLength = item.Name.Length();
            if (__builtin_expect(nameLength <= kQuickNameLength, 1)) {
                if (uint8_t* after = WritePlainItem(item, p, AEnd)) {
                    p = after;
                    continue;
                }
                const size_t room = static_cast<size_t>(AEnd - p);
                if (TKWData* nested = NestedTree(item); nested && item.Value.DataType == dtKWData && room >= 7 + nameLength) {
                    // A nested tree straight behind the place of its length.
                    uint8_t* sizeAt = WriteHead(item, p, room >= kItemRoom);
                    const size_t start = static_cast<size_t>(sizeAt + 4 - Data);
                    uint8_t* after = WriteQuick(*nested, sizeAt + 4, AEnd, ADepth + 1);
                    const size_t size = (after ? static_cast<size_t>(after - Data) : Length()) - start;
                    if (size > INT32_MAX) RaiseData("TKWData.SaveToStream: Item too large (" + std::string(item.Name.View()) + ")");
                    if (!after) return WriteRest(ATree, ADepth, i + 1);
                    Put<int32_t>(sizeAt, static_cast<int32_t>(size));
                    p = after;
                    continue;
                }
                if (item.Value.DataType == dtRawData && room >= 7 + nameLength)
                    if (uint8_t* after = WriteQuickBlock(item, p, AEnd)) {
                        p = after;
                        continue;
                    }
            }
            Pos = static_cast<size_t>(p - Data);
            WriteItem(item, ADepth);
            if (Counting) return WriteRest(ATree, ADepth, i + 1);
            p = Data + Pos;
        }
        if (__builtin_expect(p == AEnd, 0)) {
            Pos = static_cast<size_t>(p - Data);
            return WriteRest(ATree, ADepth, ATree.FCount);
        }
        *p = 0;
        return p + 1;
    }
    // The rest of a tree from Pos once the room has run out: nullptr, for WriteQuick.
    [[gnu::noinline]] uint8_t* WriteRest(TKWData& ATree, int32_t ADepth, int32_t AFrom) {
        WriteItems(ATree, ADepth, AFrom);
        return nullptr;
    }
    // A block item for WriteQuick, which has checked its name and room for its head: the empty
    // options tree, then the bytes (or their place, left for the caller). nullptr when it does
    // not fit.
    [[gnu::noinline]] uint8_t* WriteQuickBlock(const TKWDataItem& AItem, uint8_t* p, const uint8_t* AEnd) {
        const IKWMemPtr* mem = std::get_if<IKWMemPtr>(&AItem.Value.Payload);
        if (!mem || !*mem) return nullptr;
        const size_t room = static_cast<size_t>(AEnd - p);
        const auto size = static_cast<size_t>((*mem)->GetSize());
        if (size > room - 7 - AItem.Name.Length() || size >= INT32_MAX) return nullptr;
        uint8_t* sizeAt = WriteHead(AItem, p, room >= kItemRoom);
        Put<int32_t>(sizeAt, static_cast<int32_t>(size + 1));
        sizeAt[4] = 0;
        p = sizeAt + 5;
        if (Outside && size >= MinOutside && Outside->size() < MaxOutside)
            Outside->push_back({static_cast<size_t>(p - Data), static_cast<const uint8_t*>((*mem)->GetPtr()), size});
        else if (size)
            std::memcpy(p, (*mem)->GetPtr(), size);
        return p + size;
    }

    // Any item, field by field.
    void WriteItem(const TKWDataItem& AItem, int32_t ADepth) {
        const TKWDataValue& v = AItem.Value;
        const uint8_t letter = v.DataType == dtUnknown ? v.Extra : static_cast<uint8_t>(kLetters[v.DataType]);
        if (letter == 0) return;
        const size_t nameLength = AItem.Name.Length();
        const size_t fixed = v.DataType != dtUnknown ? kFixedSizes[v.DataType] : 0;
        Byte(letter);
        Byte(static_cast<uint8_t>(nameLength));
        Bytes(AItem.Name.CStr(), nameLength);
        if (fixed) {
            Value<int32_t>(static_cast<int32_t>(fixed));
            if (!Fits(fixed)) return Spill(fixed);
            WriteFixedAt(Data + Pos, v);
            Pos += fixed;
            return;
        }
        const size_t sizeAt = Pos;
        Value<int32_t>(0);
        const size_t start = Length();
        WritePayload(v, ADepth);
        const size_t size = Length() - start;
        if (size > INT32_MAX) RaiseData("TKWData.SaveToStream: Item too large (" + std::string(AItem.Name.View()) + ")");
        if (!Counting) Put(Data + sizeAt, static_cast<int32_t>(size));
    }

    // The payload of a fixed-size item at AOut, which has room for it.
    static void WriteFixedAt(uint8_t* AOut, const TKWDataValue& v) {
        switch (v.DataType) {
            case dtBoolean: *AOut = As<uint8_t>(v) ? *As<uint8_t>(v) : 0; break;
            case dtInt8: Put(AOut, As<int8_t>(v) ? *As<int8_t>(v) : int8_t(0)); break;
            case dtInt16: Put(AOut, As<int16_t>(v) ? *As<int16_t>(v) : int16_t(0)); break;
            case dtInteger: Put(AOut, As<int32_t>(v) ? *As<int32_t>(v) : 0); break;
            case dtInt64:
            case dtUTCTime: Put(AOut, As<int64_t>(v) ? *As<int64_t>(v) : int64_t(0)); break;
            case dtDouble:
            case dtDateTime: Put(AOut, As<double>(v) ? *As<double>(v) : 0.0); break;
            case dtGUID: {
                const TGUID guid = As<TGUID>(v) ? *As<TGUID>(v) : TGUID{};
                std::memcpy(AOut, static_cast<const void*>(&guid), sizeof guid);
                break;
            }
            default: break;
        }
    }

    void WritePayload(const TKWDataValue& v, int32_t ADepth) {
        switch (v.DataType) {
            case dtString:
                if (auto* p = As<std::string>(v)) Bytes(p->data(), p->size());
                break;
            case dtText:
                if (auto* p = As<std::u16string>(v)) Bytes(p->data(), p->size() * 2);
                break;
            case dtArray:
                if (auto* p = As<TKWDataValue::TInt16Array>(v); p && *p) {
                    Byte('2');
                    Bytes((*p)->data(), (*p)->size() * 2);
                } else {
                    Byte('1');
                    if (auto* q = As<TKWDataValue::TInt8Array>(v); q && *q) Bytes((*q)->data(), (*q)->size());
                }
                break;
            case dtVarArray: {
                static const TKWVarArray kEmpty;
                auto* p = As<TKWVarArrayPtr>(v);
                const TKWVarArray& a = p && *p ? **p : kEmpty;
                Value(static_cast<uint32_t>(a.Pool.size()));
                Bytes(a.Pool.data(), a.Pool.size());
                Value(static_cast<uint32_t>(a.Strings.size()));
                for (const std::string& s : a.Strings) {
                    Value(static_cast<uint32_t>(s.size()));
                    Bytes(s.data(), s.size());
                }
                Value(static_cast<uint32_t>(a.Elements.size()));
                for (const TKWVarArray::TElement& e : a.Elements) {
                    Value(e.VType);
                    Value(e.Kind);
                    Value(e.Value);
                }
                break;
            }
            case dtRawData:
                Byte(0);  // the empty options tree
                if (auto* p = As<IKWMemPtr>(v); p && *p) {
                    const auto size = static_cast<size_t>((*p)->GetSize());
                    if (Outside && size >= MinOutside && Outside->size() < MaxOutside) {
                        if (!Fits(size)) return Spill(size);
                        Outside->push_back({Pos, static_cast<const uint8_t*>((*p)->GetPtr()), size});
                        Pos += size;
                    } else {
                        Bytes((*p)->GetPtr(), size);
                    }
                }
                break;
            case dtKWData:
                if (auto* p = As<IKWDataPtr>(v); p && *p)
                    WriteTree(static_cast<TKWData&>(**p), ADepth + 1);  // the one implementation
                else if (ADepth + 1 > KWDataMaxNesting)
                    RaiseData(kLoadError);
                else
                    Byte(0);
                break;
            case dtUnknown:
                if (auto* p = As<TKWDataValue::TUnknownBytes>(v); p && *p) Bytes((*p)->data(), (*p)->size());
                break;
            default: break;
        }
    }

    // A tree of up to kScratchSize bytes in one pass: its bytes go to AUse, and the result is
    // true. Else false, with ASize set to its length for a write into a buffer of that size.
    template <class Use>
    static bool WriteSmall(TKWData& ATree, size_t& ASize, Use&& AUse) {
        TScratch& scratch = GScratch;
        if (scratch.InUse || ATree.FSizeHint.load(std::memory_order_relaxed) > static_cast<int64_t>(kScratchSize)) {
            ASize = static_cast<size_t>(ATree.GetSize());
            return false;
        }
        if (!scratch.Data) scratch.Data.reset(new uint8_t[kScratchSize]);
        struct TInUse {
            TScratch& S;
            explicit TInUse(TScratch& AScratch) : S(AScratch) { S.InUse = true; }
            ~TInUse() { S.InUse = false; }
        } inUse(scratch);
        TKWDataWriter writer{scratch.Data.get(), kScratchSize};
        writer.MayCount = true;
        writer.WriteTree(ATree);
        ASize = writer.Length();
        ATree.FSizeHint.store(static_cast<int64_t>(ASize), std::memory_order_relaxed);
        if (writer.Counting) return false;
        AUse(static_cast<const uint8_t*>(scratch.Data.get()), ASize);
        return true;
    }

    // A tree whose length was seen before (the last read or write), straight into ABytes sized
    // to that length, whatever its size: true when it was written whole, in one pass without
    // measuring it first. A tree that grew since is only measured past the room, and false with
    // ASize set to its length (else left as it is).
    static void RememberLength(TKWData& ATree, size_t ALength) {
        ATree.FSizeHint.store(static_cast<int64_t>(ALength), std::memory_order_relaxed);
    }

    template <class C>
    static bool WriteKnown(TKWData& ATree, C& ABytes, size_t& ASize) {
        const int64_t hint = ATree.FSizeHint.load(std::memory_order_relaxed);
        if (hint <= 0) return false;
        ABytes.resize(static_cast<size_t>(hint));
        TKWDataWriter writer{reinterpret_cast<uint8_t*>(ABytes.data()), ABytes.size()};
        writer.MayCount = true;
        writer.WriteTree(ATree);
        ATree.FSizeHint.store(static_cast<int64_t>(writer.Length()), std::memory_order_relaxed);
        if (writer.Counting) {
            ASize = writer.Length();
            return false;
        }
        ABytes.resize(writer.Pos);
        return true;
    }
};

namespace {
// Writes the tree into ABuffer of ASize bytes (ASize from GetSize) and returns the length.
size_t WriteTreeTo(TKWData& ATree, uint8_t* ABuffer, size_t ASize, std::vector<TKWData::TOutsidePart>* AOutside = nullptr,
                   size_t AMinOutside = SIZE_MAX, size_t AMaxOutside = 0) {
    TKWDataWriter writer{ABuffer, ASize, 0, AOutside, AMinOutside, AMaxOutside};
    writer.WriteTree(ATree);
    if (writer.Pos != ASize) RaiseData(kChangedError);
    return writer.Pos;
}
}  // namespace

void TKWData::SaveToStream(TStream& AStream) {
    auto* memory = dynamic_cast<TMemoryStream*>(&AStream);
    size_t size = 0;
    if (TKWDataWriter::WriteSmall(*this, size, [&](const uint8_t* ABytes, size_t ASize) {
            if (!memory) return AStream.WriteBuffer(ABytes, static_cast<int64_t>(ASize));
            const int64_t position = memory->GetPosition();
            const int64_t end = position + static_cast<int64_t>(ASize);
            if (end > memory->GetSize()) memory->SetSize(end);
            if (ASize) std::memcpy(memory->Memory() + position, ABytes, ASize);
            memory->SetPosition(end);
        }))
        return;
    if (memory) {
        // Written in place: no second buffer and no copy. A failed write leaves the stream as it was.
        const int64_t position = memory->GetPosition(), oldSize = memory->GetSize();
        const int64_t end = position + static_cast<int64_t>(size);
        if (end > oldSize) memory->SetSize(end);
        try {
            WriteTreeTo(*this, memory->Memory() + position, size);
        } catch (...) {
            if (end > oldSize) memory->SetSize(oldSize);
            memory->SetPosition(position);
            throw;
        }
        memory->SetPosition(end);
        return;
    }
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    WriteTreeTo(*this, buffer.get(), size);
    AStream.WriteBuffer(buffer.get(), static_cast<int64_t>(size));
}

void TKWData::SaveToBuffer(void* ABuffer, int64_t ASize) {
    WriteTreeTo(*this, static_cast<uint8_t*>(ABuffer), static_cast<size_t>(std::max<int64_t>(ASize, 0)));
}

void TKWData::SaveToBuffer(void* ABuffer, int64_t ASize, size_t AMinSize, size_t AMaxParts, std::vector<TOutsidePart>& AParts) {
    AParts.clear();
    try {
        WriteTreeTo(*this, static_cast<uint8_t*>(ABuffer), static_cast<size_t>(std::max<int64_t>(ASize, 0)), &AParts,
                    std::max<size_t>(AMinSize, 1), AMaxParts);
    } catch (...) {
        AParts.clear();
        throw;
    }
}

namespace {
// The stream into a byte container: for a tree of known length straight into it, else through
// the scratch block, else measured and written. A tree that grew since its length was
// seen has been measured by the first try, and is written at that length.
template <class C>
C SaveToContainer(TKWData& ATree) {
    C bytes;
    size_t size = 0;
    if (TKWDataWriter::WriteKnown(ATree, bytes, size)) return bytes;
    if (size == 0 && TKWDataWriter::WriteSmall(ATree, size, [&](const uint8_t* ABytes, size_t ASize) {
            const auto* first = reinterpret_cast<const typename C::value_type*>(ABytes);
            bytes.assign(first, first + ASize);
        }))
        return bytes;
    bytes.resize(size);
    WriteTreeTo(ATree, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    TKWDataWriter::RememberLength(ATree, size);  // the next write goes straight into this length
    return bytes;
}
}  // namespace

std::vector<uint8_t> TKWData::SaveToBytes() { return SaveToContainer<std::vector<uint8_t>>(*this); }
std::string TKWData::SaveToString() { return SaveToContainer<std::string>(*this); }

IKWMemPtr TKWData::SaveToKWMem() {
    IKWMemPtr mem;
    size_t size = 0;
    if (TKWDataWriter::WriteSmall(*this, size, [&](const uint8_t* ABytes, size_t ASize) {
            mem = NewMem(static_cast<int64_t>(ASize));
            if (ASize) std::memcpy(mem->GetPtr(), ABytes, ASize);
        }))
        return mem;
    mem = NewMem(static_cast<int64_t>(size));
    WriteTreeTo(*this, mem->GetBytePtr(), size);
    return mem;
}

void TKWData::SaveEmptyKWDataToStream(TStream& AStream) {
    uint8_t zero = 0;
    AStream.WriteBuffer(&zero, 1);
}

void TKWData::Pack() {
    std::lock_guard<TReentrantLock> guard(FLock);
    if (FPacked.load(std::memory_order_relaxed)) return;
    size_t size = static_cast<size_t>(ItemsSize());
    TKWHeapMem bytes(HeapOf(InterfacePool()), size);
    try {
        WriteTreeTo(*this, static_cast<uint8_t*>(bytes.FPtr), size);
    } catch (...) {
        bytes.FreeMem();
        throw;
    }
    ClearItems();
    FByteStream = bytes;
    FPacked.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// The file form: the stream, then the Adler-32 of its bytes.

namespace {
std::vector<uint8_t> ReadWholeFile(const std::string& AFileName) {
    FILE* f = std::fopen(AFileName.c_str(), "rb");
    if (!f) throw EFOpenError("Cannot open file \"" + AFileName + "\". " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw EReadError("Stream read error");
    return bytes;
}

uint32_t Adler32(const uint8_t* AData, size_t ASize) {
    uLong sum = adler32(1L, nullptr, 0);
    // zlib takes at most 4 GiB per call.
    while (ASize > 0) {
        uInt n = static_cast<uInt>(std::min<size_t>(ASize, 1u << 30));
        sum = adler32(sum, AData, n);
        AData += n;
        ASize -= n;
    }
    return static_cast<uint32_t>(sum);
}
}  // namespace

void TKWData::SaveToFile(const std::string& AFileName, bool AUseWriteThroughMode) {
    size_t size = static_cast<size_t>(GetSize());
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size + 4]);
    WriteTreeTo(*this, buffer.get(), size);
    Put(buffer.get() + size, Adler32(buffer.get(), size));
    // Written beside the old file and renamed over it, and always flushed to disk first, so a
    // failed write leaves the old file whole; write-through needs nothing more.
    (void)AUseWriteThroughMode;
    ReplaceFileContents(AFileName, buffer.get(), size + 4, 0600);
}

void TKWData::LoadFromFile(const std::string& AFileName) {
    Clear();
    std::vector<uint8_t> bytes = ReadWholeFile(AFileName);
    if (bytes.size() < 4) RaiseData("TKWData.LoadFromFile: Invalid stream format");
    size_t size = bytes.size() - 4;
    if (Get<uint32_t>(bytes.data() + size) != Adler32(bytes.data(), size)) RaiseData("TKWData.LoadFromFile: CRC error");
    LoadFromBuffer(bytes.data(), static_cast<int64_t>(size));
}

std::string TKWData::Dump(const std::string& AFileName) {
    std::string name = AFileName;
    if (name.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "KWDXXXXXX.kwd").string();
        int fd = ::mkstemps(pattern.data(), 4);
        if (fd < 0) throw EFCreateError("Cannot create file \"" + pattern + "\". " + std::strerror(errno));
        ::close(fd);
        name = pattern;
    }
    SaveToFile(name, false);
    return name;
}

// This platform has no shell that opens a file with its associated program: the dump is written and
// its name logged for whoever wants to look at it.
std::string TKWData::Show(const std::string& ADumpFileName) {
    std::string name = Dump(ADumpFileName);
    DebugPrint("TKWData.Show: " + name);
    return name;
}

// ---------------------------------------------------------------------------------------------
// Creation

IKWDataPtr CreateKWData() { return GetKWDataOfDefaultPool(); }

IKWDataPtr CreateKWDataFromPool(const IKWDataPoolPtr& APool) {
    return APool ? APool->GetKWData() : CreateKWData();
}

IKWDataPtr CreateKWDataFromStream(TStream& AStream, const IKWDataPoolPtr& APool, bool ALeavePacked,
                                  const TKWPackedFilter& APackedFilter) {
    IKWDataPtr tree = CreateKWDataFromPool(APool);
    tree->LoadFromStream(AStream, ALeavePacked, 0, APackedFilter);
    return tree;
}

IKWDataPtr CreateKWDataFromBytes(const std::vector<uint8_t>& ABytes) {
    IKWDataPtr tree = CreateKWData();
    tree->LoadFromBytes(ABytes);
    return tree;
}

IKWDataPtr CreateKWDataFromFile(const std::string& AFileName) {
    IKWDataPtr tree = CreateKWData();
    tree->LoadFromFile(AFileName);
    return tree;
}

}  // namespace kw

#pragma once
// The data tree's stream reader: builds a tree from the stream form item by item, within the
// process's read budget (GetKWDataReadBudget) for all levels together; nested trees come from the
// top tree's pool, and nested trees a packed filter names stay as their bytes. TKWData's Load
// members, TestLoadFromStreamAndGetSize and Unpack read through it (KWDataReader.cpp).

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/KWData.h"
#include "common/KWDataPool.h"
#include "common/KWDataStream.h"

namespace kw {

namespace datastream {

// What one read may build at the most (SetKWDataReadBudget).
extern std::atomic<int64_t> GReadMaxItems;
extern std::atomic<int64_t> GReadMaxHeldBytes;

inline bool PackedFilterMatch(const TKWPackedFilter& AFilter, int32_t ALevel, std::string_view AName) {
    if (ALevel < 0 || static_cast<size_t>(ALevel) >= AFilter.size()) return false;
    const std::string& entry = AFilter[static_cast<size_t>(ALevel)];
    if (entry == "?") return true;
    return entry.size() >= AName.size() && std::memcmp(entry.data(), AName.data(), AName.size()) == 0;
}

// Walks one tree in [APos, AEnd) and returns the position after its terminator.
inline size_t MeasureTree(const uint8_t* AData, size_t APos, size_t AEnd, int32_t ADepth) {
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

}  // namespace datastream

using namespace datastream;

// A large block copied in pieces the C library moves with vector loads and stores: its string
// move instruction, used for one large copy, runs up to fifteen times slower on some processors
// when source and destination sit at different places within 64 bytes, as a block inside a
// received message mostly does.
inline void CopyBlock(uint8_t* ADest, const uint8_t* ASource, size_t ACount) {
    constexpr size_t kPiece = 2048;
    for (; ACount > kPiece; ACount -= kPiece, ADest += kPiece, ASource += kPiece) std::memcpy(ADest, ASource, kPiece);
    std::memcpy(ADest, ASource, ACount);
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
    // The block Data lies in, at ViewOffset, when raw blocks of ViewMinSize bytes or more are to
    // be views of it.
    IKWMem* ViewSource = nullptr;
    size_t ViewOffset = 0;
    size_t ViewMinSize = SIZE_MAX;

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
            // items: that takes a load of the record, which would wait here). Its item fields, from
            // the list to the count, span two cache lines where the heap placed the record 48 bytes
            // into one: both lines are fetched.
            if (n >= 1) {
                const TKWData* next = static_cast<TKWData*>(spares[n - 1].Get());
                __builtin_prefetch(&next->FList, 1);
                __builtin_prefetch(&next->FCount, 1);
            }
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

    // The room the long names of one level take in a tree's name chunks (each with its
    // terminator), from the record at APos on; the walk stops as CountLevel's does.
    static size_t LongNameRoom(const uint8_t* AData, size_t APos, size_t AEnd) {
        size_t room = 0;
        for (size_t pos = APos; pos < AEnd && AData[pos] != 0;) {
            if (AEnd - pos < 6) break;
            const size_t nameLength = AData[pos + 1];
            if (AEnd - pos - 2 < nameLength + 4) break;
            if (nameLength > TKWDataItemName::InlineCapacity) room += nameLength + 1;
            const int32_t size = Get<int32_t>(AData + pos + 2 + nameLength);
            if (size < 0 || static_cast<size_t>(size) > AEnd - pos - 6 - nameLength) break;
            pos += 6 + nameLength + static_cast<size_t>(size);
        }
        return room;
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
            const size_t record = pos;
            uint8_t letter = data[pos++];
            if (letter == 0) return pos;
            if (pos >= AEnd) Fail();
            size_t nameLength = data[pos++];
            if (nameLength > AEnd - pos) Fail();
            // The first long name that finds no room sizes a chunk for the rest of the level's.
            if (__builtin_expect(nameLength > TKWDataItemName::InlineCapacity, 0) && !ATree.HasNameRoom(nameLength + 1))
                ATree.ReserveNames(std::max(nameLength + 1, LongNameRoom(data, record, AEnd)));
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
                    IKWMemPtr mem;
                    if (stop - dataStart >= ViewMinSize) {
                        mem = MemPool->GetKWMem();
                        mem->Map(IKWMemPtr(ViewSource), static_cast<int64_t>(ViewOffset + dataStart),
                                 static_cast<int64_t>(stop - dataStart));
                    } else {
                        mem = MemPool->GetKWMem(static_cast<int64_t>(stop - dataStart));
                        if (stop > dataStart) CopyBlock(mem->GetBytePtr(), data + dataStart, stop - dataStart);
                    }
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

// TKWData::LoadFromBuffer over ACount bytes of ABlock from AOffset on, in which raw blocks of at
// least AMinView bytes become views of ABlock instead of copies: its bytes must then stay as they
// are while such a view lives.
void LoadKWDataViewing(TKWData& ATree, const IKWMemPtr& ABlock, int64_t AOffset, int64_t ACount, size_t AMinView);

}  // namespace kw

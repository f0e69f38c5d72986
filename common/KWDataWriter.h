#pragma once
// The data tree's stream writer: the stream form of a tree into a buffer of the length GetSize
// gives, or in one pass into a scratch block of the thread's for small trees and into a container
// sized to the length a tree had before; large raw payloads can be listed instead of copied.
// TKWData's Save members and Pack write through it (KWDataWriter.cpp).

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/KWData.h"
#include "common/KWDataInternals.h"
#include "common/KWDataStream.h"

namespace kw {

namespace datastream {

inline const char* const kChangedError = "TKWData.SaveToStream: The tree changed while it was written";
// Trees up to this length are written in one pass into a block of the thread's and copied out.
inline constexpr size_t kScratchSize = 16384;
struct TScratch {
    std::unique_ptr<uint8_t[]> Data;
    bool InUse = false;  // a write from within the taker of the bytes measures first
};
inline thread_local TScratch GScratch;

}  // namespace datastream

using namespace datastream;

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

}  // namespace kw

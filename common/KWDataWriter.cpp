/*
 * Turns a data tree into its stream form for a stream, a caller's buffer, a byte container or a
 * memory block, and packs a tree into its own bytes. Saves without a given length first try one
 * pass through the thread's scratch block; when that yields just a length, a buffer of that size
 * is made and WriteTreeTo fills it. The measuring code must agree byte for byte with the writer,
 * because WriteTreeTo raises on a difference. Packing shares FLock and the FPacked flag with
 * measuring and writing.
 */
#include "common/KWDataWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kw {

namespace {
// Mirrors TKWDataWriter::WritePayload case by case, including the bytes written for a null
// payload; a change to one needs the same change in the other.
int64_t PayloadSize(const TKWDataValue& v) {
    switch (v.DataType) {
        case dtString:
            if (auto* p = As<std::string>(v)) return static_cast<int64_t>(p->size());
            return 0;
        case dtText:
            if (auto* p = As<std::u16string>(v)) return 2 * static_cast<int64_t>(p->size());
            return 0;
        case dtArray:
            // The extra byte is the '1' or '2' that gives the element width; a null array still
            // writes '1'.
            if (auto* p = As<TKWDataValue::TInt8Array>(v); p && *p) return 1 + static_cast<int64_t>((*p)->size());
            if (auto* p = As<TKWDataValue::TInt16Array>(v); p && *p) return 1 + 2 * static_cast<int64_t>((*p)->size());
            return 1;
        case dtVarArray:
            if (auto* p = As<TKWVarArrayPtr>(v); p && *p) return (*p)->StreamSize();
            // Three 4-byte zero counts: pool bytes, strings and elements.
            return 12;
        case dtRawData:
            // The leading byte is the empty options tree before the block.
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

// Starts at 1 for the terminating zero. Each item adds 6 bytes (letter, name length, 4-byte
// payload size), its name and its payload: one string item "ab" holding "xyz" gives 1 + 6 + 2 + 3
// = 12.
int64_t TKWData::ItemsSize() const {
    int64_t size = 1;
    for (int32_t i = 0; i < FCount; ++i) {
        PrefetchNested(FList, i, FCount, [](const TKWData* ATree) -> TKWDataItem* const& { return ATree->FList; });
        const TKWDataValue& v = FList[i].Value;
        // WriteItem skips such an item too, as its letter would be 0.
        if (v.DataType == dtUnknown && v.Extra == 0) continue;
        size += 6 + static_cast<int64_t>(FList[i].Name.Length()) + PayloadSize(v);
    }
    return size;
}

int64_t TKWData::GetSize() {
    if (FPacked.load(std::memory_order_acquire)) {
        std::lock_guard<TReentrantLock> guard(FLock);
        // Looked at again under the lock, since another thread may have unpacked the tree after
        // the first look.
        if (FPacked.load(std::memory_order_relaxed)) return static_cast<int64_t>(FByteStream.FSize);
    }
    return ItemsSize();
}

namespace datastream {

size_t WriteTreeTo(TKWData& ATree, uint8_t* ABuffer, size_t ASize, std::vector<TKWData::TOutsidePart>* AOutside,
                   size_t AMinOutside, size_t AMaxOutside) {
    TKWDataWriter writer{ABuffer, ASize, 0, AOutside, AMinOutside, AMaxOutside};
    writer.WriteTree(ATree);
    // An overrun already raises inside the writer; this catches a tree that came out shorter than
    // its buffer.
    if (writer.Pos != ASize) RaiseData(kChangedError);
    return writer.Pos;
}

}  // namespace datastream

void TKWData::SaveToStream(TStream& AStream) {
    auto* memory = dynamic_cast<TMemoryStream*>(&AStream);
    size_t size = 0;
    if (TKWDataWriter::WriteSmall(*this, size, [&](const uint8_t* ABytes, size_t ASize) {
            if (!memory) return AStream.WriteBuffer(ABytes, static_cast<int64_t>(ASize));
            const int64_t position = memory->GetPosition();
            const int64_t end = position + static_cast<int64_t>(ASize);
            // Grows the stream but does not cut it, so bytes behind an overwritten stretch stay.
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
    // Filled before the stream is touched, so a tree that fails to write sends nothing to it.
    WriteTreeTo(*this, buffer.get(), size);
    AStream.WriteBuffer(buffer.get(), static_cast<int64_t>(size));
}

// ASize must be the exact stream length: a larger buffer raises as a smaller one does. A negative
// size counts as 0.
void TKWData::SaveToBuffer(void* ABuffer, int64_t ASize) {
    WriteTreeTo(*this, static_cast<uint8_t*>(ABuffer), static_cast<size_t>(std::max<int64_t>(ASize, 0)));
}

// ASize still covers the listed payloads: their places in ABuffer are left unfilled for the
// caller, and each part points into the tree's own block, which must outlive its use. Payloads
// inside a packed subtree are copied with its bytes, not listed.
void TKWData::SaveToBuffer(void* ABuffer, int64_t ASize, size_t AMinSize, size_t AMaxParts, std::vector<TOutsidePart>& AParts) {
    AParts.clear();
    try {
        // A minimum of 1 keeps empty blocks off the list.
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
    // A nonzero size means the first try ran out of room and counted the rest: with 100 bytes
    // remembered and 140 needed, size is 140 and the scratch pass is skipped.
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

// An empty tree is just its terminator.
void TKWData::SaveEmptyKWDataToStream(TStream& AStream) {
    uint8_t zero = 0;
    AStream.WriteBuffer(&zero, 1);
}

void TKWData::Pack() {
    std::lock_guard<TReentrantLock> guard(FLock);
    if (FPacked.load(std::memory_order_relaxed)) return;
    // ItemsSize rather than GetSize: the tree is known to be unpacked here, and the lock is held.
    size_t size = static_cast<size_t>(ItemsSize());
    TKWHeapMem bytes(HeapOf(InterfacePool()), size);
    try {
        WriteTreeTo(*this, static_cast<uint8_t*>(bytes.FPtr), size);
    } catch (...) {
        bytes.FreeMem();
        throw;
    }
    // The items go once their bytes are complete, so a failed write leaves the tree unpacked with
    // its items.
    ClearItems();
    FByteStream = bytes;
    // Set after FByteStream, so a thread that sees the flag through an acquire load also sees the
    // bytes.
    FPacked.store(true, std::memory_order_release);
}

}  // namespace kw

/*
 * Each load entry empties the target tree, then gives a TKWDataReader a pointer and start and end
 * offsets; ReadTree raises on malformed or over-budget input and leaves the tree empty. Stream
 * loads also move the stream to just past the tree's terminator. Unpack later runs the same
 * reader, with the tree's lock held, over bytes that a filtered load kept packed.
 */
#include "common/KWDataReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kw {

namespace datastream {

// A reader copies both limits when it is constructed, so a change reaches only reads that start
// later.
std::atomic<int64_t> GReadMaxItems{TKWDataReadBudget{}.MaxItems};
std::atomic<int64_t> GReadMaxHeldBytes{TKWDataReadBudget{}.MaxHeldBytes};

}  // namespace datastream

TKWDataReadBudget GetKWDataReadBudget() { return {GReadMaxItems.load(), GReadMaxHeldBytes.load()}; }

void SetKWDataReadBudget(const TKWDataReadBudget& ABudget) {
    GReadMaxItems = ABudget.MaxItems;
    GReadMaxHeldBytes = ABudget.MaxHeldBytes;
}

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
            // A position beyond the end is clamped, so Pos never exceeds End and the parser sees
            // an empty range.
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
    // From position 20, a 30-byte tree ends at 50 either way: in place Base is 0 and AAfter 50,
    // with a copy Base is 20 and AAfter 30.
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

// A negative count is taken as zero, and zero bytes raise an error: even an empty tree needs its
// terminator byte.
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

void LoadKWDataViewing(TKWData& ATree, const IKWMemPtr& ABlock, int64_t AOffset, int64_t ACount, size_t AMinView) {
    TKWDataReader::ClearForRead(ATree);
    const int64_t size = ABlock ? ABlock->GetSize() : 0;
    // Subtracting avoids the overflow AOffset + ACount could have. With size 100 and count 40,
    // offset 60 passes and 61 raises.
    if (AOffset < 0 || ACount < 0 || AOffset > size - ACount) RaiseData(kLoadError);
    TKWDataReader reader(ABlock ? ABlock->GetBytePtr() + AOffset : nullptr, ATree);
    reader.ViewSource = ABlock.Get();
    // Reader positions count from AOffset, so a view of the block must add it back.
    reader.ViewOffset = static_cast<size_t>(AOffset);
    reader.ViewMinSize = AMinView;
    reader.ReadTree(ATree, 0, static_cast<size_t>(ACount), 0, false, 0, nullptr);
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

// Builds no items and spends no budget; the result includes the terminator, so an empty tree
// measures 1.
int64_t TKWData::TestLoadFromStreamAndGetSize(TStream& AStream) {
    TStreamBytes bytes(AStream, kMeasureError);
    size_t after = MeasureTree(bytes.Data, bytes.Pos, bytes.End, 0);
    bytes.SeekAfter(AStream, after);
    return static_cast<int64_t>(after - bytes.Pos);
}

void TKWData::Unpack() {
    std::lock_guard<TReentrantLock> guard(FLock);
    // A thread that waited for the lock finds FPacked already false; FPacking turns back a nested
    // call from the thread doing the read.
    if (!FPacked.load(std::memory_order_relaxed) || FPacking) return;
    FPacking = true;
    TKWHeapMem bytes = FByteStream;  // the handle; this tree frees it below
    FByteStream = TKWHeapMem();
    FByteStream.FHeap = bytes.FHeap;
    try {
        TKWDataReader reader(static_cast<const uint8_t*>(bytes.FPtr), *this);
        reader.ReadTree(*this, 0, bytes.FSize, 0, false, 0, nullptr);
    } catch (...) {
        // The bytes are given up on failure too, so the tree stays empty and a later call does not
        // retry.
        FPacked.store(false, std::memory_order_release);
        FPacking = false;
        bytes.FreeMem();
        throw;
    }
    // Released only after the items are built: a thread whose acquire load in IsPacked sees this
    // false also sees them.
    FPacked.store(false, std::memory_order_release);
    FPacking = false;
    bytes.FreeMem();
}

bool TKWData::IsPacked() { return FPacked.load(std::memory_order_acquire); }

}  // namespace kw

#pragma once
// Heaps that blocks and pooled objects allocate from: the process's ordinary memory manager and
// private heaps that keep the allocations of one group of users together.
//
// On this platform a private heap is a front of the C allocator, whose per-thread caches and size
// classes already keep small allocations apart: it keeps the interface and the failure texts.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/SysUtils.h"
#include "platform/WinCom.h"

namespace kw {

// The platform's out-of-memory error.
KW_DECLARE_EXCEPTION(EOutOfMemory, Exception);

class IKWHeap : public virtual IInterface {
public:
    KW_IID("{862B4488-2193-4761-9BB9-6D01651E56DA}");
    // A new block of ASize bytes; nullptr for 0. Raises EOutOfMemory when none can be had.
    virtual void* AllocMem(size_t ASize) = 0;
    // Resizes APtr keeping its contents: nullptr allocates, 0 frees and sets APtr to nullptr.
    virtual void ReallocMem(void*& APtr, size_t ANewSize) = 0;
    // Frees a block of this heap; nullptr does nothing.
    virtual void FreeMem(void* APtr) = 0;
};
using IKWHeapPtr = IPtr<IKWHeap>;

// Shared by both heap kinds: the allocation rules and their failure lines.
class TKWHeapBase : public TInterfacedObject, public IKWHeap {
    KW_INTERFACES(TInterfacedObject, IKWHeap)
public:
    void* AllocMem(size_t ASize) override;
    void ReallocMem(void*& APtr, size_t ANewSize) override;
    void FreeMem(void* APtr) override;
};

// A private heap, created growable with an initial size and switched to the low-fragmentation mode.
class TKWHeap : public TKWHeapBase {
public:
    explicit TKWHeap(size_t AInitialSize);
    size_t InitialSize() const { return FInitialSize; }

private:
    size_t FInitialSize;
};

// The process's ordinary memory manager.
class TKWDefaultHeap : public TKWHeapBase {};

IKWHeapPtr CreateHeap(size_t AInitialSize);
// The one process-wide default heap, made on first use.
IKWHeapPtr GetDefaultHeap();
// The C allocator already keeps small blocks in size classes, so there is no mode to switch;
// the first call says so once in the debug output. Never raises.
void SetLowFragmentationHeap(const IKWHeapPtr& AHeap);

// One block on a given heap. Copying copies the handle, not the block: one owner frees it.
struct TKWHeapMem {
    IKWHeapPtr FHeap;
    void* FPtr = nullptr;
    size_t FSize = 0;

    TKWHeapMem() = default;
    // Allocates when ASize > 0, else holds no block.
    TKWHeapMem(IKWHeapPtr AHeap, size_t ASize);
    static TKWHeapMem Create(IKWHeapPtr AHeap, size_t ASize) { return TKWHeapMem(std::move(AHeap), ASize); }

    // Sets the size and allocates (a block held before is freed first).
    void Alloc(size_t ASize);
    // Frees and zeroes pointer and size; nothing when empty.
    void FreeMem();
    // Resizes keeping the contents; nothing when the size is unchanged.
    void Realloc(size_t ANewSize);
};

// The position rules of a stream over one block, shared by the heap and block streams: reads
// copy what lies between the position and the end, writes grow the block to exactly their end,
// seeks are clamped to 0..size. Derived gives BlockData(), BlockSize(), ResizeBlock(n) and
// RaiseTooLarge() (a write whose end does not fit in 64 bits).
template <class Derived>
class TKWBlockStream {
public:
    enum TSeekOrigin { soBeginning, soCurrent, soEnd };

    int64_t Read(void* ABuffer, int64_t ACount) {
        int64_t n = std::min<int64_t>(ACount, GetSize() - FPosition);
        if (n <= 0) return 0;
        std::memcpy(ABuffer, Self().BlockData() + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void* ABuffer, int64_t ACount) {
        if (ACount <= 0) return 0;
        int64_t end;
        if (__builtin_add_overflow(FPosition, ACount, &end)) Self().RaiseTooLarge();
        if (end > GetSize()) Self().ResizeBlock(end);
        std::memcpy(Self().BlockData() + FPosition, ABuffer, static_cast<size_t>(ACount));
        FPosition = end;
        return ACount;
    }
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) {
        int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : GetSize();
        int64_t pos;
        if (__builtin_add_overflow(base, AOffset, &pos)) pos = AOffset < 0 ? 0 : GetSize();
        FPosition = std::clamp<int64_t>(pos, 0, GetSize());
        return FPosition;
    }
    // Resizes the block and pulls the position back when it lay beyond.
    void SetSize(int64_t ANewSize) {
        Self().ResizeBlock(ANewSize);
        if (FPosition > GetSize()) FPosition = GetSize();
    }
    int64_t GetSize() const { return const_cast<Derived&>(static_cast<const Derived&>(*this)).BlockSize(); }
    int64_t GetPosition() const { return FPosition; }

protected:
    Derived& Self() { return static_cast<Derived&>(*this); }
    int64_t FPosition = 0;
};

// A stream over one heap block.
class TKWHeapMemoryStream : public TKWBlockStream<TKWHeapMemoryStream> {
public:
    // Starts with ASize bytes allocated and a size of ASize.
    TKWHeapMemoryStream(IKWHeapPtr AHeap, size_t ASize);
    ~TKWHeapMemoryStream();
    TKWHeapMemoryStream(const TKWHeapMemoryStream&) = delete;
    TKWHeapMemoryStream& operator=(const TKWHeapMemoryStream&) = delete;

    void* Memory() const { return FHeapMem.FPtr; }
    // Hands the bytes to a writer callback (the stream's SaveToStream).
    template <class Writer>
    void SaveToStream(Writer&& AWrite) const {
        if (FHeapMem.FSize > 0) AWrite(FHeapMem.FPtr, FHeapMem.FSize);
    }
    // Hands over the block and leaves the stream with an empty block on the same heap.
    TKWHeapMem ReleaseMem();

private:
    friend class TKWBlockStream<TKWHeapMemoryStream>;
    uint8_t* BlockData() { return static_cast<uint8_t*>(FHeapMem.FPtr); }
    int64_t BlockSize() { return static_cast<int64_t>(FHeapMem.FSize); }
    void ResizeBlock(int64_t ANewSize);
    [[noreturn]] void RaiseTooLarge();

    TKWHeapMem FHeapMem;
};

}  // namespace kw

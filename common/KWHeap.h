#pragma once
// Heaps that blocks and pooled objects allocate from: the process's ordinary memory manager and
// private heaps that keep the allocations of one group of users together.
//
// On this platform a private heap is a counted front of the C allocator: it keeps the interface
// and the failure texts, and counts what it holds, so that a heap's users can be told apart.

#include <atomic>
#include <cstddef>
#include <cstdint>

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

    // Blocks this heap currently holds (diagnostics and tests).
    int64_t AllocatedBlocks() const { return FBlocks.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> FBlocks{0};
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

// A stream over one heap block. Read, Write and Seek keep the position within 0..size.
class TKWHeapMemoryStream {
public:
    enum TSeekOrigin { soBeginning, soCurrent, soEnd };

    // Starts with ASize bytes allocated and a size of ASize.
    TKWHeapMemoryStream(IKWHeapPtr AHeap, size_t ASize);
    ~TKWHeapMemoryStream();
    TKWHeapMemoryStream(const TKWHeapMemoryStream&) = delete;
    TKWHeapMemoryStream& operator=(const TKWHeapMemoryStream&) = delete;

    int64_t Read(void* ABuffer, int64_t ACount);
    int64_t Write(const void* ABuffer, int64_t ACount);
    int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin);
    void SetSize(int64_t ANewSize);
    int64_t GetSize() const { return static_cast<int64_t>(FHeapMem.FSize); }
    int64_t GetPosition() const { return FPosition; }
    void* Memory() const { return FHeapMem.FPtr; }
    // Hands the bytes to a writer callback (the stream's SaveToStream).
    template <class Writer>
    void SaveToStream(Writer&& AWrite) const {
        if (FHeapMem.FSize > 0) AWrite(FHeapMem.FPtr, FHeapMem.FSize);
    }
    // Hands over the block and leaves the stream with an empty block on the same heap.
    TKWHeapMem ReleaseMem();

private:
    TKWHeapMem FHeapMem;
    int64_t FPosition = 0;
};

}  // namespace kw

#include "common/KWHeap.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/KWSysUtils.h"

namespace kw {

namespace {

// "<routine>: <text>" as the debug lines that name their routine.
void DebugPrintProcText(const char* proc, const char* fmt, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    DebugPrint(std::string(proc) + ": " + text);
}

std::atomic<IKWHeap*> gDefaultHeap{nullptr};

// Unit finalization: drops the default heap's reference.
struct TDefaultHeapFinalizer {
    ~TDefaultHeapFinalizer() {
        if (IKWHeap* heap = gDefaultHeap.exchange(nullptr)) heap->_Release();
    }
} gDefaultHeapFinalizer;

}  // namespace

void* TKWHeapBase::AllocMem(size_t ASize) {
    if (ASize == 0) return nullptr;
    void* p = std::malloc(ASize);
    if (!p) {
        int err = errno;
        DebugPrintProcText("AllocMem", "HeapAlloc(%zu bytes) failed. Error code: %d", ASize, err);
        throw EOutOfMemory("Out of memory");
    }
    FBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void TKWHeapBase::ReallocMem(void*& APtr, size_t ANewSize) {
    if (!APtr) {
        APtr = AllocMem(ANewSize);
        return;
    }
    if (ANewSize == 0) {
        FreeMem(APtr);
        APtr = nullptr;
        return;
    }
    void* p = std::realloc(APtr, ANewSize);
    if (!p) {
        // The old block stays valid and in the caller's hands.
        int err = errno;
        DebugPrintProcText("ReallocMem", "HeapReAlloc(%p, %zu bytes) failed. Error code: %d", APtr, ANewSize, err);
        throw EOutOfMemory("Out of memory");
    }
    APtr = p;
}

void TKWHeapBase::FreeMem(void* APtr) {
    if (!APtr) return;
    std::free(APtr);
    FBlocks.fetch_sub(1, std::memory_order_relaxed);
}

TKWHeap::TKWHeap(size_t AInitialSize) : FInitialSize(AInitialSize) {
    // The allocator grows on demand; the initial size is kept only as the caller's hint.
}

IKWHeapPtr CreateHeap(size_t AInitialSize) {
    IKWHeapPtr heap = Create<TKWHeap, IKWHeap>(AInitialSize);
    SetLowFragmentationHeap(heap);
    return heap;
}

IKWHeapPtr GetDefaultHeap() {
    IKWHeap* heap = gDefaultHeap.load(std::memory_order_acquire);
    if (heap) return IKWHeapPtr(heap);
    IKWHeapPtr made = Create<TKWDefaultHeap, IKWHeap>();
    IKWHeap* expected = nullptr;
    // The published pointer owns one reference; a loser of the race drops its own instance.
    if (gDefaultHeap.compare_exchange_strong(expected, made.Get(), std::memory_order_acq_rel)) {
        made->_AddRef();
        return made;
    }
    return IKWHeapPtr(expected);
}

void SetLowFragmentationHeap(const IKWHeapPtr& AHeap) {
    if (!AHeap) return;
    static std::once_flag once;
    std::call_once(once, [] {
        DebugPrintProcText("SetLowFragmentationHeap", "%s",
                           "the allocator keeps small blocks in size classes itself; nothing to switch");
    });
}

TKWHeapMem::TKWHeapMem(IKWHeapPtr AHeap, size_t ASize) : FHeap(std::move(AHeap)) {
    if (ASize > 0) Alloc(ASize);
}

void TKWHeapMem::Alloc(size_t ASize) {
    FreeMem();
    FPtr = FHeap->AllocMem(ASize);
    FSize = FPtr ? ASize : 0;
}

void TKWHeapMem::FreeMem() {
    if (!FPtr) {
        FSize = 0;
        return;
    }
    FHeap->FreeMem(FPtr);
    FPtr = nullptr;
    FSize = 0;
}

void TKWHeapMem::Realloc(size_t ANewSize) {
    if (ANewSize == FSize && (FPtr || ANewSize == 0)) return;
    FHeap->ReallocMem(FPtr, ANewSize);
    FSize = FPtr ? ANewSize : 0;
}

TKWHeapMemoryStream::TKWHeapMemoryStream(IKWHeapPtr AHeap, size_t ASize) : FHeapMem(std::move(AHeap), ASize) {}

TKWHeapMemoryStream::~TKWHeapMemoryStream() { FHeapMem.FreeMem(); }

int64_t TKWHeapMemoryStream::Read(void* ABuffer, int64_t ACount) {
    int64_t n = std::min<int64_t>(ACount, GetSize() - FPosition);
    if (n <= 0) return 0;
    std::memcpy(ABuffer, static_cast<uint8_t*>(FHeapMem.FPtr) + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TKWHeapMemoryStream::Write(const void* ABuffer, int64_t ACount) {
    if (ACount <= 0) return 0;
    if (ACount > std::numeric_limits<int64_t>::max() - FPosition) throw EOutOfMemory("Out of memory");
    int64_t end = FPosition + ACount;
    if (end > GetSize()) FHeapMem.Realloc(static_cast<size_t>(end));
    std::memcpy(static_cast<uint8_t*>(FHeapMem.FPtr) + FPosition, ABuffer, static_cast<size_t>(ACount));
    FPosition = end;
    return ACount;
}

int64_t TKWHeapMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
    int64_t base = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : GetSize();
    int64_t pos;
    if (__builtin_add_overflow(base, AOffset, &pos)) pos = AOffset < 0 ? 0 : GetSize();
    FPosition = std::clamp<int64_t>(pos, 0, GetSize());
    return FPosition;
}

void TKWHeapMemoryStream::SetSize(int64_t ANewSize) {
    if (ANewSize < 0) throw EArgumentOutOfRangeException("TKWHeapMemoryStream.SetSize: Value is out of range (" + IntToStr(ANewSize) + ")");
    FHeapMem.Realloc(static_cast<size_t>(ANewSize));
    if (FPosition > GetSize()) FPosition = GetSize();
}

TKWHeapMem TKWHeapMemoryStream::ReleaseMem() {
    TKWHeapMem result = FHeapMem;
    FHeapMem = TKWHeapMem(result.FHeap, 0);
    FPosition = 0;
    return result;
}

}  // namespace kw

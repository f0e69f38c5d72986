#include "common/KWHeap.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/KWDebugOutput.h"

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

void TKWHeapMemoryStream::ResizeBlock(int64_t ANewSize) {
    if (ANewSize < 0)
        throw EArgumentOutOfRangeException("TKWHeapMemoryStream.SetSize: Value is out of range (" + IntToStr(ANewSize) + ")");
    FHeapMem.Realloc(static_cast<size_t>(ANewSize));
}

void TKWHeapMemoryStream::RaiseTooLarge() { throw EOutOfMemory("Out of memory"); }

TKWHeapMem TKWHeapMemoryStream::ReleaseMem() {
    TKWHeapMem result = FHeapMem;
    FHeapMem = TKWHeapMem(result.FHeap, 0);
    FPosition = 0;
    return result;
}

}  // namespace kw

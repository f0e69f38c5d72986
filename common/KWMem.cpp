#include "common/KWMem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/KWDebugOutput.h"
#include "common/KWFiles.h"

namespace kw {

namespace {

std::string SizeText(const char* fmt, int64_t value) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, static_cast<long long>(value));
    return text;
}

[[noreturn]] void RaiseFileError(const char* what, const std::string& fileName, int err) {
    throw EKWMem(std::string(what) + " \"" + fileName + "\". " + std::strerror(err));
}

std::atomic<IKWMemPool*> gDefaultKWMemPool{nullptr};

// Unit finalization: shuts the default block pool down and drops its reference. Blocks still in
// use keep the pool alive and are destroyed when released.
struct TDefaultKWMemPoolFinalizer {
    ~TDefaultKWMemPoolFinalizer() {
        if (IKWMemPool* pool = gDefaultKWMemPool.exchange(nullptr)) {
            pool->Shutdown();
            pool->_Release();
        }
    }
} gDefaultKWMemPoolFinalizer;

}  // namespace

TKWMem::TKWMem(IKWInterfacePoolPtr APool, int64_t ASize) : TKWInterfacedPoolObject(std::move(APool)) {
    FHeapMem.FHeap = PoolHeap();
    if (ASize < 0) throw EKWMem(SizeText("CreateKWMem failed (Size=%lld)", ASize));
    if (ASize > 0) {
        try {
            FHeapMem.Alloc(static_cast<size_t>(ASize));
        } catch (const EOutOfMemory&) {
        }
        if (!FHeapMem.FPtr) throw EKWMemOutOfMemory(SizeText("CreateKWMem failed (Size=%lld)", ASize));
    }
}

TKWMem::~TKWMem() { Clear(); }

IKWHeapPtr TKWMem::PoolHeap() const {
    IKWHeapPtr heap;
    if (const IKWInterfacePoolPtr& pool = InterfacePool()) heap = pool->GetHeap();
    return heap ? heap : GetDefaultHeap();
}

void TKWMem::Clear() {
    FHeapMem.FreeMem();
    FMappedMem = TMappedMem();
    FType = mtHeapMem;
    FMemBuffer = TCKWMemBuffer{nullptr, 0};
}

void TKWMem::Finalize() { Clear(); }

IKWMemPoolPtr TKWMem::GetPool() {
    const IKWInterfacePoolPtr& pool = InterfacePool();
    return pool ? pool.Query<IKWMemPool>() : nullptr;
}

void* TKWMem::GetPtr() {
    if (FType == mtHeapMem) return FHeapMem.FPtr;
    // The source may have shrunk since the view was made: the view then ends where the source
    // ends, so no user of the view reaches past the source's memory.
    uint8_t* base = static_cast<uint8_t*>(FMappedMem.FSource->GetPtr());
    if (!base) return nullptr;
    return base + std::min(FMappedMem.FOffset, FMappedMem.FSource->GetSize());
}

int64_t TKWMem::GetSize() {
    if (FType == mtHeapMem) return static_cast<int64_t>(FHeapMem.FSize);
    int64_t avail = FMappedMem.FSource->GetSize() - FMappedMem.FOffset;
    return std::clamp<int64_t>(avail, 0, FMappedMem.FCount);
}

TCKWMemBuffer* TKWMem::GetMemBuffer() {
    int64_t size = GetSize();
    if (size > std::numeric_limits<int32_t>::max())
        throw EKWMem(SizeText("KWMem.GetMemBuffer failed: Size is out of range (%lld)", size));
    FMemBuffer.FData = GetPtr();
    FMemBuffer.FSize = static_cast<int32_t>(size);
    return &FMemBuffer;
}

void TKWMem::SetSize(int64_t AValue) {
    if (FType == mtMappedMem) {
        if (AValue == FMappedMem.FCount) return;
        if (AValue < 0 || AValue > FMappedMem.FSource->GetSize() - FMappedMem.FOffset)
            throw EKWMem(SizeText("KWMem mapped SetSize failed: Value is out of range (%lld)", AValue));
        FMappedMem.FCount = AValue;
        return;
    }
    if (AValue == static_cast<int64_t>(FHeapMem.FSize)) return;
    if (AValue < 0) throw EKWMem(SizeText("KWMem.SetSize failed: Value is out of range (%lld)", AValue));
    if (!FHeapMem.FHeap) FHeapMem.FHeap = PoolHeap();
    try {
        FHeapMem.Realloc(static_cast<size_t>(AValue));
    } catch (const EOutOfMemory&) {
        // The block keeps its old memory and size.
        throw EKWMemOutOfMemory(SizeText("KWMem.SetSize failed (Size=%lld)", AValue));
    }
    if (AValue > 0 && !FHeapMem.FPtr) throw EKWMemOutOfMemory(SizeText("KWMem.SetSize failed (Size=%lld)", AValue));
}

void TKWMem::Map(const IKWMemPtr& ASource, int64_t AOffset, int64_t ACount) {
    if (!ASource) throw EKWMem("KWMem.Map failed: Offset and Count are out of range");
    int64_t sourceSize = ASource->GetSize();
    if (AOffset < 0 || ACount < 0 || AOffset > sourceSize - ACount)
        throw EKWMem("KWMem.Map failed: Offset and Count are out of range");
    // Views never chain: a view of a view refers to the first source, shifted by the distance
    // between the two views' starts.
    IKWMemPtr root = ASource;
    int64_t offset = AOffset;
    if (auto* view = dynamic_cast<TKWMem*>(ASource.Get()); view && view->FType == mtMappedMem) {
        root = view->FMappedMem.FSource;
        offset += std::min(view->FMappedMem.FOffset, root->GetSize());
    }
    // Mapping a block onto itself (or onto a view that leads back to it) would free the very bytes
    // it is to show, or make a view that ends in itself.
    for (IKWMem* m = root.Get(); m;) {
        if (m == static_cast<IKWMem*>(this)) throw EKWMem("KWMem.Map failed: A block cannot be mapped onto itself");
        auto* v = dynamic_cast<TKWMem*>(m);
        m = v && v->FType == mtMappedMem ? v->FMappedMem.FSource.Get() : nullptr;
    }
    Clear();
    FType = mtMappedMem;
    FMappedMem.FSource = std::move(root);
    FMappedMem.FOffset = offset;
    FMappedMem.FCount = ACount;
}

void TKWMem::LoadFromFile(const std::string& AFileName) {
    int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) RaiseFileError("Cannot open file", AFileName, errno);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) RaiseFileError("Cannot read file", AFileName, errno);
    SetSize(static_cast<int64_t>(st.st_size));
    uint8_t* p = GetBytePtr();
    int64_t left = GetSize();
    while (left > 0) {
        ssize_t n = ::read(fd, p, static_cast<size_t>(std::min<int64_t>(left, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) RaiseFileError("Cannot read file", AFileName, errno);
        if (n == 0) throw EKWMem("Cannot read file \"" + AFileName + "\". Unexpected end of file");
        p += n;
        left -= n;
    }
}

void TKWMem::SaveToFile(const std::string& AFileName) {
    try {
        ReplaceFileContents(AFileName, GetBytePtr(), static_cast<size_t>(GetSize()), 0644);
    } catch (const EStreamError& e) {
        throw EKWMem(e.Message());
    }
}

IKWMemPtr TKWMemPool::GetKWMem() { return GetPooled<TKWMem, IKWMem>(); }

IKWMemPtr TKWMemPool::GetKWMem(int64_t ASize) {
    IKWMemPtr mem = GetKWMem();
    mem->SetSize(ASize);
    return mem;
}

TKWMemStream::TKWMemStream(IKWMemPtr AMem) : FMem(AMem ? std::move(AMem) : CreateKWMem()) {}

void TKWMemStream::RaiseTooLarge() {
    throw EKWMemOutOfMemory(SizeText("KWMem.SetSize failed (Size=%lld)", std::numeric_limits<int64_t>::max()));
}

IKWMemPoolPtr CreateKWMemPool(IKWHeapPtr AHeap, int32_t AMaxCapacity) {
    return Create<TKWMemPool, IKWMemPool>(AHeap ? std::move(AHeap) : GetDefaultHeap(), AMaxCapacity);
}

IKWMemPoolPtr GetDefaultKWMemPool() {
    IKWMemPool* pool = gDefaultKWMemPool.load(std::memory_order_acquire);
    if (pool) return IKWMemPoolPtr(pool);
    IKWMemPoolPtr made = CreateKWMemPool(GetDefaultHeap(), 2048);
    IKWMemPool* expected = nullptr;
    // The published pointer owns one reference; a loser of the race drops its own pool.
    if (gDefaultKWMemPool.compare_exchange_strong(expected, made.Get(), std::memory_order_acq_rel)) {
        made->_AddRef();
        return made;
    }
    return IKWMemPoolPtr(expected);
}

IKWMemPtr CreateKWMem() { return GetDefaultKWMemPool()->GetKWMem(); }
IKWMemPtr CreateKWMem(int64_t ASize) { return GetDefaultKWMemPool()->GetKWMem(ASize); }

IKWMemPtr CreateKWMemFromPool(const IKWMemPoolPtr& APool) { return APool ? APool->GetKWMem() : CreateKWMem(); }

IKWMemPtr CreateMappedKWMem(const IKWMemPtr& ASource, int64_t AOffset, int64_t ASize) {
    IKWMemPtr mem = CreateKWMemFromPool(ASource ? ASource->GetPool() : nullptr);
    mem->Map(ASource, AOffset, ASize);
    return mem;
}

extern "C" void DLL_IKWMemAllocator(void* AUser, const void* AData, int32_t ASize) {
    // Called from C: no exception may leave.
    if (!AUser) return;
    try {
        IKWMem* mem = static_cast<IKWMem*>(AUser);
        if (ASize < 0 || (ASize > 0 && !AData)) {
            mem->SetSize(0);
            return;
        }
        mem->SetSize(ASize);
        if (ASize > 0) std::memcpy(mem->GetPtr(), AData, static_cast<size_t>(ASize));
    } catch (const std::exception& e) {
        DebugPrintException("DLL_IKWMemAllocator: ", e);
    }
}

}  // namespace kw

#pragma once
// Reference-counted memory blocks taken from block pools. A block owns memory on its pool's heap or
// is a view onto part of another block; views never chain, they always refer to the owning block.
//
// A block is not locked: one user at a time.

#include <cstdint>
#include <string>

#include "common/KWHeap.h"
#include "common/KWInterfacePool.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWMem, Exception);
KW_DECLARE_EXCEPTION(EKWMemOutOfMemory, EKWMem);

// The form in which blocks are handed to the support library (a C record with a 32-bit size).
extern "C" {
struct TCKWMemBuffer {
    void* FData;
    int32_t FSize;
};
}

class IKWMemPool;
using IKWMemPoolPtr = IPtr<IKWMemPool>;

class IKWMem : public virtual IKWInterface {
public:
    KW_IID("{39D7BE1B-4998-4D52-8246-C6A9BA1B9280}");
    virtual IKWMemPoolPtr GetPool() = 0;
    virtual void* GetPtr() = 0;
    virtual uint8_t* GetBytePtr() = 0;
    virtual int64_t GetSize() = 0;
    // The pointer and size, refreshed, in the support library's form; valid while the block is.
    // A block past the record's 32-bit size raises EKWMem rather than being passed on cut short.
    virtual TCKWMemBuffer* GetMemBuffer() = 0;
    virtual void SetSize(int64_t AValue) = 0;
    // Makes this block a view of ACount bytes of ASource from AOffset on.
    virtual void Map(const IPtr<IKWMem>& ASource, int64_t AOffset, int64_t ACount) = 0;
    virtual void LoadFromFile(const std::string& AFileName) = 0;
    virtual void SaveToFile(const std::string& AFileName) = 0;
};
using IKWMemPtr = IPtr<IKWMem>;

class IKWMemPool : public virtual IKWInterfacePool {
public:
    KW_IID("{026A16B0-EA7E-4BF1-9F18-696E56F7D62D}");
    virtual IKWMemPtr GetKWMem() = 0;
    virtual IKWMemPtr GetKWMem(int64_t ASize) = 0;
};

enum TKWMemType { mtHeapMem, mtMappedMem };

class TKWMem : public TKWInterfacedPoolObject, public IKWMem {
    KW_INTERFACES(TKWInterfacedPoolObject, IKWMem)
public:
    // A block of the pool (nil: no pool; it then allocates on the default heap) with ASize bytes.
    explicit TKWMem(IKWInterfacePoolPtr APool, int64_t ASize = 0);

    IKWMemPoolPtr GetPool() override;
    void* GetPtr() override;
    uint8_t* GetBytePtr() override { return static_cast<uint8_t*>(GetPtr()); }
    int64_t GetSize() override;
    TCKWMemBuffer* GetMemBuffer() override;
    void SetSize(int64_t AValue) override;
    void Map(const IKWMemPtr& ASource, int64_t AOffset, int64_t ACount) override;
    void LoadFromFile(const std::string& AFileName) override;
    void SaveToFile(const std::string& AFileName) override;

    TKWMemType MemType() const { return FType; }
    void Finalize() override;

protected:
    ~TKWMem() override;

private:
    struct TMappedMem {
        IKWMemPtr FSource;  // always a block that owns its memory when it is one of ours
        int64_t FOffset = 0;
        int64_t FCount = 0;
    };

    void Clear();
    IKWHeapPtr PoolHeap() const;

    TKWMemType FType = mtHeapMem;
    TMappedMem FMappedMem;
    TKWHeapMem FHeapMem;
    TCKWMemBuffer FMemBuffer{nullptr, 0};
};

class TKWMemPool : public TKWInterfacePool, public IKWMemPool {
    KW_INTERFACES(TKWInterfacePool, IKWMemPool)
public:
    TKWMemPool(IKWHeapPtr AHeap, int32_t AMaxCapacity) : TKWInterfacePool(std::move(AHeap), AMaxCapacity) {}
    IKWMemPtr GetKWMem() override;
    IKWMemPtr GetKWMem(int64_t ASize) override;
};

// A stream over a block.
class TKWMemStream : public TKWBlockStream<TKWMemStream> {
public:
    // The given block, or a new one from the default pool.
    explicit TKWMemStream(IKWMemPtr AMem = nullptr);
    const IKWMemPtr& Mem() const { return FMem; }

private:
    friend class TKWBlockStream<TKWMemStream>;
    uint8_t* BlockData() { return FMem->GetBytePtr(); }
    int64_t BlockSize() { return FMem->GetSize(); }
    void ResizeBlock(int64_t ANewSize) { FMem->SetSize(ANewSize); }
    [[noreturn]] void RaiseTooLarge();

    IKWMemPtr FMem;
};

IKWMemPoolPtr CreateKWMemPool(IKWHeapPtr AHeap, int32_t AMaxCapacity);
// The process-wide block pool on the default heap (2048 idle blocks), made on first use.
IKWMemPoolPtr GetDefaultKWMemPool();
IKWMemPtr CreateKWMem();
IKWMemPtr CreateKWMem(int64_t ASize);
// From APool; nil takes the default pool.
IKWMemPtr CreateKWMemFromPool(const IKWMemPoolPtr& APool);
// A new block from the source's pool, mapped onto ASize bytes of the source from AOffset on.
IKWMemPtr CreateMappedKWMem(const IKWMemPtr& ASource, int64_t AOffset, int64_t ASize);

// The output callback handed to the support library: AUser is an IKWMem (or nil); its size is
// set to ASize and the bytes copied in.
extern "C" void DLL_IKWMemAllocator(void* AUser, const void* AData, int32_t ASize);

}  // namespace kw

#pragma once
// The pools that data trees come from. A data pool recycles trees and owns the block pool of their
// raw-data blocks. A pool of data pools hands out holders of data pools on private heaps; 16
// holders share one heap and one data pool, so that one group of tree producers keeps its
// allocations together.

#include <cstdint>

#include "common/KWClasses.h"
#include "common/KWInterfacePool.h"
#include "common/KWMem.h"

namespace kw {

class IKWDataPool : public virtual IKWInterfacePool {
public:
    KW_IID("{8ED6F6D4-42A6-48B6-A0D4-BFBB73F6212A}");
    // An idle tree (cleared when it came back) or a new one bound to this pool.
    virtual IKWDataPtr GetKWData() = 0;
    // The block pool of the raw-data blocks of this pool's trees.
    virtual IKWMemPoolPtr GetKWMemPool() = 0;
};
using IKWDataPoolPtr = IPtr<IKWDataPool>;

class TKWDataPool : public TKWInterfacePool, public IKWDataPool {
    KW_INTERFACES(TKWInterfacePool, IKWDataPool)
public:
    // Its block pool lives on the same heap with the same maximum.
    TKWDataPool(IKWHeapPtr AHeap, int32_t AMaxCapacity);

    IKWDataPtr GetKWData() override;
    IKWMemPoolPtr GetKWMemPool() override { return FKWMemPool; }
    // Shuts the block pool down as well.
    void Shutdown() override;

protected:
    ~TKWDataPool() override;

private:
    IKWMemPoolPtr FKWMemPool;
};

class IKWDataPoolFromPool : public virtual IKWInterface {
public:
    KW_IID("{3D1E8DC7-4098-4AA5-B76B-069022E5F47E}");
    virtual IKWDataPoolPtr GetPool() = 0;
};
using IKWDataPoolFromPoolPtr = IPtr<IKWDataPoolFromPool>;

namespace detail {
// Gives IKWDataPoolFromPool.GetPool a body under another name: the holder also answers the generic
// IKWPoolFromPool.GetPool, whose result type differs.
class TKWDataPoolFromPoolIntf : public IKWDataPoolFromPool {
public:
    IKWDataPoolPtr GetPool() override { return HeldDataPool(); }

protected:
    virtual IKWDataPoolPtr HeldDataPool() = 0;
};
}  // namespace detail

// A pooled holder of a data pool; destroying it shuts its data pool down.
class TKWDataPoolFromPool : public TKWPoolFromPool, public detail::TKWDataPoolFromPoolIntf {
    KW_INTERFACES(TKWPoolFromPool, IKWDataPoolFromPool)
public:
    // ADataPool, or when it is nil a new data pool (2048 trees) on a new private heap.
    TKWDataPoolFromPool(IKWInterfacePoolPtr APool, IKWDataPoolPtr ADataPool);

protected:
    IKWDataPoolPtr HeldDataPool() override { return FKWDataPool; }

private:
    TKWDataPoolFromPool(IKWInterfacePoolPtr APool, IKWDataPoolPtr ADataPool, int);
    static IKWDataPoolPtr OrNewPrivatePool(IKWDataPoolPtr ADataPool);
    IKWDataPoolPtr FKWDataPool;
};

class IKWDataPoolPool : public virtual IKWInterfacePool {
public:
    KW_IID("{D1D012FC-B957-4CD1-BAB2-3F4E5FC036E4}");
    virtual IKWDataPoolFromPoolPtr GetKWDataPool() = 0;
};
using IKWDataPoolPoolPtr = IPtr<IKWDataPoolPool>;

class TKWDataPoolPool : public TKWPoolPool, public IKWDataPoolPool {
    KW_INTERFACES(TKWPoolPool, IKWDataPoolPool)
public:
    TKWDataPoolPool(IKWHeapPtr AHeap, int32_t AMaxCapacity);
    // An idle holder; else a new private heap and data pool shared by 16 new holders, of which the
    // first is returned and the other 15 wait idle here.
    IKWDataPoolFromPoolPtr GetKWDataPool() override;

protected:
    IKWPoolFromPoolPtr CreateHolder(const IKWInterfacePoolPtr& AHeldPool) override;
};

// Sizes of the defaults and of the private data pools.
constexpr int32_t KWDefaultDataPoolCapacity = 4096;
constexpr int32_t KWDefaultDataPoolPoolCapacity = 1024;
constexpr int32_t KWPrivateDataPoolCapacity = 2048;
constexpr size_t KWPrivateDataPoolHeapSize = 16777216;
constexpr int32_t KWDataPoolShareCount = 16;

IKWDataPoolPtr CreateKWDataPool(IKWHeapPtr AHeap, int32_t AMaxCapacity);
// The default data pool on the default heap, made on first use.
IKWDataPoolPtr GetDefaultKWDataPool();
// GetDefaultKWDataPool()->GetKWData(), without a reference to the pool taken for the call.
IKWDataPtr GetKWDataOfDefaultPool();
// The default data pool without a reference of the caller's own (it lives until unit
// finalization); made on first use.
IKWDataPool* PeekDefaultKWDataPool();
// The default pool of data pools (1024 idle holders), made on first use.
IKWDataPoolPoolPtr GetDefaultKWDataPoolPool();
// A holder from the default pool of data pools.
IKWDataPoolFromPoolPtr GetPooledKWDataPool();

// The block pool trees of APool take their raw-data blocks from (the default block pool for a
// pool that is not a data pool, or none).
IKWMemPoolPtr KWMemPoolOf(const IKWInterfacePoolPtr& APool);

}  // namespace kw

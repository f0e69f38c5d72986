/*
 * Builds data pools, the holders that lend them out and the process-wide defaults. A request for a
 * pooled data pool goes to the default pool of pools, which hands out a holder; the holder keeps a
 * reference to its data pool, and holders of one group share that pool and its heap. The defaults
 * are created on first request by whichever thread publishes first, and are shut down when the
 * static objects are destroyed.
 */
#include "common/KWDataPool.h"

#include <atomic>
#include <string>
#include <vector>

namespace kw {

TKWDataPool::TKWDataPool(IKWHeapPtr AHeap, int32_t AMaxCapacity)
    : TKWInterfacePool(AHeap, AMaxCapacity), FKWMemPool(CreateKWMemPool(AHeap, AMaxCapacity)) {}

TKWDataPool::~TKWDataPool() {
    if (FKWMemPool) FKWMemPool->Shutdown();
}

// The trees' own pool goes first, as its trees take their raw-data blocks from the block pool.
void TKWDataPool::Shutdown() {
    TKWInterfacePool::Shutdown();
    if (FKWMemPool) FKWMemPool->Shutdown();
}

// Settles the data pool before delegating, so that the base class and FKWDataPool get the same
// one. The extra 0 only selects the private constructor.
TKWDataPoolFromPool::TKWDataPoolFromPool(IKWInterfacePoolPtr APool, IKWDataPoolPtr ADataPool)
    : TKWDataPoolFromPool(std::move(APool), OrNewPrivatePool(std::move(ADataPool)), 0) {}

TKWDataPoolFromPool::TKWDataPoolFromPool(IKWInterfacePoolPtr APool, IKWDataPoolPtr ADataPool, int)
    : TKWPoolFromPool(std::move(APool), ADataPool), FKWDataPool(std::move(ADataPool)) {}

IKWDataPoolPtr TKWDataPoolFromPool::OrNewPrivatePool(IKWDataPoolPtr ADataPool) {
    if (ADataPool) return ADataPool;
    return CreateKWDataPool(CreateHeap(KWPrivateDataPoolHeapSize), KWPrivateDataPoolCapacity);
}

TKWDataPoolPool::TKWDataPoolPool(IKWHeapPtr AHeap, int32_t AMaxCapacity)
    : TKWPoolPool(std::move(AHeap), AMaxCapacity,
                  [] { return IKWInterfacePoolPtr(CreateKWDataPool(CreateHeap(KWPrivateDataPoolHeapSize), KWPrivateDataPoolCapacity)); },
                  KWDataPoolShareCount) {}

// AHeldPool arrives as the generic interface the lambda returned; the query gets its data pool
// interface back.
IKWPoolFromPoolPtr TKWDataPoolPool::CreateHolder(const IKWInterfacePoolPtr& AHeldPool) {
    return TKWInterfacedPoolObject::Make<TKWDataPoolFromPool, IKWPoolFromPool>(IKWInterfacePoolPtr(this),
                                                                              AHeldPool.Query<IKWDataPool>());
}

IKWDataPoolFromPoolPtr TKWDataPoolPool::GetKWDataPool() { return GetPoolHolder().Query<IKWDataPoolFromPool>(); }

IKWDataPoolPtr CreateKWDataPool(IKWHeapPtr AHeap, int32_t AMaxCapacity) {
    return Create<TKWDataPool, IKWDataPool>(std::move(AHeap), AMaxCapacity);
}

namespace {
// A process-wide default: made on first use and published with a compare-exchange (the loser of a
// race drops its own instance). The published reference is released at unit finalization.
template <class I>
class TDefault {
public:
    // Several threads may run AMake at the same time, so it must bear being called more than once;
    // only one result is published.
    template <class Make>
    IPtr<I> Get(Make&& AMake) {
        I* current = FValue.load(std::memory_order_acquire);
        if (!current) {
            IPtr<I> made = AMake();
            I* expected = nullptr;
            // On success Detach hands the reference of made over to FValue. On failure the
            // exchange has put the winner's pointer into expected, and made releases the surplus
            // instance.
            if (FValue.compare_exchange_strong(expected, made.Get(), std::memory_order_acq_rel))
                current = made.Detach();
            else
                current = expected;
        }
        return IPtr<I>(current);
    }
    // The published instance without a reference of the caller's own (made as Get makes it): it
    // lives until unit finalization, as the published reference does.
    template <class Make>
    I* Peek(Make&& AMake) {
        if (I* current = FValue.load(std::memory_order_acquire)) return current;
        // The reference returned here is dropped at once; the published one keeps the instance
        // alive.
        Get(std::forward<Make>(AMake));
        return FValue.load(std::memory_order_acquire);
    }
    ~TDefault() {
        // Shutdown comes before the release, so whoever still holds a reference keeps a pool that
        // is already shut down.
        if (I* value = FValue.exchange(nullptr)) {
            value->Shutdown();
            value->_Release();
        }
    }

private:
    std::atomic<I*> FValue{nullptr};
};

TDefault<IKWDataPool> GDefaultDataPool;
// Declared after the default data pool, and therefore destroyed before it.
TDefault<IKWDataPoolPool> GDefaultDataPoolPool;

IKWDataPoolPtr MakeDefaultDataPool() { return CreateKWDataPool(GetDefaultHeap(), KWDefaultDataPoolCapacity); }
}  // namespace

IKWDataPoolPtr GetDefaultKWDataPool() { return GDefaultDataPool.Get(MakeDefaultDataPool); }

IKWDataPool* PeekDefaultKWDataPool() { return GDefaultDataPool.Peek(MakeDefaultDataPool); }

IKWDataPoolPoolPtr GetDefaultKWDataPoolPool() {
    return GDefaultDataPoolPool.Get(
        [] { return Create<TKWDataPoolPool, IKWDataPoolPool>(GetDefaultHeap(), KWDefaultDataPoolPoolCapacity); });
}

IKWDataPoolFromPoolPtr GetPooledKWDataPool() { return GetDefaultKWDataPoolPool()->GetKWDataPool(); }

IKWMemPoolPtr KWMemPoolOf(const IKWInterfacePoolPtr& APool) {
    // Falls through to the default both when APool is no data pool and when its block pool is nil.
    if (IKWDataPoolPtr pool = APool.Query<IKWDataPool>())
        if (IKWMemPoolPtr mem = pool->GetKWMemPool()) return mem;
    return GetDefaultKWMemPool();
}

}  // namespace kw

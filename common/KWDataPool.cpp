#include "common/KWDataPool.h"

#include <atomic>
#include <string>
#include <vector>

#include "common/KWData.h"
#include "common/KWDataStream.h"

namespace kw {

using namespace datastream;

TKWDataPool::TKWDataPool(IKWHeapPtr AHeap, int32_t AMaxCapacity)
    : TKWInterfacePool(AHeap, AMaxCapacity), FKWMemPool(CreateKWMemPool(AHeap, AMaxCapacity)) {}

TKWDataPool::~TKWDataPool() {
    if (FKWMemPool) FKWMemPool->Shutdown();
}

IKWDataPtr TKWDataPool::GetKWData() { return GetPooled<TKWData, IKWData>(); }

void TKWDataPool::Shutdown() {
    TKWInterfacePool::Shutdown();
    if (FKWMemPool) FKWMemPool->Shutdown();
}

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
    template <class Make>
    IPtr<I> Get(Make&& AMake) {
        I* current = FValue.load(std::memory_order_acquire);
        if (!current) {
            IPtr<I> made = AMake();
            I* expected = nullptr;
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
        Get(std::forward<Make>(AMake));
        return FValue.load(std::memory_order_acquire);
    }
    ~TDefault() {
        if (I* value = FValue.exchange(nullptr)) {
            value->Shutdown();
            value->_Release();
        }
    }

private:
    std::atomic<I*> FValue{nullptr};
};

TDefault<IKWDataPool> GDefaultDataPool;
TDefault<IKWDataPoolPool> GDefaultDataPoolPool;

IKWDataPoolPtr MakeDefaultDataPool() { return CreateKWDataPool(GetDefaultHeap(), KWDefaultDataPoolCapacity); }
}  // namespace

IKWDataPoolPtr GetDefaultKWDataPool() { return GDefaultDataPool.Get(MakeDefaultDataPool); }

// Every thread that makes trees takes them from this pool: a reference taken and dropped for each
// would be two more atomic steps on the pool's count, a line all those threads share.
IKWDataPtr GetKWDataOfDefaultPool() {
    if (IKWDataPool* pool = GDefaultDataPool.Peek(MakeDefaultDataPool)) return pool->GetKWData();
    return GetDefaultKWDataPool()->GetKWData();
}

IKWDataPoolPoolPtr GetDefaultKWDataPoolPool() {
    return GDefaultDataPoolPool.Get(
        [] { return Create<TKWDataPoolPool, IKWDataPoolPool>(GetDefaultHeap(), KWDefaultDataPoolPoolCapacity); });
}

IKWDataPoolFromPoolPtr GetPooledKWDataPool() { return GetDefaultKWDataPoolPool()->GetKWDataPool(); }

IKWMemPoolPtr KWMemPoolOf(const IKWInterfacePoolPtr& APool) {
    if (IKWDataPoolPtr pool = APool.Query<IKWDataPool>())
        if (IKWMemPoolPtr mem = pool->GetKWMemPool()) return mem;
    return GetDefaultKWMemPool();
}

// ---------------------------------------------------------------------------------------------
// A tree's life in its pool: taken, given back (with the spares it keeps for its next read) and
// destroyed.

void TKWData::Initialize() { FHomePool = InterfacePool().Get(); }

// Destroyed: an idle tree keeps its small item block only.
void TKWData::Finalize() {
    FreePackedBytes(FPacked, FPacking, FByteStream, FLock);
    ClearItems(nullptr);
    DropSpares();
    FSizeHint.store(0, std::memory_order_relaxed);
}

// Back to the pool: as Finalize, but the nested trees the tree alone held stay with it as spares
// for its next read when the pool has room for them (they count as its idle trees): a message
// read into a tree fresh from the pool then takes none of them from the pool's list.
void TKWData::FinalizeIdle(TKWInterfacePool& APool) {
    // A full pool destroys the tree once it is back (the records of a large list, released
    // together): no spares are gathered for it, and its nested trees go the same way.
    if (!APool.ReserveIdle(0)) return Finalize();
    FreePackedBytes(FPacked, FPacking, FByteStream, FLock);
    ClearItems(this);
    const size_t spares = FSpareTrees.size();
    if (spares == 0 || !APool.ReserveIdle(static_cast<int32_t>(spares))) {
        DropSpares();
    } else {
        // An idle tree holds no pool reference, nor do the spares it keeps: it never keeps its
        // pool alive.
        for (IKWDataPtr& spare : FSpareTrees) static_cast<TKWData*>(spare.Get())->SetInterfacePool(nullptr);
        FDetachedSpares = static_cast<int32_t>(spares);
        if (FSpareStrings.capacity()) std::vector<std::string>().swap(FSpareStrings);
    }
    FSizeHint.store(0, std::memory_order_relaxed);
}

// While the tree is idle its detached spares are exactly those it keeps.
int32_t TKWData::IdleObjectsHeld() const { return FDetachedSpares; }

bool TKWData::KeepTree(IKWDataPtr& ATree) {
    // This build has one implementation of the interface.
    auto* child = static_cast<TKWData*>(ATree.Get());
    if (!child || child == this || child->InterfacePool().Get() != FHomePool || child->RefCount() != 1 ||
        !SpareRoom(FSpareTrees, kMaxSpareTrees))
        return false;
    // Held here alone. Another thread may have let go of it just before: its release of the count
    // is made to happen before the reuse here. The thread sanitizer does not follow fences, so
    // under it the count is passed through once more in acquire-release order instead.
#if defined(__SANITIZE_THREAD__)
    child->_AddRef();
    if (child->_Release() != 1) return false;
#else
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    if (child->FPacked.load(std::memory_order_relaxed)) {
        child->FByteStream.FreeMem();
        child->FPacked.store(false, std::memory_order_relaxed);
    }
    child->ClearItems(this);
    if (child->FSpareTrees.capacity() || child->FSpareStrings.capacity()) child->DropSpares();
    child->FSizeHint.store(0, std::memory_order_relaxed);
    FSpareTrees.push_back(std::move(ATree));
    return true;
}

void TKWData::DropSpares() {
    // Those kept while idle go back to the pool too when the tree has one now.
    if (const IKWInterfacePoolPtr& pool = InterfacePool())
        for (int32_t i = 0; i < FDetachedSpares; ++i) static_cast<TKWData*>(FSpareTrees[static_cast<size_t>(i)].Get())->SetInterfacePool(pool);
    FDetachedSpares = 0;
    if (FSpareTrees.capacity()) std::vector<IKWDataPtr>().swap(FSpareTrees);
    if (FSpareStrings.capacity()) std::vector<std::string>().swap(FSpareStrings);
}

IKWDataPtr CreateKWDataFromPool(const IKWDataPoolPtr& APool) {
    return APool ? APool->GetKWData() : CreateKWData();
}

}  // namespace kw

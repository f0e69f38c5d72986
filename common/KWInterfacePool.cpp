#include "common/KWInterfacePool.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

#include "common/KWData.h"
#include "common/KWDebugOutput.h"

namespace kw {

HRESULT TKWInterfacedPoolObject::QueryInterface(const TGUID& iid, void** obj) {
    if (!obj) return E_POINTER;
    *obj = GetInterfaceEntry(iid);
    if (!*obj) return E_NOINTERFACE;
    _AddRef();
    return S_OK;
}

void* TKWInterfacedPoolObject::GetInterfaceEntry(const TGUID& iid) {
    if (iid == IInterface::IID) return static_cast<IInterface*>(this);
    if (iid == IKWInterface::IID) return static_cast<IKWInterface*>(this);
    return nullptr;
}

int32_t TKWInterfacedPoolObject::_Release() {
    int32_t count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count != 0) return count;
    // Release runs where no exception may leave (reference holders' destructors): a failing
    // Finalize has destroyed the object already, so the error is only logged.
    try {
        if (IKWInterfacePool* pool = FPool.Get())
            pool->AddObject(this);
        else
            Destroy(this, true);
    } catch (const std::exception& e) {
        DebugPrintException("TKWInterfacedPoolObject._Release: ", e);
    }
    return 0;
}

// The tree form of the debug data comes with the data tree; until then there is none.
IKWDataPtr TKWInterfacedPoolObject::GetDebugData() { return nullptr; }

std::string TKWInterfacedPoolObject::ClassName() const {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status),
                                                std::free);
    std::string full = status == 0 && name ? name.get() : typeid(*this).name();
    size_t pos = full.rfind("::");
    return pos == std::string::npos ? full : full.substr(pos + 2);
}

void TKWInterfacedPoolObject::Free() {
    if (RefCount() != 0) throw EInvalidPointer("Invalid pointer operation");
    Destroy(this, true);
}

void TKWInterfacedPoolObject::AfterConstruction() {
    try {
        Initialize();
    } catch (...) {
        delete this;
        throw;
    }
    FRefCount.fetch_sub(1, std::memory_order_release);
}

void TKWInterfacedPoolObject::Destroy(TKWInterfacedPoolObject* AObject, bool AFinalize) {
    if (AFinalize) {
        try {
            AObject->Finalize();
        } catch (...) {
            delete AObject;
            throw;
        }
    }
    delete AObject;
}

TKWInterfacePool::TKWInterfacePool(IKWHeapPtr AHeap, int32_t AMaxCapacity)
    : FHeap(std::move(AHeap)), FMaxCapacity(AMaxCapacity < 0 ? 0 : AMaxCapacity) {}

TKWInterfacePool::~TKWInterfacePool() { Shutdown(); }

void TKWInterfacePool::AddObject(TKWInterfacedPoolObject* AObject) {
    // The object gives up its pool reference before it can be seen in the list; `keep` holds the
    // pool until this call is done and may be its last reference.
    IKWInterfacePoolPtr keep = std::move(AObject->FPool);
    try {
        AObject->FinalizeIdle(*this);
    } catch (...) {
        TKWInterfacedPoolObject::Destroy(AObject, false);
        throw;
    }
    const int32_t held = AObject->IdleObjectsHeld();
    bool kept = false;
    {
        std::lock_guard<TKWPoolSpinLock> guard(FLock);
        // What the object keeps is counted already (ReserveIdle), its own place is not.
        if (!IsShutdown() && static_cast<int64_t>(FList.size()) + FHeldIdle < FMaxCapacity) {
            // The list grows with the idle objects there are, not to the maximum at once: a
            // camera's frame pool may hold 1024 but seldom sees more than two groups of frames.
            try {
                FList.push_back(AObject);
                kept = true;
            } catch (const std::bad_alloc&) {
                FHeldIdle -= held;
            }
        } else if (!IsShutdown()) {
            FHeldIdle -= held;
        }
    }
    if (!kept) TKWInterfacedPoolObject::Destroy(AObject, false);
}

bool TKWInterfacePool::ReserveIdle(int32_t ACount) {
    std::lock_guard<TKWPoolSpinLock> guard(FLock);
    if (ACount < 0 || IsShutdown() || static_cast<int64_t>(FList.size()) + FHeldIdle + ACount + 1 > FMaxCapacity) return false;
    FHeldIdle += ACount;
    return true;
}

void TKWInterfacePool::Shutdown() {
    FShutdown.store(true, std::memory_order_release);
    std::vector<TKWInterfacedPoolObject*> idle;
    {
        std::lock_guard<TKWPoolSpinLock> guard(FLock);
        idle.swap(FList);
        FHeldIdle = 0;
    }
    for (TKWInterfacedPoolObject* obj : idle) {
        try {
            // Finalize ran when the object came back.
            TKWInterfacedPoolObject::Destroy(obj, false);
        } catch (const std::exception& e) {
            DebugPrintException("TKWInterfacePool.Shutdown: ", e);
        }
    }
}

int32_t TKWInterfacePool::IdleCount() {
    std::lock_guard<TKWPoolSpinLock> guard(FLock);
    return static_cast<int32_t>(FList.size());
}

TKWInterfacedPoolObject* TKWInterfacePool::TryGetFromList() {
    if (IsShutdown()) return nullptr;
    TKWInterfacedPoolObject* obj = nullptr;
    {
        std::lock_guard<TKWPoolSpinLock> guard(FLock);
        if (FList.empty() || IsShutdown()) return nullptr;
        obj = FList.back();
        FList.pop_back();
        FHeldIdle -= obj->IdleObjectsHeld();  // the object's own again from Initialize on
    }
    obj->FPool = IKWInterfacePoolPtr(this);
    try {
        obj->Initialize();
    } catch (...) {
        IKWInterfacePoolPtr keep = std::move(obj->FPool);
        TKWInterfacedPoolObject::Destroy(obj, false);
        throw;
    }
    return obj;
}

TKWPoolFromPool::~TKWPoolFromPool() {
    if (FHeldPool) FHeldPool->Shutdown();
}

TKWPoolPool::TKWPoolPool(IKWHeapPtr AHeap, int32_t AMaxCapacity, TPoolFactory AFactory, int32_t AShareCount)
    : TKWInterfacePool(std::move(AHeap), AMaxCapacity), FFactory(std::move(AFactory)), FShareCount(AShareCount < 1 ? 1 : AShareCount) {}

IKWPoolFromPoolPtr TKWPoolPool::CreateHolder(const IKWInterfacePoolPtr& AHeldPool) {
    return TKWInterfacedPoolObject::Make<TKWPoolFromPool, IKWPoolFromPool>(IKWInterfacePoolPtr(this), AHeldPool);
}

IKWPoolFromPoolPtr TKWPoolPool::GetPoolHolder() {
    if (TKWInterfacedPoolObject* obj = TryGetFromList()) {
        if (auto* holder = dynamic_cast<IKWPoolFromPool*>(obj)) return IKWPoolFromPoolPtr(holder);
        obj->Free();  // only holders belong here
    }
    IKWInterfacePoolPtr held = FFactory();
    IKWPoolFromPoolPtr first = CreateHolder(held);
    for (int32_t i = 1; i < FShareCount; ++i) CreateHolder(held);  // released at once: waits idle here
    return first;
}

}  // namespace kw

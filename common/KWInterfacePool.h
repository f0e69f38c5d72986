#pragma once
// Reference-counted objects that go back to a pool instead of being freed, the pools that keep
// them, and pools of pools whose members share their pools in groups.
//
// A pooled object's count reaching 0 hands it to its pool, which finalizes it and keeps it idle
// (last in, first out, up to the pool's maximum) or destroys it. An idle object holds no reference
// to its pool, so a pool nobody uses any more is destroyed with its idle objects. An idle object
// may keep idle objects of its pool with it (a data tree its nested trees, for its next read):
// they count against the pool's maximum as the listed ones do.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/KWClasses.h"
#include "common/KWHeap.h"

namespace kw {

class TKWInterfacedPoolObject;
class TKWInterfacePool;

class IKWInterfacePool : public virtual IKWInterface {
public:
    KW_IID("{BE2971E3-E0E1-4CD7-A955-95E2ABE7321F}");
    virtual IKWHeapPtr GetHeap() = 0;
    // Takes back an object whose count reached 0 (called by the object itself).
    virtual void AddObject(TKWInterfacedPoolObject* AObject) = 0;
    // Final: destroys the idle objects; returned objects are destroyed from then on.
    virtual void Shutdown() = 0;
};
using IKWInterfacePoolPtr = IPtr<IKWInterfacePool>;

// A spin lock for the short list operations of a pool.
class TKWPoolSpinLock {
public:
    void lock() noexcept {
        while (FFlag.test_and_set(std::memory_order_acquire)) {
            while (FFlag.test(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() noexcept { FFlag.clear(std::memory_order_release); }

private:
    std::atomic_flag FFlag;
};

// The root of pooled objects. Make them with New<T>(pool, args...) or a pool's getter, never with
// a bare new: Initialize must run once the object is whole.
class TKWInterfacedPoolObject : public virtual IKWInterface {
public:
    explicit TKWInterfacedPoolObject(IKWInterfacePoolPtr APool) : FPool(std::move(APool)) {}
    TKWInterfacedPoolObject(const TKWInterfacedPoolObject&) = delete;
    TKWInterfacedPoolObject& operator=(const TKWInterfacedPoolObject&) = delete;

    HRESULT QueryInterface(const TGUID& iid, void** obj) override;
    int32_t _AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t _Release() override;
    int32_t RefCount() const { return FRefCount.load(std::memory_order_relaxed); }

    std::string GetClassName() override { return ClassName(); }
    IKWDataPtr GetDebugData() override;
    virtual std::string ClassName() const;

    // The pool the object returns to (nil for an object without a pool).
    const IKWInterfacePoolPtr& InterfacePool() const { return FPool; }

    // Runs after construction and each time the object is handed out again.
    virtual void Initialize() {}
    // Runs each time the object goes back to a pool and when it is destroyed.
    virtual void Finalize() {}
    // Runs instead of Finalize when the object goes back to APool: it may keep idle objects of
    // that pool with it, as many as APool.ReserveIdle grants, and says how many by IdleObjectsHeld.
    virtual void FinalizeIdle(TKWInterfacePool& APool) {
        (void)APool;
        Finalize();
    }
    virtual int32_t IdleObjectsHeld() const { return 0; }

    // Destroys an object nobody references; raises EInvalidPointer when it is referenced.
    void Free();

    // Constructs T(APool, args...), runs Initialize and leaves the count at 0 for the caller's first
    // reference. When Initialize raises, the object is destroyed and the error passes on.
    template <class T, class... Args>
    static T* New(IKWInterfacePoolPtr APool, Args&&... args) {
        T* obj = new T(std::move(APool), std::forward<Args>(args)...);
        obj->AfterConstruction();
        return obj;
    }
    template <class T, class I = T, class... Args>
    static IPtr<I> Make(IKWInterfacePoolPtr APool, Args&&... args) {
        return IPtr<I>(static_cast<I*>(New<T>(std::move(APool), std::forward<Args>(args)...)));
    }

protected:
    virtual ~TKWInterfacedPoolObject() = default;
    virtual void* GetInterfaceEntry(const TGUID& iid);
    // For an object that keeps idle objects of its own pool for itself (a data tree's spare
    // trees): one held idle gives up its pool reference, as one in the pool's list does, and
    // takes it again before it is used. Only while the holder alone references it.
    void SetInterfacePool(IKWInterfacePoolPtr APool) { FPool = std::move(APool); }

private:
    friend class TKWInterfacePool;
    void AfterConstruction();
    // Finalize (when asked) and delete; the error of Finalize passes on after the delete.
    static void Destroy(TKWInterfacedPoolObject* AObject, bool AFinalize);

    IKWInterfacePoolPtr FPool;
    std::atomic<int32_t> FRefCount{1};
};

class TKWInterfacePool : public TKWInterfacedObject, public virtual IKWInterfacePool {
    KW_INTERFACES(TKWInterfacedObject, IKWInterfacePool)
public:
    TKWInterfacePool(IKWHeapPtr AHeap, int32_t AMaxCapacity);

    IKWHeapPtr GetHeap() override { return FHeap; }
    void AddObject(TKWInterfacedPoolObject* AObject) override;
    void Shutdown() override;

    bool IsShutdown() const { return FShutdown.load(std::memory_order_acquire); }
    int32_t MaxCapacity() const { return FMaxCapacity; }
    int32_t IdleCount();

    // The most recently returned idle object, initialized and with count 0; nil when the pool is
    // shut down or empty.
    TKWInterfacedPoolObject* TryGetFromList();
    // For an object going back to the pool (FinalizeIdle): room for it and ACount idle objects it
    // keeps, all or none; true: taken.
    bool ReserveIdle(int32_t ACount);

    // An idle T or a new T(pool, args...) bound to this pool. The pool must hold only T objects.
    template <class T, class I = T, class... Args>
    IPtr<I> GetPooled(Args&&... args) {
        if (TKWInterfacedPoolObject* obj = TryGetFromList()) return IPtr<I>(static_cast<I*>(static_cast<T*>(obj)));
        return TKWInterfacedPoolObject::Make<T, I>(IKWInterfacePoolPtr(this), std::forward<Args>(args)...);
    }

protected:
    ~TKWInterfacePool() override;

private:
    IKWHeapPtr FHeap;
    TKWPoolSpinLock FLock;
    std::vector<TKWInterfacedPoolObject*> FList;
    int64_t FHeldIdle = 0;  // idle objects the listed ones keep (under FLock)
    int32_t FMaxCapacity;
    std::atomic<bool> FShutdown{false};
};

// Pools of pools: pooled holders of a member pool. A new member pool is shared by a group of
// holders: the first is handed out, the rest wait idle in the pool of pools. Destroying a holder
// shuts its member pool down (for every holder that shares it).
class IKWPoolFromPool : public virtual IKWInterface {
public:
    KW_IID("{96928C81-4010-47A0-AFB4-B0725251B251}");
    virtual IKWInterfacePoolPtr GetPool() = 0;
};
using IKWPoolFromPoolPtr = IPtr<IKWPoolFromPool>;

class TKWPoolFromPool : public TKWInterfacedPoolObject, public IKWPoolFromPool {
    KW_INTERFACES(TKWInterfacedPoolObject, IKWPoolFromPool)
public:
    TKWPoolFromPool(IKWInterfacePoolPtr APool, IKWInterfacePoolPtr AHeldPool)
        : TKWInterfacedPoolObject(std::move(APool)), FHeldPool(std::move(AHeldPool)) {}
    IKWInterfacePoolPtr GetPool() override { return FHeldPool; }

protected:
    ~TKWPoolFromPool() override;

private:
    IKWInterfacePoolPtr FHeldPool;
};

class IKWPoolPool : public virtual IKWInterfacePool {
public:
    KW_IID("{E87D4CAA-C827-439B-A3C9-9E5B6FB1201E}");
    virtual IKWPoolFromPoolPtr GetPoolHolder() = 0;
};
using IKWPoolPoolPtr = IPtr<IKWPoolPool>;

class TKWPoolPool : public TKWInterfacePool, public IKWPoolPool {
    KW_INTERFACES(TKWInterfacePool, IKWPoolPool)
public:
    // Makes one new member pool (for example a pool on a new private heap).
    using TPoolFactory = std::function<IKWInterfacePoolPtr()>;

    // AShareCount holders share each new member pool.
    TKWPoolPool(IKWHeapPtr AHeap, int32_t AMaxCapacity, TPoolFactory AFactory, int32_t AShareCount = 16);

    // An idle holder; when there is none, a new member pool with AShareCount holders on it, of
    // which the first is returned and the others are released into this pool at once.
    IKWPoolFromPoolPtr GetPoolHolder() override;

protected:
    // The holder class; descendants give their own.
    virtual IKWPoolFromPoolPtr CreateHolder(const IKWInterfacePoolPtr& AHeldPool);

private:
    TPoolFactory FFactory;
    int32_t FShareCount;
};

}  // namespace kw

#pragma once
// COM-style reference counting: the root interface, the reference-counted base object and the
// smart pointer that holds interfaces.
//
// Interfaces are abstract classes that derive virtually from IInterface and carry their ID as
// `IID`. An object lists the interfaces it answers with KW_INTERFACES; QueryInterface finds them
// by GUID. Objects live as long as their last reference.

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/Guid.h"
#include "platform/HResult.h"
#include "platform/SysUtils.h"

namespace kw {



// The platform's root interface: query, add reference, release.
class IInterface {
public:
    static constexpr TGUID IID = KW_GUID("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(const TGUID& iid, void** obj) = 0;
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;

protected:
    virtual ~IInterface() = default;
};

// Gives an interface its ID:
//   class IKWFoo : public virtual IKWInterface { public: KW_IID("{...}"); virtual void Foo() = 0; };
#define KW_IID(Guid) static constexpr ::kw::TGUID IID = KW_GUID(Guid)

// The holder of one interface reference (the language's interface variable).
template <class T>
class IPtr {
public:
    IPtr() noexcept = default;
    IPtr(std::nullptr_t) noexcept {}
    // Takes a new reference to p.
    IPtr(T* p) noexcept : FPtr(p) {
        if (FPtr) FPtr->_AddRef();
    }
    IPtr(const IPtr& o) noexcept : IPtr(o.FPtr) {}
    IPtr(IPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    IPtr(const IPtr<U>& o) noexcept : IPtr(static_cast<T*>(o.Get())) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    IPtr(IPtr<U>&& o) noexcept : FPtr(static_cast<T*>(o.Detach())) {}
    ~IPtr() { Reset(); }

    IPtr& operator=(const IPtr& o) noexcept {
        IPtr(o).Swap(*this);
        return *this;
    }
    IPtr& operator=(IPtr&& o) noexcept {
        IPtr(std::move(o)).Swap(*this);
        return *this;
    }
    IPtr& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    // Adopts a reference the caller already owns (as an out-parameter of QueryInterface gives).
    static IPtr Attach(T* p) noexcept {
        IPtr r;
        r.FPtr = p;
        return r;
    }
    T* Detach() noexcept { return std::exchange(FPtr, nullptr); }
    void Reset() noexcept {
        if (T* p = std::exchange(FPtr, nullptr)) p->_Release();
    }
    void Swap(IPtr& o) noexcept { std::swap(FPtr, o.FPtr); }

    T* Get() const noexcept { return FPtr; }
    T* operator->() const noexcept { return FPtr; }
    T& operator*() const noexcept { return *FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }

    // The interface U of the same object, or nil when it does not answer U.
    template <class U>
    IPtr<U> Query() const {
        void* out = nullptr;
        if (FPtr && FPtr->QueryInterface(U::IID, &out) == S_OK) return IPtr<U>::Attach(static_cast<U*>(out));
        return nullptr;
    }

    friend bool operator==(const IPtr& a, const IPtr& b) noexcept { return a.FPtr == b.FPtr; }
    friend bool operator==(const IPtr& a, std::nullptr_t) noexcept { return a.FPtr == nullptr; }

private:
    T* FPtr = nullptr;
};

// Supports(obj, out): true when obj answers U, filling out.
template <class U, class T>
bool Supports(const IPtr<T>& obj, IPtr<U>& out) {
    out = obj.template Query<U>();
    return static_cast<bool>(out);
}

KW_DECLARE_EXCEPTION(EIntfCastError, Exception);

// The reference-counted base object. A new object counts 1 while its constructors run, so that
// construction can hand out and drop references without destroying it; `Create` then drops that
// count and hands out the first real reference.
class TInterfacedObject : public virtual IInterface {
public:
    TInterfacedObject() = default;
    TInterfacedObject(const TInterfacedObject&) = delete;
    TInterfacedObject& operator=(const TInterfacedObject&) = delete;

    HRESULT QueryInterface(const TGUID& iid, void** obj) override;
    int32_t _AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t _Release() override;
    int32_t RefCount() const { return FRefCount.load(std::memory_order_relaxed); }

    // Drops the construction count (the runtime's AfterConstruction).
    void AfterConstruction() { FRefCount.fetch_sub(1, std::memory_order_release); }
    // Frees an object that is not held by any interface reference; raises EInvalidPointer when it is.
    void Free();

protected:
    ~TInterfacedObject() override = default;
    // Runs while the whole object still exists, just before it is destroyed by its last release
    // or by Free: the place to stop threads that call back into the object's overridden methods.
    virtual void BeforeDestruction() {}
    // The interface entry for iid, or nullptr. KW_INTERFACES overrides it.
    virtual void* GetInterfaceEntry(const TGUID& iid);

private:
    std::atomic<int32_t> FRefCount{1};
};

// Makes an object and returns its first reference as the interface I (or the class itself).
template <class C, class I = C, class... Args>
IPtr<I> Create(Args&&... args) {
    C* obj = new C(std::forward<Args>(args)...);
    obj->AfterConstruction();
    return IPtr<I>(static_cast<I*>(obj));
}

namespace detail {
template <class Self, class... Intfs>
void* FindInterface(Self* self, const TGUID& iid) {
    void* found = nullptr;
    ((found == nullptr && iid == Intfs::IID ? (found = static_cast<Intfs*>(self), 0) : 0), ...);
    return found;
}
}  // namespace detail

// Lists the interfaces a class answers besides those of its base: KW_INTERFACES(TBase, IFoo, IBar)
#define KW_INTERFACES(BaseClass, ...)                                                      \
protected:                                                                                 \
    void* GetInterfaceEntry(const ::kw::TGUID& iid) override {                             \
        if (void* p = ::kw::detail::FindInterface<std::remove_pointer_t<decltype(this)>,  \
                                                  __VA_ARGS__>(this, iid))                 \
            return p;                                                                      \
        return BaseClass::GetInterfaceEntry(iid);                                          \
    }                                                                                      \
                                                                                           \
public:

}  // namespace kw

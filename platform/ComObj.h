#pragma once
// Implementing COM objects: the reference-counted object base, the automation object (IDispatch
// over the names and DISPIDs of its default interface), the member-call convention that turns
// exceptions into failure HRESULTs with error information, and class factories with the server
// that holds them.
//
//   class TThing : public TAutoObject, public IThing {
//       KW_DUAL_OBJECT(TAutoObject, IThing)
//       HRESULT get_Count(LONG* Value) override { return ComGet(Value, [&] { return FCount; }); }
//   };
//   ComPtr<TThing> thing = ComNew<TThing>();

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ComBase.h"
#include "platform/SysUtils.h"

namespace kw {

// An exception that carries the HRESULT its COM member answers with.
class EOleSysError : public Exception {
public:
    EOleSysError(std::string message, HRESULT errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
    HRESULT ErrorCode() const noexcept { return FErrorCode; }
    const char* ClassName() const noexcept override { return "EOleSysError"; }

private:
    HRESULT FErrorCode;
};

// The reference-counted base of every COM object. A new object counts 1 while its constructors
// run; ComNew hands that count out as the first reference. ObjectCount is the number of objects
// alive in the process, which the server's unload answer rests on.
class TComObject {
public:
    TComObject();
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;

    ULONG ObjAddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG ObjRelease();
    HRESULT ObjQueryInterface(REFIID iid, void** ppv);
    ULONG RefCount() const { return FRefCount.load(std::memory_order_relaxed); }

    static int32_t ObjectCount();

protected:
    virtual ~TComObject();
    // The interface entry for iid, or nullptr. KW_COM_INTERFACES and KW_DUAL_OBJECT override it.
    virtual void* GetComInterface(REFIID iid);

private:
    std::atomic<ULONG> FRefCount{1};
};

// Makes an object and returns its first reference.
template <class C, class... Args>
ComPtr<C> ComNew(Args&&... args) {
    return ComPtr<C>::Attach(new C(std::forward<Args>(args)...));
}

namespace detail {
template <class Self, class... Intfs>
void* FindComInterface(Self* self, REFIID iid) {
    void* found = nullptr;
    ((found == nullptr && iid == Intfs::IID ? (found = static_cast<Intfs*>(self), 0) : 0), ...);
    return found;
}
template <class First, class...>
struct TFirstOf {
    using Type = First;
};
}  // namespace detail

// The IUnknown members of every interface of an object go to its one count.
#define KW_COM_IUNKNOWN_MEMBERS                                                                            \
public:                                                                                                    \
    ::kw::HRESULT QueryInterface(::kw::REFIID iid, void** ppv) override { return ObjQueryInterface(iid, ppv); } \
    ::kw::ULONG AddRef() override { return ObjAddRef(); }                                                  \
    ::kw::ULONG Release() override { return ObjRelease(); }

// Lists the interfaces a class answers besides those of its base, and routes the IUnknown members
// of all of them to the one count of the object.
#define KW_COM_INTERFACES(BaseClass, ...)                                                                  \
protected:                                                                                                 \
    void* GetComInterface(::kw::REFIID iid) override {                                                     \
        if (iid == ::kw::IUnknown::IID) {                                                                  \
            /* the identity is the deepest base's answer, so that it never changes */                     \
            if (void* p = BaseClass::GetComInterface(iid)) return p;                                       \
            return static_cast<::kw::IUnknown*>(                                                           \
                static_cast<typename ::kw::detail::TFirstOf<__VA_ARGS__>::Type*>(this));                   \
        }                                                                                                  \
        if (void* p = ::kw::detail::FindComInterface<std::remove_pointer_t<decltype(this)>, __VA_ARGS__>( \
                this, iid))                                                                                \
            return p;                                                                                      \
        return BaseClass::GetComInterface(iid);                                                            \
    }                                                                                                      \
                                                                                                           \
    KW_COM_IUNKNOWN_MEMBERS

// As KW_COM_INTERFACES for a class whose first listed interface is its default, dual interface:
// IUnknown and IDispatch answer that interface (the object's identity), and the IDispatch members
// of every dual interface of the object resolve names through the default interface's table.
#define KW_DUAL_OBJECT(BaseClass, ...)                                                                     \
protected:                                                                                                 \
    void* GetComInterface(::kw::REFIID iid) override {                                                     \
        using DefaultIntf = typename ::kw::detail::TFirstOf<__VA_ARGS__>::Type;                            \
        if (iid == ::kw::IUnknown::IID || iid == ::kw::IDispatch::IID)                                     \
            return static_cast<::kw::IDispatch*>(static_cast<DefaultIntf*>(this));                         \
        if (void* p = ::kw::detail::FindComInterface<std::remove_pointer_t<decltype(this)>, __VA_ARGS__>( \
                this, iid))                                                                                \
            return p;                                                                                      \
        return BaseClass::GetComInterface(iid);                                                            \
    }                                                                                                      \
                                                                                                           \
    KW_COM_IUNKNOWN_MEMBERS                                                                                \
    ::kw::HRESULT GetTypeInfoCount(::kw::UINT* pctinfo) override { return AutoGetTypeInfoCount(pctinfo); } \
    ::kw::HRESULT GetTypeInfo(::kw::UINT, ::kw::LCID, ::kw::ITypeInfo** ppTInfo) override {                \
        return AutoGetTypeInfo(ppTInfo);                                                                   \
    }                                                                                                      \
    ::kw::HRESULT GetIDsOfNames(::kw::REFIID, ::kw::LPOLESTR* rgszNames, ::kw::UINT cNames, ::kw::LCID,    \
                                ::kw::DISPID* rgDispId) override {                                         \
        return AutoGetIDsOfNames(::kw::detail::TFirstOf<__VA_ARGS__>::Type::DispMembers, rgszNames, cNames, \
                                 rgDispId);                                                                \
    }                                                                                                      \
    ::kw::HRESULT Invoke(::kw::DISPID dispIdMember, ::kw::REFIID, ::kw::LCID, ::kw::WORD, ::kw::DISPPARAMS*, \
                         ::kw::VARIANT* pVarResult, ::kw::EXCEPINFO*, ::kw::UINT*) override {             \
        return AutoInvoke(::kw::detail::TFirstOf<__VA_ARGS__>::Type::DispMembers, dispIdMember, pVarResult); \
    }

// The automation object: answers ISupportErrorInfo for every interface it has, and gives its dual
// interfaces the name-to-DISPID part of IDispatch. Late-bound calls themselves are not carried out
// (Invoke answers E_NOTIMPL for a known DISPID): clients call the dual interfaces directly.
class TAutoObject : public TComObject, public ISupportErrorInfo {
    KW_COM_INTERFACES(TComObject, ISupportErrorInfo)

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

protected:
    static HRESULT AutoGetTypeInfoCount(UINT* pctinfo);
    static HRESULT AutoGetTypeInfo(ITypeInfo** ppTInfo);
    // Names compare without regard to case; only the member name (the first) is resolved.
    static HRESULT AutoGetIDsOfNames(const DispMember* table, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId);
    static HRESULT AutoInvoke(const DispMember* table, DISPID dispIdMember, VARIANT* pVarResult);
};

// --- The member-call convention

// Publishes the current exception as the thread's error information and answers its HRESULT
// (an EOleSysError's own code, E_UNEXPECTED for any other exception). Call inside a catch block.
HRESULT HandleComException() noexcept;
// Publishes a failure that is not an exception.
HRESULT ComFailure(HRESULT hr, std::string_view description) noexcept;

// Runs the body of a member inside one exception frame: S_OK when it completes.
template <class Body>
HRESULT ComCall(Body&& body) noexcept {
    try {
        body();
        return S_OK;
    } catch (...) {
        return HandleComException();
    }
}

namespace detail {
template <class T>
void ClearOut(T* out) {
    if constexpr (std::is_pointer_v<T>) *out = nullptr;
}
template <class T, class V>
void AssignOut(T& dst, V&& value) {
    if constexpr (std::is_same_v<std::decay_t<V>, TBStr>) dst = value.Detach();
    else if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, BSTR> && !std::is_pointer_v<std::decay_t<V>> &&
                       !std::is_null_pointer_v<std::decay_t<V>>)
        dst = value.Detach();  // a ComPtr: the reference goes to the caller
    else dst = std::forward<V>(value);
}
}  // namespace detail

// A getter or a member with a result: a null result address answers E_POINTER; an interface,
// string or array result is cleared first, so that a failure leaves it null.
template <class T, class Get>
HRESULT ComGet(T* out, Get&& get) noexcept {
    if (!out) return ComFailure(E_POINTER, "Invalid pointer operation");
    detail::ClearOut(out);
    return ComCall([&] { detail::AssignOut(*out, get()); });
}

// A member not implemented yet: pointer results are cleared, E_NOTIMPL with the member's name.
template <class... Outs>
HRESULT ComNotImplemented(const char* member, Outs*... outs) noexcept {
    (((outs != nullptr) ? detail::ClearOut(outs) : void()), ...);
    return ComFailure(E_NOTIMPL, std::string("Not implemented: ") + member);
}

// Raises the failure for an index outside 0 .. count - 1.
void CheckListIndex(LONG index, size_t count);

// --- Class factories and the server

enum class TClassInstancing { ciInternal, ciSingleInstance, ciMultiInstance };

// Makes a new object of the class and returns its first reference as IUnknown.
using TComObjectCreator = IUnknown* (*)();

template <class C>
IUnknown* CreateComObjectOf() {
    ComPtr<C> obj = ComNew<C>();
    void* identity = nullptr;
    obj->ObjQueryInterface(IUnknown::IID, &identity);
    return static_cast<IUnknown*>(identity);
}

class TComServer;

// The class object of one class: lives as long as its server; its references are not counted.
class TComObjectFactory final : public IClassFactory {
public:
    TComObjectFactory(TComServer& server, REFCLSID clsid, std::string className, TClassInstancing instancing,
                      TComObjectCreator creator);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    HRESULT LockServer(BOOL fLock) override;

    const CLSID& ClassID() const { return FClassID; }
    const std::string& ClassName() const { return FClassName; }
    TClassInstancing Instancing() const { return FInstancing; }

private:
    TComServer& FServer;
    CLSID FClassID;
    std::string FClassName;
    TClassInstancing FInstancing;
    TComObjectCreator FCreator;
};

// The factories of one module side, and its unload answer.
class TComServer {
public:
    TComServer() = default;
    TComServer(const TComServer&) = delete;
    TComServer& operator=(const TComServer&) = delete;

    void AddFactory(REFCLSID clsid, std::string className, TClassInstancing instancing, TComObjectCreator creator);
    // CLASS_E_CLASSNOTAVAILABLE for a class without factory.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
    // S_OK when no COM object is alive and no client holds a server lock; S_FALSE otherwise.
    HRESULT CanUnloadNow() const;
    TComObjectFactory* FindFactory(REFCLSID clsid) const;
    size_t FactoryCount() const { return FFactories.size(); }

    void Lock() {
        FLocks.fetch_add(1, std::memory_order_relaxed);
        LockModule(true);
    }
    void Unlock() {
        FLocks.fetch_sub(1, std::memory_order_relaxed);
        LockModule(false);
    }

    // The locks on every server of the module, a server's own kind (the source filter's) among them.
    static void LockModule(bool ALock);
    // Whether anything of the module is in use: a COM object alive or a server locked. The module's
    // end ends what it started only when nothing is (platform/module).
    static bool ModuleInUse();

private:
    std::vector<std::unique_ptr<TComObjectFactory>> FFactories;
    std::atomic<int32_t> FLocks{0};
};

}  // namespace kw

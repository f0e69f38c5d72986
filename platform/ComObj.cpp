#include "platform/ComObj.h"

#include "platform/CodePage.h"
#include "platform/module/ModuleThreadExit.h"

namespace kw {

namespace {
std::atomic<int32_t> LiveObjects{0};
std::atomic<int32_t> ModuleLocks{0};
}  // namespace

TComObject::TComObject() { LiveObjects.fetch_add(1, std::memory_order_relaxed); }

TComObject::~TComObject() { LiveObjects.fetch_sub(1, std::memory_order_relaxed); }

int32_t TComObject::ObjectCount() { return LiveObjects.load(std::memory_order_relaxed); }

ULONG TComObject::ObjRelease() {
    const ULONG count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return count;
}

HRESULT TComObject::ObjQueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = GetComInterface(iid);
    if (!*ppv) return E_NOINTERFACE;
    ObjAddRef();
    return S_OK;
}

void* TComObject::GetComInterface(REFIID) { return nullptr; }

// --- TAutoObject

HRESULT TAutoObject::InterfaceSupportsErrorInfo(REFIID riid) { return GetComInterface(riid) ? S_OK : S_FALSE; }

HRESULT TAutoObject::AutoGetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT TAutoObject::AutoGetTypeInfo(ITypeInfo** ppTInfo) {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT TAutoObject::AutoGetIDsOfNames(const DispMember* table, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) {
    if (cNames == 0) return S_OK;
    if (!rgszNames || !rgDispId) return E_POINTER;
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    if (!rgszNames[0]) return DISP_E_UNKNOWNNAME;
    const std::string name = Utf16ToUtf8(rgszNames[0]);
    for (const DispMember* m = table; m->Name; ++m) {
        if (SameText(name, m->Name)) {
            rgDispId[0] = m->Id;
            return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT TAutoObject::AutoInvoke(const DispMember* table, DISPID dispIdMember, VARIANT* pVarResult) {
    if (pVarResult) VariantInit(pVarResult);
    for (const DispMember* m = table; m->Name; ++m)
        if (m->Id == dispIdMember) return E_NOTIMPL;
    return DISP_E_MEMBERNOTFOUND;
}

// --- The member-call convention

HRESULT ComFailure(HRESULT hr, std::string_view description) noexcept {
    try {
        IErrorInfo* info = CreateErrorInfo(description, {}, GUID_NULL);
        SetErrorInfo(0, info);
        info->Release();
    } catch (...) {
        // Out of memory while describing the failure: the code still goes back.
    }
    return hr;
}

HRESULT HandleComException() noexcept {
    try {
        throw;
    } catch (const EOleSysError& e) {
        return ComFailure(Failed(e.ErrorCode()) ? e.ErrorCode() : E_UNEXPECTED, e.Message());
    } catch (const std::bad_alloc&) {
        return ComFailure(E_OUTOFMEMORY, "Out of memory");
    } catch (const std::exception& e) {
        return ComFailure(E_UNEXPECTED, e.what());
    } catch (...) {
        return ComFailure(E_UNEXPECTED, "Unknown exception");
    }
}

void CheckListIndex(LONG index, size_t count) {
    if (index < 0 || static_cast<uint64_t>(index) >= count)
        throw EOleSysError("List index out of bounds (" + IntToStr(index) + ")", E_INVALIDARG);
}

// --- Class factories

TComObjectFactory::TComObjectFactory(TComServer& server, REFCLSID clsid, std::string className,
                                     TClassInstancing instancing, TComObjectCreator creator)
    : FServer(server), FClassID(clsid), FClassName(std::move(className)), FInstancing(instancing), FCreator(creator) {}

HRESULT TComObjectFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IUnknown::IID || riid == IClassFactory::IID) {
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT TComObjectFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    IUnknown* obj = nullptr;
    try {
        obj = FCreator();
    } catch (...) {
        return HandleComException();
    }
    if (!obj) return E_OUTOFMEMORY;
    const HRESULT hr = obj->QueryInterface(riid, ppvObject);
    obj->Release();
    return hr;
}

HRESULT TComObjectFactory::LockServer(BOOL fLock) {
    if (fLock) FServer.Lock();
    else FServer.Unlock();
    return S_OK;
}

void TComServer::AddFactory(REFCLSID clsid, std::string className, TClassInstancing instancing,
                            TComObjectCreator creator) {
    FFactories.push_back(std::make_unique<TComObjectFactory>(*this, clsid, std::move(className), instancing, creator));
}

TComObjectFactory* TComServer::FindFactory(REFCLSID clsid) const {
    for (const auto& f : FFactories)
        if (f->ClassID() == clsid) return f.get();
    return nullptr;
}

HRESULT TComServer::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    TComObjectFactory* f = FindFactory(rclsid);
    if (!f) return CLASS_E_CLASSNOTAVAILABLE;
    return f->QueryInterface(riid, ppv);
}

void TComServer::LockModule(bool ALock) { ModuleLocks.fetch_add(ALock ? 1 : -1, std::memory_order_relaxed); }

bool TComServer::ModuleInUse() {
    return TComObject::ObjectCount() > 0 || ModuleLocks.load(std::memory_order_relaxed) > 0;
}

HRESULT TComServer::CanUnloadNow() const {
    return TComObject::ObjectCount() == 0 && FLocks.load(std::memory_order_relaxed) <= 0 ? S_OK : S_FALSE;
}

}  // namespace kw

// What the library's end asks (platform/module): its atomics are there at any time.
extern "C" bool kw_module_in_use() { return kw::TComServer::ModuleInUse(); }

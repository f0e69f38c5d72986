#include "platform/ComConnection.h"

namespace kw {

TConnectionPoint::TConnectionPoint(IConnectionPointContainer* container, REFIID sinkIID)
    : FContainer(container), FSinkIID(sinkIID) {}

TConnectionPoint::~TConnectionPoint() {
    if (FSink) FSink->Release();
}

HRESULT TConnectionPoint::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IUnknown::IID || riid == IConnectionPoint::IID) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT TConnectionPoint::GetConnectionInterface(GUID* pIID) {
    if (!pIID) return E_POINTER;
    *pIID = FSinkIID;
    return S_OK;
}

HRESULT TConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC) return E_POINTER;
    FContainer->AddRef();
    *ppCPC = FContainer;
    return S_OK;
}

HRESULT TConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (!pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink) return E_POINTER;
    {
        std::lock_guard lock(FLock);
        if (FSink) return CONNECT_E_ADVISELIMIT;
    }
    void* sink = nullptr;
    if (pUnkSink->QueryInterface(FSinkIID, &sink) != S_OK || !sink) return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(FLock);
    if (FSink) {
        // Another sink came in while this one was asked.
        static_cast<IUnknown*>(sink)->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    FSink = static_cast<IUnknown*>(sink);
    *pdwCookie = ++FCookie;
    return S_OK;
}

HRESULT TConnectionPoint::Unadvise(DWORD dwCookie) {
    IUnknown* old = nullptr;
    {
        std::lock_guard lock(FLock);
        if (!FSink || dwCookie == 0 || dwCookie != FCookie) return CONNECT_E_NOCONNECTION;
        old = std::exchange(FSink, nullptr);
    }
    old->Release();
    return S_OK;
}

HRESULT TConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return E_NOTIMPL;
}

ComPtr<IUnknown> TConnectionPoint::Sink() const {
    std::lock_guard lock(FLock);
    return ComPtr<IUnknown>(FSink);
}

void TConnectionPoint::Fire(DISPID dispid, VARIANT* args, UINT argCount) noexcept {
    try {
        ComPtr<IDispatch> sink = Sink().As<IDispatch>();
        if (!sink) return;
        DISPPARAMS params{args, nullptr, argCount, 0};
        VARIANT result;
        VariantInit(&result);
        sink->Invoke(dispid, GUID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        VariantClear(&result);
    } catch (...) {
        // A sink's failure stays with the sink.
    }
}

HRESULT TConnectionPoint::Find(REFIID riid, IConnectionPoint** ppCP) {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid != FSinkIID) return CONNECT_E_NOCONNECTION;
    AddRef();
    *ppCP = this;
    return S_OK;
}

}  // namespace kw

#pragma once
// A connection point for one outgoing (event) interface that takes a single sink, and the firing
// of its events through the sink's IDispatch.

#include <mutex>

#include "platform/ComBase.h"

namespace kw {

// Lives inside the object that publishes it (its container) and shares that object's count.
class TConnectionPoint final : public IConnectionPoint {
public:
    TConnectionPoint(IConnectionPointContainer* container, REFIID sinkIID);
    TConnectionPoint(const TConnectionPoint&) = delete;
    TConnectionPoint& operator=(const TConnectionPoint&) = delete;
    ~TConnectionPoint();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return FContainer->AddRef(); }
    ULONG Release() override { return FContainer->Release(); }
    HRESULT GetConnectionInterface(GUID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // A second sink while one is connected is refused with CONNECT_E_ADVISELIMIT; a sink that
    // does not answer the event interface with CONNECT_E_CANNOTCONNECT.
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    const GUID& SinkIID() const { return FSinkIID; }
    // The connected sink (as the event interface), or null.
    ComPtr<IUnknown> Sink() const;
    // Calls the sink's Invoke with the DISPID and arguments (in COM's reverse order). What the sink
    // answers or raises is swallowed: an event never fails its source.
    void Fire(DISPID dispid, VARIANT* args, UINT argCount) noexcept;

    // FindConnectionPoint of a container with this single point.
    HRESULT Find(REFIID riid, IConnectionPoint** ppCP);

private:
    IConnectionPointContainer* FContainer;
    GUID FSinkIID;
    mutable std::mutex FLock;
    IUnknown* FSink = nullptr;
    DWORD FCookie = 0;
};

}  // namespace kw

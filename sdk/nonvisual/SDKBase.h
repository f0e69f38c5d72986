#pragma once
// The base classes of the SDK's COM objects: every object gives a diagnostic record of itself;
// objects that hold server resources can be disconnected, which the site connection uses to cut
// its whole object graph loose from the server; objects that belong to a device keep it until
// they are disconnected.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "common/KWData.h"
#include "common/KWDebugOutput.h"
#include "platform/ComConnection.h"
#include "platform/ComObj.h"
#include "sdk/nonvisual/BralvinoVideoSDKEx.h"

namespace kw::sdk {

using namespace ::BralvinoVideoSDK;
// The type library's event interface, not the client library's event objects of the same name.
using ::BralvinoVideoSDK::IEvent;

class TDebugObject : public TAutoObject, public IDebugObject {
    KW_COM_INTERFACES(TAutoObject, IDebugObject)

    // A new tree holding "ClassName"; descendants add their own items after calling it.
    IKWDataPtr GetDebugData() override;
    // The class name without namespace ("TDevices").
    std::string ClassName() const;
};

class TDisconnectable : public TDebugObject, public IDisconnectable {
    KW_COM_INTERFACES(TDebugObject, IDisconnectable)

    IKWDataPtr GetDebugData() override { return TDebugObject::GetDebugData(); }
    // Flags the object as disconnected, for good; descendants call it first.
    void Disconnect() override;
    bool Disconnected() const { return FDisconnected.load(std::memory_order_acquire); }

private:
    std::atomic<bool> FDisconnected{false};
};

// An object that belongs to a device (a detector, a video or an audio source).
class TDisconnectableDeviceObject : public TDisconnectable {
public:
    explicit TDisconnectableDeviceObject(IDeviceEx* ADevice = nullptr);

    // Inherited, then the device is released: the cycle device, collection, item is broken.
    void Disconnect() override;
    // The device, or null once disconnected (or when the object never had one).
    ComPtr<IDeviceEx> Device() const;
    // Names ADevice from now on, the object of the same device a device list refresh made; an
    // object disconnected, or that never had a device, keeps none.
    void MoveToDevice(IDeviceEx* ADevice);

private:
    mutable std::mutex FLock;
    ComPtr<IDeviceEx> FDevice;
};

// A reference that readers on any thread take while another thread replaces it.
template <class I>
class TSDKHolder {
public:
    explicit TSDKHolder(ComPtr<I> AValue = nullptr) : FValue(std::move(AValue)) {}
    ComPtr<I> Get() const {
        std::lock_guard lock(FLock);
        return FValue;
    }
    // The previous value, for the caller to release outside the lock.
    ComPtr<I> Exchange(ComPtr<I> AValue) {
        std::lock_guard lock(FLock);
        std::swap(FValue, AValue);
        return AValue;
    }

private:
    mutable std::mutex FLock;
    ComPtr<I> FValue;
};

// A class whose default interface fires events: one connection point that takes one sink.
#define KW_SINGLE_CONNECTION_POINT(SinkIntf)                                                              \
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {                              \
        return ComNotImplemented("IConnectionPointContainer.EnumConnectionPoints", ppEnum);               \
    }                                                                                                     \
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {                          \
        return FConnectionPoint.Find(riid, ppCP);                                                         \
    }                                                                                                     \
                                                                                                          \
protected:                                                                                                \
    TConnectionPoint FConnectionPoint{this, SinkIntf::IID};                                               \
                                                                                                          \
public:

// The failure of a member the user's rights do not allow (E_ACCESSDENIED); its description says
// which right is needed.
constexpr HRESULT cAccessDenied = static_cast<HRESULT>(0x80070005u);

// Raises the failure of a getter whose object was made empty (by its class factory).
[[noreturn]] void NotAssigned(const char* AWhat);
// What APtr points at; the failure above when it is null.
template <class P>
auto& Assigned(const P& APtr, const char* AWhat) {
    if (!APtr) NotAssigned(AWhat);
    return *APtr;
}

// Disconnects an object that can be (a published collection, a manager); null does nothing.
template <class I>
void DisconnectIfAny(const ComPtr<I>& AObject) {
    if (ComPtr<IDisconnectable> d = AObject.template As<IDisconnectable>()) d->Disconnect();
}
// Adds the object's diagnostic tree under AName when there is an object.
template <class I>
void WriteDebugTreeOf(const IKWDataPtr& AData, std::string_view AName, const ComPtr<I>& AObject) {
    if (ComPtr<IDebugObject> d = AObject.template As<IDebugObject>()) AData->WriteKWData(AName, d->GetDebugData());
}

// Members that report through the thread's last error: 0 and true when the body completes,
// cecUnknownError and false when it raises, with the error published as the thread's error
// information as a failed call publishes it.
template <class Body>
bool LastErrorCall(Body&& body) noexcept {
    try {
        body();
        SetLastError(ERROR_SUCCESS);
        return true;
    } catch (...) {
        HandleComException();
        SetLastError(static_cast<DWORD>(CommunicationErrorCodes::cecUnknownError));
        return false;
    }
}

// The refresh convention: the member answers S_OK whatever happens; *Result is 1 and the thread's
// last error 0 when the body completes, 0 and cecUnknownError when it raises (and the error
// information then says what failed).
template <class Body>
HRESULT RefreshCall(HRESULT* Result, Body&& body) noexcept {
    if (!Result) return ComFailure(E_POINTER, "Invalid pointer operation");
    *Result = LastErrorCall(std::forward<Body>(body)) ? 1 : 0;
    return S_OK;
}

// Why the last refresh of a manager's list failed, so that a list never loaded reads as that
// failure instead of as an empty list.
class TListLoadError {
public:
    // Runs the manager's refresh, keeping its failure (and clearing it when the refresh completes).
    template <class Body>
    void Track(Body&& ABody) {
        try {
            ABody();
        } catch (const std::exception& e) {
            Set(e.what());
            throw;
        }
        Set({});
    }
    // Raises "The <AList> could not be loaded: <why>" for a list never loaded after a failed refresh.
    void CheckLoaded(bool ALoaded, const std::string& AList) {
        std::lock_guard lock(FLock);
        if (!ALoaded && !FError.empty()) throw Exception("The " + AList + " could not be loaded: " + FError);
    }

private:
    void Set(std::string AError) {
        std::lock_guard lock(FLock);
        FError = std::move(AError);
    }
    std::mutex FLock;
    std::string FError;  // of the last refresh, empty when it completed
};

// Lets a client component end its server subscriptions when its COM manager goes.
template <class C>
void BeforeDisconnectOf(const C& AComponent) noexcept {
    if (!AComponent) return;
    try {
        AComponent->BeforeDisconnect();
    } catch (...) {
        DebugPrintProcLnException();
    }
}

}  // namespace kw::sdk

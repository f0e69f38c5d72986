/*
 * Publishes the site's alarm detectors as COM objects and forwards the events read from the client
 * alarm manager to the application. Load wraps each listed detector, ties the non-system ones to a
 * device and a video source, and swaps the finished collection in; EventRead later looks up an
 * event's detector in that collection by ID. One event object goes first through the connection
 * point and then to the callback. The callback, its user data and the last refusal share one
 * mutex, which is released before the callback runs. Disconnect drops the device and video source
 * managers, but the event subscription lasts until the destructor.
 */
#include "sdk/nonvisual/SDKAlarmManager.h"

#include <utility>

#include "clientcommon/managers/KWClientAlarmManager.h"
#include "clientcommon/managers/KWEventMonitoring.h"
#include "sdk/nonvisual/SDKCollections.h"
#include "sdk/nonvisual/SDKDevices.h"
#include "sdk/nonvisual/SDKEvents.h"
#include "sdk/nonvisual/SDKVideoSources.h"

namespace kw::sdk {

namespace {

// Five minutes: SendEvent can hold the application's calling thread for about this long when the
// site gives no answer.
constexpr int32_t cSendEventTimeoutInSeconds = 300;

const char* DetectorEventTypeName(EventTypeEnum2 AType) {
    switch (AType) {
        case EventTypeEnum2::eteSignal: return "detSignal";
        case EventTypeEnum2::eteRestore: return "detRestore";
        // Takes eteEvent and also numbers outside the enumeration, which a COM caller can pass: 7
        // is sent as "detSimpleEvent", not rejected.
        default: return "detSimpleEvent";
    }
}

}  // namespace

// ---------------------------------------------------------------- detectors

TDetector::TDetector(IPtr<IKWAlarmDetector> ADetector, IDeviceEx* ADevice, IVideoSourceEx* AVideoSource)
    : TDisconnectableDeviceObject(ADevice), FDetector(std::move(ADetector)), FVideoSource(AVideoSource) {}

TDetector::~TDetector() = default;

// Getters go through this check because a default-constructed detector has no FDetector.
// Disconnect leaves FDetector in place, so it drops the device and the video source but not the
// source of the other properties.
IKWAlarmDetector& TDetector::Detector() const { return Assigned(FDetector, "The detector"); }

HRESULT TDetector::get_DisplayName(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Detector().GetDisplayName()); });
}

HRESULT TDetector::get_Description(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Detector().GetDescription()); });
}

HRESULT TDetector::get_Enabled(VARIANT_BOOL* Value) {
    return ComGet(Value, [&] { return Detector().GetEnabled() ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT TDetector::get_DetectorClass(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Detector().GetDetectorClass()); });
}

HRESULT TDetector::get_DetectorClassType(LONG* Value) {
    return ComGet(Value, [&] {
        switch (Detector().GetDetectorClassType()) {
            case kw::ctSystem: return static_cast<LONG>(DetectorClassType::ctSystem);
            case kw::ctOnBoard: return static_cast<LONG>(DetectorClassType::ctOnBoard);
            case kw::ctOnBoardCamera: return static_cast<LONG>(DetectorClassType::ctOnBoardCamera);
            default: return LONG(-1);
        }
    });
}

HRESULT TDetector::get_Device(IDevice** Value) {
    return ComGet(Value, [&] { return ComPtr<IDevice>(Device().Get()); });
}

HRESULT TDetector::get_Location(LONG* Value) {
    return ComGet(Value, [&] {
        switch (Detector().GetLocation()) {
            case kw::ltSystem: return static_cast<LONG>(DetectorLocationType::ltSystem);
            case kw::ltOnBoard: return static_cast<LONG>(DetectorLocationType::ltOnBoard);
            default: return LONG(-1);
        }
    });
}

HRESULT TDetector::get_DetectorState(LONG* Value) {
    return ComGet(Value, [&] {
        // adsInitializing .. adsInactive are dsInitializing .. dsInactive; the rest has no counterpart.
        const int32_t state = Detector().GetState();
        // The number passes through unmapped, so both enumerations must keep the same values in
        // this range; a state past adsInactive is reported as -1.
        return static_cast<LONG>(state >= adsInitializing && state <= adsInactive ? state : -1);
    });
}

HRESULT TDetector::get_DetectorID(GUID* Value) {
    return ComGet(Value, [&] { return Detector().GetItemID(); });
}

HRESULT TDetector::get_DeviceID(GUID* Value) {
    // This is the ID stored with the detector. It is empty for a camera's detector stored without
    // device, even though get_Device then returns the camera's device.
    return ComGet(Value, [&] { return Detector().GetDeviceID(); });
}

HRESULT TDetector::get_VideoSourceID(GUID* Value) {
    return ComGet(Value, [&] { return Detector().GetCameraID(); });
}

HRESULT TDetector::get_Hidden(VARIANT_BOOL* Value) {
    return ComGet(Value, [&] { return Detector().GetHidden() ? VARIANT_TRUE : VARIANT_FALSE; });
}

void TDetector::Disconnect() {
    TDisconnectableDeviceObject::Disconnect();
    FVideoSource.Exchange(nullptr);
}

IKWDataPtr TDetector::GetDebugData() {
    IKWDataPtr data = TDisconnectableDeviceObject::GetDebugData();
    if (FDetector) data->WriteKWData("Detector", FDetector->GetDebugData());
    return data;
}

TEventReceiverDetector::TEventReceiverDetector(IPtr<IKWAlarmDetector> ADetector, IDeviceEx* ADevice,
                                               IVideoSourceEx* AVideoSource, IPtr<IKWClientAlarmManager> AAlarmMgr)
    : TDetector(std::move(ADetector), ADevice, AVideoSource), FAlarmMgr(std::move(AAlarmMgr)) {}

TEventReceiverDetector::~TEventReceiverDetector() = default;

HRESULT TEventReceiverDetector::SendEvent(LONG EventCode, EventTypeEnum2 EventType) {
    return ComCall([&] {
        IPtr<IKWClientAlarmManager> alarmMgr;
        {
            // Only the pointer is copied under the lock. Holding it during the remote call would
            // make Disconnect wait for the site's answer.
            std::lock_guard lock(FLock);
            alarmMgr = FAlarmMgr;
        }
        if (!alarmMgr) throw EOleSysError("The detector is disconnected", E_UNEXPECTED);
        IKWDataPtr data = CreateKWData();
        data->WriteGUID("DetectorID", Detector().GetItemID());
        data->WriteInteger("EventCode", EventCode);
        data->WriteString("EventType", DetectorEventTypeName(EventType));
        alarmMgr->CallRegisteredProc("SendEventReceiverEvent", data, cSendEventTimeoutInSeconds);
    });
}

void TEventReceiverDetector::Disconnect() {
    TDetector::Disconnect();
    // Declared before the lock so that it is destroyed after it: the reference is released with
    // the mutex already free. A SendEvent in progress keeps its own copy and can finish.
    IPtr<IKWClientAlarmManager> alarmMgr;
    std::lock_guard lock(FLock);
    alarmMgr = std::move(FAlarmMgr);
}

// ---------------------------------------------------------------- the manager

TAlarmManager::TAlarmManager() : FDetectors(ComNew<TDetectors>().Get()) {}

TAlarmManager::TAlarmManager(IPtr<IKWClientAlarmManager> AAlarmMgr, IDeviceManagerEx* ADeviceMgr,
                             IVideoSourceManagerEx* AVideoSourceMgr)
    : FAlarmMgr(std::move(AAlarmMgr)),
      FDeviceMgr(ADeviceMgr),
      FVideoSourceMgr(AVideoSourceMgr),
      FDetectors(ComNew<TDetectors>().Get()) {
    // Subscribing comes before loading so that no event is missed meanwhile. One that arrives in
    // between finds the empty collection from the initializer list and is delivered without
    // detector. The handler holds a bare this, so the destructor has to unsubscribe.
    if (FAlarmMgr)
        FAlarmMgr->SubscribeEventRead(this, [this](const IKWEventStreamPtr&, const IKWEventPtr& AEvent) { EventRead(AEvent); });
    HRESULT ignored = 0;
    // Without a client manager the fetch flag is true, but Load stops at its own check first. The
    // result is dropped; until a Load reaches its Exchange, the empty collection stays published.
    Load(&ignored, !(FAlarmMgr && FAlarmMgr->DetectorsLoaded()));
}

TAlarmManager::~TAlarmManager() {
    if (!FAlarmMgr) return;
    // Waits for a delivery in progress: the reader list is locked while handlers run.
    FAlarmMgr->UnsubscribeEventRead(this);
    BeforeDisconnectOf(FAlarmMgr);
}

HRESULT TAlarmManager::RefreshDetectors(HRESULT* Result) { return Load(Result, true); }

HRESULT TAlarmManager::Load(HRESULT* Result, bool AFetch) {
    return RefreshCall(Result, [&] {
        if (!FAlarmMgr) NotAssigned("The client alarm manager");
        // Each device's detectors, with the device.
        TDeviceGroups<TDetectors> groups;
        // Filled locally, so readers see the old list or the complete new one. A failure before
        // the Exchange leaves the published list as it was.
        ComPtr<TDetectors> all = ComNew<TDetectors>();
        if (AFetch) FAlarmMgr->RefreshDetectorList(false);
        const ComPtr<IDevicesEx> devices = DevicesOf(FDeviceMgr.Get().Get());
        const ComPtr<IVideoSourcesEx> videoSources = VideoSourcesOf(FVideoSourceMgr.Get().Get());
        const TKWAlarmDetectorArray listed = FAlarmMgr->GetDetectors();
        groups.Reserve(listed.size());
        all->Reserve(listed.size());
        for (const IKWAlarmDetectorPtr& detector : listed) {
            ComPtr<TDetector> object;
            if (detector->GetDetectorClassType() != kw::ctSystem) {
                TGUID deviceID = detector->GetDeviceID();
                ComPtr<IDeviceEx> device = FindDevice(devices.Get(), deviceID);
                ComPtr<IVideoSourceEx> videoSource = FindVideoSource(videoSources.Get(), detector->GetCameraID());
                if (deviceID.IsEmpty() && videoSource) {
                    // A camera's detector stored without device belongs to the camera's device.
                    ComPtr<IDevice> owner;
                    if (Succeeded(videoSource->get_Device(owner.ReleaseAndGetAddressOf())) && owner) {
                        // Both the object and the ID are replaced, because the ID is the group key
                        // below. With camera C on device D and no stored device, the detector
                        // lands in D's group beside those stored with D's ID; otherwise it would
                        // be grouped under the empty ID.
                        device = owner.As<IDeviceEx>();
                        owner->get_DeviceID(&deviceID);
                    }
                }
                if (detector->GetDetectorClass() == cEventReceiverDetectorClass)
                    object = ComNew<TEventReceiverDetector>(detector, device.Get(), videoSource.Get(), FAlarmMgr).Get();
                else
                    object = ComNew<TDetector>(detector, device.Get(), videoSource.Get());
                auto [group, added] = groups.Get(deviceID);
                // Only the first detector of a device opens its group and records the device;
                // later ones just join. The device is null when the stored ID matches none.
                if (added) group.Device = device;
                group.Objects->Add(object.Get());
            } else {
                object = ComNew<TDetector>(detector, nullptr, nullptr);
            }
            all->Add(object.Get());
        }
        FDetectors.Exchange(all.Get());
        groups.Publish(devices.Get(), &IDeviceEx::SetDetectors);
    });
}

HRESULT TAlarmManager::get_Detectors(IDetectors** Detectors) {
    return ComGet(Detectors, [&] { return ComPtr<IDetectors>(FDetectors.Get().Get()); });
}

HRESULT TAlarmManager::SetEventCallback(IAlarmManagerEventCallback* Callback, LONG UserData) {
    return ComCall([&] {
        // Starts as a reference to the new callback; the swap below turns it into the old one, so
        // nothing is released under the lock. A null Callback simply removes the current one.
        ComPtr<IAlarmManagerEventCallback> previous(Callback);
        ComPtr<IEvent> refusal;
        {
            std::lock_guard lock(FCallback.FLock);
            std::swap(FCallback.Callback, previous);
            FCallback.UserData = UserData;
            refusal = FCallback.Refusal;
        }
        // The previous callback is released outside the lock: its release may call back.
        previous = nullptr;
        if (Callback && refusal) {
            BSTR text = nullptr;
            refusal->get_EventMessage(&text);
            const std::string reason = BStrToUtf8(text);
            SysFreeString(text);
            CallBack(*Callback, UserData, *refusal.Get(), reason);
        }
    });
}

void TAlarmManager::CallBack(IAlarmManagerEventCallback& ACallback, LONG AUserData, IEvent& AEvent,
                             const std::string& ARefusal) {
    if (!ARefusal.empty()) ComFailure(S_OK, ARefusal);
    try {
        // The callback's own result is ignored, and its exceptions end here so that they cannot
        // unwind into the thread that reads events.
        ACallback.OnEventReceived(&AEvent, AUserData);
    } catch (const std::exception& e) {
        DebugPrintProcLnException(e);
    } catch (...) {
        DebugPrintProcLnException();
    }
    if (!ARefusal.empty()) SetErrorInfo(0, nullptr);
}

void TAlarmManager::EventRead(const IPtr<IKWEvent>& AEvent) {
    ComPtr<IDetectorEx> detector;
    if (ComPtr<IDetectorsEx> detectors = FDetectors.Get()) {
        const GUID id = AEvent->GetDetectorID();
        ComPtr<IDetector> found;
        if (Succeeded(detectors->get_DetectorByID(&id, found.ReleaseAndGetAddressOf()))) detector = found.As<IDetectorEx>();
    }
    ComPtr<TEvent> event = ComNew<TEvent>(AEvent, detector.Get());
    // The site refused the event stream: an event in state esInitFailed without detector, whose
    // message is the site's text, which the sink and the callback also find as the thread's
    // error description (GetErrorInfo).
    const std::string refusal = IsEventStreamRefusal(AEvent) ? AEvent->GetEventMessageText() : std::string();
    if (!refusal.empty()) ComFailure(S_OK, refusal);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_DISPATCH;
    // The variant borrows the pointer: no reference is added, so it must not be cleared with
    // VariantClear. The local event keeps the object alive during Fire.
    arg.pdispVal = static_cast<IDispatch*>(static_cast<IEvent*>(event.Get()));
    FConnectionPoint.Fire(IAlarmManagerEvents::DispMembers[0].Id, &arg, 1);

    ComPtr<IAlarmManagerEventCallback> callback;
    LONG userData = 0;
    {
        std::lock_guard lock(FCallback.FLock);
        callback = FCallback.Callback;
        userData = FCallback.UserData;
        // Storing the refusal under the lock that also reads the callback means a callback set at
        // the same time hears this refusal either from here or from SetEventCallback, not from
        // both. An ordinary event clears the stored one.
        FCallback.Refusal = refusal.empty() ? nullptr : ComPtr<IEvent>(event.Get());
    }
    if (callback)
        CallBack(*callback.Get(), userData, *static_cast<IEvent*>(event.Get()), refusal);
    else if (!refusal.empty())
        SetErrorInfo(0, nullptr);
}

void TAlarmManager::Disconnect() {
    TDisconnectable::Disconnect();
    FDeviceMgr.Exchange(nullptr);
    FVideoSourceMgr.Exchange(nullptr);
    // Reaches the event receivers too, which give up their alarm manager, so a detector the
    // application still holds can no longer send.
    DisconnectIfAny(FDetectors.Get());
}

IKWDataPtr TAlarmManager::GetDebugData() {
    IKWDataPtr data = TDisconnectable::GetDebugData();
    WriteDebugTreeOf(data, "Detectors", FDetectors.Get());
    return data;
}

}  // namespace kw::sdk

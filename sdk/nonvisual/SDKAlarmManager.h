#pragma once
// The COM view of the site's alarm detectors and the door through which the site's live events
// reach the application: the alarm manager publishes one Detector per client-side detector,
// attaches the on-board ones to their devices, and turns every event the client alarm manager
// reads into an Event for the connected sink and then for the application's callback.

#include <mutex>

#include "clientcommon/managers/KWClientAlarmManager.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

// The detector class published as an event receiver, through which the application sends events.
inline constexpr const char* cEventReceiverDetectorClass = "AlarmDetectorTCPEventReceiver";

class TDetector : public TDisconnectableDeviceObject, public IDetectorEx {
    KW_DUAL_OBJECT(TDisconnectable, IDetectorEx, IDetector)
    TDetector() = default;
    // ADevice and AVideoSource: null for system detectors or when they are not found.
    TDetector(IPtr<IKWAlarmDetector> ADetector, IDeviceEx* ADevice, IVideoSourceEx* AVideoSource);
    ~TDetector() override;

    HRESULT get_DisplayName(BSTR* Value) override;
    HRESULT get_Description(BSTR* Value) override;
    HRESULT get_Enabled(VARIANT_BOOL* Value) override;
    HRESULT get_DetectorClass(BSTR* Value) override;
    HRESULT get_DetectorClassType(LONG* Value) override;
    HRESULT get_Device(IDevice** Value) override;
    HRESULT get_Location(LONG* Value) override;
    HRESULT get_DetectorState(LONG* Value) override;
    HRESULT get_DetectorID(GUID* Value) override;
    HRESULT get_DeviceID(GUID* Value) override;
    HRESULT get_VideoSourceID(GUID* Value) override;
    HRESULT get_Hidden(VARIANT_BOOL* Value) override;

    // Inherited (the device goes), then the video source goes.
    void Disconnect() override;
    IKWDataPtr GetDebugData() override;
    ComPtr<IVideoSourceEx> VideoSource() const { return FVideoSource.Get(); }

protected:
    IKWAlarmDetector& Detector() const;

private:
    IPtr<IKWAlarmDetector> FDetector;
    TSDKHolder<IVideoSourceEx> FVideoSource;
};

class TEventReceiverDetector final : public TDetector, public IEventReceiver {
    KW_DUAL_OBJECT(TDetector, IEventReceiver)
    TEventReceiverDetector() = default;
    TEventReceiverDetector(IPtr<IKWAlarmDetector> ADetector, IDeviceEx* ADevice, IVideoSourceEx* AVideoSource,
                           IPtr<IKWClientAlarmManager> AAlarmMgr);
    ~TEventReceiverDetector() override;

    // Sends "SendEventReceiverEvent" {"DetectorID", "EventCode", "EventType"} and waits for the answer.
    HRESULT SendEvent(LONG EventCode, EventTypeEnum2 EventType) override;
    void Disconnect() override;

private:
    std::mutex FLock;
    IPtr<IKWClientAlarmManager> FAlarmMgr;
};

class TAlarmManager final : public TDisconnectable, public IAlarmManagerEx, public IConnectionPointContainer {
    KW_DUAL_OBJECT(TDisconnectable, IAlarmManagerEx, IAlarmManager, IConnectionPointContainer)
    KW_SINGLE_CONNECTION_POINT(IAlarmManagerEvents)
    TAlarmManager();
    // Subscribes to the client alarm manager's events, then publishes its detectors as the
    // connect's first load left them (asking the server again only when that load failed).
    TAlarmManager(IPtr<IKWClientAlarmManager> AAlarmMgr, IDeviceManagerEx* ADeviceMgr,
                  IVideoSourceManagerEx* AVideoSourceMgr);
    // Leaves the client alarm manager's readers first: no event reaches the manager once it goes.
    ~TAlarmManager() override;

    HRESULT RefreshDetectors(HRESULT* Result) override;
    HRESULT get_Detectors(IDetectors** Detectors) override;
    HRESULT SetEventCallback(IAlarmManagerEventCallback* Callback, LONG UserData) override;
    void Disconnect() override;
    IKWDataPtr GetDebugData() override;

    // The event handler: one Event for the sink, then the callback, on the calling thread.
    void EventRead(const IPtr<IKWEvent>& AEvent);

private:
    HRESULT Load(HRESULT* Result, bool AFetch);
    // Calls the callback; a refusal's text is the thread's error description meanwhile.
    static void CallBack(IAlarmManagerEventCallback& ACallback, LONG AUserData, IEvent& AEvent,
                         const std::string& ARefusal);
    IPtr<IKWClientAlarmManager> FAlarmMgr;
    TSDKHolder<IDeviceManagerEx> FDeviceMgr;
    TSDKHolder<IVideoSourceManagerEx> FVideoSourceMgr;
    TSDKHolder<IDetectorsEx> FDetectors;
    struct {
        std::mutex FLock;
        ComPtr<IAlarmManagerEventCallback> Callback;
        LONG UserData = 0;
        // The site's last refusal of the event stream while no event came since: a callback set
        // later learns it at once, as a new live subscription gets the last loss-of-signal frame.
        ComPtr<IEvent> Refusal;
    } FCallback;
};

}  // namespace kw::sdk

#pragma once
// The COM view of the site's cameras: the video source manager publishes one VideoSource per
// camera and hands every device the group of its own video sources. A video source answers its
// identity and runs live monitoring: every StartVideoMonitoring is a subscription of its own at
// the process's live video monitoring, and each subscription's frames go to its own callback
// only, once each, as video frame objects that carry the camera's privacy masks.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "clientcommon/managers/KWClientCameraMgr.h"
#include "clientcommon/live/KWVideoMonitoring.h"
#include "clientcommon/playback/KWPlaybackCommon.h"
#include "sdk/nonvisual/SDKBase.h"

namespace kw::sdk {

class TVideoSource final : public TDisconnectableDeviceObject, public IVideoSourceEx {
    KW_DUAL_OBJECT(TDisconnectable, IVideoSourceEx, IVideoSource)
    TVideoSource() = default;
    TVideoSource(IPtr<IKWCamera> ACamera, IDeviceEx* ADevice, const TGUID& ASiteID);
    ~TVideoSource() override;

    HRESULT get_DisplayName(BSTR* Value) override;
    HRESULT get_Description(BSTR* Value) override;
    HRESULT get_Device(IDevice** Value) override;
    HRESULT get_VideoSourceID(GUID* Value) override;
    HRESULT get_DeviceID(GUID* Value) override;
    HRESULT get_Enabled(VARIANT_BOOL* Value) override;
    HRESULT get_Resolution(Resolution* Value) override;
    // The key of the new subscription (never 0 or -1); -1 on a disconnected source.
    HRESULT StartVideoMonitoring(IVideoSourceMonitoringCallback* Callback, LONG* MonitoringID) override;
    // When it returns, no frame reaches the subscription's callback any more, also when one was
    // being delivered at the call. 0 and unknown keys do nothing.
    HRESULT StopVideoMonitoring(LONG MonitoringID) override;
    // Produces no image: nil and S_OK.
    HRESULT GetStillImage(IVideoFrame** Result) override;
    // A new source filter over this source each call.
    HRESULT CreateSourceFilter(IUnknown** SourceFilter) override;
    // Plays the camera on the process's shared playback (which moves every other user of it too);
    // a disconnected source does nothing.
    HRESULT StartVideoPlayback(DATE StartTime, IVideoSourcePlaybackCallback* Callback, LONG UserData) override;
    // Without a playback started here, leaves the shared playback alone; else stops it for all,
    // ends the loop and lets go of the camera, every step even when one fails.
    HRESULT StopVideoPlayback() override;
    HRESULT StartVideoPlaybackLoop(DATE StartTime, DATE EndTime, IVideoSourcePlaybackCallback* Callback,
                                   LONG UserData) override;
    // Null for a camera without the PTZ feature.
    HRESULT get_PTZControl(ICameraPTZControl** Value) override;
    HRESULT StartVideoMonitoring2(IVideoSourceMonitoringCallback2* Callback, LONG UserData,
                                  LONG* MonitoringID) override;
    // Asks for the analytics data of every detector of the owning device with the subscription's
    // frames (true) or for none (false).
    HRESULT EnableVideoMonitoringMetaData(LONG MonitoringID, VARIANT_BOOL EnableMetaData) override;
    // A playback of this camera with a position and speed of its own.
    HRESULT CreateVideoPlayback(IVideoSourcePlaybackCallback* Callback, LONG UserData,
                                IVideoSourcePlayback** Playback) override;
    // A background export of this camera through an export manager of its own.
    HRESULT ExportToAviFileAsync(DATE StartTime, DATE EndTime, BSTR TargetFileName, IExportManagerCallback* Callback,
                                 ExportManagerResultEnum* Result) override;
    IKWDataPtr GetDebugData() override;
    // Inherited, then every subscription ends, the playback started here too.
    void Disconnect() override;

    IPtr<IKWCamera> GetKWCamera() const;
    TGUID SiteID() const { return FSiteID; }

private:
    // One live subscription. Its lock is held while a frame is handed to its callback, so that
    // the stop can wait for a delivery under way; it is recursive for a callback that stops its
    // own subscription.
    struct TSubscription {
        IKWVideoStreamPtr Stream;
        ComPtr<IVideoSourceMonitoringCallback> Callback;
        ComPtr<IVideoSourceMonitoringCallback2> Callback2;
        LONG UserData2 = 0;
        std::recursive_mutex Lock;
        // Set (under the monitoring lock) when the subscription leaves the source; read under Lock.
        std::atomic<bool> Ended{false};
    };
    using TSubscriptionPtr = std::shared_ptr<TSubscription>;

    IKWCamera& Camera() const;
    HRESULT StartMonitoring(TSubscriptionPtr ASubscription, LONG* MonitoringID);
    // The frame handler of subscription AKey.
    void DeliverFrame(LONG AKey, const IKWVideoFramePtr& AFrame);
    TSubscriptionPtr Subscription(LONG AKey);
    void Unsubscribe(const TSubscriptionPtr& ASubscription);
    void StartPlayback(DATE AStartTime, const DATE* AEndTime, IVideoSourcePlaybackCallback* ACallback, LONG AUserData);
    void DeliverPlaybackFrame(const TKWPlaybackEvent& AEvent);

    TGUID FSiteID;
    IPtr<IKWCamera> FCamera;
    // The live monitoring of the services the source was made under, taken at its making: starting
    // and ending a subscription then takes no lock of the services, also inside a delivery (the
    // services stop the monitoring, and wait for its threads, under their lock).
    const IPtr<IKWVideoMonitoring> FVideoMonitoring{};
    ComPtr<ICameraPTZControl> FPTZControl;
    // The monitoring lock: guards the subscriptions and is never held while calling out.
    //
    // Lock order of live monitoring through a video source, outermost first:
    //   1. the live monitoring's own locks (in their order: see TKWVideoMonitoring); its process
    //      thread holds a sub-item's write lock while it replays the current picture to a new
    //      stream, so a callback may run inside it;
    //   2. a subscription's Lock, held while its callback runs;
    //   3. FMonitoringLock.
    // The process's services lock (SDKVideoMonitoring and the other service getters) is a leaf
    // to these: it is held only to read or change the services, never while the live monitoring
    // starts or stops (StartSDKServices and StopSDKServices do both outside it), so a callback
    // inside 1 and 2 may call a getter. A source takes the monitoring once, when it is made
    // (FVideoMonitoring), and none of the SDK's own paths takes the services lock inside 1 to 3.
    // It takes FMonitoringLock last and calls nothing under it that takes more than a leaf lock
    // (SubscribeVideoStream only logs and queues); and it never takes FMonitoringLock under a
    // subscription's Lock on its own: a delivery checks the subscription's Ended flag instead.
    std::mutex FMonitoringLock;
    std::map<LONG, TSubscriptionPtr> FSubscriptions;
    // The callback of the playback started here; the pair is read and written together.
    struct {
        std::mutex FLock;
        ComPtr<IVideoSourcePlaybackCallback> Callback;
        LONG UserData = 0;
    } FPlayback;
};

class TVideoSourceManager final : public TDisconnectable, public IVideoSourceManagerEx, public IConnectionPointContainer {
    KW_DUAL_OBJECT(TDisconnectable, IVideoSourceManagerEx, IVideoSourceManager, IConnectionPointContainer)
    KW_SINGLE_CONNECTION_POINT(IVideoSourceManagerEvents)
    TVideoSourceManager() = default;
    // Publishes the client manager's cameras as the connect's first load left them (asking the
    // server again only when that load failed); a failure leaves VideoSources null.
    TVideoSourceManager(IPtr<IKWClientCameraManager> ACameraMgr, IDeviceManagerEx* ADeviceMgr);
    ~TVideoSourceManager() override;

    HRESULT get_VideoSources(IVideoSources** Value) override;
    // The refresh convention (result 1 or 0, last error), as the device refresh.
    HRESULT RefreshCameras(HRESULT* Result);
    void Disconnect() override;
    IKWDataPtr GetDebugData() override;

    ComPtr<IVideoSourcesEx> VideoSources() const { return FVideoSources.Get(); }

private:
    HRESULT Load(HRESULT* Result, bool AFetch);
    IPtr<IKWClientCameraManager> FCameraMgr;
    TSDKHolder<IDeviceManagerEx> FDeviceMgr;
    TSDKHolder<IVideoSourcesEx> FVideoSources;
    TListLoadError FLoadError;
};

// The collection a manager publishes now, or null.
ComPtr<IVideoSourcesEx> VideoSourcesOf(IVideoSourceManagerEx* AManager);
// The video source of AID in AVideoSources, or null (also for a null collection).
ComPtr<IVideoSourceEx> FindVideoSource(IVideoSourcesEx* AVideoSources, const GUID& AID);

}  // namespace kw::sdk

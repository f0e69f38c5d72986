/*
 * Presents a site's cameras as COM video sources and builds the collection that holds them. Live
 * frames run from a monitoring subscription to DeliverFrame, which finds the subscriber by its key
 * and calls it. FMonitoringLock guards the table of subscriptions, while each subscription has a
 * lock of its own that orders its deliveries against a stop. Playback started on a source uses the
 * process's shared manager with one callback per source, whereas CreateVideoPlayback makes an
 * independent one. Disconnect first marks the source, then ends its playback and its
 * subscriptions.
 */
#include "sdk/nonvisual/SDKVideoSources.h"

#include <map>

#include "clientcommon/managers/KWClientCameraMgr.h"
#include "sdk/nonvisual/SDKCollections.h"
#include "sdk/nonvisual/SDKDevices.h"
#include "sdk/nonvisual/SDKExportManager.h"
#include "sdk/nonvisual/SDKPlayback.h"
#include "sdk/nonvisual/SDKPlaybackThread.h"
#include "sdk/nonvisual/SDKPTZ.h"
#include "sdk/nonvisual/SDKSiteConnection.h"
#include "sdk/nonvisual/SDKSourceFilter.h"
#include "sdk/nonvisual/SDKVideoFrame.h"
#include "sdk/nonvisual/SDKVideoSourcePlayback.h"

namespace kw::sdk {

namespace {

// Subscription keys of the process: numbered, never 0 or -1 (which stands for none).
LONG NextMonitoringID() {
    // Unsigned, so that the counter may wrap: after 0xFFFFFFFE (-2 as a LONG) the values -1 and 0
    // are skipped and 1 follows. Keys above 0x7FFFFFFF come out negative and are valid.
    static std::atomic<uint32_t> next{0};
    for (;;) {
        const LONG key = static_cast<LONG>(++next);
        if (key != 0 && key != -1) return key;
    }
}

// Turns a failed result into an exception that keeps the original code and names the call that
// failed.
void CheckHResult(HRESULT AResult, const char* AWhat) {
    if (Failed(AResult)) throw EOleSysError(std::string(AWhat) + " failed", AResult);
}

// The detector IDs of the device's detectors, in collection order.
std::vector<TGUID> DetectorIDsOf(IDevice* ADevice) {
    // A missing device or a device without a detector collection yields an empty list and no
    // error; a failing call throws.
    std::vector<TGUID> ids;
    if (!ADevice) return ids;
    ComPtr<IDetectors> detectors;
    CheckHResult(ADevice->get_Detectors(detectors.ReleaseAndGetAddressOf()), "IDevice.Detectors");
    if (!detectors) return ids;
    LONG count = 0;
    CheckHResult(detectors->get_Count(&count), "IDetectors.Count");
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDetector> detector;
        CheckHResult(detectors->get_Detector(i, detector.ReleaseAndGetAddressOf()), "IDetectors.Detector");
        GUID id{};
        if (detector) CheckHResult(detector->get_DetectorID(&id), "IDetector.DetectorID");
        ids.push_back(id);
    }
    return ids;
}

}  // namespace

// ---------------------------------------------------------------- video sources

TVideoSource::TVideoSource(IPtr<IKWCamera> ACamera, IDeviceEx* ADevice, const TGUID& ASiteID)
    : TDisconnectableDeviceObject(ADevice),
      FSiteID(ASiteID),
      FCamera(std::move(ACamera)),
      FVideoMonitoring(SDKVideoMonitoring()) {
    // The control exists only for cameras that report PTZ support. For others the member stays
    // null, and get_PTZControl hands out that null with no error of its own.
    if (FCamera && FCamera->IsFeatureSupported("PTZ"))
        FPTZControl = ComNew<TCameraPTZControl>(FCamera->GetPTZController().Query<IKWClientPTZControllerBase>()).Get();
}

TVideoSource::~TVideoSource() {
    // Every subscription holds the source, so none is left here unless its delivery had ended.
    for (const auto& [key, subscription] : FSubscriptions) Unsubscribe(subscription);
}

// For callers that need a camera: throws when there is none, where GetKWCamera returns the null
// pointer.
IKWCamera& TVideoSource::Camera() const { return Assigned(FCamera, "The camera"); }

IPtr<IKWCamera> TVideoSource::GetKWCamera() const { return FCamera; }

HRESULT TVideoSource::get_DisplayName(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Camera().GetDisplayName()); });
}

HRESULT TVideoSource::get_Description(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Camera().GetDescription()); });
}

HRESULT TVideoSource::get_Device(IDevice** Value) {
    return ComGet(Value, [&] { return ComPtr<IDevice>(Device().Get()); });
}

HRESULT TVideoSource::get_VideoSourceID(GUID* Value) {
    return ComGet(Value, [&] { return Camera().GetCameraID(); });
}

HRESULT TVideoSource::get_DeviceID(GUID* Value) {
    return ComGet(Value, [&] { return Camera().GetDeviceID(); });
}

HRESULT TVideoSource::get_Enabled(VARIANT_BOOL* Value) {
    return ComGet(Value, [&] { return Camera().GetEnabled() ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT TVideoSource::get_PTZControl(ICameraPTZControl** Value) {
    return ComGet(Value, [&] { return FPTZControl; });
}

HRESULT TVideoSource::CreateSourceFilter(IUnknown** SourceFilter) {
    return ComGet(SourceFilter, [&] {
        ComPtr<TVideoSourceFilter> filter = ComNew<TVideoSourceFilter>(static_cast<IVideoSource*>(this));
        return filter.As<IUnknown>();
    });
}

HRESULT TVideoSource::get_Resolution(Resolution* Value) {
    return ComGet(Value, [&] {
        const TKWCameraResolution resolution = Camera().GetResolution();
        return Resolution{resolution.Width, resolution.Height};
    });
}

// ---------------------------------------------------------------- live monitoring

HRESULT TVideoSource::StartVideoMonitoring(IVideoSourceMonitoringCallback* Callback, LONG* MonitoringID) {
    auto subscription = std::make_shared<TSubscription>();
    // Both start methods fill the same kind of record and differ only in which callback they set.
    // DeliverFrame uses that to choose the call, and drops the frames when neither is set.
    subscription->Callback = Callback;
    return StartMonitoring(std::move(subscription), MonitoringID);
}

HRESULT TVideoSource::StartVideoMonitoring2(IVideoSourceMonitoringCallback2* Callback, LONG UserData,
                                            LONG* MonitoringID) {
    auto subscription = std::make_shared<TSubscription>();
    subscription->Callback2 = Callback;
    subscription->UserData2 = UserData;
    return StartMonitoring(std::move(subscription), MonitoringID);
}

HRESULT TVideoSource::StartMonitoring(TSubscriptionPtr ASubscription, LONG* MonitoringID) {
    return ComGet(MonitoringID, [&]() -> LONG {
        std::lock_guard lock(FMonitoringLock);
        // Under the lock: a Disconnect either sees this subscription or this call sees the flag.
        if (Disconnected()) return -1;
        const IPtr<IKWVideoMonitoring>& monitoring = FVideoMonitoring;
        if (!monitoring) NotAssigned("The live video monitoring");
        // Once the counter has wrapped, a long-lived subscription may still hold an old key, so
        // keys in use are passed over.
        LONG key = NextMonitoringID();
        while (FSubscriptions.count(key)) key = NextMonitoringID();
        // The handler holds the source while a subscription lives; stopping or disconnecting
        // ends the subscription and so lets the source go.
        ComPtr<TVideoSource> self(this);
        // The handler carries the key and not the subscription. A frame arriving on another thread
        // before the entry is stored waits for FMonitoringLock in Subscription(), and so finds the
        // entry once this call has finished. If subscribing throws, nothing has been added to the
        // table.
        ASubscription->Stream = monitoring->SubscribeVideoStream(
            FSiteID, Camera().GetCameraID(), 1.0, KWVideoStreamNoTargetLimit, KWVideoStreamNoTargetLimit,
            [self, key](const IKWVideoStreamPtr&, const IKWVideoFramePtr& AFrame) { self->DeliverFrame(key, AFrame); },
            suMonitoring, VideoStreamPriorityLast, false, true);
        FSubscriptions.emplace(key, std::move(ASubscription));
        return key;
    });
}

// Returns shared ownership taken under the lock, so the record stays valid for the caller even if
// a stop erases it right afterwards. An unknown key gives null.
TVideoSource::TSubscriptionPtr TVideoSource::Subscription(LONG AKey) {
    std::lock_guard lock(FMonitoringLock);
    auto it = FSubscriptions.find(AKey);
    return it == FSubscriptions.end() ? nullptr : it->second;
}

// Runs for each live frame. FMonitoringLock is held only for the lookup and is free again before
// the callback is called, so one slow subscriber does not block starts, stops or the others'
// lookups.
void TVideoSource::DeliverFrame(LONG AKey, const IKWVideoFramePtr& AFrame) {
    try {
        TSubscriptionPtr subscription = Subscription(AKey);
        if (!subscription || (!subscription->Callback && !subscription->Callback2)) return;
        if (AFrame) {
            // The zones this user may not see through travel with the frame as its metadata entry
            // (the frame masks its images by its camera in any case).
            TKWVideoFrameMotionInfos client;
            if (FCamera && FCamera->GetClientMotionInfo(FSiteID, client)) {
                const TKWVideoFrameMotionInfos own = AFrame->GetMotionInfos();
                const std::vector<TGUID> ids = client.GetMotionInfoIDs();
                // Adds only the entries the frame does not have yet, so data that came with it
                // under the same ID is not replaced or doubled.
                for (size_t i = 0; i < ids.size(); ++i)
                    if (!own.Exists(ids[i]))
                        AFrame->AddMotionInfo(ids[i], client.GetMotionInfoIDNameByIndex(int32_t(i)),
                                              client.GetMotionInfoDataByIndex(int32_t(i)), false);
            }
        }
        ComPtr<TVideoFrame> frame = ComNew<TVideoFrame>(AFrame, static_cast<IVideoSourceEx*>(this));
        // A loss-of-signal frame of a refused stream: the callback finds the site's reason as
        // the thread's error description (GetErrorInfo), as a failed call would give it.
        std::string refusal;
        // The reason is read only from frames of this implementation that report loss of signal.
        // For all others the text stays empty, and the thread's error information is left alone.
        if (auto* own = dynamic_cast<TKWVideoFrame*>(AFrame.Get()); own && AFrame->GetFrameType() == vftLossOfSignal)
            refusal = own->GetLossReason();
        // The frame has been prepared before this point, so the lock covers the callback and
        // little else. It is held until the callback returns, and that is what StopVideoMonitoring
        // waits for.
        std::lock_guard delivery(subscription->Lock);
        // Stopped meanwhile: the stop has returned or waits for this lock, and gets no frame more.
        if (subscription->Ended) return;
        if (!refusal.empty()) ComFailure(S_OK, refusal);
        if (subscription->Callback) subscription->Callback->OnVideoReceived(frame.Get());
        else subscription->Callback2->OnVideoReceived(frame.Get(), subscription->UserData2);
        // The description was meant for this one callback. Left in place, it would be taken for
        // the error of some later call on the same thread.
        if (!refusal.empty()) SetErrorInfo(0, nullptr);
    } catch (...) {
        // A failure while preparing or delivering one frame ends here and does not reach the
        // stream that called; the subscription stays in place for the next frame.
        DebugPrintProcLnException();
    }
}

// Does nothing for a record that never got a stream. StopVideoMonitoring and Disconnect call it
// after leaving FMonitoringLock, so a delivery waiting for that lock can finish in the meantime.
void TVideoSource::Unsubscribe(const TSubscriptionPtr& ASubscription) {
    if (!ASubscription || !ASubscription->Stream) return;
    if (FVideoMonitoring) FVideoMonitoring->UnsubscribeVideoStream(ASubscription->Stream);
}

HRESULT TVideoSource::StopVideoMonitoring(LONG MonitoringID) {
    return ComCall([&] {
        // Stopping key 0, an unknown key or one already stopped succeeds without doing anything.
        if (MonitoringID == 0) return;
        TSubscriptionPtr subscription;
        {
            std::lock_guard lock(FMonitoringLock);
            auto it = FSubscriptions.find(MonitoringID);
            if (it == FSubscriptions.end()) return;
            subscription = std::move(it->second);
            // Erasing the entry keeps later frames from finding the subscription; Ended catches a
            // delivery that had found it before and has yet to take its lock. Both are needed for
            // the promise that no frame follows the stop.
            FSubscriptions.erase(it);
            subscription->Ended = true;
        }
        // A delivery under way ends before this goes on; none starts afterwards.
        { std::lock_guard wait(subscription->Lock); }
        // Comes last, and the local pointer has kept the stream until now although the table no
        // longer knows it.
        Unsubscribe(subscription);
    });
}

HRESULT TVideoSource::EnableVideoMonitoringMetaData(LONG MonitoringID, VARIANT_BOOL EnableMetaData) {
    return ComCall([&] {
        if (MonitoringID == 0) return;
        TSubscriptionPtr subscription = Subscription(MonitoringID);
        if (!subscription) return;
        // Switching on selects all the detectors of the camera's device, as they are at this
        // moment; switching off passes an empty list. A key that is 0 or unknown is ignored.
        const std::vector<TGUID> ids = EnableMetaData ? DetectorIDsOf(ComPtr<IDevice>(Device().Get()).Get())
                                                      : std::vector<TGUID>{};
        Assigned(FVideoMonitoring, "The live video monitoring").SetMotionInfo(subscription->Stream, ids);
    });
}

HRESULT TVideoSource::GetStillImage(IVideoFrame** Result) {
    return ComGet(Result, [] { return ComPtr<IVideoFrame>(); });
}

// ---------------------------------------------------------------- playback

void TVideoSource::StartPlayback(DATE AStartTime, const DATE* AEndTime, IVideoSourcePlaybackCallback* ACallback,
                                 LONG AUserData) {
    // On a disconnected source the start is a silent success: no callback is stored and the shared
    // playback is not touched.
    if (Disconnected()) return;
    // A source has one playback at a time. The previous one is taken down completely, loop and
    // subscription included, before its callback is replaced.
    CheckResult(StopVideoPlayback(), "IVideoSource.StopVideoPlayback");
    {
        std::lock_guard lock(FPlayback.FLock);
        // Set before the camera is subscribed, since DeliverPlaybackFrame drops frames while there
        // is no callback. StopVideoPlayback also takes a stored callback as the sign that there is
        // something to stop.
        FPlayback.Callback = ACallback;
        FPlayback.UserData = AUserData;
    }
    const TGUID cameraID = Camera().GetCameraID();
    IKWClientPlaybackManagerBasePtr manager = SDKPlaybackManager();
    if (!manager) NotAssigned("The playback manager");
    // The handler holds the source while the camera is subscribed; StopVideoPlayback lets it go.
    ComPtr<TVideoSource> self(this);
    OnPlaybackThread([&] {
        manager->LocateTime(LocalDateTimeToUTCTime(AStartTime), false, true);
        // The loop is set only when an end time was given; StartVideoPlayback passes null and
        // plays on from the start time.
        if (AEndTime) manager->SetLoop(true, LocalDateTimeToUTCTime(AStartTime), LocalDateTimeToUTCTime(*AEndTime), false);
        manager->SubscribeCameraVideoStream(
            FSiteID, cameraID, 0.0,
            [self](const TGUID&, const TGUID&, const TKWPlaybackEvent& AEvent) { self->DeliverPlaybackFrame(AEvent); },
            false);
        // The manager is shared, so it may still carry the speed set by its previous user.
        manager->SetSpeedMultipler(false, 1.0);
        manager->Playback_Play(pmForward);
    });
}

void TVideoSource::DeliverPlaybackFrame(const TKWPlaybackEvent& AEvent) {
    CallAndLogErrors([&] {
        ComPtr<IVideoSourcePlaybackCallback> callback;
        LONG userData = 0;
        {
            std::lock_guard lock(FPlayback.FLock);
            // The callback is copied under the lock and called without it, so it can itself start
            // or stop this source's playback, which takes the same lock. The copy also keeps the
            // callback object alive if a stop clears the field meanwhile.
            callback = FPlayback.Callback;
            userData = FPlayback.UserData;
        }
        if (!callback || !AEvent.FrameValid) return;
        ComPtr<TPlaybackVideoFrame> frame = ComNew<TPlaybackVideoFrame>(AEvent.Frame, static_cast<IVideoSourceEx*>(this));
        callback->OnPlaybackVideoReceived(frame.Get(), userData);
    });
}

HRESULT TVideoSource::StartVideoPlayback(DATE StartTime, IVideoSourcePlaybackCallback* Callback, LONG UserData) {
    return ComCall([&] { StartPlayback(StartTime, nullptr, Callback, UserData); });
}

HRESULT TVideoSource::StartVideoPlaybackLoop(DATE StartTime, DATE EndTime, IVideoSourcePlaybackCallback* Callback,
                                             LONG UserData) {
    return ComCall([&] { StartPlayback(StartTime, &EndTime, Callback, UserData); });
}

HRESULT TVideoSource::StopVideoPlayback() {
    return ComCall([&] {
        {
            std::lock_guard lock(FPlayback.FLock);
            // Without a callback this source has started nothing, and the shared manager may be
            // playing for somebody else.
            if (!FPlayback.Callback) return;
        }
        std::exception_ptr error;
        // Runs one step of the clean-up and remembers only the first failure, so a stop that
        // throws cannot leave the loop switched on or the camera subscribed.
        auto step = [&](auto&& AStep) {
            try {
                AStep();
            } catch (...) {
                if (!error) error = std::current_exception();
            }
        };
        IKWClientPlaybackManagerBasePtr manager = SDKPlaybackManager();
        if (manager) {
            const TGUID cameraID = FCamera ? FCamera->GetCameraID() : TGUID{};
            OnPlaybackThread([&] {
                step([&] { manager->Playback_Stop(true, true); });
                // The loop belongs to the shared manager and would otherwise confine whatever is
                // played next, from any source.
                step([&] { manager->SetLoop(false, 0, 0, false); });
                step([&] { manager->UnSubscribeCameraVideoStream(FSiteID, cameraID, false); });
            });
        }
        {
            std::lock_guard lock(FPlayback.FLock);
            // Cleared even when a step has failed, so the source counts as stopped; the first
            // failure is reported to the caller after that.
            FPlayback.Callback = nullptr;
            FPlayback.UserData = 0;
        }
        if (error) std::rethrow_exception(error);
    });
}

HRESULT TVideoSource::CreateVideoPlayback(IVideoSourcePlaybackCallback* Callback, LONG UserData,
                                          IVideoSourcePlayback** Playback) {
    return ComGet(Playback, [&] {
        // The new object gets a manager of its own and does not use FPlayback, so starting or
        // stopping it leaves this source's shared playback as it is.
        return ComPtr<IVideoSourcePlayback>(
            ComNew<TVideoSourcePlayback>(SDKConnectionManager(), FSiteID, static_cast<IVideoSourceEx*>(this), Callback,
                                         UserData)
                .Get());
    });
}

HRESULT TVideoSource::ExportToAviFileAsync(DATE StartTime, DATE EndTime, BSTR TargetFileName,
                                           IExportManagerCallback* Callback, ExportManagerResultEnum* Result) {
    return ComGet(Result, [&] {
        ComPtr<TExportManager> exportMgr = ComNew<TExportManager>(FSiteID);
        CheckResult(exportMgr->AddVideoSource(static_cast<IVideoSource*>(this)), "IExportManager.AddVideoSource");
        // Set before the export begins, so the callback is in place for its first report.
        CheckResult(exportMgr->SetCallback(Callback), "IExportManager.SetCallback");
        ExportManagerResultEnum result = ExportManagerResultEnum::emrFail;
        CheckResult(exportMgr->ExportToAviFileAsync(StartTime, EndTime, TargetFileName, &result),
                    "IExportManager.ExportToAviFileAsync");
        return result;
    });
}

void TVideoSource::Disconnect() {
    // Must come first, because it marks the source as disconnected. A StartMonitoring that runs at
    // the same time then either sees the mark or has its entry in the table before the sweep
    // below.
    TDisconnectableDeviceObject::Disconnect();
    // The result is not checked: a playback that fails to stop must not keep the live
    // subscriptions from being ended.
    StopVideoPlayback();
    std::map<LONG, TSubscriptionPtr> subscriptions;
    {
        std::lock_guard lock(FMonitoringLock);
        // The table is emptied in one go under the lock, and the streams are unsubscribed outside
        // it from the local copy.
        subscriptions.swap(FSubscriptions);
        for (const auto& [key, subscription] : subscriptions) subscription->Ended = true;
    }
    for (const auto& [key, subscription] : subscriptions) Unsubscribe(subscription);
}

IKWDataPtr TVideoSource::GetDebugData() {
    IKWDataPtr data = TDisconnectableDeviceObject::GetDebugData();
    if (FCamera) data->WriteKWData("KWCamera", FCamera->GetDebugData());
    return data;
}

// Gives null for a missing collection as well as for a failed lookup, so callers have a single
// case to test.
ComPtr<IVideoSourceEx> FindVideoSource(IVideoSourcesEx* AVideoSources, const GUID& AID) {
    if (!AVideoSources) return nullptr;
    ComPtr<IVideoSource> source;
    if (Failed(AVideoSources->get_VideoSourceByID(&AID, source.ReleaseAndGetAddressOf()))) return nullptr;
    return source.As<IVideoSourceEx>();
}

// ---------------------------------------------------------------- the manager

TVideoSourceManager::TVideoSourceManager(IPtr<IKWClientCameraManager> ACameraMgr, IDeviceManagerEx* ADeviceMgr)
    : FCameraMgr(std::move(ACameraMgr)), FDeviceMgr(ADeviceMgr) {
    HRESULT ignored = 0;
    // Fetches the camera list only when the camera manager has not loaded it yet. The result is
    // dropped so that a failed first load does not prevent construction; get_VideoSources checks
    // FLoadError when it is asked for the list.
    Load(&ignored, !(FCameraMgr && FCameraMgr->ListLoaded()));
}

TVideoSourceManager::~TVideoSourceManager() { BeforeDisconnectOf(FCameraMgr); }

// Fetches the list anew even if it has been loaded, unlike the load at construction.
HRESULT TVideoSourceManager::RefreshCameras(HRESULT* Result) { return Load(Result, true); }

HRESULT TVideoSourceManager::Load(HRESULT* Result, bool AFetch) {
    return RefreshCall(Result, [&] {
        if (!FCameraMgr) NotAssigned("The client camera manager");
        // A failed fetch is recorded in FLoadError, which get_VideoSources consults later to
        // explain why there is no list.
        if (AFetch) FLoadError.Track([&] { FCameraMgr->RefreshCameraList(); });
        const TGUID siteID = FCameraMgr->GetSiteID();
        const ComPtr<IDevicesEx> devices = DevicesOf(FDeviceMgr.Get().Get());
        // Builds the sources from the manager's current cameras, each paired with its device and
        // given the site's ID. The result goes into FVideoSources, and SetVideoSources is the
        // setter through which the devices are given theirs.
        PublishByDevice<TVideoSources>(
            devices.Get(), FCameraMgr->GetCameras(),
            [&](const IKWCameraPtr& ACamera, IDeviceEx* ADevice) {
                return ComNew<TVideoSource>(ACamera, ADevice, siteID);
            },
            FVideoSources, &IDeviceEx::SetVideoSources);
    });
}

HRESULT TVideoSourceManager::get_VideoSources(IVideoSources** Value) {
    return ComGet(Value, [&] {
        ComPtr<IVideoSources> sources(FVideoSources.Get().Get());
        // A list never loaded is not a site without cameras: the caller learns why.
        FLoadError.CheckLoaded(sources != nullptr, "camera list");
        return sources;
    });
}

void TVideoSourceManager::Disconnect() {
    TDisconnectable::Disconnect();
    // The reference to the device manager is let go before the sources are disconnected, each of
    // which then ends its own playback and monitoring.
    FDeviceMgr.Exchange(nullptr);
    DisconnectIfAny(FVideoSources.Get());
}

// A missing manager and a failed query, such as one for a list that was never loaded, both come
// back as null; the reason for the failure is not passed on.
ComPtr<IVideoSourcesEx> VideoSourcesOf(IVideoSourceManagerEx* AManager) {
    ComPtr<IVideoSources> sources;
    if (!AManager || Failed(AManager->get_VideoSources(sources.ReleaseAndGetAddressOf()))) return nullptr;
    return sources.As<IVideoSourcesEx>();
}

IKWDataPtr TVideoSourceManager::GetDebugData() {
    IKWDataPtr data = TDisconnectable::GetDebugData();
    WriteDebugTreeOf(data, "VideoSources", FVideoSources.Get());
    return data;
}

}  // namespace kw::sdk

#pragma once
// The COM view of the site's cameras: the video source manager publishes one VideoSource per
// camera and hands every device the group of its own video sources. A video source answers its
// identity here; live video, stills, playback and pan-tilt-zoom come with the live pipeline.

#include "clientcommon/KWClientCameraMgr.h"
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
    HRESULT StartVideoMonitoring(IVideoSourceMonitoringCallback*, LONG* MonitoringID) override {
        return ComNotImplemented("IVideoSource.StartVideoMonitoring", MonitoringID);
    }
    HRESULT StopVideoMonitoring(LONG) override { return ComNotImplemented("IVideoSource.StopVideoMonitoring"); }
    HRESULT GetStillImage(IVideoFrame** Result) override {
        return ComNotImplemented("IVideoSource.GetStillImage", Result);
    }
    HRESULT CreateSourceFilter(IUnknown** SourceFilter) override {
        return ComNotImplemented("IVideoSource.CreateSourceFilter", SourceFilter);
    }
    HRESULT StartVideoPlayback(DATE, IVideoSourcePlaybackCallback*, LONG) override {
        return ComNotImplemented("IVideoSource.StartVideoPlayback");
    }
    HRESULT StopVideoPlayback() override { return ComNotImplemented("IVideoSource.StopVideoPlayback"); }
    HRESULT StartVideoPlaybackLoop(DATE, DATE, IVideoSourcePlaybackCallback*, LONG) override {
        return ComNotImplemented("IVideoSource.StartVideoPlaybackLoop");
    }
    HRESULT get_PTZControl(ICameraPTZControl** Value) override {
        return ComNotImplemented("IVideoSource.PTZControl", Value);
    }
    HRESULT StartVideoMonitoring2(IVideoSourceMonitoringCallback2*, LONG, LONG* MonitoringID) override {
        return ComNotImplemented("IVideoSource.StartVideoMonitoring2", MonitoringID);
    }
    HRESULT EnableVideoMonitoringMetaData(LONG, VARIANT_BOOL) override {
        return ComNotImplemented("IVideoSource.EnableVideoMonitoringMetaData");
    }
    HRESULT CreateVideoPlayback(IVideoSourcePlaybackCallback*, LONG, IVideoSourcePlayback** Playback) override {
        return ComNotImplemented("IVideoSource.CreateVideoPlayback", Playback);
    }
    HRESULT ExportToAviFileAsync(DATE, DATE, BSTR, IExportManagerCallback*, ExportManagerResultEnum* Result) override {
        return ComNotImplemented("IVideoSource.ExportToAviFileAsync", Result);
    }
    IKWDataPtr GetDebugData() override;

    IPtr<IKWCamera> GetKWCamera() const;
    TGUID SiteID() const { return FSiteID; }

private:
    IKWCamera& Camera() const;

    TGUID FSiteID;
    IPtr<IKWCamera> FCamera;
};

class TVideoSourceManager final : public TDisconnectable, public IVideoSourceManagerEx, public IConnectionPointContainer {
    KW_DUAL_OBJECT(TDisconnectable, IVideoSourceManagerEx, IVideoSourceManager, IConnectionPointContainer)
    KW_SINGLE_CONNECTION_POINT(IVideoSourceManagerEvents)
    TVideoSourceManager() = default;
    // Runs the camera refresh once; its failure leaves VideoSources null.
    TVideoSourceManager(IPtr<IKWClientCameraManager> ACameraMgr, IDeviceManagerEx* ADeviceMgr);
    ~TVideoSourceManager() override;

    HRESULT get_VideoSources(IVideoSources** Value) override;
    // The refresh convention (result 1 or 0, last error), as the device refresh.
    HRESULT RefreshCameras(HRESULT* Result);
    void Disconnect() override;
    IKWDataPtr GetDebugData() override;

    ComPtr<IVideoSourcesEx> VideoSources() const { return FVideoSources.Get(); }

private:
    IPtr<IKWClientCameraManager> FCameraMgr;
    TSDKHolder<IDeviceManagerEx> FDeviceMgr;
    TSDKHolder<IVideoSourcesEx> FVideoSources;
};

// The collection a manager publishes now, or null.
ComPtr<IVideoSourcesEx> VideoSourcesOf(IVideoSourceManagerEx* AManager);
// The video source of AID in AVideoSources, or null (also for a null collection).
ComPtr<IVideoSourceEx> FindVideoSource(IVideoSourcesEx* AVideoSources, const GUID& AID);

}  // namespace kw::sdk

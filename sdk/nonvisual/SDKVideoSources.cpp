#include "sdk/nonvisual/SDKVideoSources.h"

#include <map>

#include "clientcommon/KWClientCameraMgr.h"
#include "sdk/nonvisual/SDKCollections.h"
#include "sdk/nonvisual/SDKDevices.h"

namespace kw::sdk {

// ---------------------------------------------------------------- video sources

TVideoSource::TVideoSource(IPtr<IKWCamera> ACamera, IDeviceEx* ADevice, const TGUID& ASiteID)
    : TDisconnectableDeviceObject(ADevice), FSiteID(ASiteID), FCamera(std::move(ACamera)) {}

TVideoSource::~TVideoSource() = default;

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

HRESULT TVideoSource::get_Resolution(Resolution* Value) {
    return ComGet(Value, [&] {
        const TKWCameraResolution resolution = Camera().GetResolution();
        return Resolution{resolution.Width, resolution.Height};
    });
}

IKWDataPtr TVideoSource::GetDebugData() {
    IKWDataPtr data = TDisconnectableDeviceObject::GetDebugData();
    if (FCamera) data->WriteKWData("KWCamera", FCamera->GetDebugData());
    return data;
}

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
    RefreshCameras(&ignored);
}

TVideoSourceManager::~TVideoSourceManager() { BeforeDisconnectOf(FCameraMgr); }

HRESULT TVideoSourceManager::RefreshCameras(HRESULT* Result) {
    return RefreshCall(Result, [&] {
        if (!FCameraMgr) NotAssigned("The client camera manager");
        std::map<TGUID, ComPtr<TVideoSources>> groups;
        ComPtr<TVideoSources> all = ComNew<TVideoSources>();
        FCameraMgr->RefreshCameraList();
        const TGUID siteID = FCameraMgr->GetSiteID();
        const ComPtr<IDevicesEx> devices = DevicesOf(FDeviceMgr.Get().Get());
        for (const IKWCameraPtr& camera : FCameraMgr->GetCameras()) {
            const TGUID deviceID = camera->GetDeviceID();
            ComPtr<IDeviceEx> device = FindDevice(devices.Get(), deviceID);
            ComPtr<TVideoSource> source = ComNew<TVideoSource>(camera, device.Get(), siteID);
            ComPtr<TVideoSources>& group = groups[deviceID];
            if (!group) group = ComNew<TVideoSources>();
            group->Add(source.Get());
            all->Add(source.Get());
        }
        FVideoSources.Exchange(all.Get());
        for (const auto& [deviceID, group] : groups)
            if (ComPtr<IDeviceEx> device = FindDevice(devices.Get(), deviceID)) device->SetVideoSources(group.Get());
    });
}

HRESULT TVideoSourceManager::get_VideoSources(IVideoSources** Value) {
    return ComGet(Value, [&] { return ComPtr<IVideoSources>(FVideoSources.Get().Get()); });
}

void TVideoSourceManager::Disconnect() {
    TDisconnectable::Disconnect();
    FDeviceMgr.Exchange(nullptr);
    DisconnectIfAny(FVideoSources.Get());
}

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

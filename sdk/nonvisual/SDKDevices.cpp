#include "sdk/nonvisual/SDKDevices.h"

#include <unordered_set>

#include "clientcommon/managers/KWClientDeviceMgr.h"
#include "sdk/nonvisual/SDKCollections.h"

namespace kw::sdk {

// ---------------------------------------------------------------- devices

TDevice::TDevice(IPtr<IKWDevice> ADevice, IVideoSourcesEx* AVideoSources, IDetectorsEx* ADetectors,
                 IAudioSourcesEx* AAudioSources)
    : FDevice(std::move(ADevice)), FVideoSources(AVideoSources), FAudioSources(AAudioSources), FDetectors(ADetectors) {}

TDevice::~TDevice() = default;

IPtr<IKWDevice> TDevice::GetKWDevice() { return FDevice; }

IKWDevice& TDevice::Device() const { return Assigned(FDevice, "The device"); }

HRESULT TDevice::get_DisplayName(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Device().GetDisplayName()); });
}

HRESULT TDevice::get_Description(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Device().GetDescription()); });
}

HRESULT TDevice::get_MACAddress(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(MACAddressToString(Device().GetMACAddress())); });
}

HRESULT TDevice::get_VideoSources(IVideoSources** Value) {
    return ComGet(Value, [&] { return ComPtr<IVideoSources>(FVideoSources.Get().Get()); });
}

HRESULT TDevice::get_DeviceID(GUID* Value) {
    return ComGet(Value, [&] { return Device().GetDeviceID(); });
}

HRESULT TDevice::get_Detectors(IDetectors** Value) {
    return ComGet(Value, [&] { return ComPtr<IDetectors>(FDetectors.Get().Get()); });
}

HRESULT TDevice::get_Enabled(VARIANT_BOOL* Value) {
    return ComGet(Value, [&] { return Device().GetEnabled() ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT TDevice::get_DeviceState(DeviceState* Value) {
    return ComGet(Value, [&] {
        switch (Device().GetDeviceStatus()) {
            case kw::dsInitializing: return DeviceState::dsConnecting;
            case kw::dsOnline: return DeviceState::dsConnected;
            default: return DeviceState::dsDisconnected;
        }
    });
}

HRESULT TDevice::get_NetworkAddress(NetworkAddress* Value) {
    if (!Value) return ComFailure(E_POINTER, "Invalid pointer operation");
    *Value = NetworkAddress{};
    return ComCall([&] {
        const TKWNetworkAddress address = Device().GetNetworkAddress();
        Value->TCPPort = address.TCPPort;
        Value->IPAddress = TBStr(address.IP).Detach();
    });
}

void TDevice::TakeCollectionsOf(const TDevice& AEarlier) {
    const ComPtr<IVideoSourcesEx> videoSources = AEarlier.FVideoSources.Get();
    const ComPtr<IAudioSourcesEx> audioSources = AEarlier.FAudioSources.Get();
    const ComPtr<IDetectorsEx> detectors = AEarlier.FDetectors.Get();
    FVideoSources.Exchange(videoSources);
    FAudioSources.Exchange(audioSources);
    FDetectors.Exchange(detectors);
    // Their items name this device from now on: naming the earlier one, they and it would keep
    // each other once a later refresh replaced the collection.
    const auto moveItems = [this](const auto* ACollection) {
        if (!ACollection) return;
        ACollection->ForEachItem([this](auto* AItem) {
            if (auto* own = dynamic_cast<TDisconnectableDeviceObject*>(AItem)) own->MoveToDevice(this);
        });
    };
    moveItems(dynamic_cast<const TVideoSources*>(videoSources.Get()));
    moveItems(dynamic_cast<const TAudioSources*>(audioSources.Get()));
    moveItems(dynamic_cast<const TDetectors*>(detectors.Get()));
}

void TDevice::ReleaseCollections() {
    FVideoSources.Exchange(nullptr);
    FAudioSources.Exchange(nullptr);
    FDetectors.Exchange(nullptr);
}

IKWDataPtr TDevice::GetDebugData() {
    IKWDataPtr data = TDisconnectable::GetDebugData();
    if (FDevice) data->WriteKWData("Device", FDevice->GetDebugData());
    return data;
}

// ---------------------------------------------------------------- the manager

TDeviceManager::TDeviceManager(IPtr<IKWClientDeviceManager> ADeviceMgr) : FDeviceMgr(std::move(ADeviceMgr)) {
    HRESULT ignored = 0;
    Load(&ignored, !(FDeviceMgr && FDeviceMgr->DevicesLoaded()));
}

TDeviceManager::~TDeviceManager() { BeforeDisconnectOf(FDeviceMgr); }

HRESULT TDeviceManager::RefreshDevices(HRESULT* Result) { return Load(Result, true); }

HRESULT TDeviceManager::Load(HRESULT* Result, bool AFetch) {
    return RefreshCall(Result, [&] {
        if (!FDeviceMgr) NotAssigned("The client device manager");
        // A device known before keeps what the managers attached to it; a new one starts with
        // the same three empty collections until a manager attaches its own.
        ComPtr<TVideoSources> videoSources = ComNew<TVideoSources>();
        ComPtr<TAudioSources> audioSources = ComNew<TAudioSources>();
        ComPtr<TDetectors> detectors = ComNew<TDetectors>();
        ComPtr<TDevices> devices = ComNew<TDevices>();
        const ComPtr<IDevicesEx> previous = FDevices.Get();
        if (AFetch) FLoadError.Track([&] { FDeviceMgr->RefreshDevices(); });
        const TKWDeviceArray listed = FDeviceMgr->GetDevices();
        devices->Reserve(listed.size());
        std::unordered_set<const TDevice*> carried;
        for (const IKWDevicePtr& device : listed) {
            ComPtr<TDevice> made = ComNew<TDevice>(device, videoSources.Get(), detectors.Get(), audioSources.Get());
            if (device)
                if (ComPtr<IDeviceEx> earlier = FindDevice(previous.Get(), device->GetDeviceID()))
                    if (auto* own = dynamic_cast<TDevice*>(earlier.Get())) {
                        made->TakeCollectionsOf(*own);
                        carried.insert(own);
                    }
            devices->Add(made.Get());
        }
        FDevices.Exchange(devices.Get());
        // A device carried over is held only by whoever kept it (its items name the new object); one
        // the list lost is held by its items as they hold it, until the disconnect.
        if (const auto* earlier = dynamic_cast<const TDevices*>(previous.Get())) {
            std::lock_guard lock(FRetiredLock);
            earlier->ForEachItem([&](IDeviceEx* ADevice) {
                if (auto* own = dynamic_cast<TDevice*>(ADevice); own && !carried.contains(own))
                    FRetired.emplace_back(own);
            });
        }
    });
}

HRESULT TDeviceManager::get_Devices(IDevices** Value) {
    return ComGet(Value, [&] {
        ComPtr<IDevices> devices(FDevices.Get().Get());
        // A list never loaded is not an empty site: the caller learns why.
        FLoadError.CheckLoaded(devices != nullptr, "device list");
        return devices;
    });
}

void TDeviceManager::Disconnect() {
    TDisconnectable::Disconnect();
    DisconnectIfAny(FDevices.Get());
    std::vector<ComPtr<TDevice>> retired;
    {
        std::lock_guard lock(FRetiredLock);
        retired.swap(FRetired);
    }
    for (const ComPtr<TDevice>& device : retired) device->ReleaseCollections();
}

IKWDataPtr TDeviceManager::GetDebugData() {
    IKWDataPtr data = TDisconnectable::GetDebugData();
    WriteDebugTreeOf(data, "Devices", FDevices.Get());
    return data;
}

ComPtr<IDevicesEx> DevicesOf(IDeviceManagerEx* AManager) {
    ComPtr<IDevices> devices;
    if (!AManager || Failed(AManager->get_Devices(devices.ReleaseAndGetAddressOf()))) return nullptr;
    return devices.As<IDevicesEx>();
}

ComPtr<IDeviceEx> FindDevice(IDevicesEx* ADevices, const GUID& ADeviceID) {
    if (!ADevices) return nullptr;
    ComPtr<IDevice> device;
    if (Failed(ADevices->get_DeviceByID(&ADeviceID, device.ReleaseAndGetAddressOf()))) return nullptr;
    return device.As<IDeviceEx>();
}

}  // namespace kw::sdk

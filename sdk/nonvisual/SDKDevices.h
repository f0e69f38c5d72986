#pragma once
// The COM view of the site's devices: the device manager publishes one Device per client-side
// device; each device reads its properties live and carries the video sources, audio sources and
// detectors that the other managers attach to it.

#include <mutex>
#include <utility>
#include <vector>

#include "clientcommon/managers/KWClientDeviceMgr.h"
#include "sdk/nonvisual/SDKBase.h"
#include "sdk/nonvisual/SDKCollections.h"

namespace kw::sdk {

class TDevice final : public TDisconnectable, public IDeviceEx {
    KW_DUAL_OBJECT(TDisconnectable, IDeviceEx, IDevice)
    TDevice() = default;
    TDevice(IPtr<IKWDevice> ADevice, IVideoSourcesEx* AVideoSources, IDetectorsEx* ADetectors,
            IAudioSourcesEx* AAudioSources);
    ~TDevice() override;

    HRESULT get_DisplayName(BSTR* Value) override;
    HRESULT get_Description(BSTR* Value) override;
    HRESULT get_MACAddress(BSTR* Value) override;
    HRESULT get_VideoSources(IVideoSources** Value) override;
    HRESULT get_DeviceID(GUID* Value) override;
    HRESULT get_Detectors(IDetectors** Value) override;
    HRESULT get_Enabled(VARIANT_BOOL* Value) override;
    HRESULT get_DeviceState(DeviceState* Value) override;
    HRESULT get_NetworkAddress(NetworkAddress* Value) override;

    IPtr<IKWDevice> GetKWDevice() override;
    void SetVideoSources(IVideoSourcesEx* AVideoSources) override { FVideoSources.Exchange(AVideoSources); }
    void SetAudioSources(IAudioSourcesEx* AAudioSources) override { FAudioSources.Exchange(AAudioSources); }
    void SetDetectors(IDetectorsEx* ADetectors) override { FDetectors.Exchange(ADetectors); }
    IKWDataPtr GetDebugData() override;

    // The audio sources are held for the audio source manager but not published here.
    ComPtr<IAudioSourcesEx> AudioSources() const { return FAudioSources.Get(); }
    // The collections the managers attached to AEarlier, the object of the same device before a
    // refresh, with their items.
    void TakeCollectionsOf(const TDevice& AEarlier);
    // Lets the collections go: their items hold this device, so a device a refresh no longer
    // lists and its collections would otherwise keep each other.
    void ReleaseCollections();

private:
    IKWDevice& Device() const;

    IPtr<IKWDevice> FDevice;
    TSDKHolder<IVideoSourcesEx> FVideoSources;
    TSDKHolder<IAudioSourcesEx> FAudioSources;
    TSDKHolder<IDetectorsEx> FDetectors;
};

class TDeviceManager final : public TDisconnectable, public IDeviceManagerEx {
    KW_DUAL_OBJECT(TDisconnectable, IDeviceManagerEx, IDeviceManager)
    TDeviceManager() = default;
    // Publishes the client manager's list as the connect's first load left it (asking the server
    // again only when that load failed); a failure leaves Devices null, and get_Devices then fails
    // with it.
    explicit TDeviceManager(IPtr<IKWClientDeviceManager> ADeviceMgr);
    ~TDeviceManager() override;

    HRESULT RefreshDevices(HRESULT* Result) override;
    HRESULT get_Devices(IDevices** Value) override;
    void Disconnect() override;
    IKWDataPtr GetDebugData() override;

    // The published collection, or null before the first successful refresh.
    ComPtr<IDevicesEx> Devices() const { return FDevices.Get(); }

private:
    // The refresh, with or without asking the server first.
    HRESULT Load(HRESULT* Result, bool AFetch);
    IPtr<IKWClientDeviceManager> FDeviceMgr;
    TSDKHolder<IDevicesEx> FDevices;
    TListLoadError FLoadError;
    // The devices the refreshes no longer listed: an application may still hold them, so they let
    // their collections go only when the manager is disconnected. Only a device the site removed
    // joins; one a refresh carried over is not kept.
    std::mutex FRetiredLock;
    std::vector<ComPtr<TDevice>> FRetired;
};

// The collection a manager publishes now, or null.
ComPtr<IDevicesEx> DevicesOf(IDeviceManagerEx* AManager);
// The device of ADeviceID in ADevices, or null (also for a null collection).
ComPtr<IDeviceEx> FindDevice(IDevicesEx* ADevices, const GUID& ADeviceID);

// A refresh's groups of objects by device, in the order their devices first came, each with its
// device (null for none found): a site's thousands, looked up in one block of IDs.
template <class TCollection>
class TDeviceGroups {
public:
    struct TGroup {
        ComPtr<IDeviceEx> Device;
        ComPtr<TCollection> Objects;
    };
    void Reserve(size_t ACount) {
        FIndex.Reserve(ACount);
        FGroups.reserve(ACount);
    }
    // The device's group, and whether it was made now (with its collection; the caller sets its
    // device).
    std::pair<TGroup&, bool> Get(const GUID& ADeviceID) {
        const auto [at, added] = FIndex.Emplace(ADeviceID, FGroups.size());
        if (added) FGroups.push_back({nullptr, ComNew<TCollection>()});
        return {FGroups[at], added};
    }
    // Each group whose device was found goes to it through ASetGroup, in order; then every other
    // device of ADevices gets an empty one, instead of keeping the group of an earlier refresh
    // (the device's last entry went).
    template <class TSetGroup>
    void Publish(IDevicesEx* ADevices, TSetGroup ASetGroup) const {
        for (const TGroup& group : FGroups)
            if (group.Device) (group.Device.Get()->*ASetGroup)(group.Objects.Get());
        const auto* listed = dynamic_cast<const TDevices*>(ADevices);
        if (!listed) return;
        ComPtr<TCollection> none;
        listed->ForEachItem([&](IDeviceEx* ADevice) {
            GUID deviceID{};
            if (!ADevice || Failed(ADevice->get_DeviceID(&deviceID)) || FIndex.Find(deviceID) != TIDIndex::cNone)
                return;
            if (!none) none = ComNew<TCollection>();
            (ADevice->*ASetGroup)(none.Get());
        });
    }

private:
    TIDIndex FIndex;
    std::vector<TGroup> FGroups;
};

// A manager's refresh: AMake(entry, its device or null) makes the object of each client entry;
// the collection of all of them goes to AAll, then every device of ADevices gets the group of its
// own through ASetGroup, an empty one when no entry is its own.
template <class TCollection, class TEntries, class TMake, class THolder, class TSetGroup>
void PublishByDevice(IDevicesEx* ADevices, const TEntries& AEntries, TMake&& AMake, THolder& AAll,
                     TSetGroup ASetGroup) {
    // Each device is looked up once, and kept beside its group.
    TDeviceGroups<TCollection> groups;
    groups.Reserve(AEntries.size());
    ComPtr<TCollection> all = ComNew<TCollection>();
    all->Reserve(AEntries.size());
    for (const auto& entry : AEntries) {
        const TGUID deviceID = entry->GetDeviceID();
        auto [group, added] = groups.Get(deviceID);
        if (added) group.Device = FindDevice(ADevices, deviceID);
        auto object = AMake(entry, group.Device.Get());
        group.Objects->Add(object.Get());
        all->Add(object.Get());
    }
    AAll.Exchange(all.Get());
    groups.Publish(ADevices, ASetGroup);
}

}  // namespace kw::sdk

#pragma once
// The site's devices as the client sees them: each device's static description and its live
// connection status, merged in place on every refresh, with notifications when the list was
// reloaded or one device's status changed; and the base of the managers of a device's sub-devices
// (cameras, inputs and outputs, audio sources), which reload themselves after every device refresh.

#include <algorithm>
#include <mutex>
#include <vector>

#include "clientcommon/site/KWClientSiteComponent.h"
#include "clientcommon/managers/KWDeviceCommon.h"
#include "clientcommon/managers/KWPackedValues.h"
#include "common/KWList.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWClientDeviceManager, EKWClientSiteComponent);

class IKWDevice : public virtual IKWPackedCustomKWDataObject {
public:
    KW_IID("{E5E799DB-4CBF-40E6-B4AD-2F853C953549}");
    virtual TGUID GetDeviceID() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual std::string GetDescription() = 0;
    virtual std::string GetDeviceClass() = 0;
    virtual TMACAddress GetMACAddress() = 0;
    virtual bool GetEnabled() = 0;
    virtual bool GetLocked() = 0;
    virtual TUTCTime GetRegisterTime() = 0;
    virtual TGUID GetServerID() = 0;
    virtual TGUID GetCurrentServerID() = 0;
    virtual TKWExternalAddress GetExternalAddress() = 0;
    virtual TKWNetworkAddress GetNetworkAddress() = 0;
    virtual TKWServerInfo GetServerInfo() = 0;
    virtual std::string GetProductName() = 0;
    virtual std::string GetProductClass() = 0;
    virtual TKWDeviceStatus GetDeviceStatus() = 0;
    virtual TKWDeviceConnectError GetConnectError() = 0;
    virtual TKWDeviceTCPStatus GetTCPStatus() = 0;
    virtual int32_t GetAttemptCounter() = 0;
    virtual int32_t GetWaitInSeconds() = 0;
    virtual void SetStatus(const IKWDataPtr& AData) = 0;
    virtual int32_t GetCameraCount() = 0;
    virtual bool ContainsCamera(const TGUID& ACameraID) = 0;
    virtual std::vector<TGUID> GetCameraIDs() = 0;
};
using IKWDevicePtr = IPtr<IKWDevice>;
using TKWDeviceArray = std::vector<IKWDevicePtr>;

// The values lie in the device itself, under its one lock: a site of 10,000 cameras holds one
// device each, and a guarded holder per value (35 of them, with their groups) made a device take
// about 11 KB and dozens of allocations. They load, save, compare and reset as those holders did,
// under the same tree keys and in the same order.
class TKWDevice : public TKWPackedValuesObject, public IKWDevice {
    KW_INTERFACES(TKWPackedCustomKWDataObject, IKWDevice)
public:
    explicit TKWDevice(TKWSynchronType ASynchronType = stCS);

    // The description and the sub-device lists; the status stays as it is. The other walks go
    // over the description and the status.
    using TKWPackedValuesObject::LoadFromKWData;
    void LoadFromKWData(const IKWDataPtr& AData) override;

    TGUID GetDeviceID() override { return Read(FDeviceID); }
    std::string GetDisplayName() override { return Read(FDisplayName); }
    std::string GetDescription() override { return Read(FDescription); }
    std::string GetDeviceClass() override { return Read(FDeviceClass); }
    TMACAddress GetMACAddress() override { return Read(FMACAddress); }
    bool GetEnabled() override { return Read(FEnabled); }
    bool GetLocked() override { return Read(FLocked); }
    TUTCTime GetRegisterTime() override { return Read(FRegisterTime); }
    TGUID GetServerID() override { return Read(FServerID); }
    TGUID GetCurrentServerID() override { return Read(FCurrentServerID); }
    TKWExternalAddress GetExternalAddress() override { return Read(FExternalAddress); }
    // The external address when it is enabled and not static, else the internal one when valid,
    // else an empty address.
    TKWNetworkAddress GetNetworkAddress() override;
    TKWServerInfo GetServerInfo() override { return Read(FServerInfo); }
    std::string GetProductName() override { return Read(FProductName); }
    std::string GetProductClass() override { return Read(FProductClass); }
    TKWDeviceStatus GetDeviceStatus() override { return static_cast<TKWDeviceStatus>(Read(FDeviceStatus)); }
    TKWDeviceConnectError GetConnectError() override { return static_cast<TKWDeviceConnectError>(Read(FConnectError)); }
    TKWDeviceTCPStatus GetTCPStatus() override { return static_cast<TKWDeviceTCPStatus>(Read(FTCPStatus)); }
    int32_t GetAttemptCounter() override { return Read(FAttemptCounter); }
    int32_t GetWaitInSeconds() override { return Read(FWaitInSeconds); }
    void SetStatus(const IKWDataPtr& AData) override;
    int32_t GetCameraCount() override;
    bool ContainsCamera(const TGUID& ACameraID) override;
    std::vector<TGUID> GetCameraIDs() override;
    TKWSubDeviceDescriptorArray GetCameras();
    TKWSubDeviceDescriptorArray GetAlarms();
    TKWSubDeviceDescriptorArray GetIOs();

protected:
    void VisitValues(TKWPackedAnyVisitor AVisitor) override;

private:
    // Calls AVisitor for each value of the description, or of the status, in tree order; the
    // values of a nested tree through AVisitor.Group.
    template <class V>
    void VisitDescription(V& AVisitor);
    template <class V>
    void VisitStatus(V& AVisitor);
    // The description, then the status.
    template <class V>
    void VisitAll(V& AVisitor) {
        VisitDescription(AVisitor);
        VisitStatus(AVisitor);
    }

    // Description
    TGUID FDeviceID, FServerID, FCurrentServerID;
    std::string FDisplayName, FDescription, FDeviceClass, FProductName, FProductClass;
    TMACAddress FMACAddress{};
    bool FEnabled = false, FLocked = false;
    TUTCTime FRegisterTime = 0;
    TKWExternalAddress FExternalAddress;
    TKWServerInfo FServerInfo;
    // Status (an enumeration reads -1 until it is loaded)
    int32_t FDeviceStatus = -1, FConnectError = -1, FTCPStatus = -1;
    int32_t FAttemptCounter = 0, FWaitInSeconds = 0;
    bool FInternalAddressValid = false;
    int32_t FInternalIP = 0, FInternalSubnet = 0, FInternalGateway = 0, FInternalTCPPort = 0;
    std::mutex FSubDevicesLock;
    TKWSubDeviceDescriptorArray FCameras, FAlarms, FIOs;
};

class IKWClientDeviceManager;
using IKWClientDeviceManagerPtr = IPtr<IKWClientDeviceManager>;

class IKWDeviceListRefreshCallback : public virtual IInterface {
public:
    KW_IID("{FE4B756A-DF5F-4F95-8D34-A7710818C152}");
    virtual void DeviceListRefreshed(const IKWClientDeviceManagerPtr& ADeviceManager) = 0;
};
using IKWDeviceListRefreshCallbackPtr = IPtr<IKWDeviceListRefreshCallback>;

// A state-change handler; the owner pointer identifies it for unsubscribing.
struct TKWDeviceStateChangeEvent {
    const void* Owner = nullptr;
    std::function<void(const IKWDevicePtr& ADevice)> Handler;
};

class IKWClientDeviceManager : public virtual IKWClientSiteComponent {
public:
    KW_IID("{3ED20A9F-7CD6-4F2D-A5A7-55D1A9F5C593}");
    virtual void RefreshDevices() = 0;
    // True while the list holds the last refresh's answer (a refresh completed, none failed since).
    virtual bool DevicesLoaded() = 0;
    virtual TKWDeviceArray GetDevices() = 0;
    virtual IKWDevicePtr GetDevice(const TGUID& ADeviceID) = 0;
    virtual IKWDevicePtr GetVerifiedDevice(const TGUID& ADeviceID) = 0;
    virtual IKWDevicePtr GetDeviceByCameraID(const TGUID& ACameraID) = 0;
    virtual IKWDataPtr ExecuteDirectCommand(const TGUID& AServerID, const TGUID& ADeviceID, const std::string& ACommand,
                                            const IKWDataPtr& AData) = 0;
    virtual void SubscribeDeviceStateChange(const TKWDeviceStateChangeEvent& AEvent) = 0;
    virtual void UnSubscribeDeviceStateChange(const void* AOwner) = 0;
    virtual void SubscribeRefreshDevices(const IKWDeviceListRefreshCallbackPtr& ACallback) = 0;
    virtual void UnSubscribeRefreshDevices(const IKWDeviceListRefreshCallbackPtr& ACallback) = 0;
};

class TKWClientDeviceManager : public TKWClientSiteComponent, public IKWClientDeviceManager {
    KW_INTERFACES(TKWClientSiteComponent, IKWClientDeviceManager)
public:
    explicit TKWClientDeviceManager(const IKWSiteConnectionPtr& ASiteConnection);
    static std::string ComponentID() { return "DeviceManager"; }
    std::string ClassComponentID() const override { return ComponentID(); }

    void AfterConnected() override;
    void BeforeDisconnect() override;
    void ProcessNotification(const std::string& ACommand, const IKWDataPtr& AData) override;
    IKWDataPtr GetDebugData() override;

    void RefreshDevices() override;
    bool DevicesLoaded() override { return FLoaded.Loaded(); }
    TKWDeviceArray GetDevices() override;
    IKWDevicePtr GetDevice(const TGUID& ADeviceID) override;
    IKWDevicePtr GetVerifiedDevice(const TGUID& ADeviceID) override;
    IKWDevicePtr GetDeviceByCameraID(const TGUID& ACameraID) override;
    IKWDataPtr ExecuteDirectCommand(const TGUID& AServerID, const TGUID& ADeviceID, const std::string& ACommand,
                                    const IKWDataPtr& AData) override;
    void SubscribeDeviceStateChange(const TKWDeviceStateChangeEvent& AEvent) override;
    void UnSubscribeDeviceStateChange(const void* AOwner) override;
    void SubscribeRefreshDevices(const IKWDeviceListRefreshCallbackPtr& ACallback) override;
    void UnSubscribeRefreshDevices(const IKWDeviceListRefreshCallbackPtr& ACallback) override;

    // Merges a "GetDeviceList" answer into the list (the refresh without its server call).
    void MergeDeviceList(const IKWDataPtr& AReply);

private:
    IKWSortedListPtr<TGUID, IPtr<IInterface>> FDevices;
    TKWListLoadState FLoaded;
    std::mutex FEventsLock;
    std::vector<IKWDeviceListRefreshCallbackPtr> FDeviceRefreshEvents;
    std::vector<TKWDeviceStateChangeEvent> FDeviceStateChangeEvents;
};

class IKWClientSubDeviceManager : public virtual IKWClientSiteComponent {
public:
    KW_IID("{EBBAEF66-F103-4F47-917A-870D6C4DC071}");
    // True while the list holds the last refresh's answer (a refresh completed, none failed since).
    virtual bool ListLoaded() = 0;
};

// Subscribes itself to the device manager's refreshes at creation and unsubscribes before the
// site disconnects; subclasses reload their own lists in DeviceListRefreshed, through FLoaded.
class TKWClientSubDeviceManager : public TKWClientSiteComponent,
                                  public IKWDeviceListRefreshCallback,
                                  public virtual IKWClientSubDeviceManager {
    KW_INTERFACES(TKWClientSiteComponent, IKWDeviceListRefreshCallback, IKWClientSubDeviceManager)
public:
    TKWClientSubDeviceManager(const IKWSiteConnectionPtr& ASiteConnection, const IKWClientDeviceManagerPtr& ADeviceManager);
    ~TKWClientSubDeviceManager() override;
    // Loads the list unless the device manager's first load, just before, has reloaded it.
    void AfterConnected() override;
    void BeforeDisconnect() override;
    void DeviceListRefreshed(const IKWClientDeviceManagerPtr&) final { DeviceListRefreshed(); }
    bool ListLoaded() override { return FLoaded.Loaded(); }

protected:
    // Subclass constructors end with this (subscription and attachment to the site connection).
    void AttachSubDeviceManager();
    virtual void DeviceListRefreshed() = 0;
    IKWClientDeviceManagerPtr FDeviceManager;
    TKWListLoadState FLoaded;
};

// The managers keep their objects in GUID-keyed lists of interfaces; these read them as the
// interface they hold.
template <class I, class L>
IPtr<I> FindListObject(const L& AList, const TGUID& AID) {
    IPtr<IInterface> found;
    return AList->TryGetObject(AID, found) ? found.template Query<I>() : nullptr;
}
template <class I, class L>
std::vector<IPtr<I>> ListObjects(const L& AList) {
    std::vector<IPtr<I>> objects;
    for (const auto& object : AList->GetObjects()) objects.push_back(object.template Query<I>());
    return objects;
}
// Holds a list's lock for a scope.
template <class L>
class TKWListLock {
public:
    explicit TKWListLock(const L& AList) : FList(AList) { FList->Lock(); }
    ~TKWListLock() { FList->Unlock(); }
    TKWListLock(const TKWListLock&) = delete;
    TKWListLock& operator=(const TKWListLock&) = delete;

private:
    const L& FList;
};
// Deletes, from the last entry down, every entry whose ID is not in ASortedIDs.
template <class L>
void DeleteUnlistedEntries(const L& AList, const std::vector<TGUID>& ASortedIDs) {
    for (int32_t i = AList->GetCount() - 1; i >= 0; --i)
        if (!std::binary_search(ASortedIDs.begin(), ASortedIDs.end(), AList->GetItem(i))) AList->Delete(i);
}

// The request of a direct command: {"Command", "DeviceID", "Data"}.
IKWDataPtr DirectCommandRequest(const TGUID& ADeviceID, const std::string& ACommand, const IKWDataPtr& AData);

// The device manager of a site connection (none when it has none).
IKWClientDeviceManagerPtr SiteDeviceManager(const IKWSiteConnectionPtr& ASiteConnection);

}  // namespace kw

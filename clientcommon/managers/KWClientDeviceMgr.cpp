/*
 * Keeps the client's copy of a site's device list in step with the server and provides the base
 * for managers whose lists depend on it. A refresh runs on connecting and on a DeviceListChanged
 * notification: it fetches the list, merges it into a list sorted by GUID and then calls the
 * subscribed sub-device managers. DeviceStatusChanged updates a single device and calls the state
 * handlers. Devices that stay listed keep their objects, so callers see new values through the
 * pointers they hold. Subscriber lists are copied under FEventsLock and called after it is
 * released.
 */
#include "clientcommon/managers/KWClientDeviceMgr.h"

#include <algorithm>
#include <arpa/inet.h>

#include "clientcommon/managers/KWPackedValues.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "common/KWDebugOutput.h"

namespace kw {

namespace {

// Limits both the device list request and direct commands to a device.
constexpr int32_t cDeviceTimeout = 300;

// An entry without an ID is still listed, with a default GUID, and one without an Enabled value
// counts as disabled.
TKWSubDeviceDescriptorArray ReadSubDevices(const IKWDataPtr& ASubDevices, std::string_view AName) {
    TKWSubDeviceDescriptorArray list;
    for (const auto& entry : NestedTrees(FindSubTree(ASubDevices, AName)))
        list.push_back({entry->ReadGUID("SubDeviceID", TGUID{}), entry->ReadBoolean("Enabled", false)});
    return list;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TKWDevice

TKWDevice::TKWDevice(TKWSynchronType ASynchronType) : TKWPackedValuesObject(ASynchronType) {}

// The one table of a device's descriptive values, tying each key and kind to its member. Loading
// and the general walk in VisitValues both go through it, so a new value needs one line here. The
// kind has to suit the member it is paired with.
template <class V>
void TKWDevice::VisitDescription(V& AVisitor) {
    using K = TKWPackedValueKind;
    AVisitor.Value({K::GUID, "DeviceID", &FDeviceID});
    AVisitor.Value({K::Text, "Name", &FDisplayName});
    AVisitor.Value({K::Text, "Description", &FDescription});
    AVisitor.Value({K::String, "DeviceClass", &FDeviceClass});
    AVisitor.Value({K::MAC, "MAC", &FMACAddress});
    AVisitor.Value({K::Boolean, "Enabled", &FEnabled});
    AVisitor.Value({K::Boolean, "Locked", &FLocked});
    AVisitor.Value({K::UTCTime, "RegisterTime", &FRegisterTime});
    AVisitor.Value({K::GUID, "ServerID", &FServerID});
    AVisitor.Value({K::GUID, "CurrentServerID", &FCurrentServerID});
    AVisitor.Group("Device", [&](auto& AIn) {
        AIn.Value({K::Text, "ProductName", &FProductName});
        AIn.Value({K::String, "ProductClass", &FProductClass});
    });
    // A group is a subtree with its own names: this Enabled is ExternalAddress/Enabled and does
    // not clash with the device's own. The same holds for ServerID under ServerInfo.
    AVisitor.Group("ExternalAddress", [&](auto& AIn) {
        AIn.Value({K::Boolean, "Enabled", &FExternalAddress.Enabled});
        AIn.Value({K::Boolean, "UseStaticIP", &FExternalAddress.UseStaticIP});
        AIn.Value({K::Text, "IP", &FExternalAddress.IP});
        AIn.Value({K::Integer, "TCPPort", &FExternalAddress.TCPPort});
    });
    AVisitor.Group("ServerInfo", [&](auto& AIn) {
        AIn.Value({K::GUID, "ServerID", &FServerInfo.ServerID});
        AIn.Value({K::Text, "ServerName", &FServerInfo.ServerName});
        AIn.Value({K::Text, "ServerIP", &FServerInfo.ServerIP});
        AIn.Value({K::Integer, "ServerTCP", &FServerInfo.ServerTCP});
    });
}

// Status values have a walk of their own because they arrive separately. Loading a description
// therefore leaves the status alone, and a status message leaves the name and addresses alone.
template <class V>
void TKWDevice::VisitStatus(V& AVisitor) {
    using K = TKWPackedValueKind;
    AVisitor.Value({K::Enum, "DeviceStatus", &FDeviceStatus, TypeInfo<TKWDeviceStatus>()});
    AVisitor.Value({K::Enum, "ConnectError", &FConnectError, TypeInfo<TKWDeviceConnectError>()});
    AVisitor.Group("TCPStatus", [&](auto& AIn) {
        AIn.Value({K::Enum, "Status", &FTCPStatus, TypeInfo<TKWDeviceTCPStatus>()});
        AIn.Value({K::Integer, "AttemptCount", &FAttemptCounter});
        AIn.Value({K::Integer, "WaitInSeconds", &FWaitInSeconds});
    });
    AVisitor.Group("NetworkAddress", [&](auto& AIn) {
        AIn.Value({K::Boolean, "Valid", &FInternalAddressValid});
        // The address parts lie one level deeper than the port: NetworkAddress/IPAddress/IP, but
        // NetworkAddress/TCPPort.
        AIn.Group("IPAddress", [&](auto& AAddress) {
            AAddress.Value({K::Integer, "IP", &FInternalIP});
            AAddress.Value({K::Integer, "Subnet", &FInternalSubnet});
            AAddress.Value({K::Integer, "Gateway", &FInternalGateway});
        });
        AIn.Value({K::Integer, "TCPPort", &FInternalTCPPort});
    });
}

// Values and sub-devices are stored under two different locks, one after the other, so another
// thread may for a moment see the new name with the old cameras. The three arrays are parsed first
// and swapped in together, which keeps the lock short and the arrays from the same answer.
void TKWDevice::LoadFromKWData(const IKWDataPtr& AData) {
    LoadValues(AData, [this](auto& AVisitor) { VisitDescription(AVisitor); });
    IKWDataPtr subDevices = FindSubTree(AData, "DeviceSubDevices");
    TKWSubDeviceDescriptorArray cameras = ReadSubDevices(subDevices, "Cameras");
    TKWSubDeviceDescriptorArray alarms = ReadSubDevices(subDevices, "Alarms");
    TKWSubDeviceDescriptorArray ios = ReadSubDevices(subDevices, "IOs");
    std::lock_guard<std::mutex> guard(FSubDevicesLock);
    FCameras = std::move(cameras);
    FAlarms = std::move(alarms);
    FIOs = std::move(ios);
}

void TKWDevice::SetStatus(const IKWDataPtr& AData) {
    LoadValues(AData, [this](auto& AVisitor) { VisitStatus(AVisitor); });
}

void TKWDevice::VisitValues(TKWPackedAnyVisitor AVisitor) {
    // A member template cannot be virtual, so the visitor comes in as a variant of pointers and
    // std::visit restores its static type for the templates above.
    std::visit([this](auto* AWalk) { VisitAll(*AWalk); }, AVisitor);
}

TKWNetworkAddress TKWDevice::GetNetworkAddress() {
    int32_t ip = 0, port = 0;
    {
        // The lock covers only the reading of the members. Address and port are copied together,
        // so they belong to the same status, and the conversion to text runs without the lock.
        TReadLock lock(*this);
        if (FExternalAddress.Enabled && !FExternalAddress.UseStaticIP) return {FExternalAddress.IP, FExternalAddress.TCPPort};
        if (!FInternalAddressValid) return {};
        ip = FInternalIP;
        port = FInternalTCPPort;
    }
    // The integer holds the address as it lies in memory: the first octet is the lowest byte.
    in_addr address{};
    // For example, 16777226 is 0x0100000A; on a little-endian machine its bytes lie as 10, 0, 0,
    // 1, the order s_addr expects, so no htonl is needed. A last octet of 128 or more makes the
    // integer negative, and the cast through uint32_t keeps its bits.
    address.s_addr = static_cast<in_addr_t>(static_cast<uint32_t>(ip));
    // INET_ADDRSTRLEN has room for the longest IPv4 text and its terminator. The buffer starts
    // zeroed, so a failed conversion would give an empty text.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return {text, port};
}

int32_t TKWDevice::GetCameraCount() {
    std::lock_guard<std::mutex> guard(FSubDevicesLock);
    return static_cast<int32_t>(FCameras.size());
}

bool TKWDevice::ContainsCamera(const TGUID& ACameraID) {
    std::lock_guard<std::mutex> guard(FSubDevicesLock);
    return std::any_of(FCameras.begin(), FCameras.end(), [&](const auto& c) { return c.SubDeviceID == ACameraID; });
}

std::vector<TGUID> TKWDevice::GetCameraIDs() {
    std::lock_guard<std::mutex> guard(FSubDevicesLock);
    std::vector<TGUID> ids;
    ids.reserve(FCameras.size());
    for (const auto& c : FCameras) ids.push_back(c.SubDeviceID);
    return ids;
}

// Returns a copy, as GetAlarms and GetIOs do, so callers can go through it without the lock while
// a refresh replaces the array.
TKWSubDeviceDescriptorArray TKWDevice::GetCameras() {
    std::lock_guard<std::mutex> guard(FSubDevicesLock);
    return FCameras;
}

TKWSubDeviceDescriptorArray TKWDevice::GetAlarms() {
    std::lock_guard<std::mutex> guard(FSubDevicesLock);
    return FAlarms;
}

TKWSubDeviceDescriptorArray TKWDevice::GetIOs() {
    std::lock_guard<std::mutex> guard(FSubDevicesLock);
    return FIOs;
}

// ---------------------------------------------------------------------------------------------
// TKWClientDeviceManager

TKWClientDeviceManager::TKWClientDeviceManager(const IKWSiteConnectionPtr& ASiteConnection)
    : TKWClientSiteComponent(ASiteConnection), FDevices(CreateKWSortedList<TGUID, IPtr<IInterface>>()) {
    // Attached only when FDevices exists, since connecting and notifications both work on that
    // list.
    Attach();
}

void TKWClientDeviceManager::AfterConnected() {
    // The base class goes first, so the list is requested only when its part of connecting is
    // done.
    TKWClientSiteComponent::AfterConnected();
    RefreshDevices();
}

void TKWClientDeviceManager::BeforeDisconnect() {
    {
        std::lock_guard<std::mutex> guard(FEventsLock);
        // Subscriptions end with the connection: whoever wants events after a new connection has
        // to subscribe again. The block releases the lock before the base class is called.
        FDeviceRefreshEvents.clear();
        FDeviceStateChangeEvents.clear();
    }
    TKWClientSiteComponent::BeforeDisconnect();
}

void TKWClientDeviceManager::RefreshDevices() {
    // A virtual site fetches no list here, and its refresh callbacks are not called either.
    if (GetVirtualSite()) return;
    // The merge is finished before any callback runs, so a sub-device manager that refreshes in
    // its callback finds the new devices.
    FLoaded.Track([&] { MergeDeviceList(CallCompressedRegisteredProc("GetDeviceList", nullptr, cDeviceTimeout)); });
    std::vector<IKWDeviceListRefreshCallbackPtr> callbacks;
    {
        std::lock_guard<std::mutex> guard(FEventsLock);
        // Calls are made from a copy because a callback may subscribe or unsubscribe, which takes
        // FEventsLock again and would deadlock if it were still held.
        callbacks = FDeviceRefreshEvents;
    }
    // One sub-device manager whose own refresh fails must not keep the others stale.
    IKWClientDeviceManagerPtr self(this);
    for (const auto& callback : callbacks) {
        try {
            callback->DeviceListRefreshed(self);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
}

// Works in stages: check the answer, sort and reduce its IDs, delete devices no longer listed,
// find or create the others, load them, and apply the statuses last. Nothing is changed before the
// answer is known to hold a list.
void TKWClientDeviceManager::MergeDeviceList(const IKWDataPtr& AReply) {
    IKWDataPtr status = FindSubTree(AReply, "Status");
    IKWDataPtr list = FindSubTree(AReply, "Devices");
    // An answer without its list is a failed refresh, not an empty site: the devices stay.
    if (!list) throw EKWClientDeviceManager("GetDeviceList: the server's answer holds no device list.");
    std::vector<IKWDataPtr> entries = NestedTrees(list);
    // Pairs each ID with its position in the answer, which leads back to the entry once the pairs
    // are sorted.
    std::vector<std::pair<TGUID, size_t>> wanted;
    wanted.reserve(entries.size());
    // Entries without a DeviceID all get the default GUID and so count as one device.
    for (size_t i = 0; i < entries.size(); ++i) wanted.emplace_back(entries[i]->ReadGUID("DeviceID", TGUID{}), i);
    // A device listed twice is taken from its first entry.
    std::stable_sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // For the IDs B, A, B the sorted pairs are (A,1), (B,0), (B,2), and (B,2) is dropped. This
    // needs the stable sort, as only the IDs are compared and equal ones must stay in the answer's
    // order.
    wanted.erase(std::unique(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                 wanted.end());
    std::vector<TGUID> ids;
    ids.reserve(wanted.size());
    for (const auto& entry : wanted) ids.push_back(entry.first);

    // Held to the end of the method, so others who take this lock do not see new devices before
    // they are loaded.
    TKWListLock lock(FDevices);
    // Afterwards the list holds only wanted IDs, so the walk below has only to find or insert.
    DeleteUnlistedEntries(FDevices, ids);
    // The list and the wanted IDs are both in GUID order: one walk finds or places every device.
    // The entries are loaded afterwards in the answer's order, the order they were read in and lie
    // in memory: taken in ID order, a large site's entries were each fetched from memory anew at
    // every level of their trees.
    std::vector<IKWDevicePtr> devices(entries.size());
    // Only moves forward. With A and D listed and A, B, D wanted, A is found at 0; for B it stops
    // at 1, where D lies, and B is inserted there; for D it steps past B and finds D at 2.
    int32_t index = 0;
    for (const auto& [id, entryIndex] : wanted) {
        // Caught for each device, so one that cannot be created leaves its slot null and the
        // others still get theirs.
        try {
            while (index < FDevices->GetCount() && FDevices->GetItem(index) < id) ++index;
            IKWDevicePtr device;
            if (index < FDevices->GetCount() && FDevices->GetItem(index) == id) {
                device = FDevices->GetObject(index).Query<IKWDevice>();
            } else {
                device = Create<TKWDevice, IKWDevice>(stCS);
                // Added while still empty; its values come in the loading loop below.
                FDevices->AddObject(id, IPtr<IInterface>(device));
            }
            devices[entryIndex] = std::move(device);
        } catch (const std::exception& e) {
            DebugPrintProcException(e);
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        // The slot is null for a repeated entry that was dropped and for a device whose creation
        // failed.
        if (devices[i]) {
            // A device whose entry fails to load stays in the list, and loading goes on with the
            // next one.
            try {
                devices[i]->LoadFromKWData(entries[i]);
            } catch (const std::exception& e) {
                DebugPrintProcException(e);
            }
        }
    }
    // Statuses come in groups, each holding one tree per device under the device's ID. They are
    // applied after the merge, so that a device new in this answer is already there to receive its
    // status.
    for (const auto& group : NestedTrees(status)) {
        for (int32_t i = 0; i < group->GetCount(); ++i) {
            // Values in a group that are not trees are no device statuses and are skipped without
            // a message.
            if (group->GetDataTypeByIndex(i) != dtKWData) continue;
            TGUID id;
            // A name that is no GUID and an ID that is not listed end the same way: device is
            // null, and the entry is logged and passed over.
            IKWDevicePtr device = TGUID::TryParse(group->GetName(i), id) ? FindListObject<IKWDevice>(FDevices, id) : nullptr;
            if (device)
                device->SetStatus(group->ReadKWData(i));
            else
                DebugPrintProcMsg("Invalid DeviceID.");
        }
    }
}

TKWDeviceArray TKWClientDeviceManager::GetDevices() { return ListObjects<IKWDevice>(FDevices); }

IKWDevicePtr TKWClientDeviceManager::GetDevice(const TGUID& ADeviceID) { return FindListObject<IKWDevice>(FDevices, ADeviceID); }

IKWDevicePtr TKWClientDeviceManager::GetVerifiedDevice(const TGUID& ADeviceID) {
    IKWDevicePtr device = GetDevice(ADeviceID);
    // For callers to whom an unknown ID is an error; GetDevice gives them null instead.
    if (!device) throw EKWClientDeviceManager("Invalid DeviceID.");
    return device;
}

// Searches a copy of the device list, and each device locks its own cameras only while it is
// asked. The first device holding the camera is returned, or null if none does.
IKWDevicePtr TKWClientDeviceManager::GetDeviceByCameraID(const TGUID& ACameraID) {
    for (const auto& device : GetDevices())
        if (device->ContainsCamera(ACameraID)) return device;
    return nullptr;
}

IKWDataPtr TKWClientDeviceManager::ExecuteDirectCommand(const TGUID& AServerID, const TGUID& ADeviceID,
                                                        const std::string& ACommand, const IKWDataPtr& AData) {
    // Goes to the server named by the caller; a null AData is sent as an empty tree.
    return CallRegisteredProcLocal(AServerID, "ExecuteDirectCommand", DirectCommandRequest(ADeviceID, ACommand, AData), cDeviceTimeout);
}

void TKWClientDeviceManager::ProcessNotification(const std::string& ACommand, const IKWDataPtr& AData) {
    if (ACommand == "DeviceStatusChanged") {
        IKWDevicePtr device = GetDevice(AData->ReadGUID("DeviceID", TGUID{}));
        // A status for a device that is not listed is dropped, and no handler hears of it.
        if (!device) return;
        // Without a Status tree the device is given an empty one, and the handlers are still
        // called.
        device->SetStatus(FindSubTree(AData, "Status") ? FindSubTree(AData, "Status") : CreateKWData());
        std::vector<TKWDeviceStateChangeEvent> handlers;
        {
            std::lock_guard<std::mutex> guard(FEventsLock);
            // Copied so that a handler may unsubscribe while it runs. One that is removed after
            // the copy was made can still be called this once.
            handlers = FDeviceStateChangeEvents;
        }
        // The device already has its new status here, so a handler can read it from the object it
        // is given.
        for (const auto& handler : handlers) handler.Handler(device);
    } else if (ACommand == "DeviceListChanged") {
        // The notification's own data is not used; the whole list is fetched again.
        RefreshDevices();
    }
}

IKWDataPtr TKWClientDeviceManager::GetDebugData() {
    IKWDataPtr data = TKWClientSiteComponent::GetDebugData();
    IKWDataPtr devices = data->WriteKWData("Devices");
    // Each device's data is filed under its ID, since names need not be unique.
    for (const auto& device : GetDevices()) devices->WriteKWData(device->GetDeviceID().ToString(), device->GetDebugData());
    return data;
}

void TKWClientDeviceManager::SubscribeDeviceStateChange(const TKWDeviceStateChangeEvent& AEvent) {
    std::lock_guard<std::mutex> guard(FEventsLock);
    FDeviceStateChangeEvents.push_back(AEvent);
}

void TKWClientDeviceManager::UnSubscribeDeviceStateChange(const void* AOwner) {
    std::lock_guard<std::mutex> guard(FEventsLock);
    // Removes every handler of this owner, so an owner with several subscriptions cannot drop just
    // one of them.
    std::erase_if(FDeviceStateChangeEvents, [&](const auto& e) { return e.Owner == AOwner; });
}

void TKWClientDeviceManager::SubscribeRefreshDevices(const IKWDeviceListRefreshCallbackPtr& ACallback) {
    std::lock_guard<std::mutex> guard(FEventsLock);
    // Subscribing twice is not prevented and leads to two calls for each refresh.
    FDeviceRefreshEvents.push_back(ACallback);
}

void TKWClientDeviceManager::UnSubscribeRefreshDevices(const IKWDeviceListRefreshCallbackPtr& ACallback) {
    std::lock_guard<std::mutex> guard(FEventsLock);
    auto it = std::find(FDeviceRefreshEvents.begin(), FDeviceRefreshEvents.end(), ACallback);
    // Takes back a single subscription, and an unknown callback is ignored.
    if (it != FDeviceRefreshEvents.end()) FDeviceRefreshEvents.erase(it);
}

// ---------------------------------------------------------------------------------------------
// TKWClientSubDeviceManager

TKWClientSubDeviceManager::TKWClientSubDeviceManager(const IKWSiteConnectionPtr& ASiteConnection,
                                                     const IKWClientDeviceManagerPtr& ADeviceManager)
    : TKWClientSiteComponent(ASiteConnection), FDeviceManager(ADeviceManager) {}

TKWClientSubDeviceManager::~TKWClientSubDeviceManager() = default;

// Kept apart from the constructor, during which the derived class does not exist yet and could not
// answer a callback. It is to be called once on the finished object, as a second call would
// subscribe it twice.
void TKWClientSubDeviceManager::AttachSubDeviceManager() {
    if (FDeviceManager) FDeviceManager->SubscribeRefreshDevices(IKWDeviceListRefreshCallbackPtr(this));
    Attach();
}

void TKWClientSubDeviceManager::AfterConnected() {
    TKWClientSiteComponent::AfterConnected();
    // The device manager's own refresh may already have called this manager and loaded its list.
    // The check avoids fetching it a second time.
    if (!ListLoaded()) DeviceListRefreshed();
}

void TKWClientSubDeviceManager::BeforeDisconnect() {
    // The device manager may have disconnected first and emptied its callbacks. Unsubscribing then
    // finds nothing and does no harm, so the order of the two does not matter.
    if (FDeviceManager) FDeviceManager->UnSubscribeRefreshDevices(IKWDeviceListRefreshCallbackPtr(this));
    TKWClientSiteComponent::BeforeDisconnect();
}

IKWDataPtr DirectCommandRequest(const TGUID& ADeviceID, const std::string& ACommand, const IKWDataPtr& AData) {
    IKWDataPtr request = CreateKWData();
    request->WriteString("Command", ACommand);
    request->WriteGUID("DeviceID", ADeviceID);
    // The Data key is written even without any data, as an empty tree.
    request->WriteKWData("Data", AData ? AData : CreateKWData());
    return request;
}

IKWClientDeviceManagerPtr SiteDeviceManager(const IKWSiteConnectionPtr& ASiteConnection) {
    // Gives null when there is no connection, which the sub-device managers accept: they check
    // FDeviceManager before using it.
    return ASiteConnection ? ASiteConnection->Manager(TKWSiteManagerKind::DeviceMgr).Query<IKWClientDeviceManager>()
                           : nullptr;
}

}  // namespace kw

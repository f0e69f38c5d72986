/*
 * Loads the list of input/output sub-devices from the site and answers lookups by device. A
 * refresh calls the site, turns each entry of the reply into a sub-device object and then swaps
 * the whole list under its lock. Each object guards its port lists with its own mutex, so a reader
 * may hold a sub-device while the manager replaces the list. Direct commands go to a named server
 * and do not touch the list.
 */
#include "clientcommon/managers/KWClientIOSubDeviceMgr.h"

#include "clientcommon/site/KWClientSiteMgr.h"

namespace kw {

namespace {

constexpr int32_t cIOTimeout = 300;

// Keeps the order of the entries. A port without an "Enabled" value counts as disabled.
std::vector<TKWIOSubDevice::TPort> ReadPorts(const IKWDataPtr& AData, std::string_view AName) {
    std::vector<TKWIOSubDevice::TPort> ports;
    for (const auto& item : NestedTrees(FindSubTree(AData, AName)))
        ports.push_back({item->ReadText("FactoryName"), item->ReadText("Description"), item->ReadBoolean("Enabled", false)});
    return ports;
}

}  // namespace

// Each field is created under its data name and then handed to FSynchronizer, through which
// LoadFromKWData fills it. A new field has to be added to both, or it keeps its initial value.
TKWIOSubDevice::TKWIOSubDevice() {
    FSubDeviceID = Create<TKWTSGUID>(stNRCS, "SubDeviceID");
    FDeviceID = Create<TKWTSGUID>(stNRCS, "DeviceID");
    FServerID = Create<TKWTSGUID>(stNRCS, "ServerID");
    FRegisteredServerID = Create<TKWTSGUID>(stNRCS, "RegisteredServerID");
    FSubDeviceIndex = Create<TKWTSInteger>(stCS, "SubDeviceIndex");
    FDeviceClass = Create<TKWTSString>(stCS, "DeviceClass");
    FDisplayName = Create<TKWTSText>(stCS, "DisplayName");
    FDescription = Create<TKWTSText>(stCS, "Description");
    FEnabled = Create<TKWTSBoolean>(stCS, "Enabled");
    FSynchronizer = Create<TKWPackedCustomKWDataObject>(stCS);
    FSynchronizer->Add({FSubDeviceID, FDeviceID, FServerID, FRegisteredServerID, FSubDeviceIndex, FDeviceClass,
                        FDisplayName, FDescription, FEnabled});
}

IKWIOSubDevicePtr TKWIOSubDevice::CreateFromKWData(const IKWDataPtr& AData) {
    IKWIOSubDevicePtr device = Create<TKWIOSubDevice, IKWIOSubDevice>();
    device->LoadFromKWData(AData);
    return device;
}

// The ports are read before the lock is taken, so it is held only for the two moves and both lists
// change together. The fields of FSynchronizer are loaded earlier and outside this lock.
void TKWIOSubDevice::LoadFromKWData(const IKWDataPtr& AData) {
    FSynchronizer->LoadFromKWData(AData);
    std::vector<TPort> inputs = ReadPorts(AData, "Inputs");
    std::vector<TPort> outputs = ReadPorts(AData, "Outputs");
    std::lock_guard<std::mutex> guard(FPortsLock);
    FInputs = std::move(inputs);
    FOutputs = std::move(outputs);
}

// The count is a snapshot. To walk the ports, take one copy from GetInputs instead of pairing it
// with an earlier count.
int32_t TKWIOSubDevice::GetInputCount() {
    std::lock_guard<std::mutex> guard(FPortsLock);
    return static_cast<int32_t>(FInputs.size());
}

int32_t TKWIOSubDevice::GetOutputCount() {
    std::lock_guard<std::mutex> guard(FPortsLock);
    return static_cast<int32_t>(FOutputs.size());
}

// Returns a copy made under the lock, so the caller can use it while a reload replaces the list.
std::vector<TKWIOSubDevice::TInputPort> TKWIOSubDevice::GetInputs() {
    std::lock_guard<std::mutex> guard(FPortsLock);
    return FInputs;
}

std::vector<TKWIOSubDevice::TOutputPort> TKWIOSubDevice::GetOutputs() {
    std::lock_guard<std::mutex> guard(FPortsLock);
    return FOutputs;
}

// ---------------------------------------------------------------------------------------------

TKWClientIOSubDeviceManager::TKWClientIOSubDeviceManager(const IKWSiteConnectionPtr& ASiteConnection,
                                                         const IKWClientDeviceManagerPtr& ADeviceManager)
    : TKWClientSubDeviceManager(ASiteConnection, ADeviceManager), FIOSubDevices(CreateKWKeyedList<TGUID, IPtr<IInterface>>()) {
    // FIOSubDevices is built in the initialiser list, so it exists before the device manager can
    // reach this object.
    AttachSubDeviceManager();
}

void TKWClientIOSubDeviceManager::RefreshIOSubDevices() {
    // A virtual site gets no call at all, and its list stays as it is.
    if (GetVirtualSite()) return;
    FLoaded.Track([&] { LoadIOSubDevices(); });
}

void TKWClientIOSubDeviceManager::LoadIOSubDevices() {
    IKWDataPtr reply = CallRegisteredProc("GetIOSubDeviceList", nullptr, cIOTimeout);
    IKWDataPtr list = FindSubTree(reply, "IOSubDevices");
    // An answer without its list is a failed refresh, not a site without inputs and outputs.
    if (!list) throw EKWClientIOSubDeviceManager("GetIOSubDeviceList: the server's answer holds no IO device list.");
    // Built before the list is touched, so that a bad entry leaves the old list.
    std::vector<IKWIOSubDevicePtr> devices;
    for (const auto& entry : NestedTrees(list))
        devices.push_back(TKWIOSubDevice::CreateFromKWData(entry));
    TKWListLock lock(FIOSubDevices);
    // Clearing and refilling happen under one lock, so whoever takes that lock never meets a
    // half-filled list.
    FIOSubDevices->Clear();
    for (const auto& device : devices) FIOSubDevices->AddObject(device->GetDeviceID(), IPtr<IInterface>(device));
}

IKWIOSubDevicePtr TKWClientIOSubDeviceManager::GetSubDeviceByDeviceID(const TGUID& ADeviceID) {
    return FindListObject<IKWIOSubDevice>(FIOSubDevices, ADeviceID);
}

// For callers that cannot go on without the sub-device: a failed lookup becomes an exception here
// instead of an empty pointer.
IKWIOSubDevicePtr TKWClientIOSubDeviceManager::GetVerifiedSubDeviceByDeviceID(const TGUID& ADeviceID) {
    IKWIOSubDevicePtr device = GetSubDeviceByDeviceID(ADeviceID);
    if (!device) throw EKWClientIOSubDeviceManager("Invalid DeviceID.");
    return device;
}

TKWIOSubDeviceArray TKWClientIOSubDeviceManager::GetIOSubDevices() { return ListObjects<IKWIOSubDevice>(FIOSubDevices); }

// AServerID chooses the server that runs the command. The device is not looked up in the local
// list first, so an ID unknown here is still sent.
IKWDataPtr TKWClientIOSubDeviceManager::ExecuteDirectCommand(const TGUID& AServerID, const TGUID& ADeviceID,
                                                             const std::string& ACommand, const IKWDataPtr& AData) {
    return CallRegisteredProcLocal(AServerID, "ExecuteDirectCommand", DirectCommandRequest(ADeviceID, ACommand, AData), cIOTimeout);
}

}  // namespace kw

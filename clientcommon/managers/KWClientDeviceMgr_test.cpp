#include "clientcommon/managers/KWClientDeviceMgr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "common/KWTestDebugLog.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

using namespace kw;
using namespace kw::testing;

namespace {

class TCountingCallback : public TKWInterfacedObject, public IKWDeviceListRefreshCallback {
    KW_INTERFACES(TKWInterfacedObject, IKWDeviceListRefreshCallback)
public:
    explicit TCountingCallback(bool AFail = false) : FFail(AFail) {}
    void DeviceListRefreshed(const IKWClientDeviceManagerPtr&) override {
        ++Calls;
        if (FFail) throw Exception("refresh failed");
    }
    std::atomic<int> Calls{0};

private:
    bool FFail;
};

class TKWClientDeviceManagerTest : public ::testing::Test {
protected:
    IKWClientDeviceManagerPtr Connect() {
        Fixture.Connect();
        return Fixture.Manager<IKWClientDeviceManager>(TKWSiteManagerKind::DeviceMgr);
    }
    TKWTestDeviceSite Fixture;
    TKWTestSite& Site = Fixture.Site;
};

TEST_F(TKWClientDeviceManagerTest, ListsTheSiteDevicesWithDescriptionStatusAndCameras) {
    IKWClientDeviceManagerPtr devices = Connect();
    const TKWTestSiteDescription description = Site.Description();
    ASSERT_EQ(devices->GetDevices().size(), 2u);
    const TKWTestDevice& box = description.Devices[0];
    IKWDevicePtr device = devices->GetVerifiedDevice(box.ID);
    EXPECT_EQ(device->GetDisplayName(), "Box");
    EXPECT_EQ(device->GetDeviceClass(), "TestBox");
    EXPECT_EQ(device->GetProductName(), "TestBox");
    EXPECT_EQ(MACAddressToInt64(device->GetMACAddress()), TestDeviceMAC(box.ID));
    EXPECT_EQ(device->GetServerID(), Site.ServerID(0));
    EXPECT_EQ(device->GetDeviceStatus(), dsOnline);
    EXPECT_EQ(device->GetTCPStatus(), dtsConnected);
    EXPECT_EQ(device->GetNetworkAddress().IP, "127.0.0.1");
    EXPECT_EQ(device->GetCameraCount(), 2);
    EXPECT_EQ(device->GetCameraIDs(), (std::vector<TGUID>{box.Cameras[0].ID, box.Cameras[1].ID}));
    EXPECT_EQ(devices->GetDeviceByCameraID(box.Cameras[1].ID), device);
    // Snapshots come in device-ID order.
    TKWDeviceArray all = devices->GetDevices();
    EXPECT_LT(all[0]->GetDeviceID(), all[1]->GetDeviceID());
}

TEST_F(TKWClientDeviceManagerTest, RunTimeChangesMergeIntoTheSameObjectsWithOneRefreshEach) {
    IKWClientDeviceManagerPtr devices = Connect();
    auto callback = Create<TCountingCallback>();
    devices->SubscribeRefreshDevices(IKWDeviceListRefreshCallbackPtr(callback.Get()));
    const TKWTestSiteDescription description = Site.Description();
    IKWDevicePtr box = devices->GetDevice(description.Devices[0].ID);

    TKWTestDevice added = TestDevice("Added", 1, 0, 0, 0);
    Site.AddDevice(added);
    ASSERT_TRUE(Eventually([&] { return callback->Calls == 1; }));
    EXPECT_EQ(devices->GetDevices().size(), 3u);
    EXPECT_EQ(devices->GetDevice(description.Devices[0].ID), box);  // kept, not rebuilt
    ASSERT_TRUE(devices->GetDevice(added.ID));

    ASSERT_TRUE(Site.RemoveDevice(description.Devices[1].ID));
    ASSERT_TRUE(Eventually([&] { return callback->Calls == 2; }));
    EXPECT_FALSE(devices->GetDevice(description.Devices[1].ID));
    EXPECT_EQ(devices->GetDevices().size(), 2u);

    ASSERT_TRUE(Site.RenameCamera(description.Devices[0].Cameras[0].ID, "Gate"));
    ASSERT_TRUE(Eventually([&] { return callback->Calls == 3; }));
    EXPECT_EQ(devices->GetDevice(description.Devices[0].ID), box);
    EXPECT_EQ(callback->Calls, 3);
    devices->UnSubscribeRefreshDevices(IKWDeviceListRefreshCallbackPtr(callback.Get()));
}

TEST_F(TKWClientDeviceManagerTest, StatusNotificationsUpdateTheDeviceAndReachTheHandlersOnce) {
    IKWClientDeviceManagerPtr devices = Connect();
    const TGUID boxID = Site.Description().Devices[0].ID;
    std::atomic<int> calls{0};
    std::vector<TGUID> seen;
    std::mutex seenLock;
    devices->SubscribeDeviceStateChange({this, [&](const IKWDevicePtr& ADevice) {
                                             std::lock_guard<std::mutex> guard(seenLock);
                                             seen.push_back(ADevice->GetDeviceID());
                                             ++calls;
                                         }});
    IKWDataPtr status = CreateKWData();
    status->WriteString("DeviceStatus", "dsOffline");
    status->WriteString("ConnectError", "dceInvalidPassword");
    Site.SetDeviceStatus(TGUID::NewGuid(), status);  // unknown: ignored
    Site.SetDeviceStatus(boxID, status);
    ASSERT_TRUE(Eventually([&] { return calls == 1; }));
    IKWDevicePtr box = devices->GetDevice(boxID);
    EXPECT_EQ(box->GetDeviceStatus(), dsOffline);
    EXPECT_EQ(box->GetConnectError(), dceInvalidPassword);
    // The status group was replaced as a whole; the description stays.
    EXPECT_EQ(box->GetNetworkAddress().IP, "");
    EXPECT_EQ(box->GetDisplayName(), "Box");
    {
        std::lock_guard<std::mutex> guard(seenLock);
        EXPECT_EQ(seen, std::vector<TGUID>{boxID});
    }
    devices->UnSubscribeDeviceStateChange(this);
}

TEST_F(TKWClientDeviceManagerTest, UnknownIDsAndTheDirectCommand) {
    IKWClientDeviceManagerPtr devices = Connect();
    const TGUID unknown = TGUID::NewGuid();
    EXPECT_FALSE(devices->GetDevice(unknown));
    EXPECT_FALSE(devices->GetDeviceByCameraID(unknown));
    try {
        devices->GetVerifiedDevice(unknown);
        FAIL() << "no exception";
    } catch (const EKWClientDeviceManager& e) {
        EXPECT_STREQ(e.what(), "Invalid DeviceID.");
    }

    const TGUID boxID = Site.Description().Devices[0].ID;
    IKWDataPtr data = CreateKWData();
    data->WriteInteger("Relay", 1);
    IKWDataPtr reply = devices->ExecuteDirectCommand(Site.ServerID(0), boxID, "Reboot", data);
    EXPECT_TRUE(reply->ReadBoolean("Executed", false));
    IKWDataPtr request = Site.LastData("DeviceManager", "ExecuteDirectCommand");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->ReadString("Command"), "Reboot");
    EXPECT_EQ(request->ReadGUID("DeviceID", TGUID{}), boxID);
    EXPECT_EQ(FindSubTree(request, "Data")->ReadInteger("Relay", 0), 1);
}

TEST_F(TKWClientDeviceManagerTest, AVirtualSiteIsNotAsked) {
    Site.SetVirtualSite(true);
    IKWClientDeviceManagerPtr devices = Connect();
    EXPECT_TRUE(devices->GetDevices().empty());
    EXPECT_EQ(Site.Calls("DeviceManager", "GetDeviceList"), 0);
}

TEST_F(TKWClientDeviceManagerTest, AFailingRefreshCallbackIsLoggedAndTheOthersStillRun) {
    IKWClientDeviceManagerPtr devices = Connect();
    auto failing = Create<TCountingCallback>(true);
    auto next = Create<TCountingCallback>();
    devices->SubscribeRefreshDevices(IKWDeviceListRefreshCallbackPtr(failing.Get()));
    devices->SubscribeRefreshDevices(IKWDeviceListRefreshCallbackPtr(next.Get()));
    TTestDebugLog log;
    devices->RefreshDevices();
    EXPECT_EQ(failing->Calls, 1);
    EXPECT_EQ(next->Calls, 1);
    EXPECT_EQ(log.Count("refresh failed"), 1);
    devices->UnSubscribeRefreshDevices(IKWDeviceListRefreshCallbackPtr(failing.Get()));
    devices->UnSubscribeRefreshDevices(IKWDeviceListRefreshCallbackPtr(next.Get()));
}

// A device tree with the given sub-device lists and an external address.
IKWDataPtr DeviceTree(const TGUID& AID, bool AWithSubDevices) {
    IKWDataPtr device = CreateKWData();
    device->WriteGUID("DeviceID", AID);
    device->WriteText("Name", "D");
    if (AWithSubDevices) {
        IKWDataPtr cameras = device->WriteKWData("DeviceSubDevices")->WriteKWData("Cameras");
        IKWDataPtr camera = cameras->AddKWData();
        camera->WriteGUID("SubDeviceID", AID);
    }
    return device;
}

TEST(TKWClientDeviceManagerMerge, BadStatusItemsAreLoggedAndMissingSubDeviceListsAreEmpty) {
    auto manager = Create<TKWClientDeviceManager>(IKWSiteConnectionPtr());
    auto device = [&](const TGUID& AID) { return dynamic_cast<TKWDevice*>(manager->GetDevice(AID).Get()); };
    const TGUID a = TGUID::NewGuid(), b = TGUID::NewGuid();
    IKWDataPtr reply = CreateKWData();
    IKWDataPtr list = reply->WriteKWData("Devices");
    list->AddKWData(DeviceTree(a, true));
    list->AddKWData(DeviceTree(b, false));
    IKWDataPtr status = reply->WriteKWData("Status")->AddKWData();
    status->WriteKWData(TGUID::NewGuid().ToString())->WriteString("DeviceStatus", "dsOnline");
    status->WriteKWData(b.ToString())->WriteString("DeviceStatus", "dsInitializing");
    TTestDebugLog log;
    manager->MergeDeviceList(reply);
    EXPECT_EQ(log.Count("Invalid DeviceID."), 1);
    EXPECT_EQ(manager->GetDevice(b)->GetDeviceStatus(), dsInitializing);
    EXPECT_EQ(manager->GetDevice(b)->GetCameraCount(), 0);
    EXPECT_TRUE(manager->GetDevice(a)->ContainsCamera(a));
    EXPECT_FALSE(device(a)->GetCameras()[0].Enabled);  // "Enabled" defaults to false
}

// An answer that does not hold the list fails the refresh for its caller and keeps the devices.
TEST(TKWClientDeviceManagerMerge, AnAnswerWithoutItsListFailsTheRefresh) {
    auto manager = Create<TKWClientDeviceManager>(IKWSiteConnectionPtr());
    const TGUID a = TGUID::NewGuid();
    IKWDataPtr good = CreateKWData();
    good->WriteKWData("Devices")->AddKWData(DeviceTree(a, true));
    manager->MergeDeviceList(good);
    IKWDataPtr missing = CreateKWData();
    IKWDataPtr notATree = CreateKWData();
    notATree->WriteString("Devices", "garbage");
    for (const IKWDataPtr& reply : {missing, notATree}) {
        EXPECT_THROW(manager->MergeDeviceList(reply), EKWClientDeviceManager);
        EXPECT_TRUE(manager->GetDevice(a));
    }
}

// A device composed of the library's guarded holders, one per value, under the same keys: what
// the device's values must load, save, compare and reset like.
struct TReferenceDevice {
    IPtr<TKWPackedCustomKWDataObject> Description = Create<TKWPackedCustomKWDataObject>(stCS);
    IPtr<TKWPackedCustomKWDataObject> Status = Create<TKWPackedCustomKWDataObject>(stCS);
    IPtr<TKWPackedCustomKWDataObject> Whole = Create<TKWPackedCustomKWDataObject>(stCS);
    TKWExternalAddress External;
    TKWServerInfo Server;
    TReferenceDevice() {
        auto group = [](const char* AName, const std::vector<IKWSynchronizedCustomKWDataObjectPtr>& AMembers) {
            auto pack = Create<TKWPackedKWDataObject>(stCS, AName);
            pack->Add(AMembers);
            return pack;
        };
        Description->Add({Create<TKWTSGUID>(stNRCS, "DeviceID"), Create<TKWTSText>(stNRCS, "Name"),
                          Create<TKWTSText>(stNRCS, "Description"), Create<TKWTSString>(stNRCS, "DeviceClass"),
                          Create<TKWTSMACAddress>(stNRCS, "MAC"), Create<TKWTSBoolean>(stNRCS, "Enabled"),
                          Create<TKWTSBoolean>(stNRCS, "Locked"), Create<TKWTSUTCTime>(stNRCS, "RegisterTime"),
                          Create<TKWTSGUID>(stNRCS, "ServerID"), Create<TKWTSGUID>(stNRCS, "CurrentServerID"),
                          group("Device", {Create<TKWTSText>(stNRCS, "ProductName"), Create<TKWTSString>(stNRCS, "ProductClass")}),
                          group("ExternalAddress", {Create<TKWTSBooleanRef>(&External.Enabled, "Enabled", stNRCS),
                                                    Create<TKWTSBooleanRef>(&External.UseStaticIP, "UseStaticIP", stNRCS),
                                                    Create<TKWTSTextRef>(&External.IP, "IP", stNRCS),
                                                    Create<TKWTSIntegerRef>(&External.TCPPort, "TCPPort", stNRCS)}),
                          group("ServerInfo", {Create<TKWTSGUIDRef>(&Server.ServerID, "ServerID", stNRCS),
                                               Create<TKWTSTextRef>(&Server.ServerName, "ServerName", stNRCS),
                                               Create<TKWTSTextRef>(&Server.ServerIP, "ServerIP", stNRCS),
                                               Create<TKWTSIntegerRef>(&Server.ServerTCP, "ServerTCP", stNRCS)})});
        Status->Add({Create<TKWTSEnum>(TypeInfo<TKWDeviceStatus>(), "DeviceStatus", stNRCS),
                     Create<TKWTSEnum>(TypeInfo<TKWDeviceConnectError>(), "ConnectError", stNRCS),
                     group("TCPStatus", {Create<TKWTSEnum>(TypeInfo<TKWDeviceTCPStatus>(), "Status", stNRCS),
                                         Create<TKWTSInteger>(stNRCS, "AttemptCount"), Create<TKWTSInteger>(stNRCS, "WaitInSeconds")}),
                     group("NetworkAddress", {Create<TKWTSBoolean>(stNRCS, "Valid"),
                                              group("IPAddress", {Create<TKWTSInteger>(stNRCS, "IP"), Create<TKWTSInteger>(stNRCS, "Subnet"),
                                                                  Create<TKWTSInteger>(stNRCS, "Gateway")}),
                                              Create<TKWTSInteger>(stNRCS, "TCPPort")})});
        Whole->Add(Description, Status);
    }
};

// Runs AStep on both and expects the same outcome: both throw, or neither does and both then
// save the same bytes.
template <class F>
void ExpectSameStep(const char* AStep, TKWDevice& ADevice, TReferenceDevice& AReference, F&& AWork) {
    SCOPED_TRACE(AStep);
    std::string thrown, expected;
    try {
        AWork(ADevice, AReference, false);
    } catch (const std::exception& e) {
        thrown = e.what();
    }
    try {
        AWork(ADevice, AReference, true);
    } catch (const std::exception& e) {
        expected = e.what();
    }
    EXPECT_EQ(thrown, expected);
    EXPECT_EQ(ADevice.SaveToKWData()->SaveToBytes(), AReference.Whole->SaveToKWData()->SaveToBytes());
    EXPECT_EQ(ADevice.IsEmpty(), AReference.Whole->IsEmpty());
}

TEST(TKWDevice, ValuesLoadSaveCompareAndResetAsTheGuardedHoldersDo) {
    const TGUID id = TGUID::NewGuid();
    auto full = [&] {
        IKWDataPtr t = CreateKWData();
        t->WriteGUID("DeviceID", id);
        t->WriteText("Name", "Gate \u00e9ast");
        t->WriteText("Description", "north side");
        t->WriteString("DeviceClass", "TestBox");
        t->WriteInt64("MAC", 0x001A2B3C4D5ELL);
        t->WriteBoolean("Enabled", true);
        t->WriteBoolean("Locked", true);
        t->WriteUTCTime("RegisterTime", 1234567890123LL);
        t->WriteGUID("ServerID", id);
        t->WriteGUID("CurrentServerID", TGUID::NewGuid());
        IKWDataPtr product = t->WriteKWData("Device");
        product->WriteText("ProductName", "Box 9");
        product->WriteString("ProductClass", "Boxes");
        IKWDataPtr external = t->WriteKWData("ExternalAddress");
        external->WriteBoolean("Enabled", true);
        external->WriteText("IP", "203.0.113.7");
        external->WriteInteger("TCPPort", 8000);
        IKWDataPtr server = t->WriteKWData("ServerInfo");
        server->WriteGUID("ServerID", id);
        server->WriteText("ServerName", "S1");
        server->WriteInteger("ServerTCP", 1919);
        t->WriteString("DeviceStatus", "dsOnline");
        t->WriteString("ConnectError", "dceLoginFailed");
        IKWDataPtr tcp = t->WriteKWData("TCPStatus");
        tcp->WriteString("Status", "dtsConnecting");
        tcp->WriteInteger("AttemptCount", 3);
        IKWDataPtr network = t->WriteKWData("NetworkAddress");
        network->WriteBoolean("Valid", true);
        network->WriteKWData("IPAddress")->WriteInteger("Gateway", 17);
        network->WriteInteger("TCPPort", 80);
        return t;
    };
    IKWDataPtr partial = CreateKWData();
    partial->WriteText("Name", "only a name");
    partial->WriteKWData("Device");  // present but empty
    partial->WriteString("ServerInfo", "not a tree");
    partial->WriteKWData("NetworkAddress")->WriteBoolean("Valid", true);
    IKWDataPtr mistyped = full();
    mistyped->WriteInteger("Name", 7);
    mistyped->WriteString("DeviceStatus", "dsNoSuchState");
    IKWDataPtr cases[] = {full(), CreateKWData(), partial, mistyped};
    for (const IKWDataPtr& tree : cases) {
        SCOPED_TRACE(::testing::PrintToString(tree->SaveToBytes().size()));
        auto device = Create<TKWDevice>();
        TReferenceDevice reference;
        ExpectSameStep("fresh", *device, reference, [](auto&, auto&, bool) {});
        // Loaded twice over a full tree, so that every value a tree lacks is reset, not left unset.
        for (const IKWDataPtr& load : {full(), tree}) {
            ExpectSameStep("description", *device, reference, [&](TKWDevice& ADevice, TReferenceDevice& AReference, bool ARef) {
                ARef ? AReference.Description->LoadFromKWData(load) : ADevice.LoadFromKWData(load);
            });
            ExpectSameStep("status", *device, reference, [&](TKWDevice& ADevice, TReferenceDevice& AReference, bool ARef) {
                ARef ? AReference.Status->LoadFromKWData(load) : ADevice.SetStatus(load);
            });
        }
        for (const IKWDataPtr& other : {tree, full(), device->SaveToKWData()})
            EXPECT_EQ(device->IsEqualWithKWData(other), reference.Whole->IsEqualWithKWData(other));
        ExpectSameStep("default", *device, reference, [](TKWDevice& ADevice, TReferenceDevice& AReference, bool ARef) {
            ARef ? AReference.Whole->SetToDefault() : ADevice.SetToDefault();
        });
        bool given = false, expected = false;
        ExpectSameStep("given", *device, reference, [&](TKWDevice& ADevice, TReferenceDevice& AReference, bool ARef) {
            (ARef ? expected : given) = ARef ? AReference.Whole->LoadFromKWDataIfGiven(tree) : ADevice.LoadFromKWDataIfGiven(tree);
        });
        EXPECT_EQ(given, expected);
    }
    // The getters read what the tree gave.
    auto device = Create<TKWDevice>();
    EXPECT_EQ(device->GetDeviceStatus(), static_cast<TKWDeviceStatus>(-1));
    device->LoadFromKWData(full());
    device->SetStatus(full());
    EXPECT_EQ(device->GetDeviceID(), id);
    EXPECT_EQ(device->GetDisplayName(), "Gate \u00e9ast");
    EXPECT_EQ(MACAddressToString(device->GetMACAddress()), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(device->GetRegisterTime(), 1234567890123LL);
    EXPECT_EQ(device->GetProductClass(), "Boxes");
    EXPECT_EQ(device->GetServerInfo().ServerTCP, 1919);
    EXPECT_EQ(device->GetConnectError(), dceLoginFailed);
    EXPECT_EQ(device->GetTCPStatus(), dtsConnecting);
    EXPECT_EQ(device->GetAttemptCounter(), 3);
    EXPECT_EQ(device->GetNetworkAddress().IP, "203.0.113.7");
}

TEST(TKWDevice, NetworkAddressPrefersADynamicExternalAddress) {
    struct {
        bool ExternalEnabled, UseStaticIP, InternalValid;
        TKWNetworkAddress Expected;
    } cases[] = {
        {true, false, true, {"203.0.113.7", 8000}},
        {true, true, true, {"192.168.1.20", 80}},
        {true, true, false, {"", 0}},
        {false, false, true, {"192.168.1.20", 80}},
        {false, false, false, {"", 0}},
    };
    in_addr internal{};
    inet_pton(AF_INET, "192.168.1.20", &internal);
    for (const auto& c : cases) {
        auto device = Create<TKWDevice>();
        IKWDataPtr description = CreateKWData();
        IKWDataPtr external = description->WriteKWData("ExternalAddress");
        external->WriteBoolean("Enabled", c.ExternalEnabled);
        external->WriteBoolean("UseStaticIP", c.UseStaticIP);
        external->WriteText("IP", "203.0.113.7");
        external->WriteInteger("TCPPort", 8000);
        device->LoadFromKWData(description);
        IKWDataPtr status = CreateKWData();
        IKWDataPtr network = status->WriteKWData("NetworkAddress");
        network->WriteBoolean("Valid", c.InternalValid);
        network->WriteKWData("IPAddress")->WriteInteger("IP", static_cast<int32_t>(internal.s_addr));
        network->WriteInteger("TCPPort", 80);
        device->SetStatus(status);
        TKWNetworkAddress address = device->GetNetworkAddress();
        EXPECT_EQ(address.IP, c.Expected.IP);
        EXPECT_EQ(address.TCPPort, c.Expected.TCPPort);
    }
}

}  // namespace

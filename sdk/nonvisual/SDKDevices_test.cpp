/*
 * Runs the SDK's COM device, camera and detector objects against a simulated site and checks what
 * an application sees through them. The fixture scripts the site's replies first and connects
 * afterwards, so the lists loaded by the connection already hold the scripted devices, states and
 * detectors. The tests then follow object identity as well as values: which objects survive a
 * refresh, which are replaced, and who still holds a replaced one. The standalone tests build
 * their own sites for malformed answers, a removed device and a site with no devices. Most getters
 * are called through Get, which turns a COM out-parameter into a ComPtr.
 */
#include "sdk/nonvisual/SDKDevices.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tools/test-site/KWTestSiteDevices.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::Eventually;
using kw::testing::TakeErrorDescription;
using kw::testing::TestDevice;

// Four devices in the four device states; the first has a known MAC address.
struct TDeviceStates {
    const char* Name;
    int32_t Cameras;
    const char* Status;
    DeviceState Expected;
};
// The row index ties everything together: row i becomes device i of the site description, gets its
// status in the scripted reply and is compared with the SDK device of that ID. The camera counts
// add up to the 3 cameras the first test expects (2 + 1 + 0 + 0). The last row shows that a status
// name such as dsRebooting is published as dsDisconnected.
const TDeviceStates cDevices[] = {
    {"Box", 2, "dsOnline", DeviceState::dsConnected},
    {"Dome", 1, "dsInitializing", DeviceState::dsConnecting},
    {"Dark", 0, "dsOffline", DeviceState::dsDisconnected},
    {"Odd", 0, "dsRebooting", DeviceState::dsDisconnected},
};

// Holds one connected site for a test. The replies are installed in SetUp rather than in the
// tests, because the connection loads its lists while connecting.
class SDKDevices : public ::testing::Test {
protected:
    // Static because it supplies the initializer of the Site member, at a time when the fixture is
    // not yet fully built. The default devices are dropped so that only the rows of cDevices
    // remain, in their order.
    static TKWTestSiteDescription Description() {
        TKWTestSiteDescription description = kw::testing::TestDeviceSiteDescription();
        description.Devices.clear();
        for (const auto& d : cDevices) description.Devices.push_back(TestDevice(d.Name, d.Cameras, 0, 0, 0));
        return description;
    }
    void SetUp() override {
        // The site's device list with the states above and the MAC address 00-1A-2B-3C-4D-5E first.
        Site.Site.RegisterProcedure("DeviceManager", "GetDeviceList", [this](const IKWRequestPtr&, const IKWDataPtr&) {
            // The reply is built at each call, so every refresh gets a new tree that still carries
            // the same device IDs from Site.Description.
            IKWDataPtr reply = kw::testing::TestSiteDeviceList(Site.Description, {Site.Site.ServerID(0)}, "127.0.0.1");
            // The address is stored as one number with its first byte highest, so 0x001A2B3C4D5E
            // must come out as 00-1A-2B-3C-4D-5E, leading zero byte included.
            reply->ReadKWData("Devices")->ReadKWData(0)->WriteInt64("MAC", 0x001A2B3C4D5ELL);
            // States are not part of the device items: they sit in a separate Status tree, one
            // nested tree per server, keyed by the device ID as text.
            IKWDataPtr statuses = reply->ReadKWData("Status")->ReadKWData(0);
            for (size_t i = 0; i < std::size(cDevices); ++i)
                statuses->ReadKWData(Site.Description.Devices[i].ID.ToString())->WriteString("DeviceStatus", cDevices[i].Status);
            return reply;
        });
        // Two on-board detectors of the first device.
        IKWDataPtr detectors = CreateKWData();
        // Each detector gets a new ID, which is both the name of its item and its DetectorID. They
        // share one display name, so only the ID tells them apart.
        for (int i = 0; i < 2; ++i) {
            const TGUID id = TGUID::NewGuid();
            IKWDataPtr item = detectors->WriteKWData(GUIDToAnsiString(id));
            item->WriteGUID("DetectorID", id);
            item->WriteText("DisplayName", "Motion");
            item->WriteBoolean("Enabled", true);
            item->WriteString("DetectorClass", "AlarmDetectorMotion");
            item->WriteString("DetectorClassType", "ctOnBoard");
            // This ID is what assigns the detector to the first device; the device list itself
            // says nothing about detectors.
            item->WriteGUID("DeviceID", Site.Description.Devices[0].ID);
        }
        // Must come before Connect, or the connection could load its detectors from another reply.
        Site.Alarms.SetReply("GetDetectors", detectors);
        Connection = Site.Connect();
        ASSERT_TRUE(Connection);
        DeviceMgr = Get<IDeviceManager>([&](auto** v) { return Connection->get_DeviceManager(v); });
        VideoSourceMgr = Get<IVideoSourceManager>([&](auto** v) { return Connection->get_VideoSourceManager(v); });
        ASSERT_TRUE(DeviceMgr && VideoSourceMgr);
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed, and then Connection may still be
        // null.
        if (Connection) Connection->Disconnect();
    }
    // Looks the device up by the ID from the description, so the tests do not depend on the order
    // in which the SDK lists the devices.
    ComPtr<IDevice> DeviceOf(IDevices* ADevices, size_t AIndex) {
        const GUID id = Site.Description.Devices[AIndex].ID;
        return Get<IDevice>([&](auto** v) { return ADevices->get_DeviceByID(&id, v); });
    }

    // Declared first so that it is destroyed last: members go in reverse order, and the COM
    // pointers below are released while the site still exists.
    TSDKTestSite Site{Description()};
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IDeviceManager> DeviceMgr;
    ComPtr<IVideoSourceManager> VideoSourceMgr;
};

TEST_F(SDKDevices, DevicesMirrorTheSiteAndCarryTheirVideoSources) {
    ComPtr<IDevices> devices = Get<IDevices>([&](auto** v) { return DeviceMgr->get_Devices(v); });
    ASSERT_TRUE(devices);
    // Asserted before the loop, which fetches each row's device by ID and would otherwise only
    // report the missing one.
    ASSERT_EQ(CountOf(devices.Get()), 4);
    for (size_t i = 0; i < std::size(cDevices); ++i) {
        SCOPED_TRACE(cDevices[i].Name);
        ComPtr<IDevice> device = DeviceOf(devices.Get(), i);
        ASSERT_TRUE(device);
        BSTR name = nullptr;
        ASSERT_EQ(device->get_DisplayName(&name), S_OK);
        EXPECT_EQ(Text(name), cDevices[i].Name);
        DeviceState state{};
        ASSERT_EQ(device->get_DeviceState(&state), S_OK);
        EXPECT_EQ(state, cDevices[i].Expected);
        NetworkAddress address{};
        ASSERT_EQ(device->get_NetworkAddress(&address), S_OK);
        EXPECT_EQ(Text(address.IPAddress), "127.0.0.1");
        // The ports count up from 554 with the device index: Box has 554, Dome 555, Dark 556 and
        // Odd 557.
        EXPECT_EQ(address.TCPPort, 554 + static_cast<LONG>(i));
    }
    BSTR mac = nullptr;
    ASSERT_EQ(DeviceOf(devices.Get(), 0)->get_MACAddress(&mac), S_OK);
    EXPECT_EQ(Text(mac), "00-1A-2B-3C-4D-5E");

    // All cameras in the camera list's order, and each device's own in the same objects.
    ComPtr<IVideoSources> all = Get<IVideoSources>([&](auto** v) { return VideoSourceMgr->get_VideoSources(v); });
    ASSERT_TRUE(all);
    ASSERT_EQ(CountOf(all.Get()), 3);
    ComPtr<IDevice> box = DeviceOf(devices.Get(), 0);
    // Kept until after the refresh below, where the new device must return this very collection.
    ComPtr<IVideoSources> boxSources = Get<IVideoSources>([&](auto** v) { return box->get_VideoSources(v); });
    ASSERT_EQ(CountOf(boxSources.Get()), 2);
    // The device's group keeps the manager's order and holds the very objects the manager publishes.
    std::vector<GUID> managerOrder, deviceOrder;
    // Walks all three cameras and keeps the two of Box in the order met, which gives the sequence
    // the device's own collection has to match.
    for (LONG i = 0; i < 3; ++i) {
        GUID id{};
        ASSERT_EQ(Get<IVideoSource>([&](auto** v) { return all->get_VideoSource(i, v); })->get_VideoSourceID(&id), S_OK);
        if (id == Site.Description.Devices[0].Cameras[0].ID || id == Site.Description.Devices[0].Cameras[1].ID)
            managerOrder.push_back(id);
    }
    for (LONG i = 0; i < 2; ++i) {
        ComPtr<IVideoSource> fromDevice = Get<IVideoSource>([&](auto** v) { return boxSources->get_VideoSource(i, v); });
        GUID id{};
        ASSERT_EQ(fromDevice->get_VideoSourceID(&id), S_OK);
        deviceOrder.push_back(id);
        // Compares pointers, not IDs: the manager's lookup by ID must give the same object as the
        // device's collection.
        EXPECT_EQ(Get<IVideoSource>([&](auto** v) { return all->get_VideoSourceByID(&id, v); }), fromDevice);
        EXPECT_EQ(Get<IDevice>([&](auto** v) { return fromDevice->get_Device(v); }), box);
    }
    EXPECT_EQ(deviceOrder, managerOrder);
    // Dark has no cameras and must answer with an empty collection rather than a failure.
    EXPECT_EQ(CountOf(Get<IVideoSources>([&](auto** v) { return DeviceOf(devices.Get(), 2)->get_VideoSources(v); }).Get()), 0);

    // A refresh makes new devices, which keep the cameras and detectors the managers gave the
    // device before.
    ASSERT_TRUE(Eventually([&] { return CountOf(Get<IDetectors>([&](auto** v) { return box->get_Detectors(v); }).Get()) == 2; }));
    const LONG boxDetectors = 2;
    HRESULT result = 0;
    ASSERT_EQ(DeviceMgr->RefreshDevices(&result), S_OK);
    // The outcome is in the out-parameter: 1 here for a refresh that worked, 0 in the tests where
    // it fails. The returned HRESULT is S_OK in both cases.
    EXPECT_EQ(result, 1);
    ComPtr<IDevices> refreshed = Get<IDevices>([&](auto** v) { return DeviceMgr->get_Devices(v); });
    // Checked by pointer: a refresh publishes a new collection instead of changing the one the
    // application holds.
    ASSERT_NE(refreshed, devices);
    ComPtr<IDevice> newBox = DeviceOf(refreshed.Get(), 0);
    EXPECT_NE(newBox, box);
    // The new device takes over the same collection object, so references an application holds to
    // it stay current.
    EXPECT_EQ(Get<IVideoSources>([&](auto** v) { return newBox->get_VideoSources(v); }), boxSources);
    EXPECT_EQ(CountOf(Get<IVideoSources>([&](auto** v) { return newBox->get_VideoSources(v); }).Get()), 2);
    EXPECT_EQ(CountOf(Get<IDetectors>([&](auto** v) { return newBox->get_Detectors(v); }).Get()), boxDetectors);
    // The old objects still answer.
    EXPECT_EQ(CountOf(Get<IVideoSources>([&](auto** v) { return box->get_VideoSources(v); }).Get()), 2);

    // Refreshes after refreshes keep no device they replaced: neither the manager nor the items
    // the managers gave it hold one (a long connection would otherwise grow with every refresh).
    for (int i = 0; i < 3; ++i) {
        // Three more rounds, so that a reference left behind by each refresh would show up in the
        // count taken below.
        ASSERT_EQ(DeviceMgr->RefreshDevices(&result), S_OK);
        ASSERT_EQ(result, 1);
    }
    ComPtr<IDevice> lastBox = DeviceOf(Get<IDevices>([&](auto** v) { return DeviceMgr->get_Devices(v); }).Get(), 0);
    // The old collections and the second device have to go first, because a collection holds its
    // devices and would add to the count of box.
    refreshed.Reset(), newBox.Reset(), devices.Reset();
    // Release returns the count that remains. With box as the only holder it goes from 1 to 2 and
    // back to 1; one further holder would make it 2 and the check false.
    const auto heldOnlyHere = [](IDevice* ADevice) {
        ADevice->AddRef();
        return ADevice->Release() == 1;
    };
    // Passes only if the cameras and detectors also let go of box and now refer to a newer device.
    EXPECT_TRUE(heldOnlyHere(box.Get()));
    // Although nothing else holds it, the replaced device still answers with its detectors.
    EXPECT_EQ(CountOf(Get<IDetectors>([&](auto** v) { return box->get_Detectors(v); }).Get()), boxDetectors);
    // The items name the device the list publishes now.
    ComPtr<IVideoSources> lastSources = Get<IVideoSources>([&](auto** v) { return lastBox->get_VideoSources(v); });
    ASSERT_EQ(CountOf(lastSources.Get()), 2);
    // Goes from the last device to its first camera and back. The camera must lead to lastBox, the
    // device published now, not to the box it named at the start.
    EXPECT_EQ(Get<IDevice>([&](auto** v) {
                  return Get<IVideoSource>([&](auto** s) { return lastSources->get_VideoSource(0, s); })->get_Device(v);
              }),
              lastBox);
}

// A device whose last detector the site removed has none after the detectors' refresh, not the
// ones it had before.
TEST_F(SDKDevices, ADeviceWhoseItemsAllWentHasNoneAfterTheRefresh) {
    ComPtr<IDevice> box = DeviceOf(Get<IDevices>([&](auto** v) { return DeviceMgr->get_Devices(v); }).Get(), 0);
    const auto detectorsOf = [&] {
        return CountOf(Get<IDetectors>([&](auto** v) { return box->get_Detectors(v); }).Get());
    };
    // Waits for the two detectors first; otherwise a count of 0 at the end would prove nothing.
    ASSERT_TRUE(Eventually([&] { return detectorsOf() == 2; }));
    // An empty tree is a valid answer that means no detectors, unlike the malformed answers tested
    // further down.
    Site.Alarms.SetReply("GetDetectors", CreateKWData());
    ComPtr<IAlarmManager> alarmMgr = Get<IAlarmManager>([&](auto** v) { return Connection->get_AlarmManager(v); });
    HRESULT result = 0;
    ASSERT_EQ(alarmMgr->RefreshDetectors(&result), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(CountOf(Get<IDetectors>([&](auto** v) { return alarmMgr->get_Detectors(v); }).Get()), 0);
    // Asks the same box object again without fetching the device anew, so the detectors' refresh
    // has to reach devices already handed out.
    EXPECT_EQ(detectorsOf(), 0);
}

TEST_F(SDKDevices, RefreshWithTheServerGoneKeepsThePublishedDevices) {
    ComPtr<IDevices> before = Get<IDevices>([&](auto** v) { return DeviceMgr->get_Devices(v); });
    Site.Site.StopAll();
    // Starts at 7, a value the call does not produce here, so the 0 below must have been written
    // by the refresh.
    HRESULT result = 7;
    // Cleared so that the code read below comes from this refresh and not from an earlier call on
    // the thread.
    SetLastError(0);
    ASSERT_EQ(DeviceMgr->RefreshDevices(&result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetLastError(), 0x10000001u);
    // Pointer equality: a failed refresh leaves the published collection itself in place, not a
    // copy of it.
    EXPECT_EQ(Get<IDevices>([&](auto** v) { return DeviceMgr->get_Devices(v); }), before);
}

// A list the server's answer does not hold is a failed refresh: the connect's first load leaves
// the list's getter failing with why (devices, cameras and audio sources alike), and the device
// list's refresh reports it in its result and error info.
TEST(SDKDevicesMalformed, AnAnswerWithoutTheListIsReportedNotAnEmptySite) {
    // One row per list. Message is compared twice: behind the prefix built from List for the first
    // load, and alone for a refresh.
    struct TCase {
        const char* Component;
        const char* Procedure;
        const char* ListName;
        std::function<HRESULT(ISiteConnection2*)> Read;  // the list's getter
        const char* Message;
        const char* List;
    };
    const TCase cases[] = {
        {"DeviceManager", "GetDeviceList", "Devices",
         [](ISiteConnection2* C) {
             // Calls the getter directly instead of through Get, because the test needs its
             // HRESULT and not just a pointer.
             ComPtr<IDevices> list;
             return Get<IDeviceManager>([&](auto** v) { return C->get_DeviceManager(v); })->get_Devices(list.ReleaseAndGetAddressOf());
         },
         "GetDeviceList: the server's answer holds no device list.", "device list"},
        {"CameraManager", "GetCameraList", "Cameras",
         [](ISiteConnection2* C) {
             ComPtr<IVideoSources> list;
             return Get<IVideoSourceManager>([&](auto** v) { return C->get_VideoSourceManager(v); })
                 ->get_VideoSources(list.ReleaseAndGetAddressOf());
         },
         "GetCameraList: the server's answer holds no camera list.", "camera list"},
        {"AudioSourceManager", "GetAudioSourceList", "AudioSources",
         [](ISiteConnection2* C) {
             ComPtr<IAudioSources> list;
             return Get<IAudioSourceManager>([&](auto** v) { return C->get_AudioSourceManager(v); })
                 ->get_AudioSources(list.ReleaseAndGetAddressOf());
         },
         "GetAudioSourceList: the server's answer holds no audio source list.", "audio source list"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Procedure);
        // A new site for each row, so that only the list under test is malformed.
        TSDKTestSite site;
        // Copied into the lambda by value, so the handler stays independent of this iteration's
        // variables.
        const std::string listName = c.ListName;
        // Registered on every server, so the malformed answer arrives whichever of them is asked.
        for (size_t server = 0; server < site.Site.ServerCount(); ++server)
            site.Site.Server(server)->RegisterProcedure(c.Component, c.Procedure, [listName](const IKWRequestPtr&, const IKWDataPtr&) {
                IKWDataPtr answer = CreateKWData();
                // The item exists under the right name but is a string instead of a nested tree,
                // so testing for its presence alone would not catch it.
                answer->WriteString(listName, "not a list");
                return answer;
            });
        ComPtr<ISiteConnection2> connection = site.Connect();
        // The connect itself succeeds; the broken list only shows when its getter is called.
        ASSERT_TRUE(connection);
        EXPECT_TRUE(Failed(c.Read(connection.Get())));
        // For the first row this reads "The device list could not be loaded: GetDeviceList: the
        // server's answer holds no device list."
        EXPECT_EQ(TakeErrorDescription(), std::string("The ") + c.List + " could not be loaded: " + c.Message);
        if (std::string(c.Component) == "DeviceManager") {
            HRESULT result = 7;
            ComPtr<IDeviceManager> deviceMgr = Get<IDeviceManager>([&](auto** v) { return connection->get_DeviceManager(v); });
            // Here the failure shows in result and the error description, while the call returns
            // S_OK. The description lacks the prefix of the first load.
            ASSERT_EQ(deviceMgr->RefreshDevices(&result), S_OK);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(TakeErrorDescription(), c.Message);
        }
        EXPECT_EQ(connection->Disconnect(), S_OK);
    }
}

// The video source manager's event sink: it has no events, so nothing is ever called.
class TVideoSourceSink final : public TAutoObject, public IVideoSourceManagerEvents {
    KW_DUAL_OBJECT(TAutoObject, IVideoSourceManagerEvents)
};

// A device the site removed stays usable, with its cameras, to the application that kept it until
// the disconnect lets it go (its cameras hold it as it holds them: a leak otherwise).
TEST(SDKDevicesRemoved, ARemovedDeviceAnswersUntilTheDisconnect) {
    TSDKTestSite site;
    ComPtr<ISiteConnection2> connection = site.Connect();
    ASSERT_TRUE(connection);
    ComPtr<IDeviceManager> deviceMgr = Get<IDeviceManager>([&](auto** v) { return connection->get_DeviceManager(v); });
    ComPtr<IDevices> devices = Get<IDevices>([&](auto** v) { return deviceMgr->get_Devices(v); });
    ComPtr<IDevice> removed = Get<IDevice>([&](auto** v) { return devices->get_Device(0, v); });
    // Released so that the test keeps the device alone, not the list it came from.
    devices.Reset();
    GUID id{};
    ASSERT_EQ(removed->get_DeviceID(&id), S_OK);
    const LONG cameras = CountOf(Get<IVideoSources>([&](auto** v) { return removed->get_VideoSources(v); }).Get());
    // With no cameras the comparison after the removal would hold trivially.
    ASSERT_GT(cameras, 0);
    const LONG detectors = CountOf(Get<IDetectors>([&](auto** v) { return removed->get_Detectors(v); }).Get());
    ASSERT_TRUE(site.Site.RemoveDevice(id));
    HRESULT result = 0;
    // Repeats the refresh until it succeeds and the new list no longer has the ID, since the
    // removal need not show in the first answer.
    ASSERT_TRUE(Eventually([&] {
        return deviceMgr->RefreshDevices(&result) == S_OK && result == 1 &&
               !FindDevice(DevicesOf(ComPtr<IDeviceManagerEx>(deviceMgr.As<IDeviceManagerEx>()).Get()).Get(), id);
    }));
    // The detectors published again: the removed device's earlier ones are in no manager's list now.
    ComPtr<IAlarmManager> alarmMgr = Get<IAlarmManager>([&](auto** v) { return connection->get_AlarmManager(v); });
    ASSERT_EQ(alarmMgr->RefreshDetectors(&result), S_OK);
    EXPECT_EQ(result, 1);
    // The counts taken before the removal must still hold, although the device and its items are
    // no longer in the published lists.
    EXPECT_EQ(CountOf(Get<IVideoSources>([&](auto** v) { return removed->get_VideoSources(v); }).Get()), cameras);
    EXPECT_EQ(CountOf(Get<IDetectors>([&](auto** v) { return removed->get_Detectors(v); }).Get()), detectors);
    EXPECT_EQ(connection->Disconnect(), S_OK);
}

TEST(SDKDevicesEmpty, ASiteWithoutDevicesPublishesEmptyCollections) {
    TKWTestSiteDescription description = kw::testing::TestDeviceSiteDescription();
    description.Devices.clear();
    // Built from a local description rather than the fixture's, as this test needs a site with no
    // devices at all.
    TSDKTestSite site(description);
    ComPtr<ISiteConnection2> connection = site.Connect();
    ASSERT_TRUE(connection);
    ComPtr<IDeviceManager> deviceMgr = Get<IDeviceManager>([&](auto** v) { return connection->get_DeviceManager(v); });
    // An empty site is a successful load: the getter gives a collection with count 0, unlike the
    // failed loads above.
    EXPECT_EQ(CountOf(Get<IDevices>([&](auto** v) { return deviceMgr->get_Devices(v); }).Get()), 0);
    ComPtr<IVideoSourceManager> videoMgr =
        Get<IVideoSourceManager>([&](auto** v) { return connection->get_VideoSourceManager(v); });
    EXPECT_EQ(CountOf(Get<IVideoSources>([&](auto** v) { return videoMgr->get_VideoSources(v); }).Get()), 0);
    ComPtr<IConnectionPoint> point;
    // The connection point must exist even though the interface has no events, so that
    // applications can attach a sink as usual.
    ASSERT_EQ(videoMgr.As<IConnectionPointContainer>()->FindConnectionPoint(IID_IVideoSourceManagerEvents,
                                                                            point.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<TVideoSourceSink> sink = ComNew<TVideoSourceSink>();
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<IVideoSourceManagerEvents*>(sink.Get()), &cookie), S_OK);
    // Uses the cookie from Advise and detaches the sink before the disconnect.
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(connection->Disconnect(), S_OK);
}

}  // namespace
}  // namespace kw::sdk

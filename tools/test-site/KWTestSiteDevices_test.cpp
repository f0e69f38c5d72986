// The device-side answers of the simulated site, asked over TCP by the client managers as a
// client asks them: each comes from the site's description, and a request about something the
// site does not have is refused as a server refuses it.
#include "tools/test-site/KWTestSiteDevices.h"

#include <gtest/gtest.h>

#include "clientcommon/managers/KWClientAudioSourceMgr.h"
#include "clientcommon/managers/KWClientCameraMgr.h"
#include "clientcommon/managers/KWClientDeviceMgr.h"
#include "clientcommon/managers/KWClientIOSubDeviceMgr.h"
#include "clientcommon/managers/KWDeviceCommon.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "tools/test-site/KWTestSiteAlarms.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

namespace kw::testing {
namespace {

// Shared setup of the tests below: a simulated site built from Description, a connection to it,
// and a client connection manager holding that connection. Description stays at hand as the source
// of the expected values and of the IDs to ask for.
class TKWTestSiteDevicesTest : public ::testing::Test {
protected:
    // The order matters. The tripwire detector has to be in Description before the site is built
    // from it, and the site has to be connected before its connection is handed to the manager.
    // DefaultConnectionManager is a global, set here so that code which looks the manager up there
    // finds this test's one.
    TKWTestSiteDevicesTest() {
        Description = TestDeviceSiteDescription();
        TKWTestAlarmObject detector;
        detector.ID = TGUID::NewGuid();
        detector.Name = "Gate line";
        detector.Class = "AlarmDetectorTripwire";
        Description.AlarmObjects.push_back(detector);
        Fixture = std::make_unique<TKWTestDeviceSite>(Description);
        Fixture->Connect();
        Manager = Create<TKWConnectionManager, IKWConnectionManager>();
        DefaultConnectionManager = Manager;
        Manager->AddNewSiteConnectionToList(Fixture->Connection, false);
    }
    // The global is cleared first, so it does not outlast the test, then the test's own reference
    // goes. The body runs before the members are destroyed, so both references are given up while
    // Fixture and its site still exist.
    ~TKWTestSiteDevicesTest() override {
        DefaultConnectionManager = nullptr;
        Manager = nullptr;
    }
    TKWTestSite& Site() { return Fixture->Site; }
    // Sends a request by component and procedure name, without a typed client manager in between,
    // and returns the answer tree as it came. A refused request surfaces as an exception, which
    // the tests of unknown cameras rely on.
    IKWDataPtr Call(const std::string& AComponent, const std::string& AProcedure, const IKWDataPtr& AData) {
        return Manager->CallRegisteredProc(Site().SiteID(), AComponent, AProcedure, AData, 30);
    }

    TKWTestSiteDescription Description;
    std::unique_ptr<TKWTestDeviceSite> Fixture;
    IKWConnectionManagerPtr Manager;
};

TEST_F(TKWTestSiteDevicesTest, TheCamerasMotionDetectorAndCalibrationComeFromTheDescription) {
    auto cameras = Fixture->Manager<IKWClientCameraManager>(TKWSiteManagerKind::CameraMgr);
    // The second camera of the first device; its picture is 640 by 480, from which the block
    // counts and the calibration width below follow.
    const TKWTestCamera& described = Description.Devices[0].Cameras[1];
    IKWCameraPtr camera = cameras->GetCamera(described.ID);
    ASSERT_TRUE(camera);

    // The camera's own motion detector: block motion over its picture.
    IKWMotionDetectorSettingsPtr motion = camera->GetDefaultDetector(Site().SiteID(), TGUID{});
    ASSERT_TRUE(motion);
    EXPECT_EQ(motion->GetMotionDetectorClassName(), "AlarmDetectorMotion");
    ASSERT_TRUE(motion->GetMotionDetectorSettingsData());
    // One block per 16 pixels: 640 / 16 gives 40 columns and 480 / 16 gives 30 rows. The default
    // of 0 makes a missing value fail as well.
    EXPECT_EQ(motion->GetMotionDetectorSettingsData()->ReadInteger("Columns", 0), 640 / 16);
    EXPECT_EQ(motion->GetMotionDetectorSettingsData()->ReadInteger("Rows", 0), 480 / 16);
    // A described detector by its ID, with its class; an unknown one is refused (nil to the caller).
    IKWMotionDetectorSettingsPtr tripwire = camera->GetDefaultDetector(Site().SiteID(), Description.AlarmObjects[0].ID);
    ASSERT_TRUE(tripwire);
    EXPECT_EQ(tripwire->GetMotionDetectorClassName(), "AlarmDetectorTripwire");
    EXPECT_FALSE(camera->GetDefaultDetector(Site().SiteID(), TGUID::NewGuid()));

    IKWDataPtr calibration = camera->GetCalibration(Site().SiteID());
    ASSERT_TRUE(calibration);
    EXPECT_EQ(calibration->ReadGUID("CameraID", TGUID{}), described.ID);
    // The default is true, the opposite of what is expected, so an answer without the field fails
    // too.
    EXPECT_FALSE(calibration->ReadBoolean("Calibrated", true));
    EXPECT_EQ(calibration->ReadInteger("Width", 0), 640);

    // A camera the site does not have: both refused.
    IKWDataPtr unknown = CreateKWData();
    unknown->WriteGUID("CameraID", TGUID::NewGuid());
    EXPECT_THROW(Call("CameraManager", "GetCalibration3D", unknown), std::exception);
    // The request names no detector, so the unknown camera is what gets it refused. Going through
    // Call shows the refusal as an exception, where GetDefaultDetector above turned it into nil.
    EXPECT_THROW(Call("CameraManager", "GetMotionDetector", unknown), std::exception);
}

TEST_F(TKWTestSiteDevicesTest, DirectCommandsReachOnlyDescribedDevicesOfTheirServer) {
    auto devices = Fixture->Manager<IKWClientDeviceManager>(TKWSiteManagerKind::DeviceMgr);
    auto ios = Fixture->Manager<IKWClientIOSubDeviceManager>(TKWSiteManagerKind::DeviceIOMgr);
    const TKWTestDevice& box = Description.Devices[0];
    const TKWTestDevice& dome = Description.Devices[1];
    IKWDataPtr reply = devices->ExecuteDirectCommand(Site().ServerID(0), box.ID, "Reboot", CreateKWData());
    EXPECT_TRUE(reply->ReadBoolean("Executed", false));
    EXPECT_EQ(reply->ReadText("DeviceName"), box.Name);
    EXPECT_EQ(reply->ReadText("Model"), box.Model);

    // This tree is sent several times below. Outputs count from zero, so index 0 is the box's
    // first output, and the reply gives its name.
    IKWDataPtr output = CreateKWData();
    output->WriteInteger("OutputIndex", 0);
    output->WriteBoolean("Active", true);
    reply = ios->ExecuteDirectCommand(Site().ServerID(0), box.ID, "SetOutput", output);
    EXPECT_EQ(reply->ReadText("Output"), box.Outputs[0].Name);
    EXPECT_TRUE(reply->ReadBoolean("Active", false));

    // Refused: an unknown device (by either component), an output the box does not have, a device
    // without inputs or outputs.
    EXPECT_THROW(devices->ExecuteDirectCommand(Site().ServerID(0), TGUID::NewGuid(), "Reboot", CreateKWData()), std::exception);
    // The tree still holds index 0, which the box accepted above, so the refusal comes from the
    // device ID and not from the index.
    EXPECT_THROW(ios->ExecuteDirectCommand(Site().ServerID(0), TGUID::NewGuid(), "SetOutput", output), std::exception);
    // The first index past the end: the box has a single output, at index 0.
    output->WriteInteger("OutputIndex", 1);
    EXPECT_THROW(ios->ExecuteDirectCommand(Site().ServerID(0), box.ID, "SetOutput", output), std::exception);
    EXPECT_THROW(ios->ExecuteDirectCommand(Site().ServerID(0), dome.ID, "SetOutput", output), std::exception);
}

TEST_F(TKWTestSiteDevicesTest, SetAudioSourcesChangesWhatTheSiteListsAfterwards) {
    auto audio = Fixture->Manager<IKWClientAudioSourceManager>(TKWSiteManagerKind::AudioSourceMgr);
    const TKWTestAudioSource& microphone = Description.Devices[0].AudioSources[0];
    const TGUID secondCamera = Description.Devices[0].Cameras[1].ID;
    // The request is a list of sources, each found by its SubDeviceID and carrying its new name,
    // state and cameras. One source is listed here.
    IKWDataPtr data = CreateKWData();
    IKWDataPtr source = data->WriteKWData("AudioSources")->AddKWData();
    source->WriteGUID("SubDeviceID", microphone.ID);
    source->WriteText("Name", "Hall microphone");
    source->WriteBoolean("Enabled", false);
    source->WriteKWData("AssignedCameraIDs")->AddGUID(secondCamera);
    audio->SetAudioSources(data, true);

    IKWAudioSourcePtr changed = audio->GetAudioSource(microphone.ID);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->GetDisplayName(), "Hall microphone");
    EXPECT_FALSE(changed->GetEnabled());
    // The whole list is compared, so a camera left over from an earlier assignment would fail the
    // test.
    EXPECT_EQ(changed->GetAssignedCameraIDList(), std::vector<TGUID>{secondCamera});
    // Looks at the site's own description, to show that the change was stored there and not just
    // in the client's objects.
    EXPECT_EQ(Site().Description().Devices[0].AudioSources[0].Name, "Hall microphone");
}

// The site keeps each list it answers between calls: every change of the site shows in the next
// answer, and an answer asked again without a change carries the same bytes.
TEST_F(TKWTestSiteDevicesTest, ListAnswersFollowEveryChangeOfTheSite) {
    // Not named again, but it has to stay in scope for the whole test: the AlarmManager requests
    // below are made while it is alive.
    TKWTestSiteAlarms alarms(Site());
    const TGUID tripwire = Description.AlarmObjects[0].ID;
    const TKWTestDevice added = TestDevice("Added", 1, 0, 0, 0);
    // Asks twice and compares the serialized bytes, then returns the first answer. Since the
    // helpers below go through it, every check after a change tests two things: the first answer
    // already shows the change, and the second one repeats it exactly. AProcedure in the message
    // tells which list differed.
    auto answer = [&](const char* AComponent, const char* AProcedure) {
        IKWDataPtr first = Call(AComponent, AProcedure, CreateKWData());
        EXPECT_EQ(Call(AComponent, AProcedure, CreateKWData())->SaveToBytes(), first->SaveToBytes()) << AProcedure;
        return first;
    };
    // Keeps the order of the list, so the comparisons below check the order of the devices as well
    // as their names.
    auto names = [](const IKWDataPtr& AList, const char* AKey) {
        std::vector<std::string> result;
        for (const IKWDataPtr& item : NestedTrees(AList)) result.push_back(item->ReadText(AKey));
        return result;
    };
    auto cameraNames = [&] { return names(FindSubTree(answer("CameraManager", "GetCameraList"), "Cameras"), "Name"); };
    auto deviceNames = [&] { return names(FindSubTree(answer("DeviceManager", "GetDeviceList"), "Devices"), "Name"); };
    // The name of the first input of the first sub-device; a port's name travels under
    // "Description". With no sub-device at all the result is blank, which fails the comparison
    // instead of indexing an empty vector.
    auto inputName = [&] {
        const std::vector<IKWDataPtr> ios =
            NestedTrees(FindSubTree(answer("IOSubDeviceManager", "GetIOSubDeviceList"), "IOSubDevices"));
        return ios.empty() ? std::string() : NestedTrees(FindSubTree(ios[0], "Inputs"))[0]->ReadText("Description");
    };
    // The detectors are keyed by the text of their GUID, not held as a plain list.
    auto tripwireEnabled = [&] {
        return answer("AlarmManager", "GetDetectors")->ReadKWData(GUIDToAnsiString(tripwire))->ReadBoolean("Enabled");
    };
    // Taken before the first change, as the baseline for the camera count after a device is added.
    const std::vector<std::string> cameras = cameraNames();
    EXPECT_EQ(deviceNames(), (std::vector<std::string>{"Box", "Dome"}));
    EXPECT_EQ(inputName(), Description.Devices[0].Inputs[0].Name);
    EXPECT_TRUE(tripwireEnabled());

    ASSERT_TRUE(Site().RenameCamera(Description.Devices[1].Cameras[0].ID, "Porch"));
    // Checked before AddDevice, because a new device is listed after the dome and the dome's
    // camera would no longer be the last one.
    EXPECT_EQ(cameraNames().back(), "Porch");
    Site().AddDevice(added);
    EXPECT_EQ(deviceNames(), (std::vector<std::string>{"Box", "Dome", "Added"}));
    EXPECT_EQ(cameraNames().size(), cameras.size() + 1);
    // Takes out the middle device: Box, Dome, Added becomes Box, Added, with the order of the rest
    // kept.
    ASSERT_TRUE(Site().RemoveDevice(Description.Devices[1].ID));
    EXPECT_EQ(deviceNames(), (std::vector<std::string>{"Box", "Added"}));
    ASSERT_TRUE(Site().RenameIOPort(Description.Devices[0].Inputs[0].ID, "Door contact"));
    EXPECT_EQ(inputName(), "Door contact");
    IKWDataPtr disable = CreateKWData();
    disable->WriteKWData("Disable")->AddGUID(tripwire);
    // Unlike the changes above, this one arrives as a client request and not through a method of
    // the site, and has to show in the next answer just the same.
    Call("AlarmManager", "EnableDetectors", disable);
    EXPECT_FALSE(tripwireEnabled());
}

// What the wire carries, read as a client of another make reads it: the MAC address also as its
// text.
TEST_F(TKWTestSiteDevicesTest, TheDeviceListCarriesTheMACAddressAlsoAsItsText) {
    IKWDataPtr list = Call("DeviceManager", "GetDeviceList", CreateKWData());
    std::vector<IKWDataPtr> devices = NestedTrees(FindSubTree(list, "Devices"));
    // Stops the test on a mismatch, because the loop uses one index for both lists. It also relies
    // on the devices being listed in the order of the description.
    ASSERT_EQ(devices.size(), Description.Devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        // The expected address is worked out from the device ID with the public builder, then
        // compared in both forms, as text and as number.
        const TMACAddress mac = Int64ToMACAddress(TestDeviceMAC(Description.Devices[i].ID));
        EXPECT_EQ(devices[i]->ReadString("MACToString"), MACAddressToString(mac));
        EXPECT_EQ(devices[i]->ReadInt64("MAC", 0), MACAddressToInt64(mac));
    }
}

// Builds its own site instead of using the class above, since the view and the monitor module have
// to be in the description before the site is made from it.
TEST(TKWTestSiteViewsTest, ViewsAndMonitorsKeepTheirUnicodeNamesAndLayoutsNameTheirGrid) {
    TKWTestSiteDescription description = TestDeviceSiteDescription();
    TKWTestView view;
    view.ID = TGUID::NewGuid();
    // Cyrillic and Chinese characters in one name, so a name reduced to ASCII on the way would not
    // match.
    view.Name = "Вход 北門";
    view.Cameras = {description.Devices[0].Cameras[0].Name, description.Devices[0].Cameras[1].Name};
    description.Views.push_back(view);
    TKWTestMonitorModule module;
    module.ID = TGUID::NewGuid();
    module.Name = "Пульт";
    description.MonitorModules.push_back(module);
    TKWTestDeviceSite fixture(description);
    fixture.Connect();
    // Kept local and not entered in DefaultConnectionManager; the calls below go through it
    // directly. Declared after the fixture, it is released before the fixture is destroyed.
    IKWConnectionManagerPtr manager = Create<TKWConnectionManager, IKWConnectionManager>();
    manager->AddNewSiteConnectionToList(fixture.Connection, false);

    IKWDataPtr views = manager->CallRegisteredProc(fixture.Site.SiteID(), "DisplayViewManager", "GetViewList", CreateKWData(), 30);
    ASSERT_EQ(views->GetCount(), 1);
    IKWDataPtr tree = views->ReadKWData(0);
    EXPECT_EQ(tree->ReadText("DisplayName"), view.Name);
    // The layout sits below the view's first monitor. at(0) throws if there is none, so the test
    // fails there instead of reading past the end.
    IKWDataPtr layout = FindSubTree(NestedTrees(FindSubTree(tree, "Monitors")).at(0), "Layout");
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->ReadString("Name"), "2x2");

    IKWDataPtr monitors = manager->CallRegisteredProc(fixture.Site.SiteID(), "MonitorModuleMgr", "GetMonitors", CreateKWData(), 30);
    IKWDataPtr monitor = NestedTrees(monitors->ReadKWData(0)).at(0);
    // A monitor is named after its module plus a number counted from 1, so the first monitor of
    // "Пульт" is "Пульт 1".
    EXPECT_EQ(monitor->ReadText("Name"), "Пульт 1");
    EXPECT_EQ(FindSubTree(monitor, "Layout")->ReadString("Name"), "2x2");
}

}  // namespace
}  // namespace kw::testing

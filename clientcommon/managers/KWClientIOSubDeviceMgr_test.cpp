/*
 * Runs the client's input/output sub-device manager against a test site whose first described
 * device has ports and whose second has none. The fixture connects a client, and the tests then
 * read the manager's list, send a command through it, or change the site and wait for the client
 * to follow. Site changes arrive asynchronously, so those tests poll with Eventually, while a
 * direct command returns its reply and is checked at once.
 */
#include "clientcommon/managers/KWClientIOSubDeviceMgr.h"

#include <gtest/gtest.h>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "common/KWTestDebugLog.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

using namespace kw;
using namespace kw::testing;

namespace {

class TKWClientIOSubDeviceManagerTest : public ::testing::Test {
protected:
    // The connection comes first and the manager is looked up on it afterwards, so a test that
    // needs a special site state sets it before calling this.
    IKWClientIOSubDeviceManagerPtr Connect() {
        Fixture.Connect();
        return Fixture.Manager<IKWClientIOSubDeviceManager>(TKWSiteManagerKind::DeviceIOMgr);
    }
    // The raw pointer is borrowed: it stays valid only while some reference to the sub-device is
    // held. A temporary argument lives to the end of the full expression, which is enough for a
    // chained call.
    static TKWIOSubDevice* Ports(const IKWIOSubDevicePtr& ADevice) { return dynamic_cast<TKWIOSubDevice*>(ADevice.Get()); }

    TKWTestDeviceSite Fixture;
    // Members are initialised in declaration order, so Fixture has to stay above this reference,
    // and this above the two copies below. Box and Dome keep the names from before a test renames
    // a port.
    TKWTestSite& Site = Fixture.Site;
    const TKWTestDevice Box = Site.Description().Devices[0];
    const TKWTestDevice Dome = Site.Description().Devices[1];
};

TEST_F(TKWClientIOSubDeviceManagerTest, ListsTheSubDevicesOfTheDevicesThatHavePorts) {
    IKWClientIOSubDeviceManagerPtr ios = Connect();
    ASSERT_EQ(ios->GetIOSubDevices().size(), 1u);
    IKWIOSubDevicePtr io = ios->GetVerifiedSubDeviceByDeviceID(Box.ID);
    EXPECT_EQ(io->GetSubDeviceID(), TestIOSubDeviceID(Box.ID));
    EXPECT_EQ(io->GetServerID(), Site.ServerID(0));
    EXPECT_EQ(io->GetDisplayName(), "Box");
    EXPECT_TRUE(io->GetEnabled());
    EXPECT_EQ(io->GetInputCount(), 2);
    EXPECT_EQ(io->GetOutputCount(), 1);
    std::vector<TKWIOSubDevice::TInputPort> inputs = Ports(io)->GetInputs();
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(inputs[i].FactoryName, Box.Inputs[i].ID.ToString());
        EXPECT_EQ(inputs[i].Description, Box.Inputs[i].Name);
        EXPECT_TRUE(inputs[i].Enabled);
    }
    EXPECT_EQ(Ports(io)->GetOutputs()[0].Description, Box.Outputs[0].Name);

    // For a device without ports the plain lookup gives an empty pointer, where the verified one
    // throws.
    EXPECT_FALSE(ios->GetSubDeviceByDeviceID(Dome.ID));
    try {
        ios->GetVerifiedSubDeviceByDeviceID(Dome.ID);
        FAIL() << "no exception";
    } catch (const EKWClientIOSubDeviceManager& e) {
        EXPECT_STREQ(e.what(), "Invalid DeviceID.");
    }
}

TEST_F(TKWClientIOSubDeviceManagerTest, AnOutputSetFromTheClientReachesTheServerAsTheRequestTree) {
    IKWClientIOSubDeviceManagerPtr ios = Connect();
    IKWDataPtr data = CreateKWData();
    data->WriteInteger("OutputIndex", 0);
    data->WriteBoolean("Active", true);
    IKWDataPtr reply = ios->ExecuteDirectCommand(Site.ServerID(0), Box.ID, "SetOutput", data);
    EXPECT_TRUE(reply->ReadBoolean("Executed", false));
    IKWDataPtr request = Site.LastData("IOSubDeviceManager", "ExecuteDirectCommand");
    ASSERT_TRUE(request);
    // The three are Command, DeviceID and Data; the server ID only selects the destination and is
    // not in the tree.
    EXPECT_EQ(request->GetCount(), 3);
    EXPECT_EQ(request->ReadString("Command"), "SetOutput");
    EXPECT_EQ(request->ReadGUID("DeviceID", TGUID{}), Box.ID);
    IKWDataPtr sent = FindSubTree(request, "Data");
    ASSERT_TRUE(sent);
    // The defaults, -1 here and false below, differ from the values sent, so a missing item fails
    // the test.
    EXPECT_EQ(sent->ReadInteger("OutputIndex", -1), 0);
    EXPECT_TRUE(sent->ReadBoolean("Active", false));
    // A server the site does not have refuses the call.
    EXPECT_ANY_THROW(ios->ExecuteDirectCommand(TGUID::NewGuid(), Box.ID, "SetOutput", data));
}

TEST_F(TKWClientIOSubDeviceManagerTest, AnInputChangeOnTheServerReachesTheClient) {
    IKWClientIOSubDeviceManagerPtr ios = Connect();
    IKWIOSubDevicePtr before = ios->GetSubDeviceByDeviceID(Box.ID);
    ASSERT_TRUE(Site.RenameIOPort(Box.Inputs[1].ID, "Back door"));
    ASSERT_TRUE(Eventually([&] {
        IKWIOSubDevicePtr io = ios->GetSubDeviceByDeviceID(Box.ID);
        return io && Ports(io)->GetInputs()[1].Description == "Back door";
    }));
    // Every refresh builds new objects; the old one stays as it was for its holder.
    EXPECT_NE(ios->GetSubDeviceByDeviceID(Box.ID), before);
    EXPECT_EQ(Ports(before)->GetInputs()[1].Description, Box.Inputs[1].Name);
}

TEST_F(TKWClientIOSubDeviceManagerTest, AFailingCameraRefreshDoesNotKeepTheInputsStale) {
    IKWClientIOSubDeviceManagerPtr ios = Connect();
    // Installed after connecting, so it affects later camera list calls only. The rename must
    // still reach the inputs, and the error must show up in the log.
    Site.RegisterProcedure("CameraManager", "GetCameraList", [](const IKWRequestPtr&, const IKWDataPtr&) -> IKWDataPtr {
        throw Exception("camera list unavailable");
    });
    TTestDebugLog log;
    ASSERT_TRUE(Site.RenameIOPort(Box.Inputs[0].ID, "Window"));
    EXPECT_TRUE(Eventually([&] { return Ports(ios->GetSubDeviceByDeviceID(Box.ID))->GetInputs()[0].Description == "Window"; }));
    EXPECT_TRUE(Eventually([&] { return log.Count("camera list unavailable") > 0; }));
}

TEST_F(TKWClientIOSubDeviceManagerTest, AVirtualSiteIsNotAsked) {
    Site.SetVirtualSite(true);
    IKWClientIOSubDeviceManagerPtr ios = Connect();
    // An explicit refresh on top of the connect, so the zero calls below cover both.
    ios->RefreshIOSubDevices();
    EXPECT_TRUE(ios->GetIOSubDevices().empty());
    EXPECT_EQ(Site.Calls("IOSubDeviceManager", "GetIOSubDeviceList"), 0);
}

}  // namespace

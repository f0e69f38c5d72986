#include "clientcommon/KWClientSecurityMgr.h"

#include <gtest/gtest.h>

#include <thread>

#include "clientcommon/KWClientSiteMgr.h"
#include "clientcommon/KWConnectionMgr.h"
#include "clientcommon/KWSiteConnection.h"
#include "clientcommon/testing/KWTestSite.h"
#include "platform/WinClock.h"

using namespace kw;
using kw::testing::TKWTestSite;

namespace {

TEST(TKWRightMatching, HeldRightsGrantThemselvesAndWhatLiesBelow) {
    struct {
        std::vector<std::string> Held;
        const char* Asked;
        bool Granted;
    } cases[] = {
        {{"AllAccess/SiteMgr/Servers"}, "AllAccess/SiteMgr/Servers", true},
        {{"AllAccess/SiteMgr/Servers"}, "AllAccess/SiteMgr/Servers/View", true},
        {{"AllAccess/SiteMgr/Servers"}, "AllAccess/SiteMgr", false},
        {{"AllAccess/SiteMgr/Servers"}, "AllAccess/SiteMgr/ServersX", false},
        {{"AllAccess/SiteMgr/Servers/View"}, "AllAccess/SiteMgr/Servers/*", true},
        {{"AllAccess/SiteMgr/Servers/View"}, "AllAccess/SiteMgr/Servers", false},
        {{"AllAccess/SiteMgr/Servers"}, "AllAccess/SiteMgr/Servers/*", true},
        {{"AllAccess/SiteMgr/ServersX"}, "AllAccess/SiteMgr/Servers/*", false},
        {{"allaccess"}, "AllAccess/Security", false},
        {{}, "AllAccess", false},
        {{"Other", "AllAccess"}, "AllAccess/Map", true},
    };
    for (const auto& c : cases) EXPECT_EQ(RightListMatches(c.Held, c.Asked), c.Granted) << c.Asked;

    EXPECT_TRUE(IsRightAvailableOnVirtualSite("AllAccess/Security/Roles"));
    EXPECT_TRUE(IsRightAvailableOnVirtualSite("AllAccess/Map"));
    EXPECT_FALSE(IsRightAvailableOnVirtualSite("AllAccess/SiteMgr/PerformanceMonitor"));
    EXPECT_FALSE(IsRightAvailableOnVirtualSite("AllAccess/SiteMgr/Site/SysDoc/Export"));
    EXPECT_FALSE(IsRightAvailableOnVirtualSite("AllAccess/CameraMgr"));
}

IKWDataPtr Right(const std::string& AID, const std::string& AName) {
    IKWDataPtr r = CreateKWData();
    r->WriteString("RightID", AID);
    r->WriteText("Name", AName);
    return r;
}

// A connected site whose user holds "AllAccess".
class TKWClientSecurityManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCommunicationSystem(false);
        Site.AddUser("admin", "h");
        IKWDataPtr rights = CreateKWData();
        IKWDataPtr all = rights->AddKWData(Right("TestAll", "Everything"));
        IKWDataPtr site = all->WriteKWData("Rights")->AddKWData(Right("TestAll/SiteMgr", "Site"));
        site->WriteKWData("Rights")->AddKWData(Right("TestAll/SiteMgr/Servers", "Servers"));
        Site.SetRights(rights);
        Site.SetOwnRoleRights({"AllAccess", "TestAll"});
    }
    void TearDown() override {
        if (Connection) Connection.Query<IKWDisconnectable>()->Disconnect();
    }
    IKWClientSecurityManagerPtr Connect() {
        Connection = TKWSiteConnection::Create(Site.Address(0), "admin", {"h", "", ""}, ctSDK);
        Connection->CallComponentsAfterConnected();
        return Connection->SecurityMgr();
    }
    TKWTestSite Site;
    IKWSiteConnectionPtr Connection;
};

TEST_F(TKWClientSecurityManagerTest, RightNamesAndRightChecksAgainstTheOwnRole) {
    IKWClientSecurityManagerPtr security = Connect();
    EXPECT_EQ(security->GetRightsList(false).size(), 3u);
    EXPECT_EQ(security->GetRightsTree(false).size(), 1u);
    EXPECT_EQ(security->GetFullRightName("TestAll/SiteMgr/Servers"), "Site / Servers");
    EXPECT_EQ(security->GetFullRightName("TestAll/SiteMgr/Unknown"), "Site / Unknown");
    EXPECT_EQ(security->GetFullRightName("TestAll"), "Everything");
    EXPECT_EQ(security->GetRightName("TestAll/*"), "Any right");
    EXPECT_FALSE(security->GetSecurityServerFeatures().ActiveDirectorySupported);

    EXPECT_TRUE(Connection->CheckRight("AllAccess/SiteMgr/PerformanceMonitor"));
    EXPECT_TRUE(Connection->CheckRight(""));
    EXPECT_FALSE(security->CheckRight(""));  // "Invalid RightID." is logged and fails the check
    EXPECT_TRUE(Connection->CheckRights({}));
    EXPECT_TRUE(Connection->CheckRights({"Nothing/Held", "TestAll/SiteMgr"}));
    EXPECT_FALSE(Connection->CheckRights({"Nothing/Held", "Neither"}));
    try {
        security->CheckRightWithException("Nothing/SiteMgr");
        FAIL();
    } catch (const EKWClientSecurityManager& e) {
        EXPECT_EQ(e.MessageCode(), 0x6000Du);
    }
}

TEST_F(TKWClientSecurityManagerTest, VirtualSiteOffersOnlyItsRights) {
    Site.SetVirtualSite(true);
    IKWClientSecurityManagerPtr security = Connect();
    EXPECT_TRUE(security->CheckRight("AllAccess/Security/Roles"));
    EXPECT_FALSE(security->CheckRight("AllAccess/SiteMgr/PerformanceMonitor"));
    EXPECT_FALSE(security->CheckRight("AllAccess/CameraMgr"));
}

TEST_F(TKWClientSecurityManagerTest, OwnRoleIsRefreshedAtMostEveryTenSeconds) {
    TManualClock clock;
    TScopedClock scoped(clock);
    IKWClientSecurityManagerPtr security = Connect();
    EXPECT_TRUE(security->CheckRight("AllAccess"));
    EXPECT_EQ(Site.Calls("SecurityManager", "GetOwnUserRole"), 1);
    clock.Advance(9000);
    EXPECT_TRUE(security->CheckRight("AllAccess/Map"));
    clock.Advance(1000);
    EXPECT_TRUE(security->CheckRight("AllAccess/Map"));
    EXPECT_EQ(Site.Calls("SecurityManager", "GetOwnUserRole"), 1);
    // Past 10 s the cached role still answers at once while a refresh runs in the background.
    Site.SetOwnRoleRights({"Narrow"});
    clock.Advance(1);
    EXPECT_TRUE(security->CheckRight("AllAccess/Map"));
    for (int i = 0; i < 4000 && security->CheckRight("AllAccess/Map"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Site.Calls("SecurityManager", "GetOwnUserRole"), 2);
    EXPECT_TRUE(security->CheckRight("Narrow/Thing"));
}

TEST_F(TKWClientSecurityManagerTest, ChangeOwnPasswordSendsBothValues) {
    IKWClientSecurityManagerPtr security = Connect();
    security->ChangeOwnPassword("old-one", "new-one");
    IKWDataPtr sent = Site.LastData("SecurityManager", "ChangeOwnPassword");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->ReadString("OldPassword"), "old-one");
    EXPECT_EQ(sent->ReadString("NewPassword"), "new-one");
    IKWDataPtr list = security->CheckRightList({"A", "", "B", "A"});
    IKWDataPtr asked = Site.LastData("SecurityManager", "CheckRights");
    ASSERT_TRUE(asked);
    EXPECT_TRUE(list->ReadBoolean("B"));
    EXPECT_EQ(asked->ReadKWData("Rights")->GetCount(), 2);
}

}  // namespace

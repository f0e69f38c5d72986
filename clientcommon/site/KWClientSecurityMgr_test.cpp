#include "clientcommon/site/KWClientSecurityMgr.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "platform/WinClock.h"
#include "tools/test-site/KWTestSite.h"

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
        Clock.reset();
    }
    // A clock the test moves by hand. It lives as long as the process: the session readers of
    // the connection may still be reading it while the test ends.
    TManualClock& UseManualClock() {
        static TManualClock* const manual = new TManualClock;
        Clock.emplace(*manual);
        return *manual;
    }
    IKWClientSecurityManagerPtr Connect() {
        Connection = TKWSiteConnection::Create(Site.Address(0), "admin", {"h", "", ""}, ctSDK);
        Connection->CallComponentsAfterConnected();
        return Connection->SecurityMgr();
    }
    std::optional<TScopedClock> Clock;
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
    TManualClock& clock = UseManualClock();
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
    // Asked once each, and answered as the user's role holds them.
    IKWDataPtr list = security->CheckRightList({"AllAccess/Map", "", "Elsewhere", "AllAccess/Map"});
    IKWDataPtr asked = Site.LastData("SecurityManager", "CheckRights");
    ASSERT_TRUE(asked);
    EXPECT_TRUE(list->ReadBoolean("AllAccess/Map"));
    EXPECT_FALSE(list->ReadBoolean("Elsewhere", true));
    EXPECT_EQ(asked->ReadKWData("Rights")->GetCount(), 2);
}

IKWDataPtr UserTree(const TGUID& AID, const std::string& ALogin, const TGUID& ARoleID) {
    IKWDataPtr u = CreateKWData();
    u->WriteGUID("UserID", AID);
    u->WriteText("LoginName", ALogin);
    u->WriteText("DisplayName", ALogin + " display");
    u->WriteGUID("RoleID", ARoleID);
    u->WriteText("RoleName", "Role of " + ALogin);
    return u;
}

void WriteLDAPItems(const IKWDataPtr& AUser) {
    AUser->WriteText("DomainControllerHost", "dc.example.test");
    AUser->WriteInteger("DomainControllerPort", 636);
    AUser->WriteString("LDAPAuthMethod", "amGSS_SASL");
    AUser->WriteBoolean("DomainControllerUseSSL", true);
    AUser->WriteText("Domain", "EXAMPLE");
    AUser->WriteText("DomainUserName", "jdoe");
}

TEST_F(TKWClientSecurityManagerTest, UsersAreReadFromTheServersTrees) {
    const TKWSecurityUserLDAPConfig cleared{};
    const TKWSecurityUserLDAPConfig full{"dc.example.test", 636, amGSS_SASL, true, "EXAMPLE", "jdoe"};
    TGUID role = TGUID::NewGuid();
    struct TCase {
        const char* Login;
        std::function<void(const IKWDataPtr&)> Extra;
        TKWAuthenticationType Authentication;
        TKWSecurityUserLDAPConfig LDAP;
        TKWSecurityObjectType ObjectType;
        TKWSecurityOriginType OriginType;
    };
    std::vector<TCase> cases = {
        {"plain", [](const IKWDataPtr&) {}, atQDT, cleared, otLocal, otOwn},
        // The domain controller settings of a user of the own database are not taken over.
        {"own-db-with-ldap-items", [](const IKWDataPtr& u) { u->WriteString("AuthenticationType", "atQDT"); WriteLDAPItems(u); },
         atQDT, cleared, otLocal, otOwn},
        {"ldap", [](const IKWDataPtr& u) { u->WriteString("AuthenticationType", "atLDAP"); WriteLDAPItems(u); }, atLDAP, full,
         otLocal, otOwn},
        {"ldap-bare", [](const IKWDataPtr& u) { u->WriteString("AuthenticationType", "atLDAP"); }, atLDAP, cleared, otLocal,
         otOwn},
        {"global-inherited",
         [](const IKWDataPtr& u) {
             u->WriteString("ObjectType", "otGlobal");
             u->WriteString("OriginType", "otInherited");
         },
         atQDT, cleared, otGlobal, otInherited},
        {"unknown-enum-names",
         [](const IKWDataPtr& u) {
             u->WriteString("ObjectType", "otElsewhere");
             u->WriteString("AuthenticationType", "atKerberos");
         },
         atQDT, cleared, otLocal, otOwn},
    };
    std::vector<TGUID> ids;
    for (const auto& c : cases) {
        ids.push_back(TGUID::NewGuid());
        IKWDataPtr tree = UserTree(ids.back(), c.Login, role);
        c.Extra(tree);
        Site.AddUserTree(tree);
    }
    IKWClientSecurityManagerPtr security = Connect();
    security->RefreshUsersList();
    TKWSecurityUserArray users = security->GetUsers();
    ASSERT_EQ(users.size(), cases.size() + 1);  // the logged-in admin comes first
    EXPECT_EQ(users[0]->GetName(), "admin");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Login);
        IKWSecurityUserPtr user = users[i + 1];
        EXPECT_EQ(user->GetItemID(), ids[i]);
        EXPECT_EQ(user->GetName(), cases[i].Login);
        EXPECT_EQ(user->GetDescription(), std::string(cases[i].Login) + " display");
        EXPECT_EQ(user->GetRoleID(), role);
        EXPECT_EQ(user->GetRoleName(), std::string("Role of ") + cases[i].Login);
        EXPECT_EQ(user->GetAuthenticationType(), cases[i].Authentication);
        EXPECT_EQ(user->GetLDAPConfig(), cases[i].LDAP);
        EXPECT_EQ(user->GetObjectType(), cases[i].ObjectType);
        EXPECT_EQ(user->GetOriginType(), cases[i].OriginType);
        EXPECT_EQ(security->GetUser(ids[i]), user);
    }
    EXPECT_EQ(security->GetUsersByRoleID(role).size(), cases.size());
    ASSERT_EQ(security->GetUsersByRoleID(Site.OwnRoleID()).size(), 1u);
    EXPECT_TRUE(security->GetUsersByRoleID(TGUID::NewGuid()).empty());

    // A second refresh replaces the list rather than adding to it.
    security->RefreshUsersList();
    EXPECT_EQ(security->GetUsers().size(), cases.size() + 1);
}

TEST_F(TKWClientSecurityManagerTest, UsersRefreshFollowsTheOwnUsersRole) {
    UseManualClock();  // keeps the cached role fresh: no background refresh interferes
    IKWClientSecurityManagerPtr security = Connect();
    // Without a cached own role the refresh fetches it once.
    security->RefreshUsersList();
    EXPECT_EQ(Site.Calls("SecurityManager", "GetOwnUserRole"), 1);
    ASSERT_TRUE(security->GetOwnRole());
    EXPECT_EQ(security->GetOwnRole()->GetItemID(), Site.OwnRoleID());
    // Same role on the server: the cached one stands.
    security->RefreshUsersList();
    EXPECT_EQ(Site.Calls("SecurityManager", "GetOwnUserRole"), 1);
    // The user was moved to another role: the own role is fetched again at once.
    TGUID moved = TGUID::NewGuid();
    Site.SetOwnRoleID(moved);
    security->RefreshUsersList();
    EXPECT_EQ(Site.Calls("SecurityManager", "GetOwnUserRole"), 2);
    EXPECT_EQ(security->GetOwnRole()->GetItemID(), moved);
    EXPECT_TRUE(security->GetRole(moved));
}

TEST_F(TKWClientSecurityManagerTest, UsersListWithoutTheOwnUserLeavesTheOwnRoleAlone) {
    TGUID other = TGUID::NewGuid();
    Site.RegisterProcedure("SecurityManager", "GetUsers", [other](const IKWRequestPtr&, const IKWDataPtr&) {
        IKWDataPtr users = CreateKWData();
        users->AddKWData(UserTree(other, "someone", TGUID::NewGuid()));
        return users;
    });
    IKWClientSecurityManagerPtr security = Connect();
    security->RefreshUsersList();
    EXPECT_EQ(security->GetUsers().size(), 1u);
    EXPECT_EQ(Site.Calls("SecurityManager", "GetOwnUserRole"), 0);
    EXPECT_FALSE(security->GetOwnRole());
}

TEST_F(TKWClientSecurityManagerTest, NamesAndDescriptionsOfListedObjects) {
    IKWDataPtr role = CreateKWData();
    TGUID roleID = TGUID::NewGuid();
    role->WriteGUID("RoleID", roleID);
    role->WriteText("Name", "Guards");
    role->WriteText("Description", "Night shift");
    Site.AddRoleTree(role);
    TGUID guard = Site.AddUser("guard", "g", "Night Guard");
    IKWDataPtr rights = CreateKWData();
    IKWDataPtr right = rights->AddKWData(Right("TestOnly", "Only"));
    right->WriteText("Description", "The one right");
    Site.SetRights(rights);
    IKWClientSecurityManagerPtr security = Connect();
    security->RefreshRolesList();
    security->RefreshUsersList();

    using TGetter = std::function<bool(std::string&, std::string&)>;
    struct {
        const char* What;
        TGetter Get;
        bool Listed;
        const char* Name;
        const char* Description;
    } cases[] = {
        {"right", [&](std::string& n, std::string& d) { return security->GetRightNameAndDescription("TestOnly", n, d); }, true,
         "Only", "The one right"},
        {"unknown right", [&](std::string& n, std::string& d) { return security->GetRightNameAndDescription("TestNone", n, d); },
         false, "", ""},
        {"role", [&](std::string& n, std::string& d) { return security->GetRoleNameAndDescription(roleID, n, d); }, true, "Guards",
         "Night shift"},
        {"unknown role", [&](std::string& n, std::string& d) { return security->GetRoleNameAndDescription(TGUID::NewGuid(), n, d); },
         false, "", ""},
        {"user", [&](std::string& n, std::string& d) { return security->GetUserLoginNameAndDisplayName(guard, n, d); }, true,
         "guard", "Night Guard"},
        {"unknown user",
         [&](std::string& n, std::string& d) { return security->GetUserLoginNameAndDisplayName(TGUID::NewGuid(), n, d); }, false, "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::string name = "stale", description = "stale";
        EXPECT_EQ(c.Get(name, description), c.Listed);
        EXPECT_EQ(name, c.Name);
        EXPECT_EQ(description, c.Description);
    }
    EXPECT_EQ(security->GetUserLoginName(guard), "guard");
    EXPECT_EQ(security->GetUserLoginName(TGUID::NewGuid()), "");
    EXPECT_EQ(security->GetVerifiedUser(guard)->GetDescription(), "Night Guard");
    // Users and roles answer as security objects, whatever list handed them out.
    auto inherit = security->GetUser(guard).Query<IKWSecurityInheritObject>();
    ASSERT_TRUE(inherit);
    EXPECT_EQ(inherit->GetItemID(), guard);
    ASSERT_TRUE(security->GetRole(roleID).Query<IKWSecurityObject>());
    EXPECT_EQ(security->GetRole(roleID).Query<IKWSecurityObject>()->GetDescription(), "Night shift");
    EXPECT_TRUE(security->GetRight("TestOnly").Query<IKWSecurityObject>());
    try {
        security->GetVerifiedUser(TGUID::NewGuid());
        FAIL();
    } catch (const EKWClientSecurityManager& e) {
        EXPECT_EQ(e.Message(), "Invalid UserID.");
    }
}

TEST_F(TKWClientSecurityManagerTest, RTSPUsersAreRefreshedOnRequest) {
    auto rtsp = [](const TGUID& AID, const std::string& ALogin) {
        IKWDataPtr u = CreateKWData();
        u->WriteGUID("RTSPUserID", AID);
        u->WriteText("LoginName", ALogin);
        u->WriteText("Description", ALogin + " player");
        return u;
    };
    TGUID first = TGUID::NewGuid(), second = TGUID::NewGuid();
    Site.AddRTSPUserTree(rtsp(first, "wall"));
    Connect();
    auto* security = dynamic_cast<TKWClientSecurityManager*>(Connection->SecurityMgr().Get());
    ASSERT_TRUE(security);
    EXPECT_TRUE(security->GetRTSPUsers().empty());  // not read at connect
    security->RefreshRTSPUsersList();
    Site.AddRTSPUserTree(rtsp(second, "kiosk"));
    security->RefreshRTSPUsersList();
    TKWSecurityRTSPUserArray users = security->GetRTSPUsers();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0]->GetRTSPUserID(), first);
    EXPECT_EQ(users[0]->GetLoginName(), "wall");
    EXPECT_EQ(users[1]->GetRTSPUserID(), second);
    EXPECT_EQ(users[1]->GetDescription(), "kiosk player");
    EXPECT_EQ(Site.Calls("SecurityManager", "GetRTSPUsers"), 2);

    // A failing server call propagates and leaves the list as it was.
    Site.RegisterProcedure("SecurityManager", "GetRTSPUsers", [](const IKWRequestPtr&, const IKWDataPtr&) -> IKWDataPtr {
        throw EKWCommunication("RTSP users unavailable");
    });
    EXPECT_THROW(security->RefreshRTSPUsersList(), std::exception);
    EXPECT_EQ(security->GetRTSPUsers().size(), 2u);
}

}  // namespace

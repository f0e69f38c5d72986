/*
 * Exercises site connections against test servers started inside the test process. The fixture
 * installs a fresh connection manager as the process default, and its tests add a user to a test
 * site, log in, then inspect the connection or stop servers under it. Connections are kept in the
 * fixture so that teardown can disconnect them, even when a check ended the test early. Site
 * change events reach the fixture on the main thread, so a test subscribes, acts, and then pumps
 * messages to collect them. The last test leaves the fixture out and feeds data trees straight
 * into the site model.
 */
#include "clientcommon/site/KWSiteConnection.h"

#include <gtest/gtest.h>

#include <thread>

#include "clientcommon/site/KWClientSecurityMgr.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "common/KWDebugOptions.h"
#include "common/KWProcess.h"
#include "common/KWTestDebugLines.h"
#include "platform/MainThread.h"
#include "tools/test-site/KWTestSite.h"

using namespace kw;
using kw::testing::TKWTestSite;

namespace {

// The process-wide communication system of the site-session tests: its threads end before the
// process does.
class TCommunicationSystemEnvironment : public ::testing::Environment {
public:
    void SetUp() override { InitCommunicationSystem(false); }
    void TearDown() override { DoneCommunicationSystem(); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The constant exists
// to make the registration run during static initialization, before the tests start.
const auto* const GEnvironment = ::testing::AddGlobalTestEnvironment(new TCommunicationSystemEnvironment);

// Tests that expect a login to succeed register the user with this same Hash.
const TPasswordWithText cPassword{"hash-of-secret", "secret", ""};

// One site of test servers, the process-wide communication system and connection manager.
class TKWSiteConnectionTest : public ::testing::Test {
protected:
    // Runs before each fixture test, so InitCommunicationSystem must accept being called again
    // with no DoneCommunicationSystem in between.
    void SetUp() override {
        InitCommunicationSystem(false);
        Manager = Create<TKWConnectionManager, IKWConnectionManager>();
        DefaultConnectionManager = Manager;
        // This process-wide type is what the join request carries: Connect passes ctUnknown, yet
        // the server reads "SDK".
        SetClientType(ctSDK);
    }
    // The order matters: connections are disconnected and released first, then the messages this
    // queued are processed while Manager and the fixture still exist, and the manager goes last. A
    // test's local site is destroyed before this runs, so Disconnect may meet servers that are
    // already gone.
    void TearDown() override {
        // Connections that a test has already disconnected are disconnected again here, so
        // Disconnect has to tolerate a repeated call.
        for (auto& c : Connections)
            if (auto d = c.Query<IKWDisconnectable>()) d->Disconnect();
        Connections.clear();
        // Event handlers registered by Subscribe capture the fixture, so events still queued must
        // be delivered before it is destroyed.
        ProcessMessages();
        DefaultConnectionManager = nullptr;
        Manager = nullptr;
        SetClientType(ctUnknown);
    }
    // Logs in to the server with index AServer, which becomes the primary. If Create throws,
    // push_back is not reached and teardown has nothing to disconnect for that attempt.
    IKWSiteConnectionPtr Connect(TKWTestSite& ASite, size_t AServer = 0) {
        IKWSiteConnectionPtr c = TKWSiteConnection::Create(ASite.Address(AServer), "admin", cPassword, ctUnknown);
        Connections.push_back(c);
        return c;
    }
    // Site change events as the pumped main thread receives them.
    std::vector<std::pair<TGUID, TKWSiteChangeEventAction>> Pump() {
        ProcessMessages();
        std::vector<std::pair<TGUID, TKWSiteChangeEventAction>> events;
        // Swapping empties Events, so a second Pump returns just what arrived after the first.
        events.swap(Events);
        return events;
    }
    // The handler writes to Events without a lock. That is sound because it runs on the main
    // thread, inside ProcessMessages, which the first check in the handler verifies.
    void Subscribe() {
        Manager->SubscribeSiteChangeEvent(this, [this](const TGUID& ASiteID, TKWSiteChangeEventAction AAction) {
            EXPECT_TRUE(IsMainThread());
            Events.emplace_back(ASiteID, AAction);
        });
    }
    IKWConnectionManagerPtr Manager;
    std::vector<IKWSiteConnectionPtr> Connections;
    std::vector<std::pair<TGUID, TKWSiteChangeEventAction>> Events;
};

TEST_F(TKWSiteConnectionTest, JoinRequestAnnouncesTheSDKAndLearnsTheSite) {
    TKWTestSite site(2, "Harbour");
    site.AddUser("admin", cPassword.Hash);
    IKWSiteConnectionPtr c = Connect(site, 1);

    IKWDataPtr join = site.LastJoinRequest();
    ASSERT_TRUE(join);
    // The names are compared as a sequence, so a changed key order fails as well as a missing or
    // added key.
    ASSERT_EQ(join->GetNames(), (std::vector<std::string>{"ClientProgramVersion", "Locale", "Version2", "ClientType"}));
    EXPECT_EQ(join->ReadString("ClientType"), "SDK");
    EXPECT_TRUE(join->ReadBoolean("Version2"));
    EXPECT_TRUE(join->ReadKWData("Locale")->Exists("DefaultLCID"));

    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(c->GetSiteID(), site.SiteID());
    EXPECT_EQ(c->GetDisplayName(), "Harbour");
    // The connection was made to index 1, so the server joined is the primary rather than the
    // first in the site's list.
    EXPECT_EQ(c->GetPrimaryServerID(), site.ServerID(1));
    EXPECT_EQ(c->GetServerCount(), 2);
    EXPECT_FALSE(c->GetUseExternalAddresses());
    EXPECT_TRUE(c->GetPrimaryServerConnection()->IsVersion2());
    EXPECT_EQ(c->GetServerName(site.ServerID(0)), "Server 1");
    EXPECT_EQ(c->GetServerAddress(site.ServerID(0)), site.Address(0));
    // An empty ID and a well-formed but unknown one are both refused with an exception instead of
    // yielding an empty address.
    EXPECT_THROW(c->GetServerAddress(TGUID{}), EKWSiteConnection);
    try {
        c->GetServerAddress(TGUID::NewGuid());
        FAIL();
    } catch (const EKWSiteConnection& e) {
        EXPECT_STREQ(e.what(), "Cannot retrieve network address: invalid ServerID.");
    }
    // A call on a given server goes out as "CallRegisteredProcLocal" over a login of its own.
    for (int i : {0, 1})
        site.Server(static_cast<size_t>(i))->RegisterProcedure("Probe", "Where", [i](const IKWRequestPtr&, const IKWDataPtr&) {
            // The index was captured by value, because the handler runs after the loop variable is
            // gone. The number in the answer therefore identifies the server that handled the
            // call.
            IKWDataPtr a = CreateKWData();
            a->WriteInteger("Server", i);
            return a;
        });
    // The primary is server 1, so asking for server 0 forces a second login. That is why two
    // server connections are counted below.
    IKWDataPtr local = c->CallRegisteredProc(site.ServerID(0), "Probe", "Where", nullptr, 5);
    EXPECT_EQ(local->ReadInteger("Server"), 0);  // answered by that server, not the primary one
    EXPECT_EQ(c->GetServerConnections().size(), 2u);
    EXPECT_FALSE(c->SiteMgr()->GetServers().empty());
}

TEST_F(TKWSiteConnectionTest, JoinAnswerWithoutOneOfTheFourKeysFails) {
    for (const char* key : {"ServerID", "SiteID", "Servers", "ServersNetworkAddress"}) {
        SCOPED_TRACE(key);
        TKWTestSite site(1);
        site.AddUser("admin", cPassword.Hash);
        // The login itself is valid, so the missing key is the one thing that can make the join
        // fail. Each round uses a new site, which keeps the omissions from adding up.
        site.SetJoinAnswerWithout(key);
        try {
            Connect(site);
            FAIL() << "connected";
        } catch (const EKWSiteConnection& e) {
            EXPECT_STREQ(e.what(), "Cannot connect to site, invalid answer from server.");
        }
    }
}

TEST_F(TKWSiteConnectionTest, LostPrimaryServerSwitchesToAnotherAndReportsReconnected) {
    TKWTestSite site(3);
    site.AddUser("admin", cPassword.Hash);
    IKWSiteConnectionPtr c = Connect(site, 0);
    Subscribe();
    site.StopServer(0);
    // The call notices the lost primary, joins another server and then answers from there.
    IKWDataPtr info;
    // Calls may fail while the loss is being noticed, so failures are retried after 10 ms, up to
    // 2000 times, which allows 20 seconds of waiting besides the calls themselves.
    for (int i = 0; i < 2000 && !info; ++i) {
        try {
            info = c->CallRegisteredProc("SiteManager", "GetSiteInfo", nullptr, 5);
        } catch (const EKWSiteConnection&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(info);
    // Either of the two remaining servers may take over, so the test excludes server 0 rather than
    // naming the successor.
    EXPECT_NE(c->GetPrimaryServerID(), site.ServerID(0));
    EXPECT_NE(info->ReadGUID("ServerID"), site.ServerID(0));
    auto events = Pump();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), std::make_pair(site.SiteID(), scReconnected));
}

// Once the process is ending, a lost primary is not replaced: no login runs while the libraries
// under it end (a process of its own, since the mark is never cleared).
TEST_F(TKWSiteConnectionTest, NoNewLoginOnceTheProcessIsExiting) {
    // In this style GoogleTest runs the test binary anew for the child instead of continuing in a
    // fork, which matters because this process already has communication threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process and reports through its exit code: 0 needs a refused
    // call, an unchanged primary and no connection to server 1. A call that succeeds leaves called
    // true and gives 1. The exit mark is set before the server stops, so the loss is met with the
    // mark in place. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
            TKWTestSite site(3);
            site.AddUser("admin", cPassword.Hash);
            IKWSiteConnectionPtr c = Connect(site, 0);
            MarkProcessExiting();
            site.StopServer(0);
            for (int i = 0; i < 500 && c->GetPrimaryServerConnection()->ConnectionFullyEstablished(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            bool called = true;
            try {
                c->CallRegisteredProc("SiteManager", "GetSiteInfo", nullptr, 5);
            } catch (const EKWSiteConnection&) {
                // An exception of another type would leave the block without reaching the exit
                // call, and GoogleTest counts that as a failure too.
                called = false;
            }
            const bool stayed = c->GetPrimaryServerID() == site.ServerID(0);
            const bool noOther = !c->GetAliveServerConnection(site.ServerID(1));
            std::_Exit(!called && stayed && noOther ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TKWSiteConnectionTest, SingleServerSiteWithoutItsServerCannotCall) {
    TKWTestSite site(1);
    site.AddUser("admin", cPassword.Hash);
    IKWSiteConnectionPtr c = Connect(site);
    site.StopServer(0);
    // Waits, for up to 20 seconds, until the loss has been noticed, so that the call below starts
    // without an established connection instead of being cut off halfway.
    for (int i = 0; i < 2000 && c->GetPrimaryServerConnection()->ConnectionFullyEstablished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    try {
        c->CallRegisteredProc("SiteManager", "GetSiteInfo", nullptr, 5);
        FAIL();
    } catch (const EKWSiteConnection& e) {
        EXPECT_STREQ(e.what(), "Cannot connect to server.");
    }
}

TEST_F(TKWSiteConnectionTest, DisconnectAfterEveryServerIsLostReleasesAllAndSendsItsEvents) {
    TKWTestSite site(2);
    site.AddUser("admin", cPassword.Hash);
    IKWSiteConnectionPtr c = Connect(site, 0);
    // Manager->Disconnect below has to end this connection, so it is put on the manager's list
    // first.
    Manager->AddNewSiteConnectionToList(c, false);
    // Shows that the site manager is available beforehand, which gives meaning to the exception
    // expected from the same call at the end.
    ASSERT_TRUE(c->SiteMgr());
    // The other server goes first, so that the search for a new primary finds it gone.
    site.StopServer(1);
    site.StopServer(0);
    // A call finds no server left to make primary: the site is no longer connected.
    for (int i = 0; i < 2000 && c->Connected(); ++i) {
        // The kind of failure depends on how far the loss has been noticed, so any standard
        // exception is accepted here and the loop condition decides when to stop.
        try {
            c->CallRegisteredProc("SiteManager", "GetSiteInfo", nullptr, 5);
        } catch (const std::exception&) {
        }
        if (c->Connected()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(c->Connected());
    // Events caused by losing the servers are flushed before the handler is registered, so the
    // list compared below starts with the disconnect.
    Pump();
    Subscribe();
    Manager->Disconnect();
    // The whole list is compared: a duplicate, a late scReconnected or a swapped order would fail.
    EXPECT_EQ(Pump(), (std::vector<std::pair<TGUID, TKWSiteChangeEventAction>>{{site.SiteID(), scBeforeDisconnect},
                                                                               {site.SiteID(), scDisconnected}}));
    EXPECT_THROW(c->SiteMgr(), EKWSiteConnection);
    EXPECT_TRUE(c->GetServerConnections().empty());
}

// Both servers were in use when they stopped. The lost primary makes one search for another; each
// failed attempt on the next primary is no lost primary again, or the search would go on at once
// and without end while every server is down.
TEST_F(TKWSiteConnectionTest, WithEveryServerDownTheSearchForAPrimaryEnds) {
    TKWTestSite site(2);
    site.AddUser("admin", cPassword.Hash);
    IKWSiteConnectionPtr c = Connect(site, 0);
    Manager->AddNewSiteConnectionToList(c, false);
    // Asking for server 1 opens a connection to it besides the primary, which puts both servers in
    // use before they stop.
    ASSERT_TRUE(c->GetAliveServerConnection(site.ServerID(1)));
    site.StopServer(1);
    site.StopServer(0);
    for (int i = 0; i < 2000 && c->GetPrimaryServerConnection()->ConnectionFullyEstablished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Leaves the single permitted search time to finish before counting starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    TKWTestDebugLines log;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Up to two attempts in the measured second are tolerated as stragglers. A search that kept
    // restarting would exceed that.
    EXPECT_LT(log.Count("TKWConnection.DoConnect: Address"), 3);
}

TEST_F(TKWSiteConnectionTest, WrongLoginIsRefusedAndLeavesNothingBehind) {
    TKWTestSite site(1);
    // The user name exists and just the hash differs, so the refusal concerns the password and not
    // an unknown user.
    site.AddUser("admin", "another hash");
    // The server's refusal reaches the caller unchanged.
    try {
        Connect(site);
        ADD_FAILURE();
    } catch (const EKWRemoteKWException& e) {
        // The exception caught is the local carrier of a remote error, so the server's own
        // exception class has to be read from RemoteClassName.
        EXPECT_EQ(e.RemoteClassName(), "EKWCommLoginFailed");
    }
}

// A manager stand-in that notes when it is made and let go.
std::vector<std::string> GLifeLog;
// The "-" entry is written by the destructor, so it appears when the last reference goes. A
// reference still held somewhere would show up as a missing or late entry.
class TRecordingManager : public TKWInterfacedObject {
public:
    explicit TRecordingManager(std::string AName) : FName(std::move(AName)) { GLifeLog.push_back("+" + FName); }
    ~TRecordingManager() override { GLifeLog.push_back("-" + FName); }

private:
    std::string FName;
};

TEST_F(TKWSiteConnectionTest, ManagersAreMadeAndReleasedInTheirOrders) {
    // Indexed by the numeric value of TKWSiteManagerKind, so the order must match that enumeration
    // and there must be at least KWSiteManagerCount names.
    const char* names[] = {"Site", "Security", "Domain", "Device", "Camera", "FileRepository", "Sound", "Alarm", "DeviceIO",
                           "EventQuery", "MonitorModule", "View", "PlateRecog", "ClientNotify", "AudioSource",
                           "IntelligentLiveView", "ClipStorage"};
    std::vector<TKWSiteManagerFactory> previous;
    // The first three kinds keep their own factories, and recording starts at index 3, "Device".
    // The replaced factories are saved from position 0, so kind 3 is in previous[0].
    for (size_t i = 3; i < KWSiteManagerCount; ++i)
        previous.push_back(SetSiteManagerFactory(static_cast<TKWSiteManagerKind>(i), [n = std::string(names[i])](const auto&, const auto&) {
            return IPtr<IInterface>(Create<TRecordingManager, TKWInterfacedObject>(n));
        }));
    GLifeLog.clear();
    TKWTestSite site(1);
    site.AddUser("admin", cPassword.Hash);
    IKWSiteConnectionPtr c = Connect(site);
    // Creation follows the order of the kinds.
    EXPECT_EQ(GLifeLog, (std::vector<std::string>{"+Device", "+Camera", "+FileRepository", "+Sound", "+Alarm", "+DeviceIO",
                                                  "+EventQuery", "+MonitorModule", "+View", "+PlateRecog", "+ClientNotify",
                                                  "+AudioSource", "+IntelligentLiveView", "+ClipStorage"}));
    EXPECT_TRUE(c->SoundManager());
    EXPECT_TRUE(c->Manager(TKWSiteManagerKind::ViewMgr));
    GLifeLog.clear();
    c.Query<IKWDisconnectable>()->Disconnect();
    // Release is neither the creation order nor its reverse: ClientNotify is made eleventh but
    // goes first, while Sound is made fourth and goes last.
    EXPECT_EQ(GLifeLog, (std::vector<std::string>{"-ClientNotify", "-PlateRecog", "-View", "-MonitorModule", "-EventQuery",
                                                  "-DeviceIO", "-Alarm", "-Camera", "-Device", "-AudioSource",
                                                  "-IntelligentLiveView", "-ClipStorage", "-FileRepository", "-Sound"}));
    EXPECT_FALSE(c->Connected());
    // After a disconnect the replaceable managers come back as null, whereas SiteMgr and
    // SecurityMgr throw. Callers have to handle both forms.
    EXPECT_FALSE(c->SoundManager());
    EXPECT_THROW(c->SiteMgr(), EKWSiteConnection);
    EXPECT_THROW(c->SecurityMgr(), EKWSiteConnection);
    c.Query<IKWDisconnectable>()->Disconnect();  // a second one only writes its debug lines
    // Factories are process-wide, so later tests would get recording managers without this. The
    // checks above are EXPECT ones, which let the test go on to this line after a failure.
    for (size_t i = 3; i < KWSiteManagerCount; ++i) SetSiteManagerFactory(static_cast<TKWSiteManagerKind>(i), previous[i - 3]);
}

TEST_F(TKWSiteConnectionTest, PasswordRequestsAreLoggedWithoutTheirData) {
    IKWDataPtr data = CreateKWData();
    data->WriteString("OldPassword", "old-secret");
    data->WriteString("NewPassword", "new-secret");
    data->WriteString("Comment", "kept");
    for (const char* proc : {"ChangeOwnPassword", "SetUserPassword"}) {
        IKWDataPtr logged = TKWSiteConnection::LoggedRequestData(proc, data);
        std::string bytes = logged->SaveToString();
        // Both password values contain "secret", so one search covers the old and the new one.
        EXPECT_EQ(bytes.find("secret"), std::string::npos) << proc;
        // For these two procedures even the harmless comment must be absent, not just the password
        // fields.
        EXPECT_EQ(bytes.find("kept"), std::string::npos) << proc;
    }
    // For other procedures the data stays in the log, but a field named NewPassword is still left
    // out.
    IKWDataPtr other = TKWSiteConnection::LoggedRequestData("SetComment", data);
    EXPECT_TRUE(other->Exists("Comment"));
    EXPECT_FALSE(other->Exists("NewPassword"));
}

TEST_F(TKWSiteConnectionTest, ServerAddressAndFeatureRecords) {
    IKWDataPtr onlyExternal = CreateKWData();
    onlyExternal->WriteText("ExternalIP", "203.0.113.7");
    onlyExternal->WriteInteger("ExternalTCPPort", 6000);
    // Internal addresses are asked for, but the record has none, so the external one is the
    // fallback.
    EXPECT_EQ(TKWServerAddress(onlyExternal).GetAddress(false), TKWNetworkAddress("203.0.113.7", 6000));
    IKWDataPtr both = onlyExternal->Clone();
    both->WriteText("IP", "10.0.0.5");
    both->WriteInteger("TCPPort", 53540);
    EXPECT_EQ(TKWServerAddress(both).GetAddress(false), TKWNetworkAddress("10.0.0.5", 53540));
    EXPECT_EQ(TKWServerAddress(both).GetAddress(true), TKWNetworkAddress("203.0.113.7", 6000));

    EXPECT_EQ(ClientTypeToString(ctSDK), "SDK");
    // A value outside the named types must yield a text too.
    EXPECT_EQ(ClientTypeToString(static_cast<TKWClientType>(9)), "Unknown");

    TKWServerFeatures features;
    features.ProgramVersion = "2.1";
    // One stored maximum answers for the individual features: with this value,
    // ssfMeteredExternalConnection counts as supported and ssfSetGlobalAlarmSounds does not, also
    // after saving and loading.
    features.FMaxSupportedSmallFeature = ssfRTSPUserRights;
    IKWDataPtr tree = CreateKWData();
    features.SaveToKWData(tree);
    TKWServerFeatures loaded;
    loaded.LoadFromKWData(tree);
    EXPECT_TRUE(loaded.Version2);  // always written as true
    EXPECT_EQ(loaded.ProgramVersion, "2.1");
    EXPECT_TRUE(loaded.IsSmallFeatureSupported(ssfMeteredExternalConnection));
    EXPECT_FALSE(loaded.IsSmallFeatureSupported(ssfSetGlobalAlarmSounds));

    IKWDataPtr request = CreateRegisteredProcRequest("SiteManager", "GetServers", nullptr, 300);
    // "Data" is present although the request was made with a null payload.
    EXPECT_EQ(request->GetNames(), (std::vector<std::string>{"ComponentID", "ProcName", "Data", "Timeout"}));
    EXPECT_EQ(request->ReadInteger("Timeout"), 300);
}

TEST_F(TKWSiteConnectionTest, AddressTheConnectionWasMadeWithChoosesInternalOrExternalAddresses) {
    TKWTestSite site(2);
    site.AddUser("admin", cPassword.Hash);
    site.SetExternalHost("localhost");
    // Through the external name: the other servers are reached by theirs too.
    TKWNetworkAddress external{"localhost", site.Address(0).TCPPort};
    // Connect uses the site's internal address, so this connection is created directly and must be
    // added to Connections by hand for teardown.
    IKWSiteConnectionPtr viaExternal = TKWSiteConnection::Create(external, "admin", cPassword, ctUnknown);
    Connections.push_back(viaExternal);
    EXPECT_TRUE(viaExternal->GetUseExternalAddresses());
    EXPECT_EQ(viaExternal->GetServerAddress(site.ServerID(1)), TKWNetworkAddress("localhost", site.Address(1).TCPPort));
    // The same site and server reached by the internal address gives the opposite choice, so the
    // decision belongs to the connection and not to the site.
    IKWSiteConnectionPtr viaInternal = Connect(site, 0);
    EXPECT_FALSE(viaInternal->GetUseExternalAddresses());
    EXPECT_EQ(viaInternal->GetServerAddress(site.ServerID(1)), site.Address(1));
}

// The site model on its own, fed site trees as the join and "GetSiteInfo" answers carry them.
TEST(TKWClientSiteManager, ServerListOrderNameChangesAndEmptyServerLists) {
    // The model is given a null connection, so what is tested here must work from the trees alone.
    IKWClientSiteManagerPtr site = Create<TKWClientSiteManager, IKWClientSiteManager>(IKWSiteConnectionPtr());
    int changes = 0;
    site->SetOnSiteNameChange([&](const TGUID&) { ++changes; });
    IKWDataPtr tree = CreateKWData();
    tree->WriteGUID("SiteID", TGUID::NewGuid());
    tree->WriteText("DisplayName", "North");
    IKWDataPtr servers = tree->WriteKWData("Servers");
    // "b" is added first, yet "A" is expected at index 0 below: the list is ordered by name, not
    // by position in the tree.
    for (const char* name : {"b", "A"}) {
        IKWDataPtr s = servers->AddKWData();
        s->WriteGUID("ServerID", TGUID::NewGuid());
        s->WriteText("DisplayName", name);
        s->WriteText("Version", "3.2");
    }
    site->RefreshSiteFromKWData(tree);
    ASSERT_EQ(site->GetServers().size(), 2u);
    EXPECT_EQ(site->GetServers()[0]->GetName(), "A");
    EXPECT_EQ(site->GetServers()[0]->GetFeatures().ProgramVersion, "3.2");
    // The tree says nothing about state, so a newly listed server starts as disconnected.
    EXPECT_EQ(site->GetServers()[0]->GetState(), ssDisconnected);
    // Filling the empty model counts as one change, although the site and both servers were set.
    EXPECT_EQ(changes, 1);

    IKWDataPtr same = CreateKWData();
    same->WriteText("DisplayName", "North");
    same->WriteKWData("Servers");
    site->RefreshSiteFromKWData(same);
    EXPECT_EQ(changes, 1);                     // same name: no call
    EXPECT_EQ(site->GetServers().size(), 2u);  // an empty server list keeps the old one
    // The tree is reused, so the description is the sole difference. The name-change callback
    // fires for it as well.
    same->WriteText("Description", "changed");
    site->RefreshSiteFromKWData(same);
    EXPECT_EQ(changes, 2);
    EXPECT_THROW(site->GetVerifiedServer(TGUID::NewGuid()), EKWClientSiteManager);
}

}  // namespace

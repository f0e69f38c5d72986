#include "clientcommon/site/KWConnectionMgr.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "clientcommon/site/KWClientDomainMgr.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/transport/KWCommTestSupport.h"
#include "platform/MainThread.h"
#include "tools/test-site/KWTestSite.h"

using namespace kw;
using kw::testing::TKWTestSite;

namespace {

// A manager whose connects fail as the test says, noting every attempt and progress code.
class TScriptedManager : public TKWConnectionManager {
public:
    std::vector<TKWNetworkAddress> Attempts;
    std::vector<int32_t> Progress;
    std::function<void(size_t AAttempt)> Fail;
    std::thread::id* EndedOn = nullptr;  // where the manager was destroyed

    ~TScriptedManager() override {
        if (EndedOn) *EndedOn = std::this_thread::get_id();
    }

protected:
    IKWSiteConnectionPtr CreateSiteConnection(const TKWSiteConnectorDescriptor& ADescriptor) override {
        Attempts.push_back(ADescriptor.FNetworkAddress);
        Fail(Attempts.size());
        return nullptr;
    }
    void PostWorkingMessage(int32_t AMessage, void*) override { Progress.push_back(AMessage); }
    void SleepMs(uint32_t) override {}
};

const std::vector<TKWNetworkAddress> cAddresses{{"127.0.0.1", 1}, {"127.0.0.1", 2}, {"127.0.0.1", 3}};

class TKWConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override { InitCommunicationSystem(false); }
    IPtr<TScriptedManager> Scripted() {
        IPtr<TScriptedManager> m(new TScriptedManager);
        m->AfterConstruction();
        return m;
    }
};

TEST_F(TKWConnectionManagerTest, NoRetryMakesOneAttemptOnOneAddress) {
    auto m = Scripted();
    m->Fail = [](size_t) { throw EKWCommunication("refused"); };
    IKWSiteConnectionPtr c;
    EXPECT_THROW(m->ConnectSiteConnection(cAddresses, c), EKWCommunication);
    ASSERT_EQ(m->Attempts.size(), 1u);
    EXPECT_EQ(m->Progress, std::vector<int32_t>{101});
}

TEST_F(TKWConnectionManagerTest, TryOtherServersPassesOverEveryAddressThenRaises) {
    auto m = Scripted();
    m->SetRetrySettings(true, 1, 2);
    m->Fail = [](size_t n) { throw EKWCommunication("refused " + std::to_string(n)); };
    IKWSiteConnectionPtr c;
    try {
        m->ConnectSiteConnection(cAddresses, c);
        FAIL();
    } catch (const EKWCommunication& e) {
        EXPECT_STREQ(e.what(), "refused 4");  // the first error of the last pass
    }
    ASSERT_EQ(m->Attempts.size(), 4u);
    std::set<int32_t> firstPass;
    for (size_t i = 0; i < 3; ++i) firstPass.insert(m->Attempts[i].TCPPort);
    EXPECT_EQ(firstPass, (std::set<int32_t>{1, 2, 3}));
    // Second pass: new pass, its number, a countdown of two seconds, then the attempt.
    std::vector<int32_t> tail(m->Progress.begin() + 3, m->Progress.end());
    EXPECT_EQ(tail, (std::vector<int32_t>{100, 102, 103, 103, 101}));
}

TEST_F(TKWConnectionManagerTest, AfterAFailedConnectTheCallersLastReleaseEndsTheManager) {
    // No worker of the attempts may still hold the manager: it would then end there, maybe while
    // the process exits.
    for (int round = 0; round < 20; ++round) {
        std::thread::id endedOn;
        auto m = Scripted();
        m->EndedOn = &endedOn;
        m->SetRetrySettings(true, 0, 0);
        m->Fail = [](size_t) { throw EKWCommunication("refused"); };
        IKWSiteConnectionPtr c;
        EXPECT_THROW(m->ConnectSiteConnection(cAddresses, c), EKWCommunication);
        m = nullptr;
        ASSERT_EQ(endedOn, std::this_thread::get_id()) << "round " << round;
    }
}

TEST_F(TKWConnectionManagerTest, UnsupportedServerVersionStopsAtOnce) {
    auto m = Scripted();
    m->SetRetrySettings(true, 3, 0);
    m->Fail = [](size_t) { throw EKWUnsupportedServerVersion("Unsupported Server Version."); };
    IKWSiteConnectionPtr c;
    EXPECT_THROW(m->ConnectSiteConnection(cAddresses, c), EKWUnsupportedServerVersion);
    EXPECT_EQ(m->Attempts.size(), 1u);
}

TEST_F(TKWConnectionManagerTest, SiteChangeEventsArriveOnThePumpedMainThread) {
    IKWConnectionManagerPtr m = Create<TKWConnectionManager, IKWConnectionManager>();
    std::vector<TKWSiteChangeEventAction> seen;
    int owner = 0;
    m->SubscribeSiteChangeEvent(&owner, [&](const TGUID&, TKWSiteChangeEventAction a) {
        EXPECT_TRUE(IsMainThread());
        seen.push_back(a);
    });
    EXPECT_THROW(m->SubscribeSiteChangeEvent(&owner, [](const TGUID&, TKWSiteChangeEventAction) {}), EKWConnectionManager);
    TGUID site = TGUID::NewGuid();
    std::thread([&] { m->NotifySiteChangeEvent(site, scConnected); }).join();
    EXPECT_TRUE(seen.empty());  // queued, not run on the notifying thread
    ProcessMessages();
    EXPECT_EQ(seen, (std::vector<TKWSiteChangeEventAction>{scConnected, scReconnected}));
    m->UnsubscribeSiteChangeEvent(&owner);
    m->UnsubscribeSiteChangeEvent(&owner);  // not subscribed: nothing happens
    m->NotifySiteChangeEvent(site, scDisconnected);
    ProcessMessages();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(TKWConnectionManagerTest, ConnectsToAnotherSiteOfTheDomainWhileTheListStaysFree) {
    TKWTestSite home(1, "Home"), branch(1, "Branch");
    home.AddUser("admin", "h");
    branch.AddUser("admin", "h");
    // The domain: home with the branch below it, reached through its external address.
    IKWDataPtr domain = CreateKWData();
    domain->WriteGUID("SiteID", home.SiteID());
    domain->WriteText("DisplayName", "Home");
    IKWDataPtr child = domain->WriteKWData("Sites")->WriteKWData(branch.SiteID().ToString());
    child->WriteGUID("SiteID", branch.SiteID());
    child->WriteText("DisplayName", "Branch");
    IKWDataPtr server = child->WriteKWData("Servers")->WriteKWData(branch.ServerID(0).ToString());
    server->WriteGUID("ServerID", branch.ServerID(0));
    server->WriteText("ExternalIP", "127.0.0.1");
    server->WriteInteger("ExternalTCPPort", branch.Address(0).TCPPort);
    home.SetDomainTree(domain);

    auto* manager = new TKWConnectionManager;
    manager->AfterConstruction();
    IKWConnectionManagerPtr m(manager);
    manager->SetLogin("admin", {"h", "", ""});
    DefaultConnectionManager = m;
    std::vector<std::pair<TGUID, TKWSiteChangeEventAction>> seen;
    int owner = 0;
    m->SubscribeSiteChangeEvent(&owner, [&](const TGUID& s, TKWSiteChangeEventAction a) { seen.emplace_back(s, a); });

    IKWSiteConnectionPtr primary = TKWSiteConnection::Create(home.Address(0), "admin", {"h", "", ""}, ctSDK);
    m->SetPrimarySiteConnection(primary);
    m->AddNewSiteConnectionToList(primary, false);
    m->RefreshDomainTree();
    ASSERT_TRUE(m->GetRootSite());
    EXPECT_EQ(m->GetRootSite()->GetTotalSiteCount(), 2);
    EXPECT_TRUE(m->MultiSiteConnection());
    EXPECT_THROW(m->ConnectToSite(TGUID::NewGuid()), EKWConnectionManager);

    // While the branch connects, the home site's connection is still reachable from another thread.
    branch.Server(0)->SetAnswerDelay(1000);
    std::atomic<bool> looked{false}, connected{false};
    std::thread other([&] {
        // The branch's join has arrived and waits for its answer: the connect is under way.
        if (!branch.Server(0)->WaitForCall("", "ClientJoinRequest", 30000)) return;
        looked = m->GetSiteConnection(home.SiteID()) == primary && !connected;
    });
    IKWDataPtr answer = m->CallRegisteredProc(branch.SiteID(), "SiteManager", "GetSiteInfo", nullptr, 5);
    connected = true;
    other.join();
    EXPECT_TRUE(looked);
    EXPECT_EQ(answer->ReadGUID("SiteID"), branch.SiteID());
    EXPECT_EQ(m->GetSiteConnections().size(), 2u);
    IKWSiteConnectionPtr again = m->ConnectToSite(branch.SiteID());
    EXPECT_EQ(again, m->GetSiteConnection(branch.SiteID()));
    EXPECT_THROW(m->DisconnectFromSite(home.SiteID()), EKWConnectionManager);
    {
        // An unknown site is only a debug line: both connections stay.
        kw::testing::TLogCapture log;
        const TGUID unknown = TGUID::NewGuid();
        m->DisconnectFromSite(unknown);
        EXPECT_EQ(log.Count("Cannot disconnect from unavailable siteconnection: " + unknown.ToString() + ")."), 1);
        EXPECT_EQ(m->GetSiteConnections().size(), 2u);
    }
    m->DisconnectFromSite(branch.SiteID());
    EXPECT_FALSE(m->GetSiteConnection(branch.SiteID()));
    ProcessMessages();
    std::vector<TKWSiteChangeEventAction> branchEvents;
    for (auto& [s, a] : seen)
        if (s == branch.SiteID()) branchEvents.push_back(a);
    EXPECT_EQ(branchEvents, (std::vector<TKWSiteChangeEventAction>{scBeforeConnect, scConnected, scReconnected,
                                                                   scBeforeDisconnect, scDisconnected}));
    m->Disconnect();
    EXPECT_FALSE(primary->Connected());
    EXPECT_FALSE(m->GetRootSite());
    m->UnsubscribeSiteChangeEvent(&owner);
    ProcessMessages();
    DefaultConnectionManager = nullptr;
}

}  // namespace

TEST_F(TKWConnectionManagerTest, TheCommunicationSystemEndsOnlyAfterTheLastManagerThatUsesIt) {
    std::weak_ptr<TKWCommunicationSystem> system = HoldCommunicationSystem();
    ASSERT_FALSE(system.expired());
    // The manager's last reference goes on another thread, as when an asynchronous connect ends,
    // while the main thread ends the process-wide system.
    IKWConnectionManagerPtr m = Create<TKWConnectionManager, IKWConnectionManager>();
    std::promise<void> go;
    std::thread worker([m = std::move(m), started = go.get_future()]() mutable {
        started.wait();
        m = nullptr;
    });
    DoneCommunicationSystem();
    EXPECT_EQ(DefaultCommunicationSystem, nullptr);
    EXPECT_FALSE(HoldCommunicationSystem());
    EXPECT_FALSE(system.expired()) << "the manager still holds it";
    go.set_value();
    worker.join();
    EXPECT_TRUE(system.expired());
    InitCommunicationSystem(false);
}

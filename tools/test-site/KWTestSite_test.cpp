#include "tools/test-site/KWTestSite.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>
#include <mutex>
#include <string>

#include "clientcommon/transport/KWCommTestSupport.h"
#include "common/KWUTCTime.h"
#include "tools/test-site/KWTestSiteAlarms.h"

using namespace kw;
using namespace kw::testing;

namespace {

// A TCP relay in front of a server whose server-to-client direction can be stopped: to the
// server, the client then stops reading, while the client itself runs on as usual.
class TRelay {
public:
    explicit TRelay(int32_t AServerPort) : FServerPort(AServerPort) {
        FThreads.emplace_back([this] {
            while (!FStop) {
                std::shared_ptr<TIdTCPConnection> client = FListener.Accept(50);
                if (!client) continue;
                auto server = std::make_shared<TIdTCPClient>("127.0.0.1", FServerPort);
                server->Connect();
                std::lock_guard<std::mutex> guard(FLock);
                FThreads.emplace_back([this, client, server] { Pump(*client, *server, false); });
                FThreads.emplace_back([this, client, server] { Pump(*server, *client, true); });
            }
        });
    }
    ~TRelay() {
        FStop = true;
        for (;;) {
            std::thread t;
            {
                std::lock_guard<std::mutex> guard(FLock);
                if (FThreads.empty()) break;
                t = std::move(FThreads.back());
                FThreads.pop_back();
            }
            t.join();
        }
    }
    int32_t Port() const { return FListener.Port(); }
    void SetServerToClient(bool AFlowing) { FFlowing = AFlowing; }

private:
    void Pump(TIdTCPConnection& AFrom, TIdTCPConnection& ATo, bool AFromServer) {
        std::vector<uint8_t> buffer(65536);
        while (!FStop) {
            if (AFromServer && !FFlowing) {
                Sleep(10);
                continue;
            }
            if (!AFrom.WaitReadable(50)) continue;
            const ssize_t n = ::recv(AFrom.Handle(), buffer.data(), buffer.size(), 0);
            try {
                if (n <= 0) throw EIdConnClosedGracefully("closed");
                ATo.WriteDirect(buffer.data(), n);
            } catch (const std::exception&) {
                AFrom.Disconnect();
                ATo.Disconnect();
                return;
            }
        }
    }

    TIdTCPListener FListener{"127.0.0.1", 0};
    const int32_t FServerPort;
    std::atomic<bool> FStop{false}, FFlowing{true};
    std::mutex FLock;
    std::vector<std::thread> FThreads;
};

// A client of the demo site: one login on a server, sessions on it, and what arrived on them.
class TKWTestSiteTest : public ::testing::Test {
protected:
    TKWTestSiteTest() : Site(TKWTestSiteDescription::Default(), TKWTestSite::TOptions{"127.0.0.1", 0}) {}

    IKWLoginPtr Login(size_t AServer = 0, const std::string& APassword = "demo-password", const std::string& ALoginName = "demo",
                      int32_t APort = 0) {
        IKWConnectionPtr connection = Client.CreateConnection(
            {Site.ServerID(AServer), APort ? TKWNetworkAddress("127.0.0.1", APort) : Site.Address(AServer)});
        connection->Open();
        return connection->CreateLogin(ALoginName, {TKWTestSite::PasswordHash(APassword), "", ""});
    }
    IKWSessionPtr Open(const IKWLoginPtr& ALogin, const std::string& AKey, TKWSessionDatagramEvent AOnDatagram = nullptr) {
        if (!AOnDatagram)
            AOnDatagram = [this](const IKWDatagramPtr& d) {
                std::lock_guard<std::mutex> guard(Lock);
                Datagrams.push_back({d->GetCommand(), d->GetData()->Clone()});
                Arrived.notify_all();
            };
        return ALogin->CreateSession(AKey, nullptr, nullptr, std::move(AOnDatagram), AKey);
    }
    bool WaitForDatagrams(size_t ACount) {
        std::unique_lock<std::mutex> guard(Lock);
        return Arrived.wait_for(guard, std::chrono::seconds(30), [&] { return Datagrams.size() >= ACount; });
    }
    IKWDataPtr Call(const IKWSessionPtr& ASession, const std::string& AComponent, const std::string& AProcedure, const IKWDataPtr& AData) {
        IKWDataPtr call = CreateKWData();
        call->WriteString("ComponentID", AComponent);
        call->WriteString("ProcName", AProcedure);
        call->WriteKWData("Data", AData ? AData : CreateKWData());
        IKWDataPtr response;
        ASession->SendRequest("CallRegisteredProc", call, response, 30);
        return response;
    }

    // The server's end of the first session of the key, once it is listed.
    IKWSessionPtr ServerSession(const std::string& AKey) {
        for (int i = 0; i < 3000; ++i) {
            auto sessions = Site.Server(0)->Sessions(AKey);
            if (!sessions.empty()) return sessions[0];
            Sleep(10);
        }
        return nullptr;
    }
    // A "Stream" session through the relay, whose reading then stops; the server's end of it.
    IKWSessionPtr StuckSession(TRelay& ARelay, IKWSessionPtr& AClientEnd) {
        AClientEnd = Open(Login(0, "demo-password", "demo", ARelay.Port()), "Stream");
        IKWSessionPtr onServer = ServerSession("Stream");
        ARelay.SetServerToClient(false);
        return onServer;
    }
    static IKWDataPtr Record64K() {
        IKWDataPtr record = CreateKWData();
        record->WriteRawData("Frame", std::vector<uint8_t>(64 * 1024, 0x5A));
        return record;
    }

    TKWTestSite Site;
    TKWCommunicationSystem Client;
    std::mutex Lock;
    std::condition_variable Arrived;
    std::vector<std::pair<std::string, IKWDataPtr>> Datagrams;
};

TEST_F(TKWTestSiteTest, RunTimeChangesNotifyTheNotificationSessionsAndCallsAreLogged) {
    IKWLoginPtr login = Login();
    IKWSessionPtr notify = Open(login, "ClientNotifyMgr");
    // A session of another key hears nothing of it.
    IKWSessionPtr other = Open(login, "SiteManager", [](const IKWDatagramPtr& d) { ADD_FAILURE() << d->GetCommand(); });
    const TKWTestSiteDescription demo = Site.Description();
    const TGUID yard = demo.Devices[1].Cameras[0].ID;

    EXPECT_FALSE(Site.RenameCamera(TGUID::NewGuid(), "Nobody"));
    ASSERT_TRUE(Site.RenameCamera(yard, "Back yard"));
    Site.SetDeviceStatus(demo.Devices[0].ID, nullptr);
    ASSERT_TRUE(WaitForDatagrams(2));
    {
        std::lock_guard<std::mutex> guard(Lock);
        ASSERT_EQ(Datagrams.size(), 2u);
        EXPECT_EQ(Datagrams[0].first, "Notify");
        EXPECT_EQ(Datagrams[0].second->ReadString("ComponentID"), "DeviceManager");
        EXPECT_EQ(Datagrams[0].second->ReadString("Command"), "DeviceListChanged");
        EXPECT_EQ(Datagrams[1].second->ReadString("Command"), "DeviceStatusChanged");
        EXPECT_EQ(Datagrams[1].second->ReadKWData("Data")->ReadGUID("DeviceID"), demo.Devices[0].ID);
    }
    EXPECT_EQ(Site.Description().FindCamera(yard)->Name, "Back yard");

    // The call log: component, procedure, a copy of the data and the time, on the server called.
    const TUTCTime before = GetUTCTime();
    IKWDataPtr arguments = CreateKWData();
    arguments->WriteInteger("Probe", 7);
    IKWDataPtr info = Call(other, "SiteManager", "GetSiteInfo", arguments);
    EXPECT_EQ(info->ReadGUID("SiteID"), Site.SiteID());
    arguments->WriteInteger("Probe", 8);  // the log keeps what was sent
    ASSERT_TRUE(Site.Server(0)->WaitForCall("SiteManager", "GetSiteInfo", 30000));
    const auto log = Site.Server(0)->CallLog();
    ASSERT_EQ(log.back().Procedure, "GetSiteInfo");
    EXPECT_EQ(log.back().ComponentID, "SiteManager");
    EXPECT_EQ(log.back().Data->ReadInteger("Probe"), 7);
    EXPECT_GE(log.back().Time, before);
    EXPECT_LE(log.back().Time, GetUTCTime());
    EXPECT_TRUE(Site.Server(1)->CallLog().empty());
}

TEST_F(TKWTestSiteTest, AClientThatStopsReadingIsDroppedAtTheSendQueueCap) {
    constexpr int64_t cap = 1 << 20;
    Site.Server(0)->SetSendQueueCap(cap);
    TLogCapture log;
    TRelay relay(Site.Address(0).TCPPort);
    IKWSessionPtr stuck;
    IKWSessionPtr onServer = StuckSession(relay, stuck);
    ASSERT_TRUE(onServer);

    IKWDataPtr record = Record64K();
    int64_t most = 0;
    bool dropped = false;
    for (int i = 0; i < 5000 && !dropped; ++i) {
        dropped = !Site.Server(0)->Push(onServer, "Stream", record);
        most = std::max(most, Site.Server(0)->QueuedBytes(onServer));
        // The queue's thread gets to send: only the kernel's buffers and the queue fill.
        if (i % 16 == 0) Sleep(1);
    }
    EXPECT_TRUE(dropped);
    EXPECT_LE(most, cap);
    EXPECT_EQ(log.Count("send queue over 1048576 bytes"), 1);
    EXPECT_FALSE(Site.Server(0)->Push(onServer, "Stream", record));

    // The next client is served as usual.
    IKWSessionPtr fresh = Open(Login(), "ClientNotifyMgr");
    for (int i = 0; i < 3000 && Site.Notify("X", "Hello", nullptr) == 0; ++i) Sleep(10);
    ASSERT_TRUE(WaitForDatagrams(1));
}

TEST_F(TKWTestSiteTest, StoppingTheSiteEndsSendsThatWaitForAClientWhichStoppedReading) {
    Site.Server(0)->SetSendQueueCap(int64_t{256} << 20);
    TRelay relay(Site.Address(0).TCPPort);
    IKWSessionPtr stuck;
    IKWSessionPtr onServer = StuckSession(relay, stuck);
    ASSERT_TRUE(onServer);
    // Far more than the sockets buffer: the queue's thread is left waiting inside a send.
    IKWDataPtr record = Record64K();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(Site.Server(0)->Push(onServer, "Stream", record));
    // Waits until the sockets are full: the queue stops going down.
    for (int64_t last = -1, now; (now = Site.Server(0)->QueuedBytes(onServer)) != last;) {
        last = now;
        Sleep(200);
    }
    ASSERT_GT(Site.Server(0)->QueuedBytes(onServer), 0);
    onServer = nullptr;
    TLogCapture log;
    std::atomic<bool> ended{false};
    // Lets the bytes flow again only when the server did not end the send by itself in time,
    // so that a failing test ends too.
    std::thread watcher([&] {
        for (int i = 0; i < 3000 && !ended; ++i) {
            ended = log.Count("was waiting, link shut down") > 0;
            if (!ended) Sleep(10);
        }
        relay.SetServerToClient(true);
    });
    Site.StopAll();
    watcher.join();
    EXPECT_TRUE(ended);
}

TEST_F(TKWTestSiteTest, BadInputDropsOnlyThatLink) {
    TLogCapture log;
    const int32_t port = Site.Address(0).TCPPort;
    auto raw = [&] {
        auto socket = std::make_unique<TIdTCPClient>("127.0.0.1", port);
        socket->Connect();
        return std::make_unique<TRawPeer>(std::move(socket));
    };
    // The server ends the link: the peer reads the end (or a reset), never a hang.
    auto closedByServer = [](TRawPeer& APeer) {
        try {
            for (;;) APeer.Read();
        } catch (const EIdConnClosedGracefully&) {
            return true;
        } catch (const EIdSocketError&) {
            return true;
        } catch (const EIdReadTimeout&) {
            return false;
        }
    };
    IKWDataPtr hello = CreateKWData();
    hello->WriteInteger("CommunicationVersion", 65536);
    struct {
        const char* What;
        std::vector<uint8_t> Bytes;
    } faults[] = {
        {"not a data tree", Packet(0xA0, {0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"oversized packet", Packet(0xA0, {}, 0x7FFFFFF0)},
        {"negative length", Packet(0xA0, {}, -5)},
    };
    for (const auto& f : faults) {
        auto peer = raw();
        peer->Send(f.Bytes);
        EXPECT_TRUE(closedByServer(*peer)) << f.What;
    }
    EXPECT_GE(log.Count("Packet size too large"), 1);

    // Handshakes that stop half way stay open without holding anyone else up.
    std::vector<std::unique_ptr<TRawPeer>> halfWay;
    halfWay.push_back(raw());
    halfWay.back()->Send({0xA0, 0x10});
    halfWay.push_back(raw());
    halfWay.back()->Send(Packet(0xA0, hello->SaveToBytes()));
    halfWay.back()->Read();

    EXPECT_THROW(Open(Login(0, "not-the-password"), "SiteManager"), std::exception);
    EXPECT_THROW(Open(Login(0, "demo-password", "nobody"), "SiteManager"), std::exception);
    for (int i = 0; i < 1000; ++i) {
        TIdTCPClient socket("127.0.0.1", port);
        socket.Connect();
    }

    IKWSessionPtr session = Open(Login(), "SiteManager");
    EXPECT_EQ(Call(session, "SiteManager", "GetSiteInfo", nullptr)->ReadGUID("SiteID"), Site.SiteID());
}

}  // namespace

// A service ended before the site's servers, which keep its procedures: a call after its end is
// answered with an error instead of reaching the ended service.
TEST_F(TKWTestSiteTest, AServiceEndedBeforeTheSiteAnswersItsCallsAsEnded) {
    auto alarms = std::make_unique<TKWTestSiteAlarms>(Site);
    IKWSessionPtr session = Open(Login(), "SiteManager");
    EXPECT_TRUE(Call(session, "AlarmManager", "GetDetectors", nullptr));
    alarms.reset();
    try {
        Call(session, "AlarmManager", "GetDetectors", nullptr);
        ADD_FAILURE() << "the ended service answered";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("AlarmManager has ended"), std::string::npos) << e.what();
    }
}

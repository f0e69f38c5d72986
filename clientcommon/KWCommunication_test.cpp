#include "clientcommon/KWCommunication.h"

#include <gtest/gtest.h>

#include <thread>

#include "clientcommon/testing/KWCommTestSupport.h"
#include "clientcommon/testing/KWTestSiteServer.h"

using namespace kw;
using kw::testing::TKWTestSiteServer;
using kw::testing::TRawPeer;

namespace {

class TKWCommunicationTest : public ::testing::Test {
protected:
    void SetUp() override { UserID = Server.AddUser("admin", "hash-of-secret"); }
    IKWConnectionPtr Connect(const TGUID& AExpected) {
        IKWConnectionPtr c = Client.CreateConnection({AExpected, TKWNetworkAddress("127.0.0.1", Server.Port())});
        c->Open();
        return c;
    }
    TKWTestSiteServer Server;
    TKWCommunicationSystem Client;
    TGUID UserID;
};

TEST_F(TKWCommunicationTest, HandshakeBytesAndVersionNegotiation) {
    struct {
        uint32_t Sent;
        uint32_t Expected;
    } cases[] = {{65536, 65536}, {65537, 65536}, {1, 1}};
    for (auto& c : cases) {
        auto client = std::make_unique<TIdTCPClient>("127.0.0.1", Server.Port());
        client->Connect();
        TRawPeer peer(std::move(client));
        IKWDataPtr m1 = CreateKWData();
        m1->WriteInteger("CommunicationVersion", static_cast<int32_t>(c.Sent));
        std::vector<uint8_t> payload = m1->SaveToBytes();
        if (c.Sent == 65536) {
            std::vector<uint8_t> expected{0x49, 0x14};
            for (char ch : std::string("CommunicationVersion")) expected.push_back(static_cast<uint8_t>(ch));
            for (uint8_t b : {0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}) expected.push_back(b);
            auto packet = kw::testing::Packet(0xA0, payload);
            ASSERT_EQ(packet.size(), 36u);
            EXPECT_EQ(packet[1], 0x1F);
            EXPECT_EQ(payload, expected);
        }
        peer.Send(kw::testing::Packet(0xA0, payload));
        auto [type, m2] = peer.Read();
        EXPECT_EQ(type, 0xA0);
        IKWDataPtr reply = CreateKWDataFromBytes(m2);
        EXPECT_EQ(static_cast<uint32_t>(reply->ReadInteger("CommunicationVersion")), c.Expected);
        EXPECT_EQ(reply->ReadGUID("HostID"), Server.HostID());
        EXPECT_EQ(reply->ReadRawData("Challange").size(), 20u);
    }
}

TEST_F(TKWCommunicationTest, HostIDIsCheckedOrAdopted) {
    IKWConnectionPtr wrong = Client.CreateConnection({TGUID::NewGuid(), TKWNetworkAddress("127.0.0.1", Server.Port())});
    EXPECT_THROW(wrong->Open(), EKWCommInvalidRemoteHost);
    EXPECT_EQ(wrong->GetStatus(), csDisconnected);

    IKWConnectionPtr adopted = Connect(TGUID{});
    EXPECT_TRUE(adopted->GetConnected());
    EXPECT_EQ(adopted->GetPeerHost().HostID, Server.HostID());
}

TEST_F(TKWCommunicationTest, ConcurrentOpensShareOneHandshake) {
    IKWConnectionPtr c = Client.CreateConnection({TGUID{}, TKWNetworkAddress("127.0.0.1", Server.Port())});
    std::atomic<int> failures{0};
    auto open = [&] {
        try {
            c->Open();
        } catch (const std::exception&) {
            ++failures;
        }
    };
    std::thread a(open);
    std::thread b(open);
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(c->GetConnected());
    EXPECT_EQ(Server.System().GetConnections().size(), 1u);
}

TEST_F(TKWCommunicationTest, LoginEncryptsPasswordTextAndToken) {
    IKWConnectionPtr c = Connect(TGUID{});
    IKWLoginPtr login = c->CreateLogin("admin", {"hash-of-secret", "s\xC3\xA9" "cret", "tok"});
    EXPECT_TRUE(login->GetLoggedOn());
    EXPECT_EQ(login->GetUserID(), UserID);
    TPasswordWithText seen = Server.LastPassword();
    EXPECT_EQ(seen.Hash, "hash-of-secret");
    EXPECT_EQ(seen.PlainText, "s\xC3\xA9" "cret");
    EXPECT_EQ(seen.Token, "tok");

    try {
        c->CreateLogin("admin", {"wrong", "", ""});
        FAIL();
    } catch (const EKWCommConnectFailed& e) {
        EXPECT_STREQ(e.what(), "Cannot login with username: admin.");
    }
}

TEST_F(TKWCommunicationTest, SessionRequestsAndRelease) {
    IKWConnectionPtr c = Connect(TGUID{});
    IKWLoginPtr login = c->CreateLogin("admin", {"hash-of-secret", "", ""});
    Server.RegisterProcedure(TGUID{}, "Echo", [](const IKWRequestPtr& r) {
        IKWDataPtr answer = CreateKWData();
        answer->WriteText("Echo", r->GetData()->ReadText("Text"));
        answer->WriteGUID("User", r->GetUserID());
        return answer;
    });
    int disconnects = 0;
    IKWSessionPtr session = login->CreateSession("SiteManager", [&](const IKWSessionPtr&) { ++disconnects; }, nullptr,
                                                 nullptr, "Test session");
    EXPECT_EQ(session->GetTimeoutInSeconds(), 300);
    IKWDataPtr request = CreateKWData();
    request->WriteText("Text", "hi");
    IKWDataPtr response;
    session->SendRequest("Echo", request, response, 0);
    EXPECT_EQ(response->ReadText("Echo"), "hi");
    // A sender-chosen user does not reach the server's handlers.
    session->SendRequestAs(TGUID::NewGuid(), "Echo", request, response, 0);
    EXPECT_EQ(response->ReadGUID("User"), UserID);

    session = nullptr;
    EXPECT_EQ(disconnects, 1);
    login->Logout();
    EXPECT_EQ(login->GetStatus(), lsDisconnected);
}

// A request nobody answers comes back as the peer's EKWCommReturnWithoutAnswer naming the command,
// whichever side lacks the handler.
TEST_F(TKWCommunicationTest, UnhandledRequestsAreAnsweredReturnWithoutAnswer) {
    IKWConnectionPtr c = Connect(TGUID{});
    IKWLoginPtr login = c->CreateLogin("admin", {"hash-of-secret", "", ""});
    IKWSessionPtr session = login->CreateSession("SiteManager", nullptr, nullptr, nullptr, "");
    ASSERT_EQ(Server.Sessions().size(), 1u);
    IKWSessionPtr serverSide = Server.Sessions().front();
    struct {
        const char* Name;
        IKWSessionPtr From;
        const char* Command;
    } cases[] = {{"no procedure in the server's table", session, "Missing"},
                 {"client session without OnRequest", serverSide, "Anything"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        IKWDataPtr response;
        try {
            c.From->SendRequest(c.Command, CreateKWData(), response, 5);
            ADD_FAILURE() << "answered";
        } catch (const EKWRemoteKWException& e) {
            EXPECT_EQ(e.RemoteClassName(), "EKWCommReturnWithoutAnswer");
            EXPECT_EQ(e.MessageCode(), KWCommMsgReturnWithoutAnswer);
            ASSERT_EQ(e.MessageArgs().size(), 1u);
            EXPECT_EQ(e.MessageArgs()[0].AsString(), c.Command);
        }
    }
}

TEST_F(TKWCommunicationTest, RefusedSessionCarriesTheReason) {
    IKWConnectionPtr c = Connect(TGUID{});
    IKWLoginPtr login = c->CreateLogin("admin", {"hash-of-secret", "", ""});
    Server.SetRefuseSessions("closed today");
    EXPECT_THROW(login->CreateSession("SiteManager", nullptr, nullptr, nullptr, ""), EKWCommConnectFailedWithReason);
    EXPECT_THROW(login->CreateSession("Unknown", nullptr, nullptr, nullptr, ""), EKWCommConnectFailedWithReason);
}

TEST(TKWCommunicationSystemTest, PortIsFixedOnceActive) {
    TKWCommunicationSystem system;
    EXPECT_EQ(system.GetTCPPort(), 53540);
    system.SetTCPPort(0);
    system.Start();
    EXPECT_THROW(system.SetTCPPort(1), EKWCommunication);
    system.Stop();
}

}  // namespace

/*
 * Runs client and server communication systems against each other over loopback TCP, from the
 * version handshake through login and sessions to requests, datagrams and stream data. Where one
 * side must misbehave or its exact bytes matter, a hand-driven peer takes its place and speaks the
 * packets itself. The usual order is connection, login, session, and the tests release them in the
 * opposite order. Handlers run on other threads, so results are guarded by a mutex, counted in
 * atomics or read after a join.
 */
#include "clientcommon/transport/KWCommunication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "clientcommon/transport/KWCommTestSupport.h"
#include "clientcommon/transport/KWTCPChannel.h"
#include "tools/test-site/KWTestSiteServer.h"

using namespace kw;
using kw::testing::TKWTestSiteServer;
using kw::testing::TRawPeer;

namespace {

// Gives each test a running server with one known user and a client system of its own. Members are
// destroyed in reverse order of declaration, so the client ends while the server still exists.
class TKWCommunicationTest : public ::testing::Test {
protected:
    void SetUp() override { UserID = Server.AddUser("admin", "hash-of-secret"); }
    // Opens a connection to the fixture's server. AExpected is the host ID the server must report;
    // an empty TGUID accepts whichever ID it has. A failed Open throws out of this helper, so a
    // returned connection is an open one.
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
    // The server answers with the lower of the offered version and its own 65536: an offer of
    // 65537 is brought down to 65536, while an offer of 1 is taken as it is.
    for (auto& c : cases) {
        auto client = std::make_unique<TIdTCPClient>("127.0.0.1", Server.Port());
        client->Connect();
        TRawPeer peer(std::move(client));
        IKWDataPtr m1 = CreateKWData();
        m1->WriteInteger("CommunicationVersion", static_cast<int32_t>(c.Sent));
        std::vector<uint8_t> payload = m1->SaveToBytes();
        // The exact bytes are pinned for one offer only. The payload has 2 + 20 + 9 = 31 bytes,
        // and the packet's type byte and four length bytes bring it to 36; packet[1] is the low
        // byte of the length, 0x1F = 31.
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
    // A freshly made ID cannot match the server's, so Open must throw and leave the connection
    // disconnected, not half open.
    IKWConnectionPtr wrong = Client.CreateConnection({TGUID::NewGuid(), TKWNetworkAddress("127.0.0.1", Server.Port())});
    EXPECT_THROW(wrong->Open(), EKWCommInvalidRemoteHost);
    EXPECT_EQ(wrong->GetStatus(), csDisconnected);

    IKWConnectionPtr adopted = Connect(TGUID{});
    EXPECT_TRUE(adopted->GetConnected());
    // With no expected ID given, the connection takes over the one the server reported in the
    // handshake.
    EXPECT_EQ(adopted->GetPeerHost().HostID, Server.HostID());
}

TEST_F(TKWCommunicationTest, ConcurrentOpensShareOneHandshake) {
    IKWConnectionPtr c = Client.CreateConnection({TGUID{}, TKWNetworkAddress("127.0.0.1", Server.Port())});
    std::atomic<int> failures{0};
    // Both threads open the same connection object. Neither may fail, whichever comes second, and
    // the server must end up with one connection, not two.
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
    // The literal is split after \xA9 because a hex escape takes in as many hex digits as follow,
    // and the c of "cret" is one. The two bytes \xC3\xA9 are one UTF-8 character, which shows that
    // the password text survives encryption byte for byte.
    IKWLoginPtr login = c->CreateLogin("admin", {"hash-of-secret", "s\xC3\xA9" "cret", "tok"});
    EXPECT_TRUE(login->GetLoggedOn());
    EXPECT_EQ(login->GetUserID(), UserID);
    TPasswordWithText seen = Server.LastPassword();
    EXPECT_EQ(seen.Hash, "hash-of-secret");
    EXPECT_EQ(seen.PlainText, "s\xC3\xA9" "cret");
    EXPECT_EQ(seen.Token, "tok");

    // The server's refusal arrives as its own error, code and text.
    try {
        c->CreateLogin("admin", {"wrong", "", ""});
        FAIL();
    } catch (const EKWRemoteKWException& e) {
        // The refusal is thrown as EKWRemoteKWException, not as EKWCommLoginFailed. Code that must
        // tell a wrong password from other failures has to look at the remote class name or the
        // message code.
        EXPECT_EQ(e.RemoteClassName(), "EKWCommLoginFailed");
        EXPECT_EQ(e.MessageCode(), KWCommMsgLoginFailed);
        EXPECT_STREQ(e.what(), "Authentication failed with user: admin.");
    }
}

// A handshake the client gives up says why: the size of a packet it refused, or the time a silent
// peer had.
TEST(TKWCommunicationHandshake, RefusedSizesAndASilentPeerSayWhatHappened) {
    struct TCase {
        // Wider than the 32-bit length on the wire, so that -1 can mean silence while 0xFFFFFFFF
        // remains a size to announce.
        int64_t Claimed;  // -1: the peer sends nothing
        std::string Expected;
    };
    const TCase cases[] = {
        {0x7FFFFFFF, "Not connected: the peer announced a packet of 2147483647 bytes, more than the 67108864 accepted."},
        {0xFFFFFFFF, "Not connected: the peer announced a packet of 4294967295 bytes, more than the 67108864 accepted."},
        {(1 << 26) + 1, "Not connected: the peer announced a packet of 67108865 bytes, more than the 67108864 accepted."},
        {-1, "Not connected: the peer sent nothing for 5 s."},
    };
    for (const TCase& c : cases) {
        TIdTCPListener listener;
        // The listener exists before the client connects, so the connection is not refused even if
        // this thread is slow to reach Accept. The lambda refers to the listener and the row, so
        // it must be joined before the loop body ends.
        std::thread peerThread([&listener, &c] {
            TRawPeer peer(listener.Accept(30000));
            peer.Read();  // message 1: the version
            // The size goes into the packet's header without any data behind it. The casts keep
            // the 32 bits as they are: 4294967295 becomes -1 as a signed value, and the client
            // must still report it as 4294967295. The last size tried is 67108865, one more than
            // the limit of 67108864.
            if (c.Claimed >= 0) peer.Send(kw::testing::Packet(0xA0, {}, static_cast<int32_t>(static_cast<uint32_t>(c.Claimed))));
            peer.Quiet(30000);  // until the client goes
        });
        TKWCommunicationSystem client;
        IKWConnectionPtr connection = client.CreateConnection({TGUID{}, TKWNetworkAddress("127.0.0.1", listener.Port())});
        try {
            connection->Open();
            ADD_FAILURE() << "connected: " << c.Expected;
        } catch (const EKWCommNotConnected& e) {
            EXPECT_EQ(std::string(e.what()), c.Expected);
        }
        // The peer thread waits for the client to go, so the connection is closed and released
        // before the join; the other way round the join would last until the peer's own wait gave
        // up.
        connection->Close();
        connection = nullptr;
        peerThread.join();
    }
}

// A peer that completes the handshake and then answers the login with "Result" false: the log-on
// fails as a failed connect to that peer, code $F0006 with its address.
// The accepting side of a connection's handshake, spoken by hand.
void AcceptConnectionHandshake(TRawPeer& APeer) {
    // The order is fixed: the reads block until the client has sent its part, and the client in
    // turn waits for messages 2 and 5. Messages 3 and 4 arrive one after the other without an
    // answer between them.
    APeer.Read();  // message 1: the version
    IKWDataPtr m2 = CreateKWData();
    m2->WriteInteger("CommunicationVersion", 65536);
    // The ID is new on each call, so a client can get through this handshake only if it expects no
    // particular host.
    m2->WriteGUID("HostID", TGUID::NewGuid());
    m2->WriteRawData("Challange", std::vector<uint8_t>(20, 7));
    APeer.Send(kw::testing::Packet(0xA0, m2->SaveToBytes()));
    APeer.Read();  // message 3: the link's type
    APeer.Read();  // message 4: the connection's identity
    IKWDataPtr m5 = CreateKWData();
    m5->WriteBoolean("Result", true);
    APeer.Send(kw::testing::Packet(0xA0, m5->SaveToBytes()));
}

// The command of a request packet (kind 1, message ID, tree [command, data]).
std::string RequestCommand(const std::vector<uint8_t>& AMessage) {
    // Five bytes are the kind and a four-byte message ID, and the tree starts right after them. A
    // shorter message or one of another kind gives a marker text, which shows up in the compared
    // list of commands instead of failing while it is read.
    if (AMessage.size() < 5 || AMessage[0] != cmkRequest) return "(no request)";
    IKWDataPtr tree = CreateKWData();
    tree->GetThisKWData()->LoadFromBuffer(AMessage.data() + 5, static_cast<int64_t>(AMessage.size() - 5), false, {});
    return tree->ReadString(0);
}

TEST(TKWCommunicationLogin, ResultFalseIsAFailedConnectToThePeer) {
    TIdTCPListener listener;
    std::thread peerThread([&listener] {
        TRawPeer peer(listener.Accept(30000));
        AcceptConnectionHandshake(peer);
        auto [type, request] = peer.Read();  // the "Login" request: kind, message ID, tree
        ASSERT_GE(request.size(), 5u);
        // The four bytes of the request's message ID are sent back unchanged, since the client
        // matches an answer to its waiting request by them.
        std::vector<uint8_t> response{cmkResponse, request[1], request[2], request[3], request[4]};
        IKWDataPtr answer = CreateKWData();
        answer->WriteBoolean("Result", false);
        for (uint8_t b : answer->SaveToBytes()) response.push_back(b);
        peer.Send(kw::testing::Packet(0xA0, response));
        peer.Quiet(30000);  // until the client goes
    });
    TKWCommunicationSystem client;
    IKWConnectionPtr c = client.CreateConnection({TGUID{}, TKWNetworkAddress("127.0.0.1", listener.Port())});
    c->Open();
    try {
        c->CreateLogin("admin", {"hash", "", ""});
        ADD_FAILURE() << "a login answered with Result false was taken";
    } catch (const EKWCommConnectFailed& e) {
        // The client makes this error itself: it is caught as the local class and names the
        // address it connected to, unlike a refusal that the server sends as an error.
        EXPECT_EQ(e.MessageCode(), KWCommMsgConnectFailed);
        EXPECT_EQ(e.Message(), "Connection failed to host 127.0.0.1:" + std::to_string(listener.Port()) + ".");
    }
    c->Close();
    c = nullptr;
    peerThread.join();
}

// A server that stops answering (a process stopped with its links open: they neither close nor
// fail) is asked "Noop" on the connection's link and, without an answer in time, lost with the
// reason: while a caller waits (here the log-on) after a short silence, and on an idle link after
// the keep-alive's delay.
TEST(TKWCommunicationKeepAlive, AServerThatStopsAnsweringIsAskedAndLost) {
    struct TCase {
        const char* Name;
        bool Waiting;  // a caller waits for an answer
        // The two rows exchange their short and long values, 300 against 60000, so that in each
        // row the probe under test acts long before the other one could.
        TKWKeepAliveTimes Times;
    };
    const TCase cases[] = {
        {"a caller waits", true, {60000, 0, 30, 300, 1}},
        {"an idle link", false, {300, 0, 1, 60000, 30}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TIdTCPListener listener;
        // Filled by the peer thread without a lock, so it may be read only after the join further
        // down.
        std::vector<std::string> commands;
        std::thread peerThread([&] {
            TRawPeer peer(listener.Accept(30000));
            AcceptConnectionHandshake(peer);
            // Reads what comes and answers nothing, until the client goes.
            try {
                for (;;) commands.push_back(RequestCommand(peer.Read().second));
            } catch (const std::exception&) {
            }
        });
        TKWCommunicationSystem client;
        client.SetKeepAliveTimes(c.Times);
        IKWConnectionPtr connection = client.CreateConnection({TGUID{}, TKWNetworkAddress("127.0.0.1", listener.Port())});
        connection->Open();
        // Taken before the login, so that the time limit covers the silence before the probe as
        // well as the probe's own time-out.
        const auto start = std::chrono::steady_clock::now();
        if (c.Waiting) {
            try {
                connection->CreateLogin("admin", {"hash", "", ""});
                ADD_FAILURE() << "a login nobody answered was taken";
            } catch (const EKWCommNotConnected& e) {
                EXPECT_STREQ(e.what(), "Not connected: no answer from the server in 1 s.");
            }
        }
        // On an idle link no call fails, so the loss can be seen only by asking for the status.
        // The loop gives up after 20 s, so a connection that is never lost fails the test instead
        // of hanging it.
        while (connection->GetStatus() != csDisconnected && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(connection->GetStatus(), csDisconnected);
        // The silence (or the delay) and the probe's time-out, with room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        connection->Close();
        connection = nullptr;
        peerThread.join();
        const std::vector<std::string> expected =
            c.Waiting ? std::vector<std::string>{"Login", "Noop"} : std::vector<std::string>{"Noop"};
        // The lists must match exactly: one unanswered probe is enough to lose the connection, and
        // a second "Noop" or a repeated "Login" would fail here.
        EXPECT_EQ(commands, expected);
    }
}

// A slow answer of a server that still answers the probe is waited for: the probes of the silent
// session link go out on the connection's link and are answered there.
TEST_F(TKWCommunicationTest, ASlowAnswerOfAServerThatStillAnswersIsWaitedFor) {
    Client.SetKeepAliveTimes({60000, 0, 30, 200, 1});
    Server.RegisterProcedure("", "Slow", [](const IKWRequestPtr&, const IKWDataPtr&) {
        // Three seconds exceed both the silence that starts a probe and the one second a probe may
        // take. The request therefore survives only because the probes are answered meanwhile; its
        // own limit of 30 s is not reached.
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        IKWDataPtr answer = CreateKWData();
        answer->WriteBoolean("Done", true);
        return answer;
    });
    IKWConnectionPtr c = Connect(TGUID{});
    IKWLoginPtr login = c->CreateLogin("admin", {"hash-of-secret", "", ""});
    IKWSessionPtr session = login->CreateSession("SiteManager", nullptr, nullptr, nullptr, "Test session");
    IKWDataPtr response;
    session->SendRequest("Slow", CreateKWData(), response, 30);
    EXPECT_TRUE(response->ReadBoolean("Done", false));
    EXPECT_TRUE(c->GetConnected());
    EXPECT_TRUE(session->GetConnected());
    session = nullptr;
    login->Logout();
}

TEST_F(TKWCommunicationTest, SessionRequestsAndRelease) {
    IKWConnectionPtr c = Connect(TGUID{});
    IKWLoginPtr login = c->CreateLogin("admin", {"hash-of-secret", "", ""});
    // Registered with an empty component ID, this is reached by sending its name as the command
    // itself. It returns the user the server sees for the request, which the check on a
    // sender-chosen user relies on.
    Server.RegisterProcedure("", "Echo", [](const IKWRequestPtr& r, const IKWDataPtr& AData) {
        IKWDataPtr answer = CreateKWData();
        answer->WriteText("Echo", AData->ReadText("Text"));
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
    // The request named a new random user, yet the handler saw the one who logged in: the server
    // takes the identity from the login, not from the message.
    EXPECT_EQ(response->ReadGUID("User"), UserID);

    // A registered procedure: found by component and procedure name, handed its argument tree.
    Server.RegisterProcedure("{9382B5E9-7672-4720-A4C9-27ECE8992E27}", "GetDeviceList",
                             [](const IKWRequestPtr&, const IKWDataPtr& AData) {
                                 IKWDataPtr answer = CreateKWData();
                                 answer->WriteInteger("Count", AData->ReadInteger("Max") - 1);
                                 return answer;
                             });
    IKWDataPtr call = CreateKWData();
    call->WriteString("ComponentID", "{9382B5E9-7672-4720-A4C9-27ECE8992E27}");
    call->WriteString("ProcName", "GetDeviceList");
    // Only this inner tree is handed to the procedure; the names beside it serve to find the
    // procedure. With Max = 8 it answers 8 - 1 = 7, a value that a mere echo of the arguments
    // could not give.
    call->WriteKWData("Data")->WriteInteger("Max", 8);
    call->WriteInteger("Timeout", 5);
    session->SendRequest("CallRegisteredProc", call, response, 5);
    EXPECT_EQ(response->ReadInteger("Count"), 7);

    // Releasing the last reference ends the session. Its disconnect handler has run by the time
    // the assignment returns, as the plain int is checked on the next line, and it must have run
    // exactly once.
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
    // The server's end of the same session. Requests go both ways over it, so the last row can ask
    // the client, which gave no request handler.
    IKWSessionPtr serverSide = Server.Sessions().front();
    struct {
        const char* Name;
        IKWSessionPtr From;
        const char* Command;
    } cases[] = {{"no procedure in the server's table", session, "Missing"},
                 {"no registered procedure of that name", session, "CallRegisteredProc"},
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
            // The error names the command that was sent. For a registered procedure that is
            // "CallRegisteredProc", not the procedure looked for.
            EXPECT_EQ(e.MessageArgs()[0].AsString(), c.Command);
        }
    }
}

TEST_F(TKWCommunicationTest, ServerSendsDatagramsAndStreamData) {
    IKWConnectionPtr c = Connect(TGUID{});
    IKWLoginPtr login = c->CreateLogin("admin", {"hash-of-secret", "", ""});
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, IKWDataPtr>> received;
    IKWSessionPtr stream = login->CreateSession(
        "Stream", nullptr, nullptr,
        [&](const IKWDatagramPtr& d) {
            std::lock_guard<std::mutex> guard(lock);
            received.emplace_back(d->GetCommand(), d->GetData());
            arrived.notify_all();
        },
        "");
    TGUID streamID = TGUID::NewGuid();
    // Nobody has announced this stream yet, so the send reports false instead of throwing or
    // keeping the data for later.
    EXPECT_FALSE(Server.SendStreamData(streamID, "Event", CreateKWData()));
    IKWDataPtr announce = CreateKWData();
    announce->WriteGUID("StreamID", streamID);
    IKWDataPtr response;
    stream->SendRequest("CreateTCPStream", announce, response, 5);
    // Stream data can be delivered only once the server knows the stream, so the test waits for
    // that before it sends.
    ASSERT_TRUE(Server.WaitForStream(streamID, 5000));

    IKWDataPtr record = CreateKWData();
    record->WriteInteger("EventID", 42);
    EXPECT_TRUE(Server.SendStreamData(streamID, "Event", record));
    IKWDataPtr notice = CreateKWData();
    notice->WriteText("Text", "hello");
    Server.SendDatagram("Notice", notice);
    std::unique_lock<std::mutex> guard(lock);
    // The wait releases the mutex while it sleeps, so that the handler can add its entries. The
    // condition looks at the count, so datagrams that arrived before the wait began are not
    // missed.
    ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(5), [&] { return received.size() == 2; }));
    // Stream data reaches the same handler as a datagram with the command "Stream"; its class and
    // its record lie inside the tree. A plain datagram keeps its own command. Both arrive in the
    // order they were sent.
    EXPECT_EQ(received[0].first, "Stream");
    EXPECT_EQ(received[0].second->ReadString("StreamClass"), "Event");
    EXPECT_EQ(received[0].second->ReadKWData("Data")->ReadInteger("EventID"), 42);
    EXPECT_EQ(received[1].first, "Notice");
    EXPECT_EQ(received[1].second->ReadText("Text"), "hello");
    // They come from a data pool a few sessions share, not the process-wide one, and outlive the
    // session, its channel and the login.
    EXPECT_NE(received[0].second->GetPool().Get(), GetDefaultKWDataPool().Get());
    // The lock is given up before the session ends, since a handler still waiting for it could
    // otherwise hold up that end.
    guard.unlock();
    stream = nullptr;
    login->Logout();
    login = nullptr;
    EXPECT_EQ(received[0].second->ReadKWData("Data")->ReadInteger("EventID"), 42);
    EXPECT_EQ(received[1].second->ReadText("Text"), "hello");
    // Lets go of the last trees from the session's pool; a tree made afterwards on this thread
    // must still come from the process-wide pool.
    received.clear();
    EXPECT_EQ(CreateKWData()->GetPool().Get(), GetDefaultKWDataPool().Get());
}

TEST_F(TKWCommunicationTest, RefusedSessionCarriesTheReason) {
    IKWConnectionPtr c = Connect(TGUID{});
    IKWLoginPtr login = c->CreateLogin("admin", {"hash-of-secret", "", ""});
    Server.SetRefuseSessions("closed today");
    // The reason is the message alone, as the peer's own refusal said it.
    struct Case {
        const char* Key;
        const char* Reason;
    } cases[] = {{"SiteManager", "Error in session event: closed today"},
                 {"Unknown", "Session handler not assigned for Unknown"}};
    // The two refusals arise at different points: "SiteManager" has a handler, which refuses with
    // the text set above, while "Unknown" has none, so that text does not appear in its reason.
    for (const Case& k : cases) {
        try {
            login->CreateSession(k.Key, nullptr, nullptr, nullptr, "");
            ADD_FAILURE() << k.Key;
        } catch (const EKWCommConnectFailedWithReason& e) {
            EXPECT_EQ(e.Reason(), k.Reason);
        }
    }
}

// Sessions the accepting side opens on a connection it accepted: it asks the peer to connect back.
class TKWCallbackSessionTest : public TKWCommunicationTest {
protected:
    void SetUp() override {
        // The base adds the user that the logins of these tests need.
        TKWCommunicationTest::SetUp();
        // The wait ends when the link arrives; a loaded machine may take seconds to make it.
        Server.System().SetCallbackWait(30000);
    }
    // The server's login of a client logged in on the one accepted connection.
    IKWLoginPtr ServerLogin() {
        // Gives nullptr unless there is exactly one connection with exactly one login, so callers
        // must check the result before using it. It works only while a single client is logged in.
        auto connections = Server.System().GetConnections();
        if (connections.size() != 1 || connections[0]->GetLogins().size() != 1) return nullptr;
        return connections[0]->GetLogins()[0];
    }
    static IKWDataPtr Tree(const std::string& AName, const std::string& AText) {
        IKWDataPtr tree = CreateKWData();
        tree->WriteText(AName, AText);
        return tree;
    }
};

TEST_F(TKWCallbackSessionTest, PeerConnectsBackAndBothSidesTalk) {
    std::mutex lock;
    IKWSessionPtr clientSide;
    std::string userRequest;
    // The handler must be registered before the server opens its session, as the client looks it
    // up by the key "Events". It answers through its reference parameters: AUserResponse travels
    // back to the server, and AOnRequest becomes the handler for later requests on this session.
    Client.RegisterSessionEvents(
        "Events",
        [&](const IKWSessionPtr& ASession, TKWSessionDisconnectEvent&, TKWSessionRequestEvent& AOnRequest,
            TKWSessionDatagramEvent&, const IKWDataPtr& AUserRequest, IKWDataPtr& AUserResponse) {
            std::lock_guard<std::mutex> guard(lock);
            clientSide = ASession;
            userRequest = AUserRequest->ReadText("Want");
            AUserResponse = Tree("Have", "events");
            AOnRequest = [](const IKWRequestPtr& r) { r->SendResponse(Tree("Pong", r->GetData()->ReadText("Ping"))); };
        },
        nullptr);
    IKWConnectionPtr c = Connect(TGUID{});
    IKWLoginPtr login = c->CreateLogin("admin", {"hash-of-secret", "", ""});
    IKWLoginPtr serverLogin = ServerLogin();
    ASSERT_TRUE(serverLogin);
    IKWDataPtr userResponse;
    // Returns once the client has connected back and its handler has run, so userResponse is
    // already filled. "alarms" goes out with the opening and "events" comes back the same way,
    // before any request is sent.
    IKWSessionPtr serverSide = serverLogin->CreateSessionUserData(
        "Events", nullptr, [](const IKWRequestPtr& r) { r->SendResponse(Tree("Seen", r->GetData()->ReadText("Note"))); },
        nullptr, Tree("Want", "alarms"), userResponse, "");
    EXPECT_EQ(userResponse->ReadText("Have"), "events");
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_TRUE(clientSide);
        EXPECT_EQ(userRequest, "alarms");
    }
    EXPECT_EQ(serverSide->GetUserID(), UserID);
    IKWDataPtr response;
    serverSide->SendRequest("Ping", Tree("Ping", "1"), response, 5);
    EXPECT_EQ(response->ReadText("Pong"), "1");
    clientSide->SendRequest("Note", Tree("Note", "2"), response, 5);
    EXPECT_EQ(response->ReadText("Seen"), "2");
    std::lock_guard<std::mutex> guard(lock);
    clientSide = nullptr;
}

// The thread that connected a callback link reads it until it ends; the system waits for it, so
// once the system is gone nothing but the host's own reference holds the session.
TEST_F(TKWCallbackSessionTest, SystemWaitsForItsCallbackLinks) {
    // Owned by the test instead of the fixture, so that it can be ended in the middle of the test
    // while the server lives on.
    auto client = std::make_unique<TKWCommunicationSystem>();
    std::mutex lock;
    IKWSessionPtr held;
    std::atomic<int> removed{0};
    client->RegisterSessionEvents(
        "Events",
        [&](const IKWSessionPtr& ASession, TKWSessionDisconnectEvent&, TKWSessionRequestEvent&, TKWSessionDatagramEvent&,
            const IKWDataPtr&, IKWDataPtr&) {
            std::lock_guard<std::mutex> guard(lock);
            held = ASession;
        },
        [&](const IKWSessionPtr&) { ++removed; });
    IKWConnectionPtr c = client->CreateConnection({TGUID{}, TKWNetworkAddress("127.0.0.1", Server.Port())});
    c->Open();
    IKWLoginPtr login = c->CreateLogin("admin", {"hash-of-secret", "", ""});
    IKWLoginPtr serverLogin = ServerLogin();
    ASSERT_TRUE(serverLogin);
    IKWSessionPtr serverSide = serverLogin->CreateSession("Events", nullptr, nullptr, nullptr, "");
    // The login and the connection are released first, so that after the reset only the session
    // kept in held remains of this client.
    login = nullptr;
    c = nullptr;
    client.reset();
    // The count must already be 1 when the reset returns, with no waiting here: the removal
    // handler ran before the system was gone.
    EXPECT_EQ(removed, 1);
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->GetConnected());
    // The one reference counted is held itself; a link thread that still ran would hold another
    // and make it 2.
    EXPECT_EQ(held->GetDebugData()->ReadInteger("TKWSession.RefCount"), 1);
    held = nullptr;
}

TEST_F(TKWCallbackSessionTest, PeerWithoutSessionHandlerRefuses) {
    IKWConnectionPtr c = Connect(TGUID{});
    IKWLoginPtr login = c->CreateLogin("admin", {"hash-of-secret", "", ""});
    IKWLoginPtr serverLogin = ServerLogin();
    ASSERT_TRUE(serverLogin);
    try {
        // The fixture's client has registered no session events here, so it refuses. The refusal
        // reaches the server as the remote error itself, and the login it was made on stays
        // usable.
        serverLogin->CreateSession("Events", nullptr, nullptr, nullptr, "");
        ADD_FAILURE() << "opened";
    } catch (const EKWRemoteKWException& e) {
        EXPECT_EQ(e.RemoteMessage(), "Session handler not assigned for Events");
    }
    EXPECT_TRUE(login->GetLoggedOn());
}

// A peer that agrees to connect back but never does: the wait gives up after the callback wait.
TEST_F(TKWCallbackSessionTest, LinkThatNeverComesFailsAfterTheWait) {
    // Replaces the long wait from SetUp, since here the wait is meant to run out.
    Server.System().SetCallbackWait(100);
    auto socket = std::make_unique<TIdTCPClient>("127.0.0.1", Server.Port());
    socket->Connect();
    TRawPeer peer(std::move(socket));
    IKWDataPtr m1 = CreateKWData();
    m1->WriteInteger("CommunicationVersion", 65536);
    peer.Send(kw::testing::Packet(KWPacketTypeMessage, m1->SaveToBytes()));
    // The bytes from the server's answer are kept, because the login below must encrypt with
    // exactly these; the server decrypts with its own copy.
    TBytes challange = CreateKWDataFromBytes(peer.Read().second)->ReadRawData("Challange");
    IKWDataPtr m3 = CreateKWData();
    m3->WriteString("Type", "Connection");
    peer.Send(kw::testing::Packet(KWPacketTypeMessage, m3->SaveToBytes()));
    IKWDataPtr m4 = CreateKWData();
    m4->WriteGUID("HostID", TGUID::NewGuid());
    m4->WriteGUID("ConnectionID", TGUID::NewGuid());
    peer.Send(kw::testing::Packet(KWPacketTypeMessage, m4->SaveToBytes()));
    ASSERT_TRUE(CreateKWDataFromBytes(peer.Read().second)->ReadBoolean("Result", false));

    std::atomic<int> callbackRequests{0};
    kw::testing::TEnd end;
    // The channel takes over the socket from the raw peer and reads it from now on. It agrees to
    // each "CallbackSession" request but opens no link, which leaves the server waiting.
    end.Start(std::move(peer.Socket), [&](const IKWTCPChannelRequestPtr& r) {
        if (r->GetCommand() != "CallbackSession") return;
        ++callbackRequests;
        IKWDataPtr answer = CreateKWData();
        answer->WriteBoolean("Result", true);
        r->SendResponse(answer);
    });
    IKWDataPtr login = CreateKWData();
    login->WriteText("LoginName", "admin");
    login->WriteString("Password", "hash-of-secret");
    // The password text and the token are sent encrypted even when empty; only the hash goes as a
    // plain string.
    login->WriteRawData("PasswordText", TKWCommunicationSystem::EncryptPassword("", challange));
    login->WriteRawData("Token", TKWCommunicationSystem::EncryptPassword("", challange));
    login->WriteGUID("LoginID", TGUID::NewGuid());
    EXPECT_EQ(end.Channel->SendRequest("Login", login, 5)->ReadGUID("UserID"), UserID);

    IKWLoginPtr serverLogin = ServerLogin();
    ASSERT_TRUE(serverLogin);
    EXPECT_THROW(serverLogin->CreateSession("Events", nullptr, nullptr, nullptr, ""), EKWCommConnectFailed);
    EXPECT_EQ(callbackRequests, 1);
    // A callback that fails costs the session alone: the login it was asked on remains logged on.
    EXPECT_TRUE(serverLogin->GetLoggedOn());
}

// A peer that reconnects keeps its connection ID; its new link can be accepted while the old one
// is still ending. The old one's end must not take the new one with it, and sessions go to the new.
TEST_F(TKWCommunicationTest, AReconnectedPeersNewLinkOutlivesItsOldOne) {
    IKWConnectionPtr old = Connect(TGUID{});
    IKWLoginPtr oldLogin = old->CreateLogin("admin", {"hash-of-secret", "", ""});
    TKWCommunicationSystem again;
    IKWConnectionPtr renewed = again.CreateConnection({TGUID{}, TKWNetworkAddress("127.0.0.1", Server.Port())});
    // The ID must be set before Open, which sends it in the handshake. A second system with the
    // first one's connection ID looks to the server like the same peer coming back.
    renewed.Query<_IKWConnection>()->GetObject()->SetConnectionID(old->GetConnectionID());
    renewed->Open();
    IKWLoginPtr login = renewed->CreateLogin("admin", {"hash-of-secret", "", ""});
    // Both links are accepted side by side under one ID, the state in which the end of the old one
    // could remove the wrong entry.
    ASSERT_EQ(Server.System().GetConnections().size(), 2u);
    IKWSessionPtr session = login->CreateSession("SiteManager", nullptr, nullptr, nullptr, "");
    EXPECT_TRUE(session->GetConnected());
    session = nullptr;

    oldLogin = nullptr;
    old->Disconnect();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The server notices the closed link in its own time, so the test polls for up to 20 s. The
    // loop also stops at zero connections, and the check after it then fails, as the new link must
    // be the one that is left.
    while (Server.System().GetConnections().size() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Server.System().GetConnections().size(), 1u);
    session = login->CreateSession("SiteManager", nullptr, nullptr, nullptr, "");
    EXPECT_TRUE(session->GetConnected());
    session = nullptr;
    login->Logout();
}

TEST(TKWCommunicationSystemTest, PortIsFixedOnceActive) {
    TKWCommunicationSystem system;
    EXPECT_EQ(system.GetTCPPort(), 53540);
    // Port 0 lets the operating system choose a free one, so the test does not depend on 53540
    // being unused.
    system.SetTCPPort(0);
    system.Start();
    EXPECT_THROW(system.SetTCPPort(1), EKWCommunication);
    system.Stop();
}

// As when a server connection's last hold goes with the answer it was serving: the system then
// waits for that very thread, so it must end elsewhere.
TEST(TKWCommunicationSystemTest, ItsLastHoldLetGoOnItsOwnThreadEndsIt) {
    InitCommunicationSystem(false);
    std::shared_ptr<TKWCommunicationSystem> held = HoldCommunicationSystem();
    // The system's handlers go last in its end, so this one tells that the end has run through.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> ended = token;
    // The handler owns the only strong reference to the token, so the weak pointer expires exactly
    // when the system destroys its handlers.
    held->RegisterConnectionChangeEvent([token = std::move(token)](auto&&...) {});
    DoneCommunicationSystem();
    // The plain pointer is taken because held is moved into the thread's function, which does
    // nothing but carry it. When that function is destroyed on the answer thread, the last hold
    // goes with it, after DoneCommunicationSystem has given up the process's own. The pointer must
    // not be used after this call.
    TKWCommunicationSystem* raw = held.get();
    raw->RunAnswerThread([held = std::move(held)] {});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended.expired() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ended.expired());
    // Sets up the process-wide system again, which this test has taken down.
    InitCommunicationSystem(false);
}

}  // namespace

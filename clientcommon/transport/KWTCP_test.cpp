#include "clientcommon/transport/KWTCP.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "clientcommon/transport/KWCommTestSupport.h"
#include "platform/WinThreads.h"

using namespace kw;
using kw::testing::Packet;
using kw::testing::TLogCapture;
using kw::testing::TRawPeer;

namespace {

// A framed connection on one end of a loopback TCP pair, a raw peer on the other.
class TKWTCPConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::unique_ptr<TIdTCPConnection> peer;
        IdSocketPair(FSocket, peer);
        Peer = std::make_unique<TRawPeer>(std::move(peer));
        Connection = Create<TKWTCPConnection, IKWTCPConnection>(FSocket.get(), [this](const IKWTCPConnectionPtr&) {
            ++Disconnects;
        });
        Conn = Connection->GetObject();
    }
    void TearDown() override {
        Peer->Socket->Disconnect();  // so that the closing drain ends at once
        Conn = nullptr;
        Connection = nullptr;
    }
    int SocketOption(int level, int name) {
        int value = 0;
        socklen_t len = sizeof(value);
        getsockopt(FSocket->Handle(), level, name, &value, &len);
        return value;
    }

    std::unique_ptr<TIdTCPConnection> FSocket;
    std::unique_ptr<TRawPeer> Peer;
    IKWTCPConnectionPtr Connection;
    TKWTCPConnection* Conn = nullptr;
    std::atomic<int> Disconnects{0};
};

TEST_F(TKWTCPConnectionTest, ConfiguresTheSocket) {
    EXPECT_EQ(SocketOption(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(SocketOption(SOL_SOCKET, SO_KEEPALIVE), 1);
    timeval tv{};
    socklen_t len = sizeof(tv);
    getsockopt(FSocket->Handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 120);
    EXPECT_EQ(FSocket->ReadTimeout(), 20000);
    EXPECT_EQ(Conn->Version().Major, 1);
    EXPECT_EQ(Conn->Version().Minor, 0);
}

TEST_F(TKWTCPConnectionTest, WritesOnePacketPerMessage) {
    Conn->WriteMessage(std::vector<uint8_t>{1, 2, 3});
    Conn->WriteMessage(std::vector<uint8_t>{});
    auto [type, payload] = Peer->Read();
    EXPECT_EQ(type, 0xA0);
    EXPECT_EQ(payload, (std::vector<uint8_t>{1, 2, 3}));
    auto [type2, payload2] = Peer->Read();
    EXPECT_EQ(type2, 0xA0);
    EXPECT_TRUE(payload2.empty());
}

TEST_F(TKWTCPConnectionTest, AcceptsTheLargestPayload) {
    std::vector<uint8_t> big(KWMaxPacketSize);
    big.front() = 0x11;
    big.back() = 0x22;
    std::thread writer([&] { Peer->Send(Packet(0xA0, big)); });
    std::vector<uint8_t> got = Conn->ReadMessage(true, -1);
    writer.join();
    ASSERT_EQ(got.size(), big.size());
    EXPECT_EQ(got.front(), 0x11);
    EXPECT_EQ(got.back(), 0x22);
    EXPECT_TRUE(Conn->GetConnected());
}

// Packets that arrive together are read from one receive: a limited read finds the next packet
// already here instead of waiting on the socket for it.
TEST_F(TKWTCPConnectionTest, PacketsThatArriveTogetherAreReadOneByOne) {
    std::vector<uint8_t> burst;
    for (uint8_t i = 0; i < 4; ++i) {
        std::vector<uint8_t> p = Packet(0xA0, std::vector<uint8_t>(i * 10u + 1, i));
        burst.insert(burst.end(), p.begin(), p.end());
    }
    Peer->Send(burst);
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(Conn->ReadMessage(true, 1), std::vector<uint8_t>(i * 10u + 1, i));
    EXPECT_THROW(Conn->ReadMessage(true, 1), EKWCommTimeout);
    EXPECT_TRUE(Conn->GetConnected());
}

// A buffer kept from message to message takes large payloads straight from the socket, with the
// next packets' first bytes held back for later reads: every payload comes out whole and in order,
// whatever sizes follow each other and however they arrive together.
TEST_F(TKWTCPConnectionTest, KeptBufferReadsPacketsOfAnySizeInTurn) {
    const std::vector<std::vector<size_t>> sequences = {
        {70000, 70000, 70000},                 // the same large size again and again
        {70000, 10, 20000, 5, 0, 70000, 3},    // a large one, then small ones in its wake
        {20000, 300000, 100, (1u << 20) + 3},  // growing, past the most one receive takes
        {100, 16383, 16384, 16385, 40000, 39999},
        {17000, 30000, 50000, 70000, 90000, 110000, 126000},  // grown a little at a time
    };
    for (bool withOffset : {true, false}) {
        for (const std::vector<size_t>& sizes : sequences) {
            std::vector<uint8_t> buffer;
            size_t offset = 0;
            SCOPED_TRACE(::testing::Message() << "offset " << withOffset << ", first size " << sizes.front());
            std::vector<uint8_t> burst;
            for (size_t i = 0; i < sizes.size(); ++i) {
                std::vector<uint8_t> payload(sizes[i]);
                for (size_t b = 0; b < payload.size(); ++b) payload[b] = static_cast<uint8_t>(b * 7 + i);
                std::vector<uint8_t> p = Packet(0xA0, payload);
                burst.insert(burst.end(), p.begin(), p.end());
            }
            std::thread writer([&] { Peer->Send(burst); });
            for (size_t i = 0; i < sizes.size(); ++i) {
                if (withOffset)
                    Conn->ReadMessage(buffer, offset, true, 20);
                else
                    Conn->ReadMessage(buffer, true, 20);
                const size_t at = withOffset ? offset : 0;
                EXPECT_EQ(buffer.size() - at, sizes[i]) << "packet " << i;
                if (buffer.size() - at != sizes[i]) break;  // the stream is out of step: the rest would hang
                bool same = true;
                for (size_t b = 0; b < sizes[i] && same; ++b) same = buffer[at + b] == static_cast<uint8_t>(b * 7 + i);
                EXPECT_TRUE(same) << "packet " << i;
            }
            if (::testing::Test::HasFailure()) Peer->Socket->Disconnect();
            writer.join();
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_TRUE(Conn->GetConnected());
}

// A message read whole is delivered even when the peer vanished right after it; the next read
// reports the end.
TEST_F(TKWTCPConnectionTest, MessageBeforeTheEndOfTheStreamIsDeliveredThenTheEnd) {
    Peer->Send(Packet(0xA0, {'l', 'a', 's', 't'}));
    Peer->Socket->Disconnect();
    pollfd closed{FSocket->Handle(), POLLRDHUP, 0};  // the peer's end has arrived behind the message
    ASSERT_EQ(::poll(&closed, 1, 20000), 1);
    EXPECT_EQ(Conn->ReadMessage(true, -1), (std::vector<uint8_t>{'l', 'a', 's', 't'}));
    EXPECT_THROW(Conn->ReadMessage(true, -1), EKWCommNotConnected);
    EXPECT_FALSE(Conn->GetConnected());
    EXPECT_EQ(Disconnects.load(), 1);
}

TEST_F(TKWTCPConnectionTest, UnknownPacketTypesAreSkipped) {
    Peer->Send(Packet(0x01, {'a', 'b', 'c'}));
    Peer->Send(Packet(0x00, {}));
    Peer->Send(Packet(0xA0, {'h', 'i'}));
    EXPECT_EQ(Conn->ReadMessage(true, -1), (std::vector<uint8_t>{'h', 'i'}));
}

TEST_F(TKWTCPConnectionTest, CloseNoticeIsAnsweredOnceAndEndsTheRead) {
    Peer->Send(Packet(0xFF, {}));
    EXPECT_THROW(Conn->ReadMessage(true, -1), EKWCommNotConnected);
    auto [type, payload] = Peer->Read();
    EXPECT_EQ(type, 0xFF);
    EXPECT_TRUE(payload.empty());
    EXPECT_TRUE(Peer->Quiet(200));  // one answer, then the end of the stream
    EXPECT_FALSE(Conn->GetConnected());
    EXPECT_TRUE(Conn->ReadMessage(false, -1).empty());
    EXPECT_THROW(Conn->WriteMessage(std::vector<uint8_t>{1}), EKWCommNotConnected);
    EXPECT_EQ(Disconnects.load(), 1);
}

TEST_F(TKWTCPConnectionTest, PacketSizeOutOfRangeClosesTheLink) {
    for (int32_t length : {KWMaxPacketSize + 1, -1, INT32_MIN}) {
        SCOPED_TRACE(length);
        if (length != KWMaxPacketSize + 1) SetUp();
        TLogCapture log;
        Peer->Send(Packet(0xA0, {}, length));
        EXPECT_THROW(Conn->ReadMessage(true, -1), EKWCommNotConnected);
        EXPECT_EQ(log.Count("Packet size too large: " + std::to_string(length)), 1);
        EXPECT_FALSE(Conn->GetConnected());
        EXPECT_TRUE(Peer->Quiet(200));
        EXPECT_EQ(Disconnects.exchange(0), 1);
        TearDown();
    }
}

TEST_F(TKWTCPConnectionTest, TruncatedPacketClosesTheLink) {
    Peer->Send({0xA0, 10, 0, 0, 0, 1, 2});
    Peer->Socket->Disconnect();
    EXPECT_THROW(Conn->ReadMessage(true, -1), EKWCommNotConnected);
    EXPECT_FALSE(Conn->GetConnected());
}

// A header that announces the largest packet is not a reason to hold its size before the bytes
// come: a peer that sends the header and a few bytes leaves a small buffer behind.
TEST_F(TKWTCPConnectionTest, AnnouncedSizeIsNotAllocatedBeforeThePayloadArrives) {
    std::vector<uint8_t> head = Packet(0xA0, std::vector<uint8_t>(1000, 7), KWMaxPacketSize);
    Peer->Send(head);
    Peer->Socket->Disconnect();
    std::vector<uint8_t> data;
    EXPECT_THROW(Conn->ReadMessage(data, true, -1), EKWCommNotConnected);
    EXPECT_LE(data.capacity(), size_t{1} << 20);
    EXPECT_FALSE(Conn->GetConnected());
}

TEST_F(TKWTCPConnectionTest, WriteAfterDisconnectRaisesNotConnected) {
    std::thread peer([&] {
        auto [type, payload] = Peer->Read();
        EXPECT_EQ(type, 0xFF);
        Peer->Send(Packet(0xFF, {}));
    });
    Conn->Disconnect(true);
    peer.join();
    EXPECT_THROW(Conn->WriteMessage(std::vector<uint8_t>{1}), EKWCommNotConnected);
    EXPECT_EQ(Disconnects.load(), 0);  // a local close never reaches the handler
}

TEST_F(TKWTCPConnectionTest, WriteAfterSentNoticeFailsWhileTheSocketIsOpen) {
    // A passive close with a reader: the notice goes out, the reader sees the end.
    std::thread reader([&] { EXPECT_TRUE(Conn->ReadMessage(false, -1).empty()); });
    Conn->Disconnect(false);
    reader.join();
    EXPECT_EQ(Peer->Read().first, 0xFF);
    EXPECT_THROW(Conn->WriteMessage(std::vector<uint8_t>{1}), EKWCommNotConnected);
    EXPECT_EQ(Disconnects.load(), 0);
}

TEST_F(TKWTCPConnectionTest, PeerCloseReachesTheHandlerOnce) {
    Peer->Socket->Disconnect();
    EXPECT_TRUE(Conn->ReadMessage(false, -1).empty());
    EXPECT_TRUE(Conn->ReadMessage(false, -1).empty());
    Conn->Disconnect(true);
    EXPECT_EQ(Disconnects.load(), 1);
}

TEST_F(TKWTCPConnectionTest, TimeOutFallsBetweenPackets) {
    EXPECT_THROW(Conn->ReadMessage(true, 1), EKWCommTimeout);
    EXPECT_TRUE(Conn->GetConnected());
    Peer->Send(Packet(0xA0, {7}));
    EXPECT_EQ(Conn->ReadMessage(true, 1), (std::vector<uint8_t>{7}));
}

// --- Outbound form, reader threads and the socket registry

TEST(TKWTCPTest, ClientConnectionOverARealConnect) {
    TIdTCPListener listener;
    auto client = std::make_unique<TIdTCPClient>("127.0.0.1", listener.Port());
    client->Connect();
    TRawPeer peer(listener.Accept(5000));
    auto connection = Create<TKWTCPClientConnection, IKWTCPConnection>(std::move(client), nullptr);
    connection->GetObject()->WriteMessage(std::vector<uint8_t>{9});
    EXPECT_EQ(peer.Read().second, (std::vector<uint8_t>{9}));
    EXPECT_NE(connection->GetObject()->AddressText().find(";" + std::to_string(listener.Port()) + ")"), std::string::npos);
    peer.Socket->Disconnect();
}

// The keep-alive abandons a link from its own thread, without the link's locks, at any moment:
// also just as the link's reader closes it. The descriptor must stay the link's until the last
// reference goes, so that a late shutdown can never reach a socket opened since under the same
// number.
TEST(TKWTCPTest, AbandonAsTheReaderClosesNeverReachesAnotherSocket) {
    for (int round = 0; round < 20; ++round) {
        TIdTCPListener listener;
        auto client = std::make_unique<TIdTCPClient>("127.0.0.1", listener.Port());
        client->Connect();
        const TIdSocketHandle handle = client->Handle();
        TRawPeer peer(listener.Accept(5000));
        IKWTCPConnectionPtr link = Create<TKWTCPClientConnection, IKWTCPConnection>(std::move(client), nullptr);
        TKWTCPConnection* c = link->GetObject();
        std::thread reader([c] {
            try {
                while (c->GetConnected()) c->ReadMessage(false, -1);
            } catch (const std::exception&) {
            }
        });
        std::atomic<bool> readerDone{false};
        std::thread keepAlive([&] {
            while (!readerDone.load()) c->Abandon("no answer from the server in 1 s");
        });
        peer.Socket->Disconnect();
        reader.join();
        // Sockets opened after the reader's close, while the keep-alive still holds the link.
        std::unique_ptr<TIdTCPConnection> a, b;
        IdSocketPair(a, b);
        c->Abandon("no answer from the server in 1 s");
        readerDone = true;
        keepAlive.join();
        EXPECT_NE(a->Handle(), handle);
        EXPECT_NE(b->Handle(), handle);
        a->WriteDirect(std::vector<uint8_t>{7});
        uint8_t byte = 0;
        b->SetReadTimeout(5000);
        ASSERT_NO_THROW(b->ReadBytes(&byte, 1));
        EXPECT_EQ(byte, 7);
    }
}

// A writer blocked in a send to a peer that reads nothing holds the write lock: abandoning the
// link must wake it without waiting for that lock (or for the send time-out of 120 s).
TEST(TKWTCPTest, AbandonWakesAWriterStuckOnAPeerThatReadsNothing) {
    std::unique_ptr<TIdTCPConnection> mine, theirs;
    IdSocketPair(mine, theirs);
    IKWTCPConnectionPtr link = Create<TKWTCPConnection, IKWTCPConnection>(mine.get(), nullptr);
    TKWTCPConnection* c = link->GetObject();
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        const std::vector<uint8_t> chunk(1 << 20, 0x55);
        try {
            for (;;) c->WriteMessage(chunk);
        } catch (const std::exception&) {
            failed = true;
        }
    });
    // Long enough for the socket buffers to fill and the writer to block inside a send.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(failed.load());
    const auto start = std::chrono::steady_clock::now();
    c->Abandon("no answer from the server in 1 s");
    writer.join();
    EXPECT_TRUE(failed.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(c->CloseReason(), "no answer from the server in 1 s");
    theirs->Disconnect();
}

TEST(TKWTCPTest, ConnectFailuresRaiseSocketErrors) {
    int32_t port;
    {
        TIdTCPListener closed;
        port = closed.Port();
    }
    TIdTCPClient client("127.0.0.1", port);
    EXPECT_THROW(client.Connect(), EIdSocketError);
}

TEST(TKWTCPTest, ReaderThreadRecordsItsIdAndEndsWithTheLink) {
    std::unique_ptr<TIdTCPConnection> mine, theirs;
    IdSocketPair(mine, theirs);
    auto tcp = Create<TKWTCP, IKWTCP>(dtOutbound);
    TKWTCP* t = tcp->GetObject();
    t->TCPConnection = Create<TKWTCPConnection, IKWTCPConnection>(mine.get(), nullptr);
    std::atomic<uint32_t> bodyThread{0};
    auto* conn = t->TCPConnection->GetObject();
    const int32_t before = CommThreadCount();
    t->ExecuteThread(
        [&] {
            bodyThread = GetCurrentThreadId();
            RegisterSocket(mine->Handle());
            while (conn->GetConnected()) conn->ReadMessage(false, -1);
            UnregisterSocket(mine->Handle());
        },
        "TestReader");
    EXPECT_NE(t->ReaderThreadId(), 0u);
    EXPECT_NE(t->ReaderThreadId(), GetCurrentThreadId());
    EXPECT_EQ(CommThreadCount(), before + 1);
    CloseAllConnections();  // wakes the reader from its endless read
    t->Disconnect();
    EXPECT_EQ(bodyThread.load(), t->ReaderThreadId());
    EXPECT_EQ(CommThreadCount(), before);
    EXPECT_FALSE(conn->GetConnected());
    t->Disconnect();  // repeatable
}

TEST(TKWTCPTest, DisconnectFromTheReaderThreadFreesTheThreadLater) {
    std::unique_ptr<TIdTCPConnection> mine, theirs;
    IdSocketPair(mine, theirs);
    theirs->Disconnect();
    auto tcp = Create<TKWTCP, IKWTCP>(dtInbound);
    TKWTCP* t = tcp->GetObject();
    t->TCPConnection = Create<TKWTCPConnection, IKWTCPConnection>(mine.get(), nullptr);
    const int32_t before = CommThreadCount();
    TWinEvent done(true, false);
    t->ExecuteThread([&] {
        t->Disconnect();
        done.SetEvent();
    }, "");
    EXPECT_EQ(WaitForSingleObject(done, 30000), WAIT_OBJECT_0);
    for (int i = 0; i < 3000 && CommThreadCount() != before; ++i) Sleep(10);
    EXPECT_EQ(CommThreadCount(), before);
}

// A connect whose link arrives after a concurrent Disconnect must not keep that link open.
TEST(TKWTCPTest, LinkAttachedAfterADisconnectIsClosedAtOnce) {
    std::unique_ptr<TIdTCPConnection> mine, theirs;
    IdSocketPair(mine, theirs);
    theirs->Disconnect();  // the peer is gone, so the close does not wait for its answer
    auto tcp = Create<TKWTCP, IKWTCP>(dtOutbound);
    TKWTCP* t = tcp->GetObject();
    t->Disconnect();
    IKWTCPConnectionPtr link = Create<TKWTCPConnection, IKWTCPConnection>(mine.get(), nullptr);
    t->AttachConnection(link);
    EXPECT_FALSE(link->GetObject()->GetConnected());

    // The same race run for real: attach and disconnect on two threads, the link always ends closed.
    for (int i = 0; i < 20; ++i) {
        std::unique_ptr<TIdTCPConnection> a, b;
        IdSocketPair(a, b);
        b->Disconnect();
        auto racing = Create<TKWTCP, IKWTCP>(dtOutbound);
        IKWTCPConnectionPtr l = Create<TKWTCPConnection, IKWTCPConnection>(a.get(), nullptr);
        std::thread disconnect([&] { racing->GetObject()->Disconnect(); });
        racing->GetObject()->AttachConnection(l);
        disconnect.join();
        EXPECT_FALSE(l->GetObject()->GetConnected());
    }
}

}  // namespace

/*
 * Sends real UDP datagrams over the loopback interface and checks which of them reach a layered
 * multicast client's readers. The fixture activates a client, asks it for its port and aims a
 * plain sender at that port. Tests that use it usually register a log under a fresh stream GUID,
 * send, and then send a fence packet; once the fence arrives, a count that has not moved means the
 * packet was dropped, not late. The last two tests need no fixture and look at the packet bytes
 * and at the shared client list.
 */
#include "clientcommon/transport/KWLayeredMCast.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <vector>

#include "clientcommon/transport/KWCommTestSupport.h"

using namespace kw;

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// A group of its own for every test process, so that parallel runs never hear each other.
std::string RandomGroup() {
    // Both octets fall in 1 to 250: a draw of 499 gives 250 and 500 gives 1, so 0 and 255 never
    // occur.
    std::random_device random;
    return "239.255." + std::to_string(random() % 250 + 1) + "." + std::to_string(random() % 250 + 1);
}

// Packets as a reader saw them.
struct TReceived {
    // Guards Packets, which the reader callback fills while a test waits. Tests index Packets
    // directly only after WaitCount or Count has seen the entry under this lock.
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::pair<TGUID, std::vector<uint8_t>>> Packets;

    TKWLayeredMCastClientReadEvent Reader() {
        return [this](TKWLayeredMCastClient*, const IKWLayeredMCastPacketPtr& APacket) {
            auto header = APacket->GetHeader();
            // The payload is copied out because the log is read long after the callback has
            // returned.
            std::vector<uint8_t> payload(APacket->GetDataPtr(), APacket->GetDataPtr() + APacket->GetDataSize());
            std::lock_guard<std::mutex> guard(Lock);
            Packets.emplace_back(TGUID::FromBytes(header.data()), std::move(payload));
            Changed.notify_all();
        };
    }
    // ACount is a total since the log was created, not a number of new packets, so callers pass an
    // earlier count plus one. A packet that came before the call satisfies the wait at once; after
    // 5 seconds the result is false.
    bool WaitCount(size_t ACount) {
        std::unique_lock<std::mutex> guard(Lock);
        return Changed.wait_for(guard, std::chrono::seconds(5), [&] { return Packets.size() >= ACount; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(Lock);
        return Packets.size();
    }
};

class TKWLayeredMCastTest : public ::testing::Test {
protected:
    void SetUp() override {
        Client->AssignMulticastInterface(kLoopback);
        Client->SetActive(true);
        // Read only after activation, when the client has a bound port to report.
        Port = Client->BoundUDPPort();
        Sender.AssignMulticastInterface(kLoopback);
        // Loopback lets receivers on this host get the datagrams, and a time to live of 0 keeps
        // them from leaving it.
        Sender.SetLoopback(true);
        Sender.SetTimeToLive(0);
        // The fence: a joined group and a stream whose packet, sent last, proves the earlier ones
        // have been handled (the loopback keeps the order).
        Client->JoinMulticastGroup(Fence);
        Client->SetReadEvent(FenceID, FenceLog.Reader());
        Probe();
    }
    // The skip returns from Probe alone, so this has to stay the last step of SetUp. A skip raised
    // there also keeps the test body from running.
    void Probe() {
        if (SendFence()) return;
        GTEST_SKIP() << "IP multicast on the loopback interface does not reach this host's own receivers here "
                        "(the sandbox refuses it), so the multicast tests cannot run";
    }
    bool SendFence() {
        // Counted before sending, or a fence arriving early would be taken for an old one. With 3
        // fences logged, the wait is for a total of 4.
        size_t before = FenceLog.Count();
        auto packet = Create<TKWLayeredMCastPacket>(FenceID, 0);
        Sender.SendTo(Fence, Port, packet->Bytes());
        return FenceLog.WaitCount(before + 1);
    }
    void SendRaw(const std::string& AGroup, std::vector<uint8_t> ABytes) { Sender.SendTo(AGroup, Port, ABytes); }
    // The packet is created at its final size and the payload is copied in behind the 16-byte
    // header, so "abc" gives 19 bytes.
    std::vector<uint8_t> PacketBytes(const TGUID& AStreamID, const std::string& APayload) {
        auto packet = Create<TKWLayeredMCastPacket>(AStreamID, static_cast<int32_t>(APayload.size()));
        std::copy(APayload.begin(), APayload.end(), packet->GetDataPtr());
        return packet->Bytes();
    }

    IPtr<TKWLayeredMCastClient> Client = Create<TKWLayeredMCastClient>();
    TKWMCastServer Sender;
    int32_t Port = 0;
    std::string Group = RandomGroup();
    std::string Fence = RandomGroup();
    TGUID FenceID = TGUID::NewGuid();
    TReceived FenceLog;
};

TEST_F(TKWLayeredMCastTest, PacketsReachTheReaderOfTheirStreamOnly) {
    TGUID stream = TGUID::NewGuid();
    TReceived log;
    Client->SetReadEvent(stream, log.Reader());
    // An empty payload leaves just the 16 header bytes, the shortest valid packet; the first case
    // cuts it to 15.
    std::vector<uint8_t> full = PacketBytes(stream, "");
    struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool Delivered;
        std::string Payload;
    } cases[] = {
        {"15 bytes are no packet", std::vector<uint8_t>(full.begin(), full.begin() + 15), false, ""},
        {"header only", full, true, ""},
        {"header and payload", PacketBytes(stream, "abc"), true, "abc"},
        {"no reader for the stream", PacketBytes(TGUID::NewGuid(), "x"), false, ""},
        {"empty datagram", {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        size_t before = log.Count();
        // Sent to the fence group because the client has already joined it, so only the bytes and
        // the stream ID decide delivery.
        SendRaw(Fence, c.Bytes);
        ASSERT_TRUE(SendFence());
        // The exact count also catches a packet delivered twice.
        ASSERT_EQ(log.Count(), before + (c.Delivered ? 1 : 0));
        if (c.Delivered) {
            EXPECT_EQ(log.Packets.back().first, stream);
            EXPECT_EQ(std::string(log.Packets.back().second.begin(), log.Packets.back().second.end()), c.Payload);
        }
    }
    // A removed reader hears nothing more.
    Client->SetReadEvent(stream, nullptr);
    size_t before = log.Count();
    SendRaw(Fence, full);
    ASSERT_TRUE(SendFence());
    EXPECT_EQ(log.Count(), before);
}

TEST_F(TKWLayeredMCastTest, MembershipsAreCounted) {
    TGUID stream = TGUID::NewGuid();
    TReceived log;
    Client->SetReadEvent(stream, log.Reader());
    // Tells whether a packet sent to Group arrives. The fence goes to another group but the same
    // port, so a false result rests on the order being kept across groups. EXPECT is used because
    // a fatal assertion cannot return from a lambda that yields a value.
    auto heard = [&] {
        size_t before = log.Count();
        SendRaw(Group, PacketBytes(stream, "g"));
        EXPECT_TRUE(SendFence());
        return log.Count() > before;
    };
    // A reader alone is not enough: nobody has joined Group yet.
    EXPECT_FALSE(heard());
    Client->JoinMulticastGroup(Group);
    // The second join raises the count to 2. The first leave lowers it to 1 and packets still
    // arrive; the second removes the entry.
    Client->JoinMulticastGroup(Group);
    EXPECT_TRUE(heard());
    Client->LeaveMulticastGroup(Group);
    auto groups = Client->GetGroups();
    // The fence group from SetUp is entry 0, and Group, joined later, is entry 1.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].Group, Group);
    EXPECT_EQ(groups[1].RefCount, 1);
    EXPECT_TRUE(heard());
    Client->LeaveMulticastGroup(Group);
    EXPECT_EQ(Client->GetGroups().size(), 1u);
    EXPECT_FALSE(heard());

    kw::testing::TLogCapture capture;
    // One leave too many is logged once and does not throw.
    Client->LeaveMulticastGroup(Group);
    EXPECT_EQ(capture.Count("Cannot leave group: " + Group), 1);
}

TEST_F(TKWLayeredMCastTest, GroupsJoinedWhileInactiveAreJoinedAtActivation) {
    auto late = Create<TKWLayeredMCastClient>();
    late->AssignMulticastInterface(kLoopback);
    late->JoinMulticastGroup(Group);
    late->JoinMulticastGroup(Group);
    late->AssignUDPPort(Port);  // shares the port with the fixture's client
    late->SetActive(true);
    ASSERT_EQ(late->GetGroups().size(), 1u);
    // Two joins made before activation give one entry that keeps its count of 2.
    EXPECT_EQ(late->GetGroups()[0].RefCount, 2);
    TGUID stream = TGUID::NewGuid();
    TReceived log;
    late->SetReadEvent(stream, log.Reader());
    SendRaw(Group, PacketBytes(stream, "late"));
    // Waits on the log itself, as the fence only shows what the fixture's client has handled, not
    // this one.
    ASSERT_TRUE(log.WaitCount(1));
    late->SetActive(false);
    // Deactivation drops the membership although neither join was matched by a leave.
    EXPECT_TRUE(late->GetGroups().empty());
}

TEST_F(TKWLayeredMCastTest, AFailedSendGoesOnceToTheLoopbackAddress) {
    TGUID stream = TGUID::NewGuid();
    TReceived log;
    Client->SetReadEvent(stream, log.Reader());
    // The limited broadcast address is refused without SO_BROADCAST; the other is no address.
    for (const char* target : {"255.255.255.255", "no-such-group"}) {
        SCOPED_TRACE(target);
        size_t before = log.Count();
        // The payload is the target's own name, so the check below can tell the two rounds apart.
        SendRaw(target, PacketBytes(stream, target));
        ASSERT_TRUE(log.WaitCount(before + 1));
        EXPECT_EQ(std::string(log.Packets.back().second.begin(), log.Packets.back().second.end()), target);
    }
    // A port nobody listens on loses the packet without an exception.
    EXPECT_NO_THROW(Sender.SendTo("no-such-group", 1, PacketBytes(stream, "lost")));
}

TEST_F(TKWLayeredMCastTest, LayeredServerSendsOnlyWhileActive) {
    auto server = Create<TKWLayeredMCastServer, TKWLayeredMCastServer>(0);
    server->AssignMulticastInterface(kLoopback);
    TGUID stream = TGUID::NewGuid();
    TReceived log;
    Client->SetReadEvent(stream, log.Reader());
    auto packet = Create<TKWLayeredMCastPacket, IKWLayeredMCastPacket>(stream, 3);
    // Sending while inactive neither throws nor delivers; the fence proves the second part.
    server->SendTo(Fence, Port, packet);
    ASSERT_TRUE(SendFence());
    EXPECT_EQ(log.Count(), 0u);
    server->SetActive(true);
    ASSERT_TRUE(server->GetActive());
    server->AssignTimeToLive(1);
    EXPECT_EQ(server->QueryTimeToLive(), 1);
    server->SendTo(Fence, Port, packet);
    ASSERT_TRUE(log.WaitCount(1));
    // The payload was never written, so it arrives as the zeros the packet was created with.
    EXPECT_EQ(log.Packets[0].second, std::vector<uint8_t>(3, 0));
}

TEST(TKWLayeredMCastPacketTest, HeaderIsTheStreamIDInMemoryForm) {
    TGUID id = TGUID::Parse("{01020304-0506-0708-090A-0B0C0D0E0F10}");
    auto packet = Create<TKWLayeredMCastPacket, IKWLayeredMCastPacket>(id, 2);
    // The first three GUID fields are stored low byte first, so 01020304 becomes 4, 3, 2, 1, while
    // the last eight bytes keep their written order. Two zero payload bytes follow.
    std::vector<uint8_t> expected{4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0};
    EXPECT_EQ(packet->GetBytes(), expected);
    EXPECT_EQ(packet->GetDataSize(), 2);
    EXPECT_THROW(TKWLayeredMCastPacket(std::vector<uint8_t>(15)), EKWLayeredMCastAbort);
}

TEST(TKWLayeredMCastClientListTest, ClientsAreSharedPerPortAndCounted) {
    auto list = Create<TKWLayeredMCastClientList, IKWLayeredMCastClientList>();
    auto first = list->AcquireClient(0);
    auto second = list->AcquireClient(0);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first->GetActive());
    // The count goes from 2 to 1 here, back to 2 with the next acquire, and to 0 after two more
    // releases, so the acquire after that creates a new client.
    list->ReleaseClient(second);
    EXPECT_EQ(list->AcquireClient(0), first);  // still listed (and counted again)
    list->ReleaseClient(first);
    list->ReleaseClient(first);
    auto other = list->AcquireClient(0);
    // The variable first still refers to the old client, so the new one cannot have been given the
    // same address.
    EXPECT_NE(other, first);
    list->ReleaseClient(other);
    list->ReleaseClient(other);  // unknown by now: nothing happens
}

}  // namespace

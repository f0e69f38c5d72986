/*
 * Runs stream readers against a test server on the loopback address and checks what their handlers
 * report, how often and in which order. The fixture starts the connect thread and logs in; its
 * readers write everything they report into one shared log. Tests wait on that log's condition
 * variable instead of sleeping, because the handlers run on other threads. Where nothing may
 * happen, a test lets a short wait run out.
 */
#include "clientcommon/transport/KWClientStreamReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "tools/test-site/KWTestSiteServer.h"
#include "tools/test-site/KWTestStreamSource.h"

using namespace kw;
using kw::testing::TKWTestSiteServer;
using kw::testing::TKWTestStreamSource;

namespace {

// What the handlers of the streams saw.
struct TStreamLog {
    std::mutex Lock;
    std::condition_variable Changed;
    std::map<TGUID, std::vector<TKWStreamData>> Records;
    std::map<TGUID, int> Connects;
    std::map<TGUID, int> Disconnects;
    std::vector<TGUID> ConnectFailed;

    // Changes and notifies under the lock, so a waiter cannot miss a change between testing its
    // condition and going to sleep.
    template <class F>
    void Change(F AChange) {
        std::lock_guard<std::mutex> guard(Lock);
        AChange();
        Changed.notify_all();
    }
    // AReady runs with Lock held and the mutex is not recursive, so it must read the fields
    // directly and never call DisconnectsOf or Change. False means the condition still did not
    // hold when the time ran out.
    bool WaitFor(std::function<bool()> AReady, int ASeconds = 10) {
        std::unique_lock<std::mutex> guard(Lock);
        return Changed.wait_for(guard, std::chrono::seconds(ASeconds), AReady);
    }
    int DisconnectsOf(const TGUID& AID) {
        std::lock_guard<std::mutex> guard(Lock);
        // An ID not seen before gets an entry of 0, so even this read can change the map and needs
        // the lock.
        return Disconnects[AID];
    }
};

class TKWClientStreamReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any Open, which queues its session on this thread.
        InitStreamReaderConnectThread();
        Server.AddUser("admin", "hash-of-secret");
        Connection = Client.CreateConnection({TGUID{}, TKWNetworkAddress("127.0.0.1", Server.Port())});
        Connection->Open();
        Login = Connection->CreateLogin("admin", {"hash-of-secret", "", ""});
        Creator = Create<TKWLoginSessionCreator, IKWStreamSessionCreator>(Login);
    }
    void TearDown() override {
        // The handlers capture the fixture, so the thread is stopped while Log and Server still
        // exist.
        StopStreamReaderConnectThread();
        FreeStreamReaderConnectThread();
    }
    // Without ACreator the current Creator is used, which a test may have replaced since SetUp.
    IKWStreamReaderSessionPtr Open(const TGUID& AStreamID, IKWStreamSessionCreatorPtr ACreator = nullptr) {
        return CreateStreamReaderServerTCPSession(
            AStreamID, ACreator ? ACreator : Creator, SiteID, ServerID, "StreamReader",
            [this](const TGUID& AStream, const TGUID& ASite, const TGUID& AServer) {
                EXPECT_EQ(ASite, SiteID);
                EXPECT_EQ(AServer, ServerID);
                Log.Change([&] { Log.ConnectFailed.push_back(AStream); });
            },
            [this](const TGUID& AStream) { Log.Change([&] { ++Log.Disconnects[AStream]; }); },
            [this](const TGUID& AStream) { Log.Change([&] { ++Log.Connects[AStream]; }); },
            [this](const TKWStreamData& AData) { Log.Change([&] { Log.Records[AData.StreamID].push_back(AData); }); });
    }
    // Both ends have to be ready: the reader has reported exactly one connect, and the server
    // knows the stream and can send to it.
    bool WaitConnected(const TGUID& AStreamID) {
        return Log.WaitFor([&] { return Log.Connects[AStreamID] == 1; }) && Server.WaitForStream(AStreamID, 5000);
    }

    TKWTestSiteServer Server;
    TKWCommunicationSystem Client;
    IKWConnectionPtr Connection;
    IKWLoginPtr Login;
    IKWStreamSessionCreatorPtr Creator;
    // Random IDs are enough, as the login's creator ignores them; they only come back through the
    // connect-failed handler.
    TGUID SiteID = TGUID::NewGuid();
    TGUID ServerID = TGUID::NewGuid();
    TStreamLog Log;
};

TEST_F(TKWClientStreamReaderTest, DeliversStreamRecordsAndIgnoresOtherCommands) {
    TGUID id = TGUID::NewGuid();
    auto session = Open(id);
    ASSERT_TRUE(WaitConnected(id));

    IKWDataPtr record = CreateKWData();
    record->WriteInteger("EventID", 42);
    ASSERT_TRUE(Server.SendStreamData(id, "Event", record));
    IKWDataPtr bare = CreateKWData();
    bare->WriteString("StreamClass", "Video");
    Server.SendDatagram("Stream", bare);  // no "Data"
    // Sent before the last record on purpose: if it were delivered, it would be the third record
    // and its class would be "Video" instead of "Event".
    Server.SendDatagram("Notice", bare);
    ASSERT_TRUE(Server.SendStreamData(id, "Event", nullptr));

    // Four datagrams went out and one has a foreign command, which leaves three.
    ASSERT_TRUE(Log.WaitFor([&] { return Log.Records[id].size() == 3; }));
    const auto& records = Log.Records[id];
    EXPECT_EQ(records[0].StreamID, id);
    EXPECT_EQ(records[0].StreamClass, "Event");
    EXPECT_EQ(records[0].Data->ReadInteger("EventID"), 42);
    EXPECT_GT(records[0].MessageSize, 0);
    EXPECT_GT(records[0].FrameTime, 0);
    EXPECT_EQ(records[1].StreamClass, "Video");
    // A record without "Data" arrives with an empty tree, not with null.
    ASSERT_TRUE(records[1].Data);
    EXPECT_EQ(records[1].Data->GetCount(), 0);
    EXPECT_EQ(records[2].StreamClass, "Event");
}

TEST_F(TKWClientStreamReaderTest, ThirtyTwoConnectAtOnceAndTheRestFollow) {
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0, most = 0;
    bool open = false;
    // Holds every announcement until open is set, so connects pile up and can be counted.
    Server.RegisterProcedure("", "CreateTCPStream", [&](const IKWRequestPtr&, const IKWDataPtr&) {
        std::unique_lock<std::mutex> guard(lock);
        // Keeps the highest number of announcements held at the same time.
        most = std::max(most, ++inside);
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
        --inside;
        return CreateKWData();
    });
    std::vector<TGUID> ids;
    std::vector<IKWStreamReaderSessionPtr> sessions;
    // With 40 readers and 32 let in, 8 have to wait their turn.
    for (int i = 0; i < 40; ++i) {
        ids.push_back(TGUID::NewGuid());
        sessions.push_back(Open(ids.back()));
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return inside == 32; }));
    }
    EXPECT_EQ(DefaultStreamReaderConnectThread()->RunningConnects(), 32);
    {
        std::unique_lock<std::mutex> guard(lock);
        // Nothing beyond the 32 gets through while they are held.
        EXPECT_FALSE(changed.wait_for(guard, std::chrono::milliseconds(100), [&] { return inside > 32; }));
        // Stays true, so the remaining 8 pass through without being held.
        open = true;
        changed.notify_all();
    }
    ASSERT_TRUE(Log.WaitFor([&] {
        for (const auto& id : ids)
            if (Log.Connects[id] != 1) return false;
        return true;
    }, 20));
    // Checked after all 40 have connected, so the peak also covers the ones that followed.
    EXPECT_EQ(most, 32);
}

TEST_F(TKWClientStreamReaderTest, DisconnectIsReportedExactlyOnce) {
    struct {
        const char* Name;
        bool FailAnnouncement;
    } cases[] = {{"link lost, then released", false}, {"announcement refused", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The refusal stays registered with the server, so this case has to be the last one.
        if (c.FailAnnouncement)
            Server.RegisterProcedure("", "CreateTCPStream", [](const IKWRequestPtr&, const IKWDataPtr&) -> IKWDataPtr {
                throw EKWCommunication("no such stream");
            });
        TGUID id = TGUID::NewGuid();
        auto session = Open(id);
        if (c.FailAnnouncement) {
            ASSERT_TRUE(Log.WaitFor([&] { return Log.Disconnects[id] == 1; }));
            EXPECT_EQ(Log.Connects[id], 0);
        } else {
            ASSERT_TRUE(WaitConnected(id));
        }
        // In the first case this causes the disconnect report; in the second the report has
        // already been made and must not be repeated.
        Server.DropAll();
        // Accepts more than one, so that a double report reaches the exact check below instead of
        // timing out here.
        ASSERT_TRUE(Log.WaitFor([&] { return Log.Disconnects[id] >= 1; }));
        session->GetObject()->Disconnect();
        session = nullptr;
        // By now the lost link, the explicit Disconnect and the release have each had a chance to
        // report, and the count must still be 1.
        EXPECT_EQ(Log.DisconnectsOf(id), 1);
        // The next case needs the links again.
        Connection = Client.CreateConnection({TGUID{}, TKWNetworkAddress("127.0.0.1", Server.Port())});
        Connection->Open();
        Login = Connection->CreateLogin("admin", {"hash-of-secret", "", ""});
        Creator = Create<TKWLoginSessionCreator, IKWStreamSessionCreator>(Login);
    }
}

TEST_F(TKWClientStreamReaderTest, OwnerDisconnectEndsDeliveryAndReportsOnce) {
    TGUID id = TGUID::NewGuid();
    auto session = Open(id);
    ASSERT_TRUE(WaitConnected(id));
    session->GetObject()->Disconnect();
    // Read without waiting: the report has to be made before Disconnect returns.
    EXPECT_EQ(Log.DisconnectsOf(id), 1);
    try {
        Server.SendStreamData(id, "Event", nullptr);  // the server may have let the stream go already
    } catch (const std::exception&) {
    }
    // Waits the whole second when all is well, giving a late record time to show up.
    EXPECT_FALSE(Log.WaitFor([&] { return !Log.Records[id].empty(); }, 1));
    session = nullptr;
    // Releasing the reader disconnects it once more, which must not add a report.
    EXPECT_EQ(Log.DisconnectsOf(id), 1);
}

TEST_F(TKWClientStreamReaderTest, NoSessionReportsConnectFailedThenDisconnect) {
    // With the login ended the creator returns null, so the connect fails before any announcement.
    Login->Logout();
    TGUID id = TGUID::NewGuid();
    auto session = Open(id);
    ASSERT_TRUE(Log.WaitFor([&] { return Log.Disconnects[id] == 1; }));
    // The wait above was for the disconnect only, so finding the failure already logged shows that
    // it was reported first.
    ASSERT_EQ(Log.ConnectFailed.size(), 1u);
    EXPECT_EQ(Log.ConnectFailed[0], id);
    EXPECT_EQ(Log.Connects[id], 0);
}

TEST_F(TKWClientStreamReaderTest, TenStreamsAtTwentyFivePerSecondArriveCompleteAndInOrder) {
    constexpr int kStreams = 10, kRecords = 25;
    std::vector<TGUID> ids;
    std::vector<IKWStreamReaderSessionPtr> sessions;
    for (int i = 0; i < kStreams; ++i) {
        ids.push_back(TGUID::NewGuid());
        sessions.push_back(Open(ids.back()));
    }
    // All streams are connected before the source starts, so no record is sent to a stream the
    // server does not know yet.
    for (const auto& id : ids) ASSERT_TRUE(WaitConnected(id));
    TKWTestStreamSource source(Server, "Event");
    source.Start(ids, 25, kRecords);
    ASSERT_TRUE(source.WaitFinished(10000));
    // 10 streams with 25 records each make 250.
    EXPECT_EQ(source.Sent(), kStreams * kRecords);
    ASSERT_TRUE(Log.WaitFor([&] {
        for (const auto& id : ids)
            if (Log.Records[id].size() < kRecords) return false;
        return true;
    }));
    for (const auto& id : ids) {
        const auto& records = Log.Records[id];
        // The wait accepts 25 or more; the exact count here catches a record delivered twice.
        ASSERT_EQ(records.size(), static_cast<size_t>(kRecords));
        // The sequence number must equal the position: if record 3 were lost, 4 would stand at
        // index 3.
        for (int i = 0; i < kRecords; ++i) EXPECT_EQ(records[i].Data->ReadInteger("Sequence"), i);
    }
}

}  // namespace

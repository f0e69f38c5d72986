#include "clientcommon/transport/KWStreamReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace kw;

namespace {

// Holds connects until opened; counts them.
struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Opened = false;
    int Inside = 0;
    int Connected = 0;

    void Open() {
        std::lock_guard<std::mutex> guard(Lock);
        Opened = true;
        Changed.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> guard(Lock);
        ++Inside;
        Changed.notify_all();
        Changed.wait(guard, [&] { return Opened; });
        --Inside;
        ++Connected;
        Changed.notify_all();
    }
    bool WaitFor(std::function<bool()> AReady) {
        std::unique_lock<std::mutex> guard(Lock);
        return Changed.wait_for(guard, std::chrono::seconds(10), AReady);
    }
};

// A session whose link is the gate; a failing one throws from its announcement.
class TGatedSession : public TKWStreamReaderTCPSession {
public:
    TGatedSession(TGate& AGate, bool AFail, std::atomic<int>& ADisconnects)
        : TKWStreamReaderTCPSession(TGUID::NewGuid(), nullptr, nullptr, [&ADisconnects](const TGUID&) { ++ADisconnects; }),
          FGate(AGate),
          FFail(AFail) {}
    std::atomic<bool> ConnectStarted{false};
    using TKWStreamReaderTCPSession::ReportDisconnect;

protected:
    void ConnectSession() override {
        ConnectStarted = true;
        FGate.Pass();
    }
    void SendRequest(const std::string&, const IKWDataPtr&, IKWDataPtr&) override {
        if (FFail) throw EKWStreamReader("no stream here");
    }

private:
    TGate& FGate;
    bool FFail;
};

class TKWStreamReaderTest : public ::testing::Test {
protected:
    void SetUp() override { InitStreamReaderConnectThread(); }
    void TearDown() override {
        Gate.Open();
        StopStreamReaderConnectThread();
        FreeStreamReaderConnectThread();
    }
    IPtr<IKWStreamReaderTCPSession> Queue(TGatedSession*& AObject, bool AFail = false) {
        auto session = Create<TGatedSession, IKWStreamReaderTCPSession>(Gate, AFail, Disconnects);
        AObject = static_cast<TGatedSession*>(session->GetObject());
        QueueStreamReaderSession(session);
        return session;
    }
    // Fills every connect slot with a held connect.
    std::vector<IPtr<IKWStreamReaderTCPSession>> FillSlots() {
        std::vector<IPtr<IKWStreamReaderTCPSession>> held;
        TGatedSession* object;
        for (int i = 0; i < TStreamReaderConnectThread::kMaxConnects; ++i) held.push_back(Queue(object));
        EXPECT_TRUE(Gate.WaitFor([&] { return Gate.Inside == TStreamReaderConnectThread::kMaxConnects; }));
        return held;
    }
    TGate Gate;
    std::atomic<int> Disconnects{0};
};

TEST_F(TKWStreamReaderTest, ReleasedOrDisconnectedWhileQueuedNeverConnects) {
    auto held = FillSlots();
    TGatedSession* released;
    TGatedSession* disconnected;
    { auto dropped = Queue(released); }
    auto kept = Queue(disconnected);
    kept->Disconnect();
    TGatedSession* last;
    auto fence = Queue(last);
    Gate.Open();
    // The fence was queued after both, so they were taken before it connected.
    ASSERT_TRUE(Gate.WaitFor([&] { return Gate.Connected == TStreamReaderConnectThread::kMaxConnects + 1; }));
    EXPECT_TRUE(last->ConnectStarted);
    EXPECT_FALSE(disconnected->ConnectStarted);
    // Once every job has ended, no connect beyond the held ones and the fence has run.
    for (int i = 0; i < 10000 && DefaultStreamReaderConnectThread()->RunningConnects() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Gate.Connected, TStreamReaderConnectThread::kMaxConnects + 1);
    EXPECT_EQ(Disconnects.load(), 0);
}

TEST_F(TKWStreamReaderTest, DisconnectWaitsForTheConnectInProgress) {
    TGatedSession* object;
    auto session = Queue(object);
    ASSERT_TRUE(Gate.WaitFor([&] { return Gate.Inside == 1; }));
    std::atomic<bool> returned{false};
    std::thread t([&] {
        session->Disconnect();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    Gate.Open();
    t.join();
    EXPECT_TRUE(returned);
}

TEST_F(TKWStreamReaderTest, FreeingTheConnectThreadLetsRunningConnectsFinish) {
    TGatedSession* object;
    auto session = Queue(object);
    ASSERT_TRUE(Gate.WaitFor([&] { return Gate.Inside == 1; }));
    std::atomic<bool> returned{false};
    std::thread t([&] {
        StopStreamReaderConnectThread();
        FreeStreamReaderConnectThread();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    Gate.Open();
    t.join();
    EXPECT_EQ(Gate.Connected, 1);
    EXPECT_EQ(DefaultStreamReaderConnectThread(), nullptr);
}

TEST_F(TKWStreamReaderTest, FailedConnectReportsItsDisconnectOnce) {
    Gate.Open();
    TGatedSession* object;
    auto session = Queue(object, true);
    ASSERT_TRUE(Gate.WaitFor([&] { return Gate.Connected == 1; }));
    for (int i = 0; i < 2000 && Disconnects.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    object->ReportDisconnect();  // the link is lost again
    session->Disconnect();
    EXPECT_EQ(Disconnects.load(), 1);
}

TEST_F(TKWStreamReaderTest, QueueingWithoutAConnectThreadRaises) {
    StopStreamReaderConnectThread();
    FreeStreamReaderConnectThread();
    TGatedSession* object;
    EXPECT_THROW(Queue(object), EKWStreamReader);
}

TEST(TKWConnectSemaphoreTest, TimeoutAndCancel) {
    TKWConnectSemaphore semaphore(1);
    EXPECT_TRUE(semaphore.Acquire(0, true));
    EXPECT_FALSE(semaphore.Acquire(10, true));
    std::thread t([&] { semaphore.Cancel(); });
    EXPECT_FALSE(semaphore.Acquire(INFINITE, true));
    t.join();
    // A cancelled semaphore still hands out units to waits that cannot be cancelled.
    semaphore.Release();
    EXPECT_TRUE(semaphore.Acquire(10, false));
}

}  // namespace

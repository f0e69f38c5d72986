/*
 * Runs the client event monitoring against test servers in the same process and checks which
 * subscriber gets which event, and when a lost stream is opened again. The fixture builds the
 * site, the connection and the monitoring, and each fixture test starts the monitoring itself.
 * Events go out through SendEvent, which notes their IDs, and come back through the handlers of
 * TReceived on the reader thread, so Seen can name each one by its sending index. The reconnect
 * thread moves only when a test calls Pass, so delays of hundreds of seconds are counted in passes
 * and not waited for.
 */
#include "clientcommon/managers/KWEventMonitoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "clientcommon/managers/KWSiteManagerFactories.h"
#include "clientcommon/transport/KWCommunication.h"
#include "platform/MainThread.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteAlarms.h"

using namespace kw;
using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteAlarms;

namespace {

const TPasswordWithText cPassword{"hash-of-secret", "secret", ""};
// The upper bound of a wait, not its usual length: the waits end as soon as their condition holds,
// so a test spends the full 20 s only when it is about to fail.
constexpr int32_t cWaitMs = 20000;

// The reconnect thread's passes, one at a time on the test's word.
class TManualClock {
public:
    // Both callbacks keep a pointer to this object, so it must outlive the monitoring that
    // receives them. The first holds the reconnect thread until Pass grants a permit, the second
    // reports the end of that pass.
    TKWEventMonitoringClock Clock() {
        return {[this](TWinEvent& ATerminate) {
                    std::unique_lock<std::mutex> guard(FLock);
                    while (FPermits == 0) {
                        if (WaitForSingleObject(ATerminate, 0) == WAIT_OBJECT_0) return true;
                        // The wait is cut into 5 ms slices because signalling ATerminate does not
                        // notify FChanged. Without the time limit, a thread with no permit left
                        // would sleep through its own shutdown.
                        FChanged.wait_for(guard, std::chrono::milliseconds(5));
                    }
                    --FPermits;
                    return false;
                },
                [this] {
                    std::lock_guard<std::mutex> guard(FLock);
                    ++FDone;
                    FChanged.notify_all();
                }};
    }
    // Lets one pass run and waits for its end; false when none ran.
    bool Pass() {
        std::unique_lock<std::mutex> guard(FLock);
        // The target is fixed under the lock and before the permit is given, so a pass that ends
        // at once is still counted. With FDone at 4 the call waits for 5.
        const int64_t target = FDone + 1;
        ++FPermits;
        FChanged.notify_all();
        return FChanged.wait_for(guard, std::chrono::milliseconds(cWaitMs), [&] { return FDone >= target; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    // FPermits counts the passes granted and not yet taken, FDone the passes completed. Both are
    // guarded by FLock.
    int64_t FPermits = 0, FDone = 0;
};

// What the handlers of the streams received, by subscriber name.
struct TReceived {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::pair<std::string, IKWEventPtr>> Events;
    std::vector<TGUID> Sent;  // the event IDs in sending order

    // The handler runs on the reader thread while the test thread reads the lists, hence the lock.
    // It points to this object, which must therefore stay alive as long as the stream can be
    // called.
    TKWEventStreamReadEvent Handler(const std::string& AName) {
        return [this, AName](const IKWEventStreamPtr& AStream, const IKWEventPtr& AEvent) {
            EXPECT_TRUE(AStream);
            std::lock_guard<std::mutex> guard(Lock);
            Events.emplace_back(AName, AEvent);
            Changed.notify_all();
        };
    }
    bool WaitFor(size_t ACount) {
        std::unique_lock<std::mutex> guard(Lock);
        return Changed.wait_for(guard, std::chrono::milliseconds(cWaitMs), [&] { return Events.size() >= ACount; });
    }
    // What each subscriber saw, as "name:index of the event in sending order".
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> guard(Lock);
        std::vector<std::string> seen;
        for (auto& [name, event] : Events) {
            const auto sent = std::find(Sent.begin(), Sent.end(), event->GetEventID());
            seen.push_back(name + ":" + std::to_string(sent == Sent.end() ? -1 : sent - Sent.begin()));
        }
        return seen;
    }
};

// The data of every call of an event component procedure a server logged.
std::vector<IKWDataPtr> CallsOf(kw::testing::TKWTestSiteServer* AServer, const std::string& AProcedure) {
    std::vector<IKWDataPtr> calls;
    for (auto& call : AServer->CallLog())
        if (call.ComponentID == "EventMonitoringManager" && call.Procedure == AProcedure) calls.push_back(call.Data);
    return calls;
}

// Polls a condition that has no variable to wait on: 4000 rounds of 5 ms, then one last look after
// the final sleep. AReady runs repeatedly on the calling thread, so it has to bear being called
// many times.
template <class F>
bool WaitUntil(F AReady) {
    for (int i = 0; i < cWaitMs / 5; ++i) {
        if (AReady()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return AReady();
}

// A site of test servers with its event component, a connection to it in the process-wide
// connection manager and an event monitoring over that manager on a manual clock.
class TKWEventMonitoringTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCommunicationSystem(false);
        InitStreamReaderConnectThread();
        Manager = Create<TKWConnectionManager, IKWConnectionManager>();
        DefaultConnectionManager = Manager;
    }
    void TearDown() override {
        // The monitoring has to go first. Its handlers point to Received, which is declared after
        // Monitoring and would be destroyed before it if this were left to the destructor; its
        // sessions also work through the connection and the manager released below.
        Monitoring = nullptr;
        if (Connection)
            if (auto d = Connection.Query<IKWDisconnectable>()) d->Disconnect();
        Connection = nullptr;
        ProcessMessages();
        DefaultConnectionManager = nullptr;
        Manager = nullptr;
        StopStreamReaderConnectThread();
        FreeStreamReaderConnectThread();
    }
    // Leaves the monitoring stopped, so that a test can subscribe before Start. The connection
    // begins at server 0; with AServers of 2 there is a second server to move to.
    void Open(size_t AServers) {
        Site = std::make_unique<TKWTestSite>(AServers);
        Site->AddUser("admin", cPassword.Hash);
        Alarms = std::make_unique<TKWTestSiteAlarms>(*Site);
        InstallSiteManagerFactories();
        Connection = TKWSiteConnection::Create(Site->Address(0), "admin", cPassword, ctSDK);
        Manager->AddNewSiteConnectionToList(Connection, false);
        Monitoring = Create<TKWClientEventMonitoring, TKWEventMonitoring>(Manager, false, Clock.Clock());
    }
    // One event to every monitored stream.
    void SendEvent() {
        IKWDataPtr event = Alarms->NewEvent();
        {
            std::lock_guard<std::mutex> guard(Received.Lock);
            Received.Sent.push_back(event->ReadGUID("EventID"));
        }
        // The expected 1 is the site's single stream, however many subscribers share it.
        EXPECT_EQ(Alarms->Send(event), 1);
    }
    // Fails the test when no item watches the site; the counters returned are then both 0.
    TKWEventMonitoring::TTCPAttempts Attempts() {
        TKWEventMonitoring::TTCPAttempts attempts;
        EXPECT_TRUE(Monitoring->GetReconnectAttempts(Site->SiteID(), attempts));
        return attempts;
    }

    IKWConnectionManagerPtr Manager;
    std::unique_ptr<TKWTestSite> Site;
    std::unique_ptr<TKWTestSiteAlarms> Alarms;
    IKWSiteConnectionPtr Connection;
    TManualClock Clock;
    IPtr<TKWEventMonitoring> Monitoring;
    TReceived Received;
};

// Subscribing to a stopped monitoring yields a usable stream object with the site's ID but creates
// no item, and Start does not make up for it.
TEST_F(TKWEventMonitoringTest, SubscriptionBeforeStartStaysDead) {
    Open(1);
    IKWEventStreamPtr early = Monitoring->SubscribeEventStream(Site->SiteID(), Received.Handler("early"));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->GetEventMonitoringID(), Site->SiteID());
    EXPECT_EQ(Monitoring->ItemCount(), 0);
    Monitoring->Start();
    // A later subscriber opens the site's stream; the early one still receives nothing.
    IKWEventStreamPtr late = Monitoring->SubscribeEventStream(Site->SiteID(), Received.Handler("late"));
    ASSERT_TRUE(Alarms->WaitForStreams(1, cWaitMs));
    SendEvent();
    ASSERT_TRUE(Received.WaitFor(1));
    EXPECT_EQ(Received.Seen(), (std::vector<std::string>{"late:0"}));
    Monitoring->UnsubscribeEventStream(early);  // unknown to any item: nothing happens
    EXPECT_EQ(Monitoring->ItemCount(), 1);
}

TEST_F(TKWEventMonitoringTest, SubscribersOfOneSiteShareOneServerStream) {
    Open(1);
    Monitoring->Start();
    IKWEventStreamPtr a = Monitoring->SubscribeEventStream(Site->SiteID(), Received.Handler("a"));
    IKWEventStreamPtr b = Monitoring->SubscribeEventStream(Site->SiteID(), Received.Handler("b"));
    ASSERT_TRUE(Alarms->WaitForStreams(1, cWaitMs));
    EXPECT_EQ(Monitoring->ItemCount(), 1);
    auto streams = Alarms->Streams();
    ASSERT_EQ(streams.size(), 1u);
    const IKWDataPtr request = streams[0].Request;
    EXPECT_EQ(request->GetNames(),
              (std::vector<std::string>{"SiteID", "StreamID", "HostID", "RequestHiddenDetectorEvents"}));
    EXPECT_EQ(request->ReadGUID("SiteID"), Site->SiteID());
    EXPECT_EQ(request->ReadGUID("HostID"), DefaultCommunicationSystem->GetLocalHostID());
    EXPECT_FALSE(request->ReadBoolean("RequestHiddenDetectorEvents"));

    Monitoring->UnsubscribeEventStream(a);
    // Stream b still needs the session, so the server must not be told to stop when a leaves.
    EXPECT_TRUE(CallsOf(Site->Server(0), "StopEventMonitoringTCP").empty());
    SendEvent();
    ASSERT_TRUE(Received.WaitFor(1));
    Monitoring->UnsubscribeEventStream(b);
    EXPECT_EQ(Monitoring->ItemCount(), 0);
    // The item is gone as soon as the last stream is unsubscribed, but the stop call is waited
    // for, because the session may be ended on another thread.
    ASSERT_TRUE(Site->Server(0)->WaitForCall("EventMonitoringManager", "StopEventMonitoringTCP", cWaitMs));
    const auto stops = CallsOf(Site->Server(0), "StopEventMonitoringTCP");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0]->GetNames(), (std::vector<std::string>{"SiteID", "StreamID"}));
    // The stop request must carry the stream ID of the start request, as this is what ties the two
    // calls together.
    EXPECT_EQ(stops[0]->ReadGUID("StreamID"), request->ReadGUID("StreamID"));
    EXPECT_EQ(CallsOf(Site->Server(0), "StartEventMonitoringTCP").size(), 1u);
    EXPECT_TRUE(Alarms->Streams().empty());
    EXPECT_EQ(Received.Seen(), (std::vector<std::string>{"b:0"}));
}

TEST_F(TKWEventMonitoringTest, DeliveryLateSubscribersOtherClassesAndThrowingHandlers) {
    Open(1);
    Monitoring->Start();
    IKWEventStreamPtr a = Monitoring->SubscribeEventStream(Site->SiteID(), Received.Handler("a"));
    ASSERT_TRUE(Alarms->WaitForStreams(1, cWaitMs));
    SendEvent();
    ASSERT_TRUE(Received.WaitFor(1));
    // The late subscriber gets the last event once; the first one does not get it again.
    IKWEventStreamPtr b = Monitoring->SubscribeEventStream(Site->SiteID(), Received.Handler("b"));
    ASSERT_TRUE(Received.WaitFor(2));
    // A handler that raises keeps the event neither from the others nor the next events from it.
    std::atomic<int> thrown{0};
    IKWEventStreamPtr c = Monitoring->SubscribeEventStream(Site->SiteID(), [&](const IKWEventStreamPtr&, const IKWEventPtr&) {
        ++thrown;
        throw Exception("handler fault");
    });
    // Stream c must have had its replay of event 0 before event 1 goes out. That makes the final
    // count exact: one call for the replay and one each for events 1 and 2, so 3.
    ASSERT_TRUE(WaitUntil([&] { return thrown == 1; }));
    // Records of other classes are no events.
    IKWDataPtr status = Alarms->NewEvent();
    EXPECT_EQ(Alarms->Send(status, "Status"), 1);
    SendEvent();
    ASSERT_TRUE(Received.WaitFor(4));
    SendEvent();
    ASSERT_TRUE(Received.WaitFor(6));
    // WaitFor returns at the sixth event; the pause gives a surplus seventh time to arrive and be
    // seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Newest subscriber first.
    EXPECT_EQ(Received.Seen(), (std::vector<std::string>{"a:0", "b:0", "b:1", "a:1", "b:2", "a:2"}));
    EXPECT_EQ(thrown, 3);
}

// A subscriber may end as soon as it has unsubscribed: its handler is neither running then nor
// runs later. One that unsubscribes itself from its handler does not wait for itself.
TEST_F(TKWEventMonitoringTest, UnsubscribingWaitsForTheHandlerInProgress) {
    Open(1);
    Monitoring->Start();
    std::atomic<bool> entered{false}, finished{false};
    std::atomic<int> calls{0};
    IKWEventStreamPtr slow =
        Monitoring->SubscribeEventStream(Site->SiteID(), [&](const IKWEventStreamPtr&, const IKWEventPtr&) {
            ++calls;
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            finished = true;
        });
    std::atomic<int> selfCalls{0};
    IKWEventStreamPtr self =
        Monitoring->SubscribeEventStream(Site->SiteID(), [&](const IKWEventStreamPtr& AStream, const IKWEventPtr&) {
            ++selfCalls;
            Monitoring->UnsubscribeEventStream(AStream);
        });
    ASSERT_TRUE(Alarms->WaitForStreams(1, cWaitMs));
    SendEvent();
    // Once entered is set, the reader thread is inside the 300 ms sleep, so the next call meets a
    // running handler. If it returned without waiting, finished would still be false.
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    Monitoring->UnsubscribeEventStream(slow);
    EXPECT_TRUE(finished);
    // The self-unsubscribed one was called first (newest first) and got only that event.
    EXPECT_EQ(selfCalls, 1);
    ASSERT_TRUE(Alarms->WaitForStreams(0, cWaitMs));
    // Both earlier streams are gone, so this subscription needs a new server stream. The event
    // sent over it must leave calls and selfCalls at 1.
    IKWEventStreamPtr other = Monitoring->SubscribeEventStream(Site->SiteID(), Received.Handler("other"));
    ASSERT_TRUE(Alarms->WaitForStreams(1, cWaitMs));
    SendEvent();
    ASSERT_TRUE(Received.WaitFor(1));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(selfCalls, 1);
}

TEST_F(TKWEventMonitoringTest, LostStreamRetriesOnTheBackOffSchedule) {
    Open(1);
    Monitoring->Start();
    IKWEventStreamPtr a = Monitoring->SubscribeEventStream(Site->SiteID(), Received.Handler("a"));
    ASSERT_TRUE(Alarms->WaitForStreams(1, cWaitMs));
    EXPECT_EQ(Attempts().AttemptCounter, 0);
    Alarms->StopServer(0);
    ASSERT_TRUE(WaitUntil([&] { return Attempts().AttemptCounter == 1; }));
    // The site connection has to notice the loss too, so that the attempts below fail and the
    // counter keeps rising.
    ASSERT_TRUE(WaitUntil([&] { return !Connection->GetPrimaryServerConnection()->ConnectionFullyEstablished(); }));
    EXPECT_FALSE(Monitoring->HasSession(Site->SiteID()));
    // Passes of about a second each before every further attempt.
    std::vector<int> passes;
    int inAttempt = 0;
    // While passes holds n entries, attempt n + 1 is being waited for. At the start the counter is
    // 1; the fifth pass raises it to 2, which is 0 + 2, so 5 is stored and the count restarts.
    // Twelve entries take 25 + 300 + 1200 = 1525 passes and leave the counter at 13.
    while (passes.size() < 12) {
        ASSERT_TRUE(Clock.Pass());
        ++inAttempt;
        const int attempt = Attempts().AttemptCounter;
        if (attempt != static_cast<int>(passes.size()) + 1) {
            ASSERT_EQ(attempt, static_cast<int>(passes.size()) + 2);
            passes.push_back(inAttempt);
            inAttempt = 0;
        }
    }
    EXPECT_EQ(passes, (std::vector<int>{5, 5, 5, 5, 5, 60, 60, 60, 60, 60, 600, 600}));
    EXPECT_EQ(Attempts().WaitInSeconds, 600);
}

TEST(TKWEventMonitoringDelay, DelayOfAnAttempt) {
    // The pairs sit on both sides of each step, 5 to 6 and 10 to 11. Read unsigned, -1 is
    // 4294967295, so a counter that has wrapped round keeps the longest delay and does not fall
    // back to 5 s.
    const std::pair<int32_t, int32_t> cases[] = {{1, 5},   {5, 5},     {6, 60},        {10, 60},
                                                 {11, 600}, {INT32_MAX, 600}, {-1, 600}};
    for (auto [attempt, seconds] : cases)
        EXPECT_EQ(TKWEventMonitoring::WaitInSecondsOfAttempt(attempt), seconds) << attempt;
}

TEST_F(TKWEventMonitoringTest, EventsFlowAgainFromTheNewPrimaryServer) {
    Open(2);
    Monitoring->Start();
    IKWEventStreamPtr a = Monitoring->SubscribeEventStream(Site->SiteID(), Received.Handler("a"));
    ASSERT_TRUE(Alarms->WaitForStreams(1, cWaitMs));
    SendEvent();
    ASSERT_TRUE(Received.WaitFor(1));
    Alarms->StopServer(0);
    ASSERT_TRUE(WaitUntil([&] { return Attempts().AttemptCounter == 1; }));
    // The site connection moves to the other server at its next call.
    ASSERT_TRUE(WaitUntil([&] {
        try {
            Connection->CallRegisteredProc("SiteManager", "GetSiteInfo", nullptr, 5);
            return true;
        } catch (const Exception&) {
            return false;
        }
    }));
    // The first delay is 5 passes: after four there must be no session, and the fifth opens one.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(Clock.Pass());
    EXPECT_FALSE(Monitoring->HasSession(Site->SiteID()));
    ASSERT_TRUE(Clock.Pass());
    EXPECT_TRUE(Monitoring->HasSession(Site->SiteID()));
    ASSERT_TRUE(Alarms->WaitForStreams(1, cWaitMs));
    EXPECT_EQ(Alarms->Streams()[0].Server, 1u);
    SendEvent();
    ASSERT_TRUE(Received.WaitFor(2));
    // The subscriber was never renewed, so the item kept it across the change of server. Event 0
    // is not replayed to it when the stream reopens.
    EXPECT_EQ(Received.Seen(), (std::vector<std::string>{"a:0", "a:1"}));
}

}  // namespace

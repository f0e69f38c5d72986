#include "clientcommon/managers/KWClientEventQueryMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteEventQueries.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"
#include "tools/test-site/fixtures/KWTestSiteClients.h"

using namespace kw;
using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteDescription;
using kw::testing::TKWTestSiteEventHistory;
using kw::testing::TKWTestSiteEventQueries;

namespace {

TEST(EventQueryProgress, StaysWithinRangeAndCountsFinishedSessions) {
    const TUTCTime start = 1000000, end = 2000000, mid = 1500000;
    struct TCase {
        int32_t Sessions, Active;
        TUTCTime Recent, Start, End;
        int32_t Expected;
    } cases[] = {
        {6, 5, mid, start, end, 16667},            // one of six done; several run, so time tells nothing
        {6, 1, mid, start, end, 91667},            // five done, the last one half way
        {1, 1, mid, start, end, 50000},            // a single session follows its time
        {1, 1, end + 500000, start, end, 100000},  // a time beyond the end counts as the end
        {1, 1, start - 5, start, end, 0},          // and one before the start as the start
        {1, 1, mid, start, start, 0},              // no range: no division by zero
        {3, 1, mid, start, 0, 66667},              // a count query has no end time: finished ones only
        {1, 1, mid, start, 0, 0},
        {6, 6, 0, start, end, 0},                  // nothing received yet
    };
    for (const TCase& c : cases)
        EXPECT_EQ(EventQueryProgress(c.Sessions, c.Active, c.Recent, c.Start, c.End), c.Expected)
            << c.Sessions << " sessions, " << c.Active << " active";
}

// The messages a query posts to a window of the test thread, which the test pumps.
struct TQueryWindow {
    TQueryWindow() {
        Handle = AllocateHWnd([this](TMessage& AMessage) {
            if (AMessage.Msg != KWEventQueryMessage) return;
            if (AMessage.WParam == WPARAM(KWEventQueryCompleted)) ++Completions;
            if (AMessage.WParam == WPARAM(KWEventQueryProgress)) Progress.push_back(int32_t(AMessage.LParam));
        });
    }
    ~TQueryWindow() { DeallocateHWnd(Handle); }
    // Pumps until the predicate holds; false after ASeconds.
    bool PumpUntil(const std::function<bool()>& APredicate, int ASeconds = 25) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
        for (;;) {
            ProcessMessages();
            if (APredicate()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    HWND Handle = 0;
    int Completions = 0;
    std::vector<int32_t> Progress;
};

// Three servers and two detectors recorded on the first; a fixed history of three days.
class TKWClientEventQueryManagerTest : public ::testing::Test {
protected:
    static TKWTestSiteDescription Description(int32_t AServers = 3) {
        TKWTestSiteDescription description = TKWTestSiteDescription::Default();
        description.Servers.clear();
        for (int32_t i = 0; i < AServers; ++i) description.Servers.push_back({{TGUID::NewGuid(), "Server " + std::to_string(i + 1)}, 0});
        description.Devices.clear();
        description.AlarmObjects = {{{TGUID::NewGuid(), "Door"}, "AlarmDetectorInput"},
                                    {{TGUID::NewGuid(), "Fence"}, "AlarmDetectorMotion"}};
        return description;
    }
    static TKWTestSiteEventHistory::TOptions HistoryOptions(int32_t AEventsPerHour = 12) {
        TKWTestSiteEventHistory::TOptions options;
        options.Days = 3;
        options.EventsPerHour = AEventsPerHour;
        options.End = 13'400'000'000'000;  // a fixed hour, so that the history never changes
        return options;
    }
    explicit TKWClientEventQueryManagerTest(int32_t AServers = 3, int32_t AEventsPerHour = 12)
        : SiteDescription(Description(AServers)),
          Site(SiteDescription, TKWTestSite::TOptions{"127.0.0.1", 0}),
          History(SiteDescription, HistoryOptions(AEventsPerHour)),
          Queries(Site, History) {}

    IKWClientEventQueryManagerPtr Manager() {
        return Clients.Manager<IKWClientEventQueryManager>(Site, TKWSiteManagerKind::EventQueryMgr);
    }
    std::vector<TGUID> Detectors() const { return {History.Detectors()[0].ID, History.Detectors()[1].ID}; }
    TKWEventQueryParams WholeHistory(HWND AHandle) const {
        TKWEventQueryParams params;
        params.FStartTime = History.StartTime();
        params.FEndTime = History.EndTime();
        params.FHandle = AHandle;
        params.FCacheEventCount = 50;
        return params;
    }
    // The index of the first query session whose server has (or has not) events.
    size_t SessionWithEvents(bool AWithEvents) {
        for (size_t i = 0; i < Queries.SessionCount(); ++i)
            if ((Queries.SessionDatagrams(i) > 1) == AWithEvents) return i;
        ADD_FAILURE() << "no such session";
        return 0;
    }

    TKWTestSiteDescription SiteDescription;
    TKWTestSite Site;
    TKWTestSiteEventHistory History;
    TKWTestSiteEventQueries Queries;
    kw::testing::TKWTestSiteClients Clients;
};

// The whole life of one query: sessions per detector and server, progress with one of six done,
// one completion, and the results as the history holds them.
TEST_F(TKWClientEventQueryManagerTest, SixSessionsReportProgressAndCompleteOnce) {
    IKWClientEventQueryManagerPtr manager = Manager();
    ASSERT_TRUE(manager->CommandSupported("AllEvents"));
    EXPECT_FALSE(manager->CommandSupported("allevents"));
    TQueryWindow window;
    std::atomic<int> callbacks{0};
    IKWEventQuery* source = nullptr;
    Queries.Hold(true);
    IKWEventQueryPtr query = manager->StartAllEventsQuery(WholeHistory(window.Handle), Detectors(),
                                                          [&](IKWEventQuery* ASource, int32_t AEvent, int32_t) {
                                                              EXPECT_EQ(AEvent, KWEventQueryCompleted);
                                                              source = ASource;
                                                              ++callbacks;
                                                          });
    EXPECT_EQ(query->SessionCount(), 6);
    ASSERT_TRUE(Queries.WaitForSessions(6, 25000));
    EXPECT_TRUE(manager->IsQueryInProgress());
    EXPECT_EQ(query->FirstDataTime(), 0);
    EXPECT_EQ(query->LastDataTime(), 0);

    // A second query is refused while this one runs.
    try {
        manager->StartTrafficQuery(WholeHistory(0), Detectors());
        ADD_FAILURE() << "no error";
    } catch (const EKWClientEventQueryManager& e) {
        EXPECT_STREQ(e.what(), "Current query is in progress. Cannot start new query.");
    }

    // One session without events finishes; one with events sends its first batch.
    Queries.Release(SessionWithEvents(false));
    ASSERT_TRUE(window.PumpUntil([&] { return query->CompleteCount() == 1; }));
    Queries.Release(SessionWithEvents(true), 1);
    ASSERT_TRUE(window.PumpUntil([&] { return !window.Progress.empty(); }));
    EXPECT_EQ(window.Progress.front(), 16667);

    Queries.Hold(false);
    ASSERT_TRUE(window.PumpUntil([&] { return window.Completions > 0; }));
    EXPECT_TRUE(query->Completed());
    EXPECT_FALSE(manager->IsQueryInProgress());
    EXPECT_EQ(query->CompleteCount(), 6);
    EXPECT_EQ(callbacks.load(), 1);
    EXPECT_EQ(source, query.Get());
    for (int32_t p : window.Progress) EXPECT_TRUE(p >= 0 && p <= 100000) << p;

    // Every recorded event of both detectors, in time order, as the history made it.
    const auto door = History.Events(Detectors()[0], History.StartTime(), History.EndTime());
    const auto fence = History.Events(Detectors()[1], History.StartTime(), History.EndTime());
    IKWEventQueryResultsPtr results = query->Results();
    ASSERT_EQ(size_t(results->GetCount()), door.size() + fence.size());
    std::vector<int64_t> times = results->GetItems();
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(query->FirstDataTime(), std::min(door.front().Time, fence.front().Time));
    EXPECT_EQ(query->LastDataTime(), std::max(door.back().Time, fence.back().Time));
    IKWEventPtr first = results->GetObjectByItem(door.front().Time).Query<IKWEvent>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetEventID(), History.EventID(door.front()));
    EXPECT_EQ(first->GetDetectorID(), Detectors()[0]);
    EXPECT_EQ(first->GetSiteID(), Site.SiteID());

    // Stopping a completed query posts nothing more.
    manager->Stop();
    query->StopIfNotCompleted();
    window.PumpUntil([] { return true; });
    EXPECT_EQ(window.Completions, 1);
    EXPECT_EQ(callbacks.load(), 1);
}

TEST_F(TKWClientEventQueryManagerTest, StartErrorsNameTheirCause) {
    Queries.SetRegisteredCommands({"Compression"}, {"AllEvents", "Traffic"});
    IKWClientEventQueryManagerPtr manager = Manager();
    EXPECT_TRUE(manager->FeatureSupported("Compression"));
    struct TCase {
        const char* Name;
        std::function<IKWEventQueryPtr()> Start;
        const char* Message;
    } cases[] = {
        {"unsupported", [&] { return manager->StartPeopleCounterQuery(WholeHistory(0), Detectors()); },
         "Command not supported on this server: PeopleCounter."},
        {"no detector", [&] { return manager->StartTrafficQuery(WholeHistory(0), {}); }, "No sessions created"},
    };
    for (const TCase& c : cases) {
        try {
            c.Start();
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EKWClientEventQueryManager& e) {
            EXPECT_STREQ(e.what(), c.Message) << c.Name;
        }
    }
    // A query that found no session is complete, and the next one may start.
    EXPECT_FALSE(manager->IsQueryInProgress());
    EXPECT_TRUE(manager->StartTrafficQuery(WholeHistory(0), Detectors()));
}

// A count query sends no end time: its progress stays in range all the same, and the query data
// is what the server reads.
TEST_F(TKWClientEventQueryManagerTest, CountQueryProgressStaysInRange) {
    IKWClientEventQueryManagerPtr manager = Manager();
    TQueryWindow window;
    TKWEventQueryCountParams params;
    params.FHandle = window.Handle;
    params.FStartTime = History.EndTime() - 3600 * 1000;
    params.FDirection = eqdBackward;
    params.FEventCount = 7;
    params.FCacheEventCount = 2;
    std::atomic<int> finished{0};
    params.FFinishCallback = [&](IKWEventQuery*, int32_t, int32_t) { ++finished; };
    IKWEventQueryPtr query = manager->StartAllEventsCountQuery(params, {Detectors()[1]}, nullptr);
    ASSERT_TRUE(window.PumpUntil([&] { return window.Completions > 0; }));
    EXPECT_EQ(finished.load(), 1);
    ASSERT_FALSE(window.Progress.empty());
    for (int32_t p : window.Progress) EXPECT_TRUE(p >= 0 && p <= 100000) << p;
    EXPECT_EQ(query->Results()->GetCount(), 7);
    EXPECT_LE(query->LastDataTime(), params.FStartTime);
    IKWDataPtr data = Queries.SessionRequest(0)->ReadKWData("QueryData");
    EXPECT_FALSE(data->Exists("EndTime"));
    EXPECT_EQ(data->ReadString("Direction"), "eqdBackward");
    EXPECT_EQ(data->ReadInteger("EventCount"), 7);
}

// The events the running site raised and recorded (the analytics' signals and restores) come with
// the recorded ones, each with its code, state and text.
TEST_F(TKWClientEventQueryManagerTest, EventsRecordedWhileTheSiteRunsComeWithTheirTexts) {
    const TUTCTime end = History.EndTime();
    ASSERT_TRUE(History.Add(Detectors()[1], {end + 2000, 100, true, "Fence: motion detected", nullptr, "desSignal", 0}));
    ASSERT_TRUE(History.Add(Detectors()[1], {end + 9000, 100, false, "Fence: motion ended", nullptr, "desRestored", 0}));
    IKWClientEventQueryManagerPtr manager = Manager();
    TQueryWindow window;
    TKWEventQueryParams params = WholeHistory(window.Handle);
    params.FStartTime = end - 3600 * 1000;
    params.FEndTime = end + 3600 * 1000;
    IKWEventQueryPtr query = manager->StartAllEventsQuery(params, Detectors());
    ASSERT_TRUE(window.PumpUntil([&] { return window.Completions > 0; }));
    const auto recorded = History.Events(Detectors()[0], params.FStartTime, params.FEndTime).size() +
                          History.Events(Detectors()[1], params.FStartTime, params.FEndTime).size();
    ASSERT_EQ(size_t(query->Results()->GetCount()), recorded);
    struct TExpected {
        TUTCTime Time;
        const char* Text;
        TKWQuillonDetectorState State;
    };
    for (const TExpected& e : {TExpected{end + 2000, "Fence: motion detected", dsSignal}, TExpected{end + 9000, "Fence: motion ended", dsNormal}}) {
        IKWEventPtr event = query->Results()->GetObjectByItem(e.Time).Query<IKWEvent>();
        ASSERT_TRUE(event) << e.Text;
        EXPECT_EQ(event->GetDetectorID(), Detectors()[1]);
        EXPECT_EQ(event->GetEventCode(), 100);
        EXPECT_EQ(event->GetEventMessageText(), e.Text);
        EXPECT_EQ(event->GetDetectorState(), e.State);
    }
}

// Stopping a running query stops its server streams and completes it once; so does a server that
// ends its session.
TEST_F(TKWClientEventQueryManagerTest, StopAndLostSessionsCompleteOnce) {
    IKWClientEventQueryManagerPtr manager = Manager();
    TQueryWindow window;
    Queries.Hold(true);
    IKWEventQueryPtr query = manager->StartAllEventsQuery(WholeHistory(window.Handle), Detectors());
    ASSERT_TRUE(Queries.WaitForSessions(6, 25000));
    manager->Stop();
    EXPECT_TRUE(query->Completed());
    ASSERT_TRUE(window.PumpUntil([&] { return window.Completions == 1; }));
    for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(kw::testing::Eventually([&] { return Queries.SessionDone(i); })) << i;

    query = manager->StartAllEventsQuery(WholeHistory(window.Handle), Detectors());
    ASSERT_TRUE(Queries.WaitForSessions(12, 25000));
    for (size_t i = 0; i < Site.ServerCount(); ++i)
        for (const IKWSessionPtr& s : Site.Server(i)->Sessions("EventQueryManager"))
            s->GetTCPChannel()->GetObject()->Terminate();
    ASSERT_TRUE(window.PumpUntil([&] { return window.Completions == 2; }));
    EXPECT_TRUE(query->Completed());
    window.PumpUntil([] { return true; });
    EXPECT_EQ(window.Completions, 2);
}

// One server and one detector with over 100,000 recorded events, compressed on the way.
class TKWClientEventQueryLargeTest : public TKWClientEventQueryManagerTest {
protected:
    TKWClientEventQueryLargeTest() : TKWClientEventQueryManagerTest(1, 700) {}
};

TEST_F(TKWClientEventQueryLargeTest, CompletesWithEveryEvent) {
    IKWClientEventQueryManagerPtr manager = Manager();
    TQueryWindow window;
    TKWEventQueryParams params = WholeHistory(window.Handle);
    params.FCacheEventCount = 1000;
    params.FCompression = true;
    IKWEventQueryPtr query = manager->StartAllEventsQuery(params, Detectors());
    const size_t expected = History.EventCount();
    ASSERT_GE(expected, 100000u);
    // Each event is a tree made and read again: a debug build under a sanitizer needs its time.
    ASSERT_TRUE(window.PumpUntil([&] { return window.Completions > 0; }, 180));
    EXPECT_EQ(size_t(query->Results()->GetCount()), expected);
    ASSERT_FALSE(window.Progress.empty());
    for (int32_t p : window.Progress) EXPECT_TRUE(p >= 0 && p <= 100000) << p;
    EXPECT_TRUE(Queries.SessionRequest(0)->Exists("__Compressions"));
}

}  // namespace

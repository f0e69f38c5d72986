/*
 * Drives the alarm monitor with a hand-set tick counter and a worker whose readiness is a plain
 * flag, so elapsed times are exact and nothing sleeps. Each IsWorkerReady call returns the
 * worker's readiness and may log lines, which the tests compare with the expected text. The
 * monitor carries its busy clock and the next report mark from call to call, so the steps inside a
 * test depend on their order.
 */
#include "main/lib/alarm_mgr/alarm_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/lib/alarm_mgr/alarm_sync.h"
#include "main/lib/base/current_scopes.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

// A worker whose readiness the test sets.
class CBusyWorker : public IAlarmWorker {
public:
    void Enqueue(std::unique_ptr<IAlarmTask>) override {}
    void Process() override {}
    bool IsIdle() override { return ready; }
    void WaitIdle() override {}
    void Stop() override {}
    std::string GetName() const override { return "Tracking"; }
    std::string CurrentTaskText() const override { return "TrackerTask()"; }
    bool ready = false;
};

// Empties the log after reading it, so each check sees only the lines logged since the check
// before.
std::vector<std::string> Texts(test::CCapturingLogger& log) {
    std::vector<std::string> texts;
    for (const auto& l : log.Lines()) {
        EXPECT_EQ(l.level, 2);
        texts.push_back(l.text);
    }
    log.Clear();
    return texts;
}

std::string Line(unsigned seconds, const char* reader = "", const char* tracker = "") {
    return "[AlarmMon] 'Tracking' has been busy for " + std::to_string(seconds) + "s! Current task: TrackerTask() ('" +
           reader + "', '" + tracker + "')";
}

TEST(CAlarmMonitor, ReportsEveryTenSecondsOfBusyTime) {
    test::CCapturingLogger& log = test::FreshLog();
    uint32_t tick = 1'000'000;
    CAlarmMonitor monitor([&] { return tick; });
    CBusyWorker worker;

    // First seen busy: the busy clock starts now, not at tick 0.
    EXPECT_FALSE(monitor.IsWorkerReady(1, worker));
    EXPECT_TRUE(Texts(log).empty());
    tick += 10'000;  // exactly 10 s: not yet
    monitor.IsWorkerReady(1, worker);
    EXPECT_TRUE(Texts(log).empty());
    tick += 25'000;  // 35 s
    monitor.IsWorkerReady(1, worker);
    // A single late call catches up on every mark passed: at 35 s the 10, 20 and 30 s lines come
    // together, in order.
    EXPECT_EQ(Texts(log), (std::vector<std::string>{Line(10), Line(20), Line(30)}));
    tick += 5'000;  // 40 s: the next report waits for more than 40
    monitor.IsWorkerReady(1, worker);
    EXPECT_TRUE(Texts(log).empty());

    // The plate reader's scopes while one exists.
    const char* readerScope = "CLPReader::ProcessImage";
    const char* trackerScope = nullptr;
    CurrentReaderScope = &readerScope;
    CurrentTrackerScope = &trackerScope;
    tick += 1'000;
    // At 41 s the line names the mark that was passed, 40, not the time elapsed.
    monitor.IsWorkerReady(1, worker);
    // The scope pointers refer to locals of this test, so they are reset before those go out of
    // scope.
    CurrentReaderScope = nullptr;
    CurrentTrackerScope = nullptr;
    EXPECT_EQ(Texts(log), (std::vector<std::string>{Line(40, "CLPReader::ProcessImage", "")}));

    // A ready worker restarts the busy clock.
    tick += 60'000;
    worker.ready = true;
    EXPECT_TRUE(monitor.IsWorkerReady(1, worker));
    worker.ready = false;
    tick += 15'000;
    // The clock runs from the last ready call, not from this first busy one, hence a 10 s line
    // after 15 s.
    monitor.IsWorkerReady(1, worker);
    EXPECT_EQ(Texts(log), (std::vector<std::string>{Line(10)}));
}

TEST(CAlarmMonitor, AWrappedTickCounterReportsNothing) {
    test::CCapturingLogger& log = test::FreshLog();
    uint32_t tick = 0xFFFF'0000u;
    CAlarmMonitor monitor([&] { return tick; });
    CBusyWorker worker;
    monitor.IsWorkerReady(0, worker);
    // An unsigned difference would be 115,536 ms and produce reports, so silence here shows that
    // the wrap is recognised.
    tick = 50'000;  // wrapped: elapsed time negative
    monitor.IsWorkerReady(0, worker);
    EXPECT_TRUE(log.Lines().empty());

    // The synchronous worker is always ready: never reported.
    CAlarmSync sync("Detectors", nullptr);
    for (int i = 0; i < 3; ++i, tick += 100'000) EXPECT_TRUE(monitor.IsWorkerReady(0, sync));
    EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace kwlib

/*
 * Exercises the synchronous worker with stub tasks whose results are chosen freely, to pin order
 * and flag folding, and then with a clip's tracker and two detectors sharing one buffer and frame
 * cache. In both, the buffer's consumer moves the flushed data into a local optional, which the
 * assertions read after Process returns. Process runs the tasks and the consumer on the test's own
 * thread, so the tests need no waiting.
 */
#include "main/lib/vca/alarm_sync.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/notify_buffer.h"
#include "main/lib/vca/testing/test_detectors.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

// A task that records when it ran.
class CMarkTask : public IAlarmTask {
public:
    // The log is held by reference and must outlive the task.
    CMarkTask(std::vector<int>& log, int mark, uint16_t result, int detector)
        : m_log(log), m_mark(mark), m_result(result), m_detector(detector) {}
    void Run() override { m_log.push_back(m_mark); }
    uint16_t GetResult() const override { return m_result; }
    int IsDetectorTask() const override { return m_detector; }
    std::string Describe() const override { return "Mark"; }

private:
    std::vector<int>& m_log;
    int m_mark;
    uint16_t m_result;
    int m_detector;
};

TEST(CAlarmSync, RunsTasksInQueueOrderAndFlushesTheDetectorTasksFlags) {
    struct Case {
        std::vector<std::pair<uint16_t, int>> tasks;  // result, detector task
        uint8_t anySignal, anyAlarm;
    };
    // The empty batch must still flush. The third case returns 0x0101 from a task that is not a
    // detector's, so neither flag may rise; in the fourth, an alarm flag of 1 followed by 0 stays
    // 1 because the results are ORed.
    for (const Case& c : {Case{{}, 0, 0}, Case{{{0x0001, 1}, {0x0100, 1}}, 1, 1}, Case{{{0x0101, 0}, {0x0000, 1}}, 0, 0},
                          Case{{{0x0001, 1}, {0x0000, 1}}, 0, 1}}) {
        std::vector<int> ran;
        std::optional<AlarmData> flushed;
        CNotifyBuffer buffer([&](AlarmData&& d) { flushed = std::move(d); }, nullptr);
        CAlarmSync worker("Detectors", &buffer);
        for (std::size_t i = 0; i < c.tasks.size(); ++i)
            worker.Enqueue(std::make_unique<CMarkTask>(ran, static_cast<int>(i), c.tasks[i].first, c.tasks[i].second));
        // A null task is dropped, so the number of runs still equals c.tasks.size().
        worker.Enqueue(nullptr);
        worker.Process();
        EXPECT_EQ(worker.QueuedCount(), 0u);
        EXPECT_EQ(ran.size(), c.tasks.size());
        for (std::size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i], static_cast<int>(i));
        ASSERT_TRUE(flushed);
        EXPECT_EQ(flushed->anySignal, c.anySignal);
        EXPECT_EQ(flushed->anyAlarm, c.anyAlarm);
    }
    CAlarmSync worker("Tracking", nullptr);
    EXPECT_TRUE(worker.IsIdle());
    EXPECT_EQ(worker.GetName(), "Tracking");
    EXPECT_EQ(worker.CurrentTaskText(), "(corrupting memory)");
    EXPECT_NO_THROW(worker.Process());
}

// A batch as the manager builds it: the tracker's step over a real clip, then two detectors that
// read the state it published; the one that signals makes the batch's any-signal flag.
TEST(CAlarmSync, TrackerAndDetectorTasksInOneBatch) {
    test::CTrackedClip clip;
    clip.stream.objects = {{40, 60, 4, 0, 96, 11}};
    test::CLumaFrames frames;
    std::optional<AlarmData> flushed;
    CNotifyBuffer buffer([&](AlarmData&& d) { flushed = std::move(d); }, &frames.cache);
    CAlarmSync worker("Detectors", &buffer);
    auto lister = std::make_shared<test::CTestTracker>(&buffer, &frames.cache, clip.tracker);
    auto quiet = std::make_shared<test::CTestDetector>(&buffer, &frames.cache);
    ASSERT_TRUE(Succeeded(lister->Configure(CData(), false)));
    ASSERT_TRUE(Succeeded(quiet->Configure(CData(), false)));
    quiet->step = [&](CData& status, bool&) {
        status.Add(tk::Value, 1);
        // Sent once, on run 40; no restore follows, so the detector stays in dsSignal and the
        // later batches report any-signal too.
        if (quiet->runs == 40) quiet->SendSignal(100, CData());
    };
    EXPECT_EQ(CDetectorTask(lister).Describe(), "DetectorTask(class[AlarmDetectorTripwire], name[Tripwire detector])");
    EXPECT_EQ(CTrackerTask(clip.tracker, &buffer).Describe(), "TrackerTask()");

    int alarmedBatches = 0;
    for (int f = 0; f < 90; ++f) {
        frames.Show(clip.stream.Time() + 40);
        clip.Frame([&] {
            // The buffer appends a new identity and updates a known one in place, so this queue
            // order also fixes the status slots checked below: tracker 0, lister 1, quiet 2.
            worker.Enqueue(std::make_unique<CTrackerTask>(clip.tracker, &buffer));
            worker.Enqueue(std::make_unique<CDetectorTask>(lister));
            worker.Enqueue(std::make_unique<CDetectorTask>(quiet));
            worker.Process();
        });
        ASSERT_TRUE(flushed);
        alarmedBatches += flushed->anyAlarm;
        EXPECT_EQ(flushed->anySignal, quiet->runs >= 40 ? 1 : 0) << f;
    }
    // The tracker's status sits under its fixed identity, beside the two detectors'.
    ASSERT_EQ(flushed->statuses.size(), 3u);
    EXPECT_EQ(flushed->statuses[0]->GetString(tk::Class, ""), "Tracker");
    EXPECT_EQ(flushed->statuses[0]->GetData(tk::Data)->GetInt(tk::Version, 0), 0x20000);
    EXPECT_EQ(flushed->statuses[1]->GetData(tk::Data)->GetData(tk::Figures)->Count(), 1);
    // The lister's alarm (a tracked figure) raises the batch's any-alarm once the tracker has
    // found the square, not before.
    EXPECT_EQ(flushed->anyAlarm, 1);
    EXPECT_GT(alarmedBatches, 0);
    // Fewer than 80 of the 90 leaves at least 11 batches without an alarm, which covers the time
    // before the tracker reports the figure.
    EXPECT_LT(alarmedBatches, 80);
    // High byte 1 for dsSignal, low byte 0: this detector's step never sets its alarm flag, so the
    // batch's alarm comes from the lister.
    EXPECT_EQ(CDetectorTask(quiet).GetResult(), 0x100);
}

}  // namespace
}  // namespace kwlib

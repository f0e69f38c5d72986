/*
 * Drives the notification buffer through pushes and flushes and reads back what its consumer
 * received. The fixture turns a batch into short strings of event codes, so grouping can be
 * compared as text, and takes its time from a test frame cache that is set before a push. Further
 * tests cover an absent consumer, one that keeps the event list, and two pushing threads against a
 * flushing one.
 */
#include "main/lib/vca/notify_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

const CGuid kDetector("{11111111-2222-3333-4444-555555555555}");

class NotifyBuffer : public ::testing::Test {
protected:
    void SetUp() override { test::EnsureVcaComponents(); }

    // A tracker event of figure `figure` at frame time `t` (the buffer's "now" as well); its code
    // tells the events apart.
    std::shared_ptr<CTrackerAlarmEvent> Event(int64_t figure, int64_t t, DetectorEventType::Enum type, int32_t code) {
        // Sets the buffer's clock before the event is pushed: a group's age is measured by this
        // clock, not by the event's timestamps.
        frames.Show(t);
        auto d = std::make_shared<CVCATrackerEventDescriptor>();
        d->ID.value = figure;
        return std::make_shared<CTrackerAlarmEvent>(kDetector, 1, 2, CTimestampSet{t, t, t}, DetectorState::dsSignal,
                                                    code, d, CGuid::Create(), type);
    }
    void Push(int64_t figure, int64_t t, DetectorEventType::Enum type, int32_t code) {
        buffer.PushTrackerEvent(Event(figure, t, type, code));
    }
    // Per delivered event: its code and the codes under "RelatedEvents", e.g. "1[2,3]".
    std::vector<std::string> Delivered() {
        // Cleared first, so a flush that does not reach the consumer yields an empty list rather
        // than the previous batch.
        flushed.reset();
        buffer.Flush(false, false);
        std::vector<std::string> out;
        if (!flushed) return out;
        for (const auto& [event, tree] : flushed->events) {
            std::string s = std::to_string(event->EventCode.value);
            if (tree->Find(tk::RelatedEvents) >= 0) {
                s += "[";
                const CData& related = *tree->GetData(tk::RelatedEvents);
                for (int i = 0; i < related.Count(); ++i)
                    s += (i ? "," : "") + std::to_string(related.GetDataAt(i)->GetInt(tk::EventCode, -1));
                s += "]";
            }
            out.push_back(s);
        }
        return out;
    }

    // Declared before the buffer, which keeps a pointer to the cache and whose consumer writes
    // `flushed`; members are destroyed in reverse order, so the buffer goes first.
    test::CLumaFrames frames;
    std::optional<AlarmData> flushed;
    CNotifyBuffer buffer{[this](AlarmData&& data) { flushed = std::move(data); }, &frames.cache};
};

TEST_F(NotifyBuffer, StatusesPersistAcrossFlushesOnePerDetector) {
    buffer.Flush(true, false);
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->anySignal, 1);
    EXPECT_EQ(flushed->anyAlarm, 0);
    EXPECT_TRUE(flushed->statuses.empty());
    const CGuid other = CGuid::Create();
    CData a, b, c;
    a.Add(tk::Value, 1);
    b.Add(tk::Value, 2);
    c.Add(tk::Value, 3);
    buffer.PushStatus(kDetector, a);
    buffer.PushStatus(other, c);
    // Replaces the value 1 in place: kDetector keeps slot 0 although it was pushed last.
    buffer.PushStatus(kDetector, b);
    a.Add(tk::Value, 9);  // the buffer keeps its own copy
    for (int round = 0; round < 2; ++round) {
        buffer.Flush(false, true);
        ASSERT_EQ(flushed->statuses.size(), 2u);
        EXPECT_EQ(test::Show(*flushed->statuses[0]), "{Value:2}");
        EXPECT_EQ(test::Show(*flushed->statuses[1]), "{Value:3}");
        EXPECT_TRUE(flushed->events.empty());
    }
    buffer.RemoveStatus(kDetector);
    // Removing an identity that holds no status changes nothing.
    buffer.RemoveStatus(CGuid());
    buffer.Flush(false, false);
    ASSERT_EQ(flushed->statuses.size(), 1u);
    EXPECT_EQ(test::Show(*flushed->statuses[0]), "{Value:3}");
}

TEST_F(NotifyBuffer, PlainEventsComeFirstAndAreEmptiedByAFlush) {
    Push(7, 10, DetectorEventType::detSimpleEvent, 1);
    CData payload;
    payload.Add(tk::Name, "n");
    // Pushed second but delivered first, since Flush empties the plain list before the tracker
    // list.
    buffer.PushEvent(std::make_shared<CAlarmEvent>(kDetector, 1, 2, CTimestampSet{}, DetectorState::dsNormal, 2, payload,
                                                   CGuid(), DetectorEventType::detSimpleEvent));
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(test::Show(*flushed->events[0].second->GetData(tk::EventInfo)), "{Name:\"n\"}");
    EXPECT_TRUE(Delivered().empty());
}

// Signals of one figure carry each other, from earlier flushes too; simple events and events of
// unknown type are never grouped; restores group apart from signals.
TEST_F(NotifyBuffer, RelatedEventsOfOneFigure) {
    Push(7, 1000, DetectorEventType::detSignal, 1);
    Push(7, 2000, DetectorEventType::detSignal, 2);
    Push(7, 3000, DetectorEventType::detSignal, 3);
    Push(7, 3000, DetectorEventType::detSimpleEvent, 4);
    Push(7, 3000, static_cast<DetectorEventType::Enum>(9), 5);
    Push(8, 3000, DetectorEventType::detSignal, 6);
    // Trees are built at the flush, so event 1 lists 2 and 3 although they were pushed later.
    // Event 6 belongs to another figure and stands alone, as do 4 and 5, whose types have no
    // group.
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"1[2,3]", "2[1,3]", "3[1,2]", "4", "5", "6"}));
    Push(7, 4000, DetectorEventType::detRestore, 7);
    Push(7, 4000, DetectorEventType::detSignal, 8);
    Push(7, 4100, DetectorEventType::detRestore, 9);
    // Events 1 to 3 were delivered already but remain in the group, so 8 lists them.
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"7[9]", "8[1,2,3]", "9[7]"}));
}

TEST_F(NotifyBuffer, GroupsExpireAfterFifteenSecondsWithoutAnAddition) {
    struct Case {
        int64_t second;
        bool kept;
    };
    for (const Case& c : {Case{15000, true}, Case{15001, false}}) {
        CNotifyBuffer b([this](AlarmData&& data) { flushed = std::move(data); }, &frames.cache);
        b.PushTrackerEvent(Event(7, 0, DetectorEventType::detSignal, 1));
        // A restore at the later time prunes only the restore groups.
        b.PushTrackerEvent(Event(9, c.second + 1, DetectorEventType::detRestore, 2));
        // Figure 7's own push renews its group before old ones are pruned, so it cannot expire
        // that group itself; this push of figure 8 does. At 15000 the group's age equals the
        // window and it stays; at 15001 it is erased and event 4 starts a new one.
        b.PushTrackerEvent(Event(8, c.second, DetectorEventType::detSignal, 3));
        b.PushTrackerEvent(Event(7, c.second, DetectorEventType::detSignal, 4));
        flushed.reset();
        b.Flush(false, false);
        ASSERT_TRUE(flushed);
        const CData& last = *flushed->events.back().second;
        EXPECT_EQ(last.Find(tk::RelatedEvents) >= 0, c.kept) << c.second;
    }
}

TEST_F(NotifyBuffer, ForgottenFiguresStartNewGroups) {
    Push(7, 100, DetectorEventType::detSignal, 1);
    Push(7, 100, DetectorEventType::detRestore, 2);
    // Empties the pending events while the groups stay, so the next delivery shows the effect of
    // ForgetFigure alone.
    Delivered();
    buffer.ForgetFigure(7);
    buffer.ForgetFigure(99);
    Push(7, 200, DetectorEventType::detSignal, 3);
    Push(7, 200, DetectorEventType::detRestore, 4);
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"3", "4"}));
}

TEST(NotifyBufferConsumer, MayBeEmptyAndMayTakeTheListsOut) {
    test::EnsureVcaComponents();
    // An empty consumer is skipped and null events are ignored on push, so the flush below holds
    // one event and has nobody to give it to.
    CNotifyBuffer silent({}, nullptr);
    silent.PushEvent(std::make_shared<CAlarmEvent>());
    silent.PushEvent(nullptr);
    silent.PushTrackerEvent(nullptr);
    EXPECT_NO_THROW(silent.Flush(true, true));

    std::vector<std::pair<std::shared_ptr<CAlarmEvent>, std::shared_ptr<const CData>>> taken;
    CNotifyBuffer buffer([&](AlarmData&& data) { taken = std::move(data.events); }, nullptr);
    buffer.PushEvent(std::make_shared<CAlarmEvent>());
    buffer.Flush(false, false);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].second->Count(), 9);
}

// Detectors of two workers report into one buffer while a third thread flushes: nothing is lost
// or delivered twice.
TEST(NotifyBufferThreads, PushesWhileFlushing) {
    test::EnsureVcaComponents();
    // A plain counter is enough: the flushes all happen on this thread, so the consumer never runs
    // on a pusher's.
    std::size_t delivered = 0;
    CNotifyBuffer buffer([&](AlarmData&& data) { delivered += data.events.size(); }, nullptr);
    constexpr int kEach = 1000;
    std::atomic<int> running{2};
    auto pusher = [&](int64_t figure) {
        for (int i = 0; i < kEach; ++i) {
            auto d = std::make_shared<CVCATrackerEventDescriptor>();
            d->ID.value = figure;
            buffer.PushTrackerEvent(std::make_shared<CTrackerAlarmEvent>(
                kDetector, 1, 2, CTimestampSet{}, DetectorState::dsSignal, i, d, CGuid(),
                i % 2 ? DetectorEventType::detSignal : DetectorEventType::detRestore));
            buffer.PushStatus(kDetector, CData());
            // With no time source the groups never age, so this keeps them small: at most five
            // events per type and figure. Pending events are untouched, so the total still holds.
            if (i % 10 == 0) buffer.ForgetFigure(figure);
        }
        --running;
    };
    std::thread a(pusher, 1), b(pusher, 2);
    while (running > 0) buffer.Flush(false, false);
    a.join();
    b.join();
    // Collects events that arrived after the loop's last flush, which the total of 2000 needs.
    buffer.Flush(false, false);
    EXPECT_EQ(delivered, 2u * kEach);
}

}  // namespace
}  // namespace kwlib

// CNotifyBuffer: where the detectors of one alarm manager report while they run, and what it
// hands on when flushed. It keeps the latest status of each detector (across flushes), gathers the
// events of the step, and links tracker events of the same figure: signals of one figure form a
// group, restores another, and each signal or restore delivered carries the other members of its
// group as "RelatedEvents" (from any detector, also those delivered by earlier flushes). A group
// is dropped once 15 s of frame time pass without an addition.
//
// Every operation holds the buffer's recursive mutex; the consumer runs under it, so it must not
// wait for another thread that uses the same buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "main/lib/base/synchron_pthread.h"
#include "main/lib/detector/a_alarm_detector_base.h"

namespace kwlib {

// A figure's group of events is dropped when it grew no older than this, ms.
inline constexpr int64_t kRelatedEventsWindowMs = 15000;

// What a flush hands to the consumer; the consumer may move the lists out.
struct AlarmData {
    uint8_t anySignal = 0;
    uint8_t anyAlarm = 0;
    std::vector<std::shared_ptr<const CData>> statuses;
    // Each event with its tree as the clients receive it.
    std::vector<std::pair<std::shared_ptr<CAlarmEvent>, std::shared_ptr<const CData>>> events;
};
using AlarmDataConsumer = std::function<void(AlarmData&&)>;

class CNotifyBuffer : public IAlarmNotifyReceiver {
public:
    // `timeSource`: its frame's first time is "now" for the groups; not owned, may be null (time 0).
    CNotifyBuffer(AlarmDataConsumer consumer, CImageDataCache* timeSource)
        : m_consumer(std::move(consumer)), m_timeSource(timeSource) {}

    void PushStatus(const CGuid& detectorId, const CData& status) override;
    void PushEvent(std::shared_ptr<CAlarmEvent> event) override;
    void PushTrackerEvent(std::shared_ptr<CTrackerAlarmEvent> event) override;
    void StateChanged() override {}

    // Hands the statuses (every detector's latest, in the order the detectors first reported) and
    // the events gathered since the last flush to the consumer, which is called also when there
    // is nothing new.
    void Flush(bool anySignal, bool anyAlarm);
    // Drops a detector's latest status (a disabled or deleted detector).
    void RemoveStatus(const CGuid& detectorId);
    // Drops the signal and restore groups of a figure the tracker removed.
    void ForgetFigure(int64_t figureId);

private:
    struct Group {
        std::vector<std::shared_ptr<CTrackerAlarmEvent>> events;
        int64_t last = 0;
    };
    using Groups = std::unordered_map<int64_t, Group>;

    int64_t Now() const;
    // The tree of a tracker event with its group's other members under "RelatedEvents".
    std::shared_ptr<const CData> TreeOf(const std::shared_ptr<CTrackerAlarmEvent>& event) const;

    CMutex m_lock{CMutex::kRecursive};
    // First-report order, so that deliveries do not depend on a hash.
    std::vector<std::pair<CGuid, std::shared_ptr<const CData>>> m_statuses;
    std::vector<std::shared_ptr<CAlarmEvent>> m_events;
    std::vector<std::shared_ptr<CTrackerAlarmEvent>> m_trackerEvents;
    AlarmDataConsumer m_consumer;
    CImageDataCache* m_timeSource;
    Groups m_signalGroups;
    Groups m_restoreGroups;
};

}  // namespace kwlib

/*
 * Collects detector statuses and events under one lock and hands them to a consumer as one batch
 * per flush. Events leave with the flush, while statuses stay until replaced or removed. Groups of
 * a figure's signals and restores also outlive the flush, so a later event can carry earlier ones;
 * they end through age or ForgetFigure.
 */
#include "main/lib/vca/notify_buffer.h"

#include "main/lib/imgproc/image_cache.h"

namespace kwlib {

void CNotifyBuffer::PushStatus(const CGuid& detectorId, const CData& status) {
    auto copy = std::make_shared<const CData>(status);
    CAutoLock lock(m_lock);
    for (auto& [id, held] : m_statuses)
        if (id == detectorId) {
            held = std::move(copy);
            return;
        }
    m_statuses.emplace_back(detectorId, std::move(copy));
}

void CNotifyBuffer::PushEvent(std::shared_ptr<CAlarmEvent> event) {
    if (!event) return;
    CAutoLock lock(m_lock);
    m_events.push_back(std::move(event));
}

// Without a time source the time stays 0, so no group ever ages out.
int64_t CNotifyBuffer::Now() const { return m_timeSource ? m_timeSource->GetInfo().time0 : 0; }

void CNotifyBuffer::PushTrackerEvent(std::shared_ptr<CTrackerAlarmEvent> event) {
    if (!event) return;
    CAutoLock lock(m_lock);
    // Queued before the type is looked at: events whose type forms no group are still delivered.
    m_trackerEvents.push_back(event);
    const int64_t now = Now();
    Groups* groups = nullptr;
    switch (event->DetectorEventType.Value()) {
        case DetectorEventType::detSignal: groups = &m_signalGroups; break;
        case DetectorEventType::detRestore: groups = &m_restoreGroups; break;
        default: return;
    }
    Group& group = (*groups)[event->FigureId()];
    group.events.push_back(std::move(event));
    group.last = now;
    // The group just extended has age 0 and survives. With a window of 15000 ms, a group last
    // extended at 0 stays at 15000 and goes at 15001.
    for (auto it = groups->begin(); it != groups->end();)
        it = SaturatingSub(now, it->second.last) > kRelatedEventsWindowMs ? groups->erase(it) : std::next(it);
}

// Called from Flush with the lock already held, so it reads the groups without locking.
std::shared_ptr<const CData> CNotifyBuffer::TreeOf(const std::shared_ptr<CTrackerAlarmEvent>& event) const {
    auto tree = std::make_shared<CData>(event->ToCData());
    const Groups* groups = nullptr;
    switch (event->DetectorEventType.Value()) {
        case DetectorEventType::detSignal: groups = &m_signalGroups; break;
        case DetectorEventType::detRestore: groups = &m_restoreGroups; break;
        default: return tree;
    }
    const auto group = groups->find(event->FigureId());
    if (group == groups->end()) return tree;
    CData related;
    for (const auto& member : group->second.events)
        if (member != event) related.AddData(Token{0}, member->ToCData());
    if (!related.Empty()) tree->AddData(tk::RelatedEvents, std::move(related));
    return tree;
}

void CNotifyBuffer::Flush(bool anySignal, bool anyAlarm) {
    CAutoLock lock(m_lock);
    AlarmData data;
    data.anySignal = anySignal ? 1 : 0;
    data.anyAlarm = anyAlarm ? 1 : 0;
    data.events.reserve(m_events.size() + m_trackerEvents.size());
    for (auto& event : m_events) {
        auto tree = std::make_shared<const CData>(event->ToCData());
        data.events.emplace_back(std::move(event), std::move(tree));
    }
    m_events.clear();
    for (auto& event : m_trackerEvents) {
        // Built before the move: TreeOf reads the event and leaves it out of its own related list
        // by comparing pointers, and a moved-from pointer is null.
        auto tree = TreeOf(event);
        data.events.emplace_back(std::move(event), std::move(tree));
    }
    m_trackerEvents.clear();
    data.statuses.reserve(m_statuses.size());
    for (const auto& [id, status] : m_statuses) data.statuses.push_back(status);
    // Still under the lock, so pushes from other threads wait until the consumer returns and land
    // in the next batch.
    if (m_consumer) m_consumer(std::move(data));
}

void CNotifyBuffer::RemoveStatus(const CGuid& detectorId) {
    CAutoLock lock(m_lock);
    for (auto it = m_statuses.begin(); it != m_statuses.end(); ++it)
        if (it->first == detectorId) {
            m_statuses.erase(it);
            return;
        }
}

void CNotifyBuffer::ForgetFigure(int64_t figureId) {
    // The manager calls this between steps under its own lock; the buffer's lock costs little and
    // keeps a consumer on another thread safe as well.
    CAutoLock lock(m_lock);
    m_signalGroups.erase(figureId);
    m_restoreGroups.erase(figureId);
}

}  // namespace kwlib

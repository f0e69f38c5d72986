// AVCATracking: the base of the detectors that work on the figures the object tracker follows.
// It keeps one processing state per tracked figure, brings the states up to date from the
// tracker's newest published state, closes the states of figures that vanished (removed by the
// tracker, or not listed as tracked for more than 15 s), filters figures by size class and colour
// and raises a figure's signal, and its restore once the figure is gone.
//
// No lock of its own: the tracker's state is taken as a shared reference under the tracker's lock
// and then read without it (a published state never changes); the alarm manager never enters one
// detector from two threads.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "main/lib/base/component_repository.h"
#include "main/lib/base/fairy/fairy_array.h"
#include "main/lib/base/logger.h"
#include "main/lib/tracker/tracker.h"
#include "main/lib/tracker/tracker_parameters.h"
#include "main/lib/tracker/tracker_state.h"
#include "main/lib/detector/a_vca_base.h"
#include "main/lib/detector/alarm_event.h"

namespace kwlib {

// The signal and restore code of the tracker-based detectors.
inline constexpr int32_t kTrackerEventCode = 100;
// A figure not listed as tracked for longer than this is closed, ms.
inline constexpr int64_t kFigureUnseenCloseMs = 15000;
// Only the newest this-many history items are examined.
inline constexpr uint32_t kHistoryWindow = 2999;

// A line of the detectors' logs with the source and line they are known by.
template <class... Args>
void VcaLog(int level, const char* source, int line, const char* format, Args... args) {
    ILogger* logger = GetComponent<ILogger>();
    if (!logger || !logger->IsActive()) return;
    if constexpr (sizeof...(Args) == 0)
        logger->Log(level, source, line, "%s", format);
    else
        logger->Log(level, source, line, format, args...);
}

// A detector item whose is-set flag the detector sets itself.
template <class Item>
class TSettable : public Item {
public:
    using Item::Item;
    using AFairyItem::MarkSet;
};

// The history index a figure is first examined from: its newest 3000 items at most.
inline uint32_t FirstExaminedIndex(uint32_t count) noexcept { return count < 3000 ? 0 : count - kHistoryWindow; }

// One figure's processing state, shared between the detector's lists.
struct CFigureProcessState {
    enum : int32_t { kArmed = 0, kSignalled = 1, kWaitingForFilter = 2 };

    int64_t figureId = 0;
    // The first time of the newest state that listed the figure as tracked.
    int64_t lastSeen = 0;
    // The newest history item consumed.
    uint32_t historyIndex = 0;
    int32_t state = kArmed;
    CTimestampSet trigger{};
    std::shared_ptr<CVCATrackerEventDescriptor> descriptor;

    void SetState(int32_t value, const CTimestampSet& triggerTimes, std::shared_ptr<CVCATrackerEventDescriptor> d) {
        state = value;
        trigger = triggerTimes;
        descriptor = std::move(d);
    }
    // Armed again: no trigger, no descriptor.
    void Rearm() { SetState(kArmed, CTimestampSet{}, nullptr); }
};
using FigureStatePtr = std::shared_ptr<CFigureProcessState>;
using FigureStateList = std::vector<FigureStatePtr>;

class AVCATrackingConfiguration : public AVCABaseConfiguration {
public:
    // Empty means every size class; Reset fills it with all three.
    TSettable<CFigureTypeSelection> ObjectTypes{*this, tk::ObjectTypes, FigureTypeNameTable()};
    // Both overwritten at every Reset by the detector class's own modes.
    TSettable<CFairySimpleItem<bool>> Center{*this, tk::Center, false};
    TSettable<CFairySimpleItem<bool>> ShadowFilter{*this, tk::ShadowFilter, false};
    // Colour codes of the tracker's table; empty means every colour. No default list: the initial
    // choice is every colour but white.
    TSettable<CFairyArrayItem<int>> ObjectColors{*this, tk::ObjectColors};

    AVCATrackingConfiguration() { ObjectColors.value = {7, 11, 8, 9, 12, 10, 3, 5, 2, 0}; }
};

// The descriptor of a figure's trigger: its identity, the trigger item's time and the time of the
// figure's first history item (both as UTC-time items).
std::shared_ptr<CVCATrackerEventDescriptor> MakeTrackerDescriptor(int64_t figureId, const CTimestampSet& trigger,
                                                                  const CFigureHistory& history);

class AVCATracking : public AVCABase {
public:
    AVCATracking(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                 AVCATrackingConfiguration* configuration, bool useCenter, bool shadowFilter);

    CommandResult Reset() override;

    // The figure filter: size class, then colours.
    virtual bool AcceptsFigure(const CTrackerStateFigure& figure) const;
    // The figure met the detector's condition: an armed state records the trigger (the history item
    // at its index) and signals, or waits for the filter; a waiting state signals once accepted.
    virtual void MakeEvent(const CTrackerStateFigure& figure, const FigureStatePtr& state);

    // The states of the tracked figures of `trackerState`, created on first sight; states of
    // removed or long-unseen figures move to the closed list.
    FigureStateList UpdateFigures(const CTrackerState& trackerState);
    // The closed states, emptied; with `sendRestores` a signalled one's restore goes first.
    FigureStateList TakeClosedFigures(bool sendRestores);
    static const CTrackerStateFigure* FindFigure(int64_t figureId, const CTrackerState& trackerState);

    // The tracker's newest state (null when it has published none).
    std::shared_ptr<const CTrackerState> CurrentTrackerState() const {
        return m_tracker ? m_tracker->GetState() : nullptr;
    }
    // Signal or wait for the filter with the descriptor built from `trigger`.
    void Raise(const CTrackerStateFigure& figure, const FigureStatePtr& state, const CTimestampSet& trigger);

    const std::unordered_map<int64_t, FigureStatePtr>& FigureStates() const noexcept { return m_figureStates; }

protected:
    // The status entry of one figure under "Figures": "Id", "ObjectType", "AlarmPercent".
    static void AppendFigureStatus(CData& figures, const CTrackerStateFigure* figure, int64_t id, bool signalled);

    std::unordered_map<int64_t, FigureStatePtr> m_figureStates;
    std::list<FigureStatePtr> m_closedStates;
    std::shared_ptr<CTracker> m_tracker;
    AVCATrackingConfiguration* m_trackingConfiguration;
    bool m_useCenter;
    bool m_shadowFilter;
};

}  // namespace kwlib

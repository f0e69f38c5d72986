/*
 * Keeps one state per followed figure and turns a detector's finding into a signal and, once the
 * figure is gone, a restore. UpdateFigures creates and refreshes the states from a tracker state
 * and moves those of vanished figures to m_closedStates, which TakeClosedFigures hands out and
 * empties. MakeEvent and Raise take a state from armed to signalled, or to waiting while
 * AcceptsFigure turns the figure down. The caller sets historyIndex to the triggering item before
 * it calls MakeEvent, because the trigger times are read from there.
 */
#include "main/lib/vca/a_vca_tracking.h"

#include <algorithm>

#include "main/lib/detector/a_alarm_detector_base.h"

namespace kwlib {

// Both descriptor times come from time1, while UpdateFigures measures absence with time0, so the
// two must not be compared with each other.
std::shared_ptr<CVCATrackerEventDescriptor> MakeTrackerDescriptor(int64_t figureId, const CTimestampSet& trigger,
                                                                  const CFigureHistory& history) {
    auto descriptor = std::make_shared<CVCATrackerEventDescriptor>();
    descriptor->ID.value = figureId;
    descriptor->EventTriggerTime.value = ToUtcItem(trigger.time1);
    descriptor->FigureAppearanceTimestamp.value = ToUtcItem(history.GetFirstItem().times.time1);
    return descriptor;
}

AVCATracking::AVCATracking(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                           AVCATrackingConfiguration* configuration, bool useCenter, bool shadowFilter)
    : AVCABase(owner, imageCache, configuration),
      m_tracker(std::move(tracker)),
      m_trackingConfiguration(configuration),
      m_useCenter(useCenter),
      m_shadowFilter(shadowFilter) {}

// The modes are copied after the base's Reset on both exits, so a failing Reset still leaves
// Center and ShadowFilter as the constructor was given them. On failure the figure states stay and
// an empty type list is not filled.
CommandResult AVCATracking::Reset() {
    AVCATrackingConfiguration& c = *m_trackingConfiguration;
    const auto copyModes = [&] {
        c.Center.value = m_useCenter;
        c.ShadowFilter.value = m_shadowFilter;
        c.Center.MarkSet();
        c.ShadowFilter.MarkSet();
    };
    CommandResult base = AVCABase::Reset();
    if (!Succeeded(base)) {
        copyModes();
        return base;
    }
    m_figureStates.clear();
    // Left empty, the list would make AcceptsFigure turn down every figure of a known type. The
    // search adds a value once even if two names share it.
    if (c.ObjectTypes.values.empty())
        for (const auto& e : c.ObjectTypes.names)
            if (std::find(c.ObjectTypes.values.begin(), c.ObjectTypes.values.end(), e.value) ==
                c.ObjectTypes.values.end())
                c.ObjectTypes.values.push_back(e.value);
    copyModes();
    return ApiSuccess();
}

FigureStateList AVCATracking::UpdateFigures(const CTrackerState& trackerState) {
    const int64_t now = trackerState.times.time0;
    FigureStateList active;
    for (const auto& [id, figure] : trackerState.figures) {
        // An untracked figure keeps its old lastSeen, so a short gap in tracking keeps its state,
        // history index and trigger.
        if (!figure || !figure->tracked) continue;
        FigureStatePtr& slot = m_figureStates[id];
        if (!slot) {
            slot = std::make_shared<CFigureProcessState>();
            slot->figureId = id;
            slot->historyIndex = figure->history ? FirstExaminedIndex(figure->history->count) : 0;
        }
        slot->lastSeen = now;
        active.push_back(slot);
    }
    // The pointer is moved out before the entry is erased, and the iterator erase returns lets the
    // sweep below continue.
    const auto close = [this](std::unordered_map<int64_t, FigureStatePtr>::iterator it) {
        m_closedStates.push_back(std::move(it->second));
        return m_figureStates.erase(it);
    };
    for (int64_t id : trackerState.deletedIds)
        if (auto it = m_figureStates.find(id); it != m_figureStates.end()) close(it);
    const int64_t oldest = SaturatingSub(now, kFigureUnseenCloseMs);
    for (auto it = m_figureStates.begin(); it != m_figureStates.end();)
        it = it->second->lastSeen < oldest ? close(it) : std::next(it);
    return active;
}

FigureStateList AVCATracking::TakeClosedFigures(bool sendRestores) {
    // Armed and waiting states have sent no signal, so they get no restore. With false a signalled
    // state is handed out without one too.
    if (sendRestores)
        for (const FigureStatePtr& s : m_closedStates)
            if (s->state == CFigureProcessState::kSignalled) m_owner->SendTrackerRestore(kTrackerEventCode, s->descriptor);
    FigureStateList closed(m_closedStates.begin(), m_closedStates.end());
    m_closedStates.clear();
    return closed;
}

// Null both for an id that is not listed and for one listed without a figure.
const CTrackerStateFigure* AVCATracking::FindFigure(int64_t figureId, const CTrackerState& trackerState) {
    const auto it = trackerState.figures.find(figureId);
    return it == trackerState.figures.end() ? nullptr : it->second;
}

bool AVCATracking::AcceptsFigure(const CTrackerStateFigure& figure) const {
    AVCATrackingConfiguration& c = *m_trackingConfiguration;
    const auto type = static_cast<CTrackerParameters::EFigureType>(figure.type);
    if (type != CTrackerParameters::Unknown &&
        std::find(c.ObjectTypes.values.begin(), c.ObjectTypes.values.end(), type) == c.ObjectTypes.values.end())
        return false;
    c.ObjectColors.MarkSet();
    const std::vector<int>& wanted = c.ObjectColors.value;
    if (wanted.empty()) return true;
    // A single colour of code 0 passes whatever colours are wanted; beside a second colour, code 0
    // counts only if it is wanted itself.
    if (figure.colours.size() == 1 && figure.colours.front().colourId == 0) return true;
    for (const ColorRecord& colour : figure.colours)
        if (std::find(wanted.begin(), wanted.end(), colour.colourId) != wanted.end()) return true;
    return false;
}

// The history must not be null. The descriptor is built before the filter is asked, so a figure
// accepted later is still signalled with the times of its original trigger.
void AVCATracking::Raise(const CTrackerStateFigure& figure, const FigureStatePtr& state, const CTimestampSet& trigger) {
    auto descriptor = MakeTrackerDescriptor(state->figureId, trigger, *figure.history);
    if (AcceptsFigure(figure)) {
        state->SetState(CFigureProcessState::kSignalled, trigger, std::move(descriptor));
        // The local pointer has been moved from, so the signal takes the state's; a later restore
        // sends that same descriptor.
        m_owner->SendTrackerSignal(kTrackerEventCode, state->descriptor);
    } else {
        state->SetState(CFigureProcessState::kWaitingForFilter, trigger, std::move(descriptor));
    }
}

void AVCATracking::MakeEvent(const CTrackerStateFigure& figure, const FigureStatePtr& state) {
    switch (state->state) {
        case CFigureProcessState::kArmed: {
            if (!figure.history) return;
            const CFigureHistoryItem item = figure.history->GetItem(static_cast<int32_t>(state->historyIndex));
            Raise(figure, state, item.times);
            return;
        }
        case CFigureProcessState::kWaitingForFilter:
            if (AcceptsFigure(figure)) {
                m_owner->SendTrackerSignal(kTrackerEventCode, state->descriptor);
                // Only the state changes here: the trigger and descriptor recorded by Raise must
                // stay.
                state->state = CFigureProcessState::kSignalled;
            }
            return;
        default: return;
    }
}

void AVCATracking::AppendFigureStatus(CData& figures, const CTrackerStateFigure* figure, int64_t id, bool signalled) {
    CData& entry = *figures.AddData(Token{0});
    entry.Add(tk::Id, static_cast<int64_t>(id));
    entry.Add(tk::ObjectType, CTrackerParameters::FigureTypeName(static_cast<CTrackerParameters::EFigureType>(
                                  figure ? figure->type : CTrackerParameters::Unknown)));
    entry.Add(tk::AlarmPercent, signalled ? 100.0 : 0.0);
}

}  // namespace kwlib

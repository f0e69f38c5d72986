/*
 * Adds an approach test to the tripwire: a crossing counts in single-point mode only if the figure
 * had been far enough from the lines beforehand. OnCrossing records that distance per direction,
 * and MakeEvent compares it with a radius, then holds the signal until the point has left the
 * lines again. Both work on one entry per figure, which ResetBoxPath clears in part and Process
 * erases once the figure is closed.
 */
#include "main/lib/vca/vca_white_line.h"

#include <algorithm>

#include "main/lib/vca/vca_tripwire.h"

namespace kwlib {

CommandResult CVCAWhiteLine::Process(CData& status, bool& alarm) {
    for (const FigureStatePtr& closed : m_closedStates) m_entries.erase(closed->figureId);
    return AVCATripwire::Process(status, alarm);
}

CVCAWhiteLine::Entry& CVCAWhiteLine::EntryOf(int64_t figureId, const CFigureHistory& history) {
    auto [it, created] = m_entries.try_emplace(figureId);
    // Set only on creation; afterwards OnCrossing moves it on.
    if (created) it->second.nextIndex = FirstExaminedIndex(history.count);
    return it->second;
}

// Leaves x and y unset when it returns false, so callers must test the result.
bool CVCAWhiteLine::FollowedPoint(const CFigureHistoryItem& item, int32_t& x, int32_t& y) const {
    if (config.ShadowFilter.value) {
        if (!item.hasNonShadowCentre) return false;
        x = item.nonShadowX, y = item.nonShadowY;
        return true;
    }
    x = item.cx, y = item.cy;
    return true;
}

void CVCAWhiteLine::ResetBoxPath(int64_t figureId) {
    AVCATripwire::ResetBoxPath(figureId);
    const auto it = m_entries.find(figureId);
    if (it == m_entries.end()) {
        VcaLog(4, kWhiteLineSource, 171, "Reset path not found.");
        return;
    }
    // A zero time marks that no crossing is pending. The approach distances and the next index
    // survive, so earlier track still counts.
    it->second.trigger = CTimestampSet{};
    it->second.radius = 0;
}

void CVCAWhiteLine::OnCrossing(CBoxPath& path, uint32_t directions, const FigureStatePtr& state,
                               const CTrackerStateFigure& figure) {
    const CFigureHistory& h = *figure.history;
    Entry& e = EntryOf(state->figureId, h);
    int64_t m = 0;
    // Stops short of the crossing item, which opens the next stretch: crossings at items 12 and 20
    // cover 0..11 and 12..19 when the index starts at 0.
    for (uint32_t k = e.nextIndex; k < state->historyIndex; ++k) {
        int32_t x, y;
        if (FollowedPoint(h.GetItem(static_cast<int32_t>(k)), x, y)) m = std::max(m, SquaredDistanceToLines(x, y, m_segments));
    }
    e.nextIndex = state->historyIndex;
    // Recorded before the checks below, so crossings in an unwanted direction also close their
    // stretch.
    if (directions == 1) e.approach[0] = std::max(e.approach[0], m);
    if (directions == 2) e.approach[1] = std::max(e.approach[1], m);
    // A further crossing while one is pending cancels it.
    if (path.triggered) {
        ResetBoxPath(state->figureId);
        return;
    }
    if ((directions & static_cast<uint32_t>(config.AlarmDirection.Value())) == 0) return;
    MarkFirstCrossedLine(path);
    // MakeEvent reads the direction, so it must be set first.
    e.direction = directions;
    path.triggered = true;
    MakeEvent(figure, state);
}

void CVCAWhiteLine::MakeEvent(const CTrackerStateFigure& figure, const FigureStatePtr& state) {
    if (state->state == CFigureProcessState::kWaitingForFilter) {
        AVCATracking::MakeEvent(figure, state);
        return;
    }
    if (state->state != CFigureProcessState::kArmed || !figure.history) return;
    const CFigureHistory& h = *figure.history;
    const CFigureHistoryItem t = h.GetItem(static_cast<int32_t>(state->historyIndex));
    CTimestampSet trigger = t.times;
    if (SinglePointMode()) {
        Entry& e = EntryOf(state->figureId, h);
        // Radius and time are fixed at the first call and kept while the signal waits.
        if (e.trigger.time0 == 0) {
            e.radius = CrossingRadius(h, state->historyIndex, 10, 30);
            e.trigger = t.times;
        }
        const int64_t r2 = int64_t{e.radius} * e.radius;
        // A figure never farther than the radius before crossing was driving along the line.
        if ((e.direction == 1 && e.approach[0] < r2) || (e.direction == 2 && e.approach[1] < r2)) {
            ResetBoxPath(state->figureId);
            return;
        }
        int32_t x, y;
        if (!FollowedPoint(t, x, y)) return;
        // A 40 x 40 box has radius 20: an approach from exactly 20 units suffices, but leaving
        // needs more than 20.
        if (r2 >= SquaredDistanceToLines(x, y, m_segments)) return;
        trigger = e.trigger;
    }
    Raise(figure, state, trigger);
}

}  // namespace kwlib

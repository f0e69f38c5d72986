/*
 * Follows each figure through a small state machine: a figure that came one way is watched for a
 * crossing of the line, and after the crossing its direction is measured until it matches the
 * opposite reference. Process drops the turn states of closed figures, then hands each updated
 * figure to CrossingStep, DirectionStep or MakeEvent according to its process state and stage. The
 * steps share the figure's history index: CrossingStep leaves it on the crossing item and
 * DirectionStep measures from there. Reset must have succeeded first, since it supplies the line
 * and both reference angles.
 */
#include "main/lib/vca/vca_uturn.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "main/lib/tracker/tracker_data.h"

namespace kwlib {

namespace {

// Compared with <=, so a window spans at least 1000 ms.
constexpr int64_t kWindowMs = 999;
constexpr int32_t kMoveThreshold = 5;
constexpr int32_t kTolerance = 45;

// Subtracts in 64 bits and clamps, so coordinates at opposite ends of the int32 range cannot
// overflow.
int32_t ClampedDifference(int32_t a, int32_t b) noexcept {
    const int64_t d = int64_t{a} - b;
    return static_cast<int32_t>(std::clamp<int64_t>(d, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool TurnDirectionMatches(int16_t d, int16_t reference) noexcept {
    int16_t diff = static_cast<int16_t>(d - reference);
    if (diff < 0) diff = static_cast<int16_t>(diff + 360);
    // The cast turns a difference that is still negative into a large number: -180 against 248
    // gives -428 + 360 = -68, read as 65468. The band lies only after the reference: 113 matches
    // 68, 67 does not.
    return static_cast<uint16_t>(diff) <= kTolerance;
}

// An existing entry keeps its stage and path. Reset does not clear the map, so a figure halfway
// through a turn keeps its progress across a reconfiguration.
CVCAUTurn::TTurnState& CVCAUTurn::GetTurnState(int64_t figureId) {
    auto [it, created] = m_turnStates.try_emplace(figureId);
    if (created) it->second.stage = PointMode() ? kCameA : kCrossedAfterB;
    return it->second;
}

// Remembers the width the line was mapped with, so that Process can tell when it must be mapped
// again. Needs a configured line at index 0, which Reset checks before calling.
void CVCAUTurn::MapLine(int32_t widthScale) {
    m_widthScale = widthScale;
    m_line = LineToTracker(config.Lines[0], widthScale);
}

CommandResult CVCAUTurn::Reset() {
    CommandResult base = AVCATracking::Reset();
    if (!Succeeded(base)) return base;
    if (config.Lines.Count() != 1) return ApiFailure("There must be one tripwire configured!");
    // The line is kept in the tracker's units, which need the state's width scale.
    const auto state = CurrentTrackerState();
    if (!state) return ApiFailure("The tracker has not published any state yet!");
    MapLine(state->width);
    const CLineConfiguration& l = config.Lines[0];
    const int16_t a = Direction(ClampedDifference(l.X1.value, l.X0.value), ClampedDifference(l.Y1.value, l.Y0.value));
    // A left-to-right line has a = 90, so A = 248 and B = 68. A figure moving right gives d = -90,
    // and -90 - 248 + 360 = 22, near the middle of the 0..45 band. A zero-length line yields 8350
    // and 8170, which no real angle matches.
    m_a = static_cast<int16_t>(a + 158);
    m_b = static_cast<int16_t>(a >= 0 ? a - 22 : a + 338);
    return ApiSuccess();
}

CommandResult CVCAUTurn::Process(CData& status, bool& alarm) {
    CommandResult base = AVCATracking::Process(status, alarm);
    if (!Succeeded(base)) return base;
    CData& figures = *status.AddData(tk::Figures);
    const auto trackerState = CurrentTrackerState();
    for (const FigureStatePtr& closed : TakeClosedFigures(true)) m_turnStates.erase(closed->figureId);
    if (trackerState) {
        // Figure points are in tracker units, so a line mapped with an old width would be tested
        // in the wrong place.
        if (trackerState->width != m_widthScale) MapLine(trackerState->width);
        for (const FigureStatePtr& state : UpdateFigures(*trackerState)) {
            const CTrackerStateFigure* figure = FindFigure(state->figureId, *trackerState);
            if (figure && figure->history) {
                TTurnState& turn = GetTurnState(state->figureId);
                // A figure waiting for the filter has already completed its turn; only the event
                // is tried again, without measuring anything anew.
                if (state->state == CFigureProcessState::kWaitingForFilter)
                    MakeEvent(*figure, state);
                else if (state->state == CFigureProcessState::kArmed && (turn.stage == kCameA || turn.stage == kCameB))
                    CrossingStep(*figure->history, state, turn);
                else if (state->state == CFigureProcessState::kArmed)
                    DirectionStep(*figure, state, turn);
            }
            AppendFigureStatus(figures, figure, state->figureId, state->state == CFigureProcessState::kSignalled);
        }
    }
    // Appended after the figures are handled, so that a crossed flag set by CrossingStep in this
    // call is already in the status.
    status.Append(config.ToCData());
    return ApiSuccess();
}

void CVCAUTurn::CrossingStep(const CFigureHistory& history, const FigureStatePtr& state, TTurnState& turn) {
    const uint32_t n = history.count;
    const uint32_t w = n >= 3000 ? n - kHistoryWindow : 0;
    // Starting at item 0, items 0 and 1 only feed the path and the first step tested ends at item
    // 2. With 3500 items the first tested one is 503.
    const uint32_t firstStep = n >= 3000 ? std::max<uint32_t>(1, n - 2998) : 1;
    const bool shadow = config.ShadowFilter.value, centre = config.Center.value;
    const uint32_t wanted = static_cast<uint32_t>(config.AlarmDirection.Value());
    CBoxPath& path = turn.path;
    for (uint32_t i = std::max(state->historyIndex, w); i < n; ++i) {
        const CFigureHistoryItem u = history.GetItem(static_cast<int32_t>(i));
        // Only a step to a point added by this item is tested: an item without a non-shadow
        // centre would test the previous step again.
        bool added = true;
        if (shadow) {
            added = u.hasNonShadowCentre != 0;
            if (added) path.AddPoint(u.nonShadowX, u.nonShadowY);
        } else if (centre) {
            path.AddPoint(u.cx, u.cy);
        } else {
            path.AddBox(u.x0, u.y0, u.x1, u.y1);
        }
        // Stored before the tests below, so on a crossing the index rests on the crossing item.
        state->historyIndex = i;
        if (i <= firstStep || !added) continue;
        bool crossing = false;
        if (shadow || centre) {
            CPathPoint& p = path.points[0];
            if (!p.valid) continue;
            p.directions |= StepCrossing(p.prevX, p.prevY, p.curX, p.curY, m_line);
            if (p.directions & wanted) path.crossedLines.insert(0), crossing = true;
        } else {
            // The loop does not stop at a corner that fails: the remaining corners must still
            // record their crossings, because masks accumulate and corners may cross at different
            // items.
            crossing = path.points.size() == 4;
            for (CPathPoint& p : path.points) {
                if (!p.valid) {
                    crossing = false;
                    continue;
                }
                p.directions |= StepCrossing(p.prevX, p.prevY, p.curX, p.curY, m_line);
                if (p.directions & wanted)
                    path.crossedLines.insert(0);
                else
                    crossing = false;
            }
        }
        if (!crossing) continue;
        for (int32_t j : path.crossedLines)
            if (j >= 0 && static_cast<std::size_t>(j) < config.Lines.Count()) config.Lines[j].crossed = true;
        turn.stage = turn.stage == kCameA ? kCrossedAfterA : kCrossedAfterB;
        // The direction after the crossing is measured from this item on.
        return;
    }
}

// Pairs an item U with a later item V, at least a second on and visibly displaced, and compares
// the direction from U to V with the reference opposite to the way the figure came. Where the
// track is still too short it returns with the index unchanged, so the next call resumes from the
// last measured item.
void CVCAUTurn::DirectionStep(const CTrackerStateFigure& figure, const FigureStatePtr& state, TTurnState& turn) {
    const CFigureHistory& history = *figure.history;
    const uint32_t n = history.count;
    if (n == 0) return;
    const uint32_t w = n >= 3000 ? n - kHistoryWindow : 0;
    const CFigureHistoryItem last = history.GetLastItem();
    uint32_t i = std::max(state->historyIndex, w);
    // Not reset between items, so the search for V only moves forward.
    uint32_t j = i;
    for (; i < n; ++i) {
        const CFigureHistoryItem u = history.GetItem(static_cast<int32_t>(i));
        if (state->state != CFigureProcessState::kArmed) return;
        // A direction needs a second of track after U.
        if (SaturatingSub(last.times.time0, u.times.time0) <= kWindowMs) return;
        j = std::max(j, i);
        // Ends on the first item beyond the window: for U at 1400 with an item every 100 ms, the
        // one at 2400. The last item has passed the check above, so stopping there is also valid.
        while (j + 1 < n && SaturatingSub(history.GetItem(static_cast<int32_t>(j)).times.time0, u.times.time0) <= kWindowMs)
            ++j;
        CFigureHistoryItem v{};
        for (; j < n; ++j) {
            v = history.GetItem(static_cast<int32_t>(j));
            // Small boxes need less movement: 5 units for a 20 x 20 box, 3 for one 3 units wide.
            // Reaching the limit on one axis is enough, and a box of zero width or height ends the
            // search at once.
            const int64_t h = std::min<int64_t>(kMoveThreshold, int64_t{v.y1} - v.y0);
            const int64_t wd = std::min<int64_t>(kMoveThreshold, int64_t{v.x1} - v.x0);
            if (!(std::llabs(int64_t{v.cy} - u.cy) < h && std::llabs(int64_t{v.cx} - u.cx) < wd)) break;
        }
        // The figure has stood still since U; wait for more track.
        if (j == n) return;
        state->historyIndex = i;
        // Negated because the references are expressed in mirrored angles.
        const int16_t d = static_cast<int16_t>(-Direction(ClampedDifference(v.cx, u.cx), ClampedDifference(v.cy, u.cy)));
        if ((turn.stage == kNone || turn.stage == kCrossedAfterB) && TurnDirectionMatches(d, m_a)) {
            if (turn.stage == kNone)
                turn.stage = kCameA;
            else
                MakeEvent(figure, state);
            return;
        }
        // After a drop across a left-to-right line and a turn left, V may lie 160 left of and 40
        // below U: d is about 76, 8 past B's 68, and the event is made.
        if ((turn.stage == kNone || turn.stage == kCrossedAfterA) && TurnDirectionMatches(d, m_b)) {
            if (turn.stage == kNone)
                turn.stage = kCameB;
            else
                MakeEvent(figure, state);
            return;
        }
    }
}

}  // namespace kwlib

/*
 * Signals a figure whose path crosses a configured line in a wanted direction. In each Process,
 * FollowPath feeds an armed figure's new history items into its CBoxPath and tests the latest step
 * of each point against m_segments with StepCrossing. A complete crossing goes to OnCrossing;
 * TriggerOnCrossing marks a line and calls MakeEvent. The segments are in tracker units, so they
 * are mapped again whenever the width scale changes. In single-point mode RestoreWhenClear arms a
 * signalled figure again; with box corners it stays signalled until it is closed or Reset drops
 * it.
 */
#include "main/lib/vca/a_vca_tripwire.h"

#include "main/lib/detector/a_alarm_detector_base.h"

namespace kwlib {

CData AVCATripwireConfiguration::ToCData() const {
    CData tree = AVCATrackingConfiguration::ToCData();
    WriteCrossedLines(Lines, tree);
    return tree;
}

// Returns 0 for no crossing, else 1 or 2 for the direction. The step must have its ends on
// different sides of the line, and the line its ends on different sides of the step. For the line
// (0,0)-(100,0), a step from (50,-10) to (50,10) gives 1 and the way back gives 2. The products
// are taken in 64 bits so that large coordinates do not overflow.
uint32_t StepCrossing(int32_t px, int32_t py, int32_t cx, int32_t cy, const CSegment& line) noexcept {
    const int64_t x0 = line.x0, y0 = line.y0, x1 = line.x1, y1 = line.y1;
    // The comparison is strict, so a point exactly on the line belongs to the "false" side. A path
    // that stops on the line and then goes on across it is therefore counted once, not twice.
    const bool sP = (x0 - px) * (y1 - py) > (y0 - py) * (x1 - px);
    const bool sC = (x0 - cx) * (y1 - cy) > (y0 - cy) * (x1 - cx);
    if (sP == sC) return 0;
    const int64_t dx = int64_t{cx} - px, dy = int64_t{cy} - py;
    const bool tA = (y0 - py) * dx > (x0 - px) * dy;
    const bool tB = dx * (y1 - py) > dy * (x1 - px);
    if (tA == tB) return 0;
    return sP ? 2u : 1u;
}

// Adding 8192, half the divisor, rounds non-negative values to the nearest unit. With a width
// scale of 16384, w is 1024, and 100 becomes (102400 + 8192) / 16384 = 6. A width scale of 0 maps
// every point to 0.
CSegment LineToTracker(const CLineConfiguration& line, int32_t widthScale) noexcept {
    const int64_t w = static_cast<uint32_t>(widthScale) / 16u;
    const auto map = [w](int32_t v) { return static_cast<int32_t>((w * v + 8192) / 16384); };
    return CSegment(map(line.X0.value), map(line.Y0.value), map(line.X1.value), map(line.Y1.value));
}

AVCATripwire::AVCATripwire(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                           AVCATripwireConfiguration* configuration, bool useCenter, bool shadowFilter)
    : AVCATracking(owner, imageCache, std::move(tracker), configuration, useCenter, shadowFilter),
      m_tripwireConfiguration(configuration) {}

// Paths are dropped even if the base fails. A missing tracker state is reported before missing
// lines.
CommandResult AVCATripwire::Reset() {
    CommandResult base = AVCATracking::Reset();
    m_boxPaths.clear();
    if (!Succeeded(base)) return base;
    const AVCATripwireConfiguration& c = *m_tripwireConfiguration;
    m_segments.assign(c.Lines.Count(), CSegment{});
    // The lines are kept in the tracker's units, which need the state's width scale.
    const auto state = CurrentTrackerState();
    if (!state) return ApiFailure("The tracker has not published any state yet!");
    if (c.Lines.Empty()) return ApiFailure("There must be at least one tripwire configured!");
    MapLines(state->width);
    return ApiSuccess();
}

void AVCATripwire::MapLines(int32_t widthScale) {
    m_widthScale = widthScale;
    const AVCATripwireConfiguration& c = *m_tripwireConfiguration;
    m_segments.assign(c.Lines.Count(), CSegment{});
    for (std::size_t j = 0; j < c.Lines.Count(); ++j) m_segments[j] = LineToTracker(c.Lines[j], widthScale);
}

// The number of points is fixed when the path is created, by the mode at that moment. The
// reference stays valid until this figure's entry is erased.
CBoxPath& AVCATripwire::GetBoxPath(int64_t figureId) {
    auto [it, created] = m_boxPaths.try_emplace(figureId);
    if (created) it->second.points.resize(SinglePointMode() ? 1 : 4);
    return it->second;
}

void AVCATripwire::ResetBoxPath(int64_t figureId) {
    const auto it = m_boxPaths.find(figureId);
    if (it == m_boxPaths.end()) {
        VcaLog(1, kTripwireSource, 40, "Boxpath not found");
        return;
    }
    it->second.Reset();
}

// Marks one line only, the first in crossedLines, even if the path has met several. The index is
// checked against the current line count before it is used.
void AVCATripwire::MarkFirstCrossedLine(const CBoxPath& path) {
    if (path.crossedLines.empty()) return;
    const int32_t first = *path.crossedLines.begin();
    if (first >= 0 && static_cast<std::size_t>(first) < m_tripwireConfiguration->Lines.Count())
        m_tripwireConfiguration->Lines[first].crossed = true;
}

void AVCATripwire::TriggerOnCrossing(CBoxPath& path, uint32_t directions, const FigureStatePtr& state,
                                     const CTrackerStateFigure& figure) {
    // A second crossing on a path that has already triggered starts the path afresh and raises
    // nothing.
    if (path.triggered) {
        ResetBoxPath(state->figureId);
        return;
    }
    // The directions are bits, so an alarm direction with both bits set accepts either way.
    if ((directions & static_cast<uint32_t>(m_tripwireConfiguration->AlarmDirection.Value())) == 0) return;
    MarkFirstCrossedLine(path);
    path.triggered = true;
    MakeEvent(figure, state);
}

CommandResult AVCATripwire::Process(CData& status, bool& alarm) {
    CommandResult base = AVCATracking::Process(status, alarm);
    if (!Succeeded(base)) return base;
    AVCATripwireConfiguration& c = *m_tripwireConfiguration;
    // Cleared at each step, so a mark stands only for a crossing triggered in this one. ToCData
    // has to run after the figures for the same reason.
    for (std::size_t j = 0; j < c.Lines.Count(); ++j) c.Lines[j].crossed = false;
    const auto trackerState = CurrentTrackerState();
    CData& figures = *status.AddData(tk::Figures);
    // Runs before UpdateFigures, so a figure closed in this step gets its restore, and loses its
    // path, in the next one.
    for (const FigureStatePtr& closed : TakeClosedFigures(true)) m_boxPaths.erase(closed->figureId);
    if (trackerState) {
        // A tracker that had seen no frame yet at the configuration has no width scale (0): the
        // lines follow the scale of the state being read.
        if (trackerState->width != m_widthScale) MapLines(trackerState->width);
        for (const FigureStatePtr& state : UpdateFigures(*trackerState)) {
            const CTrackerStateFigure* figure = FindFigure(state->figureId, *trackerState);
            if (figure && figure->history) {
                switch (state->state) {
                    case CFigureProcessState::kArmed: FollowPath(*figure, state); break;
                    case CFigureProcessState::kSignalled:
                        if (SinglePointMode()) RestoreWhenClear(*figure, state);
                        break;
                    case CFigureProcessState::kWaitingForFilter: MakeEvent(*figure, state); break;
                    default: break;
                }
            }
            // Read after the switch, so a figure that signals in this step already shows as
            // signalled.
            AppendFigureStatus(figures, figure, state->figureId, state->state == CFigureProcessState::kSignalled);
        }
    }
    status.Append(c.ToCData());
    return ApiSuccess();
}

// Reads the items after historyIndex and stops as soon as the state is no longer armed, leaving
// the index on the triggering item.
void AVCATripwire::FollowPath(const CTrackerStateFigure& figure, const FigureStatePtr& state) {
    const CFigureHistory& history = *figure.history;
    const uint32_t count = history.count;
    if (count < 2 || state->historyIndex + 1 >= count) return;
    const AVCATripwireConfiguration& c = *m_tripwireConfiguration;
    const bool shadow = c.ShadowFilter.value, centre = c.Center.value;
    const uint32_t wanted = static_cast<uint32_t>(c.AlarmDirection.Value());
    // Matches the starting index of a new figure: with 5000 items that index is 2001 and firstStep
    // is 2002. Item 2002 only gives the path its first point, and the step to 2003 is the first
    // one tested.
    const uint32_t firstStep = count >= 3000 ? count - 2998 : 1;
    const int64_t id = state->figureId;
    for (uint32_t i = state->historyIndex + 1; i < count && state->state == CFigureProcessState::kArmed; ++i) {
        // The path is looked up again each item: OnCrossing may reset or replace it.
        CBoxPath& path = GetBoxPath(id);
        const CFigureHistoryItem item = history.GetItem(static_cast<int32_t>(i));
        // In shadow-filter mode an item without a non-shadow centre adds no point; its step is the
        // previous item's again and is not tested twice (it would report one crossing twice).
        bool added = true;
        // The shadow filter takes precedence when both modes are on.
        if (shadow) {
            added = item.hasNonShadowCentre != 0;
            if (added) path.AddPoint(item.nonShadowX, item.nonShadowY);
        } else if (centre) {
            path.AddPoint(item.cx, item.cy);
        } else {
            path.AddBox(item.x0, item.y0, item.x1, item.y1);
        }
        // Must be set before OnCrossing and MakeEvent, which takes the item at this index as the
        // trigger.
        state->historyIndex = i;
        if (i <= firstStep) continue;
        uint32_t common = 0;
        if (added) {
            const std::size_t used = SinglePointMode() ? 1 : 4;
            for (std::size_t j = 0; j < m_segments.size(); ++j)
                for (std::size_t k = 0; k < used && k < path.points.size(); ++k) {
                    CPathPoint& p = path.points[k];
                    if (!p.valid) continue;
                    // Directions add up over the items, because the corners of a box seldom cross
                    // in the same step.
                    p.directions |= StepCrossing(p.prevX, p.prevY, p.curX, p.curY, m_segments[j]);
                    if (p.directions & wanted) path.crossedLines.insert(static_cast<int32_t>(j));
                }
            // Starts with both bits and keeps those that every point has. If two corners have
            // crossed with 1 and two not yet, the result is 0; once the others follow it is 1.
            // Without points it must start at 0, or an empty path would count as crossed both
            // ways.
            common = path.points.empty() ? 0 : 3;
            for (const CPathPoint& p : path.points) common &= p.valid ? p.directions : 0;
        }
        if (common != 0) {
            OnCrossing(path, common, state, figure);
            // The path is looked up again because OnCrossing may have removed it. Clearing the
            // reported bits keeps the next item from reporting the same crossing again.
            if (auto it = m_boxPaths.find(id); it != m_boxPaths.end())
                for (CPathPoint& p : it->second.points) p.directions &= ~common;
            continue;
        }
        // A path that has triggered while its state is still armed raises its event here, with
        // this item as the trigger.
        if (path.triggered) MakeEvent(figure, state);
    }
}

// The signal came from a single point, but the restore waits until no edge of the newest box meets
// any line.
void AVCATripwire::RestoreWhenClear(const CTrackerStateFigure& figure, const FigureStatePtr& state) {
    const CFigureHistory& history = *figure.history;
    const CFigureHistoryItem last = history.GetLastItem();
    const int32_t x0 = last.x0, y0 = last.y0, x1 = last.x1, y1 = last.y1;
    for (const CSegment& s : m_segments)
        if (s.Intersects(x0, y0, x0, y1) || s.Intersects(x0, y1, x1, y1) || s.Intersects(x1, y1, x1, y0) ||
            s.Intersects(x1, y0, x0, y0))
            return;
    // The restore has to go first, since Rearm drops the descriptor it needs.
    m_owner->SendTrackerRestore(kTrackerEventCode, state->descriptor);
    state->Rearm();
    // Items up to the newest count as read, so the path that led to this signal cannot raise
    // another.
    state->historyIndex = history.count ? history.count - 1 : 0;
    // GetBoxPath creates a missing path, so ResetBoxPath below always finds one.
    CBoxPath& path = GetBoxPath(state->figureId);
    path.triggered = false;
    path.points.clear();
    ResetBoxPath(state->figureId);
}

}  // namespace kwlib

/*
 * Raises an event once a tracked figure has crossed the configured line groups in sequence order.
 * Reset prepares the group order and the crossing directions that count, and the per-figure work
 * relies on both. Process then picks a step by the figure's state: armed figures have new history
 * items tested, waiting ones go back through MakeEvent, and signalled ones may be released in
 * point mode. Progress is kept per figure in m_series and dropped when the figure closes or is
 * released.
 */
#include "main/lib/vca/vca_multi_tripwire.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "main/lib/detector/a_alarm_detector_base.h"
#include "main/lib/tracker/tracker_data.h"

namespace kwlib {

namespace {

// Saturates instead of wrapping, so an oversized difference or coordinate keeps its sign:
// 3000000000 becomes 2147483647.
int32_t Clamp32(int64_t v) noexcept {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A group's span: from its first line's first end to its last line's second end.
struct Span {
    int64_t x0, y0, x1, y1;
};
Span SpanOf(const CMultiLineConfiguration& g) noexcept {
    const CLineConfiguration& first = g.Lines[0];
    const CLineConfiguration& last = g.Lines[g.Lines.Count() - 1];
    return {first.X0.value, first.Y0.value, last.X1.value, last.Y1.value};
}

// Virtual units to units of which the frame is `scale` wide (truncating toward zero).
int64_t Scaled(int64_t scale, int64_t v) noexcept { return (scale * v + 8192) / 16384; }

}  // namespace

// Picks the crossing direction for group a from where group b lies. Spans at 45 to 135 degrees to
// each other give 3, so a crossing either way counts; otherwise the side of a on which the middle
// of b lies, relative to the way a is drawn, gives 1 or 2.
uint32_t GroupDirection(const CMultiLineConfiguration& a, const CMultiLineConfiguration& b) noexcept {
    const Span sa = SpanOf(a), sb = SpanOf(b);
    const int64_t dx = sa.x1 - sa.x0, dy = sa.y1 - sa.y0;
    const int16_t angleA = Direction(Clamp32(dx), Clamp32(dy));
    const int16_t angleB = Direction(Clamp32(sb.x1 - sb.x0), Clamp32(sb.y1 - sb.y0));
    if (angleA != kNoDirection && angleB != kNoDirection) {
        // Angles 350 and 10 differ by 340, which folds to 20 and goes on below; 10 and 100 give 90
        // and return 3.
        const int32_t d = std::abs(int32_t{angleA} - angleB) % 360;
        const int32_t folded = std::min(d, 360 - d);
        if (folded >= 45 && folded <= 135) return 3;
    }
    if (std::llabs(dy) < std::llabs(dx)) {
        // With a drawn from (0, 100) to (200, 100) and b centred at y 50 the code is 2; drawing a
        // from right to left makes it 1.
        const bool bAbove = (sb.y0 + sb.y1) / 2 < (sa.y0 + sa.y1) / 2;
        return bAbove == (sa.x1 > sa.x0) ? 2u : 1u;
    }
    const bool bRight = (sb.x0 + sb.x1) / 2 > (sa.x0 + sa.x1) / 2;
    return bRight == (sa.y1 > sa.y0) ? 2u : 1u;
}

// Creates the entry on first use with one point in each path, because CrossingSteps reads
// points[0] unchecked.
CVCAMultiTripwire::TFigureState& CVCAMultiTripwire::GetFigureState(int64_t figureId) {
    auto [it, created] = m_series.try_emplace(figureId);
    if (created) {
        it->second.currentPath.points.resize(1);
        it->second.previousPath.points.resize(1);
    }
    return it->second;
}

CommandResult CVCAMultiTripwire::Reset() {
    CommandResult base = AVCATracking::Reset();
    if (!Succeeded(base)) return base;
    m_order.clear();
    const auto& groups = config.LineGroups;
    // Indexed by position in the configuration, not by sequence. A code left at 0 matches no
    // crossing, so such a group cannot advance a series.
    m_codes.assign(groups.Count(), 0);
    if (groups.Count() < 2) return ApiFailure("There must be at least two tripwire configured!");
    for (std::size_t k = 0; k < groups.Count(); ++k) m_order.push_back(k);
    // Stable, so among groups sharing a sequence number the one configured first survives the
    // unique step. Numbers 5, 2, 5 sort to indices 1, 0, 2 and leave 1, 0.
    std::stable_sort(m_order.begin(), m_order.end(), [&](std::size_t x, std::size_t y) {
        return groups[x].SequenceNumber.value < groups[y].SequenceNumber.value;
    });
    m_order.erase(std::unique(m_order.begin(), m_order.end(),
                              [&](std::size_t x, std::size_t y) {
                                  return groups[x].SequenceNumber.value == groups[y].SequenceNumber.value;
                              }),
                  m_order.end());
    for (std::size_t k = 0; k + 1 < groups.Count(); ++k)
        if (!groups[k].Lines.Empty() && !groups[k + 1].Lines.Empty()) m_codes[k] = GroupDirection(groups[k], groups[k + 1]);
    const std::size_t last = groups.Count() - 1;
    // The last group has no next neighbour, so it is compared with the one before, and 1 and 2 are
    // swapped to keep the heading. For two lines drawn left to right, the second above the first,
    // the first gets 2 and the second gets 1, swapped to 2.
    if (!groups[last].Lines.Empty() && !groups[last - 1].Lines.Empty()) {
        const uint32_t r = GroupDirection(groups[last], groups[last - 1]);
        m_codes[last] = r == 1 ? 2u : r == 2 ? 1u : 3u;
    }
    ClearFigureStates();
    return ApiSuccess();
}

CommandResult CVCAMultiTripwire::Process(CData& status, bool& alarm) {
    CommandResult base = AVCATracking::Process(status, alarm);
    if (!Succeeded(base)) return base;
    // The crossed flags last for one call: cleared here and set again in CrossingSteps, before the
    // configuration is appended to the status.
    for (std::size_t g = 0; g < config.LineGroups.Count(); ++g)
        for (std::size_t j = 0; j < config.LineGroups[g].Lines.Count(); ++j) config.LineGroups[g].Lines[j].crossed = false;
    const auto trackerState = CurrentTrackerState();
    CData& figures = *status.AddData(tk::Figures);
    for (const FigureStatePtr& closed : TakeClosedFigures(true)) m_series.erase(closed->figureId);
    if (trackerState) {
        for (const FigureStatePtr& state : UpdateFigures(*trackerState)) {
            const CTrackerStateFigure* figure = FindFigure(state->figureId, *trackerState);
            if (figure && figure->history) {
                const uint32_t n = figure->history->count;
                if (state->state == CFigureProcessState::kWaitingForFilter)
                    MakeEvent(*figure, state);
                else if (state->state == CFigureProcessState::kArmed && n > 1 && state->historyIndex + 1 < n)
                    CrossingSteps(*figure, state, trackerState->width);
                else if (state->state == CFigureProcessState::kSignalled && PointMode())
                    ReleaseWhenClear(*figure, state, trackerState->width);
            }
            AppendFigureStatus(figures, figure, state->figureId, state->state == CFigureProcessState::kSignalled);
        }
    }
    status.Append(config.ToCData());
    return ApiSuccess();
}

// Feeds the unseen history items to two paths that hold the same points: currentPath looks for the
// next group in the sequence, previousPath for a return over the group crossed last. The return is
// tested first, and one item advances the sequence by at most one group.
void CVCAMultiTripwire::CrossingSteps(const CTrackerStateFigure& figure, const FigureStatePtr& state, int32_t widthScale) {
    const CFigureHistory& history = *figure.history;
    const uint32_t n = history.count;
    // Lines scaled to a width of s match centres multiplied by 16; box sizes stay unmultiplied and
    // are compared at width w. With s = 5120 and w = 320, a centre at 160 becomes 2560, as does a
    // line coordinate of 8192.
    const int64_t s = static_cast<uint32_t>(widthScale), w = s / 16;
    const auto toTracker = [s](const CLineConfiguration& l) {
        return CSegment(Clamp32(Scaled(s, l.X0.value)), Clamp32(Scaled(s, l.Y0.value)), Clamp32(Scaled(s, l.X1.value)),
                        Clamp32(Scaled(s, l.Y1.value)));
    };
    const auto crossingBit = [](const CPathPoint& p, const CSegment& line) {
        return StepCrossing(p.prevX, p.prevY, p.curX, p.curY, line);
    };
    auto& groups = config.LineGroups;
    for (uint32_t i = state->historyIndex + 1; i < n && state->state == CFigureProcessState::kArmed; ++i) {
        TFigureState& f = GetFigureState(state->figureId);
        const CFigureHistoryItem item = history.GetItem(static_cast<int32_t>(i));
        // In shadow-filter mode an item without a non-shadow centre adds no point, and its step
        // (the previous one again) is not tested twice.
        bool added = true;
        int64_t px = item.cx, py = item.cy;
        if (config.ShadowFilter.value) {
            added = item.hasNonShadowCentre != 0;
            px = item.nonShadowX, py = item.nonShadowY;
        }
        if (added) {
            f.currentPath.AddPoint(Clamp32(px * 16), Clamp32(py * 16));
            f.previousPath.AddPoint(Clamp32(px * 16), Clamp32(py * 16));
        }
        // Set before the early exits so the item is not read again, and because MakeEvent finds
        // the triggering item through this index.
        state->historyIndex = i;
        if (i <= 1 || !added) continue;

        // Back over the group crossed last: the series starts over.
        if (f.nextGroup > 0) {
            const std::size_t g = m_order[f.nextGroup - 1];
            const uint32_t code = m_codes[g];
            // The opposite of the group's code. A code of 3 keeps both bits, so a crossing either
            // way restarts the series.
            const uint32_t mask = code == 1 ? 2u : code == 2 ? 1u : 3u;
            CPathPoint& p = f.previousPath.points[0];
            bool back = false;
            for (std::size_t j = 0; j < groups[g].Lines.Count() && p.valid && !back; ++j) {
                p.directions |= crossingBit(p, toTracker(groups[g].Lines[j]));
                back = (p.directions & mask) != 0;
            }
            if (back) {
                f.nextGroup = 0;
                f.crossings.clear();
                f.currentPath.Reset();
                f.previousPath.Reset();
                continue;
            }
        }

        // Also covers an empty m_order, as Reset leaves it with fewer than two groups.
        if (f.nextGroup >= m_order.size()) continue;
        const std::size_t e = m_order[f.nextGroup];
        CMultiLineConfiguration& group = groups[e];
        if (group.Lines.Empty()) continue;
        CPathPoint& p = f.currentPath.points[0];
        for (std::size_t j = 0; j < group.Lines.Count() && p.valid; ++j) {
            p.directions |= crossingBit(p, toTracker(group.Lines[j]));
            // Crossings both ways cancel out: with code 2, a first line crossed as 1 is passed
            // over, and a second crossed as 2 makes 3, so nothing is counted.
            if (p.directions == 3) {
                f.currentPath.Reset();
                break;
            }
            if ((p.directions & m_codes[e]) == 0) continue;
            f.currentPath.crossedLines.insert(static_cast<int32_t>(j));
            group.Lines[j].crossed = true;
            const CLineConfiguration& first = group.Lines[0];
            const CLineConfiguration& last = group.Lines[group.Lines.Count() - 1];
            const int64_t dxs = std::llabs(Scaled(w, last.X1.value) - Scaled(w, first.X0.value));
            const int64_t dys = std::llabs(Scaled(w, last.Y1.value) - Scaled(w, first.Y0.value));
            // The box is measured along the group's longer axis and may not exceed its span. A
            // group 30 wide and 40 high has span2 = 2500, so a box height of 50 passes and 51,
            // with 2601, does not.
            const int64_t extent = dxs < dys ? int64_t{item.y1} - item.y0 : int64_t{item.x1} - item.x0;
            // Squares in unsigned 64 bits: both sides come from sizes of any magnitude.
            const uint64_t span2 = uint64_t(dxs) * uint64_t(dxs) + uint64_t(dys) * uint64_t(dys);
            const uint64_t extent2 = uint64_t(std::llabs(extent)) * uint64_t(std::llabs(extent));
            if (extent2 <= span2) {
                ++f.nextGroup;
                f.crossings.push_back(item.times);
                if (f.nextGroup == m_order.size()) {
                    MakeEvent(figure, state);
                    return;
                }
            }
            // Reached for an oversized box too: its line stays marked as crossed and both paths
            // start over, but nextGroup does not move.
            f.currentPath.Reset();
            f.previousPath.Reset();
            break;
        }
    }
}

// Builds a descriptor with one entry per recorded crossing for an armed figure; in other states
// the base class takes over. A figure that is not accepted yet waits for the filter, and Process
// calls here again.
void CVCAMultiTripwire::MakeEvent(const CTrackerStateFigure& figure, const FigureStatePtr& state) {
    if (state->state != CFigureProcessState::kArmed) {
        AVCATracking::MakeEvent(figure, state);
        return;
    }
    if (!figure.history) return;
    const CFigureHistory& history = *figure.history;
    const CFigureHistoryItem item = history.GetItem(static_cast<int32_t>(state->historyIndex));
    auto descriptor = std::make_shared<CVCAMultiTripwireEventDescriptor>();
    descriptor->ID.value = state->figureId;
    descriptor->EventTriggerTime.value = ToUtcItem(item.times.time1);
    descriptor->FigureAppearanceTimestamp.value = ToUtcItem(history.GetFirstItem().times.time1);
    const auto it = m_series.find(state->figureId);
    if (it != m_series.end()) {
        const std::vector<CTimestampSet>& crossings = it->second.crossings;
        for (std::size_t k = 0; k < crossings.size(); ++k) {
            CLineCrossDescriptor& entry = descriptor->Lines.Add();
            if (k >= m_order.size()) VcaLog(1, kMultiTripwireSource, 0, "MultiTripwire event descriptor sequenceNumber fail");
            // Crossing k belongs to m_order[k], since the groups are passed in that order. An
            // index past the end takes the last group's number.
            const std::size_t g = m_order.empty() ? 0 : m_order[std::min(k, m_order.size() - 1)];
            if (g < config.LineGroups.Count()) entry.SequenceNumber.value = config.LineGroups[g].SequenceNumber.value;
            entry.Timestamp.value = ToUtcItem(crossings[k].time1);
        }
    }
    const bool accepted = AcceptsFigure(figure);
    state->SetState(accepted ? CFigureProcessState::kSignalled : CFigureProcessState::kWaitingForFilter, item.times,
                    std::move(descriptor));
    if (accepted) m_owner->SendTrackerSignal(kTrackerEventCode, state->descriptor);
}

// Ends the event once no edge of the latest box intersects a line of the last group in the
// sequence; a single hit leaves the figure signalled. Box coordinates are used unmultiplied, hence
// the lines scaled to a sixteenth of the tracker width.
void CVCAMultiTripwire::ReleaseWhenClear(const CTrackerStateFigure& figure, const FigureStatePtr& state,
                                         int32_t widthScale) {
    const CFigureHistory& history = *figure.history;
    if (m_order.empty() || history.count == 0) return;
    const int64_t w = static_cast<uint32_t>(widthScale) / 16u;
    const CFigureHistoryItem lastItem = history.GetLastItem();
    const int32_t x0 = lastItem.x0, y0 = lastItem.y0, x1 = lastItem.x1, y1 = lastItem.y1;
    const CMultiLineConfiguration& group = config.LineGroups[m_order.back()];
    for (std::size_t j = 0; j < group.Lines.Count(); ++j) {
        const CLineConfiguration& l = group.Lines[j];
        const CSegment s(Clamp32(Scaled(w, l.X0.value)), Clamp32(Scaled(w, l.Y0.value)), Clamp32(Scaled(w, l.X1.value)),
                         Clamp32(Scaled(w, l.Y1.value)));
        if (s.Intersects(x0, y0, x0, y1) || s.Intersects(x0, y1, x1, y1) || s.Intersects(x1, y1, x1, y0) ||
            s.Intersects(x1, y0, x0, y0))
            return;
    }
    m_owner->SendTrackerRestore(kTrackerEventCode, state->descriptor);
    state->Rearm();
    // Skips the items that arrived during the event, so a new series starts from later ones. The
    // count was checked above, so the subtraction cannot wrap.
    state->historyIndex = history.count - 1;
    m_series.erase(state->figureId);
}

}  // namespace kwlib

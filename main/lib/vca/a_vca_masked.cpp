/*
 * Extends the tracking detector with polygon masks and records for each figure the runs of history
 * items during which it was inside them. Reset builds the polygons, UpdateMaskedFigures brings the
 * runs up to date from the tracker's history, and StepFigures acts on each figure according to its
 * state. An armed figure goes to the test supplied by the caller, a signalled one to LeaveTest,
 * which can rearm it and discard its runs. Tracker coordinates pass through TrackerToVirtual
 * before they are compared with a polygon.
 */
#include "main/lib/vca/a_vca_masked.h"

#include "main/lib/detector/a_alarm_detector_base.h"

namespace kwlib {

namespace {

// The sign tells on which side of the line from o to a the point b lies; zero means on the line.
// The 64-bit arguments keep the products of 32-bit coordinates from overflowing in int.
int64_t Cross(int64_t ox, int64_t oy, int64_t ax, int64_t ay, int64_t bx, int64_t by) noexcept {
    return (ax - ox) * (by - oy) - (ay - oy) * (bx - ox);
}

}  // namespace

// The ends of each segment must lie on opposite sides of the other. A zero product fails the test,
// so segments that merely touch or overlap along a line do not cross.
bool SegmentsCrossStrictly(const CSegment& a, const CSegment& b) noexcept {
    const int64_t d1 = Cross(a.x0, a.y0, a.x1, a.y1, b.x0, b.y0), d2 = Cross(a.x0, a.y0, a.x1, a.y1, b.x1, b.y1);
    const int64_t d3 = Cross(b.x0, b.y0, b.x1, b.y1, a.x0, a.y0), d4 = Cross(b.x0, b.y0, b.x1, b.y1, a.x1, a.y1);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

int32_t TrackerToVirtual(int32_t c, int32_t widthScale) noexcept {
    if (widthScale <= 0) return 0;
    // Adding half the divisor rounds non-negative coordinates to the nearest value. With c = 6 and
    // widthScale = 1000, 1573364 / 1000 gives 1573, where plain division would give 1572.
    return static_cast<int32_t>((int64_t{c} * 262144 + widthScale / 2) / widthScale);
}

AVCAMasked::AVCAMasked(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                       AVCAMaskedConfiguration* configuration, bool useCenter, bool shadowFilter)
    : AVCATracking(owner, imageCache, std::move(tracker), configuration, useCenter, shadowFilter),
      m_maskedConfiguration(configuration) {}

CommandResult AVCAMasked::Reset() {
    CommandResult base = AVCATracking::Reset();
    if (!Succeeded(base)) return base;
    AVCAMaskedConfiguration& c = *m_maskedConfiguration;
    // Serialised once here so that Process can append the same masks to the status of every
    // successful step.
    m_maskData.Clear();
    c.Masks.ToCData(tk::Masks, m_maskData);
    m_polygons.clear();
    c.Masks.MarkSet();
    for (const std::vector<short>& mask : c.Masks.value) {
        m_polygons.emplace_back();
        m_polygons.back().SetPoints(mask);
        // A mask without points must not stay in the list, because an empty list means that no
        // mask applies and a non-empty one that figures have to be inside.
        if (m_polygons.back().Count() == 0) m_polygons.pop_back();
    }
    // The stored runs were judged against the previous polygons.
    m_maskFigures.clear();
    return ApiSuccess();
}

CommandResult AVCAMasked::Process(CData& status, bool& alarm) {
    CommandResult base = AVCATracking::Process(status, alarm);
    if (Succeeded(base)) status.Append(m_maskData);
    return base;
}

bool AVCAMasked::IsPointInMasks(int32_t x, int32_t y) const {
    for (const CPolygon& p : m_polygons)
        if (p.Contains(x, y)) return true;
    return false;
}

// One corner inside and no edge crossing means the whole rectangle is inside. For a square mask
// from (0, 0) to (100, 100), the rectangle (10, 10) to (120, 50) has its corner inside, but its
// top edge crosses the side at x = 100, so the result is false. The first polygon that contains
// the corner decides.
bool AVCAMasked::IsRectInMasks(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    const CSegment edges[4] = {{x0, y0, x1, y0}, {x1, y0, x1, y1}, {x1, y1, x0, y1}, {x0, y1, x0, y0}};
    for (const CPolygon& p : m_polygons) {
        if (!p.Contains(x0, y0)) continue;
        const std::vector<CPoint>& v = p.Points();
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Point 0 is joined to the last point, which closes the polygon.
            const CPoint& from = i == 0 ? v.back() : v[i - 1];
            const CSegment edge(from.x, from.y, v[i].x, v[i].y);
            for (const CSegment& e : edges)
                if (SegmentsCrossStrictly(edge, e)) return false;
        }
        return true;
    }
    return false;
}

bool AVCAMasked::ItemInside(const CFigureHistory& history, const CFigureHistoryItem& item,
                            const CMaskFigureState& mask, int32_t s) const {
    const AVCAMaskedConfiguration& c = *m_maskedConfiguration;
    if (c.ShadowFilter.value) {
        if (item.hasNonShadowCentre)
            return IsPointInMasks(TrackerToVirtual(item.nonShadowX, s), TrackerToVirtual(item.nonShadowY, s));
        // An item without a non-shadow centre is judged by the latest earlier one; until there has
        // been one, the figure counts as outside.
        if (!mask.hasNonShadow) return false;
        const CFigureHistoryItem last = history.GetItem(static_cast<int32_t>(mask.lastNonShadowIndex));
        return IsPointInMasks(TrackerToVirtual(last.nonShadowX, s), TrackerToVirtual(last.nonShadowY, s));
    }
    if (c.Center.value) return IsPointInMasks(TrackerToVirtual(item.cx, s), TrackerToVirtual(item.cy, s));
    return IsRectInMasks(TrackerToVirtual(item.x0, s), TrackerToVirtual(item.y0, s), TrackerToVirtual(item.x1, s),
                         TrackerToVirtual(item.y1, s));
}

// The result points into m_maskFigures, so it must not be used after a later call or a Reset has
// erased entries.
std::vector<AVCAMasked::MaskedFigure> AVCAMasked::UpdateMaskedFigures(const CTrackerState& state) {
    const int32_t s = state.width;
    for (auto it = m_maskFigures.begin(); it != m_maskFigures.end();)
        it = m_figureStates.count(it->first) ? std::next(it) : m_maskFigures.erase(it);
    std::vector<MaskedFigure> result;
    for (const FigureStatePtr& figureState : UpdateFigures(state)) {
        const CTrackerStateFigure* figure = FindFigure(figureState->figureId, state);
        if (!figure || !figure->history) continue;
        const CFigureHistory& history = *figure->history;
        const uint32_t count = history.count;
        const uint32_t first = FirstExaminedIndex(count);
        auto [it, created] = m_maskFigures.try_emplace(figureState->figureId);
        CMaskFigureState& mask = it->second;
        // Resumes after the last item judged, so that items from earlier steps are not examined
        // again.
        uint32_t from = mask.lastIndex + 1;
        if (created) {
            mask.lastIndex = first;
            from = first;
        }
        // Runs are kept from the examined window only.
        from = std::max(from, first);
        if (m_polygons.empty()) {
            if (count > 0) {
                // Without masks the whole examined history is a single run, whose end moves with
                // the item count.
                if (mask.intervals.empty())
                    mask.intervals.push_back({first, history.GetItem(static_cast<int32_t>(first)).times.time0, count});
                else
                    mask.intervals.back().end = count;
            }
        } else {
            // Every run is stamped with its first inside item, also one that ended within this
            // step: the time of the first item after it would make its length negative.
            const auto store = [&mask](uint32_t start, int64_t time, uint32_t end) {
                // A run that starts where the last one ended continues it and keeps its time. If
                // items 0 to 4 were stored as 0 to 5, with the end exclusive, and 5 to 7 are
                // inside in the next step, the run becomes 0 to 8; if item 5 is outside, 6 to 8 is
                // a new run.
                if (mask.intervals.empty() || mask.intervals.back().end != start)
                    mask.intervals.push_back({start, time, end});
                else
                    mask.intervals.back().end = end;
            };
            bool open = false;
            uint32_t runStart = 0;
            int64_t runTime = 0;
            for (uint32_t i = from; i < count; ++i) {
                const CFigureHistoryItem item = history.GetItem(static_cast<int32_t>(i));
                const bool inside = ItemInside(history, item, mask, s);
                if (inside && !open) {
                    open = true;
                    runStart = i;
                    runTime = item.times.time0;
                } else if (!inside && open) {
                    store(runStart, runTime, i);
                    open = false;
                }
                mask.lastIndex = i;
                // Updated after ItemInside, which therefore falls back on an item before this one.
                if (item.hasNonShadowCentre) {
                    mask.hasNonShadow = true;
                    mask.lastNonShadowIndex = i;
                }
            }
            // A run still open is stored at once, so callers see it in this step; the next step
            // can extend it.
            if (open) store(runStart, runTime, count);
        }
        result.push_back({figureState, &mask});
    }
    return result;
}

void AVCAMasked::StepFigures(CData& status, bool needsRun, const ArmedTest& armed) {
    CData& figures = FindOrAddData(status, tk::Figures);
    const auto trackerState = CurrentTrackerState();
    // Stands before the early return so that it also happens in a step without a tracker state.
    TakeClosedFigures(true);
    if (!trackerState) return;
    const bool leaves = m_maskedConfiguration->Center.value || m_maskedConfiguration->ShadowFilter.value;
    for (const MaskedFigure& m : UpdateMaskedFigures(*trackerState)) {
        if (needsRun && m.mask->intervals.empty()) continue;
        const FigureStatePtr& state = m.state;
        const CTrackerStateFigure* figure = FindFigure(state->figureId, *trackerState);
        if (figure && figure->history) {
            switch (state->state) {
                case CFigureProcessState::kWaitingForFilter: MakeEvent(*figure, state); break;
                case CFigureProcessState::kArmed: armed(*figure, state, *m.mask); break;
                case CFigureProcessState::kSignalled:
                    if (leaves) LeaveTest(*figure, state, *m.mask, trackerState->width);
                    break;
                default: break;
            }
        }
        // The state is read after the switch, so a change made there shows in the status of the
        // same step.
        AppendFigureStatus(figures, figure, state->figureId, state->state == CFigureProcessState::kSignalled);
    }
}

void AVCAMasked::LeaveTest(const CTrackerStateFigure& figure, const FigureStatePtr& state, CMaskFigureState& mask,
                          int32_t s) {
    // Without masks the point test below is false for any figure, and each signalled one would
    // seem to have left.
    if (!HasMasks()) return;
    const CFigureHistory& history = *figure.history;
    const CFigureHistoryItem l = history.GetLastItem();
    const auto v = [s](int32_t c) { return TrackerToVirtual(c, s); };
    if (IsPointInMasks(v(l.cx), v(l.cy))) return;
    // With the shadow filter on, the figure has left only if its centre, its rectangle and its
    // non-shadow centre, where known, are all outside.
    if (m_maskedConfiguration->ShadowFilter.value) {
        if (IsRectInMasks(v(l.x0), v(l.y0), v(l.x1), v(l.y1))) return;
        if (l.hasNonShadowCentre && IsPointInMasks(v(l.nonShadowX), v(l.nonShadowY))) return;
    }
    m_owner->SendTrackerRestore(kTrackerEventCode, state->descriptor);
    state->Rearm();
    // Judging starts afresh behind the present history. With 12 items last is 11, so the next
    // update begins no earlier than item 12, and old runs cannot count towards a new alarm. The
    // test for zero keeps the unsigned subtraction from wrapping.
    const uint32_t last = history.count ? history.count - 1 : 0;
    state->historyIndex = last;
    mask.lastIndex = last;
    mask.hasNonShadow = false;
    mask.lastNonShadowIndex = 0;
    mask.intervals.clear();
}

}  // namespace kwlib

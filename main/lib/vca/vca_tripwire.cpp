/*
 * Signals figures that cross a configured line, at once or, in single-point mode, after they have
 * moved clear of it. OnCrossing filters by direction and marks the path, then MakeEvent decides.
 * While a figure is still near the line, m_pending keeps its trigger time and radius, and these
 * must be dropped whenever its path is reset or its state closes.
 */
#include "main/lib/vca/vca_tripwire.h"

#include <algorithm>
#include <limits>

#include "main/lib/detector/a_alarm_detector_base.h"

namespace kwlib {

int32_t CrossingRadius(const CFigureHistory& history, uint32_t index, int32_t low, int32_t high) {
    const CFigureHistoryItem at = history.GetItem(static_cast<int32_t>(index));
    CFigureBox r{at.x0, at.y0, at.x1, at.y1};
    int64_t reference = at.times.time0;
    for (int64_t k = int64_t{index} - 1; k >= 0; --k) {
        const CFigureHistoryItem item = history.GetItem(static_cast<int32_t>(k));
        // The gap is counted from the last box adopted, so a chain of growing boxes can reach back
        // further than 499 ms in total.
        if (SaturatingSub(reference, item.times.time0) > 499) break;
        // An earlier box replaces the current one if it encloses it on all sides, so the box never
        // shrinks. A 20 x 40 box enclosed by an earlier 40 x 60 one gives a radius of 20 before
        // clamping.
        if (item.x0 <= r.x0 && item.y0 <= r.y0 && item.x1 >= r.x1 && item.y1 >= r.y1) {
            r = {item.x0, item.y0, item.x1, item.y1};
            reference = item.times.time0;
        }
    }
    const int64_t half = std::min(int64_t{r.x1} - r.x0, int64_t{r.y1} - r.y0) / 2;
    return half < low ? low : static_cast<int32_t>(std::min<int64_t>(half, high));
}

int64_t SquaredDistanceToLines(int32_t px, int32_t py, const std::vector<CSegment>& lines) noexcept {
    // With no lines this maximum is returned, which counts as clear of the line.
    int64_t best = std::numeric_limits<int64_t>::max();
    const auto square = [](int64_t x, int64_t y) { return x * x + y * y; };
    for (const CSegment& s : lines) {
        const int64_t dx = int64_t{s.x1} - s.x0, dy = int64_t{s.y1} - s.y0;
        int64_t d;
        // A segment of zero length is treated as a point, which also avoids dividing by zero
        // below.
        if (dx == 0 && dy == 0) {
            d = square(int64_t{px} - s.x0, int64_t{py} - s.y0);
        } else {
            // t is the position of the foot point along the segment. For (0,0) to (10,0) and the
            // point (5,3), t is 0.5 and the squared distance 9.
            const double t = double((int64_t{py} - s.y0) * dy + (int64_t{px} - s.x0) * dx) / double(dx * dx + dy * dy);
            if (t < 0)
                d = square(int64_t{px} - s.x0, int64_t{py} - s.y0);
            else if (t > 1)
                d = square(int64_t{px} - s.x1, int64_t{py} - s.y1);
            else
                d = square(int64_t{px} - s.x0 - int64_t(t * double(dx) + 0.5), int64_t{py} - s.y0 - int64_t(t * double(dy) + 0.5));
        }
        best = std::min(best, d);
    }
    return best;
}

CVCATripwire::CVCATripwire(AAlarmDetectorBase* owner, CImageDataCache* imageCache, std::shared_ptr<CTracker> tracker,
                           bool useCenter, bool shadowFilter)
    : AVCATripwire(owner, imageCache, std::move(tracker), &config, useCenter, shadowFilter) {}

CommandResult CVCATripwire::Process(CData& status, bool& alarm) {
    for (const FigureStatePtr& closed : m_closedStates) m_pending.erase(closed->figureId);
    return AVCATripwire::Process(status, alarm);
}

void CVCATripwire::ResetBoxPath(int64_t figureId) {
    AVCATripwire::ResetBoxPath(figureId);
    m_pending.erase(figureId);
}

void CVCATripwire::OnCrossing(CBoxPath& path, uint32_t directions, const FigureStatePtr& state,
                              const CTrackerStateFigure& figure) {
    // This comes before the direction test, so a second crossing in either direction rearms the
    // path without signalling.
    if (path.triggered) {
        AVCATripwire::ResetBoxPath(state->figureId);
        m_pending.erase(state->figureId);
        return;
    }
    if ((directions & static_cast<uint32_t>(config.AlarmDirection.Value())) == 0) return;
    MarkFirstCrossedLine(path);
    path.triggered = true;
    MakeEvent(figure, state);
}

void CVCATripwire::MakeEvent(const CTrackerStateFigure& figure, const FigureStatePtr& state) {
    if (state->state == CFigureProcessState::kWaitingForFilter) {
        AVCATracking::MakeEvent(figure, state);
        return;
    }
    if (state->state != CFigureProcessState::kArmed || !figure.history) return;
    const CFigureHistory& history = *figure.history;
    const CFigureHistoryItem t = history.GetItem(static_cast<int32_t>(state->historyIndex));
    CTimestampSet trigger = t.times;
    if (SinglePointMode()) {
        // An existing entry is left as it is, so later calls keep the first trigger time and
        // radius.
        auto [it, created] = m_pending.try_emplace(state->figureId, Pending{t.times, 0});
        if (created) it->second.radius = CrossingRadius(history, state->historyIndex);
        int32_t px = t.cx, py = t.cy;
        if (config.ShadowFilter.value) {
            // Without a non-shadow centre the decision waits for a later item, and the pending
            // entry stays.
            if (!t.hasNonShadowCentre) return;
            px = t.nonShadowX, py = t.nonShadowY;
        }
        const int64_t r = it->second.radius;
        // With a radius of 20, a squared distance of 400 still waits and 441 signals.
        if (r * r >= SquaredDistanceToLines(px, py, m_segments)) return;
        trigger = it->second.trigger;
    }
    Raise(figure, state, trigger);
}

}  // namespace kwlib

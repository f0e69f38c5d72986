/*
 * Compares a tracked figure's movement with a configured angle, using sliding windows over its
 * history inside the masks. Reset turns the configured angle into m_reference, and Process
 * refreshes m_violationMs before StepFigures hands figures to DirectionTest. The base class must
 * succeed first in both, or its result is returned unchanged. DirectionTest keeps its place in
 * each figure's history through state->historyIndex.
 */
#include "main/lib/vca/vca_direction.h"

#include <cmath>
#include <cstdlib>

#include "main/lib/detector/a_alarm_detector_base.h"

namespace kwlib {

namespace {

int32_t Reduce(int64_t a, int64_t low) noexcept {
    // The remainder takes the sign of the dividend, so a negative one is lifted by 360 to land in
    // low..low+359. For a = 270, low = -179: 449 % 360 = 89, giving -90.
    a = (a - low) % 360;
    if (a < 0) a += 360;
    return static_cast<int32_t>(a + low);
}

}  // namespace

int32_t ReferenceAngle(double alarmDirectionDeg) noexcept {
    // Truncation drops the fraction toward zero: 89.9 becomes 179.9, then 179.
    const double g = std::trunc(alarmDirectionDeg + 90.0);
    // Far outside any sensible angle the value is taken as 0 (no undefined conversion).
    const int64_t whole = std::isfinite(g) && std::fabs(g) < 1e15 ? static_cast<int64_t>(g) : 0;
    return Reduce(whole, -179);
}

int32_t AngularDifference(int32_t alpha, int32_t reference) noexcept {
    if (alpha == kNoDirection) return kNoDirection;
    // Widened before subtracting so that extreme angles cannot overflow. -170 against 170 gives
    // -340, reduced to 20.
    return std::abs(Reduce(int64_t{alpha} - reference, -180));
}

CommandResult CVCADirection::Reset() {
    CommandResult base = AVCAMasked::Reset();
    if (!Succeeded(base)) return base;
    m_reference = ReferenceAngle(config.AlarmDirectionDeg.value);
    UpdateViolationTime();
    return ApiSuccess();
}

void CVCADirection::UpdateViolationTime() {
    // Read again every step: the owner takes its own items after its analytics object's reset.
    const int64_t violation = m_owner ? m_owner->GetConfigurationObject().ViolationTimeMs.value : 0;
    m_violationMs = std::max<int64_t>(violation, kWindowMs);
}

CommandResult CVCADirection::Process(CData& status, bool& alarm) {
    CommandResult base = AVCAMasked::Process(status, alarm);
    if (!Succeeded(base)) return base;
    UpdateViolationTime();
    StepFigures(status, true, [this](const CTrackerStateFigure& figure, const FigureStatePtr& state,
                                     const CMaskFigureState& mask) { DirectionTest(figure, state, mask); });
    status.Append(config.ToCData());
    return ApiSuccess();
}

void CVCADirection::DirectionTest(const CTrackerStateFigure& figure, const FigureStatePtr& state,
                                  const CMaskFigureState& mask) {
    const CFigureHistory& h = *figure.history;
    const auto item = [&h](uint32_t k) { return h.GetItem(static_cast<int32_t>(k)); };
    const double range = config.AlarmDirectionDegRange.value;
    for (const CMaskInterval& run : mask.intervals) {
        if (state->state != CFigureProcessState::kArmed) break;
        if (run.end <= state->historyIndex) continue;
        uint32_t i = std::max(state->historyIndex, run.start);
        // Only an empty run is caught here, as run.end is already past historyIndex.
        if (run.end <= i) continue;
        int64_t streak = 0;
        uint32_t j = i;
        while (true) {
            // The window runs from item i to the first item at least kWindowMs later. j never
            // moves back, because later starts need later ends.
            const CFigureHistoryItem first = item(i);
            while (j < run.end && SaturatingSub(item(j).times.time0, first.times.time0) <= kWindowMs - 1) ++j;
            if (j >= run.end) break;
            state->historyIndex = i;
            const CFigureHistoryItem last = item(j);
            const int32_t e = AngularDifference(Direction(last.cx - first.cx, last.cy - first.cy), m_reference);
            if (e <= range) {
                if (streak == 0) streak = first.times.time0;
                if (SaturatingSub(last.times.time0, streak) >= m_violationMs) {
                    state->historyIndex = j;
                    MakeEvent(figure, state);
                    break;
                }
            } else {
                streak = 0;
                state->historyIndex = i;
            }
            if (++i >= run.end || state->state != CFigureProcessState::kArmed) break;
        }
    }
    // run.end is exclusive, so the newest item lies outside the last run and older items need no
    // further look. count exceeds end here, so the subtraction cannot wrap.
    if (!mask.intervals.empty() && mask.intervals.back().end < h.count) state->historyIndex = h.count - 1;
}

}  // namespace kwlib

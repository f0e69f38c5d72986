/*
 * Measures how long each run of a figure's history inside the masks lasted and raises an event for
 * the first one exceeding the violation time. Process runs the masked base step first, then passes
 * figures to RunTest through StepFigures.
 */
#include "main/lib/vca/vca_entry.h"

#include "main/lib/detector/a_alarm_detector_base.h"

namespace kwlib {

CommandResult CVCAEntry::Process(CData& status, bool& alarm) {
    CommandResult base = AVCAMasked::Process(status, alarm);
    if (!Succeeded(base)) return base;
    StepFigures(status, false, [this](const CTrackerStateFigure& figure, const FigureStatePtr& state,
                                      const CMaskFigureState& mask) { RunTest(figure, state, mask); });
    return ApiSuccess();
}

void CVCAEntry::RunTest(const CTrackerStateFigure& figure, const FigureStatePtr& state, const CMaskFigureState& mask) {
    const CFigureHistory& history = *figure.history;
    const uint32_t n = history.count;
    // Without an owner the limit is 0, which a single-item run still cannot exceed.
    const int64_t violation = m_owner ? m_owner->GetConfigurationObject().ViolationTimeMs.value : 0;
    for (const CMaskInterval& run : mask.intervals) {
        if (run.start == run.end || run.end < state->historyIndex) continue;
        state->historyIndex = run.start;
        // end is exclusive; the empty-run check above keeps end - 1 valid.
        const CFigureHistoryItem last = history.GetItem(static_cast<int32_t>(run.end - 1));
        const int64_t d = SaturatingSub(last.times.time0, run.time);
        // A run from the figure's first observation means it was inside from the start.
        if ((!m_fromOutside || run.start != 0) && d > violation) {
            MakeEvent(figure, state);
            // One event per call is enough, so later runs are not examined.
            break;
        }
    }
    if (!mask.intervals.empty() && mask.intervals.back().end < n) state->historyIndex = n - 1;
}

}  // namespace kwlib
